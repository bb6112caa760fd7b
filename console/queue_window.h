// The Job Queue window: the installation's queue jobs beside its scheduled
// jobs on the form 23802, with View, Hold, Submit, Delete and Halt Queue,
// listening to the job server's change announcements (console/queue_list.h
// holds the listing and the commands).
//
// The list is a view over the listing's lines (formatted as they are
// shown), drawn with the images of bitmap 23106 by the system's bitmap
// list box.
//
// Threads: the user-interface thread only.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <cstdint>
#include <memory>
#include <string>

#include "console/control_panel.h"
#include "console/queue_list.h"
#include "platform/gui/dialog.h"

class QListView;
class ZQBitmapListBox;
class ZQTabbedStatic;

class ZQQueueListModel : public QAbstractListModel {
 public:
  explicit ZQQueueListModel(ZQQueueListing* listing, QObject* parent = nullptr)
      : QAbstractListModel(parent), listing_(listing) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The listing was rebuilt: the rows are its entries now.
  void Refilled();

 private:
  ZQQueueListing* listing_;
  int rows_ = 0;
};

class ZQConsQueueDocument : public ZQInstallationDocument, public ZQQueueUi {
 public:
  ZQConsQueueDocument();
  ~ZQConsQueueDocument() override;
  [[nodiscard]] ERRREC* OpenQueue(std::uint16_t installation);
  void Refresh();
  // One idle step; true while the document wants more.
  bool IdleStep();
  bool CanCloseFrame();
  ZQQueueListing& Listing() { return listing_; }

  // ZQQueueUi.
  int Ask(std::uint16_t text, unsigned flags) override;
  void Tell(std::uint16_t text) override;
  void OpenJobStatus(const QJOB* job) override;
  void OpenMessages(std::uint32_t job) override;
  bool EditSchedule(DBJOB* record) override;
  bool ShiftDown() override;
  void Report(ERRREC* chain) override;
  void Trace(const std::string& line) override;

  // Every view shows the listing as it is now.
  void RefillViews();

 private:
  ZQQueueListing listing_;
  std::uint64_t shown_ = 0;
  std::string traced_;
};

class ZQConsQueueView : public qv::gui::FormView {
 public:
  ZQConsQueueView();
  ~ZQConsQueueView() override;
  void OnInitialUpdate() override;
  ZQConsQueueDocument* Doc() const;
  // Shows the listing's lines, keeping the selected line when it is still
  // there, else line 0.
  void FillList();
  void UpdateHaltCheck();
  int Selected() const;
  QListView* List() const { return list_; }

 private:
  void Command(const char* name, void (ZQQueueListing::*command)(int, ZQQueueUi*));
  QListView* list_ = nullptr;
  ZQTabbedStatic* heading_ = nullptr;
  std::unique_ptr<ZQBitmapListBox> painter_;  // draws the lines
  std::unique_ptr<ZQQueueListModel> model_;
  int selected_ = 0;
};

class ZQConsQueueChildWnd : public qv::gui::ChildFrame {
 public:
  using qv::gui::ChildFrame::ChildFrame;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

std::unique_ptr<qv::gui::DocTemplate> ZQMakeJobQueueTemplate();

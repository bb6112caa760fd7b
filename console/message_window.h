// The System Messages window: the system messages of one installation's
// Status Database on the form 23803, newest chains first unless the
// operator asks otherwise, with the description and recommendation of the
// selected message, the filter (Define, Enable, Disable), the System
// Message dialog of a chain (Details, a double click) and More.
//
// The list is a model over the listing (console/message_list.h): it holds
// only the lines read so far and reads the next 50 when the view scrolls to
// its end (or on More), so a database of any size opens at once.
//
// The window reads the Status Database through a reader of its own, beside
// whatever the program's error manager holds, so that windows of two
// installations never share one.
//
// Threads: the user-interface thread only.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <memory>

#include "console/control_panel.h"
#include "console/message_list.h"
#include "console/status_messages_report.h"
#include "platform/gui/dialog.h"

class QListView;
class ZQTabbedStatic;
class ZQTabStopDelegate;

// The lines of a listing as a list model that reads more as it is scrolled.
class ZQMessageListModel : public QAbstractListModel {
 public:
  explicit ZQMessageListModel(ZQMessageListing* listing, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  // Empties the model and reads the first batch.
  void Reload();
  // One more batch; false when there was nothing more.
  bool ReadMore();

 private:
  ZQMessageListing* listing_;
  int shown_ = 0;
};

class ZQConsErrorDocument : public ZQInstallationDocument {
 public:
  ZQConsErrorDocument();
  ~ZQConsErrorDocument() override;
  // Opens the installation's Status Database and lists its messages (job:
  // the opener's job filter, 0 none). On an error the window closes.
  [[nodiscard]] ERRREC* OpenMessages(std::uint16_t installation, std::uint32_t job);
  void SetJobFilter(std::uint32_t job);
  ZQMessageListing* Listing() const { return listing_.get(); }
  STATUSDB* Database() const { return reader_.Database(); }
  // Opens what others wrote since (the tables again).
  void Reopen();

 private:
  ZQStatusReader reader_;
  std::unique_ptr<ZQMessageListing> listing_;
};

class ZQConsErrorView : public qv::gui::FormView {
 public:
  ZQConsErrorView();
  void OnInitialUpdate() override;
  ZQConsErrorDocument* Doc() const;
  void Reload();
  void ReadMore();
  void ShowSelected();
  void OnDetails();
  void OnDefine();
  void OnEnable();
  void OnDisable();
  void OnOrder();
  // Print and Print Preview: the listing as the window filters and orders
  // it, through the print dialog (the report is kept until the next print).
  void OnBeginPrinting();
  ZQStatusMessagesReport* Report() const { return report_.get(); }
  QListView* List() const { return list_; }
  ZQMessageListModel* Model() const { return model_.get(); }
  int Selected() const;

 private:
  void UpdateMore();
  void SetFilterButtons(bool enable, bool disable);
  QListView* list_ = nullptr;
  ZQTabStopDelegate* delegate_ = nullptr;
  ZQTabbedStatic* heading_ = nullptr;
  std::unique_ptr<ZQMessageListModel> model_;
  std::unique_ptr<ZQStatusMessagesReport> report_;
};

// The window's template (23803).
std::unique_ptr<qv::gui::DocTemplate> ZQMakeSystemMessagesTemplate();

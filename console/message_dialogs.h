// The System Messages window's two dialogs: the System Message dialog
// (23824) that walks one error chain from its primary record, prints it
// and opens a record's attached file in the text file viewer, and the
// System Message Filters dialog (23818) that edits the window's filter.
//
// An attached file opens only from the Status Database's own attachment
// directory, by its plain name (qv::console::AttachmentPath).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/message_list.h"
#include "platform/gui/dialog.h"

struct EHMGR;
struct ERRREC;
struct STATUSDB;
class ZQInstallationSession;

class ZQSystemMessageDialog : public qv::gui::Dialog {
 public:
  // The chain stays the caller's; db: where its attachments lie.
  ZQSystemMessageDialog(EHMGR* manager, ERRREC* chain, ZQInstallationSession* session, STATUSDB* db,
                        QWidget* parent = nullptr);
  void ShowRecord();
  void OnNext();
  void OnPrevious();
  void OnPrint();
  void OnAttached();
  const qv::console::ChainWalk& Walk() const { return walk_; }
  // The viewer window the last Attached opened (null: none).
  qv::gui::ChildFrame* Viewer() const { return viewer_; }

 protected:
  bool OnInitDialog() override;

 private:
  EHMGR* manager_;
  ERRREC* chain_;
  ZQInstallationSession* session_;
  STATUSDB* db_;
  qv::console::ChainWalk walk_;
  qv::gui::ChildFrame* viewer_ = nullptr;
};

class ZQMessageFilterDialog : public qv::gui::Dialog {
 public:
  explicit ZQMessageFilterDialog(ZQMessageFilter* filter, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ZQMessageFilter* filter_;
  std::vector<std::pair<std::string, std::uint16_t>> modules_;
};

// Operator prompts of a running job in the graphical programs.
//
// A running-job window (guifw/job_windows.h) that receives the head of a
// prompt (215 alert, 203 media request) makes a ZQJobAlert or a
// ZQMediaRequest over its channel and feeds it the prompt's further
// messages from its idle polls, one at a time, until the prompt's end
// (217, 205): the window never waits on the network. The prompt is then
// shown in a modeless dialog, ZQServerAlertDialog (template "EHALERT") or
// ZQMediaPickListDialog (19004), and the operator's choice goes back to the
// job as JCM_PROMPT_ANSWER (200) through ZQPromptAnswer. The job takes the
// first answer with the current prompt sequence and ends the prompt with
// 201 to every monitor; the window then closes the dialog and deletes the
// prompt. A dialog whose answer was sent closes at once.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guifw/job_monitor.h"
#include "platform/gui/dialog.h"

struct EHMGR;
struct ERRREC;
struct RSC;
class QListWidget;
class ZQTabbedStatic;
class ZQTliChannel;

// The answer to one prompt. Not copyable: it points into the prompt's head.
class ZQPromptAnswer {
 public:
  ZQPromptAnswer(ZQTliChannel* channel, const std::uint8_t* opid, std::uint32_t sequence)
      : channel_(channel), opid_(opid), sequence_(sequence) {}
  ZQPromptAnswer(const ZQPromptAnswer&) = delete;
  ZQPromptAnswer& operator=(const ZQPromptAnswer&) = delete;
  void SetChoice(std::uint16_t value) { choice_ = value; }
  void SetCommand(std::uint16_t code) { command_ = code; }
  // Sends the 30-byte answer with immediate flush.
  [[nodiscard]] ERRREC* Send();
  std::optional<std::uint16_t> choice() const { return choice_; }
  std::optional<std::uint16_t> command() const { return command_; }

 private:
  ZQTliChannel* channel_;
  const std::uint8_t* opid_;
  std::uint32_t sequence_;
  std::optional<std::uint16_t> choice_;
  std::optional<std::uint16_t> command_;
};

// List boxes whose columns are separated by tabs and placed at tab stops in
// dialog units (the headings above them are ZQTabbedStatic controls).
class ZQTabStopDelegate : public QStyledItemDelegate {
 public:
  ZQTabStopDelegate(QWidget* owner, qv::gui::BaseUnits units)
      : QStyledItemDelegate(owner), units_(units) {}
  void SetTabStops(const std::vector<int>& stops) { stops_ = stops; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  qv::gui::BaseUnits units_;
  std::vector<int> stops_;
};

class ZQServerAlertDialog : public qv::gui::Dialog {
 public:
  // The chain's records are the dialog's to show, not to free.
  ZQServerAlertDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                      ZQPromptAnswer* answer);
  // The current record's position ("n of m") and its title, for the tests.
  int index() const { return index_; }
  int count() const { return count_; }
  const std::vector<qv::jobwin::Choice>& choices() const { return choices_; }
  // Set after OK sent the answer (the dialog is then closed).
  bool answered() const { return answered_; }
  void OnPrint();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;  // Defer: hide without answering

 private:
  void ShowRecord();
  ERRREC* RecordAt(int index) const;  // 1 = the newest
  EHMGR* manager_;
  ERRREC* chain_;
  std::uint32_t prompt_id_;
  ZQPromptAnswer* answer_;
  std::vector<qv::jobwin::Choice> choices_;
  int count_ = 0;
  int index_ = 1;
  bool answered_ = false;
};

class ZQMediaPickListDialog : public qv::gui::Dialog {
 public:
  ZQMediaPickListDialog(ZQPromptAnswer* answer, const std::vector<std::vector<std::uint8_t>>* items,
                        bool commands_allowed, bool counts);
  void FillList();
  void OnSelectionChange();
  bool answered() const { return answered_; }
  QListWidget* List() const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;  // Abort, after asking

 private:
  void SendCommand(std::optional<std::uint16_t> choice, std::optional<std::uint16_t> command);
  std::optional<std::uint16_t> SelectedValue() const;
  ZQPromptAnswer* answer_;
  const std::vector<std::vector<std::uint8_t>>* items_;
  bool commands_;
  bool counts_;
  bool answered_ = false;
  ZQTabStopDelegate* delegate_ = nullptr;
  ZQTabbedStatic* heading_ = nullptr;
};

// An alert of the job: its head, its records and its dialog.
class ZQJobAlert {
 public:
  ZQJobAlert(ZQTliChannel* channel, const std::uint8_t* head, std::size_t n);
  ~ZQJobAlert();
  // Feeds the next message of the prompt; true once its end arrived.
  bool Feed(const std::uint8_t* m, std::size_t n);
  bool Collected() const { return collector_.done(); }
  std::size_t ReceiveLimit() const { return collector_.receive_limit(); }
  // Shows the dialog (made once); nothing when no record arrived.
  void ShowDialog();
  void CloseDialog();
  ZQServerAlertDialog* Dialog() const { return dialog_; }
  ERRREC* Records() const { return chain_; }
  std::uint32_t Sequence() const { return collector_.sequence(); }

 private:
  ZQTliChannel* channel_;
  std::uint8_t head_[32] = {};
  qv::jobwin::PromptCollector collector_;
  ERRREC* chain_ = nullptr;
  ZQPromptAnswer answer_;
  QPointer<ZQServerAlertDialog> dialog_;
};

class ZQMediaRequest {
 public:
  ZQMediaRequest(ZQTliChannel* channel, const std::uint8_t* head, std::size_t n);
  ~ZQMediaRequest();
  bool Feed(const std::uint8_t* m, std::size_t n);
  bool Collected() const { return collector_.done(); }
  std::size_t ReceiveLimit() const { return collector_.receive_limit(); }
  void ShowDialog();
  void CloseDialog();
  ZQMediaPickListDialog* Dialog() const { return dialog_; }
  const std::vector<std::vector<std::uint8_t>>& Items() const { return collector_.items(); }
  std::uint32_t Sequence() const { return collector_.sequence(); }

 private:
  ZQTliChannel* channel_;
  std::uint8_t head_[27] = {};
  qv::jobwin::PromptCollector collector_;
  ZQPromptAnswer answer_;
  QPointer<ZQMediaPickListDialog> dialog_;
};

namespace qv::jobwin {
// The catalog, the resources and the error manager of the running
// application as the job windows use them.
Env application_env();
// The application's message catalog, else the current one (null: none).
RSC* application_catalog();
// The error of a lookup without a catalog.
[[nodiscard]] ERRREC* no_catalog(std::uint16_t type, std::uint32_t id);
}  // namespace qv::jobwin

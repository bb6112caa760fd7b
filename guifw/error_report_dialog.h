// The "Application Exception" dialog (template "EHDIALOG"): one record of an
// error chain at a time, newest first, with its class and code, its
// description and recommendations, and up to four choices of action read
// from the message catalog. The choice made on "&Continue" is the answer of
// the report.
//
// Choices: the catalog's prompt entries (type 5) form a list from the
// dialog's prompt id: the text id at offset 0, the value at 10 and the id of
// the next choice at 24. An id of 0 ends the list; the first entry or text
// that cannot be read ends it too (silently), and the radio buttons left
// over are hidden.
//
// A record whose catalog texts are missing still shows: its code under the
// title "UNKNOWN", and in place of the description the catalog's own text
// for an entry it does not hold (RSC-1, "ID: ... TYPE: ... not found.").
// Walks over the chain are bounded, so a chain whose links are damaged
// (a loop, a dangling end) never hangs the dialog: at most 65535 records are
// counted.
//
// The dialog never owns the chain or the error manager.
//
// Threads: the user-interface thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/dialog.h"

struct EHMGR;
struct ERRREC;

inline constexpr std::uint16_t ZQ_EHDIALOG_TITLE = 100;
inline constexpr std::uint16_t ZQ_EHDIALOG_DESCRIPTION = 101;
inline constexpr std::uint16_t ZQ_EHDIALOG_PREVIOUS = 103;
inline constexpr std::uint16_t ZQ_EHDIALOG_NEXT = 104;
inline constexpr std::uint16_t ZQ_EHDIALOG_RECOMMENDATION = 106;
inline constexpr std::uint16_t ZQ_EHDIALOG_POSITION = 107;
inline constexpr std::uint16_t ZQ_EHDIALOG_FIRST_CHOICE = 108;
inline constexpr std::uint16_t ZQ_EHDIALOG_PRINT = 116;
inline constexpr std::uint16_t ZQ_EHDIALOG_HELP = 57669;
inline constexpr int ZQ_EHDIALOG_CHOICES = 4;
// The application title string: the first title line of a printed report.
inline constexpr int ZQ_APP_TITLE_STRING = 0xE000;
inline constexpr std::uint32_t ZQ_PRINT_FONT_STRING = 17151;  // "Arial"

// Sets a multi-line edit's text.
void WAPP_SetMultilineText(QWidget* edit, const std::string& text);

class ZQErrorReportDialog;
// Test programs answer the error dialog without a modal loop: with a
// responder set, RunModal shows the dialog, hands it to the responder (which
// may choose, click and end it) and returns the answer then. Null: the modal
// loop again.
using ZQErrorDialogResponder = std::function<void(ZQErrorReportDialog& dialog)>;
void WAPP_SetErrorDialogResponder(ZQErrorDialogResponder responder);

class ZQErrorReportDialog : public qv::gui::Dialog {
 public:
  ZQErrorReportDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id, int print_allowed,
                      QWidget* parent = nullptr);

  // Runs the dialog modally; the low 16 bits are the answer. Without its
  // template the chain's report goes into a message box and the answer is
  // the prompt's default reply.
  int RunModal();
  void SetReportTitle(int string_id) { report_title_ = string_id; }
  int ReportTitle() const { return report_title_; }

  virtual void ShowRecord();
  virtual void GetPrintFontName(std::string* name);

  ERRREC* CurrentRecord() const { return current_; }
  std::uint16_t RecordCount() const { return count_; }
  std::uint16_t Index() const { return index_; }
  std::uint16_t Answer() const { return answer_; }
  std::uint16_t ChoiceValue(int i) const { return values_[i]; }
  EHMGR* Manager() const { return manager_; }
  int PrintAllowed() const { return print_allowed_; }
  // Whether the catalog texts of the choices were all read.
  bool ChoicesComplete() const { return choices_complete_; }

  void OnNext();
  void OnPrevious();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  // Prints the whole chain as a system messages report.
  virtual void OnPrint();

 private:
  void FillChoices();
  ERRREC* first_;
  ERRREC* current_;
  EHMGR* manager_;
  std::uint32_t prompt_id_;
  std::uint16_t answer_ = 0;
  std::uint16_t values_[ZQ_EHDIALOG_CHOICES] = {};
  std::uint16_t count_ = 0;
  std::uint16_t index_ = 0;
  int report_title_ = ZQ_APP_TITLE_STRING;
  int print_allowed_;
  bool choices_complete_ = true;
};

namespace qv {

// Walks of a chain that stop after 65535 records or at a record seen again.
inline constexpr std::uint32_t kChainWalkLimit = 0xFFFF;
// Records from `record` forwards (at most kChainWalkLimit).
std::uint16_t chain_count_from(ERRREC* record);
// The last record reached from `record` forwards within the limit.
ERRREC* chain_last_from(ERRREC* record);
// The first record reached from `record` backwards within the limit.
ERRREC* chain_first_from(ERRREC* record);
// The title line of a record: class name ": " code, "UNKNOWN: " code
// without a class name.
std::string error_title(ERRREC* record);
// The description of a record; when the catalog has no message for it, the
// catalog's text for a missing entry.
std::string error_description(ERRREC* record);

}  // namespace qv

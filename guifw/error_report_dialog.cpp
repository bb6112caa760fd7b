/*
 * Turns one record of an error chain at a time into title, description and recommendation texts,
 * and collects the user's choice as the answer. RunModal takes one of three routes: a message box
 * when the dialog is not valid, an installed responder, or the modal loop. OnInitDialog fixes the
 * count, index and current record before the first ShowRecord, and FillChoices stores the reply
 * values that OnOK later reads by button number. OnNext and OnPrevious move current_ and index_
 * together, because ShowRecord derives the position text and the button states from both.
 */
#include "guifw/error_report_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "foundation/catalog_entry.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "guifw/report_print.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

// A prompt entry with the link to the next choice.
constexpr std::size_t kChoiceEntrySize = 28;

ZQErrorDialogResponder& Responder() {
  static ZQErrorDialogResponder responder;
  return responder;
}

// Copies the text and frees the original, so the caller must not use the pointer again. Null
// becomes an empty string.
std::string Take(char* text) {
  std::string s = text ? text : "";
  MEM_Free(text);
  return s;
}

}  // namespace

namespace qv {

// A loop A, B, A counts 2, since the second insert of A fails. The limit is the largest 16-bit
// value, so the cast at the end loses nothing.
std::uint16_t chain_count_from(ERRREC* record) {
  std::unordered_set<const ERRREC*> seen;
  std::uint32_t n = 0;
  for (ERRREC* r = record; r && n < kChainWalkLimit && seen.insert(r).second; r = r->next) ++n;
  return static_cast<std::uint16_t>(n);
}

// The size of seen before each insert serves as the step counter, so this stops on the same record
// that chain_count_from counts last. Null gives null.
ERRREC* chain_last_from(ERRREC* record) {
  std::unordered_set<const ERRREC*> seen;
  ERRREC* last = record;
  for (ERRREC* r = record; r && seen.size() < kChainWalkLimit && seen.insert(r).second; r = r->next)
    last = r;
  return last;
}

ERRREC* chain_first_from(ERRREC* record) {
  std::unordered_set<const ERRREC*> seen;
  ERRREC* first = record;
  for (ERRREC* r = record; r && seen.size() < kChainWalkLimit && seen.insert(r).second; r = r->prev)
    first = r;
  return first;
}

std::string error_title(ERRREC* record) {
  if (!record) return {};
  EH_LoadCatalogInfo(record);
  char code[kEhCodeTextSize] = {};
  EH_FormatCode(record, code);
  std::string name = Take(EH_GetClassName(record));
  return (name.empty() ? std::string("UNKNOWN") : name) + ": " + code;
}

// Three outcomes: no error entry for the code, an entry without a message text, or a usable text
// that is returned as it is. The first two put a notice naming the missing type and id before any
// text the record has.
std::string error_description(ERRREC* record) {
  if (!record) return {};
  EH_LoadCatalogInfo(record);
  // The buffer starts zero-filled and is cut at the first NUL, so a call that writes nothing
  // leaves an empty text.
  std::string text(EH_DESCRIPTION_SIZE, '\0');
  EH_GetDescription(record, text.data());
  text.resize(std::strlen(text.c_str()));
  // A family above 4 counts as 0, so the type computed below is at most 4 above its base: family 3
  // adds 3, family 7 adds nothing.
  const std::uint32_t family = record->family <= 4 ? record->family : 0;
  std::uint16_t type = 0;
  std::uint32_t id = 0;
  if (record->catErrorEntry == eh_builtin_error_entry()) {
    // The catalog has no entry for the code at all.
    type = static_cast<std::uint16_t>(RSC_TYPE_ERROR + family);
    id = record->code;
  } else if (text.empty()) {
    type = static_cast<std::uint16_t>(RSC_TYPE_MESSAGE + family);
    // The entry exists, so the id to report is the one in its word 2, not the record's code.
    id = catalog_entry::error_word(record->catErrorEntry, 2);
  } else {
    return text;
  }
  // Say which entry is missing, in the catalog's own words when it has them,
  // before whatever the record itself holds.
  ERRREC* missing = EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", id, type);
  std::string notice(EH_DESCRIPTION_SIZE, '\0');
  EH_LoadCatalogInfo(missing);
  // The catalog may lack this text as well. The notice then stays empty and the fixed line below
  // is used, which ends the search after one extra lookup.
  if (missing->catErrorEntry != eh_builtin_error_entry()) EH_GetDescription(missing, notice.data());
  EH_Delete(missing);
  notice.resize(std::strlen(notice.c_str()));
  if (notice.empty()) {
    // The longest line, with a ten-digit id and a five-digit type, takes 38 bytes with its NUL.
    char line[64];
    std::snprintf(line, sizeof line, "ID: %lu TYPE: %hu not found.", static_cast<unsigned long>(id),
                  static_cast<unsigned short>(type));
    notice = line;
  }
  return text.empty() ? notice : notice + "\n\n" + text;
}

}  // namespace qv

// The control's runtime type decides; null or any other kind of widget is ignored.
void WAPP_SetMultilineText(QWidget* edit, const std::string& text) {
  if (auto* e = dynamic_cast<QPlainTextEdit*>(edit)) {
    e->setPlainText(QString::fromStdString(text));
  } else if (auto* l = dynamic_cast<QLabel*>(edit)) {
    l->setText(QString::fromStdString(text));
  }
}

ZQErrorReportDialog::ZQErrorReportDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                                         int print_allowed, QWidget* parent)
    : qv::gui::Dialog(qv::gui::ResourceName("EHDIALOG"), parent),
      first_(chain),
      current_(chain),
      manager_(manager),
      prompt_id_(prompt_id),
      print_allowed_(print_allowed) {
  OnCommand(ZQ_EHDIALOG_NEXT, [this] { OnNext(); });
  OnCommand(ZQ_EHDIALOG_PREVIOUS, [this] { OnPrevious(); });
  // OnPrint is virtual, so the button reaches the override of a derived dialog.
  OnCommand(ZQ_EHDIALOG_PRINT, [this] { OnPrint(); });
}

void WAPP_SetErrorDialogResponder(ZQErrorDialogResponder responder) {
  Responder() = std::move(responder);
}

int ZQErrorReportDialog::RunModal() {
  if (!valid()) {
    // Without the dialog's template (no resource module) the chain is still
    // shown, as its report in a message box, and the default reply stands.
    char* buffer = nullptr;
    std::size_t size = 0;
    if (std::FILE* stream = open_memstream(&buffer, &size)) {
      EH_WriteChainReport(first_, stream, 0);
      // The stream must be closed before buffer and size are read, as open_memstream brings them
      // up to date only on a flush or close. The buffer then belongs to this function and is
      // released with free.
      std::fclose(stream);
      qv::gui::MessageBox(parentWidget(), std::string(buffer ? buffer : "", size), "", 0x10);
      std::free(buffer);
    }
    answer_ = EHMGR_LookupPromptResult(manager_, prompt_id_);
    return answer_;
  }
  // Works on a copy, so a responder may install or clear another one while it runs without
  // destroying itself.
  if (ZQErrorDialogResponder responder = Responder()) {
    if (Create()) {
      responder(*this);
      hide();
    }
  } else {
    DoModal();
  }
  return answer_;
}

void ZQErrorReportDialog::GetPrintFontName(std::string* name) {
  *name = qv::gui::LoadStringResource(ZQ_PRINT_FONT_STRING).value_or("Arial");
}

bool ZQErrorReportDialog::OnInitDialog() {
  for (std::uint16_t id : {ZQ_EHDIALOG_DESCRIPTION, ZQ_EHDIALOG_RECOMMENDATION})
    if (auto* e = ItemAs<QPlainTextEdit>(id)) {
      e->setReadOnly(true);
      // A multi-line edit without sideways scrolling wraps its lines.
      e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
  // Counting starts at first_ and follows next. With three records the dialog opens on the third
  // as "1 of 3", and two steps of OnNext reach first_ at index 3.
  count_ = qv::chain_count_from(first_);
  index_ = 1;
  current_ = qv::chain_last_from(first_);
  ShowRecord();
  FillChoices();
  // Continue without a selection thus answers the first choice's value.
  if (auto* b = ItemAs<QRadioButton>(ZQ_EHDIALOG_FIRST_CHOICE)) b->setChecked(true);
  const bool focus = qv::gui::Dialog::OnInitDialog();
  return choices_complete_ ? focus : false;
}

void ZQErrorReportDialog::FillChoices() {
  RSC* catalog = RSC_GetCurrent();
  std::uint32_t id = prompt_id_;
  int i = 0;
  // The cap of four also ends a prompt list that links back to itself.
  for (; i < ZQ_EHDIALOG_CHOICES && id != 0 && catalog; ++i) {
    std::uint8_t entry[kChoiceEntrySize] = {};
    if (ERRREC* err = RSC_GetRecord(catalog, entry, sizeof entry, RSC_TYPE_PROMPT, id)) {
      EH_Delete(err);
      break;
    }
    char* text = nullptr;
    if (ERRREC* err = RSC_GetText(catalog, &text, RSC_TYPE_TEXT, qv::get_le32(entry))) {
      EH_Delete(err);
      // Only an unreadable text marks the choices incomplete; an unreadable entry above just ends
      // the list.
      choices_complete_ = false;
      break;
    }
    if (auto* b = ItemAs<QAbstractButton>(ZQ_EHDIALOG_FIRST_CHOICE + i)) {
      b->setText(QString::fromStdString(Take(text)));
      b->setVisible(true);
    } else {
      // Without a button Take is not called, so the text is freed here.
      MEM_Free(text);
    }
    values_[i] = qv::get_le16(entry + 10);
    id = qv::get_le32(entry + 24);
  }
  // Carries on from the slot where reading stopped: after two choices i is 2, and the third and
  // fourth buttons are hidden.
  for (; i < ZQ_EHDIALOG_CHOICES; ++i)
    if (QWidget* b = Item(ZQ_EHDIALOG_FIRST_CHOICE + i)) b->setVisible(false);
}

void ZQErrorReportDialog::ShowRecord() {
  if (!current_) return;
  if (auto* title = ItemAs<QLabel>(ZQ_EHDIALOG_TITLE))
    title->setText(QString::fromStdString(qv::error_title(current_)));
  if (auto* pos = ItemAs<QLabel>(ZQ_EHDIALOG_POSITION))
    pos->setText(QString("%1 of %2").arg(index_).arg(count_));
  WAPP_SetMultilineText(Item(ZQ_EHDIALOG_DESCRIPTION), qv::error_description(current_));
  WAPP_SetMultilineText(Item(ZQ_EHDIALOG_RECOMMENDATION), Take(EH_GetRecommendation(current_)));
  if (QWidget* help = Item(ZQ_EHDIALOG_HELP)) help->setEnabled(manager_ && manager_->help != 0);
  if (QWidget* print = Item(ZQ_EHDIALOG_PRINT)) print->setEnabled(print_allowed_ != 0);
  // Next goes towards the first record, Previous towards the newest.
  if (QWidget* next = Item(ZQ_EHDIALOG_NEXT)) next->setEnabled(index_ < count_ && current_->prev);
  if (QWidget* prev = Item(ZQ_EHDIALOG_PREVIOUS)) prev->setEnabled(index_ > 1 && current_->next);
}

void ZQErrorReportDialog::OnNext() {
  // The index is tested besides the link because in a looped chain prev need not become null. The
  // method is public, so it cannot rely on the disabled button.
  if (!current_ || !current_->prev || index_ >= count_) return;
  current_ = current_->prev;
  ++index_;
  ShowRecord();
}

void ZQErrorReportDialog::OnPrevious() {
  if (!current_ || !current_->next || index_ <= 1) return;
  current_ = current_->next;
  --index_;
  ShowRecord();
}

void ZQErrorReportDialog::OnOK() {
  answer_ = 0;
  for (int i = 0; i < ZQ_EHDIALOG_CHOICES; ++i) {
    auto* b = ItemAs<QAbstractButton>(ZQ_EHDIALOG_FIRST_CHOICE + i);
    // The first button is checked even when no choice was read, so hidden ones are skipped and the
    // answer stays 0. isHidden looks at the button's own state, while isVisible would also depend
    // on its parents.
    if (b && b->isChecked() && !b->isHidden()) {
      answer_ = values_[i];
      break;
    }
  }
  EndDialog(qv::gui::kIdOk);
}

void ZQErrorReportDialog::OnPrint() {
  std::string font;
  GetPrintFontName(&font);
  // An error from printing is a chain of its own; it is reported and freed here, through the
  // global manager when the dialog has none.
  if (ERRREC* err = WAPP_PrintSystemMessages(font, static_cast<std::uint32_t>(report_title_),
                                             nullptr, nullptr, current_, this))
    EHMGR_ReportAndFree(manager_ ? manager_ : EHMGR_Get(), err);
}

/*
 * Puts a job's alerts and media requests in front of the operator and sends the reply back over
 * the job's channel. A prompt object feeds each message to its collector; its dialog then reads
 * the collected data and writes the operator's choice or command into the answer object, whose
 * Send builds one message. The dialogs borrow the answer and the records or items from the prompt
 * object, which therefore has to delete its dialog before those go away. Once a reply has been
 * sent, a dialog marks itself answered and is not shown again. Catalog and resource lookups reach
 * the toolkit-free code through the functions of an Env.
 */
#include "guifw/job_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cstdio>
#include <cstring>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "guifw/bitmap_list_box.h"
#include "guifw/error_display.h"
#include "guifw/tabbed_static.h"
#include "guifw/win_app.h"
#include "jobnet/channel_message.h"
#include "jobnet/operation_names.h"
#include "jobnet/tli_channel.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The choice buttons have consecutive ids counted up from kAlertFirstChoice, so the third choice
// is 19132. Renumbering one of them in the resource breaks both the filling of the buttons and the
// reading of the answer.
constexpr std::uint16_t kAlertTitle = 19122, kAlertPosition = 19129, kAlertDescription = 19123,
                        kAlertRecommendation = 19128, kAlertFirstChoice = 19130,
                        kAlertPrevious = 19125, kAlertNext = 19126, kAlertPrint = 19180;
constexpr std::uint16_t kPickHeading = 19179, kPickList = 19138, kPickScan = 19140,
                        kPickLearn = 19142, kPickClear = 19145, kPickEject = 19144,
                        kPickImport = 19143, kPickExport = 19141;

// Takes over the chain: the caller must not use it afterwards. Null means no error and is ignored,
// so the result of a Send can be passed straight in. Without an application object the code goes
// to stderr and the chain is deleted here.
void report(ERRREC* chain) {
  if (!chain) return;
  if (ZQWinApp* app = ZQWinApp::Current()) {
    app->ReportError(chain);
    return;
  }
  char code[qv::kEhCodeTextSize];
  std::fprintf(stderr, "error %s\n", EH_FormatCode(chain, code));
  EH_Delete(chain);
}

// A missing control (null) fails all three casts and is skipped, as is a widget of another type,
// so callers pass the result of Item() unchecked.
void set_text(QWidget* w, const std::string& text) {
  if (auto* e = dynamic_cast<QPlainTextEdit*>(w))
    e->setPlainText(Q(text));
  else if (auto* l = dynamic_cast<QLabel*>(w))
    l->setText(Q(text));
  else if (auto* b = dynamic_cast<QAbstractButton*>(w))
    b->setText(Q(text));
}

}  // namespace

namespace qv::jobwin {

// The application's own catalog wins over the current one. The result can still be null, which
// callers have to check before a lookup.
RSC* application_catalog() {
  ZQWinApp* app = ZQWinApp::Current();
  return app && app->GetMessageCatalog() ? app->GetMessageCatalog() : RSC_GetCurrent();
}

// Stands in for the lookup error when there is no catalog to ask. The variadic arguments must
// match "%lu%hu" in order and width, hence id before type and the explicit casts.
ERRREC* no_catalog(std::uint16_t type, std::uint32_t id) {
  return EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", static_cast<unsigned long>(id),
                static_cast<unsigned short>(type));
}

// The functions capture nothing and find the catalog at the time of each call, so an Env may be
// built for a single lookup and thrown away.
Env application_env() {
  Env env;
  env.catalog_text = [](std::uint16_t cls, std::uint32_t id, std::string* text) -> ERRREC* {
    RSC* catalog = application_catalog();
    if (!catalog) return no_catalog(cls, id);
    char* t = nullptr;
    // On an error *text keeps what it held. On success the text is copied before the catalog's
    // buffer is freed.
    if (ERRREC* err = RSC_GetText(catalog, &t, cls, id)) return err;
    *text = t ? t : "";
    MEM_Free(t);
    return nullptr;
  };
  env.report = report;
  env.string = [](std::uint32_t id) {
    return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
  };
  env.operation_name = [](std::uint32_t code) {
    char* name = JOBOP_GetName(code);
    std::string s = name ? name : "";
    MEM_Free(name);
    return s;
  };
  return env;
}

}  // namespace qv::jobwin

// ---- the answer --------------------------------------------------------------

ERRREC* ZQPromptAnswer::Send() {
  // A choice or command that was never set goes in as an empty optional, which build_answer marks
  // as not present; that differs from sending the value 0.
  std::uint8_t m[qv::jobwin::kAnswerSize];
  qv::jobwin::build_answer(opid_, sequence_, choice_, command_, m);
  return channel_->Send(m, sizeof m, 1);
}

// ---- tab stops -----------------------------------------------------------------

namespace {

// Draws the text before the first tab at the left edge and each later column at its computed
// start, all shifted by the same 2 pixel margin.
void draw_tabbed(QPainter& p, const QRect& r, const std::string& text,
                 const std::vector<int>& stops) {
  const QFontMetrics fm = p.fontMetrics();
  // Centres the glyphs rather than the baseline: with a height of 20, ascent 12 and descent 4 the
  // baseline lies 14 below the top, leaving 2 pixels free above and below.
  const int baseline = r.top() + (r.height() + fm.ascent() - fm.descent()) / 2;
  const std::size_t first = text.find('\t');
  p.drawText(r.left() + 2, baseline, Q(text.substr(0, first)));
  if (first == std::string::npos) return;
  const std::vector<int> starts = ZQ_TabColumnStarts(text, stops, [&fm](std::string_view c) {
    return fm.horizontalAdvance(QString::fromUtf8(c.data(), static_cast<int>(c.size())));
  });
  std::size_t at = first;
  // For "a\tb\tc" at begins at 1; the first pass finds the next tab at 3 and draws "b", the second
  // finds none and draws "c" to the end. There must be no more starts than tabs: after the last
  // column at is npos, and at + 1 would wrap to 0 and search from the beginning again.
  for (int start : starts) {
    const std::size_t next = text.find('\t', at + 1);
    p.drawText(r.left() + 2 + start, baseline,
               Q(text.substr(at + 1, next == std::string::npos ? next : next - at - 1)));
    at = next;
  }
}

}  // namespace

void ZQTabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem o = option;
  initStyleOption(&o, index);
  const std::string text = o.text.toStdString();
  // With the text removed the style draws only the background, selection and focus; otherwise it
  // would paint the line a second time without the tab columns.
  o.text.clear();
  const QWidget* w = o.widget;
  QStyle* style = w ? w->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
  painter->save();
  painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                   : QPalette::Text));
  // The stops are kept in dialog units and turned into pixels at each paint.
  draw_tabbed(*painter, o.rect, text, ZQ_TabStopPixels(stops_, units_));
  painter->restore();
}

// ---- the alert dialog ----------------------------------------------------------

ZQServerAlertDialog::ZQServerAlertDialog(EHMGR* manager, ERRREC* chain, std::uint32_t prompt_id,
                                         ZQPromptAnswer* answer)
    : qv::gui::Dialog(qv::gui::ResourceName("EHALERT"), nullptr),
      manager_(manager),
      chain_(chain),
      prompt_id_(prompt_id),
      answer_(answer) {
  // The index runs from 1 to count_, and both handlers stop at the ends instead of wrapping. Next
  // moves towards older records.
  OnCommand(kAlertNext, [this] {
    if (index_ < count_) ++index_;
    ShowRecord();
  });
  OnCommand(kAlertPrevious, [this] {
    if (index_ > 1) --index_;
    ShowRecord();
  });
  OnCommand(kAlertPrint, [this] { OnPrint(); });
}

// Walks to the end of the chain and then back over the prev links. For a chain A, B, C index 1
// gives C and 3 gives A; index 4 or an empty chain gives null.
ERRREC* ZQServerAlertDialog::RecordAt(int index) const {
  // The newest (last appended) record is 1.
  ERRREC* last = chain_;
  while (last && last->next) last = last->next;
  for (int i = 1; last && i < index; ++i) last = last->prev;
  return last;
}

// The count and index must be set before ShowRecord, which uses both for the position text and the
// buttons. Returns false when the text of a choice could not be read; the choices read before it
// are on their buttons by then.
bool ZQServerAlertDialog::OnInitDialog() {
  for (std::uint16_t id : {kAlertDescription, kAlertRecommendation})
    if (auto* e = dynamic_cast<QPlainTextEdit*>(Item(id))) e->setReadOnly(true);
  count_ = 0;
  for (ERRREC* r = chain_; r; r = r->next) ++count_;
  index_ = 1;
  ShowRecord();
  bool text_failed = false;
  RSC* catalog = qv::jobwin::application_catalog();
  choices_ = qv::jobwin::alert_choices(
      prompt_id_,
      [catalog](std::uint32_t id, std::uint8_t record[28]) {
        return catalog ? RSC_GetRecord(catalog, record, 28, 5, id) : qv::jobwin::no_catalog(5, id);
      },
      [](std::uint32_t id, std::string* text) {
        return qv::jobwin::application_env().catalog_text(1, id, text);
      },
      &text_failed);
  // Buttons without a choice are hidden: with two choices 19130 and 19131 are shown and the
  // following ones disappear.
  for (std::uint16_t i = 0; i < qv::jobwin::kAlertChoices; ++i) {
    QWidget* button = Item(static_cast<std::uint16_t>(kAlertFirstChoice + i));
    if (!button) continue;
    if (i < choices_.size()) {
      set_text(button, choices_[i].text);
      button->show();
      if (auto* radio = dynamic_cast<QRadioButton*>(button)) radio->setChecked(choices_[i].checked);
    } else {
      button->hide();
    }
  }
  return !text_failed;
}

void ZQServerAlertDialog::ShowRecord() {
  ERRREC* r = RecordAt(index_);
  if (!r) return;
  EH_LoadCatalogInfo(r);
  char code[qv::kEhCodeTextSize];
  EH_FormatCode(r, code);
  char* cls = EH_GetClassName(r);
  set_text(Item(kAlertTitle), std::string(cls ? cls : "UNKNOWN") + ": " + code);
  MEM_Free(cls);
  set_text(Item(kAlertPosition), std::to_string(index_) + " of " + std::to_string(count_));
  // Zero-filled, so that the field is empty rather than random if no description is written.
  std::vector<char> description(EH_DESCRIPTION_SIZE, 0);
  EH_GetDescription(r, description.data());
  set_text(Item(kAlertDescription), description.data());
  char* rec = EH_GetRecommendation(r);
  set_text(Item(kAlertRecommendation), rec ? rec : "");
  MEM_Free(rec);
  if (QWidget* next = Item(kAlertNext)) next->setEnabled(index_ < count_);
  if (QWidget* prev = Item(kAlertPrevious)) prev->setEnabled(index_ > 1);
}

// Sends the value of the first checked button, or 0 when none is checked. The dialog counts as
// answered even if the send failed; the error is reported and the dialog hides all the same.
void ZQServerAlertDialog::OnOK() {
  std::uint16_t value = 0;
  for (std::uint16_t i = 0; i < qv::jobwin::kAlertChoices && i < choices_.size(); ++i) {
    auto* b = dynamic_cast<QRadioButton*>(Item(static_cast<std::uint16_t>(kAlertFirstChoice + i)));
    if (b && b->isChecked()) {
      value = choices_[i].value;
      break;
    }
  }
  answer_->SetChoice(value);
  if (ERRREC* err = answer_->Send()) {
    if (manager_)
      EHMGR_ReportAndFree(manager_, err);
    else
      report(err);
  }
  answered_ = true;
  hide();
}

// Sends nothing and leaves answered_ unset, so the next ZQJobAlert::ShowDialog brings the same
// dialog back.
void ZQServerAlertDialog::OnCancel() { hide(); }

void ZQServerAlertDialog::OnPrint() {
  // A print that fails is said, not dropped: the operator asked for it.
  if (ERRREC* err = WAPP_PrintForCurrentInstallation("Arial", RecordAt(index_), this)) {
    if (manager_)
      EHMGR_ReportAndFree(manager_, err);
    else
      report(err);
  }
}

// ---- the pick list --------------------------------------------------------------

ZQMediaPickListDialog::ZQMediaPickListDialog(ZQPromptAnswer* answer,
                                             const std::vector<std::vector<std::uint8_t>>* items,
                                             bool commands_allowed, bool counts)
    : qv::gui::Dialog(19004, nullptr),
      answer_(answer),
      items_(items),
      commands_(commands_allowed),
      counts_(counts) {
  const std::pair<std::uint16_t, std::uint16_t> commands[] = {
      {kPickScan, qv::jobwin::kCommandScan},     {kPickLearn, qv::jobwin::kCommandLearn},
      {kPickExport, qv::jobwin::kCommandExport}, {kPickEject, qv::jobwin::kCommandEject},
      {kPickImport, qv::jobwin::kCommandImport}, {kPickClear, qv::jobwin::kCommandClear}};
  // The code is copied into the handler because the loop variable is gone when a button is
  // pressed. The selection, in contrast, is read at that moment; with no line selected the command
  // goes out without a choice.
  for (auto [id, code] : commands)
    OnCommand(id, [this, code = code] { SendCommand(SelectedValue(), code); });
  OnCommand(57669,
            [] { qv::gui::MessageBox(nullptr, "Help is not currently available.", "", 0x40); });
}

QListWidget* ZQMediaPickListDialog::List() const { return ItemAs<QListWidget>(kPickList); }

// Connected before the list is filled, so selecting the first line in FillList already updates the
// buttons.
bool ZQMediaPickListDialog::OnInitDialog() {
  if (QListWidget* list = List())
    QObject::connect(list, &QListWidget::currentRowChanged, this, [this] { OnSelectionChange(); });
  FillList();
  return true;
}

void ZQMediaPickListDialog::FillList() {
  QListWidget* list = List();
  if (!list) return;
  const std::vector<int> tabs = qv::jobwin::pick_list_tabs(counts_);
  if (!heading_) {
    heading_ = new ZQTabbedStatic(0, this);
    // If the heading control can't be taken over, the list works without a heading, and heading_
    // returns to null so that nothing below touches the deleted object.
    if (!SubclassItem(kPickHeading, heading_)) {
      delete heading_;
      heading_ = nullptr;
    }
  }
  if (heading_) {
    const std::vector<std::int16_t> stops(tabs.begin(), tabs.end());
    heading_->SetTabStops(static_cast<int>(stops.size()), stops.data());
    heading_->setText(Q(qv::gui::LoadStringResource(
                            static_cast<std::uint16_t>(qv::jobwin::pick_list_heading(counts_)))
                            .value_or("")));
  }
  if (!delegate_) {
    delegate_ = new ZQTabStopDelegate(list, units());
    list->setItemDelegate(delegate_);
  }
  delegate_->SetTabStops(tabs);
  list->clear();
  const qv::jobwin::Env env = qv::jobwin::application_env();
  // Adds exactly one line per item in the same order, because OnSelectionChange uses the row
  // number as the index into items_.
  for (const auto& m : *items_) {
    const qv::jobwin::MediaItem item = qv::jobwin::read_media_item(m.data(), m.size());
    auto* row = new QListWidgetItem(Q(qv::jobwin::pick_list_line(item, counts_, env)));
    row->setData(Qt::UserRole, static_cast<qulonglong>(item.value));
    list->addItem(row);
  }
  if (list->count() > 0) list->setCurrentRow(0);
  if (QWidget* scan = Item(kPickScan)) scan->setEnabled(true);
  // Scan is left out: it stays available even when the prompt does not allow loader commands.
  for (std::uint16_t id : {kPickLearn, kPickClear, kPickEject, kPickExport, kPickImport})
    if (QWidget* b = Item(id)) b->setVisible(commands_);
  // Needed for an empty list, where no line gets selected and the buttons would otherwise keep
  // their initial state.
  OnSelectionChange();
}

// Without a valid row the default PickButtons applies, which disables all five loader buttons.
void ZQMediaPickListDialog::OnSelectionChange() {
  QListWidget* list = List();
  const int row = list ? list->currentRow() : -1;
  qv::jobwin::PickButtons b;
  if (row >= 0 && static_cast<std::size_t>(row) < items_->size()) {
    const auto& m = (*items_)[static_cast<std::size_t>(row)];
    b = qv::jobwin::pick_buttons(qv::jobwin::read_media_item(m.data(), m.size()));
  }
  auto enable = [this](std::uint16_t id, bool on) {
    if (QWidget* w = Item(id)) w->setEnabled(on);
  };
  enable(kPickLearn, b.learn_clear);
  enable(kPickClear, b.learn_clear);
  enable(kPickEject, b.eject);
  enable(kPickExport, b.export_import);
  enable(kPickImport, b.export_import);
}

// The line holds the item's full 32-bit value, but the answer has room for 16 bits, so only the
// low half is returned: 65541 becomes 5. No current line gives nullopt, not 0.
std::optional<std::uint16_t> ZQMediaPickListDialog::SelectedValue() const {
  QListWidget* list = List();
  QListWidgetItem* row = list ? list->currentItem() : nullptr;
  if (!row) return std::nullopt;
  return static_cast<std::uint16_t>(row->data(Qt::UserRole).toULongLong() & 0xFFFF);
}

// The one way out of this dialog with an answer. An empty argument leaves that part of the answer
// untouched, so OK sends a choice alone, abort a command alone and a loader button usually both.
void ZQMediaPickListDialog::SendCommand(std::optional<std::uint16_t> choice,
                                        std::optional<std::uint16_t> command) {
  if (choice) answer_->SetChoice(*choice);
  if (command) answer_->SetCommand(*command);
  report(answer_->Send());
  answered_ = true;
  hide();
}

void ZQMediaPickListDialog::OnOK() {
  std::optional<std::uint16_t> v = SelectedValue();
  if (!v) return;  // nothing to choose from: the operator can still abort
  SendCommand(v, std::nullopt);
}

// Unlike the alert's cancel this is an answer: after the operator confirms, the abort command is
// sent without a choice. Any other reply leaves the pick list open.
void ZQMediaPickListDialog::OnCancel() {
  const std::string q = qv::gui::LoadStringResource(19510).value_or("");
  if (qv::gui::MessageBox(this, q, "", 1) != qv::gui::kIdOk) return;
  SendCommand(std::nullopt, qv::jobwin::kCommandAbort);
}

// ---- the prompt objects ---------------------------------------------------------

ZQJobAlert::ZQJobAlert(ZQTliChannel* channel, const std::uint8_t* head, std::size_t n)
    : channel_(channel),
      collector_(qv::jobwin::PromptCollector::Kind::kAlert, head, n),
      answer_(channel, head_ + 2, collector_.sequence()) {
  // Copies no more than arrived and no more than head_ holds.
  std::memcpy(head_, head, n < sizeof head_ ? n : sizeof head_);
}

// The dialog goes first, since it still points at the chain deleted after it.
ZQJobAlert::~ZQJobAlert() {
  CloseDialog();
  EH_Delete(chain_);
}

// Takes the records over from the collector once the end has arrived; from then on this object has
// to delete them.
bool ZQJobAlert::Feed(const std::uint8_t* m, std::size_t n) {
  const bool done = collector_.Feed(m, n);
  if (done && !chain_) chain_ = collector_.TakeRecords();
  return done;
}

void ZQJobAlert::ShowDialog() {
  // An alert that ended without any record has nothing to show.
  if (!chain_ && collector_.done()) return;
  if (!chain_) chain_ = collector_.TakeRecords();
  if (!chain_) return;
  if (!dialog_) {
    ZQWinApp* app = ZQWinApp::Current();
    dialog_ = new ZQServerAlertDialog(app ? app->GetErrorManager() : nullptr, chain_,
                                      collector_.prompt_id(), &answer_);
    // Closing must not destroy the dialog: it is shown again later, and CloseDialog deletes it.
    dialog_->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!dialog_->Create()) return;
  } else if (!dialog_->answered()) {
    dialog_->show();
  }
  dialog_->raise();
}

// Deleting null does nothing, so this may be called without a dialog or more than once.
void ZQJobAlert::CloseDialog() {
  delete dialog_.data();
  dialog_ = nullptr;
}

ZQMediaRequest::ZQMediaRequest(ZQTliChannel* channel, const std::uint8_t* head, std::size_t n)
    : channel_(channel),
      collector_(qv::jobwin::PromptCollector::Kind::kMedia, head, n),
      answer_(channel, head_ + 2, collector_.sequence()) {
  std::memcpy(head_, head, n < sizeof head_ ? n : sizeof head_);
}

// The dialog points into collector_ and answer_, so it has to be gone before the members are
// destroyed.
ZQMediaRequest::~ZQMediaRequest() { CloseDialog(); }

bool ZQMediaRequest::Feed(const std::uint8_t* m, std::size_t n) { return collector_.Feed(m, n); }

// The list lines are made from the collector's items when the dialog is initialised, so call this
// after Feed has returned true. A request without items still opens, leaving the operator Scan and
// abort.
void ZQMediaRequest::ShowDialog() {
  if (!dialog_) {
    dialog_ = new ZQMediaPickListDialog(&answer_, &collector_.items(),
                                        collector_.commands_allowed(), collector_.counts_mode());
    if (!dialog_->Create()) return;
  } else if (!dialog_->answered()) {
    dialog_->show();
  }
  dialog_->raise();
}

void ZQMediaRequest::CloseDialog() {
  delete dialog_.data();
  dialog_ = nullptr;
}

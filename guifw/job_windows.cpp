/*
 * Shows jobs in child windows and keeps them current from idle polls. A document owns a channel, a
 * copy of the job and the displayed state; a socket notifier merely requests an idle pass, and a
 * poll takes at most one message, updates the state and has the views redraw from it. The
 * queued-job document looks its job up in the queue, asks the server where the job runs once it is
 * being serviced, opens the matching running-job window and closes itself. A failed open closes
 * the frame by force; other closes pass the document's close test first.
 */
#include "guifw/job_windows.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/path_class.h"
#include "guifw/busy_window.h"
#include "guifw/job_prompts.h"
#include "guifw/spinner_client_app.h"
#include "guifw/trace_log.h"
#include "guifw/win_app.h"
#include "jobnet/channel_message.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "jobnet/monitor_check.h"
#include "jobnet/net_address.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_channel.h"
#include "platform/gui/dialog_font.h"
#include "platform/gui/resource_module.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A missing string yields an empty one, so callers need no check. The id is cut to 16 bits before
// the lookup.
std::string resource_string(std::uint32_t id) {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

// Poll and command results are passed in unchecked, so the chain is null when nothing went wrong.
void report(ERRREC* chain) { qv::jobwin::application_env().report(chain); }

// A null widget fails both casts and is skipped, so a view may pass Item(id) for an id its form
// does not have.
void set_widget_text(QWidget* w, const std::string& text) {
  if (auto* l = dynamic_cast<QLabel*>(w))
    l->setText(Q(text));
  else if (auto* b = dynamic_cast<QAbstractButton*>(w))
    b->setText(Q(text));
}

// Fits the frame to its form once; the frame then keeps that size.
void fit_frame(qv::gui::View* view) {
  auto* frame = dynamic_cast<QMdiSubWindow*>(view->parentWidget());
  if (!frame) return;
  frame->adjustSize();
  frame->setFixedSize(frame->sizeHint().expandedTo(frame->size()));
}

// Help reaches the program's help handler through the main frame.
void route_unhandled(qv::gui::FormView* view) {
  // The application is looked up at click time and nothing is captured, so the handler holds no
  // pointer that could outlive its target.
  view->on_unhandled_click = [](std::uint16_t id) {
    if (qv::gui::Application* app = qv::gui::Application::Current())
      if (app->main_frame()) app->main_frame()->SendCommand(id);
  };
}

}  // namespace

// ---- the frame ---------------------------------------------------------------------

ZQSpinChildWnd::ZQSpinChildWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                               qv::gui::View* view)
    : qv::gui::ChildFrame(tmpl, std::move(doc), view) {
  // Minimisable, but neither sized nor maximised.
  setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

// Clears the three style bits and leaves the rest: 0x15CF0000 becomes 0x14CA0000. It matches the
// window flags set in the constructor, which offer no maximise button.
std::uint32_t ZQSpinChildWnd::PreCreateWindow(std::uint32_t style) {
  constexpr std::uint32_t kMaximize = 0x01000000, kThickFrame = 0x00040000,
                          kMaximizeBox = 0x00010000;
  return style & ~(kMaximize | kThickFrame | kMaximizeBox);
}

// Closes without asking the document. The flag is never reset here, so it must be set before
// close(), which runs closeEvent at once.
void ZQSpinChildWnd::ForceClose() {
  forced_ = true;
  close();
}

void ZQSpinChildWnd::closeEvent(QCloseEvent* event) {
  if (!forced_) {
    // A document of another class has no close test and its frame simply closes. The test is not a
    // pure query: the documents close their channel in it.
    if (auto* doc = dynamic_cast<ZQStatusDocument*>(document()); doc && !doc->CanCloseFrame(this)) {
      event->ignore();
      return;
    }
  }
  closing_ = true;
  qv::gui::ChildFrame::closeEvent(event);
}

// Finds the frame through the first view's parent. Null when the document is null, has no views,
// or the view sits in something other than a ChildFrame.
qv::gui::ChildFrame* ZQFrameOf(qv::gui::Document* doc) {
  if (!doc || doc->views().empty()) return nullptr;
  return dynamic_cast<qv::gui::ChildFrame*>(doc->views().front()->parentWidget());
}

// Defers the close to the event loop, so a document may call this in the middle of its own poll
// and still use its members afterwards. The timer's context object and the guard both cover a
// frame that is destroyed before the timer fires.
void ZQPostCloseFrame(qv::gui::Document* doc) {
  qv::gui::ChildFrame* frame = ZQFrameOf(doc);
  if (!frame) return;
  QPointer<qv::gui::ChildFrame> guard(frame);
  QTimer::singleShot(0, frame, [guard] {
    if (guard) guard->close();  // through the document's close test
  });
}

namespace {

// Closes the document's window now (a failed open): the frame is deleted
// when the event loop runs.
void close_now(qv::gui::Document* doc) {
  // Has an effect only for a ZQSpinChildWnd. Since deletion waits for the event loop, callers may
  // still finish their method and return their error.
  if (auto* spin = dynamic_cast<ZQSpinChildWnd*>(ZQFrameOf(doc))) spin->ForceClose();
}

}  // namespace

// ---- watching the channels ------------------------------------------------------

ZQStatusDocument::~ZQStatusDocument() = default;

// Replaces the previous notifier, so a null or unconnected channel leaves the document unwatched.
// The socket is only borrowed: the notifier must be dropped once the channel stops being read.
void ZQStatusDocument::Watch(ZQTliChannel* channel) {
  notifier_.reset();
  TliEndpoint* e = channel ? channel->Endpoint() : nullptr;
  if (!e || !e->connected || e->connected->socket < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(e->connected->socket, QSocketNotifier::Read);
  // Nothing is read here. The handler only asks for an idle pass, which keeps receiving in one
  // place, the idle poll.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
    if (qv::gui::Application* app = qv::gui::Application::Current()) app->RequestIdle();
  });
}

void ZQStatusDocument::Unwatch() { notifier_.reset(); }

// ---- the running-job windows ---------------------------------------------------

ZQSpinnerStatusDocument::ZQSpinnerStatusDocument(qv::jobwin::Kind kind) : kind_(kind) {
  // The alert button stays hidden until ShowPrompt has a complete alert to show.
  state_.hidden.insert(qv::jobwin::layout_of(kind).alert);
}

// The prompts hold a raw pointer to the channel, so they are deleted here, before the member
// channel_ is destroyed after this body. The notifier goes first because it watches that channel's
// socket.
ZQSpinnerStatusDocument::~ZQSpinnerStatusDocument() {
  Unwatch();
  alert_.reset();
  media_.reset();
  JOBQ_FreeJob(job_);
}

// A clock set in now_ takes the place of the wall clock, for the elapsed time as well as for
// message handling.
std::time_t ZQSpinnerStatusDocument::Now() const {
  return now_ ? now_() : static_cast<std::time_t>(qv::wall_seconds());
}

// Returns 0 for a service type without a title; ConnectToJob then sets an empty title instead of
// looking up a string.
std::uint32_t ZQSpinnerStatusDocument::TitleString(std::uint16_t service_type) const {
  switch (service_type) {
    case JOBQ_BACKUP:
      return 19513;
    case JOBQ_RESTORE:
      return 19503;
    case JOBQ_UTILITY:
      return 19504;
    default:
      return 0;
  }
}

// Only the backup title differs from the base class; the other service types fall through to it.
std::uint32_t ZQSpinnerProcessDocument::TitleString(std::uint16_t service_type) const {
  return service_type == JOBQ_BACKUP ? 19501 : ZQSpinnerStatusDocument::TitleString(service_type);
}

// The job is copied, so the caller keeps its own. It must not be this document's job_, which is
// freed before the copy is made. On failure the error goes to the caller and the window is already
// closing, so the document must not be used for anything more.
ERRREC* ZQSpinnerStatusDocument::ConnectToJob(const QJOB* job, std::uint16_t length,
                                              const void* list) {
  ZQBusyWindow busy;
  busy.Begin();
  JOBQ_FreeJob(job_);
  job_ = JOBQ_CopyJob(job);
  const std::uint32_t title = TitleString(job_->serviceType);
  SetTitle(title ? resource_string(title) : std::string());
  // A backup job's process window keeps the Abort; the migrate window never
  // offers one.
  if ((kind_ == qv::jobwin::Kind::kStatus && job_->serviceType == JOBQ_BACKUP) ||
      kind_ == qv::jobwin::Kind::kMigrate)
    state_.hidden.insert(qv::gui::kIdCancel);
  // Filled in before connecting, so the state already holds the job's number and operation when
  // the first message is applied.
  qv::jobwin::show_job(kind_, state_, job_->jobId.number, job_->operation,
                       qv::jobwin::application_env());
  channel_ = std::make_unique<ZQTliChannel>();
  ERRREC* err = channel_->ConnectWithList(length, list, NETADDR_BINARY);
  if (!err) {
    state_.connected = true;
    Watch(channel_.get());
  }
  // The busy state ends before either outcome is handled, so it does not last into the close or
  // the redraw.
  busy.End();
  if (err) {
    channel_.reset();
    close_now(this);
    return err;
  }
  Refresh();
  return nullptr;
}

void ZQSpinnerStatusDocument::OnIdlePoll() {
  if (state_.connected) report(PollJob());
}

// Puts the window into its disconnected state but leaves it open, with the loss shown in the phase
// field. The error is neither reported nor freed here: PollJob returns it to its caller. The
// channel object stays, and the cleared connected flag is what stops later polls, except in the
// translate window.
void ZQSpinnerStatusDocument::LinkLost(ERRREC* why) {
  (void)why;
  Unwatch();
  state_.connected = false;
  state_.text[qv::jobwin::layout_of(kind_).phase] = kJobConnectionLostText;
  ClosePrompts();
  Refresh();
}

// Writes one trace line. A code of 12 gives "result 12 (0xc)", a code of 0 gives just "result 0",
// and a message that cannot be read gives "result unknown".
void ZQSpinnerStatusDocument::TraceJobEnd(const std::uint8_t* m, std::size_t n) const {
  std::string line = "job window: job " + std::to_string(state_.job_number) + " ended, result ";
  qv::jcm::JobResult result;
  if (!qv::jcm::read_job_result(m, n, &result)) {
    line += "unknown";
  } else {
    line += std::to_string(result.code);
    if (result.code) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " (%#x)", static_cast<unsigned>(result.code));
      line += hex;
    }
  }
  XJtrace_Write(line);
}

// Takes at most one message per call and never waits for one: Receive is called only after Poll
// reported something pending. A returned error has already gone through LinkLost, so the caller
// only has to report or delete it.
ERRREC* ZQSpinnerStatusDocument::PollJob() {
  // The translate window is let through even when not connected, because it learns of the job's
  // end from the error of a poll and closes on that.
  if (!channel_ || (!state_.connected && kind_ != qv::jobwin::Kind::kTranslate)) return nullptr;
  int pending = 0;
  if (ERRREC* err = channel_->Poll(&pending)) {
    LinkLost(err);
    return err;
  }
  if (!pending) return nullptr;
  // While a prompt collects, its records may be longer than the window's
  // own messages.
  std::size_t limit = qv::jobwin::receive_limit(kind_);
  if (alert_ && !alert_->Collected()) limit = std::max(limit, alert_->ReceiveLimit());
  std::vector<std::uint8_t> m(limit);
  std::size_t got = 0;
  if (ERRREC* err = channel_->Receive(m.size(), m.data(), &got)) {
    LinkLost(err);
    return err;
  }
  JCM_HEADER h;
  // A message that does not decode or lacks the marker ends the link, since nothing after it could
  // be read with confidence. The error carries type and length; the type is given as 0 when fewer
  // than 18 bytes came, as the header is then not filled in.
  if (!qv::jcm::decode_header(m.data(), got, &h) || h.marker != JCM_MARKER) {
    ERRREC* err =
        EH_New(WAPP_ERR_JOB_MESSAGE, nullptr, "%lu%lu",
               static_cast<unsigned long>(got >= 18 ? h.type : 0), static_cast<unsigned long>(got));
    LinkLost(err);
    return err;
  }
  // While a prompt is being collected, messages go to it and not to apply_message, so they cannot
  // change the window's state. The alert is served before the media request. Feed returns true on
  // the prompt's end, and that is when the dialog appears.
  if (alert_ && !alert_->Collected()) {
    if (alert_->Feed(m.data(), got)) ShowPrompt();
    return nullptr;
  }
  if (media_ && !media_->Collected()) {
    if (media_->Feed(m.data(), got)) ShowPrompt();
    return nullptr;
  }
  const qv::jobwin::Action action =
      qv::jobwin::apply_message(kind_, state_, m.data(), got, qv::jobwin::application_env(), Now());
  ERRREC* err = nullptr;
  switch (action) {
    // The job checks its monitors: the proof is computed from the challenge just received and sent
    // back with immediate flush. If it cannot be built or sent, the link counts as lost.
    case qv::jobwin::Action::kChallenge: {
      std::uint8_t proof[JCM_MONITOR_CHECK_SIZE];
      err = qv::jcm::build_monitor_proof(m.data(), got, proof);
      if (!err) err = channel_->Send(proof, sizeof proof, 1);
      if (err) LinkLost(err);
      break;
    }
    case qv::jobwin::Action::kPromptDone:
      ClosePrompts();
      break;
    case qv::jobwin::Action::kCompleted:
      Unwatch();  // nothing more is read
      TraceJobEnd(m.data(), got);
      break;
    case qv::jobwin::Action::kNone:
      // The job greets a monitor it has taken in with its elapsed time.
      if (h.type == JCM_ELAPSED)
        XJtrace_Write("job window: job " + std::to_string(state_.job_number) + " following, " +
                      std::to_string(state_.elapsed) + " s elapsed");
      break;
    case qv::jobwin::Action::kAlert:
      // A new prompt replaces one the job did not end.
      alert_ = std::make_unique<ZQJobAlert>(channel_.get(), m.data(), got);
      break;
    // Only the head has arrived at this point. Later polls feed the rest, and ShowPrompt runs when
    // the request is complete.
    case qv::jobwin::Action::kMediaRequest:
      media_ = std::make_unique<ZQMediaRequest>(channel_.get(), m.data(), got);
      break;
    // The state has no room for what the message adds. This is treated like a malformed message:
    // an error with its type and length, and the link is given up.
    case qv::jobwin::Action::kListFull:
      err = EH_New(WAPP_ERR_JOB_MESSAGE, nullptr, "%lu%lu", static_cast<unsigned long>(h.type),
                   static_cast<unsigned long>(got));
      LinkLost(err);
      break;
    default:
      break;
  }
  Refresh();
  return err;
}

// Sends the request and returns without waiting; the window stays open and shows whatever the job
// reports next. Without a connection there is nothing to cancel and the result is null.
ERRREC* ZQSpinnerStatusDocument::CancelJob() {
  if (!channel_ || !state_.connected) return nullptr;
  std::uint8_t m[qv::jobwin::kCancelSize];
  qv::jobwin::build_cancel(m);
  return channel_->Send(m, sizeof m, 1);
}

// Called when a prompt becomes complete and again from the alert button, so an alert that the
// operator deferred can be brought back. Prompts still being collected are skipped.
void ZQSpinnerStatusDocument::ShowPrompt() {
  if (alert_ && alert_->Collected()) {
    alert_->ShowDialog();
    state_.hidden.erase(qv::jobwin::layout_of(kind_).alert);
  }
  if (media_ && media_->Collected()) media_->ShowDialog();
  Refresh();
}

// Safe to call with no prompt open. The alert button is hidden again because pressing it would
// have nothing to show.
void ZQSpinnerStatusDocument::ClosePrompts() {
  alert_.reset();
  media_.reset();
  state_.hidden.insert(qv::jobwin::layout_of(kind_).alert);
}

// Returns 1 when the displayed time changed. The view's timer runs every 100 ms, so the early
// return spares the views a redraw on ticks that change nothing.
int ZQSpinnerStatusDocument::TickElapsed() {
  if (!qv::jobwin::tick_elapsed(kind_, state_, Now())) return 0;
  Refresh();
  return 1;
}

// A Close that returns 0 keeps the window open, and the channel stays watched so that polling goes
// on. After a lost link there is nothing to close and the frame may go.
int ZQSpinnerStatusDocument::CanCloseFrame(qv::gui::ChildFrame*) {
  if (state_.connected && channel_) {
    if (!channel_->Close()) return 0;
    Unwatch();
  }
  return 1;
}

void ZQSpinnerStatusDocument::Refresh() { UpdateAllViews(nullptr); }

// Opens a status window for one process of the list. A row of -1, which the list gives when
// nothing is selected, only brings up a message; a row beyond the stored processes is an error
// returned to the caller.
ERRREC* ZQSpinnerProcessDocument::ViewProcess(int row) {
  if (row < 0) {
    qv::gui::MessageBox(nullptr, "Please select an operation to view", "", 0x30);
    return nullptr;
  }
  if (static_cast<std::size_t>(row) >= state_.processes.size())
    return EH_New(WAPP_ERR_JOB_MESSAGE, nullptr, "%lu%lu", 13ul, static_cast<unsigned long>(row));
  const std::vector<std::uint8_t>& e = state_.processes[static_cast<std::size_t>(row)];
  // Bytes 22 and 23 hold a signed little-endian length, and the address list starts at byte 24.
  // Bytes 10 00 mean 16; FF FF mean -1, which becomes 0. A length above the room left in the
  // element is cut to that room, so the open never reads past it.
  const std::int16_t length = static_cast<std::int16_t>(e[22] | e[23] << 8);
  const std::size_t room = qv::jobwin::kProcessElementSize - 24;
  const std::uint16_t n = static_cast<std::uint16_t>(
      length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), room));
  if (ZQSpinnerClientApp* app = ZQSpinnerClientApp::Current())
    (void)app->OpenSpinnerStatus(job_, n, e.data() + 24);
  return nullptr;
}

// Rows and processes are separate lists, so a row without a stored process is passed over. Errors
// are deleted rather than reported, which lets the remaining windows still open.
void ZQSpinnerProcessDocument::ViewAll() {
  for (std::size_t i = 0; i < state_.rows.size(); ++i)
    EH_Delete(i < state_.processes.size() ? ViewProcess(static_cast<int>(i)) : nullptr);
}

// Unlike the base class, it tells the operator of a failed connection itself, uses one fixed title
// and leaves the Abort visible. The error is still returned, and the window is already closing by
// then.
ERRREC* ZQTranslateStatusDocument::ConnectToJob(const QJOB* job, std::uint16_t length,
                                                const void* list) {
  JOBQ_FreeJob(job_);
  job_ = JOBQ_CopyJob(job);
  SetTitle(resource_string(19505));
  qv::jobwin::show_job(kind_, state_, job_->jobId.number, job_->operation,
                       qv::jobwin::application_env());
  channel_ = std::make_unique<ZQTliChannel>();
  ERRREC* err = channel_->ConnectWithList(length, list, NETADDR_BINARY);
  if (err) {
    qv::gui::MessageBox(nullptr, "Unable to establish communications with job", "", 0x10);
    channel_.reset();
    close_now(this);
    return err;
  }
  state_.connected = true;
  Watch(channel_.get());
  Refresh();
  return nullptr;
}

// Closing takes two polls: the one that meets the error sets the closing flag, and the next one
// forces the frame shut.
void ZQTranslateStatusDocument::OnIdlePoll() {
  if (state_.closing) {
    close_now(this);
    return;
  }
  if (!channel_) return;
  if (ERRREC* err = PollJob()) {
    // The end of the job shows as the end of its link: the window goes.
    EH_Delete(err);
    Unwatch();
    if (state_.connected) channel_->Close();
    channel_.reset();
    state_.closing = true;
    ClosePrompts();
  }
}

// A busy channel refuses the close. Otherwise the channel is dropped here, and the closing flag
// makes any further idle poll force the frame shut instead of reading.
int ZQTranslateStatusDocument::CanCloseFrame(qv::gui::ChildFrame*) {
  if (channel_ && channel_->IsBusy()) {
    qv::gui::MessageBox(nullptr, "Waiting for TLI.", "", 0x30);
    return 0;
  }
  state_.closing = true;
  Unwatch();
  if (channel_) {
    if (state_.connected) channel_->Close();
    channel_.reset();
  }
  return 1;
}

// The cancel button is bound to the Abort question and does not close the window; the close
// button's id depends on the kind and is bound in OnInitialUpdate.
ZQSpinnerStatusView::ZQSpinnerStatusView(std::uint16_t form) : qv::gui::FormView(form) {
  route_unhandled(this);
  OnCommand(qv::gui::kIdCancel, [this] { OnAbort(); });
}

ZQSpinnerStatusDocument* ZQSpinnerStatusView::GetDocument() const {
  return dynamic_cast<ZQSpinnerStatusDocument*>(document());
}

void ZQSpinnerStatusView::OnInitialUpdate() {
  fit_frame(this);
  SetTimer(1, 100);
  if (ZQSpinnerStatusDocument* doc = GetDocument()) {
    // The ids come from the document's kind, and the document is not yet known in the constructor,
    // so these commands are bound here.
    const qv::jobwin::Layout& l = qv::jobwin::layout_of(doc->kind());
    OnCommand(l.close, [this] { ZQPostCloseFrame(document()); });
    OnCommand(l.alert, [doc] { doc->ShowPrompt(); });
  }
  OnUpdate(nullptr, 0);
}

void ZQSpinnerStatusView::OnUpdate(qv::gui::View*, long) {
  ZQSpinnerStatusDocument* doc = GetDocument();
  if (!doc) return;
  // Only ids that have a text are touched; other controls keep what the form gave them.
  for (const auto& [id, text] : doc->State().text) set_widget_text(Item(id), text);
  const qv::jobwin::Layout& l = qv::jobwin::layout_of(doc->kind());
  // Visibility follows the hidden set on each update, so erasing an id from it and refreshing
  // brings the button back.
  for (std::uint16_t id : {l.alert, static_cast<std::uint16_t>(qv::gui::kIdCancel)})
    if (QWidget* w = Item(id)) w->setVisible(!doc->State().hidden.count(id));
}

void ZQSpinnerStatusView::OnAbort() {
  ZQSpinnerStatusDocument* doc = GetDocument();
  if (!doc) return;
  if (qv::gui::MessageBox(this, resource_string(19510), "", 1) == qv::gui::kIdOk)
    report(doc->CancelJob());
}

void ZQSpinnerStatusView::OnTimer(std::uint16_t id) {
  if (id == 1)
    if (ZQSpinnerStatusDocument* doc = GetDocument()) doc->TickElapsed();
}

ZQSpinnerProcessView::ZQSpinnerProcessView() : ZQSpinnerStatusView(19000) {
  // With no selection currentRow() is -1, which ViewProcess answers with its message.
  OnCommand(19153, [this] {
    auto* doc = dynamic_cast<ZQSpinnerProcessDocument*>(document());
    auto* list = ItemAs<QListWidget>(19154);
    if (doc && list) report(doc->ViewProcess(list->currentRow()));
  });
  OnCommand(19155, [this] {
    if (auto* doc = dynamic_cast<ZQSpinnerProcessDocument*>(document())) doc->ViewAll();
  });
}

void ZQSpinnerProcessView::OnInitialUpdate() {
  // Set before the base class runs, because its OnInitialUpdate fills the list through OnUpdate.
  // The list is the delegate's parent and deletes it; setItemDelegate alone would not take
  // ownership.
  if (auto* list = ItemAs<QListWidget>(19154)) {
    auto* delegate = new ZQTabStopDelegate(list, qv::gui::MeasureBaseUnits(font()));
    delegate->SetTabStops({180});
    list->setItemDelegate(delegate);
  }
  ZQSpinnerStatusView::OnInitialUpdate();
}

void ZQSpinnerProcessView::OnUpdate(qv::gui::View* sender, long hint) {
  ZQSpinnerStatusView::OnUpdate(sender, hint);
  ZQSpinnerStatusDocument* doc = GetDocument();
  auto* list = ItemAs<QListWidget>(19154);
  if (!doc || !list) return;
  const auto& rows = doc->State().rows;
  const int current = list->currentRow();
  // Updates also come from the elapsed time, so the list is rebuilt only if a row's text or
  // sequence differs. Otherwise each tick would clear it and disturb the operator's selection and
  // scroll position.
  bool same = list->count() == static_cast<int>(rows.size());
  for (int i = 0; same && i < list->count(); ++i)
    same = list->item(i)->text() == Q(rows[static_cast<std::size_t>(i)].text) &&
           list->item(i)->data(Qt::UserRole).toInt() == rows[static_cast<std::size_t>(i)].sequence;
  if (same) return;
  list->clear();
  for (const auto& r : rows) {
    auto* item = new QListWidgetItem(Q(r.text));
    item->setData(Qt::UserRole, static_cast<int>(r.sequence));
    list->addItem(item);
  }
  // The selection is restored by row number, not by sequence. With row 4 selected and only 3 rows
  // left it is not restored.
  if (current >= 0 && current < list->count()) list->setCurrentRow(current);
}

// ---- the queued-job window -------------------------------------------------------

ZQQJobStatusDocument::ZQQJobStatusDocument() = default;

// Order matters: the notifier goes before its channel, and queue access ends before the queue is
// freed. The session goes last, and only if this document made it.
ZQQJobStatusDocument::~ZQQJobStatusDocument() {
  Unwatch();
  channel_.reset();
  if (queue_) {
    EH_Delete(JOBQ_EndQueueAccess(queue_));
    JOBQ_FreeQueue(queue_);
  }
  JOBQ_FreeJob(job_);
  if (owns_session_) delete session_;
}

// The shared empty string keeps the returned reference valid for an id without text.
const std::string& ZQQJobStatusDocument::Text(std::uint16_t id) const {
  static const std::string empty;
  auto it = text_.find(id);
  return it == text_.end() ? empty : it->second;
}

// Opens a session of its own from the caller's, then the queue and the channel to the server, each
// step only if the chain is still empty. The caller keeps its session and its job. On any error
// the window is closed and the whole chain returned.
ERRREC* ZQQJobStatusDocument::ConnectToQueue(const QJOB* job, ZQInstallationSession* session,
                                             ZQDatabasePool* pool) {
  ZQBusyWindow busy;
  busy.Begin();
  JOBQ_FreeJob(job_);
  job_ = JOBQ_CopyJob(job);
  SetTitle(resource_string(19514));
  ERRREC* chain = nullptr;
  if (!session) {
    chain = EH_New(VOLUME_ERR_NO_MANAGER, nullptr, nullptr);
  } else {
    session_ = session->New();
    owns_session_ = true;
    chain = pool ? pool->OpenSessionById(session->GetInstallationId(), session_)
                 : session_->OpenById(session->GetInstallationId());
  }
  bool active = false;
  if (!chain) {
    chain = session_->MakeCurrent(0, 0);
    // Remembers that MakeCurrent succeeded, so that ReleaseCurrent is called exactly then, even if
    // a later step fails.
    active = !chain;
  }
  if (active) {
    char server[ZQ_SESSION_NAME_SIZE] = {};
    session_->GetMachineName(server);
    queue_ = JOBQ_NewQueue();
    JOBQ_SetServerName(queue_, server);
    ZQPath location;
    session_->GetLocation(location);
    chain = JOBQ_OpenQueue(queue_, location.GetPath());
    if (!chain) chain = JOBQ_BeginQueueAccess(queue_);
    if (!chain) {
      channel_ = std::make_unique<ZQTliChannel>();
      // An empty machine name is passed as null. A failure yields two records: the channel's own
      // error, then one naming the queue's location.
      if (ERRREC* err = channel_->ConnectTo(server[0] ? server : nullptr, "ZorJobChannel")) {
        EH_Append(&chain, err);
        EH_Append(&chain, EH_New(JOBQ_ERR_SERVER_CHANNEL, nullptr, "%s", location.GetText()));
      } else {
        connected_ = true;
      }
    }
    if (!chain) {
      text_[19147] = std::to_string(job_->jobId.number);
      if (job_->operation != 0)
        text_[19166] = qv::jobwin::application_env().operation_name(job_->operation);
      ShowQueueState(job_);
    }
    // An error from the release alone also counts as a failed open and closes the window below.
    EH_Append(&chain, session_->ReleaseCurrent());
  }
  busy.End();
  if (chain) {
    close_now(this);
    return chain;
  }
  UpdateAllViews(nullptr);
  return nullptr;
}

int ZQQJobStatusDocument::IsPollDue() {
  return qv::jobwin::is_poll_due(&next_poll_,
                                 now_ ? now_() : static_cast<std::time_t>(qv::wall_seconds()));
}

// A state without a string (id 0) leaves the previous text standing.
void ZQQJobStatusDocument::ShowQueueState(const QJOB* job) {
  if (std::uint32_t id = qv::jobwin::queue_state_string(JOBQ_GetJobDisplayState(job)))
    text_[19148] = resource_string(id);
  UpdateAllViews(nullptr);
}

// Skips the close test, so a channel that would refuse to close cannot hold the window open.
void ZQQJobStatusDocument::Close() { close_now(this); }

// Looks the job up afresh each time a poll is due and stops once waiting_ is cleared. The session
// is current only for the duration of the lookup.
void ZQQJobStatusDocument::PollQueue() {
  if (!waiting_ || !session_ || !queue_ || !IsPollDue()) return;
  ERRREC* chain = session_->MakeCurrent(0, 0);
  if (!chain) {
    QJOB* found = nullptr;
    chain = JOBQ_FindJob(queue_, &job_->jobId, &found);
    if (!chain && found) {
      // The server is asked only while the job is being serviced; before that the window just
      // shows the queue state. PollServer may have requested the close by now, but that close is
      // deferred, so the rest of this method still has its document.
      if (JOBQ_GetJobDisplayState(found) == JOBQ_SHOW_SERVICING) EH_Append(&chain, PollServer());
      ShowQueueState(found);
    }
    JOBQ_FreeJob(found);
    EH_Append(&chain, session_->ReleaseCurrent());
  }
  if (chain) {
    // The job left the queue, or the queue or the server failed: the window
    // goes; the job is not affected.
    EH_Delete(chain);
    waiting_ = false;
    Close();
  }
}

// Handles at most one pending message. A failed poll or receive clears connected_ and returns the
// error, on which PollQueue closes the window.
ERRREC* ZQQJobStatusDocument::PollServer() {
  if (!connected_) return nullptr;
  int pending = 0;
  if (ERRREC* err = channel_->Poll(&pending)) {
    connected_ = false;
    Unwatch();
    return err;
  }
  if (!pending) return nullptr;
  std::uint8_t m[76];
  std::size_t got = 0;
  if (ERRREC* err = channel_->Receive(sizeof m, m, &got)) {
    connected_ = false;
    return err;
  }
  JCM_HEADER h;
  if (qv::jcm::decode_header(m, got, &h) && h.type == JCM_JOB_LOCATION) {
    outstanding_ = false;
    std::string list;
    // The list is a binary address list held in a string, so its length is handed on with it. The
    // new window connects to the job directly and makes its own copy of job_.
    if (qv::jobwin::read_job_location(m, got, &list)) {
      if (ZQSpinnerClientApp* app = ZQSpinnerClientApp::Current()) {
        const auto n = static_cast<std::uint16_t>(list.size());
        switch (qv::jobwin::kind_for_service(job_->serviceType)) {
          case qv::jobwin::Kind::kProcess:
            (void)app->OpenProcessWindow(job_, n, list.data());
            break;
          case qv::jobwin::Kind::kTranslate:
            (void)app->OpenTranslateStatus(job_, n, list.data());
            break;
          case qv::jobwin::Kind::kMigrate:
            (void)app->OpenMigrateStatus(job_, n, list.data());
            break;
          default:
            (void)app->OpenSpinnerStatus(job_, n, list.data());
            break;
        }
      }
      // Polling stops before the close is posted, so the job's window cannot be opened a second
      // time while the close is pending.
      waiting_ = false;
      ZQPostCloseFrame(this);
    }
  }
  // Keeps one request in flight. A location answer that cannot be read has cleared outstanding_,
  // so the question is sent again; other messages leave it set and send nothing. A failed send is
  // dropped here, and a broken link shows up at a later poll.
  if (waiting_ && !outstanding_) {
    EH_Delete(SendFindJob());
    outstanding_ = true;
  }
  return nullptr;
}

ERRREC* ZQQJobStatusDocument::SendFindJob() {
  std::uint8_t m[JCM_HEADER_SIZE];
  qv::jobwin::build_find_job(job_->jobId, job_->seeAlso, m);
  return channel_->Send(m, sizeof m, 1);
}

// Before the server is connected, or after its link failed, there is no channel to close and the
// frame may go.
int ZQQJobStatusDocument::CanCloseFrame(qv::gui::ChildFrame*) {
  if (connected_ && channel_) {
    if (!channel_->Close()) return 0;
    Unwatch();
  }
  return 1;
}

ZQQJobStatusView::ZQQJobStatusView() : qv::gui::FormView(19002) {
  route_unhandled(this);
  OnCommand(19169, [this] { ZQPostCloseFrame(document()); });
}

void ZQQJobStatusView::OnInitialUpdate() {
  fit_frame(this);
  OnUpdate(nullptr, 0);
}

// Copies the document's texts into the controls; an id without a control on the form is skipped by
// set_widget_text.
void ZQQJobStatusView::OnUpdate(qv::gui::View*, long) {
  auto* doc = dynamic_cast<ZQQJobStatusDocument*>(document());
  if (!doc) return;
  for (const auto& [id, text] : doc->text_) set_widget_text(Item(id), text);
}

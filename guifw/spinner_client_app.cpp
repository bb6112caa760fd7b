/*
 * Finds the job status windows through the main frame's MDI child windows instead of keeping a
 * list of its own. PreInitInstance makes the document templates; the openers create a window from
 * one of them and then connect its document to the job queue or to the running job. OpenDocuments
 * finds the open documents again for raising, polling and closing. OnIdle keeps them moving by
 * polling them.
 */
#include "guifw/spinner_client_app.h"

#include <strings.h>

#include <QMdiArea>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "guifw/job_prompts.h"
#include "guifw/job_windows.h"
#include "jobnet/job_queue.h"
#include "platform/gui/frame_window.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

// Makes one template whose documents open in a ZQSpinChildWnd. OpenDocuments casts to that frame
// class, so a window with another frame would be neither polled nor closed.
template <class Doc, class View>
std::unique_ptr<qv::gui::DocTemplate> make_template(std::uint16_t id) {
  auto t = std::make_unique<qv::gui::DocTemplate>(
      id, [] { return std::make_unique<Doc>(); }, [] { return new View(); });
  t->SetFrameFactory(
      [](qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc, qv::gui::View* view) {
        return new ZQSpinChildWnd(tmpl, std::move(doc), view);
      });
  return t;
}

}  // namespace

ZQSpinnerClientApp::ZQSpinnerClientApp() = default;
ZQSpinnerClientApp::~ZQSpinnerClientApp() = default;

ZQSpinnerClientApp* ZQSpinnerClientApp::Current() {
  return dynamic_cast<ZQSpinnerClientApp*>(qv::gui::Application::Current());
}

void ZQSpinnerClientApp::AddStatusTemplates() {
  // queued_ doubles as the mark that the templates exist, so a second call adds nothing.
  if (queued_) return;
  auto queued = make_template<ZQQJobStatusDocument, ZQQJobStatusView>(19002);
  auto process = make_template<ZQSpinnerProcessDocument, ZQSpinnerProcessView>(19000);
  auto status = make_template<ZQSpinnerStatusDocument, ZQSpinnerStatusView>(19001);
  auto migrate = make_template<ZQMigrateStatusDocument, ZQMigrateStatusView>(19005);
  auto translate = make_template<ZQTranslateStatusDocument, ZQTranslateStatusView>(19003);
  // The plain pointers are taken before the moves below, which leave the unique_ptrs empty.
  queued_ = queued.get();
  process_ = process.get();
  status_ = status.get();
  migrate_ = migrate.get();
  translate_ = translate.get();
  AddDocTemplate(std::move(queued));
  AddDocTemplate(std::move(process));
  AddDocTemplate(std::move(status));
  AddDocTemplate(std::move(migrate));
  AddDocTemplate(std::move(translate));
}

// The templates are added even when the base class returns an error, which is then passed on to
// the caller.
ERRREC* ZQSpinnerClientApp::PreInitInstance(const ZQPathBase& program_directory) {
  ERRREC* result = ZQMgrApp::PreInitInstance(program_directory);
  AddStatusTemplates();
  return result;
}

void ZQSpinnerClientApp::OpenCurrentInstallation() { CloseStatusDocuments(); }

// Returns a list of its own, so CloseStatusDocuments can close windows while going through it.
// Frames already closing are left out, so they are not polled, raised or closed again.
std::vector<ZQStatusDocument*> ZQSpinnerClientApp::OpenDocuments(qv::gui::DocTemplate* t) const {
  std::vector<ZQStatusDocument*> out;
  if (!t || !main_frame()) return out;
  for (QMdiSubWindow* w : main_frame()->mdi()->subWindowList()) {
    auto* frame = dynamic_cast<ZQSpinChildWnd*>(w);
    if (!frame || frame->IsClosing() || frame->doc_template() != t) continue;
    if (auto* doc = dynamic_cast<ZQStatusDocument*>(frame->document())) out.push_back(doc);
  }
  return out;
}

ZQQJobStatusDocument* ZQSpinnerClientApp::OpenJobStatus(const QJOB* job,
                                                        ZQInstallationSession* session,
                                                        ZQDatabasePool* pool) {
  if (!job || !main_frame()) return nullptr;
  BeginWaitCursor();
  ZQStatusDocument* found = nullptr;
  // Jobs match by number alone, across the five kinds of window. The search does not stop at a
  // hit, so with several matches the last one wins.
  for (qv::gui::DocTemplate* t : {queued_, process_, status_, translate_, migrate_})
    for (ZQStatusDocument* doc : OpenDocuments(t))
      if (const QJOB* j = doc->GetJob(); j && j->jobId.number == job->jobId.number) found = doc;
  EndWaitCursor();
  if (found) {
    if (qv::gui::ChildFrame* frame = ZQFrameOf(found)) {
      frame->showNormal();
      frame->raise();
      main_frame()->mdi()->setActiveSubWindow(frame);
    }
    return nullptr;
  }
  qv::gui::ChildFrame* frame = queued_ ? queued_->OpenNew(*main_frame()) : nullptr;
  auto* doc = frame ? dynamic_cast<ZQQJobStatusDocument*>(frame->document()) : nullptr;
  if (!doc) return nullptr;
  if (ERRREC* err = doc->ConnectToQueue(job, session, pool)) {
    ReportError(err);
    return nullptr;
  }
  return doc;
}

ZQSpinnerStatusDocument* ZQSpinnerClientApp::OpenRunning(qv::gui::DocTemplate* t, const QJOB* job,
                                                         std::uint16_t length, const void* list) {
  if (!t || !main_frame()) return nullptr;
  BeginWaitCursor();
  qv::gui::ChildFrame* frame = t->OpenNew(*main_frame());
  auto* doc = frame ? dynamic_cast<ZQSpinnerStatusDocument*>(frame->document()) : nullptr;
  ERRREC* err = doc ? doc->ConnectToJob(job, length, list) : nullptr;
  // The wait cursor ends before an error is reported, so it is not left on during the message. If
  // no window or no document of the expected type came back, the result is null without a message.
  EndWaitCursor();
  if (err) {
    ReportError(err);
    return nullptr;
  }
  return doc;
}

ZQSpinnerStatusDocument* ZQSpinnerClientApp::OpenProcessWindow(const QJOB* job,
                                                               std::uint16_t length,
                                                               const void* list) {
  return OpenRunning(process_, job, length, list);
}

ZQSpinnerStatusDocument* ZQSpinnerClientApp::OpenSpinnerStatus(const QJOB* job,
                                                               std::uint16_t length,
                                                               const void* list) {
  return OpenRunning(status_, job, length, list);
}

ZQSpinnerStatusDocument* ZQSpinnerClientApp::OpenTranslateStatus(const QJOB* job,
                                                                 std::uint16_t length,
                                                                 const void* list) {
  return OpenRunning(translate_, job, length, list);
}

ZQSpinnerStatusDocument* ZQSpinnerClientApp::OpenMigrateStatus(const QJOB* job,
                                                               std::uint16_t length,
                                                               const void* list) {
  return OpenRunning(migrate_, job, length, list);
}

void ZQSpinnerClientApp::CloseStatusDocuments() {
  for (qv::gui::DocTemplate* t : {status_, process_, queued_, translate_, migrate_})
    for (ZQStatusDocument* doc : OpenDocuments(t))
      if (auto* frame = dynamic_cast<ZQSpinChildWnd*>(ZQFrameOf(doc))) frame->ForceClose();
}

bool ZQSpinnerClientApp::OnIdle(long count) {
  const bool result = ZQWinApp::OnIdle(count);
  for (qv::gui::DocTemplate* t : {queued_, process_, status_, translate_, migrate_})
    for (ZQStatusDocument* doc : OpenDocuments(t)) doc->OnIdlePoll();
  // Stamped after the polls, so the idle time counts from the end of a pass. A clock set in now_
  // replaces the wall clock.
  last_idle_ = static_cast<long>(now_ ? now_() : static_cast<std::time_t>(qv::wall_seconds()));
  return result;
}

// A failed lookup counts as not enabled, and its error is deleted without being shown. The
// comparison ignores case, so "True" gives 1, while "yes" or a null text gives 0. The text is
// freed here once it has been compared.
int WAPP_IsHsmEnabled() {
  RSC* catalog = qv::jobwin::application_catalog();
  if (!catalog) return 0;
  char* text = nullptr;
  if (ERRREC* err = RSC_GetText(catalog, &text, 1, 0x800A2)) {
    EH_Delete(err);
    return 0;
  }
  const int on = text && strcasecmp(text, "TRUE") == 0 ? 1 : 0;
  MEM_Free(text);
  return on;
}

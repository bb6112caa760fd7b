// The job status windows of the graphical programs: MDI children of fixed
// size (ZQSpinChildWnd) that follow one job.
//
// - ZQQJobStatusDocument / ZQQJobStatusView (form 19002): a job in the job
//   queue of its installation. The queue is read at most every two seconds
//   from the idle passes; while the job is serviced the window asks the job
//   server ("ZorJobChannel") where the job listens (14, answered by 15) and,
//   once it knows, opens the running-job window of the job's service type
//   through the application's openers and closes itself. It sends nothing
//   before the server has sent it a message, and keeps one request
//   outstanding. A job that leaves the queue closes the window.
// - ZQSpinnerStatusDocument / ZQSpinnerStatusView (19001), the job status
//   window of one job process; ZQSpinnerProcessDocument / View (19000), a
//   backup job with one row per job process; ZQTranslateStatusDocument /
//   View (19003) and ZQMigrateStatusDocument / View (19005). All four
//   connect to the job's listening address list, answer the status link's
//   check, and read at most one message per idle poll; the fields they show
//   are kept by qv::jobwin (guifw/job_monitor.h). Abort sends a cancel after
//   asking, Alert brings back a deferred alert, Close closes the window.
//
// Faults: a message longer than the window takes, a message that is not a
// whole channel message or a link that breaks ends the link: it is reported
// once through the error manager, the phase shows "Connection lost" and
// the window stays usable with its last figures. The job result shows
// "Operation Completed" and writes "job window: job N ended, result C" to
// the trace log (C the result code in decimal); either way the clock stops
// and nothing more is read. The job's greeting (its elapsed time, sent to a
// monitor it has checked and taken in) is traced as "job window: job N
// following, S s elapsed".
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "guifw/job_monitor.h"
#include "guifw/job_prompts.h"
#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"

class QSocketNotifier;
struct ERRREC;
struct JOBQ;
struct QJOB;
class ZQBusyWindow;
class ZQDatabasePool;
class ZQInstallationSession;
class ZQTliChannel;

// The text the phase field shows after the link to the job broke.
inline constexpr const char* kJobConnectionLostText = "Connection lost";

// Error codes of the job windows (module WAPP).
// "%s": the server's name; the job server could not be reached.
inline constexpr std::uint32_t JOBQ_ERR_SERVER_CHANNEL = 0x6B0037;
// The job's link sent what no job sends (its type and length).
inline constexpr std::uint32_t WAPP_ERR_JOB_MESSAGE = 0x690020;  // "%lu%lu"

// The fixed-size MDI child frame of every job window.
class ZQSpinChildWnd : public qv::gui::ChildFrame {
 public:
  ZQSpinChildWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                 qv::gui::View* view);
  // The creation style without maximised, sizing frame and maximise box.
  static std::uint32_t PreCreateWindow(std::uint32_t style);
  // Closes the window without asking its document (closing every status
  // window).
  void ForceClose();
  // Set once a close was accepted (the frame goes when the event loop runs).
  bool IsClosing() const { return closing_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool forced_ = false;
  bool closing_ = false;
};

// Posts a close to the frame of the document's first view (it closes once
// the event loop runs); nothing when the document has no view.
void ZQPostCloseFrame(qv::gui::Document* doc);
qv::gui::ChildFrame* ZQFrameOf(qv::gui::Document* doc);

// What the application and the tests need of every status window.
class ZQStatusDocument : public qv::gui::Document {
 public:
  ~ZQStatusDocument() override;
  // The watched job (null before connecting).
  virtual const QJOB* GetJob() const = 0;
  // One idle poll.
  virtual void OnIdlePoll() = 0;
  // 1 to allow the frame to close.
  virtual int CanCloseFrame(qv::gui::ChildFrame* frame) = 0;

 protected:
  // Asks for an idle pass whenever the channel's socket has data, so that
  // the window keeps up with its job; Unwatch before the channel goes.
  void Watch(ZQTliChannel* channel);
  void Unwatch();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// ---- the running-job windows ----------------------------------------------

class ZQSpinnerStatusDocument : public ZQStatusDocument {
 public:
  explicit ZQSpinnerStatusDocument(qv::jobwin::Kind kind = qv::jobwin::Kind::kStatus);
  ~ZQSpinnerStatusDocument() override;

  [[nodiscard]] virtual ERRREC* ConnectToJob(const QJOB* job, std::uint16_t length,
                                             const void* list);
  void OnIdlePoll() override;
  [[nodiscard]] ERRREC* PollJob();
  [[nodiscard]] ERRREC* CancelJob();
  void ShowPrompt();
  void ClosePrompts();
  int TickElapsed();
  int CanCloseFrame(qv::gui::ChildFrame* frame) override;
  const QJOB* GetJob() const override { return job_; }

  qv::jobwin::Kind kind() const { return kind_; }
  const qv::jobwin::WindowState& State() const { return state_; }
  bool IsConnected() const { return state_.connected; }
  ZQTliChannel* Channel() const { return channel_.get(); }
  ZQJobAlert* PendingAlert() const { return alert_.get(); }
  ZQMediaRequest* PendingMediaRequest() const { return media_.get(); }
  // Pushes the state into every view.
  void Refresh();
  // The clock's source, for the tests.
  void SetClock(std::time_t (*now)()) { now_ = now; }

 protected:
  // A channel error: the link ends (reported by the caller).
  void LinkLost(ERRREC* why);
  // The job's end in the trace log: its number and the result code of the
  // job result message (n bytes).
  void TraceJobEnd(const std::uint8_t* m, std::size_t n) const;
  // The title string of the window by the job's service type.
  virtual std::uint32_t TitleString(std::uint16_t service_type) const;
  qv::jobwin::Kind kind_;
  QJOB* job_ = nullptr;
  std::unique_ptr<ZQTliChannel> channel_;
  std::unique_ptr<ZQJobAlert> alert_;
  std::unique_ptr<ZQMediaRequest> media_;
  qv::jobwin::WindowState state_;
  std::time_t (*now_)() = nullptr;
  std::time_t Now() const;
};

class ZQSpinnerProcessDocument : public ZQSpinnerStatusDocument {
 public:
  ZQSpinnerProcessDocument() : ZQSpinnerStatusDocument(qv::jobwin::Kind::kProcess) {}
  // The View and View All buttons: open a job status window for a row.
  [[nodiscard]] ERRREC* ViewProcess(int row);
  void ViewAll();

 protected:
  std::uint32_t TitleString(std::uint16_t service_type) const override;
};

class ZQTranslateStatusDocument : public ZQSpinnerStatusDocument {
 public:
  ZQTranslateStatusDocument() : ZQSpinnerStatusDocument(qv::jobwin::Kind::kTranslate) {}
  [[nodiscard]] ERRREC* ConnectToJob(const QJOB* job, std::uint16_t length,
                                     const void* list) override;
  void OnIdlePoll() override;
  int CanCloseFrame(qv::gui::ChildFrame* frame) override;

 protected:
  std::uint32_t TitleString(std::uint16_t) const override { return 19505; }
};

class ZQMigrateStatusDocument : public ZQSpinnerStatusDocument {
 public:
  ZQMigrateStatusDocument() : ZQSpinnerStatusDocument(qv::jobwin::Kind::kMigrate) {}

 protected:
  std::uint32_t TitleString(std::uint16_t) const override { return 19515; }
};

// The form of a running-job window.
class ZQSpinnerStatusView : public qv::gui::FormView {
 public:
  explicit ZQSpinnerStatusView(std::uint16_t form = 19001);
  void OnInitialUpdate() override;
  void OnUpdate(qv::gui::View* sender, long hint) override;
  virtual void OnAbort();
  ZQSpinnerStatusDocument* GetDocument() const;

 protected:
  void OnTimer(std::uint16_t id) override;
};

class ZQSpinnerProcessView : public ZQSpinnerStatusView {
 public:
  ZQSpinnerProcessView();
  void OnInitialUpdate() override;
  void OnUpdate(qv::gui::View* sender, long hint) override;
};

class ZQTranslateStatusView : public ZQSpinnerStatusView {
 public:
  ZQTranslateStatusView() : ZQSpinnerStatusView(19003) {}
};

class ZQMigrateStatusView : public ZQSpinnerStatusView {
 public:
  ZQMigrateStatusView() : ZQSpinnerStatusView(19005) {}
};

// ---- the queued-job window ---------------------------------------------------

class ZQQJobStatusDocument : public ZQStatusDocument {
 public:
  ZQQJobStatusDocument();
  ~ZQQJobStatusDocument() override;

  [[nodiscard]] ERRREC* ConnectToQueue(const QJOB* job, ZQInstallationSession* session,
                                       ZQDatabasePool* pool);
  void PollQueue();
  [[nodiscard]] ERRREC* PollServer();
  [[nodiscard]] ERRREC* SendFindJob();
  int IsPollDue();
  void OnIdlePoll() override { PollQueue(); }
  int CanCloseFrame(qv::gui::ChildFrame* frame) override;
  const QJOB* GetJob() const override { return job_; }

  bool IsWaiting() const { return waiting_; }
  bool IsConnected() const { return connected_; }
  bool RequestOutstanding() const { return outstanding_; }
  // The texts of the form (job number, operation, queue state).
  const std::string& Text(std::uint16_t id) const;
  void SetClock(std::time_t (*now)()) { now_ = now; }

 private:
  friend class ZQQJobStatusView;
  void ShowQueueState(const QJOB* job);
  void Close();
  JOBQ* queue_ = nullptr;
  QJOB* job_ = nullptr;
  std::unique_ptr<ZQTliChannel> channel_;
  ZQInstallationSession* session_ = nullptr;
  bool owns_session_ = false;
  bool waiting_ = true;
  bool connected_ = false;
  bool outstanding_ = false;
  std::int64_t next_poll_ = 1;
  std::map<std::uint16_t, std::string> text_;
  std::time_t (*now_)() = nullptr;
};

class ZQQJobStatusView : public qv::gui::FormView {
 public:
  ZQQJobStatusView();
  void OnInitialUpdate() override;
  void OnUpdate(qv::gui::View* sender, long hint) override;
};

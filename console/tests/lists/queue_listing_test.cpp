// The Job Queue window's listing and commands over a real installation: the
// list lines of queue jobs and scheduled jobs, each command's answers and
// changes, a damaged queue entry, and the conflicts with another console
// process that changed a job between the listing and the command.
#include "console/queue_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "consoledata/job_schedule.h"
#include "database/db_engine.h"
#include "database/isam/isam.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "jobnet/job_queue.h"
#include "jobnet/scheduled_jobs.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;

// The answers have the values of the Win32 message box results IDOK, IDCANCEL, IDYES and IDNO.
constexpr int kOk = 1, kCancel = 2, kYes = 6, kNo = 7;

// The window around the commands: answers questions from a script and
// records what it was told and asked to open.
struct Ui : ZQQueueUi {
  // One answer serves every question of a command; `asked` shows afterwards which questions were
  // put, by their text numbers and in order.
  int answer = kOk;
  bool shift = false;
  std::vector<std::uint16_t> asked, told;
  std::vector<std::uint32_t> statusOf, messagesOf;
  int Ask(std::uint16_t text, unsigned) override {
    asked.push_back(text);
    return answer;
  }
  void Tell(std::uint16_t text) override { told.push_back(text); }
  // Opening a window is recorded by job number alone. The job belongs to the caller, so its
  // pointer isn't kept.
  void OpenJobStatus(const QJOB* job) override { statusOf.push_back(job->jobId.number); }
  void OpenMessages(std::uint32_t job) override { messagesOf.push_back(job); }
  // Returning false stands for a schedule dialog that was left without a change.
  bool EditSchedule(DBJOB*) override { return false; }
  bool ShiftDown() override { return shift; }
  std::vector<std::uint32_t> reported;  // the first code of each failed command
  // The chain is handed over with the call: EH_Consume frees it and gives back its code, so the
  // test keeps a plain number.
  void Report(ERRREC* chain) override { reported.push_back(EH_Consume(chain)); }
  std::vector<std::string> traced;
  void Trace(const std::string& line) override { traced.push_back(line); }
};

// The engine with its exact key look-ups failing (a read error), from the
// start or once a record was written: a queue that cannot be read on right
// after a change.
struct FailingLookups {
  enum When { kNever, kAfterAWrite, kAlways };
  // The engine's hooks below are lambdas without captures, so what they need to know has to be
  // static. For that reason two of these objects must not be in use at once.
  static inline When when = kNever;
  static inline bool written = false;
  explicit FailingLookups(When w) {
    when = w;
    // The flag outlives each object because it is static. Without this reset, a write seen by an
    // earlier case would make kAfterAWrite fail from the start.
    written = false;
    // Starting from a copy of the real engine leaves every function that isn't replaced below
    // working as usual.
    engine_ = qv::db_real_engine();
    engine_.findKey = [](int file, const void* key) -> std::uint32_t {
      if (when == kAlways || (when == kAfterAWrite && written)) {
        // The failure is reported as position 0 together with an error number, which is what sets
        // a read error apart from a look-up that went through.
        CT_Errno = CT_SHORT_READ;
        return 0;
      }
      return qv::db_real_engine().findKey(file, key);
    };
    engine_.writeRecord = [](int file, std::uint32_t position, const void* buffer) {
      // The mark is set before the write is passed on, so any look-up that follows the write
      // already fails.
      written = true;
      return qv::db_real_engine().writeRecord(file, position, buffer);
    };
    // Records of variable length are written through a function of their own, which must set the
    // mark too, or a change stored that way would go unnoticed.
    engine_.writeVarRecord = [](int file, std::uint32_t position, const void* buffer,
                                unsigned length) {
      written = true;
      return qv::db_real_engine().writeVarRecord(file, position, buffer, length);
    };
    // The address of a member is installed, so this object has to stay alive and in place while
    // the database is used.
    qv::db_set_engine(&engine_);
  }
  ~FailingLookups() { qv::db_set_engine(nullptr); }
  // A copy would take the engine out again when destroyed, while the first object still counted on
  // it.
  FailingLookups(const FailingLookups&) = delete;
  FailingLookups& operator=(const FailingLookups&) = delete;
  qv::DbEngine engine_;
};

// Each test gets a new installation and two ways into it: session_, on which the listing works,
// and queue_, a separate queue handle used to prepare jobs and to check what is really stored.
class QueueListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    module_ = qv::gui::ResourceModule::Open(QV_VENMARCH_PATH, &why);
    ASSERT_NE(module_, nullptr) << why;
    // The current resources are a bare pointer into module_, so TearDown clears it before the
    // member is destroyed.
    qv::gui::SetCurrentResources(module_.get());
    dir_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir_), 0u);
    session_ = std::make_unique<qv::DirectSession>(dir_.c_str());
    queue_ = OpenQueue();
  }
  void TearDown() override {
    // The listing goes first because it was opened on session_, which has to outlive it.
    listing_.reset();
    JOBQ_FreeQueue(queue_);
    session_.reset();
    qv::gui::SetCurrentResources(nullptr);
  }
  // Returns a new queue handle that the caller frees with JOBQ_FreeQueue. It is also used in a
  // forked process, which needs a handle of its own.
  JOBQ* OpenQueue() {
    JOBQ* q = JOBQ_NewQueue();
    PATH* path = qv::testing::dir_path(dir_);
    EXPECT_EQ(EH_Consume(JOBQ_OpenQueue(q, path)), 0u);
    PATH_Delete(path);
    return q;
  }
  // A queued job, then given its state and control flags as the job server
  // or its submitter would leave them.
  JOBID Add(std::uint16_t service, std::uint16_t state, std::uint16_t flags,
            std::uint16_t operation = 0) {
    // The counter gives each job its own parameter file, so jobs added in one test don't share
    // one.
    const std::string params = home_.sub("job" + std::to_string(++jobs_) + ".par");
    std::ofstream(params) << "/OP=RRA\n";
    QJOB* job = JOBQ_NewJob(service);
    PATH_SetText(job->parameterPath, params.c_str());
    job->operation = operation;
    EXPECT_EQ(EH_Consume(JOBQ_AddJob(queue_, job)), 0u);
    // The ID is read after JOBQ_AddJob, which assigns it, and copied before the job is freed.
    const JOBID id = job->jobId;
    JOBQ_FreeJob(job);
    // State and flags are written in a second step, through the same find and update that other
    // programs use, as a newly added job can't be given them directly by the caller.
    Change(id, [&](QJOB* j) {
      j->state = state;
      j->controlFlags = flags;
    });
    return id;
  }
  // Reads the stored job afresh, lets `change` edit it and writes it back. Whatever the callback
  // leaves alone keeps its stored value.
  void Change(const JOBID& id, const std::function<void(QJOB*)>& change) {
    QJOB* job = nullptr;
    ASSERT_EQ(EH_Consume(JOBQ_FindJob(queue_, &id, &job)), 0u);
    change(job);
    EXPECT_EQ(EH_Consume(JOBQ_UpdateJob(queue_, job)), 0u);
    JOBQ_FreeJob(job);
  }
  // The job as stored now; null when it is gone.
  std::unique_ptr<QJOB, void (*)(QJOB*)> Stored(const JOBID& id) {
    QJOB* job = nullptr;
    // A failed look-up isn't told apart from a missing job: the error is freed and the pointer
    // stays null, which callers test for.
    EH_Delete(JOBQ_FindJob(queue_, &id, &job));
    return {job, JOBQ_FreeJob};
  }
  std::size_t QueueSize() {
    CL* jobs = nullptr;
    EXPECT_EQ(EH_Consume(JOBQ_ListJobs(queue_, &jobs)), 0u);
    // A null list counts as an empty queue.
    const std::size_t n = jobs ? jobs->count : 0;
    JOBQ_FreeJobList(jobs);
    return n;
  }
  void Schedule(std::uint32_t id, std::uint8_t state, std::uint8_t automatic = 0) {
    // The control database is used between MakeCurrent and ReleaseCurrent, and the cursor is freed
    // before the release.
    ASSERT_EQ(EH_Consume(session_->MakeCurrent(1, 0)), 0u);
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    std::uint8_t* r = job->current->data;
    // Clearing the whole record first means that fields not set below, such as the previous job
    // and the queue job, are 0; the ID must therefore be written after it.
    std::memset(r, 0, dbjob::kSize);
    qv::put_le32(r + dbjob::kId, id);
    std::snprintf(reinterpret_cast<char*>(r + dbjob::kLabel), 32, "Nightly %u", id);
    qv::put_le32(r + dbjob::kServiceType, JOBQ_RESTORE);
    qv::put_le32(r + dbjob::kRepeat, 1);
    r[dbjob::kState] = state;
    r[dbjob::kAutomatic] = automatic;
    job->current->length = dbjob::kSize;
    EXPECT_EQ(EH_Consume(DBJOB_WriteLinked(job)), 0u);
    DBREC_Free(job);
    ASSERT_EQ(EH_Consume(session_->ReleaseCurrent()), 0u);
  }
  // Opens a new listing in place of the old one. What the listing knows dates from this moment,
  // which the conflict tests rely on.
  void Open() {
    listing_ = std::make_unique<ZQQueueListing>();
    ASSERT_EQ(EH_Consume(listing_->Open(session_.get())), 0u);
  }
  // The line index of a job number.
  int LineOf(std::uint32_t number) {
    const auto lines = listing_->Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      // A line ends with the job number and a tab, so the search for the tab before the number
      // starts one character earlier, at size - 2; the size check keeps that from wrapping. For
      // "...\tReady\t12\t" the piece compared is "12\t", so job 2 doesn't match job 12. Scheduled
      // jobs end in two tabs and give just "\t".
      if (l.size() > 1 &&
          l.substr(l.rfind('\t', l.size() - 2) + 1) == std::to_string(number) + "\t")
        return static_cast<int>(i);
    }
    // The commands take -1 as "no line selected", so callers that need a real line check the
    // result first.
    return -1;
  }
  // Another console: its own process, its own session and listing.
  void OtherConsole(const std::function<void(ZQQueueListing&, Ui&)>& act) {
    const std::string dir = dir_;
    // The child opens its own session after the fork and shares none of this process's handles.
    // Its Ui is gone when it exits, so just the exit status and the changed queue come back.
    qv::testing::ChildProcess other = qv::testing::ChildProcess::fork([&dir, &act] {
      qv::DirectSession session(dir.c_str());
      ZQQueueListing listing;
      if (ERRREC* err = listing.Open(&session)) {
        // A listing that can't be opened ends the child with status 1, which the status check in
        // the parent turns into a failure.
        EH_Delete(err);
        return 1;
      }
      Ui ui;
      act(listing, ui);
      return 0;
    });
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.wait_for(std::chrono::seconds(60)));
    ASSERT_EQ(other.status(), 0);
  }

  // Declared first and so destroyed last: the directory stays until the members that work in it
  // are gone.
  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::gui::ResourceModule> module_;
  std::string dir_;
  std::unique_ptr<qv::DirectSession> session_;
  JOBQ* queue_ = nullptr;
  std::unique_ptr<ZQQueueListing> listing_;
  int jobs_ = 0;
};

TEST_F(QueueListing, LinesShowQueueJobsThenScheduledJobs) {
  // These five jobs cover the ways a queue job's state is worded: a plain ready job, each kind of
  // hold, and a job in service. The operator's and the user's hold are flags on a ready job, while
  // the server's hold is the state JOBQ_REQUEUED.
  const JOBID ready = Add(JOBQ_RESTORE, JOBQ_READY, 0);
  const JOBID held = Add(JOBQ_BACKUP, JOBQ_READY, JOBQ_OPERATOR_HOLD);
  const JOBID user = Add(JOBQ_UTILITY, JOBQ_READY, JOBQ_USER_HOLD);
  const JOBID server_hold = Add(JOBQ_TRANSLATION, JOBQ_REQUEUED, 0);
  const JOBID servicing = Add(JOBQ_MIGRATION, JOBQ_SERVICING, 0);
  Schedule(7, DBJOB_IDLE);
  Schedule(8, DBJOB_INACTIVE);
  Schedule(9, DBJOB_DONE);
  ASSERT_NO_FATAL_FAILURE(Open());
  // The mark concerns the display alone: it turns the first character of the line into '4' and
  // leaves the job in the queue as it is.
  listing_->Attention().Add(servicing.number);
  std::string submitter;
  {
    auto j = Stored(ready);
    // The submitter is filled in when a job is added and depends on the machine, so the expected
    // lines take it from a stored job.
    submitter = j->submitter;
  }
  auto n = [](const JOBID& id) { return std::to_string(id.number); };
  // The first character tells the kind of line: 0 a queue job, 1 a scheduled job, 2 a job on
  // server hold, 4 one marked for attention. The columns after it are the name, the state and the
  // number, which stays empty for scheduled jobs.
  const std::vector<std::string> expected = {
      "0" + submitter + "\tRestoration Service.\tReady\t" + n(ready) + "\t",
      "0" + submitter + "\tBackup Service.\tOperator Hold\t" + n(held) + "\t",
      "0" + submitter + "\tUtility Service.\tUser Hold\t" + n(user) + "\t",
      "2" + submitter + "\tDatabase Translation\tServer Hold\t" + n(server_hold) + "\t",
      "4" + submitter + "\t\tServicing\t" + n(servicing) + "\t",
      "1\tNightly 7\tReady\t\t",
      "1\tNightly 8\tOperator Hold\t\t",
      "1\tNightly 9\tDone\t\t",
  };
  EXPECT_EQ(listing_->Lines(), expected);
  ZQQueueEntry entry;
  // There are eight lines, 0 to 7, so 8 is the first index that must be refused.
  ERRREC* err = listing_->GetEntry(8, &entry);
  EXPECT_NE(err, nullptr) << "past the last line";
  EH_Delete(err);
  // A job's end: the attention mark goes, the line is the job's again.
  listing_->Attention().Remove(servicing.number);
  EXPECT_EQ(listing_->FormatEntry(4)[0], '0');
}

TEST_F(QueueListing, AScheduledJobSubmittedIsListedBesideItsQueueJobOnly) {
  const JOBID queued = Add(JOBQ_RESTORE, JOBQ_REQUEUED, 0);
  Schedule(7, DBJOB_SUBMITTED);
  ASSERT_EQ(EH_Consume(session_->MakeCurrent(1, 0)), 0u);
  {
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    qv::put_le32(job->current->data, 7);
    // The search takes its key from the record buffer, so the ID is put there first; finding it
    // replaces the buffer with the stored record, which is then edited.
    ASSERT_EQ(EH_Consume(DBREC_Search(job, DBKEY_Find, nullptr)), 0u);
    qv::put_le32(job->current->data + dbjob::kQueueJob, queued.number);
    // The link to the queue job is its number followed by its creation value, 4 bytes each. Both
    // parts are written because together they make up the job's ID.
    qv::put_le32(job->current->data + dbjob::kQueueJob + 4, queued.created);
    ASSERT_EQ(EH_Consume(DB_Lock(session_->GetControlDatabase())), 0u);
    EXPECT_EQ(EH_Consume(DBREC_Write(job)), 0u);
    EXPECT_EQ(EH_Consume(DB_Unlock(session_->GetControlDatabase())), 0u);
    DBREC_Free(job);
  }
  ASSERT_EQ(EH_Consume(session_->ReleaseCurrent()), 0u);
  Schedule(8, DBJOB_SUBMITTED);  // its queue job is gone: not shown
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto lines = listing_->Lines();
  // Three records, one queue job and two scheduled ones, leave a single line: the pair that
  // belongs together is merged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 1), "3");
  // The merged line takes its name from the schedule and its state from the queue job; the '3' in
  // front sets it apart from a plain server hold, shown as 2.
  EXPECT_NE(lines[0].find("\tNightly 7\tServer Hold\t"), std::string::npos) << lines[0];
}

TEST_F(QueueListing, EachCommandAnswersAndChangesAsTheJobsStateAsks) {
  struct Case {
    const char* name;
    std::uint16_t state, flags;
    // A pointer to the member function lets a single loop drive Hold, Submit, Delete and View.
    void (ZQQueueListing::*command)(int, ZQQueueUi*);
    int answer;
    std::vector<std::uint16_t> asked, told;
    bool present;
    std::uint16_t state_after, flags_after;
    // Set to 1 when the question about being prompted is answered No, so that the resubmitted job
    // runs without asking; Yes leaves it 0.
    std::uint8_t quiet_after;
  } cases[] = {
      {"hold a ready job",
       JOBQ_READY,
       0,
       &ZQQueueListing::Hold,
       kOk,
       {23556},
       {},
       true,
       JOBQ_READY,
       JOBQ_OPERATOR_HOLD,
       0},
      {"hold cancelled",
       JOBQ_READY,
       0,
       &ZQQueueListing::Hold,
       kCancel,
       {23556},
       {},
       true,
       JOBQ_READY,
       0,
       0},
      {"hold on server hold",
       JOBQ_REQUEUED,
       0,
       &ZQQueueListing::Hold,
       kOk,
       {},
       {23555},
       true,
       JOBQ_REQUEUED,
       0,
       0},
      {"hold held",
       JOBQ_READY,
       JOBQ_OPERATOR_HOLD,
       &ZQQueueListing::Hold,
       kOk,
       {},
       {23557},
       true,
       JOBQ_READY,
       JOBQ_OPERATOR_HOLD,
       0},
      {"hold a user's hold",
       JOBQ_READY,
       JOBQ_USER_HOLD,
       &ZQQueueListing::Hold,
       kOk,
       {},
       {},
       true,
       JOBQ_READY,
       JOBQ_USER_HOLD,
       0},
      {"release",
       JOBQ_READY,
       JOBQ_OPERATOR_HOLD,
       &ZQQueueListing::Submit,
       kOk,
       {23559},
       {},
       true,
       JOBQ_READY,
       0,
       0},
      {"release a user's hold",
       JOBQ_READY,
       JOBQ_USER_HOLD,
       &ZQQueueListing::Submit,
       kOk,
       {},
       {23560},
       true,
       JOBQ_READY,
       JOBQ_USER_HOLD,
       0},
      {"resubmit, prompted",
       JOBQ_REQUEUED,
       0,
       &ZQQueueListing::Submit,
       kYes,
       {23545},
       {},
       true,
       JOBQ_RESUBMITTED,
       0,
       0},
      {"resubmit, quiet",
       JOBQ_REQUEUED,
       0,
       &ZQQueueListing::Submit,
       kNo,
       {23545},
       {},
       true,
       JOBQ_RESUBMITTED,
       0,
       1},
      {"resubmit cancelled",
       JOBQ_REQUEUED,
       0,
       &ZQQueueListing::Submit,
       kCancel,
       {23545},
       {},
       true,
       JOBQ_REQUEUED,
       0,
       0},
      {"delete", JOBQ_READY, 0, &ZQQueueListing::Delete, kOk, {23562}, {}, false, 0, 0, 0},
      {"delete cancelled",
       JOBQ_READY,
       0,
       &ZQQueueListing::Delete,
       kCancel,
       {23562},
       {},
       true,
       JOBQ_READY,
       0,
       0},
      {"delete servicing",
       JOBQ_SERVICING,
       0,
       &ZQQueueListing::Delete,
       kOk,
       {},
       {23563},
       true,
       JOBQ_SERVICING,
       0,
       0},
      {"view ready",
       JOBQ_READY,
       0,
       &ZQQueueListing::View,
       kOk,
       {},
       {23553},
       true,
       JOBQ_READY,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JOBID id = Add(JOBQ_RESTORE, c.state, c.flags);
    ASSERT_NO_FATAL_FAILURE(Open());
    Ui ui;
    ui.answer = c.answer;
    const int line = LineOf(id.number);
    ASSERT_GE(line, 0);
    (listing_.get()->*c.command)(line, &ui);
    EXPECT_EQ(ui.asked, c.asked);
    EXPECT_EQ(ui.told, c.told);
    auto now = Stored(id);
    // A row for a deleted job has zeros in the fields that follow, and these aren't compared
    // because there is no job to read.
    ASSERT_EQ(now != nullptr, c.present);
    if (now) {
      EXPECT_EQ(now->state, c.state_after);
      EXPECT_EQ(now->controlFlags, c.flags_after);
      EXPECT_EQ(now->quiet, c.quiet_after);
    }
    // The list shows what the queue holds now.
    EXPECT_EQ(LineOf(id.number) >= 0, c.present);
    // The job is removed so that the next case starts from an empty queue.
    if (now) EH_Delete(qv::jobq_remove_job(queue_, &id));
  }
}

TEST_F(QueueListing, ViewOpensWhatTheJobsStateOffersAndNoSelectionOnlyRefreshes) {
  const JOBID servicing = Add(JOBQ_RESTORE, JOBQ_SERVICING, 0);
  const JOBID held = Add(JOBQ_RESTORE, JOBQ_REQUEUED, 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  Ui ui;
  // A job in service opens its status window, one on server hold its messages. The held job's line
  // is looked up again, since a command may renew the list.
  listing_->View(LineOf(servicing.number), &ui);
  listing_->View(LineOf(held.number), &ui);
  listing_->View(-1, &ui);
  listing_->Hold(-1, &ui);
  listing_->Submit(-1, &ui);
  listing_->Delete(-1, &ui);
  // One entry in each list shows that the calls with -1 opened nothing, and that neither job
  // opened both windows.
  EXPECT_EQ(ui.statusOf, (std::vector<std::uint32_t>{servicing.number}));
  EXPECT_EQ(ui.messagesOf, (std::vector<std::uint32_t>{held.number}));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(ui.told.empty());
  EXPECT_EQ(QueueSize(), 2u);
  // Shift+View needs no line (and no connection: nothing is sent).
  ui.shift = true;
  listing_->View(-1, &ui);
  EXPECT_TRUE(ui.told.empty());
}

TEST_F(QueueListing, ScheduledJobsAreHeldReleasedAndKeptFromDeletionAsTheirStateSays) {
  Schedule(7, DBJOB_IDLE);
  Schedule(8, DBJOB_IDLE, 1);
  ASSERT_NO_FATAL_FAILURE(Open());
  Ui ui;
  listing_->Hold(0, &ui);
  EXPECT_EQ(listing_->Lines()[0], "1\tNightly 7\tOperator Hold\t\t");
  listing_->Submit(0, &ui);
  EXPECT_EQ(listing_->Lines()[0], "1\tNightly 7\tReady\t\t");
  listing_->Delete(1, &ui);
  // The automatic job is refused with a text. Hold and Submit before it told nothing, so this is
  // the only entry.
  EXPECT_EQ(ui.told, (std::vector<std::uint16_t>{23564}));
  listing_->Delete(0, &ui);
  ASSERT_EQ(listing_->Count(), 1u);
  EXPECT_EQ(listing_->Lines()[0], "1\tNightly 8\tReady\t\t");
}

// A resubmission is told as what it did: once the job is resubmitted, a
// look-up of it that fails (to open its status window) leaves only the
// window unopened, and no failure is told.
TEST_F(QueueListing, AResubmissionThatWasMadeIsNeverToldAsAFailure) {
  struct Case {
    const char* name;
    FailingLookups::When lookups;
    bool reported, resubmitted, status_opened, traced;
  } cases[] = {
      {"everything read", FailingLookups::kNever, false, true, true, false},
      {"the look-up after the resubmission fails", FailingLookups::kAfterAWrite, false, true, false,
       true},
      {"the queue cannot be read at all", FailingLookups::kAlways, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JOBID id = Add(JOBQ_RESTORE, JOBQ_REQUEUED, 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    const int line = LineOf(id.number);
    ASSERT_GE(line, 0);
    Ui ui;
    ui.answer = kYes;
    {
      // The failing engine is in place for Submit alone. Opening the listing before it and reading
      // the job back after it use the real one.
      FailingLookups failing(c.lookups);
      listing_->Submit(line, &ui);
    }
    // The question is put in all three cases, even where the queue can't be read, so it comes
    // before the first look-up that fails.
    EXPECT_EQ(ui.asked, (std::vector<std::uint16_t>{23545}));
    EXPECT_EQ(!ui.reported.empty(), c.reported) << ::testing::PrintToString(ui.reported);
    EXPECT_EQ(!ui.statusOf.empty(), c.status_opened);
    ASSERT_EQ(ui.traced.size(), c.traced ? 1u : 0u) << ::testing::PrintToString(ui.traced);
    if (c.traced) {
      // Just the beginning is compared, up to "CT-", because the error's number follows it.
      const std::string head =
          "job " + std::to_string(id.number) + " resubmitted, its status window not opened: CT-";
      EXPECT_EQ(ui.traced[0].substr(0, head.size()), head);
    }
    auto now = Stored(id);
    ASSERT_NE(now, nullptr);
    // The stored state settles whether the resubmission was made: it was when the look-up failed
    // after the write, and it wasn't when every look-up failed.
    EXPECT_EQ(now->state, c.resubmitted ? JOBQ_RESUBMITTED : JOBQ_REQUEUED);
    EH_Delete(qv::jobq_remove_job(queue_, &id));
  }
}

TEST_F(QueueListing, ACommandThatFailsIsReportedNotDroppedAndTheListStaysTrue) {
  // A scheduled job that runs after another one (its record says so, as
  // another program left it): it cannot be submitted on its own.
  Schedule(7, DBJOB_IDLE);
  {
    ASSERT_EQ(EH_Consume(session_->MakeCurrent(1, 0)), 0u);
    DBJOB* job = DBJOB_New(session_->GetControlDatabase(), CDB_KEY_JOB_ID);
    qv::put_le32(job->current->data + dbjob::kId, 7);
    ASSERT_EQ(EH_Consume(DBREC_Search(job, DBKEY_Find, nullptr)), 0u);
    // The job now names job 6 as the one before it. Such a job can't be started alone, which makes
    // the Submit below fail.
    qv::put_le32(job->current->data + dbjob::kPrevious, 6);
    EXPECT_EQ(EH_Consume(DBREC_Write(job)), 0u);
    DBREC_Free(job);
    ASSERT_EQ(EH_Consume(session_->ReleaseCurrent()), 0u);
  }
  ASSERT_NO_FATAL_FAILURE(Open());
  Ui ui;
  ui.answer = 6;  // "Do you want to be prompted with questions?" Yes
  listing_->Submit(0, &ui);
  EXPECT_EQ(ui.asked, (std::vector<std::uint16_t>{23545}));
  ASSERT_EQ(ui.reported.size(), 1u) << "the failure reaches the operator";
  EXPECT_NE(ui.reported[0], 0u);
  EXPECT_TRUE(ui.statusOf.empty());
  // No queue job may be left behind by the failed submission, and the next check shows that the
  // schedule entry is still ready to run.
  EXPECT_EQ(QueueSize(), 0u);
  EXPECT_EQ(listing_->Lines()[0], "1\tNightly 7\tReady\t\t");
  // Commands that succeed, or find nothing to do, report nothing.
  listing_->Hold(0, &ui);
  listing_->View(-1, &ui);
  // The count is still the 1 of the failed Submit: neither the Hold that worked nor the View
  // without a line added a report.
  EXPECT_EQ(ui.reported.size(), 1u);
}

TEST_F(QueueListing, ADamagedQueueEntryIsOneLineAndTheOthersAreListed) {
  const JOBID first = Add(JOBQ_RESTORE, JOBQ_READY, 0);
  const JOBID second = Add(JOBQ_RESTORE, JOBQ_READY, 0);
  {
    // The second entry's record is cut short.
    qv::JobQueueLock lock(queue_);
    // The lock lasts to the end of this block, so it is released before the listing is opened.
    ASSERT_TRUE(lock.held());
    DBJOBQJOB* entry = DBJOBQJOB_NewCursor(queue_->database, JOBQ_KEY_JOB_ID);
    // The last record in job ID order is the job added second.
    ASSERT_EQ(EH_Consume(DBREC_Search(entry, DBKEY_Last, nullptr)), 0u);
    // Shortening the length cuts the record off when it is written; the entry stays in the queue
    // and can still be found.
    entry->current->length = 100;
    ASSERT_EQ(EH_Consume(DBREC_Write(entry)), 0u);
    DBREC_Free(entry);
  }
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto lines = listing_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(LineOf(first.number), 0);
  char text[JOBID_TEXT_SIZE];
  JOBID_Format(&second, text);
  // The damaged entry still shows its job ID, in the form JOBID_Format gives, so the operator can
  // tell which job it was.
  EXPECT_EQ(lines[1], std::string("0\t\tDAMAGED: Queue entry cannot be read\t") + text + "\t");
  // No command acts on it.
  Ui ui;
  listing_->Delete(1, &ui);
  listing_->Hold(1, &ui);
  // The commands stop before asking anything, so the operator isn't led to confirm something that
  // can't be done.
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(listing_->Count(), 2u);
}

// Another console (a process of its own) changes the job after this window
// listed it: each command reports the conflict, changes nothing of what
// the other did, and the list shows the job as it is now.
TEST_F(QueueListing, AJobChangedByAnotherConsoleMeanwhileIsAConflictAndNeverLostOrDoubled) {
  struct Case {
    const char* name;
    std::uint16_t state, flags;
    // What the other console does. It gets the line number found here, which fits its own list
    // because both show the same queue.
    std::function<void(ZQQueueListing&, Ui&, int)> other;
    void (ZQQueueListing::*command)(int, ZQQueueUi*);
    int answer;
    // The one text expected: ZQ_QUEUE_GONE_TEXT when the job no longer exists,
    // ZQ_QUEUE_CONFLICT_TEXT when it exists but differs from what was listed.
    std::uint16_t told;
    bool present;
    std::uint16_t state_after, flags_after;
  } cases[] = {
      {"deleted there, deleted here", JOBQ_READY, 0,
       [](ZQQueueListing& l, Ui& u, int line) { l.Delete(line, &u); }, &ZQQueueListing::Delete, kOk,
       ZQ_QUEUE_GONE_TEXT, false, 0, 0},
      {"held there, deleted here", JOBQ_READY, 0,
       [](ZQQueueListing& l, Ui& u, int line) { l.Hold(line, &u); }, &ZQQueueListing::Delete, kOk,
       ZQ_QUEUE_CONFLICT_TEXT, true, JOBQ_READY, JOBQ_OPERATOR_HOLD},
      {"resubmitted there, resubmitted here", JOBQ_REQUEUED, 0,
       [](ZQQueueListing& l, Ui& u, int line) {
         // The other console must answer Yes, as its Ui starts with OK; the question here is the
         // one about prompting.
         u.answer = kYes;
         l.Submit(line, &u);
       },
       &ZQQueueListing::Submit, kYes, ZQ_QUEUE_CONFLICT_TEXT, true, JOBQ_RESUBMITTED, 0},
      {"released there, released here", JOBQ_READY, JOBQ_OPERATOR_HOLD,
       [](ZQQueueListing& l, Ui& u, int line) { l.Submit(line, &u); }, &ZQQueueListing::Submit, kOk,
       ZQ_QUEUE_CONFLICT_TEXT, true, JOBQ_READY, 0},
      {"deleted there, held here", JOBQ_READY, 0,
       [](ZQQueueListing& l, Ui& u, int line) { l.Delete(line, &u); }, &ZQQueueListing::Hold, kOk,
       ZQ_QUEUE_GONE_TEXT, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JOBID id = Add(JOBQ_RESTORE, c.state, c.flags);
    // Counted without the new job, so the check at the end holds whatever else is in the queue.
    const std::size_t others = QueueSize() - 1;
    ASSERT_NO_FATAL_FAILURE(Open());
    const int line = LineOf(id.number);
    ASSERT_GE(line, 0);
    // This runs after Open and before the command, which is what leaves this window's list out of
    // date. The call returns when the other process has ended, so the order is fixed.
    ASSERT_NO_FATAL_FAILURE(OtherConsole([&](ZQQueueListing& l, Ui& u) { c.other(l, u, line); }));
    Ui ui;
    ui.answer = c.answer;
    (listing_.get()->*c.command)(line, &ui);
    // Comparing the whole list also makes sure that a conflict is told once and that no second
    // text follows.
    EXPECT_EQ(ui.told, (std::vector<std::uint16_t>{c.told}));
    auto now = Stored(id);
    ASSERT_EQ(now != nullptr, c.present);
    if (now) {
      EXPECT_EQ(now->state, c.state_after);
      EXPECT_EQ(now->controlFlags, c.flags_after);
    }
    EXPECT_EQ(QueueSize(), others + (c.present ? 1 : 0)) << "no job lost or doubled";
    EXPECT_EQ(LineOf(id.number) >= 0, c.present) << "the list shows the current state";
    if (now) EH_Delete(qv::jobq_remove_job(queue_, &id));
  }
}

// The job server took the job (selected it to run) after the window listed
// it: holding it now would have put a running job back as ready.
TEST_F(QueueListing, AJobTheServerSelectedMeanwhileIsNotPutBackByAHold) {
  const JOBID id = Add(JOBQ_RESTORE, JOBQ_READY, 0);
  ASSERT_NO_FATAL_FAILURE(Open());
  const int line = LineOf(id.number);
  // The child plays the job server. It opens its own queue handle after the fork and changes the
  // job through the queue alone, so this window's listing learns nothing of it.
  qv::testing::ChildProcess server = qv::testing::ChildProcess::fork([this, id] {
    JOBQ* q = OpenQueue();
    QJOB* job = nullptr;
    ERRREC* err = JOBQ_FindJob(q, &id, &job);
    if (!err) {
      job->state = JOBQ_SELECTED;
      err = JOBQ_UpdateJob(q, job);
    }
    JOBQ_FreeJob(job);
    JOBQ_FreeQueue(q);
    // EH_Consume gives 0 when there was no error, so the child ends with 0 when the job was found
    // and updated.
    return EH_Consume(err) ? 1 : 0;
  });
  ASSERT_TRUE(server.wait_for(std::chrono::seconds(60)));
  ASSERT_EQ(server.status(), 0);
  Ui ui;
  listing_->Hold(line, &ui);
  EXPECT_EQ(ui.told, (std::vector<std::uint16_t>{ZQ_QUEUE_CONFLICT_TEXT}));
  auto now = Stored(id);
  ASSERT_NE(now, nullptr);
  // Both fields matter: a Hold that wrote back the job as it was listed would have restored
  // JOBQ_READY and set the hold flag.
  EXPECT_EQ(now->state, JOBQ_SELECTED);
  EXPECT_EQ(now->controlFlags, 0);
  // The command renewed the list although it changed nothing, so the line now shows the server's
  // state.
  EXPECT_NE(listing_->FormatEntry(static_cast<std::size_t>(LineOf(id.number))).find("\tSelected\t"),
            std::string::npos);
}

TEST_F(QueueListing, AScheduleLongerThanTheListHoldsStillListsTheQueueAndTheFirstJobs) {
  const JOBID ready = Add(JOBQ_RESTORE, JOBQ_READY, 0);
  // One job more than the 200 scheduled jobs the list takes, so the limit is passed by exactly
  // one.
  for (std::uint32_t id = 1; id <= 201; ++id) Schedule(id, DBJOB_IDLE);
  ASSERT_NO_FATAL_FAILURE(Open());
  // The queue's job doesn't count towards the 200, and reaching the limit isn't an error: Open
  // succeeds and the 201st scheduled job is left out.
  EXPECT_EQ(listing_->Count(), 1u + 200u);
  EXPECT_EQ(LineOf(ready.number), 0);
  EXPECT_EQ(listing_->Lines()[1], "1\tNightly 1\tReady\t\t");
}

TEST_F(QueueListing, HaltQueueInvertsServicingAndTheBoxFollowsIt) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_FALSE(listing_->HaltChecked());
  ASSERT_EQ(EH_Consume(listing_->ToggleHalt()), 0u);
  EXPECT_TRUE(listing_->HaltChecked());
  std::uint16_t flags = 0;
  // The flags are read through the test's own handle, so this checks what is stored in the queue
  // and not what the listing remembers.
  ASSERT_EQ(EH_Consume(JOBQ_GetControlFlags(queue_, &flags)), 0u);
  // Halting takes away servicing and leaves adding, so programs can go on submitting jobs while
  // the queue is halted.
  EXPECT_EQ(flags, JOBQ_CAN_ADD);
  ASSERT_EQ(EH_Consume(listing_->ToggleHalt()), 0u);
  EXPECT_FALSE(listing_->HaltChecked());
}

}  // namespace

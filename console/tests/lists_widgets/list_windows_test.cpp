// quendar's windows on jobs and messages on the offscreen platform, in the
// real program object over a registered installation: the System Messages
// window (golden; 50 lines at first, more as it scrolls and on More; the
// filter's buttons; a job filter from its opener), the System Message
// dialog (golden; its walk and the attached file opened in the viewer), the
// filter dialog (golden; what OK keeps), the Job Queue window (golden; its
// buttons through the message boxes) and the Last Automatic Job window
// (golden; its details and the Messages button).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_app.h"
#include "console/last_job_window.h"
#include "console/list_windows.h"
#include "console/message_dialogs.h"
#include "console/message_window.h"
#include "console/queue_window.h"
#include "console/text_viewer.h"
#include "consoledata/console_records.h"
#include "consoledata/status_database.h"
#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/clock.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "guifw/error_report_dialog.h"
#include "guifw/print_job.h"
#include "guifw/report_print.h"
#include "guifw/tests/support/spool_fault.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_queue.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"

namespace {

namespace fs = std::filesystem;

// Codes of the database module whose texts take a name and a directory:
// DB-21, DB-24 and DB-25.
constexpr std::uint32_t kCodes[] = {0x80015, 0x80018, 0x80019};
// Milliseconds since the epoch. Messages reported under StillClock carry this one time, so what
// the windows show of it does not depend on when the test runs.
constexpr std::uint64_t kReportTime = 1798376409000;  // 12-27-26 01:00:09pm UTC

// A wall clock that stands still while the test writes its messages.
PATH* dir_path(const std::string& directory) {
  // Each call allocates a new PATH. Report and the Job Queue test release theirs with PATH_Delete
  // once the open call that took it has returned.
  PATH* path = PATH_New(1024);
  PATH_SetText(path, directory.c_str());
  return path;
}

// Report installs this clock while it writes messages. Wall time is frozen so that the records are
// repeatable, while the monotonic time still goes forward.
class StillClock : public qv::Clock {
 public:
  // One more on each call, so code that compares two readings sees time pass even though the wall
  // clock does not move.
  std::uint64_t monotonic_ms() override { return ++tick_; }
  std::uint64_t wall_ms() override { return kReportTime; }
  // Returns at once, so a wait made under this clock costs the test no real time.
  void sleep_ms(std::uint32_t) override {}

 private:
  std::uint64_t tick_ = 0;
};

class TestApp : public ZQConsoleApp {
 public:
  // splash_id_ is cleared in the constructor, so it is already 0 when Start calls InitInstance.
  explicit TestApp(const std::string& dir) : ZQConsoleApp(dir) { splash_id_ = 0; }
};

// A click on a dialog's button.
void Press(qv::gui::Dialog& dialog, std::uint16_t id) {
  // A failed ASSERT leaves this helper but not the test that called it. Unlike the fixture's
  // Click, this does not check that the button is enabled, and Qt ignores click() on a disabled
  // button.
  auto* b = dynamic_cast<QAbstractButton*>(dialog.Item(id));
  ASSERT_NE(b, nullptr) << id;
  b->click();
  QApplication::processEvents();
}

// The tests run in phases: SetUp builds and registers an installation, the test writes its
// messages, jobs or records straight into the databases, and Start then runs the program over
// them. Each writing phase has its own CT_Init and CT_Free, closed before the program starts.
class ListWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library take up the new TZ. Without a fixed zone, expected texts such as
    // "01-02-03 04:05am" would change with the machine's local time.
    setenv("TZ", "UTC", 1);
    tzset();
    // Message boxes are answered here in place of an operator, and their texts are kept for the
    // tests. answer_ is read as each box comes up, so a test can change it just before a click.
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      boxes_.push_back(text);
      return answer_;
    });
    // An error dialog is noted by the code of its current record, or 0 if it has none, and ended
    // at once. A test that expects no errors can then check that errors_ is empty.
    WAPP_SetErrorDialogResponder([this](ZQErrorReportDialog& dialog) {
      errors_.push_back(dialog.CurrentRecord() ? dialog.CurrentRecord()->code : 0);
      dialog.EndDialog(1);
    });
    program_ = home_.sub("program");
    inst_ = home_.sub("inst");
    fs::create_directories(program_);
    fs::create_directories(home_.sub("config"));
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the program starts. The test of the cut-short print writes this file again with the trace
    // log on.
    std::ofstream(home_.sub("config/ZOR.INI")) << "[quendar:Profile]\nSplash Screen=0\n"
                                                  "Alert Palette=0\n";
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    ASSERT_EQ(qv::testing::make_installation(inst_), 0u);
    {
      // The installation's system record, so that its session opens.
      CDB* db = CDB_New(dir_path(inst_), "4.0a", -1, ".KVB");
      // EH_Consume turns the error chain a call returns into a code, with 0 for success, so each
      // step can be checked in one line.
      ASSERT_EQ(EH_Consume(db->Verify()), 0u);
      ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
      ASSERT_EQ(EH_Consume(DB_Lock(db)), 0u);
      DBSYSTEM* system = DBSYSTEM_New(db, CDB_KEY_TYPED);
      // The record is written as zeros at its full size; the length is set by hand to match the
      // buffer that was just cleared.
      std::memset(system->current->data, 0, dbsystem::kSize);
      system->current->length = dbsystem::kSize;
      EXPECT_EQ(EH_Consume(DBREC_Write(system)), 0u);
      // The record was made on db, so it is freed before the database is closed and freed.
      DBREC_Free(system);
      ASSERT_EQ(EH_Consume(DB_Unlock(db)), 0u);
      EH_Delete(db->Close());
      DB_Free(db);
    }
    // Both catalog files go to the program's directory and to the installation's, so each place
    // has its own copy.
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"}) {
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + f, program_ + "/" + f);
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + f, inst_ + "/" + f);
    }
    {
      // The manager keeps a pointer to the table, so the table is declared first and destroyed
      // last. AddInstallation puts the installation's number in index_, which the tests later hand
      // to OpenSystemMessages.
      ZQConnectionTable table;
      ZQInstallationManager manager(&table);
      ZQPath idb, location;
      idb.SetText(program_.c_str());
      location.SetText(inst_.c_str());
      ASSERT_EQ(EH_Consume(manager.OpenInstallationDatabase(idb)), 0u);
      ASSERT_EQ(EH_Consume(manager.AddInstallation(location, "Main", &index_)), 0u);
    }
    // Ends the engine use begun at the top of SetUp, so that Report or a test can call CT_Init
    // afresh.
    CT_Free();
  }
  void TearDown() override {
    // app_ is null if the test stopped before Start, or if it ended the program itself as the last
    // test does.
    if (app_) {
      // As at the program's end: the windows close before the program goes.
      if (app_->main_frame()) {
        app_->main_frame()->close();
        QApplication::processEvents();
      }
      app_->ExitInstance();
      app_.reset();
    }
    // The responders capture this fixture and are held outside it, so they are removed before it
    // is destroyed; otherwise the next box would call into a dead object.
    qv::gui::SetMessageBoxResponder(nullptr);
    WAPP_SetErrorDialogResponder(nullptr);
  }

  // Chains reported into the installation's Status Database at a fixed
  // time, before the program starts.
  void Report(int chains, int links, std::uint32_t job, const std::string& attached = "") {
    // Writes chains times links records: Report(60, 2, 12) gives 120 records for job 12. It has to
    // run before Start, and callers wrap it in ASSERT_NO_FATAL_FAILURE because a failed ASSERT
    // here ends just this function.
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
    StillClock still;
    qv::Clock* old = qv::set_clock(&still);
    EHMGR* manager = EHMGR_New(dir_path(home_.sub("debug")), nullptr, nullptr);
    manager->printEnabled = 0;
    EHMGR_SetApplicationName(manager, "BRASTEL");
    OPID id{};
    // The job number set here goes with every chain reported below, and it is what the windows'
    // job filter is compared with.
    id.job.number = job;
    EHMGR_SetOperationId(manager, &id);
    PATH* path = dir_path(inst_);
    ASSERT_EQ(EH_Consume(EHMGR_OpenStatusDatabase(manager, path)), 0u);
    PATH_Delete(path);
    for (int c = 0; c < chains; ++c) {
      // EH_Append takes the address of the chain pointer, so the chain starts as null and the
      // first append sets it.
      ERRREC* chain = nullptr;
      for (int l = 0; l < links; ++l)
        EH_Append(&chain, EH_New(kCodes[l % 3], nullptr, "%s%s", "Status Database", "/inst"));
      // The attachment goes on the last link appended. With three links that is kCodes[2], DB-25,
      // which the Status Database holds as the primary record and the dialog shows as "1 of 3".
      if (!attached.empty()) EH_AttachFile(EH_Last(chain), attached.c_str(), 0);
      // This call also frees the chain, so there is no EH_Delete here and the next round starts
      // from null.
      EHMGR_ReportAndFree(manager, chain);
    }
    EHMGR_CloseStatusDatabase(manager);
    EHMGR_Delete(manager);
    // The StillClock is a local of this function, so the earlier clock takes over again before it
    // goes out of scope.
    qv::set_clock(old);
    CT_Free();
  }
  void Start() {
    app_ = std::make_unique<TestApp>(program_);
    // The texts of the message boxes are printed on failure, since they may tell why the program
    // did not start.
    ASSERT_TRUE(app_->InitInstance()) << ::testing::PrintToString(boxes_);
    app_->main_frame()->showNormal();
    // A fixed size keeps the windows' layout the same from run to run, which the golden
    // comparisons depend on.
    app_->main_frame()->resize(900, 700);
    QApplication::processEvents();
  }
  template <typename Doc>
  Doc* Window() {
    // Returns the document of the first subwindow whose type matches, or null if there is none.
    // Tests therefore use it both to reach a window and to check that one has opened.
    for (QMdiSubWindow* w : app_->main_frame()->mdi()->subWindowList())
      if (auto* frame = dynamic_cast<qv::gui::ChildFrame*>(w))
        if (auto* doc = dynamic_cast<Doc*>(frame->document())) return doc;
    return nullptr;
  }
  template <typename View, typename Doc>
  View* ViewOf(Doc* doc) {
    // A null document or one without views gives null, so the result of Window can be passed
    // straight in and checked once.
    return doc && !doc->views().empty() ? dynamic_cast<View*>(doc->views().front()) : nullptr;
  }
  // Prints go into that PDF file; `also` runs as the print dialog closes.
  static void PrintInto(const std::string& pdf, std::function<void()> also = {}) {
    // pdf and also are captured by value because the handler is called after this function has
    // returned. It stays installed until SetDialog(nullptr), so tests whose callback refers to
    // their locals must remove it before they end.
    ZQPrintJob::SetDialog([pdf, also](QPrinter& printer, ZQPrintInfo&) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      if (also) also();
      return true;
    });
  }
  // The System Messages window opened by its command: its view.
  ZQConsErrorView* OpenMessagesWindow() {
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. If the
    // command fails, the caller sees a null view.
    EXPECT_TRUE(app_->main_frame()->SendCommand(23209));
    QApplication::processEvents();
    return ViewOf<ZQConsErrorView>(Window<ZQConsErrorDocument>());
  }
  void Click(qv::gui::FormView* form, std::uint16_t id) {
    auto* b = dynamic_cast<QAbstractButton*>(form->Item(id));
    ASSERT_NE(b, nullptr) << id;
    // Stricter than Press: a greyed button fails the test here, where a click on it would silently
    // do nothing.
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
    QApplication::processEvents();
  }
  std::string Label(qv::gui::FormView* form, std::uint16_t id) {
    auto* l = dynamic_cast<QLabel*>(form->Item(id));
    return l ? l->text().toStdString() : "<none>";
  }
  std::string Edit(QWidget* w) {
    auto* e = dynamic_cast<QPlainTextEdit*>(w);
    return e ? e->toPlainText().toStdString() : "<none>";
  }

  // Declared first and so destroyed last: the temporary directories outlive the other members, the
  // program among them.
  qv::testing::ScopedHome home_;
  std::string program_, inst_;
  std::uint32_t index_ = 0;
  std::unique_ptr<TestApp> app_;
  std::vector<std::string> boxes_;
  std::vector<std::uint32_t> errors_;
  // The answer given to every message box unless a test changes it; 1 is OK.
  int answer_ = 1;
};

TEST_F(ListWindows, SystemMessagesShowTheFirstBatchAndReadMoreAsTheListScrolls) {
  // 60 chains of 2 links make 120 records, enough for two full batches of 50 and a last one of 20.
  ASSERT_NO_FATAL_FAILURE(Report(60, 2, 12));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(app_->main_frame()->SendCommand(23209));
  QApplication::processEvents();
  auto* doc = Window<ZQConsErrorDocument>();
  ASSERT_NE(doc, nullptr) << ::testing::PrintToString(boxes_) << ::testing::PrintToString(errors_);
  auto* view = ViewOf<ZQConsErrorView>(doc);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(doc->title(), "System Messages - Test queue");
  EXPECT_EQ(view->Model()->rowCount(), 50);
  EXPECT_TRUE(view->Item(23966)->isEnabled()) << "More";
  // No filter has been defined yet, so there is nothing to enable or disable.
  EXPECT_FALSE(view->Item(23713)->isEnabled()) << "Enable";
  EXPECT_FALSE(view->Item(23743)->isEnabled()) << "Disable";
  // The detail box already shows a message's text, although the test has not selected a line.
  EXPECT_NE(Edit(view->Item(23739)).find("Status Database"), std::string::npos)
      << Edit(view->Item(23739));
  QMdiSubWindow* frame = doc->Frame();
  // CompareWithGolden returns an empty string on a match and a description otherwise, which gtest
  // then prints. The picture is taken before the list scrolls and grows.
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*frame, "system_messages"), "");
  // Scrolled to its end the list reads the next batch; More reads the last.
  view->List()->scrollToBottom();
  QApplication::processEvents();
  EXPECT_EQ(view->Model()->rowCount(), 100);
  Click(view, 23966);
  EXPECT_EQ(view->Model()->rowCount(), 120);
  // All 120 records are read, so More has nothing left to fetch and is greyed.
  EXPECT_FALSE(view->Item(23966)->isEnabled());
  // A second System Messages command brings the same window forward.
  ASSERT_TRUE(app_->main_frame()->SendCommand(23209));
  QApplication::processEvents();
  EXPECT_EQ(app_->main_frame()->mdi()->subWindowList().size(), 2u) << "the panel and one list";
}

TEST_F(ListWindows, PrintPrintsTheListingAsTheWindowFiltersIt) {
  ASSERT_NO_FATAL_FAILURE(Report(3, 2, 12));
  ASSERT_NO_FATAL_FAILURE(Report(2, 1, 14));
  ASSERT_NO_FATAL_FAILURE(Start());
  ZQConsErrorView* view = OpenMessagesWindow();
  ASSERT_NE(view, nullptr);
  const std::string pdf = home_.sub("messages.pdf");
  PrintInto(pdf);
  // File > Print, with the window active: every record.
  ASSERT_TRUE(app_->main_frame()->SendCommand(57607));
  ASSERT_NE(view->Report(), nullptr);
  // Each record is a section: 3 chains of 2 links for job 12 and 2 chains of 1 link for job 14
  // make 8.
  EXPECT_EQ(view->Report()->SectionsWritten(), 3 * 2 + 2);
  EXPECT_GT(std::filesystem::file_size(pdf), 0u);
  // Filtered on a job (as the Job Queue opens it): that job's records.
  qv::console::OpenSystemMessages(index_, 14);
  QApplication::processEvents();
  ASSERT_TRUE(app_->main_frame()->SendCommand(57607));
  EXPECT_EQ(view->Report()->SectionsWritten(), 2);
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
  ZQPrintJob::SetDialog(nullptr);
}

// A listing that cannot be printed whole is told as the print's failure,
// and the trace log has no "printed" line for it.
TEST_F(ListWindows, APrintCutShortIsToldAsAFailureNotAsPrinted) {
  ASSERT_NO_FATAL_FAILURE(Report(3, 2, 12));
  // Replaces the settings SetUp wrote, so the lines that turn off the splash screen and alert
  // palette are repeated. It has to come before Start for the program to run with the trace log
  // on.
  std::ofstream(home_.sub("config/ZOR.INI"))
      << "[quendar:Profile]\nSplash Screen=0\nAlert Palette=0\n\n[Debug]\nTrace Log=On\n";
  ASSERT_NO_FATAL_FAILURE(Start());
  ZQConsErrorView* view = OpenMessagesWindow();
  ASSERT_NE(view, nullptr);
  const std::string pdf = home_.sub("messages.pdf");
  // The spool file can no longer be emptied for a section.
  PrintInto(pdf, [&] {
    qv::testing::MakeSpoolReadOnly(view->Report()->SpoolStream(), home_.sub("read-only"));
  });
  ASSERT_TRUE(app_->main_frame()->SendCommand(57607));
  // The handler refers to this test's locals, so it is removed as soon as the print is over.
  ZQPrintJob::SetDialog(nullptr);
  EXPECT_EQ(errors_, (std::vector<std::uint32_t>{WAPP_ERR_SPOOL_FILE}));
  EXPECT_FALSE(fs::exists(pdf));
  std::stringstream trace;
  trace << std::ifstream(program_ + "/ZOR.LOG").rdbuf();
  // Checked first, because the missing "printed" line would prove nothing if the log were empty.
  EXPECT_FALSE(trace.str().empty()) << "the trace log is written";
  EXPECT_EQ(trace.str().find("system messages: printed"), std::string::npos) << trace.str();
}

TEST_F(ListWindows, TheFilterDialogEditsTheFilterAndEnableAndDisableApplyIt) {
  ASSERT_NO_FATAL_FAILURE(Report(3, 2, 12));
  ASSERT_NO_FATAL_FAILURE(Start());
  qv::console::OpenSystemMessages(static_cast<int>(index_), 0);
  auto* doc = Window<ZQConsErrorDocument>();
  ASSERT_NE(doc, nullptr);
  auto* view = ViewOf<ZQConsErrorView>(doc);
  ASSERT_EQ(view->Model()->rowCount(), 6);
  {
    // This dialog works directly on the listing's filter. It goes out of scope without OK being
    // pressed, and the filter is still at its defaults for the steps that follow.
    ZQMessageFilterDialog dialog(&doc->Listing()->Filter());
    ASSERT_TRUE(dialog.Create());
    QApplication::processEvents();
    EXPECT_EQ(qv::gui::testing::CompareWithGolden(dialog, "message_filters"), "");
    auto* codes = dynamic_cast<QComboBox*>(dialog.Item(23711));
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(codes->count(), 137);
    EXPECT_EQ(codes->currentText().toStdString(), "ALL");
  }
  // Define: the operator asks for primary messages of job 12 (first with
  // a job field that is not a number, which the dialog refuses).
  bool refused = false;
  // The click on Define below does not return until the modal dialog ends. The operator's part is
  // therefore queued first and runs inside the dialog's own event loop, where activeModalWidget
  // finds it.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<ZQMessageFilterDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dynamic_cast<QAbstractButton*>(dialog->Item(23715))->setChecked(true);
    dynamic_cast<QLineEdit*>(dialog->Item(23717))->setText("x1");
    Press(*dialog, 1);
    // Still visible after OK means that "x1" was refused. The second OK, with 12, ends the dialog
    // and lets the click on Define return.
    refused = dialog->isVisible();
    dynamic_cast<QLineEdit*>(dialog->Item(23717))->setText("12");
    Press(*dialog, 1);
  });
  Click(view, 23744);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(doc->Listing()->Filter().primaryOnly);
  EXPECT_TRUE(doc->Listing()->Filter().jobOn);
  EXPECT_EQ(view->Model()->rowCount(), 6) << "Define alone changes no line";
  Click(view, 23713);  // Enable
  // Each of the 3 chains has one primary record and all are for job 12, so 3 of the 6 lines
  // remain.
  EXPECT_EQ(view->Model()->rowCount(), 3);
  EXPECT_FALSE(view->Item(23713)->isEnabled());
  Click(view, 23743);  // Disable
  EXPECT_EQ(view->Model()->rowCount(), 6);
  // Oldest first, then a job that has no messages.
  Click(view, 23716);
  // The order changes but not the set of records, so the count stays at 6.
  EXPECT_EQ(view->Model()->rowCount(), 6);
  qv::console::OpenSystemMessages(static_cast<int>(index_), 99);
  EXPECT_EQ(view->Model()->rowCount(), 0);
  EXPECT_EQ(boxes_.back(), "No System Messages meet current filter");
}

TEST_F(ListWindows, TheSystemMessageDialogWalksTheChainAndOpensItsAttachment) {
  const std::string report = home_.sub("restore.log");
  std::ofstream(report) << "Restore of HOME failed.\nThe medium could not be read.\n";
  ASSERT_NO_FATAL_FAILURE(Report(1, 3, 12, report));
  ASSERT_NO_FATAL_FAILURE(Start());
  qv::console::OpenSystemMessages(static_cast<int>(index_), 12);
  auto* doc = Window<ZQConsErrorDocument>();
  ASSERT_NE(doc, nullptr);
  ERRREC* chain = nullptr;
  // The chain read for entry 0 belongs to the test. The dialog walks it, so it is deleted after
  // the dialog's scope has closed.
  ASSERT_EQ(EH_Consume(doc->Listing()->ReadEntryChain(0, &chain)), 0u);
  {
    ZQSystemMessageDialog dialog(app_->GetErrorManager(), chain, doc->GetSession(),
                                 doc->Database());
    ASSERT_TRUE(dialog.Create());
    QApplication::processEvents();
    EXPECT_EQ(dialog.Walk().PositionText(), "1 of 3");
    EXPECT_FALSE(dialog.Item(23737)->isEnabled()) << "Previous";
    EXPECT_TRUE(dialog.Item(23736)->isEnabled()) << "Next";
    EXPECT_TRUE(dialog.Item(23718)->isEnabled()) << "the primary record has the attachment";
    EXPECT_EQ(qv::gui::testing::CompareWithGolden(dialog, "system_message"), "");
    Press(dialog, 23736);
    Press(dialog, 23736);
    EXPECT_EQ(dialog.Walk().PositionText(), "3 of 3");
    EXPECT_FALSE(dialog.Item(23736)->isEnabled());
    EXPECT_FALSE(dialog.Item(23718)->isEnabled()) << "the first cause has none";
    // Two steps back from "3 of 3" return to the primary record, the one with the attachment,
    // where the Attached button is enabled again.
    Press(dialog, 23737);
    Press(dialog, 23737);
    Press(dialog, 23718);  // Attached
    ASSERT_NE(dialog.Viewer(), nullptr);
    auto* viewer = dynamic_cast<ZQViewerDoc*>(dialog.Viewer()->document());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), "   BRASTEL  Code:DB-25  Job ID:12");
    EXPECT_FALSE(dialog.isVisible()) << "the dialog ended";
  }
  EH_Delete(chain);
}

TEST_F(ListWindows, TheJobQueueWindowListsAndItsButtonsActThroughTheQuestions) {
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  std::vector<JOBID> ids;
  {
    JOBQ* queue = JOBQ_NewQueue();
    PATH* path = dir_path(inst_);
    ASSERT_EQ(EH_Consume(JOBQ_OpenQueue(queue, path)), 0u);
    PATH_Delete(path);
    // The two arrays are read side by side: job 0 is ready, job 1 is requeued, and job 2 is ready
    // but on operator hold.
    const std::uint16_t states[] = {JOBQ_READY, JOBQ_REQUEUED, JOBQ_READY};
    const std::uint16_t flags[] = {0, 0, JOBQ_OPERATOR_HOLD};
    for (int i = 0; i < 3; ++i) {
      const std::string params = home_.sub("job" + std::to_string(i) + ".par");
      std::ofstream(params) << "/OP=RRA\n";
      QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
      PATH_SetText(job->parameterPath, params.c_str());
      ASSERT_EQ(EH_Consume(JOBQ_AddJob(queue, job)), 0u);
      QJOB* stored = nullptr;
      // The job is read back by the id it has after JOBQ_AddJob, and its state and flags are set
      // on that stored copy through JOBQ_UpdateJob. Both objects are freed separately.
      ASSERT_EQ(EH_Consume(JOBQ_FindJob(queue, &job->jobId, &stored)), 0u);
      std::strcpy(stored->submitter, "OPERATOR");
      stored->state = states[i];
      stored->controlFlags = flags[i];
      ASSERT_EQ(EH_Consume(JOBQ_UpdateJob(queue, stored)), 0u);
      ids.push_back(job->jobId);
      JOBQ_FreeJob(stored);
      JOBQ_FreeJob(job);
    }
    JOBQ_FreeQueue(queue);
  }
  CT_Free();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(app_->main_frame()->SendCommand(23208));
  QApplication::processEvents();
  auto* doc = Window<ZQConsQueueDocument>();
  ASSERT_NE(doc, nullptr) << ::testing::PrintToString(boxes_) << ::testing::PrintToString(errors_);
  auto* view = ViewOf<ZQConsQueueView>(doc);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(doc->title(), "Job Queue - Test queue");
  ASSERT_EQ(view->List()->model()->rowCount(), 3);
  // The first row is selected from the start, so the Hold click below acts on job 0 without a
  // selection.
  EXPECT_EQ(view->Selected(), 0);
  EXPECT_FALSE(dynamic_cast<QAbstractButton*>(view->Item(23967))->isChecked()) << "Halt Queue";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*doc->Frame(), "job_queue"), "");
  // Hold the ready job (OK to "Put Job On Hold?").
  answer_ = 1;
  Click(view, 23732);
  EXPECT_EQ(boxes_.back(), "Put Job On Hold?");
  // The tabs on both sides make the search match a whole column of the line and not part of
  // another text.
  EXPECT_NE(doc->Listing().FormatEntry(0).find("\tOperator Hold\t"), std::string::npos);
  // View of a job on server hold opens its System Messages.
  view->List()->setCurrentIndex(view->List()->model()->index(1, 0));
  Click(view, 23735);
  EXPECT_NE(Window<ZQConsErrorDocument>(), nullptr);
  // Halt Queue.
  Click(view, 23967);
  EXPECT_TRUE(dynamic_cast<QAbstractButton*>(view->Item(23967))->isChecked());
  EXPECT_TRUE(doc->Listing().HaltChecked());
}

TEST_F(ListWindows, TheLastAutomaticJobWindowShowsTheJobAndItsResources) {
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  {
    PATH* path = dir_path(inst_);
    CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(db->Verify()), 0u);
    ASSERT_EQ(EH_Consume(db->OpenTables()), 0u);
    ASSERT_EQ(EH_Consume(DB_Lock(db)), 0u);
    {
      // The RecordPtr objects live in an inner scope so that they are released before the database
      // is unlocked, closed and freed.
      qv::RecordPtr<DBMEDIA_LIB> lib(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
      std::memcpy(lib->current->data, "MAIN", 4);
      // The MAIN library must already exist. The search brings its record into current, so the
      // write below changes its automatic job and keeps the other fields.
      ASSERT_EQ(EH_Consume(DBREC_Search(lib.get(), DBKEY_Find, nullptr)), 0u);
      JOBID id{};
      PTM time{};
      PTM_Init(&time);
      // 1041480306 is January 2, 2003, 04:05:06 UTC, which the window shows as "01-02-03 04:05am".
      PTM_SetTime(&time, 1041480306);
      JOBID_Set(&id, 42, &time);
      // The job id is stored as two little-endian 32-bit values, the number and then the creation
      // time four bytes later.
      qv::put_le32(lib->current->data + dbmedia_lib::kAutoJob, id.number);
      qv::put_le32(lib->current->data + dbmedia_lib::kAutoJob + 4, id.created);
      ASSERT_EQ(EH_Consume(DBREC_Write(lib.get())), 0u);
      qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
      std::memset(ts->current->data, 0, dbts::kSize);
      // Id 1 is the value the volume's kTsId holds below, which ties the volume to this record.
      qv::put_le32(ts->current->data + dbts::kId, 1);
      std::strcpy(reinterpret_cast<char*>(ts->current->data + dbts::kTsaName), "HOST.QVTSA");
      std::strcpy(reinterpret_cast<char*>(ts->current->data + dbts::kTsName), "HOST");
      ASSERT_EQ(EH_Consume(DBREC_Write(ts.get())), 0u);
      qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
      std::uint8_t* d = v->current->data;
      std::memset(d, 0, dbvolume::kSize);
      qv::put_le16(d + dbvolume::kSequence, 1);
      qv::put_le16(d + dbvolume::kId, 1);
      d[dbvolume::kIsActive] = 1;
      qv::put_le32(d + dbvolume::kTsId, 1);
      std::strcpy(reinterpret_cast<char*>(d + dbvolume::kResourceName), "HOME");
      qv::put_le16(d + dbvolume::kLastBackup, 0x1101);
      qv::put_le16(d + dbvolume::kLastArchive, 0x1102);
      // kAutoResult is an offset within a last-job slot, so it is added to the start of the
      // archive slot. The backup slot's result stays zero from the memset.
      qv::put_le32(d + dbvolume::kLastArchive + dbvolume::kAutoResult, 2);
      ASSERT_EQ(EH_Consume(DBREC_Write(v.get())), 0u);
    }
    ASSERT_EQ(EH_Consume(DB_Unlock(db)), 0u);
    EH_Delete(db->Close());
    DB_Free(db);
  }
  CT_Free();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(app_->main_frame()->SendCommand(23211));
  QApplication::processEvents();
  auto* doc = Window<ZQWhatLastDocument>();
  ASSERT_NE(doc, nullptr) << ::testing::PrintToString(boxes_) << ::testing::PrintToString(errors_);
  auto* view = ViewOf<ZQWhatLastView>(doc);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(doc->title(), "Last Automatic Job Status - Test queue");
  EXPECT_EQ(Label(view, 23911), "42");
  EXPECT_EQ(Label(view, 23756), "Automatic Backup");
  EXPECT_EQ(Label(view, 23758), "01-02-03 04:05am");
  ASSERT_EQ(view->List()->count(), 2);
  EXPECT_EQ(Label(view, 23759), "") << "no session of the archive";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*doc->Frame(), "last_automatic_job"), "");
  Click(view, 23910);  // Messages: the System Messages window on job 42
  auto* messages = Window<ZQConsErrorDocument>();
  ASSERT_NE(messages, nullptr);
  EXPECT_TRUE(messages->Listing()->Filter().jobOn);
  // Shows that the button passes on the job of the window, the 42 stored in the library record,
  // and not merely that it opens a list.
  EXPECT_EQ(messages->Listing()->Filter().job, 42);
}

// The program can end with its windows open (a test's end, a session that
// ends): the windows' documents, which hold the installation's databases,
// go before the database pool they came from.
TEST_F(ListWindows, TheProgramEndsWithItsWindowsStillOpen) {
  ASSERT_NO_FATAL_FAILURE(Report(3, 1, 12));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(app_->main_frame()->SendCommand(23209));
  QApplication::processEvents();
  ASSERT_NE(Window<ZQConsErrorDocument>(), nullptr);
  ASSERT_FALSE(app_->ControlPanels().empty());
  // Unlike TearDown, nothing closes the main frame first, so ExitInstance meets an open list and
  // control panel. Resetting app_ here also makes TearDown skip its own shutdown.
  app_->ExitInstance();
  app_.reset();
}

}  // namespace

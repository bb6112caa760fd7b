// The job windows against a scripted job on loopback: the link's check,
// the fields of each kind, the end of a job and a broken link, cancel,
// prompts answered from their dialogs (and in two windows at once), the
// application's openers, raising an open window, closing every window, the
// idle time and the HSM switch; screenshots of each kind in a known state.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "guifw/job_windows.h"
#include "guifw/spinner_client_app.h"
#include "guifw/tests/widgets/job_peer_support.h"
#include "guifw/trace_log.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

using qv::testing::JobMessage;
using qv::testing::PutText;
using qv::testing::ScopedJob;

// The clock of the tests: time moves only when a test adds to it, and SetUp puts it back to 1000
// for the next one.
std::time_t g_now = 1000;
// A plain function reading a global, because the application's SetNow takes a function pointer,
// which cannot carry a capture.
std::time_t fixed_now() { return g_now; }

// Looks only at the document's first view, which must exist. A wrong view or item gives a marker
// text instead of a crash, so the function can be polled inside IdleUntil and a failed comparison
// prints what was found.
std::string text_of(qv::gui::Document* doc, std::uint16_t id) {
  auto* view = dynamic_cast<qv::gui::FormView*>(doc->views().front());
  if (!view) return "<no view>";
  if (auto* l = dynamic_cast<QLabel*>(view->Item(id))) return l->text().toStdString();
  return "<no label>";
}
// Null when the first view is not a form; callers cast the result to the widget class they expect.
QWidget* item_of(qv::gui::Document* doc, std::uint16_t id) {
  auto* view = dynamic_cast<qv::gui::FormView*>(doc->views().front());
  return view ? view->Item(id) : nullptr;
}
QWidget* frame_of(qv::gui::Document* doc) { return ZQFrameOf(doc); }
// A file that cannot be opened reads as an empty string, so the searches of the trace fail instead
// of crashing.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces message boxes with a recorder, so no test blocks on one. The responder captures this
// and must be removed in TearDown, before the fixture's members go; the application of the derived
// fixture is destroyed later than that.
class JobWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      boxes.push_back(text);
      return box_answer;
    });
  }
  void TearDown() override { qv::gui::SetMessageBoxResponder(nullptr); }

  // A job status window connected to the peer, its check answered.
  ZQSpinnerStatusDocument* Open(qv::testing::StatusApp& app, qv::testing::JobPeer& peer,
                                std::unique_ptr<qv::testing::PeerLink>* link,
                                qv::jobwin::Kind kind = qv::jobwin::Kind::kStatus,
                                std::uint16_t service = JOBQ_RESTORE) {
    // Freed when Open returns, while the window lives on. Each window opened here has job number
    // 17, and two status windows for it may exist side by side.
    ScopedJob job(service, 17, 0x5A000000, 0);
    ZQSpinnerStatusDocument* doc = nullptr;
    // Each kind has its own opener, but all get the same job and the peer's address list, and
    // yield a document or null.
    switch (kind) {
      case qv::jobwin::Kind::kStatus:
        doc = app.OpenSpinnerStatus(job.job, peer.Length(), peer.Address().data());
        break;
      case qv::jobwin::Kind::kProcess:
        doc = app.OpenProcessWindow(job.job, peer.Length(), peer.Address().data());
        break;
      case qv::jobwin::Kind::kTranslate:
        doc = app.OpenTranslateStatus(job.job, peer.Length(), peer.Address().data());
        break;
      case qv::jobwin::Kind::kMigrate:
        doc = app.OpenMigrateStatus(job.job, peer.Length(), peer.Address().data());
        break;
    }
    if (!doc) return nullptr;
    // Set before the peer sends anything, so elapsed times are counted from g_now and not from the
    // real clock.
    doc->SetClock(fixed_now);
    *link = peer.Accept();
    // Accept gives null after five seconds or on a failed accept; without a link there is nobody
    // to send the challenge.
    if (!*link) return nullptr;
    (*link)->Check();
    // A failed ASSERT inside Check leaves only Check, so the document is returned all the same; a
    // caller that must stop there tests HasFailure().
    return doc;
  }

  // The texts in the order the boxes were raised.
  std::vector<std::string> boxes;
  // What each box returns: 1 confirms, and a test sets 2 to cancel.
  int box_answer = 1;
};

// A case with its own home, the application and a scripted job to connect
// to.
class JobWindowsWithPeer : public JobWindows {
 protected:
  // The order matters: the application is built inside the temporary home, and destruction runs
  // backwards, first the peer, then the application and the home last.
  qv::testing::ScopedHome home_;
  qv::testing::StatusApp app_;
  qv::testing::JobPeer peer_;
};

TEST_F(JobWindowsWithPeer, StatusWindowFollowsTheJobToItsResult) {
  std::unique_ptr<qv::testing::PeerLink> link;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &link);
  ASSERT_NE(doc, nullptr);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(doc->title(), "Restore Job Status");
  EXPECT_EQ(text_of(doc, 19101), "17");
  EXPECT_TRUE(doc->IsConnected());
  EXPECT_FALSE(item_of(doc, 19156)->isVisible()) << "no alert yet";

  // The job's greeting and its end go to the trace log.
  XJtrace_Init(home_.sub("ZOR.LOG"));
  // Tracing starts only after the window is connected, so the log holds what follows from the
  // messages below.
  XJtrace_Enable(1);
  auto elapsed = JobMessage(JCM_ELAPSED, 26, 17);
  // The body of a message starts at byte 22, after the head. 100000 seconds are 27 hours (97200),
  // 46 minutes (2760) and 40 seconds, shown as 27:46:40.
  qv::put_le32(elapsed.data() + 22, 100000);
  link->Send(elapsed);
  // The texts stand at fixed offsets. PutText copies no terminator and checks no bounds; the
  // zero-filled buffer ends each text, so the size must leave room.
  auto status = JobMessage(JCM_JOB_STATUS, 384);
  PutText(status, 69, "TAPE-0001");
  PutText(status, 114, "DRIVE0");
  PutText(status, 154, "Session 1");
  PutText(status, 199, "QVHOST/DATA:");
  link->Send(status);
  auto path = JobMessage(JCM_CURRENT_PATH, 40);
  PutText(path, 22, "\\DOCS");
  link->Send(path);
  auto file = JobMessage(JCM_CURRENT_FILE, 40);
  PutText(file, 22, "report.txt");
  link->Send(file);
  auto totals = JobMessage(JCM_SCHEDULED_TOTALS, 57);
  PutText(totals, 22, "3");
  PutText(totals, 37, "12,288");
  link->Send(totals);
  // The totals were sent last and the link keeps the order, so once they show, the earlier
  // messages have been handled too.
  ASSERT_TRUE(app_.IdleUntil([&] { return text_of(doc, 19113) == "12,288"; }));
  EXPECT_EQ(text_of(doc, 19116), "27:46:40");
  EXPECT_EQ(text_of(doc, 19106), "TAPE-0001");
  EXPECT_EQ(text_of(doc, 19110), "\\DOCS");
  EXPECT_EQ(text_of(doc, 19111), "report.txt");
  // Nothing changes until the tick: it adds the five seconds to the job's 100000 and returns 1 for
  // a running clock.
  g_now += 5;
  EXPECT_EQ(doc->TickElapsed(), 1);
  EXPECT_EQ(text_of(doc, 19116), "27:46:45");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*frame_of(doc), "job_status_window"), "");

  auto result = JobMessage(JCM_JOB_RESULT, JCM_JOB_RESULT_SIZE, 17);
  // 0x220035 is 34 * 65536 + 53 = 2228277; the trace line below gives both forms.
  qv::put_le32(result.data() + 22, 0x220035);
  link->Send(result);
  ASSERT_TRUE(app_.IdleUntil([&] { return !doc->IsConnected(); }));
  // Tracing is shut down before the log is read back, so the file is complete.
  XJtrace_Cleanup();
  EXPECT_EQ(text_of(doc, 19107), "Operation Completed");
  const std::string trace = file_text(home_.sub("ZOR.LOG"));
  EXPECT_NE(trace.find("job window: job 17 following, 100000 s elapsed\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("job window: job 17 ended, result 2228277 (0x220035)\n"), std::string::npos)
      << trace;
  g_now += 5;
  EXPECT_EQ(doc->TickElapsed(), 0) << "the clock stops with the result";
  link->Send(file);
  for (int i = 0; i < 20; ++i) app_.OnIdle(0);
  EXPECT_EQ(text_of(doc, 19111), "report.txt") << "nothing is read after the result";
}

// Uses the fixture without a peer because each case needs a fresh home, application and scripted
// job of its own.
TEST_F(JobWindows, ABrokenOrMisbehavingLinkEndsWithAClearErrorAndTheWindowStays) {
  // Three ways to lose the link: a current-file message of 4000 bytes, three bytes that are
  // shorter than the 22 byte head, and a closed connection.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> message;  // empty: the job goes away
  } cases[] = {
      {"oversized", JobMessage(JCM_CURRENT_FILE, 4000)},
      {"not a message", std::vector<std::uint8_t>{9, 9, 9}},
      {"gone", {}},
  };
  for (const Case& c : cases) {
    qv::testing::ScopedHome home;
    qv::testing::StatusApp app;
    qv::testing::JobPeer peer;
    std::unique_ptr<qv::testing::PeerLink> link;
    boxes.clear();
    ZQSpinnerStatusDocument* doc = Open(app, peer, &link);
    ASSERT_NE(doc, nullptr) << c.name;
    // Dropping the link destroys the peer's provider, which is how the job goes away.
    if (c.message.empty())
      link.reset();
    else
      link->Send(c.message);
    // The document is still valid after the loss, so its status text can be read.
    ASSERT_TRUE(app.IdleUntil([&] { return !doc->IsConnected(); })) << c.name;
    EXPECT_EQ(text_of(doc, 19107), kJobConnectionLostText) << c.name;
    EXPECT_FALSE(app.OpenDocuments(app.JobStatusTemplate()).empty()) << "the window stays";
    // The window is still usable: its Close button closes it.
    auto* close = dynamic_cast<QPushButton*>(item_of(doc, 19175));
    ASSERT_NE(close, nullptr);
    // The window goes during later idle passes, so the template's list is polled and doc is not
    // used again.
    close->click();
    ASSERT_TRUE(app.IdleUntil([&] { return app.OpenDocuments(app.JobStatusTemplate()).empty(); }));
  }
}

TEST_F(JobWindowsWithPeer, AbortAsksThenSendsTheCancelAndABackupStatusHasNoAbort) {
  std::unique_ptr<qv::testing::PeerLink> link;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &link);
  ASSERT_NE(doc, nullptr);
  // Item 2 is the Abort button in the job windows and the cancelling button in the dialogs.
  auto* abort = dynamic_cast<QPushButton*>(item_of(doc, 2));
  ASSERT_NE(abort, nullptr);
  box_answer = 2;  // Cancel: nothing is sent
  abort->click();
  box_answer = 1;
  abort->click();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Job will be cancelled.  Are you sure?");
  std::vector<std::uint8_t> m = link->Next();
  ASSERT_EQ(m.size(), 30u);
  // The cancel is a bare command: the type 211 stands at byte 14, where the other answers have
  // theirs, and the remaining bytes but the first are zero.
  std::vector<std::uint8_t> want(30, 0);
  want[0] = 1;
  want[14] = 211;
  EXPECT_EQ(m, want);

  // The service alone makes the difference: the kind is the same as above, but JOBQ_BACKUP changes
  // the title and hides the button, which still exists as an item.
  std::unique_ptr<qv::testing::PeerLink> other;
  ZQSpinnerStatusDocument* backup =
      Open(app_, peer_, &other, qv::jobwin::Kind::kStatus, JOBQ_BACKUP);
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->title(), "Backup Operation Status");
  EXPECT_FALSE(item_of(backup, 2)->isVisible());
}

// One medium to choose from. The value at byte 26 is what the answer carries back when this medium
// is picked; eject at byte 24 decides whether Eject is enabled for it.
std::vector<std::uint8_t> media_item(std::uint32_t value, const std::string& name,
                                     std::uint8_t eject) {
  auto m = JobMessage(JCM_MEDIA_ITEM, 166, 17);
  m[23] = 1;
  m[24] = eject;
  m[25] = 1;
  qv::put_le32(m.data() + 26, value);
  PutText(m, 48, name);
  PutText(m, 126, "drive 0");
  return m;
}

// A whole request is a head, its media and an end that repeats the head's sequence. The first
// medium may be ejected, the second not, so changing the row must change the button.
void send_media_request(qv::testing::PeerLink& link, std::uint32_t sequence) {
  auto head = JobMessage(JCM_MEDIA_REQUEST, 27, 17);
  qv::put_le32(head.data() + 22, sequence);
  head[26] = 1;
  link.Send(head);
  link.Send(media_item(5, "TAPE-0005", 1));
  link.Send(media_item(6, "TAPE-0006", 0));
  auto end = JobMessage(JCM_MEDIA_REQUEST_END, 26, 17);
  qv::put_le32(end.data() + 22, sequence);
  link.Send(end);
}

TEST_F(JobWindowsWithPeer, MediaPromptIsAnsweredFromThePickListAndEndsEverywhere) {
  std::unique_ptr<qv::testing::PeerLink> a, b;
  ZQSpinnerStatusDocument* first = Open(app_, peer_, &a);
  ZQSpinnerStatusDocument* second = Open(app_, peer_, &b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The sequence is wider than 16 bits on purpose: 0x10003 must come back as 3 in the answer.
  send_media_request(*a, 0x10003);
  send_media_request(*b, 0x10003);
  // The pending request can exist before its dialog does, so both are polled, and for both
  // windows, which prompt at the same time.
  ASSERT_TRUE(app_.IdleUntil([&] {
    return first->PendingMediaRequest() && first->PendingMediaRequest()->Dialog() &&
           second->PendingMediaRequest() && second->PendingMediaRequest()->Dialog();
  }));
  ZQMediaPickListDialog* dialog = first->PendingMediaRequest()->Dialog();
  QListWidget* list = dialog->List();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text().toStdString(), "TAPE-0005\t\t\tdrive 0");
  EXPECT_TRUE(dialog->Item(19144)->isEnabled()) << "eject allowed for the first medium";
  list->setCurrentRow(1);
  EXPECT_FALSE(dialog->Item(19144)->isEnabled()) << "byte 24 = 0 disables Eject";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*dialog, "media_pick_list"), "");
  // Item 1 confirms the selected row, here the second medium with the value 6.
  dynamic_cast<QPushButton*>(dialog->Item(1))->click();
  EXPECT_FALSE(dialog->isVisible()) << "an answered dialog closes at once";
  // The answer holds the type 200 at byte 14, the sequence at 22, a mark for a choice at 24 with
  // its value at 25, and a mark for a command at 27, which stays 0 here.
  std::vector<std::uint8_t> answer = a->Next();
  ASSERT_EQ(answer.size(), 30u);
  EXPECT_EQ(qv::get_le32(answer.data() + 14), 200u);
  EXPECT_EQ(qv::get_le16(answer.data() + 22), 3u) << "the low 16 bits of the sequence";
  EXPECT_EQ(answer[24], 1);
  EXPECT_EQ(qv::get_le16(answer.data() + 25), 6u);
  EXPECT_EQ(answer[27], 0);
  // The job took the first answer and ends the prompt on every monitor.
  auto done = JobMessage(JCM_PROMPT_DONE, 24, 17);
  // The end names the prompt by the shortened sequence 3, and the second window, which never
  // answered, has to drop its request as well.
  qv::put_le16(done.data() + 22, 3);
  a->Send(done);
  b->Send(done);
  ASSERT_TRUE(app_.IdleUntil(
      [&] { return !first->PendingMediaRequest() && !second->PendingMediaRequest(); }));
}

TEST_F(JobWindowsWithPeer, AbortInThePickListSendsOnlyTheEscapeCommand) {
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a);
  ASSERT_NE(doc, nullptr);
  send_media_request(*a, 9);
  ASSERT_TRUE(app_.IdleUntil(
      [&] { return doc->PendingMediaRequest() && doc->PendingMediaRequest()->Dialog(); }));
  // Abort turns the answer round: no choice at byte 24, but a command at 27 with the code 27,
  // Escape, at byte 28.
  dynamic_cast<QPushButton*>(doc->PendingMediaRequest()->Dialog()->Item(2))->click();
  std::vector<std::uint8_t> answer = a->Next();
  ASSERT_EQ(answer.size(), 30u);
  EXPECT_EQ(answer[24], 0);
  EXPECT_EQ(answer[27], 1);
  EXPECT_EQ(qv::get_le16(answer.data() + 28), 27u);
}

// A record of 32 bytes behind the 22 byte head, with its code 14 bytes into the record.
std::vector<std::uint8_t> alert_record(std::uint32_t code) {
  auto m = JobMessage(JCM_ALERT_RECORD, 22 + 32, 17);
  qv::put_le32(m.data() + 22 + 14, code);
  qv::put_le32(m.data() + 22 + 22, 400000000);
  return m;
}

TEST_F(JobWindowsWithPeer, AlertShowsTheNewestRecordFirstAndDeferKeepsIt) {
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a);
  ASSERT_NE(doc, nullptr);
  auto head = JobMessage(JCM_ALERT, 32, 17);
  // The alert's sequence, which the answer at the end of the test must return.
  qv::put_le32(head.data() + 22, 4);
  qv::put_le32(head.data() + 26, 0);  // no choices
  qv::put_le16(head.data() + 30, 64);
  a->Send(head);
  // Sent oldest first, so the dialog opens on 0x170003 as 1 of 3 and moving on leads back to
  // 0x170001.
  for (std::uint32_t code : {0x170001u, 0x170002u, 0x170003u}) a->Send(alert_record(code));
  a->Send(JobMessage(JCM_ALERT_END, 26, 17));
  ASSERT_TRUE(app_.IdleUntil([&] { return doc->PendingAlert() && doc->PendingAlert()->Dialog(); }));
  ZQServerAlertDialog* dialog = doc->PendingAlert()->Dialog();
  EXPECT_TRUE(item_of(doc, 19156)->isVisible()) << "the Alert button appears";
  EXPECT_EQ(dialog->index(), 1);
  EXPECT_EQ(dialog->count(), 3);
  // The cast is not checked, so the id must be that of a label.
  auto label = [&](std::uint16_t id) {
    return dynamic_cast<QLabel*>(dialog->Item(id))->text().toStdString();
  };
  EXPECT_EQ(label(19129), "1 of 3");
  EXPECT_NE(label(19122).find("-3"), std::string::npos) << label(19122);
  for (std::uint16_t id = 19130; id <= 19134; ++id)
    EXPECT_FALSE(dialog->Item(id)->isVisible()) << "prompt id 0: no choices";
  // On the newest record there is nothing newer to step to; 19126 steps towards the older ones,
  // from 1 to 2 to 3.
  EXPECT_FALSE(dialog->Item(19125)->isEnabled());
  dynamic_cast<QPushButton*>(dialog->Item(19126))->click();
  dynamic_cast<QPushButton*>(dialog->Item(19126))->click();
  EXPECT_EQ(label(19129), "3 of 3");
  EXPECT_FALSE(dialog->Item(19126)->isEnabled()) << "the first record reached";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*dialog, "server_alert"), "");
  // Defer hides it; the window's Alert button brings it back.
  dynamic_cast<QPushButton*>(dialog->Item(2))->click();
  EXPECT_FALSE(dialog->isVisible());
  // Deferring keeps the same dialog, so the pointer stays good and the alert can still be answered
  // afterwards.
  dynamic_cast<QPushButton*>(item_of(doc, 19156))->click();
  EXPECT_TRUE(dialog->isVisible());
  dynamic_cast<QPushButton*>(dialog->Item(1))->click();
  std::vector<std::uint8_t> answer = a->Next();
  ASSERT_EQ(answer.size(), 30u);
  EXPECT_EQ(qv::get_le16(answer.data() + 22), 4u);
  // With no choices on offer the answer still marks one as present, so the job sees a reply with
  // the value 0 and not an empty one.
  EXPECT_EQ(answer[24], 1) << "the value 0 with the choice marked present";
  EXPECT_EQ(qv::get_le16(answer.data() + 25), 0u);
}

TEST_F(JobWindowsWithPeer, AnAlertWithoutRecordsShowsNoDialog) {
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a);
  ASSERT_NE(doc, nullptr);
  auto head = JobMessage(JCM_ALERT, 32, 17);
  qv::put_le16(head.data() + 30, 64);
  a->Send(head);
  a->Send(JobMessage(JCM_ALERT_END, 26, 17));
  // A marker behind the alert: messages are handled in order, so when "after" shows, the end of
  // the alert has been dealt with and a missing dialog is not merely late.
  auto marker = JobMessage(JCM_CURRENT_FILE, 30);
  PutText(marker, 22, "after");
  a->Send(marker);
  ASSERT_TRUE(app_.IdleUntil([&] { return text_of(doc, 19111) == "after"; }));
  // The alert itself is kept; only its dialog is missing.
  ASSERT_NE(doc->PendingAlert(), nullptr);
  EXPECT_EQ(doc->PendingAlert()->Dialog(), nullptr);
}

TEST_F(JobWindowsWithPeer, ProcessWindowKeepsARowPerProcessAndViewsOne) {
  // Plays the process's own status endpoint: its address travels in the start message, and viewing
  // the process must connect there and not to peer_.
  qv::testing::JobPeer process_peer;
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a, qv::jobwin::Kind::kProcess, JOBQ_BACKUP);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->title(), "Backup Job Status");
  auto started = JobMessage(JCM_PROCESS_STARTED, 72, 17, 1);
  qv::put_le16(started.data() + 22, process_peer.Length());
  // The message has 72 - 24 = 48 bytes for the address list, so the copy is capped there.
  std::memcpy(started.data() + 24, process_peer.Address().data(),
              std::min<std::size_t>(process_peer.Address().size(), 48));
  a->Send(started);
  auto status = JobMessage(JCM_PROCESS_STATUS, 200, 17, 1);
  PutText(status, 111, "QVHOST/DATA:");
  a->Send(status);
  // Looks the list up anew on each call, so the polls read its present state.
  auto list = [&] { return dynamic_cast<QListWidget*>(item_of(doc, 19154)); };
  ASSERT_TRUE(
      app_.IdleUntil([&] { return list()->count() == 1 && list()->item(0)->text() == ""; }));
  // Repeating the start of step 1 adds a second entry to the document's state, but the list keeps
  // one row for it. The removal below takes the row and one entry, which leaves one.
  a->Send(started);
  ASSERT_TRUE(app_.IdleUntil([&] { return doc->State().processes.size() == 2; }));
  EXPECT_EQ(list()->count(), 1);
  // View without a selection asks for one; with one it opens a status window.
  list()->setCurrentRow(-1);
  dynamic_cast<QPushButton*>(item_of(doc, 19153))->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Please select an operation to view");
  list()->setCurrentRow(0);
  dynamic_cast<QPushButton*>(item_of(doc, 19153))->click();
  // The connection arriving at this peer shows that the viewed window took its address from the
  // start message.
  auto link = process_peer.Accept();
  ASSERT_NE(link, nullptr);
  link->Check();
  EXPECT_EQ(app_.OpenDocuments(app_.JobStatusTemplate()).size(), 1u);
  a->Send(JobMessage(JCM_PROCESS_REMOVED, 24, 17, 1));
  ASSERT_TRUE(app_.IdleUntil([&] { return list()->count() == 0; }));
  EXPECT_EQ(doc->State().processes.size(), 1u);
}

TEST_F(JobWindowsWithPeer, TranslateWindowGoesWithItsLink) {
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a, qv::jobwin::Kind::kTranslate, 4);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->title(), "Database Translation Job Status");
  // These messages name job 21 although the window was opened for job 17; the fields are filled
  // all the same.
  auto phase = JobMessage(JCM_TRANSLATE_PHASE, 60, 21);
  PutText(phase, 30, "QVHOST/SYS:");
  a->Send(phase);
  auto count = JobMessage(JCM_TRANSLATE_COUNT, 26, 21);
  qv::put_le32(count.data() + 22, 1234);
  a->Send(count);
  ASSERT_TRUE(app_.IdleUntil([&] { return text_of(doc, 19158) == "1234"; }));
  // The phase message leaves the bytes between its head and the text at byte 30 zero, and the
  // window has no name for such a phase.
  EXPECT_EQ(text_of(doc, 19160), "<Unknown Phase>");
  EXPECT_EQ(text_of(doc, 19159), "QVHOST/SYS:");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*frame_of(doc), "translate_window"), "");
  // Unlike a status window, which stays with an error text, this one closes itself when the link
  // fails, so doc is not touched after this send.
  a->Send(JobMessage(JCM_CURRENT_FILE, 300));  // longer than the window takes
  ASSERT_TRUE(app_.IdleUntil([&] { return app_.OpenDocuments(app_.TranslateTemplate()).empty(); }));
  EXPECT_TRUE(boxes.empty()) << "a lost translate link is not shown";
}

TEST_F(JobWindowsWithPeer, MigrateWindowShowsResourceFilesAndCapacityWithoutAbort) {
  std::unique_ptr<qv::testing::PeerLink> a;
  ZQSpinnerStatusDocument* doc = Open(app_, peer_, &a, qv::jobwin::Kind::kMigrate, 5);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->title(), "Migrate Job Status");
  EXPECT_FALSE(item_of(doc, 2)->isVisible());
  auto res = JobMessage(JCM_MIGRATION_RESOURCE, 240, 17);
  // Byte 27 appears in item 19194 and byte 28 in 19193. The 82 is replaced by the 81 of the file
  // message that follows, which is what item 19192 shows.
  res[26] = 82;
  res[27] = 60;
  res[28] = 90;
  PutText(res, 49, "QVHOST/DATA:");
  a->Send(res);
  auto file = JobMessage(JCM_MIGRATION_FILE, 1258, 17);
  file[206] = 81;
  file[229] = 1;
  qv::put_le32(file.data() + 230, 2048);
  PutText(file, 234, "\\OLD\\A.DAT");
  a->Send(file);
  // The file message is the later of the two, so the resource's fields are filled as well once
  // this one is.
  ASSERT_TRUE(app_.IdleUntil([&] { return text_of(doc, 19190) == "1"; }));
  EXPECT_EQ(text_of(doc, 19186), "Active");
  EXPECT_EQ(text_of(doc, 19187), "QVHOST/DATA:");
  EXPECT_EQ(text_of(doc, 19192), "81");
  EXPECT_EQ(text_of(doc, 19193), "90");
  EXPECT_EQ(text_of(doc, 19194), "60");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*frame_of(doc), "migrate_window"), "");
}

TEST_F(JobWindowsWithPeer, OpeningAnOpenJobRaisesItsWindowAndClosingAllEmptiesTheFrame) {
  std::unique_ptr<qv::testing::PeerLink> a, b;
  ASSERT_NE(Open(app_, peer_, &a), nullptr);
  ASSERT_NE(Open(app_, peer_, &b, qv::jobwin::Kind::kProcess, JOBQ_BACKUP), nullptr);
  // The same job number with another submit time is the same job.
  ScopedJob same(JOBQ_RESTORE, 17, 0x11111111);
  // An open job is found by its number, so the null sessions do not matter here; null means that
  // no new document was made.
  EXPECT_EQ(app_.OpenJobStatus(same.job, nullptr, nullptr), nullptr);
  EXPECT_TRUE(app_.OpenDocuments(app_.QueuedJobTemplate()).empty()) << "no second window";
  EXPECT_EQ(app_.main_frame()->mdi()->subWindowList().size(), 2);
  // Closing finishes in later event passes, so the frame is polled until it is empty.
  app_.CloseStatusDocuments();
  ASSERT_TRUE(app_.IdleUntil([&] { return app_.main_frame()->mdi()->subWindowList().empty(); }));
  // A queued-job window needs a session: the opener shows the error and no
  // window stays.
  ScopedJob other(JOBQ_RESTORE, 18);
  // Number 18 is not open, so this call really tries to build a window and fails for want of a
  // session.
  EXPECT_EQ(app_.OpenJobStatus(other.job, nullptr, nullptr), nullptr);
  ASSERT_TRUE(app_.IdleUntil([&] { return app_.main_frame()->mdi()->subWindowList().empty(); }));
}

TEST_F(JobWindows, AFailedConnectionClosesTheHalfOpenedWindow) {
  qv::testing::ScopedHome home;
  qv::testing::StatusApp app;
  ScopedJob job(JOBQ_RESTORE, 3);
  std::string nowhere;
  {
    // Lives just long enough to give a well-formed address list; at the end of the block its
    // listeners are gone and the connection has nobody to reach.
    qv::testing::JobPeer gone;
    nowhere = gone.Address();
  }
  EXPECT_EQ(
      app.OpenSpinnerStatus(job.job, static_cast<std::uint16_t>(nowhere.size()), nowhere.data()),
      nullptr);
  // The window was created before the connection failed, and it leaves the frame only during later
  // passes.
  ASSERT_TRUE(app.IdleUntil([&] { return app.main_frame()->mdi()->subWindowList().empty(); }));
}

TEST_F(JobWindows, TheIdlePassRecordsItsTimeWithoutWindows) {
  qv::testing::ScopedHome home;
  qv::testing::StatusApp app;
  // Set before the first pass, which stores this clock's time: 0 becomes 1000, even with no job
  // window open.
  app.SetNow(fixed_now);
  EXPECT_EQ(app.GetLastIdleTime(), 0);
  app.OnIdle(0);
  EXPECT_EQ(app.GetLastIdleTime(), 1000);
}

TEST_F(JobWindows, SpinChildStylesDropMaximiseAndSizing) {
  // The two inputs join to 0x01CF0000. Taking away maximised (0x01000000), the sizing border
  // (0x00040000) and the maximise box (0x00010000) leaves 0x00CA0000.
  EXPECT_EQ(ZQSpinChildWnd::PreCreateWindow(0x01050000u | 0x00CF0000u),
            0x00CA0000u & ~0x00040000u & ~0x00010000u);
  // A style without those bits passes through unchanged.
  EXPECT_EQ(ZQSpinChildWnd::PreCreateWindow(0x00080000u), 0x00080000u);
}

TEST_F(JobWindows, HsmSwitchReadsItsCatalogEntry) {
  qv::testing::ScopedHome home;
  struct Case {
    const char* text;  // null: no entry
    // Case does not matter, but the whole text must match: a trailing blank switches it off, and
    // so does a catalog without the entry.
    int on;
  } cases[] = {{"TRUE", 1}, {"true", 1}, {"TRUE ", 0}, {"FALSE", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    PATH* dir = PATH_New(1024);
    PATH_SetText(dir, home.path().c_str());
    RSC* catalog = RSC_New(dir, "4.0a");
    if (c.text)
      RSC_AddFallback(catalog, 1, 0x800A2, c.text,
                      static_cast<std::uint16_t>(std::strlen(c.text) + 1));
    RSC* previous = RSC_GetCurrent();
    RSC_SetCurrent(catalog);
    EXPECT_EQ(WAPP_IsHsmEnabled(), c.on) << (c.text ? c.text : "none");
    // The earlier catalog is put back before this one is deleted, so the current one never points
    // to freed memory, neither here nor in the next case.
    RSC_SetCurrent(previous);
    RSC_Delete(catalog);
  }
}

}  // namespace

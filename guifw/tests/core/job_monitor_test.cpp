// The job windows' reading of the job's messages, the messages they write,
// the queued-job window's rules, the pick list's lines and the alert's
// choices, against the layouts of the job channel.
#include "guifw/job_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "jobnet/channel_message.h"
#include "platform/byte_codec.h"

namespace {

using qv::jobwin::Action;
using qv::jobwin::Kind;
using qv::jobwin::WindowState;

// The error code the fakes return for a lookup that finds nothing.
constexpr std::uint32_t kMissing = 0x7F0001;

// A catalog of a few texts; unknown ids fail. Reports are counted.
struct FakeEnv {
  // The key is the pair of message class and id. "Drive Ready" stands under class 7 and the other
  // texts under class 1, so a lookup with the right id but the wrong class fails too.
  std::map<std::pair<int, std::uint32_t>, std::string> texts = {
      {{1, 0x170021}, "Restore"}, {{1, 0x170100}, "Restoring"}, {{7, 0x20}, "Drive Ready"},
      {{1, 0x300}, "Writing"},    {{1, 0x140004}, "4mm DAT"},   {{1, 0x500}, "Available"},
      {{1, 0x600}, "Slot"},       {{1, 0x900}, "Translating"}};
  int reports = 0;
  // The functions capture `this`, so the FakeEnv has to outlive every Env made from it.
  qv::jobwin::Env env() {
    qv::jobwin::Env e;
    // On a miss the caller gets a new error record and `t` is left untouched, which lets a test
    // see whether a failed lookup changed a field.
    e.catalog_text = [this](std::uint16_t cls, std::uint32_t id, std::string* t) -> ERRREC* {
      auto it = texts.find({cls, id});
      if (it == texts.end()) return EH_New(kMissing, nullptr, nullptr);
      *t = it->second;
      return nullptr;
    };
    // The record belongs to the callee here, so it is freed after being counted.
    e.report = [this](ERRREC* r) {
      ++reports;
      EH_Delete(r);
    };
    // An id without a fixed text comes back as its own number, so a wrong id shows up in the
    // compared text.
    e.string = [](std::uint32_t id) {
      return id == 19506   ? std::string("Operation Completed")
             : id == 19516 ? std::string("Active")
                           : std::to_string(id);
    };
    e.operation_name = [](std::uint32_t code) { return "op" + std::to_string(code); };
    return e;
  }
};

// Builds a message whose body starts at offset 22, after the header. Everything else is zero, so a
// body field that a test does not set reads as 0 or as an empty text. Job 0 passes no operation id
// to the header at all.
std::vector<std::uint8_t> msg(std::uint32_t type, std::size_t size, std::uint32_t job = 0,
                              std::uint8_t step = 0) {
  std::vector<std::uint8_t> m(size, 0);
  OPID id{};
  id.job.number = job;
  id.step = step;
  qv::jcm::build_header(m.data(), m.size(), job ? &id : nullptr, type);
  return m;
}
// Copies no terminating zero. The text ends only because the message was zero-filled and is longer
// than the text, and the caller must make sure that the text fits.
void put_text(std::vector<std::uint8_t>& m, std::size_t at, const std::string& t) {
  std::memcpy(m.data() + at, t.data(), t.size());
}

// The Env is made afresh for each message, while the window state and the report count carry over
// from call to call.
Action apply(Kind k, WindowState& s, const std::vector<std::uint8_t>& m, FakeEnv& f,
             std::int64_t now = 1000) {
  return qv::jobwin::apply_message(k, s, m.data(), m.size(), f.env(), now);
}

// One record is fed to two kinds of window. Three catalog ids stand at offsets 22, 26 and 30 and
// the plain texts further on. Each id is looked up separately, so one failure costs only its own
// field.
TEST(JobMonitor, StatusRecordFillsTheFieldsAndAFailedLookupLeavesItsField) {
  FakeEnv f;
  WindowState s;
  s.job_number = 7;
  // A value set beforehand shows that the failed lookup keeps the old text instead of blanking it.
  s.text[19108] = "before";
  auto m = msg(JCM_JOB_STATUS, 384);
  qv::put_le32(m.data() + 22, 0x170021);
  qv::put_le32(m.data() + 26, 0x170100);
  qv::put_le32(m.data() + 30, 0x99);  // unknown state text
  put_text(m, 69, "TAPE-0001");
  put_text(m, 114, "DRIVE0");
  put_text(m, 154, "Session 3");
  put_text(m, 199, "SRV/VOL:");
  EXPECT_EQ(apply(Kind::kStatus, s, m, f), Action::kNone);
  EXPECT_EQ(s.text[19101], "7");
  EXPECT_EQ(s.text[19103], "Restore");
  EXPECT_EQ(s.text[19107], "Restoring");
  EXPECT_EQ(s.text[19108], "before");
  EXPECT_EQ(f.reports, 1);
  EXPECT_EQ(s.text[19106], "TAPE-0001");
  EXPECT_EQ(s.text[19105], "DRIVE0");
  EXPECT_EQ(s.text[19119], "Session 3");
  EXPECT_EQ(s.text[19109], "SRV/VOL:");

  // The process window shows the catalog texts, not the record's texts.
  WindowState p;
  p.job_number = 7;
  // The state id is now a known one, 0x20 in class 7, so the second window can fill all its
  // catalog fields.
  qv::put_le32(m.data() + 30, 0x20);
  apply(Kind::kProcess, p, m, f);
  EXPECT_EQ(p.text[19150], "7");
  EXPECT_EQ(p.text[19172], "Restore");
  EXPECT_EQ(p.text[19173], "Restoring");
  EXPECT_EQ(p.text[19176], "Drive Ready");
  // The test asks for the count because indexing the map would insert an empty entry and hide
  // whether the field had been set.
  EXPECT_EQ(p.text.count(19106), 0u);
}

// The file comes first, so the test can show that a file message creates no path entry. The path
// that follows sets its own field and empties the file, since the old name belongs to the previous
// directory.
TEST(JobMonitor, PathClearsTheFileAndFileAloneLeavesThePath) {
  FakeEnv f;
  WindowState s;
  // The size is the 22 header bytes, the text and at least one zero to end it.
  auto path = msg(JCM_CURRENT_PATH, 23 + 8);
  put_text(path, 22, "\\A\\B");
  auto file = msg(JCM_CURRENT_FILE, 23 + 6);
  put_text(file, 22, "x.txt");
  apply(Kind::kStatus, s, file, f);
  EXPECT_EQ(s.text[19111], "x.txt");
  EXPECT_EQ(s.text.count(19110), 0u);
  apply(Kind::kStatus, s, path, f);
  EXPECT_EQ(s.text[19110], "\\A\\B");
  EXPECT_EQ(s.text[19111], "");
}

// Both messages share one layout, with a text at offset 22 and another at 37. Only the type
// decides whether the pair lands in 19112 and 19113 or in 19114 and 19115. The figures are texts
// already, so "3,456" is shown with its comma as it came.
TEST(JobMonitor, TotalsAreReadFromTheirFields) {
  FakeEnv f;
  WindowState s;
  auto m = msg(JCM_SCHEDULED_TOTALS, 57);
  put_text(m, 22, "12");
  put_text(m, 37, "3,456");
  apply(Kind::kStatus, s, m, f);
  auto r = msg(JCM_REMAINING_TOTALS, 57);
  put_text(r, 22, "2");
  put_text(r, 37, "456");
  apply(Kind::kStatus, s, r, f);
  EXPECT_EQ(s.text[19112], "12");
  EXPECT_EQ(s.text[19113], "3,456");
  EXPECT_EQ(s.text[19114], "2");
  EXPECT_EQ(s.text[19115], "456");
}

TEST(JobMonitor, ATextWithoutItsZeroEndsAtTheMessage) {
  FakeEnv f;
  WindowState s;
  // The size leaves room for exactly the five letters, so the message length is the only thing
  // that can end the text.
  auto m = msg(JCM_CURRENT_FILE, 22 + 5);
  put_text(m, 22, "abcde");  // no terminating zero
  apply(Kind::kStatus, s, m, f);
  EXPECT_EQ(s.text[19111], "abcde");
}

// An elapsed message gives the clock its base, and each tick adds the seconds passed since then:
// 100000 received at 500 reads 27:46:40, and at 503 it reads 27:46:43. The result message clears
// `connected`, after which a tick changes nothing.
TEST(JobMonitor, ResultCompletesAndStopsTheClock) {
  FakeEnv f;
  WindowState s;
  s.connected = true;
  auto e = msg(JCM_ELAPSED, 26);
  qv::put_le32(e.data() + 22, 100000);
  apply(Kind::kStatus, s, e, f, 500);
  EXPECT_EQ(s.text[19116], "27:46:40");
  EXPECT_TRUE(qv::jobwin::tick_elapsed(Kind::kStatus, s, 503));
  EXPECT_EQ(s.text[19116], "27:46:43");
  // The tick's return value tells whether the text changed, so two ticks within one second give
  // one update.
  EXPECT_FALSE(qv::jobwin::tick_elapsed(Kind::kStatus, s, 503)) << "same second";
  EXPECT_EQ(apply(Kind::kStatus, s, msg(JCM_JOB_RESULT, 1051), f), Action::kCompleted);
  EXPECT_EQ(s.text[19107], "Operation Completed");
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(qv::jobwin::tick_elapsed(Kind::kStatus, s, 600));
}

// Being connected is not enough for the clock to run. Neither a state that has had no elapsed
// message nor one that received 0 seconds starts it, and the field is never created.
TEST(JobMonitor, TheClockNeverStartsOnZeroOrWithoutElapsed) {
  FakeEnv f;
  WindowState s;
  s.connected = true;
  EXPECT_FALSE(qv::jobwin::tick_elapsed(Kind::kStatus, s, 10));
  apply(Kind::kStatus, s, msg(JCM_ELAPSED, 26), f, 5);
  EXPECT_FALSE(qv::jobwin::tick_elapsed(Kind::kStatus, s, 10));
  EXPECT_EQ(s.text.count(19116), 0u);
}

// Hours have at least two digits and no upper limit. The largest 32-bit value is 1193046 hours,
// which is 4294965600 seconds, and the remaining 1695 seconds are 28 minutes and 15 seconds.
TEST(JobMonitor, ElapsedFormat) {
  struct Case {
    std::uint32_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},      {59, "00:00:59"},      {3599, "00:59:59"},
               {100000, "27:46:40"}, {360000, "100:00:00"}, {4294967295u, "1193046:28:15"}};
  for (const Case& c : cases) EXPECT_EQ(qv::jobwin::format_elapsed(c.seconds), c.text);
}

// The same type can mean something to one kind of window and nothing to another, so the cases pair
// both. A type that a window does not take gives kNone, just like an unknown one.
TEST(JobMonitor, ActionsOfThePromptAndLinkMessages) {
  FakeEnv f;
  struct Case {
    Kind kind;
    std::uint32_t type;
    Action action;
  } cases[] = {
      {Kind::kStatus, 230, Action::kChallenge},
      {Kind::kTranslate, 230, Action::kChallenge},
      {Kind::kStatus, JCM_PROMPT_DONE, Action::kPromptDone},
      {Kind::kStatus, JCM_ALERT, Action::kAlert},
      {Kind::kTranslate, JCM_ALERT, Action::kAlert},
      {Kind::kStatus, JCM_MEDIA_REQUEST, Action::kMediaRequest},
      {Kind::kMigrate, JCM_MEDIA_REQUEST, Action::kMediaRequest},
      // The translate window takes neither the result nor media requests.
      {Kind::kTranslate, JCM_MEDIA_REQUEST, Action::kNone},
      {Kind::kTranslate, JCM_JOB_RESULT, Action::kNone},
      {Kind::kProcess, JCM_JOB_RESULT, Action::kCompleted},
      {Kind::kStatus, 9999, Action::kNone},
  };
  for (const Case& c : cases) {
    // A fresh state for each case keeps an earlier message, such as a result, from influencing the
    // next.
    WindowState s;
    EXPECT_EQ(apply(c.kind, s, msg(c.type, 60), f), c.action) << c.type;
  }
}

// A process is known by its sequence, the step number in the message's operation id. A started
// message adds an element to `processes` each time it has an address, but a row only if its
// sequence has none yet. A status message fills the row with the name, a tab and the catalog text.
TEST(JobMonitor, ProcessRowsFollowStartedStatusAndRemoved) {
  FakeEnv f;
  WindowState s;
  // The 16-bit value at offset 22 is the length of the address. With 0 there is no address and the
  // message is ignored.
  auto started = [](std::uint8_t seq, std::int16_t length) {
    auto m = msg(JCM_PROCESS_STARTED, 72, 4, seq);
    qv::put_le16(m.data() + 22, static_cast<std::uint16_t>(length));
    return m;
  };
  // The catalog id stands at offset 22 and the name at 111.
  auto status = [](std::uint8_t seq, std::uint32_t id, const std::string& name) {
    auto m = msg(JCM_PROCESS_STATUS, 200, 4, seq);
    qv::put_le32(m.data() + 22, id);
    put_text(m, 111, name);
    return m;
  };
  apply(Kind::kProcess, s, started(1, 0), f);
  EXPECT_TRUE(s.rows.empty()) << "no address: no element, no row";
  EXPECT_TRUE(s.processes.empty());
  apply(Kind::kProcess, s, started(1, 22), f);
  apply(Kind::kProcess, s, started(1, 22), f);
  EXPECT_EQ(s.processes.size(), 2u) << "two elements";
  ASSERT_EQ(s.rows.size(), 1u) << "one row";
  EXPECT_EQ(s.rows[0].text, "Starting Process");
  apply(Kind::kProcess, s, status(1, 0x300, "SRV/VOL:"), f);
  EXPECT_EQ(s.rows[0].text, "SRV/VOL:\tWriting");
  // The id 0x999 is not in the catalog, so the row keeps the name and the tab with nothing after
  // them, and the failure is reported once.
  apply(Kind::kProcess, s, status(2, 0x999, "OTHER:"), f);
  ASSERT_EQ(s.rows.size(), 2u) << "a status of an unknown process adds a row";
  EXPECT_EQ(s.rows[1].text, "OTHER:\t");
  EXPECT_EQ(f.reports, 1);
  apply(Kind::kProcess, s, status(2, 0, "OTHER:"), f);
  EXPECT_EQ(s.rows[1].text, "") << "id 0: empty row text";
  // Sequence 9 has no row, so neither list may shrink.
  apply(Kind::kProcess, s, msg(JCM_PROCESS_REMOVED, 24, 4, 9), f);
  EXPECT_EQ(s.rows.size(), 2u) << "unknown process: nothing changes";
  apply(Kind::kProcess, s, msg(JCM_PROCESS_REMOVED, 24, 4, 1), f);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].sequence, 2);
  EXPECT_EQ(s.processes.size(), 1u) << "the element at the row's index goes";
}

// The limit holds for `processes`, not for `rows`. The message that finds the list full returns
// kListFull and adds no element, yet its row still appears.
TEST(JobMonitor, AFullProcessListStopsPolling) {
  FakeEnv f;
  WindowState s;
  for (std::size_t i = 0; i < qv::jobwin::kProcessLimit; ++i) {
    auto m = msg(JCM_PROCESS_STARTED, 72, 4, static_cast<std::uint8_t>(i));
    qv::put_le16(m.data() + 22, 22);
    ASSERT_EQ(apply(Kind::kProcess, s, m, f), Action::kNone);
  }
  // Sequence 200 must differ from those used in the loop, which run from 0 to kProcessLimit - 1.
  // Otherwise its row would be found rather than added, and the row count below would not grow.
  auto m = msg(JCM_PROCESS_STARTED, 72, 4, 200);
  qv::put_le16(m.data() + 22, 22);
  EXPECT_EQ(apply(Kind::kProcess, s, m, f), Action::kListFull);
  EXPECT_EQ(s.processes.size(), qv::jobwin::kProcessLimit);
  EXPECT_EQ(s.rows.size(), qv::jobwin::kProcessLimit + 1) << "the row is added all the same";
}

// Every file message shows its path and percentage, but only one with its flag set counts towards
// the files and bytes. Two files of 4000000000 bytes make 8000000000, which is more than 32 bits
// can hold, so the sum must be kept in a wider type.
TEST(JobMonitor, MigrationFileCountsOnlyFlaggedFilesPastFourGigabytes) {
  FakeEnv f;
  WindowState s;
  // The percentage stands at offset 206, the flag at 229, the 32-bit size at 230 and the path at
  // 234.
  auto file = [](std::uint8_t flag, std::uint32_t size, std::uint8_t actual) {
    auto m = msg(JCM_MIGRATION_FILE, 1258);
    m[206] = actual;
    m[229] = flag;
    qv::put_le32(m.data() + 230, size);
    put_text(m, 234, "\\DATA\\BIG.DAT");
    return m;
  };
  apply(Kind::kMigrate, s, file(0, 4000000000u, 70), f);
  EXPECT_EQ(s.text[19189], "\\DATA\\BIG.DAT");
  EXPECT_EQ(s.text[19192], "70");
  EXPECT_EQ(s.text.count(19190), 0u);
  apply(Kind::kMigrate, s, file(1, 4000000000u, 65), f);
  apply(Kind::kMigrate, s, file(1, 4000000000u, 60), f);
  EXPECT_EQ(s.text[19190], "2");
  EXPECT_EQ(s.bytes_migrated, 8e9);
  // 8000000000 divided by 1073741824 is 7.4506, shown as 7.451G. Only this part of the text is
  // checked, so the rest of its wording is free.
  EXPECT_NE(s.text[19191].find("7.451G"), std::string::npos) << s.text[19191];
  EXPECT_EQ(s.text[19192], "60");
}

// The three percentages stand at offsets 26, 27 and 28 in both messages, but they do not go to
// fields in rising order: the second goes to 19194 and the third to 19193. The capacity message
// replaces just these, with different values so that a swap would show.
TEST(JobMonitor, MigrationResourceAndCapacity) {
  FakeEnv f;
  WindowState s;
  s.job_number = 12;
  auto r = msg(JCM_MIGRATION_RESOURCE, 260);
  // The operation code is a 16-bit number that the Env turns into a name, here "op5".
  qv::put_le16(r.data() + 22, 5);
  r[26] = 80;
  r[27] = 40;
  r[28] = 90;
  put_text(r, 49, "SRV/DATA:");
  apply(Kind::kMigrate, s, r, f);
  EXPECT_EQ(s.text[19186], "Active");
  EXPECT_EQ(s.text[19183], "12");
  EXPECT_EQ(s.text[19184], "op5");
  EXPECT_EQ(s.text[19187], "SRV/DATA:");
  EXPECT_EQ(s.text[19192], "80");
  EXPECT_EQ(s.text[19194], "40");
  EXPECT_EQ(s.text[19193], "90");
  auto c = msg(JCM_MIGRATION_CAPACITY, 30);
  c[26] = 1;
  c[27] = 2;
  c[28] = 3;
  apply(Kind::kMigrate, s, c, f);
  EXPECT_EQ(s.text[19192], "1");
  EXPECT_EQ(s.text[19194], "2");
  EXPECT_EQ(s.text[19193], "3");
}

// The phase is a catalog id at offset 26, with the volume's text after it at 30. Unlike the ids of
// a status record, an unknown phase gets a fixed text in place of the old one.
TEST(JobMonitor, TranslatePhaseAndCount) {
  FakeEnv f;
  WindowState s;
  s.job_number = 33;
  auto p = msg(JCM_TRANSLATE_PHASE, 210);
  qv::put_le32(p.data() + 26, 0x900);
  put_text(p, 30, "SRV/SYS:");
  apply(Kind::kTranslate, s, p, f);
  EXPECT_EQ(s.text[19162], "33");
  EXPECT_EQ(s.text[19160], "Translating");
  EXPECT_EQ(s.text[19159], "SRV/SYS:");
  qv::put_le32(p.data() + 26, 0x901);
  apply(Kind::kTranslate, s, p, f);
  EXPECT_EQ(s.text[19160], "<Unknown Phase>");
  EXPECT_EQ(f.reports, 0) << "an unknown phase is not reported";
  auto n = msg(JCM_TRANSLATE_COUNT, 26);
  // This count is above 2147483647, so a signed 32-bit reading would print a negative number.
  qv::put_le32(n.data() + 22, 4000000000u);
  apply(Kind::kTranslate, s, n, f);
  EXPECT_EQ(s.text[19158], "4000000000");
}

// Each type is tried in all four windows with a message that ends right after its header, so a
// handler has to check the length before it reads any body field.
TEST(JobMonitor, ShortMessagesReadNothingPastTheirEnd) {
  FakeEnv f;
  for (std::uint32_t type : {206u, 207u, 208u, 209u, 13u, 214u, 412u, 413u, 60u}) {
    for (Kind k : {Kind::kStatus, Kind::kProcess, Kind::kTranslate, Kind::kMigrate}) {
      WindowState s;
      auto m = msg(type, 22);
      apply(k, s, m, f);  // ASan catches a read past the 22 bytes
    }
  }
  WindowState s;
  // The type stands at offset 14, so ten bytes end before it and the message has to be dropped
  // without looking at its type.
  std::uint8_t tiny[10] = {1};
  EXPECT_EQ(qv::jobwin::apply_message(Kind::kStatus, s, tiny, sizeof tiny, f.env(), 0),
            Action::kNone);
}

// The job's number stands at offset 2 and its second value at 6, low byte first, so 0x5A5B5C5D
// appears as 5D 5C 5B 5A. Of `see` only the number, 7, is sent, at offset 10. The type, 14,
// follows at offset 14.
TEST(JobMonitor, FindJobCarriesTheJobsIdentity) {
  JOBID job{42, 0x5A5B5C5D};
  JOBID see{7, 99};
  std::uint8_t m[22];
  qv::jobwin::build_find_job(job, see, m);
  const std::uint8_t want[22] = {1, 0, 42, 0,  0, 0, 0x5D, 0x5C, 0x5B, 0x5A, 7,
                                 0, 0, 0,  14, 0, 0, 0,    0,    0,    0,    0};
  EXPECT_EQ(std::memcmp(m, want, 22), 0);
}

TEST(JobMonitor, JobLocationOnlyWithAWholeAddress) {
  // The signed length stands at offset 26 and the address starts at 28. The bytes of the address
  // are filled with their own offsets.
  auto loc = [](std::int16_t length, std::size_t size) {
    auto m = msg(JCM_JOB_LOCATION, size);
    qv::put_le16(m.data() + 26, static_cast<std::uint16_t>(length));
    for (std::size_t i = 28; i < size; ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
  };
  // An address counts only if its length is positive and all of it lies inside the message. A
  // length of 22 needs 28 + 22 = 50 bytes and 44 needs 72, so 44 in a message of 60 is refused.
  struct Case {
    std::int16_t length;
    std::size_t size;
    bool found;
  } cases[] = {{0, 28, false}, {-1, 76, false}, {22, 50, true}, {44, 72, true}, {44, 60, false}};
  for (const Case& c : cases) {
    auto m = loc(c.length, c.size);
    std::string list;
    EXPECT_EQ(qv::jobwin::read_job_location(m.data(), m.size(), &list), c.found) << c.length;
    if (c.found) {
      EXPECT_EQ(list.size(), static_cast<std::size_t>(c.length));
    }
  }
  auto other = msg(JCM_QUEUE_PATH, 76);
  std::string list;
  EXPECT_FALSE(qv::jobwin::read_job_location(other.data(), other.size(), &list));
}

TEST(JobMonitor, QueueStateTexts) {
  // The position in the table is the state. States 1 to 9 have a text, while 0 and 10, on either
  // side of them, give 0 for no text.
  const std::uint32_t want[] = {0,     19508, 19508, 19508, 19507, 19509,
                                19508, 19509, 19509, 19509, 0};
  for (int state = 0; state <= 10; ++state)
    EXPECT_EQ(qv::jobwin::queue_state_string(state), want[state]) << state;
}

// A reading is due once `now` reaches `next`, which then moves to two seconds later. The start
// value 1 is long past at 100, so the first call is due at once and sets 102. The value 0 means
// that polling is stopped, whatever the time.
TEST(JobMonitor, QueueIsReadAtOnceThenEveryTwoSeconds) {
  std::int64_t next = 1;
  const struct {
    std::int64_t now;
    int due;
  } steps[] = {{100, 1}, {100, 0}, {101, 0}, {102, 1}, {103, 0}, {104, 1}, {110, 1}};
  for (const auto& s : steps) EXPECT_EQ(qv::jobwin::is_poll_due(&next, s.now), s.due) << s.now;
  std::int64_t stopped = 0;
  EXPECT_EQ(qv::jobwin::is_poll_due(&stopped, 500), 0);
}

// Types 2 and 3 share the status window, and the other three have one of their own.
TEST(JobMonitor, ServiceTypesChooseTheirWindows) {
  EXPECT_EQ(qv::jobwin::kind_for_service(1), Kind::kProcess);
  EXPECT_EQ(qv::jobwin::kind_for_service(2), Kind::kStatus);
  EXPECT_EQ(qv::jobwin::kind_for_service(3), Kind::kStatus);
  EXPECT_EQ(qv::jobwin::kind_for_service(4), Kind::kTranslate);
  EXPECT_EQ(qv::jobwin::kind_for_service(5), Kind::kMigrate);
}

// An answer carries either a choice or a command. Offset 24 marks a choice, with its value at 25,
// and offset 27 marks a command, with its value at 28. The twelve bytes of the operation id are
// copied unchanged to offset 2.
TEST(JobMonitor, AnswerAndCancelLayouts) {
  const std::uint8_t opid[12] = {9, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0};
  std::uint8_t a[30];
  // The low 16 bits of 0x10007 are 7, which is what stands at offset 22.
  qv::jobwin::build_answer(opid, 0x10007, std::uint16_t{0x1234}, std::nullopt, a);
  const std::uint8_t want[30] = {1, 0, 9, 0, 0, 0, 1, 2, 3, 4, 5,    0,    0, 0, 200,
                                 0, 0, 0, 0, 0, 0, 0, 7, 0, 1, 0x34, 0x12, 0, 0, 0};
  EXPECT_EQ(std::memcmp(a, want, 30), 0);
  qv::jobwin::build_answer(opid, 3, std::nullopt, qv::jobwin::kCommandAbort, a);
  EXPECT_EQ(a[24], 0) << "abort: no choice";
  EXPECT_EQ(a[27], 1);
  EXPECT_EQ(qv::get_le16(a + 28), 27);
  std::uint8_t c[30];
  qv::jobwin::build_cancel(c);
  // A cancel names no job: apart from the leading 1 and the type 211 at offset 14, all thirty
  // bytes are zero.
  std::uint8_t zero[30] = {1, 0};
  zero[14] = 211;
  EXPECT_EQ(std::memcmp(c, zero, 30), 0);
}

// Builds one line of a media list. Bytes 23 to 25 govern the buttons, with 24 off, and the counts
// at 40 and 44 are always 12 and 3. The detail text starts at 126, which leaves 40 bytes for it in
// a message of 166.
std::vector<std::uint8_t> item(std::uint32_t type, std::uint32_t value, std::uint16_t media,
                               std::uint32_t status, std::uint32_t location,
                               const std::string& name, const std::string& detail) {
  auto m = msg(type, 166);
  m[23] = 1;
  m[24] = 0;
  m[25] = 1;
  qv::put_le32(m.data() + 26, value);
  qv::put_le16(m.data() + 30, media);
  qv::put_le32(m.data() + 32, status);
  qv::put_le32(m.data() + 36, location);
  qv::put_le32(m.data() + 40, 12);
  qv::put_le32(m.data() + 44, 3);
  put_text(m, 48, name);
  put_text(m, 126, detail);
  return m;
}

// Columns are joined by tabs, and an empty column keeps its tab so that the later ones stay in
// place. Media 4 is looked up as 0x140004. Media 0 and location 0 mean that there is nothing to
// look up, so they leave a gap without a report, whereas the unknown status 0x501 leaves one and
// is reported. In counts mode the two counts replace the status.
TEST(JobMonitor, PickListLines) {
  FakeEnv f;
  struct Case {
    std::uint16_t media;
    std::uint32_t status, location;
    bool counts;
    const char* line;
    int reports;
  } cases[] = {
      {4, 0x500, 0x600, false, "TAPE-1\tAvailable\t4mm DAT\tSlot 3", 0},
      {0, 0x500, 0, false, "TAPE-1\tAvailable\t\t3", 0},
      {4, 0x501, 0, false, "TAPE-1\t\t4mm DAT\t3", 1},
      {4, 0x500, 0x600, true, "TAPE-1\t12\t3\t4mm DAT\tSlot 3", 0},
  };
  for (const Case& c : cases) {
    f.reports = 0;
    auto m = item(204, 1, c.media, c.status, c.location, "TAPE-1", "3");
    const auto it = qv::jobwin::read_media_item(m.data(), m.size());
    EXPECT_EQ(qv::jobwin::pick_list_line(it, c.counts, f.env()), c.line);
    EXPECT_EQ(f.reports, c.reports);
  }
  EXPECT_EQ(qv::jobwin::pick_list_heading(true), 19512u);
  // There is one stop for each tab in a line: three normally, and four in counts mode, where two
  // counts take the place of one status.
  EXPECT_EQ(qv::jobwin::pick_list_tabs(false), (std::vector<int>{130, 170, 250}));
  EXPECT_EQ(qv::jobwin::pick_list_tabs(true), (std::vector<int>{130, 160, 190, 270}));
}

TEST(JobMonitor, PickButtonsFollowTheItemsBytes) {
  auto m = item(204, 1, 0, 0, 0, "T", "");
  auto b = qv::jobwin::pick_buttons(qv::jobwin::read_media_item(m.data(), m.size()));
  EXPECT_TRUE(b.export_import);
  EXPECT_FALSE(b.eject) << "byte 24 = 0 disables Eject";
  EXPECT_TRUE(b.learn_clear);
}

// The opening message gives the sequence and whether commands are allowed. After that Feed returns
// false until the end message arrives, so a caller keeps receiving as long as it does. A single
// item of type 218 is enough to switch the list to counts mode.
TEST(JobMonitor, MediaPromptCollectsItemsUntilItsEnd) {
  auto head = msg(JCM_MEDIA_REQUEST, 27, 4);
  // 65541 needs more than 16 bits, which shows that the sequence is read in full.
  qv::put_le32(head.data() + 22, 65541);
  head[26] = 1;
  qv::jobwin::PromptCollector c(qv::jobwin::PromptCollector::Kind::kMedia, head.data(),
                                head.size());
  EXPECT_EQ(c.sequence(), 65541u);
  EXPECT_TRUE(c.commands_allowed());
  EXPECT_FALSE(c.Feed(item(204, 1, 0, 0, 0, "A", "").data(), 166));
  EXPECT_FALSE(c.Feed(msg(JCM_CURRENT_FILE, 30).data(), 30)) << "other types are dropped";
  EXPECT_FALSE(c.counts_mode());
  EXPECT_FALSE(c.Feed(item(218, 2, 0, 0, 0, "B", "").data(), 166));
  EXPECT_TRUE(c.counts_mode());
  EXPECT_TRUE(c.Feed(msg(JCM_MEDIA_REQUEST_END, 26).data(), 26));
  EXPECT_EQ(c.items().size(), 2u);
  // The limit is the size of a whole item message, so a buffer of this size can take any line of
  // the list.
  EXPECT_EQ(c.receive_limit(), 166u);
}

// The opening message holds the prompt's id at offset 26 and the largest record length at 30. The
// header is added to that length, so 71 gives a receive limit of 93. The records that follow are
// linked in the order in which they arrive.
TEST(JobMonitor, AlertPromptRebuildsItsRecords) {
  auto head = msg(JCM_ALERT, 32, 4);
  qv::put_le32(head.data() + 22, 3);
  qv::put_le32(head.data() + 26, 0xD0001);
  qv::put_le16(head.data() + 30, 71);
  qv::jobwin::PromptCollector c(qv::jobwin::PromptCollector::Kind::kAlert, head.data(),
                                head.size());
  EXPECT_EQ(c.prompt_id(), 0xD0001u);
  EXPECT_EQ(c.receive_limit(), 22u + 71u);
  for (std::uint32_t code : {0x170001u, 0x170002u}) {
    // No application name, no operation id, the code, family, errno, time,
    // address, no format.
    auto m = msg(JCM_ALERT_RECORD, 22 + 32);
    qv::put_le32(m.data() + 22 + 14, code);
    qv::put_le32(m.data() + 22 + 22, 400000000);
    EXPECT_FALSE(c.Feed(m.data(), m.size()));
  }
  EXPECT_TRUE(c.Feed(msg(JCM_ALERT_END, 26).data(), 26));
  // TakeRecords hands the chain to the caller, which therefore frees it at the end.
  ERRREC* chain = c.TakeRecords();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->code, 0x170001u);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->code, 0x170002u);
  EH_Delete(chain);
}

TEST(JobMonitor, AlertChoicesFollowTheCatalogChain) {
  // Prompt records: id -> (text id, value, next).
  std::map<std::uint32_t, std::tuple<std::uint32_t, std::uint16_t, std::uint32_t>> records = {
      {10, {100, 1, 11}}, {11, {101, 2, 12}}, {12, {102, 3, 13}}, {13, {103, 4, 14}},
      {14, {104, 5, 0}},  {20, {100, 7, 21}}, {21, {999, 8, 0}},  {30, {100, 9, 31}}};
  std::map<std::uint32_t, std::string> texts = {
      {100, "Retry"}, {101, "Skip"}, {102, "Abort"}, {103, "Ignore"}, {104, "Fifth"}};
  // Writes a 28-byte record with the text id at offset 0, the value at 10 and the id of the next
  // record at 24, where 0 ends the chain.
  auto read_record = [&](std::uint32_t id, std::uint8_t r[28]) -> ERRREC* {
    auto it = records.find(id);
    if (it == records.end()) return EH_New(kMissing, nullptr, nullptr);
    std::memset(r, 0, 28);
    qv::put_le32(r, std::get<0>(it->second));
    qv::put_le16(r + 10, std::get<1>(it->second));
    qv::put_le32(r + 24, std::get<2>(it->second));
    return nullptr;
  };
  auto read_text = [&](std::uint32_t id, std::string* t) -> ERRREC* {
    auto it = texts.find(id);
    if (it == texts.end()) return EH_New(kMissing, nullptr, nullptr);
    *t = it->second;
    return nullptr;
  };
  // Prompt 10 starts a chain of five, of which four are taken. Prompt 20 keeps its first choice,
  // and the missing text 999 of the second ends the chain and sets the flag. Prompt 30 points to a
  // record that does not exist, which also ends the chain but leaves the flag clear. Prompts 0 and
  // 99 have no record and give no choices.
  struct Case {
    std::uint32_t prompt;
    std::vector<std::uint16_t> values;
    bool text_failed;
  } cases[] = {{0, {}, false},
               {10, {1, 2, 3, 4}, false},
               {20, {7}, true},
               {30, {9}, false},
               {99, {}, false}};
  for (const Case& c : cases) {
    // It starts as true so that the cases expecting false prove that the function writes it.
    bool failed = true;
    auto got = qv::jobwin::alert_choices(c.prompt, read_record, read_text, &failed);
    std::vector<std::uint16_t> values;
    for (const auto& ch : got) values.push_back(ch.value);
    EXPECT_EQ(values, c.values) << c.prompt;
    EXPECT_EQ(failed, c.text_failed) << c.prompt;
  }
}

}  // namespace

// The System Messages window's listing over real Status Databases written by
// the error manager: the lines and their order (newest chains first and
// oldest first), the filter's conditions, batches of 50, damaged records,
// the filter dialog's choices, the walk along a chain and where an
// attachment may be opened from.
#include "console/message_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/tests/status_fixture.h"
#include "consoledata/status_database.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/testing/db_testing.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"
#include "services/date_format.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;

// Returns a default filter after `set` has changed it, so a table row states just the conditions
// it turns on and the rest keep their defaults.
template <typename Set>
ZQMessageFilter Make(Set set) {
  ZQMessageFilter f;
  set(f);
  return f;
}

// Codes whose catalog classes differ: DB-35 (an error), ZOR-6 (a note).
constexpr std::uint32_t kDbError = 0x80023;

// The base fixture supplies Report, Open and listing_. Tests that need records report them before
// Open, and then judge the listing by the text of its lines.
class MessageListing : public qv::testing::StatusFixture {
 protected:
  // Every line of the listing, read batch by batch.
  std::vector<std::string> All() {
    // Reading restarts from the beginning here, so All() can be called again after a change of
    // order or filter without doubling the lines.
    listing_->ResetRead();
    int more = 1;
    while (more) EH_Delete(listing_->ReadBatch(&more));
    std::vector<std::string> out;
    for (const ZQMessageEntry& e : listing_->Entries()) out.push_back(e.line);
    return out;
  }
  // The code column of each line (with its indent kept as a mark).
  std::vector<std::string> Codes() {
    std::vector<std::string> out;
    // The code stands between the second and third tab. A follow-up line begins with three spaces,
    // which become a mark of two: a DB-3 follow-up comes back as "  DB-3", a primary record as
    // "DB-3".
    for (const std::string& line : All()) {
      const auto a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
      out.push_back((line.rfind("   ", 0) == 0 ? "  " : "") + line.substr(b + 1, c - b - 1));
    }
    return out;
  }
};

TEST_F(MessageListing, AChainShowsItsPrimaryRecordFirstAndItsFollowUpsIndentedInBothOrders) {
  // The codes are given from the first cause to the primary record, so 0x80004 is the one listed
  // first for this chain and 0x80001 the last.
  Report("BRASTEL", 17, {0x80001, 0x80002, 0x80003, 0x80004});
  Report("GORLIND", 18, {0x80005});
  ASSERT_NO_FATAL_FAILURE(Open());
  // The chain's last record is its primary one; the first cause is link 3.
  const std::vector<std::string> newest = {"DB-5", "DB-4", "  DB-3", "  DB-2", "  DB-1"};
  EXPECT_EQ(Codes(), newest);
  // Toggling reverses the order of the chains but not the order inside one: DB-4 still comes
  // before its follow-ups when the oldest chain leads.
  listing_->ToggleOrder();
  const std::vector<std::string> oldest = {"DB-4", "  DB-3", "  DB-2", "  DB-1", "DB-5"};
  EXPECT_EQ(Codes(), oldest);
  // The whole line of a primary record.
  listing_->ToggleOrder();
  const std::string first = All()[1];
  EXPECT_NE(first.find(": \tBRASTEL\tDB-4\t"), std::string::npos) << first;
  // The job number is the last column and has no tab after it, so the text from the last tab on
  // must be exactly the number.
  EXPECT_EQ(first.substr(first.rfind('\t')), "\t17") << first;
  EXPECT_EQ(first.rfind("UNKNOWN", 0), std::string::npos) << first;
}

TEST_F(MessageListing, TheFilterConditionsSelectTheirRecordsAndTheOpenersJobStays) {
  Report("BRASTEL", 17, {kDbError, 0x80002});
  Report("GORLIND", 18, {0x6B0019});
  Report("BRASTEL", 19, {0x80003});
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Case {
    // The name appears in a failure through SCOPED_TRACE, since every case runs the same checks.
    const char* name;
    ZQMessageFilter filter;
    std::vector<std::string> codes;
  } cases[] = {
      {"none", {}, {"DB-3", "JOBQ-25", "DB-2", "  DB-35"}},
      {"primary only",
       Make([](ZQMessageFilter& f) { f.primaryOnly = true; }),
       {"DB-3", "JOBQ-25", "DB-2"}},
      {"application",
       Make([](ZQMessageFilter& f) {
         f.applicationOn = true;
         f.application = "GORLIND";
       }),
       {"JOBQ-25"}},
      {"error module",
       Make([](ZQMessageFilter& f) {
         f.moduleOn = true;
         // Module 107 is 0x6B, the upper half of the code 0x6B0019 reported above, whose lower
         // half 0x19 gives the 25 of JOBQ-25.
         f.module = 107;
       }),
       {"JOBQ-25"}},
      {"job",
       Make([](ZQMessageFilter& f) {
         f.jobOn = true;
         f.job = 17;
       }),
       {"DB-2", "  DB-35"}},
      {"job and primary",
       Make([](ZQMessageFilter& f) {
         f.primaryOnly = true;
         f.jobOn = true;
         f.job = 17;
       }),
       {"DB-2"}},
      {"nothing passes",
       Make([](ZQMessageFilter& f) {
         f.jobOn = true;
         f.job = 99;
       }),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole filter is replaced, so no condition of the case before can leak into this one.
    // Changing it goes together with ApplyFilter, which the next step calls.
    listing_->Filter() = c.filter;
    listing_->ApplyFilter();
    EXPECT_EQ(Codes(), c.codes);
  }
  // Opened for job 18: Disable keeps the opener's job; other conditions go.
  listing_->SetJobFilter(18);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"JOBQ-25"}));
  listing_->Filter().primaryOnly = true;
  listing_->Filter().applicationOn = true;
  // Job 18 was reported by GORLIND alone, so adding BRASTEL to the opener's job condition leaves
  // no record that meets both.
  listing_->Filter().application = "BRASTEL";
  listing_->ApplyFilter();
  EXPECT_TRUE(Codes().empty());
  // Clearing switches the dialog's conditions off for the listing without resetting their fields,
  // so the job 18 record is back while applicationOn still reads true.
  listing_->ClearFilter();
  EXPECT_EQ(Codes(), (std::vector<std::string>{"JOBQ-25"}));
  EXPECT_TRUE(listing_->Filter().applicationOn) << "the filter keeps its settings";
  // Opened for job 0: no job condition.
  listing_->SetJobFilter(0);
  // All four records are back, the follow-up DB-35 among them, although primaryOnly and
  // applicationOn are still set in the filter: those settings are not in force after ClearFilter.
  EXPECT_EQ(Codes().size(), 4u);
}

TEST_F(MessageListing, SeverityIsComparedForEquality) {
  // Severities of the catalog's classes of these codes.
  Report("BRASTEL", 1, {kDbError});
  ASSERT_NO_FATAL_FAILURE(Open());
  // The expected severity is asked of the error library through a throwaway record instead of
  // being written here, so the test follows the catalog's class for this code.
  ERRREC* probe = EH_New(kDbError, nullptr, nullptr);
  const std::uint16_t severity = EH_Severity(probe);
  EH_Delete(probe);
  ASSERT_NE(severity, 0);
  for (std::uint16_t s :
       {ZQ_SEVERITY_NOTE, ZQ_SEVERITY_WARNING, ZQ_SEVERITY_ERROR, ZQ_SEVERITY_INTERNAL}) {
    SCOPED_TRACE(s);
    listing_->Filter() = Make([s](ZQMessageFilter& f) {
      f.severityOn = true;
      f.severity = s;
    });
    listing_->ApplyFilter();
    // Just the matching severity may list the record. A filter that meant "this severity or worse"
    // would list it for more than one of the four values and fail here.
    EXPECT_EQ(All().size(), s == severity ? 1u : 0u);
  }
}

TEST_F(MessageListing, FiftyRecordsFillOneBatchAndTheNextFindsTheEnd) {
  for (int i = 0; i < 50; ++i) Report("BRASTEL", 1, {0x80001});
  ASSERT_NO_FATAL_FAILURE(Open());
  // A batch that stops because it is full can't tell whether more records follow, so it leaves
  // `more` at 1 after exactly 50. The second call finds the end, adds no line and sets it to 0.
  int more = 1;
  EH_Delete(listing_->ReadBatch(&more));
  EXPECT_EQ(listing_->Entries().size(), 50u);
  EXPECT_EQ(more, 1);
  EH_Delete(listing_->ReadBatch(&more));
  EXPECT_EQ(listing_->Entries().size(), 50u);
  EXPECT_EQ(more, 0);
}

TEST_F(MessageListing, ARecordWithoutAnApplicationShowsUnknown) {
  // A code the catalog does not know, reported without an application.
  EHMGR_SetApplicationName(manager_, "");
  // The manager takes the new record over and frees it, so the test must not delete it.
  EHMGR_ReportAndFree(manager_, EH_New(0x7FFF0001, nullptr, nullptr));
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto lines = All();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": \t<Unknown>\t"), std::string::npos) << lines[0];
}

TEST_F(MessageListing, ADamagedRecordIsOneLineAndTheRestStillShows) {
  Report("BRASTEL", 1, {0x80001});
  Report("BRASTEL", 2, {0x80002});
  Report("BRASTEL", 3, {0x80003});
  ASSERT_NO_FATAL_FAILURE(Open());
  {
    // The middle record's lengths no longer fit its bytes.
    ASSERT_EQ(EH_Consume(DB_Lock(reader_.Database())), 0u);
    // The cursor follows the link key. First and then Next put it on the second of the three
    // records, the one reported as DB-2.
    DBSTATUS* r = DBSTATUS_New(reader_.Database(), STATUSDB_KEY_LINK);
    ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_First, DBKEY_Next)), 0u);
    ASSERT_EQ(EH_Consume(DBREC_Search(r, DBKEY_Next, DBKEY_Next)), 0u);
    // A format length of 250 claims more text than the record holds, which is what makes it
    // unreadable; its key is left alone, so the listing still comes across it.
    r->current->data[dbstatus::kFormatLength] = 250;
    ASSERT_EQ(EH_Consume(DBREC_Write(r)), 0u);
    DBREC_Free(r);
    ASSERT_EQ(EH_Consume(DB_Unlock(reader_.Database())), 0u);
  }
  const auto lines = All();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("DB-3"), std::string::npos);
  // The damaged line keeps the usual columns, with DB-98 standing where the record's own code
  // would be, so code that splits lines by tabs still works on it.
  EXPECT_EQ(lines[1].rfind("DAMAGED: \tRecord cannot be read\tDB-98\t", 0), 0u) << lines[1];
  EXPECT_TRUE(listing_->Entries()[1].damaged);
  EXPECT_NE(lines[2].find("DB-1"), std::string::npos);
  // Its detail cannot be shown; the others' can.
  ERRREC* record = nullptr;
  ERRREC* err = listing_->ReadEntry(1, &record);
  EXPECT_NE(err, nullptr);
  EH_Delete(err);
  EH_Delete(record);
  EXPECT_EQ(EH_Consume(listing_->ReadEntry(2, &record)), 0u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->code, 0x80001u);
  EH_Delete(record);
}

TEST_F(MessageListing, TheChainOfAnEntryIsReadWholeAndWalkedFromItsPrimaryRecord) {
  Report("BRASTEL", 5, {0x80001, 0x80002, 0x80003});
  ASSERT_NO_FATAL_FAILURE(Open());
  All();
  ERRREC* chain = nullptr;
  // From a follow-up line as from the primary one.
  for (std::size_t line : {0u, 2u}) {
    ASSERT_EQ(EH_Consume(listing_->ReadEntryChain(line, &chain)), 0u);
    qv::console::ChainWalk walk(chain);
    EXPECT_EQ(walk.Count(), 3);
    EXPECT_EQ(walk.PositionText(), "1 of 3");
    EXPECT_EQ(walk.Current()->code, 0x80003u);
    EXPECT_FALSE(walk.HasPrevious());
    walk.Next();
    walk.Next();
    EXPECT_EQ(walk.PositionText(), "3 of 3");
    EXPECT_EQ(walk.Current()->code, 0x80001u);
    EXPECT_FALSE(walk.HasNext());
    // A further step at the end must be harmless: the position stays 3 and the heading still names
    // DB-1.
    walk.Next();
    EXPECT_EQ(walk.Position(), 3);
    EXPECT_NE(walk.Heading().find("DB-1"), std::string::npos);
    // ChainWalk doesn't take the chain over. The test frees it, and the walk must not be used
    // afterwards.
    EH_Delete(chain);
  }
  // A record without follow-ups is a chain of one, with no neighbour on either side.
  ERRREC* one = EH_New(0x80001, nullptr, nullptr);
  qv::console::ChainWalk single(one);
  EXPECT_EQ(single.PositionText(), "1 of 1");
  EXPECT_FALSE(single.HasNext());
  EXPECT_FALSE(single.HasPrevious());
  EH_Delete(one);
}

TEST_F(MessageListing, AnAttachmentOpensOnlyFromTheAttachmentDirectoryByItsPlainName) {
  const std::string report = home_.sub("report.txt");
  std::ofstream(report) << "the job's report\n";
  EHMGR_SetApplicationName(manager_, "BRASTEL");
  ERRREC* e = EH_New(0x80001, nullptr, nullptr);
  // The file is attached before the record is reported, because reporting hands the record to the
  // manager, which frees it.
  ASSERT_EQ(EH_AttachFile(e, report.c_str(), 0), 0);
  EHMGR_ReportAndFree(manager_, e);
  ASSERT_NO_FATAL_FAILURE(Open());
  All();
  ERRREC* record = nullptr;
  ASSERT_EQ(EH_Consume(listing_->ReadEntry(0, &record)), 0u);
  // The path is worked out from the record as read back from the database, so it names the stored
  // attachment and not the report.txt it was made from.
  const std::string path = qv::console::AttachmentPath(reader_.Database(), record);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_) / "ATTACH");
  EXPECT_EQ(fs::path(path).extension(), ".ATT");
  // The same name turned into a link elsewhere, or a path outside.
  fs::remove(path);
  // The stored file had to be removed first, as a link can't be created over an existing name. The
  // link's target exists and is readable, so the empty answer comes from its being a link.
  fs::create_symlink(report, path);
  EXPECT_EQ(qv::console::AttachmentPath(reader_.Database(), record), "");
  // With the link gone too, the name is right but no file is there, and that also gives an empty
  // path.
  fs::remove(path);
  EXPECT_EQ(qv::console::AttachmentPath(reader_.Database(), record), "");
  PATH_SetText(record->attachment, report.c_str());
  EXPECT_EQ(qv::console::AttachmentPath(reader_.Database(), record), "");
  // This path begins with the attachment directory but climbs out of it through "..", so comparing
  // the beginning of the text would not be enough.
  PATH_SetText(record->attachment, (dir_ + "/ATTACH/../report.txt").c_str());
  EXPECT_EQ(qv::console::AttachmentPath(reader_.Database(), record), "");
  // The title is built from the record's code and job and doesn't need an attachment that can be
  // opened; the path set just above was refused.
  EXPECT_NE(qv::console::AttachmentTitle(record).find("  Code:DB-1  Job ID:"), std::string::npos);
  EH_Delete(record);
}

TEST_F(MessageListing, TimesAreShortDatesWithSecondsAndTheirMarkers) {
  // Times count seconds from 1970 and the expected texts are in UTC, month first: 1041480306 is 2
  // January 2003, 04:05:06. The second value falls at 13:00:09 and checks the 12-hour form with
  // "pm".
  EXPECT_EQ(ZQMessageTime(1041480306), "01-02-03 04:05:06am");
  EXPECT_EQ(ZQMessageTime(1798376409), "12-27-26 01:00:09pm");
  EXPECT_EQ(ZQMessageTime(1798376409, false), "12-27-26 01:00pm");
}

TEST(MessageFilterChoices, TheDialogsListsAndFieldsFollowTheFilter) {
  using namespace qv::console;
  // The position in this list is the index expected below, with "ALL" at 0 as the answer when no
  // module fits. The order matters for names that begin alike.
  const std::vector<std::string> modules = {"ALL",        "ZORBACK.EXE",  "ZORBOP.EXE",
                                            "ZORDBM.EXE", "ZORREST.EXE",  "ZORUTIL.EXE",
                                            "ZOR.EXE",    "ZORMEDIA.EXE", "ZORJSRVR.EXE"};
  struct Case {
    ZQMessageFilter filter;
    // Expected positions in the two lists; 0 is the choice without a condition. Severity 4 gives 3
    // and 8 gives 4, while 3 matches no choice and falls back to 0.
    int severity, module;
    std::string job;
  } cases[] = {
      {{}, 0, 0, ""},
      {Make([](ZQMessageFilter& f) {
         f.severityOn = true;
         f.severity = 4;
       }),
       3, 0, ""},
      {Make([](ZQMessageFilter& f) {
         f.severityOn = true;
         f.severity = 8;
       }),
       4, 0, ""},
      {Make([](ZQMessageFilter& f) {
         f.severityOn = true;
         f.severity = 3;
       }),
       0, 0, ""},
      {Make([](ZQMessageFilter& f) {
         f.applicationOn = true;
         // Letter case and the ".EXE" ending don't matter: "zorrest" finds ZORREST.EXE at index 4.
         f.application = "zorrest";
       }),
       0, 4, ""},
      {Make([](ZQMessageFilter& f) {
         f.applicationOn = true;
         // The first entry that begins with the name wins, so "ZOR" gives ZORBACK.EXE at 1 and not
         // ZOR.EXE at 6.
         f.application = "ZOR";
       }),
       0, 1, ""},
      {Make([](ZQMessageFilter& f) {
         f.applicationOn = true;
         f.application = "BRASTEL";
       }),
       0, 0, ""},
      {Make([](ZQMessageFilter& f) {
         f.jobOn = true;
         f.job = 65535;
       }),
       0, 0, "65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeverityIndex(c.filter), c.severity);
    EXPECT_EQ(ApplicationIndex(c.filter, modules), c.module);
    EXPECT_EQ(JobText(c.filter), c.job);
  }
  // The way back from a list position to a filter value: position 0 stands for no severity, and
  // position 3 gives the value that was shown at 3 above.
  EXPECT_EQ(SeverityValue(0), 0);
  EXPECT_EQ(SeverityValue(3), ZQ_SEVERITY_ERROR);
  // Each text is set on a filter that already asks for job 7. Empty text is accepted, turns the
  // condition off and keeps the 7; refused text such as "65536", one past the 16-bit range,
  // changes nothing. "0012" is read as decimal 12, not octal.
  struct Job {
    const char* text;
    bool ok, on;
    std::uint16_t value;
  } jobs[] = {{"", true, false, 7},      {"12", true, true, 12},    {"65535", true, true, 65535},
              {"65536", false, true, 7}, {"1 2", false, true, 7},   {"-3", false, true, 7},
              {"0012", true, true, 12},  {"999999", false, true, 7}};
  for (const Job& j : jobs) {
    SCOPED_TRACE(j.text);
    ZQMessageFilter f = Make([](ZQMessageFilter& f) {
      f.jobOn = true;
      f.job = 7;
    });
    EXPECT_EQ(SetJobText(&f, j.text), j.ok);
    EXPECT_EQ(f.jobOn, j.on);
    EXPECT_EQ(f.job, j.value);
  }
  const auto entries = ErrorModuleEntries();
  // The count includes "ALL" at the front. Each entry pairs a name with a module number, and the
  // entry at 8 is DB, the module of the 0x8xxxx codes used above.
  ASSERT_EQ(entries.size(), 137u);
  EXPECT_EQ(entries[0].first, "ALL");
  EXPECT_EQ(entries[8].second, 8);
  EXPECT_EQ(entries[8].first, "DB");
}

}  // namespace

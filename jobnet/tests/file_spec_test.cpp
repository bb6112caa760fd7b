// Include and exclude file specs and their date ranges (the fixture runs
// in UTC).
#include "jobnet/file_spec.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/tests/job_parm_support.h"

namespace {

using qv::testing::codes;
using Codes = std::vector<std::uint32_t>;

// Parses file spec options into parameter sets and compares the resulting include or exclude
// entry, or the chain of error codes, with what is expected. Expected times are computed here as
// UTC seconds, which agrees with the parser because the fixture runs in UTC. Each test builds its
// own set and chooses a name space before the first spec. The last test follows the ownership of
// the lists as they leave the set and come back.
std::uint32_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm t = qv::testing::local_tm(y, mo, d, h, mi, s);
  return static_cast<std::uint32_t>(timegm(&t));
}

// Gives 23:59:59 of the current UTC day, the end that a range without a second date is expected to
// get.
std::uint32_t end_of_today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return utc(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 23, 59, 59);
}

class FileSpecs : public qv::testing::JobParmFixture {
 protected:
  // A restore set (dates allowed) or a backup set, in the DOS name space.
  JOBPARM_BASE* make(bool dates) {
    JOBPARM_BASE* set = dates ? static_cast<JOBPARM_BASE*>(CMD_NewRestoreParams())
                              : static_cast<JOBPARM_BASE*>(CMD_NewBackupParams());
    // The name space is set before any spec is parsed, so that the paths in the table are read by
    // DOS rules.
    EXPECT_EQ(set->ParseArgument("/SNDOS"), 1);
    return set;
  }
  // Copies the entry out of the list, so the result can be examined without holding a pointer into
  // the list.
  static JOBPARM_FILESPEC spec_at(CL* list, std::uint32_t i) {
    JOBPARM_FILESPEC spec;
    EXPECT_EQ(EH_Consume(CL_Get(list, i, &spec)), 0u);
    return spec;
  }
};

struct SpecCase {
  const char* option;
  bool dates;
  // An empty list means that the option must be accepted. Rows with errors leave the fields after
  // this one at their defaults, since nothing is stored to compare them with.
  Codes errors;
  const char* path = nullptr;  // include (or exclude) path when accepted
  bool include = true;
  std::uint32_t wildcard = 0;
  // Expected ends of the range in seconds. Rows without dates give `floor` for both.
  std::uint32_t from = 0, to = 0;
};

TEST_F(FileSpecs, TableOfSpecs) {
  const std::uint32_t floor = PTM_TIME_FLOOR;
  // The marker decides how braces are read: after N, "{01-01-95,}" stays part of the path, while
  // after Y it is a range. A date without a time covers its day, so "{01-01-95,02-01-95}" ends on
  // February 1 at 23:59:59. A single moment covers one minute: "{01-01-95@12:00:00}" runs from
  // 12:00:00 to 12:01:00. Where a range is refused for its form or its dates, the particular cause
  // comes first and CMD_ERR_DATE_RANGE follows it.
  const SpecCase cases[] = {
      {"/FS+N\\DATA", true, {}, "\\DATA", true, 0, floor, floor},
      {"/fs-n\\DATA", true, {}, "\\DATA", false, 0, floor, floor},
      {"/FS-NYEAR", true, {}, "YEAR", false, 0, floor, floor},  // a path beginning with Y
      {"/F+\\DATA", false, {}, "\\DATA", true, 0, floor, floor},
      {"/FW+\\DIR\\*.TXT", false, {}, "\\DIR\\*.TXT", true, 1, floor, floor},
      {"/FW-\\*.BAK", false, {}, "\\*.BAK", false, 1, floor, floor},
      {"/F+\\DATA{X}", false, {}, "\\DATA{X}", true, 0, floor, floor},        // tail too short
      {"/F+\\DIR{A.BCD}", false, {}, "\\DIR{A.BCD}", true, 0, floor, floor},  // a dot
      {"/FS+N\\D{01-01-95,}", true, {}, "\\D{01-01-95,}", true, 0, floor, floor},
      {"/FS+Y\\DATA{01-01-95,02-01-95}",
       true,
       {},
       "\\DATA",
       true,
       0,
       utc(1995, 1, 1, 0, 0, 0),
       utc(1995, 2, 1, 23, 59, 59)},
      {"/FS+y\\DATA{ 03-01-95@08:00 , 03-31-95@17:30:10 }",
       true,
       {},
       "\\DATA",
       true,
       0,
       utc(1995, 3, 1, 8, 0, 0),
       utc(1995, 3, 31, 17, 30, 10)},
      {"/FS+Y\\DATA{,02-01-95}",
       true,
       {},
       "\\DATA",
       true,
       0,
       utc(1980, 1, 1, 0, 0, 0),
       utc(1995, 2, 1, 23, 59, 59)},
      {"/FS+Y\\DATA{01-01-95@12:00:00}",
       true,
       {},
       "\\DATA",
       true,
       0,
       utc(1995, 1, 1, 12, 0, 0),
       utc(1995, 1, 1, 12, 1, 0)},
      {"/FW+\\*.DOC{01-01-95,01-02-95}",
       true,
       {},
       "\\*.DOC",
       true,
       1,
       utc(1995, 1, 1, 0, 0, 0),
       utc(1995, 1, 2, 23, 59, 59)},
      {"/FS+Y\\DATA{,}", true, {CMD_ERR_BOTH_EMPTY, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA{@12:00}", true, {CMD_ERR_AT_EDGE, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA{01-01-95@}", true, {CMD_ERR_AT_EDGE, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA", true, {CMD_ERR_RANGE_FORM, CMD_ERR_DATE_RANGE}},  // "A" is the range
      {"/FS+Y\\DATA{01-01-95}", true, {CMD_ERR_RANGE_FORM, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA{02-01-95,01-01-95}", true, {CMD_ERR_TO_BEFORE_FROM, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA{13-01-95,}", true, {0x1F0004, CMD_ERR_DATE_RANGE}},
      {"/FS+Y\\DATA{01-01-1995@00:00:00,12-31-1995@23:59:59  }",
       true,
       {CMD_ERR_BRACES, CMD_ERR_DATE_RANGE}},  // longer than the 39 characters parsed
      {"/F+\\DATA{01-01-95,02-01-95}", false, {CMD_ERR_NO_DATES}},
      {"/FS+Y\\DATA{01-01-95,02-01-95}", false, {CMD_ERR_NO_DATES}},
      {"/FS-Y\\DATA{01-01-95,02-01-95}", true, {CMD_ERR_EXCLUDE_DATES}},
      {"/F-\\DATA{01-01-95,02-01-95}", true, {CMD_ERR_EXCLUDE_DATES}},
      {"/FS+YA", true, {CMD_ERR_NO_VALUE}},
      {"/F+", true, {CMD_ERR_NO_VALUE}},
      {"/F", true, {CMD_ERR_BAD_PATH}},
      {"/FS\\DATA", true, {CMD_ERR_BAD_PATH}},
      {"/F+\\A\\\\B", true, {CMD_ERR_BAD_PATH}},
      {"/FS+N\\", true, {CMD_ERR_NO_VALUE}},  // the marked form needs three characters
      // A path part that reads back as a resource prefix and another path.
      {"/FS+\\DIR{03-01-95@00:00:00,03-31-95@23:59:59}", true, {CMD_ERR_BAD_PATH}},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.option);
    // A new set for every row, because lists and errors stay with the set and would spill into the
    // next row.
    JOBPARM_BASE* set = make(c.dates);
    EXPECT_EQ(set->ParseArgument(c.option), c.errors.empty() ? 1 : 0);
    EXPECT_EQ(codes(set->error), c.errors);
    if (c.errors.empty()) {
      CL* list = c.include ? set->includes : set->excludes;
      ASSERT_EQ(list->count, 1u);
      // The other list must stay empty, which catches a spec filed under the wrong sign.
      EXPECT_EQ((c.include ? set->excludes : set->includes)->count, 0u);
      const JOBPARM_FILESPEC spec = spec_at(list, 0);
      EXPECT_STREQ(spec.path, c.path);
      EXPECT_EQ(spec.wildcard, c.wildcard);
      EXPECT_EQ(spec.from.time, c.from);
      EXPECT_EQ(spec.to.time, c.to);
    } else {
      // A refused spec must leave nothing behind in either list, not even a path without its
      // dates.
      EXPECT_FALSE(JOBPARM_HasIncludes(set));
      EXPECT_FALSE(JOBPARM_HasExcludes(set));
    }
    delete set;
  }
}

// With nothing after the comma the end depends on the clock, so this case stands outside the table
// and its fixed times.
TEST_F(FileSpecs, AnOpenEndRunsToTheEndOfToday) {
  JOBPARM_BASE* set = make(true);
  ASSERT_EQ(set->ParseArgument("/FS+Y\\DATA{01-01-95,}"), 1);
  const JOBPARM_FILESPEC spec = spec_at(set->includes, 0);
  EXPECT_EQ(spec.from.time, utc(1995, 1, 1, 0, 0, 0));
  const std::uint32_t expected = end_of_today();
  EXPECT_TRUE(spec.to.time == expected || spec.to.time == expected + 86400);  // midnight passed
  delete set;
}

TEST_F(FileSpecs, SpecsOfANameSpace) {
  JOBPARM_BASE* set = static_cast<JOBPARM_BASE*>(CMD_NewRestoreParams());
  ASSERT_EQ(set->ParseArgument("/SNMAC"), 1);
  // In the MAC name space the colon separates the parts of a path, and the text after N is kept as
  // it was written.
  ASSERT_EQ(set->ParseArgument("/FS+NVol:Dir:File"), 1);
  EXPECT_STREQ(spec_at(set->includes, 0).path, "Vol:Dir:File");
  delete set;
}

TEST_F(FileSpecs, TakingAndGivingBackLists) {
  JOBPARM_BASE* set = make(true);
  CL* list = nullptr;
  // With no include list to hand over the call returns 0, and the set can still be used.
  EXPECT_EQ(JOBPARM_TakeIncludeList(set, &list), 0);
  ASSERT_EQ(set->ParseArgument("/FS+N\\A"), 1);
  ASSERT_EQ(set->ParseArgument("/FS-N\\B"), 1);
  // Taking moves the list out of the set: the set then reports no includes, and the list stays
  // with the caller until it is given back.
  ASSERT_EQ(JOBPARM_TakeIncludeList(set, &list), 1);
  EXPECT_FALSE(JOBPARM_HasIncludes(set));
  ASSERT_EQ(set->ParseArgument("/FS+N\\C"), 1);  // the set makes a new list
  EXPECT_EQ(set->includes->count, 1u);
  // Giving the list back puts \A in place of the newer list with \C. From here the set holds it
  // again, so the test does not delete it.
  JOBPARM_SetIncludeList(set, list);
  EXPECT_STREQ(spec_at(set->includes, 0).path, "\\A");
  CL* excludes = nullptr;
  ASSERT_EQ(JOBPARM_TakeExcludeList(set, &excludes), 1);
  EXPECT_EQ(excludes->count, 1u);
  // The exclude list is not given back, so the caller has to delete it.
  CL_Delete(excludes);
  delete set;
}

}  // namespace

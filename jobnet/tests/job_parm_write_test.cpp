// Writing parameter sets: the lines in their order, to the byte, and every
// kind read back to an equal set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/tests/job_parm_support.h"

namespace {

using qv::testing::codes;
using Codes = std::vector<std::uint32_t>;

// Both helpers take their file names from one counter, so a case that writes, reads back and
// writes again uses w1, r2 and w3 and never meets an older file.
class JobParmWrite : public qv::testing::JobParmFixture {
 protected:
  // Writes the set into a new file; its text.
  std::string write(JOBPARM* set, std::uint32_t* error = nullptr) {
    const std::string name = home_.sub("w" + std::to_string(++files_));
    PATH* path = path_of(name);
    // EH_Consume reduces the returned error record to its code, with 0 for success.
    const std::uint32_t code = EH_Consume(set->WriteFile(path));
    PATH_Delete(path);
    // A caller that passes error checks the code itself; without it a failed write fails the test.
    // The file is read in both cases, so a refused write still shows what reached the disk.
    if (error) {
      *error = code;
    } else {
      EXPECT_EQ(code, 0u);
    }
    return read_file(name);
  }
  // Reads a set of the same kind back from the text.
  template <typename Set>
  Set* read_back(const std::string& text, Set* (*make)(int, char**)) {
    // The set starts without arguments and gets just the file name. CMD_IsValid is the step that
    // reads the file and fills the fields, so nothing in the set may be compared before it.
    Set* set = make(0, nullptr);
    const std::string file = write_file("r" + std::to_string(++files_), text);
    std::snprintf(set->paramFile, sizeof set->paramFile, "%s", file.c_str());
    EXPECT_EQ(CMD_IsValid(set), 1) << text;
    EXPECT_EQ(codes(set->error), Codes{}) << text;
    return set;
  }
  int files_ = 0;
};

// Appends one spec and creates the list on first use, which is why it takes the address of the
// list pointer. The path must fit the path field of the spec. A failed ASSERT leaves this helper
// but not the calling test.
void add_spec(CL** list, const char* path, std::uint32_t wildcard, std::uint32_t from,
              std::uint32_t to) {
  JOBPARM_FILESPEC spec;
  JOBPARM_InitFileSpec(&spec, wildcard);
  std::strcpy(spec.path, path);
  PTM_SetTime(&spec.from, from);
  PTM_SetTime(&spec.to, to);
  if (!*list) *list = CL_New(CL_NO_LIMIT, 12, sizeof spec);
  ASSERT_EQ(EH_Consume(CL_Append(*list, &spec)), 0u);
}

std::vector<JOBPARM_FILESPEC> specs(CL* list) {
  std::vector<JOBPARM_FILESPEC> out;
  // A null list gives an empty vector, so a set that never got a list compares equal to one whose
  // list is empty.
  for (std::uint32_t i = 0; list && i < list->count; ++i) {
    JOBPARM_FILESPEC s;
    EXPECT_EQ(EH_Consume(CL_Get(list, i, &s)), 0u);
    out.push_back(s);
  }
  return out;
}

void expect_same_specs(CL* a, CL* b) {
  const auto x = specs(a), y = specs(b);
  // Stops here on different sizes, because the loop uses one index for both vectors. Specs are
  // compared by position, so a changed order fails too.
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_STREQ(x[i].path, y[i].path);
    EXPECT_EQ(x[i].wildcard, y[i].wildcard);
    EXPECT_EQ(x[i].from.time, y[i].from.time) << x[i].path;
    EXPECT_EQ(x[i].to.time, y[i].to.time) << x[i].path;
  }
}

// The options go in roughly in reverse of the order in which they are written, so the text matches
// only if the writer applies its own order. /#D and /#W are accepted but leave no line, and
// lower-case values such as /op=rra and /RNnfs come out in capitals.
TEST_F(JobParmWrite, RestoreLinesInTheirOrder) {
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  ASSERT_EQ(qv::testing::parse_all(set, {"/VN",
                                         "/PO",
                                         "/DYear end",
                                         "/I",
                                         "/RRSRV/VOL:",
                                         "/RNnfs",
                                         "/RP/x/y",
                                         "/#P-5",
                                         "/TS",
                                         "/#N",
                                         "/#J",
                                         "/#SC",
                                         "/#SO",
                                         "/#D",
                                         "/#W",
                                         "/Q",
                                         "/op=rra",
                                         "/SNDOS",
                                         "/L{Blank}Weekly-1",
                                         "/UOperator",
                                         "/W",
                                         "SRV/DATA:",
                                         "/FS+Y\\DIR{03-01-95,03-31-95}",
                                         "/FW+\\*.TXT",
                                         "/FS-N\\TMP",
                                         "/FW-\\*.BAK",
                                         "/FS+N\\"}),
            0);  // the last one: "/FS+N\" is too short for the marked form
  // Takes out and deletes whatever error the refused text left, so that the set can go on with the
  // next argument.
  EH_Delete(CMD_TakeErrors(set));
  ASSERT_EQ(set->ParseArgument("/F+\\"), 1);
  const std::string expected =
      "/OP=RRA\n/Q\n/#SO\n/#SC\n/#J\n/#N\n/#P-5\n/TS\n"
      "/W\n/UOperator\n/L{Blank}Weekly-1\n/SNDOS\n"
      "/RNNFS\n/RRSRV/VOL:\n/RP/x/y\n/I\n/DYear end\n/PO\n/VN\n"
      "\n"
      "SRV/DATA:\n"
      "/FS+Y\\DIR{03-01-95@00:00:00,03-31-95@23:59:59}\n"
      "/FW+\\*.TXT\n"
      "/F+\\\n"
      "/FS-N\\TMP\n"
      "/FW-\\*.BAK\n";
  EXPECT_EQ(write(set), expected);
  // Writing takes the specs out of the set: a second file has none.
  EXPECT_EQ(write(set), expected.substr(0, expected.find("/FS+Y")));
  CMD_FreeRestoreParams(set);
}

// Apart from /OP and /L, the backup options are given in exactly the reverse of their written
// order. /LTAPE has no tag and comes out with {SIDF}, while the two resources keep the order in
// which they were given.
TEST_F(JobParmWrite, BackupAndMigrationLinesInTheirOrder) {
  JOBPARM_BACKUP* b = CMD_NewBackupParams();
  ASSERT_EQ(qv::testing::parse_all(b, {"/OP=BF", "/PDU=OFF", "/VC", "/R", "/K", "/E", "/B=N", "/D",
                                       "/MN=AX", "/LTAPE", "SRV/VOL:", "SRV/SYS:"}),
            1);
  EXPECT_EQ(write(b),
            "/OP=BF\n/MN=AX\n/D\n/B=N\n/E\n/K\n/R\n/VC\n/PDU=OFF\n/L{SIDF}TAPE\n\nSRV/VOL:\nSRV/"
            "SYS:\n");
  CMD_FreeBackupParams(b);
  // /D for the maintenance operations as for every other.
  b = CMD_NewBackupParams();
  ASSERT_EQ(qv::testing::parse_all(b, {"/OP=DV", "/D", "/V"}), 1);
  EXPECT_EQ(write(b), "/OP=DV\n/D\n/V\n\n");
  CMD_FreeBackupParams(b);
  JOBPARM_MIGRATION* m = CMD_NewMigrationParams();
  ASSERT_EQ(qv::testing::parse_all(m, {"/OP=HPM", "/#P7", "/Q", "SRV/VOL:"}), 1);
  EXPECT_EQ(write(m), "/OP=HPM\n/Q\n/#P7\n\nSRV/VOL:\n");
  CMD_FreeMigrationParams(m);
}

// Here the lines come from the argument words themselves, not from parsed fields.
TEST_F(JobParmWrite, TheRootEchoesItsOptionWords) {
  char prog[] = "tolvane", a[] = "/OP=MC", b[] = "/Ccmd", c[] = "/F+\\X",
       d[] = "SRV/VOL:", e[] = "/q";
  char* argv[] = {prog, a, b, c, d, e};
  JOBPARM root;
  CMD_InitParams(&root, 6, argv);
  // /OP=MC and /q come out as typed, the small q included; /Ccmd, /F+\X and the resource word are
  // left out.
  EXPECT_EQ(write(&root), "/OP=MC\n/q\n\n");
  JOBPARM_BASE base;
  CMD_InitBaseParams(&base, 6, argv);
  // The resource among the argument words is not echoed for the base set either. It has to be
  // parsed to appear after the blank line.
  ASSERT_EQ(base.ParseArgument("SRV/VOL:"), 1);
  EXPECT_EQ(write(&base), "/OP=MC\n/q\n\nSRV/VOL:\n");
  // A kind never echoes its words.
  JOBPARM_RESTORE* r = CMD_NewRestoreParams(6, argv);
  EXPECT_EQ(write(r), "\n");
  CMD_FreeRestoreParams(r);
}

// Fields that are set by hand need their given flag as well, since the flag is what marks an
// option as present for the writer.
TEST_F(JobParmWrite, RestoreRoundTrip) {
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  ASSERT_EQ(qv::testing::parse_all(set, {"/OP=RF", "/SNNFS", "/RNOS", "/RRSRV/VOL:",
                                         "/RPSRV/VOL:\\TO\\HERE", "/V", "/PN", "SRV/DATA:"}),
            1);
  set->op->quiet = 1;
  set->quietGiven = 1;
  set->dGiven = 1;
  // Quotes and the tab at the end must survive, so the reader may neither strip quotes nor trim
  // the line.
  std::strcpy(set->description, "\"quoted\" and a tab\t");
  set->iGiven = 1;
  set->iSetting = 0;
  set->lGiven = 1;
  MUM_ClearLabel(&set->op->label);
  std::strcpy(set->op->label.tag, "{CLEAN}");  // its display text is not read back
  std::strcpy(set->op->label.name, "Cleaner 1");
  // Each spec goes into the set and into a list kept to compare with.
  CL* includes = nullptr;
  CL* excludes = nullptr;
  // The second copy is needed because writing empties the lists of the set, which leaves nothing
  // there to compare with afterwards.
  const auto include = [&](const char* path, std::uint32_t wildcard, std::uint32_t from,
                           std::uint32_t to) {
    add_spec(&set->includes, path, wildcard, from, to);
    add_spec(&includes, path, wildcard, from, to);
  };
  const auto exclude = [&](const char* path) {
    add_spec(&set->excludes, path, 0, PTM_TIME_FLOOR, PTM_TIME_FLOOR);
    add_spec(&excludes, path, 0, PTM_TIME_FLOOR, PTM_TIME_FLOOR);
  };
  // The specs vary the shape of the line: an end without a start, both ends in the same second, a
  // wildcard with a range, no dates at all, and a bare root.
  include("/a/b", 0, PTM_TIME_FLOOR, 800000000);
  include("/a/one instant", 0, 800000000, 800000000);
  include("/a/*.c", 1, 790000000, 800000000);
  include("/a/c", 0, PTM_TIME_FLOOR, PTM_TIME_FLOOR);
  exclude("/a/Y");
  exclude("/");
  const std::string text = write(set);
  JOBPARM_RESTORE* back = read_back(text, CMD_NewRestoreParams);
  // The numbers follow from the options and the catalog: /OP=RF is 0x1205, NFS was added with id
  // 2, and the short form OS is enough to find OS/2 with id 4.
  EXPECT_EQ(back->op->opCode, 0x1205);
  EXPECT_EQ(back->op->quiet, 1);
  EXPECT_EQ(back->nameSpaceId, 2);
  EXPECT_EQ(back->rnNameSpaceId, 4);
  EXPECT_STREQ(qv::path_full_text(back->restorePath), "SRV/VOL:\\TO\\HERE");
  // Two buffers, because both texts must exist at once; with a shared one the second call would
  // overwrite the first and the comparison would prove nothing.
  char a[RESNAME_TEXT_SIZE], b[RESNAME_TEXT_SIZE];
  EXPECT_STREQ(RESNAME_GetText(back->restoreResource, a), RESNAME_GetText(set->restoreResource, b));
  EXPECT_EQ(back->switches->vSetting, 1);
  EXPECT_EQ(back->switches->pMode, 4);
  EXPECT_STREQ(back->description, set->description);
  EXPECT_EQ(back->iSetting, 0u);
  EXPECT_STREQ(back->op->label.tag, "{CLEAN}");
  EXPECT_STREQ(back->op->label.name, "Cleaner 1");
  // The specs must be compared before back is written again, since that write takes them out of
  // back as well.
  expect_same_specs(back->includes, includes);
  expect_same_specs(back->excludes, excludes);
  // And it writes the same text again.
  EXPECT_EQ(write(back), text);
  CL_Delete(includes);
  CL_Delete(excludes);
  CMD_FreeRestoreParams(back);
  CMD_FreeRestoreParams(set);
}

// Other operations put /OP first, but for RO the three redirection lines precede it. Reading the
// text back checks that this order is accepted and that the restore path is still there
// afterwards.
TEST_F(JobParmWrite, RedirectionOfTheRoOperationIsWrittenFirst) {
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  ASSERT_EQ(qv::testing::parse_all(set, {"/RNDOS", "/RR\\\\SRV\\SHARE", "/RP\\X", "/OP=RO"}), 1);
  const std::string text = write(set);
  EXPECT_EQ(text, "/RNDOS\n/RR\\\\SRV\\SHARE\n/RP\\X\n/OP=RO\n\n");
  JOBPARM_RESTORE* back = read_back(text, CMD_NewRestoreParams);
  EXPECT_NE(back->restorePath, nullptr);
  CMD_FreeRestoreParams(back);
  CMD_FreeRestoreParams(set);
}

// The three sets cover an operation given by name with file specs, one given by number, and a
// maintenance operation with /D.
TEST_F(JobParmWrite, BackupRoundTrip) {
  const std::vector<std::vector<std::string>> sets = {
      {"/OP=BI", "/MM=NY", "/B=Y", "/K", "/VN", "/UBackup1", "/W", "/SNMAC",
       "SRV/VOL:", "SRV/SYS:", "/FS+NVOL:Dir", "/FS-NVOL:Dir:Tmp", "/FW+*.c"},
      {"/OP=0x110A", "/MN=ET", "/E", "/R", "/PDU=OFF", "/L{SIDF Blank}Set 2", "/#SC"},
      {"/OP=DM", "/D", "/V", "/L{Native}N"},
  };
  for (const auto& options : sets) {
    SCOPED_TRACE(options.front());
    JOBPARM_BACKUP* set = CMD_NewBackupParams();
    ASSERT_EQ(qv::testing::parse_all(set, options), 1);
    const std::string text = write(set);
    JOBPARM_BACKUP* back = read_back(text, CMD_NewBackupParams);
    EXPECT_EQ(std::memcmp(back->options->bytes, set->options->bytes, BACKUP_OPTIONS_SIZE), 0);
    EXPECT_EQ(back->op->opCode, set->op->opCode);
    // Compares the whole label as memory, so the bytes behind the end of the tag and the name have
    // to agree too, not just the visible text.
    EXPECT_EQ(std::memcmp(&back->op->label, &set->op->label, sizeof(MEDIA_LABEL)), 0);
    EXPECT_STREQ(back->op->user, set->op->user);
    EXPECT_EQ(back->resources->count, set->resources->count);
    // File specs and the names of the resources are checked through this second text alone; above,
    // just the number of resources is compared.
    EXPECT_EQ(write(back), text);
    CMD_FreeBackupParams(back);
    CMD_FreeBackupParams(set);
  }
}

// -128 is the lowest value of a signed byte, so the priority must keep its sign and full range on
// the way through the file.
TEST_F(JobParmWrite, MigrationRoundTrip) {
  JOBPARM_MIGRATION* set = CMD_NewMigrationParams();
  ASSERT_EQ(qv::testing::parse_all(set, {"/OP=HP", "/#N", "/#P-128", "/TS", "SRV/VOL:"}), 1);
  const std::string text = write(set);
  JOBPARM_MIGRATION* back = read_back(text, CMD_NewMigrationParams);
  EXPECT_EQ(back->op->priority, -128);
  EXPECT_EQ(back->op->nFlag, 1);
  EXPECT_EQ(back->op->tsFlag, 1);
  EXPECT_EQ(write(back), text);
  CMD_FreeMigrationParams(back);
  CMD_FreeMigrationParams(set);
}

// Covers 1 to 120, 0x1100 to 0x1320 and a few single codes up to 0xFFFF, the largest that fits 16
// bits. The code is stored directly in the set, past the parser, so codes without a word of their
// own are tried as well.
TEST_F(JobParmWrite, EveryOperationCodeReadsBack) {
  std::vector<std::uint32_t> all;
  for (std::uint32_t code = 1; code <= 120; ++code) all.push_back(code);
  for (std::uint32_t code = 0x1100; code <= 0x1320; ++code) all.push_back(code);
  for (std::uint32_t code : {0x1601u, 0x1602u, 0x1603u, 0x1701u, 0xFFFEu, 0xFFFFu})
    all.push_back(code);
  for (std::uint32_t code : all) {
    JOBPARM_MIGRATION* set = CMD_NewMigrationParams();
    set->op->opCode = static_cast<std::uint16_t>(code);
    const std::string text = write(set);
    // rfind with position 0 finds the text only at the very start, so this requires /OP= to be the
    // first line. The next check requires a value behind it.
    ASSERT_NE(text.rfind("/OP=", 0), std::string::npos);
    EXPECT_NE(text.substr(0, 5), "/OP=\n");
    JOBPARM_MIGRATION* back = read_back(text, CMD_NewMigrationParams);
    EXPECT_EQ(back->op->opCode, code) << text;
    CMD_FreeMigrationParams(back);
    CMD_FreeMigrationParams(set);
  }
}

// A tag is written as its display text when that leads back to the same tag, as {BLANK} does with
// Blank. Otherwise the tag itself is written, as for {XPORT} and {CLEAN}. In A}B the first brace
// after the tag ends it, so the second stays part of the name.
TEST_F(JobParmWrite, LabelForms) {
  const struct {
    const char* tag;
    const char* name;
    const char* line;  // null: no /L line
  } cases[] = {
      {"{BLANK}", "WEEKLY-1", "/L{Blank}WEEKLY-1\n"},
      {"{SIDNA}", "mixed Case", "/L{SIDF}mixed Case\n"},
      {"{XPORT}", "Monday", "/L{XPORT}Monday\n"},  // empty display text
      {"{CLEAN}", "C1", "/L{CLEAN}C1\n"},          // the cleaning tag
      {"{SIDBL}", "A}B", "/L{SIDF Blank}A}B\n"},
      {"", "", nullptr},  // a cleared label
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    // Set for the cleared label too, so its missing line is due to the empty label and not to an
    // option that was never given.
    set->lGiven = 1;
    std::strcpy(set->op->label.tag, c.tag);
    std::strcpy(set->op->label.name, c.name);
    const std::string text = write(set);
    // The added line break is the blank line that closes the options; without a label it is the
    // whole file.
    EXPECT_EQ(text, c.line ? std::string(c.line) + "\n" : "\n");
    JOBPARM_RESTORE* back = read_back(text, CMD_NewRestoreParams);
    EXPECT_STREQ(back->op->label.tag, c.tag);
    EXPECT_STREQ(back->op->label.name, c.name);
    CMD_FreeRestoreParams(back);
    CMD_FreeRestoreParams(set);
  }
  // A tag outside the table that its display text does not give back.
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  set->lGiven = 1;
  std::strcpy(set->op->label.tag, "{OTHER}");
  std::strcpy(set->op->label.name, "X");
  std::uint32_t error = 0;
  write(set, &error);
  EXPECT_EQ(error, CMD_ERR_BAD_LABEL);
  CMD_FreeRestoreParams(set);
}

// The fields are filled directly, because the point is what the writer does with values that did
// not come through the parser.
TEST_F(JobParmWrite, ValuesThatWouldNotReadBackAreRefused) {
  const struct {
    const char* title;
    std::function<void(JOBPARM_RESTORE*)> fill;
    std::uint32_t error;
  } cases[] = {
      {"a line break in a user",
       [](JOBPARM_RESTORE* s) {
         // Written as it stands, this user would put a second line into the file, and the reader
         // would take /OP=RRA for an option.
         s->uGiven = 1;
         std::strcpy(s->op->user, "ab\n/OP=RRA");
       },
       CMD_ERR_UNWRITABLE},
      {"a short user",
       [](JOBPARM_RESTORE* s) {
         s->uGiven = 1;
         std::strcpy(s->op->user, "ab");
       },
       CMD_ERR_USER},
      {"a long description",
       [](JOBPARM_RESTORE* s) {
         // 45 characters without a terminator of their own; the text ends there only if the rest
         // of the field in a new set is zero.
         s->dGiven = 1;
         std::memset(s->description, 'd', 45);
       },
       CMD_ERR_DESCRIPTION},
      {"a line break in a path",
       [](JOBPARM_RESTORE* s) {
         s->ParseArgument("/SNDOS");
         // The same rule for paths, here with a carriage return before the line feed.
         add_spec(&s->includes, "\\A\r\n/OP=MF", 0, PTM_TIME_FLOOR, PTM_TIME_FLOOR);
       },
       CMD_ERR_UNWRITABLE},
      {"a wildcard path that looks dated",
       [](JOBPARM_RESTORE* s) {
         // The braces stand at the end, where a spec line carries its dates, so a reader could
         // take {ABCD} for a range.
         add_spec(&s->excludes, "\\DIR{ABCD}", 1, PTM_TIME_FLOOR, PTM_TIME_FLOOR);
       },
       CMD_ERR_UNWRITABLE},
      {"a range that ends before it begins",
       [](JOBPARM_RESTORE* s) { add_spec(&s->includes, "\\A", 0, 800000000, PTM_TIME_FLOOR); },
       CMD_ERR_TO_BEFORE_FROM},
      {"a time two digits cannot hold",
       [](JOBPARM_RESTORE* s) { add_spec(&s->includes, "\\A", 0, PTM_TIME_FLOOR, 3500000000u); },
       CMD_ERR_UNWRITABLE},
      {"a name space the catalog does not name",
       [](JOBPARM_RESTORE* s) {
         // SetUp adds the ids 0, 1, 2, 4 and -4, so 77 has no name that could be written.
         s->snGiven = 1;
         s->nameSpaceId = 77;
       },
       0x7C0002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    c.fill(set);
    std::uint32_t error = 0;
    const std::string text = write(set, &error);
    EXPECT_EQ(error, c.error);
    // No case gives the set an operation, so an /OP= in the file could only come from inside a
    // refused value.
    EXPECT_EQ(text.find("/OP="), std::string::npos);
    CMD_FreeRestoreParams(set);
  }
}

}  // namespace

namespace {

// Sets made from generated option lists: whatever the writer accepts reads
// back to the same set (options, the given flags, the operation, the
// resources) and writes again to the same text.
class JobParmRoundTrip : public JobParmWrite {};

TEST_F(JobParmRoundTrip, EveryWrittenBackupSetReadsBackTheSame) {
  const char* const ops[] = {"/OP=BF",     "/OP=BI",     "/OP=BD",     "/OP=DV",     "/OP=DM",
                             "/OP=0x110A", "/OP=0x1101", "/OP=0x110D", "/OP=0x110E", "/OP=0x1103"};
  const char* const options[] = {"/D", "/E",       "/K",   "/R",       "/B=Y",   "/B=N",
                                 "/V", "/VC",      "/VN",  "/PDU=OFF", "/MM=YN", "/MN=AT",
                                 "/W", "/UBackup", "/#SC", "/#SO",     "/LTAPE", "/TS"};
  const char* const resources[] = {
      "SRV/VOL:", "SRV/SYS:", "[T]\\", "[TREE]SRV/SYS:", "C:", "\\\\SRV\\SHARE", "VOL:"};
  // The fixed seed gives the same 400 lists in each run, so a failure can be repeated.
  std::mt19937 rng(4242);
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    // A list has one operation first, then up to five options and up to two resources. Draws are
    // independent, so repeated options and contradictions such as /B=Y with /B=N occur.
    std::vector<std::string> texts{ops[rng() % std::size(ops)]};
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) texts.emplace_back(options[rng() % std::size(options)]);
    const int r = static_cast<int>(rng() % 3);
    for (int i = 0; i < r; ++i) texts.emplace_back(resources[rng() % std::size(resources)]);
    JOBPARM_BACKUP* set = CMD_NewBackupParams();
    // A refused list is skipped, as the rule under test concerns sets the parser accepts. The set
    // is freed here because the loop goes on without reaching the end.
    if (qv::testing::parse_all(set, texts) != 1) {
      CMD_FreeBackupParams(set);
      continue;
    }
    ++accepted;
    std::string all;
    for (const std::string& t : texts) all += t + " ";
    SCOPED_TRACE(all);
    const std::string text = write(set);
    JOBPARM_BACKUP* back = read_back(text, CMD_NewBackupParams);
    EXPECT_EQ(back->op->opCode, set->op->opCode);
    EXPECT_EQ(std::memcmp(back->options->bytes, set->options->bytes, BACKUP_OPTIONS_SIZE), 0)
        << text;
    EXPECT_EQ(back->dGiven, set->dGiven) << text;
    // Ends the test on a different count, since the loop below reads both lists with the same
    // index.
    ASSERT_EQ(back->resources->count, set->resources->count) << text;
    for (std::uint32_t i = 0; i < set->resources->count; ++i) {
      RESNAME a, b;
      ASSERT_EQ(CL_Get(set->resources, i, &a), nullptr);
      ASSERT_EQ(CL_Get(back->resources, i, &b), nullptr);
      EXPECT_EQ(RESNAME_Compare(&a, &b), 0) << text;
      // The kind is checked separately, so the test does not depend on RESNAME_Compare looking at
      // it.
      EXPECT_EQ(a.kind, b.kind) << text;
    }
    EXPECT_EQ(write(back), text);
    CMD_FreeBackupParams(back);
    CMD_FreeBackupParams(set);
  }
  // Without this lower bound the test could pass while nearly all lists were refused and hardly
  // anything was compared.
  EXPECT_GT(accepted, 100);
}

}  // namespace

// Option files and parameter files: how they are opened, nested, split into
// lines and refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/tests/job_parm_support.h"

namespace {

using qv::testing::codes;
using Codes = std::vector<std::uint32_t>;

class OptionFiles : public qv::testing::JobParmFixture {
 protected:
  // A restore set read from a parameter file as the job programs read it.
  JOBPARM_RESTORE* read_set(const std::string& path) {
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    std::snprintf(set->paramFile, sizeof set->paramFile, "%s", path.c_str());
    result_ = CMD_IsValid(set);
    return set;
  }
  int result_ = 0;
};

TEST_F(OptionFiles, BlankLinesAreSkippedButCounted) {
  const std::string file = write_file("p", "/OP=RRA\n\n  \t\n/Q\n/Qx\n/V\n");
  JOBPARM_RESTORE* set = read_set(file);
  EXPECT_EQ(result_, 0);
  // Line 3 holds blanks, which trimming keeps: a resource line that is refused.
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_BAD_RESOURCE, CMD_ERR_LINE}));
  EXPECT_EQ(set->error->next->packedArgs[0].i, 3);
  CMD_FreeRestoreParams(set);
  const std::string second = write_file("q", "/OP=RRA\r\n\r\n/Q\r\n/Qx\r\n");
  set = read_set(second);
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_TWICE, CMD_ERR_LINE}));
  EXPECT_EQ(set->error->next->packedArgs[0].i, 4);
  EXPECT_STREQ(set->error->next->packedArgs[1].s, "/Qx");
  EXPECT_EQ(set->op->opCode, 0x1209);  // the lines before stay applied
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, NestedFilesAreReadInPlace) {
  const std::string inner = write_file("inner", "/Q\n/LTAPE-1\n");
  const std::string outer = write_file("outer", "/OP=RRA\n/C" + inner + "\nSRV/VOL:\n");
  JOBPARM_RESTORE* set = read_set(outer);
  EXPECT_EQ(result_, 1);
  EXPECT_EQ(set->op->quiet, 1);
  EXPECT_STREQ(set->op->label.name, "TAPE-1");
  EXPECT_EQ(set->cGiven, 1u);
  EXPECT_EQ(set->resources->count, 1u);
  CMD_FreeRestoreParams(set);
  // A second /C after the first has been read.
  const std::string twice = write_file("twice", "/C" + inner + "\n/C" + inner + "\n");
  set = read_set(twice);
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_TWICE, CMD_ERR_LINE}));
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, NestingHasADepthLimit) {
  // f0 names f1 names f2 ...; the parameter file itself is the first level.
  const int levels = static_cast<int>(CMD_OPTION_FILE_DEPTH);
  for (int i = levels; i >= 0; --i) {
    const std::string next = home_.sub("f" + std::to_string(i + 1));
    write_file("f" + std::to_string(i), i == levels ? "/Q\n" : "/C" + next + "\n");
  }
  // Depth limit levels: f0 .. f(levels-1) are read, f(levels) is refused.
  JOBPARM_RESTORE* set = read_set(home_.sub("f0"));
  EXPECT_EQ(result_, 0);
  std::vector<std::uint32_t> got = codes(set->error);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), CMD_ERR_TOO_DEEP);
  EXPECT_EQ(got.size(), 1u + levels);  // one rejected line per level
  CMD_FreeRestoreParams(set);
  // One level less is read.
  set = read_set(home_.sub("f1"));
  EXPECT_EQ(result_, 1);
  EXPECT_EQ(set->op->quiet, 1);
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, ALoopOfFilesIsRefused) {
  const std::string a = home_.sub("a"), b = home_.sub("b");
  write_file("a", "/OP=RRA\n/C" + b + "\n");
  write_file("b", "/Q\n/C" + a + "\n");
  JOBPARM_RESTORE* set = read_set(a);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_FILE_LOOP, CMD_ERR_LINE, CMD_ERR_LINE}));
  CMD_FreeRestoreParams(set);
  // A file naming itself, also through a link of another name.
  const std::string self = write_file("self", "/C" + home_.sub("link") + "\n");
  std::filesystem::create_symlink(self, home_.sub("link"));
  set = read_set(self);
  EXPECT_EQ(codes(set->error).front(), CMD_ERR_FILE_LOOP);
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, OnlyRegularFilesOpenedReadOnly) {
  const std::string ro = write_file("ro", "/OP=RRA\n", 0400);
  JOBPARM_RESTORE* set = read_set(ro);
  EXPECT_EQ(result_, 1);  // read-only files are read
  CMD_FreeRestoreParams(set);
  ASSERT_EQ(mkfifo(home_.sub("fifo").c_str(), 0600), 0);
  for (const std::string& path :
       {home_.sub("fifo"), home_.path(), std::string("/dev/zero"), home_.sub("missing")}) {
    set = read_set(path);
    EXPECT_EQ(result_, 0) << path;
    ASSERT_FALSE(codes(set->error).empty());
    EXPECT_EQ(codes(set->error).front(), CMD_ERR_OPEN) << path;
    CMD_FreeRestoreParams(set);
  }
  if (geteuid() != 0) {
    const std::string unreadable = write_file("unreadable", "/Q\n", 0200);
    set = read_set(unreadable);
    EXPECT_EQ(codes(set->error).front(), CMD_ERR_OPEN);
    CMD_FreeRestoreParams(set);
  }
}

TEST_F(OptionFiles, LongLinesAreRefusedWhole) {
  // 1023 characters are a line; one more is refused, not split in two.
  const std::string longest = "/D\"" + std::string(CMD_OPTION_LINE_MAX - 4, 'x') + "\"";
  ASSERT_EQ(longest.size(), CMD_OPTION_LINE_MAX);
  JOBPARM_RESTORE* set = read_set(write_file("ok", "/Q\n" + longest + "\n"));
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_DESCRIPTION, CMD_ERR_LINE}));  // read whole
  CMD_FreeRestoreParams(set);
  set = read_set(write_file("crlf", longest + "\r\n"));
  EXPECT_EQ(codes(set->error), (Codes{CMD_ERR_DESCRIPTION, CMD_ERR_LINE}));
  CMD_FreeRestoreParams(set);
  const std::string too_long = "/Q" + std::string(CMD_OPTION_LINE_MAX, 'q');
  for (const std::string& contents : {"/OP=RRA\n" + too_long + "\n", "/OP=RRA\n" + too_long}) {
    set = read_set(write_file("long", contents));
    EXPECT_EQ(codes(set->error), Codes{CMD_ERR_LINE_TOO_LONG});
    EXPECT_EQ(set->error->packedArgs[0].i, 2);
    EXPECT_EQ(set->quietGiven, 0u);  // no piece of it was taken as an option
    CMD_FreeRestoreParams(set);
  }
}

TEST_F(OptionFiles, AZeroByteIsRefused) {
  JOBPARM_RESTORE* set = read_set(write_file("zero", std::string("/Q\n/OP=RRA\0/Q\n", 15)));
  EXPECT_EQ(codes(set->error), Codes{CMD_ERR_LINE_ZERO});
  EXPECT_EQ(set->error->packedArgs[0].i, 2);
  EXPECT_EQ(set->op->opCode, 0);
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, BadFileTexts) {
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  EXPECT_EQ(set->ParseArgument(("/C" + std::string(1200, 'x')).c_str()), 0);
  EXPECT_EQ(codes(set->error), Codes{CMD_ERR_BAD_PATH});
  CMD_FreeRestoreParams(set);
}

TEST_F(OptionFiles, NothingIsRunOrExpanded) {
  // Shell forms stay names: no file appears, and the named file is looked
  // for as it is written.
  const std::string marker = home_.sub("ran");
  for (const std::string& text :
       {"/C$(touch " + marker + ")", "/C`touch " + marker + "`", std::string("/C~/x"),
        std::string("/C$HOME/x"), "/C" + home_.sub("*")}) {
    JOBPARM_RESTORE* set = CMD_NewRestoreParams();
    EXPECT_EQ(set->ParseArgument(text.c_str()), 0) << text;
    ASSERT_FALSE(codes(set->error).empty());
    EXPECT_EQ(codes(set->error).front(), CMD_ERR_OPEN) << text;
    CMD_FreeRestoreParams(set);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Paths of a set are data.
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  EXPECT_EQ(qv::testing::parse_all(set, {"/RNNFS", "/RP/x/$(touch " + marker + ")", "/SNNFS",
                                         "/FS+N/`touch " + marker + "`"}),
            1);
  EXPECT_STREQ(PATH_GetPathText(set->restorePath), ("/x/$(touch " + marker + ")").c_str());
  CMD_FreeRestoreParams(set);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OptionFiles, JobLineFilesAreCollected) {
  const std::string names = write_file("names", "\\DIR\\A  B\t C\n\n\\X\n");
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  EXPECT_EQ(set->ParseArgument(("/!" + names).c_str()), 1);
  CL* list = nullptr;
  ASSERT_EQ(CMD_TakeRestoreNames(set, &list), 1);
  ASSERT_EQ(list->count, 2u);
  char line[CMD_RESTORE_NAME_SIZE];
  ASSERT_EQ(EH_Consume(CL_Get(list, 0, line)), 0u);
  EXPECT_STREQ(line, "\\DIR\\A B C");
  CL_Delete(list);
  EXPECT_EQ(set->ParseArgument(("/!" + names).c_str()), 1);  // taken: a new list may follow
  EXPECT_EQ(set->ParseArgument(("/!" + names).c_str()), 0);
  EXPECT_EQ(codes(set->error), Codes{CMD_ERR_TWICE});
  CMD_FreeRestoreParams(set);
  // A job-line file counts towards the nesting and the loop test.
  const std::string loop = write_file("loop", "/!" + home_.sub("loop") + "\n");
  set = read_set(loop);
  EXPECT_EQ(codes(set->error).front(), CMD_ERR_FILE_LOOP);
  CMD_FreeRestoreParams(set);
}

}  // namespace

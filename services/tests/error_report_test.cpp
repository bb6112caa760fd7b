/*
 * Compares the text written for error records with exact expected strings. Tests that need their
 * own classes, messages or names add them to the fixture's catalog first, then build a record with
 * EH_New, pass it through report() and delete it. The record's class and the report kind together
 * decide which sections appear. The wrapping tests call EH_WrapLine and EH_WriteWrapped directly,
 * and the last two tests check how a format is cut into pieces and matched against a message.
 */
#include "services/error_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"
#include "services/tests/catalog_support.h"

namespace {

using qv::testing::CatalogFixture;

constexpr std::uint32_t kMay6 = 831391389;  // Monday May 06, 1996 at 14:03:09 UTC
constexpr std::uint32_t UI(std::uint32_t n) { return EH_Code(64, n); }

// Collects the report in a memory stream. open_memstream brings text and size up to date only on a
// flush or close, so fclose has to come before they are read. The buffer outlives the stream and
// is released with free once it has been copied.
std::string report(ERRREC* chain, int kind) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  EH_WriteChainReport(chain, f, kind);
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

// The arguments 7 and 3 fill the built-in message to give "ID: 7 TYPE: 3 not found.". The time is
// overwritten with a fixed one because report kinds 1 to 3 print it. The caller deletes the
// record.
ERRREC* not_found_record() {
  ERRREC* r = EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", 7u, 3);
  r->time = kMay6;
  return r;
}

class ErrorReport : public CatalogFixture {};

struct KindCase {
  int kind;
  const char* expected;
};

class ErrorReportKinds : public ErrorReport, public ::testing::WithParamInterface<KindCase> {};

// No entries are added here, so the heading, module name and message are the built-in ones. Kind 0
// has no time or application line, kinds 1 and 3 give the same text, kind 2 drops the operation
// id, and kind 4 is the machine form with @ERR and @ERRDESC.
TEST_P(ErrorReportKinds, BuiltInEntriesGiveTheWholeReport) {
  ERRREC* r = not_found_record();
  EXPECT_EQ(report(r, GetParam().kind), GetParam().expected);
  EH_Delete(r);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ErrorReportKinds,
    ::testing::Values(
        KindCase{0,
                 "\n"
                 "\nERROR:          (1 of 1)   RSC-1          Resource File Error"
                 "\nDESCRIPTION:    ID: 7 TYPE: 3 not found."},
        KindCase{1,
                 "\n"
                 "\nTIME:           Monday May 06, 1996 at 14:03:09"
                 "\nAPPLICATION:    <Unknown>      OPERATION ID:   000000:000000:000000:000"
                 "\nERROR:          (1 of 1)   RSC-1          Resource File Error"
                 "\nDESCRIPTION:    ID: 7 TYPE: 3 not found."},
        KindCase{2,
                 "\n"
                 "\nTIME:           Monday May 06, 1996 at 14:03:09"
                 "\nAPPLICATION:    <Unknown>      "
                 "\nERROR:          (1 of 1)   RSC-1          Resource File Error"
                 "\nDESCRIPTION:    ID: 7 TYPE: 3 not found."},
        KindCase{3,
                 "\n"
                 "\nTIME:           Monday May 06, 1996 at 14:03:09"
                 "\nAPPLICATION:    <Unknown>      OPERATION ID:   000000:000000:000000:000"
                 "\nERROR:          (1 of 1)   RSC-1          Resource File Error"
                 "\nDESCRIPTION:    ID: 7 TYPE: 3 not found."},
        KindCase{4,
                 "\n"
                 "\n@ERR = RSC-1"
                 "\n@ERRDESC = ID: 7 TYPE: 3 not found."}));

TEST_F(ErrorReport, WithoutAnyCatalogTheReportStillStands) {
  // With no current catalog neither a class name nor a message can be looked up. The heading
  // becomes UNKNOWN and the description is built from the record's own format and argument, while
  // the DEVMGR prefix still appears.
  RSC_SetCurrent(nullptr);
  ERRREC* r = EH_New(EH_Code(123, 5), nullptr, "Cannot open %s", "A:\\X");
  EXPECT_EQ(report(r, 0),
            "\n"
            "\nUNKNOWN:        (1 of 1)   DEVMGR-5       "
            "\nDESCRIPTION:    <Cannot open > <A:\\X>");
  EH_Delete(r);
}

// The same code as in the test above, but with a catalog present: the heading changes from UNKNOWN
// to WARNING, and the description still comes from the format because no message exists for the
// code.
TEST_F(ErrorReport, UnknownCodeTakesTheDefaultClassName) {
  ERRREC* r = EH_New(EH_Code(123, 5), nullptr, "Cannot open %s", "A:\\X");
  EXPECT_EQ(report(r, 0),
            "\n"
            "\nWARNING:        (1 of 1)   DEVMGR-5       "
            "\nDESCRIPTION:    <Cannot open > <A:\\X>");
  EH_Delete(r);
}

// The message wants a string but the record holds two numbers, so nothing is substituted. The
// percent sign is turned into an underscore, and the arguments follow after an empty line as "<7>
// <3> ". The written report loses the last blank because wrapping drops trailing blanks.
TEST_F(ErrorReport, MessageThatDoesNotMatchIsShownWithTheNotice) {
  add_error(UI(7), 5, 0, "Name %s missing.");
  add_text(RSC_TYPE_TEXT, EH_TEXT_MISMATCH_NOTICE, "NOTICE:");
  ERRREC* r = EH_New(UI(7), nullptr, "%lu%hu", 7u, 3);
  char description[EH_DESCRIPTION_SIZE];
  EXPECT_STREQ(EH_GetDescription(r, description), "NOTICE:Name _s missing.\n\n<7> <3> ");
  EXPECT_EQ(report(r, 0),
            "\n"
            "\nERROR:          (1 of 1)   UI-7           "
            "\nDESCRIPTION:    NOTICE:Name _s missing."
            "\n                "
            "\n                <7> <3>");
  EH_Delete(r);
}

TEST_F(ErrorReport, NotPackedRecordPrintsTheMessageUnchanged) {
  add_error(UI(7), 5, 0, "Name %s missing.");
  // The width in "%5d" leaves the arguments unpacked, so there is nothing to fill into the message
  // and its "%s" is shown as it stands.
  ERRREC* r = EH_New(UI(7), nullptr, "%5d", 3);
  ASSERT_TRUE(r->notPacked);
  char description[EH_DESCRIPTION_SIZE];
  EXPECT_STREQ(EH_GetDescription(r, description), "Name %s missing.");
  EH_Delete(r);
}

TEST_F(ErrorReport, MachineFormJoinsLinesWithTheirSeparators) {
  add_error(UI(8), 5, 0, "Line A\nLine B\nLine C");
  ERRREC* r = EH_New(UI(8), nullptr, nullptr);
  // The first line break becomes <r> and the second a single blank, so the whole description stays
  // on one output line.
  EXPECT_EQ(report(r, 4), "\n\n@ERR = UI-8\n@ERRDESC = Line A<r>Line B Line C");
  EH_Delete(r);
}

TEST_F(ErrorReport, RecommendationAndModuleNameComeFromTheirEntries) {
  add_error(UI(9), 5, UI(0), "Tape full.", "Load another tape.");
  add_text(RSC_TYPE_NAME, UI(0), "User Interface");
  ERRREC* r = EH_New(UI(9), nullptr, nullptr);
  // EH_New gives the record a time of its own that the test cannot predict, so the comparison
  // starts at the ERROR line, past the time and application lines of kind 3.
  EXPECT_EQ(report(r, 3).substr(report(r, 3).find("\nERROR:")),
            "\nERROR:          (1 of 1)   UI-9           User Interface"
            "\nDESCRIPTION:    Tape full."
            "\nRECOMMENDATION: Load another tape.");
  // In the machine form the recommendation has no heading; it follows the description after a line
  // break.
  EXPECT_EQ(report(r, 4), "\n\n@ERR = UI-9\n@ERRDESC = Tape full.\nLoad another tape.");
  EH_Delete(r);
}

TEST_F(ErrorReport, ChainReportFollowsThePreviousFlagFromTheLastRecord) {
  // The fourth argument holds the sections for report kind 1. The report starts at the last
  // record, UI-3, whose class 9 has EH_SEC_PREVIOUS and so leads on to UI-2. Class 10 lacks that
  // flag, so the report ends there: UI-1 is not shown, though the total still reads 3.
  add_class(9, 4, 0, EH_SEC_CODE | EH_SEC_PREVIOUS, 0);
  add_text(RSC_TYPE_NAME, 9, "NINE");
  add_class(10, 2, 0, EH_SEC_CODE, 0);
  add_text(RSC_TYPE_NAME, 10, "TEN");
  add_error(UI(1), 9, 0, "first");
  add_error(UI(2), 10, 0, "second");
  add_error(UI(3), 9, 0, "third");
  ERRREC* chain = nullptr;
  EH_Append(&chain, EH_New(UI(1), nullptr, nullptr));
  EH_Append(&chain, EH_New(UI(2), nullptr, nullptr));
  EH_Append(&chain, EH_New(UI(3), nullptr, nullptr));
  EXPECT_EQ(report(chain, 1),
            "\n\nNINE:           (1 of 3)   UI-3           "
            "\n\nTEN:            (2 of 3)   UI-2           ");
  EH_Delete(chain);
}

TEST(ErrorReportWrap, TakesLinesByTheRules) {
  struct Case {
    const char* text;
    int width;
    const char* line;
    const char* rest;  // null: used up
  };
  const Case cases[] = {
      {"   lead", 56, "lead", nullptr},
      {"one two three", 8, "one two", "three"},
      {"a-b-c", 3, "a-", "b-c"},
      {"path\\to\\file", 8, "path\\to\\", "file"},
      {"x\ty", 56, "x   y", nullptr},
      {"ab\r\nc", 56, "ab", "\nc"},
      {"trailing   ", 56, "trailing", nullptr},
      {"abcdefghij", 4, "abcd", "efghij"},
      // A word that begins with a break character is that character alone.
      {",abc", 3, ",", "abc"},
      {"a/b/c", 56, "a/b/c", nullptr},
      // A tab that reaches the width ends the line there.
      {"ab\tcd", 4, "ab", "cd"},
      {"\tx", 56, "    x", nullptr},
      // A run of blanks is copied up to the width.
      {"a     b", 4, "a", "  b"},
      // The width used up before a line break: the break starts the next line.
      {"abcd\nef", 4, "abcd", "\nef"},
      {"\nef", 4, "", "ef"},
      {"ab\rcd", 56, "ab", "cd"},
      // Other white space is a blank, never a word of no characters.
      {"a\vb\fc", 56, "a b c", nullptr},
      {"\v\v", 56, "", nullptr},
  };
  for (const Case& c : cases) {
    char line[64];
    // No string has length -1, so a call that failed to store the length would be noticed.
    int length = -1;
    const char* rest = EH_WrapLine(c.text, line, c.width, &length);
    EXPECT_STREQ(line, c.line) << c.text;
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.line))) << c.text;
    if (c.rest) {
      EXPECT_STREQ(rest, c.rest) << c.text;
    } else {
      EXPECT_EQ(rest, nullptr) << c.text;
    }
  }
}

// A word without a break point is cut at 56 columns, so 60 letters give 56 and 4. The second line
// is indented by 16 blanks, the width of the padded heading.
TEST(ErrorReportWrap, LongWordIsCutAtTheWidth) {
  std::string word(60, 'x');
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  EH_WriteWrapped(f, word.c_str(), "DESCRIPTION:");
  std::fclose(f);
  EXPECT_EQ(std::string(text, size),
            "\nDESCRIPTION:    " + std::string(56, 'x') + "\n                " + "xxxx");
  std::free(text);
}

TEST(ErrorReportWrap, SeparatorsAndHeadingsOfWrappedText) {
  const std::string a54(54, 'A');
  struct Case {
    const char* what;
    std::string text;
    const char* heading;
    std::string expected;
  };
  // A null heading selects the machine form, and an empty one writes no heading and joins lines
  // with blanks. In the numbered case 54 letters, a blank and "2." make 57 columns, one over the
  // limit of 56, so the wrap falls before the number and is marked <r>; before "x." the same wrap
  // leaves only a blank. Empty text writes nothing, not even its heading.
  const Case cases[] = {
      {"headed lines", "one\ntwo", "DESCRIPTION:", "\nDESCRIPTION:    one\n                two"},
      {"machine form", "one\ntwo\nthree", nullptr, "\n@ERRDESC = one<r>two three"},
      {"empty heading", "one\ntwo", "", "\none two"},
      {"a numbered line", a54 + " 2. two", nullptr, "\n@ERRDESC = " + a54 + "<r>2. two"},
      {"not a number", a54 + " x. two", nullptr, "\n@ERRDESC = " + a54 + " x. two"},
      {"empty text", "", "DESCRIPTION:", ""},
  };
  for (const Case& c : cases) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    EH_WriteWrapped(f, c.text.c_str(), c.heading);
    std::fclose(f);
    EXPECT_EQ(std::string(text, size), c.expected) << c.what;
    std::free(text);
  }
}

TEST_F(ErrorReport, TimeIsTheRecordsOwnEvenBeforeTheFloor) {
  // A record from the byte stream keeps its time as sent.
  add_class(30, 2, EH_SEC_TIME, 0, 0);
  add_error(UI(30), 30, 0, "x");
  ERRREC* r = EH_New(UI(30), nullptr, nullptr);
  // Zero is printed as a real time, the start of 1970, and is not taken to mean that the time is
  // unset.
  r->time = 0;
  EXPECT_EQ(report(r, 0), "\n\nTIME:           Thursday January 01, 1970 at 00:00:00");
  EH_Delete(r);
}

TEST_F(ErrorReport, ExtraDataDebugLinesAndAMissingAttachment) {
  add_class(31, 4, 0,
            EH_SEC_EXTRA_DATA | EH_SEC_DEBUG_OS_ERROR | EH_SEC_DEBUG_ADDRESS | EH_SEC_ATTACHMENT,
            0);
  add_error(UI(31), 31, 0, "x");
  // The size 5 counts the four letters and the terminating zero.
  EH_EXTRA_DATA* extra = EH_NewExtraData("tape", 5);
  extra->dumpKind = 2;
  ERRREC* r = EH_New(UI(31), extra, nullptr);
  r->sysError = 2;
  r->address = 0x1234;
  r->attachment = qv::testing::dir_path(home_.sub("gone.txt"));
  EXPECT_EQ(report(r, 1),
            "\n"
            "\nEXTRA DATA:     \n    tape"
            "\nDEBUG:          The following debug information is for Quorvandel Support."
            "\n                OS Error    : 0x0002"
            "\n                Address     : 00001234"
            "\n\nATTACHMENT:\nAttached file <" +
                home_.sub("gone.txt") + "> does not exist.\n\n");
  // The test made this path, so it frees it and clears the pointer before EH_Delete can meet a
  // freed path.
  PATH_Delete(r->attachment);
  r->attachment = nullptr;
  EH_Delete(r);
}

TEST_F(ErrorReport, TheDebugFileIsReadFromTheFileReservedNotFromItsName) {
  add_class(32, 4, 0, EH_SEC_DEBUG_FILE, 0);
  add_error(UI(32), 32, 0, "x");
  ERRREC* r = EH_NewWithDebugFile(UI(32), nullptr, nullptr);
  ASSERT_NE(r->debugFile, nullptr);
  std::string path;
  ASSERT_EQ(qv::path_to_linux(r->debugFile, &path), 0);
  { std::ofstream(path) << "written by the raiser"; }
  // The reserved file lives on under the new name while a second file takes its old path. A report
  // that opened the path again would show "planted later".
  std::filesystem::rename(path, path + ".moved");
  std::ofstream(path) << "planted later";
  const std::string text = report(r, 1);
  EXPECT_NE(text.find("written by the raiser"), std::string::npos) << text;
  EXPECT_EQ(text.find("planted"), std::string::npos) << text;
  EH_Delete(r);
}

TEST_F(ErrorReport, TheOperationIdIsShownWholeWithItsStepUnsigned) {
  ERRREC* r = not_found_record();
  r->opId = OPID_New();
  r->opId->job.number = 1234567890u;
  r->opId->job.created = 0x20A67064u;
  // 200 is above 127, so a step printed as a signed byte would read -56.
  r->opId->step = 200;
  char expected[OPID_TEXT_MAX_SIZE];
  OPID_Format(r->opId, expected, sizeof expected);
  // The job number has ten digits where the zero id shows six, so the step's colon moves from
  // offset 20 to 24, that is 10 + 1 + 6 + 1 + 6.
  ASSERT_STREQ(expected + 24, ":200");
  const std::string text = report(r, 1);
  EXPECT_NE(text.find(std::string("OPERATION ID:   ") + expected + "\n"), std::string::npos)
      << text;
  EH_Delete(r);
}

TEST(ErrorReportArgs, PiecesOfTheFormat) {
  struct Case {
    const char* format;
    const char* list;
  };
  // A new piece starts at each percent sign, and text before the first one is a piece of its own.
  // Each piece is put in angle brackets and followed by a blank.
  const Case cases[] = {
      {"Cannot open %s", "<Cannot open > <%s> "},
      {"%lu%hu", "<%lu> <%hu> "},
      {"%s in %s.", "<%s in > <%s.> "},
      {"", ""},
  };
  for (const Case& c : cases) {
    ERRREC* r = EH_New(1, nullptr, nullptr);
    // The format is set after EH_New, so the record has no arguments and the pieces show their
    // conversions as written.
    r->format = qv::mem_strdup(c.format);
    char* list = EH_ArgsList(r);
    ASSERT_NE(list, nullptr) << c.format;
    EXPECT_STREQ(list, c.list) << c.format;
    MEM_Free(list);
    EH_Delete(r);
  }
}

TEST(ErrorReportCheck, ConversionsAreMatchedPairByPair) {
  struct Case {
    const char* format;
    const char* message;
    bool ok;
  };
  // The number of conversions must agree, and each pair must be of the same sort: "%d" goes with
  // "%5.2x" and "%g" with "%8.3f", but "%c" does not go with "%s". Width, precision and flags do
  // not matter, and "%%" does not count as a conversion.
  const Case cases[] = {
      {"%lu%hu", "ID: %lu TYPE: %hu not found.", true},
      {"%lu%hu", "only %s", false},
      {"%d", "%5.2x", true},
      {"%g", "%8.3f", true},
      {"%s%s", "<%s> in <%s>", true},
      {"%s", "<%s> in <%s>", false},
      {"%s", "100%% <%-20s>", true},
      {"%c", "%s", false},
      {"", "no conversions", true},
  };
  for (const Case& c : cases) {
    ERRREC* r = EH_New(1, nullptr, c.format, "t", "t");
    // Cleared so that the result rests on the two formats and not on whether EH_New could pack the
    // arguments.
    r->notPacked = 0;
    EXPECT_EQ(EH_CheckFormat(r, c.message), c.ok) << c.format << " / " << c.message;
    EH_Delete(r);
  }
}

}  // namespace

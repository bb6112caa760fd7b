/*
 * Pins down how a RESNAME record is parsed, built, read back, edited, compared and copied, mostly
 * through tables of cases that each run one parameterised body. The tables also define the kind
 * numbers: 1 is server and volume, 2 a volume alone, 3 server and volume with a comma suffix, 4
 * the double-backslash form, 5 a drive and 6 a name with a bracketed tree, while 0 means no name.
 * The bodies start from a freshly initialised record, so cases do not depend on each other.
 * Setters report 0 or -1, whereas the parse functions return the kind.
 */
#include "foundation/resource_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string rep(char c, std::size_t n) { return std::string(n, c); }

// The texts are owned strings because many cases are built from rep() temporaries, which are gone
// by the time the test body runs.
struct ParseCase {
  std::string text;
  std::uint32_t kind;
  std::string stored;  // expected text when kind is not 0
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. A failing case is then listed by its text instead of a byte dump.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, KindAndStoredText) {
  const ParseCase& c = GetParam();
  RESNAME name;
  RESNAME_Init(&name);
  // The name is filled first so that a failed parse can be told from one that clears the record.
  RESNAME_Parse(&name, "OLD/NAME:");
  // A value other than the one Init leaves, so a parse that reset the flag would be noticed.
  name.case_flag = 7;
  EXPECT_EQ(RESNAME_Parse(&name, c.text.c_str()), c.kind);
  EXPECT_EQ(name.case_flag, 7);  // never changed
  // A refused text returns 0, yet the record keeps its earlier kind and text. Callers therefore
  // have to look at the return value, as name.kind would still say 1 here.
  if (c.kind == 0) {
    EXPECT_EQ(name.kind, 1u);
    EXPECT_STREQ(name.text, "OLD/NAME:");
  } else {
    EXPECT_EQ(name.kind, c.kind);
    EXPECT_EQ(std::string(name.text), c.stored);
  }
}

// A single backslash between server and volume is stored as a slash, while the double-backslash
// form keeps its backslashes. A volume alone needs its colon: "SYS:" is kind 2 but "SYS" fails.
// The suffix takes hex digits in at most two comma-separated fields here (",1A,2" passes, ",4,5,6"
// and ",4G" do not), and 12 characters after the comma pass where 13 fail.
INSTANTIATE_TEST_SUITE_P(
    Examples, Parse,
    ::testing::Values(ParseCase{"SRV/SYS:", 1, "SRV/SYS:"}, ParseCase{"SRV\\SYS:", 1, "SRV/SYS:"},
                      ParseCase{"SRV/SYS", 1, "SRV/SYS"}, ParseCase{"SYS:", 2, "SYS:"},
                      ParseCase{"SRV/SYS:,4", 3, "SRV/SYS:,4"},
                      ParseCase{"SRV/SYS:,1A,2", 3, "SRV/SYS:,1A,2"},
                      ParseCase{"\\\\SRV\\DATA", 4, "\\\\SRV\\DATA"}, ParseCase{"C:", 5, "C:"},
                      ParseCase{"_:", 5, "_:"}, ParseCase{"[TREE]SRV/SYS", 6, "[TREE]SRV/SYS"},
                      ParseCase{"[TREE]SRV\\SYS", 6, "[TREE]SRV/SYS"},
                      ParseCase{"SRV/VOL::", 1, "SRV/VOL::"}, ParseCase{"\\DIR", 0, ""},
                      ParseCase{"SRV/SYS:X", 0, ""}, ParseCase{"SRV/A/B:", 0, ""},
                      ParseCase{"SRV/SYS:\\DIR", 0, ""}, ParseCase{"1:", 0, ""},
                      ParseCase{"SRV/SYS:,4,5,6", 0, ""}, ParseCase{"SRV/SYS:,4G", 0, ""},
                      ParseCase{"SRV/SYS:,123456789ABC", 3, "SRV/SYS:,123456789ABC"},
                      ParseCase{"SRV/SYS:,123456789ABCD", 0, ""}, ParseCase{"\\\\SRV", 0, ""},
                      ParseCase{"[TREE", 0, ""}, ParseCase{"SYS", 0, ""}, ParseCase{"", 0, ""}));

// Limits: servers 48, volumes 30, trees 99; one more fails every form.
INSTANTIATE_TEST_SUITE_P(
    Limits, Parse,
    ::testing::Values(
        ParseCase{rep('S', 48) + "/" + rep('V', 30) + ":", 1,
                  rep('S', 48) + "/" + rep('V', 30) + ":"},
        ParseCase{rep('S', 49) + "/V:", 0, ""}, ParseCase{"S/" + rep('V', 31) + ":", 0, ""},
        ParseCase{"S/" + rep('V', 30), 1, "S/" + rep('V', 30)},
        ParseCase{"S/" + rep('V', 31), 0, ""}, ParseCase{rep('V', 30) + ":", 2, rep('V', 30) + ":"},
        ParseCase{rep('V', 31) + ":", 0, ""},
        ParseCase{"\\\\" + rep('S', 48) + "\\" + rep('V', 30), 4,
                  "\\\\" + rep('S', 48) + "\\" + rep('V', 30)},
        ParseCase{"\\\\" + rep('S', 49) + "\\V", 0, ""}, ParseCase{"\\\\S\\" + rep('V', 31), 0, ""},
        ParseCase{rep('S', 48) + "/V:,4", 3, rep('S', 48) + "/V:,4"},
        ParseCase{rep('S', 49) + "/V:,4", 0, ""}, ParseCase{"S/" + rep('V', 31) + ":,4", 0, ""},
        ParseCase{"[" + rep('T', 99) + "]" + rep('S', 48) + "/" + rep('V', 30), 6,
                  "[" + rep('T', 99) + "]" + rep('S', 48) + "/" + rep('V', 30)},
        ParseCase{"[" + rep('T', 100) + "]S/V", 0, ""},
        ParseCase{"[T]" + rep('S', 49) + "/V", 0, ""}, ParseCase{"[T]S/" + rep('V', 31), 0, ""}));

// Unlike in ParseCase, stored is compared for failures too, so a case of kind 0 has to give the
// empty string.
struct FromPathCase {
  std::string text;
  std::uint32_t kind;
  std::string stored;
};

void PrintTo(const FromPathCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FromPath : public ::testing::TestWithParam<FromPathCase> {};

// The record is empty beforehand, so a failure is expected to show kind 0 and no text, the same
// state that Init leaves.
TEST_P(FromPath, TakesTheResourceAtTheFront) {
  const FromPathCase& c = GetParam();
  RESNAME name;
  RESNAME_Init(&name);
  EXPECT_EQ(RESNAME_ParseFromPath(&name, c.text.c_str()), c.kind);
  EXPECT_EQ(name.kind, c.kind);
  EXPECT_EQ(std::string(name.text), c.stored);
}

// Whatever follows the resource is cut off: "SERVER/VOLUME:\DIR" leaves "SERVER/VOLUME:". Tree
// names gain a colon if they had none, so "[T]SRV\SYS\DIR" is stored as "[T]SRV/SYS:", but
// "SRV/SYS" stays as it is. Drive paths give 0 here although RESNAME_Parse accepts "C:". Without a
// colon a backslash pair such as "DIR\FILE" is refused, and a suffix is taken only when nothing
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Examples, FromPath,
    ::testing::Values(FromPathCase{"SERVER/VOLUME:\\DIR", 1, "SERVER/VOLUME:"},
                      FromPathCase{"SERVER\\VOLUME:\\DIR\\F", 1, "SERVER/VOLUME:"},
                      FromPathCase{"SRV/SYS:,4", 3, "SRV/SYS:,4"},
                      FromPathCase{"SRV/SYS:,4\\DIR", 0, ""}, FromPathCase{"SYS:\\DIR", 2, "SYS:"},
                      FromPathCase{"\\\\SRV\\DATA\\DIR\\F", 4, "\\\\SRV\\DATA"},
                      FromPathCase{"\\\\SRV\\DATA", 4, "\\\\SRV\\DATA"},
                      FromPathCase{"[T]SRV/SYS:\\DIR", 6, "[T]SRV/SYS:"},
                      FromPathCase{"[T]SRV\\SYS\\DIR", 6, "[T]SRV/SYS:"},
                      FromPathCase{"[T]SRV/SYS", 6, "[T]SRV/SYS:"},
                      FromPathCase{"SRV/SYS", 1, "SRV/SYS"}, FromPathCase{"C:\\DIR", 0, ""},
                      FromPathCase{"\\DIR", 0, ""}, FromPathCase{"DIR\\FILE", 0, ""},
                      FromPathCase{rep('S', 48) + "/" + rep('V', 30) + ":\\D", 1,
                                   rep('S', 48) + "/" + rep('V', 30) + ":"},
                      FromPathCase{rep('S', 49) + "/V:\\D", 0, ""},
                      FromPathCase{"S/" + rep('V', 31) + ":\\D", 0, ""},
                      FromPathCase{"S/" + rep('V', 31), 0, ""},
                      FromPathCase{rep('S', 49) + "/V", 0, ""},
                      FromPathCase{"\\\\" + rep('S', 49) + "\\V", 0, ""},
                      FromPathCase{"\\\\S\\" + rep('V', 31), 0, ""},
                      FromPathCase{"[T]S/" + rep('V', 31) + ":", 0, ""},
                      FromPathCase{rep('V', 31) + ":\\D", 0, ""}));

// The label is kept apart from the drive text, so parsing a new drive over an old one must drop
// it. Otherwise the display would read "Drive D:(BOOT)", with the label of drive C.
TEST(ResourceNameParse, DriveLabelIsCleared) {
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_EQ(RESNAME_SetDrive(&name, 'C', "BOOT"), 0);
  EXPECT_EQ(RESNAME_Parse(&name, "D:"), 5u);
  char out[RESNAME_TEXT_SIZE];
  EXPECT_STREQ(RESNAME_GetDisplayText(&name, out), "Drive D:(no label)");
}

// Which part goes where depends on kind: 1 and 4 take server and volume, 2 takes only the second
// part, 3 adds the suffix as the third, and 6 takes tree, server, volume. The pointers are not
// owned, so they must refer to literals or to strings that live until the tests run.
struct SetCase {
  const char* first;
  const char* second;
  const char* third;
  std::uint32_t kind;
  int result;
  const char* text;
};

class Set : public ::testing::TestWithParam<SetCase> {};

TEST_P(Set, BuildsFromParts) {
  const SetCase& c = GetParam();
  RESNAME name;
  RESNAME_Init(&name);
  EXPECT_EQ(RESNAME_Set(&name, c.first, c.second, c.third, c.kind), c.result);
  if (c.result == 0) {
    EXPECT_EQ(name.kind, c.kind);
    EXPECT_STREQ(name.text, c.text);
  } else {
    EXPECT_EQ(name.kind, 0u);
  }
}

// These live at namespace scope because the cases keep only their c_str() pointers, and a
// temporary would leave those dangling. Each is one character over its limit of 48, 30 or 99.
const std::string kServer49 = rep('S', 49);
const std::string kVolume31 = rep('V', 31);
const std::string kTree100 = rep('T', 100);

// Kind 5 is refused because drives are set through RESNAME_SetDrive, and 0 and 7 lie outside the
// kinds. A missing part fails as well, as does a 13-character suffix. Only kind 2 gets a closing
// colon: "SYS" becomes "SYS:", but "SRV" and "SYS" as kind 1 become "SRV/SYS".
INSTANTIATE_TEST_SUITE_P(Kinds, Set,
                         ::testing::Values(SetCase{"SRV", "SYS", nullptr, 1, 0, "SRV/SYS"},
                                           SetCase{nullptr, "SYS", nullptr, 2, 0, "SYS:"},
                                           SetCase{"SRV", "SYS", "4", 3, 0, "SRV/SYS:,4"},
                                           SetCase{"SRV", "DATA", nullptr, 4, 0, "\\\\SRV\\DATA"},
                                           SetCase{"T", "SRV", "SYS", 6, 0, "[T]SRV/SYS"},
                                           SetCase{"C", nullptr, nullptr, 5, -1, ""},
                                           SetCase{"A", "B", "C", 0, -1, ""},
                                           SetCase{"A", "B", "C", 7, -1, ""},
                                           SetCase{nullptr, "SYS", nullptr, 1, -1, ""},
                                           SetCase{"SRV", "SYS", nullptr, 3, -1, ""},
                                           SetCase{kServer49.c_str(), "SYS", nullptr, 1, -1, ""},
                                           SetCase{"SRV", kVolume31.c_str(), nullptr, 4, -1, ""},
                                           SetCase{"SRV", "SYS", "1234567890123", 3, -1, ""},
                                           SetCase{kTree100.c_str(), "SRV", "SYS", 6, -1, ""}));

TEST(ResourceNameDrive, LettersLabelsAndDisplay) {
  RESNAME name;
  RESNAME_Init(&name);
  char out[RESNAME_TEXT_SIZE];
  ASSERT_EQ(RESNAME_SetDrive(&name, 'C', "BOOT"), 0);
  EXPECT_EQ(name.kind, 5u);
  EXPECT_STREQ(name.text, "C:");
  EXPECT_STREQ(name.text + 3, "BOOT");  // the label follows the text's NUL
  EXPECT_STREQ(RESNAME_GetDisplayText(&name, out), "Drive C:(BOOT)");
  // For a drive the label takes the place of the volume.
  EXPECT_STREQ(RESNAME_GetVolume(&name, out), "BOOT");
  // A null label is valid and removes the old one, even though the letter stays the same.
  ASSERT_EQ(RESNAME_SetDrive(&name, 'C', nullptr), 0);
  EXPECT_STREQ(RESNAME_GetDisplayText(&name, out), "Drive C:(no label)");
  EXPECT_EQ(RESNAME_SetDrive(&name, '1', "X"), -1);
  EXPECT_EQ(RESNAME_SetDrive(&name, 'D', rep('L', 31).c_str()), -1);
  // Both refused calls, one for the letter and one for a label of 31 characters, must leave the
  // earlier drive in place.
  EXPECT_STREQ(name.text, "C:");
  ASSERT_EQ(RESNAME_SetDrive(&name, 'D', rep('L', 30).c_str()), 0);
  // The getter returns the caller's buffer, which is what lets the other checks use the call
  // directly as a string.
  EXPECT_EQ(RESNAME_GetVolume(&name, out), out);
  EXPECT_EQ(std::string(out), rep('L', 30));
}

TEST(ResourceNameDrive, DriveLetters) {
  // The accepted range runs unbroken from 'A' to 'z' in ASCII, so it includes the six characters
  // between 'Z' and 'a'. This is why "_:" parses as a drive.
  for (int c : {'A', 'z', '[', '\\', ']', '^', '_', '`'})
    EXPECT_EQ(RESNAME_IsDriveLetter(c), 1) << c;
  // '@' and '{' are the direct neighbours of the range in ASCII. The braces make each element an
  // int, so that the list has a single type with -1 and 0xE9 in it.
  for (int c : {int{'1'}, int{'@'}, int{'{'}, int{':'}, int{' '}, 0, -1, 0xE9})
    EXPECT_EQ(RESNAME_IsDriveLetter(c), 0) << c;
}

// volume_position is the rest of the text from the volume onwards, not the volume alone: for
// "SRV/SYS:,4" it is "SYS:,4" while volume is "SYS".
struct PartsCase {
  const char* text;
  const char* server;
  const char* volume;
  const char* tree;
  const char* text_without_tree;
  const char* volume_position;
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Parts : public ::testing::TestWithParam<PartsCase> {};

// All getters write to the same buffer, so each result has to be compared before the next call
// overwrites it.
TEST_P(Parts, ReadBack) {
  const PartsCase& c = GetParam();
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_NE(RESNAME_Parse(&name, c.text), 0u);
  char out[RESNAME_TEXT_SIZE];
  EXPECT_STREQ(RESNAME_GetServer(&name, out), c.server);
  EXPECT_STREQ(RESNAME_GetVolume(&name, out), c.volume);
  EXPECT_STREQ(RESNAME_GetTree(&name, out), c.tree);
  EXPECT_STREQ(RESNAME_GetText(&name, out), c.text_without_tree);
  EXPECT_STREQ(RESNAME_GetDisplayText(&name, out), c.text_without_tree);
  EXPECT_STREQ(RESNAME_GetVolumePosition(&name), c.volume_position);
  // The length counts the whole stored text including the tree, so "[TREE]SRV/SYS" gives 13
  // although RESNAME_GetText returns only 7 characters.
  EXPECT_EQ(RESNAME_GetLength(&name), std::strlen(c.text));
  // The parts just read must compare equal to the name they came from. For "SYS:" this means that
  // an empty server matches a name without one.
  EXPECT_EQ(RESNAME_CompareServer(&name, c.server), 0);
  EXPECT_EQ(RESNAME_CompareVolume(&name, c.volume), 0);
}

// In kinds 1 and 2 the colon is read back as part of the volume, while before a suffix it is left
// out. Drives are not in this table because their display text differs from their stored text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Parts,
    ::testing::Values(PartsCase{"SRV/SYS:", "SRV", "SYS:", "", "SRV/SYS:", "SYS:"},
                      PartsCase{"SRV/SYS", "SRV", "SYS", "", "SRV/SYS", "SYS"},
                      PartsCase{"SYS:", "", "SYS:", "", "SYS:", "SYS:"},
                      PartsCase{"SRV/SYS:,4", "SRV", "SYS", "", "SRV/SYS:,4", "SYS:,4"},
                      PartsCase{"\\\\SRV\\DATA", "SRV", "DATA", "", "\\\\SRV\\DATA", "DATA"},
                      PartsCase{"[TREE]SRV/SYS", "SRV", "SYS", "TREE", "SRV/SYS", "SYS"}));

TEST(ResourceNameParts, NameSpaceAndEmptyName) {
  RESNAME name;
  RESNAME_Init(&name);
  // The buffer starts with known text because RESNAME_GetNameSpace writes nothing to it for an
  // empty name, whereas the text and volume getters store an empty string. A caller has to
  // initialise the buffer before asking for the name space.
  char out[RESNAME_TEXT_SIZE] = "untouched";
  EXPECT_STREQ(RESNAME_GetNameSpace(&name, out), "untouched");
  EXPECT_STREQ(RESNAME_GetText(&name, out), "");
  EXPECT_STREQ(RESNAME_GetVolume(&name, out), "");
  // Setting a volume on an empty name reports success but changes nothing, so a result of 0 does
  // not prove that the name now has a volume.
  EXPECT_EQ(RESNAME_SetVolume(&name, "X"), 0);
  EXPECT_EQ(name.kind, 0u);
  ASSERT_EQ(RESNAME_Parse(&name, "SRV/SYS:,4"), 3u);
  // The suffix comes back with its leading comma.
  EXPECT_STREQ(RESNAME_GetNameSpace(&name, out), ",4");
}

TEST(ResourceNameParts, ReadingNeverPassesTheBuffer) {
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_EQ(RESNAME_Parse(&name, ("S/" + rep('V', 30) + ":").c_str()), 1u);
  // The four extra bytes hold a marker, so a write past the default size shows up instead of
  // damaging other memory.
  char out[RESNAME_VOLUME_SIZE + 4];
  std::memset(out, '#', sizeof out);
  RESNAME_GetVolume(&name, out);  // the volume with its colon is 31 characters
  EXPECT_EQ(std::string(out), rep('V', 30));
  EXPECT_EQ(out[RESNAME_VOLUME_SIZE], '#');
  // With the real buffer size passed in, the colon that the default size cut off is returned too.
  RESNAME_GetVolume(&name, out, sizeof out);
  EXPECT_EQ(std::string(out), rep('V', 30) + ":");
}

// The function pointer lets one body serve all four setters. kind and after describe the record
// after the call in either outcome, so for a result of -1 they repeat the original name.
struct EditCase {
  const char* text;
  int (*edit)(RESNAME*, const char*);
  const char* argument;
  int result;
  std::uint32_t kind;
  const char* after;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" with \"" << c.argument << '"';
}

class Edit : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edit, ChangesOnePart) {
  const EditCase& c = GetParam();
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_NE(RESNAME_Parse(&name, c.text), 0u);
  EXPECT_EQ(c.edit(&name, c.argument), c.result);
  EXPECT_EQ(name.kind, c.kind);
  EXPECT_STREQ(name.text, c.after);
}

// These sit exactly on the limits, as opposed to the strings above that exceed them. The combined
// texts are built from the first two, so the order of the definitions matters: strings at
// namespace scope are initialised from top to bottom.
const std::string kServer48 = rep('S', 48);
const std::string kTree99 = rep('T', 99);
const std::string kLongServerTree = "[T]" + kServer48 + "/SYS";
const std::string kLongTree = "[" + kTree99 + "]SRV/SYS";

// Giving a server to a volume alone turns kind 2 into kind 1, while the other kinds keep their
// form. A drive has no place for a server and is refused unchanged.
INSTANTIATE_TEST_SUITE_P(
    Server, Edit,
    ::testing::Values(EditCase{"SYS:", RESNAME_SetServer, "NEW", 0, 1, "NEW/SYS:"},
                      EditCase{"SRV/SYS:", RESNAME_SetServer, "NEW", 0, 1, "NEW/SYS:"},
                      EditCase{"SRV/SYS:,4", RESNAME_SetServer, "NEW", 0, 3, "NEW/SYS:,4"},
                      EditCase{"\\\\SRV\\DATA", RESNAME_SetServer, "NEW", 0, 4, "\\\\NEW\\DATA"},
                      EditCase{"[T]SRV/SYS", RESNAME_SetServer, "NEW", 0, 6, "[T]NEW/SYS"},
                      EditCase{"C:", RESNAME_SetServer, "NEW", -1, 5, "C:"},
                      EditCase{"SRV/SYS:", RESNAME_SetServer, kServer49.c_str(), -1, 1,
                               "SRV/SYS:"}));

// With kind 1 the colon goes away together with the old volume, so "SRV/SYS:" becomes "SRV/DATA".
// A volume alone and a name with a suffix keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Volume, Edit,
    ::testing::Values(EditCase{"SYS:", RESNAME_SetVolume, "DATA", 0, 2, "DATA:"},
                      EditCase{"SRV/SYS:", RESNAME_SetVolume, "DATA", 0, 1, "SRV/DATA"},
                      EditCase{"SRV/SYS:,4", RESNAME_SetVolume, "DATA", 0, 3, "SRV/DATA:,4"},
                      EditCase{"\\\\SRV\\SYS", RESNAME_SetVolume, "DATA", 0, 4, "\\\\SRV\\DATA"},
                      EditCase{"[T]SRV/SYS", RESNAME_SetVolume, "DATA", 0, 6, "[T]SRV/DATA"},
                      EditCase{"SYS:", RESNAME_SetVolume, kVolume31.c_str(), -1, 2, "SYS:"}));

// Adding a tree makes the name kind 6 and rewrites the double-backslash form with a slash. It
// needs a server and no suffix, so "SYS:" and "SRV/SYS:,4" are refused.
INSTANTIATE_TEST_SUITE_P(
    Tree, Edit,
    ::testing::Values(EditCase{"\\\\SRV\\DATA", RESNAME_SetTree, "T", 0, 6, "[T]SRV/DATA"},
                      EditCase{"SRV/SYS:", RESNAME_SetTree, "T", 0, 6, "[T]SRV/SYS:"},
                      EditCase{"[OLD]SRV/SYS", RESNAME_SetTree, "T", 0, 6, "[T]SRV/SYS"},
                      EditCase{"SYS:", RESNAME_SetTree, "T", -1, 2, "SYS:"},
                      EditCase{"SRV/SYS:,4", RESNAME_SetTree, "T", -1, 3, "SRV/SYS:,4"},
                      EditCase{"SRV/SYS", RESNAME_SetTree, kTree100.c_str(), -1, 1, "SRV/SYS"}));

// The leading comma is optional and does not count towards the limit of 12 characters. The name
// must already have both a server and the colon, which is why "SRV/SYS" and "SYS:" fail.
INSTANTIATE_TEST_SUITE_P(
    NameSpace, Edit,
    ::testing::Values(
        EditCase{"SRV/SYS:", RESNAME_SetNameSpace, "4", 0, 3, "SRV/SYS:,4"},
        EditCase{"SRV/SYS:", RESNAME_SetNameSpace, ",4", 0, 3, "SRV/SYS:,4"},
        EditCase{"SRV/SYS:,4", RESNAME_SetNameSpace, "1,2", 0, 3, "SRV/SYS:,1,2"},
        EditCase{"SRV/SYS", RESNAME_SetNameSpace, "4", -1, 1, "SRV/SYS"},
        EditCase{"SYS:", RESNAME_SetNameSpace, "4", -1, 2, "SYS:"},
        EditCase{"SRV/SYS:", RESNAME_SetNameSpace, ",123456789ABC", 0, 3, "SRV/SYS:,123456789ABC"},
        EditCase{"SRV/SYS:", RESNAME_SetNameSpace, "123456789ABCD", -1, 1, "SRV/SYS:"}));

INSTANTIATE_TEST_SUITE_P(AtTheLimits, Edit,
                         ::testing::Values(EditCase{"[T]SRV/SYS", RESNAME_SetServer,
                                                    kServer48.c_str(), 0, 6,
                                                    kLongServerTree.c_str()},
                                           EditCase{"SRV/SYS", RESNAME_SetTree, kTree99.c_str(), 0,
                                                    6, kLongTree.c_str()}));

// The two expectations are separate: names that sort apart can still be the same resource, and
// names that compare equal need not be. case_flag is given to both names.
struct CompareCase {
  const char* a;
  const char* b;
  std::uint8_t case_flag;
  int compare_sign;
  int same;
};

// A std::uint8_t would be streamed as a character, hence the conversion to int.
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << '"' << c.a << "\" vs \"" << c.b << "\" case " << int{c.case_flag};
}

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, ByKindAndCaseRule) {
  const CompareCase& c = GetParam();
  RESNAME a, b;
  RESNAME_Init(&a);
  RESNAME_Init(&b);
  ASSERT_NE(RESNAME_Parse(&a, c.a), 0u);
  ASSERT_NE(RESNAME_Parse(&b, c.b), 0u);
  a.case_flag = c.case_flag;
  b.case_flag = c.case_flag;
  const int r = RESNAME_Compare(&a, &b);
  // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
  EXPECT_EQ((r > 0) - (r < 0), c.compare_sign);
  EXPECT_EQ(RESNAME_SameResource(&a, &b), c.same);
}

// Forms 1 and 4 match across their spelling, and flag 1 makes letter case count.
// RESNAME_SameResource depends on the order of its arguments: "SRV/SYS:" against "SYS:" gives 1,
// but the reverse gives 0, since the second name may leave out what the first one states. Names
// with a suffix give 0 even against themselves, although they compare equal.
INSTANTIATE_TEST_SUITE_P(Pairs, Compare,
                         ::testing::Values(CompareCase{"SRV/DATA:", "\\\\srv\\data", 0, 0, 1},
                                           CompareCase{"\\\\srv\\data", "SRV/DATA:", 0, 0, 1},
                                           CompareCase{"SRV/DATA:", "\\\\srv\\data", 1, -1, 0},
                                           CompareCase{"SRV/DATA", "\\\\SRV\\DATA", 1, 0, 1},
                                           CompareCase{"SRV/SYS:", "SYS:", 0, -1, 1},
                                           CompareCase{"SYS:", "SRV/SYS:", 0, 1, 0},
                                           CompareCase{"\\\\SRV\\SYS", "SYS:", 0, -1, 1},
                                           CompareCase{"SYS:", "sys:", 0, 0, 1},
                                           CompareCase{"SYS:", "sys:", 1, -1, 0},
                                           CompareCase{"C:", "c:", 0, 0, 1},
                                           CompareCase{"C:", "D:", 0, -1, 0},
                                           CompareCase{"[T]SRV/SYS", "SRV/SYS", 0, -1, 1},
                                           CompareCase{"[T]SRV/SYS", "srv/sys:", 0, -1, 1},
                                           CompareCase{"[T]SRV/SYS", "SRV/VOL:", 0, -1, 0},
                                           CompareCase{"[T]SRV/SYS", "OTHER/SYS:", 0, -1, 0},
                                           CompareCase{"[T]SRV/SYS", "\\\\SRV\\SYS", 0, -1, 1},
                                           CompareCase{"[T]SRV/SYS", "SYS:", 0, -1, 1},
                                           CompareCase{"[T]SRV/SYS", "[T]SRV/SYS", 0, 0, 1},
                                           CompareCase{"[T]SRV/SYS", "[U]SRV/SYS", 0, -1, 0},
                                           CompareCase{"SRV/SYS:,4", "SRV/SYS:,4", 0, 0, 0},
                                           CompareCase{"SRV/SYS:", "[T]SRV/SYS", 0, 1, 0},
                                           CompareCase{"SRV/SYS:", "SRV/VOL:", 0, -1, 0}));

TEST(ResourceNameCompare, LabelsDecideForDrives) {
  RESNAME a, b;
  RESNAME_Init(&a);
  RESNAME_Init(&b);
  ASSERT_EQ(RESNAME_SetDrive(&a, 'C', "BOOT"), 0);
  ASSERT_EQ(RESNAME_SetDrive(&b, 'C', "DATA"), 0);
  EXPECT_LT(RESNAME_Compare(&a, &b), 0);
  EXPECT_EQ(RESNAME_SameResource(&a, &b), 1);  // the same drive letter
  ASSERT_EQ(RESNAME_SetDrive(&a, 'C', nullptr), 0);
  EXPECT_EQ(RESNAME_Compare(&a, &b), 0);  // a without label: the letters decide
  // A parsed text carries no label, so the comparison falls back to the letters and the label
  // "DATA" of b does not matter.
  EXPECT_EQ(RESNAME_CompareText(&b, "C:"), 0);
  EXPECT_NE(RESNAME_CompareText(&b, "D:"), 0);
}

TEST(ResourceNameCompare, CompareTextParsesTheText) {
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_EQ(RESNAME_Parse(&name, "SRV/DATA:"), 1u);
  EXPECT_EQ(RESNAME_CompareText(&name, "\\\\SRV\\DATA"), 0);
  EXPECT_EQ(RESNAME_CompareText(&name, "SRV\\DATA:"), 0);
  // Text that cannot be parsed counts as different.
  EXPECT_NE(RESNAME_CompareText(&name, "not a name"), 0);
}

TEST(ResourceNameLife, CopyCloneNewDelete) {
  RESNAME* name = RESNAME_New();
  EXPECT_EQ(name->kind, 0u);
  EXPECT_EQ(name->case_flag, 0u);
  EXPECT_STREQ(name->text, "");
  ASSERT_EQ(RESNAME_SetDrive(name, 'E', "LABEL"), 0);
  name->case_flag = 1;
  RESNAME* copy = RESNAME_Clone(name);
  // The whole record is compared because the label lies behind the NUL of the text, where a plain
  // string copy would lose it.
  EXPECT_EQ(std::memcmp(copy, name, sizeof *name), 0);
  RESNAME target;
  RESNAME_Init(&target);
  // The source comes first and the target second, the reverse of memcpy.
  RESNAME_Copy(name, &target);
  EXPECT_EQ(std::memcmp(&target, name, sizeof *name), 0);
  RESNAME_Delete(copy);
  RESNAME_Delete(name);
  // Fixes the size of the record, so a change to its fields or buffer sizes fails here.
  EXPECT_EQ(sizeof(RESNAME), 188u);
}

}  // namespace

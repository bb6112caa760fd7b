/*
 * Exercises the PATH record and its functions: splitting text into a resource prefix and a path
 * part, appending, cutting, comparing and copying. The prefix is packed against a fixed offset,
 * where the path part begins, so either can change without moving the other. Cut components stay
 * hidden behind the visible end until they are restored or committed. Many tests therefore compare
 * current_end with full_end, or check that a refused call left the old text in place. Larger sets
 * of examples run as parameter tables, each case on a new path.
 */
#include "foundation/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "foundation/resource_name.h"

namespace {

// Paths from PATH_New and PATH_Clone are both released through this deleter. A PATH set up in
// place is not owned this way and needs PATH_Destroy.
struct PathDeleter {
  void operator()(PATH* p) const { PATH_Delete(p); }
};
using PathPtr = std::unique_ptr<PATH, PathDeleter>;

// The name space is set while the path is still empty, so text given later is split by the right
// separator.
PathPtr make_path(std::int32_t name_space = 0, std::uint16_t capacity = PATH_DEFAULT_CAPACITY) {
  PathPtr p(PATH_New(capacity));
  PATH_SetNameSpace(p.get(), name_space);
  return p;
}

// The longest prefix is 81 characters, so 128 bytes always suffice here and a nonzero result means
// a real failure.
std::string prefix_of(const PATH* p) {
  char buffer[128];
  EXPECT_EQ(PATH_GetResourceText(p, buffer, sizeof buffer), 0);
  return buffer;
}

// Prefix and path part adjoin in the buffer, so they read as one C string from prefix_start. The
// string stops at the visible end, and in a reversed name space it shows the stored order, root
// first.
std::string full_text(const PATH* p) { return p->buffer + p->prefix_start; }

TEST(PathLayout, NewPathIsEmptyWithPrefixAreaInFront) {
  PathPtr p = make_path();
  // The buffer holds 81 bytes of prefix area, 1024 of path and a NUL, 1106 in all. While the path
  // is empty, its start and both of its ends are at offset 81.
  EXPECT_EQ(p->buffer_size, 1024 + 82);
  EXPECT_EQ(p->prefix_start, 81);
  EXPECT_EQ(p->current_end, 81);
  EXPECT_EQ(p->full_end, 81);
  EXPECT_EQ(p->separator, '\\');
  EXPECT_EQ(p->name_space, 0);
  EXPECT_EQ(p->validator, nullptr);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "");
}

TEST(PathLayout, CapacityIsKeptInsideTheSixteenBitSize) {
  // Adding 82 to 0xFFFF would wrap a 16-bit size round to 81, so the size is held at its maximum
  // instead.
  PathPtr big = make_path(0, 0xFFFF);
  EXPECT_EQ(big->buffer_size, 0xFFFF);
  PathPtr tiny = make_path(0, 0);
  // A capacity of 0 is raised to 1, giving 82 + 1 = 83 bytes: just enough for the root separator
  // and its NUL.
  EXPECT_EQ(tiny->buffer_size, 83);
  PATH_SetRoot(tiny.get());
  EXPECT_STREQ(PATH_GetPathText(tiny.get()), "\\");
  EXPECT_EQ(PATH_SetPath(tiny.get(), "A"), -1);  // no room for a name
}

// For a refused text, prefix and part are left empty and not compared; the test then checks only
// that the old text is still there.
struct SetTextCase {
  std::int32_t name_space;
  std::string text;
  int result;
  std::string prefix;
  std::string part;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the failing case, so it
// must stay in the same namespace as the struct.
void PrintTo(const SetTextCase& c, std::ostream* os) {
  *os << "ns " << c.name_space << " \"" << c.text << '"';
}

class SetText : public ::testing::TestWithParam<SetTextCase> {};

TEST_P(SetText, SplitsPrefixAndPathPart) {
  const SetTextCase& c = GetParam();
  PathPtr p = make_path(c.name_space);
  ASSERT_EQ(PATH_SetText(p.get(), "OLD/VOL:\\KEEP"), 0);
  // How the starting text splits depends on the name space, so the expected old text is read from
  // the path and not written out.
  const std::string before = full_text(p.get());
  EXPECT_EQ(PATH_SetText(p.get(), c.text.c_str()), c.result);
  if (c.result == 0) {
    EXPECT_EQ(prefix_of(p.get()), c.prefix);
    EXPECT_EQ(std::string(PATH_GetPathText(p.get())), c.part);
    EXPECT_EQ(full_text(p.get()), c.prefix + c.part);
  } else {
    EXPECT_EQ(full_text(p.get()), before);
  }
}

// After a server or volume prefix a missing separator is added, but "C:DIR" stays relative as
// "DIR". A trailing separator is dropped. In name space 1 the colon is also the separator, so a
// prefix is recognised only with a second colon: "SRV/VOL::DIR:F" splits, while "SRV/VOL:DIR:F" is
// all path. Texts with a ",4" suffix, a tree in brackets or a UNC name without a share are refused
// whole.
INSTANTIATE_TEST_SUITE_P(
    Examples, SetText,
    ::testing::Values(
        SetTextCase{0, "SRV/VOL:DIR\\F", 0, "SRV/VOL:", "\\DIR\\F"},
        SetTextCase{0, "SRV/VOL:\\DIR\\F", 0, "SRV/VOL:", "\\DIR\\F"},
        SetTextCase{0, "SYS:DIR", 0, "SYS:", "\\DIR"}, SetTextCase{0, "C:DIR", 0, "C:", "DIR"},
        SetTextCase{0, "C:\\DIR\\", 0, "C:", "\\DIR"},
        SetTextCase{0, "\\\\SRV\\SHARE\\D", 0, "\\\\SRV\\SHARE", "\\D"},
        SetTextCase{0, "\\\\SRV\\SHARE", 0, "\\\\SRV\\SHARE", ""},
        SetTextCase{0, "SRV/VOL:", 0, "SRV/VOL:", ""}, SetTextCase{0, "DIR\\F", 0, "", "DIR\\F"},
        SetTextCase{0, "\\DIR", 0, "", "\\DIR"}, SetTextCase{0, "SRV/VOL:,4\\DIR", -1, "", ""},
        SetTextCase{0, "[T]SRV/VOL:\\DIR", -1, "", ""}, SetTextCase{0, "\\\\SRV", -1, "", ""},
        SetTextCase{0, "SRV/A/B:\\DIR", -1, "", ""},
        SetTextCase{1, "SRV/VOL::DIR:F", 0, "SRV/VOL:", ":DIR:F"},
        SetTextCase{1, "SRV/VOL:DIR:F", 0, "", "SRV/VOL:DIR:F"},
        SetTextCase{2, "SRV/VOL:dir/f", 0, "SRV/VOL:", "/dir/f"},
        SetTextCase{2, "/usr/lib", 0, "", "/usr/lib"}));

TEST(SetTextLimits, LongestTextIsPrefixAreaPlus1024) {
  // A capacity of 4000 keeps the buffer from being the limit. The limit tested is 81 + 1024 = 1105
  // characters for the whole text, 9 of which are "SRV/VOL:\".
  PathPtr p = make_path(0, 4000);
  const std::string ok = "SRV/VOL:\\" + std::string(1105 - 9, 'x');
  EXPECT_EQ(PATH_SetText(p.get(), ok.c_str()), 0);
  EXPECT_EQ(PATH_SetText(p.get(), (ok + "y").c_str()), -1);
  EXPECT_EQ(full_text(p.get()), ok);
}

TEST(SetTextLimits, PathPartMustFitTheCapacity) {
  PathPtr p = make_path(0, 16);
  ASSERT_EQ(PATH_SetText(p.get(), "SRV/VOL:\\KEEP"), 0);
  // The path part has 16 characters, one too many for PATH_SetText at capacity 16. One new prefix
  // is shorter than the old and the next is longer, so a prefix written before the part was
  // checked would show up below.
  EXPECT_EQ(PATH_SetText(p.get(), "C:\\0123456789ABCDE"), -1);
  EXPECT_EQ(PATH_SetText(p.get(), "\\\\SRV\\SHARE\\0123456789ABCDE"), -1);
  EXPECT_EQ(full_text(p.get()), "SRV/VOL:\\KEEP");  // prefix and part as before
  EXPECT_EQ(PATH_SetText(p.get(), "C:\\0123456789ABC"), 0);
  EXPECT_EQ(full_text(p.get()), "C:\\0123456789ABC");
}

TEST(SetPath, TrailingSeparatorAndRoot) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetText(p.get(), "SRV/VOL:\\X"), 0);
  EXPECT_EQ(PATH_SetPath(p.get(), "\\A\\B\\"), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  EXPECT_EQ(prefix_of(p.get()), "SRV/VOL:");  // the prefix is not touched
  // The trailing separator is dropped from a longer path but kept here, where it is the whole path
  // and means the root.
  EXPECT_EQ(PATH_SetPath(p.get(), "\\"), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\");
  EXPECT_TRUE(PATH_IsRoot(p.get()));
  // Setting accepts at most one character less than the capacity, although an append may fill it
  // completely. The spare byte leaves room for PATH_SetAbsolute to add its separator.
  EXPECT_EQ(PATH_SetPath(p.get(), std::string(1023, 'a').c_str()), 0);
  EXPECT_EQ(PATH_SetPath(p.get(), std::string(1024, 'a').c_str()), -1);
}

struct AppendCase {
  std::int32_t name_space;
  const char* start;
  const char* text;
  int result;
  const char* after;
};

void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << "ns " << c.name_space << " \"" << c.start << "\" + \"" << c.text << '"';
}

class Append : public ::testing::TestWithParam<AppendCase> {};

TEST_P(Append, AddsARelativePath) {
  const AppendCase& c = GetParam();
  PathPtr p = make_path(c.name_space);
  ASSERT_EQ(PATH_SetPath(p.get(), c.start), 0);
  // For the refused cases the expected text equals the starting text, so a ".." that was already
  // carried out has to be undone.
  EXPECT_EQ(PATH_Append(p.get(), c.text), c.result);
  EXPECT_STREQ(PATH_GetPathText(p.get()), c.after);
  EXPECT_EQ(p->current_end, p->full_end);  // nothing left cut either way
}

// Each ".." removes one component. "\A" with "..\..\X" reaches the root at the first and has
// nothing left for the second, so the whole append fails. Dots count as steps only when they are a
// complete component: ".hidden" and "..x" are ordinary names. A separator at the start of the
// added text does not make it absolute, and a relative path stays relative, so "A" with "..\B"
// gives "B".
INSTANTIATE_TEST_SUITE_P(
    Examples, Append,
    ::testing::Values(
        AppendCase{0, "\\A\\B", "..\\X", 0, "\\A\\X"},
        AppendCase{0, "\\A\\B", "..\\..\\X", 0, "\\X"}, AppendCase{0, "\\A\\B", "..", 0, "\\A"},
        AppendCase{0, "\\", "..", -1, "\\"}, AppendCase{0, "\\A", "..\\..\\X", -1, "\\A"},
        AppendCase{2, "/A", "./Y", 0, "/A/Y"}, AppendCase{0, "\\A", ".hidden", 0, "\\A\\.hidden"},
        AppendCase{0, "\\A", "..x", 0, "\\A\\..x"}, AppendCase{0, "\\A", ".", 0, "\\A"},
        AppendCase{0, "\\A", "\\B\\", 0, "\\A\\B"}, AppendCase{0, "\\", "B", 0, "\\B"},
        AppendCase{0, "", "B\\C", 0, "B\\C"}, AppendCase{0, "A", "..\\B", 0, "B"},
        AppendCase{0, "\\A", "", 0, "\\A"}));

TEST(AppendLimits, DoesNotFitAndLeavesThePath) {
  // The ".." is counted in the length: CD goes first, then the new name is measured. When it does
  // not fit, CD must come back.
  PathPtr p = make_path(0, 10);
  ASSERT_EQ(PATH_SetPath(p.get(), "\\AB\\CD"), 0);
  EXPECT_EQ(PATH_Append(p.get(), "..\\EFGHIJK"), -1);  // \AB\EFGHIJK: 11 characters
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\AB\\CD");
  EXPECT_EQ(p->current_end, p->full_end);
  EXPECT_EQ(PATH_Append(p.get(), "..\\EFGHIJ"), 0);  // 10 characters and the NUL
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\AB\\EFGHIJ");
  // The path already has its full 10 characters, and X would need a separator as well.
  EXPECT_EQ(PATH_Append(p.get(), "X"), -1);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\AB\\EFGHIJ");
}

TEST(CutAndRestore, CutsHideAndRestoresBringBack) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  char name[PATH_NAME_SIZE];
  EXPECT_STREQ(PATH_CutLast(p.get(), name), "\\A");
  EXPECT_STREQ(name, "B");
  EXPECT_STREQ(PATH_CutLast(p.get(), name), "\\");
  EXPECT_STREQ(name, "A");
  // The root cannot be cut. The call returns null and still empties the name buffer, so the caller
  // does not read the previous name again.
  EXPECT_EQ(PATH_CutLast(p.get(), name), nullptr);
  EXPECT_STREQ(name, "");
  // The result only says whether something came back: it is 1 although two components were
  // restored.
  EXPECT_EQ(PATH_RestoreAll(p.get()), 1);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  EXPECT_EQ(PATH_RestoreAll(p.get()), 0);

  EXPECT_EQ(PATH_CutAll(p.get()), 2);
  // Restoring works from the root side outwards, so A returns before B, the reverse of the order
  // in which cuts are made.
  EXPECT_STREQ(PATH_RestoreNext(p.get()), "A");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A");
  EXPECT_STREQ(PATH_RestoreNext(p.get()), "B");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  EXPECT_EQ(PATH_RestoreNext(p.get()), nullptr);
}

TEST(CutAndRestore, CommitMakesTheCutFinal) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  PATH_CutLast(p.get(), nullptr);
  // Commit brings full_end back to current_end, after which the hidden B can no longer be reached.
  PATH_Commit(p.get());
  EXPECT_EQ(PATH_RestoreAll(p.get()), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A");
  EXPECT_EQ(p->full_end, p->current_end);
}

TEST(CutAndRestore, OneRelativeNameCutsToNothing) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "A"), 0);
  EXPECT_STREQ(PATH_CutLast(p.get(), nullptr), "");
  // A lone relative name has no separator before it, so the terminator falls on its first letter.
  // That letter is kept in saved until the name is restored or the cut becomes final.
  EXPECT_EQ(p->saved, 'A');
  EXPECT_EQ(PATH_CutN(p.get(), 1), 0);  // a saved character blocks further cuts
  EXPECT_STREQ(PATH_RestoreNext(p.get()), "A");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "A");
  EXPECT_EQ(p->saved, 0);
}

TEST(CutAndRestore, CountsOfCutsRemovesAndRestores) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B\\C\\D"), 0);
  EXPECT_EQ(PATH_CutN(p.get(), 0), 0);
  EXPECT_EQ(PATH_CutN(p.get(), 2), 2);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  // Cut and restore return what they really did: asking for 5 gives back the 2 that were hidden,
  // and asking to cut 9 removes the 4 that exist.
  EXPECT_EQ(PATH_Restore(p.get(), 5), 2);
  EXPECT_EQ(PATH_CutN(p.get(), 9), 4);
  EXPECT_EQ(PATH_CutAll(p.get()), 0);  // at the root
  PATH_RestoreAll(p.get());
  // Removing is a cut that is committed at once, so the restore two lines below finds nothing.
  EXPECT_EQ(PATH_RemoveN(p.get(), 2), 2);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  EXPECT_EQ(PATH_RestoreAll(p.get()), 0);
  EXPECT_EQ(PATH_RemoveN(p.get(), 5), 5);  // steps at the root are counted
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\");
  char name[PATH_NAME_SIZE];
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  EXPECT_STREQ(PATH_RemoveLast(p.get(), name), "\\A");
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(PATH_RestoreNext(p.get()), nullptr);
}

TEST(CutAndRestore, NameIsCutToTheCallersBuffer) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\LONGNAME"), 0);
  // The array is one byte larger than the size passed in. The '#' in the sixth byte shows that the
  // function stays within the five it was given.
  char name[6];
  std::memset(name, '#', sizeof name);
  PATH_CutLast(p.get(), name, 5);
  EXPECT_STREQ(name, "LONG");
  EXPECT_EQ(name[5], '#');
  // Only the caller's copy was shortened; the path still holds the whole name.
  EXPECT_STREQ(PATH_RestoreNext(p.get()), "LONGNAME");
}

TEST(CutAndRestore, ReplaceLast) {
  PathPtr p = make_path(0, 10);
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  char old[PATH_NAME_SIZE];
  EXPECT_EQ(PATH_ReplaceLast(p.get(), "C", old), 0);
  EXPECT_STREQ(old, "B");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\C");
  // "\A\" and eleven more characters make 14, over the capacity of 10. This is found after C has
  // been cut, so the cut must be undone.
  EXPECT_EQ(PATH_ReplaceLast(p.get(), "TOOLONGNAME", old), -1);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\C");  // the old component is back
  EXPECT_EQ(p->current_end, p->full_end);
}

TEST(CutAndRestore, AppendCommitsOpenCutsAndSetPathForgetsThem) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  PATH_CutLast(p.get(), nullptr);
  // The new name is written where the hidden B was, so B must be given up for good.
  ASSERT_EQ(PATH_Append(p.get(), "C"), 0);
  EXPECT_EQ(PATH_RestoreNext(p.get()), nullptr);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\C");
  PATH_CutLast(p.get(), nullptr);
  // The old cut belongs to text that no longer exists; restoring it would bring back characters of
  // the previous path.
  ASSERT_EQ(PATH_SetPath(p.get(), "\\X"), 0);
  EXPECT_EQ(PATH_RestoreAll(p.get()), 0);
}

// Only an append that writes something, or whose ".." names cut, commits:
// an append that comes down to nothing leaves earlier cuts open.
TEST(CutAndRestore, AppendOfNothingLeavesEarlierCutsOpen) {
  for (const char* nothing : {"", ".", ".\\", "\\"}) {
    PathPtr p = make_path();
    ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
    PATH_CutLast(p.get(), nullptr);
    ASSERT_EQ(PATH_Append(p.get(), nothing), 0) << '"' << nothing << '"';
    EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A") << '"' << nothing << '"';
    EXPECT_STREQ(PATH_RestoreNext(p.get()), "B") << '"' << nothing << '"';
    EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A\\B");
  }
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B\\C"), 0);
  PATH_CutLast(p.get(), nullptr);
  ASSERT_EQ(PATH_Append(p.get(), ".."), 0);  // cuts B and commits both
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A");
  EXPECT_EQ(PATH_RestoreNext(p.get()), nullptr);
}

TEST(ReversedNameSpace, StoredRootFirstShownLeafFirst) {
  PathPtr p = make_path(-4);
  ASSERT_EQ(PATH_SetPath(p.get(), "CN.OU.O"), 0);
  // The root is stored first, so appending and cutting work at the end of the buffer as in the
  // other name spaces. PATH_GetPathText turns the order round for the reader.
  EXPECT_STREQ(p->buffer + PATH_PART_START, "O.OU.CN");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "CN.OU.O");
  ASSERT_EQ(PATH_Append(p.get(), "X"), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "X.CN.OU.O");
  EXPECT_EQ(PATH_ComparePathText(p.get(), "x.cn.ou.o"), 0);
  char name[PATH_NAME_SIZE];
  PATH_CutLast(p.get(), name);
  EXPECT_STREQ(name, "X");
  EXPECT_STREQ(PATH_GetPathText(p.get()), "CN.OU.O");
  // The added text is reversed too: A.B is stored after CN as B, then A, and therefore reads as
  // "A.B.CN.OU.O".
  ASSERT_EQ(PATH_Append(p.get(), "A.B"), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "A.B.CN.OU.O");
}

TEST(ReversedNameSpace, ReverseComponents) {
  // A leading separator is dropped, so ".A.B" becomes "B.A", but a lone separator is returned as
  // it is.
  PathPtr p = make_path(-4);
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"A.B.C", "C.B.A"}, {".A.B", "B.A"}, {"A", "A"}, {"", ""}, {".", "."}}) {
    char* r = PATH_ReverseComponents(p.get(), in);
    EXPECT_STREQ(r, out) << in;
    // The result is a new string even when the text is empty, and the caller frees it with
    // MEM_Free.
    MEM_Free(r);
  }
}

TEST(NameSpaces, SeparatorsAndCaseRules) {
  PathPtr p = make_path(0);
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B"), 0);
  EXPECT_EQ(PATH_ComparePathText(p.get(), "\\a\\b"), 0);
  // Changing the name space rewrites the separators already stored and also changes the
  // comparison: "\a\b" matched before, but "/a/b" no longer matches "/A/B".
  PATH_SetNameSpace(p.get(), 2);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "/A/B");
  EXPECT_NE(PATH_ComparePathText(p.get(), "/a/b"), 0);
  EXPECT_EQ(PATH_ComparePathText(p.get(), "/A/B"), 0);
  // Flag 1 goes with the case-sensitive name spaces and flag 2 with the reversed one. Numbers
  // without a rule of their own, such as 7, get the backslash and no flags.
  const struct {
    std::int32_t ns;
    char sep;
    std::uint32_t flags;
  } table[] = {{1, ':', 0},  {2, '/', 1},  {3, '/', 1},  {5, '\\', 1},
               {-4, '.', 2}, {0, '\\', 0}, {4, '\\', 0}, {7, '\\', 0}};
  for (const auto& row : table) {
    PATH_SetNameSpace(p.get(), row.ns);
    EXPECT_EQ(p->name_space, row.ns);
    EXPECT_EQ(p->separator, row.sep) << row.ns;
    EXPECT_EQ(p->flags, row.flags) << row.ns;
  }
}

TEST(NameSpaces, HiddenComponentsKeepTheirSeparators) {
  PathPtr p = make_path(0);
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B\\C"), 0);
  PATH_CutLast(p.get(), nullptr);
  PATH_SetNameSpace(p.get(), 2);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "/A/B");
  // The separator before C was overwritten by the cut's terminator. Restoring writes the separator
  // now in force, so the path does not end up with a mixture of both.
  PATH_RestoreAll(p.get());
  EXPECT_STREQ(PATH_GetPathText(p.get()), "/A/B/C");
}

TEST(Validators, EmptyNamesAndNameLength) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\D"), 0);
  PATH_SetRejectEmptyNames(p.get(), 1);
  // The text contains two separators in a row, that is, an empty name between A and B. It is
  // refused before anything is written.
  EXPECT_EQ(PATH_Append(p.get(), "A\\\\B"), -1);
  EXPECT_EQ(PATH_SetPath(p.get(), "\\\\X"), -1);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\D");
  PATH_SetRejectEmptyNames(p.get(), 0);
  EXPECT_EQ(p->validator, nullptr);
  PATH_SetMaxNameLength(p.get(), 8);
  EXPECT_EQ(PATH_Append(p.get(), "ABCDEFGHI"), -1);
  EXPECT_EQ(PATH_Append(p.get(), "ABCDEFGH"), 0);
  // The limit applies to each component, so a nine-letter name is refused even when a short one
  // follows it.
  EXPECT_EQ(PATH_Append(p.get(), "ABCDEFGHI\\X"), -1);
  EXPECT_EQ(PATH_Prepend(p.get(), "ABCDEFGHI"), -1);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\D\\ABCDEFGH");
  // Zero lifts the limit, and with no built-in rule left the validator pointer is null again.
  PATH_SetMaxNameLength(p.get(), 0);
  EXPECT_EQ(p->validator, nullptr);
  EXPECT_EQ(PATH_Append(p.get(), "ABCDEFGHI"), 0);
}

// A nonzero result refuses the text. The counter is reached through validator_data, so the path
// must have been given a valid int pointer along with this function.
int refuse_x(PATH* path, const char* text) {
  ++*static_cast<int*>(path->validator_data);
  return std::strchr(text, 'X') ? 1 : 0;
}

TEST(Validators, CallersValidatorWithItsData) {
  PathPtr p = make_path();
  int calls = 0;
  PATH_SetMaxNameLength(p.get(), 3);
  // The caller's function replaces the built-in checks and does not join them: the flags are
  // cleared and LONGNAME passes in spite of the limit of 3.
  PATH_SetValidator(p.get(), refuse_x, &calls);
  EXPECT_EQ(p->validator_flags, 0);
  EXPECT_EQ(PATH_SetPath(p.get(), "\\LONGNAME"), 0);
  EXPECT_EQ(PATH_Append(p.get(), "AXB"), -1);
  EXPECT_EQ(PATH_Prepend(p.get(), "X"), -1);
  // Set, append and prepend each call the validator once, refused or not.
  EXPECT_EQ(calls, 3);
  // The clone takes over both the function and the data pointer, so its refusal raises the same
  // counter to 4. The data must outlive every copy of the path.
  PathPtr copy(PATH_Clone(p.get()));
  EXPECT_EQ(PATH_Append(copy.get(), "X"), -1);
  EXPECT_EQ(calls, 4);
}

struct PrependCase {
  const char* start;
  const char* text;
  int result;
  const char* after;
};

void PrintTo(const PrependCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" before \"" << c.start << '"';
}

class Prepend : public ::testing::TestWithParam<PrependCase> {};

TEST_P(Prepend, PutsTextInFront) {
  const PrependCase& c = GetParam();
  // The small capacity lets two cases test the limit: 6 + 6 characters fill it exactly, while 7 +
  // 6 are refused.
  PathPtr p = make_path(0, 12);
  ASSERT_EQ(PATH_SetPath(p.get(), c.start), 0);
  EXPECT_EQ(PATH_Prepend(p.get(), c.text), c.result);
  EXPECT_STREQ(PATH_GetPathText(p.get()), c.after);
}

// The text in front decides whether the result is absolute: "A" before "\B" gives the relative
// "A\B". Exactly one separator is put at the join, and none remains after "A\" before the root.
// Unlike in an append, ".." is not resolved, and an empty text is an error instead of no change.
INSTANTIATE_TEST_SUITE_P(
    Examples, Prepend,
    ::testing::Values(PrependCase{"B\\C", "\\A", 0, "\\A\\B\\C"},
                      PrependCase{"\\B", "\\A\\", 0, "\\A\\B"}, PrependCase{"\\B", "A", 0, "A\\B"},
                      PrependCase{"", "A", 0, "A"}, PrependCase{"\\", "A\\", 0, "A"},
                      PrependCase{"B", "..\\A", 0, "..\\A\\B"},
                      PrependCase{"\\B\\C\\D", "\\AAAAA", 0, "\\AAAAA\\B\\C\\D"},
                      PrependCase{"\\B\\C\\D", "\\AAAAAA", -1, "\\B\\C\\D"},
                      PrependCase{"\\B", "", -1, "\\B"}));

TEST(Reading, AbsoluteDepthFileName) {
  PathPtr p = make_path();
  // The root has depth 0, like the empty path, and ".." counts as a component, so "..\X\F.TXT" has
  // depth 3.
  const struct {
    const char* text;
    int absolute, root, depth;
    const char* file;
  } table[] = {{"", 0, 0, 0, ""},
               {"\\", 1, 1, 0, ""},
               {"\\A", 1, 0, 1, "A"},
               {"\\A\\B", 1, 0, 2, "B"},
               {"A\\B", 0, 0, 2, "B"},
               {"A", 0, 0, 1, "A"},
               {"..\\X\\F.TXT", 0, 0, 3, "F.TXT"}};
  for (const auto& row : table) {
    ASSERT_EQ(PATH_SetPath(p.get(), row.text), 0);
    EXPECT_EQ(PATH_IsAbsolute(p.get()), row.absolute) << row.text;
    EXPECT_EQ(PATH_IsRoot(p.get()), row.root) << row.text;
    EXPECT_EQ(PATH_Depth(p.get()), row.depth) << row.text;
    EXPECT_STREQ(PATH_FileName(p.get()), row.file) << row.text;
  }
}

TEST(Reading, SetAbsolute) {
  PathPtr p = make_path(0, 4);
  ASSERT_EQ(PATH_SetPath(p.get(), "AB"), 0);
  EXPECT_EQ(PATH_SetAbsolute(p.get()), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\AB");
  EXPECT_EQ(PATH_SetAbsolute(p.get()), 0);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\AB");
  ASSERT_EQ(PATH_SetPath(p.get(), "ABC"), 0);
  EXPECT_EQ(PATH_SetAbsolute(p.get()), 0);  // \ABC and the NUL fill 4 + 1
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\ABC");
  // Truncating at the start of the path part leaves it empty, and making an empty path absolute
  // yields the root.
  PATH_Truncate(p.get(), PATH_PART_START);
  EXPECT_EQ(PATH_SetAbsolute(p.get()), 0);
  EXPECT_TRUE(PATH_IsRoot(p.get()));
}

TEST(Reading, CountedForm) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\BC"), 0);
  std::uint8_t out[16];
  ASSERT_EQ(PATH_ToCountedForm(p.get(), out, sizeof out), 0);
  // The first byte counts those that follow it. The leading separator is left out and inner ones
  // become zero bytes, so "\A\BC" takes one byte for the count and four for the rest.
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5),
            (std::vector<std::uint8_t>{4, 'A', 0, 'B', 'C'}));
  EXPECT_EQ(PATH_ToCountedForm(p.get(), out, 4), -1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(PATH_ToCountedForm(p.get(), out, 5), 0);
  PATH_SetRoot(p.get());
  // A nonzero byte is put in first so that the zero below shows that the failing call wrote it.
  // The root has no component to store and counts as a failure.
  out[0] = 9;
  EXPECT_EQ(PATH_ToCountedForm(p.get(), out, sizeof out), -1);
  EXPECT_EQ(out[0], 0);
  // The buffer is far larger than needed, so the limit met below is the one-byte count: 255
  // characters pass and 256 do not.
  std::vector<std::uint8_t> big(400);
  ASSERT_EQ(PATH_SetPath(p.get(), std::string(255, 'x').c_str()), 0);
  EXPECT_EQ(PATH_ToCountedForm(p.get(), big.data(), big.size()), 0);
  EXPECT_EQ(big[0], 255);
  ASSERT_EQ(PATH_SetPath(p.get(), std::string(256, 'x').c_str()), 0);
  EXPECT_EQ(PATH_ToCountedForm(p.get(), big.data(), big.size()), -1);
}

TEST(Prefix, ResourcesOfKindsOneTwoFourFiveOnly) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\D"), 0);
  // The order of the list matters: "C:" comes last and is the prefix that the refused texts in the
  // next loop must leave in place.
  for (const char* text : {"SRV/VOL:", "VOL:", "\\\\SRV\\SHARE", "C:"}) {
    EXPECT_EQ(PATH_SetResourceText(p.get(), text), 0) << text;
    EXPECT_EQ(full_text(p.get()), std::string(text) + "\\D");
  }
  for (const char* text : {"SRV/VOL:,4", "[T]SRV/VOL", "\\DIR", "nothing"}) {
    EXPECT_EQ(PATH_SetResourceText(p.get(), text), -1) << text;
    EXPECT_EQ(full_text(p.get()), "C:\\D");
  }
  // A name that was initialised but never given a value has no text to use as a prefix, so it is
  // refused.
  RESNAME none;
  RESNAME_Init(&none);
  EXPECT_EQ(PATH_SetResource(p.get(), &none), -1);
  RESNAME drive;
  RESNAME_Init(&drive);
  ASSERT_EQ(RESNAME_SetDrive(&drive, 'E', "LABEL"), 0);
  ASSERT_EQ(PATH_SetResource(p.get(), &drive), 0);
  EXPECT_EQ(full_text(p.get()), "E:\\D");  // the label stays out of the prefix
}

TEST(Prefix, LongestPrefixFillsTheArea) {
  PathPtr p = make_path();
  // The text has 48 + 1 + 30 + 1 = 80 characters and so starts at offset 1. The raw text of 81
  // then fills the area from offset 0.
  const std::string text = std::string(48, 'S') + "/" + std::string(30, 'V') + ":";
  ASSERT_EQ(PATH_SetResourceText(p.get(), text.c_str()), 0);
  EXPECT_EQ(p->prefix_start, 1);
  const std::string area(81, 'x');
  ASSERT_EQ(PATH_SetPrefixText(p.get(), area.c_str(), 81), 0);
  EXPECT_EQ(p->prefix_start, 0);
  EXPECT_EQ(PATH_SetPrefixText(p.get(), (area + "y").c_str(), 82), -1);
  EXPECT_EQ(prefix_of(p.get()), area);
  // 81 bytes hold the prefix but not its NUL, so the call fails and does not cut the text short.
  char small[81];
  EXPECT_EQ(PATH_GetResourceText(p.get(), small, sizeof small), -1);
}

TEST(Prefix, ExchangeAndGetResource) {
  PathPtr p = make_path(2);
  ASSERT_EQ(PATH_SetText(p.get(), "SRV/VOL:/d"), 0);
  char old[PATH_PREFIX_AREA];
  std::size_t old_length = 0;
  ASSERT_EQ(PATH_ExchangePrefixText(p.get(), "C:", 2, old, &old_length), 0);
  // The string is built from the returned length, so the check does not depend on a terminator in
  // the old text.
  EXPECT_EQ(std::string(old, old_length), "SRV/VOL:");
  EXPECT_EQ(full_text(p.get()), "C:/d");
  RESNAME name;
  RESNAME_Init(&name);
  EXPECT_EQ(PATH_GetResource(p.get(), &name), 5u);
  EXPECT_STREQ(name.text, "C:");
  // The name takes its case rule from the path: name space 2 is case-sensitive, so the flag is
  // set.
  EXPECT_EQ(name.case_flag, 1);
  PATH_SetPrefixText(p.get(), "", 0);
  RESNAME kept;
  RESNAME_Init(&kept);
  // With no prefix the result is 0 and the record stays as RESNAME_Init left it.
  EXPECT_EQ(PATH_GetResource(p.get(), &kept), 0u);
  EXPECT_EQ(kept.kind, 0u);
}

struct CompareCase {
  std::int32_t name_space;
  const char* a;
  const char* b;
  int sign;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << '"' << c.a << "\" vs \"" << c.b << '"';
}

class Compare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Compare, PathPartThenPrefix) {
  const CompareCase& c = GetParam();
  PathPtr a = make_path(c.name_space);
  PathPtr b = make_path(c.name_space);
  ASSERT_EQ(PATH_SetText(a.get(), c.a), 0);
  ASSERT_EQ(PATH_SetText(b.get(), c.b), 0);
  const int r = PATH_Compare(a.get(), b.get());
  // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1 before comparing.
  EXPECT_EQ((r > 0) - (r < 0), c.sign);
}

// Path parts are compared first and prefixes only when those are equal. "SRV/VOL:" sorts after
// "SRV/VOL2:" because ':' has a higher character code than '2', and a path with a prefix sorts
// after the same path without one.
INSTANTIATE_TEST_SUITE_P(Examples, Compare,
                         ::testing::Values(CompareCase{0, "SRV/VOL:\\A", "srv/vol:\\a", 0},
                                           CompareCase{2, "SRV/VOL:/A", "srv/vol:/a", -1},
                                           CompareCase{0, "SRV/VOL:\\A", "SRV/VOL:\\B", -1},
                                           CompareCase{0, "SRV/VOL:\\A", "SRV/VOL2:\\A", 1},
                                           CompareCase{0, "SRV/VOL:\\A", "\\A", 1},
                                           CompareCase{0, "C:\\A", "C:\\A", 0}));

TEST(ComparePrefix, ShorterIsSmaller) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetText(p.get(), "SRV/VOL:\\A"), 0);
  EXPECT_EQ(PATH_ComparePrefixText(p.get(), "srv/vol:"), 0);
  EXPECT_GT(PATH_ComparePrefixText(p.get(), "SRV/VO"), 0);
  // When one text is the beginning of the other, the longer one is greater, hence the negative
  // result here.
  EXPECT_LT(PATH_ComparePrefixText(p.get(), "SRV/VOL:X"), 0);
  RESNAME name;
  RESNAME_Init(&name);
  ASSERT_EQ(RESNAME_Parse(&name, "SRV/VOL:"), 1u);
  EXPECT_EQ(PATH_CompareResource(p.get(), &name), 0);
  PATH_SetPrefixText(p.get(), "", 0);
  EXPECT_EQ(PATH_ComparePrefixText(p.get(), ""), 0);
}

struct ContainsCase {
  std::int32_t name_space;
  const char* a;
  const char* b;
  int anywhere;
  int result;
};

void PrintTo(const ContainsCase& c, std::ostream* os) {
  *os << '"' << c.a << "\" contains \"" << c.b << "\" anywhere " << c.anywhere;
}

class Contains : public ::testing::TestWithParam<ContainsCase> {};

// Each case runs once with a second path and once with plain text, and both calls must agree.
TEST_P(Contains, LeadingOrAnywhere) {
  const ContainsCase& c = GetParam();
  PathPtr a = make_path(c.name_space);
  PathPtr b = make_path(c.name_space);
  ASSERT_EQ(PATH_SetPath(a.get(), c.a), 0);
  ASSERT_EQ(PATH_SetPath(b.get(), c.b), 0);
  EXPECT_EQ(PATH_Contains(a.get(), b.get(), c.anywhere), c.result);
  EXPECT_EQ(PATH_ContainsText(a.get(), c.b, c.anywhere), c.result);
}

// A match covers whole components: "\A\BC" does not contain "\A\B", and "B\C" is not found inside
// "\X\AB\C". With anywhere at 0 the match must begin at the front, leading separator included, so
// the root is contained in absolute paths only. A path contains itself.
INSTANTIATE_TEST_SUITE_P(
    Examples, Contains,
    ::testing::Values(
        ContainsCase{0, "\\A\\B\\C", "\\A\\B", 0, 1}, ContainsCase{0, "\\A\\BC", "\\A\\B", 0, 0},
        ContainsCase{0, "\\X\\A\\B", "A\\B", 1, 1}, ContainsCase{0, "\\X\\A\\B", "A\\B", 0, 0},
        ContainsCase{0, "\\X\\AB\\C", "B\\C", 1, 0},
        ContainsCase{0, "\\X\\A\\B\\C", "\\A\\B", 1, 1}, ContainsCase{0, "A\\B\\C", "A\\B", 1, 1},
        ContainsCase{0, "\\a\\b\\c", "\\A\\B", 0, 1}, ContainsCase{2, "/a/b/c", "/A/B", 0, 0},
        ContainsCase{0, "\\A\\B", "\\", 0, 1}, ContainsCase{0, "A\\B", "\\", 0, 0},
        ContainsCase{0, "\\A", "\\A\\B", 0, 0}, ContainsCase{0, "\\A\\B", "\\A\\B", 0, 1}));

TEST(ContainsEdge, SeparatorsMustAgree) {
  PathPtr a = make_path(0);
  PathPtr b = make_path(2);
  ASSERT_EQ(PATH_SetPath(a.get(), "\\A\\B"), 0);
  // The backslash is an ordinary character in name space 2, so the letters agree but the
  // separators do not, and there is no match.
  ASSERT_EQ(PATH_SetPath(b.get(), "\\A"), 0);
  EXPECT_EQ(PATH_Contains(a.get(), b.get(), 0), 0);
  // A search text longer than the path's own capacity gives 0, as any other text that is not found
  // does.
  EXPECT_EQ(PATH_ContainsText(a.get(), std::string(1100, 'x').c_str(), 1), 0);
}

TEST(Copying, CopyCloneAndTooSmallTarget) {
  PathPtr p = make_path(2);
  ASSERT_EQ(PATH_SetText(p.get(), "SRV/VOL:/a/b/c"), 0);
  PATH_CutLast(p.get(), nullptr);
  PathPtr clone(PATH_Clone(p.get()));
  // The copy's buffer is one byte larger than the source's, so text that fits the source also fits
  // the clone.
  EXPECT_EQ(clone->buffer_size, p->buffer_size + 1);
  EXPECT_EQ(full_text(clone.get()), "SRV/VOL:/a/b");
  EXPECT_EQ(clone->separator, '/');
  EXPECT_STREQ(PATH_RestoreNext(clone.get()), "c");  // open cuts travel with the copy
  PathPtr small = make_path(0, 5);
  ASSERT_EQ(PATH_SetPath(small.get(), "\\X"), 0);
  // The visible "/a/b" would fit a capacity of 5. The hidden component travels too, and "/a/b/c"
  // needs 6 characters, so the copy is refused.
  EXPECT_EQ(PATH_Copy(p.get(), small.get()), -1);
  EXPECT_STREQ(PATH_GetPathText(small.get()), "\\X");
  PathPtr reversed = make_path(-4);
  ASSERT_EQ(PATH_SetPath(reversed.get(), "A.B"), 0);
  PATH_GetPathText(reversed.get());  // fills its cache
  ASSERT_EQ(PATH_Copy(p.get(), reversed.get()), 0);
  // The cached reading order belongs to the old "A.B" and must be dropped, or the next read would
  // return it in place of the copied path.
  EXPECT_EQ(reversed->natural_text, nullptr);
  EXPECT_STREQ(PATH_GetPathText(reversed.get()), "/a/b");
}

TEST(Copying, InitInPlaceAndDefault) {
  // The record is on the stack and only its buffer is allocated, so it is released with
  // PATH_Destroy and must not be passed to PATH_Delete.
  PATH p;
  PATH_InitDefault(&p);
  EXPECT_EQ(p.buffer_size, 1024 + 82);
  ASSERT_EQ(PATH_SetText(&p, "C:\\X"), 0);
  PATH_Destroy(&p);
  EXPECT_EQ(p.buffer, nullptr);
}

TEST(Truncate, EndsThePathPartAndDropsCuts) {
  PathPtr p = make_path();
  ASSERT_EQ(PATH_SetPath(p.get(), "\\A\\B\\C"), 0);
  // The argument is an offset in the whole buffer and not a length, so two past the start of the
  // path part keeps "\A".
  PATH_Truncate(p.get(), PATH_PART_START + 2);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "\\A");
  EXPECT_EQ(p->full_end, p->current_end);
  ASSERT_EQ(PATH_SetPath(p.get(), "A"), 0);
  PATH_CutLast(p.get(), nullptr);
  // The cut left the letter A in saved. Truncating has to clear it as well, or a later restore
  // would bring back a name that was dropped.
  PATH_Truncate(p.get(), PATH_PART_START);
  EXPECT_EQ(p->saved, 0);
  EXPECT_EQ(PATH_RestoreNext(p.get()), nullptr);
  EXPECT_STREQ(PATH_GetPathText(p.get()), "");
}

}  // namespace

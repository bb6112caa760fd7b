/*
 * Checks the C++ classes over the path and resource-name records: ZQPath, ZQHeapPath and
 * ZQResourceName. The tests set text through the members, then copy, assign, cut or clear, and
 * read the result back as text. They concentrate on what the classes add, namely copies that own
 * their text, operators that have no result code, and the match between a class object and its
 * record.
 */
#include "foundation/path_class.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/scoped_home.h"

namespace {

TEST(ZQPath, EmbeddedPathOfCapacity1024) {
  ZQPath p;
  // The 82 extra bytes are the 81-byte prefix area and one NUL. Free space counts the NUL too,
  // hence 1106 - 81 = 1025.
  EXPECT_EQ(p.GetBufferSize(), 1024 + 82);
  EXPECT_FALSE(p.HasPath());
  EXPECT_FALSE(p.HasResource());
  EXPECT_EQ(p.GetFreeSpace(), 1024u + 1);
}

TEST(ZQPath, CopyFromATooLongHeapPathStaysEmpty) {
  ZQHeapPath big(4096);
  // The text has 2000 characters, which fit the heap path's 4096 but not the 1024 of ZQPath.
  const std::string text = "\\" + std::string(1999, 'x');
  ASSERT_EQ(big.SetPath(text.c_str()), 0);
  ZQPath small(big);
  EXPECT_FALSE(small.HasPath());
  EXPECT_STREQ(small.GetText(), "");
  ZQPath assigned;
  ASSERT_EQ(assigned.SetText("C:\\KEEP"), 0);
  // Assignment gives no result code, so a caller notices a text that did not fit only by looking
  // at the target afterwards.
  assigned = big;
  EXPECT_STREQ(assigned.GetText(), "C:\\KEEP");  // unchanged
}

TEST(ZQPath, CopiesAreIndependent) {
  ZQPath a;
  ASSERT_EQ(a.SetText("SRV/VOL:\\A"), 0);
  ZQPath b(a);
  ASSERT_EQ(b.Append("B"), 0);
  EXPECT_STREQ(a.GetText(), "SRV/VOL:\\A");
  EXPECT_STREQ(b.GetText(), "SRV/VOL:\\A\\B");
  a = b;
  EXPECT_TRUE(a == b);
  // Self-assignment must not clear the target before reading the source, as both are the same
  // object.
  a = a;
  EXPECT_STREQ(a.GetText(), "SRV/VOL:\\A\\B");
  ZQPath c(b.GetPath());
  EXPECT_FALSE(c != b);
  ZQHeapPath h(b);
  // The heap copy takes the source's whole buffer size as its capacity, so the 82 bytes are added
  // a second time: 1106 + 82 = 1188.
  EXPECT_EQ(h.GetBufferSize(), b.GetBufferSize() + 82);
  EXPECT_TRUE(h == b);
  ZQHeapPath h2(2);
  h2 = h;  // does not fit: unchanged
  EXPECT_FALSE(h2.HasPath());
  ZQHeapPath h3(h);
  // Appending to the copy and then reading the source shows that the two heap paths do not share a
  // buffer.
  ASSERT_EQ(h3.Append("C"), 0);
  EXPECT_STREQ(h.GetText(), "SRV/VOL:\\A\\B");
  h = h3;
  EXPECT_STREQ(h.GetText(), "SRV/VOL:\\A\\B\\C");
}

TEST(ZQPath, TextPartsAndClearing) {
  ZQPath p;
  ASSERT_EQ(p.SetResourceText("SRV/VOL:"), 0);
  ASSERT_EQ(p.SetPath("\\A"), 0);
  EXPECT_STREQ(p.GetText(), "SRV/VOL:\\A");
  EXPECT_EQ(p.GetTextLength(), 10u);
  EXPECT_EQ(p.GetPathLength(), 2u);
  EXPECT_EQ(p.GetResourceLength(), 8u);
  // The path part starts at offset 81 whatever the prefix is, so two characters end at 83. The
  // eight prefix characters lie in front of it.
  EXPECT_EQ(p.GetEndOffset(), 83);
  EXPECT_TRUE(p.HasResourceAndPath());
  p.ClearResource();
  EXPECT_STREQ(p.GetText(), "\\A");
  EXPECT_FALSE(p.HasResource());
  ASSERT_EQ(p.SetResourceText("C:"), 0);
  p.ClearPath();
  EXPECT_STREQ(p.GetText(), "C:");
  p.Clear();
  EXPECT_STREQ(p.GetText(), "");
}

TEST(ZQPath, ReversedNameSpaceTextIsThePathPart) {
  ZQPath p;
  p.SetNameSpace(-4);
  EXPECT_EQ(p.GetSeparator(), '.');
  EXPECT_EQ(p.GetNameSpace(), -4);
  ASSERT_EQ(p.SetPath("CN.OU.O"), 0);
  EXPECT_STREQ(p.GetText(), "CN.OU.O");
}

TEST(ZQPath, WildcardsAndParentRelative) {
  // Wildcards count only in the last component, so "\D*R\FILE" has none. Parent-relative means
  // that the first component is "..", alone or followed by more.
  const struct {
    const char* text;
    bool wildcards;
    bool parent_relative;
  } table[] = {{"\\DIR\\*.TXT", true, false}, {"\\D*R\\FILE", false, false},
               {"\\DIR\\F?LE", true, false},  {"..\\A", false, true},
               {".\\A", false, false},        {"..", false, true}};
  ZQPath p;
  for (const auto& row : table) {
    ASSERT_EQ(p.SetPath(row.text), 0);
    EXPECT_EQ(p.HasWildcards(), row.wildcards) << row.text;
    EXPECT_EQ(p.IsParentRelative(), row.parent_relative) << row.text;
  }
}

TEST(ZQPath, ForwardsCutsAndResources) {
  ZQPath p;
  ASSERT_EQ(p.SetText("\\\\SRV\\DATA\\A\\B"), 0);
  char name[PATH_NAME_SIZE];
  // The return value is the path part that remains, while the name cut off goes to the buffer. The
  // name stays hidden in the path, so RestoreNext can bring it back.
  EXPECT_STREQ(p.CutLast(name), "\\A");
  EXPECT_STREQ(name, "B");
  EXPECT_STREQ(p.RestoreNext(), "B");
  // "\\SRV\DATA" is the resource, so only A and B count towards the depth.
  EXPECT_EQ(p.Depth(), 2);
  ZQResourceName r;
  EXPECT_EQ(p.GetResource(r), 4u);
  EXPECT_STREQ(r.GetText(), "\\\\SRV\\DATA");
  EXPECT_EQ(p.CompareResource(r), 0);
  ZQResourceName drive;
  ASSERT_EQ(drive.SetDrive('D', "L"), 0);
  ASSERT_EQ(p.SetResource(drive), 0);
  EXPECT_STREQ(p.GetText(), "D:\\A\\B");
  EXPECT_EQ(p.ContainsText("\\A", 0), 1);
}

TEST(ZQPath, ToUncFormLeavesADrivePath) {
  qv::testing::ScopedHome home;
  ZQPath p;
  ASSERT_EQ(p.SetText("C:\\DIR"), 0);
  p.ToUncForm();
  EXPECT_STREQ(p.GetText(), "C:\\DIR");
}

TEST(ZQResourceName, IsARecordWithMembers) {
  ZQResourceName n;
  EXPECT_FALSE(n.IsSet());
  EXPECT_EQ(n.Parse("SRV/SYS:"), 1u);
  EXPECT_TRUE(n.IsSet());
  RESNAME* record = n.GetRecord();
  // Equal addresses mean that the record lies at the very start of the object. A member or virtual
  // function that moved it would break this.
  EXPECT_EQ(static_cast<void*>(record), static_cast<void*>(&n));
  EXPECT_EQ(RESNAME_GetLength(record), 8u);
  ZQResourceName copy(n);
  ZQResourceName unc;
  ASSERT_EQ(unc.Parse("\\\\srv\\sys"), 4u);
  // One name has kind 1 and the other kind 4, yet they are equal: server and volume are compared
  // without regard to notation or, by default, to case.
  EXPECT_TRUE(copy == unc);
  // With the flag set on one side, "SRV" and "srv" count as different.
  copy.SetCaseFlag(1);
  EXPECT_TRUE(copy != unc);
  char out[RESNAME_TEXT_SIZE];
  EXPECT_STREQ(n.GetServer(out), "SRV");
  EXPECT_STREQ(n.GetVolume(out), "SYS:");
  ASSERT_EQ(n.SetTree("T"), 0);
  EXPECT_STREQ(n.Text(), "[T]SRV/SYS:");
  EXPECT_STREQ(n.GetTextWithoutTree(out), "SRV/SYS:");
  EXPECT_STREQ(n.GetTree(out), "T");
  ZQResourceName vol;
  ASSERT_EQ(vol.Parse("SYS:"), 2u);
  // The volume-only name gives no server, and the tree and server in n do not stop the match.
  EXPECT_EQ(n.SameResource(vol), 1);
  // The record is copied after SetTree, so it carries the tree as well, and its kind is 6 instead
  // of the 1 that Parse gave.
  const RESNAME plain = *n.GetRecord();
  ZQResourceName from_record(plain);
  EXPECT_EQ(from_record.GetKind(), 6u);
  from_record.Clear();
  EXPECT_EQ(from_record.GetKind(), 0u);
  from_record = plain;
  EXPECT_EQ(from_record.Compare(n), 0);
}

}  // namespace

// What assistive tools are told of the lines of a list and of a tree: the
// text read out, the current line, the page, the tag mark (partly tagged in
// a tree), whether a tree item can be opened and is open, and its depth.
#include "guifw/line_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "guifw/tests/support/named_tree.h"

namespace {

using qv::testing::Named;

// Each tab becomes a comma and a space, but an empty column is dropped along with its separator,
// so "a\t\tc" is read as "a, c" and a leading or trailing tab adds nothing.
TEST(LineFacts, ColumnsAreReadOutJoined) {
  struct Case {
    const char* text;
    const char* spoken;
  } cases[] = {
      {"SYS:\tNetWare\t12 MB", "SYS:, NetWare, 12 MB"},
      {"plain", "plain"},
      {"", ""},
      {"a\t\tc", "a, c"},
      {"\tleading", "leading"},
      {"trailing\t", "trailing"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQ_SpokenText(c.text), c.spoken) << c.text;
}

// The base class leaves tagging to its subclasses, so this model sets the mark directly on the
// item.
class Texts : public ZQListModel {
 public:
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {}
};

// A line with a fixed text, which can be made untaggable to test that such a line says so.
class Fixed : public ZQListItem {
 public:
  explicit Fixed(std::string t, bool taggable = true) : text(std::move(t)) {
    SetTaggable(taggable);
  }
  std::string text;
};

TEST(LineFacts, LinesOfAListWithTheCurrentLineThePageAndTheTags) {
  Texts model;
  for (const char* t : {"A\t1 MB", "B\t2 MB", "C\t3 MB", "D\t4 MB"})
    ASSERT_EQ(model.AddItem(new Fixed(t)), nullptr);
  ASSERT_EQ(model.AddItem(new Fixed("E\tfixed", false)), nullptr);
  model.SetPageSize(2);  // rows 0 and 1, and the partly shown row 2
  ZQListItem* item = nullptr;
  ASSERT_EQ(model.GetItem(1, &item), nullptr);
  model.TagItem(item);
  ASSERT_EQ(model.SetCurrentIndex(1, true), nullptr);
  // Gives the raw text with its tabs, since the joining is what the tested function does. The cast
  // holds because every item in this model is a Fixed. A failure to get the item is passed on to
  // the caller.
  const ZQLineText text = [&model](std::int32_t index, std::string* out) -> ERRREC* {
    ZQListItem* i = nullptr;
    if (ERRREC* err = model.GetItem(index, &i)) return err;
    *out = static_cast<Fixed*>(i)->text;
    return nullptr;
  };
  struct Case {
    std::uint32_t line;
    std::int32_t index;
    const char* name;
    bool current, onPage;
    int row;
    bool taggable, tagged;
  } cases[] = {
      {0, 0, "A, 1 MB", false, true, 0, true, false},
      {1, 1, "B, 2 MB", true, true, 1, true, true},
      {2, 2, "C, 3 MB", false, true, 2, true, false},
      {3, 3, "D, 4 MB", false, false, -1, true, false},
      {4, 4, "E, fixed", false, false, -1, false, false},
      {5, -1, "", false, false, -1, false, false},  // no such line
  };
  for (const Case& c : cases) {
    const ZQLineFacts f = ZQ_ListLineFacts(model, c.line, text);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(f.index, c.index);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.current, c.current);
    EXPECT_EQ(f.onPage, c.onPage);
    EXPECT_EQ(f.row, c.row);
    EXPECT_EQ(f.taggable, c.taggable);
    EXPECT_EQ(f.tagged, c.tagged);
    EXPECT_EQ(f.level, 0);
  }
  // The failure affects only the name: the line itself exists, so its index is still given.
  const ZQLineFacts failed = ZQ_ListLineFacts(
      model, 0, [](std::int32_t, std::string*) { return EH_New(0x690001, nullptr, nullptr); });
  EXPECT_EQ(failed.index, 0);
  EXPECT_EQ(failed.name, "") << "a text that cannot be had is left out";
}

class Tree : public qv::testing::NamedTree {
 public:
  // An ASSERT returns only from this helper, so the calling test goes on after a failure here.
  void Tag(const std::string& name) {
    ZQTreeListItem* item = nullptr;
    ASSERT_EQ(GetItemRaw(at[name], &item), nullptr);
    TagItem(item);
  }
  // Collects the facts of the lines now in the tree. The children of a closed item have no line
  // and so do not appear.
  std::vector<ZQLineFacts> Lines() {
    std::vector<ZQLineFacts> out;
    for (std::uint32_t line = 0; line < GetLineCount(); ++line)
      out.push_back(ZQ_TreeLineFacts(*this, line, [this](std::int32_t index, std::string* text) {
        ZQTreeListItem* item = nullptr;
        if (ERRREC* err = GetItemRaw(index, &item)) return err;
        *text = static_cast<Named*>(item)->name;
        // The lambda's return type is deduced and must be the same in both returns. A plain
        // nullptr would have a type of its own and would not compile.
        return static_cast<ERRREC*>(nullptr);
      }));
    return out;
  }
};

struct TreeLine {
  const char* name;
  int level;
  bool expandable, expanded, tagged, partly;
};

void ExpectLines(Tree& tree, const std::vector<TreeLine>& want) {
  const std::vector<ZQLineFacts> got = tree.Lines();
  // The sizes must match before the loop, which indexes `got` by the length of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(got[i].expandable, want[i].expandable);
    EXPECT_EQ(got[i].expanded, want[i].expanded);
    EXPECT_EQ(got[i].tagged, want[i].tagged);
    EXPECT_EQ(got[i].partlyTagged, want[i].partly);
  }
}

// SERVER1 starts closed, so the tagged SYS has no line, but it still makes SERVER1 and Network
// partly tagged. SERVER2 has no children and therefore cannot be opened.
TEST(LineFacts, TreeLinesWithTheirDepthTheirBoxesAndTheTagMarks) {
  Tree tree;
  tree.Add("Network");
  tree.Add("SERVER1", "Network");
  tree.Add("SERVER2", "Network");
  tree.Add("SYS", "SERVER1");
  tree.Add("VOL1", "SERVER1");
  tree.Tag("SYS");
  ExpectLines(tree, {
                        {"Network", 1, false, false, false, true},  // the root is always open
                        {"SERVER1", 2, true, false, false, true},
                        {"SERVER2", 2, false, false, false, false},
                    });
  ASSERT_EQ(tree.Expand(tree.at["SERVER1"], false), nullptr);
  // Tagging the server leaves its children as they were: SYS keeps its own tag and VOL1 stays
  // untagged. Network is still partly tagged, because it has tagged items below it but no tag
  // itself.
  tree.Tag("SERVER1");
  ExpectLines(tree, {
                        {"Network", 1, false, false, false, true},
                        {"SERVER1", 2, true, true, true, false},  // tagged itself: not partly
                        {"SYS", 3, false, false, true, false},
                        {"VOL1", 3, false, false, false, false},
                        {"SERVER2", 2, false, false, false, false},
                    });
  // The open tree has five lines, 0 to 4, so 5 is the first that does not exist. There is no text
  // to ask for, and an empty function will do.
  EXPECT_EQ(ZQ_TreeLineFacts(tree, 5, {}).index, -1);
}

}  // namespace

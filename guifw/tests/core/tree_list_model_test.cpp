// The tree model: insertion order, expand and collapse with the visible
// count, stepping over hidden subtrees, line prefixes, walks, and the
// iterators that leave the model as they found it.
#include "guifw/tree_list_model.h"

#include <gtest/gtest.h>

#include "guifw/tests/support/named_tree.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "guifw/model_iterator.h"

namespace {

using qv::testing::by_name;
using qv::testing::Named;

// A model ordered by name whose items are all Named, which is what makes the casts below valid.
// Tests address items by name through the map of indexes, and tagging is reduced to setting the
// item's flag.
class TestTree : public ZQTreeListModel {
 public:
  TestTree() : ZQTreeListModel(by_name) {}
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {}

  // Without a parent name the item goes to index 0: in an empty model it becomes the root, later
  // it becomes a child of the root. A repeated name overwrites the map entry, so the name then
  // leads to the newest item.
  std::int32_t Add(const std::string& name, const std::string& parent = "") {
    std::int32_t index = -1;
    // A parent has to be added before its children, since at() throws for an unknown name.
    const std::int32_t p = parent.empty() ? 0 : at.at(parent);
    EXPECT_EQ(InsertChild(new Named(name), p, &index), nullptr) << name;
    at[name] = index;
    return index;
  }
  // The error record of a failed lookup is disposed of here and the result is "-", so stepping off
  // the end with -1 can be compared as text.
  std::string Name(std::int32_t index) {
    ZQTreeListItem* item = nullptr;
    EH_Delete(GetItemRaw(index, &item));
    return item ? static_cast<Named*>(item)->name : "-";
  }
  ZQTreeListItem* Item(const std::string& name) {
    ZQTreeListItem* item = nullptr;
    EH_Delete(GetItemRaw(at.at(name), &item));
    return item;
  }
  // The display lines, by GetNext from the first shown item.
  std::string Lines() {
    std::string out;
    for (std::int32_t i = GetFirstShown(); i != -1; i = GetNext(i)) out += Name(i) + " ";
    return out;
  }
  // The full order, by next-in-order links.
  std::string Order() {
    std::string out;
    for (std::int32_t i = GetFirstIndex(); i != -1; i = GetRawNext(i)) out += Name(i) + " ";
    return out;
  }
  // The starting item is part of the result, and hidden items are stepped over by GetPrev.
  std::string Backwards(std::int32_t from) {
    std::string out;
    for (std::int32_t i = from; i != -1; i = GetPrev(i)) out += Name(i) + " ";
    return out;
  }
  std::map<std::string, std::int32_t> at;
};

// R with children A and B, A with child A1.
void build_small(TestTree& t) {
  // B goes in before A so that the expected order can only come from the comparator, not from the
  // order of insertion.
  t.Add("R");
  t.Add("B", "R");
  t.Add("A", "R");
  t.Add("A1", "A");
}

TEST(TreeModel, SiblingsFollowTheComparatorAndEqualNamesComeAfter) {
  TestTree t;
  build_small(t);
  EXPECT_EQ(t.Order(), "R A A1 B ");
  // From here on the map's "A" is the second one; the first is still in the model.
  t.Add("A", "R");
  EXPECT_EQ(t.Order(), "R A A1 A B ") << "the second A follows the first and its subtree";
  EXPECT_EQ(t.Item("B")->GetNextSibling(), -1);
}

// New items start collapsed, but the root shows its children: R, A and B make 3 lines and A1 is
// hidden until A is expanded.
TEST(TreeModel, ExpandAndCollapseKeepTheVisibleCount) {
  TestTree t;
  build_small(t);
  EXPECT_EQ(t.GetVisibleCount(), 3);
  EXPECT_EQ(t.Lines(), "R A B ");
  EXPECT_EQ(t.Name(t.GetNext(t.at["A"])), "B");
  ASSERT_EQ(t.Expand(t.at["A"], false), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 4);
  EXPECT_EQ(t.Name(t.GetNext(t.at["A"])), "A1");
  ASSERT_EQ(t.Expand(t.at["A"], true), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 4) << "an expanded item stays as it is";
  ASSERT_EQ(t.Collapse(t.at["A"]), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 3);
  EXPECT_EQ(t.Lines(), "R A B ");
}

// A is expanded beforehand, so A1 is already among the 4 visible lines. Expanding the whole tree
// must add only A1a, giving 5; counting A1 again would give 6.
TEST(TreeModel, WholeExpandOfTheRootCountsEveryItemOnce) {
  TestTree t;
  build_small(t);
  t.Add("A1a", "A1");
  ASSERT_EQ(t.Expand(t.at["A"], false), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 4);
  ASSERT_EQ(t.Expand(0, true), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 5);
  EXPECT_EQ(t.Lines(), "R A A1 A1a B ");
  // With nothing hidden the visible count equals the line count. The cast avoids comparing a
  // signed with an unsigned number.
  EXPECT_EQ(static_cast<std::uint32_t>(t.GetVisibleCount()), t.GetLineCount());
}

// Collapse reaches down through the descendants: A1 and A1a end up collapsed too, so expanding A
// later would not open the deeper levels. The root itself stays expanded, which leaves 3 of the 5
// lines.
TEST(TreeModel, CollapsingTheRootKeepsItAndItsChildrenVisible) {
  TestTree t;
  build_small(t);
  t.Add("A1a", "A1");
  ASSERT_EQ(t.Expand(0, true), nullptr);
  ASSERT_EQ(t.Collapse(0), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 3);
  EXPECT_EQ(t.Lines(), "R A B ");
  EXPECT_FALSE(t.Item("R")->IsCollapsed());
  EXPECT_TRUE(t.Item("A1")->IsCollapsed());
  EXPECT_TRUE(t.Item("A1a")->IsCollapsed());
}

// The count falls from 4 to 3 because A1 is hidden again and the new A2 starts hidden, although
// both are in the full order.
TEST(TreeModel, InsertingUnderAnExpandedItemCollapsesItFirst) {
  TestTree t;
  build_small(t);
  ASSERT_EQ(t.Expand(t.at["A"], false), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 4);
  t.Add("A2", "A");
  EXPECT_EQ(t.GetVisibleCount(), 3) << "A's visible child is hidden again";
  EXPECT_TRUE(t.Item("A")->IsCollapsed());
  EXPECT_EQ(t.Order(), "R A A1 A2 B ");
}

// In full order B comes right after A1a, two levels down in collapsed A. Going back must skip A1a
// and A1 and stop at A, the nearest visible line.
TEST(TreeModel, StepsBackOverAHiddenSubtreeLandOnItsCollapsedItem) {
  TestTree t;
  build_small(t);
  t.Add("A1a", "A1");
  EXPECT_EQ(t.Name(t.GetPrev(t.at["B"])), "A");
  EXPECT_EQ(t.Backwards(t.at["B"]), "B A R ");
  EXPECT_EQ(t.Name(t.GetLastIndex()), "B");
  EXPECT_TRUE(t.IsBeforeCurrent(-1) == false);
}

// The last index in full order is not always a visible line, so scrolling to the bottom has to
// move from it to one that is.
TEST(TreeModel, ScrollToBottomFromAHiddenLastItem) {
  TestTree t;
  t.Add("R");
  t.Add("A", "R");
  t.Add("A1", "A");  // the last item in full order, hidden
  t.SetPageSize(1);
  EXPECT_EQ(t.Name(t.GetLastIndex()), "A1");
  ASSERT_EQ(t.ScrollToBottom(), nullptr);
  EXPECT_EQ(t.Name(t.GetTopIndex()), "A") << "one step back lands on A, the last line";
  // Page size and top are reset so that the last check tests the step from a hidden item alone,
  // without the scroll state.
  t.SetPageSize(0);
  EH_Delete(t.SetTopIndex(0));
  EXPECT_EQ(t.Name(t.GetPrev(t.at["A1"])), "A");
}

// The last character joins the item to its parent: a tee if a sibling follows, a corner if not.
// Before it stands one character for each ancestor below the root, a vertical line where that
// ancestor has a later sibling and a blank where it has none. A1a gets a line for A, which B
// follows, and a blank for A1.
TEST(TreeModel, LinePrefixes) {
  TestTree t;
  build_small(t);
  t.Add("A1a", "A1");
  char text[ZQ_TREE_PREFIX_BUFFER];
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"R", ""},
      {"A", std::string(1, ZQ_TREE_TEE)},
      {"B", std::string(1, ZQ_TREE_CORNER)},
      {"A1", std::string{ZQ_TREE_VERTICAL, ZQ_TREE_CORNER}},
      {"A1a", std::string{ZQ_TREE_VERTICAL, ' ', ZQ_TREE_CORNER}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(t.BuildLinePrefix(t.Item(c.name), text), nullptr);
    EXPECT_EQ(std::string(text), c.want) << c.name;
  }
}

// A chain of 90 levels under the root gives n89 more ancestors than a prefix may show, so the
// length stops at the limit plus the item's own connector.
TEST(TreeModel, DeepPrefixesStayInTheirBuffer) {
  TestTree t;
  t.Add("R");
  std::string parent = "R";
  for (int depth = 0; depth < 90; ++depth) {
    const std::string name = "n" + std::to_string(depth);
    t.Add(name, parent == "R" ? "" : parent);
    parent = name;
  }
  char text[ZQ_TREE_PREFIX_BUFFER];
  // Filled with a non-zero character, so that the measured length depends on the terminator
  // BuildLinePrefix writes.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(t.BuildLinePrefix(t.Item("n89"), text), nullptr);
  EXPECT_EQ(std::strlen(text), ZQ_TREE_PREFIX_ANCESTORS + 1);
}

// The root answers false although A and B are below it, so this call can't tell whether the tree
// is empty.
TEST(TreeModel, HasChildrenIsFalseForTheRoot) {
  TestTree t;
  build_small(t);
  EXPECT_FALSE(t.HasChildren(t.Item("R")));
  EXPECT_TRUE(t.HasChildren(t.Item("A")));
  EXPECT_FALSE(t.HasChildren(t.Item("B")));
}

// Records the names in visiting order and can end the walk after a given number of items.
class Collect : public ZQTreeVisitor {
 public:
  explicit Collect(int stopAfter = -1) : stopAfter_(stopAfter) {}
  ERRREC* Visit(ZQTreeListModel*, ZQTreeListItem* item, int* stop) override {
    names += static_cast<Named*>(item)->name + " ";
    // The count drops before the test, so 2 stops at the second item, whose name is already
    // recorded. The default of -1 moves away from 0 and doesn't stop the walk.
    if (--stopAfter_ == 0) *stop = 1;
    return nullptr;
  }
  std::string names;

 private:
  int stopAfter_;
};

// ForEachChild visits direct children only, while ForEachFollowing goes on in full order. Both
// leave out the starting item and include items hidden by a collapse.
TEST(TreeModel, WalksOverChildrenAndFollowingItems) {
  TestTree t;
  build_small(t);
  t.Add("C", "R");
  t.Add("A1a", "A1");
  Collect children;
  ASSERT_EQ(t.ForEachChild(0, &children), nullptr);
  EXPECT_EQ(children.names, "A B C ");
  Collect following;
  ASSERT_EQ(t.ForEachFollowing(0, &following), nullptr);
  EXPECT_EQ(following.names, "A A1 A1a B C ");
  Collect under_a;
  ASSERT_EQ(t.ForEachFollowing(t.at["A"], &under_a), nullptr);
  EXPECT_EQ(under_a.names, "A1 A1a ") << "up to A's next sibling";
  Collect stopped(2);
  ASSERT_EQ(t.ForEachFollowing(0, &stopped), nullptr);
  EXPECT_EQ(stopped.names, "A A1 ");
  // A1a is two levels below A and hidden, which shows that the search covers the whole subtree and
  // not just the children.
  t.TagItem(t.Item("A1a"));
  EXPECT_TRUE(t.IsAnyDescendantTagged(t.at["A"]));
  EXPECT_FALSE(t.IsAnyDescendantTagged(t.at["B"]));
  t.TagItem(t.Item("B"));
  EXPECT_FALSE(t.IsAnyDescendantTagged(t.at["B"])) << "the item itself does not count";
}

// A parent of -1 makes another root. The insertion succeeds, but X appears neither in the visible
// count nor in the walk from the first index.
TEST(TreeModel, ASecondRootIsHeldButNeverVisible) {
  TestTree t;
  build_small(t);
  std::int32_t index = -1;
  ASSERT_EQ(t.InsertChild(new Named("X"), -1, &index), nullptr);
  EXPECT_EQ(t.GetVisibleCount(), 3);
  EXPECT_EQ(t.Order(), "R A A1 B ");
  t.RemoveAll();
  EXPECT_EQ(t.GetVisibleCount(), 0);
  // The stored indexes are stale once the model is emptied; the next item takes index 0 again.
  t.at.clear();
  t.Add("R2");
  EXPECT_EQ(t.GetCurrentIndex(), 0);
  EXPECT_EQ(t.Lines(), "R2 ");
}

// First rewinds the iterator, so the same one can be walked repeatedly; a null item ends the walk.
std::string walk(ZQDescendantIterator& it) {
  std::string out;
  for (ZQTreeListItem* i = it.First(); i; i = it.Next()) out += static_cast<Named*>(i)->name + " ";
  return out;
}

// The scopes matter: a descendant iterator must end before the flag of the inner iterator is
// checked, and the inner one before the model's cursor is checked, because each restores its state
// when it goes.
TEST(ModelIterator, DescendantsInFullOrderAndTheCursorRestored) {
  TestTree t;
  build_small(t);
  t.Add("A1a", "A1");
  t.Add("C", "R");
  EH_Delete(t.SetCurrentIndex(t.at["B"], false));
  {
    ZQModelIterator inner;
    ASSERT_TRUE(inner.Attach(&t));
    EXPECT_FALSE(inner.Attach(&t)) << "attached once";
    {
      // The first flag includes hidden items and the second the starting item: A is collapsed, yet
      // both its descendants appear and A does not.
      ZQDescendantIterator all(&inner, t.Item("A"), true, false);
      EXPECT_EQ(walk(all), "A1 A1a ") << "hidden items too";
      EXPECT_EQ(walk(all), "A1 A1a ") << "First starts again";
    }
    {
      ZQDescendantIterator shown(&inner, t.Item("R"), false, true);
      EXPECT_EQ(walk(shown), "R A B C ") << "visible order, the root included";
    }
    {
      ZQDescendantIterator last(&inner, t.Item("C"), true, true);
      EXPECT_EQ(walk(last), "C ") << "a subtree that ends the tree";
      // Both iterators share the inner one. This one is destroyed first, so the saved flags are
      // put back in reverse order.
      ZQDescendantIterator leaf(&inner, t.Item("B"), true, false);
      EXPECT_EQ(walk(leaf), "") << "no children";
    }
    EXPECT_FALSE(inner.GetAllItems()) << "the descendant iterator puts the flag back";
  }
  EXPECT_EQ(t.GetCurrentIndex(), t.at["B"]) << "the model's cursor as before the walk";
}

}  // namespace

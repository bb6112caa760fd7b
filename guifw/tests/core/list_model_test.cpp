// The list model as tables of operations and the cursor, top line and
// results they leave.
#include "guifw/list_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Supplies the tagging that the base class leaves open. Each tag is only a mark on its item, with
// no list of tagged items to keep in step.
class TestListModel : public ZQListModel {
 public:
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {
    // On an empty model GetLastIndex gives -1, so the loop does not run.
    for (std::int32_t i = 0; i < GetLastIndex() + 1; ++i) {
      ZQListItem* item = nullptr;
      // A failed GetItem leaves `item` null, so its error can be dropped and the null check below
      // is enough.
      EH_Delete(GetItem(i, &item));
      if (item) item->SetTagged(false);
    }
  }
};

class Untaggable : public ZQListItem {
 public:
  Untaggable() { SetTaggable(false); }
};

// Items that were added are not deleted by the tests. A failed ASSERT ends only this helper, not
// the test that called it.
void fill(ZQListModel& model, int count) {
  for (int i = 0; i < count; ++i) ASSERT_EQ(model.AddItem(new ZQListItem), nullptr);
}

void tag(ZQListModel& model, std::int32_t index) {
  ZQListItem* item = nullptr;
  ASSERT_EQ(model.GetItem(index, &item), nullptr);
  model.TagItem(item);
}

TEST(ListModel, EmptyModelGivesNoIndexAndMovesNothing) {
  TestListModel model;
  EXPECT_EQ(model.GetCurrentIndex(), -1);
  EXPECT_EQ(model.GetTopIndex(), -1);
  EXPECT_EQ(model.GetFirstShown(), -1);
  EXPECT_EQ(model.GetIndexAtRow(0), -1);
  EXPECT_EQ(model.GetLastIndex(), -1);
  EXPECT_EQ(model.FindNextTagged(), -1) << "the current value, unchanged";
  // These moves return an error record, and on an empty model each must return null: having
  // nowhere to go is not a failure.
  for (auto op : {&ZQListModel::CursorDown, &ZQListModel::CursorUp, &ZQListModel::CursorPageDown,
                  &ZQListModel::CursorPageUp, &ZQListModel::ScrollLineDown,
                  &ZQListModel::ScrollPageDown, &ZQListModel::ScrollToBottom}) {
    EXPECT_EQ((model.*op)(), nullptr);
  }
  EXPECT_EQ(model.GetCurrentIndex(), -1);
  EXPECT_EQ(model.GetTopIndex(), -1);
  // A pointer that is not null, and is never followed, so that the null found afterwards must have
  // been written by GetItem.
  ZQListItem* item = reinterpret_cast<ZQListItem*>(1);
  ERRREC* err = model.GetItem(0, &item);
  EXPECT_TRUE(EH_Contains(err, CL_ERR_RANGE));
  EXPECT_EQ(item, nullptr);
  EH_Delete(err);
}

// The first item added sets both the current and the top index to 0, and later ones leave them
// alone. An item learns its index only when GetItem hands it out, so code that holds a pointer
// from before must not rely on it.
TEST(ListModel, FirstItemBecomesCurrentAndTopAndGetItemWritesTheIndex) {
  TestListModel model;
  auto* first = new ZQListItem;
  ASSERT_EQ(model.AddItem(first), nullptr);
  EXPECT_EQ(model.GetCurrentIndex(), 0);
  EXPECT_EQ(model.GetTopIndex(), 0);
  EXPECT_EQ(first->GetIndex(), -1) << "AddItem does not write the index";
  fill(model, 4);
  ZQListItem* item = nullptr;
  ASSERT_EQ(model.GetItem(3, &item), nullptr);
  EXPECT_EQ(item->GetIndex(), 3);
  EXPECT_EQ(model.GetCurrentIndex(), 0);
}

// A case gives the size of the list and page, the starting current and top indexes, one operation,
// and the two indexes expected after it.
struct MoveCase {
  const char* name;
  int count;
  std::uint16_t page;
  std::int32_t current, top;
  std::function<ERRREC*(ZQListModel&)> op;
  std::int32_t wantCurrent, wantTop;
};

TEST(ListModel, CursorAndScrollMoves) {
  using M = ZQListModel;
  // A page of 20 has 20 whole rows and one partly shown extra row. Cursor moves bring the current
  // line onto a whole row: going to 20 needs top 1, as 1 + 19 = 20. The last full page of 30 lines
  // starts at 30 - 20 = 10, which is where CursorEnd and paging stop. ScrollToBottom stops at 9
  // instead, because 9 + 20 = 29 puts the last line on the extra row. A refused SetTopIndex
  // returns no error and changes nothing.
  const MoveCase cases[] = {
      {"page down: current on the last whole row", 30, 20, 0, 0,
       [](M& m) { return m.CursorPageDown(); }, 20, 1},
      {"page down stops at the end", 30, 20, 25, 10, [](M& m) { return m.CursorPageDown(); }, 29,
       10},
      {"page up", 30, 20, 25, 10, [](M& m) { return m.CursorPageUp(); }, 5, 5},
      {"page size 0 still moves one line", 30, 0, 3, 3, [](M& m) { return m.CursorPageDown(); }, 4,
       4},
      {"scroll page down to the last full page", 30, 20, 0, 0,
       [](M& m) { return m.ScrollPageDown(); }, 0, 10},
      {"scroll page down on the last page changes nothing", 30, 20, 0, 10,
       [](M& m) { return m.ScrollPageDown(); }, 0, 10},
      {"scroll page down a whole page", 50, 20, 0, 0, [](M& m) { return m.ScrollPageDown(); }, 0,
       20},
      {"scroll page up", 50, 20, 0, 25, [](M& m) { return m.ScrollPageUp(); }, 0, 5},
      {"scroll page up stops at the first", 50, 20, 0, 5, [](M& m) { return m.ScrollPageUp(); }, 0,
       0},
      {"line down with a line after the page", 30, 20, 0, 0,
       [](M& m) { return m.ScrollLineDown(); }, 0, 1},
      {"line down on the last page", 30, 20, 0, 10, [](M& m) { return m.ScrollLineDown(); }, 0, 10},
      {"line down with page size 0", 30, 0, 0, 5, [](M& m) { return m.ScrollLineDown(); }, 0, 6},
      {"line up", 30, 20, 0, 5, [](M& m) { return m.ScrollLineUp(); }, 0, 4},
      {"to bottom: the last item on the extra row", 30, 20, 0, 0,
       [](M& m) { return m.ScrollToBottom(); }, 0, 9},
      {"to bottom with page size 0 walks to the first", 30, 0, 0, 12,
       [](M& m) { return m.ScrollToBottom(); }, 0, 0},
      {"to top", 30, 20, 4, 9, [](M& m) { return m.ScrollToTop(); }, 4, 0},
      {"cursor end", 30, 20, 0, 0, [](M& m) { return m.CursorEnd(); }, 29, 10},
      {"cursor home", 30, 20, 17, 9, [](M& m) { return m.CursorHome(); }, 0, 0},
      {"cursor down below the page", 30, 20, 20, 1, [](M& m) { return m.CursorDown(); }, 21, 2},
      {"cursor up above the page", 30, 20, 5, 6, [](M& m) { return m.CursorUp(); }, 4, 4},
      {"cursor up at the first", 30, 20, 0, 0, [](M& m) { return m.CursorUp(); }, 0, 0},
      {"fewer lines than a page: top 0", 10, 20, 8, 3,
       [](M& m) {
         // KeepCurrentVisible yields no error record, so the lambda returns null to fit the table.
         // All ten lines fit on the page, so the top goes from 3 to 0.
         m.KeepCurrentVisible();
         return nullptr;
       },
       8, 0},
      {"current above the top: top becomes current", 10, 20, 2, 5,
       [](M& m) {
         m.KeepCurrentVisible();
         return nullptr;
       },
       2, 2},
      {"top past the last full page is pulled back", 30, 20, 25, 15,
       [](M& m) {
         m.KeepCurrentVisible();
         return nullptr;
       },
       25, 10},
      {"page size 0: current below the top becomes the top", 30, 0, 7, 2,
       [](M& m) {
         // With no whole row, the only place for the current line is the top itself.
         m.KeepCurrentVisible();
         return nullptr;
       },
       7, 7},
      {"set top refuses -1", 30, 20, 0, 4, [](M& m) { return m.SetTopIndex(-1); }, 0, 4},
      {"set top refuses the count", 30, 20, 0, 4, [](M& m) { return m.SetTopIndex(30); }, 0, 4},
      {"set current and keep it visible", 30, 20, 0, 0,
       [](M& m) { return m.SetCurrentIndex(25, true); }, 25, 6},
      {"set current without scrolling", 30, 20, 0, 0,
       [](M& m) { return m.SetCurrentIndex(25, false); }, 25, 0},
  };
  for (const MoveCase& c : cases) {
    TestListModel model;
    fill(model, c.count);
    model.SetPageSize(c.page);
    // The order matters: the current index is set without scrolling, and the top comes last, so
    // each case starts from exactly its own pair, even one where the current line is out of view.
    EH_Delete(model.SetCurrentIndex(c.current, false));
    EH_Delete(model.SetTopIndex(c.top));
    EXPECT_EQ(c.op(model), nullptr) << c.name;
    EXPECT_EQ(model.GetCurrentIndex(), c.wantCurrent) << c.name;
    EXPECT_EQ(model.GetTopIndex(), c.wantTop) << c.name;
  }
}

// With the top at 5, indexes 5 to 24 fill rows 0 to 19, and 25 stands on the extra row 20. Index
// 26 has no row, nor has anything above the top or outside the list.
TEST(ListModel, RowsOfThePageIncludeTheExtraRow) {
  TestListModel model;
  fill(model, 30);
  model.SetPageSize(20);
  EH_Delete(model.SetTopIndex(5));
  struct Case {
    std::int32_t index;
    bool found;
    std::uint16_t row;
  } cases[] = {{5, true, 0},  {24, true, 19}, {25, true, 20}, {26, false, 0},
               {4, false, 0}, {-1, false, 0}, {30, false, 0}};
  for (const Case& c : cases) {
    std::uint16_t row = 999;
    EXPECT_EQ(model.GetRowOfIndex(c.index, &row), c.found) << c.index;
    if (c.found) {
      EXPECT_EQ(row, c.row) << c.index;
    }
  }
  // Rows count from the top, so row 3 is 5 + 3 = 8 and row 40 would lie past the last item.
  // Positions count from the start of the list and ignore the top.
  EXPECT_EQ(model.GetIndexAtRow(3), 8);
  EXPECT_EQ(model.GetIndexAtRow(40), -1);
  EXPECT_EQ(model.GetIndexAtPosition(29), 29);
  EXPECT_EQ(model.GetIndexAtPosition(30), -1);
}

// The search begins after the current item and goes round. From 5 it tests 6 to 9 and then 0 to 4,
// so 4 is the last one tried, and a tag on 5 itself is not found. With the current item first in
// the list, a tag on that item is found.
TEST(ListModel, FindNextTaggedWrapsAndStopsBeforeTheCurrent) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> tagged;
    std::int32_t current;
    std::int32_t want;
  } cases[] = {
      {"next after current", {2, 7}, 3, 7},
      {"wraps round", {2}, 5, 2},
      {"only the current, not first", {5}, 5, -1},
      {"only the current, first", {0}, 0, 0},
      {"the one before the current is the last tested", {4}, 5, 4},
      {"none tagged", {}, 5, -1},
  };
  for (const Case& c : cases) {
    TestListModel model;
    fill(model, 10);
    for (std::int32_t t : c.tagged) tag(model, t);
    EH_Delete(model.SetCurrentIndex(c.current, false));
    EXPECT_EQ(model.FindNextTagged(), c.want) << c.name;
  }
}

// TagItem in this model calls SetTagged without asking whether the item is taggable, so the
// refusal has to come from the item itself.
TEST(ListModel, UntaggableItemsAreNeverTagged) {
  TestListModel model;
  auto* item = new Untaggable;
  ASSERT_EQ(model.AddItem(item), nullptr);
  model.TagItem(item);
  EXPECT_FALSE(item->IsTagged());
  EXPECT_FALSE(model.IsItemTagged(0));
  auto* plain = new ZQListItem;
  ASSERT_EQ(model.AddItem(plain), nullptr);
  model.TagItem(plain);
  EXPECT_TRUE(model.IsItemTagged(1));
  model.UntagAll();
  EXPECT_FALSE(model.IsItemTagged(1));
}

// Moving on from 1 goes straight to 3, and back again, while the line count still includes the
// hidden item. The position does not include it: only 0 and 1 are shown before 3, so 3 is at
// position 2.
TEST(ListModel, HiddenItemsAreSkippedButCounted) {
  TestListModel model;
  fill(model, 5);
  ZQListItem* item = nullptr;
  ASSERT_EQ(model.GetItem(2, &item), nullptr);
  item->SetShown(false);
  EXPECT_EQ(model.GetLineCount(), 5u);
  EXPECT_EQ(model.GetNext(1), 3);
  EXPECT_EQ(model.GetPrev(3), 1);
  EXPECT_EQ(model.GetPosition(3), 2u);
}

TEST(ListModel, RemoveShiftsLaterItemsAndRemoveAllLeavesZero) {
  TestListModel model;
  fill(model, 3);
  ZQListItem* item = nullptr;
  ASSERT_EQ(model.GetItem(0, &item), nullptr);
  ASSERT_EQ(model.RemoveItem(item), nullptr);
  EXPECT_EQ(model.GetLineCount(), 2u);
  model.RemoveAll();
  EXPECT_EQ(model.GetLineCount(), 0u);
  fill(model, 2);
  EXPECT_EQ(model.GetCurrentIndex(), 0) << "current and top stay at 0 after RemoveAll";
  EXPECT_EQ(model.GetTopIndex(), 0);
}

// A full model reports CL_ERR_FULL and does not take the item, so the caller still owns it and has
// to delete it.
TEST(ListModel, TheLimitRefusesTheNextItemAndLeavesTheModelAlone) {
  TestListModel model;
  fill(model, static_cast<int>(ZQ_LIST_MODEL_LIMIT));
  auto* extra = new ZQListItem;
  ERRREC* err = model.AddItem(extra);
  EXPECT_TRUE(EH_Contains(err, CL_ERR_FULL));
  EH_Delete(err);
  delete extra;
  EXPECT_EQ(model.GetLineCount(), ZQ_LIST_MODEL_LIMIT);
}

// Only indexes strictly before the current one count: the current item itself does not, and
// neither does -1, although it is the smaller number.
TEST(ListModel, IsBeforeCurrent) {
  TestListModel model;
  fill(model, 5);
  EH_Delete(model.SetCurrentIndex(3, false));
  EXPECT_TRUE(model.IsBeforeCurrent(2));
  EXPECT_FALSE(model.IsBeforeCurrent(3));
  EXPECT_FALSE(model.IsBeforeCurrent(-1));
}

}  // namespace

// The tree and tag views as assistive tools see them through QAccessible:
// a tree or a list whose children are the lines, named by their text, with
// the current line, the tag mark (partly tagged in a tree), the open and
// closed boxes, and where each line is on the screen; and the view drawn at
// twice the pixel ratio.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "guifw/tag_view.h"
#include "guifw/tests/support/named_tree.h"
#include "guifw/tests/support/named_tree_view.h"
#include "guifw/tree_view.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

using Tree = qv::testing::NamedTree;
using TreeView = qv::testing::NamedTreeView;

class Lines : public ZQListModel {
 public:
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {}
};

class Line : public ZQListItem {
 public:
  explicit Line(std::string t) : text(std::move(t)) {}
  std::string text;
};

class TagView : public ZQTagView {
 public:
  explicit TagView(Lines* lines) : ZQTagView(20158, 20, 16, 18, 16, 20), lines_(lines) {
    const std::int16_t stops[] = {60, 160, 0};
    SetItemTabStops(stops);
  }
  ZQListModel* GetModel() override { return lines_; }
  ERRREC* GetItemInfo(std::int32_t index, ZQListItem** item, std::string* text,
                      std::uint16_t* picture) override {
    if (ERRREC* err = lines_->GetItem(index, item)) return err;
    *text = static_cast<Line*>(*item)->text;
    *picture = 0;
    return nullptr;
  }
  ERRREC* TagItem(std::int32_t index) override { return Mark(index, true); }
  ERRREC* UntagItem(std::int32_t index) override { return Mark(index, false); }

 private:
  ERRREC* Mark(std::int32_t index, bool tagged) {
    ZQListItem* item = nullptr;
    if (ERRREC* err = lines_->GetItem(index, &item)) return err;
    item->SetTagged(tagged);
    return nullptr;
  }
  Lines* lines_;
};

std::string Name(QAccessibleInterface* line) {
  return line ? line->text(QAccessible::Name).toStdString() : "(none)";
}

template <typename View>
void Show(View& view) {
  view.resize(260, 160);
  view.show();
  QApplication::setActiveWindow(&view);
  view.setFocus();
  view.RecalcMetrics();
  view.grab();
}

class TreeAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZQTreeView::LoadBitmaps(20135), nullptr);
    tree_.Add("Network");
    tree_.Add("SERVER1", "Network");
    tree_.Add("SERVER2", "Network");
    tree_.Add("SYS", "SERVER1");
    tree_.Add("VOL1", "SERVER1");
    view_ = std::make_unique<TreeView>(&tree_);
    Show(*view_);
  }
  void TearDown() override {
    view_.reset();
    ZQTreeView::FreeBitmaps();
  }
  Tree tree_;
  std::unique_ptr<TreeView> view_;
};

TEST_F(TreeAccessibility, TheLinesAreTreeItemsWithTheirNamesBoxesAndTagMarks) {
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(view_.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->role(), QAccessible::Tree);
  ASSERT_EQ(tree->childCount(), 3);
  struct Case {
    int line;
    const char* name;
    bool selected, expandable, collapsed;
  } closed[] = {
      {0, "Network", true, false, false},
      {1, "SERVER1", false, true, true},
      {2, "SERVER2", false, false, false},
  };
  for (const Case& c : closed) {
    QAccessibleInterface* line = tree->child(c.line);
    ASSERT_NE(line, nullptr);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line->role(), QAccessible::TreeItem);
    EXPECT_EQ(Name(line), c.name);
    EXPECT_EQ(line->state().selected, c.selected);
    EXPECT_EQ(line->state().expandable, c.expandable);
    EXPECT_EQ(line->state().collapsed, c.collapsed);
    EXPECT_FALSE(line->state().checked);
    EXPECT_EQ(tree->indexOfChild(line), c.line);
    EXPECT_EQ(line->parent(), tree);
    EXPECT_EQ(tree->child(c.line), line) << "the same interface each time";
  }
  EXPECT_EQ(Name(tree->focusChild()), "Network");

  // Down, open the server, tag it, then down to SYS and tag that.
  QTest::keyClick(view_.get(), Qt::Key_Down);
  QTest::keyClick(view_.get(), '+');
  QTest::keyClick(view_.get(), Qt::Key_Down);
  QTest::keyClick(view_.get(), ' ');
  ASSERT_EQ(tree->childCount(), 5);
  EXPECT_EQ(Name(tree->focusChild()), "SYS");
  QAccessibleInterface* server = tree->child(1);
  EXPECT_TRUE(server->state().expanded);
  EXPECT_FALSE(server->state().collapsed);
  EXPECT_TRUE(server->state().checkStateMixed) << "an item below it is tagged";
  EXPECT_FALSE(server->state().checked);
  QAccessibleInterface* sys = tree->child(2);
  EXPECT_EQ(Name(sys), "SYS");
  EXPECT_TRUE(sys->state().checked);
  EXPECT_TRUE(sys->state().selected);
  EXPECT_TRUE(sys->state().focused);
  EXPECT_EQ(tree->child(5), nullptr);

  // Each line's place: one line high, one under the other, on the view.
  const QRect first = tree->child(0)->rect(), second = tree->child(1)->rect();
  EXPECT_EQ(first.height(), view_->GetLineHeight());
  EXPECT_EQ(second.top(), first.top() + view_->GetLineHeight());
  EXPECT_TRUE(QRect(view_->mapToGlobal(QPoint(0, 0)), view_->size()).contains(first));
}

// With tools listening from the start the view is a tree as well, and its
// moves are told to them.
TEST_F(TreeAccessibility, AViewMadeWhileToolsListenIsATreeToo) {
  QAccessible::setActive(true);
  TreeView listened(&tree_);
  Show(listened);
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&listened);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->role(), QAccessible::Tree);
  QTest::keyClick(&listened, Qt::Key_Down);
  QTest::keyClick(&listened, ' ');
  EXPECT_EQ(Name(tree->focusChild()), "SERVER1");
  EXPECT_TRUE(tree->focusChild()->state().checked);
  QAccessible::setActive(false);
}

// Drawn on a device of twice the pixel ratio the view lays itself out in
// the same logical pixels: scaled back, the picture is the plain one.
TEST_F(TreeAccessibility, AtTwiceThePixelRatioTheViewDrawsTheSameLayout) {
  QPixmap plain(view_->size());
  view_->render(&plain);
  QPixmap sharp(view_->size() * 2);
  sharp.setDevicePixelRatio(2);
  view_->render(&sharp);
  ASSERT_EQ(sharp.toImage().size(), view_->size() * 2);
  const QImage back =
      sharp.toImage().scaled(view_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_EQ(qv::gui::testing::CompareImages(back.convertToFormat(QImage::Format_RGB32),
                                            plain.toImage().convertToFormat(QImage::Format_RGB32),
                                            96, 0.05),
            "");
}

TEST(TagAccessibility, TheLinesAreListItemsReadColumnByColumnWithTheTagMark) {
  Lines lines;
  for (const char* text : {"SYS:\tNetWare\t12 MB", "VOL1:\tNetWare\t340 MB", "C:\tDOS\t1 GB"})
    ASSERT_EQ(lines.AddItem(new Line(text)), nullptr);
  TagView view(&lines);
  Show(view);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_EQ(list->childCount(), 3);
  EXPECT_EQ(list->child(0)->role(), QAccessible::ListItem);
  EXPECT_EQ(Name(list->child(1)), "VOL1:, NetWare, 340 MB");
  EXPECT_TRUE(list->child(0)->state().checkable);
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::keyClick(&view, ' ');
  EXPECT_TRUE(list->child(1)->state().checked);
  EXPECT_TRUE(list->child(1)->state().selected);
  EXPECT_FALSE(list->child(0)->state().checked);
  EXPECT_FALSE(list->child(0)->state().offscreen);
}

}  // namespace

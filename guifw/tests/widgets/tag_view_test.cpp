// The tag view driven with keys and the mouse, its header clicks and tab
// stops, and its picture.
#include "guifw/tag_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

// Drives a list view with taggable lines by key and mouse, and reads the outcome mainly from its
// model. View joins the two: it hands the base class the model, the text and picture of a line,
// and passes tagging on to Model, which sets a flag on the item. The fixture loads four lines, the
// last of which cannot be tagged, then shows, focuses and paints the view before a test sends
// input. Header clicks are logged as numbers.
class Line : public ZQListItem {
 public:
  Line(std::string t, bool taggable) : text(std::move(t)) { SetTaggable(taggable); }
  std::string text;
};

class Model : public ZQListModel {
 public:
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {}
};

class View : public ZQTagView {
 public:
  explicit View(Model* model) : ZQTagView(20158, 20, 16, 18, 16, 20), model_(model) {
    // The zero ends the list, leaving three stops. Items and header share them, so titles stand
    // over their columns.
    const std::int16_t stops[] = {60, 160, 260, 0};
    SetItemTabStops(stops);
    SetHeaderTabStops(stops);
    EH_Delete(LoadColumnTitles(17401));  // "Minute(s)", "Hour(s)", ...
  }
  ZQListModel* GetModel() override { return model_; }
  ERRREC* GetItemInfo(std::int32_t index, ZQListItem** item, std::string* text,
                      std::uint16_t* picture) override {
    // A failed lookup is returned as it is, with text and picture untouched. The cast below relies
    // on the model holding nothing but Line items.
    if (ERRREC* err = model_->GetItem(index, item)) return err;
    *text = static_cast<Line*>(*item)->text;
    *picture = static_cast<std::uint16_t>(index % 4);
    return nullptr;
  }
  ERRREC* TagItem(std::int32_t index) override {
    // The index is turned into an item first; if that fails, the error goes to the caller and no
    // tag changes. Null means success.
    ZQListItem* item = nullptr;
    if (ERRREC* err = model_->GetItem(index, &item)) return err;
    model_->TagItem(item);
    return nullptr;
  }
  ERRREC* UntagItem(std::int32_t index) override {
    ZQListItem* item = nullptr;
    if (ERRREC* err = model_->GetItem(index, &item)) return err;
    model_->UntagItem(item);
    return nullptr;
  }
  void OnHeaderClick(int kind, Qt::KeyboardModifiers, int column) override {
    // Packs both values into one number: kind 1 on column 0 gives 100, on column 1 gives 101.
    clicks.push_back(kind * 100 + column);
  }
  std::vector<int> clicks;

 private:
  Model* model_;
};

class TagViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* text : {"SYS:\tNetWare\t12 MB\tSERVER1", "VOL1:\tNetWare\t340 MB\tSERVER1",
                             "C:\tDOS\t1 GB\tWS01", "D:\tDOS\t2 GB\tWS01"}) {
      // With a start of 0, rfind can match only at the beginning, so just the line starting with
      // "D:" is not taggable.
      ASSERT_EQ(model_.AddItem(new Line(text, std::string(text).rfind("D:", 0) != 0)), nullptr);
    }
    view_ = std::make_unique<View>(&model_);
    view_->resize(360, 140);
    view_->show();
    QApplication::setActiveWindow(view_.get());
    view_->setFocus();
    view_->RecalcMetrics();
    Paint();
  }
  // Grabbing renders the widget at once, so a test need not wait for a paint event.
  void Paint() { view_->grab(); }
  QPoint RowPoint(std::uint32_t row, int x) {
    return QPoint(x, view_->GetHeaderHeight() + static_cast<int>(row) * view_->GetLineHeight() +
                         view_->GetLineHeight() / 2);
  }
  Model model_;
  // Declared after model_ and so destroyed before it, since the view keeps a plain pointer to the
  // model.
  std::unique_ptr<View> view_;
};

TEST_F(TagViewTest, KeysMoveAndSpaceTogglesOnlyTaggableLines) {
  QTest::keyClick(view_.get(), ' ');
  EXPECT_TRUE(model_.IsItemTagged(0));
  QTest::keyClick(view_.get(), Qt::Key_Down);
  QTest::keyClick(view_.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(model_.GetCurrentIndex(), 1);
  QTest::keyClick(view_.get(), Qt::Key_End);
  EXPECT_EQ(model_.GetCurrentIndex(), 3);
  QTest::keyClick(view_.get(), ' ');
  EXPECT_FALSE(model_.IsItemTagged(3)) << "a line that cannot be tagged";
  QTest::keyClick(view_.get(), Qt::Key_Tab);
  EXPECT_EQ(model_.GetCurrentIndex(), 0) << "the next tagged line, wrapping round";
}

TEST_F(TagViewTest, HeaderClicksNameTheColumnUnderTheTitle) {
  const int y = view_->GetLineHeight() / 2;
  // Three pixels into the title at stop 60, which is column 0; the next click hits column 1 at
  // stop 160. The third, at 157, falls short of that title and logs nothing.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(2 + 60 + 3, y));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(2 + 160 + 3, y));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, QPoint(2 + 155, y));
  EXPECT_EQ(view_->clicks, (std::vector<int>{100, 101})) << "between titles: none";
}

TEST_F(TagViewTest, ATagBoxPressReleasedOutsideChangesNothing) {
  const QPoint box = view_->GetTagBoxRect(1).center();
  QTest::mousePress(view_.get(), Qt::LeftButton, {}, box);
  EXPECT_TRUE(view_->Pressed());
  EXPECT_EQ(model_.GetCurrentIndex(), 1) << "the press also selects the line";
  // The point is far from the box, so the release ends the press without tagging. The full click
  // below, pressed and released inside, does tag.
  QTest::mouseRelease(view_.get(), Qt::LeftButton, {}, QPoint(300, 130));
  EXPECT_FALSE(view_->Pressed());
  EXPECT_FALSE(model_.IsItemTagged(1));
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, box);
  EXPECT_TRUE(model_.IsItemTagged(1));
}

TEST_F(TagViewTest, ElevenItemStopsSurviveAPaint) {
  // Eleven stops and the ending zero, a list long enough to test the extra stop a paint adds for a
  // while.
  const std::int16_t stops[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 0};
  view_->SetItemTabStops(stops);
  Paint();
  EXPECT_EQ(view_->GetItemTabCount(), 11);
  const std::int16_t three[] = {60, 160, 260, 0};
  view_->SetItemTabStops(three);
  Paint();
  EXPECT_EQ(view_->GetItemTabCount(), 3) << "the edge stop of the paint is gone again";
}

TEST_F(TagViewTest, Picture) {
  QTest::keyClick(view_.get(), ' ');
  QTest::keyClick(view_.get(), Qt::Key_Down);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*view_, "tag_view"), "");
}

}  // namespace

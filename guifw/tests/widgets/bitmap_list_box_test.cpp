// Image strips (grid, cell parts, the transparent colour) and the owner-drawn
// list boxes: tab stops, the path list's lines and what a chosen line means,
// and their pictures.
#include "guifw/bitmap_list_box.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui/dialog_font.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

// Checks image strips first and then the list boxes that draw their lines with them. The strip
// tests go from the cell grid through the choice of source rectangle to the pixels drawn. The
// plain list box tests cover tab stops, column positions and item height. The path list tests
// share a fixture that fills a box from a path and its sub-directories, then read back its lines,
// the path behind each line and the names given to accessibility tools. Two pictures are compared
// with stored ones.
TEST(ImageStrip, GridOfTheCells) {
  ZQImageStrip strip;
  EXPECT_EQ(strip.LastIndex(), -1) << "before a bitmap";
  strip.SetCellSize(32, 32);
  ASSERT_TRUE(strip.Load(ZQ_PATH_LIST_BITMAP));  // 128 x 32
  // The 128 x 32 bitmap holds 128 / 32 = 4 cells in one row, so the last index is 3 and Draw
  // refuses 4.
  EXPECT_EQ(strip.LastIndex(), 3);
  QImage target(64, 64, QImage::Format_ARGB32);
  QPainter p(&target);
  ASSERT_TRUE(strip.Begin(&p, ZQ_STRIP_OPAQUE));
  EXPECT_TRUE(strip.Draw(QRect(0, 0, 32, 32), 3));
  EXPECT_FALSE(strip.Draw(QRect(0, 0, 32, 32), 4));
  strip.End();
  EXPECT_FALSE(strip.Draw(QRect(0, 0, 32, 32), 0)) << "no drawing in progress";

  ZQImageStrip whole;
  whole.SetCellSize(0, 0);
  ASSERT_TRUE(whole.Load(ZQ_PATH_LIST_BITMAP));
  EXPECT_EQ(whole.CellWidth(), 128);
  EXPECT_EQ(whole.CellHeight(), 32);
  EXPECT_EQ(whole.LastIndex(), 0) << "the whole bitmap is one cell";
  // The height comes first. The -1 leaves the cell height as it was, and the width of 64 gives 128
  // / 64 = 2 cells without loading the bitmap again.
  whole.SetCellSize(-1, 64);
  EXPECT_EQ(whole.LastIndex(), 1) << "a height that is not positive keeps the rows";
  EXPECT_FALSE(whole.Begin(nullptr, ZQ_STRIP_OPAQUE));
  EXPECT_FALSE(ZQImageStrip().Load(qv::gui::ResourceName(std::uint16_t{1})));
}

TEST(ImageStrip, ThePartOfACellThatATargetTakes) {
  const QRect part(2, 3, 10, 10);
  struct Case {
    int w, h, fit;
    const QRect* src;
    QRect rect;
    bool stretch;
  };
  // Fit 0 takes the middle of the 32 x 32 cell: a 24 x 16 target starts at (32 - 24) / 2 = 4 and
  // (32 - 16) / 2 = 8. Fit 1 takes the whole cell. Fit 2 takes the top left corner, as much of it
  // as the target covers. A side larger than the cell is cut to 32, and stretch is set whenever
  // the source and target sizes differ. With a part given, that part is the source as it stands.
  const Case cases[] = {
      {24, 16, 0, nullptr, QRect(4, 8, 24, 16), false},  // the cell's middle
      {40, 40, 0, nullptr, QRect(0, 0, 32, 32), true},   // larger: all of it, stretched
      {40, 16, 0, nullptr, QRect(0, 8, 32, 16), true},
      {32, 32, 1, nullptr, QRect(0, 0, 32, 32), false},
      {16, 16, 1, nullptr, QRect(0, 0, 32, 32), true},
      {16, 40, 2, nullptr, QRect(0, 0, 16, 32), true},
      {16, 16, 2, nullptr, QRect(0, 0, 16, 16), false},
      {10, 10, 0, &part, part, false},
      {20, 10, 0, &part, part, true},
  };
  for (const Case& c : cases) {
    const ZQCellSource s = ZQ_CellSource(c.w, c.h, 32, 32, c.fit, c.src);
    EXPECT_EQ(s.rect, c.rect) << c.w << "x" << c.h << " fit " << c.fit;
    EXPECT_EQ(s.stretch, c.stretch) << c.w << "x" << c.h << " fit " << c.fit;
  }
}

TEST(ImageStrip, PixelsOfTheTransparentColourShowTheBackground) {
  const QImage bitmap =
      qv::gui::LoadImageResource(qv::gui::ResourceKind::Bitmap, ZQ_PATH_LIST_BITMAP)
          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(bitmap.isNull());
  const QColor key = bitmap.pixelColor(0, 0);
  // Finds a pixel of the first cell that differs from the key colour. Both loops stop once x is no
  // longer negative, and the assertion below fails if the cell has just one colour, since the test
  // would then prove nothing about the picture itself.
  QPoint other(-1, -1);
  for (int x = 0; x < 32 && other.x() < 0; ++x)
    for (int y = 0; y < 32 && other.x() < 0; ++y)
      if (bitmap.pixelColor(x, y) != key) other = QPoint(x, y);
  ASSERT_GE(other.x(), 0);

  for (int mode : {ZQ_STRIP_COMPOSED, ZQ_STRIP_OPAQUE}) {
    ZQImageStrip strip;
    strip.SetCellSize(32, 32);
    ASSERT_TRUE(strip.Load(ZQ_PATH_LIST_BITMAP));
    strip.SetTransparentColor(key);
    strip.SetBackgroundColor(QColor(255, 0, 0));
    QImage target(32, 32, QImage::Format_ARGB32);
    target.fill(Qt::black);
    {
      QPainter p(&target);
      ASSERT_TRUE(strip.Begin(&p, mode));
      ASSERT_TRUE(strip.Draw(QRect(0, 0, 32, 32), 0));
      strip.End();
    }
    // The target was filled with black, so red here shows that composed mode puts the strip's own
    // background colour behind transparent pixels. Opaque mode copies the key colour like any
    // other.
    EXPECT_EQ(target.pixelColor(0, 0), mode == ZQ_STRIP_COMPOSED ? QColor(255, 0, 0) : key);
    EXPECT_EQ(target.pixelColor(other), bitmap.pixelColor(other)) << "mode " << mode;
  }
}

TEST(BitmapListBox, TabStopsFromValuesAndFromText) {
  struct Case {
    const char* text;
    std::vector<std::int16_t> stops;
  };
  // Characters other than digits and the minus sign separate numbers, as in "x12y-7". A minus with
  // no digit after it still counts as a stop of 0, and numbers after the sixteenth are dropped.
  const Case cases[] = {
      {"10 -20,30", {10, -20, 30}},
      {"", {}},
      {"x12y-7", {12, -7}},
      {"- 5", {0, 5}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQ_ParseTabStops(c.text), c.stops) << c.text;

  ZQBitmapListBox box(ZQ_PATH_LIST_BITMAP, 32, 32, 16, 24);
  std::vector<std::int16_t> twenty;
  for (std::int16_t v = 1; v <= 20; ++v) twenty.push_back(v);
  box.SetTabStops(20, twenty.data());
  EXPECT_EQ(box.GetTabStopCount(), 16);
  EXPECT_EQ(box.GetTabStops()[15], 16);
  box.SetTabStops(15, twenty.data());
  EXPECT_EQ(box.GetTabStopCount(), 15);
  // Starts at the sixth value, so the two stops are 6 and 7. Fifteen stops were set before; slot 2
  // must read 0 and not keep its old 3.
  box.SetTabStops(2, twenty.data() + 5);
  EXPECT_EQ(box.GetTabStopCount(), 2);
  EXPECT_EQ(box.GetTabStops()[1], 7);
  EXPECT_EQ(box.GetTabStops()[2], 0) << "the rest are cleared";
  EXPECT_FALSE(box.LoadTabStops(1)) << "no such string";
}

TEST(BitmapListBox, ColumnsStartAtTheirStopsOrEndThere) {
  const auto width = [](std::string_view column) { return static_cast<int>(column.size()) * 10; };
  struct Case {
    const char* text;
    std::vector<int> stops;
    std::vector<int> starts;
  };
  // Only columns that follow a tab get a start, so the first column has no entry. Each character
  // counts as 10 wide: "ccc" is 30, and a stop of -120 makes it end at 120 and start at 90. Tabs
  // beyond the last stop reuse that stop's position.
  const Case cases[] = {
      {"a\tbb\tccc", {50, 120, 300}, {50, 120}},
      {"a\tbb\tccc", {50, -120, 300}, {50, 90}},  // ends at 120: 120 - 30
      {"a\tb\tc\td", {50, 80}, {50, 80, 80}},     // past the last stop
      {"no tabs", {50}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ZQ_TabColumnStarts(c.text, c.stops, width), c.starts);
}

TEST(BitmapListBox, ItemsAreAtLeastTheMinimumHigh) {
  ZQBitmapListBox low(ZQ_PATH_LIST_BITMAP, 32, 32, 4, 24);
  ZQBitmapListBox high(ZQ_PATH_LIST_BITMAP, 32, 32, 40, 24);
  const QFontMetrics metrics(low.font());
  // A minimum of 4 is below the font's line height, so the font decides; the box with a minimum of
  // 40 gets 40.
  EXPECT_EQ(low.MeasureItem(), metrics.height() + metrics.leading());
  EXPECT_EQ(high.MeasureItem(), 40);
  EXPECT_EQ(low.CompareItem(0, 1), -1);
}

class PathListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.resize(220, 140);
    box_.SetRootText("Server");
    ASSERT_EQ(path_.SetText("\\A\\B"), 0);
    // The names go in as D, C so that the expected order C, D shows that Fill sorts them. Each is
    // copied into a zeroed buffer of the collection's element size, with the last byte left as
    // terminator.
    for (const char* name : {"D", "C"}) {
      char entry[ZQ_PATH_NAME_ENTRY] = {};
      std::strncpy(entry, name, sizeof entry - 1);
      ASSERT_EQ(EH_Consume(names_.Append(entry)), 0u);
    }
    ASSERT_EQ(EH_Consume(box_.Fill(path_, names_)), 0u);
  }
  std::string Select(int row) {
    box_.setCurrentRow(row);
    ZQPath out;
    box_.OnSelect(&out);
    return out.GetText();
  }
  ZQPathListBox box_;
  ZQPath path_;
  ZQCollection names_{16, 4, static_cast<int>(ZQ_PATH_NAME_ENTRY)};
};

TEST_F(PathListTest, LinesOfTheLevelsAndTheSubDirectoriesInOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < box_.count(); ++i) lines.push_back(box_.GetString(i));
  // The first digit is the depth: 0 for the root, 1 for A, 2 for B and 3 for the sub-directories.
  // The second is 1 for a level above the current directory, 2 for the current one and 3 for a
  // sub-directory.
  EXPECT_EQ(lines, (std::vector<std::string>{"01Server", "11A", "22B", "33C", "33D"}));
  EXPECT_EQ(box_.currentRow(), 2) << "the current directory";
  ZQPath current = box_.CurrentPath();
  EXPECT_EQ(std::string(current.GetText()), "\\A\\B") << "restored after the fill";
}

TEST_F(PathListTest, AChosenLineGivesItsPath) {
  struct Case {
    int row;
    const char* path;
  };
  const Case cases[] = {{0, "\\"}, {1, "\\A"}, {2, "\\A\\B"}, {3, "\\A\\B\\C"}, {4, "\\A\\B\\D"}};
  for (const Case& c : cases) EXPECT_EQ(Select(c.row), c.path) << "row " << c.row;
  // The loop ended on row 4, yet the result is \A\B again: choosing a line fills the caller's path
  // and leaves the box's current path alone.
  box_.setCurrentRow(-1);
  EXPECT_EQ(Select(-1), "\\A\\B") << "no selection: the current path";
}

TEST_F(PathListTest, TheRootAloneAndARootTextTooLong) {
  box_.SetRootText(nullptr);
  box_.SetRootText(std::string(300, 'r').c_str());
  ZQPath root;
  root.SetText("\\");
  ZQCollection none(4, 4, static_cast<int>(ZQ_PATH_NAME_ENTRY));
  ASSERT_EQ(EH_Consume(box_.Fill(root, none)), 0u);
  ASSERT_EQ(box_.count(), 1);
  // The root is itself the current directory here, hence code 02 where the longer path gave 01. Of
  // the 300 characters 256 are kept, not counting the two code digits.
  EXPECT_EQ(box_.GetString(0), "02" + std::string(256, 'r'));
}

TEST_F(PathListTest, AssistiveToolsReadTheNamesWithoutTheirCodes) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&box_);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->childCount(), 5);
  std::vector<std::string> names;
  for (int i = 0; i < list->childCount(); ++i)
    names.push_back(list->child(i)->text(QAccessible::Name).toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "A", "B", "C", "D"}));
  ZQBitmapListBox box(ZQ_PATH_LIST_BITMAP, 32, 32, 20, 24);
  box.AddString("1SYS:\tNetWare\t12 MB");
  box.AddString("");
  QAccessibleInterface* flat = QAccessible::queryAccessibleInterface(&box);
  ASSERT_EQ(flat->childCount(), 2);
  // A plain box has one leading digit to drop, where the path list has two. Each tab is read as a
  // comma and a space, and the empty line still counts as a child.
  EXPECT_EQ(flat->child(0)->text(QAccessible::Name).toStdString(), "SYS:, NetWare, 12 MB");
  EXPECT_EQ(box.GetString(0), "1SYS:\tNetWare\t12 MB") << "the line itself keeps its codes";
}

TEST_F(PathListTest, Picture) {
  box_.show();
  box_.setFocus();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(box_, "path_list_box"), "");
}

TEST(BitmapListBox, Picture) {
  ZQBitmapListBox box(ZQ_PATH_LIST_BITMAP, 32, 32, 20, 24);
  // The second column starts at the first stop, while the negative stop makes the third column end
  // at its position, so the picture covers both kinds.
  const std::int16_t stops[] = {40, -120};
  box.SetTabStops(2, stops);
  box.resize(260, 90);
  box.AddString("1SYS:\tNetWare\t12 MB");
  box.AddString("2VOL1:\tNetWare\t340 MB");
  box.AddString("3C:\tDOS\t1 GB");
  box.setCurrentRow(1);
  box.show();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(box, "bitmap_list_box"), "");
}

}  // namespace

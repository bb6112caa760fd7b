// The tabbed static text, the bitmap image and the image button: column
// positions as a table, the stops, a picture of the control; the image a
// bitmap draws and how far it moves the point; the button's states under
// the mouse and the cells it draws.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <string>
#include <vector>

#include "guifw/image_strip.h"
#include "guifw/tabbed_static.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

int SixEach(std::string_view s) { return static_cast<int>(s.size()) * 6; }

TEST(TabbedStatic, ColumnsStandAtTheirStops) {
  struct Case {
    const char* text;
    std::vector<std::int16_t> stops;
    std::vector<int> columns;
  };
  // Eight pixels to four dialog units: a stop of 40 lies at 80 pixels.
  const Case cases[] = {
      {"Name\tSize\tDate", {40, -120}, {0, 80, 240 - 24}},
      {"Name\tSize\tDate", {}, {0, 0, 0}},
      {"a\tb\tc\td", {10, 20}, {0, 20, 40, 40}},
      {"just text", {10}, {0}},
      {"x\t", {-30}, {0, 60}},
  };
  qv::gui::BaseUnits units;
  units.x = 8;
  units.y = 16;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZQ_TabbedColumns(c.text, c.stops, units, SixEach), c.columns);
  }
}

TEST(TabbedStatic, TabStopsAndIndent) {
  ZQTabbedStatic label(5);
  const std::int16_t many[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  label.SetTabStops(20, many);
  EXPECT_EQ(label.TabStopCount(), 16);
  EXPECT_EQ(label.TabStops()[15], 16);
  const std::int16_t two[2] = {40, -120};
  label.SetTabStops(2, two);
  EXPECT_EQ(label.TabStopCount(), 2);
  EXPECT_EQ(label.TabStops()[1], -120);
  EXPECT_EQ(label.TabStops()[2], 0) << "the rest is cleared";
  label.SetTabStops(1, nullptr);
  EXPECT_EQ(label.TabStopCount(), 1);
  EXPECT_EQ(label.TabStops()[1], -120) << "only the count changes";
  EXPECT_FALSE(label.LoadTabStops(1));
  label.SetIndent(12);
  EXPECT_EQ(label.Indent(), 12);
}

TEST(TabbedStatic, APicture) {
  QWidget parent;
  parent.resize(320, 24);
  auto* label = new ZQTabbedStatic(8, &parent);
  label->setGeometry(0, 0, 320, 24);
  const std::int16_t stops[2] = {40, -140};
  label->SetTabStops(2, stops);
  label->SetText("Name\tSize\tDate");
  const std::vector<int> columns = label->ColumnPositions();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0], 8);
  EXPECT_GT(columns[1], columns[0]);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(parent, "tabbed_static"), "");
}

TEST(BitmapImage, DrawsAndMovesThePoint) {
  ZQBitmapImage image;
  EXPECT_FALSE(image.Load(1));
  ASSERT_TRUE(image.Load(17105));
  EXPECT_EQ(image.GetSize(), QSize(128, 32));
  struct Case {
    std::uint16_t height, width;
    int moved;
    QSize drawn;
  };
  const Case cases[] = {{0, 0, 128, {128, 32}},
                        {0, 64, 64, {64, 32}},
                        {16, 0, 128, {128, 16}},
                        {48, 48, 48, {48, 48}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    image.SetDrawSize(c.height, c.width);
    QImage target(200, 60, QImage::Format_ARGB32);
    target.fill(Qt::magenta);
    QPainter p(&target);
    QPoint at(4, 2);
    image.DrawAt(at, p);
    p.end();
    EXPECT_EQ(at, QPoint(4 + c.moved, 2));
    // The drawn area ends where the size says.
    EXPECT_NE(target.pixelColor(4 + c.drawn.width() - 1, 2 + c.drawn.height() - 1),
              QColor(Qt::magenta));
    EXPECT_EQ(target.pixelColor(4 + c.drawn.width(), 2), QColor(Qt::magenta));
    EXPECT_EQ(target.pixelColor(4, 2 + c.drawn.height()), QColor(Qt::magenta));
  }
}

// The pixels a button draws in a state, and those of a strip cell.
QImage ButtonPicture(ZQImageButton& button, int state) {
  QImage out(40, 36, QImage::Format_ARGB32);
  out.fill(Qt::black);
  QPainter p(&out);
  button.Draw(state, &p);
  return out;
}
QImage CellPicture(int cell) {
  ZQImageStrip strip;
  EXPECT_TRUE(strip.Load(20135));
  strip.SetCellSize(36, 40);
  QImage out(40, 36, QImage::Format_ARGB32);
  out.fill(Qt::black);
  QPainter p(&out);
  strip.Begin(&p, ZQ_STRIP_OPAQUE);
  strip.Draw(QRect(0, 0, 40, 36), cell, 0);
  strip.End();
  return out;
}

TEST(ImageButton, CellsOfAnImageSet) {
  ZQImageButton button;
  ASSERT_TRUE(button.Load(20135, 36, 40));
  button.SetImageSet(2);
  struct Case {
    int state, cell;
  };
  const Case cases[] = {{ZQImageButton::kNormal, 7},
                        {ZQImageButton::kPressed, 8},
                        {ZQImageButton::kHighlighted, 9},
                        {ZQImageButton::kDisabled, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ButtonPicture(button, c.state), CellPicture(c.cell)) << c.state;
}

TEST(ImageButton, PressDragAndRelease) {
  QWidget owner;
  owner.resize(200, 100);
  ZQImageButton button;
  ASSERT_TRUE(button.Load(20135, 36, 40));
  button.SetOwner(&owner);
  button.MoveTo(QPoint(10, 10));
  EXPECT_EQ(button.GetRect(), QRect(10, 10, 40, 36));
  button.OnButtonDown(QPoint(20, 20));
  EXPECT_EQ(button.GetState(), ZQImageButton::kPressed);
  EXPECT_EQ(button.OnMouseMove(QPoint(100, 80)), 0) << "dragged out";
  EXPECT_EQ(button.GetState(), ZQImageButton::kNormal);
  EXPECT_EQ(button.OnMouseMove(QPoint(30, 30)), 1) << "back inside";
  EXPECT_EQ(button.GetState(), ZQImageButton::kPressed);
  EXPECT_EQ(button.OnButtonUp(QPoint(30, 30)), 1) << "a click";
  EXPECT_EQ(button.GetState(), ZQImageButton::kNormal);
  button.OnButtonDown(QPoint(20, 20));
  EXPECT_EQ(button.OnButtonUp(QPoint(150, 90)), 0) << "released outside";
  EXPECT_EQ(button.GetState(), ZQImageButton::kNormal);
  // A button without a bitmap is disabled: it ignores the mouse and is not
  // painted.
  ZQImageButton off;
  off.SetOwner(&owner);
  off.OnButtonDown(QPoint(0, 0));
  EXPECT_EQ(off.GetState(), ZQImageButton::kDisabled);
  EXPECT_EQ(off.OnButtonUp(QPoint(0, 0)), 0);
  QImage before(40, 36, QImage::Format_ARGB32);
  before.fill(Qt::black);
  QImage after = before;
  QPainter p(&after);
  off.Paint(&p);
  p.end();
  EXPECT_EQ(after, before);
}

}  // namespace

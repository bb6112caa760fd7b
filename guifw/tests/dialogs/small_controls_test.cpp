// The bitmap image and the image button: the image a bitmap draws and how
// far it moves the point; the button's states under the mouse and the cells
// it draws.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <string>
#include <vector>

#include "guifw/bitmap_image.h"
#include "guifw/image_strip.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

// Draws a bitmap image and an image button into QImages filled with one known colour and judges
// them by the pixels. The image test also follows the point that DrawAt moves along. The button's
// pictures are compared with cells drawn straight from a ZQImageStrip holding the same bitmap. Its
// states are driven by a press, moves and a release, given in the coordinates of the rectangle
// that MoveTo places.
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
  // Height comes before width, and a zero takes that side from the 128 x 32 bitmap: {16, 0} draws
  // 128 x 16 and moves the point by 128, from x = 4 to 132. The last case asks for more height
  // than the bitmap has.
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
// SetCellSize takes the height first, so 36, 40 is a cell 40 wide and 36 high. Size, bitmap and
// black fill must match those used for ButtonPicture, or the comparison would fail for reasons
// other than the cell chosen.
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
  // No move precedes this release, so the button has to test the release point itself: (150, 90)
  // lies outside the 40 x 36 rectangle at (10, 10).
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

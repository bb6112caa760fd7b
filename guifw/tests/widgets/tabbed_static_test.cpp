// The tabbed static text: stops from a string resource, columns where their
// stops put them, the indent and the bands painted in the parent's
// background, and its picture.
#include "guifw/tabbed_static.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <algorithm>

#include "platform/gui/dialog_units.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace {

const QColor kBack(255, 250, 205);

class Host {
 public:
  explicit Host(int indent) : label(indent, &parent) {
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, kBack);
    pal.setColor(QPalette::WindowText, Qt::black);
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    parent.resize(300, 40);
    label.setGeometry(0, 0, 300, 40);
    const std::int16_t stops[] = {40, -120};
    label.SetTabStops(2, stops);
    label.setText("Name\tSize\tDate");
    parent.show();
  }
  QImage Grab() { return label.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The columns of x that hold any pixel other than the background.
  std::vector<int> InkColumns(const QImage& image) {
    std::vector<int> xs;
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y) != kBack) {
          xs.push_back(x);
          break;
        }
    return xs;
  }
  QWidget parent;
  ZQTabbedStatic label;
};

TEST(TabbedStatic, StopsFromAStringResource) {
  ZQTabbedStatic label;
  ASSERT_TRUE(label.LoadTabStops(14272));  // "10,34,49,70"
  EXPECT_EQ(label.GetTabStops().count, 4);
  EXPECT_EQ(label.GetTabStops().values[3], 70);
  EXPECT_FALSE(label.LoadTabStops(1)) << "no such string";
  EXPECT_EQ(label.GetTabStops().count, 4) << "a missing string changes nothing";
  std::vector<std::int16_t> twenty(20, 5);
  label.SetTabStops(20, twenty.data());
  EXPECT_EQ(label.GetTabStops().count, 16);
}

TEST(TabbedStatic, TheLastColumnEndsAtItsStopAndNothingIsLeftOfTheIndent) {
  for (int indent : {0, 14}) {
    Host host(indent);
    const qv::gui::BaseUnits units = ZQ_DialogUnitsOf(&host.label);
    const QImage image = host.Grab();
    const std::vector<int> ink = host.InkColumns(image);
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.front(), indent) << "the band left of the indent is background";
    EXPECT_LE(ink.front(), indent + 2);
    // "Date" ends at 120 dialog units (a glyph may stop a pixel or two short).
    const int end = indent + qv::gui::DluToPixelsX(120, units);
    EXPECT_LE(ink.back(), end) << "indent " << indent;
    EXPECT_GE(ink.back(), end - 3) << "indent " << indent;
    // "Size" starts at 40 dialog units: ink begins there after a gap.
    const int size = indent + qv::gui::DluToPixelsX(40, units);
    EXPECT_NE(
        std::find_if(ink.begin(), ink.end(), [&](int x) { return x >= size && x <= size + 2; }),
        ink.end());
    EXPECT_EQ(std::find_if(ink.begin(), ink.end(), [&](int x) { return x > size - 4 && x < size; }),
              ink.end());
    for (int y = host.label.Layout().height; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(image.pixelColor(x, y), kBack) << "below the line at " << x << "," << y;
  }
}

TEST(TabbedStatic, ANewIndentMovesTheText) {
  Host host(0);
  host.label.setText("N");
  host.label.SetIndent(30);
  EXPECT_EQ(host.label.GetIndent(), 30);
  const std::vector<int> ink = host.InkColumns(host.Grab());
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.front(), 30);
  EXPECT_LT(ink.back(), 30 + host.label.Layout().width + 1);
}

TEST(TabbedStatic, Picture) {
  Host host(14);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(host.parent, "tabbed_static"), "");
}

}  // namespace

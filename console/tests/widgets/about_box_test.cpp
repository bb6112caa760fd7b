// The About box's hidden picture: only a left click on the icon with Shift
// and Control held opens it; and the opening screen takes its picture's
// size, or the template's when the picture is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "console/about_box.h"
#include "platform/gui/dialog_font.h"

namespace {

struct Click {
  const char* name;
  bool on_icon;
  Qt::KeyboardModifiers modifiers;
  bool opens;
};

class HiddenPicture : public ::testing::TestWithParam<Click> {};

TEST_P(HiddenPicture, OpensOnlyForShiftControlOnTheIcon) {
  const Click& c = GetParam();
  ZQConsoleAboutDialog about(nullptr);
  ASSERT_TRUE(about.Create());
  QWidget* icon = about.Item(ZQConsoleAboutDialog::kIcon);
  ASSERT_NE(icon, nullptr);
  const QPoint at = c.on_icon ? icon->geometry().center() : QPoint(2, 2);
  // A picture that opens is dismissed by the test as soon as it shows.
  bool seen = false;
  QTimer dismiss;
  QObject::connect(&dismiss, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* picture = dynamic_cast<OpeningScreenWindow*>(w); picture && picture->isVisible()) {
        seen = true;
        EXPECT_EQ(picture->TimerId(), 1);
        picture->Dismiss();
      }
    }
  });
  dismiss.start(20);
  EXPECT_EQ(about.OnLeftClick(at, c.modifiers), c.opens) << c.name;
  EXPECT_EQ(seen, c.opens) << c.name;
}

void PrintTo(const Click& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, HiddenPicture,
                         ::testing::Values(Click{"plain click on the icon", true, Qt::NoModifier,
                                                 false},
                                           Click{"shift only", true, Qt::ShiftModifier, false},
                                           Click{"control only", true, Qt::ControlModifier, false},
                                           Click{"both beside the icon", false,
                                                 Qt::ShiftModifier | Qt::ControlModifier, false},
                                           Click{"both on the icon", true,
                                                 Qt::ShiftModifier | Qt::ControlModifier, true}));

TEST(OpeningScreen, TakesItsPicturesSize) {
  OpeningScreenWindow screen(23823, nullptr, 23823, 10);
  ASSERT_TRUE(screen.PictureLoaded());
  const QPixmap picture =
      qv::gui::LoadPixmapResource(qv::gui::ResourceKind::Bitmap, qv::gui::ResourceName(23823));
  EXPECT_EQ(screen.size(), picture.size());
  OpeningScreenWindow missing(23823, nullptr, 1, 10);
  EXPECT_FALSE(missing.PictureLoaded());
  EXPECT_NE(missing.size(), picture.size());
  screen.Dismiss();
  missing.Dismiss();
}

}  // namespace

// copy's windows on the offscreen platform with the program's own resources:
// the progress box and the dark view, against their golden pictures, and the
// frame's place above the top of the screen.
#include <gtest/gtest.h>

#include <QApplication>

#include "installer/copy_app.h"
#include "platform/gui/resource_module.h"
#include "platform/gui/tests/widgets/widget_support.h"

extern "C" {
extern const std::uint8_t qv_resource_module[];
extern const std::uint32_t qv_resource_module_size;
}

namespace {

// The windows take their resources from a process-wide pointer. Each test points it to a module of
// its own and puts the former one back, so tests in the same process do not disturb each other.
class CopyWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = qv::gui::CurrentResources();
    std::string why;
    module_ = qv::gui::ResourceModule::FromBlob(
        std::vector<std::uint8_t>(qv_resource_module, qv_resource_module + qv_resource_module_size),
        &why);
    ASSERT_TRUE(module_) << why;
    qv::gui::SetCurrentResources(module_.get());
  }
  // Runs before module_ is destroyed, so the pointer does not outlive the module.
  void TearDown() override { qv::gui::SetCurrentResources(saved_); }
  qv::gui::ResourceModule* saved_ = nullptr;
  std::unique_ptr<qv::gui::ResourceModule> module_;
};

TEST_F(CopyWindows, TheProgressBox) {
  ZQCopyProgressDialog box(nullptr);
  ASSERT_TRUE(box.Create());
  // Lets pending layout and paint events run before the box is compared with its picture.
  QApplication::processEvents();
  EXPECT_EQ(box.windowTitle().toStdString(), "Quorvandel 4.0 Setup");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(box, "copy_progress_box"), "");
}

TEST_F(CopyWindows, TheViewIsDarkBlue) {
  ZQCopyView view;
  view.resize(64, 48);
  QImage picture = view.grab().toImage();
  EXPECT_EQ(picture.pixelColor(10, 10), QColor(0, 0, 128));
  // The far corner of the 64 by 48 view, to show that the colour reaches the edges.
  EXPECT_EQ(picture.pixelColor(63, 47), QColor(0, 0, 128));
}

TEST_F(CopyWindows, TheFramesPlaceHidesCaptionAndMenuAboveTheScreen) {
  struct Case {
    int w, h, caption, menu;
    // The frame moves up by caption plus menu and grows by as much: 18 + 20 = 38 gives top -38 and
    // height 480 + 38 = 518, so its lower edge stays at 480.
    qv::gui::PixelRect want;
  } cases[] = {
      {640, 480, 18, 20, {0, -38, 640, 518}},
      {1920, 1080, 0, 24, {0, -24, 1920, 1104}},
      {800, 600, 0, 0, {0, 0, 800, 600}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::installer::CopyFramePlacement(c.w, c.h, c.caption, c.menu), c.want) << c.w;
}

}  // namespace

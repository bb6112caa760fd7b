/*
 * Compares widget pictures with stored PNG files and sets up the program that runs the widget
 * tests. CompareWithGolden draws the widget, writes or loads the golden and leaves the pixel work
 * to CompareImages; an empty string means a match throughout. Before the first test, main's
 * Environment creates the QApplication, then the Application, then opens the resource module and
 * makes it current, and it takes them down in a fixed order after the last.
 */
#include "platform/gui/tests/widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace qv::gui::testing {

// Counts differing pixels instead of stopping at the first, since small differences in text
// drawing are tolerated. Pictures of unequal size are never compared pixel by pixel. Alpha plays
// no part in the result.
std::string CompareImages(const QImage& got_in, const QImage& want_in, int channel_tolerance,
                          double max_fraction) {
  QImage got = got_in.convertToFormat(QImage::Format_ARGB32);
  QImage want = want_in.convertToFormat(QImage::Format_ARGB32);
  if (got.size() != want.size())
    return "size " + std::to_string(got.width()) + "x" + std::to_string(got.height()) +
           ", golden " + std::to_string(want.width()) + "x" + std::to_string(want.height());
  long differing = 0;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x) {
      QRgb a = got.pixel(x, y), b = want.pixel(x, y);
      // One channel beyond the tolerance is enough. With a tolerance of 48, a red difference of 48
      // still matches and 49 counts.
      if (std::abs(qRed(a) - qRed(b)) > channel_tolerance ||
          std::abs(qGreen(a) - qGreen(b)) > channel_tolerance ||
          std::abs(qBlue(a) - qBlue(b)) > channel_tolerance)
        ++differing;
    }
  long total = static_cast<long>(got.width()) * got.height();
  // The limit is rounded down and may itself be reached: 480 by 320 gives 153600 pixels, 0.01 of
  // that is 1536, so 1536 differing pixels pass and 1537 fail.
  if (differing > static_cast<long>(max_fraction * static_cast<double>(total)))
    return std::to_string(differing) + " of " + std::to_string(total) + " pixels differ";
  return {};
}

std::string CompareWithGolden(QWidget& widget, const std::string& name) {
  QImage got = widget.grab().toImage();
  std::string path = std::string(QV_GOLDEN_DIR) + "/" + name + ".png";
  const char* update = std::getenv("QV_UPDATE_GOLDENS");
  // Looked up before anything is saved, because afterwards the file exists and the two cases of
  // the return below could not be told apart.
  bool missing = !std::filesystem::exists(path);
  if ((update && std::string(update) == "1") || missing) {
    std::filesystem::create_directories(QV_GOLDEN_DIR);
    if (!got.save(QString::fromStdString(path), "PNG")) return "cannot write golden " + path;
    // A golden that was not there is written, but the test does not pass
    // until it is committed and compared.
    return missing ? "no golden yet; wrote " + path : std::string();
  }
  QImage want(QString::fromStdString(path));
  if (want.isNull()) return "cannot read golden " + path;
  std::string diff = CompareImages(got, want);
  if (!diff.empty()) {
    // Keep what was drawn beside the test's temporary files for a look.
    std::string seen = (std::filesystem::temp_directory_path() / (name + ".seen.png")).string();
    got.save(QString::fromStdString(seen), "PNG");
    diff += " (drawn: " + seen + ")";
  }
  return diff;
}

namespace {

// One application for the program: Qt allows one QApplication per process.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must
    // outlast SetUp; hence static.
    static int argc = 1;
    static char name[] = "platform_gui_test";
    static char* argv[] = {name, nullptr};
    qt_ = std::make_unique<QApplication>(argc, argv);
    app_ = std::make_unique<Application>();
    std::string why;
    module_ = ResourceModule::Open(QV_VENMARCH_PATH, &why);
    ASSERT_TRUE(module_) << why;
    SetCurrentResources(module_.get());
  }
  void TearDown() override {
    // The current resources point into the module, so the pointer is cleared first and the module
    // goes last, after the objects that may still use it. Leaving this to the members' destructors
    // would destroy the module first.
    SetCurrentResources(nullptr);
    app_.reset();
    qt_.reset();
    module_.reset();
  }

 private:
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<ResourceModule> module_;
};

}  // namespace
}  // namespace qv::gui::testing

// GoogleTest takes ownership of the environment object, so it is not deleted here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new qv::gui::testing::Environment);
  return RUN_ALL_TESTS();
}

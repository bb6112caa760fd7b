// What tolvane's widget tests of the whole program share: the program
// directory with the message catalog, installations registered in its
// installation database, message boxes and error dialogs answered and
// recorded, and the application started on the offscreen platform with its
// main window shown and the first child maximised.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "guifw/error_report_dialog.h"
#include "jobnet/installation_manager.h"
#include "platform/gui/frame_window.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/res_app.h"
#include "resmgr/res_frame.h"
#include "resmgr/testing/resource_installation.h"

namespace qv::resmgr_widget_testing {

// The program without its opening screen.
class TestApp : public ZQResApp {
 public:
  explicit TestApp(const std::string& dir) : ZQResApp(dir) { splash_id_ = 0; }
};

class ResAppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      boxes_.push_back(text);
      return 7;  // No
    });
    WAPP_SetErrorDialogResponder([this](ZQErrorReportDialog& dialog) {
      errors_.push_back(dialog.CurrentRecord() ? dialog.CurrentRecord()->code : 0);
      dialog.EndDialog(1);
    });
    program_ = home_.sub("program");
    std::filesystem::create_directories(program_);
    for (const char* f : {"WELKDAT.RSF", "WELKNDX.RSF"})
      std::filesystem::copy_file(std::string(QV_CATALOG_DIR) + "/" + f, program_ + "/" + f);
  }
  void TearDown() override {
    if (app_) {
      app_->ExitInstance();
      app_.reset();
    }
    qv::gui::SetMessageBoxResponder(nullptr);
    WAPP_SetErrorDialogResponder(nullptr);
  }
  // An installation in the directory `name` of the test's home, registered
  // in the program directory under the description (its index goes to
  // indexes_[name]); user_type 1 lists the operator as an administrator, 2
  // as an operator. Its directory.
  std::string Install(const std::string& name, const char* description,
                      qv::resmgr_testing::Contents contents, std::uint8_t user_type) {
    const std::string dir = home_.sub(name);
    contents.user_type = user_type;
    EXPECT_EQ(CT_Init(3, 132, 4), 0);
    EXPECT_EQ(
        qv::resmgr_testing::make_resource_installation(dir, QV_CATALOG_DIR, contents, description),
        0u);
    std::uint32_t index = 0;
    EXPECT_EQ(qv::resmgr_testing::register_installation(program_, dir, description, &index), 0u);
    indexes_[name] = index;
    CT_Free();
    return dir;
  }
  // The program started, its main window shown at the width given.
  void Start(int width) {
    app_ = std::make_unique<TestApp>(program_);
    ASSERT_TRUE(app_->InitInstance()) << ::testing::PrintToString(boxes_);
    frame_ = dynamic_cast<ZQResFrame*>(app_->main_frame());
    ASSERT_NE(frame_, nullptr);
    frame_->showNormal();
    frame_->resize(width, 480);
    if (ZQResFrameWnd* child = Active()) child->showMaximized();
    QApplication::processEvents();
  }
  ZQResFrameWnd* Active() { return dynamic_cast<ZQResFrameWnd*>(frame_->ActiveChild()); }

  qv::testing::ScopedHome home_;
  std::string program_;
  std::map<std::string, std::uint32_t> indexes_;
  std::vector<std::string> boxes_;
  std::vector<std::uint32_t> errors_;
  std::unique_ptr<TestApp> app_;
  ZQResFrame* frame_ = nullptr;
};

}  // namespace qv::resmgr_widget_testing

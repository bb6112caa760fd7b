// The Verify Installation Database window on the offscreen platform: empty
// at first, the phase's text and the count, a phase outside 0-9, Close
// (the operator's stop), and its picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "console/tests/verify/installation_support.h"
#include "console/verify_window.h"
#include "foundation/path.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

class VerifyWindow : public ::testing::Test {
 protected:
  std::string Text(ZQVerifyProgressDialog& d, std::uint16_t id) {
    return d.ItemAs<QLineEdit>(id)->text().toStdString();
  }
  qv::testing::ScopedHome home_;
  qv::testing::PhaseCatalog catalog_{home_.sub("catalog")};
};

TEST_F(VerifyWindow, ShowsThePhaseAndCountAndCloseStops) {
  ZQVerifyProgressDialog dialog;
  ASSERT_TRUE(dialog.Create());
  ASSERT_TRUE(dialog.valid());
  EXPECT_EQ(Text(dialog, 23995), "");
  EXPECT_EQ(Text(dialog, 23996), "");
  dialog.SetPhase(6);
  dialog.SetItem(140);
  EXPECT_EQ(Text(dialog, 23995), "Control records");
  EXPECT_EQ(Text(dialog, 23996), "140");
  QApplication::processEvents();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(dialog, "verify_installation_database"), "");
  // A phase without a text leaves the phase but starts the count again.
  dialog.SetPhase(12);
  EXPECT_EQ(Text(dialog, 23995), "Control records");
  EXPECT_EQ(Text(dialog, 23996), "0");
  EXPECT_FALSE(dialog.IsDone());
  dialog.ItemAs<QPushButton>(2)->click();
  EXPECT_TRUE(dialog.IsDone());
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace

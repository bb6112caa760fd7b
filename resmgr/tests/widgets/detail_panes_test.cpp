// The detail panes in the real program object on the offscreen platform:
// the tab view of the current node's level, each page's values from the
// node and its records, and a screenshot per tree level compared with its
// golden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "guifw/error_report_dialog.h"
#include "jobnet/installation_manager.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/detail_panes.h"
#include "resmgr/res_app.h"
#include "resmgr/res_frame.h"
#include "resmgr/res_tree_view.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/tests/widgets/app_fixture.h"

namespace {

using qv::resmgr_testing::Contents;

// Walks the program's tree from level to level and checks the detail pane that each level brings
// up. SetUp registers one installation, makes it current and starts the program, so the test
// begins with an open child window. Select makes a tree node current and updates the views, Shown
// then gives the tab view now in the pane, and Golden compares a picture of the child window.
// Select has to come before Shown, and the connection manager and class levels also need the tree
// sorted another way first.
class DetailPanes : public qv::resmgr_widget_testing::ResAppFixture {
 protected:
  void SetUp() override {
    ResAppFixture::SetUp();
    Contents c;
    c.agents = {{1, "FS1.NetWare File System", "FS1"}, {2, "PC7.Workstation Agent", "PC7"}};
    // Three kinds of data for the pages: SYS and DATA lie on the first agent, while C lies on the
    // second and is marked false, which its page shows as "Non-Volume Resource".
    c.resources = {{1, 1, "SYS", 1}, {2, 2, "DATA", 1, true, false}, {3, 3, "C", 2, false}};
    Install("inst", "Accounting", c, 1);
    // The index is the one Install noted when it registered the directory. The installation is
    // made current before Start, so that the program comes up with it.
    INSTmgr_SetCurrentInstallation(static_cast<int>(indexes_["inst"]));
    ASSERT_NO_FATAL_FAILURE(Start(820));
    child_ = Active();
    // Active gives null when no child window is open or it is of another class, and the helpers
    // below use child_ without asking again.
    ASSERT_NE(child_, nullptr);
  }
  ZQResDoc* Doc() { return dynamic_cast<ZQResDoc*>(child_->document()); }
  // Makes the node of that name (and level) current, as the tree does.
  void Select(const std::string& name, std::int32_t level) {
    // The model is asked for on each call, since the test changes the tree type between calls. The
    // walk takes the nodes in raw order up to -1 and stops at the first match; an empty name
    // accepts the first node of the level, whatever it is called.
    ZQResTreeModel* model = Doc()->GetTreeModel();
    for (std::int32_t i = model->GetFirstIndex(); i != -1; i = model->GetRawNext(i)) {
      ZQResTreeNode* node = nullptr;
      ASSERT_EQ(EH_Consume(model->GetNode(i, &node)), 0u);
      if (node->GetLevel() == level && (name.empty() || node->GetName() == name)) {
        ASSERT_EQ(EH_Consume(model->SetCurrentIndex(i, true)), 0u);
        Doc()->SetCurrentNode(node);
        // The views are told only after both the model and the document have the new node, and the
        // events are run so that the pane has changed when the caller looks at it.
        Doc()->UpdateAllViews(nullptr, 0);
        QApplication::processEvents();
        return;
      }
    }
    FAIL() << "no node " << name << " at level " << level;
  }
  // Null when the current view is no tab view. Ask again after each Select, because another level
  // can put another view in the pane.
  ZQResTabViewBase* Shown() {
    return dynamic_cast<ZQResTabViewBase*>(child_->GetDetailView()->GetCurrentView());
  }
  // Returns an empty string when the picture matches, so callers compare with "". Pending events
  // run first, so that outstanding layout and painting are in the picture.
  std::string Golden(const std::string& name) {
    QApplication::processEvents();
    return qv::gui::testing::CompareWithGolden(*child_, name);
  }

  // Not owned: the window belongs to the program, which the base fixture's TearDown closes.
  ZQResFrameWnd* child_ = nullptr;
};

TEST_F(DetailPanes, EachLevelShowsItsTabViewWithTheNodesValues) {
  // The installation.
  Select("", ZQRES_LEVEL_INSTALLATION);
  ZQResTabViewBase* shown = Shown();
  ASSERT_NE(dynamic_cast<ZQResQueueTabView*>(shown), nullptr);
  // A fatal check, since the tab and page at index 0 are used next.
  ASSERT_EQ(shown->GetTabCount(), 1);
  EXPECT_EQ(shown->GetTab(0)->label, "&Installation");
  ZQResPageBase* page = shown->Page(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->TextOf(20147), "Accounting");
  EXPECT_EQ(page->TextOf(20148), "4.0a");
  EXPECT_EQ(page->TextOf(20149), "3");
  EXPECT_EQ(Golden("detail_installation"), "");

  // An agent whose record says use the default login.
  Select("FS1", ZQRES_LEVEL_AGENT);
  shown = Shown();
  ASSERT_NE(dynamic_cast<ZQResTSTabView*>(shown), nullptr);
  EXPECT_EQ(shown->GetTab(0)->label, "&Agent");
  page = shown->Page(0);
  EXPECT_EQ(page->TextOf(20033), "FS1.NetWare File System");
  EXPECT_EQ(page->TextOf(20034), "FS1");
  // Only that some login text is shown is checked here; its wording is left to the screenshot.
  EXPECT_FALSE(page->TextOf(20180).empty());
  EXPECT_EQ(Golden("detail_agent"), "");

  // A resource: without the HSM features two tabs, "&Resource" first.
  Select("SYS", ZQRES_LEVEL_RESOURCE);
  shown = Shown();
  ASSERT_NE(dynamic_cast<ZQResResTabView*>(shown), nullptr);
  ASSERT_EQ(shown->GetTabCount(), 2);
  EXPECT_EQ(shown->GetTab(0)->label, "&Resource");
  EXPECT_EQ(shown->GetTab(1)->label, "&Configure");
  page = shown->Page(0);
  EXPECT_EQ(page->TextOf(20139), "SYS");
  EXPECT_EQ(page->TextOf(20140), "Volume Resource");
  EXPECT_EQ(page->TextOf(20012), "1");
  EXPECT_EQ(page->TextOf(20038), "N/A") << "no last operation";
  EXPECT_EQ(page->TextOf(20037), "N/A");
  EXPECT_EQ(Golden("detail_resource"), "");
  shown->SetActiveTab(1);
  // Control ids count per page: 20148 held "4.0a" on the installation page, while here it is a
  // text that contains the resource's name.
  EXPECT_NE(shown->Page(1)->TextOf(20148).find("SYS"), std::string::npos);
  EXPECT_EQ(Golden("detail_resource_configure"), "");

  // A non-volume.
  Select("C", ZQRES_LEVEL_RESOURCE);
  EXPECT_EQ(Shown()->Page(0)->TextOf(20011), "N/A");
  EXPECT_EQ(Shown()->Page(0)->TextOf(20140), "Non-Volume Resource");

  // The connection manager and class levels, in the other tree types.
  ASSERT_TRUE(frame_->SendCommand(zqres_cmd::kSortByLocation));
  // No name is given, as any node of this level will do.
  Select("", ZQRES_LEVEL_CONNECTION_MANAGER);
  ASSERT_NE(dynamic_cast<ZQResSMDRTabView*>(Shown()), nullptr);
  EXPECT_EQ(Shown()->GetTab(0)->label, "&Connection Manager");
  EXPECT_EQ(Golden("detail_connection_manager"), "");
  ASSERT_TRUE(frame_->SendCommand(zqres_cmd::kSortByType));
  Select("", ZQRES_LEVEL_CLASS);
  ASSERT_NE(dynamic_cast<ZQResClassTabView*>(Shown()), nullptr);
  EXPECT_EQ(Golden("detail_class"), "");
  // The fixture answers error dialogs by itself and notes their codes, so one raised during the
  // start or at any level would otherwise pass unseen.
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
}

}  // namespace

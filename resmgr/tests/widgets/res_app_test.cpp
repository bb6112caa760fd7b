// The resource manager in process on the offscreen platform: it starts on a
// test installation and shows its tree, switches between the three tree
// types (kept in the profile), tags resources with the keyboard and
// counts them in the status bar, opens a second installation that another
// program asks for (and only brings an open one forward), refuses an
// installation that does not list the operator as an administrator, and
// remembers the current installation when it closes; a damaged or locked
// installation is reported and the program goes on. Screenshots of the
// tree are compared with goldens.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "guifw/app_message.h"
#include "guifw/control_bars.h"
#include "guifw/error_report_dialog.h"
#include "jobnet/installation_manager.h"
#include "platform/gui/command_target.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/res_app.h"
#include "resmgr/res_frame.h"
#include "resmgr/res_tree_view.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/tests/widgets/app_fixture.h"

namespace {

using qv::resmgr_testing::Contents;

Contents small_installation() {
  Contents c;
  c.agents = {{1, "FS1.NetWare File System", "FS1"},
              {2, "PC7.Workstation Agent", "PC7"},
              {3, "ORA.DATABASE Agent", "ORACLE"},
              {4, "FS1.NFS Agent", "FS1-NFS"},
              {5, "NT4.Windows NT File System", "NT4"}};
  c.resources = {{1, 1, "SYS", 1},
                 {2, 2, "DATA", 1, true, false},
                 {3, 3, "C", 2, false},
                 {4, 4, "ACCOUNTS", 3, false},
                 {5, 5, "export", 4},
                 {6, 6, "D", 5},
                 {7, 7, "OLDVOL", 0, true, true, "OLDSRV/OLDVOL:"}};
  return c;
}

class ResApp : public qv::resmgr_widget_testing::ResAppFixture {
 protected:
  void SetUp() override {
    ResAppFixture::SetUp();
    first_ = Install("first", "Accounting", small_installation(), 1);
    Contents other;
    other.agents = {{1, "SRV2.NetWare File System", "SRV2"}};
    other.resources = {{1, 1, "SYS", 1}, {2, 2, "USERS", 1}};
    second_ = Install("second", "Engineering", other, 1);
    Contents refused = other;
    refused_ = Install("refused", "Payroll", refused, 2);
    first_index_ = indexes_["first"];
    INSTmgr_SetCurrentInstallation(static_cast<int>(first_index_));
  }
  void Start() { ResAppFixture::Start(720); }
  std::vector<ZQResFrameWnd*> Children() {
    std::vector<ZQResFrameWnd*> out;
    for (QMdiSubWindow* w : frame_->mdi()->subWindowList())
      if (auto* c = dynamic_cast<ZQResFrameWnd*>(w)) out.push_back(c);
    return out;
  }
  ZQResDoc* Doc() { return dynamic_cast<ZQResDoc*>(Active()->document()); }
  std::string Pane(std::uint16_t id) {
    ZQStatusBar* bar = frame_->GetStatusBar();
    return bar->PaneText(bar->CommandToIndex(id));
  }
  bool Checked(std::uint16_t id) {
    qv::gui::CommandState state(id);
    Active()->GetTreeView()->Update(state);
    return state.check().value_or(0) == 1;
  }
  void Send(const std::string& location, int length_change = 0) {
    std::optional<ZQAppMessage> m = ZQMakeOpenInstallation(location);
    ASSERT_TRUE(m);
    if (length_change) {
      std::uint16_t n = 0;
      std::vector<std::uint8_t> data(m->GetData(&n), m->GetData(&n) + n);
      data.resize(static_cast<std::size_t>(n + length_change));
      m->SetData(static_cast<std::uint16_t>(data.size()), data.data());
    }
    app_->OnAppMessage(*m);
    QApplication::processEvents();
  }
  std::string Golden(QWidget& w, const std::string& name) {
    QApplication::processEvents();
    return qv::gui::testing::CompareWithGolden(w, name);
  }

  std::string first_, second_, refused_;
  std::uint32_t first_index_ = 0;
};

TEST_F(ResApp, ShowsTheTreeInEachTypeAndTagsResources) {
  Start();
  ASSERT_EQ(Children().size(), 1u) << ::testing::PrintToString(boxes_);
  ZQResFrameWnd* child = Active();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetTreePaneWidth(), ZQRES_TREE_PANE_WIDTH);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Quorvandel Resource Manager - [Accounting]");
  EXPECT_EQ(Pane(zqres_pane::kDatabase), "DB Closed");
  ZQResTreeView* view = child->GetTreeView();
  view->setFocus();
  EXPECT_TRUE(Checked(zqres_cmd::kSortByTargetService));
  EXPECT_EQ(Golden(*child, "tree_by_target_service"), "");

  // The tree types, each kept in the profile.
  const struct {
    std::uint16_t command;
    std::int32_t type;
    int profile;
    const char* golden;
    std::uint32_t lines;
  } types[] = {{zqres_cmd::kSortByLocation, 1, 0, "tree_by_location", 19},
               {zqres_cmd::kSortByType, 2, 2, "tree_by_type", 19},
               {zqres_cmd::kSortByTargetService, 0, 1, nullptr, 14}};
  for (const auto& t : types) {
    ASSERT_TRUE(frame_->SendCommand(t.command));
    EXPECT_EQ(Doc()->GetTreeType(), t.type);
    EXPECT_TRUE(Checked(t.command));
    EXPECT_EQ(ZQPrivateProfile("ZOR.INI").GetInt("tolvane:Profile", "Tree Type", -1), t.profile);
    EXPECT_EQ(Doc()->GetTreeModel()->GetLineCount(), t.lines);
    if (t.golden) {
      EXPECT_EQ(Golden(*child, t.golden), "");
    }
  }

  // Space on the first agent tags its resources, a second Space clears them;
  // the untranslated resource changes its mark but not the counter.
  QTest::keyClick(view, Qt::Key_Home);
  QTest::keyClick(view, Qt::Key_Down);  // the placeholder agent "???????"
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(Doc()->GetTreeModel()->TaggedCount(), 1);
  EXPECT_EQ(Pane(zqres_pane::kTagged), "Tagged: 0");
  QTest::keyClick(view, Qt::Key_Down);  // OLDVOL
  QTest::keyClick(view, Qt::Key_Down);  // FS1
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(Doc()->GetTreeModel()->TaggedWithTargetCount(), 2);
  EXPECT_EQ(Pane(zqres_pane::kTagged), "Tagged: 2");
  EXPECT_EQ(Pane(zqres_pane::kMessage), "FS1");
  EXPECT_EQ(Golden(*child, "tree_tagged"), "");
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(Pane(zqres_pane::kTagged), "Tagged: 0");
  // Space on the installation with a tag anywhere clears every tag; the
  // next one tags every resource.
  QTest::keyClick(view, Qt::Key_Home);
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(Doc()->GetTreeModel()->TaggedCount(), 0);
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(Doc()->GetTreeModel()->TaggedCount(), 7);
  EXPECT_EQ(Pane(zqres_pane::kTagged), "Tagged: 6");
  // Refreshing rebuilds the tree: no tags, the root current.
  QTest::keyClick(view, Qt::Key_End);
  QTest::keyClick(view, Qt::Key_Space);
  ASSERT_TRUE(frame_->SendCommand(zqres_cmd::kRefresh));
  EXPECT_EQ(Doc()->GetTreeModel()->TaggedCount(), 0);
  EXPECT_EQ(Doc()->GetTreeModel()->GetCurrentIndex(), 0);
  EXPECT_EQ(Pane(zqres_pane::kDatabase), "DB Closed");
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);

  // Delete asks only on a resource; No removes it from the list and keeps
  // its history database.
  QTest::keyClick(view, Qt::Key_Home);
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_TRUE(boxes_.empty());
  const std::int16_t highest = Doc()->GetHighestSequence();
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].find("remove this Resource"), std::string::npos) << boxes_[0];
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
  EXPECT_EQ(Doc()->GetHighestSequence(), highest - 1);
}

TEST_F(ResApp, TheEditionChoosesTheTemplateAndItsMenu) {
  Start();
  ASSERT_EQ(Children().size(), 1u);
  ZQInstallation installation;
  ASSERT_EQ(EH_Consume(app_->GetInstallationManager()->GetInstallation(
                static_cast<int>(first_index_), &installation, 0)),
            0u);
  const bool second = installation.GetEdition() != 0;
  EXPECT_EQ(Active()->doc_template()->resource_id(), second ? 20002 : 20001);
  EXPECT_EQ(frame_->current_menu(), second ? 20002 : 20001);
  frame_->UpdateMenuStates();
  // The second edition's menu has no Archive, Migrate or Edit Migration
  // Parameters, and its Translate History Database has no handler.
  for (std::uint16_t id : {40015, 40016, 40094})
    EXPECT_EQ(frame_->ActionFor(id) != nullptr, !second) << id;
  if (second) {
    ASSERT_NE(frame_->ActionFor(40093), nullptr);
    EXPECT_FALSE(frame_->ActionFor(40093)->isEnabled());
  }
  EXPECT_TRUE(frame_->ActionFor(zqres_cmd::kRefresh)->isEnabled());
}

TEST_F(ResApp, OpenInstallationRequestsOpenOnlyWhatIsRegistered) {
  Start();
  ASSERT_EQ(Children().size(), 1u);
  const struct {
    std::string location;
    int length_change;
    std::size_t windows;
    const char* active;
  } cases[] = {
      {second_, -1, 1, "Accounting"},  // 1087 bytes: ignored
      {second_, 1, 1, "Accounting"},   // 1089 bytes: ignored
      {home_.sub("nowhere"), 0, 1, "Accounting"},
      {second_, 0, 2, "Engineering"},
      {first_, 0, 2, "Accounting"},  // open already: only brought forward
      {second_, 0, 2, "Engineering"},
  };
  for (const auto& c : cases) {
    Send(c.location, c.length_change);
    EXPECT_EQ(Children().size(), c.windows) << c.location;
    EXPECT_EQ(Doc()->GetInstallationName(), c.active) << c.location;
    EXPECT_EQ(frame_->windowTitle().toStdString(),
              std::string("Quorvandel Resource Manager - [") + c.active + "]");
  }
  EXPECT_TRUE(boxes_.empty()) << ::testing::PrintToString(boxes_);
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
  // An installation that does not list the operator as an administrator.
  Send(refused_);
  EXPECT_EQ(Children().size(), 2u);
  EXPECT_EQ(errors_, std::vector<std::uint32_t>{WAPP_ERR_NOT_ADMINISTRATOR});
}

TEST_F(ResApp, ClosingRemembersTheInstallationForTheNextStart) {
  Start();
  ASSERT_EQ(Children().size(), 1u);
  Send(second_);
  ASSERT_EQ(Children().size(), 2u);
  frame_->close();
  app_->ExitInstance();
  app_.reset();
  EXPECT_EQ(ZQPrivateProfile("ZOR.INI").GetString("tolvane:Profile", "Initial Document", ""),
            second_);
  // No current installation any more: the profile's one opens.
  std::filesystem::remove(home_.sub("run/current-installation"));
  Start();
  ASSERT_EQ(Children().size(), 1u);
  EXPECT_EQ(Doc()->GetInstallationName(), "Engineering");
}

TEST_F(ResApp, TheBusyStateBlocksWithOneWindow) {
  Start();
  ZQBusyWindow* first = app_->BeginBusy();
  ASSERT_NE(first, nullptr);
  ZQBusyWindow* second = app_->BeginBusy();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(app_->IsBusy());
  int windows = 0;
  for (QWidget* w : frame_->findChildren<QWidget*>())
    if (w == second->Window()) ++windows;
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(app_->wait_cursor_count(), 1);
  app_->EndBusy();
  EXPECT_FALSE(app_->IsBusy());
  EXPECT_EQ(app_->wait_cursor_count(), 0);
}

TEST_F(ResApp, ADamagedControlDatabaseIsReportedAndTheProgramRuns) {
  // The current installation's record file is gone.
  ASSERT_TRUE(std::filesystem::remove(first_ + "/KWDB.KVB"));
  Start();
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(errors_, std::vector<std::uint32_t>{DB_ERR_MISSING}) << "the failure is shown";
  // The program goes on: another installation still opens.
  Send(second_);
  ASSERT_EQ(Children().size(), 1u);
  EXPECT_EQ(Doc()->GetInstallationName(), "Engineering");
}

TEST_F(ResApp, ALockedInstallationIsReportedAndOpensOnceFree) {
  INSTmgr_SetCurrentInstallation(static_cast<int>(indexes_["second"]));
  Start();
  ASSERT_EQ(Children().size(), 1u);
  // Another user of the installation holds its lock while the tree would
  // store a workstation's restrict flag.
  PATH* path = PATH_New(1024);
  PATH_SetText(path, first_.c_str());
  CDB* other = CDB_New(path, "4.0a", -1, ".KVB");
  ASSERT_EQ(EH_Consume(CDB_Open(other)), 0u);
  ASSERT_EQ(EH_Consume(DB_LockNoWait(other)), 0u);
  app_->GetInstallationManager()->SetCurrentInstallation(static_cast<int>(indexes_["first"]));
  app_->OpenCurrentInstallation();
  QApplication::processEvents();
  EXPECT_EQ(Children().size(), 1u);
  EXPECT_EQ(errors_, std::vector<std::uint32_t>{DB_ERR_LOCKED});
  EXPECT_EQ(Pane(zqres_pane::kDatabase), "DB Closed") << "nothing is left open";
  EXPECT_EQ(EH_Consume(DB_Unlock(other)), 0u);
  EH_Delete(DB_Close(other));
  DB_Free(other);
  errors_.clear();
  app_->OpenCurrentInstallation();
  QApplication::processEvents();
  EXPECT_EQ(Children().size(), 2u);
  EXPECT_TRUE(errors_.empty()) << ::testing::PrintToString(errors_);
}

TEST_F(ResApp, AnOptionsDialogRunsWithTheMenuGreyed) {
  Start();
  ASSERT_EQ(Children().size(), 1u);
  QMenuBar* bar = frame_->menuBar();
  ASSERT_FALSE(bar->actions().isEmpty());
  std::vector<bool> during;
  ZQResAboutDialog about(frame_);
  QTimer::singleShot(0, [&] {
    for (QAction* item : bar->actions()) during.push_back(item->isEnabled());
    about.EndDialog(1);
  });
  EXPECT_EQ(Doc()->RunOptionsDialog(about), 1);
  ASSERT_EQ(during.size(), static_cast<std::size_t>(bar->actions().size()));
  for (bool enabled : during) EXPECT_FALSE(enabled);
  for (QAction* item : bar->actions()) EXPECT_TRUE(item->isEnabled()) << "enabled again";
}

TEST_F(ResApp, TheTreePanesWidthIsKeptWithTheWindow) {
  ASSERT_TRUE(ZQPrivateProfile("ZOR.INI").WriteString("Profile", "Save Child Frame", "On"));
  Start();
  ASSERT_EQ(Children().size(), 1u);
  Active()->GetSplitter()->setSizes({180, 400});
  QApplication::processEvents();
  const int width = Active()->GetTreePaneWidth();
  EXPECT_NE(width, ZQRES_TREE_PANE_WIDTH);
  frame_->close();
  app_->ExitInstance();
  app_.reset();
  Start();
  ASSERT_EQ(Children().size(), 1u);
  EXPECT_EQ(Active()->GetTreePaneWidth(), width);
}

}  // namespace

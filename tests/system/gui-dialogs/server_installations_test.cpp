// New Installation against the job server of the chosen machine: the queue
// the server reports is listed with its description, and OK registers it in
// the Installation Database under that description.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "database/testing/db_testing.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "guifw/installation_dialogs.h"
#include "guifw/machine_chooser.h"
#include "guifw/tests/dialogs/modal_script.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "platform/net/net_settings.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

// Runs the New Installation dialog against a job server that a second thread of the same process
// serves. This function stands in for the machine chooser and answers with the local computer's
// name, so the dialog asks that server. A script prepared beforehand works the controls while
// DoModal blocks, and the installation database is then read to see what OK stored.
int ChooseThisComputer(QWidget*, char* buffer, std::size_t size, int) {
  std::snprintf(buffer, size, "\\\\%s", qv::net::computer_name().c_str());
  return 0;
}

void Click(qv::gui::Dialog& d, std::uint16_t id) {
  QTest::mouseClick(d.ItemAs<QAbstractButton>(id), Qt::LeftButton, {}, QPoint(3, 3));
}

TEST(ServerInstallations, NewInstallationListsWhatTheJobServerReports) {
  qv::testing::ScopedHome home;
  RSC* catalog = RSC_New(qv::testing::dir_path(home.sub("catalog")), "4.0a");
  RSC_SetCurrent(catalog);
  const std::string inst = home.sub("inst");
  ASSERT_EQ(qv::testing::make_installation(inst, true, "Head office"), 0u);
  qv::jobserver::JobServer server(inst);
  ASSERT_EQ(EH_Consume(server.Open()), 0u);
  std::atomic<bool> stop{false};
  // The flag is looked at between steps, so the thread ends once the step under way has returned.
  std::thread serving([&] {
    while (!stop) server.Step(20);
  });
  ZQServerEnumDialog previous = WAPP_SetServerEnumDialog(ChooseThisComputer);
  {
    // The inner scope destroys the dialog, manager and connection table while the server is still
    // being served.
    ZQConnectionTable table;
    ZQInstallationManager manager(&table);
    ZQPath idb;
    idb.SetText(home.sub("").c_str());
    ASSERT_EQ(EH_Consume(manager.OpenInstallationDatabase(idb)), 0u);
    ZQNewInstallationDialog add(&manager, &table);
    qv::gui::testing::ModalScript script;
    script.Then<ZQNewInstallationDialog>([&inst](ZQNewInstallationDialog& d) {
      Click(d, 100);
      // The chooser's two leading backslashes are gone here: \\HOST is shown as HOST.
      EXPECT_EQ(d.ItemAs<QLineEdit>(104)->text().toStdString(), qv::net::computer_name());
      auto* list = d.ItemAs<QComboBox>(101);
      ASSERT_EQ(list->count(), 1);
      EXPECT_EQ(list->currentText().toStdString(), inst);
      EXPECT_EQ(d.ItemAs<QLabel>(103)->text(), "Head office");
      Click(d, 1);
    });
    // Has to come before DoModal, which does not return until the script has pressed OK.
    script.Start();
    EXPECT_EQ(add.DoModal(), qv::gui::kIdOk);
    // Without this, a script step that never ran would leave its checks silently unmade.
    EXPECT_TRUE(script.Done());
    ZQCollection items;
    ASSERT_EQ(EH_Consume(manager.ListInstallations(&items, 0)), 0u);
    ASSERT_EQ(items.GetCount(), 1u);
    ZQ_INSTALLATION_ITEM item{};
    ASSERT_EQ(EH_Consume(items.Get(0, &item)), 0u);
    EXPECT_STREQ(item.name, "Head office");
  }
  WAPP_SetServerEnumDialog(previous);
  stop = true;
  // The thread must be finished before the server it steps is closed.
  serving.join();
  server.Close();
  // The catalog is withdrawn as the current one before it is deleted, so no pointer to it stays in
  // use.
  RSC_SetCurrent(nullptr);
  RSC_Delete(catalog);
}

}  // namespace

// The AutoLogin user dialog and the administrator check over a name service
// fixture (passwd and group files of the test's own): the sources, the users
// and administrators of each, the account chosen, and the refusals.
#include "guifw/autologin_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "guifw/tests/dialogs/modal_script.h"
#include "platform/accounts/accounts.h"
#include "platform/accounts/testing/name_service_fixture.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The rows come out in display order, so comparing the result with a literal list checks the order
// as well as the content.
Names Items(QListWidget* list) {
  Names out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}
Names Items(QComboBox* box) {
  Names out;
  for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
  return out;
}

// Puts a file-backed name service of the test's own in place of the process-wide one, so the users
// and groups the dialog and the check see do not depend on the accounts of the machine running the
// test.
class AutoLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<qv::accounts::FileNameService>(
        qv::testing::name_service_fixture(home_.sub("etc")));
    // Only the raw pointer is handed over; service_ keeps the ownership. The service that was set
    // before is kept so that TearDown can put it back.
    previous_ = qv::accounts::set_name_service(service_.get());
    machine_ = qv::settings::local_machine_name();
  }
  // Runs before the members are destroyed, so the process-wide pointer no longer refers to
  // service_ when the unique_ptr frees it.
  void TearDown() override { qv::accounts::set_name_service(previous_); }
  // Declared before service_ and therefore destroyed after it, so the directory with the fixture's
  // files outlives the service built on it.
  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::accounts::FileNameService> service_;
  qv::accounts::NameService* previous_ = nullptr;
  std::string machine_;
};

TEST_F(AutoLoginTest, SourcesAndTheirUsers) {
  // A null source means that the source selected at creation is kept; otherwise the test switches
  // to the named one before it reads the users.
  struct Case {
    int administrators_only;
    const char* caption;
    const char* source;
    Names users;
  };
  // The first and third rows read the same source and differ by bob alone, who is no
  // administrator; the check further down refuses him for the same reason.
  const Case cases[] = {
      {0, "Select a user.", nullptr, {"alice", "bob", "carol", "root"}},
      {0, "Select a user.", "CORP", {"dave", "erin"}},
      {1, "Choose an AutoLogin User", nullptr, {"alice", "carol", "root"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.administrators_only) + (c.source ? c.source : ""));
    ZQAutoLoginUserDialog d(c.administrators_only);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
    auto* sources = d.ItemAs<QComboBox>(ZQ_AUTOLOGIN_SOURCES);
    const Names listed = Items(sources);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0], machine_) << "this computer, which is no domain controller";
    // The administrators-only row checks just the first source and makes no statement about the
    // network's entries.
    if (!c.administrators_only) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), "CORP"), listed.end());
      EXPECT_NE(std::find(listed.begin(), listed.end(), "WORKGROUP"), listed.end())
          << "the network's domain";
    }
    // The switch has to come before the users are read, because the user list follows the selected
    // source. findText gives -1 for a missing caption, which would clear the selection instead of
    // choosing CORP.
    if (c.source) sources->setCurrentIndex(sources->findText(c.source));
    auto* users = d.ItemAs<QListWidget>(ZQ_AUTOLOGIN_USERS);
    EXPECT_EQ(Items(users), c.users);
    EXPECT_EQ(users->currentRow(), 0) << "the first user is selected";
    d.done(0);
  }
}

TEST_F(AutoLoginTest, TheAccountChosenAndItsMachine) {
  qv::gui::testing::ModalScript script;
  // The step runs while WAPP_ChooseAutoLoginUser is inside its modal dialog. Row 1 of CORP is erin
  // (dave is row 0), hence the account CORP\erin and the machine CORP.
  script.Then<ZQAutoLoginUserDialog>([](ZQAutoLoginUserDialog& d) {
    auto* sources = d.ItemAs<QComboBox>(ZQ_AUTOLOGIN_SOURCES);
    sources->setCurrentIndex(sources->findText("CORP"));
    d.ItemAs<QListWidget>(ZQ_AUTOLOGIN_USERS)->setCurrentRow(1);
    QTest::mouseClick(d.ItemAs<QAbstractButton>(qv::gui::kIdOk), Qt::LeftButton, {}, QPoint(3, 3));
  });
  // Has to come before the call below, which returns only once the scripted click on OK has closed
  // the dialog.
  script.Start();
  std::string account, machine;
  EXPECT_EQ(WAPP_ChooseAutoLoginUser(0, &account, &machine), qv::gui::kIdOk);
  EXPECT_EQ(account, "CORP\\erin");
  EXPECT_EQ(machine, "CORP");
  EXPECT_TRUE(script.Done());
}

TEST_F(AutoLoginTest, OnlyAdministratorsAreAccepted) {
  struct Case {
    std::string account;
    int result;
    const char* message;
    std::string checked;  // the account as checked
  };
  // The three refusals have different causes: bob exists but is no administrator, mallory is not
  // among the users, and dave is listed under CORP but a CORP account is not accepted here. A
  // prefix naming this computer is accepted and stays in the account.
  const Case cases[] = {
      {"alice", 1, "", "alice"},
      {"root", 1, "", "root"},
      {machine_ + "\\carol", 1, "", machine_ + "\\carol"},
      {"bob", 0, "The specified user is not a member of the local Administrators group.", "bob"},
      {"mallory", 0, "The specified user name is invalid.", "mallory"},
      {"CORP\\dave", 0, "The specified domain name is invalid.", "CORP\\dave"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    // The message starts out non-empty, so the accepted rows also prove that success clears it.
    std::string account = c.account, message = "stale";
    EXPECT_EQ(WAPP_CheckAutoLoginUser(&account, &message), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(account, c.checked) << "a Linux account has no domain to be completed with";
  }
  EXPECT_EQ(WAPP_IsDomainController(machine_) == 1, qv::accounts::is_domain_controller(machine_));
}

}  // namespace

// The installation dialogs over a real Installation Database and real
// installations in the test's own home: adding an installation through New
// Installation and Data Base Location, taking a new name for a known
// location, deleting one, the selection kept by refills, the Retry/Cancel
// box for a path without a database, the Default Login, and the choice of
// the current installation.
#include "guifw/installation_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/error_report_dialog.h"
#include "guifw/list_picker.h"
#include "guifw/machine_chooser.h"
#include "guifw/tests/dialogs/modal_script.h"
#include "jobnet/installation_manager.h"
#include "jobnet/resource_login.h"
#include "jobnet/testing/make_installation.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;
using qv::gui::testing::ModalScript;

// A global, because the chooser is installed as a plain function pointer and cannot capture the
// fixture.
std::string g_machine;  // what the server chooser answers

// Stands in for the server chooser and answers at once with the name in the form \\MACHINE. The 0
// returned means that a machine was chosen; snprintf cuts a name too long for the caller's buffer.
int ChooseTheMachine(QWidget*, char* buffer, std::size_t size, int) {
  std::snprintf(buffer, size, "\\\\%s", g_machine.c_str());
  return 0;
}
// Leaves the buffer as it was, so the caller has to go by the result alone.
int CancelTheChooser(QWidget*, char*, std::size_t, int) { return ZQ_SERVER_ENUM_CANCELLED; }

void Click(qv::gui::Dialog& d, std::uint16_t id) {
  QTest::mouseClick(d.ItemAs<QAbstractButton>(id), Qt::LeftButton, {}, QPoint(3, 3));
}

// Serves both the configuration dialog and the list picker, which have their list under id 100. A
// dialog without such a list gives no lines.
std::vector<std::string> Lines(qv::gui::Dialog& d) {
  std::vector<std::string> out;
  auto* list = d.ItemAs<QListWidget>(100);
  for (int i = 0; list && i < list->count(); ++i)
    out.push_back(list->item(i)->text().toStdString());
  return out;
}

// An empty string stands both for no selection and for no list.
std::string Selected(qv::gui::Dialog& d) {
  auto* list = d.ItemAs<QListWidget>(100);
  return list && list->currentItem() ? list->currentItem()->text().toStdString() : "";
}

// Maps a drive and a share of this computer to the test's own directory, creates two real
// installations there and opens an Installation Database. Error dialogs and message boxes go to
// responders that record them, so an unexpected one is noted in reported_ or boxes_ instead of
// waiting for a user.
class InstallationDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    RSC_SetCurrent(catalog_);
    machine_ = qv::settings::local_machine_name();
    g_machine = machine_;
    fs::create_directories(home_.sub("c"));
    // With drive C at c and the share SYS at C:\SYSTEM, the path \\MACHINE\SYS\MAIN leads to
    // c/SYSTEM/MAIN in the home directory. The second installation, c/BRANCH, lies outside the
    // share and is reached by its local path only.
    ASSERT_TRUE(qv::settings::set_drive_root(machine_, 'C', home_.sub("c")));
    qv::settings::RegistryValue share;
    share.type = qv::settings::RegistryValue::Type::MultiString;
    share.items = {"Path=C:\\SYSTEM"};
    ASSERT_TRUE(qv::settings::set_registry_value(
        machine_, "HKEY_LOCAL_MACHINE", "System\\CurrentControlSet\\Services\\LanmanServer\\Shares",
        "SYS", share));
    ASSERT_EQ(qv::testing::make_installation(home_.sub("c/SYSTEM/MAIN"), true, "Main site"), 0u);
    ASSERT_EQ(qv::testing::make_installation(home_.sub("c/BRANCH"), true, "Branch office"), 0u);
    // The manager keeps working with the fixture's connection table, which is declared before it
    // and so outlives it.
    manager_ = std::make_unique<ZQInstallationManager>(&table_);
    ZQPath idb;
    idb.SetText(home_.sub("").c_str());
    ASSERT_EQ(EH_Consume(manager_->OpenInstallationDatabase(idb)), 0u);
    previous_chooser_ = WAPP_SetServerEnumDialog(ChooseTheMachine);
    WAPP_SetErrorDialogResponder([this](ZQErrorReportDialog& d) {
      // The dialog starts at the newest record, so following prev collects the codes of the chain
      // from newest to oldest. done(1) then closes it as if answered.
      for (ERRREC* r = d.CurrentRecord(); r; r = r->prev) reported_.push_back(r->code);
      d.done(1);
    });
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned flags) {
      boxes_.push_back(text);
      // Without a prepared answer the box is answered with 2, which is Cancel, so a box nobody
      // expected ends the action and does not repeat it.
      return box_answers_.empty() ? 2 : TakeAnswer(flags);
    });
  }
  void TearDown() override {
    // The responders hold a pointer to this fixture and have to be gone before it is destroyed.
    qv::gui::SetMessageBoxResponder(nullptr);
    WAPP_SetErrorDialogResponder(nullptr);
    WAPP_SetServerEnumDialog(previous_chooser_);
    manager_.reset();
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }
  // Hands out the answers in the order they were given. The list must not be empty, which the
  // responder checks before it calls.
  int TakeAnswer(unsigned) {
    const int a = box_answers_.front();
    box_answers_.erase(box_answers_.begin());
    return a;
  }
  // The installations as the manager lists them: name per index.
  std::vector<std::string> Listed() {
    ZQCollection items;
    EXPECT_EQ(EH_Consume(manager_->ListInstallations(&items, 0)), 0u);
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < items.GetCount(); ++i) {
      ZQ_INSTALLATION_ITEM item{};
      EXPECT_EQ(EH_Consume(items.Get(i, &item)), 0u);
      out.push_back(std::to_string(item.index) + " " + item.name);
    }
    return out;
  }
  // Goes to the manager directly, without a dialog, to prepare a database that already has
  // entries.
  void Add(const std::string& dir, const char* name) {
    ZQPath location;
    location.SetText(dir.c_str());
    ASSERT_EQ(EH_Consume(manager_->AddInstallation(location, name, nullptr)), 0u);
  }
  // The steps that add \\MACHINE\SYS\<path> through New Installation.
  void AddThroughLocation(ModalScript& script, const std::string& path) {
    // The first click asks the server chooser, which answers without a window, so the same dialog
    // is still on top for the second step. OK then opens the location dialog. The path is captured
    // by value because the steps run later, after this function has returned.
    script
        .Then<ZQNewInstallationDialog>([](ZQNewInstallationDialog& d) { Click(d, 100); }, "browse")
        .Then<ZQNewInstallationDialog>([](ZQNewInstallationDialog& d) { Click(d, 1); }, "new: OK")
        .Then<ZQDataBaseLocationDialog>(
            [path](ZQDataBaseLocationDialog& d) {
              auto* volume = d.ItemAs<QComboBox>(100);
              EXPECT_EQ(volume->currentText(), "SYS") << "the share beginning with SYS";
              d.ItemAs<QLineEdit>(101)->setText(QString::fromStdString(path));
              Click(d, 1);
            },
            "location: OK");
  }

  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
  std::string machine_;
  ZQConnectionTable table_;
  std::unique_ptr<ZQInstallationManager> manager_;
  ZQServerEnumDialog previous_chooser_ = nullptr;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> boxes_;
  std::vector<int> box_answers_;
};

TEST_F(InstallationDialogs, AnInstallationIsAddedThroughItsDataBaseLocation) {
  // The configuration dialog opens New Installation, which opens Data Base Location, so the script
  // passes through three nested modal dialogs and comes back to the first one.
  ZQInstallationConfigDialog config(manager_.get(), &table_);
  ModalScript script;
  script.Then<ZQInstallationConfigDialog>(
      [](ZQInstallationConfigDialog& d) {
        EXPECT_TRUE(Lines(d).empty());
        EXPECT_FALSE(d.Item(103)->isEnabled()) << "nothing to delete";
        Click(d, 102);
      },
      "config: insert");
  AddThroughLocation(script, "MAIN");
  script.Then<ZQInstallationConfigDialog>(
      [this](ZQInstallationConfigDialog& d) {
        const std::string unc = "\\\\" + machine_ + "\\SYS\\MAIN";
        // No name is typed on the way, so the location itself serves as the name of the new entry.
        EXPECT_EQ(Lines(d), std::vector<std::string>{unc});
        EXPECT_EQ(d.ItemAs<QLabel>(101)->text().toStdString(), unc) << "its location";
        EXPECT_TRUE(d.Item(103)->isEnabled());
        Click(d, 1);
      },
      "config: close");
  script.Start();
  EXPECT_EQ(config.DoModal(), qv::gui::kIdOk);
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(Listed(), std::vector<std::string>{"1 \\\\" + machine_ + "\\SYS\\MAIN"});
  ZQInstallation installation;
  // The first installation in an empty database gets index 1, as the listing above shows too.
  EXPECT_EQ(EH_Consume(manager_->GetInstallation(1, &installation, 1)), 0u);
  ZQPath location = installation.Location();
  EXPECT_EQ(std::string(location.GetText()), "\\\\" + machine_ + "\\SYS\\MAIN");
  EXPECT_TRUE(reported_.empty());
}

TEST_F(InstallationDialogs, APathWithoutADatabaseAsksRetryOrCancel) {
  struct Case {
    const char* what;
    std::vector<int> answers;  // to the Retry/Cancel box
    bool added;
  };
  // The answers are the button codes 2 for Cancel and 4 for Retry. The cancelled row comes first
  // because the database is shared by both rows and has to be still empty when it is checked.
  const Case cases[] = {{"cancel", {2}, false}, {"retry, then the right path", {4}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box_answers_ = c.answers;
    boxes_.clear();
    ZQNewInstallationDialog add(manager_.get(), &table_);
    ModalScript script;
    script.Then<ZQNewInstallationDialog>([](ZQNewInstallationDialog& d) { Click(d, 100); })
        .Then<ZQNewInstallationDialog>([](ZQNewInstallationDialog& d) { Click(d, 1); })
        .Then<ZQDataBaseLocationDialog>([](ZQDataBaseLocationDialog& d) {
          d.ItemAs<QLineEdit>(101)->setText("NOWHERE");
          Click(d, 1);
          // The click returns only after the box has been answered. With Cancel the dialog is
          // closed by then; with Retry it is still open, and the corrected path needs no second
          // box, so one box is expected in both rows.
          if (d.isVisible()) {  // Retry: still open, another path
            d.ItemAs<QLineEdit>(101)->setText("MAIN");
            Click(d, 1);
          }
        });
    script.Start();
    EXPECT_EQ(add.DoModal(), c.added ? qv::gui::kIdOk : qv::gui::kIdCancel);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "No data base was found at the specified location.");
    EXPECT_EQ(Listed().size(), c.added ? 1u : 0u);
  }
}

TEST_F(InstallationDialogs, NoMachineChosenAddsNothing) {
  // TearDown puts back the chooser that was there before SetUp, so this replacement needs no
  // undoing here.
  WAPP_SetServerEnumDialog(CancelTheChooser);
  ZQNewInstallationDialog add(manager_.get(), &table_);
  ModalScript script;
  script.Then<ZQNewInstallationDialog>([](ZQNewInstallationDialog& d) {
    Click(d, 100);
    EXPECT_EQ(d.ItemAs<QLineEdit>(104)->text(), "");
    // Without a machine OK must not go on to the location dialog: the script has no step for one,
    // and the result is Cancel.
    Click(d, 1);
  });
  script.Start();
  EXPECT_EQ(add.DoModal(), qv::gui::kIdCancel);
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(reported_.empty()) << "a cancelled chooser says nothing";
}

TEST_F(InstallationDialogs, DeletingKeepsTheSelectionSensible) {
  // Main site is added first and gets index 1, but the dialog sorts by name, so it is on the
  // second line.
  Add(home_.sub("c/SYSTEM/MAIN"), "Main site");
  Add(home_.sub("c/BRANCH"), "Branch office");
  ZQInstallationConfigDialog config(manager_.get(), &table_);
  ModalScript script;
  script
      .Then<ZQInstallationConfigDialog>([](ZQInstallationConfigDialog& d) {
        EXPECT_EQ(Lines(d), (std::vector<std::string>{"Branch office", "Main site"})) << "sorted";
        EXPECT_EQ(Selected(d), "Branch office");
        // The second line is chosen on purpose: a refill that fell back to the first line would
        // select Branch office and be noticed.
        d.ItemAs<QListWidget>(100)->setCurrentRow(1);
        d.Refill();
        EXPECT_EQ(Selected(d), "Main site") << "a refill keeps the selection";
        Click(d, 103);
      })
      .Then<ZQInstallationDeleteDialog>([this](ZQInstallationDeleteDialog& d) {
        EXPECT_EQ(d.ItemAs<QLabel>(100)->text(), "Main site");
        EXPECT_EQ(d.ItemAs<QLabel>(101)->text().toStdString(), home_.sub("c/SYSTEM/MAIN"));
        EXPECT_EQ(d.Item(102), nullptr) << "the queue stays";
        // Button 2 is Cancel. The first pass proves that nothing is removed without the
        // confirmation; the second pass deletes with button 1.
        Click(d, 2);
      })
      .Then<ZQInstallationConfigDialog>([](ZQInstallationConfigDialog& d) {
        EXPECT_EQ(Lines(d).size(), 2u) << "cancelled";
        Click(d, 103);
      })
      .Then<ZQInstallationDeleteDialog>([](ZQInstallationDeleteDialog& d) { Click(d, 1); })
      .Then<ZQInstallationConfigDialog>([](ZQInstallationConfigDialog& d) {
        EXPECT_EQ(Lines(d), std::vector<std::string>{"Branch office"});
        EXPECT_EQ(Selected(d), "Branch office") << "the first remaining one";
        Click(d, 1);
      });
  script.Start();
  config.DoModal();
  EXPECT_TRUE(script.Done());
  // The remaining entry keeps its index 2; deleting number 1 does not renumber the others.
  EXPECT_EQ(Listed(), std::vector<std::string>{"2 Branch office"});
  EXPECT_TRUE(fs::exists(home_.sub("c/SYSTEM/MAIN"))) << "the installation itself stays";
}

TEST_F(InstallationDialogs, AKnownLocationKeepsItsIndexAndTakesTheNewName) {
  Add(home_.sub("c/BRANCH"), "Branch office");
  Add(home_.sub("c/SYSTEM/MAIN"), "Old name");
  // Names the same directory as the line before, but written as a network path, and gets an entry
  // of its own with index 3.
  Add("\\\\" + machine_ + "\\SYS\\MAIN", "Old name");
  ZQNewInstallationDialog add(manager_.get(), &table_);
  ModalScript script;
  AddThroughLocation(script, "MAIN");
  script.Start();
  EXPECT_EQ(add.DoModal(), qv::gui::kIdOk);
  const std::string unc = "\\\\" + machine_ + "\\SYS\\MAIN";
  const std::vector<std::string> listed = Listed();
  ASSERT_EQ(listed.size(), 3u);
  // The location entered is spelled like entry 3, so that entry is taken and no fourth one is
  // added. As no name was typed, "Old name" gives way to the location.
  EXPECT_EQ(listed[2], "3 " + unc);
}

TEST_F(InstallationDialogs, TheDefaultLogin) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    const char* again;
    bool stored;
    const char* want_user;
    const char* want_password;
  };
  // The rows build on one another: the refused third row must leave the user and the empty
  // password stored by the second. The first row also shows that the two passwords are compared
  // without regard to case.
  const Case cases[] = {
      {"upper-cased", "backup", "Secret", "secret", true, "BACKUP", "SECRET"},
      {"empty password", "operator", "", "", true, "OPERATOR", ""},
      {"passwords differ", "someone", "one", "two", false, "OPERATOR", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boxes_.clear();
    ZQDefaultLoginDialog login(manager_.get(), &table_);
    ASSERT_TRUE(login.Create());
    login.ItemAs<QLineEdit>(200)->setText(c.user);
    login.ItemAs<QLineEdit>(201)->setText(c.password);
    login.ItemAs<QLineEdit>(202)->setText(c.again);
    Click(login, 1);
    // A refused login leaves the dialog open for another try; the accepted ones close it.
    EXPECT_EQ(login.isVisible(), !c.stored);
    EXPECT_EQ(boxes_.size(), c.stored ? 0u : 1u);
    if (!c.stored) {
      EXPECT_EQ(boxes_[0], "Please retype the passwords to match.");
    }
    char user[ZQ_USER_SIZE] = {}, password[ZQ_PASSWORD_SIZE] = {};
    // Read back through the manager, so what is tested is what was stored and not what the fields
    // show.
    ASSERT_EQ(EH_Consume(manager_->GetAutoLogin(user, password)), 0u);
    EXPECT_STREQ(user, c.want_user);
    EXPECT_STREQ(password, c.want_password);
    login.done(0);
  }
  // The dialog shows what is stored.
  ZQDefaultLoginDialog again(manager_.get(), &table_);
  ASSERT_TRUE(again.Create());
  EXPECT_EQ(again.ItemAs<QLineEdit>(200)->text(), "OPERATOR");
  EXPECT_EQ(again.ItemAs<QLineEdit>(201)->text(), "");
}

TEST_F(InstallationDialogs, TheCurrentInstallationIsChosen) {
  struct Case {
    const char* what;
    int installations;
    bool picker;
    int want;  // the current installation; 0: none made current
  };
  // The database is kept between the rows: the first adds Main site with index 1, the second adds
  // Branch office with index 2. In the sorted picker Main site is on the second line, so row 1
  // again gives installation 1.
  const Case cases[] = {{"exactly one: no dialog", 1, false, 1},
                        {"two: the picker, second line", 2, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.installations >= 1 && Listed().empty()) Add(home_.sub("c/SYSTEM/MAIN"), "Main site");
    if (c.installations >= 2) Add(home_.sub("c/BRANCH"), "Branch office");
    bool shown = false;
    ModalScript script;
    if (c.picker) {
      script.Then<ZQListPickerDialog>([&shown](ZQListPickerDialog& d) {
        shown = true;
        EXPECT_EQ(Lines(d), (std::vector<std::string>{"Branch office", "Main site"}));
        d.ItemAs<QListWidget>(100)->setCurrentRow(1);
        Click(d, 1);
      });
      // Started only where the picker is expected; with a single installation no dialog comes up
      // and the script would have nothing to act on.
      script.Start();
    }
    EXPECT_EQ(ZQChooseInstallation(manager_.get()), 1);
    EXPECT_EQ(shown, c.picker);
    EXPECT_EQ(manager_->CurrentInstallation(), c.want);
  }
}

TEST_F(InstallationDialogs, ThePickerKeepsTheChosenValueWhenFilledAgain) {
  ZQCollection entries(100, 4, sizeof(ZQ_LIST_PICKER_ENTRY));
  // The values are out of order on purpose. The picker sorts them into Site 3, Site 7 and Site 9,
  // so row 2 stands for the value 9 and a row number cannot be mistaken for a value.
  for (std::uint32_t v : {7u, 3u, 9u}) {
    ZQ_LIST_PICKER_ENTRY e{v, {}};
    std::snprintf(e.text, sizeof e.text, "Site %u", v);
    ASSERT_EQ(EH_Consume(entries.Append(&e)), 0u);
  }
  ZQListPickerDialog picker(ZQ_LIST_PICKER_TEMPLATE, nullptr, &entries);
  ASSERT_TRUE(picker.Create());
  EXPECT_EQ(Selected(picker), "Site 3") << "the first line when nothing was chosen";
  picker.ItemAs<QListWidget>(100)->setCurrentRow(2);
  Click(picker, 1);
  EXPECT_EQ(picker.GetSelection(), 9u);
  // The second fill must find the line by the chosen value, 9, since a plain refill would start
  // again at Site 3.
  picker.Fill();
  EXPECT_EQ(Selected(picker), "Site 9");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(picker, "list_picker"), "");
}

}  // namespace

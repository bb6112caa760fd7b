// The job option dialogs on their templates, offscreen: what each shows on
// opening (with a screenshot), what its controls do, and what its OK puts
// into the set or refuses.
// Before Qt: the agent names a member emit.
#include "platform/sms/file_tsa.h"

#include "resmgr/job_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>
#include <filesystem>

#include "foundation/collection.h"
#include "guifw/machine_chooser.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/target_resource.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/job_options.h"

namespace {

namespace fs = std::filesystem;

using namespace zqres_job;

// Opens each job option dialog on its own, presses its controls and checks what OK leaves in the
// dialog's fields and in the parameter set. The fixture gives every test a fresh backup set and a
// list of three media, and records message boxes so that none waits for an answer. Values that
// steer a dialog, such as restoreKind or taggedExist, are set before Create, which builds the
// controls from them. Results are read after the click on OK. The target dialog is also run
// against an agent provider installed inside the test process.
struct BackupDeleter {
  void operator()(JOBPARM_BACKUP* s) const { CMD_FreeBackupParams(s); }
};
struct RestoreDeleter {
  void operator()(JOBPARM_RESTORE* s) const { CMD_FreeRestoreParams(s); }
};

// GoogleTest makes a new fixture object for each test, so options written into the set by one
// dialog never reach the next test.
class JobDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers each message box with 1 and keeps its text, so a refusal can be checked without a
    // modal box stopping the test.
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      messages_.push_back(text);
      return 1;
    });
    backup_.reset(CMD_NewBackupParams());
    qv::resjob::begin_backup(backup_.get());
    media_ = CL_New(CL_NO_LIMIT, 16, static_cast<std::uint32_t>(qv::resjob::kMediaEntrySize));
    // The number before the name decides whether a medium is offered: the media options test finds
    // only the two entries with 0 in its list, next to "[blank]", and not EXPORT-9.
    for (const qv::resjob::MediaEntry& e :
         std::vector<qv::resjob::MediaEntry>{{0, "WEEK-1"}, {0, "WEEK-2"}, {1, "EXPORT-9"}}) {
      std::uint8_t raw[qv::resjob::kMediaEntrySize];
      qv::resjob::encode_media_entry(e, raw);
      EXPECT_EQ(CL_Append(media_, raw), nullptr);
    }
  }
  void TearDown() override {
    CL_Delete(media_);
    // The responder holds this fixture's address and is global, so it must be gone before the
    // fixture is.
    qv::gui::SetMessageBoxResponder(nullptr);
  }
  // Clicks near the top left corner. The default is the centre of the control, which on a check
  // box or radio button wider than its text can miss the part that reacts.
  static void Click(qv::gui::Dialog& d, std::uint16_t id) {
    auto* b = d.ItemAs<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
  }
  static bool Checked(qv::gui::Dialog& d, std::uint16_t id) {
    return d.ItemAs<QAbstractButton>(id)->isChecked();
  }
  // Qt also reports a control as disabled when a parent of it is.
  static bool Enabled(qv::gui::Dialog& d, std::uint16_t id) { return d.Item(id)->isEnabled(); }

  std::unique_ptr<JOBPARM_BACKUP, BackupDeleter> backup_;
  CL* media_ = nullptr;
  DBJOB* schedule_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(JobDialogs, BackupOptionsOkAtOnceIsAManagedFullBackup) {
  ZQBackupOptionsDialog d(backup_.get(), nullptr, media_, &schedule_);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.windowTitle(), "Backup Options");
  EXPECT_EQ(d.ItemAs<QLabel>(kTitle)->text(), "Backup Tagged Resources?");
  EXPECT_TRUE(Checked(d, kFull));
  EXPECT_TRUE(Checked(d, kPrompt));
  // The picture shows the dialog as it opens, so it is taken before any click.
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "backup_options_20140"), "");
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  // The field holds the control id of the chosen button, not a position in the group.
  EXPECT_EQ(d.backupType, kFull);
  EXPECT_EQ(d.prompt, 1);
  EXPECT_EQ(backup_->bGiven, 0u) << "managed Full writes no /B";
}

TEST_F(JobDialogs, BackupOptionsDifferentialWithThePromptOff) {
  ZQBackupOptionsDialog d(backup_.get(), nullptr, media_, &schedule_);
  ASSERT_TRUE(d.Create());
  Click(d, kDifferential);
  // The box is on when the dialog opens, so one click turns it off.
  Click(d, kPrompt);
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.backupType, kDifferential);
  EXPECT_EQ(d.prompt, 0);
  // Unlike the plain managed Full backup above, this choice has to be written: the given flag is
  // set and the option byte holds 0.
  EXPECT_EQ(backup_->bGiven, 1u);
  EXPECT_EQ(backup_->options->bytes[BACKUP_OPT_B], 0) << "/B=N";
}

TEST_F(JobDialogs, ArchiveOptions) {
  ZQArchiveOptionsDialog d(backup_.get(), nullptr, media_, &schedule_);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.ItemAs<QLabel>(kTitle)->text(), "Archive Tagged Resources?");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "archive_options_20143"), "");
  Click(d, kPrompt);
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  EXPECT_EQ(d.prompt, 0);
}

// With 0 the "only tagged" choice is disabled and all active resources are preselected; with 1 it
// is enabled and preselected. The same press of OK therefore yields kAllActive in the first pass
// and kOnlyTagged in the second.
TEST_F(JobDialogs, MigrateOptionsWithAndWithoutTaggedResources) {
  for (int tagged : {0, 1}) {
    ZQMigrateOptionsDialog d(nullptr, &schedule_);
    d.taggedExist = tagged;
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(Enabled(d, kOnlyTagged), tagged == 1);
    EXPECT_EQ(Checked(d, kOnlyTagged), tagged == 1);
    EXPECT_EQ(Checked(d, kAllActive), tagged == 0);
    EXPECT_TRUE(Checked(d, kPrestageAndMigrate));
    // There is one reference picture, and it shows the state without tagged resources.
    if (!tagged) {
      EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "migrate_options_20144"), "");
    }
    Click(d, kPerformMigration);
    Click(d, qv::gui::kIdOk);
    EXPECT_EQ(d.operation, kPerformMigration);
    EXPECT_EQ(d.resources, tagged ? kOnlyTagged : kAllActive);
  }
}

TEST_F(JobDialogs, MaintenanceOptions) {
  ZQMaintenanceOptionsDialog d(nullptr, &schedule_);
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(Checked(d, kVerify));
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "maintenance_options_20145"), "");
  Click(d, kCheckDeleted);
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.maintenanceType, kCheckDeleted);
}

TEST_F(JobDialogs, RestoreOptionsByKind) {
  struct Case {
    int kind;
    int target_allowed;
    // Always, Never, Older, Prompt.
    bool enabled[4];
    bool checked[4];
    std::uint8_t policy;
    const char* golden;
  };
  // Each row gives the state on opening and the pMode that OK then writes. The value is not the
  // column: Prompt, the fourth, gives 2 and Always, the first, gives 1. A full restore has all
  // four disabled and none checked, yet writes 3, the value that Older gives in the next test;
  // history writes 0.
  const Case cases[] = {
      {kKindFull, 1, {0, 0, 0, 0}, {0, 0, 0, 0}, 3, "restore_options_full_20147"},
      {kKindData, 1, {1, 1, 1, 1}, {0, 0, 0, 1}, 2, "restore_options_data_20147"},
      {kKindDirectory, 0, {1, 1, 0, 0}, {1, 0, 0, 0}, 1, nullptr},
      {kKindHistory, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new set for each row, so that no policy is left over from the row before. It is declared
    // ahead of the dialog that points to it and is therefore freed after it.
    std::unique_ptr<JOBPARM_RESTORE, RestoreDeleter> set(CMD_NewRestoreParams());
    ZQRestoreOptionsDialog d(set.get(), nullptr, &schedule_, nullptr);
    d.restoreKind = c.kind;
    d.targetAllowed = c.target_allowed;
    ASSERT_TRUE(d.Create());
    EXPECT_TRUE(Checked(d, kOriginal));
    EXPECT_EQ(Enabled(d, kRedirected), c.target_allowed == 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Enabled(d, qv::resjob::kOverwriteIds[i]), c.enabled[i]) << i;
      EXPECT_EQ(Checked(d, qv::resjob::kOverwriteIds[i]), c.checked[i]) << i;
    }
    if (c.golden) {
      EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, c.golden), "");
    }
    Click(d, qv::gui::kIdOk);
    EXPECT_EQ(set->switches->pMode, c.policy);
    // The original place stays chosen, so no other resource may be entered as the destination.
    EXPECT_EQ(set->restoreResource, nullptr);
  }
}

TEST_F(JobDialogs, AnUnattendedDataRestoreCannotPrompt) {
  std::unique_ptr<JOBPARM_RESTORE, RestoreDeleter> set(CMD_NewRestoreParams());
  ZQRestoreOptionsDialog d(set.get(), nullptr, &schedule_, nullptr);
  d.restoreKind = kKindData;
  ASSERT_TRUE(d.Create());
  // The first click turns prompting off. The data restore had opened with Prompt as its overwrite
  // choice, which is now disabled, so the choice has to move to Older. The second click enables
  // Prompt again but does not choose it, and OK writes 3 for Older, not 2.
  Click(d, kRestorePrompt);
  EXPECT_TRUE(Checked(d, kOlder));
  EXPECT_FALSE(Enabled(d, kPromptOverwrite));
  Click(d, kRestorePrompt);
  EXPECT_TRUE(Enabled(d, kPromptOverwrite));
  EXPECT_TRUE(Checked(d, kOlder)) << "turning the box on again keeps Older";
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(set->switches->pMode, 3);
}

TEST_F(JobDialogs, MediaOptionsForABackup) {
  qv::resjob::backup_dialog_defaults(backup_.get());
  // The third argument is 1 for a backup; the archive test passes 0, and there the Non-Managed
  // button is disabled.
  ZQMediaOptionsDialog d(backup_.get(), media_, 1, 1);
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(Checked(d, 100));
  EXPECT_TRUE(Checked(d, 103));
  // The media list 105 and the label field 109 are closed at first. Button 104 opens the list and
  // button 101 the label field.
  EXPECT_FALSE(Enabled(d, 105));
  EXPECT_FALSE(Enabled(d, 109));
  EXPECT_EQ(d.ItemAs<QComboBox>(105)->count(), 3) << "[blank] and the two of the set";
  EXPECT_EQ(d.ItemAs<QComboBox>(105)->itemText(0), "[blank]");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "media_options_17983"), "");
  Click(d, 101);  // Non-Managed
  EXPECT_TRUE(Enabled(d, 109));
  EXPECT_TRUE(Checked(d, 112)) << "a new label always appends";
  EXPECT_FALSE(Enabled(d, 112));
  auto* edit = d.ItemAs<QLineEdit>(109);
  edit->setFocus();
  // The keys are sent one by one, as typed, because setText would get past a validator on the
  // field. Eight keys go in and six characters stay.
  QTest::keyClicks(edit, "MON DAY*");
  EXPECT_EQ(edit->text(), "MONDAY") << "a blank and a star have no effect";
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  // Non-Managed leaves 0 in this byte; the archive test, which stays managed, finds 1.
  EXPECT_EQ(backup_->options->bytes[BACKUP_OPT_MM_FORM], 0);
  EXPECT_EQ(backup_->options->bytes[BACKUP_OPT_MN_FIRST], 1);
  EXPECT_STREQ(backup_->op->label.tag, "{SIDBL}");
  EXPECT_STREQ(backup_->op->label.name, "MONDAY");
}

TEST_F(JobDialogs, MediaOptionsRefusesANewMediumWithoutAName) {
  qv::resjob::backup_dialog_defaults(backup_.get());
  ZQMediaOptionsDialog d(backup_.get(), media_, 1, 1);
  ASSERT_TRUE(d.Create());
  Click(d, 101);
  Click(d, qv::gui::kIdOk);
  // Comparing the whole vector also shows that the message came exactly once.
  EXPECT_EQ(messages_, std::vector<std::string>{"A label is required for the media."});
  EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
  EXPECT_EQ(backup_->lGiven, 0u);
  // The refused OK left the dialog open, so the test closes it itself.
  d.close();
}

TEST_F(JobDialogs, MediaOptionsForAnArchiveStaysManaged) {
  ZQMediaOptionsDialog d(backup_.get(), media_, 0, 1);
  ASSERT_TRUE(d.Create());
  EXPECT_FALSE(Enabled(d, 101));
  Click(d, 104);  // User Selected
  EXPECT_TRUE(Enabled(d, 105));
  EXPECT_EQ(d.ItemAs<QComboBox>(105)->currentText(), "[blank]");
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(backup_->options->bytes[BACKUP_OPT_MM_FORM], 1);
  // Choosing "[blank]" writes the same tag that a typed label gets in the backup test.
  EXPECT_STREQ(backup_->op->label.tag, "{SIDBL}");
}

TEST_F(JobDialogs, DeviceOptions) {
  ZQDeviceOptionsDialog d;
  // This dialog gets its set through a member, which must be filled before Create.
  d.set = backup_.get();
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(Checked(d, 20196));
  EXPECT_FALSE(Enabled(d, 20105));
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "device_options_20142"), "");
  Click(d, 20110);  // User Selected, with no device to choose
  EXPECT_TRUE(Enabled(d, 20105));
  Click(d, 20111);  // Device Trace
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  // Choosing "User Selected" alone does not count as given: with no device to pick, OK still
  // closes the dialog and only the trace option is written.
  EXPECT_EQ(backup_->uGiven, 0u) << "no /U";
  EXPECT_EQ(backup_->wGiven, 1u);
  EXPECT_EQ(backup_->op->wFlag, 1);
}

// The Target dialog over a machine's agent (in this process): the server
// chooser gives the connection manager, and each level chosen lists the
// next one and is left in the target resource; a new agent empties the
// levels below it.
TEST_F(JobDialogs, TheTargetDialogWalksTheLevelsIntoTheTargetResource) {
  qv::testing::ScopedHome home;
  qv::sms::TsaConfig config;
  config.tsa_name = "RESTHOST.QVTSA";
  config.target_service = "RESTHOST";
  for (const char* name : {"HOME", "NEWDIR"}) {
    fs::create_directories(home.sub(name));
    config.resources.push_back({name, home.sub(name)});
  }
  std::string hash;
  ASSERT_EQ(qv::sms::hash_secret("secret", &hash, true), 0);
  config.users.push_back({"backup", hash});
  // The provider takes over the configuration, so config is complete before this line and is not
  // used after it.
  qv::sms::FileTsaProvider provider(std::move(config));
  // The provider and the server chooser are global. Both setters return the former value, which is
  // put back at the end so that other tests find what they had.
  qv::sms::TsaProvider* old_provider = qv::sms::set_tsa_provider(&provider);
  ZQServerEnumDialog old_chooser =
      WAPP_SetServerEnumDialog([](QWidget*, char* buffer, std::size_t size, int) {
        // The chooser answers with a name after two backslashes, \\RESTHOST, and the target
        // resource must then hold it without them. It returns 0 for a choice made.
        std::snprintf(buffer, size, "\\\\RESTHOST");
        return 0;
      });
  {
    // The inner block destroys the dialog, the target resource and the connection table while the
    // agent provider is still installed. Later ones go first: the dialog before the target it
    // writes to, the target before its table.
    ZQConnectionTable table;
    ZQTargetResource target(&table, nullptr);
    ZQTargetDialog d(&target, 1);
    ASSERT_TRUE(d.Create());
    EXPECT_STREQ(target.GetSmdrName(), "RESTHOST");
    auto* agents = d.ItemAs<QComboBox>(101);
    auto* targets = d.ItemAs<QComboBox>(102);
    auto* resources = d.ItemAs<QComboBox>(103);
    ASSERT_EQ(agents->count(), 1);
    EXPECT_EQ(agents->currentIndex(), -1) << "dropped down, nothing chosen yet";
    // The dialog has dropped the list down by itself, so it is closed before an entry is chosen.
    agents->hidePopup();
    agents->setCurrentIndex(0);
    // Read right after the index is set, with no event loop between, so the dialog has to fill the
    // target within that call.
    EXPECT_STREQ(target.GetTsaName(), "RESTHOST.QVTSA");
    ASSERT_EQ(targets->count(), 1);
    targets->hidePopup();
    targets->setCurrentIndex(0);
    EXPECT_STREQ(target.GetTargetServiceName(), "RESTHOST");
    EXPECT_TRUE(resources->isEnabled()) << "the resources are offered";
    // A new agent empties the levels below it.
    agents->setCurrentIndex(-1);
    EXPECT_STREQ(target.GetTsaName(), "");
    EXPECT_STREQ(target.GetTargetServiceName(), "");
    EXPECT_FALSE(targets->isEnabled());
    EXPECT_FALSE(resources->isEnabled());
  }
  WAPP_SetServerEnumDialog(old_chooser);
  qv::sms::set_tsa_provider(old_provider);
}

TEST_F(JobDialogs, TargetDialogWithoutATargetResource) {
  ZQTargetDialog d(nullptr, 1);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.windowTitle(), "Target");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "target_17985"), "");
  Click(d, qv::gui::kIdOk);
  // OK is pressed, but with no target resource to fill the dialog reports Cancel, so a caller does
  // not take it for a choice.
  EXPECT_EQ(d.result(), qv::gui::kIdCancel) << "no resource chosen";
  // Without a target resource or a set, the two run functions have to return 0 without opening a
  // dialog, as nobody is there to close one.
  EXPECT_EQ(RESMGR_RunTargetDialog(nullptr, 1), 0);
  EXPECT_EQ(RESMGR_RunMediaOptions(nullptr, media_, 1, 1), 0);
}

}  // namespace

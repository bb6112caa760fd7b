// The list's dialogs on their templates, offscreen: the choosers over an
// agent in process (its agents, targets and unprotected resources, or the
// message when everything is protected), the target login dialog's
// password (kept by no widget once the dialog closes), the migration
// parameter dialog's states and what its OK writes, and the sequence
// dialog's moves; screenshots compared with goldens.

// The agent in process first: its header uses a name the widget toolkit
// takes for a macro.
// clang-format off
#include "platform/sms/file_tsa.h"
#include "resmgr/list_dialogs.h"
// clang-format on

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "jobnet/sms_session.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"
#include "platform/testing/scoped_home.h"

namespace {

// Gives each test a fresh database in its own home directory, a recorder for message boxes and, on
// request, an agent in process. A test fills a dialog's fields, calls Create so that it stands
// without a modal loop, clicks items by id and reads the results. Protect writes the records that
// the resource chooser holds against the agent's resources. TearDown also copes with a setup that
// stopped part way, since it tests each handle before releasing it.
class ListDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      // Each box is answered at once with 1 and its text kept, so no test waits on a modal box and
      // messages_ can be checked afterwards.
      messages_.push_back(text);
      return 1;
    });
    // The engine, unless the program's framework has started it.
    isam_ = CT_Init(3, 132, 4) == 0;
    const std::string dir = home_.sub("inst");
    std::filesystem::create_directories(dir);
    db_ = CDB_New(qv::testing::dir_path(dir), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);
    // The database is unlocked before the tables open; later writers take the lock themselves
    // around their writes.
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
    ASSERT_EQ(EH_Consume(DB_OpenTables(db_)), 0u);
  }
  void TearDown() override {
    // The session goes first because it was made while provider_ was installed, and the database
    // closes before the engine beneath it stops. The responder is cleared because it captures this
    // fixture.
    if (session_) XJSM_FreeSession(session_);
    // The flag, not the pointer, decides, so a previous provider that was null is put back as
    // well.
    if (old_provider_set_) qv::sms::set_tsa_provider(old_provider_);
    if (db_) {
      EH_Delete(DB_Close(db_));
      DB_Free(db_);
    }
    // The engine is stopped only if this fixture's own CT_Init succeeded; otherwise it belongs to
    // whoever started it.
    if (isam_) CT_Free();
    qv::gui::SetMessageBoxResponder(nullptr);
  }
  // The agent of this machine in process, serving two resources to the
  // user "backup".
  void StartAgent() {
    // An ASSERT in here leaves only this function, so tests call it inside ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    for (const char* r : {"HOME", "WORK"}) {
      const std::string root = home_.sub(std::string("roots/") + r);
      std::filesystem::create_directories(root);
      ASSERT_EQ(qv::sms::set_tsa_resource(r, root), 0);
    }
    ASSERT_EQ(qv::sms::set_tsa_names("ALPHA.QVTSA", "ALPHA"), 0);
    ASSERT_EQ(qv::sms::set_tsa_user("backup", "first secret", true), 0);
    // The provider is swapped before the session is created, so that the session works with the
    // in-process agent.
    old_provider_ = qv::sms::set_tsa_provider(&provider_);
    old_provider_set_ = true;
    ERRREC* err = nullptr;
    session_ = XJSM_NewSession(&err);
    ASSERT_EQ(EH_Consume(err), 0u);
    // The name and password must match those given to set_tsa_user above.
    ASSERT_EQ(EH_Consume(XJSM_AddLogin(session_, "backup", "first secret")), 0u);
  }
  // Protects a resource of the agent (a DBTS and a DBVOLUME record).
  // The resource chooser on ALPHA's only target, several at a time.
  void AimAtAlpha(ZQChooseResourcesDialog* d) {
    // Call this before Create or DoModal. The agent and target names equal those that StartAgent
    // registers and Protect stores, which is what ties the protected records to this target.
    d->session = session_;
    d->database = db_;
    d->agent = "ALPHA.QVTSA";
    d->target = "ALPHA";
    d->multiSelect = 1;
  }
  // Stores a volume record tied to target service 1, and the target service itself when it is not
  // there yet. Protect("HOME", 1, 1) on an empty database writes both records; Protect("WORK", 2,
  // 2) then finds the service and writes only the volume. Give each call its own id.
  void Protect(const char* resource, std::int16_t id, std::int16_t sequence) {
    qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
    // The buffer is cleared first so that fields not set below are stored as zero.
    std::memset(ts->current->data, 0, dbts::kSize);
    qv::put_le32(ts->current->data + dbts::kId, 1);
    qv::put_record_text(ts->current->data, dbts::kTsaName, dbts::kTsaNameSize, "ALPHA.QVTSA");
    qv::put_record_text(ts->current->data, dbts::kTsName, dbts::kTsNameSize, "ALPHA");
    ts->current->data[dbts::kUseDefault] = 1;
    qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    std::memset(v->current->data, 0, dbvolume::kSize);
    qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(id));
    qv::put_le16(v->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(sequence));
    qv::put_le32(v->current->data + dbvolume::kTsId, 1);
    qv::put_record_text(v->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize,
                        resource);
    // Past this point the checks are EXPECTs, so a failed write still reaches the unlock at the
    // end.
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    // This holds the search's error: null means the service exists, and non-null means it has to
    // be written.
    ERRREC* found = nullptr;
    {
      // A separate record is searched with, because a search loads what it finds into the record's
      // buffer and would overwrite ts. The block releases the probe before the writes.
      qv::RecordPtr<DBTS> probe(DBTS_New(db_, CDB_KEY_TS_ID));
      qv::put_le32(probe->current->data + dbts::kId, 1);
      found = DBREC_Search(probe.get(), DBKEY_Find, DBKEY_Next);
    }
    if (found) {
      // Not finding the service is expected on the first call, so its error is discarded rather
      // than counted as a failure.
      EH_Delete(found);
      EXPECT_EQ(EH_Consume(DBREC_Write(ts.get())), 0u);
    }
    EXPECT_EQ(EH_Consume(DBREC_Write(v.get())), 0u);
    EXPECT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  static void Click(qv::gui::Dialog& d, std::uint16_t id) {
    auto* b = d.ItemAs<QAbstractButton>(id);
    ASSERT_NE(b, nullptr) << id;
    // The click lands near the top left corner because Qt ignores one in the empty part of a wide
    // check box, where the default centre point could fall.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
  }
  static std::vector<std::string> Lines(qv::gui::Dialog& d, std::uint16_t id) {
    std::vector<std::string> out;
    auto* list = d.ItemAs<QListWidget>(id);
    // An id that names no list widget gives an empty result, so the caller's comparison fails
    // instead of the test crashing.
    for (int i = 0; list && i < list->count(); ++i)
      out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  // Declared first and so destroyed last, after the members that may still use files below it.
  qv::testing::ScopedHome home_;
  bool isam_ = false;
  CDB* db_ = nullptr;
  // The process-wide provider points at this member from StartAgent until TearDown, so it must
  // live as long as the fixture.
  qv::sms::FileTsaProvider provider_;
  qv::sms::TsaProvider* old_provider_ = nullptr;
  bool old_provider_set_ = false;
  SMSESSION* session_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(ListDialogs, TheChoosersListTheAgentItsTargetAndItsUnprotectedResources) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ZQChooseAgentDialog agents;
  agents.session = session_;
  agents.machine = "ALPHA";
  ASSERT_TRUE(agents.Create());
  EXPECT_EQ(Lines(agents, 20070), std::vector<std::string>{"ALPHA.QVTSA"});
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(agents, "choose_agent_20124"), "");
  // No line is clicked before OK, so the expected choice also shows that the list opens with a
  // line already chosen.
  Click(agents, qv::gui::kIdOk);
  EXPECT_EQ(agents.result(), qv::gui::kIdOk);
  EXPECT_EQ(agents.chosen, "ALPHA.QVTSA");

  ZQChooseTargetDialog targets;
  targets.session = session_;
  // The first chooser's result feeds the second, as the two are used in a chain.
  targets.agent = agents.chosen;
  ASSERT_TRUE(targets.Create());
  EXPECT_EQ(Lines(targets, 20068), std::vector<std::string>{"ALPHA"});
  Click(targets, qv::gui::kIdOk);
  EXPECT_EQ(targets.chosen, "ALPHA");

  // HOME is protected; a resource out of the list (sequence 0) is offered
  // again.
  Protect("HOME", 1, 1);
  ZQChooseResourcesDialog resources;
  AimAtAlpha(&resources);
  ASSERT_TRUE(resources.Create());
  EXPECT_EQ(Lines(resources, 20065), std::vector<std::string>{"WORK"});
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(resources, "choose_resources_20126"), "");
  // This button selects every line, which here is WORK alone.
  Click(resources, 20190);
  Click(resources, qv::gui::kIdOk);
  EXPECT_EQ(resources.TakeResources(), std::vector<std::string>{"WORK"});
  EXPECT_TRUE(messages_.empty()) << ::testing::PrintToString(messages_);
}

TEST_F(ListDialogs, ATargetWhoseResourcesAreAllProtectedSaysSoAndCancels) {
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  Protect("HOME", 1, 1);
  Protect("WORK", 2, 2);
  ZQChooseResourcesDialog resources;
  AimAtAlpha(&resources);
  // Nothing clicks a button here: the dialog has to end itself after the message, or the modal
  // loop would keep the test waiting.
  EXPECT_EQ(resources.DoModal(), qv::gui::kIdCancel);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "All available resources for [ALPHA.QVTSA]ALPHA are currently being protected.");
  // With every resource listed, both come, and two chosen come back from
  // the last selected to the first.
  messages_.clear();
  ZQChooseResourcesDialog all;
  AimAtAlpha(&all);
  // Both resources are still protected in the database; this flag alone brings them back into the
  // list.
  all.listAll = 1;
  ASSERT_TRUE(all.Create());
  EXPECT_EQ(Lines(all, 20065), (std::vector<std::string>{"HOME", "WORK"}));
  Click(all, 20190);
  Click(all, qv::gui::kIdOk);
  EXPECT_EQ(all.TakeResources(), (std::vector<std::string>{"WORK", "HOME"}));
}

TEST_F(ListDialogs, TheLoginDialogKeepsNoPasswordInAWidget) {
  ZQTargetLoginDialog d;
  d.user = "backup";
  ASSERT_TRUE(d.Create());
  auto* user = d.ItemAs<QLineEdit>(20068);
  auto* password = d.ItemAs<QLineEdit>(20064);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(user->text(), "backup");
  EXPECT_TRUE(password->text().isEmpty()) << "a password always starts empty";
  // The default login greys both edits, and back.
  Click(d, 20192);
  EXPECT_FALSE(user->isEnabled());
  EXPECT_FALSE(password->isEnabled());
  Click(d, 20192);
  EXPECT_TRUE(password->isEnabled());
  // Typing waits until the second click has enabled the edit again, since a disabled one takes no
  // keys.
  QTest::keyClicks(password, "second secret");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "target_login_20129"), "");
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  EXPECT_TRUE(password->text().isEmpty()) << "the edit forgets it";
  // The password moves out of the dialog on the first call, so the second returns an empty string.
  EXPECT_EQ(d.TakePassword(), "second secret");
  EXPECT_EQ(d.TakePassword(), "") << "handed out once";

  ZQTargetLoginDialog cancelled;
  ASSERT_TRUE(cancelled.Create());
  QTest::keyClicks(cancelled.ItemAs<QLineEdit>(20064), "typed");
  Click(cancelled, qv::gui::kIdCancel);
  // Cancel must clear the edit too, and the typed text must not come out through TakePassword.
  EXPECT_TRUE(cancelled.ItemAs<QLineEdit>(20064)->text().isEmpty());
  EXPECT_EQ(cancelled.TakePassword(), "");
}

TEST_F(ListDialogs, TheMigrationDialogWritesOnOkAndTellsTheMonitorOnce) {
  qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
  std::uint8_t* r = v->current->data;
  std::memset(r, 0, dbvolume::kSize);
  qv::put_le16(r + dbvolume::kId, 7);
  qv::put_le16(r + dbvolume::kSequence, 1);
  r[dbvolume::kIsVolume] = 1;
  r[dbvolume::kMonitored] = 1;
  r[dbvolume::kLowWater] = 20;
  // The marks start at 20 and 70, so the spin boxes can be told apart and the one left untouched
  // can be checked after OK.
  r[dbvolume::kHighWater] = 70;
  ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
  ASSERT_EQ(EH_Consume(DBREC_Write(v.get())), 0u);
  ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  int told = 0;
  ZQEditMigrationParamsDialog d;
  // The dialog works on the caller's record, so v is declared before d and outlives it.
  d.SetResourceRecord(v.get());
  d.SetDatabase(db_);
  d.SetNotifier([&told]() -> ERRREC* {
    ++told;
    // A null result tells the dialog that the notification succeeded.
    return nullptr;
  });
  ASSERT_TRUE(d.Create());
  auto* high = d.ItemAs<QSpinBox>(20184);
  auto* low = d.ItemAs<QSpinBox>(20185);
  ASSERT_NE(high, nullptr);
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(high->value(), 70);
  EXPECT_EQ(low->value(), 20);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "migration_parameters_20156"), "");
  // Monitoring off clears and greys automatic migration.
  Click(d, 20155);
  EXPECT_FALSE(d.Item(20156)->isEnabled());
  // Only the low mark changes, from 20 to 35, which still lies below the high mark of 70.
  low->setValue(35);
  Click(d, qv::gui::kIdOk);
  EXPECT_EQ(told, 1);
  // The values are read back through a new record with only the id set, so the checks see what was
  // stored and not the buffer the dialog edited.
  qv::RecordPtr<DBVOLUME> again(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
  qv::put_le16(again->current->data + dbvolume::kId, 7);
  ASSERT_EQ(EH_Consume(DBREC_Search(again.get(), DBKEY_Find, DBKEY_Next)), 0u);
  EXPECT_EQ(again->current->data[dbvolume::kMonitored], 0);
  EXPECT_EQ(again->current->data[dbvolume::kLowWater], 35);
  EXPECT_EQ(again->current->data[dbvolume::kHighWater], 70);
  EXPECT_EQ(again->current->data[dbvolume::kUsesDefaults], 0);
}

// Three lines in sequence order: HOME, WORK, DATA.
std::vector<qv::reslist::SequenceItem> ThreeSequenceItems() {
  std::vector<qv::reslist::SequenceItem> items;
  for (const char* n :
       {"[ALPHA.QVTSA]ALPHA/HOME", "[ALPHA.QVTSA]ALPHA/WORK", "[BRAVO.QVTSA]BRAVO/DATA"}) {
    qv::reslist::SequenceItem it;
    it.name = n;
    // The size is taken before the item is added, so the sequences run 1, 2, 3.
    it.sequence = static_cast<std::int16_t>(items.size() + 1);
    items.push_back(it);
  }
  return items;
}

TEST_F(ListDialogs, TheSequenceDialogMovesLinesAndSwitchesTheirStatus) {
  std::vector<qv::reslist::SequenceItem> items = ThreeSequenceItems();
  ZQResSequenceDialog d;
  // The dialog reorders the caller's vector in place: the checks below read items straight after a
  // click, without OK.
  d.SetItems(&items);
  ASSERT_TRUE(d.Create());
  EXPECT_FALSE(d.Item(20800)->isEnabled()) << "Top on the first line";
  // HOME, WORK, DATA becomes WORK, DATA, HOME, and HOME's sequence goes from 1 to 3.
  Click(d, 20201);  // Bottom
  EXPECT_EQ(items[2].name, "[ALPHA.QVTSA]ALPHA/HOME");
  EXPECT_EQ(items[2].sequence, 3);
  // No line is selected again in between, so this also relies on the moved line staying current.
  Click(d, 20203);  // Exclude the moved line
  EXPECT_EQ(items[2].included, 0);
  EXPECT_TRUE(d.Item(20204)->isEnabled());
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "sequence_20167"), "");
  // A line is the sequence padded to three digits, the status and the name, parted by tabs:
  // sequence 3 with included 0 gives "003" and "Exclude".
  EXPECT_EQ(Lines(d, 20202)[2], "003\tExclude\t[ALPHA.QVTSA]ALPHA/HOME");
}

}  // namespace

namespace {

// The keyboard picks the line that the buttons then move: the line that
// Home, End or an arrow key made current.
TEST_F(ListDialogs, TheSequenceDialogMovesTheLineTheKeysChose) {
  // The dialog opens on the first line, so Down alone reaches WORK in row 1, while End then Up
  // goes to row 2 and back to row 1, WORK again.
  struct Case {
    std::vector<Qt::Key> keys;
    const char* last;  // the line at the end after Bottom
  } cases[] = {
      {{Qt::Key_Home}, "[ALPHA.QVTSA]ALPHA/HOME"},
      {{Qt::Key_Down}, "[ALPHA.QVTSA]ALPHA/WORK"},
      {{Qt::Key_End, Qt::Key_Home}, "[ALPHA.QVTSA]ALPHA/HOME"},
      {{Qt::Key_End, Qt::Key_Up}, "[ALPHA.QVTSA]ALPHA/WORK"},
  };
  for (const Case& c : cases) {
    // Each case needs its own items and dialog, because Bottom changes the order that the next
    // case would start from.
    std::vector<qv::reslist::SequenceItem> items = ThreeSequenceItems();
    ZQResSequenceDialog d;
    d.SetItems(&items);
    ASSERT_TRUE(d.Create());
    auto* list = d.ItemAs<QListWidget>(20202);
    ASSERT_NE(list, nullptr);
    for (Qt::Key k : c.keys) QTest::keyClick(list, k);
    Click(d, 20201);  // Bottom
    EXPECT_EQ(items[2].name, c.last) << c.keys.size();
    EXPECT_EQ(list->currentRow(), 2) << "the moved line stays chosen";
  }
}

}  // namespace

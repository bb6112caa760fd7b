// The catalog recovery: the operator's choice among the medium's database
// data sets, the restored System Control Database reopened inside the
// restore-to path with the medium entered in it, and a target whose
// directories lead elsewhere never choosing where the database is opened.
#include "restore/catalog_recovery.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "consoledata/console_records.h"
#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/tests/scoped_tz.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "restore/restore_codes.h"
#include "restore/testing/catalog_records.h"
#include "restore/testing/protected_resource.h"
#include "restore/tests/one_pass_fixture.h"
#include "restore/tests/restore_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::restore_testing;

using Files = std::vector<std::pair<std::string, std::string>>;

// An installation whose database knows the medium TAPE-1 (3 uses, last
// session 1); its database files as items below dir.
Files backed_up_installation(const std::string& inst, const std::string& dir) {
  // Failures are recorded with EXPECT because ASSERT needs a function that returns void; a caller
  // therefore gets the files even when the setup went wrong.
  EXPECT_EQ(qv::testing::make_installation(inst, false), 0u);
  // The recovery test relies on these numbers: id 7, 3 uses and last session 1 must later read as
  // id 7, 4 uses and session 2.
  EXPECT_EQ(add_medium_record(inst, 7, "{SIDNA}", "TAPE-1", 3, 1), 0u);
  EXPECT_EQ(add_protected_resource(inst, "TESTHOST.QVTSA", "TESTHOST",
                                   "[TESTHOST.QVTSA]TESTHOST/HOME", "backup", "secret"),
            0u);
  Files files;
  // A directory item is marked by its trailing slash and has no content; it goes ahead of the
  // files that lie in it.
  if (!dir.empty()) files.push_back({dir + "/", ""});
  for (const auto& entry : fs::directory_iterator(inst)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // The length test comes first because size() - 4 would wrap around for a shorter name and make
    // substr throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".KVB") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files.push_back({(dir.empty() ? "" : dir + "/") + name, bytes.str()});
  }
  return files;
}

class Recovery : public OnePass {
 protected:
  void SetUp() override {
    OnePass::SetUp();
    // Choosing a database needs an operator who can be asked, so the tests here start from a job
    // that is not quiet.
    progress_.quiet = false;
  }
  std::unique_ptr<CatalogRecovery> operation(const char* restore_to) {
    auto op = std::make_unique<CatalogRecovery>();
    op->useHistory = 0;
    set_home_source(op.get(), RESTORE_OP_RC, RESTORE_OVERWRITE_NEVER);
    op->restoreResource = RESNAME_Clone(op->sourceResource);
    op->redirected = 1;
    if (restore_to) {
      op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
      // Name space 2 is the one the stored volume record uses; it is set before the path text is.
      PATH_SetNameSpace(op->restorePath, 2);
      PATH_SetPath(op->restorePath, restore_to);
    }
    return op;
  }
};

TEST_F(Recovery, TheChosenDatabaseIsReopenedInsideTheRestorePathWithTheMediumEntered) {
  // The files get the directory "qv" on the medium so that the checks below can tell a flat
  // restore from one that keeps directories.
  const Files files = backed_up_installation(target_.home().sub("backed-up"), "qv");
  add_data_set(&media_.medium, "SV1", "TESTHOST/HOME:", {{"a.txt", "a"}});
  // The database set lies second, between two ordinary ones, so its session number is 2 and a
  // question about either neighbour would show in the recorded list.
  add_data_set(&media_.medium, "DC2", "TESTHOST/HOME:", files)->time =
      static_cast<std::uint32_t>(local_time(2023, 1, 2, 3, 4, 5));
  add_data_set(&media_.medium, "SV3", "TESTHOST/HOME:", {{"b.txt", "b"}});
  fs::create_directories(target_.root() + "/recovered");
  progress_.replies = {15};
  auto op = operation("/recovered");
  ASSERT_EQ(run(op.get()), nullptr);
  EXPECT_EQ(progress_.questions, std::vector<std::uint32_t>{VQRS_ASK_CATALOG})
      << "asked for the database data set only";
  EXPECT_EQ(progress_.questionTexts, std::vector<std::string>{"DC2\nTAPE-1\n01/02/23 03:04:05"})
      << "the data set, the medium and the data set's time";
  const std::string dir = target_.root() + "/recovered";
  std::size_t restored = 0;
  for (const auto& [name, data] : files) {
    (void)data;
    if (name.back() == '/') continue;
    // The slash stays in the substring: "qv/X.KVB" gives "/X.KVB", which is appended to the
    // restore-to directory.
    const std::string flat = dir + name.substr(name.rfind('/'));
    // Their contents change with the registration below.
    EXPECT_TRUE(exists(flat)) << flat << ": flat into the restore-to path";
    ++restored;
  }
  // Without this the loop would pass with no database files at all, for instance if the helper had
  // found none.
  ASSERT_GT(restored, 2u);
  EXPECT_FALSE(exists(target_.root() + "/a.txt"));

  CDB* db = CDB_New(qv::testing::dir_path(dir), "4.0a", -1, ".KVB");
  ASSERT_EQ(db->Verify(), nullptr);
  ASSERT_EQ(db->OpenTables(), nullptr);
  {
    // The record pointers live in an inner block so that they are released before the database
    // they were made on is closed and freed.
    qv::CdbRecordPtr medium(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* m = medium->current->data;
    std::memset(m, 0, dbmedia::kSize);
    // The search goes by label, so the id is not supplied here; the found record is read back
    // through the same buffer, m.
    qv::put_record_text(m, dbmedia::kLabel, 36, "TAPE-1");
    ASSERT_EQ(DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next), nullptr);
    // One more use than the 3 entered at the backup, and the last session moves from 1 to 2, the
    // position of DC2.
    EXPECT_EQ(qv::get_le16(m + dbmedia::kUpdates), 4);
    EXPECT_EQ(qv::get_le16(m + dbmedia::kLastFileSet), 2);
    qv::CdbRecordPtr library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
    std::uint8_t* l = library->current->data;
    std::memset(l, 0, dbmedia_lib::kSize);
    std::memcpy(l, "MAIN", 4);
    ASSERT_EQ(DBREC_Search(library.get(), DBKEY_Find, qv::cdb_no_next), nullptr);
    EXPECT_EQ(l[dbmedia_lib::kAutoCompleted], 1);
    EXPECT_EQ(l[dbmedia_lib::kAutoFailed], 0);

    // The data set's session, on the medium's id, with the volume's id.
    qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, CDB_KEY_SESSION));
    std::uint8_t* s = session->current->data;
    std::memset(s, 0, dbsession::kSize);
    // No session record was written before the backup, so finding one under session 2, medium 7
    // and volume 1 shows that the recovery added it.
    qv::put_le16(s + dbsession::kId, 2);
    qv::put_le16(s + dbsession::kMediaId, 7);
    qv::put_le16(s + dbsession::kVolumeId, 1);
    ASSERT_EQ(DBREC_Search(session.get(), DBKEY_Find, qv::cdb_no_next), nullptr);
    EXPECT_EQ(qv::record_text(s, dbsession::kLabel, 9), "DC2");
    EXPECT_EQ(qv::get_le16(s + dbsession::kOpCode), 32) << "a session of kind 1";
    EXPECT_EQ(qv::get_le32(s + dbsession::kFiles), 1u);
    EXPECT_EQ(qv::get_le32(s + dbsession::kStart),
              static_cast<std::uint32_t>(local_time(2023, 1, 2, 3, 4, 5)));
    EXPECT_EQ(qv::get_le32(s + dbsession::kEnd), PTM_TIME_FLOOR) << "no other kind passed over";
    EXPECT_EQ(qv::get_le32(s + dbsession::kRotationBit), 1u);
    // The volume's last and history media are this medium.
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
    std::uint8_t* v = volume->current->data;
    std::memset(v, 0, dbvolume::kSize);
    qv::put_le16(v + dbvolume::kSequence, 1);
    ASSERT_EQ(DBREC_Search(volume.get(), DBKEY_Find, qv::cdb_no_next), nullptr);
    // add_protected_resource leaves both fields zero, so a 7 in either can only come from the
    // recovery.
    EXPECT_EQ(qv::get_le16(v + dbvolume::kLastDirAvid), 7);
    EXPECT_EQ(qv::get_le16(v + dbvolume::kLastHdbAvid), 7);
  }
  EH_Delete(db->Close());
  DB_Free(db);
}

TEST_F(Recovery, TheOperatorsAnswers) {
  struct Case {
    // The lists may hold fewer replies than there are questions; the remaining data sets then
    // count as passed over. With {16}, DC2 is asked about once before the skip, then DC2 and DC1
    // after the second mount: 3 questions, 2 mounts.
    const char* name;
    std::vector<int> replies;
    std::uint32_t error;
    std::size_t questions;
    std::uint32_t reported;
    int mounts;
  } cases[] = {
      {"stop", {1}, VQ_ERR_OPERATOR_CANCEL, 1, 0, 1},
      // DC2 skips the medium; the medium comes again: DC2 and DC1 passed over.
      {"skip_the_medium_then_nothing", {16}, 0, 3, VQRS_ERR_MEDIUM_SKIPPED, 2},
      {"pass_over", {0}, 0, 2, VQRS_ERR_NONE_CHOSEN, 1},
  };
  for (const Case& c : cases) {
    // The cases share one fixture and SetUp does not run between them, so the medium's sets and
    // the mount count are reset by hand.
    media_.medium.sets.clear();
    media_.mounts = 0;
    add_data_set(&media_.medium, "DC1", "TESTHOST/HOME:", {{"x.KVB", "x"}});
    add_data_set(&media_.medium, "DC2", "TESTHOST/HOME:", {{"y.KVB", "y"}});
    // A fresh object drops the questions and reports of the previous case, but also its settings,
    // so quiet and the replies must be set after it.
    progress_ = RecordingProgress();
    progress_.quiet = false;
    progress_.replies = c.replies;
    auto op = operation("/r");
    ERRREC* e = run(op.get());
    // Only the operator's stop ends the run with an error; the other two cases return none and are
    // told apart by what was reported.
    EXPECT_EQ(e ? e->code : 0u, c.error) << c.name;
    EH_Delete(e);
    EXPECT_EQ(progress_.questions.size(), c.questions) << c.name;
    if (c.reported) {
      EXPECT_TRUE(progress_.Saw(c.reported)) << c.name;
    }
    EXPECT_FALSE(exists(target_.root() + "/r/x.KVB")) << c.name;
    EXPECT_FALSE(exists(target_.root() + "/r/y.KVB")) << c.name;
    EXPECT_EQ(media_.mounts, c.mounts) << c.name;
  }
}

TEST_F(Recovery, AQuietJobCannotChoose) {
  progress_.quiet = true;
  auto op = operation("/r");
  ERRREC* e = run(op.get());
  ASSERT_NE(e, nullptr);
  // Unlike a medium that is skipped or passed over, a quiet job makes the run itself return the
  // error.
  EXPECT_EQ(e->code, VQRS_ERR_QUIET_CATALOG);
  EH_Delete(e);
}

// The database files of the medium lie in a directory of the target that
// leads out of the restore-to path: the database is not opened there.
TEST_F(Recovery, ADirectoryThatLeadsOutOfTheRestorePathIsNeverOpened) {
  // The outside directory holds a complete installation, so an attempt to open it could succeed;
  // the refusal has to come from where it lies, not from a broken database.
  const std::string outside = target_.home().sub("outside");
  const Files files = backed_up_installation(outside, "");
  Files on_medium{{"db/", ""}};
  // The helper was given no directory and returned bare names, so "db/" is put before each to lead
  // the files through the link made below.
  for (const auto& [name, data] : files) on_medium.push_back({"db/" + name, data});
  add_data_set(&media_.medium, "DC2", "TESTHOST/HOME:", on_medium);
  fs::create_directory_symlink(outside, target_.root() + "/db");
  progress_.replies = {15};
  auto op = operation(nullptr);  // to the root, keeping the medium's directories
  PATH_Delete(op->restorePath);
  op->restorePath = nullptr;
  op->redirected = 1;
  ERRREC* e = run(op.get());
  // The run's own result is left open; what counts is that no recovered directory was recorded and
  // that the refusal was reported.
  EH_Delete(e);
  EXPECT_TRUE(op->recoveredDirectory.empty());
  EXPECT_TRUE(progress_.Saw(VQRS_ERR_CATALOG_OUTSIDE));
}

TEST(CatalogDirectory, OnlyInsideTheRestorePath) {
  qv::testing::ScopedHome home;
  const std::string root = home.sub("root");
  fs::create_directories(root + "/r/sys/db");
  fs::create_directories(home.sub("elsewhere"));
  fs::create_directory_symlink(home.sub("elsewhere"), root + "/r/link");
  fs::create_directory_symlink(home.sub("elsewhere"), root + "/out");
  // A flat restore ignores the directories in last, so "/sys/db" gives "/r" instead of
  // "/r/sys/db". The boundary is the restore path and not just the root: "/r" with "/../KWDB.KVB"
  // ends in root itself and is still refused. The "/out" row shows that the restore path may not
  // be a link out of root either, and "/missing" that the directory must exist.
  struct Case {
    const char* restore;
    const char* last;
    bool flat;
    const char* expected;  // below root, or null: refused
  } cases[] = {
      {"/r", "/sys/db/KWDB.KVB", false, "/r/sys/db"},
      {"/r", "/sys/db/KWDB.KVB", true, "/r"},
      {"\\r", "/KWDB.KVB", false, "/r"},
      {"/r", "/link/KWDB.KVB", false, nullptr},
      {"/out", "/KWDB.KVB", true, nullptr},
      {"/r", "/../KWDB.KVB", false, nullptr},
      {"/r/..", "/KWDB.KVB", true, nullptr},
      {"/r", "/missing/KWDB.KVB", false, nullptr},
  };
  // Results are compared with the resolved root, since the scoped home may itself be reached
  // through a link and the plain text would then differ.
  const std::string real_root = fs::canonical(root).string();
  for (const Case& c : cases) {
    std::string dir;
    ERRREC* e = RestoreOp_CatalogDirectory(root, c.restore, c.last, c.flat, &dir);
    if (c.expected) {
      EXPECT_EQ(e, nullptr) << c.restore << " " << c.last;
      EXPECT_EQ(dir, real_root + c.expected);
    } else {
      // A null here must stop the test, because the next line reads the code through e.
      ASSERT_NE(e, nullptr) << c.restore << " " << c.last;
      EXPECT_EQ(e->code, VQRS_ERR_CATALOG_OUTSIDE);
    }
    EH_Delete(e);
  }
  std::string dir;
  ERRREC* e = RestoreOp_CatalogDirectory("", "/r", "/x", true, &dir);
  ASSERT_NE(e, nullptr) << "a target not on this machine";
  EH_Delete(e);
}

}  // namespace

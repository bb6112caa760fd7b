// A protected resource's file history database over a real installation:
// made when the resource is added, what the operator's three answers do with
// a database already there (of this resource, of another one, of an older
// version), moved to another volume, and the places it may not go.
#include "resmgr/history_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path_class.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"
#include "resmgr/history_store.h"
#include "resmgr/list_commands.h"
#include "resmgr/res_doc.h"
#include "resmgr/tests/doc/document_support.h"
#include "resmgr/tests/history/history_fixture.h"

namespace fs = std::filesystem;

namespace {

using qv::resmgr_doc_testing::codes;
using qv::resmgr_doc_testing::Codes;
using qv::resmgr_doc_testing::CurrentCatalog;
using namespace qv::reshist_testing;

// The tests put databases into the directory of this identifier before the resource exists, so
// that adding it finds them. If the installed catalog handed out another number, they would lie
// where nothing looks.
constexpr std::int16_t kNewId = 13;  // the identifier the next resource takes
const std::string kOther = "[Other Agent]PC7/Q:";

// Drives the document the way the program does and checks the outcome from two sides: the
// resource's record, read anew through WithRecord, and the files on disk, opened with the history
// helpers. Each helper opens and closes the databases itself, so between calls they are closed.
class HistoryDatabase : public qv::resmgr_doc_testing::DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    // A failed ASSERT returns only from the function it stands in; the wrapper makes a failure
    // inside Install stop SetUp as well.
    ASSERT_NO_FATAL_FAILURE(Install(Three()));
    catalog_ = std::make_unique<CurrentCatalog>(dir_);
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    // The base class is torn down first, so the catalog object is still there while it runs.
    DocumentFixture::TearDown();
    catalog_.reset();
  }
  Codes Add(const char* resource) {
    // Each step runs only if the one before it succeeded, but CloseDatabases runs in either case
    // and its errors join the chain. An empty Codes therefore means that closing went well too.
    ERRREC* chain = doc_->OpenDatabases(1);
    if (!chain)
      chain = doc_->AddResource("PC2.Workstation Agent", "PC2", resource, "", "", nullptr);
    if (!chain) chain = doc_->BuildTree();
    EH_Append(&chain, doc_->CloseDatabases());
    return codes(chain);
  }
  // Runs f on the resource's record with the databases open locked.
  template <typename F>
  Codes WithRecord(std::int16_t id, F f) {
    ERRREC* chain = doc_->OpenDatabases(1);
    if (!chain) {
      // The identifier is written little-endian into the record's own buffer, where the search
      // takes its key from. The record lives only in this block, so it is released before
      // CloseDatabases below.
      qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(doc_->GetControlDatabase(), CDB_KEY_VOLUME_ID));
      qv::put_le16(r->current->data + dbvolume::kId, static_cast<std::uint16_t>(id));
      chain = DBREC_Search(r.get(), DBKEY_Find, DBKEY_Next);
      if (!chain) chain = f(r.get());
    }
    EH_Append(&chain, doc_->CloseDatabases());
    return codes(chain);
  }
  struct Record {
    std::int16_t sequence = 0;
    std::string location, name;
  };
  // Expects the record to be found, even for a resource whose adding was skipped; such a record
  // shows by a sequence that is not above 0. On a failure the test goes on with the default
  // values.
  Record Read(std::int16_t id) {
    Record out;
    EXPECT_EQ(WithRecord(id,
                         [&](DBVOLUME* r) -> ERRREC* {
                           const std::uint8_t* v = r->current->data;
                           out.sequence =
                               static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kSequence));
                           out.location = qv::record_text(v, dbvolume::kHdbLocation,
                                                          dbvolume::kHdbLocationSize);
                           RESNAME name;
                           RESNAME_Init(&name);
                           DBVOLUME_GetResourceName(r, &name);
                           char text[RESNAME_TEXT_SIZE] = {};
                           RESNAME_GetText(&name, text);
                           out.name = text;
                           return nullptr;
                         }),
              Codes{});
    return out;
  }
  // The same place in two spellings: HistoryDir is for the file system, HistoryText is what the
  // record stores. For 13 they end in /DB/13 and \DB\13.
  std::string HistoryDir(std::int16_t id) { return dir_ + "/DB/" + std::to_string(id); }
  std::string HistoryText(std::int16_t id) { return dir_ + "\\DB\\" + std::to_string(id); }

  std::unique_ptr<CurrentCatalog> catalog_;
};

// What is found in the new resource's directory, the answer, and what must
// follow.
enum class Found { nothing, own, other, older };
struct AnswerCase {
  const char* what;
  Found found;
  int answer;  // 6 Yes (keep, translate), 7 No (replace), 2 Cancel (skip)
  Codes result;
  // Read from the record: true when its sequence is above 0.
  bool listed;
  bool history_kept;  // the paths that were there are still there
  // Whether the operator is asked, and then exactly once. A database of the resource's own is
  // asked about as well; only an empty place is not.
  bool asked;
};

class Answers : public HistoryDatabase, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, DoWhatTheOperatorChose) {
  const AnswerCase& c = GetParam();
  std::string name;  // the new resource's name, as its history carries it
  long entries = 0;
  if (c.found == Found::own) {
    // Added, removed keeping its history, then added again.
    ASSERT_EQ(Add("D"), Codes{});
    // The name under which the history must verify is known only once the resource has been added,
    // hence the first Add. Its new database is then exchanged for one with 9 files, whose count
    // tells it apart from a newly made one.
    name = Read(kNewId).name;
    ASSERT_EQ(first_code(qv::reshist::RemoveHistory(HistoryDir(kNewId), name)), 0u);
    ASSERT_EQ(make_history(HistoryDir(kNewId), name, 9), 0u);
    entries = count_paths(HistoryDir(kNewId), name);
    ZQResTreeNode* node = doc_->FindResourceNode(kNewId);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(codes(doc_->RemoveResourceNode(node, 0)), Codes{});
  } else if (c.found == Found::other) {
    ASSERT_EQ(make_history(HistoryDir(kNewId), kOther, 9), 0u);
    entries = count_paths(HistoryDir(kNewId), kOther);
  } else if (c.found == Found::older) {
    ASSERT_EQ(make_older_history(HistoryDir(kNewId), "3.0s"), 0u);
  }
  // With nothing there the directory does not exist; contents() then gives an empty map and does
  // not throw.
  const auto before = contents(HistoryDir(kNewId));
  host_.answer = c.answer;
  // Drops any question the preparation above raised, so the size below counts this Add alone.
  host_.asked.clear();
  EXPECT_EQ(Add("D"), c.result);
  EXPECT_EQ(host_.asked.size(), c.asked ? 1u : 0u);
  const Record r = Read(kNewId);
  EXPECT_EQ(r.sequence > 0, c.listed) << r.sequence;
  if (c.listed) {
    EXPECT_EQ(r.location, HistoryText(kNewId));
  }
  // A skipped database of another resource keeps that resource's name.
  const bool theirs = c.found == Found::other && c.answer == 2;
  const long now = count_paths(HistoryDir(kNewId), theirs ? kOther : r.name);
  if (c.history_kept && c.found != Found::older) {
    EXPECT_EQ(now, entries) << "the history that was there";
  } else if (c.listed) {
    EXPECT_GE(now, 0) << "a usable database";
    // entries is still 0 where nothing or an older database was found, so in those rows this asks
    // for at least one path entry in the new database. In the replaced rows it shows that the 9
    // files are gone.
    EXPECT_NE(now, entries) << "a new database";
  }
  if (c.found == Found::older && c.history_kept) {
    // An older database cannot be counted under the current version, so its bytes are compared
    // instead.
    EXPECT_EQ(contents(HistoryDir(kNewId)), before) << "the older database is left as it was";
  }
  EXPECT_FALSE(fs::exists(qv::reshist::StagingDirectory(HistoryDir(kNewId))));
}

INSTANTIATE_TEST_SUITE_P(
    HistoryDatabase, Answers,
    ::testing::Values(
        AnswerCase{"nothing there: a new database", Found::nothing, 7, {}, true, false, false},
        AnswerCase{"its own, kept", Found::own, 6, {}, true, true, true},
        AnswerCase{"its own, replaced", Found::own, 7, {}, true, false, true},
        AnswerCase{"its own, skipped", Found::own, 2, {VQ_ERR_SKIP}, false, true, true},
        AnswerCase{"another's, translated", Found::other, 6, {}, true, true, true},
        AnswerCase{"another's, replaced", Found::other, 7, {}, true, false, true},
        AnswerCase{"another's, skipped", Found::other, 2, {VQ_ERR_SKIP}, false, true, true},
        AnswerCase{"an older version's, translated",
                   Found::older,
                   6,
                   {VQ_ERR_HISTORY_VERSION},
                   false,
                   true,
                   true},
        AnswerCase{"an older version's, replaced", Found::older, 7, {}, true, false, true}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      // googletest takes only letters, digits and underscores in these names, so "its own, kept"
      // becomes "itsownkept". Two rows must not differ in blanks or punctuation alone, or their
      // names would clash.
      std::string n;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
      return n;
    });

TEST_F(HistoryDatabase, AMoveCopiesTheHistoryThenNamesItThenRemovesTheOld) {
  ASSERT_EQ(Add("D"), Codes{});
  const Record added = Read(kNewId);
  ASSERT_EQ(added.location, HistoryText(kNewId));
  // Exchanges the new database for one with 15 files, so that the counts after each move show that
  // the paths came along.
  ASSERT_EQ(first_code(qv::reshist::RemoveHistory(HistoryDir(kNewId), added.name)), 0u);
  ASSERT_EQ(make_history(HistoryDir(kNewId), added.name, 15), 0u);
  const long entries = count_paths(HistoryDir(kNewId), added.name);

  // The history volume: drive E of this machine.
  const std::string drive = home_.sub("drive_e");
  fs::create_directories(drive);
  ASSERT_TRUE(qv::settings::set_drive_root(qv::settings::local_machine_name(), 'E', drive));
  // Makes E: the history volume. Without this the move would be refused, as for a drive that is
  // neither that nor the resource's own volume.
  doc_->SetDefaultVolume("E:\\");
  ZQPath to;
  ASSERT_EQ(to.SetText("E:\\"), 0);

  ASSERT_EQ(WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, to); }),
            Codes{});
  const Record moved = Read(kNewId);
  // Only the volume is given to the move; the directory below it is kept. dir_ is therefore
  // repeated under the root of the drive, and the record reads E: followed by the old text.
  const std::string moved_dir = drive + dir_ + "/DB/" + std::to_string(kNewId);
  EXPECT_EQ(moved.location, "E:" + HistoryText(kNewId)) << "the record names the new place";
  EXPECT_EQ(count_paths(moved_dir, added.name), entries);
  EXPECT_FALSE(fs::exists(HistoryDir(kNewId) + "/KHNX.KVB")) << "the old one is gone";
  EXPECT_FALSE(fs::exists(HistoryDir(kNewId))) << "and its directory";

  // Moving to where it is changes nothing; moving back brings it back.
  EXPECT_EQ(WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, to); }),
            Codes{});
  EXPECT_EQ(count_paths(moved_dir, added.name), entries);
  // Set before the move back, so that dir_ is the history volume when the location is checked.
  doc_->SetDefaultVolume(dir_);
  ZQPath back;
  ASSERT_EQ(back.SetText(dir_.c_str()), 0);
  ASSERT_EQ(
      WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, back); }),
      Codes{});
  EXPECT_EQ(Read(kNewId).location, HistoryText(kNewId));
  EXPECT_EQ(count_paths(HistoryDir(kNewId), added.name), entries);
  EXPECT_FALSE(fs::exists(moved_dir));
}

TEST_F(HistoryDatabase, AMoveOntoAnotherDatabaseAsksAndSkipKeepsBoth) {
  ASSERT_EQ(Add("D"), Codes{});
  const Record added = Read(kNewId);
  const std::string drive = home_.sub("drive_e");
  fs::create_directories(drive);
  ASSERT_TRUE(qv::settings::set_drive_root(qv::settings::local_machine_name(), 'E', drive));
  doc_->SetDefaultVolume("E:\\");
  const std::string there = drive + dir_ + "/DB/" + std::to_string(kNewId);
  // Put exactly where the move will land, under another resource's name.
  ASSERT_EQ(make_history(there, kOther, 4), 0u);
  const long theirs = count_paths(there, kOther);
  ZQPath to;
  ASSERT_EQ(to.SetText("E:\\"), 0);
  host_.answer = 2;
  EXPECT_EQ(WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, to); }),
            Codes{VQ_ERR_SKIP});
  // The list is not cleared after Add, so this also relies on Add having asked nothing in an empty
  // place.
  EXPECT_EQ(host_.asked.size(), 1u);
  EXPECT_EQ(Read(kNewId).location, HistoryText(kNewId));
  EXPECT_GE(count_paths(HistoryDir(kNewId), added.name), 0);
  EXPECT_EQ(count_paths(there, kOther), theirs);
  // Replace: the moved database takes the place of the other one.
  host_.answer = 7;
  // Has to be counted before the move, which takes the database away from here.
  const long ours = count_paths(HistoryDir(kNewId), added.name);
  EXPECT_EQ(WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, to); }),
            Codes{});
  EXPECT_EQ(Read(kNewId).location, "E:" + HistoryText(kNewId));
  // Counting under the resource's own name is the proof of the exchange: the other database would
  // not verify under it and would give -1.
  EXPECT_EQ(count_paths(there, added.name), ours);
  EXPECT_FALSE(fs::exists(HistoryDir(kNewId) + "/KHNX.KVB"));
}

TEST_F(HistoryDatabase, ALocationOffTheResourcesAndTheHistoryVolumeIsRefused) {
  ASSERT_EQ(Add("D"), Codes{});
  const Record added = Read(kNewId);
  const std::string drive = home_.sub("drive_f");
  fs::create_directories(drive);
  // The drive exists and can be reached, so the refusal comes from the rule on locations and not
  // from a missing path. SetDefaultVolume is deliberately not called for it.
  ASSERT_TRUE(qv::settings::set_drive_root(qv::settings::local_machine_name(), 'F', drive));
  ZQPath to;
  ASSERT_EQ(to.SetText("F:\\"), 0);
  EXPECT_EQ(WithRecord(kNewId, [&](DBVOLUME* r) { return doc_->CreateHistoryDatabase(r, 0, to); }),
            Codes{RESMGR_ERR_HISTORY_LOCATION});
  EXPECT_EQ(Read(kNewId).location, added.location);
  // Not even a directory may be made, so the location has to be checked before anything is
  // written.
  EXPECT_TRUE(fs::is_empty(drive));
  EXPECT_GE(count_paths(HistoryDir(kNewId), added.name), 0);
}

}  // namespace

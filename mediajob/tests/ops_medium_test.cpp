// gorlind's medium and loader operations on an emulated changer with two
// drives: format and erase with the operator's question, tension, unload,
// export and inventory; forgetting a formatted medium in a System Control
// Database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "consoledata/console_records.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "database/tests/cdb_support.h"
#include "database/volume_records.h"
#include "mediajob/ops_medium.h"
#include "mediajob/tests/ops_support.h"
#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"

namespace {

using qv::mediajob::testing::EmulatedMedia;
using qv::mediajob::testing::OpsFixture;
using qv::mediajob::testing::write_session;
using qv::testing::consume;

class MediumOps : public OpsFixture {};

// Turns a returned error chain into a plain number, so a test can compare it with one code; the
// tests read 0 as success.
std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

}  // namespace

// One table drives both operations on the cartridge of slot 0. Each row relabels it, writes its
// sessions, sets the operator's answer, runs the operation and then checks question, tape,
// forgotten label and shown text together.
TEST_F(MediumOps, FormatAndEraseAskBeforeDestroyingSessions) {
  struct Case {
    const char* name;
    bool erase;
    int sessions;
    std::uint16_t reply;
    std::uint32_t expected;  // 0: formatted
    std::uint32_t question;  // 0: none asked
    std::uint32_t reply_set;
  };
  // The row without sessions carries reply 1, which cancels in the other rows. Its expected result
  // 0 therefore holds only if the operation does not ask at all.
  const Case cases[] = {
      {"format, operator cancels", false, 2, 1, VQ_ERR_OPERATOR_CANCEL, MUM_ERR_FORMAT_SESSIONS,
       VQUT_REPLY_FORMAT},
      {"format, operator goes on", false, 2, 0, 0, MUM_ERR_FORMAT_SESSIONS, VQUT_REPLY_FORMAT},
      {"format of a medium without sessions", false, 0, 1, 0, 0, 0},
      {"erase, operator cancels", true, 1, 1, VQ_ERR_OPERATOR_CANCEL, MUM_ERR_ERASE_SESSIONS,
       VQUT_REPLY_ERASE},
      {"erase, operator goes on", true, 1, 0, 0, MUM_ERR_ERASE_SESSIONS, VQUT_REPLY_ERASE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These lists belong to the fixture and would otherwise grow from row to row, while the checks
    // below compare their whole contents.
    asked_.clear();
    shown_.clear();
    forgotten_.clear();
    mount_slot(0);  // {SIDNA}MONDAY
    // The row before leaves the tape either blank or with its old sessions, so it is labelled
    // afresh. After the first row has left two sessions behind, the second still expects a count
    // of 2, not 4.
    ASSERT_EQ(MD_WriteMediumLabel(ops_.medium, "{SIDNA}MONDAY"), nullptr);
    // The label was written after the mount, so the mount request's own record of it is filled
    // again from the medium.
    MUM_ClassifyDriveMedium(&manager_->current->label, ops_.medium);
    for (int i = 0; i < c.sessions; ++i) write_session(ops_.medium, i ? "S2" : "S1");
    reply_ = c.reply;
    EXPECT_EQ(code_of(c.erase ? VQUT_DoMS(&ops_) : VQUT_DoMF(&ops_)), c.expected);
    if (c.question) {
      ASSERT_EQ(asked_.size(), 1u);
      EXPECT_EQ(asked_[0].code, c.question);
      EXPECT_EQ(asked_[0].reply_set, c.reply_set);
      // The question's text is the session count in decimal, "2" for the format rows and "1" for
      // the erase rows.
      EXPECT_EQ(asked_[0].text, std::to_string(c.sessions));
    } else {
      EXPECT_TRUE(asked_.empty());
    }
    // Cancelled or done, a medium must remain, and the operations record and the mount request
    // must point to the same one. Code that replaces the medium has to update both.
    ASSERT_NE(ops_.medium, nullptr);
    EXPECT_EQ(manager_->current->medium, ops_.medium);
    char label[64];
    if (c.expected) {
      // Nothing touched: the label and the sessions are still there.
      EXPECT_EQ(code_of(MD_ReadMediumLabel(ops_.medium, label)), 0u);
      EXPECT_STREQ(label, "{SIDNA}MONDAY");
      EXPECT_EQ(MD_MediumSessionCount(ops_.medium), static_cast<std::uint32_t>(c.sessions));
      EXPECT_TRUE(forgotten_.empty());
      EXPECT_EQ(shown_, std::vector<std::string>{"Error\n"});
    } else {
      // A format or erase takes the label away with the sessions, so the tape reads as blank and
      // not as an empty MONDAY.
      EXPECT_EQ(code_of(MD_ReadMediumLabel(ops_.medium, label)), MD_ERR_BLANK);
      EXPECT_EQ(MD_MediumSessionCount(ops_.medium), 0u);
      // The label to forget is the one from before the operation, although the tape itself no
      // longer carries it.
      EXPECT_EQ(forgotten_, std::vector<std::string>{"{SIDNA}MONDAY"});
      EXPECT_EQ(shown_, std::vector<std::string>{"Done\n"});
    }
    std::int32_t slot = 0;
    // The next row mounts slot 0 again, so the cartridge has to be back there and the drive empty.
    ASSERT_EQ(AL_ReturnToSlot(loader_, media_.drive(0), &slot), nullptr);
  }
}

// An error from the forget step comes back unchanged as the result of the format, and the operator
// is shown the failure.
TEST_F(MediumOps, AFailedForgetFailsTheFormat) {
  mount_slot(0);
  forget_error_ = DB_ERR_NO_RECORD + 0x20;
  EXPECT_EQ(code_of(VQUT_DoMF(&ops_)), DB_ERR_NO_RECORD + 0x20);
  EXPECT_EQ(shown_, std::vector<std::string>{"Error\n"});
}

TEST_F(MediumOps, TensionAsksNamingTheDrive) {
  mount_slot(3);
  reply_ = 1;
  EXPECT_EQ(code_of(VQUT_DoMT(&ops_)), VQ_ERR_OPERATOR_CANCEL);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].code, VQUT_ERR_CONFIRM_TENSION);
  EXPECT_EQ(asked_[0].reply_set, VQUT_REPLY_TENSION);
  EXPECT_EQ(asked_[0].text, manager_->current->drive_name);
  // This 8 mm drive has nothing to tension: its refusal is the result.
  reply_ = 0;
  EXPECT_EQ(code_of(VQUT_DoMT(&ops_)), TD_ERR_NOT_SUPPORTED);
  // Neither the cancelled run nor the refused one shows any text, unlike a cancelled format, which
  // shows "Error".
  EXPECT_TRUE(shown_.empty());
}

TEST(MediumTension, ACartridgeDriveWindsItsTape) {
  EmulatedMedia media(1, nullptr, "archive-viper");
  media.insert(0, "qic");
  media.add_drives();
  ERRREC* e = nullptr;
  MEDIA_VOLUME* m = MD_OpenDriveMedium(media.drive(0), 1, &e);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}QIC"), nullptr);
  write_session(m, "S1");
  // No loader mounts anything here, so the request that ties drive and medium together is filled
  // by hand.
  auto* request = new MOUNTREQ;
  request->drive = media.drive(0);
  request->medium = m;
  MUM* manager = MUM_New(media.list_, nullptr, 0x1303, nullptr);
  manager->current = request;
  // Only the manager and the medium are set, with no answer prepared for a question, and the
  // tension is still expected to succeed.
  VQUT_OPS ops;
  ops.manager = manager;
  ops.medium = m;
  EXPECT_EQ(code_of(VQUT_DoMT(&ops)), 0u);
  // The medium reads on from its beginning.
  EXPECT_EQ(MD_MediumSessionCount(m), 1u);
  MUM_Delete(manager);
}

TEST_F(MediumOps, UnloadReturnsTheMediumToItsSlot) {
  mount_slot(3);
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  EXPECT_EQ(code_of(VQUT_DoLU(&ops_)), 0u);
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  // The pointer is cleared because the medium has left the drive; a later operation must not go on
  // using it.
  EXPECT_EQ(ops_.medium, nullptr);
  EXPECT_EQ(shown_, std::vector<std::string>{"Done\n"});
  // A drive without loader: nothing, no error, no text.
  manager_->current->drive = nullptr;
  shown_.clear();
  EXPECT_EQ(code_of(VQUT_DoLU(&ops_)), 0u);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(MediumOps, ExportFromADriveAndFromASlot) {
  mount_slot(0);
  EXPECT_EQ(code_of(VQUT_DoLE(&ops_)), 0u);
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kMailSlot), nullptr);
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0), nullptr);
  EXPECT_EQ(shown_, std::vector<std::string>{"Done\n"});

  // The only import/export element is full now: the next export fails and
  // is not shown as done.
  auto* request = manager_->current;
  // The same request now names its medium by place instead of by drive: with drive and medium
  // null, the changer and the element address say what to export.
  request->drive = nullptr;
  request->medium = nullptr;
  request->element_valid = 1;
  request->element.changer = loader_->changer;
  request->element.address = EmulatedMedia::kSlot0 + 3;
  shown_.clear();
  EXPECT_EQ(code_of(VQUT_DoLE(&ops_)), AL_ERR_NO_EMPTY_SLOT);
  EXPECT_EQ(shown_, std::vector<std::string>{"Error\n"});

  // A medium outside the storage elements is not exported.
  request->element.address = EmulatedMedia::kMailSlot;
  shown_.clear();
  EXPECT_EQ(code_of(VQUT_DoLE(&ops_)), VQUT_ERR_NOT_EXPORTED);
  EXPECT_EQ(shown_, std::vector<std::string>{"Error\n"});
}

TEST_F(MediumOps, InventoryWorksEachLoaderOnce) {
  // Both drives belong to the one loader; an entry with a flag byte set is
  // skipped.
  std::vector<AUTOLOADER*> done;
  // The flag is set on a copy, so the manager's own entry stays unflagged for the calls below.
  MUM_DEVICE flagged = manager_->devices[0];
  flagged.reserved[1] = 1;
  EXPECT_EQ(code_of(VQUT_InventoryLoader(&flagged, manager_, &done)), 0u);
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(code_of(VQUT_DoLI(&ops_)), 0u);
  EXPECT_EQ(shown_, std::vector<std::string>{"Done\n"});
  // The list is handed from call to call and remembers the loaders already worked. The first drive
  // adds the loader, and the second finds it there and adds nothing.
  for (const MUM_DEVICE& d : manager_->devices)
    EXPECT_EQ(code_of(VQUT_InventoryLoader(&d, manager_, &done)), 0u);
  EXPECT_EQ(done, std::vector<AUTOLOADER*>{loader_});
}

namespace {

// Builds small databases record by record and reads them back. A session record joins the others
// by number: it holds the id of its medium and the id of its volume, and these links decide what a
// forgotten medium takes with it.
class ForgetMedium : public qv::testing::ControlDatabase {
 protected:
  void add_medium(std::uint16_t id, const char* tag, const char* name) {
    qv::CdbRecordPtr m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    std::uint8_t* image = m->current->data;
    // The image is cleared first, so fields not set below are zero and not left over from the
    // buffer.
    std::memset(image, 0, dbmedia::kSize);
    qv::put_le16(image + dbmedia::kId, id);
    qv::put_record_text(image, dbmedia::kPrefix, 8, tag);
    qv::put_record_text(image, dbmedia::kLabel, 36, name);
    ASSERT_EQ(write(m.get()), 0u);
  }
  void add_volume(std::int16_t id) {
    qv::CdbRecordPtr v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    std::uint8_t* image = v->current->data;
    // Clearing the image also clears the flags, so a forgotten mark found later was set by the
    // code under test.
    std::memset(image, 0, dbvolume::kSize);
    qv::put_le16(image + dbvolume::kId, static_cast<std::uint16_t>(id));
    qv::put_le16(image + dbvolume::kSequence, static_cast<std::uint16_t>(id));
    ASSERT_EQ(write(v.get()), 0u);
  }
  // The medium's id comes first, then the session's own, then the volume's. All are integers, so
  // swapped arguments would still compile. No volume record needs to exist for the number given.
  void add_session(std::uint16_t media, std::uint16_t id, std::int16_t volume) {
    qv::CdbRecordPtr s(DBSESSION_New(db_, CDB_KEY_SESSION));
    std::uint8_t* image = s->current->data;
    std::memset(image, 0, dbsession::kSize);
    qv::put_le16(image + dbsession::kId, id);
    qv::put_le16(image + dbsession::kMediaId, media);
    qv::put_le16(image + dbsession::kVolumeId, static_cast<std::uint16_t>(volume));
    ASSERT_EQ(write(s.get()), 0u);
  }
  bool has_medium(std::uint16_t id) {
    qv::CdbRecordPtr m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    std::memset(m->current->data, 0, dbmedia::kSize);
    // The search takes its key from the record's image, so the id has to be in place before the
    // call.
    qv::put_le16(m->current->data + dbmedia::kId, id);
    return consume(DBREC_Search(m.get(), DBKEY_Find, qv::cdb_no_next)) == 0;
  }
  // Walks all session records from the first and keeps the ids of those on the given medium, in
  // the order of the walk.
  std::vector<std::uint16_t> sessions_of(std::uint16_t media) {
    std::vector<std::uint16_t> out;
    qv::CdbRecordPtr s(DBSESSION_New(db_, CDB_KEY_SESSION));
    EXPECT_EQ(
        consume(DBREC_ForEach(
            s.get(), DBREC_FROM_FIRST,
            [](DBREC* r, void* const* args) -> ERRREC* {
              // The callback captures nothing; what it needs arrives through args in the order
              // passed below, the medium's id first and the result list second. The count given
              // there has to match.
              const std::uint8_t* d = r->current->data;
              if (qv::get_le16(d + dbsession::kMediaId) == *static_cast<std::uint16_t*>(args[0]))
                static_cast<std::vector<std::uint16_t>*>(args[1])->push_back(
                    qv::get_le16(d + dbsession::kId));
              return nullptr;
            },
            2, static_cast<void*>(&media), static_cast<void*>(&out))),
        0u);
    return out;
  }
  // The volume must exist: a failed search fails the test, where has_medium just answers false.
  std::uint8_t volume_flags(std::int16_t id) {
    qv::CdbRecordPtr v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(id));
    EXPECT_EQ(consume(DBREC_Search(v.get(), DBKEY_Find, qv::cdb_no_next)), 0u);
    return v->current->data[dbvolume::kFlags];
  }
  static MEDIA_LABEL label(const char* tag, const char* name) {
    // The label starts zeroed, and each text is cut to its field if too long and stays terminated.
    MEDIA_LABEL l{};
    std::snprintf(l.tag, sizeof l.tag, "%s", tag);
    std::snprintf(l.name, sizeof l.name, "%s", name);
    return l;
  }
  std::vector<std::uint32_t> reported_;
  // Keeps the code of the first record only and then deletes the chain, which the callback owns.
  std::function<void(ERRREC*)> report_ = [this](ERRREC* e) {
    reported_.push_back(e->code);
    EH_Delete(e);
  };
};

}  // namespace

// Medium 3 has sessions 1 and 2 on volumes 20 and 21; medium 4 has session 3 on volume 22 and must
// stay as it is. Session 3 shares its number with the forgotten medium, so deleting by the wrong
// id would show.
TEST_F(ForgetMedium, SessionsGoAndTheirResourcesAreMarked) {
  add_medium(3, "{SIDNA}", "MONDAY");
  add_medium(4, "{SIDNA}", "TUESDAY");
  add_volume(20);
  add_volume(21);
  add_volume(22);
  add_session(3, 1, 20);
  add_session(3, 2, 21);
  add_session(4, 3, 22);
  // The class tag is compared without case; the name exactly.
  ASSERT_EQ(consume(VQUT_ForgetInDatabase(db_, label("{sidna}", "MONDAY"), report_)), 0u);
  EXPECT_FALSE(has_medium(3));
  EXPECT_TRUE(has_medium(4));
  // There is one report for the medium, not one for each of its two sessions.
  EXPECT_EQ(reported_, std::vector<std::uint32_t>{DB_ERR_MEDIUM_FORGOTTEN});
  EXPECT_TRUE(sessions_of(3).empty());
  EXPECT_EQ(sessions_of(4), std::vector<std::uint16_t>{3});
  // The volumes are marked, not deleted: their records can still be found after the sessions are
  // gone.
  EXPECT_EQ(volume_flags(20) & dbvolume::kForgotten, dbvolume::kForgotten);
  EXPECT_EQ(volume_flags(21) & dbvolume::kForgotten, dbvolume::kForgotten);
  EXPECT_EQ(volume_flags(22) & dbvolume::kForgotten, 0);
}

TEST_F(ForgetMedium, AnUnknownMediumIsNoError) {
  add_medium(3, "{SIDNA}", "MONDAY");
  add_session(3, 1, 20);
  // Another class, another name: nothing changes.
  EXPECT_EQ(consume(VQUT_ForgetInDatabase(db_, label("{SIDDP}", "MONDAY"), report_)), 0u);
  // "MONDAY2" begins with the stored name, so a comparison of the beginning alone would not tell
  // the two apart.
  EXPECT_EQ(consume(VQUT_ForgetInDatabase(db_, label("{SIDNA}", "MONDAY2"), report_)), 0u);
  EXPECT_TRUE(has_medium(3));
  EXPECT_EQ(sessions_of(3), std::vector<std::uint16_t>{1});
  EXPECT_TRUE(reported_.empty());
}

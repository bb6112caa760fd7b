// The autoloader library against an emulated changer with two emulated
// drives: elements, moves into drives with the label read from the medium,
// returns, cleaning, export, inventory and the ordinal table.
#include "drivers/corvitch/autoloader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "scsi/media_changer.h"

using namespace qv::fenmoth;
using qv::fenmoth::testing::EmulatedMedia;

namespace {

// Turns a returned error record into its bare code, so a test can compare it with a constant in
// one expression.
std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// Each test gets a new fixture: its own emulated media, a loader opened on the media's drive list
// and both drives attached to it. No test sees where another one left a medium.
class Autoloader : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.stock_library();
    // A null record means success. On failure the assertion prints the record's code, which tells
    // more than a non-null pointer.
    ERRREC* e = AL_OpenLoader(media_.list_, AL_LoaderValue(), EmulatedMedia::kChangerTarget, 0, 0,
                              &loader_);
    ASSERT_EQ(e, nullptr) << e->code;
    ASSERT_EQ(AL_AttachDrive(loader_, media_.drive(0)), nullptr);
    ASSERT_EQ(AL_AttachDrive(loader_, media_.drive(1)), nullptr);
    // Attaching also sets the loader in the drive's own record, which is where MD_DriveLoader
    // reads it.
    EXPECT_EQ(MD_DriveLoader(media_.list_, media_.drive(0)), loader_);
  }

  // Copies the elements out while the callback runs, so the tests hold values and need not rely on
  // the pointers afterwards. It uses EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  std::vector<LOADER_ELEMENT> elements() {
    std::vector<LOADER_ELEMENT> out;
    EXPECT_EQ(AL_EachElement(
                  loader_,
                  [](void* d, LOADER_ELEMENT* e) {
                    static_cast<std::vector<LOADER_ELEMENT>*>(d)->push_back(*e);
                  },
                  &out),
              nullptr);
    return out;
  }

  EmulatedMedia media_{2, "exabyte-exb-210"};
  AUTOLOADER* loader_ = nullptr;
};

}  // namespace

TEST_F(Autoloader, ElementsBeforeAndAfterAnInventory) {
  // A second open on the list answers 0x140007 with the same loader.
  AUTOLOADER* again = nullptr;
  EXPECT_EQ(code_of(AL_OpenLoader(media_.list_, AL_LoaderValue(), EmulatedMedia::kChangerTarget, 0,
                                  0, &again)),
            MD_ERR_LOADER_OPEN);
  EXPECT_EQ(again, loader_);

  auto before = elements();
  ASSERT_GE(before.size(), 4u);
  EXPECT_EQ(before[0].address, EmulatedMedia::kSlot0);
  EXPECT_EQ(before[0].full, 1u);
  EXPECT_EQ(before[0].unknown_status, 1u);  // nothing known yet of its label
  EXPECT_EQ(before[2].cleaning, 1u);        // its bar code says so
  EXPECT_EQ(before[2].unknown_status, 0u);
  EXPECT_EQ(before[4].full, 0u);

  // A visited medium leaves its label text, "blank" when its label code is not zero, or "none"
  // when the callback gets no medium.
  std::vector<std::string> seen;
  ASSERT_EQ(AL_Inventory(
                loader_, 0, 0, 0,
                [](void* d, std::uint32_t*, MEDIA_VOLUME* m) {
                  static_cast<std::vector<std::string>*>(d)->push_back(
                      m ? (m->label_code ? "blank" : m->label.label_text) : "none");
                },
                &seen),
            nullptr);
  // The slots are visited in rising order. The cleaning medium in slot 2 gives no entry, so slots
  // 0, 1 and 3 make three.
  EXPECT_EQ(seen, (std::vector<std::string>{"{SIDNA}MONDAY", "blank", "{SIDNA}TUESDAY"}));
  auto after = elements();
  EXPECT_EQ(after[0].label_known, 1u);
  EXPECT_STREQ(after[0].label_text, "{SIDNA}MONDAY");
  EXPECT_EQ(after[1].label_known, 1u);
  EXPECT_EQ(after[1].blank, 1u);
  EXPECT_STREQ(after[3].label_text, "{SIDNA}TUESDAY");
  // Holds for the empty slots too: after an inventory nothing is left unknown.
  for (const auto& e : after) EXPECT_EQ(e.unknown_status, 0u) << e.address;
  // Every medium is back in its slot.
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  EXPECT_FALSE(media_.tapes_[0]->has_medium());
}

TEST_F(Autoloader, MoveIntoADriveReadsTheLabelAndTheLabelFollowsTheMedium) {
  LOADER_ELEMENT* slot = nullptr;
  // Slots count from 0 here, so 3 is the slot that holds TUESDAY.
  ASSERT_EQ(AL_SlotElement(loader_, 3, 1, &slot), nullptr);
  MEDIA_DRIVE* drive = media_.drive(1);
  ASSERT_EQ(AL_MoveIntoDrive(loader_, &drive, slot), nullptr);
  AL_FreeElement(slot);
  // The drive goes in by address, so the call could name another one; the drive asked for is kept.
  EXPECT_EQ(drive, media_.drive(1));
  ASSERT_TRUE(media_.tapes_[1]->has_medium());
  char text[64];
  MD_DriveLabelText(drive, text);
  EXPECT_STREQ(text, "{SIDNA}TUESDAY");
  LOADER_ELEMENT* in_drive = nullptr;
  ASSERT_EQ(AL_DriveElement(loader_, drive, &in_drive), nullptr);
  EXPECT_EQ(in_drive->first, 1u);
  EXPECT_STREQ(in_drive->label_text, "{SIDNA}TUESDAY");
  EXPECT_EQ(AL_ElementDrive(in_drive), drive);
  char tag[33];
  ASSERT_EQ(AL_VolumeTag(in_drive, tag), nullptr);
  EXPECT_STREQ(tag, "VOL003");
  AL_FreeElement(in_drive);

  // Another medium into the same drive: the first goes home first.
  ASSERT_EQ(AL_SlotElement(loader_, 0, 1, &slot), nullptr);
  ASSERT_EQ(AL_MoveIntoDrive(loader_, &drive, slot), nullptr);
  AL_FreeElement(slot);
  MD_DriveLabelText(drive, text);
  EXPECT_STREQ(text, "{SIDNA}MONDAY");
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  ASSERT_EQ(AL_SlotElement(loader_, 3, 1, &slot), nullptr);
  // No inventory ran in this test, so the slot can know this text only because the label went back
  // with the medium from the drive.
  EXPECT_STREQ(slot->label_text, "{SIDNA}TUESDAY");
  AL_FreeElement(slot);

  // Starts at -1 so that a slot number left unset cannot pass for slot 0, where MONDAY came from.
  std::int32_t back = -1;
  ASSERT_EQ(AL_ReturnToSlot(loader_, drive, &back), nullptr);
  EXPECT_EQ(back, 0);
  // Moving an empty slot is refused.
  ASSERT_EQ(AL_SlotElement(loader_, 5, 1, &slot), nullptr);
  EXPECT_EQ(code_of(AL_MoveIntoDrive(loader_, &drive, slot)), AL_ERR_EMPTY_ELEMENT);
  AL_FreeElement(slot);
}

TEST_F(Autoloader, CleaningExportAndFind) {
  LOADER_ELEMENT* cleaning = nullptr;
  // The callback picks the element by setting the flag; here the first one marked as cleaning is
  // expected, in slot 2.
  ASSERT_EQ(AL_FindElement(
                loader_, [](void*, LOADER_ELEMENT* e, std::uint32_t* flag) { *flag = e->cleaning; },
                nullptr, 0, &cleaning),
            nullptr);
  ASSERT_NE(cleaning, nullptr);
  EXPECT_EQ(cleaning->address, EmulatedMedia::kSlot0 + 2u);
  ASSERT_EQ(AL_CleanDrive(loader_, media_.drive(0), cleaning), nullptr);
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kSlot0 + 2), nullptr);  // back home
  AL_FreeElement(cleaning);

  // The export takes the medium from slot 1 to the mail slot. That fills it, so the second export
  // below has nowhere to go.
  ASSERT_EQ(AL_ExportSlot(loader_, 1), nullptr);
  EXPECT_EQ(media_.changer_->held(EmulatedMedia::kSlot0 + 1), nullptr);
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kMailSlot), nullptr);
  EXPECT_EQ(code_of(AL_ExportSlot(loader_, 0)), AL_ERR_NO_EMPTY_SLOT);  // one mail slot
}

// The cancel is set before the inventory starts, and the inventory must still notice it and end
// with the cancel code.
TEST_F(Autoloader, CancelEndsAnInventory) {
  MD_CancelDriveList(media_.list_);
  EXPECT_EQ(code_of(AL_Inventory(loader_, 0, 0, 0, nullptr, nullptr)), MD_ERR_CANCELLED);
}

TEST(AutoloaderTable, OrdinalsAreUnique) {
  // insert() reports false in second for a number already in the set, which exposes an ordinal
  // listed twice.
  std::set<int> seen;
  for (const auto& e : qv::corvitch::kAutoloaderOrdinals)
    EXPECT_TRUE(seen.insert(e.ordinal).second);
  for (int o : {1, 4, 5, 6, 7, 9, 10, 11, 14, 18, 19, 21, 22, 23, 40, 60, 61, 62, 63, 64})
    EXPECT_TRUE(seen.count(o)) << o;
}

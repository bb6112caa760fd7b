// kestrin's media changers against the SCSI device emulator: an emulated
// changer whose drives are emulated tape drives, every changer model built
// from the device table by its INQUIRY data, and the volume-tag table in the
// shared scratch memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "emulators/scsi/media_changer.h"
#include "foundation/clock.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "scsi/changer_models.h"
#include "scsi/kestrin_object.h"
#include "scsi/media_changer.h"
#include "scsi/scratch_memory.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_models.h"
#include "scsi/tests/clock_sleeps.h"

namespace {

namespace emul = qv::emul;

std::vector<std::uint32_t>& g_sleeps = kestrin_test::clock_sleeps();

constexpr std::uint8_t kChangerTarget = 5;
// The fixture doesn't pass these addresses to the emulator, so they must agree with the layout the
// emulated changer has by itself. With ten slots from 0x20, kSlot0 + 9 is 0x29, the last one.
constexpr std::uint32_t kSlot0 = 0x20;
constexpr std::uint32_t kDrive0 = 0x01;
constexpr std::uint32_t kMailSlot = 0x10;

// An emulated changer whose READ ELEMENT STATUS replies a test can spoil.
class SpoilingChanger : public emul::MediaChanger {
 public:
  using emul::MediaChanger::MediaChanger;
  // A plain function pointer, so a test can assign only a lambda without captures. Null leaves
  // replies as they are; a function once set stays in force for later replies until it is
  // replaced.
  void (*spoil)(qv::scsiport::PassThrough& r) = nullptr;
  // The base class answers first, then the hook edits the finished reply in place. Only READ
  // ELEMENT STATUS (0xB8) that ended with good status is touched, so an injected fault still
  // reaches the caller unchanged.
  void execute(qv::scsiport::PassThrough& r, emul::DeviceContext& ctx) override {
    emul::MediaChanger::execute(r, ctx);
    if (spoil && r.cdb[0] == 0xB8 && r.scsi_status == 0) spoil(r);
  }
};

// SetUp brings up the emulator and port, MakeChanger adds the devices and sha_, and Open builds
// mc_ from them. A test that wants more cartridges in place for the first inventory puts them in
// between MakeChanger and Open.
class Changer : public ::testing::Test {
 protected:
  // The port has to be installed before any kestrin object sends a command. Sleeps are sent to the
  // manual clock, so waits of minutes cost no real time and can be measured with slept_ms().
  void SetUp() override {
    emulator_ = std::make_unique<emul::Emulator>(clock_);
    emulator_->add_adapter("qvemul", 7);
    qv::scsiport::install_port(emulator_->port());
    kestrin_test::use_clock_for_sleeps(&clock_);
  }

  // Teardown runs from the user to the used: a changer may have been built with tape_, so it goes
  // first, and both objects go before sha_. The emulator's port is withdrawn last, because the
  // deletions come while it is still installed. Pointers a test never filled are null here.
  void TearDown() override {
    MC_Delete(mc_);
    TDRV_Delete(tape_);
    SHA_Delete(sha_);
    SMEM_Detach();
    kestrin_test::use_clock_for_sleeps(nullptr);
    qv::scsiport::install_port(nullptr);
  }

  // Two tape drives at targets 2 and 3, the changer at 5 with drives 0x01
  // and 0x02, ten slots from 0x20, one mail slot 0x10, the arm at 0.
  void MakeChanger(const std::string& model, std::uint32_t ready_delay_ms = 0) {
    emul::TapeDriveConfig tape;
    tape.model = *emul::find_tape_model("exabyte-exb-8200");
    tape.ready_delay_ms = ready_delay_ms;
    drives_[0] = emulator_->add_tape(0, 2, 0, tape);
    drives_[1] = emulator_->add_tape(0, 3, 0, tape);
    ASSERT_TRUE(drives_[0] && drives_[1]);
    emul::ChangerConfig cfg;
    cfg.model = *emul::find_changer_model(model);
    // The order ties SCSI targets to drive elements: the first entry becomes element 0x01 at
    // target 2, the second element 0x02 at target 3. GetDriveScsiId(0x02) is expected to give 3
    // because of it.
    cfg.drives = {{2, drives_[0]}, {3, drives_[1]}};
    auto changer = std::make_unique<SpoilingChanger>(cfg);
    // The raw pointer is taken before ownership moves into the emulator. It serves to look at and
    // spoil the device, and the fixture must not delete it.
    changer_ = changer.get();
    ASSERT_TRUE(emulator_->add_device(0, kChangerTarget, 0, std::move(changer)));
    // The third value is the tag's sequence number and the last marks a cleaning cartridge. VOL002
    // carries sequence 7 so that a test can tell a number read from the changer from a default of
    // 0.
    ASSERT_TRUE(changer_->put(kSlot0, {home_.sub("a.qvtape"), "VOL001", 0, "", 0, false}));
    ASSERT_TRUE(changer_->put(kSlot0 + 1, {home_.sub("b.qvtape"), "VOL002", 7, "", 0, false}));
    // Starts at 1 so that the check below passes only if SHA_New itself stores 0.
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
  }

  // Builds the changer object the device table chooses for its INQUIRY.
  void Open() {
    std::uint8_t inquiry[SDEV::kInquiryLength] = {};
    std::vector<std::uint8_t> data;
    // The data comes straight from the emulated device and not by a command through the port, so
    // this step adds no INQUIRY to the recorded commands.
    emulator_->with_device(0, kChangerTarget, 0,
                           [&](emul::EmulatedDevice& d) { data = d.inquiry_data(); });
    // The copy is bounded by the shorter of the two buffers, and since inquiry starts zeroed, a
    // short answer leaves its tail zero.
    std::memcpy(inquiry, data.data(), std::min(data.size(), sizeof inquiry));
    // The table closes with an end row, so both a null result and the end row have to be ruled out
    // before the row's constructor is called.
    const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(MC_c_SupportedChangers(), inquiry);
    ASSERT_NE(row, nullptr);
    ASSERT_FALSE(row->is_end());
    mc_ = static_cast<MC*>(row->constructor(kChangerTarget, 0, sha_));
  }

  // Counts over everything recorded since the last clear_recorded(), including what the
  // constructor sent. Callers either clear first or compare with a count taken earlier.
  std::size_t count_sent(std::uint8_t opcode, std::uint8_t target = kChangerTarget) {
    std::size_t n = 0;
    for (const auto& c : emulator_->recorded())
      if (c.target == target && !c.cdb.empty() && c.cdb[0] == opcode) ++n;
    return n;
  }

  qv::testing::ScopedHome home_;
  emul::ManualClock clock_;
  // Declared after clock_ and home_, so it is destroyed before them; the emulator is built on the
  // clock and its cartridges name files under the home.
  std::unique_ptr<emul::Emulator> emulator_;
  emul::TapeDrive* drives_[2] = {};
  SpoilingChanger* changer_ = nullptr;
  SHA* sha_ = nullptr;
  MC* mc_ = nullptr;
  TDRV* tape_ = nullptr;
};

// Turns pairs of hex digits into bytes: "0020 09" gives 00, 20, 09. Blanks may stand only between
// whole bytes, and a single digit left at the end is dropped by the loop's bound.
std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Element status of slot 0x20 holding "VOL001", sequence 0, asked with tags,
// in the three shapes the models' changers report.
std::vector<std::uint8_t> expected_status(bool bar_codes, bool alternate) {
  std::vector<std::uint8_t> d(MC_ELEMENT_STATUS_LENGTH, 0);
  // A descriptor is 12 bytes, and each volume tag adds 36. That gives 12 with no tags, 48 with the
  // primary tag and 84 with both, and so 20, 56 or 92 in the report header, which also counts the
  // 8-byte page header.
  const std::size_t length = 12 + (bar_codes ? 36 : 0) + (alternate ? 36 : 0);
  // Header: first element 0x20, one element, the report's byte count.
  std::vector<std::uint8_t> head = hex("0020 0001 00 0000");
  head.push_back(static_cast<std::uint8_t>(8 + length));
  std::memcpy(d.data(), head.data(), head.size());
  // Storage page header: type 2, then the flags 0x80 for a primary and 0x40 for an alternate tag.
  // The descriptor length and the byte count of all descriptors are equal because one element is
  // reported, and at 84 or less both fit in their low bytes.
  const std::uint8_t page[8] = {
      0x02, static_cast<std::uint8_t>((bar_codes ? 0x80 : 0) | (alternate ? 0x40 : 0)),
      0x00, static_cast<std::uint8_t>(length),
      0x00, 0x00,
      0x00, static_cast<std::uint8_t>(length)};
  std::memcpy(d.data() + 8, page, 8);
  // The 12 bytes start with the element address. Flag byte 0x09 is the full bit 0x01 together with
  // the access bit 0x08; the source element is not marked valid.
  const std::vector<std::uint8_t> desc = hex("0020 09 00 0000 00 00 00 00 0000");
  std::memcpy(d.data() + 16, desc.data(), desc.size());
  if (bar_codes) {
    // The identifier is a 32-byte field padded with blanks. The remaining 4 bytes of the 36 stay
    // zero, which includes the sequence number.
    std::memset(d.data() + 28, ' ', 32);
    std::memcpy(d.data() + 28, "VOL001", 6);
  }
  // Offset 64 is 28 + 36, so it is right only when a primary tag comes before the alternate one.
  // The one row that sets alternate, ide-multi, sets bar_codes too.
  if (alternate) std::memset(d.data() + 64, ' ', 32);
  return d;
}

// The two booleans describe what the emulated changer puts in its reply, while the last three
// describe what the model object says of itself. They can differ: hp-c17 reports no alternate tag,
// yet its object has alternate tags, and ide-multi reports bar codes although its reads_tags is 0.
struct ModelCase {
  const char* emulated;  // the emulator's model
  bool bar_codes;
  bool alternate;
  int io_count;     // import/export count after the inventory
  int total_extra;  // element total minus the map's sum
  int model_flag, reads_tags, has_alternate;
};

class ChangerModels : public Changer, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ChangerModels, BuiltFromTheTableAndReportElementStatusToTheByte) {
  const ModelCase& m = GetParam();
  MakeChanger(m.emulated);
  Open();
  // An ASSERT that fails inside Open leaves only Open, so the pointer is checked again before it
  // is used.
  ASSERT_NE(mc_, nullptr);
  EXPECT_EQ(mc_->first_storage, kSlot0);
  EXPECT_EQ(mc_->storage_count, 10u);
  EXPECT_EQ(mc_->first_data_transfer, kDrive0);
  EXPECT_EQ(mc_->data_transfer_count, 2u);
  EXPECT_EQ(mc_->first_transport, 0u);
  EXPECT_EQ(mc_->import_export_count, static_cast<std::uint32_t>(m.io_count));
  // The map's sum is 1 arm, 10 slots, 1 mail slot and 2 drives. An extra of -1 is converted to
  // unsigned and wraps, so 14u + -1 gives 13 as wanted.
  EXPECT_EQ(mc_->element_count, 14u + m.total_extra);
  EXPECT_EQ(mc_->ModelFlag(), m.model_flag);
  EXPECT_EQ(mc_->ReadsVolumeTags(), m.reads_tags);
  EXPECT_EQ(mc_->HasAlternateTags(), m.has_alternate);
  EXPECT_NE(mc_->tag_table, nullptr);

  // Not initialised, and compared over its full length below. MC_ReadElementStatus therefore has
  // to fill the bytes after the reply with zeros as well.
  std::uint8_t status[MC_ELEMENT_STATUS_LENGTH];
  ASSERT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), 0u);
  const std::vector<std::uint8_t> want = expected_status(m.bar_codes, m.alternate);
  EXPECT_EQ(std::vector<std::uint8_t>(status, status + sizeof status), want);
  // The command as sent: type 2 with the tag bit, element 0x20, one
  // element, allocation 105.
  const auto sent = emulator_->recorded().back();
  EXPECT_EQ(sent.cdb, hex("B8 12 0020 0001 00 000069 00 00"));

  std::uint8_t id = 0;
  ASSERT_EQ(mc_->GetDriveScsiId(kDrive0 + 1, &id), 0u);
  EXPECT_EQ(id, 3);
  // Starts at a value that is neither 0 nor 1, so the check shows that IsFull wrote its answer.
  std::uint32_t full = 7;
  ASSERT_EQ(mc_->IsFull(kSlot0, &full), 0u);
  EXPECT_EQ(full, 1u);
  // MakeChanger fills just 0x20 and 0x21, so 0x22 is the first empty slot.
  ASSERT_EQ(mc_->IsFull(kSlot0 + 2, &full), 0u);
  EXPECT_EQ(full, 0u);
}

// The two ADIC rows expect no import/export element and a total one lower, although the emulated
// layout has a mail slot. A new model needs a row here with the values its object settles on after
// the inventory.
INSTANTIATE_TEST_SUITE_P(
    EveryModel, ChangerModels,
    ::testing::Values(ModelCase{"adic-dat-autochanger", false, false, 0, -1, 1, 0, 0},
                      ModelCase{"adic-vls", false, false, 0, -1, 0, 0, 0},
                      ModelCase{"aiwa-al-17d", false, false, 1, 0, 1, 0, 0},
                      ModelCase{"atl-acl", true, false, 1, 0, 1, 1, 0},
                      ModelCase{"archive-python", false, false, 1, 1, 0, 0, 0},
                      ModelCase{"exabyte-exb-120", true, false, 1, 0, 1, 1, 0},
                      ModelCase{"cipher-tz", false, false, 1, 0, 0, 0, 0},
                      ModelCase{"dilog-sa100", false, false, 1, 0, 1, 0, 0},
                      ModelCase{"exabyte-exb-10i", false, false, 1, 0, 1, 0, 0},
                      ModelCase{"exabyte-exb-210", true, false, 1, 0, 1, 1, 0},
                      ModelCase{"hp-c17", false, false, 1, 0, 0, 0, 1},
                      ModelCase{"hp-c1553", false, false, 1, 0, 0, 0, 0},
                      ModelCase{"ide-multi", true, true, 1, 0, 0, 0, 1},
                      ModelCase{"lago-ls-380l", true, false, 1, 0, 1, 1, 0},
                      ModelCase{"nkk-n-520", false, false, 1, 0, 1, 0, 1},
                      ModelCase{"sony-osl", false, false, 1, 0, 0, 0, 1},
                      ModelCase{"spectra-stl", true, false, 1, 0, 0, 1, 0},
                      ModelCase{"tapewrks-minichanger", false, false, 1, 0, 1, 0, 0},
                      ModelCase{"wangdat-ld4", false, false, 1, 0, 1, 0, 0}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "exabyte-exb-120" becomes
      // "exabyte_exb_120".
      std::string name = info.param.emulated;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST_F(Changer, MoveIntoTheDriveLeavesTheTapeReadableAndTheTagFollows) {
  MakeChanger("aiwa-al-17d");
  Open();
  // This model reads no tags from the changer, so the tag is kept in the shared table. The
  // arguments are element, tag, sequence number, and 1 for the primary or 0 for the alternate tag.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 3, 1), 0u);
  // MoveMedium takes the destination first, then the source, then the invert flag. This call
  // carries the cartridge from slot 0x20 to drive 0x01.
  ASSERT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), 0u);
  EXPECT_TRUE(drives_[0]->has_medium());
  EXPECT_EQ(changer_->held(kSlot0), nullptr);
  ASSERT_NE(changer_->held(kDrive0), nullptr);
  // The command has the opposite order from the call: transport 0000, source 0020, destination
  // 0001.
  EXPECT_EQ(emulator_->recorded().back().cdb, hex("A5 00 0000 0020 0001 00 00 00 00"));

  char tag[33] = {};
  std::uint32_t seq = 0;
  ASSERT_EQ(mc_->ReadVolumeTag(kDrive0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "VOL001");
  EXPECT_EQ(seq, 3u);
  // The record moves with the cartridge and is not copied, so the slot it left has no tag any
  // more.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);
  std::uint32_t home = 0;
  ASSERT_EQ(mc_->GetSourceElement(kDrive0, &home), 0u);
  EXPECT_EQ(home, kSlot0);

  // The drive has the cartridge: write it, read it back.
  tape_ = TDRVexb8200_New(2, 0, sha_);
  (void)SDEV_IsReady(tape_);  // the medium-changed attention
  // The call before this one used up the unit attention raised by the load; this one must find the
  // drive ready before data is written.
  ASSERT_EQ(SDEV_IsReady(tape_), 0u);
  std::vector<std::uint8_t> data(4000), back(4000);
  // The pattern repeats only after 256 bytes, since 7 is odd, so lost or shifted bytes show up in
  // the comparison. Byte 37 is 259 cut to 8 bits, which is 3.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(tape_->Write(data.data(), 4000), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(tape_, 1), 0u);
  ASSERT_EQ(tape_->Rewind(0), 0u);
  ASSERT_EQ(tape_->Read(back.data(), 4000), 0u);
  EXPECT_EQ(back, data);

  // And back home; the next load finds what was written.
  ASSERT_EQ(mc_->MoveMedium(kSlot0, kDrive0, 0), 0u);
  EXPECT_FALSE(drives_[0]->has_medium());
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "VOL001");
  // Loading the other drive shows that the data belongs to the cartridge and not to the drive that
  // wrote it.
  ASSERT_EQ(mc_->MoveMedium(kDrive0 + 1, kSlot0, 0), 0u);
  ASSERT_TRUE(drives_[1]->has_medium());
  // Two objects: the one 4000-byte block and the file mark after it.
  EXPECT_EQ(drives_[1]->medium()->object_count(), 2u);
}

TEST_F(Changer, MoveErrorsMapToChangerCodes) {
  MakeChanger("aiwa-al-17d");
  Open();
  // Slot 0x25 holds nothing, so the source is at fault. In the next call both slots are occupied
  // and the destination is.
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0 + 5, 0), MC_ERR_ELEMENT_EMPTY);
  EXPECT_EQ(mc_->MoveMedium(kSlot0 + 1, kSlot0, 0), MC_ERR_DESTINATION_FULL);
  std::string err;
  // The fault names a target, an opcode and the sense as key/ASC/ASCQ, here an illegal request on
  // MOVE MEDIUM. The move itself is a valid one, so the code returned can come only from mapping
  // that sense.
  auto f = emul::parse_fault("target=5 opcode=0xA5 sense=5/24/80", &err);
  ASSERT_TRUE(f) << err;
  emulator_->add_fault(*f);
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), MC_ERR_INVALID_ELEMENT);
  // CanMove must clear the flag even when it fails: 9 turns into 0 although 0x400 is no element.
  std::uint32_t flag = 9;
  EXPECT_EQ(mc_->CanMove(0x400, kSlot0, &flag), MC_ERR_INVALID_ELEMENT);
  EXPECT_EQ(flag, 0u);
}

TEST_F(Changer, VolumeTagsTableFindQuestionableAndUndefine) {
  MakeChanger("aiwa-al-17d");
  Open();
  EXPECT_EQ(mc_->SetVolumeTag(kSlot0 + 3, "EMPTY", 0, 1), MC_ERR_ELEMENT_EMPTY);
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 1, 1), 0u);
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0 + 1, "VOL002", 1, 1), 0u);
  // The second argument is the element at which the search starts, the last the sequence number,
  // which must match as well. A tag not found gives element 0xFFFFFFFF: sequence 2 was never
  // stored, and a search from 0x22 starts past the match at 0x21.
  MC_FOUND_TAG found = MC_FindVolumeTag(mc_, 0, "VOL002", 1);
  EXPECT_EQ(found.element, kSlot0 + 1);
  EXPECT_EQ(found.primary, 1);
  EXPECT_EQ(found.questionable, 0);
  EXPECT_EQ(MC_FindVolumeTag(mc_, 0, "VOL002", 2).element, 0xFFFFFFFFu);
  EXPECT_EQ(MC_FindVolumeTag(mc_, kSlot0 + 2, "VOL002", 1).element, 0xFFFFFFFFu);

  // The operator takes a cartridge out with the door open: the full slot's
  // tag is questionable, the emptied slot's undefined.
  ASSERT_EQ(mc_->MoveMedium(kSlot0 + 5, kSlot0 + 1, 0), 0u);
  // The cartridge went to 0x25 and comes back, so 0x25 ends empty and its record must not be
  // revived when the tags are marked below.
  ASSERT_EQ(mc_->MoveMedium(kSlot0 + 1, kSlot0 + 5, 0), 0u);
  emulator_->with_device(0, kChangerTarget, 0, [](emul::EmulatedDevice& d) {
    auto& c = static_cast<emul::MediaChanger&>(d);
    c.open_door();
  });
  ASSERT_EQ(MC_SetAllVolTagsQuestionable(mc_), 0u);
  char tag[33];
  std::uint32_t seq = 0;
  // A questionable tag is an error code and an answer at once: the tag and its sequence number are
  // still filled in, so a caller can use them after verifying the cartridge.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_TAG_QUESTIONABLE);
  EXPECT_STREQ(tag, "VOL001");
  EXPECT_EQ(seq, 1u);
  found = MC_FindVolumeTag(mc_, 0, "VOL001", 1);
  EXPECT_EQ(found.element, kSlot0);
  EXPECT_EQ(found.questionable, 1);
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0 + 5, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);

  ASSERT_EQ(MC_UndefineAllTags(mc_), 0u);
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);
  // An address outside the element map is told apart from a valid element without a tag.
  EXPECT_EQ(mc_->ReadVolumeTag(0x400, tag, &seq, 1), MC_ERR_INVALID_ELEMENT);
}

TEST_F(Changer, BarCodesAreReadFromTheChangerAndBlankTagsAreEmpty) {
  MakeChanger("atl-acl");
  // Put in before Open. A bar-code field of 32 blanks has to come back as an empty string with
  // success, not as an error.
  ASSERT_TRUE(
      changer_->put(kSlot0 + 2, {home_.sub("c.qvtape"), std::string(32, ' '), 0, "", 0, false}));
  Open();
  char tag[33];
  ASSERT_EQ(mc_->ReadDeviceVolumeTag(kSlot0 + 1, tag), 0u);
  EXPECT_STREQ(tag, "VOL002");
  std::uint32_t seq = 0;
  // Sequence 7 was given to the cartridge in MakeChanger, and no SetVolumeTag ran here, so it can
  // only come from the element status.
  ASSERT_EQ(MC_ReadTagFromStatus(mc_, kSlot0 + 1, tag, &seq, 1), 0u);
  EXPECT_EQ(seq, 7u);
  ASSERT_EQ(mc_->ReadDeviceVolumeTag(kSlot0 + 2, tag), 0u);
  EXPECT_STREQ(tag, "");
  EXPECT_EQ(MC_ReadTagFromStatus(mc_, kSlot0 + 1, tag, &seq, 0), MC_ERR_NO_VOLUME_TAG);
  // The generic model has no bar-code reader to ask.
  MC_Delete(mc_);
  // Cleared so that TearDown does not delete the same object a second time.
  mc_ = nullptr;
  MC* plain = MCaiwa17d_New(kChangerTarget, 0, sha_);
  EXPECT_EQ(plain->ReadDeviceVolumeTag(kSlot0, tag), MC_ERR_NOT_SUPPORTED);
  MC_Delete(plain);
}

TEST_F(Changer, TagsThatLiveInTheChangerAreSentAndReadBack) {
  MakeChanger("ide-multi");
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "SIDE-A", 4, 1), 0u);
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "SIDE-B", 5, 0), 0u);
  const auto sent = emulator_->recorded().back();
  // SEND VOLUME TAG for element 0x20. Action 0x0B replaces the alternate tag, as the last argument
  // 0 asks, and 0x0028 announces the 40 bytes of data that follow.
  EXPECT_EQ(sent.cdb, hex("B6 00 0020 00 0B 00 00 0028 00 00"));
  ASSERT_EQ(sent.data_out.size(), 40u);
  EXPECT_EQ(std::string(sent.data_out.begin(), sent.data_out.begin() + 6), "SIDE-B");
  // The sequence number is big-endian after the 32-byte identifier and two reserved bytes, so its
  // low byte is at 35.
  EXPECT_EQ(sent.data_out[35], 5);
  char tag[33];
  std::uint32_t seq = 0;
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 0), 0u);
  EXPECT_STREQ(tag, "SIDE-B");
  EXPECT_EQ(seq, 5u);
  // Turned over, the sides change places.
  ASSERT_EQ(mc_->MoveMedium(kSlot0, kSlot0, 1), 0u);
  // SIDE-B was stored as the alternate tag; after the inverting move onto the same element it is
  // read as the primary.
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "SIDE-B");
  std::uint32_t inverted = 0;
  ASSERT_EQ(mc_->IsInverted(kSlot0, &inverted), 0u);
  EXPECT_EQ(inverted, 1u);
  // Undefined in the changer: its field reads blank.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, nullptr, 0, 1), 0u);
  // For tags kept in the changer an undefined tag is a success with an empty string, unlike the
  // shared table, which answers MC_ERR_NO_VOLUME_TAG.
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "");
  std::uint32_t flag = 9;
  // As in MoveMedium the destination comes first: this asks whether the arm at 0 can give to a
  // slot.
  ASSERT_EQ(mc_->CanMove(kSlot0, 0, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(mc_->CanStore(kMailSlot, &flag), 0u);
  EXPECT_EQ(flag, 1u);  // two drives
}

TEST_F(Changer, InvertOnTheSameElementSwapsTheTwoRecords) {
  MakeChanger("hp-c17");
  Open();
  // The emulated changer reports no tags for this model, so both sides live as two records of the
  // shared table.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "FRONT", 1, 1), 0u);
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "BACK", 2, 0), 0u);
  const std::size_t moves = count_sent(0xA5);
  // Same element and no inversion: the records must stay in place, as clearing the source after
  // copying would lose them.
  ASSERT_EQ(MC_MoveTagRecords(mc_, kSlot0, kSlot0, 0), 0u);  // nothing happens
  ASSERT_EQ(mc_->MoveMedium(kSlot0, kSlot0, 1), 0u);
  // Although source and destination are equal, an inverting move does reach the changer, exactly
  // once.
  EXPECT_EQ(count_sent(0xA5), moves + 1);
  char tag[33];
  std::uint32_t seq = 0;
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "BACK");
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 0), 0u);
  EXPECT_STREQ(tag, "FRONT");
  // Marking questionable touches both sets.
  ASSERT_EQ(MC_SetVolTagQuestionable(mc_, kSlot0), 0u);
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_TAG_QUESTIONABLE);
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 0), MC_ERR_TAG_QUESTIONABLE);
  // Preset capabilities: no page 0x1F, and the mail slot cannot give to the arm.
  std::uint32_t flag = 9;
  ASSERT_EQ(mc_->CanMove(0, kMailSlot, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(mc_->CanMove(kDrive0, kSlot0, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  // The low six bits of byte 2 are the page code and the upper two the page control, hence the
  // mask. The answers above must have come without asking the changer for its capabilities page.
  for (const auto& c : emulator_->recorded())
    EXPECT_FALSE(c.cdb[0] == 0x1A && (c.cdb[2] & 0x3F) == 0x1F);
  // A move into the mail slot undefines its tags.
  ASSERT_EQ(mc_->MoveMedium(kMailSlot, kSlot0, 0), 0u);
  EXPECT_EQ(mc_->ReadVolumeTag(kMailSlot, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);
  EXPECT_EQ(mc_->ReadVolumeTag(kMailSlot, tag, &seq, 0), MC_ERR_NO_VOLUME_TAG);
}

TEST_F(Changer, UnitAttentionMidInventoryRunsNoSecondInventory) {
  MakeChanger("aiwa-al-17d");
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 0, 1), 0u);
  // Drops the commands sent while building the object and setting the tag, so the counts below
  // cover just the IsFull call.
  emulator_->clear_recorded();
  emulator_->with_device(0, kChangerTarget, 0, [](emul::EmulatedDevice& d) {
    static_cast<emul::MediaChanger&>(d).open_door();
  });
  // The inventory that the door's attention starts meets another attention
  // while it reads the element map.
  std::string err;
  auto f = emul::parse_fault("target=5 opcode=0x1A sense=6/29/00", &err);
  ASSERT_TRUE(f) << err;
  emulator_->add_fault(*f);
  std::uint32_t full = 0;
  // The attention met during the inventory is handed to the caller and does not start another
  // inventory, which could go on without end while a changer keeps raising them.
  EXPECT_EQ(mc_->IsFull(kSlot0 + 1, &full), SD_ERR_UNIT_ATTENTION);
  // The marker has to be reset on the failing path too; left set, it would make later attentions
  // look as if they came from inside an inventory.
  EXPECT_EQ(mc_->in_inventory, 0u);
  // One inventory: one TEST UNIT READY, one MODE SENSE (it met the second
  // attention, so the old map stays), one INITIALIZE ELEMENT STATUS.
  EXPECT_EQ(count_sent(0x00), 1u);
  EXPECT_EQ(count_sent(0x07), 1u);
  EXPECT_EQ(count_sent(0x1A), 1u);
  EXPECT_EQ(mc_->unit_attention, 0u);
  char tag[33];
  std::uint32_t seq = 0;
  // The opened door makes the tag doubtful even though the inventory it started was cut short.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_TAG_QUESTIONABLE);
  // The element map stayed.
  EXPECT_EQ(mc_->storage_count, 10u);
  ASSERT_EQ(mc_->IsFull(kSlot0 + 1, &full), 0u);
  EXPECT_EQ(full, 1u);
}

TEST_F(Changer, MailSlotAttentionRecoversOneElementAndResendsTheCommand) {
  MakeChanger("aiwa-al-17d");
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 0, 1), 0u);
  emulator_->with_device(0, kChangerTarget, 0, [&](emul::EmulatedDevice& d) {
    static_cast<emul::MediaChanger&>(d).import({home_.sub("m.qvtape"), "MAIL01", 0, "", 0, false});
  });
  // Cleared after the import, so the counts begin with the read that meets the attention.
  emulator_->clear_recorded();
  std::uint32_t full = 0;
  // 28/01 ends in the single-element recovery, then the read goes out again.
  ASSERT_EQ(mc_->IsFull(kMailSlot, &full), 0u);
  EXPECT_EQ(full, 1u);
  EXPECT_EQ(count_sent(0xB8), 3u);  // attention, the inventory's questionable test, again
  char tag[33];
  std::uint32_t seq = 0;
  // An attention from the mail slot concerns that one element, so slot 0x20 keeps a valid tag,
  // where an opened door makes it questionable.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);  // untouched
}

TEST_F(Changer, IllegalRequestRetriesWithAllTypesAndKeepsTheTagBit) {
  MakeChanger("atl-acl");
  Open();
  std::string err;
  auto f = emul::parse_fault("target=5 opcode=0xB8 sense=5/24/00", &err);
  ASSERT_TRUE(f) << err;
  // The fault gives no times field and is spent after one reply, so the second command gets
  // through.
  emulator_->add_fault(*f);
  emulator_->clear_recorded();
  std::uint8_t status[MC_ELEMENT_STATUS_LENGTH];
  ASSERT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), 0u);
  const auto sent = emulator_->recorded();
  ASSERT_EQ(sent.size(), 2u);
  // 0x12 is the tag bit 0x10 with element type 2, storage. The retry sends 0x10: type 0, which
  // means all types, with the tag bit kept, because without it the reply would hold no tags.
  EXPECT_EQ(sent[0].cdb[1], 0x12);
  EXPECT_EQ(sent[1].cdb[1], 0x10);
  // Byte 9 is the flag byte of the page header, and 0x80 says that the primary tag is present.
  EXPECT_EQ(status[9] & 0x80, 0x80);
}

TEST_F(Changer, CleaningCartridgesAreFound) {
  // HP C1553: the changer answers the cleaning move with 30/03.
  MakeChanger("hp-c1553");
  ASSERT_TRUE(changer_->put(kSlot0 + 9, {"", "CLN001", 0, "", 0, true}));
  Open();
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0 + 9, 0), MC_ERR_CLEANING_CARTRIDGE);
  // The cleaning code is an error with the medium still at its source, so the caller need not move
  // anything back.
  EXPECT_NE(changer_->held(kSlot0 + 9), nullptr);
}

TEST_F(Changer, HpC1553TagsBecomeQuestionableWhenItsDriveSawTheMediumChange) {
  MakeChanger("hp-c1553");
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 0, 1), 0u);
  // The drive object the tape device table builds for an HP C1553 drive.
  std::uint8_t inquiry[SDEV::kInquiryLength] = {};
  // INQUIRY keeps the vendor in bytes 8 to 15, the product in 16 to 31 and the revision in 32 to
  // 35, all padded with blanks: 28 bytes from 8. The table match works on these fields.
  std::memset(inquiry + 8, ' ', 28);
  std::memcpy(inquiry + 8, "HP", 2);
  std::memcpy(inquiry + 16, "C1553", 5);
  const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(TDRV_c_SupportedDrives(), inquiry);
  ASSERT_TRUE(row && !row->is_end());
  tape_ = static_cast<TDRV*>(row->constructor(2, 0, sha_));
  std::string err;
  // The drive is at target 2, so the attention reaches the drive object and not the changer; its
  // flag is how the changer object gets to know.
  auto f = emul::parse_fault("target=2 opcode=0x00 sense=6/28/01", &err);
  ASSERT_TRUE(f) << err;
  emulator_->add_fault(*f);
  (void)SDEV_IsReady(tape_);
  std::uint32_t* changed = TDRVc1533_MediaChangedFlag(tape_);
  ASSERT_NE(changed, nullptr);
  ASSERT_EQ(*changed, 1u);
  // The constructor takes over the drive's flag: it marks the tags questionable and resets the
  // flag to 0, so that one medium change is not counted again by a later object.
  MC* second = MChpc15_New(kChangerTarget, 0, sha_, tape_);
  EXPECT_EQ(*changed, 0u);
  char tag[33];
  std::uint32_t seq = 0;
  EXPECT_EQ(second->ReadVolumeTag(kSlot0, tag, &seq, 1), MC_ERR_TAG_QUESTIONABLE);
  // Deleted before tape_, which it was built with and which TearDown frees.
  MC_Delete(second);
  EXPECT_EQ(TDRVc1533_MediaChangedFlag(nullptr), nullptr);
}

TEST_F(Changer, SpectraCleaningMoveIsMarkedAndLeavesTheTable) {
  MakeChanger("spectra-stl");
  ASSERT_TRUE(changer_->put(kSlot0 + 9, {"", "CLEAN01", 0, "", 0, true}));
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0 + 9, "CLEAN01", 0, 1), 0u);
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0 + 9, 0), MC_ERR_CLEANING_CARTRIDGE);
  // The last byte, 0x40, marks the move as a cleaning move. The source 0x0029 is the tenth slot.
  EXPECT_EQ(emulator_->recorded().back().cdb, hex("A5 00 0000 0029 0001 00 00 00 40"));
  char tag[33];
  std::uint32_t seq = 0;
  // With the cleaning code returned, the record stays with the slot and none is made for the
  // drive.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0 + 9, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "CLEAN01");
  EXPECT_EQ(mc_->ReadVolumeTag(kDrive0, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);
  // A data cartridge moves as usual and takes its tag along.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 0, 1), 0u);
  ASSERT_EQ(mc_->MoveMedium(kDrive0 + 1, kSlot0, 0), 0u);
  EXPECT_EQ(mc_->ReadVolumeTag(kDrive0 + 1, tag, &seq, 1), 0u);
}

TEST_F(Changer, AdicVlsSendsACleaningCartridgeBack) {
  MakeChanger("adic-vls");
  ASSERT_TRUE(changer_->put(kSlot0 + 9, {"", "CLN001", 0, "", 0, true}));
  Open();
  // This model opens drive objects of its own while it is built; the first must exist, as the
  // moves below work through the drives.
  ASSERT_NE(static_cast<MCadicVls*>(mc_)->drives[0], nullptr);
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0 + 9, 0), MC_ERR_CLEANING_CARTRIDGE);
  EXPECT_NE(changer_->held(kSlot0 + 9), nullptr);
  // The cleaning cartridge must be out of the drive again and back in its slot when the call
  // returns.
  EXPECT_EQ(changer_->held(kDrive0), nullptr);
  // The lock must be released on the error path as well, or the next move would wait for its
  // time-out.
  EXPECT_EQ(static_cast<MCadicVls*>(mc_)->move_lock.load(), 0);
  // A data cartridge loads, and goes home with the vendor unload first.
  ASSERT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), 0u);
  EXPECT_TRUE(drives_[0]->has_medium());
  ASSERT_EQ(mc_->MoveMedium(kDrive0 + 1, kDrive0, 0), 0u);
  EXPECT_TRUE(drives_[1]->has_medium());
  // Counted at the changer's own target: moving out of drive 0x01 sends the vendor command 0xE5 in
  // addition to the move.
  EXPECT_GE(count_sent(0xE5), 1u);
  EXPECT_EQ(mc_->MoveMedium(kMailSlot, kSlot0 + 1, 0), MC_ERR_NOT_SUPPORTED);
}

TEST_F(Changer, AdicVlsLockTimeOutLeavesTheOtherMovesLock) {
  MakeChanger("adic-vls");
  Open();
  auto* vls = static_cast<MCadicVls*>(mc_);
  vls->move_lock.store(1);  // another thread's move holds it
  g_sleeps.clear();
  const std::uint64_t before = clock_.slept_ms();
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), SD_ERR_BUSY);
  // The wait for the lock is bounded at 300 seconds of clock time, after which the move reports
  // busy.
  EXPECT_EQ(clock_.slept_ms() - before, 300000u);
  // A move that timed out does not own the lock and must leave it at 1; clearing it would let two
  // moves run at once. No MOVE MEDIUM may have gone out either.
  EXPECT_EQ(vls->move_lock.load(), 1);
  EXPECT_EQ(count_sent(0xA5), 0u);
  vls->move_lock.store(0);
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), 0u);
}

TEST_F(Changer, AdicVlsDriveThatNeverBecomesReadyEndsTheWait) {
  MakeChanger("adic-vls");
  Open();
  std::string err;
  // times=-1 makes the fault permanent, so each TEST UNIT READY to the first drive answers not
  // ready and only the limit can end the wait.
  auto f = emul::parse_fault("target=2 opcode=0x00 times=-1 sense=2/04/00", &err);
  ASSERT_TRUE(f) << err;
  emulator_->add_fault(*f);
  const std::uint64_t before = clock_.slept_ms();
  EXPECT_EQ(mc_->MoveMedium(kDrive0, kSlot0, 0), SD_ERR_NOT_READY);
  // 60 waits of 3 seconds make 180000 ms in all.
  EXPECT_EQ(clock_.slept_ms() - before, 60u * 3000u);
}

TEST_F(Changer, AdicInventoryBoundsTheWaitForABecomingReadyDrive) {
  MakeChanger("adic-dat-autochanger", 3600000);
  // The medium goes straight into the drive, past the changer, and starts a ready delay of an
  // hour. That is longer than the inventory may wait.
  ASSERT_TRUE(drives_[0]->insert_medium(home_.sub("x.qvtape"), clock_, nullptr));
  tape_ = TDRVexb8200_New(2, 0, sha_);
  (void)SDEV_IsReady(tape_);
  std::string err;
  // The first inventory finds the mail slot failing after the reset.
  auto f = emul::parse_fault("target=5 opcode=0xB8 sense=4/44/00", &err);
  ASSERT_TRUE(f) << err;
  emulator_->add_fault(*f);
  const std::uint64_t before = clock_.slept_ms();
  mc_ = MCadic_New(kChangerTarget, 0, sha_, tape_);
  // The sleeps lie between the polls, so there is one fewer than MC_MAX_READY_POLLS.
  EXPECT_EQ(clock_.slept_ms() - before, (MC_MAX_READY_POLLS - 1) * 1000u);
  EXPECT_EQ(mc_->import_export_count, 0u);
}

TEST_F(Changer, ElementStatusRepliesAreReadWithinTheirHeaders) {
  MakeChanger("ide-multi");
  Open();
  std::uint8_t status[MC_ELEMENT_STATUS_LENGTH];
  // Headers promising descriptors with both tags, but the descriptors end
  // after 12 bytes.
  changer_->spoil = [](qv::scsiport::PassThrough& r) {
    // Byte 15 ends the page's byte count and byte 7 the report's: 12 for a bare descriptor, 20
    // with the page header. The tag flags and the 84-byte descriptor length still promise more,
    // and the X bytes lie where the two 36-byte tags would be.
    r.data[15] = 12;
    r.data[7] = 20;
    std::memset(r.data + 28, 'X', 72);
  };
  ASSERT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), 0u);
  // The flags are taken out of the copy, so a later reader such as MC_ReadTagFromStatus does not
  // look for tags that the byte counts exclude.
  EXPECT_EQ(status[9] & 0xC0, 0);
  for (std::size_t i = 28; i < sizeof status; ++i) ASSERT_EQ(status[i], 0) << i;
  char tag[33];
  EXPECT_EQ(MC_ReadTagFromStatus(mc_, kSlot0, tag, nullptr, 1), MC_ERR_NO_VOLUME_TAG);
  // No descriptor at all.
  changer_->spoil = [](qv::scsiport::PassThrough& r) {
    // A count of 8 covers the page header and nothing else. The next case clears byte 3 instead,
    // the number of elements.
    r.data[7] = 8;
    r.data[15] = 0;
  };
  EXPECT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), MC_ERR_SHORT_REPLY);
  changer_->spoil = [](qv::scsiport::PassThrough& r) { r.data[3] = 0; };
  EXPECT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), MC_ERR_SHORT_REPLY);
  // Longer than the allocation: the header speaks of more elements.
  changer_->spoil = [](qv::scsiport::PassThrough& r) {
    // Nine elements promise 828 bytes where 105 were asked for. Counts above the allocation are
    // not an error, since the one descriptor that is needed has arrived complete.
    r.data[3] = 9;
    qv::put_be24(r.data + 5, 9 * 92);
    qv::put_be24(r.data + 13, 9 * 84);
  };
  ASSERT_EQ(MC_ReadElementStatus(mc_, kSlot0, status, 1), 0u);
  EXPECT_EQ(status[9] & 0xC0, 0xC0);
  changer_->spoil = nullptr;
}

TEST_F(Changer, ExceptionsGoThroughTheModelsMapping) {
  MakeChanger("exabyte-exb-120");
  Open();
  // 0x8300 is ASC 0x83 with ASCQ 0x00. The exception is recovered from, and the caller still gets
  // success and the full bit.
  changer_->set_exception(kSlot0 + 1, 0x8300);  // vendor class MC-11: full bit still valid
  std::uint32_t full = 0;
  ASSERT_EQ(mc_->IsFull(kSlot0 + 1, &full), 0u);
  EXPECT_EQ(full, 1u);
  // Vendor reinitialisation of one element went out.
  bool seen = false;
  for (const auto& c : emulator_->recorded())
    if (c.cdb[0] == 0xE7) {
      seen = true;
      // The reinitialisation names element 0x0021 and a count of 0001, so the rest of the changer
      // is left alone.
      EXPECT_EQ(c.cdb, hex("E7 01 0021 0000 0001 00 00"));
    }
  EXPECT_TRUE(seen);
  std::uint8_t desc[12] = {};
  // Bytes 4 and 5 of the descriptor are the ASC and ASCQ, which are all the mapping is given here.
  desc[4] = 0x83;
  // The codes don't simply follow the ASCQ: 7 shares a code with 3, and 8 and 9 share one with 1.
  // From 10 on, and for ASC 0x84, the result is MC_ERR_VENDOR_18.
  const std::pair<std::uint8_t, std::uint32_t> table[] = {
      {0, MC_ERR_VENDOR_11}, {1, MC_ERR_VENDOR_12}, {2, MC_ERR_VENDOR_13}, {3, MC_ERR_VENDOR_14},
      {4, MC_ERR_VENDOR_15}, {5, MC_ERR_VENDOR_16}, {6, MC_ERR_VENDOR_17}, {7, MC_ERR_VENDOR_14},
      {8, MC_ERR_VENDOR_12}, {9, MC_ERR_VENDOR_12}, {10, MC_ERR_VENDOR_18}};
  for (auto [ascq, code] : table) {
    desc[5] = ascq;
    EXPECT_EQ(MC_MapVendorException(desc), code) << int(ascq);
  }
  desc[4] = 0x84;
  EXPECT_EQ(MC_MapVendorException(desc), MC_ERR_VENDOR_18);
}

TEST_F(Changer, TagTableOfAnEarlierSmallerPadIsNeverOverrun) {
  MakeChanger("aiwa-al-17d");
  // Another process made this changer's pad for two elements only.
  SDEV* other = SDEV_New(kChangerTarget, 0, sha_);
  // Must come before Open, because the pad made first fixes the size. It outlives the object that
  // made it, and the changer takes the two-record length as it finds it.
  ASSERT_NE(SDEV_MakeScratchPad(other, 2 * MC_TAG_RECORD::kSize), nullptr);
  SDEV_Delete(other);
  Open();
  EXPECT_EQ(mc_->tag_table_length, 2 * MC_TAG_RECORD::kSize);
  // With slots numbered first, 0x20 and 0x21 have records 0 and 1, which is all the pad holds.
  // Drive 0x01 would be record 10.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0 + 1, "VOL002", 0, 1), 0u);
  // The test for an empty element comes before the look into the table, so the missing record is
  // not what gets reported.
  EXPECT_EQ(mc_->SetVolumeTag(kDrive0, "X", 0, 1), MC_ERR_ELEMENT_EMPTY);
  ASSERT_EQ(mc_->MoveMedium(kDrive0, kSlot0 + 1, 0), 0u);
  // The drive has no record: the tag could not follow, and nothing was
  // written past the pad.
  char tag[33];
  std::uint32_t seq = 0;
  EXPECT_EQ(mc_->ReadVolumeTag(kDrive0, tag, &seq, 1), MC_ERR_NO_TAG_TABLE);
  // The slot's record was still cleared by the move, as its cartridge is gone; a tag left there
  // would name one that lies in the drive.
  EXPECT_EQ(mc_->ReadVolumeTag(kSlot0 + 1, tag, &seq, 1), MC_ERR_NO_VOLUME_TAG);
  // Moving back from an element without a record leaves the slot's record
  // as it was rather than writing one that was never read.
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 0, 1), 0u);
  // Called directly, with no cartridge moved, to look at the records alone.
  ASSERT_EQ(MC_MoveTagRecords(mc_, kSlot0, kDrive0, 0), 0u);
  ASSERT_EQ(mc_->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "VOL001");
  // Marking stops at the records the pad has, and a shorter table still counts as success.
  EXPECT_EQ(MC_SetAllVolTagsQuestionable(mc_), 0u);
}

TEST_F(Changer, ASecondObjectFindsTheTagsOfTheFirst) {
  MakeChanger("aiwa-al-17d");
  Open();
  ASSERT_EQ(mc_->SetVolumeTag(kSlot0, "VOL001", 9, 1), 0u);
  MC* second = MCaiwa17d_New(kChangerTarget, 0, sha_);
  // The pad belongs to the device address and not to the object, so both objects share one table
  // and see each other's changes.
  EXPECT_EQ(second->tag_table, mc_->tag_table);
  char tag[33];
  std::uint32_t seq = 0;
  EXPECT_EQ(second->ReadVolumeTag(kSlot0, tag, &seq, 1), 0u);
  EXPECT_STREQ(tag, "VOL001");
  MC_Delete(second);
}

// ---- element ranges without a device --------------------------------------

struct Ranges : ::testing::Test {
  MCmodel* mc = nullptr;
  void SetUp() override {
    // Built with no SHA and no device, so there is no tag table and the ranges are set by hand.
    // The layout is the arm at 0x00, drives 0x08 and 0x09, the mail slot 0x10 and slots 0x20 to
    // 0x23.
    mc = qv::kestrin::new_object<MCmodel>();
    MC_Init(mc, 0, 0, nullptr);
    mc->first_transport = 0;
    mc->transport_count = 1;
    mc->first_storage = 0x20;
    mc->storage_count = 4;
    mc->first_import_export = 0x10;
    mc->import_export_count = 1;
    mc->first_data_transfer = 0x08;
    mc->data_transfer_count = 2;
  }
  // Freed by the counterpart of new_object, as MC_Init attached no device or table.
  void TearDown() override { qv::kestrin::free_object(mc); }
};

TEST_F(Ranges, TypesAndValidity) {
  // An address in no range, such as 0x05 or 0x24, is classed as import/export, whose type code is
  // 3. The type therefore does not show that an element exists; MC_ElementIsValid has to be asked
  // for that.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x00, MC_TYPE_TRANSPORT},     {0x08, MC_TYPE_DATA_TRANSFER}, {0x09, MC_TYPE_DATA_TRANSFER},
      {0x10, MC_TYPE_IMPORT_EXPORT}, {0x20, MC_TYPE_STORAGE},       {0x23, MC_TYPE_STORAGE},
      {0x24, MC_TYPE_IMPORT_EXPORT}, {0x05, MC_TYPE_IMPORT_EXPORT}, {0xFFFFFFFF, 3}};
  for (auto [address, type] : cases) EXPECT_EQ(MCs2_ElementType(mc, address), type) << address;
  EXPECT_TRUE(MC_ElementIsValid(mc, 0x23));
  EXPECT_FALSE(MC_ElementIsValid(mc, 0x24));
  EXPECT_FALSE(MC_ElementIsValid(mc, 0x0A));
}

TEST_F(Ranges, EachElementAndDetection) {
  std::vector<std::uint32_t> seen;
  // The last argument is handed through to the callback, here the address of the vector. The order
  // is storage, drives, arm, mail slot and not by address; tag records are numbered in the same
  // order.
  MC_EachElementDo(
      mc,
      [](MC*, std::uint32_t e, std::uintptr_t u) {
        reinterpret_cast<std::vector<std::uint32_t>*>(u)->push_back(e);
      },
      reinterpret_cast<std::uintptr_t>(&seen));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x20, 0x21, 0x22, 0x23, 0x08, 0x09, 0x00, 0x10}));

  // A nonzero result stops the search and becomes its return value, while at receives the element
  // that gave it, 0x22 here.
  auto record = [](MC*, std::uint32_t e, std::uintptr_t u) -> std::uint32_t {
    auto* v = reinterpret_cast<std::vector<std::uint32_t>*>(u);
    v->push_back(e);
    return e == 0x22 ? 5 : 0;
  };
  // Inside the data transfer range: the lower storage addresses are never
  // visited before the drives.
  seen.clear();
  // The search runs upward by address from the start, jumping the gaps: 0x09, 0x10, then 0x20 to
  // 0x22. It does not wrap round, so the arm at 0x00 and drive 0x08 are left out.
  std::uint32_t at = 0x09;
  EXPECT_EQ(MC_DetectElement(mc, record, reinterpret_cast<std::uintptr_t>(&seen), &at), 5u);
  EXPECT_EQ(at, 0x22u);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x09, 0x10, 0x20, 0x21, 0x22}));
  // Below everything: starts at the lowest range.
  mc->first_transport = 0x30;
  seen.clear();
  at = 0x01;
  EXPECT_EQ(MC_DetectElement(mc, record, reinterpret_cast<std::uintptr_t>(&seen), &at), 5u);
  EXPECT_EQ(seen.front(), 0x08u);
  // Nothing found: 0.
  at = 0x23;
  seen.clear();
  EXPECT_EQ(MC_DetectElement(mc, record, reinterpret_cast<std::uintptr_t>(&seen), &at), 0u);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x23, 0x30}));
}

TEST_F(Ranges, TagIndexWithAndWithoutAlternateTags) {
  // Records are numbered slots 0 to 3, drives 4 and 5, mail slot 6, arm 7; 0x09 is 4 + 1 = 5. An
  // address outside the ranges gives -1, which must not be used as an index.
  EXPECT_EQ(MC_TagIndex(mc, 0x21, 1), 1);
  EXPECT_EQ(MC_TagIndex(mc, 0x09, 1), 5);
  EXPECT_EQ(MC_TagIndex(mc, 0x10, 1), 6);
  EXPECT_EQ(MC_TagIndex(mc, 0x00, 1), 7);
  EXPECT_EQ(MC_TagIndex(mc, 0x24, 1), -1);
  mc->alternate_tags = 1;
  // With alternate tags an element has two neighbouring records, the primary at twice its number
  // and the alternate after it: 5 becomes 10 and 11.
  EXPECT_EQ(MC_TagIndex(mc, 0x09, 1), 10);
  EXPECT_EQ(MC_TagIndex(mc, 0x09, 0), 11);
  MC_TAG_RECORD record;
  EXPECT_EQ(MC_ReadTagRecord(mc, 0x20, 1, &record), MC_ERR_NO_TAG_TABLE);
  EXPECT_EQ(MC_SetAllVolTagsQuestionable(mc), MC_ERR_NO_TAG_TABLE);
}

TEST(ChangerTable, RowsAndPrefixes) {
  const SUPPORTED_DEVICE* table = MC_c_SupportedChangers();
  int rows = 0;
  while (!table[rows].is_end()) ++rows;
  // The end row is not counted. A row added to or taken from the table changes this number.
  EXPECT_EQ(rows, 62);
  auto match = [&](const char* vendor, const char* product) {
    std::uint8_t inquiry[SDEV::kInquiryLength] = {};
    std::memset(inquiry + 8, ' ', 28);
    std::memcpy(inquiry + 8, vendor, std::strlen(vendor));
    std::memcpy(inquiry + 16, product, std::strlen(product));
    return SHA_c_MatchDevice(table, inquiry);
  };
  // The table holds prefixes, so any product beginning with "OSL-" finds the same row. Models of
  // one family may share a constructor, as EXB-10e and EXB-10i do, but EXB-120 and EXB-210 must
  // not.
  EXPECT_EQ(match("SONY", "OSL-9999")->constructor, match("SONY", "OSL-")->constructor);
  EXPECT_EQ(match("EXABYTE", "EXB-10e")->constructor, match("EXABYTE", "EXB-10i")->constructor);
  EXPECT_NE(match("EXABYTE", "EXB-120")->constructor, match("EXABYTE", "EXB-210")->constructor);
  EXPECT_STREQ(match("SPECTRA", "STL-4200")->product(), "STL-");
}

}  // namespace

// kestrin's direct-access devices against an emulated disk: found by the
// scan through the one-row table, formatted, written and read, and every
// command's CDB as the device receives it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulators/scsi/disk.h"
#include "emulators/scsi/emulator.h"
#include "foundation/clock.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "scsi/direct_access.h"

namespace {

namespace emul = qv::emul;

// Drops the library's waits, so the tests spend no real time on them and clock_ does not move
// either.
void no_sleep(std::uint32_t) {}

// Filled by the scan callback: the last device built and the number of matches.
struct Found {
  SDEV* device = nullptr;
  int count = 0;
};

// Each test gets a fresh emulated disk, reached by the same scan a real adapter would go through,
// with its power-on attention already taken.
class DirectAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_ = std::make_unique<emul::Emulator>(clock_);
    emulator_->add_adapter("qvemul", 7);
    emul::DiskConfig cfg;
    cfg.path = home_.sub("disk.img");
    // The tests rely on these values: 400 blocks make 399 the last address, and the medium type is
    // read back as 3.
    cfg.block_count = 400;
    cfg.medium_type = 0x03;
    cfg.removable = true;
    cfg.vendor = "SOMEONE";
    cfg.product = "ANY DISK";
    ASSERT_TRUE(emulator_->add_device(0, 4, 0, std::make_unique<emul::Disk>(cfg)));
    qv::scsiport::install_port(emulator_->port());
    qv::set_sleep_hook(no_sleep);
    // Starts nonzero, so the check passes only if SHA_New stores a 0.
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
    Found found;
    ASSERT_EQ(
        SHA_ScanForDevices(
            sha_, DAD_c_SupportedDrives(),
            [](void* user, const SUPPORTED_DEVICE* row, SHA* a, int t, int l, const std::uint8_t*) {
              auto* f = static_cast<Found*>(user);
              ++f->count;
              f->device = row->constructor(t, l, a);
            },
            &found, 0),
        0u);
    ASSERT_EQ(found.count, 1);
    dad_ = static_cast<DAD*>(found.device);
    // The first command meets the power-on attention. Taking it here lets the tests start from a
    // ready device.
    EXPECT_EQ(SDEV_IsReady(dad_), SD_ERR_POWER_ON_RESET);
    emulator_->clear_recorded();
  }

  // The device goes before the adapter it was built on; the sleep hook and the port are global and
  // must not outlast the fixture.
  void TearDown() override {
    DAD_Delete(dad_);
    SHA_Delete(sha_);
    qv::set_sleep_hook(nullptr);
    qv::scsiport::install_port(nullptr);
  }

  // Needs at least one recorded command, as back() on an empty list is undefined.
  std::vector<std::uint8_t> last_cdb() { return emulator_->recorded().back().cdb; }

  qv::testing::ScopedHome home_;
  emul::ManualClock clock_;
  std::unique_ptr<emul::Emulator> emulator_;
  SHA* sha_ = nullptr;
  DAD* dad_ = nullptr;
};

TEST_F(DirectAccess, FormattedWrittenAndRead) {
  std::vector<std::uint8_t> block(512 * 3);
  // The 9s show that a failed capacity query resets the last block to 0 instead of leaving it.
  std::uint32_t last = 9, length = 9;
  EXPECT_EQ(DAD_Capacity(dad_, &last, &length), SD_ERR_MEDIUM);  // never formatted
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(dad_->Read(block.data(), 512, 0, 1), SD_ERR_MEDIUM);

  ASSERT_EQ(dad_->Format(), 0u);
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x04, 0, 0, 0, 0, 0}));
  ASSERT_EQ(DAD_Capacity(dad_, &last, &length), 0u);
  EXPECT_EQ(last, 399u);
  EXPECT_EQ(length, 512u);

  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_EQ(dad_->Write(block.data(), 1024, 300, 2, 1), 0u);
  // Block 300 is 0x012C, in bytes 4 and 5. A last argument of 1 gives the ten-byte WRITE; the 0
  // below gives the six-byte one.
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x2A, 0, 0, 0, 0x01, 0x2C, 0, 0, 2, 0}));
  ASSERT_EQ(dad_->Write(block.data() + 1024, 512, 7, 1, 0), 0u);
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x0A, 0, 0, 7, 1, 0}));

  std::vector<std::uint8_t> back(1024);
  ASSERT_EQ(dad_->Read(back.data(), 1024, 300, 2), 0u);
  // The six-byte READ carries the address in bytes 1-3 and the count in byte 4.
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x08, 0, 0x01, 0x2C, 2, 0}));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), block.begin()));
  ASSERT_EQ(dad_->Read(back.data(), 512, 7, 1), 0u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, block.begin() + 1024));

  ASSERT_EQ(DAD_Erase(dad_, 300, 16), 0u);
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x2C, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x10, 0}));
  ASSERT_EQ(dad_->Read(back.data(), 512, 300, 1), 0u);
  // Byte 5 was written as 5 * 13 = 65, so a 0 here comes from the erase.
  EXPECT_EQ(back[5], 0);
  // One past the last block, 399.
  EXPECT_EQ(dad_->Read(back.data(), 512, 400, 1), SD_ERR_ILLEGAL_REQUEST);
}

TEST_F(DirectAccess, MediumTypeProtectionStartStopAndEject) {
  std::uint32_t type = 9;
  ASSERT_EQ(dad_->GetMediumType(&type), 0u);
  EXPECT_EQ(type, 3u);
  std::uint32_t wp = 9;
  ASSERT_EQ(DAD_IsWriteProtected(dad_, &wp), 0u);
  EXPECT_EQ(wp, 0u);
  const auto sense = last_cdb();
  // The 12 bytes asked for are the 4-byte header and one 8-byte block descriptor.
  EXPECT_EQ(sense, (std::vector<std::uint8_t>{0x1A, 0, 0, 0, 12, 0}));

  ASSERT_EQ(DAD_Stop(dad_, 0), 0u);
  EXPECT_EQ(last_cdb()[4], 0x00);
  EXPECT_EQ(dad_->GetMediumType(&type), SD_ERR_NOT_READY);
  EXPECT_EQ(type, 0u);
  ASSERT_EQ(DAD_Start(dad_), 0u);
  EXPECT_EQ(last_cdb()[4], 0x01);
  ASSERT_EQ(DAD_Stop(dad_, 1), 0u);
  // The argument 1 sets the load/eject bit, with the start bit clear; plain Stop above sends 0.
  EXPECT_EQ(last_cdb()[4], 0x02);
  ASSERT_EQ(DAD_Start(dad_), 0u);
  ASSERT_EQ(DAD_EjectMedia(dad_, 0), 0u);
  // With argument 0 the eject carries the immediate bit in byte 1.
  EXPECT_EQ(last_cdb(), (std::vector<std::uint8_t>{0x1B, 0x01, 0, 0, 0x02, 0}));
  EXPECT_EQ(SDEV_IsReady(dad_), SD_ERR_NOT_READY);
}

TEST(DirectAccessTable, OneRowMatchesEveryDevice) {
  const SUPPORTED_DEVICE* table = DAD_c_SupportedDrives();
  ASSERT_FALSE(table[0].is_end());
  EXPECT_TRUE(table[1].is_end());
  std::uint8_t inquiry[SDEV::kInquiryLength] = {};
  // Fills vendor, product and revision (8 + 16 + 4 bytes) with a name no real device has, so the
  // match can't depend on it.
  std::memset(inquiry + 8, 'Z', 28);
  EXPECT_EQ(SHA_c_MatchDevice(table, inquiry), &table[0]);
}

}  // namespace

// kestrin against the SCSI device emulator: a tape drive of the emulator is
// found by the scan, identified by its INQUIRY and driven through the tape
// operation table; every sense case the library translates is produced by
// the emulator's own behaviour or by its fault table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "foundation/clock.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_pool.h"
#include "scsi/tests/clock_sleeps.h"

namespace {

namespace emul = qv::emul;

// The library's waits run on the emulator's clock: no real time passes.
std::vector<std::uint32_t>& g_sleeps = kestrin_test::clock_sleeps();

// The fixture builds the whole path from an emulated drive to a TDRV found by a scan. Tests inject
// faults with fault(), then check the library's return code, the commands the emulator recorded
// and the waits in g_sleeps.
class EmulatedTape : public ::testing::Test {
 protected:
  void SetUp() override { SetUpWith({}); }

  // Derived fixtures override SetUp to pass another blank medium or drive model. The drive sits at
  // target 2, LUN 0, with a cartridge already in.
  void SetUpWith(emul::TapeMediumOptions blank, const char* model = "exabyte-exb-8200") {
    emulator_ = std::make_unique<emul::Emulator>(clock_);
    emulator_->add_adapter("qvemul", 7);
    emul::TapeDriveConfig cfg;
    cfg.model = *emul::find_tape_model(model);
    cfg.blank = blank;
    ASSERT_NE(emulator_->add_tape(0, 2, 0, cfg), nullptr);
    std::string err;
    ASSERT_TRUE(emulator_->insert_tape(0, 2, 0, home_.sub("tape.qvtape"), &err)) << err;
    // The library reaches the emulator through this port, so it must be in place before SHA_New
    // and the scan.
    qv::scsiport::install_port(emulator_->port());
    kestrin_test::use_clock_for_sleeps(&clock_);

    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
    pool_ = TDP_New();
    ASSERT_EQ(TDP_AddAll(pool_, TDRV_c_SupportedDrives(), sha_), 0u);
    ASSERT_EQ(pool_->count, 1u);
    ASSERT_EQ(CL_Get(pool_, 0, &drive_), nullptr);
    // The cartridge was just loaded: the first command meets the unit
    // attention of a changed medium.
    EXPECT_EQ(SDEV_IsReady(drive_), SD_ERR_UNIT_ATTENTION);
    // The additional sense code and its qualifier in one number: 0x28 and 0x00, medium changed.
    EXPECT_EQ(drive_->unit_attention_code, 0x2800u);
    // The attention is reported once, so the next command finds the drive ready.
    ASSERT_EQ(SDEV_IsReady(drive_), 0u);
    // Drops the commands of the setup, so the counts in the tests cover only their own; the list
    // of waits is emptied for the same reason.
    emulator_->clear_recorded();
    g_sleeps.clear();
  }

  void TearDown() override {
    // The pool owns the drive and the drive uses the adapter, so the pool has to go first.
    TDP_Delete(pool_);
    SHA_Delete(sha_);
    kestrin_test::use_clock_for_sleeps(nullptr);
    qv::scsiport::install_port(nullptr);
  }

  // Takes a fault line in the emulator's own syntax. A line that does not parse fails the test,
  // but the assertion returns only from this helper.
  void fault(const std::string& line) {
    std::string err;
    auto f = emul::parse_fault(line, &err);
    ASSERT_TRUE(f) << line << ": " << err;
    emulator_->add_fault(*f);
  }

  std::vector<emul::RecordedCommand> recorded() { return emulator_->recorded(); }

  qv::testing::ScopedHome home_;
  emul::ManualClock clock_;
  std::unique_ptr<emul::Emulator> emulator_;
  SHA* sha_ = nullptr;
  TDP* pool_ = nullptr;
  TDRV* drive_ = nullptr;
};

TEST_F(EmulatedTape, ScanFindsTheDriveAndInquiryIdentifiesIt) {
  char vendor[9], product[17];
  EXPECT_EQ(SDEV_VendorName(drive_, vendor), 0u);
  EXPECT_EQ(SDEV_ProductName(drive_, product), 0u);
  EXPECT_STREQ(vendor, "EXABYTE");
  EXPECT_STREQ(product, "EXB-8200");
  int type = 0;
  EXPECT_EQ(SDEV_PeripheralType(drive_, &type), 0u);
  EXPECT_EQ(type, 1);
  EXPECT_TRUE(SDEV_IsLocatedAt(drive_, 2, 0, sha_));
  EXPECT_STREQ(drive_->TechnologyCode(), "ha");
  // The scan's answer was the scan's own: the drive asks once for its cache.
  ASSERT_EQ(recorded().size(), 1u);
  EXPECT_EQ(recorded()[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 66, 0}));
  // A second scan of the unchanged bus adds nothing.
  EXPECT_EQ(TDP_AddAll(pool_, TDRV_c_SupportedDrives(), sha_), 0u);
  // add_found sees a drive at target 2, LUN 0 already and returns before building another. The
  // scan still gives 0 because a row matched.
  EXPECT_EQ(pool_->count, 1u);
}

TEST_F(EmulatedTape, WriteReadSpaceAndRewindVariableBlocks) {
  ASSERT_EQ(drive_->PrepareMedia(), 0u);
  // Size 0 selects variable blocks: Read and Write then count bytes, and each Write makes one
  // block.
  ASSERT_EQ(drive_->SetBlockSize(0), 0u);
  std::vector<std::uint8_t> a(1000, 0xA1), b(3000, 0xB2), c(500, 0xC3);
  ASSERT_EQ(drive_->Write(a.data(), 1000), 0u);
  ASSERT_EQ(drive_->Write(b.data(), 3000), 0u);
  // The tape ends up as 1000 bytes, 3000 bytes, a file mark, 500 bytes and another file mark. The
  // reads and spacing below depend on this order.
  ASSERT_EQ(TDRV_WriteFileMark(drive_, 1), 0u);
  ASSERT_EQ(drive_->Write(c.data(), 500), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(drive_, 1), 0u);
  ASSERT_EQ(drive_->Rewind(0), 0u);

  std::vector<std::uint8_t> buffer(4096, 0xEE);
  ASSERT_EQ(drive_->Read(buffer.data(), 1000), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 1000), a);

  // Asking for more than the block holds: illegal length, residue in the sense.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(drive_->Read(buffer.data(), 4096), TD_ERR_ILLEGAL_LENGTH);
  std::int32_t residue = 0;
  EXPECT_EQ(TDRV_ResidualCount(drive_, &residue), 0u);
  // What was asked for less what the block held: 1096.
  EXPECT_EQ(residue, 4096 - 3000);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3000), b);
  // The buffer held 0xEE beforehand, so the zeros show that the read clears the part it did not
  // fill.
  for (std::size_t i = 3000; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;

  // The read that reports the file mark also passes it, so the next one gets the 500-byte block.
  EXPECT_EQ(drive_->Read(buffer.data(), 4096), TD_ERR_FILEMARK);
  ASSERT_EQ(drive_->Read(buffer.data(), 500), 0u);
  EXPECT_EQ(buffer[0], 0xC3);

  // Back to the near side of the first file mark, then over it again.
  ASSERT_EQ(TDRV_SpaceFileMark(drive_, -1), 0u);
  ASSERT_EQ(TDRV_SpaceFileMark(drive_, 1), 0u);
  ASSERT_EQ(drive_->Read(buffer.data(), 500), 0u);
  EXPECT_EQ(buffer[0], 0xC3);

  ASSERT_EQ(drive_->Rewind(0), 0u);
  // Skips the 1000-byte block, which leaves the 3000-byte one next.
  ASSERT_EQ(drive_->SpaceBlocks(1), 0u);
  ASSERT_EQ(drive_->Read(buffer.data(), 3000), 0u);
  EXPECT_EQ(buffer[0], 0xB2);

  TDRV_STATISTICS stats;
  ASSERT_EQ(drive_->GetStatistics(&stats), 0u);
  // The bytes are added before the division: 4500 / 1024 is 4, where converting each block alone
  // would give 0 + 2 + 0. The figure also has to survive the reads made since.
  EXPECT_EQ(stats.write_amount(), (1000 + 3000 + 500) / 1024u);
}

TEST_F(EmulatedTape, FixedBlocksThroughTheOperationTable) {
  ASSERT_EQ(drive_->SetBlockSize(512), 0u);
  std::uint32_t size = 0;
  ASSERT_EQ(TDRV_BlockSize(drive_, &size), 0u);
  EXPECT_EQ(size, 512u);
  std::vector<std::uint8_t> data(512 * 4);
  // Fills each block with its own number, 1 to 4, so blocks in the wrong order would show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 512 + 1);
  // With fixed blocks the count is in blocks: 4 means 2048 bytes.
  ASSERT_EQ(drive_->Write(data.data(), 4), 0u);
  ASSERT_EQ(drive_->Rewind(0), 0u);
  std::vector<std::uint8_t> back(512 * 4, 0);
  ASSERT_EQ(drive_->Read(back.data(), 4), 0u);
  EXPECT_EQ(back, data);
  const auto cmds = recorded();
  // Without this flag the loop would pass even if no READ had been sent.
  bool saw_read = false;
  for (const auto& cmd : cmds) {
    if (cmd.cdb[0] != 0x08) continue;
    saw_read = true;
    // Byte 1 carries the fixed bit, and the length in bytes 2-4 counts blocks, not bytes.
    EXPECT_EQ(cmd.cdb, (std::vector<std::uint8_t>{0x08, 0x01, 0, 0, 4, 0}));
    EXPECT_EQ(cmd.data_length, 2048u);
  }
  EXPECT_TRUE(saw_read);
  // Reading on into blank tape past the end of data.
  EXPECT_EQ(drive_->Read(back.data(), 4), TD_ERR_BLANK_CHECK);
}

TEST_F(EmulatedTape, BusyTargetIsWaitedOutOnTheClock) {
  fault("opcode=0x00 times=2 action=busy");
  EXPECT_EQ(SDEV_IsReady(drive_), 0u);
  // Two busy answers cost two waits of a second each; the third try goes through, which makes the
  // three commands below.
  EXPECT_EQ(g_sleeps, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_EQ(recorded().size(), 3u);
}

TEST_F(EmulatedTape, PositioningIsSentThreeTimesInAll) {
  fault("opcode=0x11 times=2 action=medium-error");
  // The two injected errors use up two tries. The third reaches the blank tape, and its answer is
  // the one returned.
  EXPECT_EQ(TDRV_SpaceFileMark(drive_, 1), TD_ERR_BLANK_CHECK);  // blank tape: no file mark
  EXPECT_EQ(recorded().size(), 3u);
  emulator_->clear_recorded();
  // With times=-1 the fault does not wear off, so the count of three shows where the library gives
  // up.
  fault("opcode=0x01 times=-1 action=hardware-error");
  EXPECT_EQ(TDRV_RewindCommand(drive_, 0), TD_ERR_HARDWARE_POSITIONING);
  EXPECT_EQ(recorded().size(), 3u);
}

// A drive that lost its block position says so at READ POSITION: the
// library reports the position unknown and leaves the address alone, never
// a block the tape is not at; once rewound, the drive knows it again.
// A 4 mm drive: READ POSITION is its ReadPosition.
class EmulatedDat : public EmulatedTape {
 protected:
  // The base fixture's Exabyte model is replaced because this test needs a drive that answers READ
  // POSITION.
  void SetUp() override { SetUpWith({}, "hp-hp35480"); }
};

TEST_F(EmulatedDat, AnUnknownBlockPositionIsReportedNotTakenForABlock) {
  ASSERT_EQ(drive_->PrepareMedia(), 0u);
  ASSERT_EQ(drive_->SetBlockSize(0), 0u);
  std::vector<std::uint8_t> a(1000, 0xA1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(drive_->Write(a.data(), 1000), 0u);
  TAD here{};
  ASSERT_EQ(drive_->ReadPosition(&here), 0u);
  // Blocks count from 0, so after three writes the tape stands before block 3.
  EXPECT_EQ(here.block_number(), 3u);
  // Every try of the LOCATE meets the positioning error that loses the block.
  fault("opcode=0x2B times=3 action=lost-position");
  TAD block_1{};
  // Partition 0, block 1.
  TAD_LoadBinary(&block_1, 0, 1, 4);
  EXPECT_EQ(drive_->Locate(&block_1), TD_ERR_MEDIUM_POSITIONING);
  // Starts as a copy of the known position, so a failed ReadPosition that wrote to it would be
  // noticed.
  TAD after = here;
  EXPECT_EQ(drive_->ReadPosition(&after), TD_ERR_POSITION_UNKNOWN);
  EXPECT_EQ(after.block_number(), 3u) << "the address is left as it was";
  ASSERT_EQ(drive_->Rewind(0), 0u);
  ASSERT_EQ(drive_->ReadPosition(&after), 0u);
  EXPECT_EQ(after.block_number(), 0u);
}

TEST_F(EmulatedTape, ResetThenPowerOnAttention) {
  fault("opcode=0x00 action=reset");
  EXPECT_EQ(SDEV_IsReady(drive_), SHA_ERR_BUS_FAILURE);
  // Set by hand to show that the power-on attention clears it: after a reset the library must not
  // go on believing the early warning was given.
  drive_->eom_reported = 1;
  EXPECT_EQ(SDEV_IsReady(drive_), SD_ERR_POWER_ON_RESET);
  EXPECT_EQ(drive_->eom_reported, 0u);
  EXPECT_EQ(drive_->unit_attention_code, 0x2900u);
}

// ---- the table of sense cases --------------------------------------------

struct SenseCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  const char* fault;  // emulator fault line, or "" for the emulator's own answer
  std::function<std::uint32_t(TDRV*)> run;
  std::uint32_t code;
};

// Asks for 1024 bytes whatever is on the tape; the file mark, blank tape and short block cases
// rely on that.
std::uint32_t read_one(TDRV* d) {
  std::uint8_t buffer[1024];
  return d->Read(buffer, 1024);
}
std::uint32_t write_one(TDRV* d) {
  std::uint8_t buffer[1024] = {};
  return d->Write(buffer, 1024);
}
// Writes a block first, since a READ on the blank tape would give a blank check with no fault at
// all. A step that fails returns its own code, which then shows up as the wrong result.
std::uint32_t written_then_read(TDRV* d) {
  if (std::uint32_t r = write_one(d)) return r;
  if (std::uint32_t r = d->Rewind(0)) return r;
  return read_one(d);
}
std::uint32_t ready(TDRV* d) { return SDEV_IsReady(d); }

class EmulatedSense : public EmulatedTape, public ::testing::WithParamInterface<SenseCase> {};
TEST_P(EmulatedSense, GivesTheLibraryCode) {
  // An empty line injects nothing; the emulator's own behaviour has to produce the code.
  if (*GetParam().fault) fault(GetParam().fault);
  EXPECT_EQ(GetParam().run(drive_), GetParam().code);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatedSense,
    ::testing::Values(
        SenseCase{"read_medium", "opcode=0x08 action=medium-error", written_then_read,
                  TD_ERR_MEDIUM_READING},
        SenseCase{"read_hardware", "opcode=0x08 action=hardware-error", written_then_read,
                  TD_ERR_HARDWARE_READING},
        SenseCase{"write_medium", "opcode=0x0A action=medium-error", write_one,
                  TD_ERR_MEDIUM_WRITING},
        SenseCase{"write_hardware", "opcode=0x0A action=hardware-error", write_one,
                  TD_ERR_HARDWARE_WRITING},
        SenseCase{"filemark_hardware", "opcode=0x10 action=hardware-error",
                  [](TDRV* d) { return TDRV_WriteFileMark(d, 1); }, TD_ERR_HARDWARE_WRITING},
        SenseCase{"space_medium", "opcode=0x11 times=-1 action=medium-error",
                  [](TDRV* d) { return d->SpaceBlocks(1); }, TD_ERR_MEDIUM_POSITIONING},
        SenseCase{"recovered_write", "opcode=0x0A action=recovered", write_one, 0},
        SenseCase{"conflict", "opcode=0x00 action=conflict", ready, SD_ERR_RESERVATION_CONFLICT},
        SenseCase{"busy_forever", "opcode=0x00 times=-1 action=busy", ready, SD_ERR_BUSY},
        SenseCase{"timeout", "opcode=0x00 action=timeout", ready, SHA_ERR_COMMAND_FAILED},
        SenseCase{"no_medium", "opcode=0x00 action=no-medium", ready, SD_ERR_NOT_READY},
        SenseCase{"becoming_ready", "opcode=0x00 sense=2/04/01", ready, SD_ERR_BECOMING_READY},
        SenseCase{"ready_state_becoming", "opcode=0x00 sense=2/04/01",
                  [](TDRV* d) {
                    // Preset to a value that is not expected, so the call has to store the state
                    // itself.
                    std::uint32_t state = 9;
                    const std::uint32_t r = d->GetReadyState(&state);
                    // The state stands in for the return code when the call succeeds, so this case
                    // fits the same table.
                    return r ? r : state;
                  },
                  TDRV_BECOMING_READY},
        SenseCase{"medium_changed", "opcode=0x00 sense=6/28/00", ready, SD_ERR_UNIT_ATTENTION},
        SenseCase{"power_on", "opcode=0x00 sense=6/29/00", ready, SD_ERR_POWER_ON_RESET},
        SenseCase{"illegal", "opcode=0x00 sense=5/24/00", ready, SD_ERR_ILLEGAL_REQUEST},
        SenseCase{"protected", "opcode=0x0A sense=7/27/00", write_one, SD_ERR_DATA_PROTECT},
        SenseCase{"medium_7020", "opcode=0x00 sense=3/70/20", ready, SD_ERR_MEDIUM_7020},
        SenseCase{"aborted", "opcode=0x00 sense=B/47/00", ready, SD_ERR_ABORTED_COMMAND},
        SenseCase{"vendor_key", "opcode=0x00 sense=9/80/00", ready, SD_ERR_CONDITION_MET},
        SenseCase{"overflow_key", "opcode=0x0A sense=D/00/02", write_one, TD_ERR_VOLUME_OVERFLOW},
        SenseCase{"filemark_read", "",
                  [](TDRV* d) {
                    // Puts a file mark at the start of the tape, so the read after the rewind runs
                    // into it at once.
                    if (std::uint32_t r = TDRV_WriteFileMark(d, 1)) return r;
                    if (std::uint32_t r = d->Rewind(0)) return r;
                    return read_one(d);
                  },
                  TD_ERR_FILEMARK},
        SenseCase{"blank_read", "", read_one, TD_ERR_BLANK_CHECK},
        SenseCase{"short_block_read", "",
                  [](TDRV* d) {
                    // The block is 100 bytes and the read asks for 1024, so the lengths disagree.
                    std::uint8_t block[100] = {};
                    if (std::uint32_t r = d->Write(block, 100)) return r;
                    if (std::uint32_t r = d->Rewind(0)) return r;
                    return read_one(d);
                  },
                  TD_ERR_ILLEGAL_LENGTH}),
    [](const auto& info) { return std::string(info.param.name); });

// A small cartridge: 1 MB with an early-warning zone of 256 KB.
class EmulatedEndOfTape : public EmulatedTape {
 protected:
  // The sizes are bytes: 1u << 20 is 1 MB and 256u << 10 is 256 KB. They must be set before the
  // cartridge is created in SetUpWith.
  void SetUp() override {
    emul::TapeMediumOptions small;
    small.capacity = 1u << 20;
    small.early_warning = 256u << 10;
    SetUpWith(small);
  }
};

TEST_F(EmulatedEndOfTape, EarlyWarningOnceThenOverflow) {
  std::vector<std::uint8_t> block(64 * 1024, 0x33);
  std::uint32_t result = 0;
  // Counts the writes that returned 0; the one that reports a condition is not counted. Both loops
  // share the counter, and the limit of 64 (4 MB) is far past the cartridge, so a missing report
  // ends in a failed check, not an endless loop.
  int writes = 0;
  while ((result = drive_->Write(block.data(), 64 * 1024)) == 0 && writes < 64) ++writes;
  EXPECT_EQ(result, TD_ERR_EARLY_WARNING);
  // The warning zone begins after 1024 - 256 = 768 KB, which is 12 blocks of 64 KB. The bound of
  // 11 allows the write that reaches the zone to be the one that reports it.
  EXPECT_GE(writes, 11);
  // Past the warning writes succeed until the tape is full.
  while ((result = drive_->Write(block.data(), 64 * 1024)) == 0 && writes < 64) ++writes;
  // The warning was given once and did not come back; the next failure is the full tape.
  EXPECT_EQ(result, TD_ERR_VOLUME_OVERFLOW);
  // Rewinding re-arms the warning.
  ASSERT_EQ(drive_->Rewind(0), 0u);
  ASSERT_EQ(TDRV_SpaceFileMark(drive_, 0), 0u);
  EXPECT_EQ(drive_->eom_reported, 0u);
}

}  // namespace

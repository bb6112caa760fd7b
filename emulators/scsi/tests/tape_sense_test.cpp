// Each case drives an emulated tape into one situation and checks the sense
// data the drive reports for it, field by field.
#include <gtest/gtest.h>

#include <functional>

#include "emulator_fixture_support.h"

namespace qv::emul::testing {
namespace {

// One row of the table: setup puts the drive into the situation, command issues the call under
// test, and the rest is the expected reply. The key, code, flags and info count only when status
// is 2, and info only when valid is also true.
struct SenseCase {
  const char* name;
  std::function<void(TapeFixture&)> setup;
  std::function<Reply(TapeFixture&)> command;
  std::uint8_t status;
  std::uint8_t key;
  std::uint16_t code;
  bool filemark, eom, ili, valid;
  std::int32_t info;
  std::uint32_t transferred;
  std::int64_t position_after;  // -1: not checked
};

void nothing(TapeFixture&) {}

// Leaves blocks 0 to 2, a filemark at position 3, end of data at 4, and the tape rewound. A failed
// ASSERT returns from this helper only, so a setup that calls it runs on until the test body
// checks for fatal failures.
void three_blocks_and_mark(TapeFixture& f) {
  ASSERT_EQ(f.set_block(512).status, 0);
  ASSERT_EQ(f.write_fixed(3, 512).status, 0);
  ASSERT_EQ(f.filemarks(1).status, 0);
  ASSERT_EQ(f.rewind().status, 0);
}

// Positions count blocks and filemarks alike, and info is what was asked for minus what was done:
// bytes in variable mode, blocks or marks otherwise.
const SenseCase kCases[] = {
    {"ReadAtEndOfDataIsBlankCheck", nothing, [](TapeFixture& f) { return f.read(100, false, 100); },
     2, key::kBlankCheck, asc::kEndOfData, false, false, false, true, 100, 0, 0},
    {"VariableReadOverFilemark",
     [](TapeFixture& f) {
       // The mark takes position 0. Reading over it moves no data, so the residue is the full 100
       // and the tape stands at 1.
       f.filemarks(1);
       f.rewind();
     },
     [](TapeFixture& f) { return f.read(100, false, 100); }, 2, key::kNoSense, asc::kFilemark, true,
     false, false, true, 100, 0, 1},
    {"ShortBlockIsIllegalLengthWithPositiveResidue",
     [](TapeFixture& f) {
       // 100 bytes asked for minus a 60-byte block leaves 40.
       f.write_variable(60);
       f.rewind();
     },
     [](TapeFixture& f) { return f.read(100, false, 100); }, 2, key::kNoSense, asc::kNone, false,
     false, true, true, 40, 60, 1},
    {"LongBlockIsIllegalLengthWithNegativeResidue",
     [](TapeFixture& f) {
       // 200 minus 300 gives -100. Only 200 bytes arrive, yet the tape moves past the whole block,
       // to position 1.
       f.write_variable(300);
       f.rewind();
     },
     [](TapeFixture& f) { return f.read(200, false, 200); }, 2, key::kNoSense, asc::kNone, false,
     false, true, true, -100, 200, 1},
    {"FixedReadStopsAfterFilemarkWithBlocksLeft", three_blocks_and_mark,
     [](TapeFixture& f) { return f.read(5, true, 5 * 512); }, 2, key::kNoSense, asc::kFilemark,
     true, false, false, true, 2, 3 * 512, 4},
    {"FixedReadWithoutBlockLengthIsIllegal", nothing,
     [](TapeFixture& f) { return f.read(1, true, 512); }, 2, key::kIllegalRequest,
     asc::kInvalidFieldInCdb, false, false, false, false, 0, 0, 0},
    {"MediumErrorAtBlockOne",
     [](TapeFixture& f) {
       // Block 0 arrives (512 bytes) and block 1 fails. The residue of 2 includes the failed
       // block, while the position is already behind it.
       three_blocks_and_mark(f);
       Fault fault;
       fault.block = 1;
       fault.action = Fault::Action::kMediumError;
       f.emulator().add_fault(fault);
     },
     [](TapeFixture& f) { return f.read(3, true, 3 * 512); }, 2, key::kMediumError,
     asc::kUnrecoveredRead, false, false, false, true, 2, 512, 2},
    {"RecoveredErrorStillTransfersEverything",
     [](TapeFixture& f) {
       // The error is reported although all three blocks arrive, so there is no residue and info
       // is not valid.
       three_blocks_and_mark(f);
       f.emulator().add_fault(fault_of("block=2 action=recovered"));
     },
     [](TapeFixture& f) { return f.read(3, true, 3 * 512); }, 2, key::kRecovered,
     asc::kRecoveredData, false, false, false, false, 0, 3 * 512, 3},
    {"WriteProtectedMedium", [](TapeFixture& f) { f.drive().medium()->set_write_protected(true); },
     [](TapeFixture& f) { return f.write_variable(10); }, 2, key::kDataProtect,
     asc::kWriteProtected, false, false, false, false, 0, 0, 0},
    {"WriteIntoEarlyWarningCompletesWithEom", nothing,
     [](TapeFixture& f) { return f.write_variable(9000); }, 2, key::kNoSense, asc::kEndOfMedium,
     false, true, false, true, 0, 9000, 1},
    {"WritePastTheEndIsVolumeOverflow",
     [](TapeFixture& f) { ASSERT_EQ(f.set_block(4096).status, 0); },
     [](TapeFixture& f) { return f.write_fixed(5, 4096); }, 2, key::kVolumeOverflow,
     asc::kEndOfMedium, false, true, false, true, 2, 3 * 4096, 3},
    {"SpaceBlocksStopsPastFilemark", three_blocks_and_mark,
     [](TapeFixture& f) { return f.space(0, 10); }, 2, key::kNoSense, asc::kFilemark, true, false,
     false, true, 7, 0, 4},
    {"SpaceBlocksBackwardStopsBeforeFilemark",
     [](TapeFixture& f) {
       // Going to end of data (4) and writing two blocks puts the tape at 6. Spacing back 5 passes
       // two blocks, then meets the mark at 3 and stops in front of it: -5 + 2 leaves -3.
       three_blocks_and_mark(f);
       f.space(3, 0);
       f.write_fixed(2, 512);
     },
     [](TapeFixture& f) { return f.space(0, -5); }, 2, key::kNoSense, asc::kFilemark, true, false,
     false, true, -3, 0, 3},
    {"SpaceFilemarksIntoEndOfData", three_blocks_and_mark,
     [](TapeFixture& f) { return f.space(1, 3); }, 2, key::kBlankCheck, asc::kEndOfData, false,
     false, false, true, 2, 0, 4},
    {"SpaceBackwardIntoBeginningOfMedium", three_blocks_and_mark,
     [](TapeFixture& f) {
       // From position 2 no mark lies behind, so the move ends at 0 with its one mark still owed,
       // as -1.
       f.space(0, 2);
       return f.space(1, -1);
     },
     2, key::kNoSense, asc::kBeginningOfMedium, false, true, false, true, -1, 0, 0},
    {"SpaceFilemarksBackwardEndsBeforeTheMark",
     [](TapeFixture& f) {
       // Starts at 4, behind the mark. Crossing it backward completes the request, so the status
       // is 0 and the tape stands at 3.
       three_blocks_and_mark(f);
       f.space(3, 0);
     },
     [](TapeFixture& f) { return f.space(1, -1); }, 0, 0, 0, false, false, false, false, 0, 0, 3},
    {"LocateBeyondEndOfData", three_blocks_and_mark,
     [](TapeFixture& f) {
       // Bytes 3 to 6 hold the block address, here 9. The tape stops at end of data, position 4.
       return f.send({0x2B, 0, 0, 0, 0, 0, 9, 0, 0, 0});
     },
     2, key::kBlankCheck, asc::kEndOfData, false, false, false, false, 0, 0, 4},
    {"LocateToAnotherPartitionIsIllegal", three_blocks_and_mark,
     [](TapeFixture& f) {
       // The 0x02 in byte 1 asks for a partition change and byte 8 names partition 1. The refusal
       // comes before any movement, so the position stays 0.
       return f.send({0x2B, 0x02, 0, 0, 0, 0, 1, 0, 1, 0});
     },
     2, key::kIllegalRequest, asc::kInvalidFieldInCdb, false, false, false, false, 0, 0, 0},
    {"NoMediumIsNotReady", [](TapeFixture& f) { f.drive().remove_medium(); },
     [](TapeFixture& f) {
       return f.send({0x00, 0, 0, 0, 0, 0});
     },
     2, key::kNotReady, asc::kMediumNotPresent, false, false, false, false, 0, 0, -1},
    {"UnloadedMediumIsNotReady",
     [](TapeFixture& f) {
       f.send({0x1B, 0, 0, 0, 0, 0});
     },
     [](TapeFixture& f) {
       // The buffer starts as zeros, which the stale-byte check accepts.
       return f.send({0x08, 0, 0, 0, 10, 0}, Direction::kIn, std::vector<std::uint8_t>(10));
     },
     2, key::kNotReady, asc::kMediumNotPresent, false, false, false, false, 0, 0, -1},
    {"UnloadWhileRemovalPrevented",
     [](TapeFixture& f) {
       // Byte 4 set to 1 prevents removal, so the unload that follows must be refused.
       f.send({0x1E, 0, 0, 0, 1, 0});
     },
     [](TapeFixture& f) {
       return f.send({0x1B, 0, 0, 0, 0, 0});
     },
     2, key::kIllegalRequest, 0x5302, false, false, false, false, 0, 0, 0},
    {"UnknownOpcode", nothing,
     [](TapeFixture& f) {
       return f.send({0xE7, 0, 0, 0, 0, 0});
     },
     2, key::kIllegalRequest, asc::kInvalidOpcode, false, false, false, false, 0, 0, 0},
    {"MissingLunOnPresentTarget", nothing,
     [](TapeFixture& f) {
       return f.send({0x00, 0, 0, 0, 0, 0}, Direction::kNone, {}, 2, 1);
     },
     2, key::kIllegalRequest, asc::kLunNotSupported, false, false, false, false, 0, 0, -1},
    {"ResetReportsPowerOnNext", [](TapeFixture& f) { f.drive().reset(); },
     [](TapeFixture& f) {
       return f.send({0x00, 0, 0, 0, 0, 0});
     },
     2, key::kUnitAttention, asc::kPowerOnReset, false, false, false, false, 0, 0, 0},
    {"MediumChangedAfterInsertion",
     [](TapeFixture& f) {
       std::string err;
       f.drive().remove_medium();
       ASSERT_TRUE(f.emulator().insert_tape(0, 2, 0, f.medium_path(), &err)) << err;
     },
     [](TapeFixture& f) {
       return f.send({0x00, 0, 0, 0, 0, 0});
     },
     2, key::kUnitAttention, asc::kMediumChanged, false, false, false, false, 0, 0, 0},
    {"ConfiguredSenseFault",
     [](TapeFixture& f) { f.emulator().add_fault(fault_of("opcode=0x01 sense=4/44/00")); },
     [](TapeFixture& f) { return f.rewind(); }, 2, key::kHardwareError, asc::kInternalFailure,
     false, false, false, false, 0, 0, -1},
    {"PositioningMediumError",
     [](TapeFixture& f) { f.emulator().add_fault(fault_of("opcode=0x2B action=medium-error")); },
     [](TapeFixture& f) {
       // Block 0 is a valid address, so only the fault can make this fail. The code differs from
       // that of a failed read.
       return f.send({0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     },
     2, key::kMediumError, asc::kPositioningError, false, false, false, false, 0, 0, -1},
};

class TapeSense : public ::testing::TestWithParam<SenseCase> {};

TEST_P(TapeSense, ReportsTheSituation) {
  const SenseCase& c = GetParam();
  TapeMediumOptions small;
  // Small enough for one command to reach the end: a 9000-byte block passes 8192 but fits in
  // 16384, while five 4096-byte blocks need 20480 and do not.
  small.capacity = 16 * 1024;
  small.early_warning = 8 * 1024;
  TapeFixture f("exabyte-exb-8200", small);
  f.insert();
  c.setup(f);
  // A fatal failure inside setup ends only setup, so the test has to stop itself here.
  if (::testing::Test::HasFatalFailure()) return;
  Reply r = c.command(f);
  ASSERT_EQ(r.outcome, Outcome::kCompleted);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 2) {
    // Must be an ASSERT, since the lines below index into the sense data.
    ASSERT_EQ(r.sense.size(), 29u);
    // The mask drops the top bit, the valid flag, which is compared separately below.
    EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
    // The additional length counts the bytes after the first eight: 29 - 8 = 21.
    EXPECT_EQ(r.sense[7], 21);
    EXPECT_EQ(r.key(), c.key);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.filemark(), c.filemark);
    EXPECT_EQ(r.eom(), c.eom);
    EXPECT_EQ(r.ili(), c.ili);
    EXPECT_EQ(r.valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(r.info(), c.info);
    }
  } else {
    EXPECT_TRUE(r.sense.empty());
  }
  EXPECT_EQ(r.transferred, c.transferred);
  // Nothing past the transferred length is left from before the call.
  for (std::size_t i = r.transferred; i < r.data.size(); ++i)
    if (r.data[i] != 0 && r.data[i] != 0x5A) {
      ADD_FAILURE() << "stale byte at " << i;
      // One report per case is enough.
      break;
    }
  // The guard must come before the cast, which would turn -1 into a huge unsigned position.
  if (c.position_after >= 0) {
    EXPECT_EQ(f.drive().position(), std::uint64_t(c.position_after));
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TapeSense, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::emul::testing

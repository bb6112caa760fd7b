/*
 * Drives a TDRV against a fake SCSI device and checks both sides: the CDBs and data that go out,
 * and the codes, counters and mode fields that come back. A test queues replies or installs a
 * handler, calls the drive, then reads the adapter's list of sent commands; with neither in place
 * a command succeeds. Tables of cases cover sense translation, mode changes and plain commands.
 * Small subclasses of the drive replace partition count, position and locate, so that erase and
 * partition usage can run without a real tape.
 */
#include "scsi/tape_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "scsi/tests/fake_port_support.h"

namespace {

using kestrin_test::check;
using kestrin_test::FakePortScope;
using kestrin_test::Reply;
using kestrin_test::sense;
namespace port = qv::scsiport;

using Bytes = std::vector<std::uint8_t>;

// Owns one drive at target 2, LUN 0, and points at the fake device at the same address. The two
// must agree, or the replies set up through fake would never reach the drive.
struct TapeFixture : kestrin_test::FakeAdapterFixture {
  TDRV* drive = nullptr;
  kestrin_test::FakeDevice* fake = nullptr;
  void SetUp() override {
    FakeAdapterFixture::SetUp();
    // A fatal assertion in the base SetUp leaves just that function, so it has to be looked for
    // here before sha is used.
    if (HasFatalFailure()) return;
    drive = TDRVexb8200_New(2, 0, sha);
    fake = &scope.adapter().device(2, 0);
  }
  void TearDown() override {
    // Reverse order of SetUp: the drive was built on sha, so it goes before the base class takes
    // down its part.
    TDRV_Delete(drive);
    FakeAdapterFixture::TearDown();
  }
  std::vector<int> opcodes() {
    std::vector<int> ops;
    for (const auto& s : scope.adapter().sent) ops.push_back(s.cdb[0]);
    return ops;
  }
  static Reply data(Bytes bytes) {
    Reply r;
    r.data = std::move(bytes);
    return r;
  }
  // A MODE SENSE answer: 4-byte header and one block descriptor.
  static Bytes mode(std::uint8_t medium_type, std::uint8_t flags, std::uint8_t density,
                    std::uint32_t blocks, std::uint32_t block_length) {
    // The first byte counts the bytes after itself, 11 of the 12, and the 8 is the length of the
    // block descriptor. Block count and block length are big-endian 24-bit fields, so 0x123456
    // becomes 12 34 56 and higher bits are dropped.
    return {0x0B,
            medium_type,
            flags,
            8,
            density,
            static_cast<std::uint8_t>(blocks >> 16),
            static_cast<std::uint8_t>(blocks >> 8),
            static_cast<std::uint8_t>(blocks),
            0,
            static_cast<std::uint8_t>(block_length >> 16),
            static_cast<std::uint8_t>(block_length >> 8),
            static_cast<std::uint8_t>(block_length)};
  }
  // The same bytes as MODE SELECT sends them: mode data length 0.
  static Bytes selected(Bytes b) {
    b[0] = 0;
    return b;
  }
  // REQUEST SENSE answer with an error counter in bytes 16-18 and a
  // remaining capacity in bytes 23-25.
  static Bytes request_sense(std::uint32_t errors, std::uint32_t remaining = 0) {
    Bytes b(29, 0);
    b[0] = 0x70;
    // Additional length counts from byte 8 on: 8 + 21 gives the 29 bytes of the buffer. The drive
    // goes by this value, so a test that shortens the answer must change it too.
    b[7] = 21;
    b[16] = static_cast<std::uint8_t>(errors >> 16);
    b[17] = static_cast<std::uint8_t>(errors >> 8);
    b[18] = static_cast<std::uint8_t>(errors);
    b[23] = static_cast<std::uint8_t>(remaining >> 16);
    b[24] = static_cast<std::uint8_t>(remaining >> 8);
    b[25] = static_cast<std::uint8_t>(remaining);
    return b;
  }
  // Sends a bare command without data straight through ExecuteCommand, so that a case sees the
  // translation for its opcode and nothing that a higher-level method adds.
  std::uint32_t send_opcode(std::uint8_t opcode) {
    SCMD block;
    SCMD_Init(&block, opcode, nullptr, 0);
    return drive->ExecuteCommand(&block);
  }
};

// ---- error translation ---------------------------------------------------

struct ErrorCase {
  const char* name;
  std::uint8_t opcode;
  Bytes sense;
  std::uint32_t code;
  // How often the command goes out before the code is returned: 3 for positioning commands that
  // meet a medium or hardware error, otherwise 1.
  std::size_t sends;
};
class TapeErrors : public TapeFixture, public ::testing::WithParamInterface<ErrorCase> {};
TEST_P(TapeErrors, SenseOfATapeCommandGivesItsCode) {
  const ErrorCase& c = GetParam();
  // A handler rather than a queued reply, because each repeated send must meet the same error; one
  // queued reply would let the second send succeed.
  fake->handler = [&](const port::PassThrough&) { return check(c.sense); };
  EXPECT_EQ(send_opcode(c.opcode), c.code);
  EXPECT_EQ(sent().size(), c.sends);
}
constexpr std::uint8_t kFM = 0x80, kEOM = 0x40, kILI = 0x20;
// The opcode picks the variant of a medium or hardware error: reading, writing, positioning or the
// general code. Blank check counts as success only when the sense is valid and its residue is 0. A
// file mark wins over an illegal length when both bits are set, while on a plain write the file
// mark bit is ignored. The cases ending in "stays" keep the code of the general device layer, and
// an illegal request is not repeated even for SPACE.
INSTANTIATE_TEST_SUITE_P(
    Codes, TapeErrors,
    ::testing::Values(
        ErrorCase{"read_medium", 0x08, sense(0x3, 0x11, 0), TD_ERR_MEDIUM_READING, 1},
        ErrorCase{"write_medium", 0x0A, sense(0x3, 0x0C, 0), TD_ERR_MEDIUM_WRITING, 1},
        ErrorCase{"filemarks_medium", 0x10, sense(0x3), TD_ERR_MEDIUM_WRITING, 1},
        ErrorCase{"select_hardware", 0x15, sense(0x4), TD_ERR_HARDWARE_WRITING, 1},
        ErrorCase{"space_medium", 0x11, sense(0x3), TD_ERR_MEDIUM_POSITIONING, 3},
        ErrorCase{"rewind_medium", 0x01, sense(0x3), TD_ERR_MEDIUM_POSITIONING, 3},
        ErrorCase{"locate_hardware", 0x2B, sense(0x4), TD_ERR_HARDWARE_POSITIONING, 3},
        ErrorCase{"seek_hardware", 0x0C, sense(0x4), TD_ERR_HARDWARE_POSITIONING, 3},
        ErrorCase{"vendor07_medium", 0x07, sense(0x3), TD_ERR_MEDIUM_POSITIONING, 3},
        ErrorCase{"read_hardware", 0x08, sense(0x4), TD_ERR_HARDWARE_READING, 1},
        ErrorCase{"write_hardware", 0x0A, sense(0x4), TD_ERR_HARDWARE_WRITING, 1},
        ErrorCase{"other_medium", 0x12, sense(0x3), TD_ERR_MEDIUM, 1},
        ErrorCase{"other_hardware", 0x1A, sense(0x4), TD_ERR_HARDWARE, 1},
        ErrorCase{"medium_7020_stays", 0x08, sense(0x3, 0x70, 0x20), SD_ERR_MEDIUM_7020, 1},
        ErrorCase{"blank_done", 0x08, sense(0x8, 0, 5, 0, true, 0), 0, 1},
        ErrorCase{"blank_residue", 0x08, sense(0x8, 0, 5, 0, true, 5), TD_ERR_BLANK_CHECK, 1},
        ErrorCase{"blank_invalid", 0x08, sense(0x8, 0, 5, 0, false, 0), TD_ERR_BLANK_CHECK, 1},
        ErrorCase{"recovered", 0x0A, sense(0x1, 0x17, 0), 0, 1},
        ErrorCase{"overflow", 0x0A, sense(0xD), TD_ERR_VOLUME_OVERFLOW, 1},
        ErrorCase{"read_filemark", 0x08, sense(0x0, 0, 1, kFM), TD_ERR_FILEMARK, 1},
        ErrorCase{"space_filemark", 0x11, sense(0x0, 0, 1, kFM), TD_ERR_FILEMARK, 1},
        ErrorCase{"read_filemark_ili", 0x08, sense(0x0, 0, 1, kFM | kILI), TD_ERR_FILEMARK, 1},
        ErrorCase{"read_ili", 0x08, sense(0x0, 0, 0, kILI, true, 10), TD_ERR_ILLEGAL_LENGTH, 1},
        ErrorCase{"read_eom", 0x08, sense(0x0, 0, 2, kEOM), TD_ERR_EARLY_WARNING, 1},
        ErrorCase{"read_plain", 0x08, sense(0x0), SD_ERR_NO_SENSE, 1},
        ErrorCase{"write_plain", 0x0A, sense(0x0, 0, 0, kFM), SD_ERR_NO_SENSE, 1},
        ErrorCase{"filemarks_eom", 0x10, sense(0x0, 0, 2, kEOM), TD_ERR_EARLY_WARNING, 1},
        ErrorCase{"not_ready_stays", 0x00, sense(0x2, 0x3A, 0), SD_ERR_NOT_READY, 1},
        ErrorCase{"illegal_stays", 0x11, sense(0x5, 0x24, 0), SD_ERR_ILLEGAL_REQUEST, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapeFixture, PositioningSucceedsOnTheThirdSend) {
  // Two queued errors use up the first two sends; the third finds the queue empty and succeeds, so
  // the caller never learns of the errors.
  fake->replies.push_back(check(sense(0x3)));
  fake->replies.push_back(check(sense(0x3)));
  EXPECT_EQ(TDRV_SpaceFileMark(drive, 1), 0u);
  EXPECT_EQ(sent().size(), 3u);
}

// LOCATE(10), as the models send it: two medium errors and then success
// give 0, three give TD-8; a first send is not traced at level 2, the
// sends again are, before they go.
std::vector<std::string>* g_tape_traces = nullptr;
// The callback owns the text: it copies the string first and then frees it. The copies go through
// a global because the function is passed as a plain pointer and cannot capture the test's vector.
void keep_tape_trace(std::uintptr_t, char* text, SDEV*) {
  g_tape_traces->push_back(text);
  MEM_Free(text);
}

TEST_F(TapeFixture, LocateIsSentAgainAfterMediumErrorsAndTracedAtLevelTwo) {
  std::vector<std::string> traces;
  g_tape_traces = &traces;
  TDRV_SetTraceLevel(drive, 2, 0, keep_tape_trace, 0);
  auto locate = [&] {
    SCMD block;
    SCMD_Init(&block, 0x2B, nullptr, 0);
    // Puts the value into four bytes from byte 3 on, high byte first: 0x1234 becomes 00 00 12 34
    // in bytes 3 to 6 of the CDB.
    SCMD_LoadCdbWithValue(&block, 0x1234, 3, 4);
    return drive->ExecuteCommand(&block);
  };
  fake->replies.push_back(check(sense(0x3, 0x14, 0)));
  fake->replies.push_back(check(sense(0x3, 0x14, 0)));
  EXPECT_EQ(locate(), 0u);
  EXPECT_EQ(sent().size(), 3u);
  // Three sends leave two traces, one for each repeat.
  EXPECT_EQ(traces.size(), 2u);
  for (const auto& s : sent()) EXPECT_EQ(s.cdb, (Bytes{0x2B, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0}));
  sent().clear();
  traces.clear();
  // The queue is used up by now, so a handler supplies the endless error. The number of sends is
  // limited to three, and the last failure is translated and returned.
  fake->handler = [](const port::PassThrough&) { return check(sense(0x3, 0x14, 0)); };
  EXPECT_EQ(locate(), TD_ERR_MEDIUM_POSITIONING);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(traces.size(), 2u);
  // The pointer refers to a vector local to this test and must not outlive it.
  g_tape_traces = nullptr;
}

// The device reports end of medium on every write, yet the caller sees it once: the first Write
// returns the warning, the next two return 0. Rewind arms it again, so the fourth Write reports it
// anew. Without this a caller would take each later block, which was written, for a new event.
TEST_F(TapeFixture, EarlyWarningOnWritesIsReportedOnceUntilRewind) {
  fake->handler = [](const port::PassThrough& r) {
    if (r.cdb[0] == 0x0A || r.cdb[0] == 0x08) return check(sense(0x0, 0, 2, kEOM));
    return Reply{};
  };
  std::uint8_t block[512] = {};
  EXPECT_EQ(drive->Write(block, 512), TD_ERR_EARLY_WARNING);
  EXPECT_EQ(drive->Write(block, 512), 0u);
  EXPECT_EQ(drive->Write(block, 512), 0u);
  EXPECT_EQ(drive->Rewind(0), 0u);
  EXPECT_EQ(drive->Write(block, 512), TD_ERR_EARLY_WARNING);
  EXPECT_EQ(drive->Write(block, 512), 0u);
  // Reads report it every time.
  EXPECT_EQ(drive->Read(block, 512), TD_ERR_EARLY_WARNING);
  EXPECT_EQ(drive->Read(block, 512), TD_ERR_EARLY_WARNING);
}

// A unit attention with this sense means that the tape may have been changed, so an early warning
// remembered from the old one must not silence the first warning on the new one.
TEST_F(TapeFixture, UnitAttentionClearsTheEarlyWarningFlag) {
  drive->eom_reported = 1;
  fake->replies.push_back(check(sense(0x6, 0x28, 0)));
  EXPECT_EQ(SDEV_IsReady(drive), SD_ERR_UNIT_ATTENTION);
  EXPECT_EQ(drive->eom_reported, 0u);
  EXPECT_EQ(drive->unit_attention, 1u);
}

// Three states in turn: no sense yet, valid sense with 100, and the same 100 without the valid
// bit. The last must fail, which also shows that the earlier residue is not kept and handed out
// again.
TEST_F(TapeFixture, ResidualCountNeedsValidSense) {
  std::int32_t residue = 0;
  EXPECT_EQ(TDRV_ResidualCount(drive, &residue), TD_ERR_NO_RESIDUE);
  fake->replies.push_back(check(sense(0x0, 0, 0, kILI, true, 100)));
  std::uint8_t buffer[1024];
  EXPECT_EQ(drive->Read(buffer, 1024), TD_ERR_ILLEGAL_LENGTH);
  EXPECT_EQ(TDRV_ResidualCount(drive, &residue), 0u);
  EXPECT_EQ(residue, 100);
  fake->replies.push_back(check(sense(0x0, 0, 0, kILI, false, 100)));
  EXPECT_EQ(drive->Read(buffer, 1024), TD_ERR_ILLEGAL_LENGTH);
  EXPECT_EQ(TDRV_ResidualCount(drive, &residue), TD_ERR_NO_RESIDUE);
}

// ---- transfers and counters ----------------------------------------------

TEST_F(TapeFixture, FixedBlockReadSendsBlocksAndCountsKilobytes) {
  // This reply answers the MODE SENSE. The MODE SELECT after it finds the queue empty and is
  // accepted, which is what switches the drive object to fixed blocks.
  fake->replies.push_back(data(mode(0, 0, 0, 0, 512)));
  EXPECT_EQ(drive->SetBlockSize(512), 0u);
  EXPECT_EQ(drive->fixed_block, 1u);
  // A copy, since the list of sent commands is cleared below.
  const auto select = sent().back();
  EXPECT_EQ(select.cdb, (Bytes{0x15, 0x00, 0, 0, 12, 0}));
  EXPECT_EQ(select.data_out, selected(mode(0, 0, 0, 0, 512)));
  sent().clear();

  std::vector<std::uint8_t> buffer(153600);
  // In fixed mode the argument counts blocks, not bytes: 300 is 0x00012C in CDB bytes 2 to 4, with
  // the fixed bit set in byte 1. The transfer is 300 * 512 = 153600 bytes, and the counter rises
  // by 153600 / 1024 = 150.
  EXPECT_EQ(drive->Read(buffer.data(), 300), 0u);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x08, 0x01, 0x00, 0x01, 0x2C, 0x00}));
  EXPECT_EQ(sent()[0].data_length, 153600u);
  EXPECT_EQ(sent()[0].direction, port::Direction::kIn);
  EXPECT_EQ(drive->read_counters.amount, 150u);
}

TEST_F(TapeFixture, SetBlockSizeClearsHeaderAndBlockCountBeforeSelecting) {
  // The sensed values are chosen so that each field to be cleared is nonzero. Medium type 0x13 and
  // the block count go to 0, flags 0x90 lose their top bit and become 0x10, and density 0x15 is
  // kept.
  fake->replies.push_back(data(mode(0x13, 0x90, 0x15, 0x123456, 1024)));
  EXPECT_EQ(drive->SetBlockSize(0), 0u);
  EXPECT_EQ(sent().back().data_out, selected(mode(0, 0x10, 0x15, 0, 0)));
  EXPECT_EQ(drive->fixed_block, 0u);
  EXPECT_EQ(drive->block_length, 0u);
  // A refused MODE SELECT leaves the block mode as it was.
  drive->fixed_block = 1;
  drive->block_length = 1024;
  // The device reports 1024 while 512 is wanted, so the refusal of the MODE SELECT counts as a
  // real failure. The fields of the drive object may change only after the device has accepted the
  // new mode.
  fake->replies.push_back(data(mode(0, 0, 0, 0, 1024)));
  fake->replies.push_back(check(sense(0x5, 0x26, 0)));
  EXPECT_EQ(drive->SetBlockSize(512), SD_ERR_ILLEGAL_REQUEST);
  EXPECT_EQ(drive->block_length, 1024u);
}

// Sense data are read only within the length the device reported: a drive
// that sends 18 bytes has no remaining capacity to tell (unknown), and no
// error counter in bytes 16-18.
struct SenseLengthCase {
  const char* name;
  std::uint8_t additional;  // sense byte 7
  bool remaining_known;
};
class SenseLengths : public TapeFixture, public ::testing::WithParamInterface<SenseLengthCase> {};
TEST_P(SenseLengths, FieldsBeyondTheReportedLengthAreAbsent) {
  const SenseLengthCase& c = GetParam();
  Bytes reply = request_sense(0x000102, 0x001000);
  reply[7] = c.additional;
  // The bytes sent must match the length claimed in byte 7: 8 header bytes plus the additional
  // ones.
  reply.resize(8u + c.additional);
  fake->replies.push_back(data(reply));
  // A start value other than 0 shows that the output is written on failure too.
  std::uint32_t value = 7;
  const std::uint32_t result = drive->GetRemainingCapacity(0, &value);
  if (c.remaining_known) {
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(value, 0x1000u);
  } else {
    EXPECT_EQ(result, TD_ERR_NOT_SUPPORTED) << "unknown, not full";
    EXPECT_EQ(value, 0u);
  }
}
// Remaining capacity fills bytes 23 to 25. An additional length of 17 gives 25 bytes, the last
// being byte 24, so the field is cut and counts as unknown; 18 gives 26 bytes and is the first
// length that holds all of it.
INSTANTIATE_TEST_SUITE_P(Sense, SenseLengths,
                         ::testing::Values(SenseLengthCase{"eighteen_bytes", 10, false},
                                           SenseLengthCase{"up_to_byte_24", 17, false},
                                           SenseLengthCase{"up_to_byte_25", 18, true},
                                           SenseLengthCase{"twenty_nine_bytes", 21, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A target that keeps to the standard refuses MODE SELECT without the
// page-format bit (Illegal Request, invalid field in CDB): the same data go
// once more with the bit; other refusals are not retried; and where the
// drive has the wanted mode already, a refusal does not stop the job.
struct PfCase {
  const char* name;
  std::vector<Reply> selects;  // the answers to the MODE SELECTs, in order
  std::uint32_t block_before;  // the block length the drive has
  std::uint32_t result;
  std::vector<std::uint8_t> byte1;  // CDB byte 1 of each MODE SELECT sent
};
class PageFormat : public TapeFixture, public ::testing::WithParamInterface<PfCase> {};
TEST_P(PageFormat, TheSameDataWithPfOnceWhereTheTargetAsksForIt) {
  const PfCase& c = GetParam();
  // The first reply answers the MODE SENSE and fixes the mode the drive claims to have; the
  // replies queued after it go to the MODE SELECTs.
  fake->replies.push_back(data(mode(0, 0x10, 0x15, 0, c.block_before)));
  for (const Reply& r : c.selects) fake->replies.push_back(r);
  EXPECT_EQ(drive->SetBlockSize(0), c.result);
  std::vector<std::uint8_t> byte1;
  for (const auto& s : sent())
    if (s.cdb[0] == 0x15) {
      byte1.push_back(s.cdb[1]);
      EXPECT_EQ(s.data_out, selected(mode(0, 0x10, 0x15, 0, 0)));
    }
  EXPECT_EQ(byte1, c.byte1);
}
// Only sense 5/24 brings the second attempt with 0x10 in byte 1; 5/26 ends after one. The two
// cases that are refused twice differ in the block length sensed before: with 1024 the refusal is
// returned, with 0, which is the length asked for, the result is 0.
INSTANTIATE_TEST_SUITE_P(
    Standard, PageFormat,
    ::testing::Values(
        PfCase{"accepted", {Reply{}}, 1024, 0u, {0x00}},
        PfCase{"pf_asked_for", {check(sense(0x5, 0x24, 0)), Reply{}}, 1024, 0u, {0x00, 0x10}},
        PfCase{"other_refusal", {check(sense(0x5, 0x26, 0))}, 1024, SD_ERR_ILLEGAL_REQUEST, {0x00}},
        PfCase{"refused_twice",
               {check(sense(0x5, 0x24, 0)), check(sense(0x5, 0x24, 0))},
               1024,
               SD_ERR_ILLEGAL_REQUEST,
               {0x00, 0x10}},
        PfCase{"refused_but_in_that_mode",
               {check(sense(0x5, 0x24, 0)), check(sense(0x5, 0x24, 0))},
               0,
               0u,
               {0x00, 0x10}}),
    [](const auto& info) { return std::string(info.param.name); });

// The MODE SELECT data each mode operation makes of one MODE SENSE answer.
struct ModeCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  std::uint32_t (*run)(TDRV*);
  Bytes selected;
};
class ModeSelects : public TapeFixture, public ::testing::WithParamInterface<ModeCase> {};
TEST_P(ModeSelects, SendTheSensedPageWithTheirChanges) {
  fake->replies.push_back(data(mode(0x13, 0x90, 0x15, 0x123456, 1024)));
  EXPECT_EQ(GetParam().run(drive), 0u);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x1A, 0x00, 0x00, 0, 12, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x15, 0x00, 0, 0, 12, 0}));
  EXPECT_EQ(sent()[1].data_out, selected(GetParam().selected));
}
// All four start from the same sensed page and clear medium type and block count. The block size
// and buffered mode operations also drop the top flag bit, 0x90 to 0x10, or to 0x00 with buffering
// off. SetDensity keeps 0x90 and replaces just the density, 0x15 by 0x8C.
INSTANTIATE_TEST_SUITE_P(
    Operations, ModeSelects,
    ::testing::Values(ModeCase{"block_512", [](TDRV* d) { return d->SetBlockSize(512); },
                               TapeFixture::mode(0, 0x10, 0x15, 0, 512)},
                      ModeCase{"buffered_on", [](TDRV* d) { return d->SetBufferedMode(1); },
                               TapeFixture::mode(0, 0x10, 0x15, 0, 1024)},
                      ModeCase{"buffered_off", [](TDRV* d) { return d->SetBufferedMode(0); },
                               TapeFixture::mode(0, 0x00, 0x15, 0, 1024)},
                      ModeCase{"density", [](TDRV* d) { return d->SetDensity(0x8C); },
                               TapeFixture::mode(0, 0x90, 0x8C, 0, 1024)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapeFixture, RemainingCapacityIsZeroWhenItsTopBitIsSet) {
  // With the top bit of the 24-bit field set the value is taken as nothing left, not as the large
  // number 0x801000. This is a success with 0, unlike the unknown capacity of a short answer.
  fake->replies.push_back(data(request_sense(0, 0x801000)));
  std::uint32_t value = 7;
  EXPECT_EQ(drive->GetRemainingCapacity(0, &value), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x03, 0, 0, 0, 29, 0}));
  // Argument 1 is refused before anything goes out, so the count of sent commands stays at 1.
  EXPECT_EQ(drive->GetRemainingCapacity(1, &value), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(TapeFixture, FailedBlockLimitsGiveZeros) {
  fake->replies.push_back(check(sense(0x5, 0x20, 0)));
  // Both start at 9 so that the zeros prove the outputs are cleared on failure; a caller that
  // ignores the code then sees no leftover limits.
  std::uint32_t minimum = 9, maximum = 9;
  EXPECT_EQ(TDRV_BlockLimits(drive, &minimum, &maximum), SD_ERR_ILLEGAL_REQUEST);
  EXPECT_EQ(minimum, 0u);
  EXPECT_EQ(maximum, 0u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x05, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sent()[0].data_length, 6u);
}

TEST_F(TapeFixture, VariableWriteCountsBytesAndStatisticsReportKilobytes) {
  std::vector<std::uint8_t> buffer(32768, 0x5A);
  // In variable mode the argument is a byte count: 32768 is 0x008000 in CDB bytes 2 to 4, and the
  // fixed bit is 0. The counter holds bytes here, where the fixed-block read above counted
  // kilobytes, and GetStatistics divides: 32768 / 1024 = 32.
  EXPECT_EQ(drive->Write(buffer.data(), 32768), 0u);
  const auto write = sent().back();
  EXPECT_EQ(write.cdb, (Bytes{0x0A, 0x00, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(write.data_out.size(), 32768u);
  EXPECT_EQ(drive->write_counters.amount, 32768u);
  TDRV_STATISTICS stats;
  EXPECT_EQ(drive->GetStatistics(&stats), 0u);
  EXPECT_EQ(stats.write_amount(), 32u);
  EXPECT_EQ(stats.read_amount(), 0u);
  EXPECT_DOUBLE_EQ(stats.f64(16), 3.0);
  EXPECT_DOUBLE_EQ(stats.f64(24), 4.0);
  EXPECT_EQ(stats.u32(32), 1024u);
  EXPECT_EQ(stats.u32(36), 1024u);
  // The tail of the statistics block must be zeroed, not left with whatever the caller's memory
  // held.
  for (std::size_t i = 40; i < 64; ++i) EXPECT_EQ(stats.bytes[i], 0) << i;
}

TEST_F(TapeFixture, EachDirectionChangeFoldsTheOtherDirectionOnce) {
  std::uint32_t next_errors = 0;
  fake->handler = [&](const port::PassThrough& r) {
    // Each REQUEST SENSE gives a higher error count, so the totals show which of the two folds
    // took which answer.
    if (r.cdb[0] == 0x03) return data(request_sense(++next_errors));
    return Reply{};
  };
  std::uint8_t buffer[100];
  EXPECT_EQ(drive->Read(buffer, 100), 0u);
  EXPECT_EQ(drive->Write(buffer, 40), 0u);  // folds the read counters: errors 1
  EXPECT_EQ(drive->Read(buffer, 10), 0u);   // folds the write counters: errors 2
  // One REQUEST SENSE stands at each change of direction, before the new transfer. It has to come
  // first, since the device's error count still belongs to the old direction then. The amount
  // moves into the total at the same moment: 100 read, then 40 written.
  EXPECT_EQ(opcodes(), (std::vector<int>{0x08, 0x03, 0x0A, 0x03, 0x08}));
  EXPECT_EQ(drive->read_counters.total_amount, 100u);
  EXPECT_EQ(drive->read_counters.total_errors, 1u);
  EXPECT_EQ(drive->read_counters.amount, 10u);
  EXPECT_EQ(drive->write_counters.total_amount, 40u);
  EXPECT_EQ(drive->write_counters.total_errors, 2u);
  EXPECT_EQ(drive->write_counters.amount, 0u);
}

TEST_F(TapeFixture, ClearCountersKeepsTotalsAndAsksTheDriveToClear) {
  // The last two values are the total amount and total errors. They must come out unchanged: 50
  // stays 50, so the running values are dropped and not added in.
  drive->read_counters = {5, 6, 0, 0, 50, 60};
  drive->write_counters = {7, 8, 0, 0, 70, 80};
  EXPECT_EQ(drive->ClearCounters(), 0u);
  EXPECT_EQ(drive->read_counters.amount, 0u);
  EXPECT_EQ(drive->write_counters.errors, 0u);
  EXPECT_EQ(drive->read_counters.total_amount, 50u);
  EXPECT_EQ(drive->write_counters.total_errors, 80u);
  ASSERT_EQ(sent().size(), 2u);
  // The top bit in the last CDB byte marks the request to clear; the REQUEST SENSE of a fold
  // leaves that byte 0.
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x03, 0, 0, 0, 29, 0x80}));
}

TEST_F(TapeFixture, SpaceBlocksSplitsLongDistancesAndCountsForwardOnly) {
  // The count field is a signed 24-bit number, so one command moves at most 8388607 forward:
  // 16777216 = 2 * 8388607 + 2 takes three commands. Backward the limit is 8388608, so -16777216
  // below fits into exactly two.
  EXPECT_EQ(drive->SpaceBlocks(16777216), 0u);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x00, 0x7F, 0xFF, 0xFF, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x11, 0x00, 0x7F, 0xFF, 0xFF, 0}));
  EXPECT_EQ(sent()[2].cdb, (Bytes{0x11, 0x00, 0x00, 0x00, 0x02, 0}));
  EXPECT_EQ(drive->read_counters.amount, 16777216u);
  sent().clear();
  EXPECT_EQ(drive->SpaceBlocks(-2), 0u);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x00, 0xFF, 0xFF, 0xFE, 0}));
  EXPECT_EQ(drive->read_counters.amount, 16777216u);  // spacing back never wraps it
  sent().clear();
  EXPECT_EQ(TDRV_SpaceCommand(drive, -16777216), 0u);
  ASSERT_EQ(sent().size(), 2u);  // never a wrapped forward space
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x00, 0x80, 0x00, 0x00, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x11, 0x00, 0x80, 0x00, 0x00, 0}));
}

// File marks beyond the 24-bit field go in steps too: never a count that
// wraps into the other direction.
TEST_F(TapeFixture, SpaceFileMarkNeverWrapsIntoTheOtherDirection) {
  // One more than the forward limit: 8388607 + 1. Sent as a single count it would be 0x800000,
  // which the device reads as backward. The other direction is -8388608 - 1.
  EXPECT_EQ(TDRV_SpaceFileMark(drive, 8388608), 0u);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x01, 0x7F, 0xFF, 0xFF, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x11, 0x01, 0x00, 0x00, 0x01, 0}));
  sent().clear();
  EXPECT_EQ(TDRV_SpaceFileMark(drive, -8388609), 0u);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x01, 0x80, 0x00, 0x00, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0x11, 0x01, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(TapeFixture, SpaceStopsAtTheFirstError) {
  // The first step succeeds and the second meets a file mark, so the third is not sent. The
  // counter stays 0, because the distance is added after all steps have succeeded.
  fake->replies.push_back(Reply{});
  fake->replies.push_back(check(sense(0x0, 0, 1, kFM)));
  EXPECT_EQ(drive->SpaceBlocks(16777216), TD_ERR_FILEMARK);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(drive->read_counters.amount, 0u);
}

// ---- commands and their CDBs ---------------------------------------------

struct TapeCdbCase {
  const char* name;
  std::uint32_t (*run)(TDRV*);
  std::vector<Bytes> cdbs;
};
class TapeCommands : public TapeFixture, public ::testing::WithParamInterface<TapeCdbCase> {};
TEST_P(TapeCommands, SendTheirCdbs) {
  EXPECT_EQ(GetParam().run(drive), 0u);
  std::vector<Bytes> cdbs;
  for (const auto& s : sent()) cdbs.push_back(s.cdb);
  EXPECT_EQ(cdbs, GetParam().cdbs);
}
// Rewind and Retension begin with a REQUEST SENSE, which must precede the movement. Retension then
// spaces 8000 file marks forward, 0x001F40, and the same number back, 0xFFE0C0. Writing 0 file
// marks still sends a command, which serves as a flush. In the two eject cases bit 0 of byte 1 is
// the immediate bit, set when the caller does not wait.
INSTANTIATE_TEST_SUITE_P(
    Commands, TapeCommands,
    ::testing::Values(
        TapeCdbCase{
            "filemarks", [](TDRV* d) { return TDRV_WriteFileMark(d, 2); }, {{0x10, 0, 0, 0, 2, 0}}},
        TapeCdbCase{
            "flush", [](TDRV* d) { return TDRV_WriteFileMark(d, 0); }, {{0x10, 0, 0, 0, 0, 0}}},
        TapeCdbCase{"short_filemark",
                    [](TDRV* d) { return TDRVh8m_WriteShortFileMark(d, 1); },
                    {{0x10, 0, 0, 0, 1, 0x80}}},
        TapeCdbCase{"space_back_two",
                    [](TDRV* d) { return TDRV_SpaceFileMark(d, -2); },
                    {{0x11, 0x01, 0xFF, 0xFF, 0xFE, 0}}},
        TapeCdbCase{"load", [](TDRV* d) { return TDRV_LoadTape(d); }, {{0x1B, 0, 0, 0, 1, 0}}},
        TapeCdbCase{
            "eject_nowait", [](TDRV* d) { return TDRV_EjectTape(d, 0); }, {{0x1B, 1, 0, 0, 0, 0}}},
        TapeCdbCase{
            "eject_wait", [](TDRV* d) { return TDRV_EjectTape(d, 1); }, {{0x1B, 0, 0, 0, 0, 0}}},
        TapeCdbCase{"rewind_immediate",
                    [](TDRV* d) { return d->Rewind(1); },
                    {{0x03, 0, 0, 0, 29, 0}, {0x01, 1, 0, 0, 0, 0}}},
        TapeCdbCase{"retension",
                    [](TDRV* d) { return d->Retension(); },
                    {{0x03, 0, 0, 0, 29, 0},
                     {0x01, 0, 0, 0, 0, 0},
                     {0x11, 1, 0x00, 0x1F, 0x40, 0},
                     {0x11, 1, 0xFF, 0xE0, 0xC0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapeFixture, EraseOnTheBaseModelNeedsAPositionItCannotRead) {
  // This model reports two partitions but cannot read its position. The erase must fail before the
  // first command, as a later failure could leave the tape half erased.
  EXPECT_EQ(TDRV_Erase(drive, 0), TD_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(sent().empty());
  std::uint32_t bytes = 0;
  EXPECT_EQ(TDRVirwn_PartitionUsage(drive, 1, &bytes), TD_ERR_NOT_SUPPORTED);
}

// A one-partition model: erasing rewinds, then erases, falling back to the
// long form when the drive refuses the short one.
struct OnePartition : TDRVexb8200 {
  // With a count of 1 the erase takes the path that needs neither ReadPosition nor Locate, which
  // the base model lacks.
  std::uint32_t GetPartitionCount(std::uint32_t* count) override {
    *count = 1;
    return 0;
  }
};

TEST_F(TapeFixture, EraseOfOnePartitionFallsBackToTheLongForm) {
  // A stack object, so it is set up with TDRV_Init and ended with SDEV_Cleanup; TDRV_Delete is for
  // drives made by a constructor function.
  OnePartition one;
  TDRV_Init(&one, 2, 0, sha);
  // Refuses ERASE while bit 0 of byte 1, the long form, is clear. The expected opcodes therefore
  // end in two 0x19, the refused short erase and the accepted long one.
  fake->handler = [](const port::PassThrough& r) {
    if (r.cdb[0] == 0x19 && !(r.cdb[1] & 1)) return check(sense(0x5, 0x24, 0));
    return Reply{};
  };
  EXPECT_EQ(TDRV_Erase(&one, 0), 0u);
  EXPECT_EQ(opcodes(), (std::vector<int>{0x03, 0x01, 0x19, 0x19}));
  EXPECT_EQ(sent()[3].cdb[1], 0x01);
  SDEV_Cleanup(&one);
}

// A test model with two partitions that keeps the addresses it is asked to
// locate to and reports a fixed position.
struct TwoPartitions : TDRVexb8200 {
  std::vector<TAD> located;
  TAD position{};
  // Replaces the base answer of "not supported" with the real SPACE command, because partition
  // usage has to reach the end of data before it measures. The count of two partitions comes from
  // the base model.
  std::uint32_t SpaceToEndOfData() override { return TDRV_SpaceToEodCommand(this); }
  std::uint32_t ReadPosition(TAD* address) override {
    *address = position;
    return 0;
  }
  std::uint32_t Locate(const TAD* address) override {
    // Stores a copy, since the address belongs to the caller and may change between calls.
    located.push_back(*address);
    return 0;
  }
};

struct TwoPartitionFixture : TapeFixture {
  TwoPartitions two;
  void SetUp() override {
    TapeFixture::SetUp();
    TDRV_Init(&two, 2, 0, sha);
    // Ten distinct bytes, so that a return to this position can be checked over the whole address
    // and not just its first four bytes.
    std::uint8_t raw[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    TAD_Load(&two.position, 0, 10, raw);
  }
  void TearDown() override {
    SDEV_Cleanup(&two);
    TapeFixture::TearDown();
  }
};

TEST_F(TwoPartitionFixture, EraseGoesFromTheLastPartitionToTheFirst) {
  // The position is in partition 0 but partition 1 is erased first. Locate records the address and
  // sends nothing, so the two ERASE commands are all that appears in the list.
  EXPECT_EQ(TDRV_Erase(&two, 1), 0u);
  ASSERT_EQ(two.located.size(), 2u);
  EXPECT_EQ(two.located[0].partition, 1);
  EXPECT_EQ(two.located[1].partition, 0);
  EXPECT_EQ(two.located[0].length, 10);  // the address length is kept
  EXPECT_EQ(two.located[0].block_number(), 0u);
  EXPECT_EQ(opcodes(), (std::vector<int>{0x19, 0x19}));
  EXPECT_EQ(sent()[0].cdb[1], 0x01);  // long erase
}

TEST_F(TwoPartitionFixture, PartitionUsageMeasuresTheOtherPartitionAndComesBack) {
  fake->handler = [](const port::PassThrough& r) {
    // The answer carries the usage in kilobytes, high byte first: 0x0102 = 258, which the caller
    // gets as 258 * 1024 = 264192 bytes.
    if (r.cdb[0] == 0xC8) {
      Bytes d(14, 0);
      d[6] = 0x01;
      d[7] = 0x02;
      return data(d);
    }
    return Reply{};
  };
  std::uint32_t bytes = 0;
  EXPECT_EQ(TDRVirwn_PartitionUsage(&two, 1, &bytes), 0u);
  EXPECT_EQ(bytes, 0x0102u * 1024);
  EXPECT_EQ(opcodes(), (std::vector<int>{0x11, 0xC8}));
  EXPECT_EQ(sent()[0].cdb, (Bytes{0x11, 0x03, 0, 0, 0, 0}));
  EXPECT_EQ(sent()[1].cdb, (Bytes{0xC8, 0, 0, 0, 14, 0}));
  EXPECT_EQ(sent()[1].direction, port::Direction::kIn);
  ASSERT_EQ(two.located.size(), 2u);
  // The way out uses a 4-byte address in partition 1, the way back the full 10-byte position read
  // before. A caller must find the tape where it left it.
  EXPECT_EQ(two.located[0].partition, 1);
  EXPECT_EQ(two.located[0].length, 4);
  EXPECT_EQ(TAD_Compare(&two.located[1], &two.position), 0);
  // The current partition is measured where it stands.
  two.located.clear();
  // Partition 0 is the one the position names, so a single Locate is made instead of two.
  EXPECT_EQ(TDRVirwn_PartitionUsage(&two, 0, &bytes), 0u);
  EXPECT_EQ(two.located.size(), 1u);
}

TEST_F(TapeFixture, PartitionByWritingFillsTheFirstPartitionThenMarksIt) {
  fake->handler = [](const port::PassThrough& r) {
    if (r.cdb[0] == 0x1A) return data(mode(0, 0, 0, 0, 0));
    return Reply{};
  };
  EXPECT_EQ(drive->Partition(50), 0u);
  const auto writes = scope.adapter().sent_with(0x0A);
  // For an argument of 50 the writes come to 10 + 50 + 10000 = 10060, each a single fixed block of
  // 1024 zero bytes. One file mark and two rewinds go with them.
  ASSERT_EQ(writes.size(), 50u / 5 + 50 + 10000);
  EXPECT_EQ(writes[0].cdb, (Bytes{0x0A, 0x01, 0, 0, 1, 0}));
  EXPECT_EQ(writes[0].data_out, Bytes(1024, 0));
  EXPECT_EQ(scope.adapter().sent_with(0x10).size(), 1u);
  EXPECT_EQ(scope.adapter().sent_with(0x01).size(), 2u);
  EXPECT_EQ(drive->block_length, 1024u);
}

TEST_F(TapeFixture, PartitionByWritingStopsAtTheFirstError) {
  int writes = 0;
  fake->handler = [&](const port::PassThrough& r) {
    if (r.cdb[0] == 0x1A) return data(mode(0, 0, 0, 0, 0));
    // The counter moves only for WRITE, because the opcode is tested first. The third write fails,
    // and the file mark must not follow, as it would mark a partition that was never filled.
    if (r.cdb[0] == 0x0A && ++writes == 3) return check(sense(0x3, 0x0C, 0));
    return Reply{};
  };
  EXPECT_EQ(drive->Partition(50), TD_ERR_MEDIUM_WRITING);
  EXPECT_EQ(writes, 3);
  EXPECT_TRUE(scope.adapter().sent_with(0x10).empty());
}

struct ReadyCase {
  Reply reply;
  std::uint32_t state;
  std::uint32_t code;
};
class ReadyState : public TapeFixture, public ::testing::WithParamInterface<ReadyCase> {};
TEST_P(ReadyState, TestUnitReadyGivesTheState) {
  fake->replies.push_back(GetParam().reply);
  // 99 is none of the expected states, so a state left unset would show.
  std::uint32_t state = 99;
  EXPECT_EQ(drive->GetReadyState(&state), GetParam().code);
  EXPECT_EQ(state, GetParam().state);
}
// Not ready is an answer to the question and not an error: 2/04/01 gives "becoming ready" and 2/3A
// "not ready", both with code 0. A unit attention also sets the state to "not ready" but returns
// its own code.
INSTANTIATE_TEST_SUITE_P(
    States, ReadyState,
    ::testing::Values(ReadyCase{Reply{}, TDRV_READY, 0},
                      ReadyCase{check(sense(0x2, 0x04, 0x01)), TDRV_BECOMING_READY, 0},
                      ReadyCase{check(sense(0x2, 0x3A, 0x00)), TDRV_NOT_READY, 0},
                      ReadyCase{check(sense(0x6, 0x29, 0x00)), TDRV_NOT_READY,
                                SD_ERR_POWER_ON_RESET}));

TEST_F(TapeFixture, PrepareMediaReadsTheBlockModeAndSelectsTheDefaults) {
  fake->handler = [](const port::PassThrough& r) {
    if (r.cdb[0] == 0x1A) return data(mode(0, 0, 0, 0, 1024));
    return Reply{};
  };
  EXPECT_EQ(drive->PrepareMedia(), 0u);
  // The block mode is sensed before the defaults are selected, so fixed_block and block_length
  // follow what the drive reported, here 1024.
  EXPECT_EQ(opcodes(), (std::vector<int>{0x00, 0x00, 0x1A, 0x03, 0x03, 0x15}));
  EXPECT_EQ(drive->fixed_block, 1u);
  EXPECT_EQ(drive->block_length, 1024u);
  EXPECT_EQ(drive->prepared, 1u);
  // A 4-byte header with descriptor length 0, then five more bytes: no block descriptor is sent,
  // so this MODE SELECT leaves the block length alone.
  EXPECT_EQ(sent().back().data_out, (Bytes{0x00, 0x00, 0x10, 0x00, 0x8E, 0x01, 0xD0, 0x80, 0x01}));
}

TEST_F(TapeFixture, ModeSenseQueriesParseTheirFields) {
  fake->handler = [](const port::PassThrough& r) {
    // Each field has its own value, so a query that reads the wrong offset fails. The top bit of
    // flags 0x80 is the write protection, reported as 1.
    if (r.cdb[0] == 0x1A) return data(mode(0x26, 0x80, 0x13, 0x012345, 512));
    // Maximum comes first, in bytes 1 to 3, and the minimum follows in bytes 4 and 5: 0x010000 and
    // 0x0200.
    if (r.cdb[0] == 0x05) return data({0x00, 0x01, 0x00, 0x00, 0x02, 0x00});
    if (r.cdb[0] == 0x03) return data(request_sense(0, 0x001000));
    return Reply{};
  };
  std::uint32_t value = 0;
  EXPECT_EQ(TDRV_BlockSize(drive, &value), 0u);
  EXPECT_EQ(value, 512u);
  EXPECT_EQ(TDRV_IsWriteProtected(drive, &value), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(TDRV_MediumType(drive, &value), 0u);
  EXPECT_EQ(value, 0x26u);
  EXPECT_EQ(drive->GetCapacity(0, &value), 0u);
  EXPECT_EQ(value, 0x012345u);
  EXPECT_EQ(drive->GetCapacity(1, &value), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(drive->GetRemainingCapacity(0, &value), 0u);
  EXPECT_EQ(value, 0x1000u);
  std::uint32_t minimum = 0, maximum = 0;
  EXPECT_EQ(TDRV_BlockLimits(drive, &minimum, &maximum), 0u);
  EXPECT_EQ(maximum, 0x010000u);
  EXPECT_EQ(minimum, 0x0200u);
}

TEST_F(TapeFixture, BaseModelTableValues) {
  EXPECT_EQ(drive->ModelFlag(), 1);
  EXPECT_EQ(drive->ModelValue(), 140);
  EXPECT_STREQ(drive->TechnologyCode(), "ha");
  EXPECT_EQ(drive->TransferRate(), 251904u);
  const std::uint32_t* kinds = nullptr;
  ASSERT_EQ(drive->GetMediaKinds(&kinds), 1);
  EXPECT_EQ(kinds[0], 20u);
  std::uint32_t v = 0;
  // The unsupported queries still write a usable default, 100 for the ratio and 0 for cleaning, so
  // a caller may use the value without looking at the code.
  EXPECT_EQ(drive->GetCompressionRatio(&v), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(drive->NeedsCleaning(&v), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(drive->SetCompression(1), TD_ERR_NOT_SUPPORTED);
  // Switching compression off succeeds where switching it on is refused, as the model does not
  // compress anyway.
  EXPECT_EQ(drive->SetCompression(0), 0u);
  EXPECT_EQ(drive->GetPartitionCount(&v), 0u);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(drive->SpaceToEndOfData(), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(drive->IsCompressing(), 0);
  EXPECT_EQ(drive->CanCompress(), 0);
  v = 0;
  EXPECT_EQ(drive->GetMediaKind(&v), 0u);
  EXPECT_EQ(v, 20u);
  v = 0;
  EXPECT_EQ(drive->GetExpectedCompression(&v), 0);
  EXPECT_EQ(v, 100u);
  TAD address{};
  EXPECT_EQ(drive->Locate(&address), TD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(drive->ReadPosition(&address), TD_ERR_NOT_SUPPORTED);
  // All answers above come from the model itself; none of them may cost a command to the device.
  EXPECT_TRUE(sent().empty());
}

TEST(TapeTable, BaseModelRowBuildsADrive) {
  FakePortScope scope;
  const SUPPORTED_DEVICE* table = TDRV_c_SupportedDrives();
  const auto inq = kestrin_test::inquiry_data(1, "EXABYTE", "EXB-8200", "2680");
  // Goes the whole way from INQUIRY data through the matching row to its constructor, where the
  // fixture calls TDRVexb8200_New directly.
  const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(table, inq.data());
  ASSERT_NE(row, nullptr);
  SDEV* device = row->constructor(1, 0, nullptr);
  auto* drive = dynamic_cast<TDRV*>(device);
  ASSERT_NE(drive, nullptr);
  EXPECT_STREQ(drive->TechnologyCode(), "ha");
  TDRV_Delete(drive);
}

}  // namespace

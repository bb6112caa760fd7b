/*
 * Checks the SCSI request block in memory and the text made from it, with no adapter or device
 * behind it. SCMD_Init lays out header, CDB and sense area in one byte array, and the tests read
 * the result both at raw offsets and through the SCMD functions, so the two views must agree. The
 * text tests play the device's part: they write statuses and sense bytes into an initialised block
 * by hand and then format it. SCMD_Init therefore has to come first, and again whenever a block is
 * reused.
 */
#include "scsi/scsi_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/memory.h"

namespace {

// Copies the formatted text into a string and frees the C text, so that callers own nothing. A
// null text is recorded as a failure and becomes an empty string, which lets the caller's
// comparison still run.
std::string text_of(const SCMD& block, int dump) {
  char* t = SCMD_FormatAsText(&block, dump);
  EXPECT_NE(t, nullptr);
  std::string s = t ? t : "";
  MEM_Free(t);
  return s;
}

TEST(ScsiCommand, InitLaysOutTheRequestBlockAtItsOffsets) {
  std::uint8_t buffer[300];
  SCMD block;
  // With every byte at 0xAB beforehand, a zero found later must have been written by SCMD_Init and
  // cannot be luck of the stack.
  std::memset(&block, 0xAB, sizeof block);
  // The length has four different bytes, so a wrong byte order would show in the checks at 10 to
  // 13.
  EXPECT_EQ(SCMD_Init(&block, 0x28, buffer, 0x01020304), 10);
  EXPECT_EQ(block.bytes[0], 0x02);  // execute
  EXPECT_EQ(block.bytes[1], 0x00);
  EXPECT_EQ(block.bytes[3], 0x08);   // READ(10): data in
  EXPECT_EQ(block.bytes[10], 0x04);  // data length little-endian at 10
  EXPECT_EQ(block.bytes[11], 0x03);
  EXPECT_EQ(block.bytes[12], 0x02);
  EXPECT_EQ(block.bytes[13], 0x01);
  // Size of the sense area. With a 10-byte CDB it covers bytes 74 to 123.
  EXPECT_EQ(block.bytes[14], 50);
  // These four bytes could not hold a 64-bit address, so the buffer is reached through block.data
  // and the slot stays zero.
  for (int i = 15; i < 19; ++i) EXPECT_EQ(block.bytes[i], 0) << i;  // pointer slot
  EXPECT_EQ(block.data, buffer);
  EXPECT_EQ(block.bytes[23], 10);
  EXPECT_EQ(block.bytes[64], 0x28);
  // From 64 on come the CDB and then the sense area; apart from the opcode both must start out
  // zero, or old bytes would be sent or read as sense.
  for (int i = 65; i < 130; ++i) EXPECT_EQ(block.bytes[i], 0) << i;
  EXPECT_EQ(block.execution_count(), 0u);
  // The sense area follows the CDB directly, 64 + 10 = 74, so its place moves with the CDB length.
  EXPECT_EQ(SCMD_SenseData(&block), block.bytes + 74);
}

struct FlagCase {
  int opcode;
  std::uint32_t length;
  std::uint8_t flags;
};
class InitFlags : public ::testing::TestWithParam<FlagCase> {};
// Bit 0x08 stands for data in and 0x10 for data out. A zero length sets both whatever the opcode,
// which is why 0x08 gives 0x18 without data but 0x08 with 16 bytes. Opcodes 0x1A and 0x15 set
// neither bit even with data.
TEST_P(InitFlags, DirectionFlagFollowsOpcodeAndLength) {
  std::uint8_t buffer[16];
  SCMD block;
  SCMD_Init(&block, GetParam().opcode, GetParam().length ? buffer : nullptr, GetParam().length);
  EXPECT_EQ(block.request_flags(), GetParam().flags);
}
INSTANTIATE_TEST_SUITE_P(Opcodes, InitFlags,
                         ::testing::Values(FlagCase{0x08, 0, 0x18}, FlagCase{0x0A, 0, 0x18},
                                           FlagCase{0x12, 0, 0x18}, FlagCase{0x08, 16, 0x08},
                                           FlagCase{0x28, 16, 0x08}, FlagCase{0x0A, 16, 0x10},
                                           FlagCase{0x2A, 16, 0x10}, FlagCase{0x1A, 16, 0x00},
                                           FlagCase{0x15, 16, 0x00}));

// The top three bits of the opcode choose the CDB length: 0xA8 >> 5 is group 5 with 12 bytes, and
// the sense area then starts at 64 + 12 = 76. Groups 3 and 4 get a length of 1, groups 6 and 7 get
// 6.
struct GroupCase {
  int opcode;
  int cdb_length;
  int sense_offset;
};
class CdbLength : public ::testing::TestWithParam<GroupCase> {};
TEST_P(CdbLength, GroupGivesLengthAndSensePlace) {
  SCMD block;
  EXPECT_EQ(SCMD_Init(&block, GetParam().opcode, nullptr, 0), GetParam().cdb_length);
  EXPECT_EQ(SCMD_CdbLength(&block), GetParam().cdb_length);
  EXPECT_EQ(SCMD_SenseData(&block) - block.bytes, GetParam().sense_offset);
}
INSTANTIATE_TEST_SUITE_P(Groups, CdbLength,
                         ::testing::Values(GroupCase{0x12, 6, 70}, GroupCase{0x2B, 10, 74},
                                           GroupCase{0x4D, 10, 74}, GroupCase{0x60, 1, 65},
                                           GroupCase{0x80, 1, 65}, GroupCase{0xA8, 12, 76},
                                           GroupCase{0xC8, 6, 70}, GroupCase{0xE5, 6, 70}));

TEST(ScsiCommand, NewCopyAndDeleteKeepTheBytesAndShareTheBuffer) {
  std::uint8_t buffer[8];
  SCMD* block = SCMD_New(0x08, buffer, 8);
  // Gives the block bytes that SCMD_Init alone would not produce, so the comparison below proves a
  // copy and not just a second initialisation.
  block->cdb()[4] = 8;
  block->set_execution_count(3);
  SCMD* copy = SCMD_ShallowCopy(block);
  EXPECT_EQ(std::memcmp(copy->bytes, block->bytes, SCMD::kSize), 0);
  EXPECT_EQ(copy->data, buffer);
  // Both blocks point at the same stack buffer and each is deleted by itself, so SCMD_Delete must
  // leave the data buffer alone.
  SCMD_Delete(block);
  SCMD_Delete(copy);
}

TEST(ScsiCommand, LoadCdbWithValueStoresBigEndianLowBytes) {
  SCMD block;
  SCMD_Init(&block, 0x4D, nullptr, 0);
  // Arguments are value, first CDB byte and byte count. Two bytes of 0x12345678 keep only 0x5678;
  // the upper half is dropped without an error.
  SCMD_LoadCdbWithValue(&block, 0x12345678, 7, 2);
  SCMD_LoadCdbWithValue(&block, 0x0001012C, 2, 3);
  EXPECT_EQ(block.cdb()[7], 0x56);
  EXPECT_EQ(block.cdb()[8], 0x78);
  EXPECT_EQ(block.cdb()[2], 0x01);
  EXPECT_EQ(block.cdb()[3], 0x01);
  EXPECT_EQ(block.cdb()[4], 0x2C);
}

TEST(ScsiCommand, SenseCodeQualNeedsAnAdditionalLengthOfSix) {
  SCMD block;
  SCMD_Init(&block, 0x08, nullptr, 0);
  std::uint8_t* s = SCMD_SenseData(&block);
  s[12] = 0x04;
  s[13] = 0x01;
  // Byte 7 counts the sense bytes that follow it. With 5 the data ends at byte 12, so the
  // qualifier at 13 is not covered and the result is 0; with 6 it ends at 13 and both bytes
  // combine to 0x0401.
  s[7] = 5;
  EXPECT_EQ(SCMD_SenseCodeQual(&block), 0u);
  s[7] = 6;
  EXPECT_EQ(SCMD_SenseCodeQual(&block), 0x0401u);
}

TEST(ScsiCommand, ResidualLengthIsTheSignedInformationField) {
  SCMD block;
  SCMD_Init(&block, 0x08, nullptr, 0);
  std::uint8_t* s = SCMD_SenseData(&block);
  // Bytes 3 to 6 are big-endian: FF FF FF FE read as a signed 32-bit number is -2, so a negative
  // residual survives.
  s[3] = 0xFF;
  s[4] = 0xFF;
  s[5] = 0xFF;
  s[6] = 0xFE;
  EXPECT_EQ(SCMD_ResidualLength(&block), -2);
}

TEST(ScsiCommand, NumberHelpers) {
  const std::uint8_t three[] = {0x00, 0x01, 0x00};
  EXPECT_EQ(SCMD_c_ScsiNumToValue(three, 3), 256u);
  const std::uint8_t six[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // The result has 32 bits, so only the last four of the six bytes count and 0x0102 is lost.
  EXPECT_EQ(SCMD_c_ScsiNumToValue(six, 6), 0x03040506u);
  // The double keeps all 48 bits: the upper two bytes are scaled by 2^32, and the sum is still
  // exact because a double holds 53 bits.
  EXPECT_DOUBLE_EQ(SCMD_ScsiNumToDouble(six, 6), 0x0102 * 4294967296.0 + 0x03040506);
  EXPECT_DOUBLE_EQ(SCMD_ScsiNumToDouble(three, 3), 256.0);

  std::uint8_t out[6];
  SCMD_c_ValueToScsiNum(-2, out, 3);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0xFE);
  // A field wider than four bytes is filled according to the sign: FF in front of -2, 00 in front
  // of 0x01020304.
  SCMD_c_ValueToScsiNum(-2, out, 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0xFF);
  EXPECT_EQ(out[5], 0xFE);
  SCMD_c_ValueToScsiNum(0x01020304, out, 6);
  const std::uint8_t expect[] = {0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(out, expect, 6), 0);

  std::uint8_t data[8] = {0, 0, 0, 0x12, 0x34, 0x56, 0, 0};
  SCMD block;
  SCMD_Init(&block, 0x05, data, sizeof data);
  // Offset comes first, then the byte count: bytes 3 to 5 give 0x123456. In the next check 6 + 4 =
  // 10 exceeds the length of 8 given to SCMD_Init.
  EXPECT_EQ(SCMD_GetValueFromData(&block, 3, 3), 0x123456u);
  EXPECT_EQ(SCMD_GetValueFromData(&block, 6, 4), 0u);  // past the buffer: nothing read
}

TEST(ScsiCommand, XlateToErrorFallsBackToTheEndEntry) {
  // The entry 255 both ends the list and holds the default code. The function gets no list length,
  // so a list must carry this entry for the search to stop.
  const SCMD_ERROR_ENTRY list[] = {{0x08, 101}, {0x0A, 102}, {255, 999}};
  SCMD block;
  SCMD_Init(&block, 0x0A, nullptr, 0);
  EXPECT_EQ(SCMD_XlateToError(&block, list), 102);
  SCMD_Init(&block, 0x11, nullptr, 0);
  EXPECT_EQ(SCMD_XlateToError(&block, list), 999);
}

TEST(ScsiCommandText, CheckConditionWithoutDataDump) {
  std::uint8_t data[4] = {1, 2, 3, 4};
  SCMD block;
  SCMD_Init(&block, 0x08, data, 4);
  block.cdb()[4] = 4;
  block.set_adapter_number(1);
  block.set_target(3);
  block.set_lun(0);
  // An error status makes the text show the host adapter status. That one is still 0 here, hence
  // "Scsi Command Complete" next to a failed command.
  block.set_request_status(SCMD_SR_ERROR);
  block.set_target_status(SCMD_TS_CHECK_CONDITION);
  std::uint8_t* s = SCMD_SenseData(&block);
  s[0] = 0xF0;
  // One byte holds flags and key: 0x80 is the filemark, 0x20 the illegal length indicator and 3
  // the medium error, together the A3 of the dump.
  s[2] = 0x80 | 0x20 | 0x03;
  // Sets the length of the sense dump: 8 fixed bytes plus 2 gives the ten bytes expected below.
  s[7] = 2;
  EXPECT_EQ(text_of(block, 0),
            "1:3:0 [08 00 00 00 04 00]\n"
            "      Adapter:Scsi Command Complete, Status:Check Condition\n"
            "      [F0 00 A3 00 00 00 00 02-00 00]\n"
            "      Sense Key:Medium Error, Valid bit set, Filemark, Illegal Length "
            "Indicator\n");
}

TEST(ScsiCommandText, DataDumpAndSizeForSmallAndLargeTransfers) {
  std::uint8_t data[600];
  for (int i = 0; i < 600; ++i) data[i] = static_cast<std::uint8_t>(i);
  SCMD block;
  SCMD_Init(&block, 0x0A, data, 3);
  block.set_request_status(SCMD_SR_COMPLETE);
  EXPECT_EQ(text_of(block, 1),
            "0:0:0 [0A 00 00 00 00 00]\n"
            "      Adapter:Scsi Command Complete, Status:Good\n"
            "      [00 01 02] size=3\n");
  // The block is laid out anew, so the request status has to be set again before formatting.
  SCMD_Init(&block, 0x0A, data, 600);
  block.set_request_status(SCMD_SR_COMPLETE);
  const std::string t = text_of(block, 1);
  EXPECT_NE(t.find("      [00 01 02 03 04 05 06 07-08 09 0A 0B 0C 0D 0E 0F] size=600\n"),
            std::string::npos)
      << t;
}

TEST(ScsiCommandText, TenByteCdbDumpSeparators) {
  SCMD block;
  SCMD_Init(&block, 0x2B, nullptr, 0);
  for (int i = 1; i < 10; ++i) block.cdb()[i] = static_cast<std::uint8_t>(i);
  const std::string t = text_of(block, 0);
  // Only the first line is compared. A dash instead of a blank follows the eighth byte.
  EXPECT_EQ(t.substr(0, t.find('\n')), "0:0:0 [2B 01 02 03 04 05 06 07-08 09]");
}

TEST(ScsiCommandText, PendingRequestShowsServiceRequestOnly) {
  std::uint8_t data[4] = {};
  SCMD block;
  SCMD_Init(&block, 0x00, data, 4);
  // For a request status that is neither complete nor error the text ends after the service
  // request, although a dump is asked for and there are four data bytes.
  block.set_request_status(0x33);
  EXPECT_EQ(text_of(block, 1), "0:0:0 [00 00 00 00 00 00]\n      Service request:Unknown (0x33)\n");
  block.set_request_status(SCMD_SR_NO_DEVICE);
  EXPECT_EQ(text_of(block, 1),
            "0:0:0 [00 00 00 00 00 00]\n      Service request:Device not installed\n");
}

TEST(ScsiCommandText, UnknownStatusesAndSenseKeysShowTheirValue) {
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  block.set_request_status(SCMD_SR_ERROR);
  block.set_host_adapter_status(0x20);
  block.set_target_status(SCMD_TS_CHECK_CONDITION);
  // Unlisted values appear in hex without leading zeros, so this key reads 0xC and not 0x0C.
  SCMD_SenseData(&block)[2] = 0x0C;
  const std::string t = text_of(block, 0);
  EXPECT_NE(t.find("Adapter:Unknown (0x20), Status:Check Condition\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Sense Key:Unknown (0xC)\n"), std::string::npos) << t;
}

}  // namespace

namespace {

// The system's own texts of every listed value.
struct TextCase {
  int field;  // 0 request status, 1 host adapter status, 2 target status, 3 sense key
  std::uint8_t value;
  const char* text;
};
class StatusTexts : public ::testing::TestWithParam<TextCase> {};
// Sets up the one state in which the chosen field reaches the text: adapter and target lines need
// a complete or error status, and the sense line also needs a check condition. Searching for whole
// lines with their line end rules out a text that merely begins like the expected one.
TEST_P(StatusTexts, ListedValuesShowTheirText) {
  const TextCase& c = GetParam();
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  std::string expect;
  switch (c.field) {
    case 0:
      block.set_request_status(c.value);
      expect = std::string("      Service request:") + c.text + "\n";
      break;
    case 1:
      block.set_request_status(SCMD_SR_ERROR);
      block.set_host_adapter_status(c.value);
      expect = std::string("      Adapter:") + c.text + ", Status:Good\n";
      break;
    case 2:
      block.set_request_status(SCMD_SR_COMPLETE);
      block.set_target_status(c.value);
      expect = std::string("      Adapter:Scsi Command Complete, Status:") + c.text + "\n";
      break;
    default:
      block.set_request_status(SCMD_SR_ERROR);
      block.set_target_status(SCMD_TS_CHECK_CONDITION);
      // The byte is stored whole, so the last case 0x40 | 0x2 also sets the end-of-media flag
      // beside the key.
      SCMD_SenseData(&block)[2] = c.value;
      expect = std::string("      Sense Key:") + c.text + "\n";
      break;
  }
  const std::string t = text_of(block, 0);
  EXPECT_NE(t.find(expect), std::string::npos) << t;
}
INSTANTIATE_TEST_SUITE_P(
    Tables, StatusTexts,
    ::testing::Values(
        TextCase{0, 0x00, "Request is in progress"}, TextCase{0, 0x02, "Aborted by host"},
        TextCase{0, 0x80, "Invalid Service Request Block"},
        TextCase{0, 0x81, "Invalid Host Adapter number"}, TextCase{0, 0x82, "Device not installed"},
        TextCase{0, 0x03, "Unknown (0x3)"}, TextCase{1, 0x00, "Scsi Command Complete"},
        TextCase{1, 0x11, "Timeout during Selection Phase"},
        TextCase{1, 0x12, "Data Over-run/Under-run"},
        TextCase{1, 0x13, "Unexpected Bus Free Phase"},
        TextCase{1, 0x14, "Target Bus Phase Sequence Failure"}, TextCase{1, 0x15, "Unknown (0x15)"},
        TextCase{2, 0x00, "Good"}, TextCase{2, 0x02, "Check Condition"},
        TextCase{2, 0x04, "Condition Met"}, TextCase{2, 0x08, "Busy"},
        TextCase{2, 0x10, "Intermediate"}, TextCase{2, 0x14, "Int Condition Met"},
        TextCase{2, 0x18, "Reserve Conflict"}, TextCase{2, 0x22, "Unknown (0x22)"},
        TextCase{3, 0x0, "No Sense"}, TextCase{3, 0x1, "Recovered Error"},
        TextCase{3, 0x2, "Not Ready"}, TextCase{3, 0x3, "Medium Error"},
        TextCase{3, 0x4, "Hardware Error"}, TextCase{3, 0x5, "Illegal Request"},
        TextCase{3, 0x6, "Unit Attention"}, TextCase{3, 0x7, "Data Protect"},
        TextCase{3, 0x8, "Blank Check"}, TextCase{3, 0x9, "Unknown (0x9)"},
        TextCase{3, 0xA, "Unknown (0xA)"}, TextCase{3, 0xB, "Aborted Command"},
        TextCase{3, 0xC, "Unknown (0xC)"}, TextCase{3, 0xD, "Volume Overflow"},
        TextCase{3, 0xE, "Unknown (0xE)"}, TextCase{3, 0xF, "Unknown (0xF)"},
        TextCase{3, 0x40 | 0x2, "Not Ready, End-of-Media"}));

// How much of the data buffer is dumped: 32 bytes below 512, 16 from 512 on.
struct DumpCase {
  std::uint32_t length;
  std::size_t dumped;
};
class DataDump : public ::testing::TestWithParam<DumpCase> {};
TEST_P(DataDump, DumpsTheFirstBytesThenTheSize) {
  static std::uint8_t data[600] = {};
  SCMD block;
  SCMD_Init(&block, 0x08, data, GetParam().length);
  block.set_request_status(SCMD_SR_COMPLETE);
  const std::string t = text_of(block, 1);
  // Skips the CDB line and the status line. All that remains is compared, so nothing may follow
  // the dump.
  const std::string third = t.substr(t.find('\n', t.find('\n') + 1) + 1);
  std::string bytes;
  for (std::size_t i = 0; i < GetParam().dumped; ++i) {
    bytes += "00";
    // Byte 8, 16 or 24 is followed by a dash, but the last dumped byte never gets a separator.
    if (i + 1 < GetParam().dumped) bytes += (i + 1) % 8 == 0 ? '-' : ' ';
  }
  EXPECT_EQ(third, "      [" + bytes + "] size=" + std::to_string(GetParam().length) + "\n");
}
// The pairs 32/33 and 511/512 sit on both sides of the two limits.
INSTANTIATE_TEST_SUITE_P(Lengths, DataDump,
                         ::testing::Values(DumpCase{1, 1}, DumpCase{32, 32}, DumpCase{33, 32},
                                           DumpCase{511, 32}, DumpCase{512, 16},
                                           DumpCase{600, 16}));

TEST(ScsiCommandText, SenseDumpStopsAtTheFiftyBytesOfTheArea) {
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  block.set_request_status(SCMD_SR_ERROR);
  block.set_target_status(SCMD_TS_CHECK_CONDITION);
  std::uint8_t* s = SCMD_SenseData(&block);
  // Claims 8 + 200 = 208 sense bytes, far more than the area holds, so the dump has to be cut at
  // 50.
  s[7] = 200;
  // Marks the last byte of the area: it must still be printed and be followed at once by the
  // bracket.
  s[49] = 0x5E;
  const std::string t = text_of(block, 0);
  EXPECT_NE(t.find("-00 5E]\n      Sense Key:No Sense\n"), std::string::npos) << t;
  // 50 bytes of three characters each, the last separator being the "]".
  EXPECT_EQ(t.rfind(']') - t.rfind('['), 50u * 3);
}

}  // namespace

/*
 * Runs the SDEV commands against a fake adapter and checks the returned code, the CDBs that were
 * sent and the state left on the device. A test first queues replies on the fake device, or gives
 * it a handler, then calls a command and reads the recorded commands and sleeps. When no reply is
 * queued the fake device answers with good status, so successful commands need no preparation.
 * Tracing is tested through a callback that collects texts in the running fixture. The log
 * parameter walk at the end works on a plain byte array and uses no device.
 */
#include "scsi/scsi_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "scsi/tests/fake_port_support.h"

namespace {

using kestrin_test::check;
using kestrin_test::FakePortScope;
using kestrin_test::inquiry_data;
using kestrin_test::Reply;
using kestrin_test::sense;
namespace port = qv::scsiport;

// Pairs the device under test with the fake device that answers for it. Both must name the same
// place, target 4 and LUN 1, or the replies would wait at an address that nobody asks.
struct DeviceFixture : kestrin_test::FakeAdapterFixture {
  SDEV* dev = nullptr;
  kestrin_test::FakeDevice* fake = nullptr;
  void SetUp() override {
    FakeAdapterFixture::SetUp();
    // A fatal assertion only leaves the function it stands in, so the base SetUp can fail and
    // still return here. Going on would use an adapter that was not set up.
    if (HasFatalFailure()) return;
    dev = SDEV_New(4, 1, sha);
    fake = &scope.adapter().device(4, 1);
    fake->inquiry = inquiry_data(1, "VEND", "PRODUCT", "0042", true);
  }
  void TearDown() override {
    // The device was made on the base fixture's adapter, so it goes before the adapter is torn
    // down.
    SDEV_Delete(dev);
    FakeAdapterFixture::TearDown();
  }
  // A reply that carries a target status but no sense data.
  Reply status(std::uint8_t s) {
    Reply r;
    r.status = s;
    return r;
  }
};

// ---- sense and status translation ----------------------------------------

struct SenseCase {
  // The additional field is the length byte of the sense data. It decides whether asc and ascq
  // count at all, so the same codes appear in the table with 10 and with 5.
  std::uint8_t key, asc, ascq, additional;
  std::uint32_t code;
  bool unit_attention;
  std::uint32_t attention_code;
};
class SenseTranslation : public DeviceFixture, public ::testing::WithParamInterface<SenseCase> {};
// Follows one check condition from the reply to the returned code. Example: key 6 with 29/00 gives
// SD_ERR_POWER_ON_RESET and stores 0x2900, but with an additional length of 5 the codes are not
// covered, so the general SD_ERR_UNIT_ATTENTION is returned and 0 is stored.
TEST_P(SenseTranslation, SenseKeyAndCodesGiveTheSdCode) {
  const SenseCase& c = GetParam();
  fake->replies.push_back(check(sense(c.key, c.asc, c.ascq, 0, false, 0, c.additional)));
  EXPECT_EQ(SDEV_IsReady(dev), c.code);
  EXPECT_EQ(dev->unit_attention, c.unit_attention ? 1u : 0u);
  EXPECT_EQ(dev->unit_attention_code, c.attention_code);
  // The failed block is kept on the device, so its sense data can still be read after the call.
  ASSERT_NE(dev->last_failed, nullptr);
  EXPECT_EQ(SCMD_SenseData(dev->last_failed)[2] & 0x0F, c.key);
}
// Keys 9, A, C, E and F have no code of their own and share SD_ERR_CONDITION_MET. Key 2 is told
// apart by 04/01, key 3 by 70/20.
INSTANTIATE_TEST_SUITE_P(
    Keys, SenseTranslation,
    ::testing::Values(SenseCase{0x0, 0, 0, 10, SD_ERR_NO_SENSE, false, 0},
                      SenseCase{0x1, 0, 0, 10, SD_ERR_RECOVERED, false, 0},
                      SenseCase{0x2, 0x04, 0x01, 10, SD_ERR_BECOMING_READY, false, 0},
                      SenseCase{0x2, 0x04, 0x02, 10, SD_ERR_NOT_READY, false, 0},
                      SenseCase{0x2, 0x04, 0x01, 5, SD_ERR_NOT_READY, false, 0},
                      SenseCase{0x2, 0x3A, 0x00, 10, SD_ERR_NOT_READY, false, 0},
                      SenseCase{0x3, 0x70, 0x20, 10, SD_ERR_MEDIUM_7020, false, 0},
                      SenseCase{0x3, 0x11, 0x00, 10, SD_ERR_MEDIUM, false, 0},
                      SenseCase{0x4, 0x44, 0x00, 10, SD_ERR_HARDWARE, false, 0},
                      SenseCase{0x5, 0x20, 0x00, 10, SD_ERR_ILLEGAL_REQUEST, false, 0},
                      SenseCase{0x6, 0x29, 0x00, 10, SD_ERR_POWER_ON_RESET, true, 0x2900},
                      SenseCase{0x6, 0x28, 0x00, 10, SD_ERR_UNIT_ATTENTION, true, 0x2800},
                      SenseCase{0x6, 0x29, 0x00, 5, SD_ERR_UNIT_ATTENTION, true, 0},
                      SenseCase{0x7, 0x27, 0x00, 10, SD_ERR_DATA_PROTECT, false, 0},
                      SenseCase{0x8, 0x00, 0x05, 10, SD_ERR_BLANK_CHECK, false, 0},
                      SenseCase{0x9, 0, 0, 10, SD_ERR_CONDITION_MET, false, 0},
                      SenseCase{0xA, 0, 0, 10, SD_ERR_CONDITION_MET, false, 0},
                      SenseCase{0xB, 0, 0, 10, SD_ERR_ABORTED_COMMAND, false, 0},
                      SenseCase{0xC, 0, 0, 10, SD_ERR_CONDITION_MET, false, 0},
                      SenseCase{0xD, 0, 0, 10, SD_ERR_VOLUME_OVERFLOW, false, 0},
                      SenseCase{0xE, 0, 0, 10, SD_ERR_CONDITION_MET, false, 0},
                      SenseCase{0xF, 0, 0, 10, SD_ERR_CONDITION_MET, false, 0}));

struct TargetStatusCase {
  std::uint8_t status;
  std::uint32_t code;
};
class TargetStatus : public DeviceFixture,
                     public ::testing::WithParamInterface<TargetStatusCase> {};
TEST_P(TargetStatus, StatusOtherThanCheckCondition) {
  fake->replies.push_back(status(GetParam().status));
  EXPECT_EQ(SDEV_IsReady(dev), GetParam().code);
  // These statuses bring no sense data, and the device keeps no failed block for them.
  EXPECT_EQ(dev->last_failed, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Statuses, TargetStatus,
                         ::testing::Values(TargetStatusCase{0x04, SD_ERR_CONDITION_MET},
                                           TargetStatusCase{0x10, SD_ERR_CONDITION_MET},
                                           TargetStatusCase{0x14, SD_ERR_CONDITION_MET},
                                           TargetStatusCase{0x18, SD_ERR_RESERVATION_CONFLICT},
                                           TargetStatusCase{0x22, SHA_ERR_COMMAND_FAILED}));

// When the port itself fails there is no target status to translate, so the SHA code reaches the
// caller unchanged.
TEST_F(DeviceFixture, PortFailureStaysAnAdapterCode) {
  Reply r;
  r.outcome = port::Outcome::kAdapterError;
  fake->replies.push_back(r);
  EXPECT_EQ(SDEV_IsReady(dev), SHA_ERR_COMMAND_FAILED);
}

// Two busy replies and then the default good one make three sends with two waits of 1000 ms
// between them. The execution count stays at 1, which the level two trace relies on to recognise a
// repeated block.
TEST_F(DeviceFixture, BusyTargetIsAskedAgainEverySecondWithoutCountingASend) {
  fake->replies.push_back(status(0x08));
  fake->replies.push_back(status(0x08));
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  EXPECT_EQ(dev->ExecuteCommand(&block), 0u);
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(block.execution_count(), 1u);
  EXPECT_EQ(FakePortScope::sleeps(), (std::vector<std::uint32_t>{1000, 1000}));
}

TEST_F(DeviceFixture, BusyWaitsAreBounded) {
  // A handler answers each send, unlike a queue that runs out, so only the limit in the device
  // code can end this loop.
  fake->handler = [](const port::PassThrough&) {
    Reply r;
    r.status = 0x08;
    return r;
  };
  EXPECT_EQ(SDEV_IsReady(dev), SD_ERR_BUSY);
  // The first send is not preceded by a wait, so there is one send more than waits.
  EXPECT_EQ(sent().size(), static_cast<std::size_t>(SDEV_MAX_BUSY_WAITS + 1));
  EXPECT_EQ(FakePortScope::sleeps().size(), static_cast<std::size_t>(SDEV_MAX_BUSY_WAITS));
}

// ---- tracing -------------------------------------------------------------

std::vector<std::string>* g_traces = nullptr;
// The callback gets only the number given at registration, so it reaches the fixture's list
// through g_traces. The text belongs to the callback, which has to free it after copying.
void keep_trace(std::uintptr_t user, char* text, SDEV*) {
  EXPECT_EQ(user, 77u);
  g_traces->push_back(text);
  MEM_Free(text);
}

struct TraceFixture : DeviceFixture {
  std::vector<std::string> traces;
  void SetUp() override {
    DeviceFixture::SetUp();
    // The pointer leads into this fixture object and is valid only until TearDown clears it.
    g_traces = &traces;
  }
  void TearDown() override {
    g_traces = nullptr;
    DeviceFixture::TearDown();
  }
};

TEST_F(TraceFixture, LevelOneTracesFailedCommandsOnly) {
  SDEV_SetTraceLevel(dev, 1, 0, keep_trace, 77);
  // A successful command leaves no trace at level one, so the single text below comes from the
  // failing one.
  EXPECT_EQ(SDEV_IsReady(dev), 0u);
  fake->replies.push_back(check(sense(0x2, 0x3A, 0)));
  EXPECT_EQ(SDEV_IsReady(dev), SD_ERR_NOT_READY);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("Sense Key:Not Ready"), std::string::npos) << traces[0];
  EXPECT_EQ(traces[0].substr(0, 6), "0:4:1 ");
}

// Repetition is judged by the execution count inside the block. The first block is run twice
// without a new SCMD_Init, so its count goes on to 2 and the second run is traced. The fresh block
// is also sent twice, but the busy send is not counted.
TEST_F(TraceFixture, LevelTwoTracesABlockOnlyWhenItIsSentAgain) {
  SDEV_SetTraceLevel(dev, 2, 0, keep_trace, 77);
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  EXPECT_EQ(dev->ExecuteCommand(&block), 0u);
  EXPECT_TRUE(traces.empty());
  EXPECT_EQ(dev->ExecuteCommand(&block), 0u);
  EXPECT_EQ(traces.size(), 1u);
  // A busy wait does not make a first send count as a second one.
  fake->replies.push_back(status(0x08));
  SCMD fresh;
  SCMD_Init(&fresh, 0x00, nullptr, 0);
  EXPECT_EQ(dev->ExecuteCommand(&fresh), 0u);
  EXPECT_EQ(traces.size(), 1u);
}

// One call gives two texts here, in the order of sending: the busy attempt and then the good one.
TEST_F(TraceFixture, LevelThreeTracesEveryExecutionAlsoBusyOnes) {
  SDEV_SetTraceLevel(dev, 3, 0, keep_trace, 77);
  fake->replies.push_back(status(0x08));
  EXPECT_EQ(SDEV_IsReady(dev), 0u);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_NE(traces[0].find("Status:Busy"), std::string::npos) << traces[0];
  EXPECT_NE(traces[1].find("Status:Good"), std::string::npos) << traces[1];
}

// Without a callback only one text is held, so the lock command replaces the trace of the ready
// test. Fetching hands the text to the caller, who frees it, and leaves the device with none.
TEST_F(DeviceFixture, WithoutCallbackTheDeviceKeepsTheMostRecentTrace) {
  SDEV_SetTraceLevel(dev, 3, 1, nullptr, 0);
  EXPECT_EQ(SDEV_IsReady(dev), 0u);
  EXPECT_EQ(SDEV_LockMedia(dev), 0u);
  char* text = SDEV_MostRecentTrace(dev);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).substr(0, 12), "0:4:1 [1E 20");
  MEM_Free(text);
  EXPECT_EQ(SDEV_MostRecentTrace(dev), nullptr);
}

// ---- inquiry -------------------------------------------------------------

TEST_F(DeviceFixture, InquiryIsAskedOnceAndFieldsAreTrimmed) {
  // Each buffer has room for the whole field and a terminating zero: 8 + 1, 16 + 1 and 4 + 1.
  char vendor[9], product[17], version[5];
  EXPECT_EQ(SDEV_VendorName(dev, vendor), 0u);
  EXPECT_EQ(SDEV_ProductName(dev, product), 0u);
  EXPECT_EQ(SDEV_Version(dev, version), 0u);
  EXPECT_STREQ(vendor, "VEND");
  EXPECT_STREQ(product, "PRODUCT");
  EXPECT_STREQ(version, "0042");
  int type = -1;
  EXPECT_EQ(SDEV_PeripheralType(dev, &type), 0u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(SDEV_IsMediaRemoveable(dev), 1);
  // All five questions above are answered from one INQUIRY, because the device keeps the first
  // answer.
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].cdb, (std::vector<std::uint8_t>{0x12, 0x20, 0, 0, 66, 0}));
  EXPECT_EQ(sent()[0].data_length, 66u);
}

TEST_F(DeviceFixture, ShortInquiryAnswerLeavesZerosNotGarbage) {
  std::uint8_t buffer[66];
  // The filler makes a byte that was never written visible: behind the short answer the caller
  // must find zeros, not 0xCC.
  std::memset(buffer, 0xCC, sizeof buffer);
  EXPECT_EQ(SDEV_GetInquiryInfo(dev, buffer), 0u);
  for (int i = 36; i < 66; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST_F(DeviceFixture, AllBlankVendorGivesEmptyText) {
  fake->inquiry = inquiry_data(1, "", "", "");
  // The vendor field starts at byte 8, and a blank there must be trimmed away completely.
  fake->inquiry[8] = ' ';
  char vendor[9];
  EXPECT_EQ(SDEV_VendorName(dev, vendor), 0u);
  EXPECT_STREQ(vendor, "");
}

TEST_F(DeviceFixture, DeviceThatDoesNotAnswerIsNotRemovable) {
  // Nothing was set up at target 6, so selecting it times out.
  SDEV* ghost = SDEV_New(6, 0, sha);
  EXPECT_EQ(SDEV_IsMediaRemoveable(ghost), 0);
  // The old content shows that a failed call also empties the text, so a caller who ignores the
  // code does not read stale characters.
  char vendor[9] = "junk";
  EXPECT_EQ(SDEV_VendorName(ghost, vendor), SHA_ERR_SELECTION_TIMEOUT);
  EXPECT_STREQ(vendor, "");
  SDEV_Delete(ghost);
}

TEST_F(DeviceFixture, IsLocatedAt) {
  EXPECT_EQ(SDEV_IsLocatedAt(dev, 4, 1, sha), 1);
  EXPECT_EQ(SDEV_IsLocatedAt(dev, 4, 0, sha), 0);
  // Target and LUN alone are not enough: the adapter has to be the same one too.
  EXPECT_EQ(SDEV_IsLocatedAt(dev, 4, 1, nullptr), 0);
}

// ---- CDBs of the common commands -----------------------------------------

struct CdbCase {
  // One command with the exact CDB it must send. The second device passed to run is the third
  // party of reserve and release; the other commands ignore it.
  const char* name;
  std::uint32_t (*run)(SDEV*, SDEV*);
  std::vector<std::uint8_t> cdb;
};
// Global because the lambdas of the table are turned into plain function pointers and cannot
// capture a local buffer.
std::uint8_t g_buffer[128];
class CommonCommands : public DeviceFixture, public ::testing::WithParamInterface<CdbCase> {};
// LUN 1 sits in the top three bits of CDB byte 1, 1 << 5 = 0x20, and the flags of a command are
// added below it.
TEST_P(CommonCommands, SendTheirCdbWithTheLunBits) {
  // Target 3 shows up in the third-party CDBs: 0x20 for the LUN, 0x10 for third party and 3 << 1 =
  // 0x06 make 0x36.
  SDEV* other = SDEV_New(3, 0, sha);
  EXPECT_EQ(GetParam().run(dev, other), 0u);
  SDEV_Delete(other);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].cdb, GetParam().cdb);
}
// In the mode sense pair a first argument of 0 sets bit 0x08 and 1 leaves it clear, giving 0x28
// and 0x20. The log commands hold their length in two bytes, 7 and 8, the mode commands in the
// single byte 4.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommonCommands,
    ::testing::Values(
        CdbCase{"tur", [](SDEV* d, SDEV*) { return SDEV_IsReady(d); }, {0x00, 0x20, 0, 0, 0, 0}},
        CdbCase{"lock", [](SDEV* d, SDEV*) { return SDEV_LockMedia(d); }, {0x1E, 0x20, 0, 0, 1, 0}},
        CdbCase{
            "unlock", [](SDEV* d, SDEV*) { return SDEV_UnlockMedia(d); }, {0x1E, 0x20, 0, 0, 0, 0}},
        CdbCase{"eject_nowait",
                [](SDEV* d, SDEV*) { return SDEV_EjectMedia(d, 0, 0); },
                {0x1B, 0x21, 0, 0, 2, 0}},
        CdbCase{"stop_wait",
                [](SDEV* d, SDEV*) { return SDEV_EjectMedia(d, 1, 1); },
                {0x1B, 0x20, 0, 0, 0, 0}},
        CdbCase{"reserve",
                [](SDEV* d, SDEV*) { return SDEV_Reserve(d, nullptr); },
                {0x16, 0x20, 0, 0, 0, 0}},
        CdbCase{"reserve_3rd",
                [](SDEV* d, SDEV* o) { return SDEV_Reserve(d, o); },
                {0x16, 0x36, 0, 0, 0, 0}},
        CdbCase{"release_3rd",
                [](SDEV* d, SDEV* o) { return SDEV_Release(d, o); },
                {0x17, 0x36, 0, 0, 0, 0}},
        CdbCase{"log_sense",
                [](SDEV* d, SDEV*) { return SDEV_GetLogInfo(d, 0x71, g_buffer, 0x64); },
                {0x4D, 0x20, 0x71, 0, 0, 0, 0, 0x00, 0x64, 0}},
        CdbCase{
            "log_select_reset",
            [](SDEV* d, SDEV*) { return SDEV_SetLogInfo(d, SDEV_PC_CUMULATIVE, nullptr, 0, 1); },
            {0x4C, 0x22, 0x40, 0, 0, 0, 0, 0, 0, 0}},
        CdbCase{"mode_sense_dbd",
                [](SDEV* d, SDEV*) { return SDEV_ModeSense(d, 0, 0x0F, g_buffer, 20); },
                {0x1A, 0x28, 0x0F, 0, 20, 0}},
        CdbCase{"mode_sense",
                [](SDEV* d, SDEV*) { return SDEV_ModeSense(d, 1, 0, g_buffer, 12); },
                {0x1A, 0x20, 0x00, 0, 12, 0}},
        CdbCase{"mode_select_pf",
                [](SDEV* d, SDEV*) { return SDEV_ModeSelect(d, g_buffer, 12, 1); },
                {0x15, 0x30, 0, 0, 12, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFixture, ModeSelectSendsItsDataOut) {
  std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(SDEV_ModeSelect(dev, data, 4, 0), 0u);
  // The direction has to be out, or the parameter bytes would not reach the device.
  EXPECT_EQ(sent()[0].direction, port::Direction::kOut);
  EXPECT_EQ(sent()[0].data_out, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(LogParameters, WalkStaysInsideTheGivenLength) {
  // Page header, then parameters 1 (2 bytes), 5 (3 bytes), 0x8008 (4 bytes).
  const std::uint8_t page[] = {0x03, 0, 0, 21, 0,    1, 0x40, 2, 0x12, 0x34, 0, 5, 0x40,
                               3,    1, 2, 3,  0x80, 8, 0x40, 4, 0,    0,    1, 0};
  // Each parameter has a 4-byte header, with the code in the first two bytes and the value length
  // in the fourth, followed by a big-endian value. From offset 4 the walk steps 4 + 2 to 10 and 4
  // + 3 to 17, where 0x8008 starts and fills the page up to 25.
  EXPECT_EQ(SDEV_GetLogParmCode(page, sizeof page, 1), 0x1234u);
  EXPECT_EQ(SDEV_GetLogParmCode(page, sizeof page, 5), 0x010203u);
  EXPECT_EQ(SDEV_GetLogParmCode(page, sizeof page, 0x8008), 0x100u);
  // A missing code gives 0, which a caller cannot tell from a parameter whose value is 0.
  EXPECT_EQ(SDEV_GetLogParmCode(page, sizeof page, 7), 0u);
  // The last parameter does not fit into a shorter length: it is not read.
  EXPECT_EQ(SDEV_GetLogParmCode(page, sizeof page - 1, 0x8008), 0u);
  // Three bytes do not even hold the 4-byte page header, so the walk must end before its first
  // step.
  EXPECT_EQ(SDEV_GetLogParmCode(page, 3, 1), 0u);
}

}  // namespace

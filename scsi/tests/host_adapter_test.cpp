/*
 * Drives the host adapter functions against scripted fake devices and checks both ends: the
 * statuses, data and codes handed back to the caller, and the commands, directions and pauses that
 * reached the port. Most tests that send use a fixture with adapter 0 already open; the others
 * build their own FakePortScope, which has to exist before SHA_New and is outlived by no adapter.
 * Two tables of cases cover the mapping of statuses to codes, a third the matching of device rows.
 * The scan tests fill in inquiry data and then compare which targets and LUNs were asked.
 */
#include "scsi/host_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "scsi/scsi_device.h"
#include "scsi/tests/fake_port_support.h"

namespace {

using kestrin_test::FakePortScope;
using kestrin_test::inquiry_data;
using kestrin_test::Reply;
namespace port = qv::scsiport;

// The default address, target 2 LUN 0, is the one most tests script a device at; without a device
// there the command ends as a selection time-out.
struct AdapterFixture : kestrin_test::FakeAdapterFixture {
  std::uint32_t send(SCMD& block, int target = 2, int lun = 0) {
    return SCMD_Execute(&block, target, lun, sha);
  }
};

TEST(OpcodeDirection, DataOutExactlyForTheCommandsThatSendData) {
  // In the direction table 0 stands for data-out and 1 for all the rest, commands without data
  // included: 0x2A is listed here and must read 0, while 0x28 is not and must read 1.
  const std::set<int> out = {0x04, 0x07, 0x0A, 0x0B, 0x10, 0x15, 0x18, 0x1B, 0x1D, 0x24, 0x2A,
                             0x2E, 0x30, 0x31, 0x32, 0x38, 0x39, 0x3A, 0x3B, 0x3D, 0x3F, 0x40,
                             0x41, 0x4C, 0x55, 0xA6, 0xAA, 0xAE, 0xB0, 0xB1, 0xB2, 0xB6};
  // 192 is 0xC0, so the loop ends right before the opcodes the next test takes up.
  for (int op = 0; op < 192; ++op)
    EXPECT_EQ(SHA_OpcodeDirection[op], out.count(op) ? 0 : 1) << std::hex << op;
}

TEST(OpcodeDirection, VendorOpcodesBeyondTheTableHaveADefinedDirection) {
  SCMD block;
  std::uint8_t data[14];
  for (int op = 0xC0; op <= 0xFF; ++op) {
    // A fresh block on each turn drops the SCMD_FLAG_OUT set at the end of the turn before; if it
    // stayed, the first expectation would see 0 for the next opcode.
    SCMD_Init(&block, op, data, sizeof data);
    EXPECT_EQ(SHA_DirectionOf(&block), 1) << std::hex << op;
    block.set_request_flags(SCMD_FLAG_OUT);
    EXPECT_EQ(SHA_DirectionOf(&block), 0) << std::hex << op;
  }
}

TEST_F(AdapterFixture, VendorCommandsGoWithTheirDataPhase) {
  auto& dev = scope.adapter().device(2, 0);
  std::vector<std::uint8_t> answer(14, 0);
  answer[6] = 0x01;
  // The initialisers follow the order of Reply: outcome, status, data, sense, transferred,
  // leave_stale.
  dev.replies.push_back(Reply{port::Outcome::kCompleted, 0, answer, {}, {}, false});
  std::uint8_t data[14] = {};
  SCMD block;
  SCMD_Init(&block, 0xC8, data, sizeof data);
  EXPECT_EQ(send(block), 0u);
  EXPECT_EQ(data[6], 0x01);
  // The one queued reply is used up by now, so the device answers Good without data. With no
  // buffer the direction reaches the port as kNone, although the opcode alone would count as 1.
  SCMD_Init(&block, 0xE5, nullptr, 0);
  EXPECT_EQ(send(block), 0u);
  ASSERT_EQ(scope.adapter().sent.size(), 2u);
  EXPECT_EQ(scope.adapter().sent[0].direction, port::Direction::kIn);
  EXPECT_EQ(scope.adapter().sent[1].direction, port::Direction::kNone);
}

TEST_F(AdapterFixture, NewReadsNameAndOwnIdAndOpensLazily) {
  char name[32], manager[32];
  EXPECT_STREQ(SHA_Name(sha, name), "fakehba");
  EXPECT_STREQ(SHA_ManagerName(sha, manager), "Microsoft Windows-NT SCSI");
  EXPECT_EQ(SHA_TargetId(sha), 7);
  EXPECT_EQ(SHA_Count(sha), 1);
  // Reading the name and the own id must not leave the adapter open; the handle appears only when
  // commands are sent.
  EXPECT_EQ(sha->port, nullptr);
  SCMD block;
  // Nothing is scripted at target 2, so both sends fail. Their results are dropped because only
  // the opening matters here.
  SCMD_Init(&block, 0x00, nullptr, 0);
  (void)send(block);
  (void)send(block);
  EXPECT_NE(sha->port, nullptr);
}

TEST(HostAdapter, AdapterNumberAtTheCountIsRefused) {
  FakePortScope scope(2);
  // Starts as the opposite of the expected result, so an error that was never written cannot pass
  // the check.
  std::uint32_t error = 0;
  // With two adapters the valid numbers are 0 and 1, so 2 is the first one to be refused.
  SHA* sha = SHA_New(&error, 2);
  EXPECT_EQ(error, SHA_ERR_BAD_ADAPTER);
  SHA_Delete(sha);
  sha = SHA_New(&error, 1);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(sha->number, 1);
  SHA_Delete(sha);
}

TEST(HostAdapter, NoAdaptersAtAll) {
  FakePortScope scope(0);
  std::uint32_t error = 0;
  SHA* sha = SHA_New(&error, 0);
  EXPECT_EQ(error, SHA_ERR_BAD_ADAPTER);
  EXPECT_EQ(SHA_Count(sha), 0);
  SHA_Delete(sha);
}

// A describe that fails is not an error of SHA_New; the only trace it leaves is the own id of 0.
TEST(HostAdapter, FailedDescribeLeavesTheOwnIdZero) {
  FakePortScope scope;
  scope.adapter().describe_fails = true;
  std::uint32_t error = 1;
  SHA* sha = SHA_New(&error, 0);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(SHA_TargetId(sha), 0);
  // The scan then takes target 0 for the adapter's own id and skips it.
  constexpr SUPPORTED_DEVICE any[] = {qv::kestrin::device_row("", "", nullptr, nullptr),
                                      qv::kestrin::end_row()};
  // No device is set up, so no row can match and the scan gets by without a callback.
  EXPECT_EQ(SHA_ScanForDevices(sha, any, nullptr, nullptr, 0), SHA_ERR_NO_MATCH);
  std::vector<int> targets;
  for (const auto& s : scope.adapter().sent) targets.push_back(s.target);
  // Target 7, the fake's real initiator id, is asked as well, since that id could not be read.
  EXPECT_EQ(targets, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  SHA_Delete(sha);
}

// The first two fields are fed in through the scripted reply; the other three are what the block
// and the return value must show.
struct OutcomeCase {
  port::Outcome outcome;
  std::uint8_t status;
  std::uint32_t code;
  std::uint8_t request_status;
  std::uint8_t adapter_status;
};
class StatusMapping : public AdapterFixture, public ::testing::WithParamInterface<OutcomeCase> {};
TEST_P(StatusMapping, OutcomeBecomesStatusesAndCode) {
  const OutcomeCase& c = GetParam();
  // With the retry switch on, the kNoDevice row would be sent again, find the queue empty, get the
  // default Good and return 0.
  sha->retry = 0;
  Reply r;
  r.outcome = c.outcome;
  r.status = c.status;
  scope.adapter().device(2, 0).replies.push_back(r);
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  EXPECT_EQ(send(block), c.code);
  EXPECT_EQ(block.request_status(), c.request_status);
  EXPECT_EQ(block.host_adapter_status(), c.adapter_status);
  // A target status counts only if the command completed; for the other outcomes the block must
  // show 0.
  EXPECT_EQ(block.target_status(), c.outcome == port::Outcome::kCompleted ? c.status : 0);
}
// Several causes share SHA_ERR_COMMAND_FAILED. Statuses 0x02, 0x08 and 0x18 can still be told
// apart by the target status, but a time-out and an adapter error look the same in all the fields
// checked here.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StatusMapping,
    ::testing::Values(
        OutcomeCase{port::Outcome::kCompleted, 0x00, 0, 0x01, 0x00},
        OutcomeCase{port::Outcome::kCompleted, 0x02, SHA_ERR_COMMAND_FAILED, 0x04, 0x00},
        OutcomeCase{port::Outcome::kCompleted, 0x08, SHA_ERR_COMMAND_FAILED, 0x04, 0x00},
        OutcomeCase{port::Outcome::kCompleted, 0x18, SHA_ERR_COMMAND_FAILED, 0x04, 0x00},
        OutcomeCase{port::Outcome::kNoDevice, 0, SHA_ERR_SELECTION_TIMEOUT, 0x04, 0x11},
        OutcomeCase{port::Outcome::kReset, 0, SHA_ERR_BUS_FAILURE, 0x04, 0x13},
        OutcomeCase{port::Outcome::kTimedOut, 0, SHA_ERR_COMMAND_FAILED, 0x04, 0x00},
        OutcomeCase{port::Outcome::kAdapterError, 0, SHA_ERR_COMMAND_FAILED, 0x04, 0x00},
        OutcomeCase{port::Outcome::kInvalidRequest, 0, SHA_ERR_INVALID_REQUEST, 0x80, 0x00}));

// Every row of the status table, also the statuses this port layer never
// produces itself (other adapter layers fill the same block).
struct MapCase {
  std::uint8_t request_status, adapter_status, target_status;
  std::uint32_t code;
};
class StatusTable : public ::testing::TestWithParam<MapCase> {};
TEST_P(StatusTable, StatusesGiveTheShaCode) {
  SCMD block;
  // No port or adapter is needed: the mapping is given nothing but the block, whose three statuses
  // are written by hand.
  SCMD_Init(&block, 0x00, nullptr, 0);
  block.set_request_status(GetParam().request_status);
  block.set_host_adapter_status(GetParam().adapter_status);
  block.set_target_status(GetParam().target_status);
  EXPECT_EQ(SHA_MapStatus(&block), GetParam().code);
}
// The rows also fix which status wins. Request status 0x02 means aborted even with adapter status
// 0x11. Under 0x01 an adapter status of 0x12 is ignored, yet target status 0x02 still fails the
// command. Request statuses without a meaning of their own, such as 0x03 and 0x83, give
// SHA_ERR_NOT_SENT whatever the adapter status says.
INSTANTIATE_TEST_SUITE_P(Rows, StatusTable,
                         ::testing::Values(MapCase{0x01, 0x00, 0x00, 0},
                                           MapCase{0x01, 0x12, 0x00, 0},
                                           MapCase{0x01, 0x00, 0x02, SHA_ERR_COMMAND_FAILED},
                                           MapCase{0x02, 0x00, 0x00, SHA_ERR_ABORTED},
                                           MapCase{0x02, 0x11, 0x00, SHA_ERR_ABORTED},
                                           MapCase{0x04, 0x00, 0x02, SHA_ERR_COMMAND_FAILED},
                                           MapCase{0x04, 0x00, 0x08, SHA_ERR_COMMAND_FAILED},
                                           MapCase{0x04, 0x11, 0x00, SHA_ERR_SELECTION_TIMEOUT},
                                           MapCase{0x04, 0x12, 0x00, SHA_ERR_DATA_OVERRUN},
                                           MapCase{0x04, 0x13, 0x00, SHA_ERR_BUS_FAILURE},
                                           MapCase{0x04, 0x14, 0x00, SHA_ERR_BUS_FAILURE},
                                           MapCase{0x04, 0x15, 0x00, SHA_ERR_ADAPTER},
                                           MapCase{0x04, 0x10, 0x00, SHA_ERR_ADAPTER},
                                           MapCase{0x80, 0x00, 0x00, SHA_ERR_INVALID_REQUEST},
                                           MapCase{0x81, 0x00, 0x00, SHA_ERR_BAD_ADAPTER},
                                           MapCase{0x82, 0x00, 0x00, SHA_ERR_NO_DEVICE},
                                           MapCase{0x00, 0x00, 0x00, SHA_ERR_NOT_SENT},
                                           MapCase{0x03, 0x00, 0x00, SHA_ERR_NOT_SENT},
                                           MapCase{0x83, 0x11, 0x00, SHA_ERR_NOT_SENT}));

TEST(HostAdapter, AdapterThatCannotBeOpenedEndsEveryCommandNotSent) {
  FakePortScope scope;
  std::uint32_t error = 1;
  SHA* sha = SHA_New(&error, 0);
  ASSERT_EQ(error, 0u);
  sha->open_failed = true;  // as after a failed open, which is not retried
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  // There is no device at target 2, so a command that got through after all would give a selection
  // time-out instead of this code.
  EXPECT_EQ(SCMD_Execute(&block, 2, 0, sha), SHA_ERR_NOT_SENT);
  // The request status stays pending because no adapter ever finished the block.
  EXPECT_EQ(block.request_status(), SCMD_SR_PENDING);
  EXPECT_TRUE(scope.adapter().sent.empty());
  SHA_Delete(sha);
}

TEST_F(AdapterFixture, SelectionTimeOutIsSentThreeTimesWhileTheRetrySwitchIsSet) {
  SCMD block;
  SCMD_Init(&block, 0x00, nullptr, 0);
  // Target 5 has no device, so each attempt ends in kNoDevice.
  EXPECT_EQ(send(block, 5), SHA_ERR_SELECTION_TIMEOUT);
  EXPECT_EQ(scope.adapter().sent.size(), 3u);
  // Three attempts have two gaps, hence two pauses of 30 ms and none after the last attempt.
  EXPECT_EQ(FakePortScope::sleeps(), (std::vector<std::uint32_t>{30, 30}));
  // The count goes up once for the whole call, not once per attempt.
  EXPECT_EQ(block.execution_count(), 1u);

  // Both records keep growing across sends, so they are emptied before the second half counts
  // again.
  scope.adapter().sent.clear();
  FakePortScope::sleeps().clear();
  sha->retry = 0;
  EXPECT_EQ(send(block, 5), SHA_ERR_SELECTION_TIMEOUT);
  EXPECT_EQ(scope.adapter().sent.size(), 1u);
  EXPECT_TRUE(FakePortScope::sleeps().empty());
}

TEST_F(AdapterFixture, CheckConditionCopiesFiftySenseBytesAndTheCdbAsItStands) {
  auto s = kestrin_test::sense(0x3, 0x11, 0x00);
  // 18 real sense bytes plus filler up to 60. The filler is not zero, so a byte copied past the
  // 50th would differ from the 0 expected there.
  s.resize(60, 0xEE);
  scope.adapter().device(2, 3).replies.push_back(kestrin_test::check(s));
  SCMD block;
  SCMD_Init(&block, 0x08, nullptr, 0);
  block.cdb()[4] = 1;
  EXPECT_EQ(send(block, 2, 3), SHA_ERR_COMMAND_FAILED);
  EXPECT_EQ(block.target_status(), 0x02);
  EXPECT_EQ(std::memcmp(SCMD_SenseData(&block), s.data(), 50), 0);
  EXPECT_EQ(SCMD_SenseData(&block)[50], 0);  // nothing past the sense area
  const auto& sent = scope.adapter().sent.back();
  // LUN 3 goes into the top three bits of the second byte: 3 << 5 is 0x60. The 1 set by hand in
  // byte 4 must arrive unchanged.
  EXPECT_EQ(sent.cdb, (std::vector<std::uint8_t>{0x08, 0x60, 0, 0, 1, 0}));  // LUN bits
  // The test sets no time-out, so this is the value a command gets by default.
  EXPECT_EQ(sent.timeout_seconds, 60000u);
}

TEST_F(AdapterFixture, ShortTransferNeverLeavesStaleBytes) {
  // A back end that reports 4 bytes moved but leaves the rest of the buffer
  // as it was.
  Reply r;
  // The fake copies all 8 bytes but reports 4, so bytes 4 to 7 hold data beyond the count and
  // bytes 8 to 15 still hold the 0xCC fill. Both stretches must come back as zero.
  r.data = {1, 2, 3, 4, 5, 6, 7, 8};
  r.transferred = 4;
  r.leave_stale = true;
  scope.adapter().device(2, 0).replies.push_back(r);
  std::uint8_t data[16];
  std::memset(data, 0xCC, sizeof data);
  SCMD block;
  SCMD_Init(&block, 0x1A, data, sizeof data);
  EXPECT_EQ(send(block), 0u);
  // The twelve elements not listed are zero.
  const std::uint8_t expect[16] = {1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(data, expect, sizeof data), 0);

  // A command that did not complete hands back no data at all.
  Reply fail;
  // Only one failing reply is queued. A second attempt would meet an empty queue and get Good, so
  // the code expected below also shows that this outcome is not retried.
  fail.outcome = port::Outcome::kAdapterError;
  scope.adapter().device(2, 0).replies.push_back(fail);
  // Filled again so that zeros left by the first command cannot satisfy the check.
  std::memset(data, 0xCC, sizeof data);
  EXPECT_EQ(send(block), SHA_ERR_COMMAND_FAILED);
  EXPECT_EQ(std::memcmp(data, std::vector<std::uint8_t>(16, 0).data(), sizeof data), 0);
}

TEST_F(AdapterFixture, ResetAndAbortReportTheyCannotBeDone) {
  SCMD block{};
  block.set_request_code(SCMD_RC_RESET_DEVICE);
  SHA_DoRequest(sha, &block);
  EXPECT_EQ(block.request_status(), SCMD_SR_INVALID_REQUEST);
  // Neither call has a result to look at; the test can only see that no command went out.
  SHA_ResetTarget(sha, 3);
  SHA_AbortActiveRequests(sha);
  EXPECT_TRUE(scope.adapter().sent.empty());
}

// ---- device tables -------------------------------------------------------

int revision_two_or_less(const std::uint8_t* rev) { return rev[0] <= '2'; }
// Fills the last column of the rows. The tests ask which row matches, so no device has to be made.
SDEV* no_device(int, int, SHA*) { return nullptr; }

// Order matters: the Python row with a revision test must stand before the one without, which
// would take every revision. The spaces are part of the match. "EXB-4200 " fits a space-padded
// EXB-4200 but not EXB-4200c, "WANGTEK " shuts out WANGTEKX, and " TDC 3800" needs its leading
// space. "DE" is a short prefix meant to take both DEC and DELL.
constexpr SUPPORTED_DEVICE kTable[] = {
    qv::kestrin::device_row("ARCHIVE", "Python", revision_two_or_less, no_device),
    qv::kestrin::device_row("ARCHIVE", "Python", nullptr, no_device),
    qv::kestrin::device_row("EXABYTE", "EXB-4200 ", nullptr, no_device),
    qv::kestrin::device_row("EXABYTE", "EXB-4200c", nullptr, no_device),
    qv::kestrin::device_row("TANDBERG", " TDC 3800", nullptr, no_device),
    qv::kestrin::device_row("WANGTEK ", "5150ES", nullptr, no_device),
    qv::kestrin::device_row("DE", "DLT4", nullptr, no_device),
    qv::kestrin::end_row(),
};

struct MatchCase {
  const char* vendor;
  const char* product;
  const char* revision;
  int row;  // -1: no row
};
class DeviceMatch : public ::testing::TestWithParam<MatchCase> {};
TEST_P(DeviceMatch, FirstMatchingRowWins) {
  // Names are padded with spaces to the full field here, which is what rows ending in a space rely
  // on.
  const auto inq = inquiry_data(1, GetParam().vendor, GetParam().product, GetParam().revision);
  const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(kTable, inq.data());
  if (GetParam().row < 0) {
    EXPECT_EQ(row, nullptr);
  } else {
    // Compares addresses: the match is a pointer into the caller's table, not a copy of the row.
    EXPECT_EQ(row, &kTable[GetParam().row]);
  }
}
// Comparison is exact as to case, so EXB-4200C finds nothing although EXB-4200c has a row. Vendor
// and product must both fit: DEC with TZ87 passes the "DE" prefix and still fails on the product.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceMatch,
                         ::testing::Values(MatchCase{"ARCHIVE", "Python 28388-XXX", "2.10", 0},
                                           MatchCase{"ARCHIVE", "Python 28388-XXX", "3.10", 1},
                                           MatchCase{"EXABYTE", "EXB-4200", "1234", 2},
                                           MatchCase{"EXABYTE", "EXB-4200c", "1234", 3},
                                           MatchCase{"EXABYTE", "EXB-4200C", "1234", -1},
                                           MatchCase{"TANDBERG", " TDC 3800", "", 4},
                                           MatchCase{"TANDBERG", "TDC 3800", "", -1},
                                           MatchCase{"WANGTEK", "5150ES", "", 5},
                                           MatchCase{"WANGTEKX", "5150ES", "", -1},
                                           MatchCase{"DEC", "DLT4000", "", 6},
                                           MatchCase{"DELL", "DLT4700", "", 6},
                                           MatchCase{"DEC", "TZ87", "", -1}));

TEST(DeviceTable, RowLayoutAndEmptyPrefixes) {
  const SUPPORTED_DEVICE row = qv::kestrin::device_row("EXABYTE", "EXB-8200", nullptr, no_device);
  // The vendor starts at byte 0 and the product at byte 9. "EXABYTE" takes 7 bytes, two zeros fill
  // up to 9, and the 8 characters of the product with their zero make 18.
  EXPECT_EQ(std::memcmp(row.bytes, "EXABYTE\0\0EXB-8200\0", 18), 0);
  for (std::size_t i = 26; i < 36; ++i) EXPECT_EQ(row.bytes[i], 0) << i;
  EXPECT_EQ(sizeof row.bytes, 36u);

  constexpr SUPPORTED_DEVICE any[] = {qv::kestrin::device_row("", "", nullptr, no_device),
                                      qv::kestrin::end_row()};
  constexpr SUPPORTED_DEVICE none[] = {qv::kestrin::end_row()};
  const auto inq = inquiry_data(0, "WHOEVER", "WHATEVER", "0001");
  EXPECT_EQ(SHA_c_MatchDevice(any, inq.data()), &any[0]);
  // A table of just the end row is valid and matches nothing.
  EXPECT_EQ(SHA_c_MatchDevice(none, inq.data()), nullptr);
}

// ---- scanning ------------------------------------------------------------

struct Found {
  int target, lun;
  const SUPPORTED_DEVICE* row;
};
// The scan hands user back as it was given, so it must point to a vector of Found. Matches are
// appended in the order the scan reports them.
void collect(void* user, const SUPPORTED_DEVICE* row, SHA*, int target, int lun,
             const std::uint8_t*) {
  static_cast<std::vector<Found>*>(user)->push_back({target, lun, row});
}

constexpr SUPPORTED_DEVICE kTapeOnly[] = {
    qv::kestrin::device_row("TAPEMAKR", "", nullptr, no_device),
    qv::kestrin::end_row(),
};

TEST_F(AdapterFixture, ScanWithHighestLunZeroAsksEachTargetOnceButItsOwn) {
  scope.adapter().device(3, 0).inquiry = inquiry_data(1, "TAPEMAKR", "T1", "0001");
  std::vector<Found> found;
  EXPECT_EQ(SHA_ScanForDevices(sha, kTapeOnly, collect, &found, 0), 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, 3);
  std::vector<int> targets;
  for (const auto& s : scope.adapter().sent) {
    // An INQUIRY asking for 66 bytes. The fake has only 36 to give, and the short answer must
    // still count as a device.
    EXPECT_EQ(s.cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 66, 0}));
    EXPECT_EQ(s.lun, 0);
    targets.push_back(s.target);
  }
  EXPECT_EQ(targets, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));  // own id 7 skipped
  // Absent targets time out once each (no selection retry during the scan)
  // and are followed by the 150 ms pause.
  EXPECT_EQ(FakePortScope::sleeps(), std::vector<std::uint32_t>(6, 150));
  // The scan works without selection retries, so this checks that the switch is on again for later
  // commands.
  EXPECT_EQ(sha->retry, 1u);
}

TEST_F(AdapterFixture, ScanGoesOnToFurtherLunsOfTapesAndChangersOnly) {
  // Target 1 has tapes at LUN 0 and 1, target 2 a changer (type 8) that no row matches, and target
  // 4 a disk (type 0). Targets 0, 3, 5 and 6 are absent.
  scope.adapter().device(1, 0).inquiry = inquiry_data(1, "TAPEMAKR", "T1", "0001");
  scope.adapter().device(1, 1).inquiry = inquiry_data(1, "TAPEMAKR", "T2", "0001");
  scope.adapter().device(2, 0).inquiry = inquiry_data(8, "CHANGER", "C1", "0001");
  scope.adapter().device(4, 0).inquiry = inquiry_data(0, "DISKMAKR", "D1", "0001");
  std::vector<Found> found;
  // The highest LUN is 3, but no target gets that far: each one stops earlier on a time-out or on
  // its device type.
  EXPECT_EQ(SHA_ScanForDevices(sha, kTapeOnly, collect, &found, 3), 0u);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].lun, 1);
  auto luns_of = [&](int target) {
    std::vector<int> l;
    for (const auto& s : scope.adapter().sent)
      if (s.target == target) l.push_back(s.lun);
    return l;
  };
  EXPECT_EQ(luns_of(1), (std::vector<int>{0, 1, 2}));  // LUN 2 times out: stop
  EXPECT_EQ(luns_of(2), (std::vector<int>{0, 1}));     // changer, no row, goes on
  EXPECT_EQ(luns_of(4), (std::vector<int>{0}));        // disk: stop
  // A pause after each target that stopped on a time-out (0, 1 at LUN 2, the
  // changer at LUN 1, 3, 5, 6), none after the disk that answered.
  EXPECT_EQ(FakePortScope::sleeps(), std::vector<std::uint32_t>(6, 150));
  // An absent LUN 0 ends the target; its further LUNs are not tried.
  EXPECT_EQ(luns_of(3), (std::vector<int>{0}));
}

TEST_F(AdapterFixture, ScanWithoutAMatchAnswersNoMatch) {
  scope.adapter().device(0, 0).inquiry = inquiry_data(1, "OTHER", "T1", "0001");
  std::vector<Found> found;
  // A device did answer, but no row fits it. The code is the same as for a bus where nothing
  // answers, and the callback is not called.
  EXPECT_EQ(SHA_ScanForDevices(sha, kTapeOnly, collect, &found, 0), SHA_ERR_NO_MATCH);
  EXPECT_TRUE(found.empty());
}

}  // namespace

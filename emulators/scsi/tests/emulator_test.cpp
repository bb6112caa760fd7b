/*
 * Drives the SCSI emulator with raw command bytes and compares replies, sense and stored tape
 * bytes with exact values. The command tests build a TapeFixture, usually insert a medium so that
 * the power-on unit attention is out of the way, queue faults where needed and then send commands.
 * The order matters: a queued fault strikes the next command that matches it, even one sent by a
 * helper. Other tests work without that path, on the model table, the fault parser, the tape
 * file's bytes and the configuration files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "emulator_fixture_support.h"
#include "platform/os/home.h"

namespace qv::emul::testing {
namespace {

// The device library picks the first row whose vendor and product prefixes
// (and, for two rows, the revision test) accept the INQUIRY data.
std::size_t first_matching_row(const std::vector<std::uint8_t>& inq) {
  const auto& rows = tape_models();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TapeModel& m = rows[i];
    // Compares no more than the length of the table's text, so a short entry accepts longer names
    // too and an earlier row hides a later, more specific one.
    if (std::memcmp(&inq[8], m.vendor.data(), m.vendor.size()) != 0) continue;
    if (std::memcmp(&inq[16], m.product.data(), m.product.size()) != 0) continue;
    // The two rows share the prefix test and are told apart by the first revision character: '2'
    // or lower belongs to the first, a higher one to the second.
    if (m.name == "archive-python-a" && inq[32] > '2') continue;
    if (m.name == "archive-python-b" && inq[32] <= '2') continue;
    return i;
  }
  // The row count stands for no match; callers must check it before indexing.
  return rows.size();
}

// Builds a drive from each table row and looks its INQUIRY data up again. The row found may be a
// different one, as long as it leads to the same drive object. The row count is pinned, so adding
// a model means changing it here.
TEST(TapeModels, EveryModelSelectsARowOfItsOwnDriveObject) {
  ASSERT_EQ(tape_models().size(), 77u);
  for (const TapeModel& m : tape_models()) {
    TapeDriveConfig cfg;
    cfg.model = m;
    TapeDrive d(cfg);
    auto inq = d.inquiry_data();
    ASSERT_GE(inq.size(), 36u);
    EXPECT_EQ(inq[0], 1);     // sequential access
    EXPECT_EQ(inq[1], 0x80);  // removable
    std::size_t row = first_matching_row(inq);
    ASSERT_LT(row, tape_models().size()) << m.name;
    // Rows 51 and 52 ("SE2000DF", "SE2000DC") stand after the shorter prefix
    // "SE2000D" of row 50, so the table never reaches them.
    bool shadowed = m.name == "mdi-se2000df" || m.name == "mdi-se2000dc";
    // The comparison runs both ways: the two shadowed models must land on another drive object. If
    // the table were reordered so that they became reachable, this would fail too.
    EXPECT_EQ(tape_models()[row].drive_object == m.drive_object, !shadowed) << m.name;
  }
}

TEST(TapeModels, BlanksOfTheTableStayInTheInquiryFields) {
  TapeDriveConfig cfg;
  cfg.model = *find_tape_model("tandberg-tdc-3800");
  auto inq = TapeDrive(cfg).inquiry_data();
  // Bytes 8-15 are the vendor, 16-31 the product and 32-35 the revision. The blank after TANDBERG
  // is the first character of the product field, so trimming it would break the match on the
  // product prefix.
  EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 36),
            std::string("TANDBERG TDC 3800       0001"));
  cfg.model = *find_tape_model("exabyte-exb-4200");
  inq = TapeDrive(cfg).inquiry_data();
  EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 32), "EXB-4200        ");
  cfg.model = *find_tape_model("archive-python-a");
  inq = TapeDrive(cfg).inquiry_data();
  // This revision keeps the drive on its own side of the split in first_matching_row().
  EXPECT_EQ(inq[32], '2');
}

TEST(Emulator, RecorderKeepsTheExactCommandBytes) {
  TapeFixture f;
  f.insert();
  // insert() has already sent a command, which would otherwise be the first entry of the
  // recording.
  f.emulator().clear_recorded();
  f.set_block(1024);
  // Code 1 with FF FF FE asks for two filemarks backwards; the recorder must keep these bytes as
  // sent, whatever the drive answers.
  f.send({0x11, 0x01, 0xFF, 0xFF, 0xFE, 0x00});
  auto rec = f.emulator().recorded();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].cdb, (std::vector<std::uint8_t>{0x15, 0, 0, 0, 12, 0}));
  EXPECT_EQ(rec[0].direction, Direction::kOut);
  EXPECT_EQ(rec[0].data_out,
            (std::vector<std::uint8_t>{0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0x00, 0x04, 0x00}));
  EXPECT_EQ(rec[1].cdb, (std::vector<std::uint8_t>{0x11, 0x01, 0xFF, 0xFF, 0xFE, 0x00}));
  EXPECT_EQ(rec[1].target, 2);
}

TEST(Emulator, SelectionOfAnEmptyTargetTimesOut) {
  TapeFixture f;
  // Nothing sits at target 3. The buffer goes in filled with 0xEE so that the check for zeros
  // proves it was cleared and not merely left alone.
  Reply r = f.send({0x12, 0, 0, 0, 36, 0}, Direction::kIn, std::vector<std::uint8_t>(36, 0xEE), 3);
  EXPECT_EQ(r.outcome, Outcome::kNoDevice);
  EXPECT_EQ(r.data, std::vector<std::uint8_t>(36, 0));  // no stale bytes
  // An absent unit on a target that exists is a different case: the selection works and the
  // command completes, and 0x7F in the first INQUIRY byte says that there is no such unit.
  Reply lun = f.send({0x12, 0, 0, 0, 66, 0}, Direction::kIn, std::vector<std::uint8_t>(66), 2, 1);
  EXPECT_EQ(lun.outcome, Outcome::kCompleted);
  EXPECT_EQ(lun.data[0], 0x7F);
}

TEST(Emulator, InquiryDataListsTheDevicesAndTheAdapter) {
  TapeFixture f;
  qv::scsiport::AdapterInfo info;
  ASSERT_TRUE(f.emulator().describe(0, info).ok());
  EXPECT_EQ(info.driver, "qvemul");
  ASSERT_EQ(info.buses.size(), 1u);
  EXPECT_EQ(info.buses[0].initiator_id, 7);
  std::vector<qv::scsiport::DeviceInquiry> devs;
  ASSERT_TRUE(f.emulator().inquiry_data(0, devs).ok());
  // The list holds the tape drive alone; the adapter's own ID 7 appears as the initiator in
  // describe() and not as a device.
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(devs[0].target, 2);
  EXPECT_EQ(std::string(devs[0].inquiry.begin() + 8, devs[0].inquiry.begin() + 16), "EXABYTE ");
  EXPECT_FALSE(f.emulator().describe(1, info).ok());
}

// One fault line and what the struck command must return. A fault may show as a SCSI status on a
// completed command or as a failed outcome with status 0.
struct CommandFault {
  const char* line;
  Outcome outcome;
  std::uint8_t status;
};

class CommandFaults : public ::testing::TestWithParam<CommandFault> {};

TEST_P(CommandFaults, FireOnceAtTheCommand) {
  TapeFixture f;
  f.insert();
  std::string err;
  auto fault = parse_fault(GetParam().line, &err);
  ASSERT_TRUE(fault) << err;
  // Queued after insert(), because a line without an opcode, such as action=conflict, would be
  // used up by the command that insert() sends.
  f.emulator().add_fault(*fault);
  Reply r = f.send({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(r.outcome, GetParam().outcome);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_TRUE(r.sense.empty());
  // The lines give no repeat count, so the fault is spent after one hit and the same command goes
  // through.
  Reply again = f.send({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(again.outcome, Outcome::kCompleted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFaults,
    ::testing::Values(CommandFault{"target=2 opcode=0 action=busy", Outcome::kCompleted, 0x08},
                      CommandFault{"action=conflict", Outcome::kCompleted, 0x18},
                      CommandFault{"action=timeout", Outcome::kTimedOut, 0}));

TEST(Emulator, ResetInTheMiddleOfAJob) {
  TapeFixture f;
  f.insert();
  // after=2 lets two matching writes pass and strikes the third. The fourth is then refused with
  // the unit attention that the reset left behind.
  f.emulator().add_fault(fault_of("opcode=0x0A after=2 action=reset"));
  EXPECT_EQ(f.write_variable(100).status, 0);
  EXPECT_EQ(f.write_variable(100).status, 0);
  EXPECT_EQ(f.write_variable(100).outcome, Outcome::kReset);
  Reply ua = f.write_variable(100);
  EXPECT_EQ(ua.key(), key::kUnitAttention);
  EXPECT_EQ(ua.code(), asc::kPowerOnReset);
  EXPECT_EQ(f.drive().position(), 0u);  // the reset lost the position
  // Two blocks, not four: neither the interrupted write nor the refused one reached the medium.
  EXPECT_EQ(f.drive().medium()->object_count(), 2u);
}

TEST(Emulator, MissingMediumAndDelayFaults) {
  TapeFixture f;
  f.insert();
  f.emulator().add_fault(fault_of("opcode=0x00 action=delay=2500"));
  EXPECT_EQ(f.send({0x00, 0, 0, 0, 0, 0}).status, 0);
  // The delay is spent on the manual clock, so the test can check it exactly without waiting in
  // real time.
  EXPECT_EQ(f.clock().slept_ms(), 2500u);
  f.emulator().add_fault(fault_of("action=no-medium"));
  Reply r = f.send({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(r.key(), key::kNotReady);
  EXPECT_EQ(r.code(), asc::kMediumNotPresent);
}

TEST(Emulator, DriveBecomesReadyOnTheInjectedClock) {
  // The drive needs 5000 ms on the manual clock before it is ready. No time passes during
  // insert(), so the next command still finds it becoming ready, and advancing by exactly 5000 is
  // enough.
  TapeFixture f("sony-sdt-4000", {}, 5000);
  f.insert();  // takes the unit attention
  Reply r = f.send({0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(r.key(), key::kNotReady);
  EXPECT_EQ(r.code(), asc::kBecomingReady);
  f.clock().advance(5000);
  EXPECT_EQ(f.send({0x00, 0, 0, 0, 0, 0}).status, 0);
}

// A refused line must also leave a message. The samples include an empty line, a place without an
// action, an unknown action and key, a target too large for a byte, a repeat count of zero and a
// trailing blank.
TEST(FaultParsing, RejectsWhatItCannotMean) {
  for (const char* bad :
       {"", "block=3", "action=melt", "sense=4/44", "sense=10/00/00 ", "target=300 action=busy",
        "times=0 action=busy", "colour=red action=busy", "delay=-1"}) {
    std::string err;
    EXPECT_FALSE(parse_fault(bad, &err)) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
  std::vector<Fault> out;
  std::string err;
  // The comment and the blank line yield no fault, so one entry comes out, and its count of -1 is
  // kept as given.
  EXPECT_TRUE(parse_faults("# faults\n\nblock=7 times=-1 action=medium-error\n", out, &err));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].is_block_fault());
  EXPECT_EQ(out[0].times, -1);
  // The first line is good, so the message must name the second: lines are counted from 1.
  EXPECT_FALSE(parse_faults("action=busy\nbogus\n", out, &err));
  EXPECT_NE(err.find("line 2"), std::string::npos);
}

TEST(TapeDriveBytes, ModeSenseHeaderAndBlockDescriptor) {
  TapeFixture f("exabyte-exb-8505");
  f.insert();
  ASSERT_EQ(f.set_block(512).status, 0);
  Reply r = f.send({0x1A, 0, 0, 0, 12, 0}, Direction::kIn, std::vector<std::uint8_t>(12));
  ASSERT_EQ(r.status, 0);
  // The first byte counts what follows it, 11 of the 12 bytes. The block descriptor ends in 00 02
  // 00, the 512 set above.
  EXPECT_EQ(r.data, (std::vector<std::uint8_t>{11, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0x02, 0x00}));
  // Data compression page without block descriptors: DCE is buffer byte 6 bit 7.
  std::vector<std::uint8_t> page = {0, 0, 0, 0, 0x0F, 0x0E, 0x80, 0, 0, 0,
                                    0, 0, 0, 0, 0,    0,    0,    0, 0, 0};
  ASSERT_EQ(f.send({0x15, 0x10, 0, 0, 20, 0}, Direction::kOut, page).status, 0);
  // The 0x08 in the second byte asks for no block descriptors, so the page starts right behind the
  // four-byte header: 4 + 16 makes the 20 bytes requested.
  r = f.send({0x1A, 0x08, 0x0F, 0, 20, 0}, Direction::kIn, std::vector<std::uint8_t>(20));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.data[3], 0);  // no block descriptor
  EXPECT_EQ(r.data[4], 0x0F);
  EXPECT_EQ(r.data[6] & 0x80, 0x80);
}

TEST(TapeDriveBytes, RejectedModeSelectChangesNothing) {
  TapeFixture f;
  f.insert();
  ASSERT_EQ(f.set_block(1024).status, 0);
  // Block length fine, but a page the drive does not have.
  std::vector<std::uint8_t> list = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0, 0x2A, 2, 0, 0};
  // The descriptor in this list asks for 2048 (00 08 00) and is acceptable by itself. That the
  // length is still 1024 afterwards shows that the whole list is checked before a part of it takes
  // effect.
  Reply r = f.send({0x15, 0x10, 0, 0, 16, 0}, Direction::kOut, list);
  EXPECT_EQ(r.key(), key::kIllegalRequest);
  EXPECT_EQ(r.code(), asc::kInvalidFieldInParameters);
  EXPECT_EQ(f.drive().block_length(), 1024u);
}

TEST(TapeDriveBytes, ReadPositionAndRequestSenseVendorBytes) {
  TapeMediumOptions o;
  o.capacity = 10ull << 20;
  TapeFixture f("exabyte-exb-8200", o);
  f.insert();
  f.write_variable(1000);
  f.filemarks(1);
  Reply p =
      f.send({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::kIn, std::vector<std::uint8_t>(20));
  ASSERT_EQ(p.status, 0);
  EXPECT_EQ(p.data[0], 0x00);  // not at the beginning
  EXPECT_EQ(p.data[1], 0);
  // Block and filemark both count as objects, so the position after them is 2, given once as the
  // first and once as the last location.
  EXPECT_EQ(std::vector<std::uint8_t>(p.data.begin() + 4, p.data.begin() + 12),
            (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 2}));
  // The fault is tied to block 0 of the tape, not to an opcode, so it waits through the rewind and
  // strikes when the block is read.
  f.emulator().add_fault(fault_of("block=0 action=recovered"));
  f.rewind();
  EXPECT_EQ(f.read(1000, false, 1000).key(), key::kRecovered);
  Reply s = f.send({0x03, 0, 0, 0, 29, 0}, Direction::kIn, std::vector<std::uint8_t>(29));
  ASSERT_EQ(s.transferred, 29u);
  // The recovered error was already delivered with the read's own reply, so REQUEST SENSE finds no
  // key left, while the drive's error counter still shows it.
  EXPECT_EQ(s.data[2] & 0x0F, 0);
  // The additional length counts what follows byte 7: 8 + 21 makes the 29 bytes transferred.
  EXPECT_EQ(s.data[7], 21);
  EXPECT_EQ((s.data[16] << 16) | (s.data[17] << 8) | s.data[18], 1);  // error counter
  // Each record costs 8 bytes besides its data, a filemark included: 2 * 8 + 1000 = 1016. The
  // space left is reported in whole KiB, so 10485760 - 1016 rounds down to 10239.
  const std::uint32_t used = 2 * 8 + 1000;
  EXPECT_EQ((s.data[23] << 16) | (s.data[24] << 8) | s.data[25],
            static_cast<int>(((10u << 20) - used) / 1024));
  // The 0x80 in the control byte asks for the error counter to be cleared; the next request shows
  // it at zero.
  f.send({0x03, 0, 0, 0, 29, 0x80}, Direction::kIn, std::vector<std::uint8_t>(29));
  s = f.send({0x03, 0, 0, 0, 29, 0}, Direction::kIn, std::vector<std::uint8_t>(29));
  EXPECT_EQ((s.data[16] << 16) | (s.data[17] << 8) | s.data[18], 0);
}

// A positioning that failed with lost-position leaves the drive not knowing
// its block: READ POSITION says so (BPU, no block), reading on does not
// change that, and a rewind or a LOCATE that succeeds tells it again.
TEST(TapeDriveBytes, ALostPositionIsReportedUntilTheDriveKnowsItAgain) {
  TapeFixture f;
  f.insert();
  for (int i = 0; i < 3; ++i) f.write_variable(100);
  const auto read_position = [&f] {
    Reply p =
        f.send({0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::kIn, std::vector<std::uint8_t>(20));
    EXPECT_EQ(p.status, 0);
    // Cuts the 20-byte reply to the flags and the two block locations, the part that the cases
    // below compare.
    p.data.resize(12);
    return p.data;
  };
  // Queues a fault for one SPACE command and sends that command at once, so the fault is spent
  // when this returns and later positioning works again.
  const auto lose = [&f] {
    f.emulator().add_fault(fault_of("opcode=0x11 action=lost-position"));
    Reply space = f.send({0x11, 0x01, 0xFF, 0xFF, 0xFF, 0});  // back one file mark
    EXPECT_EQ(space.key(), key::kMediumError);
    EXPECT_EQ(space.code(), asc::kPositioningError);
  };
  const std::vector<std::uint8_t> unknown = {0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  f.rewind();
  lose();
  EXPECT_EQ(read_position(), unknown);
  // The read itself succeeds; moving on by a block does not tell the drive which block it is at.
  EXPECT_EQ(f.read(100, false, 100).status, 0);
  EXPECT_EQ(read_position(), unknown);
  ASSERT_EQ(f.rewind().status, 0);
  // The 0x80 flag marks the beginning of the tape, where the block number 0 is known again.
  EXPECT_EQ(read_position(), (std::vector<std::uint8_t>{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  lose();
  // LOCATE carries the block number in bytes 3 to 6, high byte first.
  ASSERT_EQ(f.send({0x2B, 0, 0, 0, 0, 0, 2, 0, 0, 0}).status, 0);  // LOCATE block 2
  EXPECT_EQ(read_position(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2}));
}

TEST(TapeDriveBytes, LogSenseCountsBytesWritten) {
  TapeFixture f("hp-hp35480");
  f.insert();
  f.write_variable(32768);
  // 0x42 asks for cumulative values (0x40) of page 2, so the reply's first byte is 0x02 without
  // the upper bits.
  Reply r = f.send({0x4D, 0, 0x42, 0, 0, 0, 0, 0, 100, 0}, Direction::kIn,
                   std::vector<std::uint8_t>(100));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.data[0], 0x02);
  // Seven parameters of 8 bytes, four of header and four of value. The sixth thus starts at 4 + 5
  // * 8 = 44, and 32768 shows there as 00 00 80 00.
  EXPECT_EQ((r.data[2] << 8) | r.data[3], 7 * 8);
  // Parameter 5 (bytes processed) is the sixth parameter: bytes 44-51.
  EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin() + 44, r.data.begin() + 52),
            (std::vector<std::uint8_t>{0, 5, 0, 4, 0, 0, 0x80, 0}));
  // The transfer ends with the page, at 60 bytes, although 100 were allowed.
  EXPECT_EQ(r.transferred, 4u + 56u);
}

TEST(TapeMediumFile, LayoutAndReloadAcrossEmulators) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("t.qvtape");
  {
    TapeMediumOptions o;
    // The digits all differ, so the header bytes reveal the order in which the number is stored:
    // 55 44 33 22 11, low byte first.
    o.capacity = 0x1122334455ull;
    o.early_warning = 0x100;
    o.density = 0x13;
    o.medium_type = 0x02;
    std::string err;
    auto m = TapeMedium::create(path, o, &err);
    ASSERT_TRUE(m) << err;
    const std::uint8_t block[3] = {1, 2, 3};
    ASSERT_TRUE(m->append_block(block, 3));
    ASSERT_TRUE(m->append_filemark());
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The header's page, the index page with both entries, the block's data
  // on the third page.
  ASSERT_EQ(bytes.size(), 2u * 4096 + 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "QVTAPE01");
  // From byte 8: the version, the capacity at 16, the early warning at 24, density and medium type
  // at 32 and 33, and the 4096 alignment at 36 as 00 10 00 00.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 40),
            (std::vector<std::uint8_t>{2,    0,    0,    0,    0, 0, 0, 0,    0x55, 0x44, 0x33,
                                       0x22, 0x11, 0,    0,    0, 0, 1, 0,    0,    0,    0,
                                       0,    0,    0x13, 0x02, 0, 0, 0, 0x10, 0,    0}));
  EXPECT_EQ(std::count(bytes.begin() + 40, bytes.begin() + 4096, 0), 4096 - 40);
  EXPECT_EQ(std::string(bytes.begin() + 4096, bytes.begin() + 4104), "QVTAPEIX");
  // Two entries of 8 bytes behind the marker: kind 1 with length 3 for the block, then kind 2 with
  // length 0 for the filemark.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4104, bytes.begin() + 4120),
            (std::vector<std::uint8_t>{1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::count(bytes.begin() + 4120, bytes.begin() + 8192, 0), 8192 - 4120);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8192, bytes.end()),
            (std::vector<std::uint8_t>{1, 2, 3}));
  // A record cut short by a crash is dropped when the tape is opened again:
  // its entry is cleared and its data cut off.
  {
    std::fstream app(path, std::ios::binary | std::ios::in | std::ios::out);
    const char entry[] = {1, 0, 0, 0, 100, 0, 0, 0};
    // The third entry's place: 4096 + 8 + 2 * 8. It promises 100 bytes, but just one is put at
    // 12288, the next free page, so the record is incomplete.
    app.seekp(4120);
    app.write(entry, sizeof entry);
    app.seekp(3 * 4096);
    app.put(9);
  }
  std::string err;
  auto m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->object_count(), 2u);
  // Two records at 8 bytes each plus 3 bytes of data; neither page padding nor the dropped record
  // counts.
  EXPECT_EQ(m->used_bytes(), 19u);
  std::uint8_t got[3] = {};
  ASSERT_TRUE(m->read_block(0, got, 3));
  EXPECT_EQ(got[2], 3);
  m.reset();
  std::ifstream again(path, std::ios::binary);
  std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(again)), {});
  ASSERT_EQ(after.size(), 2u * 4096 + 3);
  EXPECT_EQ(std::count(after.begin() + 4120, after.begin() + 8192, 0), 8192 - 4120);
}

TEST(TapeMediumFile, DamagedFilesAreRefused) {
  qv::testing::ScopedHome home;
  // The text is long enough for a header, so the refusal comes from its content and not from the
  // length.
  std::ofstream(home.sub("junk")) << "not a tape at all, but long enough to hold a header......";
  std::string err;
  EXPECT_FALSE(TapeMedium::open(home.sub("junk"), &err));
  EXPECT_NE(err.find("not a tape"), std::string::npos);
  TapeFixture f;
  EXPECT_FALSE(f.emulator().insert_tape(0, 2, 0, home.sub("junk"), &err));
}

TEST(EmulatorConfig, DevicesAndFaultsFromTheStateDirectory) {
  qv::testing::ScopedHome home;
  // Asked for after the ScopedHome is set up, so that the directory lies in the test's own home.
  const std::string dir = Emulator::default_state_dir();
  ASSERT_TRUE(qv::os::make_dirs(dir));
  std::ofstream(dir + "/devices.ini") << "[adapter 0]\ndriver = emul0\ninitiator_id = 6\n"
                                         "[tape 0:3:0]\nmodel = sony-sdt-4000\nmedium = a.qvtape\n"
                                         "capacity_mb = 2\n";
  std::ofstream(dir + "/faults.ini") << "target=3 opcode=0x00 action=busy\n";
  ManualClock clock;
  Emulator e(clock);
  std::string err;
  ASSERT_TRUE(e.load_config("", &err)) << err;
  EXPECT_EQ(e.adapter_count(), 1);
  PassThrough r;
  r.target = 3;
  // The command bytes are left at their initial zeros, which is TEST UNIT READY, the opcode that
  // the line in faults.ini waits for. Status 0x08 therefore proves that both files were loaded.
  r.cdb_length = 6;
  e.pass_through(0, r);
  EXPECT_EQ(r.scsi_status, 0x08);
  // The medium named in the configuration did not exist before; loading created it under media/.
  EXPECT_EQ(::access((dir + "/media/a.qvtape").c_str(), F_OK), 0);

  // A medium name that leads out of the media directory must make the whole load fail. Each
  // attempt uses a new Emulator, so nothing from an earlier load can affect it.
  std::ofstream(dir + "/devices.ini") << "[adapter 0]\n[tape 0:3:0]\nmodel = sony-sdt-4000\n"
                                         "medium = ../escape\n";
  Emulator e2(clock);
  EXPECT_FALSE(e2.load_config("", &err));
  std::ofstream(dir + "/devices.ini") << "[adapter 0]\n[tape 0:3:0]\nmodel = nonesuch\n";
  Emulator e3(clock);
  EXPECT_FALSE(e3.load_config("", &err));
  EXPECT_NE(err.find("model"), std::string::npos);
}

}  // namespace
}  // namespace qv::emul::testing

namespace qv::emul::testing {
namespace {

TEST(TapeDriveBytes, VendorPositioningOfThe8200sx) {
  TapeFixture f("exabyte-8200sx");
  f.insert();
  f.write_variable(10);
  f.write_variable(10);
  f.write_variable(10);
  Reply pos = f.send({0x06, 0, 0, 0, 10, 0}, Direction::kIn, std::vector<std::uint8_t>(10, 0xEE));
  ASSERT_EQ(pos.status, 0);
  // The block number fills the first four bytes, 3 after three writes. The rest must come back as
  // zeros in place of the 0xEE filling.
  EXPECT_EQ(pos.data, (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 0, 0, 0, 0}));
  Reply loc = f.send({0x07, 0, 0, 0, 10, 0}, Direction::kOut, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(loc.status, 0);
  EXPECT_EQ(f.drive().position(), 1u);
  // Other models do not know these opcodes.
  TapeFixture g("exabyte-exb-8200");
  g.insert();
  EXPECT_EQ(g.send({0x06, 0, 0, 0, 10, 0}, Direction::kIn, std::vector<std::uint8_t>(10)).code(),
            asc::kInvalidOpcode);
}

TEST(Emulator, InstalledInProcessPortServesTheSystemPort) {
  TapeFixture f;
  // The installed port serves the whole process, while the emulator behind it belongs to this
  // fixture, so it has to be taken out again before the test ends.
  qv::scsiport::install_port(f.emulator().port());
  auto port = qv::scsiport::system_port();
  EXPECT_EQ(port->adapter_count(), 1);
  qv::scsiport::Status st;
  auto adapter = port->open_adapter(0, &st);
  ASSERT_TRUE(adapter) << st.detail;
  EXPECT_FALSE(port->open_adapter(1, &st));
  EXPECT_EQ(st.outcome, Outcome::kNoDevice);
  PassThrough r;
  r.target = 2;
  r.cdb_length = 6;
  adapter->pass_through(r);
  EXPECT_EQ(r.outcome, Outcome::kCompleted);
  // No insert() ran here, so this first command still meets the power-on unit attention: it is
  // delivered, but ends with CHECK CONDITION.
  EXPECT_EQ(r.scsi_status, 2);  // power on
  qv::scsiport::install_port(nullptr);
  EXPECT_EQ(qv::scsiport::system_port()->adapter_count(), 0);  // no settings file here
}

}  // namespace
}  // namespace qv::emul::testing

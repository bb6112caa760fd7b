// The iSCSI back end against tgt, an independent SCSI target, started on
// loopback by each test with its own iSCSI port and its own management
// socket, and stopped again (bounded) when the test ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"

// Each test gives a tgt target its logical units, writes an adapter section that maps SCSI target
// numbers to the target's iSCSI name, and opens adapter 0 through the system port. Raw CDBs then
// go through the adapter's pass-through call, and the tests check the outcome, SCSI status, sense
// bytes and data that come back. Units must be added before the adapter is opened and settled
// before the first command whose status matters, because a new session may first report unit
// attentions.
extern char** environ;

namespace qv::scsiport {
namespace {

using qv::testing::Tgt;
const char* kIqn = "iqn.2026-12.org.quorvandel:test";

class IscsiTgt : public ::testing::Test {
 protected:
  void SetUp() override {
    tgt_ = std::make_unique<Tgt>(home_.path());
    std::string why;
    // When the target does not start, the test counts as skipped with the reason and its body does
    // not run.
    if (!tgt_->start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(tgt_->add_target(kIqn), 0);
  }

  // The parameters, such as the vendor, product and revision strings, are set on a unit that must
  // already exist, so the update follows the add.
  void add_lun(int lun, const std::string& type, const std::string& file, const std::string& bs,
               const std::string& params) {
    ASSERT_EQ(tgt_->add_lun(lun, type, file, bs), 0);
    ASSERT_EQ(tgt_->update_lun(lun, params), 0);
  }

  // The extra text continues the [adapter 0] section with its target.N lines. The directory must
  // exist before the stream can create the file, and the stream is a temporary, so the settings
  // are flushed and closed before open_adapter runs.
  std::unique_ptr<ScsiAdapter> open(const std::string& extra) {
    qv::os::make_dirs(home_.sub("config"));
    std::ofstream(settings_path())
        << "[adapter 0]\nbackend = iscsi\nportal = 127.0.0.1:" << tgt_->port() << "\n"
        << extra;
    Status st;
    auto a = system_port()->open_adapter(0, &st);
    EXPECT_TRUE(a) << st.detail;
    return a;
  }

  // The request points into the caller's vector, whose size is the transfer length, so size it
  // beforehand and keep it alive as long as the returned data pointer is used. An empty vector
  // gives a null pointer and length 0.
  static PassThrough cmd(ScsiAdapter& a, std::uint8_t target,
                         std::initializer_list<std::uint8_t> cdb, Direction dir,
                         std::vector<std::uint8_t>& data) {
    PassThrough r;
    r.target = target;
    r.cdb_length = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.direction = dir;
    r.data = data.empty() ? nullptr : data.data();
    r.data_length = static_cast<std::uint32_t>(data.size());
    r.timeout_seconds = 20;
    a.pass_through(r);
    return r;
  }

  // TEST UNIT READY until Good, taking the unit attentions of a new session.
  static void settle(ScsiAdapter& a, std::uint8_t target) {
    std::vector<std::uint8_t> none;
    // Each CHECK CONDITION (status 2) reports one pending condition and clears the way for the
    // next try; four tries bound the loop. The sense must be in the fixed format for current
    // errors (0x70) and reach bytes 12 and 13, the additional sense code and its qualifier.
    for (int i = 0; i < 4; ++i) {
      PassThrough r = cmd(a, target, {0, 0, 0, 0, 0, 0}, Direction::kNone, none);
      ASSERT_EQ(r.outcome, Outcome::kCompleted) << r.detail;
      if (r.scsi_status == 0) return;
      ASSERT_EQ(r.scsi_status, 2);
      ASSERT_GE(r.sense_length, 14);
      EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
    }
    FAIL() << "the unit never became ready";
  }

  qv::testing::ScopedHome home_;
  // Declared after home_, so it is destroyed first, while the home whose path it was given still
  // exists.
  std::unique_ptr<Tgt> tgt_;
};

TEST_F(IscsiTgt, TapeLunAnswersWithTheDeviceTableRowAndKeepsBlocksAndFilemarks) {
  const std::string img = home_.sub("tape.img");
  ASSERT_EQ(qv::testing::run({"tgtimg", "--op", "new", "--device-type", "tape", "--barcode",
                              "QV0001", "--size", "8", "--type", "data", "--file", img},
                             home_.sub("tgtimg.log")),
            0);
  add_lun(1, "tape", img, "ssc", "vendor_id=EXABYTE,product_id=EXB-8505,product_rev=0090");
  // With @1 the target's LUN 1 appears alone, as LUN 0 of SCSI target 2. Without a suffix, SCSI
  // target 3 shows the whole iSCSI target, including the controller (device type 0x0C) at LUN 0.
  auto a = open(std::string("target.2 = ") + kIqn + "@1\ntarget.3 = " + kIqn + "\n");
  ASSERT_TRUE(a);

  std::vector<DeviceInquiry> devs;
  ASSERT_TRUE(a->inquiry_data(devs).ok());
  ASSERT_EQ(devs.size(), 3u);  // target 2 LUN 0; target 3 LUN 0 (controller) and LUN 1
  EXPECT_EQ(devs[0].target, 2);
  EXPECT_EQ(devs[0].lun, 0);
  ASSERT_GE(devs[0].inquiry.size(), 36u);
  EXPECT_EQ(devs[0].inquiry[0] & 0x1F, 1);
  // Standard INQUIRY data holds space-padded fields: vendor in bytes 8 to 15, product in 16 to 31,
  // revision in 32 to 35.
  EXPECT_EQ(std::string(devs[0].inquiry.begin() + 8, devs[0].inquiry.begin() + 36),
            "EXABYTE EXB-8505        0090");
  EXPECT_EQ(devs[1].target, 3);
  EXPECT_EQ(devs[1].inquiry[0] & 0x1F, 0x0C);
  EXPECT_EQ(devs[2].lun, 1);

  settle(*a, 2);
  std::vector<std::uint8_t> none;
  std::vector<std::uint8_t> block(4096, 0xA5);
  // WRITE(6) in variable block mode: bytes 2 to 4 hold the length, 0x001000 = 4096, which must
  // match the buffer. One filemark and a rewind follow, so the reads below meet the block first
  // and then the mark.
  PassThrough w = cmd(*a, 2, {0x0A, 0, 0, 0x10, 0x00, 0}, Direction::kOut, block);
  ASSERT_EQ(w.scsi_status, 0) << w.detail;
  EXPECT_EQ(w.transferred, 4096u);
  ASSERT_EQ(cmd(*a, 2, {0x10, 0, 0, 0, 1, 0}, Direction::kNone, none).scsi_status, 0);
  ASSERT_EQ(cmd(*a, 2, {0x01, 0, 0, 0, 0, 0}, Direction::kNone, none).scsi_status, 0);

  // A variable READ longer than the block: the block, then Illegal Length.
  std::vector<std::uint8_t> in(8192, 0xEE);
  PassThrough rd = cmd(*a, 2, {0x08, 0, 0, 0x20, 0x00, 0}, Direction::kIn, in);
  ASSERT_EQ(rd.outcome, Outcome::kCompleted) << rd.detail;
  ASSERT_EQ(rd.scsi_status, 2);
  ASSERT_GE(rd.sense_length, 14);
  EXPECT_EQ(rd.sense[2] & 0x20, 0x20);  // ILI
  EXPECT_EQ(rd.sense[0] & 0x80, 0x80);  // information valid
  // The information field is the requested length less the actual one: 8192 - 4096 = 4096.
  EXPECT_EQ((rd.sense[3] << 24) | (rd.sense[4] << 16) | (rd.sense[5] << 8) | rd.sense[6], 4096);
  EXPECT_EQ(in[0], 0xA5);
  EXPECT_EQ(in[4095], 0xA5);
  EXPECT_EQ(rd.transferred, 4096u);
  // The buffer was filled with 0xEE, so zeros here show that the tail beyond the transferred bytes
  // was cleared, not left as it was.
  for (std::size_t i = rd.transferred; i < in.size(); ++i) ASSERT_EQ(in[i], 0) << i;

  // The next READ meets the filemark.
  PassThrough fm = cmd(*a, 2, {0x08, 0, 0, 0x10, 0x00, 0}, Direction::kIn, in);
  ASSERT_EQ(fm.scsi_status, 2);
  // Bit 0x80 is the filemark flag; the sense key beside it is 0, No Sense, since a filemark is not
  // an error.
  EXPECT_EQ(fm.sense[2] & 0x80, 0x80);
  EXPECT_EQ(fm.sense[2] & 0x0F, 0);
}

TEST_F(IscsiTgt, SeveralDeviceTableRowsOnOneTarget) {
  struct Row {
    const char *vendor, *product, *revision;
  } rows[] = {
      {"SONY", "SDT-4000", "0101"}, {"HP", "C1533", "9608"}, {"WangDAT", "Model 2600", "01"}};
  std::string map;
  for (int i = 0; i < 3; ++i) {
    const std::string img = home_.sub("t" + std::to_string(i) + ".img");
    ASSERT_EQ(qv::testing::run(
                  {"tgtimg", "--op", "new", "--device-type", "tape", "--barcode",
                   "QV000" + std::to_string(i), "--size", "4", "--type", "data", "--file", img},
                  home_.sub("tgtimg.log")),
              0);
    add_lun(i + 1, "tape", img, "ssc",
            std::string("vendor_id=") + rows[i].vendor + ",product_id=" + rows[i].product +
                ",product_rev=" + rows[i].revision);
    // Row 0 becomes target.1 with @1, row 1 target.2 with @2, and so on. As each line picks one
    // LUN, the controller is not listed and exactly three devices are expected.
    map += "target." + std::to_string(i + 1) + " = " + kIqn + "@" + std::to_string(i + 1) + "\n";
  }
  auto a = open(map);
  ASSERT_TRUE(a);
  std::vector<DeviceInquiry> devs;
  ASSERT_TRUE(a->inquiry_data(devs).ok());
  ASSERT_EQ(devs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The subtraction is unsigned, so a name must not be longer than its field: "HP" gets 6 spaces
    // in a field of 8.
    auto pad = [](std::string s, std::size_t n) { return s.append(n - s.size(), ' '); };
    const auto& inq = devs[static_cast<std::size_t>(i)].inquiry;
    EXPECT_EQ(devs[static_cast<std::size_t>(i)].target, i + 1);
    EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 16), pad(rows[i].vendor, 8));
    EXPECT_EQ(std::string(inq.begin() + 16, inq.begin() + 32), pad(rows[i].product, 16));
    // Only the revision's own characters are compared, 2 for "01", so the padding after them is
    // left open.
    EXPECT_EQ(std::string(inq.begin() + 32, inq.begin() + 32 + std::strlen(rows[i].revision)),
              rows[i].revision);
  }
}

TEST_F(IscsiTgt, DiskLunReadsBackWhatWasWritten) {
  const std::string img = home_.sub("disk.img");
  {
    std::ofstream f(img, std::ios::binary);
    // Seeking to the last byte and writing it makes a file of exactly 1 MiB; the block closes it
    // before tgt is given the path.
    f.seekp((1 << 20) - 1);
    f.put('\0');
  }
  add_lun(1, "disk", img, "", "vendor_id=QVDISK,product_id=EMUL DISK,product_rev=0001");
  auto a = open(std::string("target.0 = ") + kIqn + "@1\n");
  ASSERT_TRUE(a);
  settle(*a, 0);
  std::vector<std::uint8_t> cap(8, 0xEE);
  PassThrough c = cmd(*a, 0, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::kIn, cap);
  ASSERT_EQ(c.scsi_status, 0) << c.detail;
  const std::uint32_t block = (cap[4] << 24) | (cap[5] << 16) | (cap[6] << 8) | cap[7];
  const std::uint32_t last = (cap[0] << 24) | (cap[1] << 16) | (cap[2] << 8) | cap[3];
  ASSERT_EQ(block, 512u);
  // READ CAPACITY returns the last block's address, not the count: 1048576 / 512 - 1 = 2047.
  EXPECT_EQ(last, (1u << 20) / 512 - 1);
  std::vector<std::uint8_t> out(512);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  // WRITE(10) of one block at address 5; the READ(10) below uses the same address and count.
  ASSERT_EQ(cmd(*a, 0, {0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Direction::kOut, out).scsi_status, 0);
  std::vector<std::uint8_t> back(512, 0);
  ASSERT_EQ(cmd(*a, 0, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Direction::kIn, back).scsi_status, 0);
  EXPECT_EQ(back, out);
  // An opcode the disk does not know comes back as Illegal Request.
  std::vector<std::uint8_t> none;
  PassThrough bad = cmd(*a, 0, {0xE7, 0, 0, 0, 0, 0}, Direction::kNone, none);
  ASSERT_EQ(bad.scsi_status, 2);
  EXPECT_EQ(bad.sense[2] & 0x0F, 0x5);
}

TEST_F(IscsiTgt, UnmappedTargetsAndUnknownNamesAreClearErrors) {
  // Opening succeeds even though the target has no such name; the failure shows only when a
  // command is sent. Target 5 has no mapping and gives kNoDevice, while the mapped target 1 gives
  // kAdapterError with the name in its detail.
  auto a = open("target.1 = iqn.2026-12.org.quorvandel:nonesuch\n");
  ASSERT_TRUE(a);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(cmd(*a, 5, {0, 0, 0, 0, 0, 0}, Direction::kNone, none).outcome, Outcome::kNoDevice);
  PassThrough r = cmd(*a, 1, {0, 0, 0, 0, 0, 0}, Direction::kNone, none);
  EXPECT_EQ(r.outcome, Outcome::kAdapterError);
  EXPECT_NE(r.detail.find("nonesuch"), std::string::npos);
}

}  // namespace
}  // namespace qv::scsiport

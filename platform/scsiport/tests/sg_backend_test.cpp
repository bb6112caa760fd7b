// The SG_IO back end against a machine made of a few sysfs entries and a
// scripted ioctl.
#include "platform/scsiport/sg_backend.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace qv::scsiport {
namespace {

// Copy of the header fields as they stood when sg_io was called. The command bytes are copied out
// of cmdp, so a test can look at them after the back end's buffers are gone.
struct Sent {
  std::vector<std::uint8_t> cdb;
  int direction;
  unsigned int timeout;
  unsigned char mx_sb_len;
  unsigned int dxfer_len;
  int fd;
};

// Stands in for sysfs and the sg driver. One map, links, serves both as directory tree and as link
// targets: list_dir derives child names from its keys, and read_link returns its values or an
// empty string for an unknown path.
class MockSg : public SgSystem {
 public:
  std::map<std::string, std::string> links;
  std::set<std::string> present;
  std::function<int(sg_io_hdr_t*)> answer = [](sg_io_hdr_t*) { return 0; };
  std::vector<Sent> sent;
  std::vector<std::string> opened;
  // Non-zero makes each open_device call fail with this errno; such attempts are not added to
  // opened.
  int open_errno = 0;

  std::vector<std::string> list_dir(const std::string& path) override {
    std::vector<std::string> out;
    const std::string prefix = path + "/";
    // The key "/sys/class/scsi_generic/sg0/device" listed under "/sys/class/scsi_generic" yields
    // "sg0", the part up to the next slash. A child with two links below it would be listed twice.
    // The map's sorted order makes sg0 come before sg1.
    for (auto& [k, v] : links)
      if (k.rfind(prefix, 0) == 0)
        out.push_back(k.substr(prefix.size(), k.find('/', prefix.size()) - prefix.size()));
    return out;
  }
  std::string read_link(const std::string& path) override {
    auto it = links.find(path);
    return it == links.end() ? std::string() : it->second;
  }
  bool exists(const std::string& path) override { return present.count(path) != 0; }
  int open_device(const std::string& path) override {
    if (open_errno) {
      errno = open_errno;
      return -1;
    }
    opened.push_back(path);
    // The first open gives 101, the second 102, so a reopened device has a different number. These
    // are not real descriptors, which is why close_device does nothing.
    return 100 + static_cast<int>(opened.size());
  }
  int sg_io(int fd, sg_io_hdr_t* h) override {
    Sent s{std::vector<std::uint8_t>(h->cmdp, h->cmdp + h->cmd_len),
           h->dxfer_direction,
           h->timeout,
           h->mx_sb_len,
           h->dxfer_len,
           fd};
    // Recorded before answer runs, so a command whose ioctl fails still counts in sent, and
    // changes answer makes to the header do not show there.
    sent.push_back(s);
    return answer(h);
  }
  void close_device(int) override {}
};

class SgBackend : public ::testing::Test {
 protected:
  // The last link component reads host:bus:target:lun. sg0 is therefore target 3 lun 0 on host 2,
  // and sg1 is target 5 lun 1 behind a longer path, so only the end of the link may matter. Only
  // sg0 has a driver entry, which is what makes a device count as claimed.
  void SetUp() override {
    sys_ = std::make_shared<MockSg>();
    sys_->links["/sys/class/scsi_generic/sg0/device"] = "../../../2:0:3:0";
    sys_->links["/sys/class/scsi_generic/sg1/device"] =
        "../../../devices/pci0000:00/host2/target2:0:5/2:0:5:1";
    sys_->links["/sys/class/scsi_generic/sg2/device"] = "../../../3:0:1:0";
    sys_->present.insert("/sys/class/scsi_generic/sg0/device/driver");
    SgAdapterOptions o;
    // Port number and host differ on purpose in value, so that using one for the other makes the
    // device or the describe checks fail.
    o.port_number = 1;
    o.host = 2;
    adapter_ = make_sg_adapter(o, sys_);
  }
  // Sends a six-byte command with no data and returns the request as the adapter filled it in.
  PassThrough tur(std::uint8_t target = 3, std::uint8_t lun = 0) {
    PassThrough r;
    r.target = target;
    r.lun = lun;
    r.cdb_length = 6;
    adapter_->pass_through(r);
    return r;
  }
  std::shared_ptr<MockSg> sys_;
  std::unique_ptr<ScsiAdapter> adapter_;
};

TEST_F(SgBackend, DevicesOfItsHostWithInquiryAndClaimedFlag) {
  sys_->answer = [](sg_io_hdr_t* h) {
    const char inq[] = "\x01\x80\x02\x02\x1f\x00\x00\x00SONY    SDT-4000        0101";
    // 36 bytes are 8 header bytes, 8 of vendor, 16 of product and 4 of revision; the literal's own
    // NUL is left out.
    std::memcpy(h->dxferp, inq, 36);
    // resid is the part not transferred. With a 96-byte buffer it is 60, and the inquiry data must
    // come back cut to 36 bytes.
    h->resid = static_cast<int>(h->dxfer_len) - 36;
    return 0;
  };
  std::vector<DeviceInquiry> devs;
  ASSERT_TRUE(adapter_->inquiry_data(devs).ok());
  ASSERT_EQ(devs.size(), 2u);  // sg2 is on host 3
  EXPECT_EQ(devs[0].target, 3);
  EXPECT_EQ(devs[0].lun, 0);
  EXPECT_TRUE(devs[0].claimed);
  EXPECT_EQ(devs[1].target, 5);
  EXPECT_EQ(devs[1].lun, 1);
  EXPECT_FALSE(devs[1].claimed);
  ASSERT_EQ(devs[0].inquiry.size(), 36u);
  EXPECT_EQ(std::string(devs[0].inquiry.begin() + 8, devs[0].inquiry.begin() + 16), "SONY    ");
  ASSERT_EQ(sys_->sent.size(), 2u);
  // INQUIRY with an allocation length of 96 in byte 4.
  EXPECT_EQ(sys_->sent[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 96, 0}));
  EXPECT_EQ(sys_->opened, (std::vector<std::string>{"/dev/sg0", "/dev/sg1"}));
  AdapterInfo info;
  ASSERT_TRUE(adapter_->describe(info).ok());
  EXPECT_EQ(info.number, 1);
  EXPECT_EQ(info.driver, "sg");
  ASSERT_EQ(info.buses.size(), 1u);
  // SetUp gives no initiator id, so 7 is what the adapter reports unasked.
  EXPECT_EQ(info.buses[0].initiator_id, 7);
}

struct HeaderCase {
  Direction dir;
  std::uint32_t timeout_seconds;
  int sg_direction;
  unsigned int timeout_ms;
};

class SgHeader : public SgBackend, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(SgHeader, CarriesTheRequestInTheIoctlsUnits) {
  const HeaderCase& c = GetParam();
  // A request without data has an empty buffer and passes a null pointer with length 0.
  std::vector<std::uint8_t> buf(c.dir == Direction::kNone ? 0 : 512, 0x11);
  PassThrough r;
  r.target = 3;
  r.cdb_length = 10;
  const std::uint8_t cdb[10] = {0x2B, 0x02, 0, 0x12, 0x34, 0x56, 0x78, 0, 1, 0};
  std::memcpy(r.cdb, cdb, 10);
  r.direction = c.dir;
  r.data = buf.empty() ? nullptr : buf.data();
  r.data_length = static_cast<std::uint32_t>(buf.size());
  r.timeout_seconds = c.timeout_seconds;
  adapter_->pass_through(r);
  ASSERT_EQ(sys_->sent.size(), 1u);
  const Sent& s = sys_->sent[0];
  EXPECT_EQ(s.cdb, std::vector<std::uint8_t>(cdb, cdb + 10));
  EXPECT_EQ(s.direction, c.sg_direction);
  EXPECT_EQ(s.timeout, c.timeout_ms);
  EXPECT_GE(s.mx_sb_len, 50);
  EXPECT_EQ(s.dxfer_len, buf.size());
  EXPECT_EQ(r.outcome, Outcome::kCompleted);
  // The default answer leaves resid alone, so the full length must count as transferred.
  EXPECT_EQ(r.transferred, buf.size());
}

// Seconds become milliseconds. A timeout of 0 is sent as 60 seconds, and 5000000 seconds would be
// 5000000000 ms, more than an unsigned int holds, so it is capped at UINT_MAX.
INSTANTIATE_TEST_SUITE_P(
    Cases, SgHeader,
    ::testing::Values(HeaderCase{Direction::kIn, 60, SG_DXFER_FROM_DEV, 60000},
                      HeaderCase{Direction::kOut, 1, SG_DXFER_TO_DEV, 1000},
                      HeaderCase{Direction::kNone, 0, SG_DXFER_NONE, 60000},
                      HeaderCase{Direction::kNone, 60000, SG_DXFER_NONE, 60000000},
                      HeaderCase{Direction::kNone, 5000000, SG_DXFER_NONE, UINT_MAX}));

TEST_F(SgBackend, ShortTransferZeroesTheRestAndCheckConditionKeepsSense) {
  sys_->answer = [](sg_io_hdr_t* h) {
    std::memset(h->dxferp, 0x77, 10);
    // 100 bytes asked for and 10 delivered leave a resid of 90.
    h->resid = static_cast<int>(h->dxfer_len) - 10;
    h->status = 0x02;
    const std::uint8_t sense[18] = {0xF0, 0, 0x20, 0, 0, 0, 0x5A, 10};
    std::memcpy(h->sbp, sense, sizeof sense);
    h->sb_len_wr = sizeof sense;
    return 0;
  };
  std::vector<std::uint8_t> buf(100, 0xEE);
  PassThrough r;
  r.target = 3;
  r.cdb_length = 6;
  r.cdb[0] = 0x08;
  r.direction = Direction::kIn;
  r.data = buf.data();
  r.data_length = 100;
  adapter_->pass_through(r);
  // A check condition is an answer from the device, so the outcome is still completed and the
  // caller learns of it from scsi_status and the sense bytes.
  EXPECT_EQ(r.outcome, Outcome::kCompleted);
  EXPECT_EQ(r.scsi_status, 0x02);
  EXPECT_TRUE(r.transfer_known);
  EXPECT_EQ(r.transferred, 10u);
  EXPECT_EQ(buf[9], 0x77);
  // The buffer started as 0xEE, so a tail the back end did not clear would show here.
  for (std::size_t i = 10; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(r.sense_length, 18);
  EXPECT_EQ(r.sense[0], 0xF0);
  EXPECT_EQ(r.sense[6], 0x5A);
  // The first byte past the 18 that were written must read as zero.
  EXPECT_EQ(r.sense[18], 0);
}

struct StatusCase {
  unsigned short host_status;
  unsigned short driver_status;
  int ioctl_errno;  // 0: the ioctl succeeds
  Outcome outcome;
};

class SgStatus : public SgBackend, public ::testing::WithParamInterface<StatusCase> {};

// The buffer holds 0xEE before the call and 0x66 when the ioctl succeeds with a bad status. It
// must end as zeros either way, with nothing counted as transferred.
TEST_P(SgStatus, MapsToAnOutcomeAndLeavesNoStaleData) {
  const StatusCase c = GetParam();
  sys_->answer = [c](sg_io_hdr_t* h) {
    if (c.ioctl_errno) {
      errno = c.ioctl_errno;
      return -1;
    }
    std::memset(h->dxferp, 0x66, h->dxfer_len);
    h->host_status = c.host_status;
    h->driver_status = c.driver_status;
    return 0;
  };
  std::vector<std::uint8_t> buf(16, 0xEE);
  PassThrough r;
  r.target = 3;
  r.cdb_length = 6;
  r.direction = Direction::kIn;
  r.data = buf.data();
  r.data_length = 16;
  adapter_->pass_through(r);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.transferred, 0u);
  EXPECT_EQ(buf, std::vector<std::uint8_t>(16, 0));
  EXPECT_FALSE(r.detail.empty());
}

// Either status field alone can spoil a command: the fourth row times out through driver_status
// while host_status is 0. When the ioctl itself fails, errno decides between a missing device and
// an adapter error.
INSTANTIATE_TEST_SUITE_P(Cases, SgStatus,
                         ::testing::Values(StatusCase{0x01, 0, 0, Outcome::kNoDevice},
                                           StatusCase{0x04, 0, 0, Outcome::kNoDevice},
                                           StatusCase{0x03, 0, 0, Outcome::kTimedOut},
                                           StatusCase{0x00, 0x06, 0, Outcome::kTimedOut},
                                           StatusCase{0x08, 0, 0, Outcome::kReset},
                                           StatusCase{0x07, 0, 0, Outcome::kAdapterError},
                                           StatusCase{0, 0, ENODEV, Outcome::kNoDevice},
                                           StatusCase{0, 0, EIO, Outcome::kAdapterError}));

// Target 4 matches no link, so it is turned down before any ioctl. Target 3 exists but has no open
// descriptor yet, so both later calls reach open_device: ENXIO means no device, while EACCES is an
// adapter error whose detail names the device node.
TEST_F(SgBackend, UnknownAddressOrUnopenableDeviceIsNoDevice) {
  EXPECT_EQ(tur(4).outcome, Outcome::kNoDevice);
  EXPECT_TRUE(sys_->sent.empty());
  sys_->open_errno = ENXIO;
  EXPECT_EQ(tur(3).outcome, Outcome::kNoDevice);
  sys_->open_errno = EACCES;
  PassThrough r = tur(3);
  EXPECT_EQ(r.outcome, Outcome::kAdapterError);
  EXPECT_NE(r.detail.find("/dev/sg0"), std::string::npos);
}

TEST_F(SgBackend, DescriptorIsKeptAcrossCommandsAndReopenedAfterAFailure) {
  tur(3);
  tur(3);
  EXPECT_EQ(sys_->opened.size(), 1u);
  // The failing command costs the kept descriptor. The fourth command then opens the device again,
  // which makes two opens for four commands.
  sys_->answer = [](sg_io_hdr_t*) {
    errno = EIO;
    return -1;
  };
  tur(3);
  sys_->answer = [](sg_io_hdr_t*) { return 0; };
  EXPECT_EQ(tur(3).outcome, Outcome::kCompleted);
  EXPECT_EQ(sys_->opened.size(), 2u);
}

}  // namespace
}  // namespace qv::scsiport

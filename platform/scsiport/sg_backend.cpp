/*
 * Carries SCSI commands to Linux sg devices and turns the driver's answers into the port layer's
 * outcomes. A scan of sysfs maps channel, target and LUN to a device name, and send opens the
 * device on first use and keeps the descriptor for later commands. Describing the adapter or
 * listing inquiry data rescans first, while a pass-through rescans only when its address is
 * unknown. One mutex guards the device map and is held through the ioctl, so commands on one
 * adapter run one at a time.
 */
#include "platform/scsiport/sg_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/scsiport/backends.h"

namespace qv::scsiport {
namespace {

constexpr const char* kSgClass = "/sys/class/scsi_generic";

// Linux host statuses (the DID_ codes of the SCSI midlayer).
constexpr unsigned short kDidOk = 0x00, kDidNoConnect = 0x01, kDidTimeOut = 0x03,
                         kDidBadTarget = 0x04, kDidReset = 0x08;
constexpr unsigned short kDriverTimeout = 0x06;

class LinuxSg : public SgSystem {
 public:
  std::vector<std::string> list_dir(const std::string& path) override {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
      ::closedir(d);
    }
    return out;
  }
  std::string read_link(const std::string& path) override {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    // readlink does not terminate the buffer, so the string is built from the returned length;
    // failure gives an empty string.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  bool exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
  int open_device(const std::string& path) override {
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int sg_io(int fd, sg_io_hdr_t* hdr) override { return ::ioctl(fd, SG_IO, hdr); }
  void close_device(int fd) override { ::close(fd); }
};

struct Hctl {
  int host, channel, target, lun;
};

// Takes the part after the last slash, or the whole string when there is none. "2:0:1:0" converts
// four fields and passes; "2:0:1:0x" also fills tail, making five, and a shorter name gives fewer,
// so both fail.
bool parse_hctl(const std::string& link, Hctl& out) {
  std::string base = link.substr(link.rfind('/') + 1);
  char tail = 0;
  return std::sscanf(base.c_str(), "%d:%d:%d:%d%c", &out.host, &out.channel, &out.target, &out.lun,
                     &tail) == 4;
}

class SgAdapter : public ScsiAdapter {
 public:
  SgAdapter(const SgAdapterOptions& o, std::shared_ptr<SgSystem> sys)
      : o_(o), sys_(std::move(sys)) {}
  ~SgAdapter() override {
    for (auto& [addr, dev] : devices_)
      if (dev.fd >= 0) sys_->close_device(dev.fd);
  }

  Status describe(AdapterInfo& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rescan();
    out.number = static_cast<std::uint8_t>(o_.port_number);
    out.driver = o_.driver.empty() ? "sg" : o_.driver;
    out.buses.clear();
    // Bus 0 is listed even when no device was found. The map keeps the channels unique and in
    // ascending order.
    std::map<int, bool> channels{{0, true}};
    for (auto& [addr, dev] : devices_) channels[std::get<0>(addr)] = true;
    for (auto& [c, _] : channels)
      out.buses.push_back(BusInfo{static_cast<std::uint8_t>(c), o_.initiator_id});
    return {};
  }

  Status inquiry_data(std::vector<DeviceInquiry>& out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rescan();
    out.clear();
    for (auto& [addr, dev] : devices_) {
      std::vector<std::uint8_t> data(96, 0);
      PassThrough r;
      r.path = static_cast<std::uint8_t>(std::get<0>(addr));
      r.target = static_cast<std::uint8_t>(std::get<1>(addr));
      r.lun = static_cast<std::uint8_t>(std::get<2>(addr));
      r.cdb_length = 6;
      r.cdb[0] = 0x12;
      // The allocation length is a single byte in this CDB, so the buffer must not grow past 255
      // bytes.
      r.cdb[4] = static_cast<std::uint8_t>(data.size());
      r.direction = Direction::kIn;
      r.data = data.data();
      r.data_length = static_cast<std::uint32_t>(data.size());
      // The mutex stays held during each INQUIRY, so a silent device can hold up other callers of
      // this adapter; the timeout is therefore well below the 60-second default.
      r.timeout_seconds = 10;
      // Calls send directly, because pass_through would lock the non-recursive mutex again. The
      // loop stays valid since send changes only the descriptor inside an entry, not the map.
      send(dev, r);
      // Byte 4 of the INQUIRY data holds the additional length, so an answer under five bytes
      // lacks even the full header.
      if (r.outcome != Outcome::kCompleted || r.scsi_status != 0 || r.transferred < 5) continue;
      data.resize(r.transferred);
      bool claimed = sys_->exists(std::string(kSgClass) + "/" + dev.name + "/device/driver");
      out.push_back(DeviceInquiry{r.path, r.target, r.lun, claimed, std::move(data)});
    }
    return {};
  }

  void pass_through(PassThrough& r) override {
    if (!check_request(r)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Device* dev = find(r.path, r.target, r.lun);
    if (!dev) {
      rescan();
      // The rescan replaces the whole map, so the lookup has to be repeated; pointers from before
      // it are no longer valid.
      dev = find(r.path, r.target, r.lun);
    }
    if (!dev) return finish_failed(r, Outcome::kNoDevice, "no sg device at this address");
    send(*dev, r);
  }

 private:
  struct Device {
    std::string name;
    // Stays -1 until the first command, and returns to -1 after a failed ioctl so that the next
    // command opens the device again.
    int fd = -1;
  };
  using Address = std::tuple<int, int, int>;

  Device* find(int c, int t, int l) {
    auto it = devices_.find(Address{c, t, l});
    return it == devices_.end() ? nullptr : &it->second;
  }

  // Caller holds mutex_. Keeps the open descriptors of devices still there.
  void rescan() {
    std::map<Address, Device> found;
    for (const std::string& name : sys_->list_dir(kSgClass)) {
      Hctl h{};
      if (!parse_hctl(sys_->read_link(std::string(kSgClass) + "/" + name + "/device"), h) ||
          h.host != o_.host)
        continue;
      Address a{h.channel, h.target, h.lun};
      Device d{name, -1};
      auto old = devices_.find(a);
      // The descriptor moves over only if the same address still has the same sg name. The swap
      // leaves -1 in the old entry, so the closing loop below touches only descriptors that were
      // not carried over.
      if (old != devices_.end() && old->second.name == name) std::swap(d.fd, old->second.fd);
      found.emplace(a, std::move(d));
    }
    for (auto& [a, d] : devices_)
      if (d.fd >= 0) sys_->close_device(d.fd);
    devices_ = std::move(found);
  }

  // The caller holds mutex_ and passes a well-formed request. Every path ends in finish_failed or
  // finish_completed, so the result fields are always set on return.
  void send(Device& dev, PassThrough& r) {
    if (dev.fd < 0) {
      dev.fd = sys_->open_device("/dev/" + dev.name);
      if (dev.fd < 0) {
        Outcome o = (errno == ENOENT || errno == ENXIO || errno == ENODEV) ? Outcome::kNoDevice
                                                                           : Outcome::kAdapterError;
        return finish_failed(r, o, "/dev/" + dev.name + ": " + std::strerror(errno));
      }
    }
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = r.direction == Direction::kIn    ? SG_DXFER_FROM_DEV
                        : r.direction == Direction::kOut ? SG_DXFER_TO_DEV
                                                         : SG_DXFER_NONE;
    h.cmd_len = r.cdb_length;
    h.mx_sb_len = static_cast<unsigned char>(kSenseBytes);
    h.dxfer_len = r.data_length;
    h.dxferp = r.data_length ? r.data : nullptr;
    h.cmdp = r.cdb;
    h.sbp = r.sense;
    h.timeout = sg_timeout_ms(r.timeout_seconds);
    std::memset(r.sense, 0, sizeof r.sense);
    if (sys_->sg_io(dev.fd, &h) < 0) {
      // Saved at once, because closing the device may change errno before it is used for the
      // outcome and the text.
      int e = errno;
      sys_->close_device(dev.fd);
      dev.fd = -1;
      Outcome o = (e == ENODEV || e == ENXIO) ? Outcome::kNoDevice
                  : e == EINVAL               ? Outcome::kInvalidRequest
                                              : Outcome::kAdapterError;
      return finish_failed(r, o, std::string("SG_IO: ") + std::strerror(e));
    }
    // A successful ioctl says only that the driver took the command. The driver and host statuses
    // must be checked before the SCSI status, which means nothing if the target was never reached.
    // The mask keeps the low four bits, where the driver code sits.
    if ((h.driver_status & 0x0F) == kDriverTimeout || h.host_status == kDidTimeOut)
      return finish_failed(r, Outcome::kTimedOut, "SG_IO: command timed out");
    if (h.host_status == kDidNoConnect || h.host_status == kDidBadTarget)
      return finish_failed(r, Outcome::kNoDevice, "SG_IO: selection failed");
    if (h.host_status == kDidReset) return finish_failed(r, Outcome::kReset, "SG_IO: bus reset");
    if (h.host_status != kDidOk)
      return finish_failed(r, Outcome::kAdapterError,
                           "SG_IO: host status " + std::to_string(h.host_status));
    // The residual is the part that was not transferred: 96 bytes asked with a residual of 60
    // gives 36 moved. A residual as large as the request gives 0 rather than wrapping the unsigned
    // subtraction.
    std::uint32_t moved = r.data_length;
    if (h.resid > 0)
      moved = static_cast<std::uint32_t>(h.resid) >= moved
                  ? 0
                  : moved - static_cast<std::uint32_t>(h.resid);
    // Must be set before finish_completed, which clears the sense bytes beyond this length.
    r.sense_length =
        h.sb_len_wr > kSenseBytes ? static_cast<std::uint8_t>(kSenseBytes) : h.sb_len_wr;
    finish_completed(r, h.status, moved);
  }

  SgAdapterOptions o_;
  std::shared_ptr<SgSystem> sys_;
  std::mutex mutex_;
  std::map<Address, Device> devices_;
};

}  // namespace

unsigned int sg_timeout_ms(std::uint32_t seconds) {
  std::uint64_t s = seconds ? seconds : kDefaultTimeoutSeconds;
  // The product is computed in 64 bits so it cannot wrap: 4294967 seconds still fits as 4294967000
  // ms, while 4294968 seconds exceeds UINT_MAX and is capped.
  std::uint64_t ms = s * 1000;
  return ms > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(ms);
}

std::shared_ptr<SgSystem> linux_sg_system() { return std::make_shared<LinuxSg>(); }

std::unique_ptr<ScsiAdapter> make_sg_adapter(const SgAdapterOptions& o,
                                             std::shared_ptr<SgSystem> system) {
  return std::make_unique<SgAdapter>(o, std::move(system));
}

std::unique_ptr<ScsiAdapter> open_sg_adapter(const AdapterSettings& s, Status* status) {
  // The fallback -1 lies outside the accepted range on purpose: get_int returns a fallback
  // unchecked, so a missing host shows up as -1 and a malformed one as nullopt. Both are refused
  // below.
  auto host = s.get_int("host", -1, 0, 65535);
  auto id = s.get_int("initiator_id", 7, 0, 255);
  if (!host || *host < 0 || !id) {
    *status = Status::failure(Outcome::kAdapterError,
                              "adapter " + std::to_string(s.number) + ": sg wants host = N");
    return nullptr;
  }
  *status = Status{};
  SgAdapterOptions o;
  o.port_number = s.number;
  o.host = static_cast<int>(*host);
  o.initiator_id = static_cast<std::uint8_t>(*id);
  o.driver = s.get("driver");
  return make_sg_adapter(o, linux_sg_system());
}

}  // namespace qv::scsiport

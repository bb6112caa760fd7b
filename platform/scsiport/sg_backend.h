// The "sg" back end: real SCSI hardware through the Linux SCSI generic driver.
//
// One adapter is one Linux SCSI host (settings key host = H). Its devices are
// the /dev/sgN whose sysfs device link names H:C:T:L; C is the path (bus), T
// the target, L the LUN. A device counts as claimed when a class driver (st,
// sd, ch ...) is bound to it (sysfs "driver" link). Its inquiry data are read
// with an INQUIRY through SG_IO. Linux does not tell an initiator's own SCSI
// id, so it comes from the settings (initiator_id, default 7).
//
// A pass-through is one SG_IO ioctl: the timeout goes in milliseconds
// (seconds * 1000, at most UINT_MAX), the sense buffer holds kSenseBytes, and
// the transferred length is the data length less the driver's residual; the
// rest of a data-in buffer is zeroed. Host and driver statuses map to
// outcomes: DID_NO_CONNECT and DID_BAD_TARGET are "no device", DID_TIME_OUT
// or a driver time-out "timed out", DID_RESET "reset", any other failure
// "adapter error".
//
// SgSystem is the seam to the machine (sysfs reads, open, the ioctl), so the
// back end is tested without SCSI hardware.
#pragma once

#include <scsi/sg.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scsiport/scsi_port.h"

namespace qv::scsiport {

class SgSystem {
 public:
  virtual ~SgSystem() = default;
  // Entry names of a directory ("sg0", "sg1" ... for /sys/class/scsi_generic).
  virtual std::vector<std::string> list_dir(const std::string& path) = 0;
  // The target of a symbolic link; empty when it is none.
  virtual std::string read_link(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  virtual int open_device(const std::string& path) = 0;  // -1 with errno
  virtual int sg_io(int fd, sg_io_hdr_t* hdr) = 0;       // the ioctl's result, errno on -1
  virtual void close_device(int fd) = 0;
};

// The machine's own: /sys/class/scsi_generic, /dev/sgN, ioctl(SG_IO).
std::shared_ptr<SgSystem> linux_sg_system();

struct SgAdapterOptions {
  int port_number = 0;
  int host = 0;
  std::uint8_t initiator_id = 7;
  std::string driver;  // "Driver" name; default "sg"
};

std::unique_ptr<ScsiAdapter> make_sg_adapter(const SgAdapterOptions& o,
                                             std::shared_ptr<SgSystem> system);

// Milliseconds for SG_IO from a timeout in seconds (0: the default 60 s).
unsigned int sg_timeout_ms(std::uint32_t seconds);

}  // namespace qv::scsiport

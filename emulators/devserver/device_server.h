// A device server for tests and the demo: the suite's device server is
// outside the system; this one answers what the console asks of it
// (jobnet/console_messages.h):
//   - 121: one message 110 per device (its name, SCSI target and flag byte:
//     0 available, 1 not answering, 2 not ready), then 104;
//   - 100: one media entry (101, 188 bytes) per medium present in a drive or
//     an autoloader's element, then 104;
//   - 999 ends the conversation; other types are ignored.
// What is there comes from a DeviceSource, asked anew for every request:
// the SCSI emulator's (or any SCSI port's) devices by ScsiDeviceSource, or a
// fixed inventory in tests.
//
// Thread rules: one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulators/peer/peer_server.h"
#include "jobnet/console_messages.h"

namespace qv::devserver {

struct Device {
  std::string name;
  std::uint8_t target = 0;
  std::uint8_t flags = 0;
};

struct Inventory {
  std::vector<Device> devices;
  std::vector<qv::jcm::MediaEntry> media;
};

class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  virtual Inventory Scan() = 0;
};

// A fixed inventory that a test changes between requests.
class FixedSource : public DeviceSource {
 public:
  Inventory Scan() override { return inventory; }
  Inventory inventory;
};

class DeviceServer : public qv::emul::PeerServer {
 public:
  explicit DeviceServer(DeviceSource* source) : source_(source) {}

 protected:
  bool OnMessage(NETPROV* conversation, std::uint32_t type, const std::uint8_t* message,
                 std::size_t length) override;

 private:
  DeviceSource* source_;  // not owned
};

}  // namespace qv::devserver

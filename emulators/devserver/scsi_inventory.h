// What the device server finds on the machine's SCSI port (the SCSI
// emulator in tests and the demo, platform/scsiport): every device of every
// adapter, and the media present.
//   - A tape drive is probed with TEST UNIT READY (a unit attention is asked
//     again, at most three times): no answer sets flag 1 (not answering), a
//     hardware fault flag 2 (not ready); "no medium" leaves it available.
//     With a medium in it, its label block is read (rewind, one 4 KB
//     record, rewind): a medium without a label block counts as blank, a
//     label of class "{SIDBL}" too; the label entry is the name after the
//     7-character class tag.
//   - A media changer is asked READ ELEMENT STATUS with volume tags: every
//     full storage, import/export and drive element gives an entry labelled
//     with its primary volume tag ("Slot n", "Mail slot n", "Drive n").
//   - Entries with the same label are listed once.
// Every length a device answers is checked against what was transferred.
#pragma once

#include "emulators/devserver/device_server.h"

namespace qv::devserver {

class ScsiDeviceSource : public DeviceSource {
 public:
  Inventory Scan() override;
};

// The parts of a READ ELEMENT STATUS report the device server uses:
// (element type, address, full, primary volume tag). Exposed for tests.
struct Element {
  std::uint8_t type = 0;
  std::uint16_t address = 0;
  bool full = false;
  std::string tag;
};
std::vector<Element> parse_element_status(const std::uint8_t* data, std::size_t length);

}  // namespace qv::devserver

// The tape drive models the emulator answers INQUIRY for: one per row of the
// device library's tape device table, with the INQUIRY vendor, product and
// revision that select that row (a product identification is the row's
// prefix, blank-padded to 16 bytes, leading and trailing blanks kept), and
// the few traits the emulation depends on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::emul {

struct TapeModel {
  std::string name;          // the emulator's key: "exabyte-exb-8505", "archive-python-a"
  std::string vendor;        // INQUIRY bytes 8-15 before padding
  std::string product;       // INQUIRY bytes 16-31 before padding
  std::string revision;      // INQUIRY bytes 32-35
  std::string technology;    // "ha" 8 mm, "hb" 4 mm DAT, "qic" quarter-inch, "hi" half-inch
  bool compression = false;  // has the data compression page (0x0F)
  bool short_erase = true;   // accepts ERASE without the Long bit
  std::uint8_t density = 0;  // density code of a blank medium
  std::string drive_object;  // model tag of the drive object the device library builds
};

const std::vector<TapeModel>& tape_models();
// The model of that name, or null.
const TapeModel* find_tape_model(const std::string& name);

}  // namespace qv::emul

// The [changer A:T:L] and [disk A:T:L] sections of the emulator's
// devices.ini (emulator.h), read after the tape drives so that a changer's
// drives can be the [tape] sections of its adapter:
//
//   [changer 0:5:0]
//   model = exabyte-exb-120          ; media_changer.h, changer_models()
//   drives = 2 3                     ; targets (LUN 0) of [tape] sections
//   first_transport = 0, transports = 1, first_data_transfer = 1,
//   first_storage = 32, storage = 10, first_import_export = 16,
//   import_export = 1                ; element addresses and counts
//   slot.32 = a.qvtape VOL001        ; a cartridge: tape file in media/, label
//   cleaning.41 = CLN001             ; a cleaning cartridge and its label
//
//   [disk 0:4:0]
//   medium = disk.img                ; file under media/, made by FORMAT UNIT
//   blocks = 2048, block_length = 512, type = 0 (disk) or 7 (optical),
//   medium_type = 0, removable = yes|no, write_protected = yes|no,
//   vendor, product, revision        ; INQUIRY names
//
// Numbers are decimal or 0x-hexadecimal. File names must stay inside media/.
#pragma once

#include <string>
#include <vector>

#include "emulators/scsi/emulator.h"
#include "platform/scsiport/ini_text.h"

namespace qv::emul {

// Adds the changers and disks of sections; false with *error naming the
// section and the value that is wrong.
bool load_changers_and_disks(Emulator& emulator,
                             const std::vector<qv::scsiport::IniSection>& sections,
                             const std::string& state_dir, std::string* error);

}  // namespace qv::emul

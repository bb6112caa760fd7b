// Constructors of the back ends behind ScsiPort, one per "backend =" value of
// the settings. Each returns null with the reason in *status when the adapter
// cannot be opened (bad settings, device or peer missing).
#pragma once

#include <memory>

#include "platform/scsiport/port_settings.h"
#include "platform/scsiport/scsi_port.h"

namespace qv::scsiport {

std::unique_ptr<ScsiAdapter> open_emulator_adapter(const AdapterSettings& s, Status* status);
std::unique_ptr<ScsiAdapter> open_sg_adapter(const AdapterSettings& s, Status* status);
std::unique_ptr<ScsiAdapter> open_iscsi_adapter(const AdapterSettings& s, Status* status);

}  // namespace qv::scsiport

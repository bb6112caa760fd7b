// The demo's restore scenario: an installation, a directory tree written
// onto an emulated tape with qv-mkmedia, the SCSI device emulator and the
// file agent as daemons, a restore job in the queue that the job server
// emulator runs with brastel, qv-monitor following it, and the restored
// tree compared with the original; then gorlind copies the tape onto a
// blank one in a second drive and verifies the copy (tools/demo/copy_demo.h).
#pragma once

#include <functional>
#include <string>

namespace qv::demo {

struct Programs {
  std::string brastel, tsa, emulator, mkmedia, monitor, catalogDir, gorlind;
};

void restore_job(const std::string& inst, const Programs& programs,
                 const std::function<void(bool, const std::string&)>& check);

}  // namespace qv::demo

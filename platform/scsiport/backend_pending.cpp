// Back ends that are still being built report that plainly.
#include "platform/scsiport/backends.h"

namespace qv::scsiport {

std::unique_ptr<ScsiAdapter> open_iscsi_adapter(const AdapterSettings&, Status* status) {
  *status = Status::failure(Outcome::kAdapterError, "iscsi back end not available in this build");
  return nullptr;
}

}  // namespace qv::scsiport

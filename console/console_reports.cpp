#include "console/console_reports.h"

#include <cstring>

#include "consoledata/media_planner.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobnet/installation_session.h"

namespace qv::console {

ReportInstallation::ReportInstallation(ZQInstallationSession* s) : session(s) {
  if (!s) return;
  char buffer[128] = {};
  s->GetInstallationName(buffer);
  name = buffer;
  edition = s->GetEdition();
}

}  // namespace qv::console

// --- Future Rotation Summary -------------------------------------------------

ZQFutureRotationReport::ZQFutureRotationReport(const std::string& font,
                                               const qv::console::ReportInstallation& inst,
                                               CL* rotations)
    : ZQReport(14260, font), inst_(inst), rotations_(rotations) {
  LoadSubtitle(inst_.PrefixId());
}

ERRREC* ZQFutureRotationReport::PrintBody() {
  PrintLabelValue(14261, inst_.name);
  PrintColumnHeadings(14264, 14263, 1);
  for (std::uint32_t i = 0; rotations_ && i < rotations_->count && !IsPageFull(); ++i) {
    PLANNER_ENTRY e{};
    if (ERRREC* err = CL_Get(rotations_, i, &e)) return err;
    PrintTime(e.time, 'T');
    PrintText(std::string(e.label, strnlen(e.label, sizeof e.label)));
    NewLine(1);
  }
  return nullptr;
}

/*
 * Prints the future rotations and the resource monitor's list through the report framework. Each
 * constructor sets the title and subtitle and keeps a borrowed pointer to its data, which must
 * outlive the report. The rotation report fills a single page, while the resource report first
 * works out its rows per page in GetPageCount and then prints the slice belonging to the current
 * page.
 */
#include "console/console_reports.h"

#include <algorithm>
#include <cstring>

#include "consoledata/media_planner.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobnet/console_messages.h"
#include "jobnet/installation_session.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace qv::console {

// Without a session the name stays empty and the edition stays 1, so a report can still be built.
// The session is borrowed.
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
  // There is only one page, so entries beyond a full page are not printed. A null list prints just
  // the headings.
  for (std::uint32_t i = 0; rotations_ && i < rotations_->count && !IsPageFull(); ++i) {
    PLANNER_ENTRY e{};
    if (ERRREC* err = CL_Get(rotations_, i, &e)) return err;
    PrintTime(e.time, 'T');
    // The label may fill its field without a terminating zero, so its length is bounded by the
    // field.
    PrintText(std::string(e.label, strnlen(e.label, sizeof e.label)));
    NewLine(1);
  }
  return nullptr;
}

// --- Resource Monitor report -------------------------------------------------

namespace {

// The data lines of a page of the paged reports.
int data_lines(int lines_per_page) { return std::max(1, lines_per_page - 22); }

}  // namespace

ZQResourceMonitorReport::ZQResourceMonitorReport(
    const std::string& font, const qv::console::ReportInstallation& inst,
    const std::vector<qv::console::ResourceEntry>* resources)
    : ZQReport(14520, font), inst_(inst), resources_(resources) {
  LoadSubtitle(14007);
}

// Sets data_lines_ for PrintBody, so it has to run first. With 60 lines per page there are 38
// rows, and 80 resources give 80 / 38 + 1 = 3 pages; an empty list still gives one.
int ZQResourceMonitorReport::GetPageCount() {
  data_lines_ = data_lines(LinesPerPage());
  const int n = resources_ ? static_cast<int>(resources_->size()) : 0;
  return n / data_lines_ + 1;
}

ERRREC* ZQResourceMonitorReport::PrintBody() {
  namespace c = jcm_console;
  PrintLabelValue(14521, inst_.name);
  PrintColumnHeadings(14524, 14522, 2);
  // Pages count from 1. With 38 rows, page 3 starts at index 76.
  const std::size_t first = static_cast<std::size_t>(GetCurrentPage() - 1) * data_lines_;
  for (std::size_t i = first;
       resources_ && i < resources_->size() && i < first + static_cast<std::size_t>(data_lines_);
       ++i) {
    const qv::console::ResourceEntry& e = (*resources_)[i];
    PrintText(qv::console::ResourceName(e));
    PrintByte(e[c::kLowWater]);
    PrintByte(e[c::kHighWater]);
    PrintByte(e[c::kActual]);
    // The prestaged percentage as the monitor reports it (the window's).
    PrintByte(e[c::kPrestaged]);
    std::string state;
    const std::uint32_t code = qv::get_le32(e.data() + c::kResourceCode);
    if (code != 0) {
      // One byte less than the buffer is offered, so the last zero stays as terminator.
      char record[256] = {};
      RSC* catalog = RSC_GetCurrent();
      ERRREC* err =
          catalog ? RSC_GetRecord(catalog, record, sizeof record - 1, RSC_TYPE_TEXT, code)
                  : EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", static_cast<unsigned long>(code),
                           static_cast<unsigned short>(RSC_TYPE_TEXT));
      // A failed lookup is reported and its record freed here; the row is still printed, with an
      // empty state.
      if (err) {
        EHMGR_ReportAndFree(EHMGR_Get(), err);
      } else {
        state.assign(record, strnlen(record, sizeof record));
      }
    }
    PrintText(state);
    NewLine(1);
  }
  return nullptr;
}

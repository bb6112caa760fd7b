// The console's printed reports on the report framework (guifw/report.h):
// the Future Rotation Summary, the Resource Monitor report, the Device
// Summary, the Protected Resources Summary, the Media Summary, the System
// Configuration report and the System Messages listing (the text file
// printout is console/text_file_report.h). Each supplies its title, its
// edition prefix (string 14008 "Hollowmere 4.0 - " for edition flag 1, 14007
// "Cindermoor 4.0 - " for 0), its page count and the body of each page.
//
// Threads: one report is used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/resource_monitor.h"
#include "guifw/report.h"

struct CL;
class ZQInstallationSession;
class ZQSessionAccess;

namespace qv::console {

// What a report knows of its installation.
struct ReportInstallation {
  ReportInstallation() = default;
  explicit ReportInstallation(ZQInstallationSession* session);
  ZQSessionAccess* session = nullptr;
  std::string name;
  int edition = 1;
  // The edition prefix's string.
  std::uint32_t PrefixId() const { return edition == 1 ? 14008 : 14007; }
};

}  // namespace qv::console

// One page: the planner's future rotations (124-byte entries) while they
// fit, each its rotation time in the long form and its set label.
class ZQFutureRotationReport : public ZQReport {
 public:
  ZQFutureRotationReport(const std::string& font, const qv::console::ReportInstallation& inst,
                         CL* rotations);
  int GetPageCount() override { return 1; }
  [[nodiscard]] ERRREC* PrintBody() override;

 private:
  qv::console::ReportInstallation inst_;
  CL* rotations_;  // not owned
};

// The Resource Monitor's list: name, low and high water marks, actual and
// prestaged percentages and the state's text of each resource, the data
// lines of a page (the lines per page less 22) a page.
class ZQResourceMonitorReport : public ZQReport {
 public:
  ZQResourceMonitorReport(const std::string& font, const qv::console::ReportInstallation& inst,
                          const std::vector<qv::console::ResourceEntry>* resources);
  int GetPageCount() override;
  [[nodiscard]] ERRREC* PrintBody() override;
  int DataLinesPerPage() const { return data_lines_; }

 private:
  qv::console::ReportInstallation inst_;
  const std::vector<qv::console::ResourceEntry>* resources_;  // not owned
  int data_lines_ = 1;
};

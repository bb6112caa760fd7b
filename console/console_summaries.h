// The Control Panel's printed summaries of an installation's System Control
// Database (guifw/report.h): the Device Summary, the Protected Resources
// Summary, the Media Summary and the System Configuration report. They read
// the session's database while the session is active (the caller activates
// it around the print).
//
// Beyond the letter of the rules: the Device Summary and the Media
// Summary's library page are paged like the other lists (the data lines of
// a page, the lines per page less 22, a page) instead of running past the
// page's end, so no line is ever printed outside the page.
//
// Threads: one report is used by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "console/console_reports.h"

struct DATABASE;
struct DBREC;

// Common ground: the installation, its database, the data lines of a page.
class ZQSummaryReport : public ZQReport {
 public:
  ZQSummaryReport(std::uint32_t name_id, const std::string& font,
                  const qv::console::ReportInstallation& inst);

 protected:
  DATABASE* Database() const;
  // Lines per page less 22 (at least 1).
  int DataLines() const;
  qv::console::ReportInstallation inst_;
};

class ZQDeviceSummaryReport : public ZQSummaryReport {
 public:
  ZQDeviceSummaryReport(const std::string& font, const qv::console::ReportInstallation& inst);
  int GetPageCount() override;
  [[nodiscard]] ERRREC* PrintBody() override;
};

class ZQProtectedResourcesReport : public ZQSummaryReport {
 public:
  ZQProtectedResourcesReport(const std::string& font, const qv::console::ReportInstallation& inst);
  int GetPageCount() override;
  [[nodiscard]] ERRREC* PrintBody() override;
};

class ZQMediaSummaryReport : public ZQSummaryReport {
 public:
  ZQMediaSummaryReport(const std::string& font, const qv::console::ReportInstallation& inst,
                       bool include_sessions);
  int GetPageCount() override;
  [[nodiscard]] ERRREC* PrintBody() override;

 private:
  void Count();
  void PrintLibraries(int page);
  void PrintSets(int page);
  void PrintMedia(int page);
  void PrintSessions(int page);
  // Count and the four usage sums of the media whose label begins with name.
  void PrintUsage(const std::string& name);
  bool sessions_;
  long libraries_ = 0, sets_ = 0, media_ = 0, session_count_ = 0;
  int firstMedia_ = 0, firstSessions_ = 0, lastPage_ = 1;
};

class ZQSystemConfigReport : public ZQSummaryReport {
 public:
  ZQSystemConfigReport(const std::string& font, const qv::console::ReportInstallation& inst);
  int GetPageCount() override { return 3; }
  void BeginPrinting(ZQReportDevice* device, ZQPrintInfo* info) override;
  [[nodiscard]] ERRREC* PrintBody() override;

 private:
  void Section(int lines, std::uint32_t label);
  void Item(std::uint32_t label, const std::string& value);
  void YesNo(std::uint32_t label, bool value);
  void Number(std::uint32_t label, long value);
  void Page1();
  void Page2();
  void Page3();
  // The records read at the start (empty when missing).
  std::string system_, library_, rotation_, restore_, hsm_, backup_, archive_;
};

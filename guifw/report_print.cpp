/*
 * Runs the system messages report of an error chain through a print job; the report is declared
 * before the job, which points to it, and so outlives it.
 */
#include "guifw/report_print.h"

#include "guifw/print_job.h"
#include "guifw/report.h"

ERRREC* WAPP_PrintSystemMessages(const std::string& font_name, std::uint32_t title_id,
                                 const std::uint32_t* subtitle_id, const char* heading,
                                 ERRREC* record, QWidget* parent) {
  ZQSystemMessagesReport report(font_name, title_id, record);
  if (subtitle_id) report.LoadSubtitle(*subtitle_id);
  if (heading) report.SetHeading(heading);
  ZQPrintJob job(&report, parent);
  return job.Run();
}

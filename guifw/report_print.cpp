#include "guifw/report_print.h"

#include "foundation/error_record.h"

ERRREC* WAPP_PrintSystemMessages(const std::string&, std::uint32_t, const std::uint32_t*,
                                 const char*, ERRREC*, QWidget*) {
  return EH_New(WAPP_ERR_PRINT_FAILED, nullptr, "%s%s", "System Messages Report",
                "printing is not available in this build yet");
}

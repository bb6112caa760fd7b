// Printing an error chain as the system messages report: the report of
// every record of the chain (the newest first), through the print dialog to
// a printer of the system's print service or to a PDF file.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

struct ERRREC;
class QWidget;

// Our own codes of module WAPP for printing.
// "%s%s": the report's name, the reason.
inline constexpr std::uint32_t WAPP_ERR_PRINT_FAILED = 0x6900A0;
// "%s%s": the directory, the reason.
inline constexpr std::uint32_t WAPP_ERR_SPOOL_FILE = 0x6900A1;

// Prints the chain that `record` belongs to (from its first record) with
// the font `font_name`, the title prefix of string `title_id` (replaced by
// string *subtitle_id when given) and the heading (none: empty). Returns
// the error chain of a failed print; a print the user cancelled is no
// error.
[[nodiscard]] ERRREC* WAPP_PrintSystemMessages(const std::string& font_name, std::uint32_t title_id,
                                               const std::uint32_t* subtitle_id,
                                               const char* heading, ERRREC* record,
                                               QWidget* parent);

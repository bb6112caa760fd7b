// Debug files and attachments of error records.
//
// A record may carry two files besides its texts: a debug file, an empty
// text file reserved when the record is made, into which the code that
// raised the error may write further detail; and an attachment, an existing
// file (the job programs attach their job logs) whose lines a report copies.
// Both are released with the record (EH_Destroy): the debug file is removed
// unless keepDebugFile is set, the attachment removed when deleteAttachment
// is set; a file that is already gone is no failure.
//
// Debug files are reserved ("TMP%5.5d", mode 0600) in the directory that the
// error manager names through the hook below, else in $TMPDIR (else /tmp);
// never in the working or the root directory.
//
// Threads: the directory hook is process-wide and set once at start-up.
#pragma once

#include <array>
#include <string>

#include "foundation/error_record.h"

namespace qv {

// Core of EH_NewWithDebugFile over an explicit argument list.
[[nodiscard]] ERRREC* eh_new_with_debug_file(std::uint32_t code, EH_EXTRA_DATA* extra,
                                             const char* format, FormatArgs args);

// The directory in which debug files are reserved: the error manager
// installs a function that gives its own directory (false: none). Returns
// the previous hook.
using DebugDirectoryHook = bool (*)(std::string* directory);
DebugDirectoryHook eh_set_debug_directory_hook(DebugDirectoryHook hook);

// The directory debug files go to now.
std::string debug_file_directory();

}  // namespace qv

// Makes the record as EH_New does and reserves its debug file; a file that
// cannot be reserved leaves the record without one (no error is reported).
template <typename... Args>
[[nodiscard]] ERRREC* EH_NewWithDebugFile(std::uint32_t code, EH_EXTRA_DATA* extra,
                                          const char* format, const Args&... args) {
  const std::array<qv::FormatArg, sizeof...(Args)> list{qv::FormatArg(args)...};
  return qv::eh_new_with_debug_file(code, extra, format, list);
}

// Attaches an existing file to the record (a path text, resolved when the
// file is read or removed); deleteWhenDone sets the delete-attachment flag.
// An attachment the record already had is released first. 0, or -1 when the
// text does not fit a path object.
int EH_AttachFile(ERRREC* record, const char* fileText, int deleteWhenDone);

// The database layer's names for the foundation's path helpers
// (foundation/files.h), the platform's file helpers (platform/os) and the
// sharing-violation record (foundation/error_record.h). New code calls those
// directly.
#pragma once

#include <cerrno>
#include <string>

#include "foundation/error_record.h"
#include "foundation/files.h"
#include "platform/os/file_copy.h"
#include "platform/os/home.h"

namespace qv {

inline std::string db_path_text(const PATH* path) { return path_display_text(path); }
inline std::string db_path_join_text(const PATH* directory, const char* name) {
  return path_join_text(directory, name);
}
[[nodiscard]] inline ERRREC* db_path_join(const PATH* directory, const char* name, PATH* out) {
  return path_join(directory, name, out);
}
inline int db_path_resolve(const PATH* path, std::string* out) { return path_to_linux(path, out); }
inline int db_path_resolve_text(const std::string& text, std::string* out) {
  return path_text_to_linux(text, out);
}
inline int db_path_resolve_dir(const PATH* directory, std::string* out) {
  return path_to_linux(directory, out);
}
// Every missing level of a Linux directory; 0 or an errno value.
inline int db_make_dirs(const std::string& directory) {
  if (os::make_dirs(directory, 0700)) return 0;
  return errno ? errno : EIO;
}
inline bool db_same_directory(const std::string& a, const std::string& b) {
  return os::same_file(a, b);
}
inline bool db_same_file(const std::string& a, const std::string& b) { return os::same_file(a, b); }
[[nodiscard]] inline ERRREC* db_sharing_error() { return eh_new_sharing_violation(); }
inline bool db_chain_has_sharing(const ERRREC* chain) { return eh_has_sharing_violation(chain); }

}  // namespace qv

/*
 * Joins, prints and resolves database paths by handing them to the foundation, settings and
 * platform helpers, and gives their failures back as an error record, an errno value or a fallback
 * text.
 */
#include "database/db_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/path.h"
#include "platform/os/file_copy.h"
#include "platform/os/home.h"
#include "platform/settings/path_resolver.h"

namespace qv {
std::string db_path_text(const PATH* path) { return path_display_text(path); }

// The copy goes into out before the name is appended, so out may have changed when the
// ENAMETOOLONG record comes back.
ERRREC* db_path_join(const PATH* directory, const char* name, PATH* out) {
  if (PATH_Copy(directory, out) == 0 && PATH_Append(out, name) == 0) return nullptr;
  return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, nullptr);
}

std::string db_path_join_text(const PATH* directory, const char* name) {
  PATH* joined = PATH_New(static_cast<std::uint16_t>(directory->buffer_size + 80));
  std::string text;
  if (ERRREC* err = db_path_join(directory, name, joined)) {
    EH_Delete(err);
    // A failed join still yields a text, built without the size limit. The directory's first
    // character picks the separator: "/data" and "x" give "/data/x", "C:\data" and "x" give
    // "C:\data\x".
    text =
        db_path_text(directory) + (db_path_text(directory).rfind('/', 0) == 0 ? "/" : "\\") + name;
  } else {
    text = db_path_text(joined);
  }
  PATH_Delete(joined);
  return text;
}

int db_path_resolve(const PATH* path, std::string* out) {
  return settings::resolve_path(db_path_text(path), out);
}

int db_path_resolve_text(const std::string& text, std::string* out) {
  return settings::resolve_path(text, out);
}

int db_path_resolve_dir(const PATH* directory, std::string* out) {
  return db_path_resolve(directory, out);
}

int db_make_dirs(const std::string& directory) {
  if (os::make_dirs(directory, 0700)) return 0;
  // A failure that left errno at 0 becomes EIO, because 0 would read as success.
  return errno ? errno : EIO;
}

bool db_same_directory(const std::string& a, const std::string& b) { return os::same_file(a, b); }

bool db_same_file(const std::string& a, const std::string& b) { return os::same_file(a, b); }

ERRREC* db_sharing_error() { return eh_new_sharing_violation(); }

bool db_chain_has_sharing(const ERRREC* chain) { return eh_has_sharing_violation(chain); }

}  // namespace qv

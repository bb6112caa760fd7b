// Path and file helpers of the database layer: the texts of path objects,
// the Linux paths behind them, and the sharing-violation record.
#pragma once

#include <string>

struct ERRREC;
struct PATH;

namespace qv {

// The full text (prefix and path part) of a path object.
std::string db_path_text(const PATH* path);
// The full text of a directory with a file name appended.
std::string db_path_join_text(const PATH* directory, const char* name);
// The directory with the name appended, into out (copied over).
[[nodiscard]] ERRREC* db_path_join(const PATH* directory, const char* name, PATH* out);

// Linux paths of path objects and texts; 0 or an errno value.
int db_path_resolve(const PATH* path, std::string* out);
int db_path_resolve_text(const std::string& text, std::string* out);
int db_path_resolve_dir(const PATH* directory, std::string* out);

// Every missing level of a Linux directory; 0 or an errno value.
int db_make_dirs(const std::string& directory);
// Whether two Linux directories are one (the same inode on the same device).
bool db_same_directory(const std::string& a, const std::string& b);
// Whether two Linux paths name one existing file (the same inode).
bool db_same_file(const std::string& a, const std::string& b);

// The system error record of a sharing violation: module NT with EACCES, as
// the run time reports it, and the system's sharing-violation number (32) as
// its system error, so that it can be told from a permission error.
[[nodiscard]] ERRREC* db_sharing_error();
bool db_chain_has_sharing(const ERRREC* chain);

}  // namespace qv

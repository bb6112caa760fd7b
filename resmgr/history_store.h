// Where a resource's file history database may live, and how it is copied,
// renamed to another resource and moved without ever being lost.
//
// The directory of a resource's history database sits on the resource's own
// volume or on the installation's configured history volume; any other
// location is refused (IsAllowedHistoryLocation).
//
// A history database (with the two Eligible File Databases beside it) is
// never rewritten where it is. A new copy is written whole into a staging
// directory beside the target ("<target>.new"), changed there (a new
// resource name), checked (it verifies under the name it is to carry and its
// tables open), and marked complete (the file "COMPLETE", written and synced
// last). Only then are its files renamed into the target, one by one; the
// mark goes last. RecoverHistoryDirectory, run before a directory is looked
// at, finishes an installation that a marked staging directory shows was
// under way and throws away one that is not marked. So a kill at any point
// leaves the old database or the new one, never a mixture that is used.
// A staging directory holds the file "STAGING" from its start: a directory
// of that name without it is not ours and is never touched (a copy there
// is refused with EEXIST).
//
// A move copies to the new directory (as above), the caller then makes the
// record name the new directory, and only after that the old database goes.
//
// Threads: the caller's; the database layer serves one thread per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct DATABASE;
struct ERRREC;
struct HDB;
class ZQPathBase;

namespace qv::reshist {

// The expected version of the history databases this program makes.
inline constexpr const char* kHistoryVersion = "4.0a";

struct DatabaseFree {
  void operator()(DATABASE* db) const;
};
using DatabasePtr = std::unique_ptr<DATABASE, DatabaseFree>;

// The history database object of the resource on a directory (a location
// text or a local path); null when the text is no path.
HDB* HistoryAt(const std::string& dir, const std::string& name);

// 1 when the location's resource prefix (machine and volume) is the one of
// the resource's own volume or of the configured history volume, compared
// without regard to case; 0 otherwise.
int IsAllowedHistoryLocation(const ZQPathBase& location, const ZQPathBase& resource_volume,
                             const ZQPathBase& default_volume);

// The staging directory of a target directory (a local path).
std::string StagingDirectory(const std::string& local_dir);

// Finishes or discards what a killed copy left beside the directory.
[[nodiscard]] ERRREC* RecoverHistoryDirectory(const std::string& local_dir);

// Copies the history database in from_dir (of resource from_name) and the
// Eligible File Databases beside it into to_dir, through the staging
// directory; the copy carries to_name (empty: from_name). from_dir may be
// to_dir itself (the database takes another resource's name where it is).
// What was in to_dir under the same file names is replaced; the source is
// left as it was.
[[nodiscard]] ERRREC* CopyHistory(const std::string& from_dir, const std::string& from_name,
                                  const std::string& to_dir, const std::string& to_name);

// Removes the table and lock files of the history database and of both
// Eligible File Databases in dir; then the directory when it is empty.
[[nodiscard]] ERRREC* RemoveHistory(const std::string& dir, const std::string& name);

// 1 when some table file of a history database is in dir.
int HasHistoryFiles(const std::string& dir);

namespace detail {
// Called at each step of a copy (tests kill the process there).
extern void (*g_step)();
}  // namespace detail

}  // namespace qv::reshist

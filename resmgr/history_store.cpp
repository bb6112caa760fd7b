/*
 * Copies, renames and removes history database files so that an interrupted copy can be finished
 * or thrown away later. CopyHistory builds the copy in a sibling directory, the target's name plus
 * ".new", which holds STAGING from the start; once the copy is checked and on disk it gets
 * COMPLETE, and install renames the files into the target. RecoverHistoryDirectory reads these two
 * marks: with both it runs install again, with STAGING alone it deletes the directory. Code that
 * judges or changes a directory has to run the recovery first, as CopyHistory does for source and
 * target.
 */
#include "resmgr/history_store.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/file_history.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/path_class.h"

namespace fs = std::filesystem;

namespace qv::reshist {

namespace detail {
void (*g_step)() = nullptr;
}  // namespace detail

namespace {

constexpr const char* kMark = "COMPLETE";
// Written first into every staging directory: only a directory that holds
// it is ours to finish or throw away.
constexpr const char* kOwn = "STAGING";
constexpr const char* kEligibleExtensions[] = {".KVB", ".MIG"};

void step() {
  if (detail::g_step) detail::g_step();
}

PATH* path_of(const std::string& text) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  if (p && PATH_SetText(p, text.c_str()) != 0) {
    PATH_Delete(p);
    return nullptr;
  }
  return p;
}

EFDB* eligible_at(const std::string& dir, const char* extension) {
  PATH* p = path_of(dir);
  if (!p) return nullptr;
  return EFDB_New(p, kHistoryVersion, -1, extension);
}

ERRREC* errno_error(int e, const std::string& what) {
  return EH_New(EH_ErrnoCode(e), nullptr, "%s", what.c_str());
}

// An error of the walk is dropped and the flag alone answers. With all_tables this tells a partial
// database from a missing one: some tables but not all.
int any_table(DATABASE* db) {
  int flag = 0;
  EH_Delete(DB_ForAnyTable(db, DBFILE_Exists, &flag));
  return flag;
}

int all_tables(DATABASE* db) {
  int flag = 0;
  EH_Delete(DB_ForAllTables(db, DBFILE_Exists, &flag));
  return flag;
}

// Makes what was written in dir reach the disk: each file, then the
// directory itself.
ERRREC* sync_directory(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error(errno, entry.path().string());
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) return errno_error(e, entry.path().string());
  }
  if (ec) return errno_error(ec.value(), dir);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno, dir);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  return rc == 0 ? nullptr : errno_error(e, dir);
}

ERRREC* sync_parent(const std::string& dir) {
  const fs::path parent = fs::path(dir).parent_path();
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno, parent.string());
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  return rc == 0 ? nullptr : errno_error(e, parent.string());
}

// "/h/DB/7/" ends in an empty file name and becomes "/h/DB/7". Otherwise the staging name would be
// "/h/DB/7/.new", inside the target.
std::string clean(const std::string& dir) {
  fs::path p = fs::path(dir).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  return p.string();
}

// Renames every file of the marked staging directory into the target, the
// mark last, then removes the staging directory.
ERRREC* install(const std::string& stage, const std::string& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return errno_error(ec.value(), target);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(stage, ec))
    if (entry.path().filename() != kMark && entry.path().filename() != kOwn)
      files.push_back(entry.path());
  if (ec) return errno_error(ec.value(), stage);
  // A repeated run is harmless: files moved earlier are no longer in stage, and rename replaces a
  // file of the same name in the target.
  for (const fs::path& f : files) {
    step();
    const fs::path to = fs::path(target) / f.filename();
    if (std::rename(f.c_str(), to.c_str()) != 0) return errno_error(errno, to.string());
  }
  // The renames must be on disk before the mark goes. Otherwise a power loss could keep the
  // removal of COMPLETE but undo renames, and recovery would delete the files still in stage.
  if (ERRREC* err = sync_directory(target)) return err;
  step();
  const fs::path mark = fs::path(stage) / kMark;
  // COMPLETE goes before STAGING. In the other order a stop would leave a directory without
  // STAGING, which recovery leaves alone and which blocks later copies with EEXIST.
  if (std::remove(mark.c_str()) != 0) return errno_error(errno, mark.string());
  step();
  const fs::path own = fs::path(stage) / kOwn;
  if (std::remove(own.c_str()) != 0) return errno_error(errno, own.string());
  step();
  if (::rmdir(stage.c_str()) != 0) return errno_error(errno, stage);
  return sync_parent(stage);
}

// Changes the stored resource name of the database in dir from from_name to
// to_name.
ERRREC* rename_resource(const std::string& dir, const std::string& from_name,
                        const std::string& to_name) {
  DatabasePtr db(HistoryAt(dir, from_name));
  if (!db) return EH_New(DB_ERR_CREATE, nullptr, "%s%s", from_name.c_str(), dir.c_str());
  auto* hdb = static_cast<HDB*>(db.get());
  ERRREC* chain = DB_Verify(hdb);
  if (!chain) chain = DB_Lock(hdb);
  if (chain) return chain;
  chain = DB_OpenTables(hdb);
  if (!chain) {
    // The whole field is cleared so that no tail of a longer name stays: going from 10 characters
    // to 6 leaves bytes 6 to 9 zero. A name of HDB_RESOURCE_SIZE bytes has no terminator.
    std::memset(hdb->storedResourceName, 0, sizeof hdb->storedResourceName);
    std::memcpy(hdb->storedResourceName, to_name.data(),
                std::min<std::size_t>(to_name.size(), HDB_RESOURCE_SIZE));
    step();
    chain = HDB_WriteResourceName(hdb);
    EH_Append(&chain, DB_Close(hdb));
  }
  EH_Append(&chain, DB_Unlock(hdb));
  return chain;
}

// The copy verifies under its name and its tables open.
ERRREC* check_copy(const std::string& dir, const std::string& name) {
  DatabasePtr db(HistoryAt(dir, name));
  if (!db) return EH_New(DB_ERR_CREATE, nullptr, "%s%s", name.c_str(), dir.c_str());
  ERRREC* chain = db->Verify();
  if (!chain) {
    chain = DB_OpenTables(db.get());
    EH_Append(&chain, DB_Close(db.get()));
  }
  return chain;
}

// Lock files the staging copy got from the checks: they belong to no
// database in the target.
void drop_lock_files(const std::string& dir) {
  std::error_code ec;
  std::vector<fs::path> locks;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string n = entry.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".lck") == 0) locks.push_back(entry.path());
  }
  for (const fs::path& p : locks) fs::remove(p, ec);
}

}  // namespace

void DatabaseFree::operator()(DATABASE* db) const { DB_Free(db); }

HDB* HistoryAt(const std::string& dir, const std::string& name) {
  PATH* p = path_of(dir);
  if (!p) return nullptr;
  return HDB_New(p, name.c_str(), kHistoryVersion, -1, ".KVB");
}

// Only the resource parts are compared, without regard to case, so "DATA" matches "data" and
// directories play no part. A location whose resource text cannot be read is refused; an allowed
// path with that problem is passed over.
int IsAllowedHistoryLocation(const ZQPathBase& location, const ZQPathBase& resource_volume,
                             const ZQPathBase& default_volume) {
  char where[PATH_DEFAULT_CAPACITY] = {};
  if (location.GetResourceText(where, sizeof where) != 0) return 0;
  for (const ZQPathBase* allowed : {&resource_volume, &default_volume}) {
    char prefix[PATH_DEFAULT_CAPACITY] = {};
    if (allowed->GetResourceText(prefix, sizeof prefix) != 0) continue;
    if (::strcasecmp(where, prefix) == 0) return 1;
  }
  return 0;
}

std::string StagingDirectory(const std::string& local_dir) { return clean(local_dir) + ".new"; }

ERRREC* RecoverHistoryDirectory(const std::string& local_dir) {
  const std::string target = clean(local_dir);
  const std::string stage = StagingDirectory(target);
  std::error_code ec;
  if (!fs::exists(stage, ec)) return nullptr;
  if (!fs::exists(fs::path(stage) / kOwn, ec)) {
    // Stopped before its first file, or not ours: only an empty one goes.
    if (fs::is_empty(stage, ec)) (void)::rmdir(stage.c_str());
    return nullptr;
  }
  // With both marks the copy was checked and synced, and install can go on from wherever it
  // stopped.
  if (fs::exists(fs::path(stage) / kMark, ec)) return install(stage, target);
  // STAGING alone means that the copy was never completed, or that install had already moved its
  // files. Either way nothing here is needed.
  fs::remove_all(stage, ec);
  if (ec) return errno_error(ec.value(), stage);
  return nullptr;
}

// An empty to_name keeps the name. Source and target may be the same directory, whose files are
// then replaced by the renamed copy. A separate source keeps its files; callers remove them with
// RemoveHistory.
ERRREC* CopyHistory(const std::string& from_dir, const std::string& from_name,
                    const std::string& to_dir, const std::string& to_name) {
  const std::string source = clean(from_dir);
  const std::string target = clean(to_dir);
  const std::string name = to_name.empty() ? from_name : to_name;
  if (ERRREC* err = RecoverHistoryDirectory(source)) return err;
  if (target != source) {
    if (ERRREC* err = RecoverHistoryDirectory(target)) return err;
  }
  const std::string stage = StagingDirectory(target);
  std::error_code ec;
  // Something of that name that is not a copy of ours stays untouched.
  if (fs::exists(stage, ec)) return errno_error(EEXIST, stage);
  // create_directories returns false without an error when the directory exists; that becomes
  // EEXIST, so a directory made in the meantime is not taken over.
  if (!fs::create_directories(stage, ec) || ec) return errno_error(ec ? ec.value() : EEXIST, stage);
  {
    const fs::path own = fs::path(stage) / kOwn;
    const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(errno, own.string());
    ::close(fd);
  }
  auto discard = [&](ERRREC* chain) {
    std::error_code ignored;
    fs::remove_all(stage, ignored);
    return chain;
  };

  // The history database must verify where it is; the Eligible File
  // Databases go with it when they are there.
  {
    DatabasePtr from(HistoryAt(source, from_name));
    if (!from)
      return discard(EH_New(DB_ERR_CREATE, nullptr, "%s%s", from_name.c_str(), source.c_str()));
    if (ERRREC* err = from->Verify()) return discard(err);
    step();
    if (ERRREC* err = DB_CopyTo(from.get(), qv::PathPtr(path_of(stage)).get())) return discard(err);
  }
  for (const char* extension : kEligibleExtensions) {
    DatabasePtr from(eligible_at(source, extension));
    if (!from || !any_table(from.get())) continue;
    // A missing Eligible File Database is no error, but one with only some of its tables fails the
    // whole copy.
    if (!all_tables(from.get()))
      return discard(EH_New(DB_ERR_MISSING, nullptr, "%s%s", from->name, source.c_str()));
    step();
    if (ERRREC* err = DB_CopyTo(from.get(), qv::PathPtr(path_of(stage)).get())) return discard(err);
  }
  step();
  if (name != from_name) {
    if (ERRREC* err = rename_resource(stage, from_name, name)) return discard(err);
  }
  step();
  if (ERRREC* err = check_copy(stage, name)) return discard(err);
  // Must follow the last check and precede the mark, or install would carry lock files into the
  // target.
  drop_lock_files(stage);
  // The data must be on disk before COMPLETE exists, since recovery acts on that mark without
  // checking the files again.
  if (ERRREC* err = sync_directory(stage)) return discard(err);
  step();
  {
    const fs::path mark = fs::path(stage) / kMark;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return discard(errno_error(errno, mark.string()));
    const int rc = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (rc != 0) return discard(errno_error(e, mark.string()));
    if (ERRREC* err = sync_directory(stage)) return discard(err);
  }
  step();
  // No discard from here on: some files may already be in the target, and the rest must stay in
  // stage for recovery.
  return install(stage, target);
}

ERRREC* RemoveHistory(const std::string& dir, const std::string& name) {
  const std::string local = clean(dir);
  ERRREC* chain = nullptr;
  {
    DatabasePtr hdb(HistoryAt(local, name));
    if (hdb) chain = DB_Remove(hdb.get());
  }
  for (const char* extension : kEligibleExtensions) {
    step();
    DatabasePtr efdb(eligible_at(local, extension));
    if (efdb) EH_Append(&chain, DB_Remove(efdb.get()));
  }
  // rmdir removes only an empty directory, so one with other files in it stays, and the result is
  // ignored.
  if (!chain) (void)::rmdir(local.c_str());
  return chain;
}

// One table is enough, so a partial database also counts as occupying the directory. Eligible File
// Databases are not looked at.
int HasHistoryFiles(const std::string& dir) {
  DatabasePtr hdb(HistoryAt(clean(dir), ""));
  return hdb ? any_table(hdb.get()) : 0;
}

}  // namespace qv::reshist

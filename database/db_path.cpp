#include "database/db_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/os/home.h"
#include "platform/settings/path_resolver.h"

namespace qv {
namespace {

constexpr int kSharingViolationSystemError = 32;

}  // namespace

std::string db_path_text(const PATH* path) {
  if (!path || !path->buffer) return {};
  return std::string(path->buffer + path->prefix_start);
}

ERRREC* db_path_join(const PATH* directory, const char* name, PATH* out) {
  if (PATH_Copy(directory, out) == 0 && PATH_Append(out, name) == 0) return nullptr;
  return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, nullptr);
}

std::string db_path_join_text(const PATH* directory, const char* name) {
  PATH* joined = PATH_New(static_cast<std::uint16_t>(directory->buffer_size + 80));
  std::string text;
  if (ERRREC* err = db_path_join(directory, name, joined)) {
    EH_Delete(err);
    text = db_path_text(directory) + "\\" + name;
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
  return errno ? errno : EIO;
}

int db_copy_file(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (fstat(in, &st) != 0) {
    int e = errno;
    close(in);
    return e;
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    close(in);
    return e;
  }
  int rc = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = errno;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      done += w;
    }
    if (rc) break;
  }
  if (rc == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0) rc = errno;
  }
  if (close(out) != 0 && rc == 0) rc = errno;
  close(in);
  if (rc != 0) std::remove(to.c_str());
  return rc;
}

namespace {

bool same_inode(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool db_same_directory(const std::string& a, const std::string& b) { return same_inode(a, b); }

bool db_same_file(const std::string& a, const std::string& b) { return same_inode(a, b); }

ERRREC* db_sharing_error() {
  ERRREC* record = EH_New(EH_ErrnoCode(EACCES), nullptr, nullptr);
  record->sysError = kSharingViolationSystemError;
  return record;
}

bool db_chain_has_sharing(const ERRREC* chain) {
  for (const ERRREC* r = chain; r; r = r->next) {
    if (r->family == 0 && r->code == EH_ErrnoCode(EACCES) &&
        r->sysError == kSharingViolationSystemError) {
      return true;
    }
  }
  return false;
}

}  // namespace qv

#include "platform/sms/confined_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/sms/tsa_errors.h"

namespace qv::sms {

namespace {

std::atomic<bool> use_openat2{true};
std::atomic<bool> openat2_missing{false};

int sys_openat2(int dirfd, const char* path, int flags) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

// Walks with openat: every level O_NOFOLLOW, directories O_DIRECTORY.
int walk_openat(int root_fd, const std::vector<std::string>& components, std::size_t count,
                int flags) {
  int cur = root_fd;
  for (std::size_t i = 0; i < count; ++i) {
    bool last = i + 1 == count;
    int f = last ? flags : O_RDONLY;  // a link on the way fails with ELOOP
    int next = openat(cur, components[i].c_str(), f | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    int err = errno;
    if (cur != root_fd) close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    cur = next;
  }
  if (count == 0) return openat(root_fd, ".", flags | O_CLOEXEC);
  return cur;
}

std::int32_t open_count(int root_fd, const std::vector<std::string>& components, std::size_t count,
                        int flags, int* fd) {
  *fd = -1;
  if (std::int32_t c = check_components(components)) return c;
  bool want_dir = (flags & O_DIRECTORY) != 0;
  // O_DIRECTORY is checked after an openat walk: there, with O_NOFOLLOW, a
  // symbolic link as the last component would fail as "not a directory"
  // instead of as a link. openat2 refuses every link (the last one too) as
  // a link when O_NOFOLLOW is left out, so it takes O_DIRECTORY itself.
  const int walk_flags = (flags & ~(O_DIRECTORY | O_PATH)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int r = -1;
  bool checked = false;
  if (use_openat2.load() && !openat2_missing.load()) {
    std::string path = ".";
    for (std::size_t i = 0; i < count; ++i) (path += '/') += components[i];
    // O_NONBLOCK: a FIFO planted on the way never blocks the agent (O_PATH
    // opens nothing and takes no other flag).
    int how = walk_flags;
    if (want_dir)
      how = (flags & O_PATH) ? O_PATH | O_DIRECTORY | O_CLOEXEC
                             : (walk_flags & ~O_NOFOLLOW) | O_DIRECTORY;
    r = sys_openat2(root_fd, path.c_str(), how);
    checked = true;
    if (r < 0 && errno == ENOSYS) {
      openat2_missing.store(true);
      checked = false;
      r = walk_openat(root_fd, components, count, walk_flags);
    }
  } else {
    r = walk_openat(root_fd, components, count, walk_flags);
  }
  if (r < 0) return code_for_errno(errno);
  if (want_dir && !checked) {
    struct stat st;
    if (fstat(r, &st) != 0 || !S_ISDIR(st.st_mode)) {
      close(r);
      return kTsaErrNotParent;
    }
  }
  *fd = r;
  return 0;
}

}  // namespace

std::int32_t check_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return kTsaErrBadName;
  if (c.find('\0') != std::string_view::npos || c.find('/') != std::string_view::npos)
    return kTsaErrBadName;
  if (c.size() > kMaxComponentBytes) return kTsaErrNameTooLong;
  return 0;
}

std::int32_t check_components(const std::vector<std::string>& components) {
  if (components.size() > kMaxComponents) return kTsaErrNameTooLong;
  for (const std::string& c : components)
    if (std::int32_t r = check_component(c)) return r;
  return 0;
}

std::int32_t code_for_errno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kTsaErrNoSuchDataSet;
    case ELOOP:
    case EXDEV:
      return kTsaErrOutsideRoot;
    case EACCES:
    case EPERM:
    case EROFS:
      return kTsaErrAccess;
    case ENOTDIR:
      return kTsaErrNotParent;
    case ENAMETOOLONG:
      return kTsaErrNameTooLong;
    case EEXIST:
      return kTsaErrExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kTsaErrWriteFailed;
    default:
      return kTsaErrIo;
  }
}

std::int32_t open_beneath(int root_fd, const std::vector<std::string>& components, int flags,
                          int* fd) {
  if (!fd) return kTsaErrBadArgument;
  return open_count(root_fd, components, components.size(), flags, fd);
}

std::int32_t open_parent_beneath(int root_fd, const std::vector<std::string>& components, int* fd) {
  if (!fd) return kTsaErrBadArgument;
  if (components.empty()) return kTsaErrBadName;
  return open_count(root_fd, components, components.size() - 1, O_PATH | O_DIRECTORY, fd);
}

void set_use_openat2(bool use) { use_openat2.store(use); }

}  // namespace qv::sms

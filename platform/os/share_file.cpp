#include "platform/os/share_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv::os {
namespace {

// Lock bytes, far above any offset a file of the system reaches.
constexpr off_t kLockBase = static_cast<off_t>(1) << 62;
enum LockByte : int { kReads = 0, kWrites = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool take_shared(int fd, int byte) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock on the byte. Returns
// -1 (errno set) when the test itself fails.
int held_by_other(int fd, int byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

// Takes this opener's bytes, then tests the opposite bytes of every other
// opener. Returns 0, kSharingViolation or an errno.
int grant_share(int fd, ShareAccess access, ShareMode share) {
  const bool writes = access == ShareAccess::ReadWrite;
  const bool deny_read = share == ShareMode::Exclusive;
  const bool deny_write = share != ShareMode::DenyNone;
  int mine[4];
  int n = 0;
  mine[n++] = kReads;
  if (writes) mine[n++] = kWrites;
  if (deny_read) mine[n++] = kDeniesRead;
  if (deny_write) mine[n++] = kDeniesWrite;
  for (int i = 0; i < n; ++i) {
    if (!take_shared(fd, mine[i])) return errno;
  }
  static constexpr int kOpposite[4] = {kDeniesRead, kDeniesWrite, kReads, kWrites};
  for (int i = 0; i < n; ++i) {
    int held = held_by_other(fd, kOpposite[mine[i]]);
    if (held < 0) return errno;
    if (held) return kSharingViolation;
  }
  return 0;
}

}  // namespace

ShareOpenResult share_open(const std::string& path, ShareAccess access, ShareMode share,
                           ShareCreate create, unsigned perm) {
  ShareOpenResult r;
  int flags = (access == ShareAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  switch (create) {
    case ShareCreate::OpenExisting:
      break;
    case ShareCreate::CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case ShareCreate::CreateAlways:
    case ShareCreate::OpenOrCreate:
      flags |= O_CREAT;
      break;
  }
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  int err = grant_share(fd, access, share);
  // Truncation waits for the share: a file others may not see changed is
  // left as it was.
  if (err == 0 && create == ShareCreate::CreateAlways && ftruncate(fd, 0) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    r.error = err;
    return r;
  }
  r.fd = fd;
  return r;
}

int share_close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace qv::os

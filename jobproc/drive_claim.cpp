/*
 * Claims drives by holding a write lock on one file per drive key, for as long as the descriptor
 * kept in the map stays open.
 */
#include "jobproc/drive_claim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/home.h"
#include "platform/os/ofd_lock.h"

namespace qv {

std::string DriveClaims::lock_path(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name;
  // Hex keeps characters such as '/' out of the file name: the key "A1" becomes "4131".
  for (unsigned char c : key) {
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  return os::runtime_dir() + "/drives/" + name + ".lock";
}

bool DriveClaims::claim(const std::string& key) {
  if (holds(key)) return true;
  const std::string path = lock_path(key);
  if (!os::make_dirs(os::runtime_dir() + "/drives")) return true;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (os::ofd_lock(fd, F_WRLCK, 0, false) != 0) {
    // Saved first because close may change errno, which decides between a drive held elsewhere and
    // a lock that cannot be had.
    const int why = errno;
    close(fd);
    // Held by another job; any other failure leaves nothing to respect.
    return why != EAGAIN && why != EACCES;
  }
  fds_[key] = fd;
  return true;
}

void DriveClaims::release(const std::string& key) {
  auto it = fds_.find(key);
  if (it == fds_.end()) return;
  // Closing the descriptor ends the lock; the lock file itself stays for the next claim.
  close(it->second);
  fds_.erase(it);
}

void DriveClaims::release_all() {
  for (auto& [key, fd] : fds_) close(fd);
  fds_.clear();
}

}  // namespace qv

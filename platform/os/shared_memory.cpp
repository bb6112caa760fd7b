// Named shared memory areas (contract in shared_memory.h).
#include "platform/os/shared_memory.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/home.h"
#include "platform/os/ofd_lock.h"

namespace qv::os {

namespace {

constexpr off_t kAreaLockByte = 0;
constexpr off_t kUsersByte = 1;

// No slash passes, so the name stays a single path component in both the lock file's path and the
// segment's name.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads errno at the call, so it must run before any cleanup that could overwrite it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Joins the effective user id, the hash as 16 hex digits and the name; a ten-digit id and a
// 64-character name give 96 characters.
std::string SharedMemory::system_name(const std::string& name) {
  // FNV-1a over the runtime directory: another QUORVANDEL_HOME is another
  // set of areas.
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : runtime_dir()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return "/qv." + std::to_string(geteuid()) + "." + text + "." + name;
}

bool SharedMemory::attach(const std::string& name, std::size_t size, bool* created,
                          std::string* error) {
  *created = false;
  if (attached()) {
    *error = "shared memory already attached";
    return false;
  }
  if (!valid_name(name) || size == 0) {
    *error = "invalid shared memory name or size";
    errno = EINVAL;
    return false;
  }
  const std::string dir = home_subdir("run/shm");
  if (dir.empty()) {
    *error = errno_text("runtime directory");
    return false;
  }
  std::lock_guard<std::mutex> guard(threads_);
  const int fd = open((dir + "/" + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno_text("shared memory lock file");
    return false;
  }
  // Byte 0 stays locked until the attachment is complete, so the test of byte 1 and the steps that
  // follow from it cannot interleave with another attach or detach.
  if (ofd_lock(fd, F_WRLCK, kAreaLockByte, true) != 0) {
    *error = errno_text("shared memory lock");
    close(fd);
    return false;
  }
  const std::string shm = system_name(name);
  int shm_fd = -1;
  bool fresh = false;
  if (ofd_lock(fd, F_WRLCK, kUsersByte, false) == 0) {
    // Nobody else is attached: whatever segment is left belongs to a
    // process that ended without detaching. Start afresh.
    shm_unlink(shm.c_str());
    shm_fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    fresh = true;
    // The umask may clear bits of the mode given to shm_open, while a joining attach insists on
    // exactly 0600. ftruncate then extends the empty segment with zero bytes.
    if (shm_fd >= 0 &&
        (fchmod(shm_fd, 0600) != 0 || ftruncate(shm_fd, static_cast<off_t>(size)) != 0)) {
      *error = errno_text("shared memory size");
      close(shm_fd);
      shm_unlink(shm.c_str());
      shm_fd = -1;
    } else if (shm_fd < 0) {
      *error = errno_text("shared memory create");
    }
  } else if (errno == EAGAIN || errno == EACCES) {
    // Another description holds byte 1, so the segment should already exist and is opened without
    // O_CREAT.
    shm_fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (shm_fd < 0) {
      *error = errno_text("shared memory open");
    } else {
      struct stat st {};
      if (fstat(shm_fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 0777) != 0600 ||
          static_cast<std::size_t>(st.st_size) != size) {
        *error = "shared memory segment " + shm + " is not this user's area of this size";
        errno = EPERM;
        close(shm_fd);
        shm_fd = -1;
      }
    }
  } else {
    *error = errno_text("shared memory users lock");
  }
  void* base = MAP_FAILED;
  if (shm_fd >= 0) {
    base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, shm_fd, 0);
    if (base == MAP_FAILED) *error = errno_text("shared memory map");
    close(shm_fd);
  }
  if (base == MAP_FAILED) {
    // Only a segment made by this call is removed; a joined one still serves its other users.
    if (fresh) shm_unlink(shm.c_str());
    ofd_lock(fd, F_UNLCK, kUsersByte, false);
    ofd_lock(fd, F_UNLCK, kAreaLockByte, false);
    close(fd);
    return false;
  }
  // This process is now one of the users.
  ofd_lock(fd, F_RDLCK, kUsersByte, true);
  ofd_lock(fd, F_UNLCK, kAreaLockByte, false);
  base_ = static_cast<unsigned char*>(base);
  size_ = size;
  lock_fd_ = fd;
  shm_name_ = shm;
  *created = fresh;
  return true;
}

void SharedMemory::detach() {
  if (!attached()) return;
  std::lock_guard<std::mutex> guard(threads_);
  ofd_lock(lock_fd_, F_WRLCK, kAreaLockByte, true);
  munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  // The description's own shared lock is no obstacle here. With A and B attached, A's try fails
  // while B holds byte 1; B's later try succeeds and unlinks.
  if (ofd_lock(lock_fd_, F_WRLCK, kUsersByte, false) == 0) shm_unlink(shm_name_.c_str());
  close(lock_fd_);  // ends every lock of this description
  lock_fd_ = -1;
}

// Threads using one object share one file description, whose locks do not conflict with each
// other, so the mutex has to keep them apart. It is not recursive: the holder must not call lock()
// or detach().
void SharedMemory::lock() {
  threads_.lock();
  if (lock_fd_ >= 0) ofd_lock(lock_fd_, F_WRLCK, kAreaLockByte, true);
}

// Byte 0 goes first: with the mutex released earlier, another thread could take the lock and lose
// it to this F_UNLCK.
void SharedMemory::unlock() {
  if (lock_fd_ >= 0) ofd_lock(lock_fd_, F_UNLCK, kAreaLockByte, false);
  threads_.unlock();
}

}  // namespace qv::os

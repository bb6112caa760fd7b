// Files opened with a sharing mode: deny none, deny write or exclusive.
//
// Every opener of a file states its own access (read, or read and write) and
// what it lets others do. An open succeeds only when it agrees with every open
// already made on the file by any process: it may not write where another
// denies writing, and may not deny what another already does. The modes are
// kept with open-file-description locks (F_OFD_SETLK) on four bytes far past
// any data: one byte each for "reads", "writes", "denies reading", "denies
// writing". An opener takes a shared lock on each byte that describes it and
// then tests that no other description holds a conflicting byte. Because every
// opener takes its bytes before it tests, two conflicting openers can never
// both succeed (at worst both fail and retry). Nothing ever waits: a conflict
// is answered at once as a sharing violation. Locks belong to the open file
// description, so they end when the file is closed or the process dies, and
// they do not touch the file's data or other advisory byte-range locks below
// the reserved range.
//
// A conflict is reported with the error kSharingViolation; every other failure
// keeps the system's errno (a permission error stays EACCES).
//
// Thread rules: the functions keep no state; a ShareFile object is used by one
// thread at a time.
#pragma once

#include <cerrno>
#include <string>

namespace qv::os {

enum class ShareAccess { Read, ReadWrite };
enum class ShareMode { DenyNone, DenyWrite, Exclusive };
enum class ShareCreate {
  OpenExisting,  // the file must exist
  CreateNew,     // the file must not exist (O_EXCL)
  CreateAlways,  // create, or truncate an existing file once the share is granted
  OpenOrCreate,  // open, creating the file when missing
};

// The error value of a sharing violation. It is not a value open() itself
// gives for a regular file, so a caller can tell it from EACCES.
inline constexpr int kSharingViolation = EBUSY;

struct ShareOpenResult {
  int fd = -1;    // the descriptor, -1 on failure
  int error = 0;  // 0, kSharingViolation or the errno of the failed call
  bool ok() const { return fd >= 0; }
  bool sharing_violation() const { return error == kSharingViolation; }
};

// Opens (and optionally creates, with permission bits perm) a file with the
// given access and sharing. The descriptor is close-on-exec. Close it with
// share_close() or close(); either releases the share.
ShareOpenResult share_open(const std::string& path, ShareAccess access, ShareMode share,
                           ShareCreate create = ShareCreate::OpenExisting, unsigned perm = 0600);

// Closes a descriptor from share_open(); returns 0 or the errno of close().
int share_close(int fd);

// An owned descriptor from share_open(), closed by the destructor.
class ShareFile {
 public:
  ShareFile() = default;
  ~ShareFile() { close(); }
  ShareFile(ShareFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ShareFile& operator=(ShareFile&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ShareFile(const ShareFile&) = delete;
  ShareFile& operator=(const ShareFile&) = delete;

  // Returns 0, kSharingViolation or an errno; an open file is closed first.
  int open(const std::string& path, ShareAccess access, ShareMode share,
           ShareCreate create = ShareCreate::OpenExisting, unsigned perm = 0600) {
    close();
    ShareOpenResult r = share_open(path, access, share, create, perm);
    fd_ = r.fd;
    return r.error;
  }
  int close() {
    int rc = fd_ >= 0 ? share_close(fd_) : 0;
    fd_ = -1;
    return rc;
  }
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qv::os

// One-byte open-file-description locks (F_OFD_SETLK / F_OFD_SETLKW): they
// belong to the open file description, so they end when its last descriptor
// is closed or the process dies, and a child made by fork shares them.
#pragma once

#include <fcntl.h>

#include <cerrno>

namespace qv::os {

// Takes (F_RDLCK, F_WRLCK) or drops (F_UNLCK) the lock on one byte; with
// wait, blocks until it can. 0, or -1 with errno; EINTR is retried.
inline int ofd_lock(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  fl.l_pid = 0;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace qv::os

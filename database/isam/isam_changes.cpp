// Change counters: one word per file, in a small POSIX shared memory segment
// named after the file's device and inode, that every process with the file
// open maps. Every write of the engine raises the count of writes in
// progress before it and, after it, lowers that count and raises the number
// of writes done (one atomic step each). A reader that sees no write in
// progress before its copy from the file's mapping and the same word after
// it has a copy no write touched: it needs no second copy to compare.
//
// The word: bits 32..63 writes done, bits 0..31 writes in progress. A writer
// killed in the middle of a write leaves its write counted as in progress;
// readers then read as if there were no counter (two copies), until a writer
// that finds no other opener holding the file writable sets the count back
// to 0 (at its open, or at its next write).
//
// Who uses a segment is kept with open-file-description locks on two bytes
// of the file itself, just below the bytes of the sharing modes: every open
// of the file holds the first shared, every writable open the second. An
// open takes its lock before it opens the segment; the close that can take
// the first byte exclusively is the last and removes the segment, so an
// open never maps a segment that is being removed. (A read-only open cannot
// take a byte exclusively: when it is the last, the segment stays, for the
// next open of the file; so does the segment of a file whose last opener
// died.) The segment's descriptor
// is closed once it is mapped. A writer that cannot map the segment writable
// cannot open the file: readers that trust the counter must see every write.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "database/isam/isam_internal.h"
#include "platform/os/ofd_lock.h"

namespace qv::isam::detail {

namespace {

constexpr std::size_t kSegmentSize = 64;
constexpr std::uint64_t kInProgress = 0xFFFFFFFFull;
constexpr std::uint64_t kOneDone = 1ull << 32;
// Below the bytes platform/os/share_file.cpp keeps the sharing modes on.
constexpr off_t kOpenedByte = (static_cast<off_t>(1) << 62) - 16, kWriterByte = kOpenedByte + 1;

struct Segment {
  dev_t dev = 0;
  ino_t ino = 0;
  int users = 0;    // descriptors of this process attached
  bool rw = false;  // the mapping may be written
  pid_t pid = 0;    // the process that mapped it (a child made by fork does not own it)
  std::atomic<std::uint64_t>* word = nullptr;
  char name[64] = {};
};

struct Attached {
  int segment = -1;
  bool writable = false;
};

std::vector<Segment> g_segments;  // the segments this process has mapped
std::vector<Attached> g_of_fd;    // per file descriptor

int lock_byte(int fd, short type, off_t byte, bool wait) {
  return qv::os::ofd_lock(fd, type, byte, wait) == 0 ? 0 : errno;
}

// Whether another open of the file holds it writable.
bool other_writer(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kWriterByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Sets a count of writes in progress left by killed writers back to 0 when
// nobody else may be writing (the caller's open holds the writer byte).
void repair(Segment& s, int fd) {
  std::uint64_t v = s.word->load(std::memory_order_acquire);
  if ((v & kInProgress) == 0 || other_writer(fd)) return;
  s.word->compare_exchange_strong(v, (v & ~kInProgress) + kOneDone, std::memory_order_acq_rel);
}

Segment* of_fd(int fd, bool* writable = nullptr) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= g_of_fd.size()) return nullptr;
  const Attached& a = g_of_fd[static_cast<std::size_t>(fd)];
  if (a.segment < 0) return nullptr;
  if (writable) *writable = a.writable;
  return &g_segments[static_cast<std::size_t>(a.segment)];
}

// Opens and maps the segment of a file (the caller holds its opened byte);
// 0 or an errno.
int map_segment(Segment& s, const struct stat& file, bool writable) {
  int fd = shm_open(s.name, O_RDWR | O_CLOEXEC, 0);
  bool rw = fd >= 0;
  // A reader makes the segment only of a file of its own: one made by
  // another user could not be written by the file's owner.
  if (fd < 0 && errno == ENOENT && (writable || geteuid() == file.st_uid)) {
    fd = shm_open(s.name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Those who may write the file may write its counter.
    if (fd >= 0) fchmod(fd, file.st_mode & 0666);
    rw = fd >= 0;
  }
  if (fd < 0 && !writable && errno == EACCES) fd = shm_open(s.name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? 0 : errno;
  // A reader trusts a segment only of the file's owner, its own or root's.
  if (err == 0 && !writable && st.st_uid != file.st_uid && st.st_uid != geteuid() && st.st_uid != 0)
    err = EACCES;
  if (err == 0 && writable && !rw) err = EACCES;
  if (err == 0 && st.st_size < static_cast<off_t>(kSegmentSize)) {
    if (!rw) {
      err = EAGAIN;  // its maker has not sized it yet
    } else if (ftruncate(fd, kSegmentSize) != 0) {
      err = errno;
    }
  }
  void* m = MAP_FAILED;
  if (err == 0) {
    m = mmap(nullptr, kSegmentSize, rw ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) err = errno;
  }
  ::close(fd);
  if (err != 0) return err;
  s.rw = rw;
  s.pid = getpid();
  s.word = static_cast<std::atomic<std::uint64_t>*>(m);
  return 0;
}

void unlock_bytes(int fd) {
  lock_byte(fd, F_UNLCK, kOpenedByte, false);
  lock_byte(fd, F_UNLCK, kWriterByte, false);
}

}  // namespace

int changes_attach(int fd, bool writable) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return errno;
  if (int err = lock_byte(fd, F_RDLCK, kOpenedByte, true)) return writable ? err : 0;
  if (writable) {
    if (int err = lock_byte(fd, F_RDLCK, kWriterByte, false)) {
      unlock_bytes(fd);
      return err;
    }
  }
  Segment* s = nullptr;
  for (auto& x : g_segments) {
    if (x.word && x.dev == file.st_dev && x.ino == file.st_ino) s = &x;
  }
  if (s && writable && !s->rw) {
    unlock_bytes(fd);
    return EACCES;  // mapped for reading only
  }
  if (!s) {
    std::size_t i = 0;
    while (i < g_segments.size() && g_segments[i].word) ++i;
    if (i == g_segments.size()) g_segments.emplace_back();
    s = &g_segments[i];
    *s = Segment{};
    s->dev = file.st_dev;
    s->ino = file.st_ino;
    std::snprintf(s->name, sizeof s->name, "/qv-isam-%llx-%llx",
                  static_cast<unsigned long long>(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    if (int err = map_segment(*s, file, writable)) {
      *s = Segment{};
      unlock_bytes(fd);
      return writable ? err : 0;  // a reader does without
    }
  }
  ++s->users;
  if (static_cast<std::size_t>(fd) >= g_of_fd.size())
    g_of_fd.resize(static_cast<std::size_t>(fd) + 1);
  g_of_fd[static_cast<std::size_t>(fd)] = {static_cast<int>(s - g_segments.data()), writable};
  if (writable) repair(*s, fd);
  return 0;
}

void changes_detach(int fd) {
  Segment* s = of_fd(fd);
  if (!s) return;
  g_of_fd[static_cast<std::size_t>(fd)] = {};
  // A child made by fork shares the open with its parent, and its locks:
  // it leaves both to the parent.
  const bool own = s->pid == getpid();
  if (own && lock_byte(fd, F_WRLCK, kOpenedByte, false) == 0) shm_unlink(s->name);
  if (own) unlock_bytes(fd);
  if (--s->users == 0) {
    munmap(static_cast<void*>(s->word), kSegmentSize);
    *s = Segment{};
  }
}

bool changes_quiet(int fd, std::uint64_t* word) {
  Segment* s = of_fd(fd);
  if (!s) return false;
  *word = s->word->load(std::memory_order_acquire);
  return (*word & kInProgress) == 0;
}

bool changes_same(int fd, std::uint64_t word) {
  Segment* s = of_fd(fd);
  if (!s) return false;
  // The copy's loads may not move past the second look at the word.
  std::atomic_thread_fence(std::memory_order_acquire);
  return s->word->load(std::memory_order_relaxed) == word;
}

void changes_write_begin(int fd) {
  bool writable = false;
  Segment* s = of_fd(fd, &writable);
  if (!s) return;
  // A full barrier: the count is raised before any byte of the write lands.
  std::uint64_t before = s->word->fetch_add(1, std::memory_order_seq_cst);
  if ((before & kInProgress) != 0 && writable && !other_writer(fd)) {
    // Left by a killed writer: only this write is in progress.
    std::uint64_t v = before + 1;
    while ((v & kInProgress) != 1 &&
           !s->word->compare_exchange_weak(v, (v & ~kInProgress) + kOneDone + 1,
                                           std::memory_order_seq_cst)) {
    }
  }
}

void changes_write_end(int fd) {
  Segment* s = of_fd(fd);
  if (!s) return;
  s->word->fetch_add(kOneDone - 1, std::memory_order_seq_cst);
}

}  // namespace qv::isam::detail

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
// Every writable open holds an open-file-description lock, shared, on a byte
// of the file itself just below the bytes of the sharing modes: so a writer
// can tell whether another may be writing.
//
// Who maps a segment is kept with a shared open-file-description lock on a
// byte of the segment, taken before it is mapped. The mapping keeps the open
// file description, and with it the lock, after the descriptor is closed:
// the lock ends when the process unmaps the segment or dies. A segment whose
// byte can be taken exclusively is mapped by nobody: the process that
// unmaps a segment removes it then. An opener that gets its lock checks that
// the segment still has its name; one removed meanwhile is left for a new
// one. A writer that cannot map the segment writable cannot open the file:
// readers that trust the counter must see every write.
//
// Why a reader may trust the word: a copy is proven only by the word of the
// segment its process maps, and that is sound while every process that may
// write the file counts its writes in that same segment. Two rules keep it
// so: a segment is removed only while nobody maps it (its byte taken
// exclusively, without waiting), so the one a reader maps keeps its name and
// no opener can make a second one beside it; and an opener trusts a segment
// only once it holds its lock and has seen that the segment still has its
// name. A segment left by a process that died (with the file open, or in the
// middle of a write) is mapped by nobody, so nobody holds a copy proven by
// it: the next opener of its file takes it over as it stands (its word only
// grows; a killed write's count makes readers compare two copies until a
// writer repairs it), and every later opener finds that same one. Nor does a
// file that gets the inode of a gone file whose segment is left: its first
// opener takes that segment over the same way.
//
// So a segment left behind never makes a reader trust a stale copy; it only
// takes room in /dev/shm (and a full /dev/shm refuses writers). Removing
// those nobody maps (left by processes that died, or of files that are gone)
// keeps them from piling up, and need not be done at every open: a process
// sweeps them at the first segment it makes (per prefix), and again whenever
// it finds one left behind (a process died, and may have left others).
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/isam/isam_internal.h"
#include "platform/os/ofd_lock.h"

namespace qv::isam::detail {

namespace {

constexpr std::size_t kSegmentSize = 64;
constexpr std::uint64_t kInProgress = 0xFFFFFFFFull;
constexpr std::uint64_t kOneDone = 1ull << 32;
// Below the bytes platform/os/share_file.cpp keeps the sharing modes on.
constexpr off_t kWriterByte = (static_cast<off_t>(1) << 62) - 15;
// The byte of a segment its users lock.
constexpr off_t kUserByte = 0;
std::string& prefix() {
  static std::string p = "qv-isam-";
  return p;
}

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

// Removes the segment `name` when nobody maps it (its user byte can be taken
// exclusively) and it still has its name. Segments this process cannot open
// for writing stay.
void remove_if_unused(const char* name) {
  int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st {};
  if (qv::os::ofd_lock(fd, F_WRLCK, kUserByte, false) == 0 && fstat(fd, &st) == 0 &&
      st.st_nlink > 0) {
    shm_unlink(name);
  }
  ::close(fd);
}

std::string segment_name(dev_t dev, ino_t ino) {
  char tail[40];
  std::snprintf(tail, sizeof tail, "%llx-%llx", static_cast<unsigned long long>(dev),
                static_cast<unsigned long long>(ino));
  return "/" + prefix() + tail;
}

// Opens the segment of a file and takes its user byte shared; the
// descriptor, or -1 with errno. *rw tells whether it is open for writing,
// *made whether this call made it, *left whether it found it mapped by
// nobody (left behind).
int open_segment(const char* name, const struct stat& file, bool writable, bool* rw, bool* made,
                 bool* left) {
  for (;;) {
    *made = *left = false;
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0);
    *rw = fd >= 0;
    // A reader makes the segment only of a file of its own: one made by
    // another user could not be written by the file's owner.
    if (fd < 0 && errno == ENOENT && (writable || geteuid() == file.st_uid)) {
      fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;  // made by another opener meanwhile
      // Those who may write the file may write its counter.
      if (fd >= 0) fchmod(fd, file.st_mode & 0666);
      *rw = *made = fd >= 0;
    }
    if (fd < 0 && !writable && errno == EACCES) fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st {};
    // Nobody maps one found: it is as good as new (left by a process that
    // died, or by a gone file whose inode this one has).
    if (!*made && qv::os::ofd_lock(fd, F_WRLCK, kUserByte, false) == 0) *left = true;
    if (qv::os::ofd_lock(fd, F_RDLCK, kUserByte, true) != 0 || fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return -1;
    }
    if (st.st_nlink > 0) return fd;
    ::close(fd);  // removed as unused before the lock was taken: again
  }
}

// The prefixes whose unused segments this process has removed (the
// process's id: a child made by fork has swept nothing yet).
struct Swept {
  pid_t pid = 0;
  std::vector<std::string> prefixes;
};
Swept& swept() {
  static Swept s;
  return s;
}

// Removes the segments of the current prefix nobody maps, at the first
// segment this process makes under it, or when a segment was left behind.
void sweep_when_due(bool left) {
  Swept& s = swept();
  if (s.pid != getpid()) s = Swept{getpid(), {}};
  const std::string& p = prefix();
  const bool first = std::find(s.prefixes.begin(), s.prefixes.end(), p) == s.prefixes.end();
  if (!first && !left) return;
  if (first) s.prefixes.push_back(p);
  remove_unused_segments();
}

// Opens and maps the segment of a file; 0 or an errno.
int map_segment(Segment& s, const struct stat& file, bool writable) {
  bool rw = false, made = false, left = false;
  int fd = open_segment(s.name, file, writable, &rw, &made, &left);
  if (fd < 0) return errno;
  if (made || left) sweep_when_due(left);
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
  // The page is taken now: a full shared memory file system is an error
  // here, not a fault at the first write of the word.
  if (err == 0 && rw) {
    const int e = posix_fallocate(fd, 0, kSegmentSize);
    if (e != 0 && e != EOPNOTSUPP && e != EINVAL) err = e;
  }
  void* m = MAP_FAILED;
  if (err == 0) {
    m = mmap(nullptr, kSegmentSize, rw ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) err = errno;
  }
  ::close(fd);  // the mapping keeps the lock
  if (err != 0) return err;
  s.rw = rw;
  s.pid = getpid();
  s.word = static_cast<std::atomic<std::uint64_t>*>(m);
  return 0;
}

void unlock_writer_byte(int fd) { lock_byte(fd, F_UNLCK, kWriterByte, false); }

}  // namespace

std::string set_segment_prefix(std::string p) {
  std::swap(prefix(), p);
  return p;
}

const std::string& segment_prefix() { return prefix(); }

std::string segment_path(const char* file) {
  struct stat st {};
  if (!file || stat(file, &st) != 0) return "";
  return "/dev/shm" + segment_name(st.st_dev, st.st_ino);
}

// Removes every segment nobody maps: those of processes that died with their
// files open and of files that are gone.
void remove_unused_segments() {
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  const std::string& p = prefix();
  while (const dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, p.data(), p.size()) == 0)
      remove_if_unused((std::string("/") + e->d_name).c_str());
  }
  closedir(dir);
}

int changes_attach(int fd, bool writable) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return errno;
  if (writable) {
    if (int err = lock_byte(fd, F_RDLCK, kWriterByte, false)) return err;
  }
  Segment* s = nullptr;
  for (auto& x : g_segments) {
    if (x.word && x.dev == file.st_dev && x.ino == file.st_ino) s = &x;
  }
  if (s && writable && !s->rw) {
    unlock_writer_byte(fd);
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
    const std::string name = segment_name(file.st_dev, file.st_ino);
    if (name.size() >= sizeof s->name) {
      *s = Segment{};
      if (writable) unlock_writer_byte(fd);
      return writable ? ENAMETOOLONG : 0;
    }
    std::memcpy(s->name, name.c_str(), name.size() + 1);
    if (int err = map_segment(*s, file, writable)) {
      *s = Segment{};
      if (writable) unlock_writer_byte(fd);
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
  if (own) unlock_writer_byte(fd);
  if (--s->users == 0) {
    munmap(static_cast<void*>(s->word), kSegmentSize);
    // The last process that maps it removes it.
    if (own) remove_if_unused(s->name);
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

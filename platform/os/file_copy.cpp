/*
 * Replaces files by way of temporaries in the target's directory. stage() copies a source into a
 * temporary and queues it together with the target's exclusive share; install() renames the queue
 * in order, and discard() then removes leftover temporaries and closes the shares. The destructor
 * runs discard() too, so a FileCopy dropped after staging leaves its targets unreplaced.
 * copy_file_into() stands apart and writes straight into the caller's descriptor.
 */
#include "platform/os/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os/fd_io.h"
#include "platform/os/share_file.h"

namespace qv::os {
namespace {

constexpr std::size_t kBufferSize = 65536;

// An owned descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int copy_data(int in, int out) {
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), kBufferSize);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (int e = write_all(out, buffer.get(), static_cast<std::size_t>(n))) return e;
  }
}

// "db/a.dat" gives "db/.a.dat.XXXXXX", and "a.dat" gives ".a.dat.XXXXXX". Staying in the target's
// directory matters because rename cannot cross file systems.
std::string temp_template(const std::string& to) {
  std::size_t slash = to.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : to.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
  return dir + "." + name + ".XXXXXX";
}

}  // namespace

FileCopy::~FileCopy() { discard(); }

void FileCopy::discard() {
  for (Staged& s : staged_) {
    // An empty temp marks a copy already renamed into place, which leaves nothing to unlink.
    if (!s.temp.empty()) ::unlink(s.temp.c_str());
    if (s.held >= 0) share_close(s.held);
  }
  staged_.clear();
}

CopyResult FileCopy::stage(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source {};
  if (in.get() < 0 || ::fstat(in.get(), &source) != 0) return {errno, CopyStep::kOpenSource};

  // Copying a file onto itself would replace the source by a copy of itself
  // at best; refuse it.
  struct stat target {};
  // A stat that fails, as for a target that does not exist yet, simply passes this check.
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev &&
      target.st_ino == source.st_ino) {
    return {EINVAL, CopyStep::kCreateTarget};
  }

  // The target through the share layer: nobody may hold it while it is
  // replaced, and nobody takes it up until the copy is in place.
  Staged s;
  s.target = to;
  ShareOpenResult held = share_open(to, ShareAccess::ReadWrite, ShareMode::Exclusive);
  if (held.ok()) {
    s.held = held.fd;
  } else if (held.error != ENOENT) {
    return {held.error, CopyStep::kCreateTarget};
  }
  // Closes the target's descriptor on an early return; release() near the end leaves it to the
  // queued entry instead.
  Fd hold(s.held);
  struct stat old {};
  const bool replaces = s.held >= 0 && ::fstat(s.held, &old) == 0;

  std::string temp = temp_template(to);
  // mkostemp replaces the X characters inside temp itself, so the real name is known only after
  // the call.
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return {errno, CopyStep::kCreateTarget};
  s.temp = temp;
  auto fail = [&](int error, CopyStep step) {
    ::unlink(s.temp.c_str());
    return CopyResult{error, step};
  };
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  if (replaces && ::fchmod(out.get(), old.st_mode & 07777) != 0) {
    return fail(errno, CopyStep::kCreateTarget);
  }
  if (int e = copy_data(in.get(), out.get())) return fail(e, CopyStep::kWrite);
  // Set after the data, since each write would move the modification time again.
  const timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(out.get(), times) != 0) return fail(errno, CopyStep::kWrite);
  // Released first so that Fd does not close the number a second time; the result is checked
  // because close can report a late write error.
  if (::close(out.release()) != 0) return fail(errno, CopyStep::kWrite);
  hold.release();
  staged_.push_back(std::move(s));
  return {};
}

CopyResult FileCopy::install() {
  CopyResult result;
  for (Staged& s : staged_) {
    // The first failure stops further renames. Of three copies where the second fails, the first
    // stays installed and the temporaries of the other two are removed by discard().
    if (result.ok() && ::rename(s.temp.c_str(), s.target.c_str()) == 0) {
      s.temp.clear();
    } else if (result.ok()) {
      result = {errno, CopyStep::kInstall};
    }
  }
  // Runs after the whole loop, so the shares are held until the last rename has been tried.
  discard();
  return result;
}

CopyResult copy_file(const std::string& from, const std::string& to) {
  FileCopy copy;
  CopyResult r = copy.stage(from, to);
  return r.ok() ? copy.install() : r;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int copy_file_into(const std::string& from, int target) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  int err = 0;
  if (::fstat(in, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  char block[4096];
  // An interrupted read leaves err at 0 and is tried again; another error ends the loop. Bytes
  // already written to target stay there on failure.
  while (err == 0) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (n == 0) break;
    err = write_all(target, block, static_cast<std::size_t>(n));
    if (err == EIO) err = ENOSPC;
  }
  ::close(in);
  return err;
}

}  // namespace qv::os

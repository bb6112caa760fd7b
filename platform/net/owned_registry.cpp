/*
 * Stores each entry as a small file of "value", "pid" and "start" lines. claim() and release()
 * hold the directory lock from reading the old entry to changing it, so two processes cannot both
 * find a name free. lookup() takes no lock: claim() writes a temporary file and renames it into
 * place, so a reader sees either the old entry or the new one. Ownership rests on process_alive(),
 * which compares the recorded start time with that of the process now running under the id.
 */
#include "platform/net/owned_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/os/home.h"

namespace qv::net {

namespace {

// Gives 0 when the process's stat file cannot be read or is cut short.
unsigned long long start_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or ")", so only the last ")"
  // surely ends it. In "12 (a) b) S 1" the fields resume at "S".
  auto paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream rest(stat.substr(paren + 1));
  // Fields after the command: state (3) ... starttime (22).
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

struct Entry {
  std::string value;
  ProcessId owner;
};

bool read_entry(const std::string& path, Entry* e) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool have_value = false;
  while (std::getline(in, line)) {
    // The split is at the first "=", so a value may contain further ones.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "value") {
      e->value = v;
      have_value = true;
    } else if (k == "pid") {
      e->owner.pid = static_cast<pid_t>(std::strtol(v.c_str(), nullptr, 10));
    } else if (k == "start") {
      e->owner.start = std::strtoull(v.c_str(), nullptr, 10);
    }
  }
  // An entry without a pid line keeps pid 0, which process_alive() counts as gone, so the name can
  // be claimed.
  return have_value;
}

// Holds the directory's lock file for the scope of one registry operation.
class DirLock {
 public:
  // Each instance opens the lock file anew, and flock belongs to the open file, so threads of one
  // process exclude each other as well. No entry can be called ".lock", because valid_name()
  // refuses a leading dot.
  explicit DirLock(const std::string& dir) {
    fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirLock() {
    // Closing the descriptor gives up the lock; the file stays for the next operation.
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool same(const ProcessId& a, const ProcessId& b) { return a.pid == b.pid && a.start == b.start; }

}  // namespace

ProcessId this_process() {
  ProcessId id;
  id.pid = getpid();
  id.start = start_time_of(id.pid);
  return id;
}

bool process_alive(const ProcessId& id) {
  if (id.pid <= 0) return false;
  // Signal 0 delivers nothing and only tests that the process exists. EPERM means that it exists
  // but belongs to another user.
  if (::kill(id.pid, 0) != 0 && errno != EPERM) return false;
  return start_time_of(id.pid) == id.start;
}

bool OwnedRegistry::valid_name(const std::string& name) {
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  }
  return true;
}

int OwnedRegistry::claim(const std::string& name, const std::string& value) const {
  // A line break in the value would end its line in the file, and the rest could be read as a pid
  // or start line.
  if (!valid_name(name) || value.find('\n') != std::string::npos) return EINVAL;
  std::string dir = qv::os::home_subdir(subdir_);
  if (dir.empty()) return errno ? errno : EACCES;
  DirLock lock(dir);
  if (!lock.ok()) return errno ? errno : EACCES;
  std::string path = dir + "/" + name;
  ProcessId me = this_process();
  Entry old;
  if (read_entry(path, &old) && process_alive(old.owner)) {
    // Repeating a claim with the same value succeeds and rewrites the entry.
    if (!same(old.owner, me) || old.value != value) return EADDRINUSE;
  }
  // The temporary file lies in the same directory because rename is atomic only within one file
  // system.
  std::string tmp = path + ".tmp" + std::to_string(me.pid);
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "value=" << value << "\npid=" << me.pid << "\nstart=" << me.start << "\n";
    // Flushing brings out a write error, such as a full disk, before the rename can replace a good
    // entry.
    out.flush();
    if (!out) {
      int err = errno ? errno : EIO;
      std::remove(tmp.c_str());
      return err;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    return err;
  }
  return 0;
}

int OwnedRegistry::release(const std::string& name) const {
  if (!valid_name(name)) return EINVAL;
  std::string dir = qv::os::home_subdir(subdir_);
  if (dir.empty()) return errno ? errno : EACCES;
  DirLock lock(dir);
  std::string path = dir + "/" + name;
  Entry old;
  if (!read_entry(path, &old)) return 0;
  if (process_alive(old.owner) && !same(old.owner, this_process())) return EPERM;
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

int OwnedRegistry::lookup(const std::string& name, std::string* value) const {
  if (!valid_name(name)) return ENOENT;
  Entry e;
  if (!read_entry(qv::os::home_dir() + "/" + subdir_ + "/" + name, &e)) return ENOENT;
  if (!process_alive(e.owner)) return ENOENT;
  *value = e.value;
  return 0;
}

}  // namespace qv::net

// A directory of named entries, each owned by the process that made it.
//
// The port registry (channel name -> TCP port) and the SAP service directory
// keep their entries this way under $QUORVANDEL_HOME. An entry records its
// owner (process id and the process's start time, so that a reused process id
// is not mistaken for the owner). A live owner keeps its entry: another
// process may take a name over only once its owner is gone. A look-up ignores
// entries whose owner is gone.
//
// Each entry is one small text file, replaced atomically; a lock file in the
// directory orders the check-and-write of concurrent claims. Thread-safe and
// safe across processes.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv::net {

struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;  // start time in clock ticks since boot
};

ProcessId this_process();
bool process_alive(const ProcessId& id);

class OwnedRegistry {
 public:
  // The registry directory is $QUORVANDEL_HOME/<subdir>, made on first use.
  explicit OwnedRegistry(std::string subdir) : subdir_(std::move(subdir)) {}

  // Records value under name for this process. 0 on success; EADDRINUSE when
  // a live owner holds the name (this process too, when with another value);
  // EINVAL for a name that cannot be an entry; another errno when the
  // directory cannot be written.
  int claim(const std::string& name, const std::string& value) const;

  // Removes this process's entry. 0 when removed or absent (or left by an
  // owner that is gone); EPERM when a live other process owns it.
  int release(const std::string& name) const;

  // 0 and the value when a live owner holds the name; ENOENT otherwise.
  int lookup(const std::string& name, std::string* value) const;

  // True when name can be an entry: 1 to 200 printable characters, no "/",
  // not starting with ".".
  static bool valid_name(const std::string& name);

 private:
  std::string subdir_;
};

}  // namespace qv::net

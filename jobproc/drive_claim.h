// Drives in use by a job. Jobs of one machine share its drives, and a job
// that scans for its medium must not read, rewind, prepare or unload a
// medium another job is working on. A job claims a drive before its media
// manager touches it: it holds an open-file-description lock on a file
// named after the drive's key in the runtime directory
// ($QUORVANDEL_HOME/run/drives/<key in hex>.lock). Another job's claim of
// the same drive fails while the lock is held; the lock ends with the
// claim's release, or with the process.
//
// Threads: one set of claims belongs to one media manager (the job's main
// thread).
#pragma once

#include <map>
#include <string>

namespace qv {

class DriveClaims {
 public:
  DriveClaims() = default;
  DriveClaims(const DriveClaims&) = delete;
  DriveClaims& operator=(const DriveClaims&) = delete;
  ~DriveClaims() { release_all(); }

  // True when this set holds the drive now (claimed before or just now);
  // false while another job holds it. Where the runtime directory cannot
  // hold the lock file there is no claim to be had and none to respect:
  // true.
  bool claim(const std::string& key);
  bool holds(const std::string& key) const { return fds_.count(key) != 0; }
  void release(const std::string& key);
  void release_all();

  // The lock file of a drive key.
  static std::string lock_path(const std::string& key);

 private:
  std::map<std::string, int> fds_;
};

}  // namespace qv

// A benchmark's home directory of its own (QUORVANDEL_HOME), made under the
// temporary directory and removed with everything in it when the process
// that made it lets it go; a child made by fork that leaves through a
// return from main or exit does not remove it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qv::bench {

class ScratchHome {
 public:
  // name: the directory's name before its unique tail.
  explicit ScratchHome(const char* name)
      : path_((std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string()),
        owner_(getpid()) {
    if (!mkdtemp(path_.data())) {
      path_.clear();
      return;
    }
    setenv("QUORVANDEL_HOME", path_.c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, ec);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_;
};

}  // namespace qv::bench

// Test support: gives a test case its own temporary QUORVANDEL_HOME (and
// TMPDIR below it), removed again with everything in it when the case ends,
// so that cases run in parallel and leave nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

namespace qv::testing {

class ScopedHome {
 public:
  ScopedHome() {
    std::string templ = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    dir_ = templ;
    save("QUORVANDEL_HOME", old_home_);
    save("TMPDIR", old_tmp_);
    setenv("QUORVANDEL_HOME", dir_.c_str(), 1);
    std::filesystem::create_directories(dir_ + "/tmp");
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
  }
  ~ScopedHome() {
    restore("QUORVANDEL_HOME", old_home_);
    restore("TMPDIR", old_tmp_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::string& path() const { return dir_; }
  std::string sub(const std::string& rel) const { return dir_ + "/" + rel; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::string dir_;
  std::optional<std::string> old_home_, old_tmp_;
};

}  // namespace qv::testing

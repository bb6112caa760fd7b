/*
 * Works out the state root from the environment and creates directories below it. home_dir() only
 * computes a path, while home_subdir() and runtime_dir() go through make_dirs(). Nothing is
 * cached, so a changed variable counts from the next call.
 */
#include "platform/os/home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qv::os {

std::string home_dir() {
  // A variable set to the empty string counts as unset, here and for the two below.
  if (const char* h = std::getenv("QUORVANDEL_HOME"); h && *h) return h;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/quorvandel";
  std::string base;
  if (const char* h = std::getenv("HOME"); h && *h) {
    base = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  } else {
    base = "/tmp";
  }
  return base + "/.local/state/quorvandel";
}

bool make_dirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  auto slash = path.find_last_of('/');
  // Parents come first: "/a/b" makes "/a" before itself. A slash at position 0 ends the recursion.
  if (slash != std::string::npos && slash > 0) {
    if (!make_dirs(path.substr(0, slash), mode)) return false;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have made the directory since the stat above; that counts as success.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string home_subdir(const std::string& relative) {
  std::string dir = home_dir() + "/" + relative;
  if (!make_dirs(dir, 0700)) return {};
  return dir;
}

std::string runtime_dir() { return home_subdir("run"); }

}  // namespace qv::os

/*
 * Marks scratch names with the id of the process that made them and clears out those whose process
 * has ended. Two parsers turn a file or directory name back into that id, or -1 when the form does
 * not match. The sweep picks the parser by entry type and deletes only when the id belongs to no
 * running process.
 */
#include "jobproc/job_scratch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qv {

namespace {

// The digits at the end of the name after the marker, or -1.
long pid_after(std::string_view name, std::string_view marker) {
  const std::size_t at = name.rfind(marker);
  if (at == std::string_view::npos) return -1;
  const std::string_view digits = name.substr(at + marker.size());
  // Nine digits at most fit a 32-bit pid_t.
  if (digits.empty() || digits.size() > 9) return -1;
  long pid = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? pid : -1;
}

// "TMP" and five digits, then ".J" and the process id.
long temp_file_pid(std::string_view name) {
  if (name.size() < 11 || name.substr(0, 3) != "TMP" || name.substr(8, 2) != ".J") return -1;
  for (char c : name.substr(3, 5))
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  return pid_after(name.substr(8), ".J");
}

long directory_pid(std::string_view name) {
  if (name.substr(0, 5) != "TMPRS") return -1;
  // The last hyphen counts, so what precedes it may hold hyphens too: "TMPRSa-b-77" gives 77.
  return pid_after(name, "-");
}

}  // namespace

std::string job_scratch_extension() { return "J" + std::to_string(static_cast<long>(getpid())); }

std::string job_scratch_suffix() { return "-" + std::to_string(static_cast<long>(getpid())); }

bool job_process_alive(long pid) {
  // Signal 0 sends nothing and only tests for the process; EPERM means it exists under another
  // user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int remove_dead_job_scratch(const std::string& directory) {
  DIR* d = ::opendir(directory.c_str());
  if (!d) return 0;
  int removed = 0;
  std::error_code ec;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const std::string path = directory + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link matches neither type below and is left
    // alone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    long pid = -1;
    if (S_ISDIR(st.st_mode))
      pid = directory_pid(name);
    else if (S_ISREG(st.st_mode))
      pid = temp_file_pid(name);
    if (pid <= 0 || pid == static_cast<long>(getpid()) || job_process_alive(pid)) continue;
    // On failure remove_all returns the largest unsigned value, which also passes > 0, so ec must
    // be tested too.
    if (S_ISDIR(st.st_mode) ? std::filesystem::remove_all(path, ec) > 0 && !ec
                            : ::unlink(path.c_str()) == 0)
      ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace qv

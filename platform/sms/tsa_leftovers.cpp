/*
 * Walks each root's directory tree depth first and unlinks a regular file only when its name
 * yields a process id that no process holds. The name is parsed before the process is probed, so
 * other files cost no signal call. Entries that cannot be examined, opened or unlinked are passed
 * over, and the count covers only successful unlinks.
 */
#include "platform/sms/tsa_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace qv::sms {

namespace {

constexpr std::string_view kPrefix = ".qvtsa-";
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Walks the directory open at fd (taken over), removing what is due.
std::size_t sweep(int fd) {
  // On success the stream owns fd and closedir closes it.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  std::size_t removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the entry became a link after the fstatat.
      const int child =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) removed += sweep(child);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const pid_t pid = agent_temp_file_pid(name);
    if (pid <= 0 || process_runs(pid)) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace

pid_t agent_temp_file_pid(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix))
    return 0;
  // ".qvtsa-412-l7.tmp" leaves "412-l7" here, giving process id 412 and count "7".
  std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return 0;
  const std::string_view pid_text = middle.substr(0, dash);
  std::string_view count = middle.substr(dash + 1);
  if (count.starts_with('l')) count.remove_prefix(1);
  if (!all_digits(pid_text) || !all_digits(count)) return 0;
  long pid = 0;
  const auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // Zero would make kill probe the caller's own process group, and an id too large for pid_t would
  // be cut to a different one.
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0 ||
      pid != static_cast<pid_t>(pid))
    return 0;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing; any error but ESRCH, such as EPERM, counts as running, so the file
// stays.
bool process_runs(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

std::size_t remove_dead_agents_files(const std::vector<std::string>& roots) {
  std::size_t removed = 0;
  for (const std::string& root : roots) {
    // The root as configured (it may be a link); nothing below it is followed.
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) removed += sweep(fd);
  }
  return removed;
}

}  // namespace qv::sms

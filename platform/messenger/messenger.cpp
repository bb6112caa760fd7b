/*
 * Stores each message as a file in the recipient's spool directory and reads such files back.
 * deliver and list both get the directory from spool_dir, which gives an empty path for a bad
 * name, so the name checks apply to writing and reading alike. A message is written under a hidden
 * temporary name and then renamed to end in ".msg", the ending that list looks for. A counter
 * shared by the threads keeps the file names of one process apart.
 */
#include "platform/messenger/messenger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/clock.h"
#include "platform/os/fd_io.h"
#include "platform/os/home.h"
#include "platform/settings/machine_settings.h"

namespace qv::messenger {

namespace {

constexpr std::size_t kMaxUser = 64;
constexpr std::size_t kMaxText = 65535;
// Two messages sent in the same second by process 42 differ only in this last part, as in 100-42-0
// and 100-42-1.
std::atomic<unsigned> g_sequence{0};

bool write_all(int fd, const std::string& data) {
  return qv::os::write_all(fd, data.data(), data.size()) == 0;
}

}  // namespace

// No slash can pass, and the ban on a leading dot rules out "." and "..", so the name is always
// one real path component.
bool valid_user_name(const std::string& user) {
  if (user.empty() || user.size() > kMaxUser || user[0] == '.') return false;
  return std::all_of(user.begin(), user.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '$';
  });
}

std::string spool_dir(const std::string& machine, const std::string& user) {
  if (!valid_user_name(user)) return {};
  const std::string name = machine.empty() ? qv::settings::local_machine_name() : machine;
  const std::string dir = qv::settings::machine_dir(name);
  if (dir.empty()) return {};
  return dir + "/messages/" + user;
}

int deliver(const Message& message) {
  const std::string dir = spool_dir(message.machine, message.user);
  if (dir.empty() || message.text.size() > kMaxText) return EINVAL;
  // Falls back to EIO when errno is 0, since returning 0 would report a delivery that did not
  // happen.
  if (!qv::os::make_dirs(dir, 0700)) return errno ? errno : EIO;
  const long long now = static_cast<long long>(qv::wall_seconds());
  char name[96];
  std::snprintf(name, sizeof name, "%lld-%d-%u", now, static_cast<int>(::getpid()),
                g_sequence.fetch_add(1));
  const std::string temp = dir + "/." + name + ".tmp";
  const std::string final_path = dir + "/" + name + ".msg";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::string body = "To: " + message.user + "\nTime: " + std::to_string(now) + "\n\n";
  body += message.text;
  // The data are flushed to disk before the rename, so the final name is not given to a file whose
  // content is still unwritten.
  const bool ok = write_all(fd, body) && ::fsync(fd) == 0;
  // Saved at once, because close may change errno before the result is worked out.
  const int err = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), final_path.c_str()) != 0) {
    const int e = ok ? errno : err;
    ::unlink(temp.c_str());
    return e ? e : EIO;
  }
  return 0;
}

std::vector<Spooled> list(const std::string& machine, const std::string& user) {
  std::vector<Spooled> out;
  const std::string dir = spool_dir(machine, user);
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string path = entry.path().string();
    // Also passes over temporary files of deliveries still under way, which end in ".tmp".
    if (entry.path().extension() != ".msg" || !entry.is_regular_file(ec)) continue;
    std::ifstream in(path);
    Spooled s;
    s.path = path;
    std::string line;
    // The first empty line ends the header and is consumed here; later empty lines belong to the
    // text and are kept.
    while (std::getline(in, line) && !line.empty()) {
      if (line.rfind("To: ", 0) == 0) s.to = line.substr(4);
      if (line.rfind("Time: ", 0) == 0) s.time = std::atoll(line.c_str() + 6);
    }
    std::stringstream rest;
    rest << in.rdbuf();
    s.text = rest.str();
    out.push_back(std::move(s));
  }
  // Directory order is arbitrary, so messages are sorted by their Time line, with the path
  // deciding between equal times.
  std::sort(out.begin(), out.end(), [](const Spooled& a, const Spooled& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  return out;
}

}  // namespace qv::messenger

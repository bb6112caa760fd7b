/*
 * Appends time-stamped lines to one file through state shared by the whole process. XJtrace_Init
 * just names the file; the first enabled write opens it, and the descriptor is kept until a new
 * name, disabling or cleanup closes it.
 */
#include "guifw/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/clock.h"

namespace {

struct Trace {
  std::string path;
  bool enabled = false;
  int fd = -1;
};

Trace& trace() {
  static Trace t;
  return t;
}

void close_file() {
  if (trace().fd >= 0) ::close(trace().fd);
  trace().fd = -1;
}

}  // namespace

void XJtrace_Init(const std::string& path) {
  // The next write then opens the new path instead of going on in the old file.
  close_file();
  trace().path = path;
}

void XJtrace_Enable(int on) {
  trace().enabled = on != 0;
  if (!trace().enabled) close_file();
}

int XJtrace_IsEnabled() { return trace().enabled ? 1 : 0; }

int XJtrace_Write(const std::string& line) {
  Trace& t = trace();
  if (!t.enabled || t.path.empty()) return 0;
  if (t.fd < 0) {
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The descriptor stays negative, so the next line tries to open the file again.
    if (t.fd < 0) return errno;
  }
  char stamp[32] = {};
  std::time_t now = static_cast<std::time_t>(qv::wall_seconds());
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
  std::string text = stamp + line + "\n";
  // One write per line, so lines of programs sharing the file stay whole.
  ssize_t n = ::write(t.fd, text.data(), text.size());
  if (n < 0) return errno;
  // A short write is reported as EIO, though part of the line is already in the file.
  return static_cast<std::size_t>(n) == text.size() ? 0 : EIO;
}

void XJtrace_Cleanup() {
  close_file();
  trace().path.clear();
  trace().enabled = false;
}

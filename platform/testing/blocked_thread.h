// Test support: waiting until another thread of the test is blocked in the
// kernel, so that a test can act at the moment a call waits (close a server
// whose accept is waiting, see that a lock keeps a registration waiting)
// instead of sleeping and hoping.
//
// The kernel tells which system call a thread is blocked in
// (/proc/self/task/<tid>/syscall: its number while it waits, "running"
// otherwise); a thread counts as blocked when it is asleep in one of the
// calls named.
//
// Threads: any; the thread waited for is named by its kernel id (gettid).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

// The calling thread's kernel id.
inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The system call the thread is asleep in, -1 when it runs (or is gone).
inline long blocked_syscall(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The state follows the command name in parentheses.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return -1;
  const char state = line[close + 2];
  if (state != 'S' && state != 'D') return -1;
  std::ifstream calls(task + "/syscall");
  std::string first;
  if (!(calls >> first) || first.empty() || first == "running") return -1;
  char* end = nullptr;
  const long number = std::strtol(first.c_str(), &end, 10);
  return end && *end == '\0' ? number : -1;
}

// The calls a thread waits in for a lock or a semaphore.
inline std::vector<long> lock_waits() { return {SYS_futex}; }

// The calls a thread waits in for a descriptor.
inline std::vector<long> descriptor_waits() {
#ifdef SYS_poll
  return {SYS_ppoll, SYS_poll, SYS_select, SYS_pselect6, SYS_epoll_wait, SYS_epoll_pwait};
#else
  return {SYS_ppoll, SYS_pselect6, SYS_epoll_pwait};
#endif
}

// Waits at most `bound` until the thread sleeps in one of `calls`; false
// when it did not (or `give_up` said so between looks: the thread ended,
// say).
inline bool wait_until_blocked(pid_t tid, const std::vector<long>& calls,
                               std::chrono::milliseconds bound,
                               const std::function<bool()>& give_up = {}) {
  const auto end = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    const long now = blocked_syscall(tid);
    for (long c : calls)
      if (now == c) return true;
    if ((give_up && give_up()) || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

}  // namespace qv::testing

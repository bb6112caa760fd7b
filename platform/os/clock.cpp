/*
 * Keeps the process-wide clock pointer behind clock(), where null stands for the system's clock.
 * set_clock swaps that pointer; set_sleep_hook installs a wrapper that diverts sleeps and forwards
 * time reads to the clock it displaced. The pointers are atomic, and the mutex orders
 * set_sleep_hook calls only among themselves.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace qv {
namespace {

std::uint64_t read_ms(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

class SystemClock final : public Clock {
 public:
  std::uint64_t monotonic_ms() override { return read_ms(CLOCK_MONOTONIC); }
  std::uint64_t wall_ms() override { return read_ms(CLOCK_REALTIME); }
  void sleep_ms(std::uint32_t milliseconds) override {
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep refuses a nanosecond part of a whole second
    // or more.
    timespec rest{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in rest, so the loop sleeps only the
    // remainder.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }
};

SystemClock g_system;
std::atomic<Clock*> g_clock{nullptr};

// The clock of set_sleep_hook: the hook's sleeps, the times of the clock it
// replaced.
class HookClock final : public Clock {
 public:
  std::uint64_t monotonic_ms() override { return base()->monotonic_ms(); }
  std::uint64_t wall_ms() override { return base()->wall_ms(); }
  void sleep_ms(std::uint32_t milliseconds) override {
    if (SleepHook h = hook.load()) {
      h(milliseconds);
    } else {
      base()->sleep_ms(milliseconds);
    }
  }
  Clock* base() {
    Clock* b = replaced.load();
    return b ? b : &g_system;
  }
  std::atomic<SleepHook> hook{nullptr};
  std::atomic<Clock*> replaced{nullptr};
};

HookClock g_hook_clock;
std::mutex g_hook_mutex;

}  // namespace

Clock& clock() {
  Clock* c = g_clock.load();
  return c ? *c : g_system;
}

Clock* set_clock(Clock* clock) { return g_clock.exchange(clock); }

SleepHook set_sleep_hook(SleepHook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  SleepHook old = g_hook_clock.hook.exchange(hook);
  const bool installed = g_clock.load() == &g_hook_clock;
  // Changing one hook for another must not install the wrapper again: it would record itself as
  // the replaced clock, and base() would lead back to it without end.
  if (hook && !installed) {
    g_hook_clock.replaced = set_clock(&g_hook_clock);
  } else if (!hook && installed) {
    set_clock(g_hook_clock.replaced.exchange(nullptr));
  }
  return installed ? old : nullptr;
}

}  // namespace qv

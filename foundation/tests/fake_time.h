// Test support: replaces SEMA_Sleep and the retry clock for the life of the
// object, so that retry loops run in no time. Every sleep is recorded and
// advances the fake clock by its length.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/semaphore.h"

namespace qv::testing {

class FakeTime {
 public:
  explicit FakeTime(std::uint64_t start_ms = 1000) : now_(start_ms) {
    old_sleep_ = qv::sema_set_sleep([this](std::uint32_t ms) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(ms);
      now_ += ms;
    });
    old_clock_ = qv::sema_set_clock([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return now_;
    });
  }
  ~FakeTime() {
    qv::sema_set_sleep(old_sleep_);
    qv::sema_set_clock(old_clock_);
  }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  std::vector<std::uint32_t> sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  std::uint64_t now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void advance(std::uint64_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ms;
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t now_;
  std::vector<std::uint32_t> sleeps_;
  qv::SleepFunction old_sleep_;
  qv::ClockFunction old_clock_;
};

}  // namespace qv::testing

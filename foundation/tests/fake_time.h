// Test support: installs a clock (foundation/clock.h) for the life of the
// object, so that waits and retry loops run in no time. Every sleep is
// recorded and advances the fake clock by its length; a test that must act
// while the code under test waits (let a peer answer, change what the wait
// looks at) does so from on_sleep, which every sleep calls after it is
// recorded, on the sleeping thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/clock.h"

namespace qv::testing {

class FakeTime : public qv::Clock {
 public:
  explicit FakeTime(std::uint64_t start_ms = 1000) : now_(start_ms) { old_ = qv::set_clock(this); }
  ~FakeTime() override { qv::set_clock(old_); }
  FakeTime(const FakeTime&) = delete;
  FakeTime& operator=(const FakeTime&) = delete;

  std::uint64_t monotonic_ms() override { return now(); }
  std::uint64_t wall_ms() override { return now(); }
  void sleep_ms(std::uint32_t ms) override {
    std::function<void(std::uint32_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(ms);
      now_ += ms;
      hook = on_sleep_;
    }
    if (hook) hook(ms);
  }
  // Called after every sleep is recorded (null: nothing).
  void on_sleep(std::function<void(std::uint32_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_sleep_ = std::move(hook);
  }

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
  std::function<void(std::uint32_t)> on_sleep_;
  qv::Clock* old_ = nullptr;
};

}  // namespace qv::testing

// The stand-in for the system's unnamed counting semaphore: a count with a
// maximum, taken with an optional time-out and given back one unit at a
// time. Built on std::mutex and std::condition_variable, so it serves the
// threads of one process.
//
// Thread-safe; the object must outlive every waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qv::os {

class CountingSemaphore {
 public:
  // A semaphore with the initial count; null when the count is negative or
  // above the maximum (the system refuses such a semaphore too).
  static std::unique_ptr<CountingSemaphore> create(std::int64_t initial, std::int64_t maximum);

  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Waits until the count is above 0 and takes one. milliseconds < 0 (or
  // more than a hundred years) waits without limit; 0 only tests. False when
  // the time ran out.
  bool wait(std::int64_t milliseconds);

  // Gives one back; false (and no change) when the count is at its maximum.
  bool release();

  std::int64_t count() const;

 private:
  CountingSemaphore(std::int64_t initial, std::int64_t maximum)
      : count_(initial), maximum_(maximum) {}

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::int64_t count_;
  const std::int64_t maximum_;
};

}  // namespace qv::os

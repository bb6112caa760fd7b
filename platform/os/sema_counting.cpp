#include "platform/os/sema_counting.h"

#include <chrono>

namespace qv::os {

std::unique_ptr<CountingSemaphore> CountingSemaphore::create(std::int64_t initial,
                                                             std::int64_t maximum) {
  if (initial < 0 || maximum <= 0 || initial > maximum) return nullptr;
  return std::unique_ptr<CountingSemaphore>(new CountingSemaphore(initial, maximum));
}

namespace {

// The clock counts nanoseconds in 64 bits: a time-out longer than this (some
// hundred years) cannot be added to it and means no time-out.
constexpr std::int64_t kLongestTimedWaitMs = std::int64_t{100} * 366 * 24 * 3600 * 1000;

}  // namespace

bool CountingSemaphore::wait(std::int64_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return count_ > 0; };
  if (milliseconds < 0 || milliseconds > kLongestTimedWaitMs) {
    available_.wait(lock, ready);
  } else if (!available_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return false;
  }
  --count_;
  return true;
}

bool CountingSemaphore::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  available_.notify_one();
  return true;
}

std::int64_t CountingSemaphore::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace qv::os

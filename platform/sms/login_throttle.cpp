/*
 * Keeps a failure count and the time of the last failure per pair of peer and user, under one
 * mutex. wait() does not sleep: it only computes the time left from what failed() has stored, and
 * succeeded() drops the pair.
 */
#include "platform/sms/login_throttle.h"

#include <algorithm>

namespace qv::sms {

LoginThrottle::Clock::duration LoginThrottle::wait(const std::string& peer, const std::string& user,
                                                   Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find({peer, user});
  if (it == failures_.end()) return Clock::duration::zero();
  const Failures& f = it->second;
  if (now - f.last >= kForgetAfter) {
    failures_.erase(it);
    return Clock::duration::zero();
  }
  // failed() raises the count right after inserting a pair, so it is at least 1 here. The third
  // failure gives 200 ms * 4 = 800 ms, the sixth 6400 ms, cut to 5000; the limit of 16 keeps the
  // shift in range.
  const unsigned doublings = std::min(f.count - 1, 16u);
  const Clock::duration pause =
      std::min<Clock::duration>(kFirstWait * (1u << doublings), kLongestWait);
  const Clock::time_point until = f.last + pause;
  return until > now ? until - now : Clock::duration::zero();
}

void LoginThrottle::failed(const std::string& peer, const std::string& user,
                           Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto key = std::make_pair(peer, user);
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    if (failures_.size() >= kMaxPairs) {
      // The pair whose last failure is oldest makes room.
      auto oldest = std::min_element(
          failures_.begin(), failures_.end(),
          [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      failures_.erase(oldest);
    }
    it = failures_.emplace(std::move(key), Failures{}).first;
  } else if (now - it->second.last >= kForgetAfter) {
    it->second.count = 0;
  }
  // Stopping at 1000, far past the longest wait, keeps the count from wrapping to 0.
  if (it->second.count < 1000) ++it->second.count;
  it->second.last = now;
}

void LoginThrottle::succeeded(const std::string& peer, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase({peer, user});
}

std::size_t LoginThrottle::pairs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_.size();
}

}  // namespace qv::sms

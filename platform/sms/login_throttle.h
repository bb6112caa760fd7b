// Slows repeated failed logins to the agent daemon: each failure of a user
// from a peer address doubles the wait before the next login of that user
// from that address is tried (0.2 s after the first, at most 5 s); a login
// that succeeds, or 15 minutes without a failure, forgets them. Other users
// and other addresses are not slowed, so a flood of wrong logins never
// locks out the real user elsewhere. The table holds at most 4096 pairs
// (the oldest goes first), so the flood's memory is bounded too.
//
// Times are given by the caller (steady clock), so that the rule is tested
// without waiting.
//
// Threads: every call may come from any connection thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qv::sms {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstWait{200};
  static constexpr std::chrono::milliseconds kLongestWait{5000};
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxPairs = 4096;

  // How long a login of user from peer waits before it is tried.
  Clock::duration wait(const std::string& peer, const std::string& user, Clock::time_point now);
  void failed(const std::string& peer, const std::string& user, Clock::time_point now);
  void succeeded(const std::string& peer, const std::string& user);
  std::size_t pairs() const;

 private:
  struct Failures {
    unsigned count = 0;
    Clock::time_point last{};
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Failures> failures_;
};

}  // namespace qv::sms

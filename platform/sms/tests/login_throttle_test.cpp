// The rule that slows repeated failed logins, on a clock of the test's own.
#include "platform/sms/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::sms::LoginThrottle;
using std::chrono::milliseconds;
using std::chrono::minutes;

TEST(LoginThrottle, EachFailureDoublesTheWaitOfThatUserFromThatAddressOnly) {
  LoginThrottle t;
  const LoginThrottle::Clock::time_point t0{};
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0), LoginThrottle::Clock::duration::zero());
  struct Step {
    int failures;       // failures so far, all at t0
    milliseconds wait;  // wait at t0
  } steps[] = {{1, milliseconds(200)},  {2, milliseconds(400)},  {3, milliseconds(800)},
               {4, milliseconds(1600)}, {5, milliseconds(3200)}, {6, milliseconds(5000)},
               {20, milliseconds(5000)}};
  int done = 0;
  for (const Step& s : steps) {
    for (; done < s.failures; ++done) t.failed("10.0.0.1", "backup", t0);
    EXPECT_EQ(t.wait("10.0.0.1", "backup", t0), s.wait) << s.failures;
  }
  // The wait runs from the last failure.
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0 + milliseconds(4000)), milliseconds(1000));
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0 + milliseconds(6000)),
            LoginThrottle::Clock::duration::zero());
  // Neither another user from that address nor that user from elsewhere.
  EXPECT_EQ(t.wait("10.0.0.1", "operator", t0), LoginThrottle::Clock::duration::zero());
  EXPECT_EQ(t.wait("10.0.0.2", "backup", t0), LoginThrottle::Clock::duration::zero());
  // Forgotten after a quiet quarter of an hour: the next failure starts over.
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0 + minutes(15)), LoginThrottle::Clock::duration::zero());
  t.failed("10.0.0.1", "backup", t0 + minutes(16));
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0 + minutes(16)), milliseconds(200));
  // A login that succeeds forgets at once.
  t.failed("10.0.0.1", "backup", t0 + minutes(16));
  t.succeeded("10.0.0.1", "backup");
  EXPECT_EQ(t.wait("10.0.0.1", "backup", t0 + minutes(16)), LoginThrottle::Clock::duration::zero());
}

TEST(LoginThrottle, AFloodOfNamesKeepsABoundedTableWithoutTheOldest) {
  LoginThrottle t;
  const LoginThrottle::Clock::time_point t0{};
  for (std::size_t i = 0; i < LoginThrottle::kMaxPairs + 500; ++i)
    t.failed("10.0.0.9", "user" + std::to_string(i), t0 + milliseconds(i));
  EXPECT_EQ(t.pairs(), LoginThrottle::kMaxPairs);
  EXPECT_EQ(t.wait("10.0.0.9", "user0", t0 + milliseconds(5000)),
            LoginThrottle::Clock::duration::zero())
      << "the oldest pair made room";
  const std::size_t last = LoginThrottle::kMaxPairs + 499;
  EXPECT_EQ(t.wait("10.0.0.9", "user" + std::to_string(last), t0 + milliseconds(last)),
            milliseconds(200));
}

}  // namespace

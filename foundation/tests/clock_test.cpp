/*
 * Checks that sleeps and clock readings go through replaceable parts: a FakeTime records sleeps
 * and moves its time by them, and a sleep hook placed over it takes the sleeps instead. The last
 * test uses the system's real clock.
 */
#include "foundation/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/semaphore.h"
#include "foundation/tests/fake_time.h"

namespace {

std::vector<std::uint32_t> g_hooked;
void hooked(std::uint32_t ms) { g_hooked.push_back(ms); }

TEST(Clock, EveryWaitGoesThroughTheInstalledClock) {
  qv::testing::FakeTime time(5000);
  SEMA_Sleep(30);
  qv::sleep_ms(150);
  EXPECT_EQ(time.sleeps(), (std::vector<std::uint32_t>{30, 150}));
  // 5000 at the start plus sleeps of 30 and 150 gives 5180 on all three readings.
  EXPECT_EQ(qv::monotonic_ms(), 5180u);
  EXPECT_EQ(qv::sema_now_ms(), 5180u);
  EXPECT_EQ(qv::wall_ms(), 5180u);
}

TEST(Clock, ASleepHookTakesTheSleepsAndKeepsTheClocksTimes) {
  qv::testing::FakeTime time(7000);
  g_hooked.clear();
  EXPECT_EQ(qv::set_sleep_hook(hooked), nullptr);
  SEMA_Sleep(1000);
  qv::sleep_ms(1);
  EXPECT_EQ(g_hooked, (std::vector<std::uint32_t>{1000, 1}));
  EXPECT_TRUE(time.sleeps().empty());
  time.advance(5);
  // Only the advance of 5 counts: the hooked sleeps of 1000 and 1 leave the clock at 7000.
  EXPECT_EQ(qv::monotonic_ms(), 7005u);
  EXPECT_EQ(qv::set_sleep_hook(hooked), hooked);  // a second install replaces the hook
  EXPECT_EQ(qv::set_sleep_hook(nullptr), hooked);
  EXPECT_EQ(&qv::clock(), static_cast<qv::Clock*>(&time));
  qv::sleep_ms(2);
  EXPECT_EQ(time.sleeps(), std::vector<std::uint32_t>{2});
}

TEST(Clock, TheSystemsClockRunsForward) {
  const std::uint64_t before = qv::monotonic_ms();
  qv::sleep_ms(2);
  EXPECT_GE(qv::monotonic_ms(), before + 2);
  EXPECT_GT(qv::wall_ms(), 1700000000000u);
}

}  // namespace

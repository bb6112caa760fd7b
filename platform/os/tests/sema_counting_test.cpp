#include "platform/os/sema_counting.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace {

using qv::os::CountingSemaphore;

TEST(CountingSemaphoreTest, RefusesCountsOutsideZeroToTheMaximum) {
  EXPECT_EQ(CountingSemaphore::create(-1, 10), nullptr);
  EXPECT_EQ(CountingSemaphore::create(11, 10), nullptr);
  EXPECT_EQ(CountingSemaphore::create(0, 0), nullptr);
  EXPECT_NE(CountingSemaphore::create(10, 10), nullptr);
  EXPECT_NE(CountingSemaphore::create(0, 10), nullptr);
}

TEST(CountingSemaphoreTest, ReleaseStopsAtTheMaximum) {
  auto s = CountingSemaphore::create(1, 2);
  EXPECT_TRUE(s->release());
  EXPECT_FALSE(s->release());
  EXPECT_EQ(s->count(), 2);
  EXPECT_TRUE(s->wait(0));
  EXPECT_TRUE(s->wait(0));
  EXPECT_FALSE(s->wait(0));
  EXPECT_FALSE(s->wait(5));
}

TEST(CountingSemaphoreTest, ABlockedWaiterIsWokenByAnotherThread) {
  auto s = CountingSemaphore::create(0, 1);
  std::thread releaser([&] { s->release(); });
  EXPECT_TRUE(s->wait(-1));
  releaser.join();
  EXPECT_EQ(s->count(), 0);
}

// Time-outs too long for the clock to add (a caller's "never" of its own)
// still wait correctly: at once when the count is there, else until a
// release.
TEST(CountingSemaphoreTest, HugeTimeOutsDoNotOverflowTheClock) {
  for (const std::int64_t ms : {std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max()}) {
    auto s = CountingSemaphore::create(1, 1);
    EXPECT_TRUE(s->wait(ms)) << ms;
    std::thread releaser([&] { s->release(); });
    EXPECT_TRUE(s->wait(ms)) << ms;
    releaser.join();
  }
}

}  // namespace

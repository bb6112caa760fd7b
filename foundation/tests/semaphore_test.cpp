/*
 * Checks the counting semaphore for timeouts, wake-ups, its upper count, failed creation and
 * caller-owned storage, then the sleep function under a fake clock. SEMA calls hand back an error
 * record, which the tests reduce to a code, with 0 for success, or delete, so that none is left
 * behind.
 */
#include "foundation/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/tests/fake_time.h"

namespace {

// Lets a unique_ptr give semaphores from SEMA_New back through SEMA_Delete.
struct SemaDeleter {
  void operator()(SEMA* s) const { SEMA_Delete(s); }
};
using SemaPtr = std::unique_ptr<SEMA, SemaDeleter>;

SemaPtr make(std::int32_t initial) {
  ERRREC* error = nullptr;
  SemaPtr s(SEMA_New(initial, &error));
  EXPECT_EQ(error, nullptr);
  EH_Delete(error);
  return s;
}

std::uint32_t consume(ERRREC* e) { return EH_Consume(e); }

TEST(SemaTest, CountOneTakesOnceThenTimesOutUntilReleased) {
  SemaPtr s = make(1);
  EXPECT_EQ(consume(SEMA_Wait(s.get(), 0)), 0u);
  EXPECT_EQ(consume(SEMA_Wait(s.get(), 0)), SEMA_ERR_TIMEOUT);
  EXPECT_EQ(consume(SEMA_Release(s.get())), 0u);
  EXPECT_EQ(consume(SEMA_Wait(s.get(), 0)), 0u);
  // A nonzero timeout covers the path that really waits before giving up.
  EXPECT_EQ(consume(SEMA_Wait(s.get(), 20)), SEMA_ERR_TIMEOUT);
}

TEST(SemaTest, TimeOutIsModuleSemaNumberOneWithoutArguments) {
  SemaPtr s = make(0);
  qv::ErrPtr e(SEMA_Wait(s.get(), 0));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 0x750001u);
  EXPECT_EQ(e->format, nullptr);
}

TEST(SemaTest, AWaiterWithoutTimeOutWakesOnRelease) {
  SemaPtr s = make(0);
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(consume(SEMA_Wait(s.get(), SEMA_INFINITE)), 0u);
    woke = true;
  });
  // The release may come before the waiter has started to wait. The count keeps it, so the thread
  // finishes in either order.
  EXPECT_EQ(consume(SEMA_Release(s.get())), 0u);
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(SemaTest, GuardsASharedCounter) {
  SemaPtr s = make(1);
  int counter = 0;  // unsynchronised but for the semaphore (TSan/ASan would see a race)
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        EH_Delete(SEMA_Wait(s.get(), SEMA_INFINITE));
        ++counter;
        EH_Delete(SEMA_Release(s.get()));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(SemaTest, MaximumCountIsAThousand) {
  SemaPtr full = make(1000);
  EXPECT_EQ(consume(SEMA_Release(full.get())), 0u);  // lost, not reported
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(consume(SEMA_Wait(full.get(), 0)), 0u) << i;
  // The release at the full count added nothing, so after 1000 waits the semaphore is empty, not
  // left with one more.
  EXPECT_EQ(consume(SEMA_Wait(full.get(), 0)), SEMA_ERR_TIMEOUT);
}

TEST(SemaTest, FailedCreationIsReportedAndTheObjectStillReturned) {
  for (std::int32_t initial : {1001, -1}) {
    ERRREC* error = nullptr;
    SEMA* s = SEMA_New(initial, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->handle, nullptr);
    EXPECT_EQ(EH_Consume(error), SEMA_ERR_CREATE) << initial;
    // Waiting on it is refused instead of passing unguarded.
    EXPECT_EQ(consume(SEMA_Wait(s, 0)), SEMA_ERR_CREATE);
    // Releasing reports success even without a handle, unlike waiting.
    EXPECT_EQ(consume(SEMA_Release(s)), 0u);
    SEMA_Delete(s);
  }
}

TEST(SemaTest, QueryStoresZero) {
  SemaPtr s = make(3);
  // A start value other than 0 shows that the query really writes. It stores 0 although the count
  // is 3.
  std::int32_t value = 77;
  EXPECT_EQ(consume(SEMA_Query(s.get(), &value)), 0u);
  EXPECT_EQ(value, 0);
}

TEST(SemaTest, InitOnCallerMemoryAndDestroyTwice) {
  SEMA s;
  ERRREC* error = nullptr;
  SEMA_Init(&s, 1, &error);
  EXPECT_EQ(error, nullptr);
  ASSERT_NE(s.handle, nullptr);
  EXPECT_EQ(consume(SEMA_Wait(&s, 0)), 0u);
  SEMA_Destroy(&s);
  EXPECT_EQ(s.handle, nullptr);
  // The first call cleared the handle, so a second one must do no harm.
  SEMA_Destroy(&s);
}

TEST(SleepTest, TheSleepHookTakesEverySleepAndMovesTheClock) {
  {
    // The fake clock starts at 5000 and advances by each sleep: 5000 + 1 + 1000 + 10000 = 16001.
    // The inner scope ends the fake before the real clock is read.
    qv::testing::FakeTime fake(5000);
    SEMA_Sleep(1);
    SEMA_Sleep(1000);
    SEMA_Sleep(10000);  // would take ten seconds for real
    EXPECT_EQ(fake.sleeps(), (std::vector<std::uint32_t>{1, 1000, 10000}));
    EXPECT_EQ(qv::sema_now_ms(), 16001u);
  }
  // Restored: the real clock runs on.
  const std::uint64_t before = qv::sema_now_ms();
  SEMA_Sleep(2);
  EXPECT_GE(qv::sema_now_ms(), before + 2);
}

}  // namespace

#include "foundation/cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/blocked_thread.h"

namespace {

std::mutex g_mutex;
std::vector<std::intptr_t> g_calls;

void note(std::intptr_t data) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_calls.push_back(data);
}

// Each test case runs in its own process, so the registry starts empty.
class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  void TearDown() override { CLEANUP_RunAll(); }
};

TEST_F(CleanupTest, RunsNewestFirstAndOnlyOnce) {
  CLEANUP_Register(&note, 'A');  // before the lock exists: unguarded
  CLEANUP_Register(&note, 'B');
  CLEANUP_CreateLock();
  CLEANUP_Register(&note, 'C');
  CLEANUP_RunAll();
  EXPECT_EQ(g_calls, (std::vector<std::intptr_t>{'C', 'B', 'A'}));
  g_calls.clear();
  CLEANUP_RunAll();
  EXPECT_TRUE(g_calls.empty());
}

void other(std::intptr_t data) { note(-data); }

TEST_F(CleanupTest, UnregisterRemovesOnlyTheNewestMatchingEntry) {
  CLEANUP_CreateLock();
  CLEANUP_Register(&note, 1);
  CLEANUP_Register(&other, 1);
  CLEANUP_Register(&note, 1);
  CLEANUP_Register(&note, 2);
  EXPECT_EQ(CLEANUP_Unregister(&note, 1), 0);
  EXPECT_EQ(CLEANUP_Unregister(&note, 3), 2) << "another data value";
  EXPECT_EQ(CLEANUP_Unregister(&other, 2), 2) << "another callback";
  CLEANUP_RunAll();
  EXPECT_EQ(g_calls, (std::vector<std::intptr_t>{2, -1, 1}));
  EXPECT_EQ(CLEANUP_Unregister(&note, 1), 2) << "the run emptied the list";
}

TEST_F(CleanupTest, RunAllWithoutEntriesDoesNothing) {
  CLEANUP_RunAll();
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(CleanupTest, RegistrationFromManyThreadsUnderTheLock) {
  CLEANUP_CreateLock();
  CLEANUP_CreateLock();  // a second call keeps the first lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) CLEANUP_Register(&note, t * 1000 + i);
    });
  }
  for (auto& th : threads) th.join();
  CLEANUP_RunAll();
  ASSERT_EQ(g_calls.size(), 800u);
  // Newest first also within each thread's own registrations.
  std::vector<std::intptr_t> last(8, 1000);
  for (std::intptr_t v : g_calls) {
    const auto t = static_cast<std::size_t>(v / 1000);
    EXPECT_LT(v % 1000, last[t]);
    last[t] = v % 1000;
  }
}

// RunAll holds the lock while the callbacks run: a registration from
// another thread waits until the run is over and is kept for the next run.
std::atomic<bool> g_registered{false};
std::atomic<pid_t> g_registrant_id{0};
std::thread g_registrant;

void register_from_another_thread(std::intptr_t) {
  g_registrant = std::thread([] {
    g_registrant_id = qv::testing::this_thread_id();
    CLEANUP_Register(&note, 'L');
    g_registered = true;
  });
  // W: the registrant sleeps on the lock; R: its registration went through.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_registrant_id == 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  const bool waits =
      qv::testing::wait_until_blocked(g_registrant_id, qv::testing::lock_waits(),
                                      std::chrono::seconds(10), [] { return g_registered.load(); });
  note(waits && !g_registered ? 'W' : 'R');
}

TEST_F(CleanupTest, RunAllHoldsTheLockWhileTheCallbacksRun) {
  CLEANUP_CreateLock();
  CLEANUP_Register(&register_from_another_thread, 0);
  CLEANUP_RunAll();
  g_registrant.join();
  EXPECT_TRUE(g_registered);
  CLEANUP_RunAll();
  EXPECT_EQ(g_calls, (std::vector<std::intptr_t>{'W', 'L'}));
}

TEST_F(CleanupTest, LockAndUnlockPairWithoutALock) {
  CLEANUP_Lock();  // no lock yet: nothing to wait for
  CLEANUP_Unlock();
  CLEANUP_CreateLock();
  CLEANUP_Lock();
  CLEANUP_Unlock();
  CLEANUP_Register(&note, 1);
  CLEANUP_RunAll();
  EXPECT_EQ(g_calls, (std::vector<std::intptr_t>{1}));
}

}  // namespace

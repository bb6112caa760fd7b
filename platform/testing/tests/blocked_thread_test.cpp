// Waiting for a thread to block: on a lock, on a descriptor, and not at all
// for a thread that keeps running or has ended.
#include "platform/testing/blocked_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(BlockedThread, SeesALockWaitAndADescriptorWaitEachForWhatItIs) {
  std::mutex lock;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 0 is no thread's id, so it stands for "not running yet" until each thread stores its own.
  std::atomic<pid_t> locker{0}, poller{0};
  // Taken before the threads start, so that the first one is sure to find the lock held.
  std::unique_lock<std::mutex> held(lock);
  std::thread a([&] {
    locker = qv::testing::this_thread_id();
    std::lock_guard<std::mutex> g(lock);
  });
  std::thread b([&] {
    poller = qv::testing::this_thread_id();
    pollfd p{fds[0], POLLIN, 0};
    ::poll(&p, 1, 20000);
  });
  while (locker == 0 || poller == 0) std::this_thread::yield();
  EXPECT_TRUE(qv::testing::wait_until_blocked(locker, qv::testing::lock_waits(), 10s));
  EXPECT_TRUE(qv::testing::wait_until_blocked(poller, qv::testing::descriptor_waits(), 10s));
  // The poller is asleep, but in another call than those named, so this look goes on for the whole
  // 100 ms.
  EXPECT_FALSE(qv::testing::wait_until_blocked(poller, qv::testing::lock_waits(), 100ms));
  // Both threads must be let go before the joins: the first would wait for the lock forever, the
  // second until its poll runs out after 20 s.
  held.unlock();
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  a.join();
  b.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(BlockedThread, ARunningOrEndedThreadIsNotBlocked) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> spinner{0};
  std::thread spin([&] {
    spinner = qv::testing::this_thread_id();
    while (!stop) {
    }
  });
  while (spinner == 0) std::this_thread::yield();
  // The thread spins without a system call, so blocked_syscall has no call to match.
  EXPECT_FALSE(qv::testing::wait_until_blocked(spinner, qv::testing::lock_waits(), 100ms));
  int looks = 0;
  EXPECT_FALSE(qv::testing::wait_until_blocked(spinner, qv::testing::lock_waits(), 10s, [&] {
    return ++looks == 3;
  })) << "give_up ends the wait";
  // give_up is asked once after each look that found no match, so the third answer ends the wait
  // long before its 10 s.
  EXPECT_EQ(looks, 3);
  stop = true;
  const pid_t gone = spinner;
  spin.join();
  // Once joined, the thread has no entry under /proc/self/task, and its state cannot be read.
  EXPECT_EQ(qv::testing::blocked_syscall(gone), -1);
}

}  // namespace

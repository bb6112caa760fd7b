// The task queue: capacity, order, time-out, shutdown during a task, the
// worker limit and a throwing task. Also run under ThreadSanitizer (label
// tsan, see tests/tsan).
#include "jobproc/task_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "platform/testing/scoped_home.h"

namespace {

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  void wait() {
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
    --running;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

ERRREC* gated(void* argument, void*) {
  static_cast<Gate*>(argument)->wait();
  return nullptr;
}

ERRREC* record_order(void* argument, void* data) {
  auto* order = static_cast<std::vector<int>*>(argument);
  order->push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(data)));
  return EH_New(0x2F0100u + static_cast<std::uint32_t>(reinterpret_cast<std::intptr_t>(data)),
                nullptr, nullptr);
}

ERRREC* throwing(void*, void*) { throw std::runtime_error("task failed"); }

void wait_until(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(TaskQueue, EightQueuedTheNinthRefused) {
  TQ queue;
  TQ_Init(&queue, 8, 1, 1, nullptr);
  Gate gate;
  ASSERT_EQ(TQ_AddTask(&queue, gated, &gate, nullptr), nullptr);
  wait_until([&] { return gate.running.load() == 1; });  // the worker holds the first
  for (int i = 0; i < 8; ++i) ASSERT_EQ(TQ_AddTask(&queue, gated, &gate, nullptr), nullptr) << i;
  ERRREC* full = TQ_AddTask(&queue, gated, &gate, nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(EH_Contains(full, CL_ERR_FULL));
  EH_Delete(full);
  gate.release();
  for (int i = 0; i < 9; ++i) {
    TQ_FUNCTION f;
    void *a, *d;
    ERRREC* r = nullptr;
    ASSERT_EQ(TQ_GetResult(&queue, &f, &a, &d, &r, 5000), nullptr);
    EXPECT_EQ(f, &gated);
  }
  TQ_Shutdown(&queue);
}

TEST(TaskQueue, OneWorkerGivesResultsInQueueOrder) {
  TQ queue;
  TQ_Init(&queue, 16, 1, 1, nullptr);
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(TQ_AddTask(&queue, record_order, &order, reinterpret_cast<void*>(std::intptr_t{i})),
              nullptr);
  }
  for (int i = 0; i < 10; ++i) {
    TQ_FUNCTION f;
    void *a, *d;
    ERRREC* r = nullptr;
    ASSERT_EQ(TQ_GetResult(&queue, &f, &a, &d, &r, 0), nullptr);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(d), i);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, 0x2F0100u + static_cast<std::uint32_t>(i));  // the caller owns it
    EH_Delete(r);
  }
  TQ_Shutdown(&queue);
  EXPECT_EQ(order.size(), 10u);
}

TEST(TaskQueue, GetResultTimesOut) {
  TQ queue;
  TQ_Init(&queue, 4, 1, 1, nullptr);
  TQ_FUNCTION f;
  void *a, *d;
  ERRREC* r = nullptr;
  auto start = std::chrono::steady_clock::now();
  ERRREC* err = TQ_GetResult(&queue, &f, &a, &d, &r, 100);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, TQ_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EH_Delete(err);
  TQ_Shutdown(&queue);
}

// A task that runs until the queue's shutdown has begun.
struct SlowTask {
  TQ* queue = nullptr;
  std::atomic<int> started{0};
  std::atomic<int> returned{0};
};

ERRREC* slow(void* argument, void*) {
  auto* s = static_cast<SlowTask*>(argument);
  s->started = 1;
  wait_until([s] { return s->queue->stop.load() != 0; });
  s->returned = 1;
  return EH_New(0x2F0200, nullptr, nullptr);  // freed by the worker, never filed
}

TEST(TaskQueue, ShutdownWaitsForTheRunningTask) {
  TQ queue;
  TQ_Init(&queue, 4, 1, 1, nullptr);
  SlowTask task;
  task.queue = &queue;
  ASSERT_EQ(TQ_AddTask(&queue, slow, &task, nullptr), nullptr);
  wait_until([&] { return task.started.load() == 1; });
  TQ_Shutdown(&queue);
  EXPECT_EQ(task.returned.load(), 1);
  EXPECT_TRUE(queue.results.empty());
}

TEST(TaskQueue, AtMostSevenWorkers) {
  TQ queue;
  TQ_Init(&queue, 20, 10, 0, nullptr);
  EXPECT_EQ(queue.started, 7u);
  Gate gate;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(TQ_AddTask(&queue, gated, &gate, nullptr), nullptr);
  wait_until([&] { return gate.running.load() == 7; });
  // Seven threads, so no eighth task can run beside them.
  EXPECT_EQ(queue.threads.size(), 7u);
  EXPECT_EQ(gate.peak.load(), 7);
  gate.release();
  for (int i = 0; i < 10; ++i) {
    TQ_FUNCTION f;
    void *a, *d;
    ERRREC* r = nullptr;
    ASSERT_EQ(TQ_GetResult(&queue, &f, &a, &d, &r, 5000), nullptr);
    EXPECT_EQ(f, nullptr);  // results are not kept
  }
  TQ_Shutdown(&queue);
}

TEST(TaskQueue, ThrowingTaskLeavesPrivateExceptionFile) {
  qv::testing::ScopedHome home;
  TQ queue;
  TQ_Init(&queue, 4, 1, 1, nullptr);
  queue.errorDirectory = home.path();
  ASSERT_EQ(TQ_AddTask(&queue, throwing, nullptr, nullptr), nullptr);
  const std::string path = home.sub("taskq.err");
  wait_until([&] { return std::filesystem::exists(path) && std::filesystem::file_size(path) > 0; });
  TQ_Shutdown(&queue);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Exception occurred in the taskq handler");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TaskQueue, ExistingExceptionFileIsNotReplaced) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("taskq.err");
  std::ofstream(path) << "keep\n";
  TQ queue;
  TQ_Init(&queue, 4, 1, 1, nullptr);
  queue.errorDirectory = home.path();
  ASSERT_EQ(TQ_AddTask(&queue, throwing, nullptr, nullptr), nullptr);
  // The worker gives back its slot when it has ended, after the exception
  // file; the slot goes back for the shutdown.
  ASSERT_EQ(EH_Consume(SEMA_Wait(queue.workerSlots, 10000)), 0u);
  EH_Delete(SEMA_Release(queue.workerSlots));
  TQ_Shutdown(&queue);
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep");
}

ERRREC* count_up(void* argument, void* data) {
  static_cast<std::atomic<std::int64_t>*>(argument)->fetch_add(
      reinterpret_cast<std::intptr_t>(data), std::memory_order_relaxed);
  return nullptr;
}

// A stream's pattern: a few tasks in flight, the owner queuing the next
// when it collects one. Whether the waiters watch before they sleep or
// sleep at once, every result comes back once, in order, and no wait is
// lost (each collection is bounded, so a lost wake-up fails the test).
TEST(TaskQueue, AStreamOfHandOversLosesAndRepeatsNothing) {
  for (std::uint32_t watch : {0u, 1u, TQ_SPIN_WAIT_US}) {
    SCOPED_TRACE(::testing::Message() << "watch " << watch << " us");
    TQ queue;
    queue.spinWaitUs = watch;
    TQ_Init(&queue, 4, 1, 1, nullptr);
    std::atomic<std::int64_t> sum{0};
    constexpr std::intptr_t kTasks = 20000;
    std::intptr_t queued = 0;
    for (; queued < 4; ++queued)
      ASSERT_EQ(TQ_AddTask(&queue, count_up, &sum, reinterpret_cast<void*>(queued + 1)), nullptr);
    for (std::intptr_t i = 0; i < kTasks; ++i) {
      TQ_FUNCTION f;
      void *a, *d;
      ERRREC* r = nullptr;
      ASSERT_EQ(TQ_GetResult(&queue, &f, &a, &d, &r, 10000), nullptr) << i;
      ASSERT_EQ(reinterpret_cast<std::intptr_t>(d), i + 1);
      if (queued < kTasks) {
        ASSERT_EQ(TQ_AddTask(&queue, count_up, &sum, reinterpret_cast<void*>(queued + 1)), nullptr);
        ++queued;
      }
    }
    TQ_Shutdown(&queue);
    EXPECT_EQ(sum.load(), kTasks * (kTasks + 1) / 2);
  }
}

}  // namespace

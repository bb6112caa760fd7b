/*
 * Pairs each list with a counting semaphore: TQ_AddTask appends a task and gives a unit, a worker
 * takes the unit, runs the task, files its record and gives a unit for TQ_GetResult to take. The
 * unit counters beside the semaphores only let a waiter look without sleeping; the semaphore still
 * decides who goes on. Worker slots account for live workers: TQ_Init takes one before each start,
 * the worker gives it back on its way out, and TQ_Shutdown collects them all before it joins the
 * threads and frees the semaphores.
 */
#include "jobproc/task_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "foundation/cleanup.h"
#include "foundation/collection.h"
#include "foundation/files.h"

THREAD* THREAD_Start(THREAD_FN fn, void* argument, ERRREC** error) {
  *error = nullptr;
  CLEANUP_CreateLock();
  auto* thread = new THREAD;
  try {
    thread->handle = std::thread([fn, argument] { fn(argument); });
  } catch (const std::system_error& e) {
    delete thread;
    *error = EH_New(EH_ErrnoCode(e.code().value()), nullptr, nullptr);
    return nullptr;
  }
  // The new thread may already be running here, so fn must not count on this id being set.
  thread->id = thread->handle.get_id();
  return thread;
}

void THREAD_Close(THREAD* thread) {
  if (thread && thread->handle.joinable()) thread->handle.detach();
}

void THREAD_Delete(THREAD* thread) {
  if (!thread) return;
  // A thread let go by THREAD_Close, or an object from THREAD_Self, is not joinable and is freed
  // without waiting.
  if (thread->handle.joinable()) thread->handle.join();
  delete thread;
}

void THREAD_Yield() { std::this_thread::yield(); }

THREAD* THREAD_Self(ERRREC** error) {
  if (error) *error = nullptr;
  auto* thread = new THREAD;
  thread->id = std::this_thread::get_id();
  return thread;
}

void THREAD_SuspendSelf() {
  // pause returns after a signal handler has run, hence the loop.
  for (;;) pause();
}

namespace {

// Uses a semaphore of count 1 as a lock. A return inside the body leaves only the lambda, so the
// release still follows.
void locked(SEMA* lock, auto&& body) {
  EH_Delete(SEMA_Wait(lock, SEMA_INFINITE));
  body();
  EH_Delete(SEMA_Release(lock));
}

// Gives the chain away: the callback owns it from here on, and without a callback it is deleted.
void report(TQ* queue, ERRREC* chain) {
  if (!chain) return;
  if (queue->errorCallback) {
    queue->errorCallback(chain);
  } else {
    EH_Delete(chain);
  }
}

void write_exception_file(const TQ* queue) {
  std::string dir = queue->errorDirectory.empty() ? qv::temp_directory() : queue->errorDirectory;
  std::string path = dir + "/" + TQ_EXCEPTION_FILE;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  static const char kLine[] = "Exception occurred in the taskq handler\n";
  ssize_t ignored = ::write(fd, kLine, sizeof kLine - 1);
  (void)ignored;
  ::close(fd);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// The shortest watch, and how often a wait watches the whole time.
constexpr std::uint32_t kLeastWatchUs = 2;
constexpr std::uint32_t kFullWatchEvery = 8;

// Watches the hand-over's units (the semaphore's releases not yet taken)
// before the semaphore is waited for; true once one is there or the queue
// stops.
bool watch_for(const TQ* queue, TQ_HANDOVER& h) {
  const std::uint32_t most = queue->spinWaitUs;
  if (most == 0) return false;
  // Counts watches, not every take: take_unit comes here only when no unit is in sight. Counts 0,
  // 8, 16 and so on get the full time.
  const bool full = h.waits.fetch_add(1, std::memory_order_relaxed) % kFullWatchEvery == 0;
  const std::uint32_t budget =
      full ? most : std::min(most, h.watchUs.load(std::memory_order_relaxed));
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(budget);
  for (;;) {
    // Reads the clock only once in 64 looks, so the time limit is approximate.
    for (int i = 0; i < 64; ++i) {
      if (h.units.load(std::memory_order_acquire) > 0 ||
          queue->stop.load(std::memory_order_relaxed)) {
        h.watchUs.store(most, std::memory_order_relaxed);
        return true;
      }
      cpu_relax();
    }
    // Another thread that waits for this processor (on a busy machine,
    // perhaps the very one this watch waits for) runs first.
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() >= until) {
      // With a longest watch of 100, misses in a row watch 100, 50, 25, 12, 6, 3, 2 and 2
      // microseconds; the ninth is a full 100 again.
      h.watchUs.store(std::max(kLeastWatchUs, budget / 2), std::memory_order_relaxed);
      return false;
    }
  }
}

// SEMA_Wait on the hand-over's semaphore, after watching for a unit.
ERRREC* take_unit(const TQ* queue, SEMA* sema, TQ_HANDOVER& h, std::int32_t timeout_ms) {
  // The count can drop below zero, because TQ_Shutdown releases the semaphores without adding
  // units; hence the test for <= 0. A watch that sees nothing is no failure: the wait below then
  // sleeps.
  if (h.units.load(std::memory_order_acquire) <= 0) watch_for(queue, h);
  ERRREC* error = SEMA_Wait(sema, timeout_ms);
  if (!error) h.units.fetch_sub(1, std::memory_order_relaxed);
  return error;
}

ERRREC* give_unit(SEMA* sema, TQ_HANDOVER& h) {
  // Counted before the release, so that a taker cannot subtract a unit that was not yet added. A
  // watcher may therefore see the unit just before the semaphore has it, and SEMA_Wait covers that
  // gap.
  h.units.fetch_add(1, std::memory_order_release);
  return SEMA_Release(sema);
}

// Raises one count before lowering the other, so a worker in between is counted twice rather than
// not at all; mark_idle does the same.
void mark_busy(TQ* queue) {
  locked(queue->busyLock, [&] { ++queue->busyWorkers; });
  locked(queue->idleLock, [&] { --queue->idleWorkers; });
}

void mark_idle(TQ* queue) {
  locked(queue->idleLock, [&] { ++queue->idleWorkers; });
  locked(queue->busyLock, [&] { --queue->busyWorkers; });
}

void worker(void* argument) {
  // The worker's slot was taken for it before it started (TQ_Init), so that
  // a shutdown can never run ahead of a worker that has not got going yet.
  auto* queue = static_cast<TQ*>(argument);
  try {
    locked(queue->idleLock, [&] { ++queue->idleWorkers; });
    ERRREC* error = nullptr;
    while (!queue->stop.load() && !error) {
      error = take_unit(queue, queue->workAvailable, queue->workHandover, SEMA_INFINITE);
      // Looks at stop again because the unit may be one of the shutdown's wake-ups, with no task
      // behind it.
      if (error || queue->stop.load()) break;
      mark_busy(queue);
      bool have = false;
      TQ_TASK task{};
      locked(queue->taskLock, [&] {
        if (!queue->tasks.empty()) {
          task = queue->tasks.front();
          queue->tasks.pop_front();
          have = true;
        }
      });
      if (have) {
        task.state = TQ_TASK_RUNNING;
        task.result = task.function(task.argument, task.data);
        // After a stop nobody collects the result, so the chain is dropped and the slot given back
        // here, past the common exit below.
        if (queue->stop.load()) {
          EH_Delete(task.result);
          EH_Delete(SEMA_Release(queue->workerSlots));
          return;
        }
        task.state = TQ_TASK_DONE;
        if (queue->keepResults) {
          // Filed before the unit is given, so that an owner woken by the unit finds the record.
          locked(queue->resultLock, [&] { queue->results.push_back(task); });
        } else {
          EH_Delete(task.result);
        }
        mark_idle(queue);
        // Given even when results are not kept; TQ_GetResult then returns no error and leaves its
        // outputs null.
        EH_Delete(give_unit(queue->resultAvailable, queue->resultHandover));
      } else {
        mark_idle(queue);
      }
    }
    report(queue, error);
  } catch (...) {
    write_exception_file(queue);
  }
  // Reached after a stop, an error or an exception alike; without this release TQ_Shutdown would
  // wait for the slot forever.
  EH_Delete(SEMA_Release(queue->workerSlots));
}

}  // namespace

void TQ_Init(TQ* queue, std::uint32_t capacity, std::uint32_t workers, int keep_results,
             TQ_ERROR_CALLBACK callback) {
  queue->capacity = capacity;
  queue->workerCount = workers;
  queue->keepResults = keep_results ? 1 : 0;
  queue->errorCallback = callback;
  queue->stop.store(0);
  for (TQ_HANDOVER* h : {&queue->workHandover, &queue->resultHandover}) {
    h->units.store(0);
    // Takes spinWaitUs as it stands, so a caller who wants another value sets it before TQ_Init.
    h->watchUs.store(queue->spinWaitUs);
    h->waits.store(0);
  }
  queue->started = 0;
  ERRREC* error = nullptr;
  SEMA** locks[] = {&queue->taskLock, &queue->resultLock,    &queue->idleLock,
                    &queue->busyLock, &queue->workAvailable, &queue->resultAvailable};
  for (SEMA** s : locks) {
    if (!error) *s = SEMA_New(1, &error);
  }
  if (!error) queue->workerSlots = SEMA_New(static_cast<std::int32_t>(workers), &error);
  // Both availability semaphores were made with count 1 like the locks; taking that unit makes
  // them start empty, so the first wait really waits.
  if (!error) error = SEMA_Wait(queue->workAvailable, SEMA_INFINITE);
  if (!error) error = SEMA_Wait(queue->resultAvailable, SEMA_INFINITE);
  if (error) {
    report(queue, error);
    TQ_Shutdown(queue);
    return;
  }
  // The slots are not capped: for 10 workers there are 10 slots, 7 are taken by threads and 3 stay
  // free, and the shutdown still collects all 10.
  const std::uint32_t n = workers < TQ_MAX_WORKERS ? workers : TQ_MAX_WORKERS;
  for (std::uint32_t i = 0; i < n; ++i) {
    EH_Delete(SEMA_Wait(queue->workerSlots, SEMA_INFINITE));
    THREAD* thread = THREAD_Start(worker, queue, &error);
    if (!thread) {
      // No worker exists to return this slot, so it goes back here; otherwise the shutdown below
      // would never collect it.
      EH_Delete(SEMA_Release(queue->workerSlots));
      report(queue, error);
      TQ_Shutdown(queue);
      return;
    }
    // The handle is kept: the shutdown joins every worker before it deletes
    // the semaphores, since a worker's last release may still be signalling
    // when the shutdown's wait for the slots returns.
    queue->threads.push_back(thread);
    ++queue->started;
    THREAD_Yield();
  }
}

ERRREC* TQ_AddTask(TQ* queue, TQ_FUNCTION function, void* argument, void* data) {
  ERRREC* err = nullptr;
  locked(queue->taskLock, [&] {
    // Counts waiting tasks only; one that a worker has taken no longer uses capacity. A capacity
    // of 0 refuses every task.
    if (queue->tasks.size() >= queue->capacity) {
      err = EH_New(CL_ERR_FULL, nullptr, nullptr);
    } else {
      queue->tasks.push_back(TQ_TASK{TQ_TASK_QUEUED, function, argument, data, nullptr});
    }
  });
  if (err) return err;
  return give_unit(queue->workAvailable, queue->workHandover);
}

ERRREC* TQ_GetResult(TQ* queue, TQ_FUNCTION* function, void** argument, void** data,
                     ERRREC** result, std::int32_t timeout_ms) {
  *function = nullptr;
  *argument = nullptr;
  *data = nullptr;
  *result = nullptr;
  if (ERRREC* err = take_unit(queue, queue->resultAvailable, queue->resultHandover,
                              timeout_ms == 0 ? SEMA_INFINITE : timeout_ms)) {
    // Turns the semaphore's timeout into the queue's own code, so callers need to know only TQ-1;
    // other errors pass unchanged.
    if (EH_Contains(err, SEMA_ERR_TIMEOUT)) {
      EH_Delete(err);
      return EH_New(TQ_ERR_TIMEOUT, nullptr, nullptr);
    }
    return err;
  }
  if (queue->stop.load()) return nullptr;
  locked(queue->resultLock, [&] {
    if (queue->results.empty()) return;
    const TQ_TASK task = queue->results.front();
    queue->results.pop_front();
    *function = task.function;
    *argument = task.argument;
    *data = task.data;
    *result = task.result;
  });
  return nullptr;
}

void TQ_Shutdown(TQ* queue) {
  // Set before the releases: a worker woken with stop still clear would find no task and go back
  // to sleep.
  queue->stop.store(1);
  if (queue->workAvailable) {
    // One wake-up for each possible worker, however many were started; a worker leaves after
    // taking one.
    for (std::uint32_t i = 0; i < TQ_MAX_WORKERS; ++i) {
      EH_Delete(SEMA_Release(queue->workAvailable));
    }
  }
  if (queue->resultAvailable) EH_Delete(SEMA_Release(queue->resultAvailable));
  THREAD_Yield();
  if (queue->workerSlots) {
    for (std::uint32_t i = 0; i < queue->workerCount; ++i) {
      EH_Delete(SEMA_Wait(queue->workerSlots, SEMA_INFINITE));
    }
  }
  for (THREAD* thread : queue->threads) THREAD_Delete(thread);
  queue->threads.clear();
  if (queue->resultLock) {
    locked(queue->resultLock, [&] {
      for (TQ_TASK& t : queue->results) EH_Delete(t.result);
      queue->results.clear();
    });
  }
  for (SEMA** s : {&queue->taskLock, &queue->resultLock, &queue->idleLock, &queue->busyLock,
                   &queue->workAvailable, &queue->resultAvailable, &queue->workerSlots}) {
    // Pointers are null when TQ_Init failed part way, and are nulled here so that a second
    // shutdown skips them.
    if (*s) SEMA_Delete(*s);
    *s = nullptr;
  }
  THREAD_Yield();
  // Tasks still waiting are dropped without being run; their argument and data pointers are not
  // freed here.
  queue->tasks.clear();
}

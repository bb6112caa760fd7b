// Threads and the task queue of the job programs.
//
// THREAD: a small thread object over std::thread. THREAD_Start runs fn(arg)
// on a new thread (the process's clean-up list gets its lock first, since
// the process now has more than one thread); THREAD_Close lets the thread
// run on without a handle.
//
// TQ: a bounded first-in first-out queue of calls with up to seven worker
// threads. Workers take calls in order, run them and file the finished
// records (keep results) or drop their result chains; the owner collects
// finished records with TQ_GetResult in completion order (with one worker,
// the queuing order). Built from counting semaphores, one lock per list;
// no code holds two of the locks at once.
//
// A task whose function throws ends its worker: the worker writes the line
// "Exception occurred in the taskq handler" to a new file "taskq.err"
// (created exclusively, mode 0600, in the queue's error directory, which
// defaults to the directory for the process's own temporary files; an
// existing file is left as it is) and the task is lost.
//
// Hand-over. A worker that finds no task, and an owner whose TQ_GetResult
// finds no result, first watch for one for a short while (up to
// spinWaitUs, about the time a media buffer takes to fill) before they
// sleep on the semaphore; so a stream whose two sides keep pace hands its
// buffers over without either thread leaving its processor, and a release
// wakes a thread only when one sleeps. The watch adapts: each one that
// ends in a sleep halves the next (down to a couple of microseconds), one
// that sees its task or result in time restores the whole; every eighth
// wait watches the whole time again. So a medium slower than the watch
// (a real tape) costs almost no processor time in watching. A watcher
// yields its processor about every microsecond, so that on a busy machine
// the thread it waits for is not kept from running by the watch.
//
// Thread rules: TQ_AddTask, TQ_GetResult and TQ_Shutdown belong to the
// owner's thread; the workers only touch the queue's own lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/semaphore.h"

inline constexpr std::uint16_t TQ_MODULE = 47;
inline constexpr std::uint32_t TQ_ERR_TIMEOUT = EH_Code(TQ_MODULE, 1);  // TQ-1, no arguments
inline constexpr std::uint32_t TQ_MAX_WORKERS = 7;
inline constexpr const char* TQ_EXCEPTION_FILE = "taskq.err";
// How long a waiter watches for a task or a result before it sleeps.
inline constexpr std::uint32_t TQ_SPIN_WAIT_US = 100;

struct THREAD {
  std::thread handle;
  std::thread::id id;
};

using THREAD_FN = void (*)(void* argument);
// Null with *error (NT-errno) when the thread cannot be started.
[[nodiscard]] THREAD* THREAD_Start(THREAD_FN fn, void* argument, ERRREC** error);
// Lets the thread run on by itself.
void THREAD_Close(THREAD* thread);
// Waits for the thread when it still has a handle, then frees the object.
void THREAD_Delete(THREAD* thread);
void THREAD_Yield();
// An object naming the calling thread, without a handle (THREAD_Delete frees
// it without waiting). Never fails; error is cleared.
[[nodiscard]] THREAD* THREAD_Self(ERRREC** error);
// Suspends the calling thread for the rest of the process's life.
[[noreturn]] void THREAD_SuspendSelf();

using TQ_FUNCTION = ERRREC* (*)(void* argument, void* data);
using TQ_ERROR_CALLBACK = void (*)(ERRREC* chain);

enum : std::uint8_t { TQ_TASK_DONE = 0, TQ_TASK_QUEUED = 1, TQ_TASK_RUNNING = 2 };

struct TQ_TASK {
  std::uint8_t state;
  TQ_FUNCTION function;
  void* argument;
  void* data;
  ERRREC* result;
};

// One direction of the hand-over (tasks to the workers, results to the
// owner): the semaphore's releases not yet taken, what the next wait
// watches for before it sleeps, and a count of waits.
struct TQ_HANDOVER {
  std::atomic<std::int32_t> units{0};
  std::atomic<std::uint32_t> watchUs{TQ_SPIN_WAIT_US};
  std::atomic<std::uint32_t> waits{0};
};

struct TQ {
  std::deque<TQ_TASK> tasks;
  std::deque<TQ_TASK> results;
  std::uint32_t capacity = 0;
  std::uint32_t idleWorkers = 0;
  std::uint32_t busyWorkers = 0;
  SEMA* taskLock = nullptr;
  SEMA* resultLock = nullptr;
  SEMA* idleLock = nullptr;
  SEMA* busyLock = nullptr;
  SEMA* workAvailable = nullptr;
  SEMA* resultAvailable = nullptr;
  SEMA* workerSlots = nullptr;
  std::atomic<int> stop{0};
  TQ_HANDOVER workHandover;                    // beside work available
  TQ_HANDOVER resultHandover;                  // beside result available
  std::uint32_t spinWaitUs = TQ_SPIN_WAIT_US;  // the longest watch; 0: sleep at once
  std::uint8_t keepResults = 0;
  std::uint32_t workerCount = 0;
  std::uint32_t started = 0;
  std::vector<THREAD*> threads;  // joined by TQ_Shutdown
  TQ_ERROR_CALLBACK errorCallback = nullptr;
  std::string errorDirectory;  // where "taskq.err" goes; empty: temp directory
};

void TQ_Init(TQ* queue, std::uint32_t capacity, std::uint32_t workers, int keep_results,
             TQ_ERROR_CALLBACK callback);
// CL-2 when the queue holds capacity tasks; nothing is queued then.
[[nodiscard]] ERRREC* TQ_AddTask(TQ* queue, TQ_FUNCTION function, void* argument, void* data);
// timeout_ms 0: no limit. TQ-1 when nothing finished in time. The result
// chain belongs to the caller. After a shutdown: no error and no result.
[[nodiscard]] ERRREC* TQ_GetResult(TQ* queue, TQ_FUNCTION* function, void** argument, void** data,
                                   ERRREC** result, std::int32_t timeout_ms);
// Stops the workers, waits until every one has ended, frees what is filed.
void TQ_Shutdown(TQ* queue);

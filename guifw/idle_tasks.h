// The application's queue of idle tasks: work done one step at a time while
// the user interface has nothing else to do.
//
// Every idle pass gives exactly one step to the first task of the queue; a
// task whose step returns 0 is finished and is removed and destroyed. A
// task that always wants more steps keeps the tasks behind it waiting. The
// queue owns its tasks (at most 32) and destroys the remaining ones, in
// order, when it goes.
//
// Threads: the user interface thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class ZQIdleTask {
 public:
  virtual ~ZQIdleTask() = default;
  // Nonzero: the task wants further steps; 0: finished.
  virtual int Step() = 0;
};

inline constexpr int ZQIDLE_OK = 0;
inline constexpr int ZQIDLE_FULL = 1;        // 32 tasks already wait
inline constexpr int ZQIDLE_NOT_QUEUED = 2;  // Remove: the task is not in the queue

class ZQIdleQueue {
 public:
  static constexpr std::size_t kMaxTasks = 32;

  ZQIdleQueue() = default;
  ~ZQIdleQueue();
  ZQIdleQueue(const ZQIdleQueue&) = delete;
  ZQIdleQueue& operator=(const ZQIdleQueue&) = delete;

  // Appends the task and takes it over; a task already queued stays where it
  // is (ZQIDLE_OK). ZQIDLE_FULL leaves the task with the caller.
  int Add(ZQIdleTask* task);
  // Takes the task out of the queue; destroys it when destroy is set, else
  // hands it back to the caller.
  int Remove(ZQIdleTask* task, bool destroy);
  // One step of the first task. True when tasks remain afterwards.
  bool RunStep();

  std::size_t Count() const { return tasks_.size(); }
  bool Contains(const ZQIdleTask* task) const;

 private:
  std::vector<ZQIdleTask*> tasks_;
};

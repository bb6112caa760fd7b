#include "guifw/idle_tasks.h"

#include <algorithm>

ZQIdleQueue::~ZQIdleQueue() {
  // Taken out one at a time, so a task's destructor sees a consistent queue.
  while (!tasks_.empty()) {
    ZQIdleTask* task = tasks_.front();
    tasks_.erase(tasks_.begin());
    delete task;
  }
}

bool ZQIdleQueue::Contains(const ZQIdleTask* task) const {
  return std::find(tasks_.begin(), tasks_.end(), task) != tasks_.end();
}

int ZQIdleQueue::Add(ZQIdleTask* task) {
  if (!task || Contains(task)) return ZQIDLE_OK;
  if (tasks_.size() >= kMaxTasks) return ZQIDLE_FULL;
  tasks_.push_back(task);
  return ZQIDLE_OK;
}

int ZQIdleQueue::Remove(ZQIdleTask* task, bool destroy) {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return ZQIDLE_NOT_QUEUED;
  tasks_.erase(it);
  if (destroy) delete task;
  return ZQIDLE_OK;
}

bool ZQIdleQueue::RunStep() {
  if (tasks_.empty()) return false;
  ZQIdleTask* task = tasks_.front();
  if (task->Step() == 0) {
    // The step may itself have removed the task (or queued others).
    auto it = std::find(tasks_.begin(), tasks_.end(), task);
    if (it != tasks_.end()) {
      tasks_.erase(it);
      delete task;
    }
  }
  return !tasks_.empty();
}

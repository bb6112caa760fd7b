// The idle queue: one step a pass to the first task, in order, with the
// queue's limits.
#include "guifw/idle_tasks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Appends its name to a log each step; finishes after `steps` steps.
class Task : public ZQIdleTask {
 public:
  // A null `alive` leaves the task uncounted, so a test can keep one out of its balance.
  Task(std::string name, int steps, std::string* log, int* alive = nullptr)
      : name_(std::move(name)), steps_(steps), log_(log), alive_(alive) {
    if (alive_) ++*alive_;
  }
  ~Task() override {
    if (alive_) --*alive_;
  }
  // The return value says whether more steps remain: with 3 steps it gives true, true, false, and
  // with 1 step the first call already finishes.
  int Step() override {
    *log_ += name_;
    return --steps_ > 0;
  }

 private:
  std::string name_;
  int steps_;
  std::string* log_;
  int* alive_;
};

TEST(IdleTasks, StepInOrderOneAPass) {
  std::string log;
  int alive = 0;
  ZQIdleQueue q;
  ASSERT_EQ(q.Add(new Task("a", 3, &log, &alive)), ZQIDLE_OK);
  ASSERT_EQ(q.Add(new Task("b", 1, &log, &alive)), ZQIDLE_OK);
  ASSERT_EQ(q.Add(new Task("c", 2, &log, &alive)), ZQIDLE_OK);
  std::string more;
  while (q.RunStep()) more += '+';
  // The six steps make six passes, but the sixth returns false because nothing is left, so the
  // loop adds only five plus signs.
  EXPECT_EQ(log, "aaabcc");
  EXPECT_EQ(more, "+++++") << "the last step leaves none";
  EXPECT_EQ(alive, 0) << "finished tasks are destroyed";
  EXPECT_FALSE(q.RunStep());
}

TEST(IdleTasks, QueueOnceAndAtMost32) {
  std::string log;
  int alive = 0;
  ZQIdleQueue q;
  auto* first = new Task("x", 1, &log, &alive);
  ASSERT_EQ(q.Add(first), ZQIDLE_OK);
  EXPECT_EQ(q.Add(first), ZQIDLE_OK);
  EXPECT_EQ(q.Count(), 1u);
  for (int i = 1; i < 32; ++i) ASSERT_EQ(q.Add(new Task("y", 1, &log, &alive)), ZQIDLE_OK);
  // It lives on the stack, so a refused task has to stay with its caller: the queue may neither
  // keep nor delete it.
  Task extra("z", 1, &log);
  EXPECT_EQ(q.Add(&extra), ZQIDLE_FULL);
  EXPECT_FALSE(q.Contains(&extra));
  EXPECT_EQ(q.Count(), 32u);

  EXPECT_EQ(q.Remove(first, false), ZQIDLE_OK);
  EXPECT_EQ(alive, 32) << "removed without destroying";
  // The task is no longer queued, so even with true it is not destroyed, and the delete below is
  // the only one.
  EXPECT_EQ(q.Remove(first, true), ZQIDLE_NOT_QUEUED);
  delete first;
  EXPECT_EQ(alive, 31);
}

TEST(IdleTasks, RemainingTasksGoWithTheQueue) {
  std::string log;
  int alive = 0;
  {
    // The inner block ends the queue's life before `alive` is checked.
    ZQIdleQueue q;
    q.Add(new Task("a", 100, &log, &alive));
    q.Add(new Task("b", 100, &log, &alive));
    q.RunStep();
    q.RunStep();
    EXPECT_EQ(log, "aa") << "an endless first task keeps the others waiting";
  }
  EXPECT_EQ(alive, 0);
}

}  // namespace

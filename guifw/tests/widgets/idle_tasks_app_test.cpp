// Idle tasks in the application: queued once, stepped one step per idle pass
// of the event loop in queue order, a full queue refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>
#include <vector>

#include "guifw/tests/widgets/frame_support.h"
#include "guifw/win_app.h"

namespace {

// A task that leaves a trace in the test's own variables: log_ takes one entry per step and gone_
// counts destructions, which shows whether the queue destroyed a task or handed it back.
class Steps : public ZQIdleTask {
 public:
  Steps(std::string name, int steps, std::vector<std::string>* log, int* gone)
      : name_(std::move(name)), left_(steps), log_(log), gone_(gone) {}
  ~Steps() override { ++*gone_; }
  // Logs the count before lowering it, so a task of 3 steps writes a3, a2, a1 and returns 1, 1, 0;
  // the 0 marks it finished.
  int Step() override {
    log_->push_back(name_ + std::to_string(left_));
    return --left_ > 0 ? 1 : 0;
  }

 private:
  std::string name_;
  int left_;
  std::vector<std::string>* log_;
  int* gone_;
};

TEST(IdleTasksInTheApplication, TwoTasksOfThreeStepsRunOneAfterTheOther) {
  qv::testing::ScopedHome home;
  qv::testing::FrameApp app;
  std::vector<std::string> log;
  int gone = 0;
  auto* first = new Steps("a", 3, &log, &gone);
  ASSERT_EQ(app.AddIdleTask(first), ZQIDLE_OK);
  ASSERT_EQ(app.AddIdleTask(new Steps("b", 3, &log, &gone)), ZQIDLE_OK);
  EXPECT_EQ(app.AddIdleTask(first), ZQIDLE_OK) << "already queued: stays where it is";
  EXPECT_EQ(app.IdleTasks().Count(), 2u);
  app.PumpMessages();
  EXPECT_EQ(log, (std::vector<std::string>{"a3", "a2", "a1", "b3", "b2", "b1"}));
  EXPECT_EQ(gone, 2) << "finished tasks are destroyed";
  EXPECT_EQ(app.IdleTasks().Count(), 0u);
}

TEST(IdleTasksInTheApplication, AFullQueueIsRefusedAndRemovalHandsTasksBack) {
  qv::testing::ScopedHome home;
  qv::testing::FrameApp app;
  std::vector<std::string> log;
  int gone = 0;
  std::vector<Steps*> tasks;
  for (std::size_t i = 0; i < ZQIdleQueue::kMaxTasks; ++i) {
    tasks.push_back(new Steps("t", 1, &log, &gone));
    ASSERT_EQ(app.AddIdleTask(tasks.back()), ZQIDLE_OK);
  }
  // Lives on the stack, so it must never be owned by the queue; the refusal leaves it with the
  // test.
  Steps extra("x", 1, &log, &gone);
  EXPECT_EQ(app.AddIdleTask(&extra), ZQIDLE_FULL);
  EXPECT_EQ(app.RemoveIdleTask(&extra, 1), ZQIDLE_NOT_QUEUED);
  // The second argument decides the task's fate: 0 hands it back for the test to delete, 1
  // destroys it. The count therefore goes from 0 to 1 with the delete below, then to 2.
  EXPECT_EQ(app.RemoveIdleTask(tasks[0], 0), ZQIDLE_OK);
  EXPECT_EQ(gone, 0) << "handed back, not destroyed";
  delete tasks[0];
  EXPECT_EQ(app.RemoveIdleTask(tasks[1], 1), ZQIDLE_OK);
  EXPECT_EQ(gone, 2);
}

}  // namespace

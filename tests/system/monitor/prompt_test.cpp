// Operator prompts through the status link: answered, answered late with an
// old counter, timed out and cancelled; and the cancel check outside a
// prompt.
#include <atomic>
#include <thread>

#include "jobnet/channel_message.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/progress.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "tests/system/monitor/link_fixture.h"

namespace {

using qv::monitor::MonitorClient;
using qv::monitor::type_of;
using Bytes = std::vector<std::uint8_t>;

class Prompt : public qv::testing::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    JSL_HookErrorManager(manager_);
    qv::vq_set_prompts_attended(true);
  }
  void TearDown() override {
    qv::vq_set_prompt_time_limit(0);
    qv::vq_set_prompts_attended(false);
    LinkFixture::TearDown();
  }
  // A chain whose class asks for a reply (the built-in default class).
  static ERRREC* Question() { return EH_New(0x2D0025, nullptr, "%s", "TAPE01"); }
  // Reads up to the end of the alert; returns its counter.
  static std::uint32_t ReadAlert(MonitorClient& m) {
    for (;;) {
      Bytes b = Read(m);
      if (b.empty()) return 0xFFFFFFFF;
      if (type_of(b) == JCM_ALERT_END) return qv::get_le32(b.data() + 22);
    }
  }
  static std::uint16_t ReadDone(MonitorClient& m) {
    for (;;) {
      Bytes b = Read(m);
      if (b.empty()) return 0xFFFF;
      if (type_of(b) == JCM_PROMPT_DONE) return qv::get_le16(b.data() + 22);
    }
  }
};

TEST_F(Prompt, TheFirstMatchingAnswerWinsAndOldCountersAreIgnored) {
  auto a = Join();
  auto b = Join();
  WaitForMonitors(2);
  std::atomic<std::uint16_t> reply{0};
  std::thread job([&] {
    ERRREC* q = Question();
    reply = VQ_PromptOperator(manager_, q, VQ_DEFAULT_REPLY_ID);
    EH_Delete(q);
  });
  ASSERT_EQ(ReadAlert(*a), 0u);
  ASSERT_EQ(ReadAlert(*b), 0u);
  // Another prompt's counter first: the prompt reads the answers in the order
  // they were sent, so taking it would end the prompt with 99.
  EXPECT_EQ(EH_Consume(a->Answer(5, 99)), 0u);
  EXPECT_EQ(EH_Consume(a->Answer(0, 7)), 0u);
  job.join();
  EXPECT_EQ(reply.load(), 7);
  EXPECT_EQ(ReadDone(*a), 0);
  EXPECT_EQ(ReadDone(*b), 0);
  // b's late answer to prompt 0 does not answer prompt 1.
  EXPECT_EQ(EH_Consume(b->Answer(0, 3)), 0u);
  qv::vq_set_prompt_time_limit(400);
  std::thread second([&] {
    ERRREC* q = Question();
    std::uint16_t r = 0;
    EXPECT_EQ(qv::vq_wait_for_answer(manager_, VQ_DEFAULT_REPLY_ID, &r), qv::PromptEnd::kTimedOut);
    (void)r;
    EH_Delete(q);
  });
  JSL_SendAlert(nullptr, 0);  // nothing without a chain
  second.join();
  EXPECT_EQ(link_->promptCounter, 2u);
}

TEST_F(Prompt, APromptNobodyAnswersTimesOutWithTheDefaultReply) {
  auto a = Join();
  WaitForMonitors(1);
  qv::vq_set_prompt_time_limit(500);
  ERRREC* q = Question();
  const std::uint16_t reply = VQ_PromptOperator(manager_, q, VQ_DEFAULT_REPLY_ID);
  EH_Delete(q);
  EXPECT_EQ(reply, EHMGR_LookupPromptResult(manager_, VQ_DEFAULT_REPLY_ID));
  EXPECT_EQ(ReadAlert(*a), 0u);
  EXPECT_EQ(ReadDone(*a), 0);
  EXPECT_EQ(link_->promptOpen, 0);
}

TEST_F(Prompt, ACancelDuringAPromptEndsTheWaitAndStopsTheJob) {
  auto a = Join();
  WaitForMonitors(1);
  std::atomic<bool> ended{false};
  std::thread job([&] {
    ERRREC* q = Question();
    (void)VQ_PromptOperator(manager_, q, VQ_DEFAULT_REPLY_ID);
    EH_Delete(q);
    ended = true;
  });
  ASSERT_EQ(ReadAlert(*a), 0u);
  EXPECT_EQ(EH_Consume(a->Cancel()), 0u);
  job.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(ReadDone(*a), 0);
  SPUI* progress = SPUI_New();
  ERRREC* err = SPUI_CheckCancel(progress);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQ_ERR_CANCELLED);
  EH_Delete(err);
  SPUI_Delete(progress);
}

TEST_F(Prompt, ACancelOutsideAPromptIsSeenByTheNextCancelCheck) {
  SPUI* progress = SPUI_New();
  auto a = Join();
  WaitForMonitors(1);
  EXPECT_EQ(EH_Consume(SPUI_CheckCancel(progress)), 0u);
  EXPECT_EQ(EH_Consume(a->Cancel()), 0u);
  std::uint32_t code = 0;
  for (int i = 0; i < 300 && code == 0; ++i) {
    code = EH_Consume(SPUI_CheckCancel(progress));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, VQ_ERR_CANCELLED);
  SPUI_Delete(progress);
}

TEST_F(Prompt, AMediaRequestWithoutMediaIsTheRequestAndItsEnd) {
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  JSL_SendMediaRequest(true, {});
  Bytes request = Read(*a);
  Bytes want(27);
  qv::jcm::build_header(want.data(), want.size(), nullptr, JCM_MEDIA_REQUEST);
  want[26] = 1;
  EXPECT_EQ(request, want);
  Bytes end = Read(*a);
  want.assign(26, 0);
  qv::jcm::build_header(want.data(), want.size(), nullptr, JCM_MEDIA_REQUEST_END);
  EXPECT_EQ(end, want);
  ASSERT_EQ(EH_Consume(JSL_EndPrompt(link_)), 0u);

  // Items: 204, or 218 when the file count at 40 is not 0.
  std::vector<std::array<std::uint8_t, 166>> items(2);
  qv::put_le32(items[1].data() + 40, 3);
  JSL_SendMediaRequest(false, items);
  std::vector<std::uint32_t> types;
  for (int i = 0; i < 5; ++i) types.push_back(type_of(Read(*a)));
  EXPECT_EQ(types, (std::vector<std::uint32_t>{JCM_PROMPT_DONE, JCM_MEDIA_REQUEST, JCM_MEDIA_ITEM,
                                               JCM_MEDIA_ITEM_FLAGGED, JCM_MEDIA_REQUEST_END}));
  EXPECT_EQ(EH_Consume(a->Command(1, 'S')), 0u);
  JSL_ANSWER answer;
  for (int i = 0; i < 300 && !answer.commandPresent; ++i) {
    ASSERT_EQ(EH_Consume(JSL_PollAnswer(&answer)), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer.commandPresent, 1);
  EXPECT_EQ(answer.command, 'S');
  EXPECT_EQ(answer.choicePresent, 0);
}

// The media manager runs its cancel check between its polls for the answer;
// an answer that check reads is the prompt's all the same, and a cancel
// among the answers still stops the job.
TEST_F(Prompt, AnAnswerTheCancelCheckReadsDuringAPromptIsKeptForThePrompt) {
  struct Case {
    const char* name;
    bool choice;  // a choice, else the command 'S'
    bool then_cancel;
  };
  SPUI* progress = SPUI_New();
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  std::uint16_t counter = 0;
  for (const Case& c : {Case{"choice", true, false}, Case{"command", false, false},
                        Case{"command, then cancel", false, true}}) {
    SCOPED_TRACE(c.name);
    JSL_SendMediaRequest(false, std::vector<std::array<std::uint8_t, 166>>(1));
    for (std::uint32_t type = 0; type != JCM_MEDIA_REQUEST_END;) {
      Bytes b = Read(*a);
      ASSERT_FALSE(b.empty());
      type = type_of(b);
    }
    EXPECT_EQ(EH_Consume(c.choice ? a->Answer(counter, 0) : a->Command(counter, 'S')), 0u);
    if (c.then_cancel) {
      EXPECT_EQ(EH_Consume(a->Cancel()), 0u);
    }
    // The monitor thread has seen the data; the cancel check reads first.
    for (int i = 0; i < 300 && !link_->monitorData; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(link_->monitorData);
    EXPECT_EQ(EH_Consume(SPUI_CheckCancel(progress)), 0u);
    JSL_ANSWER answer;
    for (int i = 0; i < 300 && !answer.choicePresent && !answer.commandPresent; ++i) {
      ASSERT_EQ(EH_Consume(JSL_PollAnswer(&answer)), 0u);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer.choicePresent, c.choice ? 1 : 0);
    EXPECT_EQ(answer.commandPresent, c.choice ? 0 : 1);
    if (!c.choice) {
      EXPECT_EQ(answer.command, 'S');
    }
    std::uint32_t code = 0;
    for (int i = 0; c.then_cancel && i < 300 && code == 0; ++i) {
      code = EH_Consume(SPUI_CheckCancel(progress));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(code, c.then_cancel ? VQ_ERR_CANCELLED : 0u);
    ASSERT_EQ(EH_Consume(JSL_EndPrompt(link_)), 0u);
    ++counter;
  }
  SPUI_Delete(progress);
}

}  // namespace

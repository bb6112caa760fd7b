// The status link with monitors over loopback: greeting and replay order to
// the byte, monitors that leave, stop reading or fail the check, and the
// monitor limit.
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/password.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/channel_message.h"
#include "jobproc/operator_prompt.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "tests/system/monitor/link_fixture.h"

namespace {

using qv::monitor::MonitorClient;
using qv::monitor::type_of;
using Bytes = std::vector<std::uint8_t>;

// Drives the link from the test thread while the link serves its monitors on a thread of its own,
// and compares what each monitor receives with messages built here. Because a join, a leave or a
// refusal is noticed on that other thread, tests wait for the monitor count before they rely on
// it. Status makes the records to send or replay, and Head and Prefix cover the 22 header bytes
// that precede each payload. An accepted monitor's first message is the elapsed greeting, so tests
// read it before anything else.
class StatusLink : public qv::testing::LinkFixture {
 protected:
  // The operation sits right after the header and the rest stays zero; the header is built without
  // an operation id.
  Bytes Status(std::uint32_t operation) {
    Bytes s(384);
    qv::jcm::build_header(s.data(), s.size(), nullptr, JCM_JOB_STATUS);
    qv::put_le32(s.data() + 22, operation);
    return s;
  }
  // The head the link writes: marker 1, the manager's operation id, type.
  Bytes Head(std::uint32_t type) {
    Bytes h(22);
    qv::jcm::build_header(h.data(), h.size(), &opid_, type);
    return h;
  }
  // Needs at least 22 bytes, so check the size first.
  static Bytes Prefix(const Bytes& m) { return Bytes(m.begin(), m.begin() + 22); }
};

TEST_F(StatusLink, MonitorsJoiningAtDifferentMomentsGetGreetingAndReplayInOrder) {
  // Before any record: 212 alone.
  auto first = Join();
  Bytes elapsed = Read(*first);
  // 22 header bytes and a four-byte value. That value depends on the run, so it is only bounded
  // below.
  ASSERT_EQ(elapsed.size(), 26u);
  EXPECT_EQ(Prefix(elapsed), Head(JCM_ELAPSED));
  EXPECT_LT(qv::get_le32(elapsed.data() + 22), 60u);
  EXPECT_TRUE(Read(*first, 700).empty());

  const Bytes status = Status(0x170001);
  // This only keeps the record for monitors that join later: the first monitor's next message is
  // the alert, not this status.
  ASSERT_EQ(EH_Consume(JSL_SetLatest(link_, status.data(), status.size())), 0u);

  EHMGR_SetApplicationName(manager_, "brastel");
  ERRREC* chain = EH_New(0x170001, nullptr, "%s", "alpha");
  EH_Append(&chain, EH_New(0x170002, nullptr, "%d%l", 7, 70000));
  EH_Append(&chain, EH_New(0x170003, nullptr, nullptr));
  // Stamped before the lengths are measured, so measuring, sending and the expected bytes all use
  // the same record contents.
  EHMGR_StampChain(manager_, chain);
  std::size_t longest = 0;
  for (ERRREC* r = chain; r; r = r->next)
    longest = std::max<std::size_t>(longest, ERRSTREAM_Write(r, nullptr));
  JSL_SendAlert(chain, 0xD0001);

  // The first monitor gets the prompt as it opens.
  std::vector<Bytes> prompt;
  // Five messages: the alert, one for each of the three records, and the end.
  for (int i = 0; i < 5; ++i) prompt.push_back(Read(*first));
  // Header 22, counter 4, prompt 4 and the longest record's length 2 make 32.
  ASSERT_EQ(prompt[0].size(), 32u);
  EXPECT_EQ(Prefix(prompt[0]), Head(JCM_ALERT));
  EXPECT_EQ(qv::get_le32(prompt[0].data() + 22), 0u);
  EXPECT_EQ(qv::get_le32(prompt[0].data() + 26), 0xD0001u);
  EXPECT_EQ(qv::get_le16(prompt[0].data() + 30), longest);
  std::size_t i = 1;
  for (ERRREC* r = chain; r; r = r->next, ++i) {
    Bytes want = Head(JCM_ALERT_RECORD);
    // With a null buffer the writer only returns the size; the second call fills the bytes.
    want.resize(22 + ERRSTREAM_Write(r, nullptr));
    ERRSTREAM_Write(r, want.data() + 22);
    EXPECT_EQ(prompt[i], want) << "record " << i;
  }
  Bytes end = Head(JCM_ALERT_END);
  // The four added zero bytes are counter 0.
  end.resize(26);
  EXPECT_EQ(prompt[4], end);
  // The replay to the second monitor comes after this, so it can't depend on the caller's chain.
  EH_Delete(chain);

  // A monitor joining while the prompt is open: 212, the prompt, the status.
  auto second = Join();
  EXPECT_EQ(type_of(Read(*second)), JCM_ELAPSED);
  for (const Bytes& m : prompt) EXPECT_EQ(Read(*second), m);
  EXPECT_EQ(Read(*second), status);
  EXPECT_TRUE(Read(*second, 700).empty());

  // The prompt ends on both; counter 0 ended, the next prompt is 1.
  ASSERT_EQ(EH_Consume(JSL_EndPrompt(link_)), 0u);
  Bytes done = Head(JCM_PROMPT_DONE);
  done.resize(24);
  EXPECT_EQ(Read(*first), done);
  EXPECT_EQ(Read(*second), done);
  EXPECT_EQ(link_->promptCounter, 1u);

  // After the prompt: 212 and the status only.
  auto third = Join();
  EXPECT_EQ(type_of(Read(*third)), JCM_ELAPSED);
  EXPECT_EQ(Read(*third), status);
  EXPECT_TRUE(Read(*third, 700).empty());
}

TEST_F(StatusLink, AMonitorThatLeavesIsDroppedAndTheOthersStillReceive) {
  auto a = Join();
  auto b = Join();
  WaitForMonitors(2);
  b->Close();
  // Without this wait the broadcast could still find b in the list.
  WaitForMonitors(1);
  const Bytes status = Status(0x170002);
  ASSERT_EQ(EH_Consume(JSL_Broadcast(link_, status.data(), status.size())), 0u);
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  EXPECT_EQ(Read(*a), status);
}

TEST_F(StatusLink, AMonitorThatStopsReadingIsDroppedWithoutBlockingTheJob) {
  link_->queueLimit = 256 * 1024;
  auto reader = Join();
  auto stalled = Join();
  const int small = 4096;
  // A small receive buffer makes the unread messages pile up on the link's side sooner.
  ASSERT_EQ(setsockopt(stalled->Endpoint()->connected->socket, SOL_SOCKET, SO_RCVBUF, &small,
                       sizeof small),
            0);
  WaitForMonitors(2);
  std::atomic<std::size_t> read{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    while (!done) {
      // The short wait lets the thread notice done; only file messages are counted, not the
      // greeting.
      Bytes m = Read(*reader, 100);
      if (type_of(m) == JCM_CURRENT_FILE) ++read;
    }
  });
  Bytes file(1000, 'f');
  qv::jcm::build_header(file.data(), file.size(), nullptr, JCM_CURRENT_FILE);
  // Compared with read after every 32 messages, so the reader is never more than 32 behind and
  // only the stalled monitor can reach the limit. The bound of 200000 ends the loop if nobody is
  // dropped.
  std::size_t sent = 0;
  // The job goes on at the pace of the monitor that reads.
  while (link_->dropped.load() == 0 && sent < 200000) {
    ASSERT_EQ(EH_Consume(JSL_Broadcast(link_, file.data(), file.size())), 0u);
    ++sent;
    // In rounds that the reader's socket takes whole.
    if (sent % 32 == 0) {
      while (read.load() < sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  EXPECT_EQ(link_->dropped.load(), 1u) << sent;
  EXPECT_EQ(qv::jsl_monitor_count(link_), 1u);
  // Up to three seconds for the reader to take the last partial round. Setting done earlier could
  // stop it with messages unread.
  for (int i = 0; i < 300 && read.load() < sent; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done = true;
  t.join();
  EXPECT_EQ(read.load(), sent);
}

// The check's time runs on the process's clock: a monitor that stays silent
// is refused once that clock passes its deadline, however little real time
// went by.
TEST_F(StatusLink, ASilentMonitorIsRefusedWhenTheProcesssClockPassesItsCheckTime) {
  // Ten minutes, so real time can't reach the deadline during the test.
  link_->checkMilliseconds = 600000;
  MonitorClient client;
  ASSERT_EQ(EH_Consume(client.Connect(address_, false, 3000, false)), 0u);
  ASSERT_EQ(type_of(Read(client)), JCM_MONITOR_CHALLENGE);
  // Starts at the present reading, so installing it causes no jump. The challenge was read first,
  // so the check was already under way, and advancing by 600001 lands past its deadline.
  qv::testing::FakeTime time(qv::monotonic_ms());
  EXPECT_EQ(link_->refused.load(), 0u);
  time.advance(600001);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (link_->refused.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(link_->refused.load(), 1u);
  EXPECT_EQ(qv::jsl_monitor_count(link_), 0u);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores.
struct Refusal {
  const char* name;
  int kind;  // 0 silent, 1 zero proof, 2 digest of another purpose, 3 an answer, 4 too long
};

class RefusedMonitor : public StatusLink, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedMonitor, GetsNothingButTheChallenge) {
  const Bytes status = Status(0x170003);
  // Gives the link something to replay, so a monitor let in by mistake would receive more than the
  // challenge.
  ASSERT_EQ(EH_Consume(JSL_SetLatest(link_, status.data(), status.size())), 0u);
  MonitorClient client;
  ASSERT_EQ(EH_Consume(client.Connect(address_, false, 3000, false)), 0u);
  Bytes challenge = Read(client);
  ASSERT_EQ(type_of(challenge), JCM_MONITOR_CHALLENGE);
  ASSERT_EQ(challenge.size(), JCM_MONITOR_CHECK_SIZE);
  // All zero after the header, which is what kind 1 sends unchanged; it needs no case below.
  Bytes answer(JCM_MONITOR_CHECK_SIZE);
  qv::jcm::build_header(answer.data(), answer.size(), nullptr, JCM_MONITOR_PROOF);
  switch (GetParam().kind) {
    case 2:
      // A real digest over the 32 challenge bytes, but made for another context, so only the
      // purpose is wrong.
      ASSERT_EQ(EH_Consume(qv::pwd_installation_digest("otherctx", challenge.data() + 22, 32,
                                                       answer.data() + 22, false)),
                0u);
      break;
    case 3:
      answer.assign(30, 0);
      qv::jcm::build_header(answer.data(), answer.size(), nullptr, JCM_PROMPT_ANSWER);
      break;
    case 4:
      answer.resize(2000);
      break;
  }
  if (GetParam().kind != 0) {
    ASSERT_EQ(EH_Consume(client.SendRaw(answer)), 0u);
  }
  Bytes m;
  ERRREC* err = nullptr;
  // For the silent kind the wait must outlast the link's check time, as nothing else ends the
  // connection.
  const bool got = client.Next(&m, 4000, &err);
  EXPECT_FALSE(got) << "got type " << type_of(m);
  EXPECT_NE(err, nullptr);
  EH_Delete(err);
  EXPECT_EQ(link_->refused.load(), 1u);
  EXPECT_EQ(qv::jsl_monitor_count(link_), 0u);
  // The link goes on.
  auto good = Join();
  EXPECT_EQ(type_of(Read(*good)), JCM_ELAPSED);
  EXPECT_EQ(Read(*good), status);
}

INSTANTIATE_TEST_SUITE_P(Check, RefusedMonitor,
                         ::testing::Values(Refusal{"silent", 0}, Refusal{"zero_proof", 1},
                                           Refusal{"other_purpose", 2}, Refusal{"answer", 3},
                                           Refusal{"too_long", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusLink, TheMonitorBeyondTheLimitIsRefusedAndTheLinkGoesOn) {
  std::vector<std::unique_ptr<MonitorClient>> monitors;
  for (std::size_t i = 0; i < kJslMonitorLimit; ++i) monitors.push_back(Join());
  // The link must have counted them all, or the extra one might still find a place.
  WaitForMonitors(kJslMonitorLimit);
  MonitorClient extra;
  EXPECT_NE(EH_Consume(extra.Connect(address_, false, 3000)), 0u);
  EXPECT_EQ(link_->refused.load(), 1u);
  monitors.back()->Close();
  // Joining before the place is free would get the late monitor refused too.
  WaitForMonitors(kJslMonitorLimit - 1);
  auto late = Join();
  EXPECT_EQ(type_of(Read(*late)), JCM_ELAPSED);
  WaitForMonitors(kJslMonitorLimit);
}

TEST_F(StatusLink, FinalBroadcastIsTheLatestRecordForLaterMonitors) {
  auto a = Join();
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  Bytes result(JCM_JOB_RESULT_SIZE);
  qv::jcm::JobResult r;
  r.code = 0x17000F;
  r.flags = 1;
  qv::jcm::build_job_result(result.data(), opid_, r);
  // No JSL_SetLatest is called here: the one call both reaches a and leaves the record for b.
  JSL_FinalBroadcast(link_, result.data(), result.size());
  EXPECT_EQ(Read(*a), result);
  auto b = Join();
  EXPECT_EQ(type_of(Read(*b)), JCM_ELAPSED);
  EXPECT_EQ(Read(*b), result);
}

TEST_F(StatusLink, StopEndsTheThreadAndClosesEveryMonitor) {
  auto a = Join();
  WaitForMonitors(1);
  JSL_Stop(link_);
  EXPECT_FALSE(link_->running.load());
  EXPECT_EQ(JSL_Current(), nullptr);
  Bytes m;
  ERRREC* err = nullptr;
  // The greeting was sent before the stop and is still readable; only the read after it fails.
  EXPECT_EQ(type_of(Read(*a)), JCM_ELAPSED);
  EXPECT_FALSE(a->Next(&m, 2000, &err));
  EXPECT_NE(err, nullptr);
  EH_Delete(err);
}

}  // namespace

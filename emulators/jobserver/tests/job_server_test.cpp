// The job server answers the queue query in process (its program is tested
// in tests/system/jobserver).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulators/jobserver/job_server.h"
#include "emulators/jobserver/testing/query_queue.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_endpoint.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::jobserver::testing::query_queue;
using qv::jobserver::testing::Settings;

class InProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(InProcess, AnswersTheQueueQuery) {
  qv::testing::ScopedHome home;
  Settings settings(GetParam());
  // With no program and no consoles set, the path is only text to send back.
  qv::jobserver::JobServer server("/srv/quorvandel/queue");
  qv::ErrPtr e(server.Open());
  ASSERT_EQ(e, nullptr);
  std::atomic<bool> stop{false};
  // query_queue blocks this thread until its answer comes, so the server needs a thread of its own
  // to step on.
  std::thread t([&] {
    while (!stop) server.Step(50);
  });
  std::uint32_t code = 0;
  std::string path = query_queue(&code);
  std::string again = query_queue(&code);
  stop = true;
  // The join must come before QueriesAnswered is read, because that counter is a plain integer the
  // server's thread writes.
  t.join();
  // Holds the second query's code, as query_queue resets it first; a failed first query shows as
  // an empty path below.
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(path, "/srv/quorvandel/queue");
  EXPECT_EQ(again, path);
  EXPECT_EQ(server.QueriesAnswered(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, InProcess, ::testing::Values("TCP/IP", "TCP/IP,SPX II"));

}  // namespace

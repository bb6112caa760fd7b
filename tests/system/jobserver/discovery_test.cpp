// Discovery of the queues that job servers serve, against the job server
// emulator over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulators/jobserver/job_server.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "platform/net/net_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

// Runs the emulator on a thread of the test process, because discovery blocks the test while it
// waits for answers. Server names go into the discovery record as zero-filled 49-byte entries, cut
// at 48 characters, and the walk leaves the queue paths it learned in the same record, where
// found() copies them out as strings.
void add_server(JOBQ_DISCOVERY* d, const std::string& name) {
  char entry[49] = {};
  std::strncpy(entry, name.c_str(), sizeof entry - 1);
  ASSERT_EQ(EH_Consume(CL_Append(d->servers, entry)), 0u);
}

std::vector<std::string> found(JOBQ_DISCOVERY* d) {
  std::vector<std::string> out;
  void* element = nullptr;
  for (std::uint32_t i = 0; i < d->paths->count; ++i) {
    EH_Delete(CL_Get(d->paths, i, &element));
    out.push_back(PATH_GetPathText(static_cast<PATH*>(element)));
  }
  return out;
}

TEST(JobQueueDiscovery, EachServerAnswersWithItsQueueAndAFailingServerEndsTheWalk) {
  qv::testing::ScopedHome home;
  qv::jobserver::JobServer server("/srv/quorvandel/queue");
  ASSERT_EQ(EH_Consume(server.Open()), 0u);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) server.Step(20);
  });
  const std::string local = qv::net::computer_name();
  JOBQ_DISCOVERY discovery;
  JOBQ_InitDiscovery(&discovery);
  add_server(&discovery, local);
  add_server(&discovery, local);
  EXPECT_EQ(EH_Consume(JOBQ_DiscoverQueues(&discovery)), 0u);
  EXPECT_EQ(found(&discovery),
            (std::vector<std::string>{"/srv/quorvandel/queue", "/srv/quorvandel/queue"}));

  // The list now reads local, local, unknown, local. Two paths, not four, show that a new walk
  // replaces the old answers and never reaches the last entry.
  add_server(&discovery, "NO-SUCH-SERVER-X");
  add_server(&discovery, local);
  ERRREC* chain = JOBQ_DiscoverQueues(&discovery);
  EXPECT_NE(chain, nullptr) << "the unknown server fails the walk";
  EH_Delete(chain);
  EXPECT_EQ(found(&discovery).size(), 2u) << "what the servers before it answered stays";
  JOBQ_DestroyDiscovery(&discovery);
  // The flag must be set before the join, or the thread would step forever. The counter is read
  // after it: two queries from each walk make four.
  stop = true;
  t.join();
  EXPECT_EQ(server.QueriesAnswered(), 4u);
}

}  // namespace

// The job server as its own program: it serves until it is terminated and
// withdraws its publication on the way out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "emulators/jobserver/testing/query_queue.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::jobserver::testing::query_queue;
using qv::jobserver::testing::Settings;

TEST(Program, ServesUntilTerminated) {
  qv::testing::ScopedHome home;
  Settings settings("TCP/IP,SPX II");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  qv::testing::ChildProcess::Io io;
  io.out = out[1];
  io.close = {out[0], out[1]};
  qv::testing::ChildProcess server =
      qv::testing::ChildProcess::spawn({QV_JOBSERVER_PROGRAM, "--queue", "/q/dir"}, io);
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(std::string(line).rfind("qv-jobserver: serving /q/dir at SPX:", 0), 0u) << line;
  std::uint32_t code = 0;
  EXPECT_EQ(query_queue(&code), "/q/dir");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(server.stop(), 0);
  fclose(f);
  // The server withdrew its publication on the way out.
  qv::netipc::EndpointPtr ep(NETIPC_Create());
  qv::ErrPtr c(NETIPC_ConnectTo(ep.get(), nullptr, "ZorJobChannel"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, NETIPC_ERR_SAP_NO_ADDRESS);
}

}  // namespace

// The job server answers the queue query, in-process and as its program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "emulators/jobserver/job_server.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_endpoint.h"
#include "platform/testing/scoped_home.h"

namespace {

class Settings {
 public:
  explicit Settings(const char* protocols) {
    setenv("QUORVANDEL_NET_PROTOCOLS", protocols, 1);
    setenv("QUORVANDEL_NET_BIND", "127.0.0.1", 1);
  }
  ~Settings() {
    unsetenv("QUORVANDEL_NET_PROTOCOLS");
    unsetenv("QUORVANDEL_NET_BIND");
  }
};

// Connects to the job channel, sends the queue query and reads the answer.
std::string query_queue(std::uint32_t* first_code) {
  *first_code = 0;
  qv::netipc::EndpointPtr ep(NETIPC_Create());
  qv::ErrPtr c(NETIPC_ConnectTo(ep.get(), nullptr, "ZorJobChannel"));
  if (c) {
    *first_code = c->code;
    return {};
  }
  std::uint8_t q[JCM_HEADER_SIZE];
  qv::jcm::build_query_queue(q);
  qv::ErrPtr s(NETIPC_Send(ep.get(), q, sizeof q, 1));
  if (s) {
    *first_code = s->code;
    return {};
  }
  std::uint8_t answer[JCM_QUEUE_PATH_SIZE];
  for (;;) {
    std::uint32_t type = 0;
    std::size_t got = 0;
    qv::ErrPtr w(NETIPC_WaitMessage(ep.get(), answer, sizeof answer, &type, &got));
    if (w) {
      *first_code = w->code;
      return {};
    }
    if (type != JCM_QUEUE_PATH) continue;
    std::string path;
    if (!qv::jcm::read_queue_path(answer, got, &path)) return "<malformed>";
    std::uint8_t close_msg[JCM_HEADER_SIZE];
    qv::jcm::build_close(close_msg);
    qv::ErrPtr x(NETIPC_Send(ep.get(), close_msg, sizeof close_msg, 1));
    return path;
  }
}

class InProcess : public ::testing::TestWithParam<const char*> {};

TEST_P(InProcess, AnswersTheQueueQuery) {
  qv::testing::ScopedHome home;
  Settings settings(GetParam());
  qv::jobserver::JobServer server("/srv/quorvandel/queue");
  qv::ErrPtr e(server.Open());
  ASSERT_EQ(e, nullptr);
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) server.Step(50);
  });
  std::uint32_t code = 0;
  std::string path = query_queue(&code);
  std::string again = query_queue(&code);
  stop = true;
  t.join();
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(path, "/srv/quorvandel/queue");
  EXPECT_EQ(again, path);
  EXPECT_EQ(server.QueriesAnswered(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, InProcess, ::testing::Values("TCP/IP", "TCP/IP,SPX II"));

TEST(Program, ServesUntilTerminated) {
  qv::testing::ScopedHome home;
  Settings settings("TCP/IP,SPX II");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(QV_JOBSERVER_PROGRAM, "qv-jobserver", "--queue", "/q/dir", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(std::string(line).rfind("qv-jobserver: serving /q/dir at SPX:", 0), 0u) << line;
  std::uint32_t code = 0;
  EXPECT_EQ(query_queue(&code), "/q/dir");
  EXPECT_EQ(code, 0u);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(f);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The server withdrew its publication on the way out.
  qv::netipc::EndpointPtr ep(NETIPC_Create());
  qv::ErrPtr c(NETIPC_ConnectTo(ep.get(), nullptr, "ZorJobChannel"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, NETIPC_ERR_SAP_NO_ADDRESS);
}

}  // namespace

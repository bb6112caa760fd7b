// qv-test-job-program ADDRESS-LIST OPERATION-ID INSTALLATION
//
// A job program for the tests of the job server: it registers under its
// operation id, announces an (empty) monitor address, and answers each run
// request with the result its parameter file asks for: the file's first
// line "CODE=<number>" gives the result code. Each request is logged to
// INSTALLATION/requests.log as one line "<job number> <quiet> <recipient>
// <server> <mail> <parameter file>". Any message but a run request ends it.
// A first line "PROMPT" stands for a job that asks the operator a question:
// the program tells the job server that a prompt opened (16), waits until
// the file INSTALLATION/answer exists (at most two minutes), tells it that
// the prompt closed, and ends the job with code 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/job_id.h"
#include "jobnet/channel_message.h"
#include "jobnet/net_address.h"
#include "jobnet/tli_endpoint.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strlen(argv[2]) != OPID_TEXT_LENGTH) {
    std::fprintf(stderr, "usage: qv-test-job-program ADDRESS-LIST OPERATION-ID INSTALLATION\n");
    return 2;
  }
  OPID opid{};
  std::string job_text(argv[2], JOBID_TEXT_LENGTH);
  if (ERRREC* err = JOBID_Parse(&opid.job, job_text.c_str())) {
    EH_Delete(err);
    return 2;
  }
  opid.step = static_cast<std::uint8_t>(std::atoi(argv[2] + JOBID_TEXT_LENGTH + 1));

  TliEndpoint* endpoint = NETIPC_Create();
  if (ERRREC* err = NETIPC_ConnectWithList(endpoint, std::strlen(argv[1]), argv[1], NETADDR_TEXT)) {
    EH_Delete(err);
    return 3;
  }
  std::uint8_t head[JCM_HEADER_SIZE];
  qv::jcm::build_header(head, sizeof head, &opid, JCM_REGISTER);
  std::uint8_t started[JCM_PROCESS_STARTED_SIZE];
  qv::jcm::build_process_started(started, opid, nullptr, 0);
  if (ERRREC* err = NETIPC_Send(endpoint, head, sizeof head, 1)) {
    EH_Delete(err);
    return 4;
  }
  bool first = true;
  for (;;) {
    std::uint8_t message[JCM_RUN_JOB_SIZE];
    std::uint32_t type = 0;
    std::size_t received = 0;
    if (ERRREC* err = NETIPC_WaitMessage(endpoint, message, sizeof message, &type, &received)) {
      EH_Delete(err);
      break;
    }
    qv::jcm::RunJob request;
    if (type != JCM_RUN_JOB || !qv::jcm::read_run_job(message, received, &request)) break;
    if (first) {
      EH_Delete(NETIPC_Send(endpoint, started, sizeof started, 1));
      first = false;
    }
    std::ifstream in(request.parameterPath);
    std::string line;
    std::getline(in, line);
    qv::jcm::JobResult result;
    if (line == "PROMPT") {
      std::uint8_t attention[JCM_ATTENTION_SIZE];
      qv::jcm::build_attention(attention, opid, true);
      EH_Delete(NETIPC_Send(endpoint, attention, sizeof attention, 1));
      const std::string answer = std::string(argv[3]) + "/answer";
      for (int i = 0; i < 2400 && ::access(answer.c_str(), F_OK) != 0; ++i) ::usleep(50000);
      qv::jcm::build_attention(attention, opid, false);
      EH_Delete(NETIPC_Send(endpoint, attention, sizeof attention, 1));
    }
    if (line.rfind("CODE=", 0) == 0) result.code = std::strtoul(line.c_str() + 5, nullptr, 0);
    result.flags = 1;
    std::ofstream(std::string(argv[3]) + "/requests.log", std::ios::app)
        << request.queueJobNumber << ' ' << int{request.quiet} << ' ' << request.recipient << ' '
        << request.server << ' ' << request.mail << ' ' << request.parameterPath << '\n';
    std::uint8_t answer[JCM_JOB_RESULT_SIZE];
    qv::jcm::build_job_result(answer, opid, result);
    if (ERRREC* err = NETIPC_Send(endpoint, answer, sizeof answer, 1)) {
      EH_Delete(err);
      break;
    }
  }
  NETIPC_DisconnectQuiet(endpoint);
  NETIPC_Free(endpoint);
  return 0;
}

// Fuzz target over the job-control messages a job program, the job server
// and the monitors receive (header, queue path, run request, job result,
// process list, attention) and over the job queue's entry record. The
// input's first byte chooses the reader; the rest is what arrived. Every
// message must be judged by what arrived, never by what its fields claim.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "platform/testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  // The message in a block of its own size, so that a read past it shows.
  std::vector<std::uint8_t> message(data + 1, data + size);
  const std::uint8_t* m = message.empty() ? nullptr : message.data();
  const std::size_t n = message.size();
  std::uint8_t dummy = 0;
  if (!m) m = &dummy;
  switch (data[0] % 7) {
    case 0: {
      JCM_HEADER head;
      qv::jcm::decode_header(m, n, &head);
      break;
    }
    case 1: {
      std::string path;
      qv::jcm::read_queue_path(m, n, &path);
      break;
    }
    case 2: {
      qv::jcm::RunJob job;
      qv::jcm::read_run_job(m, n, &job);
      break;
    }
    case 3: {
      qv::jcm::JobResult result;
      qv::jcm::read_job_result(m, n, &result);
      break;
    }
    case 4: {
      std::string list;
      qv::jcm::read_process_started(m, n, &list);
      break;
    }
    case 5: {
      bool open = false;
      qv::jcm::read_attention(m, n, &open);
      break;
    }
    default: {
      // A queue entry is read whole from its fixed record.
      std::vector<std::uint8_t> record(DBJOBQJOB_SIZE, 0);
      std::copy_n(message.begin(), std::min(message.size(), record.size()), record.begin());
      QJOB* job = JOBQ_NewJob(JOBQ_UTILITY);
      qv::jobq_record_to_job(record.data(), job);
      JOBQ_FreeJob(job);
      break;
    }
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  const auto add = [&seeds](std::uint8_t kind, const std::uint8_t* bytes, std::size_t n) {
    std::vector<std::uint8_t> s{kind};
    s.insert(s.end(), bytes, bytes + n);
    seeds.push_back(s);
  };
  OPID opid{};
  opid.job.number = 123456;
  opid.step = 2;
  std::uint8_t header[JCM_HEADER_SIZE];
  qv::jcm::build_query_queue(header);
  add(0, header, sizeof header);
  std::uint8_t path[JCM_QUEUE_PATH_SIZE];
  add(1, path, qv::jcm::build_queue_path(path, "/srv/quorvandel/QUEUE"));
  qv::jcm::RunJob run;
  run.parameterPath = "/srv/q/JOB00001.PRM";
  run.queueJobNumber = 7;
  run.recipient = "operator";
  run.server = "SRV";
  run.mail = "ops@example.org";
  std::uint8_t run_bytes[JCM_RUN_JOB_SIZE];
  qv::jcm::build_run_job(run_bytes, opid, run);
  add(2, run_bytes, sizeof run_bytes);
  qv::jcm::JobResult result;
  result.code = 0x170001;
  result.reportPath = "/srv/q/REPORT.TXT";
  std::uint8_t result_bytes[JCM_JOB_RESULT_SIZE];
  qv::jcm::build_job_result(result_bytes, opid, result);
  add(3, result_bytes, sizeof result_bytes);
  std::uint8_t started[JCM_PROCESS_STARTED_SIZE];
  const std::string list = "TCP:127.0.0.1:4000";
  qv::jcm::build_process_started(started, opid, reinterpret_cast<const std::uint8_t*>(list.data()),
                                 list.size());
  add(4, started, sizeof started);
  std::uint8_t attention[JCM_ATTENTION_SIZE];
  qv::jcm::build_attention(attention, opid, true);
  add(5, attention, sizeof attention);
  std::vector<std::uint8_t> record(DBJOBQJOB_SIZE, 0x41);
  add(6, record.data(), record.size());
  return seeds;
}

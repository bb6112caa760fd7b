// Where a running job listens, for the graphical programs' queued-job
// windows: the server greets every new conversation with an empty
// JCM_JOB_LOCATION (15), and answers JCM_FIND_JOB (14) with the running
// job's listening address list when the job asked about is the one that
// runs (job number and submit time), else again with an empty list.
//
// A job program takes nothing but its run request after it registered, so
// no conversation is greeted while a started program has not registered
// yet; its own conversation is never greeted.
#include <cstring>

#include "emulators/jobserver/job_server.h"
#include "foundation/error_record.h"
#include "jobnet/channel_message.h"
#include "jobnet/net_address.h"
#include "platform/byte_codec.h"

namespace qv::jobserver {

namespace {

constexpr std::size_t kLocationHead = 28;

ERRREC* send_location(NETPROV* conversation, const std::string& list) {
  std::uint8_t m[kLocationHead + JCM_ADDRESS_LIST_MAX] = {};
  qv::jcm::build_header(m, sizeof m, nullptr, JCM_JOB_LOCATION);
  // Whole entries only, as many as the message holds.
  std::size_t n = list.size() - list.size() % NETADDR_ENTRY_SIZE;
  while (n > JCM_ADDRESS_LIST_MAX) n -= NETADDR_ENTRY_SIZE;
  put_le16(m + 26, static_cast<std::uint16_t>(n));
  std::memcpy(m + kLocationHead, list.data(), n);
  return conversation->Send(m, static_cast<std::uint16_t>(kLocationHead + n), 1);
}

}  // namespace

void JobServer::AnswerFindJob(NETPROV* conversation, const JCM_HEADER& head) {
  std::string list;
  if (running_.job && !running_.ended && head.opid.job.number == running_.job->jobId.number &&
      head.opid.job.created == running_.job->jobId.created)
    list = running_.record.monitorAddress;
  EH_Delete(send_location(conversation, list));
}

void JobServer::GreetWatchers() {
  if (running_.pid > 0 && !running_.conversation && !running_.ended) return;
  for (NETPROV* c : ungreeted_) {
    bool open = false;
    for (const auto& p : conversations_) open = open || p.get() == c;
    if (open && c != running_.conversation) EH_Delete(send_location(c, std::string()));
  }
  ungreeted_.clear();
}

}  // namespace qv::jobserver

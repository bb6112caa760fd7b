#include "emulators/jobserver/job_server.h"

#include <poll.h>

#include <cerrno>

#include "foundation/memory.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"

namespace qv::jobserver {

JobServer::JobServer(std::string queue_path, std::string channel)
    : queue_path_(std::move(queue_path)), channel_(std::move(channel)) {}

JobServer::~JobServer() { Close(); }

ERRREC* JobServer::Open() {
  endpoint_.reset(NETIPC_Create());
  ERRREC* failures = nullptr;
  std::uint32_t i = 0;
  while (i < qv::netipc::provider_count(endpoint_.get())) {
    NETPROV* p = qv::netipc::provider_at(endpoint_.get(), i);
    if (ERRREC* e = p->ListenAndPublish(channel_.c_str())) {
      p->listenFailed = 1;
      EH_Append(&failures, e);
      void* removed = nullptr;
      EH_Delete(CL_Remove(endpoint_->providers, i, &removed));
      p->Destroy();
      continue;
    }
    ++i;
  }
  if (qv::netipc::provider_count(endpoint_.get()) == 0) {
    EH_Append(&failures, EH_New(NETIPC_ERR_NO_PROVIDERS, nullptr, nullptr));
    return failures;
  }
  EH_Delete(failures);
  return nullptr;
}

std::string JobServer::AddressText() const {
  if (!endpoint_) return {};
  char* text = NETIPC_BuildAddressText(endpoint_.get());
  std::string s(text);
  MEM_Free(text);
  return s;
}

void JobServer::Close() {
  conversations_.clear();
  endpoint_.reset();
}

void JobServer::Handle(NETPROV* conversation, bool* keep) {
  std::uint8_t buffer[kReceiveBufferSize];
  std::size_t received = 0;
  ERRREC* err = conversation->Receive(sizeof buffer, buffer, &received);
  if (err) {
    // A frame longer than any message served here is dropped whole; any
    // other failure means the peer is gone.
    *keep = EH_Contains(err, NETIPC_ERR_TOO_LONG) && !EH_Contains(err, NETIPC_ERR_GONE);
    EH_Delete(err);
    return;
  }
  JCM_HEADER h;
  if (!qv::jcm::decode_header(buffer, received, &h) || h.marker != JCM_MARKER) return;
  if (h.type == JCM_QUERY_QUEUE) {
    std::uint8_t answer[JCM_QUEUE_PATH_SIZE];
    std::size_t n = qv::jcm::build_queue_path(answer, queue_path_);
    if (ERRREC* s = conversation->Send(answer, static_cast<std::uint16_t>(n), 1)) {
      EH_Delete(s);
      *keep = false;
      return;
    }
    ++answered_;
  } else if (h.type == JCM_CLOSE) {
    *keep = false;
  }
}

void JobServer::Step(int timeout_ms) {
  if (!endpoint_) return;
  std::uint32_t listeners = qv::netipc::provider_count(endpoint_.get());
  std::vector<pollfd> fds;
  for (std::uint32_t i = 0; i < listeners; ++i) {
    fds.push_back({qv::netipc::provider_at(endpoint_.get(), i)->socket, POLLIN, 0});
  }
  for (const auto& c : conversations_) fds.push_back({c->socket, POLLIN, 0});
  int r = ::poll(fds.data(), fds.size(), timeout_ms);
  if (r <= 0) return;
  std::vector<qv::netipc::ProviderPtr> kept;
  for (std::size_t i = 0; i < conversations_.size(); ++i) {
    bool keep = true;
    if (fds[listeners + i].revents) {
      int pending = 0;
      ERRREC* e = conversations_[i]->Poll(&pending);
      if (e) {
        keep = false;
        EH_Delete(e);
      } else if (pending) {
        Handle(conversations_[i].get(), &keep);
      }
    }
    if (keep) kept.push_back(std::move(conversations_[i]));
  }
  conversations_ = std::move(kept);
  for (std::uint32_t i = 0; i < listeners; ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    NETPROV* l = qv::netipc::provider_at(endpoint_.get(), i);
    qv::netipc::ProviderPtr fresh(l->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
    if (ERRREC* e = l->Accept(fresh.get())) {
      EH_Delete(e);
      continue;
    }
    conversations_.push_back(std::move(fresh));
  }
}

}  // namespace qv::jobserver

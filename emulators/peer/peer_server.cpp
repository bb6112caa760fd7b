/*
 * Runs one listener and its accepted conversations from a single poll loop. Open cuts the endpoint
 * down to one provider and starts listening; after that, each Step waits once, reads the
 * conversations that have data, passes framed messages to OnMessage, accepts at most one newcomer
 * and ends with OnStep. Nothing is received between Step calls, so the owner has to keep calling
 * it. The conversation list owns its providers.
 */
#include "emulators/peer/peer_server.h"

#include <poll.h>

#include <algorithm>

#include "foundation/collection.h"
#include "foundation/memory.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"

namespace qv::emul {

// The derived part is already gone here, so OnClosed runs as the base version; a server that needs
// its own must call Close earlier.
PeerServer::~PeerServer() { Close(); }

ERRREC* PeerServer::Open() {
  endpoint_.reset(NETIPC_Create());
  // One provider only: the address text must fit the client record's field.
  while (qv::netipc::provider_count(endpoint_.get()) > 1) {
    void* removed = nullptr;
    EH_Delete(CL_Remove(endpoint_->providers, 1, &removed));
    static_cast<NETPROV*>(removed)->Destroy();
  }
  if (qv::netipc::provider_count(endpoint_.get()) == 0) {
    return EH_New(NETIPC_ERR_NO_PROVIDERS, nullptr, nullptr);
  }
  return qv::netipc::provider_at(endpoint_.get(), 0)->Listen();
}

void PeerServer::Close() {
  DropConversations();
  endpoint_.reset();
}

// OnClosed runs for the whole list before any entry is freed, so the hook still finds the other
// conversations in Peers.
void PeerServer::DropConversations() {
  for (const auto& c : conversations_) OnClosed(c.get());
  conversations_.clear();
}

std::string PeerServer::AddressText() const {
  if (!endpoint_) return {};
  char* text = NETIPC_BuildAddressText(endpoint_.get());
  std::string s(text ? text : "");
  MEM_Free(text);
  return s;
}

std::size_t PeerServer::Received(std::uint32_t type) const {
  for (const auto& [t, n] : received_)
    if (t == type) return n;
  return 0;
}

bool PeerServer::Send(NETPROV* conversation, const std::uint8_t* message, std::size_t length) {
  if (ERRREC* err = conversation->Send(message, static_cast<std::uint16_t>(length), 1)) {
    EH_Delete(err);
    return false;
  }
  return true;
}

void PeerServer::Broadcast(const std::uint8_t* message, std::size_t length) {
  for (const auto& c : conversations_) Send(c.get(), message, length);
}

void PeerServer::Inject(const std::uint8_t* bytes, std::size_t length) { Broadcast(bytes, length); }

void PeerServer::Step(int timeout_ms) {
  if (!endpoint_) return;
  NETPROV* listener = qv::netipc::provider_at(endpoint_.get(), 0);
  // Slot 0 is the listener and slot i + 1 is conversation i; newcomers are added only after the
  // loop, which keeps this mapping true.
  std::vector<pollfd> fds{{listener->socket, POLLIN, 0}};
  for (const auto& c : conversations_) fds.push_back({c->socket, POLLIN, 0});
  if (::poll(fds.data(), fds.size(), timeout_ms) > 0) {
    // Handled entries are moved out and stay null in conversations_ until the swap below, so work
    // that walks all conversations belongs in OnStep, not in OnMessage.
    std::vector<qv::netipc::ProviderPtr> kept;
    for (std::size_t i = 0; i < conversations_.size(); ++i) {
      bool keep = true;
      // A muted server leaves what arrives unread, as a hung one would.
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && !mute_) {
        NETPROV* c = conversations_[i].get();
        int pending = 0;
        if (ERRREC* e = c->Poll(&pending)) {
          EH_Delete(e);
          keep = false;
        }
        while (keep && pending) {
          std::uint8_t buffer[kReceiveBufferSize];
          std::size_t received = 0;
          if (ERRREC* e = c->Receive(sizeof buffer, buffer, &received)) {
            // An oversized message costs only itself, while any other receive error ends the
            // conversation.
            keep = EH_Contains(e, NETIPC_ERR_TOO_LONG) && !EH_Contains(e, NETIPC_ERR_GONE);
            EH_Delete(e);
            break;
          }
          JCM_HEADER h;
          // A message with a bad header or marker is skipped without being counted, and the
          // conversation stays open.
          if (qv::jcm::decode_header(buffer, received, &h) && h.marker == JCM_MARKER) {
            auto it = std::find_if(received_.begin(), received_.end(),
                                   [&](const auto& r) { return r.first == h.type; });
            if (it == received_.end()) {
              received_.emplace_back(h.type, 1);
            } else {
              ++it->second;
            }
            // A close message is counted but never reaches OnMessage.
            keep = h.type != JCM_CLOSE && OnMessage(c, h.type, buffer, received);
          }
          if (!keep) break;
          if (ERRREC* e = c->Poll(&pending)) {
            EH_Delete(e);
            keep = false;
          }
        }
      }
      if (keep) {
        kept.push_back(std::move(conversations_[i]));
      } else {
        OnClosed(conversations_[i].get());
      }
    }
    conversations_ = std::move(kept);
    if (fds[0].revents & POLLIN) {
      qv::netipc::ProviderPtr fresh(listener->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
      if (ERRREC* e = listener->Accept(fresh.get())) {
        EH_Delete(e);
      } else if (OnAccepted(fresh.get())) {
        conversations_.push_back(std::move(fresh));
      }
    }
  }
  // Runs after a time-out too, so a pushing server gets its turn without traffic.
  OnStep();
}

}  // namespace qv::emul

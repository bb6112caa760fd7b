// The listening side that the emulated servers of the suite share (the
// device server and the migration monitor): one listener on the first
// transport provider of the machine, published under no channel name (the
// console finds these servers by the address text that the job queue's
// header carries, at most 49 characters, so one provider's entry), the
// accepted conversations, and one framed message at a time handed to the
// server's OnMessage. Messages longer than the receive buffer are dropped
// whole; a conversation whose peer is gone is closed.
//
// For tests, Inject sends any bytes as one message to every conversation
// (malformed, truncated or oversized replies), and SetMute stops answering
// (a slow or hung server) while still accepting.
//
// Thread rules: one thread runs Open, Step and Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"

namespace qv::emul {

class PeerServer {
 public:
  static constexpr std::size_t kReceiveBufferSize = 1258;

  PeerServer() = default;
  virtual ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Listens on the first provider.
  [[nodiscard]] ERRREC* Open();
  // Waits at most timeout_ms for activity and handles what arrived.
  void Step(int timeout_ms);
  void Close();

  // The listener's address list in text form (one entry).
  std::string AddressText() const;
  std::size_t Conversations() const { return conversations_.size(); }
  // Messages received, by type.
  std::size_t Received(std::uint32_t type) const;

  void Inject(const std::uint8_t* bytes, std::size_t length);
  void SetMute(bool mute) { mute_ = mute; }
  // Closes every conversation and goes on listening at the same address
  // (a server whose connections broke while it kept running).
  void DropConversations();

 protected:
  // One whole message of a conversation (header checked). Return false to
  // close the conversation.
  virtual bool OnMessage(NETPROV* conversation, std::uint32_t type, const std::uint8_t* message,
                         std::size_t length) = 0;
  // Called at every step after the messages (for servers that push).
  virtual void OnStep() {}
  // Called once a new conversation is accepted, before its first message.
  // Return false to close it.
  virtual bool OnAccepted(NETPROV* /*conversation*/) { return true; }
  // Called just before a conversation is closed and freed.
  virtual void OnClosed(NETPROV* /*conversation*/) {}
  // Sends one message; false when the conversation failed.
  bool Send(NETPROV* conversation, const std::uint8_t* message, std::size_t length);
  void Broadcast(const std::uint8_t* message, std::size_t length);
  const std::vector<qv::netipc::ProviderPtr>& Peers() const { return conversations_; }

 private:
  qv::netipc::EndpointPtr endpoint_;
  std::vector<qv::netipc::ProviderPtr> conversations_;
  std::vector<std::pair<std::uint32_t, std::size_t>> received_;
  bool mute_ = false;
};

}  // namespace qv::emul

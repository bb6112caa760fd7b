/*
 * Wraps one endpoint so that a second call on a busy channel is refused. The connecting, sending,
 * receiving, waiting and polling methods hand a lambda to Call, which asks CheckIdle and then
 * brackets the NETIPC function with EnterCall and LeaveCall. Those two maintain the busy flag of
 * the object and the count of the class, so a handler run from inside a wait sees both raised.
 * Close builds on Send and tells the operator about a busy channel where the other methods return
 * an error record.
 */
#include "jobnet/tli_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "platform/byte_codec.h"

int ZQTliChannel::callsInProgress_ = 0;

namespace {
ZQTliChannel::MessageBoxHook message_box = nullptr;
}

ZQTliChannel::ZQTliChannel() : endpoint_(NETIPC_Create()) {}

// Frees the endpoint without sending JCM_CLOSE; a peer that should get one needs Close first.
ZQTliChannel::~ZQTliChannel() { NETIPC_Free(endpoint_); }

template <typename F>
ERRREC* ZQTliChannel::Call(F operation) {
  // The check comes before EnterCall, so a refused call touches neither flag nor count. Otherwise
  // its LeaveCall would clear busy_ while the outer call is still waiting.
  if (ERRREC* err = CheckIdle()) return err;
  EnterCall();
  ERRREC* err = operation();
  LeaveCall();
  return err;
}

ERRREC* ZQTliChannel::SetAddress(const char* text) {
  // Does not pass through Call, and the result is null even if no provider accepts the text, since
  // NETIPC_SetPeerAddress deletes their errors.
  NETIPC_SetPeerAddress(endpoint_, text);
  addressSet_ = 1;
  return nullptr;
}

ERRREC* ZQTliChannel::ConnectTo(const char* host, const char* channel) {
  return Call([&] {
    ERRREC* err = NETIPC_ConnectTo(endpoint_, host, channel);
    if (!err) connected_ = 1;
    return err;
  });
}

ERRREC* ZQTliChannel::ConnectWithList(std::size_t length, const void* list, int format) {
  return Call([&] {
    ERRREC* err = NETIPC_ConnectWithList(endpoint_, length, list, format);
    if (!err) connected_ = 1;
    return err;
  });
}

ERRREC* ZQTliChannel::Disconnect() {
  return Call([&] { return NETIPC_Disconnect(endpoint_); });
}

ERRREC* ZQTliChannel::Send(const void* data, std::uint16_t length, int flush) {
  return Call([&] { return NETIPC_Send(endpoint_, data, length, flush); });
}

ERRREC* ZQTliChannel::WaitMessage(void* buffer, std::size_t size, std::uint32_t* type) {
  return Call([&] {
    std::uint32_t dropped = 0;
    // The endpoint writes the type through this pointer, so a caller that passes null gets a local
    // to absorb it.
    return NETIPC_WaitMessage(endpoint_, buffer, size, type ? type : &dropped);
  });
}

ERRREC* ZQTliChannel::Receive(std::size_t size, void* buffer, std::size_t* length) {
  return Call([&] { return NETIPC_Receive(endpoint_, size, buffer, length); });
}

ERRREC* ZQTliChannel::Poll(int* pending) {
  return Call([&] { return NETIPC_Poll(endpoint_, pending); });
}

void ZQTliChannel::SetAbortCallback(NETIPC_ABORT_CALLBACK callback, void* argument) {
  NETIPC_SetAbortCallback(endpoint_, callback, argument);
}

void ZQTliChannel::EnterCall() {
  ++callsInProgress_;
  // A flag, not a depth: calls on one channel do not nest, and each EnterCall needs one LeaveCall.
  busy_ = 1;
}

void ZQTliChannel::LeaveCall() {
  --callsInProgress_;
  busy_ = 0;
}

ERRREC* ZQTliChannel::CheckIdle() {
  if (busy_) return EH_New(NETIPC_ERR_CONNECT, nullptr, "%d%d", 0, errno);
  return nullptr;
}

ERRREC* ZQTliChannel::SendClose() {
  std::uint8_t message[JCM_HEADER_SIZE];
  qv::jcm::build_close(message);
  return Send(message, JCM_HEADER_SIZE, 1);
}

ERRREC* ZQTliChannel::SendControl(void* buffer, std::uint32_t type, std::uint16_t length) {
  auto* m = static_cast<std::uint8_t*>(buffer);
  qv::put_le16(m + JCM_MARKER_OFFSET, JCM_MARKER);
  std::memset(m + JCM_OPID_OFFSET, 0, OPID_SIZE);
  qv::put_le32(m + JCM_TYPE_OFFSET, type);
  // The reserved bytes are zero on the wire, whatever the buffer held there.
  std::memset(m + JCM_RESERVED_OFFSET, 0, JCM_HEADER_SIZE - JCM_RESERVED_OFFSET);
  return Send(m, length, 1);
}

int ZQTliChannel::Close() {
  // Tests the endpoint's own pointer, so a channel that never connected sends nothing and returns
  // 1.
  if (endpoint_->connected && !busy_) {
    ERRREC* err = SendClose();
    if (!err && !busy_) {
      // The quiet disconnect bypasses Call, so it is bracketed by hand to stay visible in the flag
      // and the count.
      EnterCall();
      NETIPC_DisconnectQuiet(endpoint_);
      LeaveCall();
    }
    // A failed send is dropped and the result is still 1: a peer that cannot be reached does not
    // hold the channel open.
    EH_Delete(err);
  }
  if (busy_) {
    ReportCallInProgress();
    return 0;
  }
  return 1;
}

int ZQTliChannel::AnyCallInProgress() { return callsInProgress_ > 0; }

void ZQTliChannel::ReportCallInProgress() {
  if (message_box) {
    message_box(kCallInProgressText);
  } else {
    std::fprintf(stderr, "%s\n", kCallInProgressText);
  }
}

ZQTliChannel::MessageBoxHook ZQTliChannel::SetMessageBoxHook(MessageBoxHook hook) {
  // The previous hook is returned so that the caller can put it back later.
  MessageBoxHook old = message_box;
  message_box = hook;
  return old;
}

// The channel class: forwarding, the guard against re-entry, and the polite
// close.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_channel.h"
#include "net_test_support.h"
#include "platform/byte_codec.h"

namespace {

using namespace qvt;
using qv::netipc::ProviderPtr;

// A hook is a plain function pointer and can capture nothing, so the texts it receives are
// gathered in this global; SetUp empties it so that no test sees the messages of an earlier one.
std::vector<std::string> shown;
void show(const char* text) { shown.push_back(text); }

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    shown.clear();
    old_ = ZQTliChannel::SetMessageBoxHook(show);
    listener_.reset(NETPROV_NewTcp());
    Err e(listener_->Listen());
    ASSERT_EQ(e, nullptr);
    // The list holds one binary entry: the 4-byte tag followed by the 18 address bytes, 22 bytes
    // in all.
    list_.assign({'T', 'C', 'P', ':'});
    list_.insert(list_.end(), listener_->ownAddress, listener_->ownAddress + 18);
  }
  void TearDown() override { ZQTliChannel::SetMessageBoxHook(old_); }

  // Both ends run on one thread: the connect returns before Accept is called, because a listening
  // TCP socket completes the handshake into its queue.
  void Connect(ZQTliChannel& ch) {
    Err e(ch.ConnectWithList(list_.size(), list_.data(), NETADDR_BINARY));
    ASSERT_EQ(e, nullptr) << describe(e.get());
    conn_.reset(NETPROV_NewTcp());
    Err a(listener_->Accept(conn_.get()));
    ASSERT_EQ(a, nullptr) << describe(a.get());
  }

  // Declared first, so it is constructed before the providers and destroyed after them.
  NetHome home_;
  ProviderPtr listener_, conn_;
  Bytes list_;
  ZQTliChannel::MessageBoxHook old_ = nullptr;
};

// Carries the channel and its peer into the handler and the observations back out. close_result
// starts at -1, which Close never returns, so a handler that did not run cannot look like a
// refusal.
struct Reentry {
  ZQTliChannel* channel;
  NETPROV* peer;
  int calls = 0;
  std::uint32_t send_code = 0;
  int close_result = -1;
  int busy_seen = 0;
};

// Runs from the wait loop as a window handler would: it tries the channel
// while its wait is in progress, then lets the peer send.
ERRREC* handler(void* arg) {
  auto* r = static_cast<Reentry*>(arg);
  // The handler runs after each empty poll; acting on the first run alone keeps the peer to one
  // reply and the operator to one message.
  if (r->calls++ == 0) {
    r->busy_seen = r->channel->IsBusy() && ZQTliChannel::AnyCallInProgress();
    std::uint8_t m[22];
    qv::jcm::build_close(m);
    ERRREC* e = r->channel->Send(m, 22, 1);
    r->send_code = e ? e->code : 0;
    EH_Delete(e);
    r->close_result = r->channel->Close();
    // This frame ends the wait: the next poll after the handler returns finds it pending.
    Bytes reply = message(JCM_JOB_STATUS, 40);
    EH_Delete(r->peer->Send(reply.data(), 40, 1));
  }
  // Null means go on waiting; an error record would be returned by WaitMessage as its own result.
  return nullptr;
}

TEST_F(Channel, CallsWhileAWaitRunsAreRefusedAndTheWaitGoesOn) {
  ZQTliChannel ch;
  Connect(ch);
  Reentry r{&ch, conn_.get()};
  ch.SetAbortCallback(handler, &r);
  std::uint8_t buf[64];
  std::uint32_t type = 0;
  // The first poll finds nothing, so the wait sleeps 500 ms and runs the handler. The poll after
  // that finds the 40-byte reply, which leaves the last 24 of the 64 buffer bytes cleared.
  Err w(ch.WaitMessage(buf, sizeof buf, &type));
  ASSERT_EQ(w, nullptr) << describe(w.get());
  EXPECT_EQ(type, JCM_JOB_STATUS);
  EXPECT_EQ(r.busy_seen, 1);
  EXPECT_EQ(r.send_code, NETIPC_ERR_CONNECT) << "NETIPC-5 for the refused call";
  EXPECT_EQ(r.close_result, 0);
  // One text for two refused calls: Send answers with an error record, while Close tells the
  // operator.
  EXPECT_EQ(shown, std::vector<std::string>{"A TLI call is still in progress."});
  EXPECT_FALSE(ch.IsBusy());
  EXPECT_FALSE(ZQTliChannel::AnyCallInProgress());
  // Nothing of the refused calls reached the peer: the first frame it gets
  // is the close below.
  EXPECT_EQ(ch.Close(), 1);
  std::uint8_t got[64];
  std::size_t n = 0;
  Err rc(conn_->Receive(sizeof got, got, &n));
  ASSERT_EQ(rc, nullptr) << describe(rc.get());
  ASSERT_EQ(n, 22u);
  EXPECT_EQ(qv::get_le32(got + 14), JCM_CLOSE);
}

TEST_F(Channel, CloseOnANeverConnectedChannelSendsNothing) {
  ZQTliChannel ch;
  EXPECT_EQ(ch.Close(), 1);
  EXPECT_TRUE(shown.empty());
}

TEST_F(Channel, CountsCallsOfEveryChannel) {
  ZQTliChannel a, b;
  a.EnterCall();
  b.EnterCall();
  EXPECT_TRUE(ZQTliChannel::AnyCallInProgress());
  // The count goes from 2 to 1 here, so the class still reports a call although this channel is
  // idle.
  a.LeaveCall();
  EXPECT_TRUE(ZQTliChannel::AnyCallInProgress());
  b.LeaveCall();
  EXPECT_FALSE(ZQTliChannel::AnyCallInProgress());
}

TEST_F(Channel, SendControlWritesTheHeaderIntoTheCallersBuffer) {
  // Whatever the caller's buffer held, the whole header goes out as the
  // header is: marker, zero id, type and zero reserved bytes; what follows
  // it (a payload of the caller's) goes as the caller wrote it.
  for (std::uint16_t length : {std::uint16_t{JCM_HEADER_SIZE}, std::uint16_t{30}}) {
    SCOPED_TRACE(length);
    ZQTliChannel ch;
    Connect(ch);
    std::uint8_t m[30];
    // A non-zero fill makes any header byte that SendControl fails to write visible at the peer.
    for (auto& c : m) c = 0xAA;
    Err e(ch.SendControl(m, JCM_CANCEL, length));
    ASSERT_EQ(e, nullptr);
    std::uint8_t got[64];
    std::size_t n = 0;
    Err r(conn_->Receive(sizeof got, got, &n));
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(n, length);
    EXPECT_EQ(qv::get_le16(got), 1);
    EXPECT_EQ(Bytes(got + 2, got + 14), Bytes(12, 0));
    EXPECT_EQ(qv::get_le32(got + 14), JCM_CANCEL);
    EXPECT_EQ(Bytes(got + 18, got + 22), Bytes(4, 0)) << "no garbage in the reserved bytes";
    // Length 22 gives an empty payload, length 30 gives 8 bytes of 0xAA.
    EXPECT_EQ(Bytes(got + 22, got + n), Bytes(n - 22, 0xAA)) << "the payload is the caller's";
    EXPECT_EQ(Bytes(m + 18, m + 22), Bytes(4, 0)) << "written into the caller's buffer";
  }
}

TEST_F(Channel, SetAddressThenConnectWithoutNames) {
  ZQTliChannel ch;
  qv::netaddr::Ptr own(NETADDR_NewTcp(18, listener_->ownAddress, NETADDR_BINARY));
  std::string text = "TCP:" + std::string(own->GetText());
  Err s(ch.SetAddress(text.c_str()));
  ASSERT_EQ(s, nullptr);
  // With neither host nor channel name, the connect has to use the address stored by SetAddress.
  Err c(ch.ConnectTo(nullptr, nullptr));
  ASSERT_EQ(c, nullptr) << describe(c.get());
  EXPECT_TRUE(ch.IsConnected());
  // Starts at 1 so that the 0 expected below must have been written by Poll.
  int pending = 1;
  Err p(ch.Poll(&pending));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pending, 0);
}

}  // namespace

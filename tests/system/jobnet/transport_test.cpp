// The transport between two processes on loopback: the process under test
// uses the endpoint; a forked peer speaks raw bytes, so every byte of the
// framing is checked.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/tests/fake_time.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tests/net_test_support.h"
#include "jobnet/tli_endpoint.h"
#include "platform/byte_codec.h"
#include "platform/net/socket_ops.h"

namespace {

using namespace qvt;
using qv::netipc::EndpointPtr;
using qv::netipc::ProviderPtr;

// A TCP listener of this process whose socket the forked peer accepts on,
// and a client endpoint connected to it.
class Loopback : public ::testing::Test {
 protected:
  // The socket listens before any peer is forked, so the child inherits a descriptor it can accept
  // on. The address list gets a single entry: the 4 tag bytes "TCP:" and the 18 bytes of
  // ownAddress, 22 in all. Nothing connects until a test calls Start.
  void SetUp() override {
    listener_.reset(NETPROV_NewTcp());
    Err e(listener_->Listen());
    ASSERT_EQ(e, nullptr) << describe(e.get());
    list_.assign({'T', 'C', 'P', ':'});
    list_.insert(list_.end(), listener_->ownAddress, listener_->ownAddress + 18);
  }

  // Starts the raw peer (it accepts first) and connects the endpoint.
  void Start(std::function<bool(int fd, int control)> peer) {
    // The descriptor is copied out so that the lambda need not capture the fixture. The fork comes
    // before the endpoint exists, so the child holds no copy of the client socket; such a copy
    // would keep the connection open after this process has closed its end, and the peer would not
    // see the end of the stream.
    int lfd = listener_->socket;
    peer_ = std::make_unique<Peer>([lfd, peer](int control) {
      int fd = raw_accept(lfd);
      if (fd < 0) return false;
      bool ok = peer(fd, control);
      close(fd);
      return ok;
    });
    ep_.reset(NETIPC_Create());
    Err e(NETIPC_ConnectWithList(ep_.get(), list_.size(), list_.data(), NETADDR_BINARY));
    ASSERT_EQ(e, nullptr) << describe(e.get());
  }

  // The peer's function runs in another process, where a failed gtest check would not count in
  // this one. It therefore returns a bool, which join() hands over here. By then the peer has also
  // closed its end of the connection.
  bool PeerOk() { return peer_->join(); }

  // Polls until a frame is pending or an error comes (at most ~10 s).
  ERRREC* PollUntilPending(int* pending) {
    // When the time runs out this returns null with *pending still 0, just as for a quiet
    // connection. Callers therefore have to check the flag as well as the error.
    for (int i = 0; i < 1000; ++i) {
      if (ERRREC* e = NETIPC_Poll(ep_.get(), pending)) return e;
      if (*pending) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

  // Members are destroyed in reverse order of declaration, so the endpoint goes first and the home
  // last, after everything that was created under it.
  NetHome home_;
  ProviderPtr listener_;
  Bytes list_;
  std::unique_ptr<Peer> peer_;  // joined after the endpoint has closed
  EndpointPtr ep_;
};

// A last argument of 0 buffers the piece, and 1 ends the frame and sends it. The peer expects 42
// bytes: the length 40 as two little-endian bytes {40, 0}, then 30 letters and 10 digits with no
// second length between them.
TEST_F(Loopback, GatheredSendLeavesAsOneFrame) {
  Start([](int fd, int) {
    Bytes got;
    if (!raw_recv(fd, 42, &got)) return false;
    Bytes want = {40, 0};
    for (int i = 0; i < 30; ++i) want.push_back(static_cast<std::uint8_t>('a' + i % 26));
    for (int i = 0; i < 10; ++i) want.push_back(static_cast<std::uint8_t>('0' + i));
    return got == want;
  });
  Bytes first, last;
  for (int i = 0; i < 30; ++i) first.push_back(static_cast<std::uint8_t>('a' + i % 26));
  for (int i = 0; i < 10; ++i) last.push_back(static_cast<std::uint8_t>('0' + i));
  Err a(NETIPC_Send(ep_.get(), first.data(), 30, 0));
  ASSERT_EQ(a, nullptr);
  Err b(NETIPC_Send(ep_.get(), last.data(), 10, 1));
  ASSERT_EQ(b, nullptr) << describe(b.get());
  EXPECT_TRUE(PeerOk());
}

// 8000 + 200 bytes do not fit, so the second piece is refused as a whole while the first stays
// buffered. The final 5 bytes then make a frame of 8005. Behind the two length bytes the ones
// occupy got[2] to got[8001], and got[8002] must be 3; a 2 there would mean that part of the
// refused piece was kept.
TEST_F(Loopback, FullSendBufferRefusesAndKeepsWhatItHolds) {
  Start([](int fd, int) {
    Bytes got;
    if (!raw_recv(fd, 2 + 8005, &got)) return false;
    return qv::get_le16(got.data()) == 8005 && got[2] == 1 && got[8001] == 1 && got[8002] == 3;
  });
  Bytes big(8000, 1), more(200, 2), tail(5, 3);
  Err a(NETIPC_Send(ep_.get(), big.data(), 8000, 0));
  ASSERT_EQ(a, nullptr);
  Err b(NETIPC_Send(ep_.get(), more.data(), 200, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->code, NETIPC_ERR_SEND);
  ASSERT_EQ(b->packedCount, 2);
  EXPECT_EQ(b->packedArgs[0].i, ep_->connected->socket);
  // The second argument carries an errno value when a send fails for a system reason. Here the
  // buffer refused the piece before any socket call, so it is 0.
  EXPECT_EQ(b->packedArgs[1].i, 0);
  Err c(NETIPC_Send(ep_.get(), tail.data(), 5, 1));
  ASSERT_EQ(c, nullptr);
  EXPECT_TRUE(PeerOk());
}

// 65535 is the largest value that the 16-bit length can hold. This single final send is far longer
// than the send buffer, so the buffer's limit applies to buffered pieces and not to the send that
// ends a frame.
TEST_F(Loopback, LongestFrameGoesAndALongerOneIsRefusedWhole) {
  Start([](int fd, int) {
    Bytes got;
    if (!raw_recv(fd, 2 + 65535, &got)) return false;
    if (qv::get_le16(got.data()) != 65535 || got[2] != 7 || got.back() != 7) return false;
    if (!raw_recv(fd, 2 + 3, &got)) return false;  // the refused frame left nothing
    return got == Bytes({3, 0, 9, 9, 9});
  });
  Bytes longest(65535, 7);
  Err a(NETIPC_Send(ep_.get(), longest.data(), 65535, 1));
  ASSERT_EQ(a, nullptr) << describe(a.get());
  Bytes ten(10, 8), rest(65530, 8);
  Err b(NETIPC_Send(ep_.get(), ten.data(), 10, 0));
  ASSERT_EQ(b, nullptr);
  // 10 + 65530 = 65540, five more than the length can express. Unlike a full buffer, this refusal
  // also drops the 10 bytes buffered before it: the peer finds the 3-byte frame directly behind
  // the longest one, with no eights in between.
  Err c(NETIPC_Send(ep_.get(), rest.data(), 65530, 1));
  ASSERT_NE(c, nullptr) << "65540 bytes cannot be framed";
  EXPECT_EQ(c->code, NETIPC_ERR_SEND);
  EXPECT_EQ(c->packedArgs[1].i, EMSGSIZE);
  Bytes small(3, 9);
  Err d(NETIPC_Send(ep_.get(), small.data(), 3, 1));
  ASSERT_EQ(d, nullptr);
  EXPECT_TRUE(PeerOk());
}

// A frame of 2000 bytes meets a buffer of 1258. Its body must still be taken off the stream, or
// the next read would take body bytes for a length. The error carries the buffer size and a text
// with the socket and the frame's length, and got is set from 99 to 0.
TEST_F(Loopback, FrameLargerThanTheBufferIsDiscardedAndTheNextIsRead) {
  Start([](int fd, int) {
    return raw_send(fd, frame(message(JCM_JOB_STATUS, 2000))) &&
           raw_send(fd, frame(message(JCM_CURRENT_FILE, 50)));
  });
  std::vector<std::uint8_t> buf(1258);
  std::size_t got = 99;
  Err a(NETIPC_Receive(ep_.get(), buf.size(), buf.data(), &got));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, NETIPC_ERR_TOO_LONG);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(a->packedCount, 2);
  EXPECT_EQ(a->packedArgs[0].i, 1258);
  std::string text = "T_RCV: FH: " + std::to_string(ep_->connected->socket) + " Length: 2000";
  EXPECT_STREQ(a->packedArgs[1].s, text.c_str());
  Err b(NETIPC_Receive(ep_.get(), buf.size(), buf.data(), &got));
  ASSERT_EQ(b, nullptr) << describe(b.get());
  EXPECT_EQ(got, 50u);
  // The message type is a little-endian 32-bit value at offset 14 of the body, so this shows that
  // the second frame was read from its true start.
  EXPECT_EQ(qv::get_le32(buf.data() + 14), JCM_CURRENT_FILE);
  EXPECT_TRUE(PeerOk());
}

// The peer waits for a token so that the receive buffer is already small when the first byte is
// sent. A body of 60000 bytes cannot then lie in the socket all at once, and a read that waited
// for the whole body to arrive there would not end.
TEST_F(Loopback, BodyLargerThanTheSocketsReceiveBufferIsStillReceived) {
  Start([](int fd, int control) {
    return wait_token(control) && raw_send(fd, frame(message(JCM_ALERT_RECORD, 60000)));
  });
  int small = 4096;
  ASSERT_EQ(setsockopt(ep_->connected->socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  send_token(peer_->control());
  std::vector<std::uint8_t> buf(65535);
  std::uint32_t type = 0;
  std::size_t got = 0;
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(a, nullptr) << describe(a.get());
  EXPECT_EQ(type, JCM_ALERT_RECORD);
  EXPECT_EQ(got, 60000u);
  // The test message holds its index modulo 256 in the bytes behind the header: 59999 - 234 * 256
  // = 95. A correct last byte shows that the body was not cut or shifted.
  EXPECT_EQ(buf[59999], static_cast<std::uint8_t>(59999));
  EXPECT_TRUE(PeerOk());
}

// The frame is 302 bytes long and goes out in parts of 1, 99 and 202 bytes. Tokens keep both
// processes in step: the peer reports each part as sent and waits before the next, so each poll
// meets a known state of the stream.
TEST_F(Loopback, PollReadsLengthAndBodyOnlyWhenTheyHaveArrived) {
  Start([](int fd, int control) {
    Bytes f = frame(message(JCM_JOB_STATUS, 300));
    return raw_send(fd, Bytes(f.begin(), f.begin() + 1)) && send_token(control) &&
           wait_token(control) && raw_send(fd, Bytes(f.begin() + 1, f.begin() + 100)) &&
           send_token(control) && wait_token(control) &&
           raw_send(fd, Bytes(f.begin() + 100, f.end())) && send_token(control);
  });
  // Starting at 1 makes the first check meaningful, since a poll that left the flag alone would
  // fail it.
  int pending = 1;
  ASSERT_TRUE(wait_token(peer_->control()));
  Err a(NETIPC_Poll(ep_.get(), &pending));
  ASSERT_EQ(a, nullptr);
  EXPECT_EQ(pending, 0) << "one byte of the length is no frame";
  ASSERT_TRUE(send_token(peer_->control()));
  ASSERT_TRUE(wait_token(peer_->control()));
  Err b(NETIPC_Poll(ep_.get(), &pending));
  ASSERT_EQ(b, nullptr);
  EXPECT_EQ(pending, 0) << "the body has not all arrived";
  ASSERT_TRUE(send_token(peer_->control()));
  ASSERT_TRUE(wait_token(peer_->control()));
  // The token says that the peer has written the rest, not that one poll will find all of it, so
  // this step retries. The two earlier polls need no retry because 0 is the right answer however
  // much of their part has arrived.
  Err c(PollUntilPending(&pending));
  ASSERT_EQ(c, nullptr) << describe(c.get());
  ASSERT_EQ(pending, 1);
  std::vector<std::uint8_t> buf(400);
  std::size_t got = 0;
  Err d(NETIPC_Receive(ep_.get(), buf.size(), buf.data(), &got));
  ASSERT_EQ(d, nullptr);
  EXPECT_EQ(got, 300u);
  EXPECT_EQ(buf[299], static_cast<std::uint8_t>(299));
  EXPECT_TRUE(PeerOk());
}

// With a length of 0 the frame is complete once its two length bytes are read, and no byte remains
// in the socket to announce it. The endpoint has to remember it across polls. The peer stays
// connected until the last token, so the final poll meets a quiet connection and not a closed one.
TEST_F(Loopback, AnEmptyFrameStaysPendingUntilReceived) {
  Start([](int fd, int control) {
    return raw_send(fd, Bytes{0, 0}) && send_token(control) && wait_token(control);
  });
  ASSERT_TRUE(wait_token(peer_->control()));
  int pending = 0;
  Err a(PollUntilPending(&pending));
  ASSERT_EQ(a, nullptr) << describe(a.get());
  ASSERT_EQ(pending, 1);
  for (int again = 0; again < 2; ++again) {
    pending = 0;
    Err b(NETIPC_Poll(ep_.get(), &pending));
    ASSERT_EQ(b, nullptr) << describe(b.get());
    EXPECT_EQ(pending, 1) << "poll " << again + 2;
  }
  std::uint8_t buf[8];
  std::size_t got = 99;
  Err c(NETIPC_Receive(ep_.get(), sizeof buf, buf, &got));
  ASSERT_EQ(c, nullptr) << describe(c.get());
  EXPECT_EQ(got, 0u);
  Err d(NETIPC_Poll(ep_.get(), &pending));
  ASSERT_EQ(d, nullptr);
  EXPECT_EQ(pending, 0);
  ASSERT_TRUE(send_token(peer_->control()));
  EXPECT_TRUE(PeerOk());
}

// The three ways to read from an endpoint; each has to report a connection lost inside a frame
// with the same code.
enum class ReadBy { kPoll, kWait, kReceive };

class BrokenPeer : public Loopback, public ::testing::WithParamInterface<ReadBy> {};

// The frame is 102 bytes long, of which 40 are sent: the length and 38 of the 100 body bytes.
// Joining the peer before reading makes sure that it has closed, so the reads find the partial
// body and then the end of the stream.
TEST_P(BrokenPeer, MidFrameCloseIsReportedAsGone) {
  Start([](int fd, int) {
    Bytes f = frame(message(JCM_JOB_STATUS, 100));
    return raw_send(fd, Bytes(f.begin(), f.begin() + 40));  // then close
  });
  ASSERT_TRUE(PeerOk());
  std::vector<std::uint8_t> buf(200);
  Err e;
  switch (GetParam()) {
    case ReadBy::kPoll: {
      int pending = 0;
      e.reset(PollUntilPending(&pending));
      EXPECT_EQ(pending, 0);
      break;
    }
    case ReadBy::kWait: {
      std::uint32_t type = 0;
      e.reset(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
      break;
    }
    case ReadBy::kReceive: {
      std::size_t got = 0;
      e.reset(NETIPC_Receive(ep_.get(), buf.size(), buf.data(), &got));
      EXPECT_EQ(got, 0u);
      break;
    }
  }
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, NETIPC_ERR_GONE) << describe(e.get());
}

INSTANTIATE_TEST_SUITE_P(Reads, BrokenPeer,
                         ::testing::Values(ReadBy::kPoll, ReadBy::kWait, ReadBy::kReceive));

// Sends pass at most 3 bytes a call and receives 1, so even the two length bytes arrive in
// separate reads. The limits are put in place after Start, which leaves the connect and the forked
// peer on the normal socket calls.
TEST_F(Loopback, ShortReadsAndPartialSendsKeepFramesWhole) {
  qv::net::SocketFaults f;
  f.max_send_chunk = 3;
  f.max_recv_chunk = 1;
  qv::net::FaultSocketOps faults(qv::net::socket_ops(), f);
  Start([](int fd, int) {
    // Echo two frames back.
    for (int i = 0; i < 2; ++i) {
      Bytes len, body;
      if (!raw_recv(fd, 2, &len) || !raw_recv(fd, qv::get_le16(len.data()), &body)) return false;
      if (!raw_send(fd, frame(body))) return false;
    }
    return true;
  });
  qv::net::ScopedSocketOps use(faults);
  Bytes head = message(JCM_JOB_STATUS, 30), tail(10, 0x5A), big = message(JCM_ALERT, 300);
  Err a(NETIPC_Send(ep_.get(), head.data(), 30, 0));
  Err b(NETIPC_Send(ep_.get(), tail.data(), 10, 1));
  Err c(NETIPC_Send(ep_.get(), big.data(), 300, 1));
  ASSERT_EQ(b, nullptr) << describe(b.get());
  ASSERT_EQ(c, nullptr) << describe(c.get());
  // The two frames take 2 + 40 + 2 + 300 = 344 bytes. At 3 bytes a call that needs at least 115
  // sends; the integer division gives 114 as the lower bound.
  EXPECT_GE(faults.send_calls(), (2u + 40 + 2 + 300) / 3) << "sends were cut short";
  std::vector<std::uint8_t> buf(512);
  std::uint32_t type = 0;
  std::size_t got = 0;
  Err d(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(d, nullptr) << describe(d.get());
  EXPECT_EQ(type, JCM_JOB_STATUS);
  ASSERT_EQ(got, 40u);
  EXPECT_EQ(Bytes(buf.begin() + 30, buf.begin() + 40), tail);
  Err e(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(e, nullptr) << describe(e.get());
  EXPECT_EQ(type, JCM_ALERT);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 300), big);
  EXPECT_TRUE(PeerOk());
}

// A peer that sends many small frames back to back, each length apart from
// its body as the transport itself writes them: every frame is reported by
// the poll and received whole, in order, however many the socket holds.
TEST_F(Loopback, ThousandsOfSmallFramesBackToBackAreEachPolledAndReceived) {
  // Bodies run from 26 to 425 bytes. 26 is the least that can hold the frame's number, a 4-byte
  // value at offset 22, and 425 fits well into the 1051-byte receive buffer.
  constexpr std::uint32_t kFrames = 5000;
  Start([](int fd, int control) {
    if (!wait_token(control)) return false;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      Bytes body = message(JCM_JOB_STATUS, 26 + i % 400);
      qv::put_le32(body.data() + 22, i);
      Bytes f = frame(body);
      if (!raw_send(fd, Bytes(f.begin(), f.begin() + 2)) ||
          !raw_send(fd, Bytes(f.begin() + 2, f.end())))
        return false;
    }
    return true;
  });
  // A small receive buffer fills with a few segments.
  int small = 4096;
  ASSERT_EQ(setsockopt(ep_->connected->socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  send_token(peer_->control());
  std::vector<std::uint8_t> buf(1051);
  std::uint32_t received = 0;
  bool in_order = true;
  // The deadline turns a lost frame into a wrong count at the end instead of a test that hangs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received < kFrames && std::chrono::steady_clock::now() < until) {
    int pending = 0;
    Err p(NETIPC_Poll(ep_.get(), &pending));
    ASSERT_EQ(p, nullptr) << describe(p.get()) << " after " << received;
    if (!pending) {
      // The pause ends as soon as bytes arrive and lasts at most 10 ms, so the loop neither spins
      // nor depends on new bytes coming in before it polls again.
      pollfd fd{ep_->connected->socket, POLLIN, 0};
      ::poll(&fd, 1, 10);
      continue;
    }
    std::size_t got = 0;
    Err r(NETIPC_Receive(ep_.get(), buf.size(), buf.data(), &got));
    ASSERT_EQ(r, nullptr) << describe(r.get()) << " after " << received;
    // The expected length follows from the count: frame 5 has 31 bytes and frame 400 is back at
    // 26. A frame lost, merged or read from the wrong place shows up here or in the number checked
    // next.
    ASSERT_EQ(got, 26 + received % 400) << "frame " << received;
    in_order = in_order && qv::get_le32(buf.data() + 22) == received;
    ++received;
  }
  EXPECT_EQ(received, kFrames);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(PeerOk());
}

// The send breaks off after 5 of its 32 bytes, which is why the peer reads just 5 before it
// answers. The receive breaks off after 10 of the answer's 42. The peer then keeps the connection
// open, so both errors come from the injected faults and not from a real close.
TEST_F(Loopback, FailingSocketLayerErrorsSurface) {
  Start([](int fd, int control) {
    Bytes got;
    raw_recv(fd, 5, &got);
    return raw_send(fd, frame(message(JCM_JOB_STATUS, 40))) && wait_token(control);
  });
  qv::net::SocketFaults f;
  f.fail_send_after = 5;
  f.send_errno = ECONNRESET;
  f.fail_recv_after = 10;
  f.recv_errno = ECONNRESET;
  qv::net::FaultSocketOps faults(qv::net::socket_ops(), f);
  qv::net::ScopedSocketOps use(faults);
  Bytes m = message(JCM_JOB_STATUS, 30);
  Err a(NETIPC_Send(ep_.get(), m.data(), 30, 1));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, NETIPC_ERR_SEND);
  EXPECT_EQ(a->packedArgs[1].i, ECONNRESET);
  std::vector<std::uint8_t> buf(100);
  std::uint32_t type = 0;
  Err b(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  ASSERT_NE(b, nullptr);
  // The failed receive yields a chain of two errors, the socket error first and the lost
  // connection behind it; comparing the whole list also checks their order.
  EXPECT_EQ(codes(b.get()), (std::vector<std::uint32_t>{NETIPC_ERR_RECV, NETIPC_ERR_GONE}))
      << describe(b.get());
  send_token(peer_->control());
  EXPECT_TRUE(PeerOk());
}

// The first frame is 22 bytes long but carries marker 0 where 1 is expected, and the error reports
// both values. The second is too short to have a marker at all and gets the same code. Each
// refused frame is used up, so the third one is read normally.
TEST_F(Loopback, MarkerAndLengthAreCheckedBeforeTheType) {
  Start([](int fd, int) {
    return raw_send(fd, frame(message(JCM_QUEUE_PATH, 22, 0))) &&
           raw_send(fd, frame(message(JCM_QUEUE_PATH, 10))) &&
           raw_send(fd, frame(message(JCM_QUEUE_PATH, 30)));
  });
  std::vector<std::uint8_t> buf(64, 0xEE);
  std::uint32_t type = 0;
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, NETIPC_ERR_MARKER);
  EXPECT_EQ(a->packedArgs[0].i, 0);
  EXPECT_EQ(a->packedArgs[1].i, 1);
  Err b(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  ASSERT_NE(b, nullptr) << "10 bytes hold no header";
  EXPECT_EQ(b->code, NETIPC_ERR_MARKER);
  std::size_t got = 0;
  Err c(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(c, nullptr) << describe(c.get());
  EXPECT_EQ(type, JCM_QUEUE_PATH);
  EXPECT_EQ(got, 30u);
  // The buffer began as 64 bytes of 0xEE. After a 30-byte message the remaining 34 must be zero,
  // so the wait clears what the message does not fill.
  EXPECT_EQ(Bytes(buf.begin() + 30, buf.end()), Bytes(34, 0)) << "no stale bytes behind";
  EXPECT_TRUE(PeerOk());
}

struct AbortState {
  int calls = 0;
};

// A non-null result ends the wait, and NETIPC_WaitMessage returns that same error to its caller,
// who then has to free it.
ERRREC* abort_now(void* arg) {
  ++static_cast<AbortState*>(arg)->calls;
  return EH_New(EH_Code(106, 2), nullptr, nullptr);
}

// The callback under test is registered with a null argument and so has no state of its own to
// count in; the counter is global for that reason.
std::atomic<int> g_argumentless_calls{0};

ERRREC* count_argumentless(void*) {
  ++g_argumentless_calls;
  return nullptr;
}

// The peer sends nothing and holds the connection until its token comes. With the fake clock the
// pause is recorded instead of spent. One sleep and one call show the order: the wait pauses first
// and then asks the callback, whose error ends it.
TEST_F(Loopback, AbortCallbackEndsAWaitOnASilentConnection) {
  Start([](int, int control) { return wait_token(control); });
  AbortState st;
  NETIPC_SetAbortCallback(ep_.get(), abort_now, &st);
  std::vector<std::uint8_t> buf(64);
  std::uint32_t type = 0;
  qv::testing::FakeTime time;
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, EH_Code(106, 2));
  EXPECT_EQ(st.calls, 1);
  EXPECT_EQ(time.sleeps(), std::vector<std::uint32_t>{NETIPC_WAIT_SLEEP_MS});
  send_token(peer_->control());
  EXPECT_TRUE(PeerOk());
}

TEST_F(Loopback, AbortCallbackWithoutArgumentIsNeverCalled) {
  Start([](int fd, int control) {
    wait_token(control);
    return raw_send(fd, frame(message(JCM_ELAPSED, 26)));
  });
  g_argumentless_calls = 0;
  NETIPC_SetAbortCallback(ep_.get(), count_argumentless, nullptr);
  // The peer answers only once the wait has paused, where a callback with
  // an argument would be called.
  qv::testing::FakeTime time;
  const int control = peer_->control();
  bool sent = false;
  // The first pause releases the peer, and the flag keeps later pauses from sending more tokens.
  // The hook refers to local variables, so it is removed again right after the wait.
  time.on_sleep([&](std::uint32_t) {
    if (!sent) send_token(control);
    sent = true;
  });
  std::vector<std::uint8_t> buf(64);
  std::uint32_t type = 0;
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  time.on_sleep(nullptr);
  ASSERT_EQ(a, nullptr) << describe(a.get());
  EXPECT_EQ(type, JCM_ELAPSED);
  // This makes the zero count below meaningful: the wait did reach a pause, the point at which a
  // callback with an argument is called.
  EXPECT_TRUE(sent);
  EXPECT_EQ(g_argumentless_calls.load(), 0);
  EXPECT_TRUE(PeerOk());
}

// The outputs start at 7 to show that a failing receive and a failing poll still set them to 0, so
// a caller does not act on a stale length or flag.
TEST(Endpoint, NotConnectedIsAnErrorForEveryTransfer) {
  NetHome home;
  EndpointPtr ep(NETIPC_Create());
  std::uint8_t buf[32] = {};
  std::size_t got = 7;
  int pending = 7;
  std::uint32_t type = 0;
  Err a(NETIPC_Send(ep.get(), buf, 22, 1));
  Err b(NETIPC_Receive(ep.get(), sizeof buf, buf, &got));
  Err c(NETIPC_Poll(ep.get(), &pending));
  Err d(NETIPC_WaitMessage(ep.get(), buf, sizeof buf, &type));
  for (const Err* e : {&a, &b, &c, &d}) {
    ASSERT_NE(*e, nullptr);
    EXPECT_EQ((*e)->code, NETIPC_ERR_NOT_CONNECTED);
  }
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(pending, 0);
  Err f(NETIPC_Disconnect(ep.get()));
  EXPECT_EQ(f, nullptr) << "disconnecting nothing succeeds";
}

// The peer succeeds when its read of one byte fails, that is, when the stream ends with nothing on
// it. The message sent after the disconnect must therefore be refused without a byte going out.
TEST_F(Loopback, DisconnectedEndpointSendsNothing) {
  Start([](int fd, int) {
    Bytes got;
    return !raw_recv(fd, 1, &got);  // nothing arrives before the end
  });
  Err a(NETIPC_Disconnect(ep_.get()));
  ASSERT_EQ(a, nullptr);
  std::uint8_t m[22] = {1};
  Err b(NETIPC_Send(ep_.get(), m, 22, 1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->code, NETIPC_ERR_NOT_CONNECTED);
  EXPECT_TRUE(PeerOk());
}

}  // namespace

namespace {

// The send buffer holds at most 8191 bytes: a buffered send that would
// bring the fill to 8192 is refused and buffers nothing.
struct BufferCase {
  std::uint16_t first;   // buffered first
  std::uint16_t second;  // buffered next, kept only when accepted
  bool accepted;
};

class SendBufferEdge : public Loopback, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(SendBufferEdge, FillReachingTheBufferSizeIsRefused) {
  const BufferCase c = GetParam();
  // The expected body has to be complete before Start, because the lambda takes a copy of it into
  // the forked process. After a refusal it holds the first piece and the closing 3, so {8000, 192}
  // gives 8001 bytes and {0, 8192} just one.
  Bytes want(c.first, 1);
  if (c.accepted) want.insert(want.end(), c.second, 2);
  want.push_back(3);
  Start([want](int fd, int) {
    Bytes got;
    if (!raw_recv(fd, 2 + want.size(), &got)) return false;
    return qv::get_le16(got.data()) == want.size() && Bytes(got.begin() + 2, got.end()) == want;
  });
  Bytes first(c.first, 1), second(c.second, 2), tail(1, 3);
  Err a(NETIPC_Send(ep_.get(), first.data(), c.first, 0));
  ASSERT_EQ(a, nullptr);
  Err b(NETIPC_Send(ep_.get(), second.data(), c.second, 0));
  if (c.accepted) {
    EXPECT_EQ(b, nullptr) << describe(b.get());
  } else {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->code, NETIPC_ERR_SEND);
  }
  // The closing byte ends the frame and is accepted even when the buffer is at its limit: with
  // {8000, 191} it brings the frame to 8192 bytes.
  Err d(NETIPC_Send(ep_.get(), tail.data(), 1, 1));
  ASSERT_EQ(d, nullptr) << describe(d.get());
  EXPECT_TRUE(PeerOk());
}

// The pairs put the sum on either side of the limit: 8000 + 191 = 8191 is kept and 8000 + 192 =
// 8192 is not. The pairs with a zero show that an empty piece is accepted, even by a buffer
// already filled to 8191.
INSTANTIATE_TEST_SUITE_P(Fills, SendBufferEdge,
                         ::testing::Values(BufferCase{8000, 191, true},
                                           BufferCase{8000, 192, false}, BufferCase{0, 8191, true},
                                           BufferCase{0, 8192, false}, BufferCase{8191, 0, true},
                                           BufferCase{1, 8191, false}));

// A frame exactly as long as the receive buffer is read; one byte longer is
// discarded with NETIPC-18, and the next frame is read normally either way.
struct ReceiveCase {
  std::size_t buffer;
  std::size_t body;
  bool fits;
};

class ReceiveBufferEdge : public Loopback, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveBufferEdge, FrameOfTheBufferSizeFitsAndOneMoreIsDiscarded) {
  const ReceiveCase c = GetParam();
  Start([c](int fd, int) {
    return raw_send(fd, frame(message(JCM_JOB_STATUS, c.body))) &&
           raw_send(fd, frame(message(JCM_CURRENT_FILE, 30)));
  });
  // Eight extra bytes of 0xEE lie behind the size that is passed to the receive, so a write past
  // that size changes buf[c.buffer] without leaving the vector.
  std::vector<std::uint8_t> buf(c.buffer + 8, 0xEE);
  std::size_t got = 99;
  Err a(NETIPC_Receive(ep_.get(), c.buffer, buf.data(), &got));
  if (c.fits) {
    ASSERT_EQ(a, nullptr) << describe(a.get());
    EXPECT_EQ(got, c.body);
    EXPECT_EQ(qv::get_le32(buf.data() + 14), JCM_JOB_STATUS);
  } else {
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(codes(a.get()), std::vector<std::uint32_t>{NETIPC_ERR_TOO_LONG});
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(buf[c.buffer], 0xEE) << "nothing is written behind the buffer";
  Err b(NETIPC_Receive(ep_.get(), c.buffer, buf.data(), &got));
  ASSERT_EQ(b, nullptr) << describe(b.get());
  EXPECT_EQ(got, 30u);
  EXPECT_EQ(qv::get_le32(buf.data() + 14), JCM_CURRENT_FILE);
  EXPECT_TRUE(PeerOk());
}

// 65535 has no partner that is one byte longer, since the 16-bit length cannot express such a
// frame.
INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveBufferEdge,
                         ::testing::Values(ReceiveCase{100, 100, true},
                                           ReceiveCase{100, 101, false},
                                           ReceiveCase{1047, 1047, true},
                                           ReceiveCase{1047, 1048, false},
                                           ReceiveCase{65535, 65535, true}));

}  // namespace

namespace {

// A frame longer than the socket's receive buffer whose peer stalls in the
// middle: polls take in what has come and report nothing pending, so a wait
// stays abortable; once the rest comes the whole frame is received.
ERRREC* abort_at_once(void*) { return EH_New(EH_Code(NETIPC_MODULE, 99), nullptr, nullptr); }

// This looks for up to 10 ms without reading, so the token stays in the channel for the wait_token
// that follows.
bool token_waiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10) == 1;
}

// The first part is 30002 bytes, the length and half of the body; the other 30000 follow after a
// token. The stall therefore falls inside the body, at a point the test controls.
TEST_F(Loopback, LongFrameStalledMidBodyNeverBlocksAPoll) {
  Start([](int fd, int control) {
    Bytes f = frame(message(JCM_ALERT_RECORD, 60000));
    return wait_token(control) && raw_send(fd, Bytes(f.begin(), f.begin() + 30002)) &&
           send_token(control) && wait_token(control) &&
           raw_send(fd, Bytes(f.begin() + 30002, f.end()));
  });
  int small = 4096;
  ASSERT_EQ(setsockopt(ep_->connected->socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(send_token(peer_->control()));
  int pending = 0;
  bool sent = false;
  // The polls have to empty the small socket buffer, or the peer could stay stuck in its send and
  // not report. Each round waits up to 10 ms for the token, which limits the loop to about 20
  // seconds.
  for (int i = 0; i < 2000 && !sent; ++i) {
    Err e(NETIPC_Poll(ep_.get(), &pending));
    ASSERT_EQ(e, nullptr) << describe(e.get());
    ASSERT_EQ(pending, 0) << "half a frame is not pending";
    sent = token_waiting(peer_->control());
  }
  ASSERT_TRUE(sent) << "the peer could send its first half";
  ASSERT_TRUE(wait_token(peer_->control()));
  Err p(NETIPC_Poll(ep_.get(), &pending));
  ASSERT_EQ(p, nullptr) << describe(p.get());
  EXPECT_EQ(pending, 0);

  std::vector<std::uint8_t> buf(65535);
  std::uint32_t type = 0;
  // The value does not matter, but the pointer must not be null, because a callback registered
  // without an argument is not called.
  int argument = 1;
  NETIPC_SetAbortCallback(ep_.get(), abort_at_once, &argument);
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, EH_Code(NETIPC_MODULE, 99)) << "the wait was aborted, not stuck";

  // With the callback removed, the second wait can run until the rest has arrived. It has to
  // continue from the bytes already taken in; the aborted wait must not have dropped or restarted
  // the frame.
  NETIPC_SetAbortCallback(ep_.get(), nullptr, nullptr);
  ASSERT_TRUE(send_token(peer_->control()));
  std::size_t got = 0;
  Err w(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(w, nullptr) << describe(w.get());
  EXPECT_EQ(type, JCM_ALERT_RECORD);
  ASSERT_EQ(got, 60000u);
  // Each byte behind the 22-byte header is compared with its index, so a gap or a repeated stretch
  // where the two halves join would be found at its exact place.
  for (std::size_t i = 22; i < got; ++i) {
    ASSERT_EQ(buf[i], static_cast<std::uint8_t>(i)) << "byte " << i;
  }
  EXPECT_TRUE(PeerOk());
}

}  // namespace

namespace {

// A long frame taken in by polls and then found too long for the caller's
// buffer is discarded whole; the next frame starts clean.
TEST_F(Loopback, LongFrameTakenInByPollsIsDiscardedWholeWhenTooLong) {
  // The 60000 bytes cannot fit in the small socket buffer, so part of the body is already inside
  // the endpoint when the 1258-byte limit is applied. The discard has to cover both that part and
  // whatever is still to come, or the 40-byte frame behind it would be read from a wrong start.
  Start([](int fd, int control) {
    return wait_token(control) && raw_send(fd, frame(message(JCM_ALERT_RECORD, 60000))) &&
           raw_send(fd, frame(message(JCM_CURRENT_FILE, 40)));
  });
  int small = 4096;
  ASSERT_EQ(setsockopt(ep_->connected->socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(send_token(peer_->control()));
  std::vector<std::uint8_t> buf(1258);
  std::uint32_t type = 0;
  std::size_t got = 0;
  Err a(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->code, NETIPC_ERR_TOO_LONG) << describe(a.get());
  Err b(NETIPC_WaitMessage(ep_.get(), buf.data(), buf.size(), &type, &got));
  ASSERT_EQ(b, nullptr) << describe(b.get());
  EXPECT_EQ(type, JCM_CURRENT_FILE);
  EXPECT_EQ(got, 40u);
  EXPECT_TRUE(PeerOk());
}

}  // namespace

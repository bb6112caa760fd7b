// Registration, sending to oneself, dispatch by handle, the peer rule and the
// program table.
#include "platform/hestgate/hestgate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "platform/os/local_pipe.h"
#include "platform/testing/scoped_home.h"

namespace {

// The two results start at -1, which is no HG_ value, so a call that was not made cannot pass for
// HG_OK.
struct Received {
  std::uint16_t sender = 0, code = 0;
  std::string data;
  int query = -1, recv = -1;
};

// Reads a message the way a program should: the query gives the length, the buffer is made to fit,
// and the receive fills it and removes the message. With length 0 the buffer may be a null
// pointer, which the receive accepts for a message without data.
class Window : public HGNotifyWindow {
 public:
  void OnHestgateMessage(std::uint32_t handle) override {
    Received r;
    std::uint16_t length = 0;
    std::uint32_t value = 7;
    r.query = DLL_QueryMessage(handle, &r.sender, &value, &r.code, &length);
    std::vector<char> buffer(length);
    r.recv = DLL_RecvMessage(handle, &r.sender, &value, &r.code, &length, buffer.data());
    r.data.assign(buffer.begin(), buffer.end());
    got.push_back(r);
  }
  std::vector<Received> got;
};

TEST(Hestgate, RegisterOnceAndDeliverByHandle) {
  // Gives the test a home of its own, so its pipe cannot meet that of a running program.
  qv::testing::ScopedHome home;
  Window w;
  EXPECT_EQ(DLL_IsAppRegistered(6), 0);
  ASSERT_EQ(DLL_RegisterApp(6, &w), HG_OK);
  EXPECT_EQ(DLL_IsAppRegistered(6), 1);
  // The same process asking twice is refused just as a second copy would be.
  EXPECT_EQ(DLL_RegisterApp(6, &w), HG_ALREADY_RUNNING);
  EXPECT_EQ(DLL_RegisterApp(0, &w), HG_BAD_ID);

  // Sender and receiver are the same thread. This works because the connection and its bytes wait
  // in the socket until they are collected, so the send does not wait for a reader.
  EXPECT_EQ(DLL_SendMessage(6, 6, 1, 0, nullptr), HG_OK);
  // The five bytes are the characters C, colon, backslash, Q and V. No terminating zero travels,
  // and the window takes the end from the length.
  EXPECT_EQ(DLL_SendMessage(2, 6, 200, 5, "C:\\QV"), HG_OK);
  EXPECT_EQ(DLL_AreMessagesPending(6, 0), 2);
  // The count just before has already read both connections into the queue, and dispatch must
  // still hand them over, in the order they were sent.
  EXPECT_EQ(DLL_DispatchMessages(6), 2);
  ASSERT_EQ(w.got.size(), 2u);
  EXPECT_EQ(w.got[0].sender, 6);
  EXPECT_EQ(w.got[0].code, 1);
  EXPECT_EQ(w.got[0].data, "");
  EXPECT_EQ(w.got[1].sender, 2);
  EXPECT_EQ(w.got[1].code, 200);
  EXPECT_EQ(w.got[1].data, "C:\\QV");
  EXPECT_EQ(w.got[1].query, HG_OK);
  EXPECT_EQ(w.got[1].recv, HG_OK);
  EXPECT_EQ(DLL_AreMessagesPending(6, 0), 0);
  // Null result pointers are allowed, and an unknown handle is reported before they would matter.
  EXPECT_EQ(DLL_QueryMessage(12345, nullptr, nullptr, nullptr, nullptr), HG_BAD_HANDLE);

  EXPECT_EQ(DLL_DeregisterApp(6), HG_OK);
  EXPECT_EQ(DLL_DeregisterApp(6), HG_NOT_REGISTERED);
  EXPECT_EQ(DLL_IsAppRegistered(6), 0);
  // After deregistering, asking for pending messages gives 0, not an error code.
  EXPECT_EQ(DLL_AreMessagesPending(6, 0), 0);
}

// The event loop watches the registration's descriptor and dispatches when
// it turns readable.
TEST(Hestgate, TheDescriptorIsReadableWhileAMessageWaits) {
  qv::testing::ScopedHome home;
  Window w;
  EXPECT_EQ(DLL_GetMessageDescriptor(6), -1);
  ASSERT_EQ(DLL_RegisterApp(6, &w), HG_OK);
  const int fd = DLL_GetMessageDescriptor(6);
  ASSERT_GE(fd, 0);
  auto readable = [fd] {
    pollfd p{fd, POLLIN, 0};
    // A timeout of 0 only looks at the present state, so the checks cannot hang.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable());
  ASSERT_EQ(DLL_SendMessage(2, 6, 1, 0, nullptr), HG_OK);
  EXPECT_TRUE(readable());
  EXPECT_EQ(DLL_DispatchMessages(6), 1);
  // Dispatch has accepted the one waiting connection, so the descriptor turns quiet again. An
  // event loop relying on it would otherwise spin.
  EXPECT_FALSE(readable());
  EXPECT_EQ(DLL_DeregisterApp(6), HG_OK);
  EXPECT_EQ(DLL_GetMessageDescriptor(6), -1);
}

TEST(Hestgate, MalformedConnectionsAreDropped) {
  qv::testing::ScopedHome home;
  Window w;
  ASSERT_EQ(DLL_RegisterApp(2, &w), HG_OK);
  // A header for another receiver, then one cut short.
  const std::uint8_t wrong[8] = {6, 0, 3, 0, 1, 0, 0, 0};
  // Little-endian: sender 6, receiver 2, code 1, length 10. The ten data bytes never come, since
  // the connection is closed after the header; the other header is complete but names receiver 3.
  const std::uint8_t cut[8] = {6, 0, 2, 0, 1, 0, 10, 0};
  for (const std::uint8_t* bytes : {wrong, cut}) {
    int fd = qv::os::pipe_connect("hestgate.2");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qv::os::write_all(fd, bytes, 8), 0);
    ::close(fd);
  }
  // A proper message behind the two bad connections must still arrive, which shows that they are
  // skipped and do not end the reading.
  EXPECT_EQ(DLL_SendMessage(6, 2, 1, 0, nullptr), HG_OK);
  EXPECT_EQ(DLL_DispatchMessages(2), 1);
  ASSERT_EQ(w.got.size(), 1u);
  EXPECT_EQ(w.got[0].sender, 6);
  DLL_DeregisterApp(2);
}

TEST(Hestgate, OnlyTheSameUserMaySend) {
  struct Case {
    uid_t uid;
    // The last case is worked out at run time, because the test itself may be running under user
    // id 65534.
    bool allowed;
  } cases[] = {{::geteuid(), true}, {::geteuid() + 1, false}, {65534, ::geteuid() == 65534}};
  for (const Case& c : cases) {
    // The process id and group are filler; the rule looks at the user id alone.
    qv::os::PeerCredentials peer{1, c.uid, ::getegid()};
    EXPECT_EQ(qv::hestgate::peer_allowed(peer), c.allowed) << c.uid;
  }
}

TEST(Hestgate, ProgramTableAndStartFailures) {
  qv::testing::ScopedHome home;
  ASSERT_TRUE(std::filesystem::create_directories(home.sub("config")));
  // The stream is a temporary, so the file is closed and complete at the end of this statement,
  // before program_path reads it.
  std::ofstream(home.sub("config/hestgate.ini"))
      << "[Programs]\n3 = " << home.sub("no-such-program")
      << "\n4 = /bin/false\n5 = false\n7 = /bin/false --any-argument\n";
  EXPECT_EQ(qv::hestgate::program_path(3), home.sub("no-such-program"));
  EXPECT_TRUE(qv::hestgate::program_path(1).empty());
  // The file has no entry for 6, so the built-in name is used. Its directory depends on where the
  // test runs, hence the check of the last part alone.
  const std::string own = qv::hestgate::program_path(6);
  EXPECT_EQ(own.substr(own.rfind('/') + 1), "quendar");
  EXPECT_EQ(DLL_SendMessage(6, 1, 1, 0, nullptr), HG_NOT_FOUND);
  EXPECT_EQ(DLL_SendMessage(6, 3, 1, 0, nullptr), HG_NO_EXECUTABLE);
  // /bin/false starts and ends at once without registering. The early exit is noticed, so this
  // does not take the full start wait.
  EXPECT_EQ(DLL_SendMessage(6, 4, 1, 0, nullptr), HG_START_FAILED);
  EXPECT_EQ(DLL_SendMessage(6, 0, 1, 0, nullptr), HG_BAD_ID);
  // A name without a path is not looked up along PATH, and a command line
  // is one file name (no shell splits it).
  EXPECT_TRUE(qv::hestgate::program_path(5).empty());
  EXPECT_EQ(DLL_SendMessage(6, 5, 1, 0, nullptr), HG_NOT_FOUND);
  EXPECT_EQ(DLL_SendMessage(6, 7, 1, 0, nullptr), HG_NO_EXECUTABLE);
}

}  // namespace

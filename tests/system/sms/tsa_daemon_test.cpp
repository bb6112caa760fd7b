// Sessions, logins, scans and restores of the storage-management client
// against the agent daemon qv-tsa, started as its own process on loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobnet/sms_resource.h"
#include "jobnet/sms_session.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/remote_tsa.h"
#include "platform/sms/tsa_errors.h"
#include "platform/sms/tsa_wire.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;

constexpr const char* kTsaName = "LOOPHOST.QVTSA";
constexpr const char* kSecret = "daemon-secret";

using qv::testing::run_program;

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.sub("root");
    std::filesystem::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/docs/a.txt") << "alpha";
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-resource", "HOME", root_}), 0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--names", kTsaName, "LOOPHOST"}), 0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-user", "backup"}, std::string(kSecret) + "\n"),
              0);
    ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--add-resource", "BAD/NAME", root_}), 1);
    // Enrolled, the agent and this installation speak over the encrypted
    // link only.
    if (Encrypted()) {
      ASSERT_EQ(run_program({QV_TSA_PROGRAM, "--enrol", kTsaName}), 0);
    }
    // The daemon says where it listens once it is published.
    ASSERT_TRUE(daemon_.Start({QV_TSA_PROGRAM}));
    const std::string line = daemon_.firstLine;
    ASSERT_NE(line.find("on port"), std::string::npos) << line;
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(' ') + 1)));
    old_ = set_tsa_provider(&provider_);
    session_ = XJSM_NewSession(nullptr);
  }

  void TearDown() override {
    XJSM_FreeSession(session_);
    set_tsa_provider(old_);
    EXPECT_EQ(daemon_.Stop(), 0);
  }

  static bool has(ERRREC* chain, std::uint32_t code) { return XJSM_ChainHas(chain, code); }
  virtual bool Encrypted() const { return false; }

  qv::testing::ScopedHome home_;
  std::string root_;
  qv::testing::Daemon daemon_;
  std::uint16_t port_ = 0;
  RemoteTsaProvider provider_;
  TsaProvider* old_ = nullptr;
  SMSESSION* session_ = nullptr;
};

// The same over the clear and the encrypted link.
class DaemonOverLink : public Daemon, public ::testing::WithParamInterface<bool> {
 protected:
  bool Encrypted() const override { return GetParam(); }
};

TEST_P(DaemonOverLink, SessionLoginScanAndRestoreOverLoopback) {
  CL* tsas = nullptr;
  ERRREC* listed = XJSM_ListTsas(session_, "LOOPHOST*", &tsas);
  ASSERT_EQ(listed, nullptr) << std::hex << listed->code;
  char name[XJSM_TSA_SIZE];
  ASSERT_EQ(CL_Get(tsas, 0, name), nullptr);
  EXPECT_STREQ(name, kTsaName);
  CL_Delete(tsas);

  SMTSACONN* conn = nullptr;
  ASSERT_EQ(XJSM_OpenTsa(session_, "LOOPHOST", &conn), nullptr) << "resolved through the listing";
  ERRREC* e = XJSM_ConnectTargetService(conn, "LOOPHOST", "backup", "wrong");
  EXPECT_TRUE(has(e, static_cast<std::uint32_t>(kTsaErrLoginFailed)));
  EXPECT_TRUE(has(e, XJSM_ERR_LOGIN));
  EH_Delete(e);
  e = XJSM_ConnectTargetService(conn, "LOOPHOST", "intruder", kSecret);
  EXPECT_TRUE(has(e, XJSM_ERR_LOGIN));
  EH_Delete(e);
  ASSERT_EQ(XJSM_ConnectTargetService(conn, "LOOPHOST", "backup", kSecret), nullptr);
  SMTSCONN* r = nullptr;
  ASSERT_EQ(XJSM_OpenResource(conn, "home", &r), nullptr);
  XJSM_RESOURCE_INFO info{};
  float share = -1;
  ASSERT_EQ(XJSM_GetResourceInfo(r, &info, &share), nullptr);
  EXPECT_LE(info.free_blocks, info.total_blocks);
  EXPECT_GE(share, 0.0f);
  EXPECT_LE(share, 100.0f);

  // A restore through the daemon: a directory and a file in it.
  SMTSA* tsa = conn->tsa;
  std::uint8_t* dir_names = build_fs_name_list("HOME", {"restored"}, true);
  std::uint32_t dh = 0;
  ASSERT_EQ(XJSM_TsaOpenDataSetForRestore(tsa, 0, dir_names, 2 | 0x80, &dh), 0);
  std::free(dir_names);
  std::uint8_t header[64];
  std::uint8_t* cur = header;
  std::size_t room = sizeof header;
  SMDF_PutSyncField(&cur, &room, 0x0C);
  std::uint8_t one = 1;
  SMDF_PutField(&cur, &room, 0x50, 1, &one);
  ASSERT_EQ(XJSM_TsaWriteDataSet(tsa, dh, static_cast<std::uint32_t>(cur - header), header), 0);
  std::uint32_t fh = 0;
  ASSERT_EQ(XJSM_TsaOpenDataSetForRestore(tsa, dh, nullptr, 1, &fh), 0);
  // Larger than the frames that make the daemon read ahead of its agent.
  std::string body((3u << 20) + 5, 'q');
  std::vector<std::uint8_t> stream(body.size() + 64);
  cur = stream.data();
  room = stream.size();
  SMDF_PutField(&cur, &room, 18, 12, "VOL:file.bin");
  SMDF_PutField(&cur, &room, kFsDataField, body.size(), body.data());
  ASSERT_EQ(
      XJSM_TsaWriteDataSet(tsa, fh, static_cast<std::uint32_t>(cur - stream.data()), stream.data()),
      0);
  ASSERT_EQ(XJSM_TsaCloseDataSet(tsa, &fh), 0);
  ASSERT_EQ(XJSM_TsaCloseDataSet(tsa, &dh), 0);
  std::ifstream in(root_ + "/restored/file.bin", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), body);

  // A name that tries to leave the resource is refused by the daemon. The
  // open waits in the client for the data set's bytes and travels with
  // them, so the refusal comes with the close; nothing is made.
  std::uint8_t* escape = build_fs_name_list("HOME", {"..", "x"}, false);
  std::uint32_t h = 0;
  EXPECT_EQ(XJSM_TsaOpenDataSetForRestore(tsa, 0, escape, 1, &h), 0);
  std::free(escape);
  std::vector<std::uint8_t> small(64);
  cur = small.data();
  room = small.size();
  SMDF_PutField(&cur, &room, kFsDataField, 6, "escape");
  EXPECT_EQ(
      XJSM_TsaWriteDataSet(tsa, h, static_cast<std::uint32_t>(cur - small.data()), small.data()),
      0);
  EXPECT_EQ(XJSM_TsaCloseDataSet(tsa, &h), kTsaErrBadName);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/../x"));
  // The same for a larger file, whose open goes on with its first bytes
  // without waiting for its answer: the refusal comes with the close.
  escape = build_fs_name_list("HOME", {"..", "y"}, false);
  EXPECT_EQ(XJSM_TsaOpenDataSetForRestore(tsa, 0, escape, 1, &h), 0);
  std::free(escape);
  EXPECT_EQ(
      XJSM_TsaWriteDataSet(tsa, h, static_cast<std::uint32_t>(cur - small.data()), small.data()),
      0);
  EXPECT_EQ(XJSM_TsaWriteDataSet(tsa, h, static_cast<std::uint32_t>(stream.size()), stream.data()),
            0);
  EXPECT_EQ(XJSM_TsaCloseDataSet(tsa, &h), kTsaErrBadName);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/../y"));

  std::vector<std::string> paths;
  SMDATASET* d = nullptr;
  e = XJSM_ScanFirstUsable(r, &d);
  while (!e) {
    PATH* p = nullptr;
    ASSERT_EQ(XJSM_GetDataSetName(d, kFsNameSpace, &p), nullptr);
    paths.push_back(PATH_GetPathText(p));
    PATH_Delete(p);
    e = XJSM_ScanNextUsable(r, &d);
  }
  EXPECT_TRUE(has(e, XJSM_ERR_NO_DATA_SET));
  EH_Delete(e);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/docs", "/docs/a.txt", "/restored",
                                             "/restored/file.bin"}));
  EXPECT_EQ(XJSM_CloseResource(session_, r), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Link, DaemonOverLink, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Encrypted" : "Clear";
                         });

TEST_F(Daemon, WrongAgentAndMalformedFramesAreRefused) {
  std::int32_t code = 0;
  RemoteTsa wrong({"OTHER.QVTSA", "127.0.0.1", port_}, &code);
  EXPECT_EQ(code, kTsaErrUnreachable);
  // A frame longer than the limit is refused; the daemon serves on.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::uint8_t huge[4];
  qv::put_le32(huge, 0xFFFFFFF0u);
  ASSERT_EQ(send(fd, huge, 4, MSG_NOSIGNAL), 4);
  char c;
  EXPECT_LE(recv(fd, &c, 1, 0), 0) << "the daemon drops the connection";
  close(fd);
  RemoteTsa right({kTsaName, "127.0.0.1", port_}, &code);
  ASSERT_EQ(code, 0);
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(right.ListTSResources(&chain), kTsaErrNotLoggedIn);
  std::vector<std::uint8_t> pw(2 + 3 + std::strlen(kSecret), 0);
  qv::put_le16(pw.data(), static_cast<std::uint16_t>(std::strlen(kSecret)));
  std::memcpy(pw.data() + 2, kSecret, std::strlen(kSecret));
  EXPECT_EQ(right.ConnectToTargetService("LOOPHOST", "backup", pw.data()), 0);
}

// A client that speaks to the daemon frame by frame: a frame is its u32
// length and its body; each receive is bounded by 10 s.
class Frames {
 public:
  explicit Frames(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval bound{10, 0};
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) == 0;
  }
  ~Frames() {
    if (fd_ >= 0) close(fd_);
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  static WireWriter op(TsaOp o) {
    WireWriter w;
    w.u16(static_cast<std::uint16_t>(o));
    return w;
  }
  // The frames of the requests, in one send; false when it failed.
  bool send_all(const std::vector<WireWriter>& requests) {
    std::vector<std::uint8_t> f;
    for (const WireWriter& w : requests) {
      const std::size_t at = f.size();
      f.resize(at + 4);
      qv::put_le32(f.data() + at, static_cast<std::uint32_t>(w.bytes().size()));
      f.insert(f.end(), w.bytes().begin(), w.bytes().end());
    }
    std::size_t sent = 0;
    while (sent < f.size()) {
      const ssize_t n = ::send(fd_, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void send(const WireWriter& w) { EXPECT_TRUE(send_all({w})); }
  // The next answer's body; empty when the connection ended.
  std::vector<std::uint8_t> reply() {
    std::vector<std::uint8_t> len = receive(4);
    if (len.size() != 4) return {};
    return receive(qv::get_le32(len.data()));
  }
  // The hello to name and the login of backup; whether both succeeded, and
  // the features the hello's answer told.
  bool greet(const char* name, const char* secret, std::uint32_t* features) {
    WireWriter hello = op(TsaOp::kHello);
    hello.text(name);
    send(hello);
    std::vector<std::uint8_t> r = reply();
    if (r.size() != 8 || qv::get_le32(r.data()) != 0) return false;
    *features = qv::get_le32(r.data() + 4);
    WireWriter login = op(TsaOp::kConnectToTargetService);
    login.text("LOOPHOST").text("backup").text(secret);
    send(login);
    r = reply();
    return connected_ && r.size() == 4 && qv::get_le32(r.data()) == 0;
  }

 private:
  std::vector<std::uint8_t> receive(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::size_t at = 0;
    while (at < n) {
      const ssize_t got = recv(fd_, b.data() + at, n - at, 0);
      if (got <= 0) return {};
      at += static_cast<std::size_t>(got);
    }
    return b;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// Closes answered later, spoken frame by frame to qv-tsa: the agent tells
// in its hello that it takes them; they get no answer in their turn, while
// the requests of a client that does not use them (kOpenWriteClose) are
// answered as ever; kTakeClosed gives their codes in the order they came,
// each its own (made, refused, an unknown handle, a malformed request).
TEST_F(Daemon, ClosesSentLaterAreAnsweredInTheirOrderByTakeClosed) {
  Frames link(port_);
  std::uint32_t features = 0;
  ASSERT_TRUE(link.greet(kTsaName, kSecret, &features));
  EXPECT_EQ(features, kLinkLastOpened | kLinkClosesLater);
  std::vector<std::uint8_t> r;

  // A file's stream: its data field.
  const auto stream = [](const std::string& data) {
    std::vector<std::uint8_t> b(data.size() + 32);
    std::uint8_t* cur = b.data();
    std::size_t room = b.size();
    SMDF_PutField(&cur, &room, kFsDataField, data.size(), data.data());
    b.resize(static_cast<std::size_t>(cur - b.data()));
    return b;
  };
  const auto open_write_close = [&](TsaOp o, const std::vector<std::string>& components,
                                    std::uint32_t mode, const std::string& data) {
    std::uint8_t* names = build_fs_name_list("HOME", components, false);
    WireWriter w = Frames::op(o);
    w.u32(0).names(names).u32(mode);
    std::free(names);
    const std::vector<std::uint8_t> b = stream(data);
    w.block(b.data(), b.size());
    link.send(w);
  };
  struct Case {
    const char* what;
    std::vector<std::string> components;  // empty: a close of a handle
    std::uint32_t mode;
    std::int32_t answer;
  };
  const Case cases[] = {
      {"a new file", {"later0"}, 1, 0},
      {"another", {"later1"}, 1, 0},
      {"create-only onto an existing file", {"docs", "a.txt"}, 2, kTsaErrExists},
      {"a name that leaves the resource", {"..", "out"}, 1, kTsaErrBadName},
      {"a close of a handle the agent never gave", {}, 0, kTsaErrBadHandle},
      {"a close without its handle", {}, 1, kTsaErrProtocol},
      {"a file after them", {"later2"}, 1, 0},
  };
  for (const Case& k : cases) {
    if (!k.components.empty()) {
      open_write_close(TsaOp::kOpenWriteCloseLater, k.components, k.mode, k.what);
    } else {
      WireWriter w = Frames::op(TsaOp::kCloseDataSetLater);
      if (k.mode == 0) w.u32(4242);
      link.send(w);
    }
  }
  // A client that closes as before is answered in its turn: this is the
  // first answer since the login.
  open_write_close(TsaOp::kOpenWriteClose, {"in-turn"}, 1, "answered now");
  r = link.reply();
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(qv::get_le32(r.data()), 0u);
  EXPECT_EQ(qv::get_le32(r.data() + 4), 0u) << "written";
  EXPECT_EQ(qv::get_le32(r.data() + 8), 0u) << "closed";
  WireWriter take = Frames::op(TsaOp::kTakeClosed);
  take.u16(1);
  link.send(take);
  r = link.reply();
  ASSERT_EQ(r.size(), 8u + 4 * std::size(cases));
  EXPECT_EQ(qv::get_le32(r.data()), 0u);
  ASSERT_EQ(qv::get_le32(r.data() + 4), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<std::int32_t>(qv::get_le32(r.data() + 8 + 4 * i)), cases[i].answer)
        << cases[i].what;
  }
  link.send(take);
  r = link.reply();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(qv::get_le32(r.data() + 4), 0u) << "each answered once";
  const std::pair<const char*, const char*> made[] = {{"later0", "a new file"},
                                                      {"later1", "another"},
                                                      {"later2", "a file after them"},
                                                      {"in-turn", "answered now"}};
  for (const auto& [f, data] : made) {
    std::ifstream in(root_ + "/" + f, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), data) << f;
  }
  std::ifstream kept(root_ + "/docs/a.txt");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "alpha");
  EXPECT_FALSE(std::filesystem::exists(root_ + "/../out"));
}

// A client that leaves more closes unanswered than the bound is dropped;
// up to the bound it is served, and the daemon serves others on.
TEST_F(Daemon, AClientLeavingTooManyClosesUnansweredIsDropped) {
  Frames link(port_);
  std::uint32_t features = 0;
  ASSERT_TRUE(link.greet(kTsaName, kSecret, &features));
  WireWriter close_later = Frames::op(TsaOp::kCloseDataSetLater);
  close_later.u32(4242);  // a handle the agent never gave
  std::vector<WireWriter> closes(kMaxClosesUnanswered, close_later);
  WireWriter take = Frames::op(TsaOp::kTakeClosed);
  take.u16(1);
  closes.push_back(take);
  ASSERT_TRUE(link.send_all(closes));
  std::vector<std::uint8_t> r = link.reply();
  ASSERT_EQ(r.size(), 8 + 4 * kMaxClosesUnanswered) << "served up to the bound";
  EXPECT_EQ(qv::get_le32(r.data() + 4), kMaxClosesUnanswered);
  EXPECT_EQ(static_cast<std::int32_t>(qv::get_le32(r.data() + 8)), kTsaErrBadHandle);
  closes.pop_back();
  closes.push_back(close_later);
  closes.push_back(take);
  link.send_all(closes);  // the daemon may drop it before it has all of them
  EXPECT_TRUE(link.reply().empty()) << "dropped beyond the bound";
  std::int32_t code = 0;
  RemoteTsa other({kTsaName, "127.0.0.1", port_}, &code);
  ASSERT_EQ(code, 0);
  std::vector<std::uint8_t> pw(2 + 3 + std::strlen(kSecret), 0);
  qv::put_le16(pw.data(), static_cast<std::uint16_t>(std::strlen(kSecret)));
  std::memcpy(pw.data() + 2, kSecret, std::strlen(kSecret));
  EXPECT_EQ(other.ConnectToTargetService("LOOPHOST", "backup", pw.data()), 0);
}

}  // namespace

// Fuzz target over the file agent's daemon side: the input is the byte
// stream a client sends on one connection (frames of a u32 length and a
// request: the hello, logins, opens, writes of data-set streams, closes,
// scans), served by serve_tsa_connection over a socket pair against an
// agent whose resource is a directory of the fuzzing process. Nothing a
// client sends may crash or hang the agent, or make it write outside its
// root.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_wire.h"
#include "platform/testing/fuzz_seeds.h"

namespace {

using namespace qv::sms;

constexpr const char* kAgent = "FUZZHOST.QVTSA";
constexpr const char* kService = "FUZZHOST";
constexpr const char* kSecret = "fuzz-secret";

struct Environment {
  std::string dir, root, outside;
  TsaConfig config;
  Environment() {
    const char* t = std::getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/tsa_request_fuzz.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    root = dir + "/root";
    outside = dir + "/outside";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(outside);
    setenv("QUORVANDEL_HOME", dir.c_str(), 1);
    config.tsa_name = kAgent;
    config.target_service = kService;
    config.sync_files = false;
    config.resources.push_back({"HOME", root});
    std::string hash;
    if (hash_secret(kSecret, &hash, true) != 0) std::abort();
    config.users.push_back({"backup", hash});
  }
  ~Environment() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Environment& env() {
  static Environment e;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (4u << 20)) return 0;
  Environment& e = env();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(fds[0], SHUT_WR);
  });
  std::thread reader([&] {
    char buffer[65536];
    while (recv(fds[0], buffer, sizeof buffer, 0) > 0) {
    }
  });
  serve_tsa_connection(e.config, fds[1]);
  shutdown(fds[1], SHUT_RDWR);
  writer.join();
  reader.join();
  close(fds[0]);
  close(fds[1]);
  // Nothing may have been made outside the root.
  if (!std::filesystem::is_empty(e.outside)) std::abort();
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(e.root, ec))
    std::filesystem::remove_all(item.path(), ec);
  return 0;
}

namespace {

std::vector<std::uint8_t> frame(const WireWriter& w) {
  std::vector<std::uint8_t> f(4);
  qv::put_le32(f.data(), static_cast<std::uint32_t>(w.bytes().size()));
  f.insert(f.end(), w.bytes().begin(), w.bytes().end());
  return f;
}

WireWriter op(TsaOp o) {
  WireWriter w;
  w.u16(static_cast<std::uint16_t>(o));
  return w;
}

std::vector<std::uint8_t> names(const std::vector<std::string>& components, bool dir) {
  std::uint8_t* list = build_fs_name_list("HOME", components, dir);
  std::vector<std::uint8_t> out(list, list + qv::get_le16(list));
  std::free(list);
  return out;
}

std::vector<std::uint8_t> field(std::uint32_t id, const std::string& value) {
  std::vector<std::uint8_t> out(value.size() + 16);
  std::uint8_t* c = out.data();
  std::size_t room = out.size();
  SMDF_PutField(&c, &room, id, value.size(), value.data());
  out.resize(static_cast<std::size_t>(c - out.data()));
  return out;
}

struct Session {
  std::vector<std::uint8_t> bytes;
  void add(const WireWriter& w) {
    auto f = frame(w);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  void open(std::uint32_t parent, const std::vector<std::uint8_t>& list, std::uint32_t mode) {
    add(op(TsaOp::kOpenDataSetForRestore).u32(parent).block(list.data(), list.size()).u32(mode));
  }
  void write(std::uint32_t handle, const std::vector<std::uint8_t>& stream) {
    add(op(TsaOp::kWriteDataSet).u32(handle).block(stream.data(), stream.size()));
  }
  void close(std::uint32_t handle) { add(op(TsaOp::kCloseDataSet).u32(handle)); }
};

Session logged_in() {
  Session s;
  s.add(op(TsaOp::kHello).text(kAgent));
  s.add(op(TsaOp::kConnectToTargetService).text(kService).text("backup").text(kSecret));
  return s;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  {
    // A directory and a file restored beneath it, then a scan of the root.
    Session s = logged_in();
    s.open(0, names({"d"}, true), 3);
    s.write(1, field(0x0C, ""));
    s.open(1, names({"d", "f"}, false), 1);
    std::vector<std::uint8_t> stream = field(41, std::string(1, '\1'));
    auto data = field(kFsDataField, "the file's data");
    stream.insert(stream.end(), data.begin(), data.end());
    s.write(2, stream);
    s.close(2);
    s.close(1);
    auto root = names({}, true);
    s.add(op(TsaOp::kScanDataSetBegin).block(root.data(), root.size()));
    s.add(op(TsaOp::kScanNextDataSet).u32(3));
    s.add(op(TsaOp::kScanNextDataSet).u32(3));
    s.add(op(TsaOp::kReturnToParent).u32(3));
    s.add(op(TsaOp::kScanDataSetEnd).u32(3));
    s.add(op(TsaOp::kListTSResources));
    s.add(op(TsaOp::kGetTargetResourceInfo).text("HOME"));
    s.add(op(TsaOp::kReleaseTargetService));
    seeds.push_back(s.bytes);
  }
  {
    // A child written after its parent was closed.
    Session s = logged_in();
    s.open(0, names({"p"}, true), 3);
    s.open(1, names({"p", "c"}, false), 1);
    s.close(1);
    s.write(2, field(kFsDataField, "orphan"));
    s.close(2);
    seeds.push_back(s.bytes);
  }
  {
    // A file told it is a directory and given a child; a header that names
    // the data set itself.
    Session s = logged_in();
    s.open(0, names({"f"}, false), 1);
    s.write(1, field(kFsDataField, "a file"));
    s.write(1, field(0x0C, ""));
    s.open(1, names({"f", "c"}, false), 1);
    s.write(2, field(kFsDataField, "child"));
    s.open(0, {}, 2);
    std::vector<std::uint8_t> header = field(17, std::string("\2\0\0\0", 4));
    auto text = field(18, "HOME:named");
    header.insert(header.end(), text.begin(), text.end());
    s.write(3, header);
    s.close(3);
    seeds.push_back(s.bytes);
  }
  {
    // Wrong logins and requests before a login.
    Session s;
    s.add(op(TsaOp::kHello).text(kAgent));
    s.add(op(TsaOp::kListTSResources));
    s.add(op(TsaOp::kConnectToTargetService).text(kService).text("backup").text("wrong"));
    s.add(op(TsaOp::kConnectToTargetService).text("OTHER").text("nobody").text(""));
    s.add(op(TsaOp::kGetErrorText).u32(static_cast<std::uint32_t>(-0x20039)));
    s.add(op(TsaOp::kListTargetServices).text("*"));
    seeds.push_back(s.bytes);
  }
  return seeds;
}

/*
 * Carries short messages between the programs of one user, with one named pipe per program id and
 * one connection per message. A sender connects to the receiver's pipe, starting that program
 * first if nobody answers, writes a header and data, and closes. The receiver's collect turns
 * waiting connections into stored messages with handles; dispatch passes the handles to the
 * registered window, which reads the messages through the query and receive calls. Registrations,
 * stored messages and started processes live in one process-wide state without a lock, so the
 * calls belong on one thread.
 */
#include "platform/hestgate/hestgate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/byte_codec.h"
#include "platform/os/local_pipe.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

extern char** environ;

namespace {

// Applies to the header and to the data separately, so one stalled sender can hold up the
// receiving thread for about two of these periods.
constexpr int kReadTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 5000;
constexpr auto kStartWait = std::chrono::seconds(10);
// Four 16-bit fields: sender, receiver, code and data length.
constexpr std::size_t kHeader = 8;

// Registering and connecting both build the name here, so they agree: program 6 gives
// "hestgate.6".
std::string pipe_name(std::uint16_t program) { return "hestgate." + std::to_string(program); }

struct Message {
  std::uint16_t sender = 0, receiver = 0, code = 0;
  std::vector<std::uint8_t> data;
};

struct Registration {
  qv::os::PipeServer server;
  HGNotifyWindow* window = nullptr;
};

// A collected message is in two places: waiting holds its content by handle, queued holds the
// handles of a program in order of arrival. Dropping a program's messages means clearing both.
// Handles are counted across programs and start at 1.
struct State {
  std::map<std::uint16_t, std::unique_ptr<Registration>> registrations;
  std::map<std::uint32_t, Message> waiting;
  std::map<std::uint16_t, std::vector<std::uint32_t>> queued;  // by receiving program
  std::uint32_t next_handle = 1;
  std::vector<pid_t> started;
};

State& state() {
  static State s;
  return s;
}

// Programs this process started are reaped once they end.
void reap_started() {
  // WNOHANG keeps this from blocking on programs that still run. Without the call, children that
  // ended would stay as zombies for the life of this process.
  auto& pids = state().started;
  for (auto it = pids.begin(); it != pids.end();) {
    if (::waitpid(*it, nullptr, WNOHANG) == *it)
      it = pids.erase(it);
    else
      ++it;
  }
}

// Reads the connections waiting on a registration into the message queue.
void collect(std::uint16_t program, Registration& reg) {
  for (;;) {
    qv::os::PeerCredentials peer;
    // A timeout of 0 takes what is already there, so the loop ends as soon as no connection is
    // left.
    const int fd = reg.server.accept(0, &peer);
    if (fd < 0) return;
    std::uint8_t header[kHeader];
    Message m;
    // The order matters: a peer that is not allowed fails the first test and not a byte is read
    // from it.
    bool ok = qv::hestgate::peer_allowed(peer) &&
              qv::os::read_all(fd, header, kHeader, kReadTimeoutMs) == 0;
    if (ok) {
      m.sender = qv::get_le16(header);
      m.receiver = qv::get_le16(header + 2);
      m.code = qv::get_le16(header + 4);
      m.data.resize(qv::get_le16(header + 6));
      // The receiver in the header must be the program that owns this pipe. The length is a 16-bit
      // value, so the buffer never exceeds 65535 bytes.
      ok = m.receiver == program &&
           (m.data.empty() ||
            qv::os::read_all(fd, m.data.data(), m.data.size(), kReadTimeoutMs) == 0);
    }
    ::close(fd);
    // A bad connection is skipped without using up a handle, and the ones behind it are still
    // read.
    if (!ok) continue;
    const std::uint32_t handle = state().next_handle++;
    state().waiting.emplace(handle, std::move(m));
    state().queued[program].push_back(handle);
  }
}

// Knows registrations of this process alone; whether another process holds the id is found out by
// connecting.
Registration* registration(std::uint16_t program) {
  auto it = state().registrations.find(program);
  return it == state().registrations.end() ? nullptr : it->second.get();
}

int connect_program(std::uint16_t program) { return qv::os::pipe_connect(pipe_name(program)); }

// Starts the program of an id and waits until it takes messages.
int start_program(std::uint16_t program, int* fd) {
  const std::string path = qv::hestgate::program_path(program);
  if (path.empty()) return HG_NOT_FOUND;
  // Checked before spawning, so a missing or non-executable file gets its own result instead of a
  // general start failure.
  if (::access(path.c_str(), X_OK) != 0) return HG_NO_EXECUTABLE;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (rc == ENOMEM || rc == EAGAIN) return HG_NO_RESOURCES;
  if (rc == ENOENT) return HG_NO_EXECUTABLE;
  if (rc != 0) return HG_START_FAILED;
  // Remembered so that the process can be reaped later, also when the wait below runs out and the
  // program keeps running.
  state().started.push_back(pid);
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    *fd = connect_program(program);
    // The descriptor passes to the caller, who writes the message to it and closes it.
    if (*fd >= 0) return HG_OK;
    int status = 0;
    // A program that ends before it registers is noticed here, so the caller need not sit out the
    // full ten seconds. waitpid has reaped it at this point, so its pid leaves the list; the
    // system may give the number to another process.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::erase(state().started, pid);
      return HG_START_FAILED;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return HG_START_FAILED;
}

}  // namespace

namespace qv::hestgate {

// Compares with the effective user id, the one this process acts under.
bool peer_allowed(const qv::os::PeerCredentials& peer) { return peer.uid == ::geteuid(); }

// An entry in the user's file wins. One that is not a full path gives an empty result at once, so
// it also hides the built-in name for 2 or 6; an empty entry counts as absent.
std::string program_path(std::uint16_t program) {
  const std::string conf = qv::settings::profile_path("hestgate.ini");
  if (auto doc = qv::settings::IniFile::load(conf)) {
    // Only a full path names a program: a relative one would depend on the
    // working directory (and none is looked up along PATH).
    if (auto path = doc->get("Programs", std::to_string(program)); path && !path->empty())
      return (*path)[0] == '/' ? *path : std::string();
  }
  const char* name = program == 2 ? "tolvane" : program == 6 ? "quendar" : nullptr;
  if (!name) return {};
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  // Keeps the slash: "/opt/a/quendar" becomes "/opt/a/", to which the program name is added.
  dir.erase(dir.rfind('/') + 1);
  return dir + name;
}

}  // namespace qv::hestgate

// The window is kept as a plain pointer and not owned, so it must live until the program is
// deregistered. It may be null; dispatch then discards the messages.
int DLL_RegisterApp(std::uint16_t program, HGNotifyWindow* window) {
  if (program == 0) return HG_BAD_ID;
  if (registration(program)) return HG_ALREADY_RUNNING;
  auto reg = std::make_unique<Registration>();
  const int err = reg->server.open(pipe_name(program), 0600);
  // The lookup above covers this process; an address in use means that another running copy holds
  // the pipe.
  if (err == EADDRINUSE) return HG_ALREADY_RUNNING;
  if (err == ENOMEM) return HG_NO_MEMORY;
  if (err != 0) return HG_FAILED;
  reg->window = window;
  state().registrations[program] = std::move(reg);
  return HG_OK;
}

int DLL_DeregisterApp(std::uint16_t program) {
  auto it = state().registrations.find(program);
  if (it == state().registrations.end()) return HG_NOT_REGISTERED;
  it->second->server.close();
  state().registrations.erase(it);
  // The queue names the messages to drop, so it is read before it is erased itself.
  for (std::uint32_t h : state().queued[program]) state().waiting.erase(h);
  state().queued.erase(program);
  return HG_OK;
}

int DLL_IsAppRegistered(std::uint16_t program) {
  if (program == 0) return 0;
  if (registration(program)) return 1;
  // Connecting is the whole test. The other side sees a connection without a header and drops it
  // in collect.
  const int fd = connect_program(program);
  if (fd < 0) return 0;
  ::close(fd);
  return 1;
}

// Counting reads the waiting connections into the queue. The messages stay there for the next
// dispatch.
int DLL_AreMessagesPending(std::uint16_t program, int /*argument*/) {
  Registration* reg = registration(program);
  if (!reg) return 0;
  collect(program, *reg);
  return static_cast<int>(state().queued[program].size());
}

int DLL_SendMessage(std::uint16_t sender, std::uint16_t receiver, std::uint16_t code,
                    std::uint16_t length, const void* data) {
  if (receiver == 0) return HG_BAD_ID;
  reap_started();
  int fd = connect_program(receiver);
  if (fd < 0) {
    // ENOENT means there is no pipe, ECONNREFUSED that one is left over with nobody listening. In
    // both cases the program is not running and is started; other errors say nothing of the sort.
    if (errno != ENOENT && errno != ECONNREFUSED) return HG_FAILED;
    const int rc = start_program(receiver, &fd);
    if (rc != HG_OK) return rc;
  }
  std::vector<std::uint8_t> bytes(kHeader + length);
  qv::put_le16(bytes.data(), sender);
  qv::put_le16(bytes.data() + 2, receiver);
  qv::put_le16(bytes.data() + 4, code);
  qv::put_le16(bytes.data() + 6, length);
  if (length > 0) std::copy_n(static_cast<const std::uint8_t*>(data), length, bytes.data() + 8);
  const int err = qv::os::write_all(fd, bytes.data(), bytes.size(), kWriteTimeoutMs);
  ::close(fd);
  // HG_OK means that the message was written, not that the receiver has read or handled it.
  return err == 0 ? HG_OK : HG_FAILED;
}

int DLL_DispatchMessages(std::uint16_t program) {
  Registration* reg = registration(program);
  if (!reg) return 0;
  collect(program, *reg);
  // The handles are moved out first, so the window may call back into this library, and messages
  // collected meanwhile join a fresh queue without disturbing this loop.
  std::vector<std::uint32_t> handles = std::move(state().queued[program]);
  state().queued[program].clear();
  int count = 0;
  for (std::uint32_t h : handles) {
    if (reg->window) {
      reg->window->OnHestgateMessage(h);
      ++count;
    }
    // Does nothing if the window has already received the message; otherwise this is where an
    // unread one is dropped.
    state().waiting.erase(h);
    // The window may have deregistered the program.
    reg = registration(program);
    if (!reg) break;
  }
  return count;
}

int DLL_GetMessageDescriptor(std::uint16_t program) {
  Registration* reg = registration(program);
  // The descriptor still belongs to the registration: the caller may watch it but must not close
  // it, and must stop watching before deregistering.
  return reg ? reg->server.native_handle() : -1;
}

// Leaves the message in place, so it can be asked for the length before a buffer is allocated.
// Results the caller does not want may be null.
int DLL_QueryMessage(std::uint32_t handle, std::uint16_t* sender, std::uint32_t* value,
                     std::uint16_t* code, std::uint16_t* length) {
  auto it = state().waiting.find(handle);
  if (it == state().waiting.end()) return HG_BAD_HANDLE;
  if (sender) *sender = it->second.sender;
  if (value) *value = 0;
  if (code) *code = it->second.code;
  if (length) *length = static_cast<std::uint16_t>(it->second.data.size());
  return HG_OK;
}

int DLL_RecvMessage(std::uint32_t handle, std::uint16_t* sender, std::uint32_t* value,
                    std::uint16_t* code, std::uint16_t* length, void* buffer) {
  const int rc = DLL_QueryMessage(handle, sender, value, code, length);
  if (rc != HG_OK) return rc;
  auto it = state().waiting.find(handle);
  if (!it->second.data.empty()) {
    // The message stays waiting in this case, so the caller can try again with a buffer. A message
    // without data needs none.
    if (!buffer) return HG_FAILED;
    std::copy(it->second.data.begin(), it->second.data.end(), static_cast<std::uint8_t*>(buffer));
  }
  state().waiting.erase(it);
  return HG_OK;
}

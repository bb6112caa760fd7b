// The suite's inter-program messaging library: each running graphical
// program registers under its program id; a message sent to a program id is
// delivered to the program registered under it, which is started first when
// it does not run.
//
// Registry: a program's registration is the private pipe "hestgate.<id>"
// (local_pipe.h: a Unix domain socket in the user's runtime directory, mode
// 0600). A registration whose program died is taken over by the next one.
// Only connections of the same user are read (SO_PEERCRED); others are
// closed unread.
//
// Wire form of one message, one connection each, little-endian:
//   offset 0  u16 sender program id
//   offset 2  u16 receiver program id
//   offset 4  u16 message code
//   offset 6  u16 data length n
//   offset 8  n data bytes
//
// Starting a program: the program table maps an id to an executable;
// [Programs] "<id> = <path>" of the user's own $QUORVANDEL_HOME/config/
// hestgate.ini takes precedence over the suite's own programs (2 "tolvane",
// 6 "quendar") beside the running executable. An entry that is not a full
// path names no program. The program is started with posix_spawn (no
// shell, no PATH lookup, no arguments, the caller's environment) and the
// message goes out once it has registered (within 10 seconds).
//
// Receiving: the program calls DLL_DispatchMessages from its event loop; every
// waiting message is read and handed to the registered window by handle,
// where DLL_QueryMessage and DLL_RecvMessage read it. A message not received
// during the notification is dropped afterwards.
//
// Threads: one thread (the user interface's) per process.
#pragma once

#include <cstdint>
#include <string>

namespace qv::os {
struct PeerCredentials;
}

// Results of the calls.
inline constexpr int HG_OK = 0;
inline constexpr int HG_NO_RESOURCES = 100;     // the program could not be started: no resources
inline constexpr int HG_START_FAILED = 101;     // the program started but did not register
inline constexpr int HG_NOT_FOUND = 102;        // no program of that id in the table
inline constexpr int HG_NO_EXECUTABLE = 103;    // its executable does not exist
inline constexpr int HG_ALREADY_RUNNING = 104;  // registering: another copy holds the id
inline constexpr int HG_BAD_HANDLE = 105;       // no such waiting message
inline constexpr int HG_NOT_REGISTERED = 106;   // the id is not registered in this process
inline constexpr int HG_FAILED = 107;           // the registry or the transfer failed
inline constexpr int HG_NO_MEMORY = 108;
inline constexpr int HG_BAD_ID = 109;  // program id 0

// The window a registration notifies of arriving messages.
class HGNotifyWindow {
 public:
  virtual ~HGNotifyWindow() = default;
  virtual void OnHestgateMessage(std::uint32_t handle) = 0;
};

int DLL_RegisterApp(std::uint16_t program, HGNotifyWindow* window);
int DLL_DeregisterApp(std::uint16_t program);
// 1 when a running program (of this user) holds the id, else 0.
int DLL_IsAppRegistered(std::uint16_t program);
// The number of messages waiting for the registered program (argument unused).
int DLL_AreMessagesPending(std::uint16_t program, int argument);
int DLL_SendMessage(std::uint16_t sender, std::uint16_t receiver, std::uint16_t code,
                    std::uint16_t length, const void* data);
// Reads every waiting message and notifies the registered window of each.
// Returns the number of messages handed over.
int DLL_DispatchMessages(std::uint16_t program);
// The descriptor of the program's registration, for the event loop to watch:
// readable while a message waits to be read (then DLL_DispatchMessages;
// messages already read by DLL_AreMessagesPending no longer show). -1 when
// the id is not registered in this process.
int DLL_GetMessageDescriptor(std::uint16_t program);
// value: unused by the suite, always 0.
int DLL_QueryMessage(std::uint32_t handle, std::uint16_t* sender, std::uint32_t* value,
                     std::uint16_t* code, std::uint16_t* length);
// Copies the data into buffer (room for the queried length) and removes the
// message.
int DLL_RecvMessage(std::uint32_t handle, std::uint16_t* sender, std::uint32_t* value,
                    std::uint16_t* code, std::uint16_t* length, void* buffer);

namespace qv::hestgate {
// Only the user's own programs may send.
bool peer_allowed(const qv::os::PeerCredentials& peer);
// The executable for a program id; empty when the table has none.
std::string program_path(std::uint16_t program);
}  // namespace qv::hestgate

// Machine logins of the graphical programs: ZQResourceLogin (machine, user,
// password) and ZQConnectionTable, the process-wide table of the machines
// the program is connected to, with the share and server lists of the
// network.
//
// Logins are checked. A connect that would make a machine's entry count
// one more login first has the login verified (qv::verify_machine_login):
//   - the running process's own account on the local machine, given
//     without a password, is the identity the system already checked when
//     the process started (its effective user), and is accepted;
//   - any other login is checked by the target service agent that serves
//     the machine (the agent of the storage-management network whose
//     target service has the machine's name): the login must log in to that
//     target service. No such agent, or a refused login, is an error
//     (NETWORK-4, NETWORK-5), and the login stays unconnected.
// Tests and programs with another authority install their own verifier.
//
// Passwords are held in plain text only in memory, in buffers that are
// wiped when replaced and when the object ends; they are never logged or
// shown.
//
// Threads: the graphical program's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/collection.h"

struct ERRREC;
class ZQConnectionTable;

// Codes of module NETWORK (108).
inline constexpr std::uint32_t NETWORK_ERR_EXISTS = 0x6C0001;   // "%s" machine
inline constexpr std::uint32_t NETWORK_ERR_MISSING = 0x6C0002;  // "%s" machine
// Our own: no agent of the network checks logins of the machine ("%s").
inline constexpr std::uint32_t NETWORK_ERR_NO_VERIFIER = 0x6C0004;
// Our own: the login was refused ("%s%s": user, machine).
inline constexpr std::uint32_t NETWORK_ERR_LOGIN_REFUSED = 0x6C0005;

inline constexpr std::size_t ZQ_MACHINE_SIZE = 49;
inline constexpr std::size_t ZQ_USER_SIZE = 257;
inline constexpr std::size_t ZQ_PASSWORD_SIZE = 129;

// The domain of the account that runs the process. Linux accounts belong
// to no domain: the text is empty.
[[nodiscard]] ERRREC* NETWORK_GetUserDomain(char* domain, std::size_t size);

// Checks a machine login; null when it is accepted.
class ZQLoginVerifier {
 public:
  virtual ~ZQLoginVerifier() = default;
  [[nodiscard]] virtual ERRREC* Verify(const char* machine, const char* user,
                                       const char* password) = 0;
};

namespace qv {
// Installs a verifier (null: the standard one); returns the previous one.
ZQLoginVerifier* set_login_verifier(ZQLoginVerifier* verifier);
[[nodiscard]] ERRREC* verify_machine_login(const char* machine, const char* user,
                                           const char* password);
// Clears a buffer so the compiler cannot drop the clearing.
void wipe(void* buffer, std::size_t size);
}  // namespace qv

class ZQResourceLogin {
 public:
  explicit ZQResourceLogin(ZQConnectionTable* table);
  ZQResourceLogin(const ZQResourceLogin& other);
  ZQResourceLogin& operator=(const ZQResourceLogin& other);
  virtual ~ZQResourceLogin();

  void SetMachineName(const char* name);
  const char* GetMachineName() const { return machine_; }
  void SetCredentials(const char* user, const char* password);
  const char* GetUserName() const { return user_; }
  // The password, for the login's own calls and the dialogs.
  const char* GetPassword() const { return password_; }
  [[nodiscard]] ERRREC* Connect();
  [[nodiscard]] ERRREC* Disconnect();
  int IsConnected() const { return count_ != 0; }
  std::uint32_t GetConnectFlags() const { return flags_; }
  void SetConnectFlags(std::uint32_t flags) { flags_ = flags; }
  [[nodiscard]] ERRREC* BeginSession();
  [[nodiscard]] ERRREC* EndSession();
  int AskLogin(int upper_case);

 private:
  ZQConnectionTable* table_;
  char machine_[ZQ_MACHINE_SIZE] = {};
  char user_[ZQ_USER_SIZE] = {};
  char password_[ZQ_PASSWORD_SIZE] = {};
  std::uint32_t flags_ = 0;
  std::uint16_t count_ = 0;
};

// A machine entry of the table (324 bytes in the system's layout).
struct ZQ_CONNECTION_ENTRY {
  char machine[ZQ_MACHINE_SIZE];
  char user[ZQ_USER_SIZE];
  std::uint16_t references;
  std::uint32_t flags;  // 1: made by a connect
  std::uint32_t reserved1;
  std::uint32_t reserved2;
  std::uint32_t index;
};

class ZQConnectionTable {
 public:
  ZQConnectionTable();
  virtual ~ZQConnectionTable();
  ZQConnectionTable(const ZQConnectionTable&) = delete;
  ZQConnectionTable& operator=(const ZQConnectionTable&) = delete;

  [[nodiscard]] ERRREC* MarkChanged() {
    open_ = 1;
    return nullptr;
  }
  void SetUserPassword(const char* user, const char* password);
  int Find(const char* machine, ZQ_CONNECTION_ENTRY* entry);
  [[nodiscard]] ERRREC* Add(ZQ_CONNECTION_ENTRY* entry);
  [[nodiscard]] ERRREC* Update(const ZQ_CONNECTION_ENTRY* entry);
  // Verifies the login, then counts it on its machine's entry.
  [[nodiscard]] ERRREC* Connect(ZQResourceLogin* login);
  [[nodiscard]] ERRREC* Disconnect(ZQResourceLogin* login);
  [[nodiscard]] ERRREC* BeginSession(ZQResourceLogin*) { return nullptr; }
  [[nodiscard]] ERRREC* EndSession(ZQResourceLogin*) { return nullptr; }
  // 31-character share names of the login's machine (limit 100).
  [[nodiscard]] ERRREC* ListShares(ZQResourceLogin* login, ZQCollection* out);
  // 49-character server names of the network, sorted (limit 10000).
  [[nodiscard]] ERRREC* ListServers(ZQCollection* out);
  std::uint32_t GetCount() const { return entries_.GetCount(); }

 private:
  ZQCollection entries_;
  std::uint32_t open_ = 0;
  char user_[ZQ_USER_SIZE] = {};
  char password_[ZQ_PASSWORD_SIZE] = {};
};

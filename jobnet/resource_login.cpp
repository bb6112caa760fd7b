/*
 * Checks logins to machines, counts the connections made with them, and lists a machine's shares
 * and the network's servers. A ZQResourceLogin carries machine, user and password and hands itself
 * to its ZQConnectionTable, which verifies it before touching its entries. Verification goes
 * through one process-wide verifier: the one set by set_login_verifier, or the agent-based default
 * when none is set. Throughout, a null ERRREC* means success, and passwords are wiped before they
 * are replaced or their holder goes away.
 */
#include "jobnet/resource_login.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "jobnet/app_dialogs.h"
#include "jobnet/net_browse.h"
#include "jobnet/session_access.h"
#include "jobnet/sms_session.h"
#include "platform/settings/machine_settings.h"
#include "services/error_manager.h"

namespace {

// A target-service name as agents list it, without a "(...)" note.
std::string service_name(const char* listed) {
  // "ALPHA (busy)" becomes "ALPHA": the cut at the parenthesis leaves a trailing space, which the
  // loop then removes. A name that starts with '(' becomes empty.
  std::string name = listed;
  if (std::size_t paren = name.find('('); paren != std::string::npos) name.erase(paren);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

ERRREC* refused(const char* machine, const char* user) {
  return EH_New(NETWORK_ERR_LOGIN_REFUSED, nullptr, "%s%s", user ? user : "", machine);
}

// The standard verifier: the process's own identity on this machine, or a
// login to the machine's target service.
class AgentLoginVerifier : public ZQLoginVerifier {
 public:
  // Tries the process's own identity first, then walks the agents and their target services until
  // one bears the machine's name, and logs in there. That first match decides: a failed login is
  // not retried at another agent. The result is null when accepted, NETWORK_ERR_NO_VERIFIER when
  // no service matched, and otherwise the login's error followed by the refusal.
  ERRREC* Verify(const char* machine, const char* user, const char* password) override {
    if (!machine || !*machine) return EH_New(NETWORK_ERR_NO_VERIFIER, nullptr, "%s", "");
    const bool no_password = !password || !*password;
    // No user, or the process's own account, stands for the identity the
    // process runs under.
    const std::string account = qv::account_name(user);
    if (no_password && strcasecmp(machine, qv::settings::local_machine_name().c_str()) == 0 &&
        (account.empty() || account == qv::process_user_name()))
      return nullptr;
    // From here on a login needs both user and password, so an incomplete one is refused before a
    // session is opened.
    if (!user || !*user || no_password) return refused(machine, user);
    ERRREC* chain = nullptr;
    SMSESSION session{};
    XJSM_InitSession(&session, &chain);
    if (chain) return chain;
    CL* tsas = nullptr;
    ERRREC* listed = XJSM_ListTsas(&session, "*", &tsas);
    bool served = false;
    bool accepted = false;
    char tsa[XJSM_TSA_SIZE] = {};
    for (std::uint32_t i = 0; !listed && tsas && i < tsas->count && !served; ++i) {
      // An entry that cannot be read, like an agent that cannot be opened below, is skipped with
      // its error dropped, so one bad agent does not hide the machine behind another.
      if (ERRREC* g = CL_Get(tsas, i, tsa)) {
        EH_Delete(g);
        continue;
      }
      SMTSACONN* conn = nullptr;
      if (ERRREC* open = XJSM_OpenTsa(&session, tsa, &conn)) {
        EH_Delete(open);
        continue;
      }
      CL* services = nullptr;
      ERRREC* e = XJSM_ListTargetServices(conn, "*", &services);
      char ts[XJSM_TS_SIZE] = {};
      for (std::uint32_t j = 0; !e && services && j < services->count && !served; ++j) {
        if (ERRREC* g = CL_Get(services, j, ts)) {
          EH_Delete(g);
          continue;
        }
        // Only the comparison uses the shortened name. The login below passes the name exactly as
        // the agent listed it.
        if (strcasecmp(service_name(ts).c_str(), machine) != 0) continue;
        // Set before the login is tried, because it ends both loops and later separates a refused
        // login from a machine that no agent serves.
        served = true;
        if (ERRREC* login = XJSM_ConnectTargetService(conn, ts, user, password)) {
          EH_Append(&chain, login);
        } else {
          accepted = true;
        }
      }
      EH_Delete(e);
      if (services) CL_Delete(services);
      EH_Delete(XJSM_CloseTsa(&session, conn));
    }
    EH_Delete(listed);
    if (tsas) CL_Delete(tsas);
    XJSM_DestroySession(&session);
    if (accepted) {
      EH_Delete(chain);
      return nullptr;
    }
    if (!served) {
      EH_Delete(chain);
      return EH_New(NETWORK_ERR_NO_VERIFIER, nullptr, "%s", machine);
    }
    // The refusal goes behind the login's own error, so the caller sees the cause as well as the
    // user and machine.
    EH_Append(&chain, refused(machine, user));
    return chain;
  }
};

AgentLoginVerifier g_agent_verifier;
ZQLoginVerifier* g_verifier = nullptr;

// Bounded by the record size, as the sorted list holds fixed-width names. Case counts here, unlike
// in ZQConnectionTable::Find.
int compare_names(const void* a, const void* b) {
  return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), ZQ_MACHINE_SIZE);
}

}  // namespace

ERRREC* NETWORK_GetUserDomain(char* domain, std::size_t size) {
  if (domain && size) domain[0] = '\0';
  return nullptr;
}

namespace qv {

// Returns the earlier verifier so that a caller can put it back; null restores the default. Only
// the pointer is kept, so the verifier must outlive its use.
ZQLoginVerifier* set_login_verifier(ZQLoginVerifier* verifier) {
  ZQLoginVerifier* previous = g_verifier;
  g_verifier = verifier;
  return previous;
}

ERRREC* verify_machine_login(const char* machine, const char* user, const char* password) {
  return (g_verifier ? g_verifier : &g_agent_verifier)->Verify(machine, user, password);
}

void wipe(void* buffer, std::size_t size) {
  // explicit_bzero is not optimized away, as a plain memset on a buffer about to die could be.
  if (buffer) explicit_bzero(buffer, size);
}

}  // namespace qv

// --- ZQResourceLogin --------------------------------------------------------------

ZQResourceLogin::ZQResourceLogin(ZQConnectionTable* table) : table_(table) {
  char domain[200] = {};
  if (ERRREC* err = NETWORK_GetUserDomain(domain, sizeof domain)) {
    EHMGR_ReportAndFree(EHMGR_Get(), err);
    domain[0] = '\0';
  }
  const std::string account = qv::process_user_name();
  std::string user = account;
  // With a domain "D" and account "ann" the user would be "D\ann"; NETWORK_GetUserDomain above
  // gives an empty domain, which leaves the bare account.
  if (domain[0] && !account.empty()) user = std::string(domain) + "\\" + account;
  qv::copy_field(user_, sizeof user_, user.c_str());
}

// The copy shares the table but starts with a count of 0, since it has made no connection itself.
ZQResourceLogin::ZQResourceLogin(const ZQResourceLogin& other)
    : table_(other.table_), flags_(other.flags_), count_(0) {
  std::memcpy(machine_, other.machine_, sizeof machine_);
  std::memcpy(user_, other.user_, sizeof user_);
  std::memcpy(password_, other.password_, sizeof password_);
}

ZQResourceLogin& ZQResourceLogin::operator=(const ZQResourceLogin& other) {
  // Self-assignment has to leave here: the wipe below would clear the password before it is
  // copied.
  if (this == &other) return *this;
  table_ = other.table_;
  std::memcpy(machine_, other.machine_, sizeof machine_);
  std::memcpy(user_, other.user_, sizeof user_);
  qv::wipe(password_, sizeof password_);
  std::memcpy(password_, other.password_, sizeof password_);
  flags_ = other.flags_;
  count_ = other.count_;
  return *this;
}

ZQResourceLogin::~ZQResourceLogin() { qv::wipe(password_, sizeof password_); }

void ZQResourceLogin::SetMachineName(const char* name) {
  qv::copy_field(machine_, sizeof machine_, name);
}

// The old password is wiped before the new one is copied, so no tail of a longer one remains. The
// argument must therefore not point into password_ itself.
void ZQResourceLogin::SetCredentials(const char* user, const char* password) {
  qv::copy_field(user_, sizeof user_, user);
  qv::wipe(password_, sizeof password_);
  qv::copy_field(password_, sizeof password_, password);
}

// Counts only connections the table accepted. Without a table the call succeeds and counts
// nothing.
ERRREC* ZQResourceLogin::Connect() {
  if (!table_) return nullptr;
  if (ERRREC* err = table_->Connect(this)) return err;
  ++count_;
  return nullptr;
}

ERRREC* ZQResourceLogin::Disconnect() {
  if (!table_) return nullptr;
  if (ERRREC* err = table_->Disconnect(this)) return err;
  // The table also reports success for a machine it does not know, so the count may already be 0
  // and must not wrap below it.
  if (count_ > 0) --count_;
  return nullptr;
}

ERRREC* ZQResourceLogin::BeginSession() { return table_ ? table_->BeginSession(this) : nullptr; }
ERRREC* ZQResourceLogin::EndSession() { return table_ ? table_->EndSession(this) : nullptr; }

int ZQResourceLogin::AskLogin(int upper_case) {
  char user[WAPP_USER_SIZE] = {};
  char password[WAPP_PASSWORD_SIZE] = {};
  qv::copy_field(user, sizeof user, user_);
  const int result = WAPP_AskLogin(machine_, user, password, upper_case);
  // Only result 1 changes the stored credentials; on any other result they stay as they were. The
  // local password is wiped either way.
  if (result == 1) SetCredentials(user, password);
  qv::wipe(password, sizeof password);
  return result;
}

// --- ZQConnectionTable ------------------------------------------------------------

ZQConnectionTable::ZQConnectionTable() : entries_(128, 8, sizeof(ZQ_CONNECTION_ENTRY)) {}

ZQConnectionTable::~ZQConnectionTable() { qv::wipe(password_, sizeof password_); }

void ZQConnectionTable::SetUserPassword(const char* user, const char* password) {
  qv::copy_field(user_, sizeof user_, user);
  qv::wipe(password_, sizeof password_);
  qv::copy_field(password_, sizeof password_, password);
}

// Compares machine names without regard to case and returns 1 or 0. A null machine finds nothing,
// unreadable entries are skipped, and the caller's entry is written only on a match.
int ZQConnectionTable::Find(const char* machine, ZQ_CONNECTION_ENTRY* entry) {
  ZQ_CONNECTION_ENTRY e{};
  for (std::uint32_t i = 0; machine && i < entries_.GetCount(); ++i) {
    if (ERRREC* err = entries_.Get(i, &e)) {
      EH_Delete(err);
      continue;
    }
    if (strcasecmp(e.machine, machine) == 0) {
      // The index is set from the position just read, so Update can replace the right record
      // whatever index was stored.
      e.index = i;
      if (entry) *entry = e;
      return 1;
    }
  }
  return 0;
}

ERRREC* ZQConnectionTable::Add(ZQ_CONNECTION_ENTRY* entry) {
  if (Find(entry->machine, nullptr))
    return EH_New(NETWORK_ERR_EXISTS, nullptr, "%s", entry->machine);
  // The count before the append is the position the new entry will take.
  entry->index = entries_.GetCount();
  return entries_.Append(entry);
}

ERRREC* ZQConnectionTable::Update(const ZQ_CONNECTION_ENTRY* entry) {
  ZQ_CONNECTION_ENTRY stored{};
  if (!Find(entry->machine, &stored))
    return EH_New(NETWORK_ERR_MISSING, nullptr, "%s", entry->machine);
  ZQ_CONNECTION_ENTRY copy = *entry;
  // The caller's index is ignored in favor of the one found by machine name, so a stale entry
  // cannot overwrite another machine's record.
  copy.index = stored.index;
  return entries_.Replace(stored.index, &copy);
}

// Verifies every time, even for a machine already listed. The first connect adds an entry with one
// reference; a second raises it to 2 and keeps the user stored by the first.
ERRREC* ZQConnectionTable::Connect(ZQResourceLogin* login) {
  if (ERRREC* err = qv::verify_machine_login(login->GetMachineName(), login->GetUserName(),
                                             login->GetPassword()))
    return err;
  ZQ_CONNECTION_ENTRY entry{};
  if (Find(login->GetMachineName(), &entry)) {
    // Find filled a copy, so the new count takes effect only through Update.
    ++entry.references;
    return Update(&entry);
  }
  qv::copy_field(entry.machine, sizeof entry.machine, login->GetMachineName());
  qv::copy_field(entry.user, sizeof entry.user, login->GetUserName());
  entry.references = 1;
  entry.flags = 1;
  if (ERRREC* err = Add(&entry)) return err;
  login->SetConnectFlags(1);
  return nullptr;
}

ERRREC* ZQConnectionTable::Disconnect(ZQResourceLogin* login) {
  ZQ_CONNECTION_ENTRY entry{};
  // An unknown machine or one without references is left alone and counts as success; the test
  // also keeps the count from going below 0. An entry that drops to 0 stays in the table, and a
  // later Connect raises it again.
  if (!Find(login->GetMachineName(), &entry) || entry.references == 0) return nullptr;
  --entry.references;
  return Update(&entry);
}

ERRREC* ZQConnectionTable::ListShares(ZQResourceLogin* login, ZQCollection* out) {
  CL* names = CL_New(100, 8, 31);
  out->Attach(names, 1);
  auto add = [names](const std::string& name) {
    // List records are 31 bytes wide, so the name is first copied into a zeroed field of that
    // size.
    char field[31] = {};
    qv::copy_field(field, sizeof field, name.c_str());
    EH_Delete(CL_Append(names, field));  // beyond the limit: not added
  };
  const char* machine = login->GetMachineName();
  if (qv::settings::local_machine_name() == machine) {
    // Each fixed drive is listed by its administrative share: 'C' gives "C$".
    for (char letter : qv::settings::fixed_drives(machine)) add(std::string(1, letter) + "$");
  }
  // Further shares are the value names under this registry key. If they cannot be read, the list
  // keeps what it has and the call still succeeds.
  if (auto values = qv::settings::registry_value_names(
          machine, "HKEY_LOCAL_MACHINE",
          "System\\CurrentControlSet\\Services\\LanmanServer\\Shares")) {
    for (const std::string& name : *values) add(name);
  }
  return nullptr;
}

ERRREC* ZQConnectionTable::ListServers(ZQCollection* out) {
  CL* names = CL_New(10000, 32, ZQ_MACHINE_SIZE);
  // The order has to be set before the first CL_InsertSorted below, which relies on it.
  CL_SetCompare(names, compare_names);
  out->Attach(names, 1);
  NETBROWSE* walker = NETBROWSE_Create(nullptr);
  ERRREC* chain = nullptr;
  // Stops at the first failed insert and returns that error; the names gathered so far stay in the
  // list, which is already attached to the caller's collection.
  for (int found = NETBROWSE_First(walker); found && !chain; found = NETBROWSE_Next(walker)) {
    const char* remote = NETBROWSE_GetRemoteName(walker);
    char name[ZQ_MACHINE_SIZE] = {};
    // Drops the two leading characters of a remote name, so "\\ALPHA" is listed as "ALPHA". A name
    // shorter than two characters becomes empty, not a read past its end.
    qv::copy_field(name, sizeof name, std::strlen(remote) >= 2 ? remote + 2 : "");
    chain = CL_InsertSorted(names, name);
  }
  NETBROWSE_Free(walker);
  return chain;
}

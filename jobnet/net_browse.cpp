/*
 * Walks a tree of networks, domains, servers and shares with a stack of levels, each holding an
 * open enumeration and its current batch of entries. A provider lists the children of an entry;
 * the built-in one gathers them from local machine data and from SMB. Pushing opens the current
 * entry as a new top level, advancing moves within the top level, and popping returns to the
 * container, which is then current again until the walk advances. The server and share searches
 * are built from these three moves. The provider in use is shared by every walker.
 */
#include "jobnet/net_browse.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobnet/smb_network.h"
#include "platform/os/home.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"
#include "platform/sms/tsa_config.h"
#include "services/error_manager.h"

namespace {

constexpr int kBadNetName = 67;      // ERROR_BAD_NET_NAME
constexpr int kNotContainer = 1207;  // ERROR_NOT_CONTAINER
// Open recognises entries it handed out earlier by these names, so listing and comparing must use
// the same constants.
constexpr const char* kNetworkName = "Quorvandel Network";
constexpr const char* kDomainName = "WORKGROUP";
constexpr const char* kSharesKey = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

qv::MachinesNetProvider g_default_provider;
// Null means that the default provider is in use. The pointer is not owned here.
ZQNetProvider* g_provider = nullptr;

// Null stands for no walker, no stack and an empty stack alike, so callers need only one test.
NETBROWSE_LEVEL* top(NETBROWSE* walker) {
  if (!walker || !walker->stack || walker->stack->count == 0) return nullptr;
  void* element = nullptr;
  if (ERRREC* err = CL_Get(walker->stack, walker->stack->count - 1, &element)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<NETBROWSE_LEVEL*>(element);
}

std::uint32_t depth(NETBROWSE* walker) {
  return walker && walker->stack ? walker->stack->count : 0;
}

// An enumeration over a list made when it was opened.
class ListEnumeration : public ZQNetEnumeration {
 public:
  explicit ListEnumeration(std::vector<NETRESOURCE_ENTRY> entries) : entries_(std::move(entries)) {}
  // Hands out as many whole entries as fit. With two entries of 100 bytes and a buffer of 150, the
  // first call returns one, the second the other, and the third NETBROWSE_NO_MORE_ITEMS.
  int Read(std::vector<NETRESOURCE_ENTRY>* batch, std::size_t buffer_size) override {
    batch->clear();
    std::size_t used = 0;
    while (next_ < entries_.size()) {
      const std::size_t size = NETBROWSE_EntrySize(entries_[next_]);
      if (used + size > buffer_size) break;
      used += size;
      batch->push_back(entries_[next_++]);
    }
    // An empty batch with entries left means that the next one alone exceeds the buffer. next_
    // does not move, so a larger buffer can still fetch it.
    if (batch->empty())
      return next_ < entries_.size() ? 234 /* ERROR_MORE_DATA */
                                     : NETBROWSE_NO_MORE_ITEMS;
    return 0;
  }

 private:
  std::vector<NETRESOURCE_ENTRY> entries_;
  std::size_t next_ = 0;
};

// Names the built-in network as provider. Callers that build SMB entries must replace it, because
// Open chooses its branch by the provider.
NETRESOURCE_ENTRY container_entry(std::uint32_t display, const std::string& name) {
  NETRESOURCE_ENTRY e;
  e.displayType = display;
  e.usage = RESOURCEUSAGE_CONTAINER;
  e.remoteName = name;
  e.provider = kNetworkName;
  return e;
}

// A directory that cannot be opened counts as empty. Skipping names with a leading dot also drops
// "." and "..".
std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

// A fixed 32 bytes plus four strings, each with its zero: lengths 0, 9, 0 and 18 give 32 + 27 + 4
// = 63. The built-in enumeration measures its batches with this.
std::size_t NETBROWSE_EntrySize(const NETRESOURCE_ENTRY& e) {
  return 32 + e.localName.size() + 1 + e.remoteName.size() + 1 + e.comment.size() + 1 +
         e.provider.size() + 1;
}

ZQNetProvider* NETBROWSE_GetProvider() { return g_provider ? g_provider : &g_default_provider; }

// Null switches back to the default provider. The returned value may itself be null and can be
// passed in again to restore the former state.
ZQNetProvider* NETBROWSE_SetProvider(ZQNetProvider* provider) {
  ZQNetProvider* previous = g_provider;
  g_provider = provider;
  return previous;
}

// --- The stand-in provider ------------------------------------------------------

namespace qv {

// The set sorts the names and lists a machine once even if several sources know it.
std::vector<std::string> network_servers() {
  std::set<std::string> names;
  for (const std::string& name : directory_names(os::home_dir() + "/machines")) {
    // A directory counts only if its name is already in normalized form.
    if (auto normal = settings::normalize_machine_name(name); normal && *normal == name)
      names.insert(name);
  }
  // Service directory entries are "<type>.<NAME>"; only live advertisers
  // count.
  for (const std::string& file : directory_names(os::home_dir() + "/sap")) {
    const std::size_t dot = file.find('.');
    // The type must be exactly four characters: "0370.ALPHA" has its dot at 4 and gives "ALPHA". A
    // file with nothing behind the dot is passed over.
    if (dot != 4 || dot + 1 >= file.size()) continue;
    const std::string server = file.substr(dot + 1);
    if (!settings::normalize_machine_name(server)) continue;
    names.insert(server);
  }
  // The machines of the agents this installation reaches elsewhere.
  for (const qv::sms::RemoteAgent& agent : qv::sms::load_remote_agents())
    names.insert(agent.machine);
  return {names.begin(), names.end()};
}

// Joins three sources in a fixed order: drives as "C$", the registry's share names, then the
// volumes of machine.ini. A source that is missing adds nothing.
std::vector<std::string> server_shares(const std::string& server) {
  std::vector<std::string> shares;
  for (char letter : settings::fixed_drives(server)) shares.push_back(std::string(1, letter) + "$");
  if (auto names = settings::registry_value_names(server, "HKEY_LOCAL_MACHINE", kSharesKey))
    shares.insert(shares.end(), names->begin(), names->end());
  const std::string dir = settings::machine_dir(server);
  if (!dir.empty()) {
    if (auto ini = settings::IniFile::load(dir + "/machine.ini")) {
      for (const std::string& volume : ini->keys("Volumes")) shares.push_back(volume);
    }
  }
  return shares;
}

// Lists the children of a container, or the networks themselves when it is null. *enumeration is
// set only on success; on an error code it keeps its value.
int MachinesNetProvider::Open(const NETRESOURCE_ENTRY* container,
                              std::unique_ptr<ZQNetEnumeration>* enumeration) {
  std::vector<NETRESOURCE_ENTRY> entries;
  if (!container) {
    entries.push_back(container_entry(RESOURCEDISPLAYTYPE_NETWORK, kNetworkName));
    // The SMB network appears only if a server is configured or workgroups can be browsed.
    if (smb_available() && (!smb_servers().empty() || smb_browse_workgroups())) {
      NETRESOURCE_ENTRY smb = container_entry(RESOURCEDISPLAYTYPE_NETWORK, kSmbNetworkName);
      smb.provider = kSmbNetworkName;
      entries.push_back(std::move(smb));
    }
  } else if (container->provider == kSmbNetworkName) {
    // SMB entries are told apart by provider before the name tests further down, since both
    // networks use the same display types.
    if (container->displayType == RESOURCEDISPLAYTYPE_NETWORK) {
      for (const SmbServer& server : smb_servers()) {
        NETRESOURCE_ENTRY e = container_entry(RESOURCEDISPLAYTYPE_SERVER, "\\\\" + server.name);
        e.provider = kSmbNetworkName;
        entries.push_back(std::move(e));
      }
      // The workgroups NetBIOS browsing finds; none found is no error here.
      std::vector<std::string> workgroups;
      if (smb_browse_workgroups() && smb_list_workgroups(&workgroups) == 0) {
        for (const std::string& workgroup : workgroups) {
          NETRESOURCE_ENTRY e = container_entry(RESOURCEDISPLAYTYPE_DOMAIN, workgroup);
          e.provider = kSmbNetworkName;
          entries.push_back(std::move(e));
        }
      }
    } else if (container->displayType == RESOURCEDISPLAYTYPE_DOMAIN) {
      std::vector<std::string> servers;
      // Here a failed listing is returned, unlike at the network level, where the configured
      // servers are still worth showing.
      if (int rc = smb_list_workgroup_servers(container->remoteName, &servers)) return rc;
      for (const std::string& server : servers) {
        NETRESOURCE_ENTRY e = container_entry(RESOURCEDISPLAYTYPE_SERVER, "\\\\" + server);
        e.provider = kSmbNetworkName;
        entries.push_back(std::move(e));
      }
    } else if (container->displayType == RESOURCEDISPLAYTYPE_SERVER) {
      // Drops the two leading backslashes. The minimum keeps substr from throwing on a shorter
      // name.
      const std::string name =
          container->remoteName.substr(std::min<std::size_t>(2, container->remoteName.size()));
      // This code stands if the server is not configured and browsing is off.
      int rc = kBadNetName;
      bool configured = false;
      for (const SmbServer& server : smb_servers()) {
        if (server.name == name) {
          configured = true;
          rc = smb_list_shares(server, &entries);
        }
      }
      // A server of a browsed workgroup is reached by its NetBIOS name.
      if (!configured && smb_browse_workgroups()) {
        SmbServer browsed;
        browsed.name = name;
        browsed.host = name;
        rc = smb_list_shares(browsed, &entries);
      }
      if (rc != 0) return rc;
    } else {
      return kNotContainer;
    }
  } else if (container->displayType == RESOURCEDISPLAYTYPE_NETWORK &&
             container->remoteName == kNetworkName) {
    entries.push_back(container_entry(RESOURCEDISPLAYTYPE_DOMAIN, kDomainName));
  } else if (container->displayType == RESOURCEDISPLAYTYPE_DOMAIN &&
             container->remoteName == kDomainName) {
    for (const std::string& server : network_servers())
      entries.push_back(container_entry(RESOURCEDISPLAYTYPE_SERVER, "\\\\" + server));
  } else if (container->displayType == RESOURCEDISPLAYTYPE_SERVER &&
             container->remoteName.rfind("\\\\", 0) == 0) {
    const std::string server = container->remoteName.substr(2);
    const std::vector<std::string> known = network_servers();
    // The server is looked up in a fresh list, so one that has gone since it was listed gives an
    // error. The comparison is exact, including case.
    if (std::find(known.begin(), known.end(), server) == known.end()) return kBadNetName;
    for (const std::string& share : server_shares(server)) {
      NETRESOURCE_ENTRY e;
      e.type = RESOURCETYPE_DISK;
      e.displayType = RESOURCEDISPLAYTYPE_SHARE;
      e.usage = RESOURCEUSAGE_CONNECTABLE;
      e.remoteName = container->remoteName + "\\" + share;
      e.provider = kNetworkName;
      entries.push_back(std::move(e));
    }
  } else {
    // Shares of the built-in network end here, as do entries of an unknown provider.
    return kNotContainer;
  }
  *enumeration = std::make_unique<ListEnumeration>(std::move(entries));
  return 0;
}

}  // namespace qv

// --- The walker ---------------------------------------------------------------

NETBROWSE* NETBROWSE_Create(int* code) {
  // A walker is returned even when opening failed. The code tells the outcome, and the caller
  // frees the walker with NETBROWSE_Free either way.
  auto* walker = new NETBROWSE;
  const int rc = NETBROWSE_Open(walker);
  if (code) *code = rc;
  return walker;
}

void NETBROWSE_Free(NETBROWSE* walker) {
  if (!walker) return;
  NETBROWSE_Close(walker);
  delete walker;
}

int NETBROWSE_Open(NETBROWSE* walker) {
  // Any earlier walk is dropped first, with its levels and its stack.
  NETBROWSE_Close(walker);
  walker->stack = CL_NewPtr(NETBROWSE_LEVEL_LIMIT, 5);
  return NETBROWSE_PushLevel(walker);
}

void NETBROWSE_Close(NETBROWSE* walker) {
  if (!walker || !walker->stack) return;
  while (depth(walker) > 0) NETBROWSE_PopLevel(walker);
  // The stack holds plain pointers, so the levels were deleted through PopLevel before the stack
  // itself goes.
  CL_Delete(walker->stack);
  walker->stack = nullptr;
}

// The pointer leads into the level's batch. It is valid only until the level reads its next batch
// or is popped.
const NETRESOURCE_ENTRY* NETBROWSE_Current(NETBROWSE* walker) {
  NETBROWSE_LEVEL* level = top(walker);
  if (!level || level->done || level->index >= level->count) return nullptr;
  return &level->buffer[level->index];
}

// Opens the current entry, or the top of the network if the stack is empty. Success does not mean
// that there is an entry: an empty container leaves a level that is at its end, so callers test
// NETBROWSE_IsAtEnd.
int NETBROWSE_PushLevel(NETBROWSE* walker) {
  if (!walker->stack) walker->stack = CL_NewPtr(NETBROWSE_LEVEL_LIMIT, 5);
  if (depth(walker) >= NETBROWSE_LEVEL_LIMIT) return NETBROWSE_TOO_DEEP;
  const NETRESOURCE_ENTRY* container = depth(walker) > 0 ? NETBROWSE_Current(walker) : nullptr;
  // A level without a current entry has nothing to open. Passing null on would list the networks
  // again.
  if (depth(walker) > 0 && !container) return kNotContainer;
  auto level = std::make_unique<NETBROWSE_LEVEL>();
  if (int rc = NETBROWSE_GetProvider()->Open(container, &level->handle); rc != 0) return rc;
  if (ERRREC* err = CL_Append(walker->stack, level.get())) {
    EH_Delete(err);
    return NETBROWSE_TOO_DEEP;
  }
  // Ownership passes to the stack only after the append succeeded; until then the unique_ptr frees
  // the level on each early return.
  level.release();
  // The first batch: an index one past the (empty) batch makes Advance read.
  if (int rc = NETBROWSE_Advance(walker); rc != 0) {
    // Removes the level that could not be read, so the container is current again and the caller
    // can pass over it.
    NETBROWSE_PopLevel(walker);
    return rc;
  }
  return 0;
}

// Does not advance: the container whose level is dropped becomes current again, and a caller that
// wants to go on must move past it.
int NETBROWSE_PopLevel(NETBROWSE* walker) {
  if (depth(walker) == 0) return 0;
  void* element = nullptr;
  EH_Delete(CL_Remove(walker->stack, walker->stack->count - 1, &element));
  delete static_cast<NETBROWSE_LEVEL*>(element);
  return 0;
}

// Returns 0 at the end of a level too, so the end must be asked for with NETBROWSE_IsAtEnd. Only
// the top level moves.
int NETBROWSE_Advance(NETBROWSE* walker) {
  NETBROWSE_LEVEL* level = top(walker);
  if (!level) return 0;
  // Written as a sum because count may be 0 and is unsigned. With 3 entries and index 2 the batch
  // is used up and the next one is read.
  if (level->index + 1 < level->count) {
    ++level->index;
    return 0;
  }
  if (level->done) return 0;
  const int rc = level->handle->Read(&level->buffer, NETBROWSE_BUFFER_SIZE);
  if (rc == NETBROWSE_NO_MORE_ITEMS) {
    level->done = 1;
    return 0;
  }
  if (rc != 0) {
    // The level now counts as at its end, but done stays unset, so another call reads again.
    level->count = 0;
    return rc;
  }
  level->index = 0;
  level->count = static_cast<std::uint32_t>(level->buffer.size());
  // A successful read without entries is taken as the end, so a walk cannot loop on empty batches.
  if (level->count == 0) level->done = 1;
  return 0;
}

int NETBROWSE_IsAtEnd(NETBROWSE* walker) {
  NETBROWSE_LEVEL* level = top(walker);
  return !level ? 1 : static_cast<int>(level->done != 0 || level->index >= level->count);
}

// One step of a depth-first walk: into the current container if it has entries, else to the next
// entry, climbing as levels end. From a server with C$ and D$ the steps lead to C$, D$ and then
// the entry after the server.
int NETBROWSE_Step(NETBROWSE* walker) {
  if (!NETBROWSE_IsAtEnd(walker) && NETBROWSE_IsContainer(walker)) {
    if (int rc = NETBROWSE_PushLevel(walker); rc != 0) return rc;
    if (!NETBROWSE_IsAtEnd(walker)) return 0;
    // The container was empty; back on it, the loop below moves past it.
    NETBROWSE_PopLevel(walker);
  }
  while (depth(walker) > 0) {
    if (int rc = NETBROWSE_Advance(walker); rc != 0) return rc;
    if (!NETBROWSE_IsAtEnd(walker)) return 0;
    // The level is used up. The next round advances the level below, which still stands on the
    // container just finished.
    NETBROWSE_PopLevel(walker);
  }
  return 0;
}

namespace {

// Passes over an entry that does not open, so the walk never tries it again.
void skip_entry(NETBROWSE* walker, int code) {
  // Copies the name while the entry is still current. Moving on is left to the caller.
  const std::string name = NETBROWSE_GetRemoteName(walker);
  walker->skipped.push_back(name);
  EHMGR_ReportAndFree(EHMGR_Get(), EH_New(NETWORK_ERR_NOT_ENUMERATED, nullptr, "%s%lu",
                                          name.c_str(), static_cast<unsigned long>(code)));
}

// Goes on from the current entry to the nearest server and stops on it without opening it. Shares
// are passed over and other entries opened. 0 means that the walk ended or that an advance failed.
int seek_server(NETBROWSE* walker) {
  while (depth(walker) > 0) {
    if (NETBROWSE_IsAtEnd(walker)) {
      NETBROWSE_PopLevel(walker);
      // After the pop the finished container is current, and without this advance it would be
      // opened again.
      if (depth(walker) > 0 && NETBROWSE_Advance(walker) != 0) return 0;
    } else if (NETBROWSE_IsServer(walker)) {
      return 1;
    } else if (NETBROWSE_IsShare(walker)) {
      if (NETBROWSE_Advance(walker) != 0) return 0;
    } else if (int rc = NETBROWSE_PushLevel(walker); rc != 0) {
      skip_entry(walker, rc);
      if (NETBROWSE_Advance(walker) != 0) return 0;
    }
  }
  return 0;
}

bool on_connectable_disk(NETBROWSE* walker) {
  return NETBROWSE_IsConnectable(walker) && NETBROWSE_IsDisk(walker);
}

// The share searches also stop on an error, at the end or on the next server; only a connectable
// disk counts as found.
int share_result(NETBROWSE* walker, int rc) {
  return rc == 0 && !NETBROWSE_IsAtEnd(walker) && on_connectable_disk(walker) ? 1 : 0;
}

}  // namespace

// Starts over from the top, whatever the walker's position. The stack is kept and only its levels
// are dropped.
int NETBROWSE_First(NETBROWSE* walker) {
  while (depth(walker) > 0) NETBROWSE_PopLevel(walker);
  if (NETBROWSE_PushLevel(walker) != 0) return 0;
  return seek_server(walker);
}

int NETBROWSE_Next(NETBROWSE* walker) {
  // Leaves the share level that a share search may have opened, which makes its server current
  // again. The advance below then moves past that server, so it is not found twice.
  while (depth(walker) > 0 && (NETBROWSE_IsAtEnd(walker) || NETBROWSE_IsShare(walker)))
    NETBROWSE_PopLevel(walker);
  if (!NETBROWSE_IsAtEnd(walker) && NETBROWSE_IsServer(walker) && NETBROWSE_Advance(walker) != 0)
    return 0;
  return seek_server(walker);
}

// Starts over with each call. The name is given without the leading backslashes and compared
// exactly, including case.
int NETBROWSE_FindServer(NETBROWSE* walker, const char* name) {
  for (int found = NETBROWSE_First(walker); found; found = NETBROWSE_Next(walker)) {
    const char* remote = NETBROWSE_GetRemoteName(walker);
    if (std::strlen(remote) >= 2 && std::strcmp(remote + 2, name) == 0) return 1;
  }
  return 0;
}

int NETBROWSE_FindFirst(NETBROWSE* walker, const char* server) {
  if (!NETBROWSE_FindServer(walker, server)) return 0;
  int rc = 0;
  do {
    // The first step enters the server. If it has no shares, the step goes on to the next server,
    // the loop ends there and the result is 0, so shares of another server are not reported.
    rc = NETBROWSE_Step(walker);
  } while (rc == 0 && !NETBROWSE_IsAtEnd(walker) && !NETBROWSE_IsServer(walker) &&
           !on_connectable_disk(walker));
  return share_result(walker, rc);
}

int NETBROWSE_FindNext(NETBROWSE* walker) {
  // Advances before testing, because the current entry is the share found last. At the end of the
  // server's shares the level stays on the stack, at its end, until NETBROWSE_Next pops it.
  int rc = NETBROWSE_Advance(walker);
  while (rc == 0 && !NETBROWSE_IsAtEnd(walker) && !NETBROWSE_IsServer(walker) &&
         !on_connectable_disk(walker))
    rc = NETBROWSE_Step(walker);
  return share_result(walker, rc);
}

// The pointer belongs to the current entry, so copy the name before moving the walker. Without an
// entry the result is an empty string, not null.
const char* NETBROWSE_GetRemoteName(NETBROWSE* walker) {
  const NETRESOURCE_ENTRY* e = NETBROWSE_Current(walker);
  return e ? e->remoteName.c_str() : "";
}

namespace {
// Without a current entry each test below gives 0, so callers need not check for the end first.
template <typename Test>
int entry_test(NETBROWSE* walker, Test test) {
  const NETRESOURCE_ENTRY* e = NETBROWSE_Current(walker);
  return e && test(*e) ? 1 : 0;
}
}  // namespace

// Usage is a set of bits, so an entry can be connectable and a container at once. Display type and
// resource type are compared as whole values.
int NETBROWSE_IsConnectable(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return (e.usage & RESOURCEUSAGE_CONNECTABLE) != 0; });
}
int NETBROWSE_IsContainer(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return (e.usage & RESOURCEUSAGE_CONTAINER) != 0; });
}
int NETBROWSE_IsServer(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return e.displayType == RESOURCEDISPLAYTYPE_SERVER; });
}
int NETBROWSE_IsShare(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return e.displayType == RESOURCEDISPLAYTYPE_SHARE; });
}
int NETBROWSE_IsPrinter(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return e.type == RESOURCETYPE_PRINT; });
}
int NETBROWSE_IsDisk(NETBROWSE* w) {
  return entry_test(w, [](const auto& e) { return e.type == RESOURCETYPE_DISK; });
}

// Local shares and remote registry values (see local_shares.h).
#include "foundation/local_shares.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "platform/settings/machine_settings.h"

namespace {

// Longest path part PATH_MapLocalShare will join to a share's directory; 1027 characters still
// pass, and a longer one leaves the path in share form.
constexpr std::size_t kMaxOldPathPart = 1027;

// One cached registry value. The MemPtr members free their blocks with MEM_Free, so deleting the
// entry releases all it holds.
struct CachedValue {
  qv::MemPtr<char> machine, key, value;
  std::uint32_t size = 0;
  qv::MemPtr<std::uint8_t> data;
};

// Created by the first query that has all its names and dropped by remote_value_cache_clear; null
// means that nothing has been cached since.
CL* g_cache = nullptr;

void free_entry(void* element) { delete static_cast<CachedValue*>(element); }

struct Query {
  const char* machine;
  const char* key;
  const char* value;
};

// CL_FindIfWithData predicate, where 1 marks a hit. The comparison is case-sensitive, so callers
// must pass names in one spelling to share an entry; PATH_MapLocalShare upper-cases the server for
// its lookups.
int matches(void* element, void* data) {
  auto* e = static_cast<CachedValue*>(element);
  auto* q = static_cast<Query*>(data);
  return !std::strcmp(e->machine.get(), q->machine) && !std::strcmp(e->key.get(), q->key) &&
                 !std::strcmp(e->value.get(), q->value)
             ? 1
             : 0;
}

// An empty value still gets a real block, so a caller can tell it from the null that means not
// found. The size test also keeps memcpy away from the null pointer an empty vector may give.
void* copy_of(const std::uint8_t* data, std::uint32_t size) {
  void* p = MEM_Alloc(size ? size : 1);
  if (size) std::memcpy(p, data, size);
  return p;
}

void upper(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The prefix of the path parsed as a resource name (kind 0 when none).
RESNAME prefix_of(const PATH* path) {
  RESNAME name;
  RESNAME_Init(&name);
  PATH_GetResource(path, &name);
  return name;
}

void set_prefix(PATH* path, const std::string& text) {
  PATH_SetPrefixText(path, text.c_str(), text.size());
}

}  // namespace

namespace qv {

// The list holds plain pointers, so the entries are deleted before the list itself. Resetting
// g_cache lets a later query start a new cache.
void remote_value_cache_clear() {
  if (!g_cache) return;
  CL_ForEach(g_cache, free_entry);
  CL_Delete(g_cache);
  g_cache = nullptr;
}

}  // namespace qv

// Answers from the cache first and asks the settings store only on a miss. Either way the caller
// gets a block of its own, so freeing or changing it can't disturb the cached entry.
void* PATH_QueryRemoteValue(const char* machine, const char* rootKey, const char* keyName,
                            const char* valueName, std::uint32_t* size) {
  if (!machine || !rootKey || !keyName || !valueName) return nullptr;
  if (!g_cache) g_cache = CL_NewPtr(1000, 20);
  Query q{machine, keyName, valueName};
  std::uint32_t index = 0;
  void* found = nullptr;
  if (CL_FindIfWithData(g_cache, matches, &q, &index, &found) == 1) {
    auto* e = static_cast<CachedValue*>(found);
    if (size) *size = e->size;
    return copy_of(e->data.get(), e->size);
  }
  auto v = qv::settings::query_registry_value(machine, rootKey, keyName, valueName);
  if (!v) return nullptr;
  std::vector<std::uint8_t> bytes = v->bytes();
  auto n = static_cast<std::uint32_t>(bytes.size());
  // The unique_ptr owns the entry until CL_Append succeeds and release() hands it to the list; if
  // the append fails, the entry is deleted on return.
  auto e = std::make_unique<CachedValue>();
  e->machine.reset(qv::mem_strdup(machine));
  e->key.reset(qv::mem_strdup(keyName));
  e->value.reset(qv::mem_strdup(valueName));
  e->size = n;
  e->data.reset(static_cast<std::uint8_t*>(copy_of(bytes.data(), n)));
  if (size) *size = n;
  void* out = copy_of(e->data.get(), n);
  // A full cache still answers; the value is just not kept.
  if (!qv::ErrPtr(CL_Append(g_cache, e.get()))) e.release();
  return out;
}

// Rewrites a share prefix (kind 4) in place; other kinds are left alone. With Path=C:\DATA, the
// share \\SRV\DOCS and path part \A become prefix \\SRV\C: and path part \DATA\A. The server name
// stays in the prefix, and PATH_ToUncForm removes it afterwards.
void PATH_MapLocalShare(PATH* path) {
  RESNAME name = prefix_of(path);
  if (name.kind != 4) return;
  char server_buf[RESNAME_SERVER_SIZE] = {};
  char share_buf[RESNAME_VOLUME_SIZE + 1] = {};
  RESNAME_GetServer(&name, server_buf, sizeof server_buf);
  RESNAME_GetVolume(&name, share_buf, sizeof share_buf);
  std::string server = server_buf, share = share_buf;
  upper(server);
  if (share.empty()) return;
  // A name such as C$ turns directly into C:, without a registry lookup.
  if (share.back() == '$') {
    share.back() = ':';
    set_prefix(path, "\\\\" + server + "\\" + share);
    return;
  }
  if (share.back() == ':') {
    set_prefix(path, "\\\\" + server + "\\" + share);
    return;
  }
  // Written before the lookup, so the path carries the upper-case server name even when no share
  // definition is found.
  set_prefix(path, "\\\\" + server + "\\" + share);
  std::uint32_t size = 0;
  const qv::MemPtr<char> found(static_cast<char*>(PATH_QueryRemoteValue(
      server.c_str(), HKEY_LOCAL_MACHINE, LANMAN_SHARES_KEY, share.c_str(), &size)));
  if (!found) return;
  const char* value = found.get();
  std::string dir;
  bool have = false;
  // Walks the NUL-separated texts. For Type=0 followed by Path=C:\DATA, the first has length 6, so
  // the next starts at offset 7. strnlen is bounded by the bytes left because the last text may
  // lack its NUL.
  for (std::uint32_t i = 0; i < size;) {
    std::size_t len = strnlen(value + i, size - i);
    if (len >= 5 && std::strncmp(value + i, "Path=", 5) == 0) {
      dir.assign(value + i + 5, len - 5);
      have = true;
      break;
    }
    i += static_cast<std::uint32_t>(len) + 1;
  }
  // The first two characters are taken as the drive, so a shorter directory can't be split and the
  // share form stays.
  if (!have || dir.size() < 2) return;
  std::string old_part = PATH_GetPathText(path);
  if (old_part.size() > kMaxOldPathPart) return;
  std::string rest = dir.substr(2);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (!old_part.empty() && old_part.front() != '\\') rest += '\\';
  rest += old_part;
  if (rest.empty()) rest = "\\";
  std::string old_prefix = "\\\\" + server + "\\" + share;
  set_prefix(path, "\\\\" + server + "\\" + dir.substr(0, 2));
  // Prefix and path part must change together; if the new path part is refused, the share prefix
  // is put back.
  if (PATH_SetPath(path, rest.c_str()) != 0) set_prefix(path, old_prefix);
}

// Works in two steps: first every accepted prefix with a server becomes \\server\volume, then a
// prefix naming this machine is mapped to its local volume. Without a server name the path is left
// as it is.
void PATH_ToUncForm(PATH* path) {
  RESNAME name = prefix_of(path);
  if (name.kind == 0 || name.kind == 5) return;
  char server_buf[RESNAME_SERVER_SIZE] = {};
  char volume_buf[RESNAME_VOLUME_SIZE + 1] = {};
  RESNAME_GetServer(&name, server_buf, sizeof server_buf);
  if (server_buf[0] == '\0') return;
  RESNAME_GetVolume(&name, volume_buf, sizeof volume_buf);
  std::string volume = volume_buf;
  if (name.kind != 4) {
    // Drive C: becomes the share name C$, while a longer volume name such as SYS: only loses its
    // colon.
    if (volume.size() == 2 && volume[1] == ':' && RESNAME_IsDriveLetter(volume[0]))
      volume[1] = '$';
    else if (!volume.empty() && volume.back() == ':')
      volume.pop_back();
    set_prefix(path, std::string("\\\\") + server_buf + "\\" + volume);
  }
  std::string server = server_buf, self = qv::settings::local_machine_name();
  upper(server);
  upper(self);
  // Both names were upper-cased, so the comparison ignores case. A path on another machine stays
  // in UNC form.
  if (server != self) return;
  PATH_MapLocalShare(path);
  // The prefix must be parsed again because the mapping rewrote it. Only its volume is then parsed
  // as a resource of its own, which drops the server: \\SELF\C$ has become \\SELF\C: and ends as
  // C:.
  RESNAME mapped = prefix_of(path);
  char local[RESNAME_VOLUME_SIZE + 1] = {};
  RESNAME_GetVolume(&mapped, local, sizeof local);
  RESNAME own;
  RESNAME_Init(&own);
  // A volume that does not parse by itself keeps the prefix with the server name.
  if (RESNAME_Parse(&own, local) == 0) return;
  PATH_SetResource(path, &own);
}

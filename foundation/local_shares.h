// Local shares and remote registry values.
//
// A path whose prefix names a share of a Windows NT machine (\\SERVER\SHARE)
// may point at this very machine; the file history and installation code
// then wants the local directory behind it. PATH_ToUncForm rewrites a
// server-and-volume prefix into UNC form and, for a share of this machine,
// into its local drive form; PATH_MapLocalShare maps a share to the drive
// and directory its definition names. Share definitions are the multi-string
// values under "System\CurrentControlSet\Services\LanmanServer\Shares" of
// the machine's registry (the settings store's registry.ini of the machine,
// platform/settings/machine_settings.h), one NUL-terminated "name=value" text
// after another, of which "Path=" gives the directory.
//
// Threads: the registry-value cache is process-wide and unguarded; it is
// used from one thread (the graphical programs' user-interface thread).
#pragma once

#include <cstdint>

struct PATH;

// The registry's root keys as the settings store names them.
inline constexpr const char* HKEY_LOCAL_MACHINE = "HKEY_LOCAL_MACHINE";

inline constexpr const char* LANMAN_SHARES_KEY =
    "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

void PATH_ToUncForm(PATH* path);
void PATH_MapLocalShare(PATH* path);

// A new copy (MEM_Free it) of a value of a machine's registry, or none.
// Found values are cached for the life of the process (up to 1000 of them),
// matched exactly on machine, key and value name; failures are not cached.
// *size, when given, receives the number of bytes of the value.
void* PATH_QueryRemoteValue(const char* machine, const char* rootKey, const char* keyName,
                            const char* valueName, std::uint32_t* size = nullptr);

namespace qv {

// Empties the registry-value cache (program end, tests).
void remote_value_cache_clear();

}  // namespace qv

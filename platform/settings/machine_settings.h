// Settings of the machines the system talks about: the stand-in for the
// machine name, the (remote) registry, the fixed drives and the shares of
// Windows NT machines, and the volumes of NetWare servers.
//
// Every machine has a directory $QUORVANDEL_HOME/machines/<NAME>/ (NAME in
// upper case) with two INI files (ini_file.h):
//
//   machine.ini    [Drives]   C = /linux/dir      fixed drives and their roots
//                  [Volumes]  SYS = /linux/dir    NetWare volumes and their roots
//   registry.ini   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\LanmanServer\Shares]
//                  DATA[] = Path=D:\SHARES\DATA   a multi-string value, one item a line
//                  [HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion]
//                  SystemRoot = C:\WINNT          a string value
//
// Section (key) and value names are matched without regard to case, as the
// registry does. The local machine is the host name in upper case, at most 15
// characters. Private profiles such as "ZOR.INI" live in
// $QUORVANDEL_HOME/config/.
//
// Threads: every call reads the files afresh; nothing is cached here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::settings {

// The local machine's name: the host name up to its first dot, upper case,
// at most 15 characters.
std::string local_machine_name();

// A machine name from outside made fit to name a directory: upper case, 1 to
// 63 characters of letters, digits and "-_$.", not starting with a dot.
// nullopt when the name cannot be used.
std::optional<std::string> normalize_machine_name(std::string_view name);

// $QUORVANDEL_HOME/machines/<NAME> (not created); empty for a bad name.
std::string machine_dir(std::string_view machine);

// $QUORVANDEL_HOME/config/<file> for a private profile; empty when the file
// name is not a plain name (no separators, not "." or "..").
std::string profile_path(std::string_view file);

// A registry value as the registry hands it over.
struct RegistryValue {
  enum class Type { String, MultiString };
  Type type = Type::String;
  std::vector<std::string> items;  // one for a string value
  // The value's data bytes: each text with its terminating NUL, and for a
  // multi-string a final NUL.
  std::vector<std::uint8_t> bytes() const;
};

// A value of a machine's registry. nullopt when the machine is unknown, the
// key does not exist or has no such value (errno: ENOENT), or the files
// cannot be read.
std::optional<RegistryValue> query_registry_value(std::string_view machine, std::string_view root,
                                                  std::string_view key, std::string_view value);

// The value names of a registry key in file order; nullopt when the machine
// or the key cannot be reached.
std::optional<std::vector<std::string>> registry_value_names(std::string_view machine,
                                                             std::string_view root,
                                                             std::string_view key);

// Sets a string or multi-string value (used to set up machines).
bool set_registry_value(std::string_view machine, std::string_view root, std::string_view key,
                        std::string_view value, const RegistryValue& data);

// Root directory of a fixed drive of a machine.
std::optional<std::string> drive_root(std::string_view machine, char letter);
// The fixed drives of a machine, as upper-case letters in order A to Z.
std::vector<char> fixed_drives(std::string_view machine);
bool set_drive_root(std::string_view machine, char letter, std::string_view dir);

// Root directory of a NetWare volume of a server.
std::optional<std::string> volume_root(std::string_view machine, std::string_view volume);
bool set_volume_root(std::string_view machine, std::string_view volume, std::string_view dir);

}  // namespace qv::settings

/*
 * Answers questions about machines, drives, volumes and registry values from two INI files in a
 * directory per machine, whose name comes from the normalized machine name. Queries go through
 * load_machine_file, which insists that the directory exists. Setters load the file directly,
 * change one entry and write the whole document back through store_machine_file, which creates the
 * directory. No state is kept between calls, so a change is visible to the next query.
 */
#include "platform/settings/machine_settings.h"

#include <cctype>
#include <cerrno>

#include <unistd.h>

#include "platform/os/home.h"
#include "platform/settings/ini_file.h"

namespace qv::settings {

namespace {

constexpr std::size_t kMaxMachineName = 63;

// An empty result means a bad machine name; the setters test for it before they load anything.
std::string machine_file(std::string_view machine, const char* file) {
  std::string dir = machine_dir(machine);
  return dir.empty() ? std::string() : dir + "/" + file;
}

// Loads a machine's file; nullopt with ENOENT when the machine has no
// directory (an unknown machine cannot be reached).
std::optional<IniFile> load_machine_file(std::string_view machine, const char* file) {
  std::string dir = machine_dir(machine);
  if (dir.empty()) {
    errno = EINVAL;
    return std::nullopt;
  }
  // IniFile::load treats a missing file as an empty document, so without this check an unknown
  // machine would look like a known one with no settings. A directory that lacks just this file
  // does give an empty document.
  if (::access(dir.c_str(), F_OK) != 0) {
    errno = ENOENT;
    return std::nullopt;
  }
  return IniFile::load(dir + "/" + file);
}

bool store_machine_file(std::string_view machine, const char* file, const IniFile& doc) {
  std::string dir = machine_dir(machine);
  if (dir.empty()) {
    errno = EINVAL;
    return false;
  }
  // save creates its temporary file in this directory, so the directory has to exist first.
  if (!qv::os::make_dirs(dir)) return false;
  return doc.save(dir + "/" + file);
}

// Joins "HKEY_LOCAL_MACHINE" and "Software" with one backslash. An empty key names the root
// itself, with no trailing backslash.
std::string key_section(std::string_view root, std::string_view key) {
  std::string s(root);
  if (!key.empty()) {
    s += '\\';
    s += key;
  }
  return s;
}

// Both kinds of separator are refused, and so is an embedded NUL, which would cut the path short
// in system calls.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

}  // namespace

std::string local_machine_name() {
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname truncates
  // it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "LOCALHOST";
  std::string name(host);
  // The domain goes before the length limit applies: "fileserver-north-2.lan" becomes
  // "fileserver-north-2", then "FILESERVER-NORT".
  if (std::size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<std::string> normalize_machine_name(std::string_view name) {
  // Refusing a leading dot rules out "." and "..", and the character check below admits no slash,
  // so the result is always a single path component.
  if (name.empty() || name.size() > kMaxMachineName || name.front() == '.') return std::nullopt;
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_' && c != '$' && c != '.') return std::nullopt;
    out += static_cast<char>(std::toupper(u));
  }
  return out;
}

std::string machine_dir(std::string_view machine) {
  auto name = normalize_machine_name(machine);
  if (!name) return {};
  return qv::os::home_dir() + "/machines/" + *name;
}

// Unlike a machine name, the file name keeps its case.
std::string profile_path(std::string_view file) {
  if (!plain_file_name(file)) return {};
  return qv::os::home_dir() + "/config/" + std::string(file);
}

std::vector<std::uint8_t> RegistryValue::bytes() const {
  std::vector<std::uint8_t> out;
  for (const std::string& s : items) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // The items "A" and "B" give 41 00 42 00 00. A multi-string without items is a single zero byte,
  // and a string without items has no bytes at all.
  if (type == Type::MultiString) out.push_back(0);
  return out;
}

std::optional<RegistryValue> query_registry_value(std::string_view machine, std::string_view root,
                                                  std::string_view key, std::string_view value) {
  auto doc = load_machine_file(machine, "registry.ini");
  if (!doc) return std::nullopt;
  std::string section = key_section(root, key);
  // get_list also returns a plain value as one item, so a single lookup serves both types and
  // is_list tells them apart. A value set to the empty string still yields one item and counts as
  // present.
  std::vector<std::string> items = doc->get_list(section, value);
  if (items.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  RegistryValue v;
  v.type =
      doc->is_list(section, value) ? RegistryValue::Type::MultiString : RegistryValue::Type::String;
  v.items = std::move(items);
  return v;
}

std::optional<std::vector<std::string>> registry_value_names(std::string_view machine,
                                                             std::string_view root,
                                                             std::string_view key) {
  auto doc = load_machine_file(machine, "registry.ini");
  if (!doc) return std::nullopt;
  std::string section = key_section(root, key);
  // Separates a key that does not exist from one without values, which returns an empty list.
  if (!doc->has_section(section)) {
    errno = ENOENT;
    return std::nullopt;
  }
  return doc->keys(section);
}

bool set_registry_value(std::string_view machine, std::string_view root, std::string_view key,
                        std::string_view value, const RegistryValue& data) {
  std::string path = machine_file(machine, "registry.ini");
  if (path.empty()) return false;
  // Not load_machine_file, so that a machine without a directory can be set up from an empty
  // document. A file that exists but cannot be read ends the call here and is not overwritten.
  auto doc = IniFile::load(path);
  if (!doc) return false;
  std::string section = key_section(root, key);
  // A multi-string without items removes the value, and a later query then reports ENOENT.
  if (data.type == RegistryValue::Type::MultiString)
    doc->set_list(section, value, data.items);
  else
    doc->set(section, value, data.items.empty() ? std::string() : data.items.front());
  return store_machine_file(machine, "registry.ini", *doc);
}

std::optional<std::string> drive_root(std::string_view machine, char letter) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return std::nullopt;
  auto doc = load_machine_file(machine, "machine.ini");
  if (!doc) return std::nullopt;
  char key[2] = {static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), 0};
  auto v = doc->get("Drives", key);
  // An empty root counts as no drive, so setting a drive to an empty directory hides it from this
  // query and from fixed_drives.
  if (!v || v->empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return v;
}

// Loads the file once for all 26 letters. An unknown machine and one without drives both give an
// empty list.
std::vector<char> fixed_drives(std::string_view machine) {
  std::vector<char> out;
  auto doc = load_machine_file(machine, "machine.ini");
  if (!doc) return out;
  for (char c = 'A'; c <= 'Z'; ++c) {
    char key[2] = {c, 0};
    auto v = doc->get("Drives", key);
    if (v && !v->empty()) out.push_back(c);
  }
  return out;
}

bool set_drive_root(std::string_view machine, char letter, std::string_view dir) {
  if (!std::isalpha(static_cast<unsigned char>(letter))) return false;
  std::string path = machine_file(machine, "machine.ini");
  if (path.empty()) return false;
  auto doc = IniFile::load(path);
  if (!doc) return false;
  // Stored in upper case, the form in which drive_root and fixed_drives ask for it.
  char key[2] = {static_cast<char>(std::toupper(static_cast<unsigned char>(letter))), 0};
  doc->set("Drives", key, dir);
  return store_machine_file(machine, "machine.ini", *doc);
}

std::optional<std::string> volume_root(std::string_view machine, std::string_view volume) {
  auto doc = load_machine_file(machine, "machine.ini");
  if (!doc) return std::nullopt;
  // The volume name is used as given, since the lookup ignores case.
  auto v = doc->get("Volumes", volume);
  if (!v || v->empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  return v;
}

bool set_volume_root(std::string_view machine, std::string_view volume, std::string_view dir) {
  std::string path = machine_file(machine, "machine.ini");
  // An empty volume name would make an empty key, which IniFile::save refuses to write.
  if (path.empty() || volume.empty()) return false;
  auto doc = IniFile::load(path);
  if (!doc) return false;
  doc->set("Volumes", volume, dir);
  return store_machine_file(machine, "machine.ini", *doc);
}

}  // namespace qv::settings

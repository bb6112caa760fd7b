/*
 * Loads and edits the agent's settings file, reads the list of remote agents, hashes and verifies
 * login secrets, and matches names against wildcard patterns. The loaders drop an unusable entry
 * and describe it in a list of problems, so one bad line does not cost the others. Each setter
 * loads the whole file, changes its own keys and saves it again. The semaphore around password
 * verification is the one piece of state that callers share.
 */
#include "platform/sms/tsa_config.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <semaphore>

#include "platform/net/net_settings.h"
#include "platform/os/home.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"
#include "platform/sms/tsa_errors.h"

namespace qv::sms {

namespace {

constexpr const char* kAgent = "agent";
constexpr const char* kResources = "resources";
constexpr const char* kUsers = "users";

std::int32_t load_ini(qv::settings::IniFile* ini) {
  auto loaded = qv::settings::IniFile::load(tsa_config_path());
  if (!loaded) return kTsaErrConfig;
  *ini = std::move(*loaded);
  return 0;
}

std::int32_t save_ini(const qv::settings::IniFile& ini) {
  // The directory has to exist before the save, which may be the first one in this home.
  qv::os::make_dirs(qv::os::home_subdir("config"));
  return ini.save(tsa_config_path()) ? 0 : kTsaErrConfig;
}

// Looks at the prefix only; a damaged remainder shows up when crypto_pwhash_str_verify fails on
// it.
bool is_hash(const std::string& v) { return v.rfind("$argon2", 0) == 0; }

}  // namespace

std::string tsa_config_path() { return qv::os::home_subdir("config") + "/TSA.INI"; }

bool valid_resource_name(std::string_view name) {
  if (name.empty() || name.size() > 30) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A colon passes only as the last of at least two characters: "SYS:" is accepted, ":" and
    // "A:B" are not.
    if (c == ':' && i + 1 == name.size() && i > 0) continue;
    if (std::isalnum(c) || c == '_' || c == '-' || c == '$' || c == '.' || c == ' ') continue;
    return false;
  }
  return true;
}

std::int32_t load_tsa_config(TsaConfig* config) {
  if (!config) return kTsaErrBadArgument;
  *config = TsaConfig{};
  qv::settings::IniFile ini;
  // The caller's config has been reset by now, so a failed load leaves the defaults in it and not
  // its earlier contents.
  if (std::int32_t c = load_ini(&ini)) return c;
  std::string host = qv::net::computer_name();
  config->tsa_name = ini.get(kAgent, "name").value_or(host + ".QVTSA");
  config->target_service = ini.get(kAgent, "target service").value_or(host);
  // Only the exact value "no" turns flushing off; "No" or "0" leaves it on.
  config->sync_files = ini.get(kAgent, "sync").value_or("yes") != "no";
  for (const std::string& key : ini.keys(kResources)) {
    std::string root = ini.get(kResources, key).value_or("");
    struct stat st;
    if (!valid_resource_name(key)) {
      config->problems.push_back("resource name refused: " + key);
    } else if (root.empty() || root[0] != '/' || stat(root.c_str(), &st) != 0 ||
               !S_ISDIR(st.st_mode)) {
      config->problems.push_back("resource root is not a directory: " + key);
    } else {
      config->resources.push_back({key, root});
    }
  }
  for (const std::string& key : ini.keys(kUsers)) {
    std::string hash = ini.get(kUsers, key).value_or("");
    if (key.size() > 255 || !is_hash(hash)) {
      // The text names the user but leaves out the value, which may be a password in the clear.
      config->problems.push_back("user refused (no password hash): " + key);
      continue;
    }
    config->users.push_back({key, hash});
  }
  return 0;
}

std::int32_t hash_secret(std::string_view secret, std::string* hash, bool quick) {
  if (!hash || sodium_init() < 0) return kTsaErrConfig;
  char out[crypto_pwhash_STRBYTES];
  unsigned long long ops = quick ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = quick ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  // The library draws a new salt each time, so hashing one secret twice gives two different
  // strings. Salt and work factors are part of the string, which is why verify_secret() needs no
  // quick flag.
  if (crypto_pwhash_str(out, secret.data(), secret.size(), ops, mem) != 0) return kTsaErrConfig;
  *hash = out;
  return 0;
}

namespace {

// Each verification takes the memory its hash names (64 MiB at the
// interactive work factors): at most two run at a time in a process, so a
// flood of logins never holds more than twice that.
constexpr std::ptrdiff_t kVerificationsAtOnce = 2;
std::counting_semaphore<kVerificationsAtOnce> g_verifications{kVerificationsAtOnce};

}  // namespace

bool verify_secret(const std::string& hash, std::string_view secret) {
  if (secret.empty() || !is_hash(hash) || sodium_init() < 0) return false;
  // The cheap checks above come first, so a login refused by them never waits for a slot. Each
  // acquire must be paired with a release, or later verifications would block for good.
  g_verifications.acquire();
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
  g_verifications.release();
  return ok;
}

std::int32_t set_tsa_user(const std::string& name, std::string_view secret, bool quick) {
  if (name.empty() || name.size() > 255 || secret.empty()) return kTsaErrBadArgument;
  std::string hash;
  // Hashing before the load keeps this slow step out of the span between reading and saving the
  // file, and a failed hash leaves the file as it was.
  if (std::int32_t c = hash_secret(secret, &hash, quick)) return c;
  qv::settings::IniFile ini;
  if (std::int32_t c = load_ini(&ini)) return c;
  ini.set(kUsers, name, hash);
  return save_ini(ini);
}

std::int32_t set_tsa_resource(const std::string& name, const std::string& root) {
  // These are the checks load_tsa_config() makes, so a resource saved here is refused later only
  // if its directory has changed.
  if (!valid_resource_name(name) || root.empty() || root[0] != '/') return kTsaErrBadArgument;
  // Only a directory that is there can be served.
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kTsaErrNoSuchDataSet;
  qv::settings::IniFile ini;
  if (std::int32_t c = load_ini(&ini)) return c;
  ini.set(kResources, name, root);
  return save_ini(ini);
}

std::int32_t set_tsa_names(const std::string& tsa_name, const std::string& target_service) {
  qv::settings::IniFile ini;
  if (std::int32_t c = load_ini(&ini)) return c;
  // An empty argument keeps the setting as it is, so this function cannot clear a name.
  if (!tsa_name.empty()) ini.set(kAgent, "name", tsa_name);
  if (!target_service.empty()) ini.set(kAgent, "target service", target_service);
  return save_ini(ini);
}

std::string agents_config_path() { return qv::os::home_subdir("config") + "/AGENTS.INI"; }

std::vector<RemoteAgent> load_remote_agents(std::vector<std::string>* problems) {
  std::vector<RemoteAgent> agents;
  auto ini = qv::settings::IniFile::load(agents_config_path());
  if (!ini) {
    if (problems) problems->push_back("the agents' settings cannot be read");
    return agents;
  }
  const auto refuse = [&](const std::string& what) {
    if (problems) problems->push_back(what);
  };
  for (const std::string& name : ini->sections()) {
    // The first "." must have text on both sides: in "FILESRV.QVTSA" it is at 7, and the part
    // before it is the default machine name.
    const std::size_t dot = name.find('.');
    if (name.empty() || name.size() > 99 || dot == std::string::npos || dot == 0 ||
        dot + 1 == name.size()) {
      refuse("agent refused (its full name holds a \".\"): " + name);
      continue;
    }
    RemoteAgent a;
    a.name = name;
    const auto machine = qv::settings::normalize_machine_name(
        ini->get(name, "machine").value_or(name.substr(0, dot)));
    a.host = ini->get(name, "address").value_or("");
    const std::string port = ini->get(name, "port").value_or("");
    char* end = nullptr;
    // "7461x" stops at the "x" and is refused through *end. "-1" wraps to a huge value and fails
    // the upper limit, as does a number too large for the type. Text without digits gives 0, which
    // is refused too.
    const unsigned long p = std::strtoul(port.c_str(), &end, 10);
    if (!machine) {
      refuse("agent refused (machine name): " + name);
    } else if (a.host.empty() || a.host.find_first_of(" \t/") != std::string::npos) {
      refuse("agent refused (no address): " + name);
    } else if (port.empty() || *end || p == 0 || p > 65535) {
      refuse("agent refused (port): " + name);
    } else {
      a.machine = *machine;
      a.port = static_cast<std::uint16_t>(p);
      agents.push_back(std::move(a));
    }
  }
  return agents;
}

std::int32_t list_local_smdr(const char* pattern, SMNAMENODE** out) {
  if (!out) return kTsaErrBadArgument;
  *out = nullptr;
  std::string smdr = qv::net::computer_name();
  // A name that does not match is no error: the answer is 0 with *out null.
  if (wildcard_match(pattern ? pattern : "*", smdr)) {
    *out = new_name_node(smdr.c_str(), nullptr);
    if (!*out) return kTsaErrIo;
  }
  return 0;
}

bool tsa_pattern_match(std::string_view pattern, std::string_view name) {
  // "HOST" takes in "HOST" and, through "HOST.*", "HOST.QVTSA", but not "HOST2.QVTSA".
  if (pattern.find_first_of("*?.") == std::string_view::npos)
    return wildcard_match(pattern, name) || wildcard_match(std::string(pattern) + ".*", name);
  return wildcard_match(pattern, name);
}

// Walks both strings once and goes back only to the latest "*": star is its place in the pattern,
// mark the text position where its run ends. With "a*bc" and "abxbc", the "b" at 1 matches but "x"
// is not "c", so the run grows to take in "b" and then "x", and "bc" matches at 3. Earlier stars
// need no second try, since the latest one can absorb whatever they would have taken.
bool wildcard_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  const auto eq = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  while (ti < t.size()) {
    // A "*" in the pattern is kept out of the literal comparison, so a "*" in the text cannot use
    // it up as a plain character.
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && eq(p[pi], t[ti])))) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Pattern left over here means the text ended too soon: "abc" does not match "ab", while "ab*"
  // does.
  return pi == p.size();
}

}  // namespace qv::sms

// Settings of the file-system target service agent, kept in
// $QUORVANDEL_HOME/config/TSA.INI:
//
//   [agent]
//   name = HOST.QVTSA           ; the agent's full name (holds a "."); default
//                               ; the computer name and ".QVTSA"
//   target service = HOST       ; default: the computer name
//   sync = yes                  ; "no": restored files are not flushed to
//                               ; storage before they replace the target
//                               ; (benchmarks); any other value: they are
//   [resources]
//   HOME = /srv/home            ; resource name -> root directory (absolute)
//   [users]
//   backup = $argon2id$v=19$... ; user -> password hash (never the secret)
//
// Resource names are 1 to 30 characters of letters, digits, "_", "-", "$",
// "." and blanks, optionally ending in ":", matched without regard to case;
// a root must be an absolute path of an existing directory. User names are
// 1 to 255 characters. A [users] value that is not a password hash of the
// crypto library is refused: secrets never stand in the file in the clear.
//
// Threads: plain functions over files; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sms/sms_types.h"

namespace qv::sms {

struct TsaResource {
  std::string name;  // as configured
  std::string root;  // absolute directory path
};

struct TsaUser {
  std::string name;
  std::string hash;  // crypto_pwhash_str form
};

struct TsaConfig {
  std::string tsa_name;
  std::string target_service;
  // Every file written is flushed to storage before it replaces the target.
  bool sync_files = true;
  std::vector<TsaResource> resources;
  std::vector<TsaUser> users;
  std::vector<std::string> problems;  // entries that were refused, one text each
};

// $QUORVANDEL_HOME/config/TSA.INI
std::string tsa_config_path();

// Reads the settings (a missing file gives the defaults with no resources
// and no users). kTsaErrConfig when the file cannot be read.
std::int32_t load_tsa_config(TsaConfig* config);

// Hashes a secret for the [users] section. quick: the library's minimum
// work factors (for tests); otherwise its interactive ones.
std::int32_t hash_secret(std::string_view secret, std::string* hash, bool quick = false);
// True when secret matches hash; an empty secret never matches. At most two
// verifications run at a time in the process (each takes the hash's memory);
// others wait their turn.
bool verify_secret(const std::string& hash, std::string_view secret);

// Adds or replaces a user (the secret is hashed first) or a resource in the
// settings file. A resource's root must be an absolute path of a directory
// that exists (kTsaErrNoSuchDataSet when it is missing or no directory).
std::int32_t set_tsa_user(const std::string& name, std::string_view secret, bool quick = false);
std::int32_t set_tsa_resource(const std::string& name, const std::string& root);
std::int32_t set_tsa_names(const std::string& tsa_name, const std::string& target_service);

bool valid_resource_name(std::string_view name);

// An agent on another machine (or on this one at a known address).
struct RemoteAgent {
  RemoteAgent(std::string n = {}, std::string h = {}, std::uint16_t p = 0, std::string m = {})
      : name(std::move(n)), host(std::move(h)), port(p), machine(std::move(m)) {}
  std::string name;  // the agent's full name
  std::string host;  // dotted IPv4 address or host name
  std::uint16_t port = 0;
  std::string machine;  // the machine it runs on, as the network shows it
};

// The agents this installation reaches on other machines, kept in
// $QUORVANDEL_HOME/config/AGENTS.INI, one section per agent:
//
//   [FILESRV.QVTSA]          ; the agent's full name
//   machine = FILESRV        ; the machine (default: the name up to its ".")
//   address = 192.0.2.10     ; IPv4 address or host name
//   port = 7461              ; the port qv-tsa listens on there
//
// Entries that cannot be used are left out and described in problems.
std::string agents_config_path();
std::vector<RemoteAgent> load_remote_agents(std::vector<std::string>* problems = nullptr);

// This machine as the one SMDR, when its name matches pattern (null: "*").
std::int32_t list_local_smdr(const char* pattern, SMNAMENODE** out);

// Whether a TSA listing pattern takes in a full agent name: a pattern
// without wildcards and without "." is a short name that stands for itself
// and for its full names (pattern + "." + anything).
bool tsa_pattern_match(std::string_view pattern, std::string_view name);

// Case-insensitive wildcard match ("*" any run, "?" one character).
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace qv::sms

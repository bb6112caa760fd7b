// Network messages: the stand-in for the system's messenger service. A
// message to a user on a machine is delivered into that user's message
// spool, which the console shows later:
//
//   $QUORVANDEL_HOME/machines/<MACHINE>/messages/<user>/<time>-<pid>-<n>.msg
//
// One file per message, created exclusively with mode 0600 in directories of
// mode 0700, written whole under a temporary name and renamed into place, so
// that a reader never sees part of a message. Its text:
//
//   To: <user>
//   Time: <seconds since 1970>
//   <empty line>
//   <message text>
//
// The machine defaults to the local one. Machine and user names come from
// outside: a machine name must pass normalize_machine_name; a user name is 1
// to 64 characters of letters, digits and "-_.$" that does not start with a
// dot, so that no name leaves the spool. Terminals are not written to.
//
// Threads: the functions keep no state.
#pragma once

#include <string>
#include <vector>

namespace qv::messenger {

struct Message {
  std::string user;     // recipient
  std::string machine;  // empty: the local machine
  std::string text;
};

// 0, or an errno value: EINVAL for a bad name or a text over 65535 bytes.
int deliver(const Message& message);

// The spool directory of a user (not created); empty for a bad name.
std::string spool_dir(const std::string& machine, const std::string& user);

struct Spooled {
  std::string path;
  std::string to;
  long long time = 0;
  std::string text;
};
// The user's messages, oldest first.
std::vector<Spooled> list(const std::string& machine, const std::string& user);

bool valid_user_name(const std::string& user);

}  // namespace qv::messenger

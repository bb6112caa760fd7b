// Mail: the stand-in for the system's mail interface. Mail goes through
// libcurl's SMTP client to the relay configured for the installation:
//
//   $QUORVANDEL_HOME/config/mail.conf
//   [Mail]
//   relay = HOST          (required; without it no mail can be sent)
//   port = 25             (1 to 65535)
//   starttls = no         (yes: the session must switch to TLS, or it fails)
//   auth = no             (yes: log in with the user and password the caller
//                          gives; only together with starttls = yes, so that
//                          a secret never crosses the network in the clear)
//   timeout = 30          (seconds for the whole session, 1 to 600)
//   ca_file = PATH        (certificates that vouch for the relay under TLS,
//                          instead of the system's; the relay's certificate
//                          and name are always checked)
//
// The mail is plain text (UTF-8, quoted-printable), optionally with one text
// attachment. Addresses and the subject come from outside and are checked:
// an address holds no blank, control character, "<", ">" or comma and has
// one "@" with text on both sides; line breaks in the subject become blanks,
// so that nothing from outside can add a header or a recipient.
//
// Threads: send may run on any thread (curl_global_init is done once).
#pragma once

#include <optional>
#include <string>

namespace qv::mail {

struct Relay {
  std::string host;
  int port = 25;
  bool starttls = false;
  bool auth = false;
  int timeoutSeconds = 30;
  std::string caFile;  // empty: the system's certificates
};

// The relay of mail.conf; nullopt with *error ("no mail relay is set",
// "port = ...: not a port", ...) when there is none or a setting is wrong.
std::optional<Relay> load_relay(std::string* error);

struct Mail {
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
  std::string attachmentPath;  // empty: none
  std::string attachmentName;  // shown name; empty: the file's own
};

struct Result {
  // 0 sent; otherwise the libcurl code (or -1 for a refused mail: bad
  // address, auth without TLS), with the relay's last reply code when there
  // was one and a text for the report.
  int code = 0;
  long reply = 0;
  std::string text;
  bool ok() const { return code == 0; }
};

// user and password are used only when relay.auth is set; the caller keeps
// and wipes them.
Result send(const Relay& relay, const Mail& mail, const std::string& user,
            const std::string& password);

bool valid_address(const std::string& address);

}  // namespace qv::mail

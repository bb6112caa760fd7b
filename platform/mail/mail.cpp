/*
 * Reads the relay settings from mail.conf and sends one plain-text mail, with an optional
 * attachment, through libcurl's SMTP client. load_relay starts from the defaults in Relay,
 * overwrites them with the settings it finds and stops at the first wrong one. A caller passes
 * that Relay to send, which checks the host for itself because a Relay can also be filled in by
 * hand. send then sets up one curl handle, runs it and turns the outcome into a Result. The once
 * flag for libcurl's global start is the only state that calls share.
 */
#include "platform/mail/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/os/clock.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

namespace qv::mail {

namespace {

std::once_flag g_curl_once;

// Accepts a whole number from low to high and leaves *out alone otherwise. The empty check is
// needed because strtol stops at once on "" and *end is then the terminator, as after a good
// number. "25x" fails on *end; a number too big for long is clamped by strtol and fails the range
// check.
bool parse_int(const std::string& text, int low, int high, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

// Case does not matter, as a lowered copy is compared: "Yes" and "ON" are true. Any other word
// returns false and leaves *out as it was.
bool parse_bool(const std::string& text, bool* out) {
  std::string t = text;
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "yes" || t == "1" || t == "true" || t == "on") {
    *out = true;
  } else if (t == "no" || t == "0" || t == "false" || t == "off") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

bool valid_host(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
  });
}

// Each CR, LF or tab becomes one blank, so the length stays the same: "a\r\nb" gives "a", two
// blanks, "b".
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

// The time is broken down as UTC, which is why the zone can be the fixed text "+0000". A date with
// a four-digit year takes 31 characters, well inside the buffer.
std::string date_header() {
  char buffer[64];
  const std::time_t now = static_cast<std::time_t>(qv::wall_seconds());
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buffer;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Code -1 cannot be mistaken for a libcurl result, as those are 0 or above; reply stays 0 because
// no relay was asked.
Result refused(const std::string& text) {
  Result r;
  r.code = -1;
  r.text = text;
  return r;
}

}  // namespace

bool valid_address(const std::string& address) {
  // The shortest form that can pass is 3 characters, "a@b".
  if (address.size() < 3 || address.size() > 254) return false;
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string::npos)
    return false;
  // Comparing as unsigned char keeps bytes from 0x80 up, as in UTF-8 text, out of the control
  // character test. The angle brackets matter because send wraps the address in "<" and ">".
  return std::none_of(address.begin(), address.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == ',' || c == '"' || c == '\\';
  });
}

std::optional<Relay> load_relay(std::string* error) {
  const std::string path = qv::settings::profile_path("mail.conf");
  std::optional<qv::settings::IniFile> ini = qv::settings::IniFile::load(path);
  if (!ini) {
    *error = "mail.conf cannot be read";
    return std::nullopt;
  }
  Relay relay;
  relay.host = ini->get("Mail", "relay").value_or("");
  if (relay.host.empty()) {
    *error = "no mail relay is set (relay = in the [Mail] section of mail.conf)";
    return std::nullopt;
  }
  if (!valid_host(relay.host)) {
    *error = "relay = " + relay.host + ": not a host name";
    return std::nullopt;
  }
  // A missing setting skips the check and keeps the default from Relay; one that is present must
  // parse. The settings below work the same way.
  if (auto v = ini->get("Mail", "port"); v && !parse_int(*v, 1, 65535, &relay.port)) {
    *error = "port = " + *v + ": not a port";
    return std::nullopt;
  }
  if (auto v = ini->get("Mail", "timeout"); v && !parse_int(*v, 1, 600, &relay.timeoutSeconds)) {
    *error = "timeout = " + *v + ": not 1 to 600 seconds";
    return std::nullopt;
  }
  if (auto v = ini->get("Mail", "starttls"); v && !parse_bool(*v, &relay.starttls)) {
    *error = "starttls = " + *v + ": not yes or no";
    return std::nullopt;
  }
  // auth without starttls passes here; send is where that pair is refused.
  if (auto v = ini->get("Mail", "auth"); v && !parse_bool(*v, &relay.auth)) {
    *error = "auth = " + *v + ": not yes or no";
    return std::nullopt;
  }
  relay.caFile = ini->get("Mail", "ca_file").value_or("");
  return relay;
}

Result send(const Relay& relay, const Mail& mail, const std::string& user,
            const std::string& password) {
  if (!valid_host(relay.host)) return refused("bad relay host");
  if (!valid_address(mail.from)) return refused("bad sender address");
  if (!valid_address(mail.to)) return refused("bad recipient address");
  if (relay.auth && !relay.starttls) return refused("auth needs starttls");
  // libcurl's global start must not run twice at once, and send may be called from several
  // threads.
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Declared before the lists and the mime tree, so it is destroyed after them; the handle keeps
  // pointers to them while it exists.
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return refused("the mail library did not start");
  CURL* c = curl.get();
  const std::string url = "smtp://" + relay.host + ":" + std::to_string(relay.port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(relay.timeoutSeconds));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(relay.timeoutSeconds));
  if (relay.starttls) {
    // CURLUSESSL_ALL makes the transfer fail when the relay offers no TLS, instead of going on in
    // the clear. VERIFYHOST 2 requires the certificate to carry the relay's name.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!relay.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, relay.caFile.c_str());
  }
  if (relay.auth) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  const std::string from = "<" + mail.from + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  // libcurl copies string options but not lists, so rcpt and headers must stay alive until the
  // transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> rcpt(
      curl_slist_append(nullptr, ("<" + mail.to + ">").c_str()));
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& h) {
    // Append returns the head of the list. release gives up the old head first, so reset does not
    // free the nodes that the new head still uses.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  };
  add("Date: " + date_header());
  add("From: <" + mail.from + ">");
  add("To: <" + mail.to + ">");
  add("Subject: " + one_line(mail.subject));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(c));
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, mail.body.data(), mail.body.size());
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  if (!mail.attachmentPath.empty()) {
    curl_mimepart* file = curl_mime_addpart(mime.get());
    // This call also sets the shown name to the file's base name, so attachmentName must be
    // applied after it to take effect.
    if (curl_mime_filedata(file, mail.attachmentPath.c_str()) != CURLE_OK)
      return refused("the attachment cannot be read");
    if (!mail.attachmentName.empty())
      curl_mime_filename(file, one_line(mail.attachmentName).c_str());
    curl_mime_type(file, "text/plain");
    curl_mime_encoder(file, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  Result result;
  result.code = static_cast<int>(curl_easy_perform(c));
  // Asked for after a failure too, so that a relay's refusal, such as a 550, reaches the report.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.reply);
  // The error buffer holds the more exact text but can stay empty; the general text for the code
  // then stands in.
  if (result.code != 0)
    result.text = error[0] ? error : curl_easy_strerror(static_cast<CURLcode>(result.code));
  return result;
}

}  // namespace qv::mail

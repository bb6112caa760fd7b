// The relay settings and the checks made before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/mail/mail.h"
#include "platform/testing/scoped_home.h"

namespace {

// error_start is the beginning of the expected message and is compared only when ok is false.
struct ConfCase {
  const char* text;
  bool ok;
  const char* error_start;
};

TEST(MailRelay, Settings) {
  // The ports lie on both sides of the range 1 to 65535, and the bad host has a semicolon and a
  // blank, neither of which valid_host lets through.
  const ConfCase cases[] = {
      {"[Mail]\nrelay = mail.example.test\n", true, ""},
      {"[Mail]\nrelay = 127.0.0.1\nport = 2525\nstarttls = yes\nauth = yes\ntimeout = 5\n", true,
       ""},
      {"", false, "no mail relay"},
      {"[Mail]\nport = 25\n", false, "no mail relay"},
      {"[Mail]\nrelay = host;rm -rf\n", false, "relay = "},
      {"[Mail]\nrelay = h\nport = 0\n", false, "port = 0"},
      {"[Mail]\nrelay = h\nport = 70000\n", false, "port = "},
      {"[Mail]\nrelay = h\nstarttls = maybe\n", false, "starttls = "},
      {"[Mail]\nrelay = h\ntimeout = 0\n", false, "timeout = "},
  };
  for (const ConfCase& c : cases) {
    // A new home for each case, so that no case can read the mail.conf of the one before.
    qv::testing::ScopedHome home;
    std::filesystem::create_directories(home.sub("config"));
    std::ofstream(home.sub("config/mail.conf")) << c.text;
    std::string error;
    const auto relay = qv::mail::load_relay(&error);
    EXPECT_EQ(relay.has_value(), c.ok) << c.text;
    // rfind with position 0 looks only at the start of the text, so it returns 0 just when the
    // message begins with error_start.
    if (!c.ok) {
      EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
  }
}

TEST(MailRelay, DefaultsAndParsedValues) {
  qv::testing::ScopedHome home;
  std::filesystem::create_directories(home.sub("config"));
  std::ofstream(home.sub("config/mail.conf"))
      << "[Mail]\nrelay = 127.0.0.1\nport = 2525\nstarttls = yes\n";
  std::string error;
  const auto relay = qv::mail::load_relay(&error);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->host, "127.0.0.1");
  EXPECT_EQ(relay->port, 2525);
  EXPECT_TRUE(relay->starttls);
  // auth and timeout are not in the file, so these two values are the defaults of Relay; a changed
  // default must be changed here too.
  EXPECT_FALSE(relay->auth);
  EXPECT_EQ(relay->timeoutSeconds, 30);
}

TEST(MailAddress, OutsideTextCannotAddHeadersOrRecipients) {
  for (const char* good : {"oper@example.test", "a.b-c@x.y"}) {
    EXPECT_TRUE(qv::mail::valid_address(good)) << good;
  }
  // Each entry breaks a rule of its own or several at once: "a@b,c@d" has a comma and a second
  // "@", and the Bcc one has line breaks as well.
  for (const char* bad :
       {"", "oper", "@x", "x@", "a@b@c", "a b@c", "a@b\r\nBcc: x@y", "<a@b>", "a@b,c@d"}) {
    EXPECT_FALSE(qv::mail::valid_address(bad)) << bad;
  }
}

TEST(MailSend, RefusedBeforeConnecting) {
  qv::mail::Relay relay;
  relay.host = "127.0.0.1";
  relay.port = 1;
  // The fields go in the order of Mail: from, to, subject, body, then an empty attachment path and
  // name.
  qv::mail::Mail mail{"a@b.test", "c@d.test", "s", "body", "", ""};
  relay.auth = true;  // a password must never go out unencrypted
  qv::mail::Result r = qv::mail::send(relay, mail, "user", "secret");
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.text, "auth needs starttls");
  // With auth off again, the recipient is the only thing left that send can refuse.
  relay.auth = false;
  mail.to = "c@d.test\r\nBcc: e@f.test";
  EXPECT_EQ(qv::mail::send(relay, mail, "", "").code, -1);
}

}  // namespace

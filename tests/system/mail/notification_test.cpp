// Notifications end to end: the rules applied to reported chains, mail
// received by an SMTP server the test starts, network messages in the
// spool, secrets kept out, and failures reported once without notifying.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "jobproc/notification.h"
#include "platform/messenger/messenger.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"
#include "tests/system/mail/mail_support.h"

// Feeds hand-built error chains to an error manager and checks what the notifier does with them:
// mails read back from the test's SMTP server, messages listed from the spool, and the codes seen
// by a display hook. The fixture installs the catalog, the manager and a settings source that
// serves a global, so a test adds its rules to that global and sets up its relay before it
// reports. Codes collect in a second global in the order reported, which lets a test tell a silent
// success from a failed delivery. The last test calls the network send directly, without the
// fixture.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWarning = 0x80001;   // DB-1, a warning class with notifications
constexpr std::uint32_t kWarning2 = 0x80026;  // DB-38, likewise
constexpr std::uint32_t kError = 0x17000F;    // VQ-15, an error class with notifications

// Global because the settings source is a plain function with no context argument; SetUp resets it
// so that one test's rules don't reach the next.
NFY_SETTINGS g_settings;
ERRREC* fake_source(NFY_SETTINGS* out) {
  *out = g_settings;
  return nullptr;
}

// Grows across reports and is emptied only in SetUp, so a test with two reports sees the codes of
// both.
std::vector<std::uint32_t> g_reported;
void remember(EHMGR*, ERRREC* chain) {
  for (ERRREC* r = chain; r; r = r->next) g_reported.push_back(r->code);
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = RSC_New(qv::testing::dir_path(QV_CATALOG_DIR), "4.0a");
    ASSERT_EQ(EH_Consume(RSC_Open(catalog_)), 0u);
    RSC_SetCurrent(catalog_);
    fs::create_directories(home_.sub("mailbox"));
    manager_ = EHMGR_New(qv::testing::dir_path(home_.sub("tmp")), nullptr, nullptr);
    manager_->printEnabled = 0;
    manager_->displayEnabled = 1;
    manager_->displayHook = remember;
    // From here until TearDown the manager is the process's current one; it is unset there before
    // it is deleted, so no pointer to a deleted manager stays behind.
    EHMGR_Set(manager_);
    ASSERT_EQ(EH_Consume(VQ_InstallNotifier(nullptr)), 0u);
    NFY_SetSource(fake_source);
    g_reported.clear();
    g_settings = NFY_SETTINGS{};
    g_settings.description = "Main queue";
    g_settings.systemPassword = "hunter2secret";
    // The mails are expected to carry this entry's address as Envelope-From. Its masks are left at
    // their defaults, so it gets no notifications itself.
    NFY_ENTRY sender;
    sender.user = "backup";
    sender.email = "backup@quorvandel.test";
    sender.identifier = 11;
    g_settings.entries.push_back(sender);
  }
  void TearDown() override {
    sink_.Stop();
    NFY_SetSource(nullptr);
    EHMGR_Set(nullptr);
    EHMGR_Delete(manager_);
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }

  // Starts the SMTP server and points mail.conf at it.
  void StartSink() {
    sink_.Start({home_.sub("mailbox"), "60"});
    ASSERT_TRUE(sink_.child.started());
    ASSERT_FALSE(sink_.port.empty());
    WriteConf(sink_.port);
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a report can read it.
  void WriteConf(const std::string& port) {
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/mail.conf"))
        << "[Mail]\nrelay = 127.0.0.1\nport = " << port << "\ntimeout = 10\n";
  }
  // With the default 300 looks of 20 ms, a missing mail costs about 6 seconds before the short
  // list comes back.
  std::vector<std::string> Mails(std::size_t expected, int attempts = 300) {
    return qv::testing::mails_in(home_.sub("mailbox"), expected, attempts);
  }
  // Chains the records in the order given and hands them over: the chain is freed by the report,
  // so the caller must not touch them afterwards.
  void Report(std::initializer_list<ERRREC*> records) {
    ERRREC* chain = nullptr;
    for (ERRREC* r : records) EH_Append(&chain, r);
    EHMGR_ReportAndFree(manager_, chain);
  }
  // The reference points into the vector and may dangle after the next Entry call; use it at once.
  NFY_ENTRY& Entry(std::uint16_t net, std::uint16_t mail) {
    NFY_ENTRY e;
    e.user = "OFFICE\\oper";
    e.server = "SRV1";
    e.email = "oper@quorvandel.test";
    e.identifier = 12;
    e.netMask = net;
    e.mailMask = mail;
    g_settings.entries.push_back(e);
    return g_settings.entries.back();
  }

  // Declared first, so destroyed last: the server's mailbox and the manager's temporary directory
  // lie inside it.
  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
  EHMGR* manager_ = nullptr;
  qv::testing::SmtpSink sink_;
};

TEST_F(Notifications, OneMailForTheErrorOfAWarningAndAnError) {
  StartSink();
  // Mail mask 4 takes the error but not the warning, hence one mail from two records.
  Entry(0, 4);
  Report({EH_New(kWarning, nullptr, nullptr), EH_New(kError, nullptr, nullptr)});
  const std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& m = mails[0];
  EXPECT_NE(m.find("Envelope-From: backup@quorvandel.test"), std::string::npos) << m;
  EXPECT_NE(m.find("Envelope-To: oper@quorvandel.test"), std::string::npos) << m;
  EXPECT_NE(m.find("Subject: Quorvandel Error\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\n\nFrom installation:  Main queue\n\n"), std::string::npos) << m;
  EXPECT_NE(m.find("VQ-15"), std::string::npos) << m;
  EXPECT_NE(m.find("DB-1"), std::string::npos) << m;  // the whole chain's report
  EXPECT_TRUE(qv::messenger::list("SRV1", "oper").empty());
  // The report file is gone.
  for (const auto& f : fs::directory_iterator(home_.sub("tmp"))) ADD_FAILURE() << f.path();
  // The report sends before it returns, and the sink keeps each mail before
  // it accepts it: a second mail would be there by now.
  EXPECT_EQ(Mails(2, 1).size(), 1u);
  EXPECT_TRUE(g_reported == (std::vector<std::uint32_t>{kWarning, kError}));
}

TEST_F(Notifications, AMailIsDatedByTheProcesssClock) {
  StartSink();
  Entry(0, 4);
  {
    // The value is in milliseconds: 1,000,000,000,000 / 1000 = 1,000,000,000 seconds after 1970.
    // The report sends before it returns, so the mail is dated while the fake clock is still in
    // place.
    qv::testing::FakeTime time(1'000'000'000'000);  // 2001-09-09 01:46:40 UTC
    Report({EH_New(kError, nullptr, nullptr)});
  }
  const std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Date: Sun, 09 Sep 2001 01:46:40 +0000"), std::string::npos) << mails[0];
}

TEST_F(Notifications, TwoWarningsTwoNetworkMessagesToTheUserPart) {
  // Mask 6 is 4 | 2 and lets warnings through, one message for each record.
  Entry(6, 0);
  Report({EH_New(kWarning, nullptr, nullptr), EH_New(kWarning2, nullptr, nullptr)});
  const auto spooled = qv::messenger::list("SRV1", "oper");
  ASSERT_EQ(spooled.size(), 2u);
  // Newest record first.
  const qv::ErrPtr newest(EH_New(kWarning2, nullptr, nullptr));
  EXPECT_EQ(spooled[0].text, qv::nfy_net_text(newest.get()));
  EXPECT_FALSE(spooled[0].text.empty());
}

TEST_F(Notifications, StoredSecretsNeverTravel) {
  StartSink();
  Entry(4, 4);
  // The text contains the systemPassword that SetUp stored; the two have to stay the same string,
  // or the checks below prove nothing.
  Report({EH_New(kError, nullptr, "%s", "login hunter2secret refused")});
  const std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].find("hunter2secret"), std::string::npos) << mails[0];
  const auto spooled = qv::messenger::list("SRV1", "oper");
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0].text.find("hunter2secret"), std::string::npos) << spooled[0].text;
}

TEST_F(Notifications, AFailingMailIsReportedOnceAndNotifiesNobody) {
  WriteConf("1");  // nothing listens there
  Entry(0, 4);
  Entry(0, 4).email = "second@quorvandel.test";
  Report({EH_New(kError, nullptr, nullptr)});
  // Two recipients fail, yet one NFY_ERR_MAIL follows the error. Had that failure set off
  // notifications of its own, more codes would stand here.
  EXPECT_TRUE(g_reported == (std::vector<std::uint32_t>{kError, NFY_ERR_MAIL}))
      << ::testing::PrintToString(g_reported);
}

TEST_F(Notifications, WithoutARelayTheMailFailsClearly) {
  // No mail.conf was written in this home, which gives a different code from a relay that can't be
  // reached.
  Entry(0, 4);
  Report({EH_New(kError, nullptr, nullptr)});
  EXPECT_TRUE(g_reported == (std::vector<std::uint32_t>{kError, NFY_ERR_NO_MAIL_LIBRARY}))
      << ::testing::PrintToString(g_reported);
}

TEST_F(Notifications, NothingWithoutRulesOrForAQuietClass) {
  Report({EH_New(kError, nullptr, nullptr)});  // the sender alone has no masks
  Entry(6, 6);
  Report({EH_New(0x5A0006, nullptr, "%s", "x")});  // a class without notifications
  EXPECT_TRUE(qv::messenger::list("SRV1", "oper").empty());
  // No mail.conf exists here either, so an attempted mail would have added
  // NFY_ERR_NO_MAIL_LIBRARY; its absence shows that none was tried.
  EXPECT_TRUE(g_reported == (std::vector<std::uint32_t>{kError, 0x5A0006}));
}

struct NetSendCase {
  std::uint8_t kind;
  const char* recipient;
  std::uint32_t code;
};

TEST(NetSend, KindsAndRecipients) {
  qv::testing::ScopedHome home;
  const NetSendCase cases[] = {
      {0, "oper", NFY_ERR_BROADCAST},
      {2, "oper", NFY_ERR_BROADCAST},
      {1, "DOM\\oper", 0},
      {1, "oper", 0},
      {1, "DOM\\../x", NFY_ERR_NET_SEND},
  };
  for (const NetSendCase& c : cases) {
    NETSEND_REQUEST r;
    NETSEND_SetRecipient(&r, c.kind, c.recipient);
    NETSEND_SetServer(&r, "SRV2");
    NETSEND_SetText(&r, "hello");
    EXPECT_EQ(EH_Consume(NETSEND_Send(&r)), c.code) << c.recipient;
  }
  // Both accepted rows land with the same user, since "DOM\oper" is filed under its part after the
  // backslash; the refused rows leave nothing there.
  EXPECT_EQ(qv::messenger::list("SRV2", "oper").size(), 2u);
}

}  // namespace

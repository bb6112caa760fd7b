// Mail over TLS with a login, end to end: a job program's installation
// holds the notification rules (DBNOTIFY) and the system user with its
// sealed password (DBSYSTEM); a reported error goes by mail, through
// STARTTLS and AUTH, to an SMTP server on loopback that requires both and
// trusts only its own certificate authority. A wrong stored password, or a
// relay whose certificate the configured authority does not vouch for, fails
// the mail and says so once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/path.h"
#include "jobnet/testing/make_installation.h"
#include "jobproc/control_database.h"
#include "jobproc/job_app.h"
#include "jobproc/notification.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "tests/system/mail/mail_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kError = 0x17000F;  // VQ-15, an error class with notifications
constexpr const char* kPassword = "s3cret pass";

// The test's own work on the installation's databases runs with the
// database engine started for it; the job application starts its own.
struct Engine {
  Engine() { EXPECT_EQ(CT_Init(3, 132, 4), 0); }
  ~Engine() { CT_Free(); }
};

// Runs a program to its end (killed when it takes longer than a minute);
// its output is dropped.
int run(const std::vector<std::string>& words) {
  const int null = ::open("/dev/null", O_WRONLY);
  qv::testing::ChildProcess::Io io;
  io.out = io.err = null;
  io.close = {null};
  qv::testing::ChildProcess child = qv::testing::ChildProcess::spawn(words, io);
  ::close(null);
  return child.started() ? child.exit_code() : -1;
}

std::vector<std::uint32_t> g_reported;
void remember(EHMGR*, ERRREC* chain) {
  for (ERRREC* r = chain; r; r = r->next) g_reported.push_back(r->code);
}

class SecureMail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/openssl", X_OK) != 0)
      GTEST_SKIP() << "openssl is missing: no certificate for the test relay can be made";
    // Two authorities: the relay's and one that vouches for nothing here.
    for (const char* name : {"relay", "other"}) {
      ASSERT_EQ(
          run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
               home_.sub(std::string(name) + ".key"), "-out", home_.sub(std::string(name) + ".pem"),
               "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
          0)
          << "openssl req";
    }
    inst_ = home_.sub("inst");
    Engine engine;
    ASSERT_EQ(qv::testing::make_installation(inst_, true, "Main queue"), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
    fs::create_directories(home_.sub("mailbox"));
    fs::create_directories(home_.sub("bin"));
  }

  void TearDown() override { sink_.Stop(); }

  // The installation's rules and system user (its password sealed).
  void WriteSettings(const char* stored_password) {
    Engine engine;
    PATH* path = PATH_New(1024);
    PATH_SetText(path, inst_.c_str());
    CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(CDB_Open(db)), 0u);
    ASSERT_EQ(EH_Consume(DB_Lock(db)), 0u);
    DBSYSTEM* system = DBSYSTEM_New(db, CDB_KEY_TYPED);
    std::memset(system->current->data, 0, dbsystem::kSize);
    system->current->length = dbsystem::kSize;
    qv::put_record_text(system->current->data, dbsystem::kUser, dbsystem::kUserSize,
                        "OFFICE\\backup");
    qv::put_record_text(system->current->data, dbsystem::kQueueDescription,
                        dbsystem::kDescriptionSize, "Main queue");
    ASSERT_EQ(EH_Consume(DBSYSTEM_SetPassword(system, dbsystem::kPassword, stored_password)), 0u);
    EXPECT_EQ(EH_Consume(DBREC_Write(system)), 0u);
    DBREC_Free(system);
    struct Rule {
      std::int16_t id;
      const char* user;
      const char* email;
      std::uint16_t mail;
    };
    for (const Rule& rule : {Rule{11, "backup", "backup@quorvandel.test", 0},
                             Rule{12, "OFFICE\\oper", "oper@quorvandel.test", 4}}) {
      DBNOTIFY* notify = DBNOTIFY_New(db, CDB_KEY_TYPED);
      std::uint8_t* r = notify->current->data;
      std::memset(r, 0, dbnotify::kSize);
      notify->current->length = dbnotify::kSize;
      qv::put_record_text(r, dbnotify::kUser, dbnotify::kUserSize, rule.user);
      qv::put_record_text(r, dbnotify::kEmail, dbnotify::kEmailSize, rule.email);
      qv::put_le16(r + dbnotify::kKeyValue,
                   static_cast<std::uint16_t>(rule.id + dbnotify::kIdOffset));
      qv::put_le16(r + dbnotify::kEmailMask, rule.mail);
      EXPECT_EQ(EH_Consume(DBREC_Write(notify)), 0u);
      DBREC_Free(notify);
    }
    ASSERT_EQ(EH_Consume(DB_Unlock(db)), 0u);
    EH_Delete(DB_Close(db));
    DB_Free(db);
  }

  // The relay: STARTTLS with the relay's certificate, AUTH with backup and
  // the password; mail.conf points at it and trusts the given authority.
  void StartRelay(const char* authority) {
    sink_.Start({"--tls", home_.sub("relay.pem"), home_.sub("relay.key"), "--auth", "backup",
                 kPassword, home_.sub("mailbox"), "60"});
    ASSERT_FALSE(sink_.port.empty());
    const std::string port = sink_.port;
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/mail.conf"))
        << "[Mail]\nrelay = 127.0.0.1\nport = " << port
        << "\nstarttls = yes\nauth = yes\ntimeout = 20\nca_file = "
        << home_.sub(std::string(authority) + ".pem") << "\n";
  }

  // Runs a job application on the installation and reports an error
  // through its error manager, with the installation's own rules.
  void ReportThroughTheJob() {
    VQ_UseControlDatabase();
    JOBAPP app;
    const std::string program = home_.sub("bin/brastel");
    ASSERT_EQ(VQ_InitJobApp(&app, program.c_str(), inst_.c_str()), 0);
    ERRREC* opened = VQ_OpenInstallation(&app);
    ASSERT_EQ(opened, nullptr) << opened->code;
    ASSERT_EQ(EH_Consume(VQ_InstallNotifier(&app)), 0u);
    app.ehmgr->printEnabled = 0;
    app.ehmgr->displayEnabled = 1;
    app.ehmgr->displayHook = remember;
    g_reported.clear();
    EHMGR_ReportAndFree(app.ehmgr, EH_New(kError, nullptr, nullptr));
    VQ_TermJobApp(&app);
    VQ_SetSystemControlFactory(nullptr);
  }

  std::vector<std::string> Mails(std::size_t expected, int attempts = 500) {
    return qv::testing::mails_in(home_.sub("mailbox"), expected, attempts);
  }

  qv::testing::ScopedHome home_;
  std::string inst_;
  qv::testing::SmtpSink sink_;
};

TEST_F(SecureMail, TheInstallationsRulesSendMailThroughTlsWithTheSystemLogin) {
  WriteSettings(kPassword);
  StartRelay("relay");
  ReportThroughTheJob();
  const std::vector<std::string> mails = Mails(1);
  ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(g_reported);
  const std::string& m = mails[0];
  // The user part of the system user logged in; the rules chose sender
  // and recipient.
  EXPECT_NE(m.find("Auth-User: backup\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Envelope-From: backup@quorvandel.test"), std::string::npos) << m;
  EXPECT_NE(m.find("Envelope-To: oper@quorvandel.test"), std::string::npos) << m;
  EXPECT_NE(m.find("Subject: Quorvandel Error\n"), std::string::npos) << m;
  EXPECT_NE(m.find("From installation:  Main queue"), std::string::npos) << m;
  EXPECT_EQ(m.find(kPassword), std::string::npos) << m;
  EXPECT_TRUE(g_reported == std::vector<std::uint32_t>{kError})
      << ::testing::PrintToString(g_reported);
}

TEST_F(SecureMail, ARefusedLoginOrAnUntrustedRelayFailsTheMailOnce) {
  struct Case {
    const char* name;
    const char* stored_password;
    const char* authority;
  };
  for (const Case& c : {Case{"wrong password", "not the password", "relay"},
                        Case{"untrusted relay", kPassword, "other"}}) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.stored_password);
    StartRelay(c.authority);
    ReportThroughTheJob();
    EXPECT_TRUE(g_reported == (std::vector<std::uint32_t>{kError, NFY_ERR_MAIL}))
        << ::testing::PrintToString(g_reported);
    EXPECT_TRUE(Mails(1, 1).empty());
    sink_.Stop();
    // The next case writes its own rules into a fresh installation.
    fs::remove_all(inst_);
    Engine engine;
    ASSERT_EQ(qv::testing::make_installation(inst_, true, "Main queue"), 0u);
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, inst_ + "/" + name);
  }
}

}  // namespace

// Logins, the installation manager and installation sessions over real
// installations in a temporary home: the connection table's counts and its
// checked logins, two installations registered, listed, verified and made
// current, sessions sharing pooled databases, and a job submitted through
// a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/file_history.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobnet/app_dialogs.h"
#include "jobnet/installation_manager.h"
#include "jobnet/installation_session.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_submission.h"
#include "jobnet/resource_login.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/alpha_agent.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::uint32_t>;

// Runs logins, the installation manager and sessions against real databases in a temporary home.
// An installation is first built on disk, then registered with the manager, verified when it is
// fetched, and opened by sessions through a database pool that counts references. Calls report
// errors as chains, which `codes` turns into a list of numbers while freeing the chain, so an
// empty list means success. Current databases, the login verifier and the dialogs are shared by
// the process, so whoever changes them puts the former ones back.
Codes codes(ERRREC* chain) {
  Codes out;
  for (ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
  EH_Delete(chain);
  return out;
}

// Accepts every login, and counts what it was asked.
class AcceptAll : public ZQLoginVerifier {
 public:
  // A null result is an empty error chain and therefore accepts the login.
  ERRREC* Verify(const char*, const char*, const char*) override {
    ++asked;
    return nullptr;
  }
  int asked = 0;
};

// Answers the login dialog with a given user and password.
class ScriptedDialogs : public ZQAppDialogs {
 public:
  int AskLogin(const char* machine, char* user, char* password, int) override {
    // Remembers the machine it was asked about, so a test can check that the dialog was opened for
    // the right one.
    asked_for = machine;
    std::snprintf(user, WAPP_USER_SIZE, "%s", answer_user);
    std::snprintf(password, WAPP_PASSWORD_SIZE, "%s", answer_password);
    // Returns 1, as a user who confirms the dialog would; the name and password have been written
    // into the caller's buffers by then.
    return 1;
  }
  int ChooseInstallation(ZQInstallationManager*) override { return 0; }
  const char* answer_user = "backup";
  const char* answer_password = "right-secret";
  std::string asked_for;
};

class Logins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent keeps its files below the temporary home, so the home must exist first. It answers
    // for the machine ALPHA.
    agent_ = std::make_unique<qv::testing::AlphaAgent>(home_.sub("tsa-root"));
    ASSERT_TRUE(agent_->ready());
  }
  // The agent goes while the home directory that holds its files still exists.
  void TearDown() override { agent_.reset(); }

  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::testing::AlphaAgent> agent_;
};

TEST_F(Logins, TheTableCountsConnectsPerMachineWithoutRegardToCase) {
  AcceptAll accept;
  // The verifier is a local object, so the former one is put back at the end of the test before
  // `accept` goes out of scope.
  ZQLoginVerifier* previous = qv::set_login_verifier(&accept);
  ZQConnectionTable table;
  ZQResourceLogin a(&table), b(&table);
  a.SetMachineName("SRV");
  b.SetMachineName("srv");
  ASSERT_EQ(codes(a.Connect()), Codes{});
  ASSERT_EQ(codes(b.Connect()), Codes{});
  ZQ_CONNECTION_ENTRY entry{};
  ASSERT_EQ(table.Find("Srv", &entry), 1);
  // "SRV" and "srv" meet in one entry with two references, which "Srv" finds as well.
  EXPECT_EQ(entry.references, 2);
  EXPECT_EQ(table.GetCount(), 1u);
  EXPECT_EQ(a.GetConnectFlags(), 1u);
  EXPECT_EQ(accept.asked, 2);  // every connect is checked
  EXPECT_EQ(codes(a.Disconnect()), Codes{});
  EXPECT_EQ(codes(b.Disconnect()), Codes{});
  // One disconnect more than there were connects: it reports no error, and the count stays at 0
  // instead of going below it.
  EXPECT_EQ(codes(b.Disconnect()), Codes{});
  ASSERT_EQ(table.Find("SRV", &entry), 1);
  EXPECT_EQ(entry.references, 0);
  // An entry without references stays in the table, so the machine is still known after the last
  // disconnect.
  EXPECT_EQ(table.GetCount(), 1u);
  ZQ_CONNECTION_ENTRY copy = entry;
  // `Add` refuses a machine that is already there and `Update` refuses one that is not, so neither
  // can quietly do the work of the other.
  EXPECT_EQ(codes(table.Add(&copy)), Codes{NETWORK_ERR_EXISTS});
  std::snprintf(copy.machine, sizeof copy.machine, "OTHER");
  EXPECT_EQ(codes(table.Update(&copy)), Codes{NETWORK_ERR_MISSING});
  qv::set_login_verifier(previous);
}

TEST_F(Logins, LoginsAreCheckedByTheMachinesAgent) {
  ZQConnectionTable table;
  struct Case {
    const char* machine;
    const char* user;
    const char* password;
    // The last code of the error chain; codes before it are not compared.
    std::uint32_t last;  // 0: accepted
  } cases[] = {
      {"ALPHA", "backup", "right-secret", 0},
      {"alpha", "backup", "right-secret", 0},
      {"ALPHA", "backup", "wrong", NETWORK_ERR_LOGIN_REFUSED},
      {"ALPHA", "backup", "", NETWORK_ERR_LOGIN_REFUSED},
      {"ALPHA", "nobody", "right-secret", NETWORK_ERR_LOGIN_REFUSED},
      {"BETA", "backup", "right-secret", NETWORK_ERR_NO_VERIFIER},
  };
  for (const auto& c : cases) {
    // Each case has its own login object but shares the table, so the counts left by earlier cases
    // are visible at the end.
    ZQResourceLogin login(&table);
    login.SetMachineName(c.machine);
    login.SetCredentials(c.user, c.password);
    const Codes got = codes(login.Connect());
    if (c.last == 0) {
      EXPECT_EQ(got, Codes{}) << c.machine << " " << c.user << " " << c.password;
      EXPECT_EQ(login.IsConnected(), 1);
      EXPECT_EQ(codes(login.Disconnect()), Codes{});
    } else {
      ASSERT_FALSE(got.empty()) << c.machine << " " << c.user << " " << c.password;
      EXPECT_EQ(got.back(), c.last) << c.machine << " " << c.user << " " << c.password;
      EXPECT_EQ(login.IsConnected(), 0);
    }
  }
  // A refused login never made an entry count.
  ZQ_CONNECTION_ENTRY entry{};
  // ALPHA has an entry because two cases were accepted, and its count is back at 0, so the refused
  // logins added nothing. BETA was refused in its one case and has no entry at all.
  ASSERT_EQ(table.Find("ALPHA", &entry), 1);
  EXPECT_EQ(entry.references, 0);
  EXPECT_EQ(table.Find("BETA", &entry), 0);
}

TEST_F(Logins, TheProcessOwnIdentityOnThisMachineNeedsNoPassword) {
  ZQConnectionTable table;
  const std::string local = qv::settings::local_machine_name();
  // Without `SetCredentials` the login stands for the account that runs the process, which is
  // accepted on its own machine.
  ZQResourceLogin own(&table);  // the process's account, no password
  own.SetMachineName(local.c_str());
  EXPECT_EQ(codes(own.Connect()), Codes{});
  ZQResourceLogin other(&table);
  other.SetMachineName(local.c_str());
  // Naming another user removes that privilege: an empty password is then refused even on the
  // local machine.
  other.SetCredentials("someone-else", "");
  const Codes got = codes(other.Connect());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), NETWORK_ERR_LOGIN_REFUSED);
  EXPECT_EQ(codes(own.Disconnect()), Codes{});
}

TEST_F(Logins, AskLoginTakesTheAnswersAndKeepsTheMachine) {
  ScriptedDialogs dialogs;
  ZQAppDialogs* previous = WAPP_SetDialogs(&dialogs);
  ZQConnectionTable table;
  ZQResourceLogin login(&table);
  login.SetMachineName("ALPHA");
  // No credentials have been given for ALPHA yet, so this first attempt has to fail. The dialog
  // then supplies them and the same login object connects.
  EXPECT_NE(codes(login.Connect()), Codes{});
  EXPECT_EQ(login.AskLogin(0), 1);
  EXPECT_EQ(dialogs.asked_for, "ALPHA");
  EXPECT_STREQ(login.GetUserName(), "backup");
  EXPECT_EQ(codes(login.Connect()), Codes{});
  EXPECT_EQ(codes(login.Disconnect()), Codes{});
  // The scripted dialogs live on the stack, so the former ones must be back before the test
  // returns.
  WAPP_SetDialogs(previous);
}

TEST_F(Logins, SharesAndServers) {
  namespace s = qv::settings;
  const std::string local = s::local_machine_name();
  // Drive roots for C and D are what makes the shares C$ and D$ appear below, next to the share
  // from the registry.
  ASSERT_TRUE(s::set_drive_root(local, 'D', home_.sub("d")));
  ASSERT_TRUE(s::set_drive_root(local, 'C', home_.sub("c")));
  const char* key = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
  s::RegistryValue share{s::RegistryValue::Type::MultiString, {"Path=D:\\DATA"}};
  ASSERT_TRUE(s::set_registry_value(local, "HKEY_LOCAL_MACHINE", key, "DATA", share));
  // A registry value under the name ZULU is enough to make that machine appear in the list of
  // servers.
  ASSERT_TRUE(s::set_registry_value("ZULU", "HKEY_LOCAL_MACHINE", key, "PUB", share));
  ZQConnectionTable table;
  // Collects the names by index. An error from `Get` is thrown away, which would leave an empty
  // name in the list and fail the comparison.
  auto names = [](ZQCollection& c) {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < c.GetCount(); ++i) {
      char name[49] = {};
      EH_Delete(c.Get(i, name));
      out.emplace_back(name);
    }
    return out;
  };
  ZQResourceLogin login(&table);
  login.SetMachineName(local.c_str());
  ZQCollection shares;
  ASSERT_EQ(codes(table.ListShares(&login, &shares)), Codes{});
  EXPECT_EQ(names(shares), (std::vector<std::string>{"C$", "D$", "DATA"}));
  // Another case than the computer's own name: the registry shares only.
  std::string lower = local;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  login.SetMachineName(lower.c_str());
  // The same collection is used again and must end with DATA alone, so listing replaces what it
  // held before.
  ASSERT_EQ(codes(table.ListShares(&login, &shares)), Codes{});
  EXPECT_EQ(names(shares), std::vector<std::string>{"DATA"});
  ZQCollection servers;
  ASSERT_EQ(codes(table.ListServers(&servers)), Codes{});
  std::vector<std::string> expected{local, "ZULU"};
  // The list of servers comes in sorted order. The local name varies from machine to machine, so
  // the expected list is sorted here rather than written down.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(servers), expected);
}

// --- Installations ---------------------------------------------------------------

class Installations : public Logins {
 protected:
  void SetUp() override {
    Logins::SetUp();
    first_ = home_.sub("first");
    second_ = home_.sub("second");
    // The last argument is the type of the listed user. The tests below see type 1 as rights 0, an
    // administrator, and type 2 as rights 1, an operator.
    make(first_, "Queue One", 1);
    make(second_, "Queue Two", 2);
    manager_ = std::make_unique<ZQInstallationManager>(&table_);
    ZQPath idb;
    // The manager's own database lies in the home directory itself, beside the installations'
    // directories.
    idb.SetText(home_.sub("").c_str());
    ASSERT_EQ(codes(manager_->OpenInstallationDatabase(idb)), Codes{});
  }
  void TearDown() override {
    // The manager goes before the base class takes the agent down. The connection table it points
    // to is declared ahead of it and so outlives it.
    manager_.reset();
    Logins::TearDown();
  }

  // An installation with its catalog, settings and the process's account
  // listed as a user of the given type.
  void make(const std::string& dir, const char* description, std::uint8_t user_type,
            const char* listed_user = nullptr) {
    ASSERT_EQ(qv::testing::make_installation(dir, true, description), 0u);
    // Both catalog files are copied into the installation's directory, so that it has a message
    // catalog of its own.
    for (const char* name : {"WELKNDX.RSF", "WELKDAT.RSF"})
      fs::copy_file(std::string(QV_CATALOG_DIR) + "/" + name, dir + "/" + name);
    PATH* path = PATH_New(1024);
    PATH_SetText(path, dir.c_str());
    CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
    const qv::DbPtr owner(db);  // freed (unlocked, shut) however the body ends
    ASSERT_EQ(codes(CDB_Open(db)), Codes{});
    // The records are written under the database lock, which is given back before closing.
    ASSERT_EQ(codes(DB_Lock(db)), Codes{});
    {
      // The inner block frees the system record before the user record is made.
      const qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db, CDB_KEY_TYPED));
      // The whole record is cleared and given its full length, so fields not set below are written
      // as zero rather than as leftover memory.
      std::memset(system->current->data, 0, dbsystem::kSize);
      system->current->length = dbsystem::kSize;
      EXPECT_EQ(codes(DBREC_Write(system.get())), Codes{});
    }
    const qv::RecordPtr<DBNOTIFY> notify(DBNOTIFY_New(db, CDB_KEY_TYPED));
    std::memset(notify->current->data, 0, dbnotify::kSize);
    notify->current->length = dbnotify::kSize;
    // Without an explicit name the account running the test is listed, which is the one whose
    // rights are looked up later.
    const std::string user = listed_user ? listed_user : qv::process_user_name();
    std::snprintf(reinterpret_cast<char*>(notify->current->data), 257, "%s", user.c_str());
    // Identifiers 1 to 10 are the system's own; users start at 11.
    qv::put_le16(notify->current->data + dbnotify::kKeyValue, 111);
    notify->current->data[dbnotify::kUserType] = user_type;
    EXPECT_EQ(codes(DBREC_Write(notify.get())), Codes{});
    ASSERT_EQ(codes(DB_Unlock(db)), Codes{});
    EH_Delete(DB_Close(db));
  }
  ZQPath path(const std::string& dir) {
    ZQPath p;
    p.SetText(dir.c_str());
    return p;
  }
  // Reduces the installations to pairs of index and name, so that a test can compare the whole
  // list, order included, in one step.
  std::vector<std::pair<std::uint32_t, std::string>> listed(int skip_hidden) {
    ZQCollection list;
    EXPECT_EQ(codes(manager_->ListInstallations(&list, skip_hidden)), Codes{});
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
      ZQ_INSTALLATION_ITEM item{};
      EH_Delete(list.Get(i, &item));
      out.emplace_back(item.index, item.name);
    }
    return out;
  }

  ZQConnectionTable table_;
  std::unique_ptr<ZQInstallationManager> manager_;
  std::string first_, second_;
};

TEST_F(Installations, TwoAreRegisteredListedVerifiedAndMadeCurrent) {
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(codes(manager_->AddInstallation(path(second_), "Second", &index)), Codes{});
  EXPECT_EQ(index, 2u);
  // Registering a known location again keeps its index, and its name
  // unless a new one is given.
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "", &index)), Codes{});
  // The first index comes back and the list still has two entries, so a location is registered
  // once however often it is added.
  EXPECT_EQ(index, 1u);
  using List = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(listed(1), (List{{1, "First"}, {2, "Second"}}));

  ZQInstallation one;
  ASSERT_EQ(codes(manager_->GetInstallation(1, &one, 0)), Codes{});
  // The name comes from the job queue, not from "First", the name given at registration, which is
  // what the list shows.
  EXPECT_STREQ(one.GetName(), "Queue One");  // the job queue's description
  EXPECT_EQ(one.GetRights(), 0);             // listed as an administrator
  EXPECT_EQ(one.GetEdition(), 1);
  EXPECT_EQ(manager_->CachedInstallations(), 1u);
  ZQInstallation again;
  ASSERT_EQ(codes(manager_->GetInstallation(1, &again, 0)), Codes{});
  // Fetching the same installation again does not add a second cache entry.
  EXPECT_EQ(manager_->CachedInstallations(), 1u);
  ZQInstallation two;
  ASSERT_EQ(codes(manager_->GetInstallation(2, &two, 0)), Codes{});
  EXPECT_EQ(two.GetRights(), 1);  // an operator

  manager_->SetCurrentInstallation(2);
  EXPECT_EQ(manager_->HaveCurrentInstallation(), 1);
  EXPECT_EQ(manager_->CurrentInstallation(), 2);
  manager_->SetCurrentInstallation(1);
  EXPECT_EQ(manager_->CurrentInstallation(), 1);

  ZQInstallation found;
  EXPECT_EQ(manager_->FindByLocation(path(second_), &found), 1);
  EXPECT_EQ(found.GetId(), 2);
  // A location that is not registered gives 0, not an error.
  EXPECT_EQ(manager_->FindByLocation(path(home_.sub("nowhere")), &found), 0);

  ASSERT_EQ(codes(manager_->DeleteInstallation(2)), Codes{});
  EXPECT_EQ(listed(0), (List{{1, "First"}}));
  ASSERT_EQ(codes(manager_->AddInstallation(path(home_.sub("third")), "Third", &index)), Codes{});
  // The index freed by the deletion is handed out again, so an index kept from before may later
  // stand for another installation.
  EXPECT_EQ(index, 2u);
}

TEST_F(Installations, RightsBelongToTheVerifiedAccountOnly) {
  const std::string third = home_.sub("third");
  std::string other_case = qv::process_user_name();
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A name that upper-casing leaves unchanged would equal the real account, so a letter is added
  // to make sure that the listed user differs.
  if (other_case == qv::process_user_name()) other_case += "X";
  make(third, "Queue Three", 1, other_case.c_str());
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(third), "Third", &index)), Codes{});
  ZQInstallation inst;
  ASSERT_EQ(codes(manager_->GetInstallation(static_cast<int>(index), &inst, 0)), Codes{});
  // The listed user differs from the account, by case where it has lower-case letters, and rights
  // 2 are given instead of the administrator's 0. User names are therefore compared exactly,
  // unlike machine names.
  EXPECT_EQ(inst.GetRights(), 2);
}

TEST_F(Installations, AnInstallationThatFailsToVerifyIsNotCached) {
  const std::string broken = home_.sub("broken");
  fs::create_directories(broken);
  ZQInstallation found;
  std::uint32_t index = 0;
  // Registering does not verify: an empty directory is accepted here. The failure shows when the
  // installation is looked up, and nothing is cached then.
  ASSERT_EQ(codes(manager_->AddInstallation(path(broken), "Broken", &index)), Codes{});
  EXPECT_EQ(manager_->FindByLocation(path(broken), &found), 0);
  EXPECT_EQ(manager_->CachedInstallations(), 0u);
}

TEST_F(Installations, TheAutoLoginIsSealed) {
  // The buffers start with text in them, so the empty strings expected below prove that the call
  // wrote them. An automatic login that was not set yet is not an error.
  char user[257] = "x";
  char password[129] = "y";
  ASSERT_EQ(codes(manager_->GetAutoLogin(user, password)), Codes{});
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  ASSERT_EQ(codes(manager_->SetAutoLogin("operator", "s3cret")), Codes{});
  ASSERT_EQ(codes(manager_->GetAutoLogin(user, password)), Codes{});
  EXPECT_STREQ(user, "operator");
  EXPECT_STREQ(password, "s3cret");
  // The password is not in the database files in the clear.
  for (const auto& e : fs::directory_iterator(home_.sub(""))) {
    // Looks at regular files whose names begin with "ENTR" and passes over everything else in the
    // home, directories included.
    if (!e.is_regular_file() || e.path().filename().string().rfind("ENTR", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << e.path();
  }
}

TEST_F(Installations, SessionsSharePooledDatabasesAndSubmitJobs) {
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  ASSERT_EQ(codes(manager_->AddInstallation(path(second_), "Second", &index)), Codes{});
  // The sessions are made without naming a pool, so the pool has to exist before the first of them
  // opens.
  ZQDatabasePool pool(&table_, manager_.get(), nullptr);
  // Held by pointer so that each session can be destroyed at a chosen moment while the reference
  // counts are watched.
  auto a = std::make_unique<ZQInstallationSession>();
  auto b = std::make_unique<ZQInstallationSession>();
  ASSERT_EQ(codes(a->OpenById(1)), Codes{});
  ASSERT_EQ(codes(b->OpenById(1)), Codes{});
  ZQDatabaseHandle* master = pool.ControlCache().Master(path(first_));
  ASSERT_NE(master, nullptr);
  // Two sessions of one installation share one database handle with two references, and so return
  // the same database pointer.
  EXPECT_EQ(master->GetReferences(), 2);
  EXPECT_EQ(a->GetControlDatabase(), b->GetControlDatabase());
  EXPECT_EQ(a->GetRights(), 0);

  auto c = std::make_unique<ZQInstallationSession>();
  ASSERT_EQ(codes(c->OpenById(2)), Codes{});
  ASSERT_EQ(codes(a->MakeCurrent(0, 0)), Codes{});
  EXPECT_EQ(ZQInstallationSession::Current(), a.get());
  // Making a session current also changes the control database current for the process and the
  // manager's current installation; the three must agree.
  EXPECT_EQ(CDB_GetCurrent(), static_cast<CDB*>(a->GetControlDatabase()));
  EXPECT_EQ(manager_->CurrentInstallation(), 1);
  ASSERT_EQ(codes(c->MakeCurrent(0, 5)), Codes{});
  EXPECT_EQ(ZQInstallationSession::Current(), c.get());
  EXPECT_EQ(CDB_GetCurrent(), static_cast<CDB*>(c->GetControlDatabase()));
  EXPECT_EQ(manager_->CurrentInstallation(), 2);
  // Moving to the second installation closes the tables of the first, but its handle stays in the
  // pool because sessions a and b still refer to it.
  EXPECT_EQ(pool.ControlCache().Master(path(first_))->AllTablesOpen(), 0);
  // The same mode again: nothing to do; exclusive: the lock is taken.
  ASSERT_EQ(codes(c->MakeCurrent(0, 5)), Codes{});
  ASSERT_EQ(codes(c->MakeCurrent(1, 5)), Codes{});
  EXPECT_EQ(c->ControlHandle().IsLocked(), 1);
  ASSERT_EQ(codes(c->ReleaseCurrent()), Codes{});
  // Releasing gives back the exclusive lock and leaves no session current. Session c stays open
  // and can still be used below.
  EXPECT_EQ(c->ControlHandle().IsLocked(), 0);
  EXPECT_EQ(ZQInstallationSession::Current(), nullptr);

  // A job submitted through a session enters its installation's queue.
  JOBPARM_RESTORE* set = CMD_NewRestoreParams();
  // A restore operation with the queue option is enough for a set that can be submitted.
  for (const char* o : {"/OP=RRA", "/Q"}) ASSERT_EQ(set->ParseArgument(o), 1);
  // The submitter works through session c, which is open but no longer current, so being current
  // is not needed for submitting.
  ZQJobSubmitter submitter(c.get());
  QJOB* job = nullptr;
  ASSERT_EQ(codes(submitter.Submit(set, nullptr, &job)), Codes{});
  ASSERT_NE(job, nullptr);
  EXPECT_STREQ(job->host, qv::settings::local_machine_name().c_str());
  // Session c belongs to the second installation, so the job files must appear in that directory
  // and not in the first.
  EXPECT_TRUE(fs::exists(second_ + "/jobFiles"));
  // The caller receives the job and frees it; the parameter set also remains the caller's and is
  // freed apart from it.
  JOBQ_FreeJob(job);
  CMD_FreeRestoreParams(set);

  // Destroying one session leaves the database to the other; the last
  // reference frees it.
  a.reset();
  master = pool.ControlCache().Master(path(first_));
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->GetReferences(), 1);
  b.reset();
  // With the last session gone the handle has left the cache, so looking it up gives null rather
  // than a closed database.
  EXPECT_EQ(pool.ControlCache().Master(path(first_)), nullptr);
  c.reset();
  EXPECT_EQ(pool.ControlCache().GetCount(), 0u);
}

TEST_F(Installations, AResourceOfNoInstallationIsNotFound) {
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  ZQResourceName name;
  ASSERT_EQ(name.Parse("[ALPHA.QVTSA]ALPHA/HOME"), 6u);
  ZQInstallation inst;
  ZQInstallationVolume volume;
  const Codes got = codes(manager_->FindInstallationForResource(name, &inst, &volume));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), VOLUME_ERR_NO_INSTALLATION);
  // The search had to verify the one registered installation, and that stays cached although the
  // resource was not found.
  EXPECT_EQ(manager_->CachedInstallations(), 1u);
  ZQDatabasePool pool(&table_, manager_.get(), nullptr);
  ZQInstallationSession session;
  const Codes opened = codes(session.Open(name));
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), VOLUME_ERR_NO_INSTALLATION);
  // A session whose open failed holds no control database.
  EXPECT_EQ(session.GetControlDatabase(), nullptr);
}

// Protected resources of installation `dir`: a target service and three
// resources: a volume, a volume whose name holds "NetWare", a non-volume.
void add_resources(const std::string& dir, const std::string& history) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");
  const qv::DbPtr owner(db);
  ASSERT_EQ(codes(CDB_Open(db)), Codes{});
  ASSERT_EQ(codes(DB_Lock(db)), Codes{});
  // The target service comes first with id 1, and each volume record below carries that id to link
  // itself to the service.
  const qv::RecordPtr<DBTS> ts(DBTS_New(db, CDB_KEY_TS_ID));
  std::memset(ts->current->data, 0, dbts::kSize);
  ts->current->length = dbts::kSize;
  qv::put_le32(ts->current->data + dbts::kId, 1);
  qv::put_record_text(ts->current->data, dbts::kTsaName, dbts::kTsaNameSize, "ALPHA.QVTSA");
  qv::put_record_text(ts->current->data, dbts::kTsName, dbts::kTsNameSize, "ALPHA");
  ts->current->data[dbts::kUseDefault] = 1;
  EXPECT_EQ(codes(DBREC_Write(ts.get())), Codes{});
  struct Row {
    const char* name;
    // The flag stored in the record: 1 marks a volume and 0 another kind of resource, which an
    // operator does not get to see.
    std::uint8_t volume;
  } rows[] = {{"HOME", 1}, {"NetWare Data", 1}, {"DATA", 0}};
  // Counts up before use, so the three records have 1, 2 and 3 as both sequence and id.
  std::int16_t n = 0;
  for (const Row& row : rows) {
    ++n;
    const qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
    std::memset(v->current->data, 0, dbvolume::kSize);
    v->current->length = dbvolume::kSize;
    qv::put_le16(v->current->data + dbvolume::kSequence, static_cast<std::uint16_t>(n));
    qv::put_le16(v->current->data + dbvolume::kId, static_cast<std::uint16_t>(n));
    qv::put_record_text(v->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize,
                        row.name);
    // All three resources name the same history directory. The record holds the location alone; no
    // database is made there by this function.
    qv::put_record_text(v->current->data, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize,
                        history.c_str());
    v->current->data[dbvolume::kIsVolume] = row.volume;
    qv::put_le32(v->current->data + dbvolume::kTsId, 1);
    EXPECT_EQ(codes(DBREC_Write(v.get())), Codes{}) << row.name;
  }
  ASSERT_EQ(codes(DB_Unlock(db)), Codes{});
  EH_Delete(DB_Close(db));
}

TEST_F(Installations, ResourcesAreFoundInTheirInstallationByTheOperatorsRights) {
  add_resources(first_, home_.sub("hdb"));    // an administrator's installation
  add_resources(second_, home_.sub("hdb2"));  // an operator's
  // The broken installation is registered first and takes index 1, so the search has to get past
  // it to reach the right one at index 2.
  const std::string broken = home_.sub("broken");
  fs::create_directories(broken);
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(broken), "Broken", &index)), Codes{});
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  ZQResourceName home;
  ASSERT_EQ(home.Parse("[ALPHA.QVTSA]ALPHA/HOME"), 6u);
  ZQInstallation found;
  ZQInstallationVolume volume;
  ASSERT_EQ(codes(manager_->FindInstallationForResource(home, &found, &volume)), Codes{});
  EXPECT_EQ(found.GetId(), 2);  // the broken installation does not verify
  EXPECT_EQ(volume.installationId, 2);
  EXPECT_EQ(qv::path_display_text(volume.historyLocation.GetPath()), home_.sub("hdb"));
  // All three resources of the first installation are cached, not merely the one that was asked
  // for.
  EXPECT_EQ(manager_->CachedVolumes(), 3u);  // an administrator sees every resource

  ZQInstallation two;
  ASSERT_EQ(codes(manager_->AddInstallation(path(second_), "Second", &index)), Codes{});
  ASSERT_EQ(codes(manager_->GetInstallation(static_cast<int>(index), &two, 0)), Codes{});
  ASSERT_EQ(two.GetRights(), 1);
  ASSERT_EQ(codes(manager_->LoadVolumes(&two, 0)), Codes{});
  // Of the operator's three resources just HOME counts: "NetWare Data" is left out for its name
  // and DATA because it is not a volume. That brings the total from 3 to 4.
  EXPECT_EQ(manager_->CachedVolumes(), 3u + 1u);  // an operator: volumes without "NetWare"
  ZQInstallation* cached = nullptr;
  ASSERT_EQ(manager_->FindCached(two.GetId(), &cached), 1);
  // The cached installation itself is marked as loaded, not just the copy in `two`, so later
  // searches can see it.
  EXPECT_EQ(cached->GetVolumesLoaded(), 1);
}

TEST_F(Installations, TheEditionEntryOfTheCatalogClearsTheEditionFlag) {
  // The second installation's catalog gets the entry of type 9, id 0x80003.
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, second_.c_str());
  RSC* catalog = RSC_New(dir, "4.0a");
  // The program's current catalog is noted before this one is opened and set again after it is
  // deleted, so that the process is not left with a freed catalog.
  RSC* remembered = RSC_GetCurrent();
  ASSERT_EQ(codes(RSC_Open(catalog)), Codes{});
  ASSERT_EQ(codes(DB_Lock(catalog->database)), Codes{});
  const char data[] = "1";
  RSC_NODE node{};
  node.type = 9;
  node.id = 0x80003;
  // The length counts the terminator, so the entry holds two bytes.
  node.length = sizeof data;
  node.record = qv::rsc_make_record(9, 0x80003, data, node.length);
  EXPECT_EQ(codes(RSC_WriteEntry(catalog, &node)), Codes{});
  // `qv::rsc_make_record` returns a block that belongs to the caller, so it is freed once the
  // entry is written.
  MEM_Free(node.record);
  EXPECT_EQ(codes(DB_Unlock(catalog->database)), Codes{});
  EH_Delete(RSC_Close(catalog));
  RSC_Delete(catalog);
  RSC_SetCurrent(remembered);

  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  ASSERT_EQ(codes(manager_->AddInstallation(path(second_), "Second", &index)), Codes{});
  ZQInstallation one, two;
  ASSERT_EQ(codes(manager_->GetInstallation(1, &one, 0)), Codes{});
  ASSERT_EQ(codes(manager_->GetInstallation(2, &two, 0)), Codes{});
  // The first catalog lacks the entry and keeps edition 1; the second has it and gets 0. Both are
  // read in one test to show that the flag belongs to each installation.
  EXPECT_EQ(one.GetEdition(), 1);
  EXPECT_EQ(two.GetEdition(), 0);
  EXPECT_EQ(RSC_GetCurrent(), remembered);  // the program's catalog is current again
}

}  // namespace

namespace {

// The File History Database of a resource, made where its DBVOLUME record
// says, with the installation's System Control Database current for the
// making (it classifies the resource by its record).
void make_history(const std::string& installation, const std::string& dir, const char* resource) {
  fs::create_directories(dir);
  PATH* control_dir = PATH_New(1024);
  PATH_SetText(control_dir, installation.c_str());
  CDB* control = CDB_New(control_dir, "4.0a", -1, ".KVB");
  const qv::DbPtr control_owner(control);
  ASSERT_EQ(codes(CDB_Open(control)), Codes{});
  ASSERT_EQ(codes(control->OpenTables()), Codes{});
  // Puts the former current database back on any way out, since a failing ASSERT returns from the
  // middle of the function.
  struct Current {
    CDB* previous = CDB_GetCurrent();
    ~Current() { CDB_SetCurrent(previous); }
  } current;
  // The control database must be current before the history database is made, because the resource
  // is classified by its record there.
  CDB_SetCurrent(control);
  PATH* path = PATH_New(1024);
  PATH_SetText(path, dir.c_str());
  HDB* history = HDB_New(path, resource, "4.0a", -1, ".KVB");
  ASSERT_NE(history, nullptr);
  qv::DbPtr history_owner(history);
  EXPECT_EQ(codes(HDB_Create(history)), Codes{});
  EH_Delete(DB_Unlock(history));
  EH_Delete(history->Close());
  // Order matters here: the history database is freed while the control database is still current,
  // then the former current one is set again, and the control database is closed last, when
  // nothing points to it any more.
  history_owner.reset();
  CDB_SetCurrent(current.previous);
  EH_Delete(control->Close());
}

}  // namespace

TEST_F(Installations, ASessionForAResourceOpensItsFileHistoryDatabase) {
  // The program's catalog: the texts that classify resources.
  PATH* catalog_dir = PATH_New(1024);
  PATH_SetText(catalog_dir, QV_CATALOG_DIR);
  RSC* catalog = RSC_New(catalog_dir, "4.0a");
  ASSERT_EQ(codes(RSC_OpenDatabase(catalog)), Codes{});
  RSC* before = RSC_GetCurrent();
  RSC_SetCurrent(catalog);
  // Declared before the pool and the sessions and so destroyed after them: the catalog stays
  // current until they are gone, even when an ASSERT ends the test early.
  struct Restore {
    RSC* catalog;
    RSC* before;
    ~Restore() {
      RSC_SetCurrent(before);
      EH_Delete(RSC_Close(catalog));
      RSC_Delete(catalog);
    }
  } restore{catalog, before};
  // The volume record has to exist before the history database is made, since making it reads the
  // record, and both must name the same directory.
  add_resources(first_, home_.sub("hdb"));
  make_history(first_, home_.sub("hdb"), "ALPHA/HOME");
  std::uint32_t index = 0;
  ASSERT_EQ(codes(manager_->AddInstallation(path(first_), "First", &index)), Codes{});
  ZQDatabasePool pool(&table_, manager_.get(), nullptr);
  ZQResourceName home;
  ASSERT_EQ(home.Parse("[ALPHA.QVTSA]ALPHA/HOME"), 6u);
  auto a = std::make_unique<ZQInstallationSession>();
  // Opening by resource name finds the installation through its volume record and opens both
  // databases: the control database and the history database that the record points to.
  ASSERT_EQ(codes(a->Open(home)), Codes{});
  ASSERT_NE(a->GetControlDatabase(), nullptr);
  ASSERT_NE(a->GetHistoryDatabase(), nullptr);
  EXPECT_EQ(a->HistoryHandle().IsVerified(), 1);
  EXPECT_EQ(a->GetRights(), 0);

  // Current: the process's current databases are the session's, with the
  // history database's tables open.
  ASSERT_EQ(codes(a->MakeCurrent(0, 0)), Codes{});
  EXPECT_EQ(CDB_GetCurrent(), static_cast<CDB*>(a->GetControlDatabase()));
  EXPECT_EQ(ZQ_GetCurrentHistoryDatabase(), a->GetHistoryDatabase());
  EXPECT_EQ(a->HistoryHandle().AllTablesOpen(), 1);

  // A second session of the same resource shares the history database.
  auto b = std::make_unique<ZQInstallationSession>();
  ASSERT_EQ(codes(b->Open(home)), Codes{});
  // Equal pointers show that the second session got the pooled database and did not open the files
  // again.
  EXPECT_EQ(b->GetHistoryDatabase(), a->GetHistoryDatabase());
  EXPECT_EQ(ZQInstallationSession::Current(), a.get());  // opening b kept a current
  ASSERT_EQ(codes(a->ReleaseCurrent()), Codes{});
  // Releasing clears the current history database of the process, although both sessions still
  // hold it open.
  EXPECT_EQ(ZQ_GetCurrentHistoryDatabase(), nullptr);
  a.reset();
  b.reset();
  // The cache is empty once both sessions are gone, so none of them left a reference behind.
  EXPECT_EQ(pool.HistoryCache().GetCount(), 0u);
}

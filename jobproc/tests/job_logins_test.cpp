// The job's logins and the three ways to connect a resource, over records
// and a connect function of the test: which way connects, with which login
// (never another resource's, never an empty password), the server's login
// read once, and the database write test.
#include "jobproc/job_logins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/system_records.h"
#include "database/tests/cdb_support.h"
#include "database/volume_records.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"

#include "platform/testing/scoped_home.h"

namespace {

// Shorthand for a parsed resource name. The parse result is not checked, so pass well-formed
// names.
RESNAME name(const char* text) {
  RESNAME r;
  RESNAME_Init(&r);
  RESNAME_Parse(&r, text);
  return r;
}

// Login records held in memory. A test fills the two vectors, and the read counters show
// afterwards which lists the code under test really consulted.
class Records : public VQ_LOGIN_RECORDS {
 public:
  bool usable = true;
  int volume_reads = 0;
  int ts_reads = 0;
  struct Volume {
    const char* resource;
    const char* user;
    const char* password;
  };
  struct Ts {
    const char* tsa;
    const char* ts;
    const char* user;
    const char* password;
    bool use_default;
  };
  std::vector<Volume> volumes;
  std::vector<Ts> services;
  bool Usable() override { return usable; }
  ERRREC* SystemLogin(std::string* user, VQ_SECRET* password) override {
    *user = "admin";
    password->Set("system-secret");
    return nullptr;
  }
  // There is no such login here: an empty user and a null password, which reports success and not
  // an error.
  ERRREC* NdsLogin(std::string* user, VQ_SECRET* password) override {
    user->clear();
    password->Set(nullptr);
    return nullptr;
  }
  // Each call counts as one read, which is how the caching test tells a cached answer from a fresh
  // one. Null users become empty strings, since a std::string cannot be assigned from null.
  ERRREC* Volumes(std::vector<VQ_VOLUME_RECORD>* out) override {
    ++volume_reads;
    out->resize(volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      (*out)[i].resource = name(volumes[i].resource);
      (*out)[i].tsId = 1;
      (*out)[i].user = volumes[i].user ? volumes[i].user : "";
      (*out)[i].password.Set(volumes[i].password);
    }
    return nullptr;
  }
  ERRREC* TargetServices(std::vector<VQ_TS_RECORD>* out) override {
    ++ts_reads;
    out->resize(services.size());
    for (std::size_t i = 0; i < services.size(); ++i) {
      (*out)[i].tsaName = services[i].tsa;
      (*out)[i].tsName = services[i].ts;
      (*out)[i].user = services[i].user ? services[i].user : "";
      (*out)[i].password.Set(services[i].password);
      (*out)[i].useDefaultLogin = services[i].use_default;
    }
    return nullptr;
  }
};

// One call of the connect function as it arrived. A "-" stands for a null pointer, which keeps "no
// password" distinct from an empty one.
struct Attempt {
  std::string resource;
  std::string user;  // "-" for none
  std::string password;
};

// The state behind both callbacks: what accepts a connection, what the search finds, and a log of
// the attempts.
struct Network {
  std::vector<std::string> reachable;  // servers that accept a connection
  std::vector<Attempt> attempts;
  std::vector<std::string> responders;  // agents the search offers
};

std::string text(const RESNAME* r) {
  char t[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(r, t, sizeof t);
  return t;
}

ERRREC* fake_connect(void* data, const RESNAME* resource, const char* user, const char* password) {
  auto* n = static_cast<Network*>(data);
  // Logged before the outcome is decided, so failed attempts are on record too; the login tests
  // depend on seeing these.
  n->attempts.push_back({text(resource), user ? user : "-", password ? password : "-"});
  char server[RESNAME_SERVER_SIZE] = {};
  RESNAME_GetServer(resource, server, sizeof server);
  for (const std::string& s : n->reachable)
    if (s == server) return nullptr;
  // The negative code is carried as its unsigned 32-bit pattern, 0xFFFDFFFB.
  return EH_New(static_cast<std::uint32_t>(-0x20005), nullptr, "");
}

ERRREC* fake_search(void* data, const char*, std::vector<std::string>* tsas) {
  *tsas = static_cast<Network*>(data)->responders;
  return nullptr;
}

// Wires the job's logins to the fakes. They hold pointers to the neighbouring members, so a
// Fixture must not be copied or moved.
struct Fixture {
  Records records;
  Network network;
  VQ_JOBLOGINS logins;
  Fixture() {
    logins.records = &records;
    logins.connect = fake_connect;
    logins.connectData = &network;
    logins.search = fake_search;
    logins.searchData = &network;
  }
};

TEST(JobLogins, AResourceWithItsRecordConnectsTheFirstWayWithItsOwnLogin) {
  Fixture f;
  // The other resource's record comes first on purpose: taking the first entry instead of the
  // matching one would send "other-secret" to SRV.
  f.records.volumes = {{"OTHER/VOL:", "other", "other-secret"}, {"SRV/DATA:", "backup", "pw1"}};
  f.records.services = {{"SRV.QVTSA", "SRV", "ts", "ts-secret", false}};
  f.network.reachable = {"SRV"};
  RESNAME r = name("SRV/DATA:");
  ASSERT_EQ(VQ_ConnectResource(&f.logins, &r), nullptr);
  ASSERT_EQ(f.network.attempts.size(), 1u);
  EXPECT_EQ(f.network.attempts[0].user, "backup");
  EXPECT_EQ(f.network.attempts[0].password, "pw1");
  // A connection made from the volume's own record must end the search, without reading the target
  // services.
  EXPECT_EQ(f.records.ts_reads, 0) << "no target-service walk";
}

TEST(JobLogins, WithoutARecordTheTargetServiceRecordConnectsWithTheDefaultLogins) {
  Fixture f;
  // The matching record is second and carries a login, yet its last field asks for the default
  // logins, so "ts" must not be passed on.
  f.records.services = {{"OTHER.QVTSA", "OTHER", "x", "y", false},
                        {"SRV.QVTSA", "SRV", "ts", "ts-secret", true}};
  f.network.reachable = {"SRV.QVTSA"};
  RESNAME r = name("SRV/DATA:");
  ASSERT_EQ(VQ_ConnectResource(&f.logins, &r), nullptr);
  ASSERT_EQ(f.network.attempts.size(), 1u);
  EXPECT_EQ(f.network.attempts[0].resource, "SRV.QVTSA/DATA:");
  EXPECT_EQ(f.network.attempts[0].user, "-") << "use-default-login: the session's logins apply";
  // The caller's name is rewritten to the agent that connected: SRV/DATA: becomes SRV.QVTSA/DATA:.
  EXPECT_EQ(text(&r), "SRV.QVTSA/DATA:");
}

TEST(JobLogins, LoginsGoOnlyWhereTheyWereGivenAndNeverWithAnEmptyPassword) {
  Fixture f;
  // The record's login is tried on its agent only; it fails; the search
  // then connects without any login.
  f.records.services = {{"SRV.QVTSA", "SRV", "ts", "ts-secret", false},
                        {"BAD.QVTSA", "SRV", "nopass", nullptr, false}};
  f.network.responders = {"ELSE.QVTSA", "FOUND.QVTSA"};
  f.network.reachable = {"FOUND.QVTSA"};
  RESNAME r = name("SRV/DATA:");
  ASSERT_EQ(VQ_ConnectResource(&f.logins, &r), nullptr);
  // Looks at every attempt, failed ones included: a login offered to the wrong agent is a leak
  // even when the connection is refused.
  for (const Attempt& a : f.network.attempts) {
    if (a.user == "ts") {
      EXPECT_EQ(a.resource, "SRV.QVTSA/DATA:");
    }
    EXPECT_FALSE(a.user != "-" && (a.password == "-" || a.password.empty())) << a.resource;
    // rfind with position 0 tests for a prefix. Agents found by the search have no record, so they
    // must be tried without a login.
    if (a.resource.rfind("ELSE", 0) == 0 || a.resource.rfind("FOUND", 0) == 0) {
      EXPECT_EQ(a.user, "-");
    }
  }
  EXPECT_EQ(text(&r), "FOUND.QVTSA/DATA:");
}

// With no records, nothing reachable and no responders, each of the three ways fails. The chain
// has to keep all three reasons and not just the last.
TEST(JobLogins, NoWayConnectsGivesEveryWaysFailure) {
  Fixture f;
  RESNAME r = name("SRV/DATA:");
  ERRREC* e = VQ_ConnectResource(&f.logins, &r);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQ_ERR_NO_VOLUME));
  EXPECT_TRUE(EH_Contains(e, VQ_ERR_NO_TS));
  EXPECT_TRUE(EH_Contains(e, VQ_ERR_NO_RESPONDER));
  EH_Delete(e);
}

TEST(JobLogins, AServersLoginIsReadOnceAlsoWhenThereIsNone) {
  Fixture f;
  f.records.volumes = {{"SRV/DATA:", "backup", "pw1"}};
  for (const char* server : {"SRV", "SRV", "NONE", "NONE"}) {
    const char* user = nullptr;
    const char* password = nullptr;
    ASSERT_EQ(VQ_FindLogin(&f.logins, server, &user, &password), nullptr);
    if (std::string(server) == "SRV") {
      EXPECT_STREQ(user, "backup");
      EXPECT_STREQ(password, "pw1");
    } else {
      EXPECT_EQ(user, nullptr);
    }
  }
  // Four lookups of two servers cause two reads. That NONE has no login is remembered as well,
  // otherwise the count would be 3, and it fills a cache entry of its own.
  EXPECT_EQ(f.records.volume_reads, 2);
  EXPECT_EQ(f.logins.loginCache.size(), 2u);
}

TEST(JobLogins, ANameBecomesTheProtectedResourceOfItsVolumeAndService) {
  Fixture f;
  // Stored names have the form [agent]server/volume. Both have the volume DATA, so a match on the
  // volume alone would pick OTHER.
  f.records.volumes = {{"[OTHER.QVTSA]OTHER/DATA", nullptr, nullptr},
                       {"[SRV.QVTSA]SRV/DATA", nullptr, nullptr}};
  RESNAME r = name("SRV/DATA:");
  ASSERT_EQ(VQ_ResolveResourceName(&f.logins, &r), nullptr);
  EXPECT_EQ(r.kind, 6u);
  char tree[RESNAME_TREE_SIZE] = {};
  RESNAME_GetTree(&r, tree, sizeof tree);
  EXPECT_STREQ(tree, "SRV.QVTSA");
  RESNAME unknown = name("ELSE/DATA:");
  ASSERT_EQ(VQ_ResolveResourceName(&f.logins, &unknown), nullptr);
  // A name without a volume record is no error: the call succeeds and the name keeps its kind.
  EXPECT_EQ(unknown.kind, 1u);
}

TEST(JobLogins, DatabasePathsStayInTheDatabaseDirectory) {
  Fixture f;
  std::string path;
  // With no database directory set there is nothing to build on, and the call must fail before any
  // name is looked at.
  ERRREC* e = VQ_MakeDatabasePath(&f.logins, "X", &path);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NO_LOGIN_DB);
  EH_Delete(e);
  f.logins.databaseDirectory = "/inst";
  // A null name asks for the directory itself, whereas an empty name is refused below.
  ASSERT_EQ(VQ_MakeDatabasePath(&f.logins, nullptr, &path), nullptr);
  EXPECT_EQ(path, "/inst");
  ASSERT_EQ(VQ_MakeDatabasePath(&f.logins, "TMPTEST", &path), nullptr);
  EXPECT_EQ(path, "/inst/TMPTEST");
  // Parent references, either kind of separator and the empty name are refused, so a name cannot
  // lead out of the directory.
  for (const char* bad : {"..", "a/b", "..\\x", ""}) {
    e = VQ_MakeDatabasePath(&f.logins, bad, &path);
    ASSERT_NE(e, nullptr) << bad;
    EH_Delete(e);
  }
}

TEST(JobLogins, TheDatabaseDirectoryMustBeWritableAndTheCacheGetsTheSystemLogin) {
  qv::testing::ScopedHome home;
  Fixture f;
  f.logins.databaseDirectory = home.sub("no-such-directory");
  ERRREC* e = VQ_ConnectTargetServices(&f.logins, 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_DATABASE_WRITE);
  EH_Delete(e);
  // The cache is made, with the system login in it, even though the write test fails. A caller
  // must not take a non-null cache as a sign of success.
  ASSERT_NE(f.logins.cache, nullptr);
  EXPECT_EQ(f.logins.cache->user, "admin");
  f.logins.databaseDirectory = home.path();
  EXPECT_EQ(VQ_TestDatabaseWrite(home.path()), nullptr);
  Fixture none;
  none.records.usable = false;
  e = VQ_ConnectTargetServices(&none.logins, 1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NO_LOGIN_DB);
  EH_Delete(e);
  // When the records are not usable the call gives up earlier, before a cache is made.
  EXPECT_EQ(none.logins.cache, nullptr);
}

}  // namespace

// The records as the job reads them from a System Control Database.

namespace {

// Lends the test's database to the job: Open makes it the current one and Close leaves none
// current. It does not own the database, which must outlive it.
class OpenControl : public VQ_SystemControl {
 public:
  explicit OpenControl(CDB* db) : db_(db) {}
  ERRREC* Open() override {
    CDB_SetCurrent(db_);
    ++opens;
    return nullptr;
  }
  ERRREC* Close() override {
    CDB_SetCurrent(nullptr);
    return nullptr;
  }
  int opens = 0;

 private:
  CDB* db_;
};

// Brings in db_ and write() from the shared database fixture under a suite name of its own.
class ControlLogins : public qv::testing::ControlDatabase {};

TEST_F(ControlLogins, TheSystemLoginAndTheTargetServiceLoginsAreReadFromTheDatabase) {
  qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db_, CDB_KEY_TYPED));
  // Clears the whole record first, so that fields the test does not set read as empty. It has to
  // come before the password is set, or it would wipe it.
  std::memset(system->current->data, 0, dbsystem::kSize);
  qv::put_record_text(system->current->data, dbsystem::kUser, dbsystem::kUserSize, "admin");
  ASSERT_EQ(DBSYSTEM_SetPassword(system.get(), dbsystem::kPassword, "sys-pw"), nullptr);
  ASSERT_EQ(write(system.get()), 0u);
  qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
  std::memset(ts->current->data, 0, dbts::kSize);
  // The id 7 is the link: the volume record below names it as its target service.
  qv::put_le32(ts->current->data + dbts::kId, 7);
  qv::put_record_text(ts->current->data, dbts::kTsaName, dbts::kTsaNameSize, "SRV.QVTSA");
  qv::put_record_text(ts->current->data, dbts::kTsName, dbts::kTsNameSize, "SRV");
  qv::put_record_text(ts->current->data, dbts::kUser, dbts::kUserSize, "tsuser");
  ASSERT_EQ(DBTS_SetPassword(ts.get(), "ts-pw"), nullptr);
  ASSERT_EQ(write(ts.get()), 0u);
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db_, CDB_KEY_VOLUME_SEQUENCE));
  std::memset(volume->current->data, 0, dbvolume::kSize);
  qv::put_le16(volume->current->data + dbvolume::kId, 3);
  qv::put_le16(volume->current->data + dbvolume::kSequence, 1);
  qv::put_record_text(volume->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize,
                      "DATA");
  // The volume gets no user or password of its own, just the service id 7.
  qv::put_le32(volume->current->data + dbvolume::kTsId, 7);
  ASSERT_EQ(write(volume.get()), 0u);

  OpenControl control(db_);
  // The records keep using control, so it is declared before them and destroyed after them.
  std::unique_ptr<VQ_LOGIN_RECORDS> records(VQ_NewControlLoginRecords(&control));
  VQ_JOBLOGINS logins;
  logins.records = records.get();
  std::string user;
  VQ_SECRET password;
  ASSERT_EQ(VQ_GetSystemLogin(&logins, &user, &password), nullptr);
  EXPECT_EQ(user, "admin");
  EXPECT_STREQ(password.Get(), "sys-pw");
  std::vector<VQ_VOLUME_RECORD> volumes;
  ASSERT_EQ(records->Volumes(&volumes), nullptr);
  ASSERT_EQ(volumes.size(), 1u);
  // The volume's login comes from service 7, found through the id stored in the volume record.
  EXPECT_EQ(volumes[0].user, "tsuser");
  EXPECT_STREQ(volumes[0].password.Get(), "ts-pw");
  EXPECT_EQ(volumes[0].tsId, 7u);
  std::vector<VQ_TS_RECORD> services;
  ASSERT_EQ(records->TargetServices(&services), nullptr);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].tsaName, "SRV.QVTSA");
  EXPECT_STREQ(services[0].password.Get(), "ts-pw");
  // A null control is accepted when the records are made; the failure comes later, when a login is
  // asked for.
  std::unique_ptr<VQ_LOGIN_RECORDS> none(VQ_NewControlLoginRecords(nullptr));
  logins.records = none.get();
  ERRREC* e = VQ_GetSystemLogin(&logins, &user, &password);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQ_ERR_NO_LOGIN_DB);
  EH_Delete(e);
}

}  // namespace

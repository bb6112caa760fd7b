// Target resources against the file-system agent in process: names, the
// browse from agent to directory with the installation's default logins,
// saved target-service logins, and the choice of name spaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "foundation/path.h"
#include "jobnet/resource_login.h"
#include "jobnet/sms_resource.h"
#include "jobnet/target_resource.h"
#include "jobnet/testing/make_installation.h"
#include "jobnet/tests/job_parm_support.h"
#include "platform/byte_codec.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Walks to the end of the chain and returns the last record's code, or 0 for no error. The chain
// is deleted here, so a caller must not touch it afterwards.
std::uint32_t code_of(ERRREC* chain) {
  std::uint32_t code = 0;
  for (ERRREC* r = chain; r; r = r->next) code = r->code;
  EH_Delete(chain);
  return code;
}

// The width has to be the element size of the collection, since each element is copied whole into
// the buffer and then read as text up to its NUL. A collection that holds no list yet gives no
// names.
Names names(ZQCollection& c, std::size_t width) {
  Names out;
  std::vector<char> buffer(width);
  for (std::uint32_t i = 0; c.GetCL() && i < c.GetCount(); ++i) {
    EH_Delete(c.Get(i, buffer.data()));
    out.emplace_back(buffer.data());
  }
  return out;
}

// Sets up an agent ALPHA.QVTSA with the resources HOME and DATA, and an installation database
// whose default login is the agent's one user. Target resources built on it can thus log in
// without credentials of their own.
class TargetResources : public qv::testing::JobParmFixture {
 protected:
  void SetUp() override {
    JobParmFixture::SetUp();
    root_ = home_.sub("root");
    fs::create_directories(root_ + "/docs");
    std::ofstream(root_ + "/top.txt") << "t";
    qv::sms::TsaConfig config;
    config.tsa_name = "ALPHA.QVTSA";
    config.target_service = "ALPHA";
    config.resources.push_back({"HOME", root_});
    config.resources.push_back({"DATA", root_ + "/docs"});
    std::string hash;
    ASSERT_EQ(qv::sms::hash_secret("right-secret", &hash, true), 0);
    config.users.push_back({"backup", hash});
    provider_ = std::make_unique<qv::sms::FileTsaProvider>(std::move(config));
    old_ = qv::sms::set_tsa_provider(provider_.get());

    const std::string dir = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir), 0u);
    PATH* path = PATH_New(1024);
    PATH_SetText(path, dir.c_str());
    db_ = CDB_New(path, "4.0a", -1, ".KVB");
    ASSERT_EQ(code_of(CDB_Open(db_)), 0u);
    ASSERT_EQ(code_of(DB_Lock(db_)), 0u);
    DBSYSTEM* system = DBSYSTEM_New(db_, CDB_KEY_TYPED);
    // Cleared first so that fields not set below hold zeros; the length is set by hand because the
    // record is filled as raw bytes. It is written while the database is locked, before the tables
    // are opened.
    std::memset(system->current->data, 0, dbsystem::kSize);
    system->current->length = dbsystem::kSize;
    qv::put_record_text(system->current->data, dbsystem::kUser, dbsystem::kUserSize, "backup");
    ASSERT_EQ(code_of(DBSYSTEM_SetPassword(system, dbsystem::kPassword, "right-secret")), 0u);
    ASSERT_EQ(code_of(DBREC_Write(system)), 0u);
    DBREC_Free(system);
    ASSERT_EQ(code_of(DB_Unlock(db_)), 0u);
    ASSERT_EQ(code_of(DB_OpenTables(db_)), 0u);
    dir_ = dir;
  }
  void TearDown() override {
    // The database is closed before it is freed, and the previous provider is back in place before
    // the base fixture is taken down.
    EH_Delete(DB_Close(db_));
    DB_Free(db_);
    qv::sms::set_tsa_provider(old_);
    JobParmFixture::TearDown();
  }
  // A complete resource name but no credentials, so a test either relies on the default login or
  // calls SetCredentials. All such resources share table_ and db_.
  std::unique_ptr<ZQTargetResource> alpha() {
    auto r = std::make_unique<ZQTargetResource>(&table_, db_);
    r->SetSmdrName("ALPHA");
    r->SetTsaName("ALPHA.QVTSA");
    r->SetTargetServiceName("ALPHA");
    r->SetResourceName("HOME");
    return r;
  }

  std::string root_, dir_;
  std::unique_ptr<qv::sms::FileTsaProvider> provider_;
  qv::sms::TsaProvider* old_ = nullptr;
  CDB* db_ = nullptr;
  ZQConnectionTable table_;
};

TEST_F(TargetResources, NamesFromAndToResourceNames) {
  ZQTargetResource r(&table_, db_);
  ZQResourceName name;
  // A return of 6 marks a name with all its parts. The SMDR name SRV is not written separately: it
  // is the agent name SRV.NW4 up to the dot.
  ASSERT_EQ(name.Parse("[SRV.NW4]SRV/VOL1"), 6u);
  r.SetFromResourceName(name);
  EXPECT_STREQ(r.GetSmdrName(), "SRV");
  EXPECT_STREQ(r.GetTsaName(), "SRV.NW4");
  EXPECT_STREQ(r.GetTargetServiceName(), "SRV");
  EXPECT_STREQ(r.GetResourceName(), "VOL1");
  EXPECT_EQ(r.IsComplete(), 1);
  ZQResourceName built;
  r.BuildResourceName(&built);
  EXPECT_EQ(built.Compare(name), 0);
  ZQTargetResource empty(&table_, db_);
  ZQCollection list;
  // Without an agent name to look for, the listing succeeds with no entries instead of failing.
  EXPECT_EQ(code_of(empty.ListTsas(&list)), 0u);
  EXPECT_EQ(list.GetCount(), 0u);
  // Over-long names are cut without an error: 80 characters leave 48.
  r.SetTsaName(std::string(80, 'T').c_str());
  EXPECT_EQ(std::strlen(r.GetTsaName()), 48u);
}

TEST_F(TargetResources, BrowseFromTheAgentToADirectory) {
  auto r = alpha();
  ZQCollection list;
  ASSERT_EQ(code_of(r->ListTsas(&list)), 0u);
  EXPECT_EQ(names(list, XJSM_TSA_SIZE), Names{"ALPHA.QVTSA"});
  ASSERT_EQ(code_of(r->ListTargetServices(&list)), 0u);
  EXPECT_EQ(names(list, XJSM_TS_SIZE), Names{"ALPHA"});
  // Logged in with the installation's default login; every resource stays.
  ASSERT_EQ(code_of(r->ListResources(&list)), 0u);
  EXPECT_EQ(names(list, XJSM_RESOURCE_SIZE), (Names{"HOME", "DATA"}));
  // The resource's name spaces as the ids the name-space table chooses
  // among (32 bits each).
  ASSERT_EQ(code_of(r->ListNameSpaces(&list)), 0u);
  ASSERT_EQ(list.GetCount(), 1u);
  // Checked before Get copies an element into the 32-bit variable below, which a wider element
  // would overrun.
  ASSERT_EQ(list.GetCL()->elementSize, static_cast<std::int32_t>(sizeof(std::int32_t)));
  std::int32_t space = -1;
  EH_Delete(list.Get(0, &space));
  ZQNameSpaceTable table(catalog_);
  // With -1 for no preference and a single id on offer, that id has to be the choice.
  EXPECT_EQ(table.ChooseNameSpace(list.GetCL(), -1), space);
  r->SetNameSpace(space);
  PATH* start = PATH_New(1024);
  r->CopyPathTo(start);
  ASSERT_EQ(code_of(r->ListDirectory(start, &list)), 0u);
  Names found = names(list, 256);
  // Sorted so that the check does not depend on the order in which the directory is read.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Names{"docs", "top.txt"}));
  PATH_Delete(start);
  EXPECT_EQ(r->IsConnected(), 0);  // connected for the calls only
  // The login that worked is remembered for the target service, sealed.
  qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
  ASSERT_EQ(code_of(DBREC_Search(ts.get(), DBKEY_First, DBKEY_Next)), 0u);
  EXPECT_EQ(qv::record_text(ts->current->data, dbts::kTsaName, dbts::kTsaNameSize), "ALPHA.QVTSA");
  // No credentials were set on the resource, so the saved record is marked as using the default
  // login.
  EXPECT_EQ(ts->current->data[dbts::kUseDefault], 1);
}

TEST_F(TargetResources, SavedLoginsAndTheirChecks) {
  auto r = alpha();
  ASSERT_EQ(code_of(r->SaveLogin("ALPHA.QVTSA", "ALPHA", "backup", "right-secret")), 0u);
  // Saving without a user stores an empty user name and sets both flags, as the second expected
  // row shows.
  ASSERT_EQ(code_of(r->SaveLogin("my-Workstation.QVTSA", "WS", nullptr, nullptr)), 0u);
  // Saved again: the same record.
  ASSERT_EQ(code_of(r->SaveLogin("ALPHA.QVTSA", "ALPHA", "backup", "right-secret")), 0u);
  qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
  std::vector<std::tuple<std::uint32_t, std::string, int, int>> rows;
  ERRREC* e = nullptr;
  // DBKEY_First starts the walk and DBKEY_Next continues it until the end of the table comes back
  // as an error chain, which is deleted after the loop.
  for (e = DBREC_Search(ts.get(), DBKEY_First, DBKEY_Next); !e;
       e = DBREC_Search(ts.get(), DBKEY_Next, DBKEY_Next)) {
    const std::uint8_t* d = ts->current->data;
    rows.emplace_back(qv::get_le32(d), qv::record_text(d, dbts::kUser, dbts::kUserSize),
                      d[dbts::kRestrict], d[dbts::kUseDefault]);
    // Bounds the walk if the search never reports an end; two rows are expected, since the
    // repeated save must not add a third.
    if (rows.size() > 5) break;
  }
  EH_Delete(e);
  using Row = std::tuple<std::uint32_t, std::string, int, int>;
  EXPECT_EQ(rows, (std::vector<Row>{{1, "backup", 0, 0}, {2, "", 1, 1}}));
  // The stored password is sealed.
  std::ifstream in(dir_ + "/KWDB.KVB", std::ios::binary);
  // Reads the raw database file, because a look through the record calls would not show how the
  // password lies on disk.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("right-secret"), std::string::npos);

  int logged_in = 0;
  ASSERT_EQ(code_of(r->TestLogin(&logged_in, 0)), 0u);
  EXPECT_EQ(logged_in, 1);
  auto wrong = alpha();
  wrong->SetCredentials("backup", "wrong");
  // The variable still holds 1 from the login that worked, so the 0 expected next shows that a
  // failed test resets it.
  EXPECT_NE(code_of(wrong->TestLogin(&logged_in, 0)), 0u);
  EXPECT_EQ(logged_in, 0);
}

TEST_F(TargetResources, NameSpacesAreChosenInTheirOrder) {
  add_name_space(82, 0, 0, "DOS");
  add_name_space(83, 4, 1, "LONG");
  add_name_space(84, 2, 1, "NFS");
  ZQNameSpaceTable table(catalog_);
  EXPECT_GE(table.GetCount(), 3u);
  // Builds a collection of 32-bit ids in the form ListNameSpaces delivers; the caller deletes it.
  auto ids = [](std::vector<std::int32_t> v) {
    CL* cl = CL_New(16, 4, sizeof(std::int32_t));
    for (std::int32_t id : v) EH_Delete(CL_Append(cl, &id));
    return cl;
  };
  // A preferred id wins if it is offered, as 0 does in {0, 2}. Otherwise the table's order
  // decides: {0, 4} gives 4 and {0, 2} gives 2. An id the table does not know is still taken when
  // it is the only one, as 5 is, and an empty offer gives 0.
  struct Case {
    std::vector<std::int32_t> ids;
    std::int32_t preferred, chosen;
  } cases[] = {{{0, 4}, 1, 4}, {{0, 2}, -1, 2}, {{5}, 1, 5}, {{0, 2}, 0, 0}, {{}, 3, 0}};
  for (const auto& c : cases) {
    CL* cl = ids(c.ids);
    EXPECT_EQ(table.ChooseNameSpace(cl, c.preferred), c.chosen) << c.preferred;
    CL_Delete(cl);
  }
  ZQNameSpaceInfo info;
  ASSERT_EQ(table.Lookup(4, &info), 1);
  EXPECT_EQ(std::string(info.name).rfind("LONG", 0), 0u) << info.name;
  EXPECT_EQ(info.IsSelectable(), 1);
  EXPECT_EQ(table.Lookup(9, &info), 0);
  CL* cl = ids({0, 4, 9, 2});
  ZQCollection out(16, 4, sizeof(ZQNameSpaceInfo));
  ASSERT_EQ(code_of(table.FilterNameSpaces(cl, &out, 1)), 0u);
  // Of 0, 4, 9 and 2 the table does not know 9, and 0 is not selectable, which leaves 4 and 2.
  // Without the selectable filter, 0 stays as well and three remain.
  ASSERT_EQ(out.GetCount(), 2u);
  ASSERT_EQ(code_of(table.FilterNameSpaces(cl, &out, 0)), 0u);
  EXPECT_EQ(out.GetCount(), 3u);
  CL_Delete(cl);
}

}  // namespace

// A target service that takes none of the logins lists no resources and
// says why (XJSM-110, the refusal a caller answers by asking for a login);
// never an empty list that looks like a target without resources.
TEST_F(TargetResources, ResourcesOfATargetThatRefusesEveryLoginAreARefusalNotAnEmptyList) {
  // One login and its outcome: the code the error chain must contain, or 0 for success, and the
  // number of resources listed.
  struct Case {
    const char* user;
    const char* password;
    std::uint32_t code;
    std::size_t listed;
  } cases[] = {{"backup", "wrong", XJSM_ERR_LOGIN, 0},
               {"nobody", "x", XJSM_ERR_LOGIN, 0},
               {"backup", "right-secret", 0, 2}};
  // No default login in the settings: only the target resource's own.
  {
    ASSERT_EQ(code_of(DB_Lock(db_)), 0u);
    qv::RecordPtr<DBSYSTEM> system(DBSYSTEM_New(db_, CDB_KEY_TYPED));
    ASSERT_EQ(code_of(DBREC_Search(system.get(), DBKEY_Find, DBKEY_Next)), 0u);
    // Blanks the default user in the record SetUp wrote. With it in place, the agent's valid
    // default login could open the target even though the credentials of the case are wrong.
    std::memset(system->current->data + dbsystem::kUser, 0, dbsystem::kUserSize);
    ASSERT_EQ(code_of(DBSYSTEM_SetPassword(system.get(), dbsystem::kPassword, "")), 0u);
    ASSERT_EQ(code_of(DBREC_Write(system.get())), 0u);
    ASSERT_EQ(code_of(DB_Unlock(db_)), 0u);
  }
  // The cases share table_ and db_, and the accepted login runs last, so neither refusal can draw
  // on anything a success left behind.
  for (const Case& c : cases) {
    auto r = alpha();
    r->SetCredentials(c.user, c.password);
    ZQCollection list;
    ERRREC* err = r->ListResources(&list);
    EXPECT_EQ(err != nullptr, c.code != 0) << c.user << "/" << c.password;
    if (c.code) {
      // Looks through the whole chain for the code, as other records may surround it; the chain is
      // still owned here and deleted next.
      EXPECT_TRUE(err && EH_Contains(err, c.code)) << c.user;
    }
    EH_Delete(err);
    EXPECT_EQ(list.GetCount(), c.listed) << c.user;
  }
}

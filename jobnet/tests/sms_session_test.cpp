// The storage-management client against the file-system agent in process:
// sessions, logins, TSA connections, resource connections and scans.
#include "jobnet/sms_session.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobnet/sms_resource.h"
#include "jobnet/tests/sms_agent_support.h"
#include "platform/byte_codec.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tsa_errors.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;
using namespace qv::sms::testing;

// Runs each test against an in-process provider with one agent, one target service, the resource
// HOME and the user backup. Tests change provider_ before they connect to get other name spaces,
// figures or resource counts.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.sub("root");
    std::filesystem::create_directories(root_ + "/docs/sub");
    write(root_ + "/docs/a.txt", "alpha");
    write(root_ + "/docs/sub/b.txt", "beta!");
    write(root_ + "/top.txt", "t");
    provider_.config.tsa_name = kTsaName;
    provider_.config.target_service = "TESTHOST";
    provider_.config.resources.push_back({"HOME", root_});
    std::string hash;
    ASSERT_EQ(hash_secret(kSecret, &hash, true), 0);
    provider_.config.users.push_back({"backup", hash});
    // Replaces the provider used by the client calls and keeps the former one, which TearDown puts
    // back after the session is freed.
    old_ = set_tsa_provider(&provider_);
    ERRREC* e = nullptr;
    session_ = XJSM_NewSession(&e);
    ASSERT_EQ(e, nullptr);
  }
  void TearDown() override {
    XJSM_FreeSession(session_);
    set_tsa_provider(old_);
  }
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a scan looks at it.
  static void write(const std::string& p, const std::string& s) { std::ofstream(p) << s; }
  // Searches the whole chain, since one failure can carry several codes: a refused login holds
  // both the agent's code and the client's own.
  static bool has(ERRREC* chain, std::uint32_t code) { return XJSM_ChainHas(chain, code); }

  // Opens agent, target service and resource in one call. Failures are recorded as expectations
  // and give null, so callers still have to assert the result. Tests that do not close the
  // connection leave it to the session.
  SMTSCONN* connect_home(const char* user = "backup", const char* secret = kSecret) {
    RESNAME name;
    RESNAME_Init(&name);
    EXPECT_EQ(RESNAME_Parse(&name, "[TESTHOST.QVTSA]TESTHOST/HOME"), 6u);
    SMTSCONN* r = nullptr;
    ERRREC* e = XJSM_ConnectResource(session_, &name, user, secret, &r);
    EXPECT_EQ(e, nullptr) << (e ? e->code : 0);
    if (e) EH_Delete(e);
    return r;
  }

  // Scans until a call returns an error chain. The regular end of a scan is such a chain too, so
  // it goes to *end, where the caller checks and deletes it.
  std::vector<std::string> scan_paths(SMTSCONN* r, ERRREC** end) {
    std::vector<std::string> out;
    SMDATASET* d = nullptr;
    ERRREC* e = XJSM_ScanFirstUsable(r, &d);
    while (!e) {
      PATH* p = nullptr;
      ERRREC* n = XJSM_GetDataSetName(d, kFsNameSpace, &p);
      EXPECT_EQ(n, nullptr);
      if (n) EH_Delete(n);
      // A question mark keeps the place of a data set whose name could not be read, so the
      // comparison fails visibly instead of dereferencing null.
      out.push_back(p ? PATH_GetPathText(p) : "?");
      PATH_Delete(p);
      e = XJSM_ScanNextUsable(r, &d);
    }
    *end = e;
    return out;
  }

  qv::testing::ScopedHome home_;
  std::string root_;
  Provider provider_;
  TsaProvider* old_ = nullptr;
  SMSESSION* session_ = nullptr;
};

TEST_F(Client, ListingsSkipBadNamesAndResolveShortNames) {
  // A login without a user name is accepted without an error but not stored.
  ASSERT_EQ(XJSM_AddLogin(session_, "", ""), nullptr);
  EXPECT_EQ(session_->logins.count, 0u);
  CL* tsas = nullptr;
  ASSERT_EQ(XJSM_ListTsas(session_, nullptr, &tsas), nullptr);
  ASSERT_EQ(tsas->count, 1u) << "a name with ':' is left out";
  CL_Delete(tsas);
  // The variable still holds the address of the deleted list, so the null below shows that a
  // failed call clears its output.
  ERRREC* e = XJSM_ListTsas(session_, "NOTHING*", &tsas);
  EXPECT_TRUE(has(e, XJSM_ERR_NO_TSA));
  EXPECT_EQ(tsas, nullptr);
  EH_Delete(e);
  SMTSACONN* conn = nullptr;
  // A pattern is enough to open an agent; the connection then carries the full name that matched.
  ASSERT_EQ(XJSM_OpenTsa(session_, "TESTHOST*", &conn), nullptr);
  EXPECT_STREQ(conn->tsa_name, kTsaName);
  CL* ts = nullptr;
  ASSERT_EQ(XJSM_ListTargetServices(conn, nullptr, &ts), nullptr);
  EXPECT_EQ(ts->count, 1u);
  CL_Delete(ts);
  e = XJSM_ListResources(conn, &ts);
  EXPECT_TRUE(has(e, XJSM_ERR_NOT_LOGGED_IN));
  EH_Delete(e);
  // The description in parentheses is cut off before the name is used, so a name copied from a
  // listing with descriptions can be passed as it is.
  ASSERT_EQ(XJSM_ConnectTargetService(conn, "TESTHOST (file system)", "backup", kSecret), nullptr);
  EXPECT_STREQ(conn->target_service, "TESTHOST");
  ASSERT_EQ(XJSM_ListResources(conn, &ts), nullptr);
  char name[XJSM_RESOURCE_SIZE];
  ASSERT_EQ(CL_Get(ts, 0, name), nullptr);
  EXPECT_STREQ(name, "HOME");
  CL_Delete(ts);
  SMSESSION other;
  XJSM_InitSession(&other, nullptr);
  e = XJSM_CloseTsa(&other, conn);
  EXPECT_TRUE(has(e, XJSM_ERR_FOREIGN_TSA)) << "another session's connection is left alone";
  EH_Delete(e);
  XJSM_DestroySession(&other);
  EXPECT_EQ(XJSM_CloseTsa(session_, conn), nullptr);
  EXPECT_EQ(session_->tsas.count, 0u);
}

TEST_F(Client, WrongLoginsFailAndNoEmptyPasswordIsTried) {
  SMTSACONN* conn = nullptr;
  ASSERT_EQ(XJSM_OpenTsa(session_, kTsaName, &conn), nullptr);
  ERRREC* e = XJSM_ConnectTargetService(conn, "TESTHOST", "backup", "wrong");
  EXPECT_TRUE(has(e, static_cast<std::uint32_t>(kTsaErrLoginFailed)));
  EXPECT_TRUE(has(e, XJSM_ERR_LOGIN));
  EH_Delete(e);
  EXPECT_FALSE(conn->ts_connected);
  // Exactly one attempt, with the password as given, means no second try with an empty password
  // was added.
  ASSERT_EQ(provider_.attempts.size(), 1u);
  EXPECT_EQ(provider_.attempts[0].secret, "wrong");
  // Without a login given or held nothing is tried and the answer is no login.
  provider_.attempts.clear();
  e = XJSM_ConnectTargetService(conn, "TESTHOST", nullptr, nullptr);
  EXPECT_TRUE(has(e, XJSM_ERR_LOGIN));
  EH_Delete(e);
  EXPECT_TRUE(provider_.attempts.empty());
}

TEST_F(Client, HeldLoginsAreTriedInOrderAndOnlyForTheirAgents) {
  // For the agent TESTHOST.QVTSA the pattern OTHER.* does not match, the login without a pattern
  // applies to any agent, and TESTHOST.* matches. Two of the three are therefore copied into the
  // connection.
  ASSERT_EQ(XJSM_AddLoginFor(session_, "OTHER.*", "backup", kSecret), nullptr);
  ASSERT_EQ(XJSM_AddLogin(session_, "backup", "first-wrong"), nullptr);
  ASSERT_EQ(XJSM_AddLoginFor(session_, "TESTHOST.*", "backup", kSecret), nullptr);
  SMTSACONN* conn = nullptr;
  ASSERT_EQ(XJSM_OpenTsa(session_, kTsaName, &conn), nullptr);
  EXPECT_EQ(conn->logins.count, 2u) << "the login for another agent is not copied";
  ASSERT_EQ(XJSM_ConnectTargetService(conn, "TESTHOST", nullptr, nullptr), nullptr);
  // The first held login is refused and the second one works, so both attempts appear in the order
  // in which the logins were added.
  ASSERT_EQ(provider_.attempts.size(), 2u);
  EXPECT_EQ(provider_.attempts[0].secret, "first-wrong");
  EXPECT_EQ(provider_.attempts[1].secret, kSecret);
  // Correct credentials do not help here: a connection that is already logged in refuses another
  // login.
  ERRREC* e = XJSM_ConnectTargetService(conn, "TESTHOST", "backup", kSecret);
  EXPECT_TRUE(has(e, XJSM_ERR_LOGGED_IN));
  EH_Delete(e);
}

TEST_F(Client, ScansTheResourceAndFromAStartPath) {
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name_space.type, kFsNameSpace);
  EXPECT_STREQ(r->name_space.first_separator, ":");
  EXPECT_TRUE(r->info_flag);
  ASSERT_EQ(XJSM_SelectNameSpace(r, kFsNameSpace), nullptr);
  ERRREC* e = XJSM_SelectNameSpace(r, 7);
  EXPECT_TRUE(has(e, XJSM_ERR_NO_NAME_SPACE));
  EH_Delete(e);
  ERRREC* end = nullptr;
  auto all = scan_paths(r, &end);
  EXPECT_TRUE(has(end, XJSM_ERR_NO_DATA_SET));
  EH_Delete(end);
  // The scan begins with the resource root itself and gives each directory before its contents, so
  // /docs/sub comes directly ahead of /docs/sub/b.txt.
  EXPECT_EQ(all, (std::vector<std::string>{"/", "/docs", "/docs/a.txt", "/docs/sub",
                                           "/docs/sub/b.txt", "/top.txt"}));
  PATH* start = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(start, 2);
  ASSERT_EQ(PATH_SetPath(start, "/docs"), 0);
  ASSERT_EQ(XJSM_SetStartPath(r, start, 1), nullptr);
  auto from = scan_paths(r, &end);
  EH_Delete(end);
  EXPECT_EQ(from, (std::vector<std::string>{"/docs/a.txt", "/docs/sub", "/docs/sub/b.txt"}))
      << "the start directory itself is not part of the scan";
  auto again = scan_paths(r, &end);
  EH_Delete(end);
  EXPECT_EQ(again.size(), all.size()) << "the start path is gone after a scan begin";
  PATH_Delete(start);
}

TEST_F(Client, ScanStateErrors) {
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  SMDATASET* d = nullptr;
  ERRREC* e = XJSM_ScanNextDataSet(r, &d);
  EXPECT_TRUE(has(e, XJSM_ERR_NO_SCAN));
  EH_Delete(e);
  ASSERT_EQ(XJSM_ScanDataSetBegin(r, &d), nullptr);
  SMDATASET* other = nullptr;
  e = XJSM_ScanDataSetBegin(r, &other);
  EXPECT_TRUE(has(e, XJSM_ERR_SCAN_ACTIVE));
  EH_Delete(e);
  // A data set that did not come from the running scan is refused, and the refusal must neither
  // end nor advance that scan.
  SMDATASET fake{};
  SMDATASET* f = &fake;
  e = XJSM_ScanNextDataSet(r, &f);
  EXPECT_TRUE(has(e, XJSM_ERR_NOT_CURRENT));
  EH_Delete(e);
  EXPECT_TRUE(r->scanning) << "the scan stays as it was";
  EXPECT_EQ(XJSM_ScanDataSetEnd(r, &d), nullptr);
  EXPECT_FALSE(r->scanning);
  EXPECT_EQ(XJSM_CloseResource(session_, r), nullptr);
  // XJSM_ConnectResource opened the agent connection for this resource, and closing the resource
  // takes it out of the session again.
  EXPECT_EQ(session_->tsas.count, 0u);
}

TEST_F(Client, APathBecomesTheNameOfItsNameSpace) {
  // One conversion: the name space to imitate, the path going in and the name expected in the
  // list. A prefix of 1 asks for the resource name in front.
  struct Case {
    std::uint32_t type;
    std::uint16_t reversed;
    const char* first;
    const char* second;
    const char* path;
    char separator;  // of the path (0: its default)
    std::int32_t prefix;
    const char* name;  // the name the list holds
  };
  // With separators : and / the path \docs\a.Txt becomes docs/a.Txt, or HOME:docs/a.Txt with the
  // prefix. Doubled and trailing separators vanish, and the root alone leaves HOME:. Type 0 turns
  // components to upper case. The reversed type gives .c.b.a for \a\b\c whether or not a prefix is
  // asked for.
  const Case cases[] = {
      {2, 0, ":", "/", "\\docs\\a.Txt", 0, 0, "docs/a.Txt"},
      {2, 0, ":", "/", "\\docs\\a.Txt", 0, 1, "HOME:docs/a.Txt"},
      {2, 0, ":", "/", "\\\\docs\\\\sub\\\\", 0, 1, "HOME:docs/sub"},
      {2, 0, ":", "/", "/docs/x", '/', 0, "docs/x"},
      {2, 0, ":", "/", "\\", 0, 1, "HOME:"},
      {0, 0, ":", "\\", "\\docs\\mixed.Txt", 0, 0, "DOCS\\MIXED.TXT"},
      {0, 0, ":", "\\", "\\docs\\mixed.Txt", 0, 1, "HOME:DOCS\\MIXED.TXT"},
      {1, 1, ".", ".", "\\a\\b\\c", 0, 1, ".c.b.a"},
      {1, 1, ".", ".", "\\a\\b\\c", 0, 0, ".c.b.a"},
      // The agent's own name space always takes the resource, but for the
      // bindery.
      {XJSM_NAME_SPACE_TSA, 0, "\\", "\\", "\\docs", 0, 0, "HOME\\docs"},
      {XJSM_NAME_SPACE_TSA, 0, "\\", "\\", "\\BINDERY", 0, 0, "BINDERY"},
      {XJSM_NAME_SPACE_TSA, 0, "\\", "\\", "\\bindery", 0, 0, "bindery"},
  };
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(c.type));
    // The name space of the open connection is overwritten in place, so a single login serves all
    // the cases.
    r->name_space.type = c.type;
    r->name_space.reversed = c.reversed;
    std::snprintf(r->name_space.first_separator, sizeof r->name_space.first_separator, "%s",
                  c.first);
    std::snprintf(r->name_space.second_separator, sizeof r->name_space.second_separator, "%s",
                  c.second);
    PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
    ASSERT_EQ(PATH_SetPath(p, c.path), 0);
    if (c.separator) p->separator = c.separator;
    SMNAMELIST* list = nullptr;
    ASSERT_EQ(XJSM_PutOneName(r, p, c.prefix, &list), nullptr);
    SMNAME entry{};
    ASSERT_EQ(NWSM_GetFirstNameChecked(list, &entry), 0);
    EXPECT_EQ(std::string(entry.name, entry.length), c.name);
    EXPECT_EQ(entry.name_space, c.type);
    // NWSM_FreePointer wants the address of a void pointer, hence the copy.
    void* block = list;
    NWSM_FreePointer(&block);
    PATH_Delete(p);
  }
}

TEST_F(Client, NamesOfMoreThan255ComponentsAreRefused) {
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  PATH* deep = PATH_New(4000);
  PATH_SetNameSpace(deep, 2);
  std::string text;
  // Builds 300 components in 600 characters, well within the path's capacity of 4000. The refusal
  // therefore comes from the component count, which an entry stores in one byte.
  for (int i = 0; i < 300; ++i) text += "/d";
  ASSERT_EQ(PATH_SetPath(deep, text.c_str()), 0);
  SMNAMELIST* list = nullptr;
  ERRREC* e = XJSM_PutOneName(r, deep, 1, &list);
  EXPECT_NE(e, nullptr);
  EXPECT_EQ(list, nullptr);
  EH_Delete(e);
  PATH_Delete(deep);
}

TEST_F(Client, NameSpacesOfTheAgent) {
  // An agent that reports no name space gives the one default entry.
  provider_.name_space = 0xFFFFFFFFu;
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name_space.type, XJSM_NAME_SPACE_TSA);
  EXPECT_STREQ(r->name_space.name, "TSA");
  EXPECT_STREQ(r->name_space.first_separator, "\\");
  EXPECT_STREQ(r->name_space.second_separator, "\\");
  // Closing and connecting again makes the client ask the agent afresh, so the changed name space
  // takes effect.
  ASSERT_EQ(XJSM_CloseResource(session_, r), nullptr);
  // Name space 0: the components are upper case behind the resource prefix.
  provider_.name_space = 0;
  r = connect_home();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name_space.type, 0u);
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  ASSERT_EQ(PATH_SetPath(p, "\\docs\\mixed.Txt"), 0);
  SMNAMELIST* list = nullptr;
  ASSERT_EQ(XJSM_PutOneName(r, p, 1, &list), nullptr);
  SMNAME entry{};
  ASSERT_EQ(NWSM_GetFirstNameChecked(list, &entry), 0);
  // Here the separators come from the agent, : and /, so the same path gives slashes where the
  // table above, with its own separators, gave backslashes.
  EXPECT_EQ(std::string(entry.name, entry.length), "HOME:DOCS/MIXED.TXT");
  void* block = list;
  NWSM_FreePointer(&block);
  PATH_Delete(p);
}

TEST_F(Client, AResourceListingOfMoreThan100NamesFails) {
  // Together with HOME this makes 101 names, one over the limit. The call reports the full
  // collection and hands out no shortened list.
  provider_.extra_resources = 100;
  SMTSACONN* conn = nullptr;
  ASSERT_EQ(XJSM_OpenTsa(session_, kTsaName, &conn), nullptr);
  ASSERT_EQ(XJSM_ConnectTargetService(conn, "TESTHOST", "backup", kSecret), nullptr);
  CL* list = nullptr;
  ERRREC* e = XJSM_ListResources(conn, &list);
  EXPECT_TRUE(has(e, CL_ERR_FULL));
  EXPECT_EQ(list, nullptr);
  EH_Delete(e);
}

// The figures the agent reports, the values the client should make of them, and the free share in
// percent.
struct InfoCase {
  Figures figures;
  XJSM_RESOURCE_INFO info;
  float share;
};

class ResourceInfo : public Client, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ResourceInfo, NeverDividesByZeroNorReportsMoreFreeThanTotal) {
  const InfoCase& c = GetParam();
  provider_.figures = c.figures;
  SMTSCONN* r = connect_home();
  ASSERT_NE(r, nullptr);
  XJSM_RESOURCE_INFO info{};
  // Starts at a value no case expects, so a call that left the share untouched could not pass the
  // cases with 0.
  float share = -1;
  ASSERT_EQ(XJSM_GetResourceInfo(r, &info, &share), nullptr);
  EXPECT_EQ(info.block_size, c.info.block_size);
  EXPECT_EQ(info.total_blocks, c.info.total_blocks);
  EXPECT_EQ(info.free_blocks, c.info.free_blocks);
  EXPECT_EQ(info.reclaimable_blocks, c.info.reclaimable_blocks);
  EXPECT_FLOAT_EQ(share, c.share);
}

// The share is free plus reclaimable blocks over the total: (250 + 100) / 1000 gives 35. A block
// size of 0 is replaced by 65536. Since 900 + 200 exceeds 1000, the reclaimable part is dropped
// and 90 remains. A total of 0 makes every block count and the share 0, and 300 free of 100 is cut
// to 100.
INSTANTIATE_TEST_SUITE_P(
    Figures, ResourceInfo,
    ::testing::Values(InfoCase{{4096, 1000, 250, 0}, {4096, 1000, 250, 0, 0}, 25.0f},
                      InfoCase{{0, 1000, 250, 100}, {65536, 1000, 250, 100, 0}, 35.0f},
                      InfoCase{{512, 1000, 900, 200}, {512, 1000, 900, 0, 0}, 90.0f},
                      InfoCase{{512, 0, 0, 0}, {512, 0, 0, 0, 0}, 0.0f},
                      InfoCase{{512, 0, 10, 5}, {512, 0, 0, 0, 0}, 0.0f},
                      InfoCase{{512, 100, 300, 0}, {512, 100, 100, 0, 0}, 100.0f}));

}  // namespace

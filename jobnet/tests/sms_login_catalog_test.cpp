// Logins to target services under the catalog's TSA-name pattern: agents
// whose names do not match it get the user name without its domain part.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "jobnet/sms_session.h"
#include "jobnet/tests/sms_agent_support.h"
#include "services/tests/catalog_support.h"

namespace {

using namespace qv::sms;
using namespace qv::sms::testing;

class CatalogLogin : public qv::testing::CatalogFixture,
                     public ::testing::WithParamInterface<const char*> {};

TEST_P(CatalogLogin, DomainPartDroppedOnlyForAgentsOutsideThePattern) {
  // The pattern has to be in the catalog before the login, because the expected user name depends
  // on whether the agent name starts with NT.
  add_text(1, XJSM_CAT_TSA_PATTERN, "NT*");
  std::string root = home_.sub("root");
  std::filesystem::create_directories(root);
  Provider provider;
  provider.config.tsa_name = GetParam();
  provider.config.target_service = "TESTHOST";
  provider.config.resources.push_back({"HOME", root});
  std::string hash;
  ASSERT_EQ(hash_secret(kSecret, &hash, true), 0);
  provider.config.users.push_back({"backup", hash});
  // Both spellings get the same hash, so the login succeeds with either one and only the recorded
  // attempt shows which name was sent.
  provider.config.users.push_back({"CORP\\backup", hash});
  TsaProvider* old = set_tsa_provider(&provider);
  SMSESSION* session = XJSM_NewSession(nullptr);
  SMTSACONN* conn = nullptr;
  ASSERT_EQ(XJSM_OpenTsa(session, GetParam(), &conn), nullptr);
  ERRREC* e = XJSM_ConnectTargetService(conn, "TESTHOST", "CORP\\backup", kSecret);
  EXPECT_EQ(e, nullptr);
  if (e) EH_Delete(e);
  ASSERT_EQ(provider.attempts.size(), 1u);
  // This prefix test mirrors the pattern NT*: NTHOST.QVTSA has NT at position 0 and keeps
  // CORP\backup, while TESTHOST.QVTSA does not and sends plain backup.
  bool matches = std::string(GetParam()).rfind("NT", 0) == 0;
  EXPECT_EQ(provider.attempts[0].user, matches ? "CORP\\backup" : "backup");
  XJSM_FreeSession(session);
  set_tsa_provider(old);
}

INSTANTIATE_TEST_SUITE_P(Agents, CatalogLogin, ::testing::Values("TESTHOST.QVTSA", "NTHOST.QVTSA"));

}  // namespace

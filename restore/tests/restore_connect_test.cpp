// The restore's target connection through this machine's file agent, as
// its settings file describes it: the stored login, the first name space,
// the resource root for the default exclusions, and a login refused.
#include "restore/restore_connect.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/sms/file_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"
#include "platform/testing/scoped_home.h"

namespace {

// Connects a restore to a resource served by a file agent over a temporary directory. The fixture
// names the agent, its resource and its user, and installs the provider and a login lookup. The
// lookup reads this shared secret when it is called, so a test that wants a refusal changes it
// before connecting. TearDown puts all three globals back.
std::string g_secret = "right-secret";

ERRREC* login(const RESNAME*, std::string* user, std::string* secret) {
  *user = "backup";
  *secret = g_secret;
  return nullptr;
}

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.sub("served");
    std::filesystem::create_directories(root_);
    ASSERT_EQ(qv::sms::set_tsa_names("TESTHOST.QVTSA", "TESTHOST"), 0);
    ASSERT_EQ(qv::sms::set_tsa_resource("HOME", root_), 0);
    // The agent accepts only this secret, so the lookup's answer decides whether the connection
    // succeeds.
    ASSERT_EQ(qv::sms::set_tsa_user("backup", "right-secret", true), 0);
    old_provider_ = qv::sms::set_tsa_provider(&provider_);
    old_lookup_ = RestoreConnect_SetLoginLookup(login);
    op_.restoreResource = RESNAME_New();
    RESNAME_Parse(op_.restoreResource, "[TESTHOST.QVTSA]TESTHOST/HOME");
    op_.redirected = 1;
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the global provider pointer does not outlive
    // provider_.
    RestoreConnect_SetLoginLookup(old_lookup_);
    qv::sms::set_tsa_provider(old_provider_);
    g_secret = "right-secret";
  }
  qv::testing::ScopedHome home_;
  std::string root_;
  qv::sms::FileTsaProvider provider_;
  qv::sms::TsaProvider* old_provider_ = nullptr;
  RESTORE_LOGIN_LOOKUP old_lookup_ = nullptr;
  RestoreOperation op_;
};

TEST_F(Connect, TheStoredLoginOpensTheResourceInItsFirstNameSpace) {
  RESTORE_CONNECTOR connector;
  ASSERT_EQ(RestoreConnect_Target(&connector, &op_), nullptr);
  ASSERT_NE(op_.target, nullptr);
  EXPECT_EQ(op_.target->resource->name_space.type, qv::sms::kFsNameSpace);
  EXPECT_EQ(op_.targetRoot, root_);
  // Release undoes both sides: the operation's target pointer and the connector's own list.
  RestoreConnect_Release(&connector, &op_);
  EXPECT_EQ(op_.target, nullptr);
  EXPECT_TRUE(connector.targets.empty());
}

TEST_F(Connect, ARefusedLoginIsTheRunsError) {
  g_secret = "wrong";
  RESTORE_CONNECTOR connector;
  ERRREC* e = RestoreConnect_Target(&connector, &op_);
  ASSERT_NE(e, nullptr);
  EH_Delete(e);
  // After a failure the operation must not hold a half-opened target.
  EXPECT_EQ(op_.target, nullptr);
}

}  // namespace

/*
 * Drives the process-wide object from SMTargetGlobal() along three paths: the port registry, the
 * agent calls and the installation location. A channel is published, looked up and unpublished in
 * that order, and each lookup's expected answer rests on the step before it. The agent test clears
 * the provider first, so its calls find no agent to reach.
 */
#include "platform/sms/target_global.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/net_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;

TEST(PortRegistry, PublishLookupUnpublish) {
  qv::testing::ScopedHome home;
  PortRegistry* reg = nullptr;
  ASSERT_EQ(SMTargetGlobal()->GetPortRegistry(&reg), 0);
  in_addr lo{};
  // An in_addr holds its address in network byte order, hence htonl.
  lo.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t port = 0;
  std::string me = qv::net::computer_name();
  EXPECT_EQ(reg->Lookup(me.c_str(), &lo, "ZorJobChannel", &port), kSmErrNotPublished);
  ASSERT_EQ(reg->Publish("ZorJobChannel", 4660), 0);
  ASSERT_EQ(reg->Lookup(me.c_str(), &lo, "ZorJobChannel", &port), 0);
  EXPECT_EQ(port, 4660u);
  EXPECT_EQ(reg->Publish("ZorJobChannel", 4661), kSmErrChannelInUse)
      << "a running publisher keeps its channel";
  in_addr far{};
  inet_pton(AF_INET, "192.0.2.7", &far);
  EXPECT_EQ(reg->Lookup("ELSEWHERE", &far, "ZorJobChannel", &port), kSmErrNotPublished)
      << "the registry serves this machine only";
  ASSERT_EQ(reg->Unpublish("ZorJobChannel"), 0);
  EXPECT_EQ(reg->Lookup(me.c_str(), &lo, "ZorJobChannel", &port), kSmErrNotPublished);
  EXPECT_EQ(reg->Publish("../x", 1), kSmErrBadChannelName);
}

TEST(TargetGlobal, WithoutAgentsEveryTsaCallIsAClearError) {
  set_tsa_provider(nullptr);
  // The bogus non-null start value, never dereferenced, shows that the failing call itself sets
  // the pointer to null.
  Tsa* tsa = reinterpret_cast<Tsa*>(1);
  EXPECT_EQ(SMTargetGlobal()->ConnectToTsa("SRV1.NetWare File System", "SMA", "1.0",
                                           SMNewTsaServiceRequestor, &tsa),
            kSmErrNoAgents);
  EXPECT_EQ(tsa, nullptr);
  SMNAMENODE* chain = reinterpret_cast<SMNAMENODE*>(1);
  EXPECT_EQ(SMTargetGlobal()->ListTsas("*", "SMA", "1.0", &chain), kSmErrNoAgents);
  EXPECT_EQ(chain, nullptr);
  char text[256];
  // Only 255 of the 256 bytes are offered, which leaves one spare for a terminator the length
  // might not count.
  ASSERT_EQ(SMTargetGlobal()->GetErrorText(kSmErrNoAgents, text, 255), 0);
  EXPECT_STREQ(text, "No target service agent is available on this machine.");
}

TEST(TargetGlobal, InstallationLocationHolderIsShared) {
  InstallationLocation* a = nullptr;
  InstallationLocation* b = nullptr;
  ASSERT_EQ(SMTargetGlobal()->GetInstallationLocation(&a), 0);
  ASSERT_EQ(SMTargetGlobal()->GetInstallationLocation(&b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sizeof a->location, 64u);
}

}  // namespace

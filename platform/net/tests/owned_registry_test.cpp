/*
 * Exercises the claim, lookup and release cycle of a named registry, the names and values it
 * refuses, and the SAP directory's register, lookup and deregister cycle. Each test makes its
 * ScopedHome before it touches either of them. Failures are checked as returned errno values, not
 * through errno itself.
 */
#include "platform/net/owned_registry.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/net/sap_directory.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::net::OwnedRegistry;

TEST(OwnedRegistry, ClaimLookupRelease) {
  qv::testing::ScopedHome home;
  OwnedRegistry reg("ports");
  std::string v;
  EXPECT_EQ(reg.lookup("ZorJobChannel", &v), ENOENT);
  ASSERT_EQ(reg.claim("ZorJobChannel", "4242"), 0);
  ASSERT_EQ(reg.lookup("ZorJobChannel", &v), 0);
  EXPECT_EQ(v, "4242");
  EXPECT_EQ(reg.lookup("zorjobchannel", &v), ENOENT) << "names are case-sensitive";
  EXPECT_EQ(reg.claim("ZorJobChannel", "4242"), 0) << "the owner may claim again";
  // A repeated claim is judged by its value: "4242" was accepted again above, while "4343" meets
  // the entry still held.
  EXPECT_EQ(reg.claim("ZorJobChannel", "4343"), EADDRINUSE);
  ASSERT_EQ(reg.release("ZorJobChannel"), 0);
  EXPECT_EQ(reg.lookup("ZorJobChannel", &v), ENOENT);
  EXPECT_EQ(reg.release("ZorJobChannel"), 0) << "releasing an absent name is no error";
}

TEST(OwnedRegistry, RefusesNamesThatAreNoEntries) {
  qv::testing::ScopedHome home;
  OwnedRegistry reg("ports");
  for (const char* bad : {"", ".lock", "../escape", "a/b", "line\nbreak"}) {
    // The value is a plain "1" each time, so the refusal has to come from the name.
    EXPECT_EQ(reg.claim(bad, "1"), EINVAL) << bad;
  }
  EXPECT_EQ(reg.claim("ok", "two\nlines"), EINVAL);
}

TEST(SapDirectory, AdvertiseFindWithdraw) {
  qv::testing::ScopedHome home;
  const std::uint8_t addr[14] = {6, 0, 0x7f, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0x12, 0x34};
  ASSERT_EQ(qv::net::sap_register(0x3B0, "srv1", addr, sizeof addr), 0);
  std::vector<std::uint8_t> got;
  ASSERT_EQ(qv::net::sap_lookup(0x3B0, "SRV1", &got), 0) << "SAP names are case-blind";
  EXPECT_EQ(got, std::vector<std::uint8_t>(addr, addr + sizeof addr));
  EXPECT_EQ(qv::net::sap_lookup(0x370, "SRV1", &got), ENOENT) << "another object type";
  ASSERT_EQ(qv::net::sap_deregister(0x3B0, "SRV1"), 0);
  EXPECT_EQ(qv::net::sap_lookup(0x3B0, "SRV1", &got), ENOENT);
}

}  // namespace

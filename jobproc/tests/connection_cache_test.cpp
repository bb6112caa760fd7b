// The connection cache: one counted connection per server of the shares,
// kinds it refuses, release of what it does not hold, closing all, and the
// listings through a browse walker double (and without one).
#include "jobproc/connection_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

// Builds a resource name from text as the cache takes it; the tests check the parsed kind where it
// matters.
RESNAME share(const char* text) {
  RESNAME r;
  RESNAME_Init(&r);
  RESNAME_Parse(&r, text);
  return r;
}

// Opens two different shares of one server, written in different case, and expects a single entry
// whose use count goes 1, 2, 1 and then removes the entry.
TEST(ConnectionCache, OneShareOpenedTwiceIsOneConnectionCountedTwice) {
  NATV* cache = NATV_New();
  RESNAME a = share("\\\\FILES\\DATA");
  RESNAME b = share("\\\\files\\OTHER");
  ASSERT_EQ(a.kind, 4u);
  NATVCONN* c1 = nullptr;
  NATVCONN* c2 = nullptr;
  ASSERT_EQ(NATV_Open(cache, &a, "u", "p", &c1), nullptr);
  ASSERT_EQ(cache->Open(&b, "u", "p", &c2), nullptr);
  EXPECT_EQ(c1, c2) << "the server is compared without case";
  ASSERT_EQ(cache->entries.size(), 1u);
  EXPECT_EQ(cache->entries[0].uses, 2u);
  EXPECT_EQ(NATV_ReleaseConnection(cache, c1), nullptr);
  ASSERT_EQ(cache->entries.size(), 1u);
  EXPECT_EQ(NATV_ReleaseConnection(cache, c1), nullptr);
  EXPECT_TRUE(cache->entries.empty());
  // Made by hand and never opened through the cache, so releasing it must give an error instead of
  // touching an entry.
  NATVCONN stranger;
  stranger.server = "ELSEWHERE";
  ERRREC* e = NATV_ReleaseConnection(cache, &stranger);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, NATV_ERR_NOT_HELD);
  EH_Delete(e);
  NATV_Delete(cache);
}

// A server and volume name parses to kind 1, which the cache refuses both as a parsed resource and
// as the bare server name.
TEST(ConnectionCache, AServerVolumeResourceIsRefusedAlsoByName) {
  NATV* cache = NATV_New();
  RESNAME volume = share("SRV/VOL:");
  ASSERT_EQ(volume.kind, 1u);
  EXPECT_TRUE(NATV_IsServerKind(&volume));
  NATVCONN* c = nullptr;
  ERRREC* e = cache->Open(&volume, nullptr, nullptr, &c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, NATV_ERR_KIND);
  EH_Delete(e);
  e = NATV_OpenByName(cache, "SRV", nullptr, nullptr, &c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, NATV_ERR_KIND);
  EH_Delete(e);
  // Neither refusal may leave a connection behind in the caller's pointer.
  EXPECT_EQ(c, nullptr);
  RESNAME drive = share("C:");
  EXPECT_FALSE(NATV_IsServerKind(&drive));
  NATV_Delete(cache);
}

TEST(ConnectionCache, CloseAllEmptiesTheCacheAndTheLoginStaysItsOwn) {
  NATV* cache = NATV_New();
  cache->SetLogin("backup", "secret");
  EXPECT_EQ(cache->loginSet, 1);
  EXPECT_EQ(cache->user, "backup");
  NATVCONN* c = nullptr;
  RESNAME a = share("\\\\ONE\\X");
  RESNAME b = share("\\\\TWO\\Y");
  ASSERT_EQ(cache->Open(&a, nullptr, nullptr, &c), nullptr);
  // Overwrites the first pointer on purpose: neither connection is released singly, so
  // NATV_CloseAll has to drop entries that are still in use.
  ASSERT_EQ(cache->Open(&b, nullptr, nullptr, &c), nullptr);
  EXPECT_EQ(NATV_CloseAll(cache), nullptr);
  EXPECT_TRUE(cache->entries.empty());
  NATV_Delete(cache);
}

// Stands in for the network walk with fixed lists: a null server gives the servers, any other
// gives the two shares of FILES, whatever name is passed. The walk is FindFirst, then RemoteName
// and FindNext in turn until 259 says the list has run out.
class FakeBrowser : public NATV_BROWSER {
 public:
  int FindFirst(const char* server) override {
    names_ = server ? std::vector<std::string>{"\\\\FILES\\DATA", "\\\\FILES\\HOME"}
                    : std::vector<std::string>{"\\\\FILES", "\\\\PRINTS"};
    at_ = 0;
    return names_.empty() ? 259 : 0;
  }
  // Steps first, then tests: with two names the first call returns 0 and the second 259.
  // RemoteName may be called only after a 0, since it indexes without a check.
  int FindNext() override { return ++at_ < names_.size() ? 0 : 259; }
  std::string RemoteName() override { return names_[at_]; }

 private:
  std::vector<std::string> names_;
  std::size_t at_ = 0;
};

NATV_BROWSER* make_fake() { return new FakeBrowser; }

TEST(ConnectionCache, ListingsGoThroughTheBrowserAndFailClearlyWithoutOne) {
  NATV* cache = NATV_New();
  std::vector<std::string> servers;
  // The factory is one setting shared by all caches, so the earlier one is kept and put back at
  // the end; the next test needs it.
  NATV_BROWSER_FACTORY old = NATV_SetBrowser(nullptr);
  ERRREC* e = cache->ListServers(&servers);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, NATV_ERR_NO_BROWSE);
  EH_Delete(e);
  NATV_SetBrowser(make_fake);
  ASSERT_EQ(cache->ListServers(&servers), nullptr);
  EXPECT_EQ(servers, (std::vector<std::string>{"\\\\FILES", "\\\\PRINTS"}));
  RESNAME a = share("\\\\FILES\\DATA");
  NATVCONN* c = nullptr;
  ASSERT_EQ(cache->Open(&a, nullptr, nullptr, &c), nullptr);
  std::vector<std::string> shares;
  ASSERT_EQ(c->ListShares(&shares), nullptr);
  // The walker gives full names and the listing cuts off the server: "\\FILES\DATA" comes back as
  // "DATA".
  EXPECT_EQ(shares, (std::vector<std::string>{"DATA", "HOME"}));
  NATV_SetBrowser(old);
  NATV_Delete(cache);
}

// Sets no factory, so the listings use the one in force by default. Two drive roots of one machine
// must give one server, and each drive letter a share such as "C$".
TEST(ConnectionCache, TheNetworkWalkerListsTheConfiguredMachinesAndTheirShares) {
  qv::testing::ScopedHome home;
  ASSERT_TRUE(qv::settings::set_drive_root("ALPHA", 'C', home.sub("c")));
  ASSERT_TRUE(qv::settings::set_drive_root("ALPHA", 'D', home.sub("d")));
  NATV* cache = NATV_New();
  std::vector<std::string> servers;
  ERRREC* e = cache->ListServers(&servers);
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(servers, (std::vector<std::string>{"\\\\ALPHA"}));
  // Written in lower case although the machine was configured as "ALPHA": the share listing must
  // find its drives all the same.
  RESNAME a = share("\\\\alpha\\C$");
  NATVCONN* c = nullptr;
  ASSERT_EQ(cache->Open(&a, nullptr, nullptr, &c), nullptr);
  std::vector<std::string> shares;
  ASSERT_EQ(c->ListShares(&shares), nullptr);
  EXPECT_EQ(shares, (std::vector<std::string>{"C$", "D$"}));
  NATV_Delete(cache);
}

}  // namespace

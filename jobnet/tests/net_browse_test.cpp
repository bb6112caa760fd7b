// The network walker over a provider double (networks, domains, servers and
// shares given as a tree) and over the stand-in of the configured machines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "jobnet/net_browse.h"
#include "platform/net/sap_directory.h"
#include "platform/settings/machine_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

using Names = std::vector<std::string>;

// The last argument is a length, not a text: it pads the entry with that many characters so that a
// test can control how many entries fit one batch. Shares are marked connectable and everything
// else a container.
NETRESOURCE_ENTRY node(std::uint32_t display, const std::string& name, std::uint32_t type = 0,
                       std::size_t comment = 0) {
  NETRESOURCE_ENTRY e;
  e.displayType = display;
  e.remoteName = name;
  e.type = type;
  e.comment.assign(comment, 'c');
  e.usage =
      display == RESOURCEDISPLAYTYPE_SHARE ? RESOURCEUSAGE_CONNECTABLE : RESOURCEUSAGE_CONTAINER;
  return e;
}

// A network given as a tree: the children of each container by remote name
// ("" for the whole network); containers named in `broken` do not open.
class TreeProvider : public ZQNetProvider {
 public:
  // A container needs a key here even when it has no children, because Open refuses a name it
  // cannot find. An empty domain is therefore listed with an empty vector.
  std::map<std::string, std::vector<NETRESOURCE_ENTRY>> children;
  std::vector<std::string> broken;
  int opened = 0;

  int Open(const NETRESOURCE_ENTRY* c, std::unique_ptr<ZQNetEnumeration>* out) override {
    // Counted before any check, so refused attempts are included in the totals the tests compare.
    ++opened;
    // A null container stands for the whole network and is looked up under the empty name.
    const std::string name = c ? c->remoteName : "";
    for (const auto& b : broken)
      if (b == name) return 1222;  // ERROR_NO_NETWORK
    auto it = children.find(name);
    if (it == children.end()) return 1207;
    *out = std::make_unique<Enumeration>(it->second);
    return 0;
  }

 private:
  class Enumeration : public ZQNetEnumeration {
   public:
    // The entries are held by value, so an open enumeration does not depend on later changes to
    // the tree.
    explicit Enumeration(std::vector<NETRESOURCE_ENTRY> e) : entries_(std::move(e)) {}
    // Hands out entries from next_ on for as long as their summed sizes stay within size, and the
    // following call carries on there. The end is reported by a call that finds nothing to add,
    // not together with the last entries, so each entry must fit the size by itself.
    int Read(std::vector<NETRESOURCE_ENTRY>* batch, std::size_t size) override {
      batch->clear();
      std::size_t used = 0;
      while (next_ < entries_.size() && used + NETBROWSE_EntrySize(entries_[next_]) <= size)
        used += NETBROWSE_EntrySize(entries_[next_]), batch->push_back(entries_[next_++]);
      ++reads;
      return batch->empty() ? NETBROWSE_NO_MORE_ITEMS : 0;
    }
    int reads = 0;

   private:
    std::vector<NETRESOURCE_ENTRY> entries_;
    std::size_t next_ = 0;
  };
};

class NetBrowse : public ::testing::Test {
 protected:
  // The provider is shared by all walkers. The previous one is kept and put back in TearDown,
  // while tree_ still exists, so that no later test walks a tree that is gone.
  void SetUp() override { previous_ = NETBROWSE_SetProvider(&tree_); }
  void TearDown() override { NETBROWSE_SetProvider(previous_); }

  // First and Next return nonzero while the walker stands on a server, and the name is taken
  // before the walker moves on.
  Names servers(NETBROWSE* w) {
    Names out;
    for (int found = NETBROWSE_First(w); found; found = NETBROWSE_Next(w))
      out.push_back(NETBROWSE_GetRemoteName(w));
    return out;
  }
  // The server is named without its leading backslashes: "A" finds "\\A".
  Names shares(NETBROWSE* w, const char* server) {
    Names out;
    for (int found = NETBROWSE_FindFirst(w, server); found; found = NETBROWSE_FindNext(w))
      out.push_back(NETBROWSE_GetRemoteName(w));
    return out;
  }

  TreeProvider tree_;
  ZQNetProvider* previous_ = nullptr;
};

TEST_F(NetBrowse, ServersOfEveryDomainAndNoneOfAnEmptyOne) {
  tree_.children[""] = {node(RESOURCEDISPLAYTYPE_NETWORK, "Net")};
  tree_.children["Net"] = {node(RESOURCEDISPLAYTYPE_DOMAIN, "EMPTY"),
                           node(RESOURCEDISPLAYTYPE_DOMAIN, "D1"),
                           node(RESOURCEDISPLAYTYPE_DOMAIN, "D2")};
  tree_.children["EMPTY"] = {};
  tree_.children["D1"] = {node(RESOURCEDISPLAYTYPE_SERVER, "\\\\A"),
                          node(RESOURCEDISPLAYTYPE_SERVER, "\\\\B")};
  tree_.children["D2"] = {node(RESOURCEDISPLAYTYPE_SERVER, "\\\\C")};
  // Server A has a share, so entering it would succeed and raise the count of opened containers
  // checked below.
  tree_.children["\\\\A"] = {node(RESOURCEDISPLAYTYPE_SHARE, "\\\\A\\X", RESOURCETYPE_DISK)};
  int code = -1;
  NETBROWSE* w = NETBROWSE_Create(&code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(servers(w), (Names{"\\\\A", "\\\\B", "\\\\C"}));
  // Servers are never entered by the server walk.
  EXPECT_EQ(tree_.opened, 1 + 5);
  EXPECT_TRUE(w->skipped.empty());
  NETBROWSE_Free(w);
}

TEST_F(NetBrowse, ANetworkWithoutServersLeavesAnEmptyStack) {
  tree_.children[""] = {node(RESOURCEDISPLAYTYPE_NETWORK, "Net")};
  tree_.children["Net"] = {node(RESOURCEDISPLAYTYPE_DOMAIN, "EMPTY")};
  tree_.children["EMPTY"] = {};
  NETBROWSE* w = NETBROWSE_Create(nullptr);
  EXPECT_EQ(NETBROWSE_First(w), 0);
  // With nothing found, the walker must have left each container it entered: the network, Net and
  // the empty domain.
  EXPECT_EQ(w->stack->count, 0u);
  EXPECT_EQ(NETBROWSE_IsAtEnd(w), 1);
  NETBROWSE_Free(w);
}

TEST_F(NetBrowse, AnEntryThatDoesNotOpenIsSteppedPastAndReported) {
  tree_.children[""] = {node(RESOURCEDISPLAYTYPE_NETWORK, "Net")};
  tree_.children["Net"] = {node(RESOURCEDISPLAYTYPE_DOMAIN, "DOWN"),
                           node(RESOURCEDISPLAYTYPE_DOMAIN, "D1")};
  tree_.children["D1"] = {node(RESOURCEDISPLAYTYPE_SERVER, "\\\\A")};
  // DOWN is listed under Net and so is offered to the walker, but opening it fails. The walk has
  // to go on to D1 and note the name in skipped, without trying DOWN a second time.
  tree_.broken = {"DOWN"};
  NETBROWSE* w = NETBROWSE_Create(nullptr);
  EXPECT_EQ(servers(w), Names{"\\\\A"});
  EXPECT_EQ(w->skipped, Names{"DOWN"});
  // Create and First open the network; then Net, DOWN once, D1.
  EXPECT_EQ(tree_.opened, 2 + 1 + 1 + 1);
  NETBROWSE_Free(w);
}

TEST_F(NetBrowse, SharesOfOneServerAcrossBatches) {
  tree_.children[""] = {node(RESOURCEDISPLAYTYPE_SERVER, "\\\\A"),
                        node(RESOURCEDISPLAYTYPE_SERVER, "\\\\Printers"),
                        node(RESOURCEDISPLAYTYPE_SERVER, "\\\\Z")};
  Names expected;
  // The comments alone come to 70 * 1000 = 70000 bytes, more than the 65536 of one batch, so the
  // walker has to read again in the middle of the server without losing or repeating a share.
  for (int i = 0; i < 70; ++i) {
    const std::string name = "\\\\A\\S" + std::to_string(i);
    // About 1 KB each: the 70 do not fit one 64 KB batch.
    tree_.children["\\\\A"].push_back(
        node(RESOURCEDISPLAYTYPE_SHARE, name, RESOURCETYPE_DISK, 1000));
    // The print share sits among the disk shares, after S3, and is not added to expected: the
    // share walk must pass over it and continue.
    if (i == 3)
      tree_.children["\\\\A"].push_back(
          node(RESOURCEDISPLAYTYPE_SHARE, "\\\\A\\LP", RESOURCETYPE_PRINT));
    expected.push_back(name);
  }
  tree_.children["\\\\Printers"] = {
      node(RESOURCEDISPLAYTYPE_SHARE, "\\\\Printers\\LP", RESOURCETYPE_PRINT)};
  tree_.children["\\\\Z"] = {node(RESOURCEDISPLAYTYPE_SHARE, "\\\\Z\\D", RESOURCETYPE_DISK)};
  NETBROWSE* w = NETBROWSE_Create(nullptr);
  EXPECT_EQ(shares(w, "A"), expected);
  // A server with nothing but a print share gives an empty list. The search must not run on into
  // the shares of the next server, Z.
  EXPECT_EQ(shares(w, "Printers"), Names{});
  // The same walker serves several searches in a row; each FindFirst starts afresh.
  EXPECT_EQ(shares(w, "Z"), Names{"\\\\Z\\D"});
  // Names are compared exactly.
  EXPECT_EQ(NETBROWSE_FindServer(w, "a"), 0);
  NETBROWSE_Free(w);
}

// A plain test without the fixture, so no tree is installed and the walker uses the provider
// already in place. That one builds its servers from the settings and the registered services.
TEST(NetBrowseMachines, ConfiguredMachinesAndAdvertisersWithTheirShares) {
  qv::testing::ScopedHome home;
  namespace s = qv::settings;
  // Each drive root appears as a share named after its letter, C$ and D$. D is set before C on
  // purpose of order: the list below still has C$ first.
  ASSERT_TRUE(s::set_drive_root("ALPHA", 'D', home.sub("d")));
  ASSERT_TRUE(s::set_drive_root("ALPHA", 'C', home.sub("c")));
  // The name of the registry value, DATA, becomes the name of the share; the path is one of the
  // strings inside the value.
  s::RegistryValue share{s::RegistryValue::Type::MultiString, {"Path=D:\\SHARES\\DATA"}};
  ASSERT_TRUE(s::set_registry_value("ALPHA", "HKEY_LOCAL_MACHINE",
                                    "System\\CurrentControlSet\\Services\\LanmanServer\\Shares",
                                    "DATA", share));
  ASSERT_TRUE(s::set_volume_root("NWSRV", "SYS", home.sub("sys")));
  const std::uint8_t address[4] = {1, 2, 3, 4};
  // JOBHOST is known only through this registration. It is listed as a server but has no shares,
  // which is why FindFirst returns 0 for it below.
  ASSERT_EQ(qv::net::sap_register(0x023C, "JOBHOST", address, sizeof address), 0);
  NETBROWSE* w = NETBROWSE_Create(nullptr);
  Names found;
  for (int f = NETBROWSE_First(w); f; f = NETBROWSE_Next(w))
    found.push_back(NETBROWSE_GetRemoteName(w));
  // The three servers come from three sources: drives, a registered service and a volume. JOBHOST
  // was added last and still stands between the others, in order of name.
  EXPECT_EQ(found, (Names{"\\\\ALPHA", "\\\\JOBHOST", "\\\\NWSRV"}));
  Names shares;
  for (int f = NETBROWSE_FindFirst(w, "ALPHA"); f; f = NETBROWSE_FindNext(w))
    shares.push_back(NETBROWSE_GetRemoteName(w));
  EXPECT_EQ(shares, (Names{"\\\\ALPHA\\C$", "\\\\ALPHA\\D$", "\\\\ALPHA\\DATA"}));
  EXPECT_EQ(NETBROWSE_FindFirst(w, "NWSRV"), 1);
  // A volume is listed under its plain name, without the $ that drives get.
  EXPECT_STREQ(NETBROWSE_GetRemoteName(w), "\\\\NWSRV\\SYS");
  EXPECT_EQ(NETBROWSE_FindFirst(w, "JOBHOST"), 0);
  NETBROWSE_Free(w);
  // The registration is taken back under the same type and name, and the 0 confirms that it was
  // still there.
  EXPECT_EQ(qv::net::sap_deregister(0x023C, "JOBHOST"), 0);
}

}  // namespace

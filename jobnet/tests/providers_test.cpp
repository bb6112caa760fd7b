// Provider order, address lists to the byte, connecting through either
// provider, and channel publication in one process.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tli_endpoint.h"
#include "net_test_support.h"
#include "platform/byte_codec.h"
#include "platform/net/net_settings.h"
#include "platform/net/socket_ops.h"

namespace {

using namespace qvt;
using qv::netipc::EndpointPtr;
using qv::netipc::provider_at;
using qv::netipc::provider_count;
using qv::netipc::ProviderPtr;

// Joins the tags in provider order, so one string shows both which providers exist and how they
// are ordered.
std::string tags(TliEndpoint* e) {
  std::string s;
  for (std::uint32_t i = 0; i < provider_count(e); ++i) s += provider_at(e, i)->tag;
  return s;
}

struct OrderCase {
  const char* protocols;
  const char* tags;
};

class ProviderOrder : public ::testing::TestWithParam<OrderCase> {};

// Protocols are named first to last but come out last to first: "TCP/IP,SPX II" gives SPX before
// TCP. A name without a provider, such as NetBEUI, adds nothing, and a repeated one gives a second
// provider.
TEST_P(ProviderOrder, IsTheReverseOfTheEnumeration) {
  NetHome home(GetParam().protocols);
  EndpointPtr ep(NETIPC_Create());
  EXPECT_EQ(tags(ep.get()), GetParam().tags);
}

INSTANTIATE_TEST_SUITE_P(Machines, ProviderOrder,
                         ::testing::Values(OrderCase{"TCP/IP", "TCP:"},
                                           OrderCase{"TCP/IP,SPX II", "SPX:TCP:"},
                                           OrderCase{"SPX II,TCP/IP", "TCP:SPX:"},
                                           OrderCase{"TCP/IP,TCP/IP", "TCP:TCP:"},
                                           OrderCase{"NetBEUI,SPX II", "SPX:"},
                                           OrderCase{"NetBEUI", ""}));

TEST(Endpoint, WithoutProvidersConnectFails) {
  NetHome home("NetBEUI");
  EndpointPtr ep(NETIPC_Create());
  Err a(NETIPC_ConnectTo(ep.get(), nullptr, "ZorJobChannel"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(codes(a.get()), std::vector<std::uint32_t>{NETIPC_ERR_NO_PROVIDERS});
  Err b(NETIPC_ConnectWithList(ep.get(), 0, "", NETADDR_BINARY));
  EXPECT_EQ(b->code, NETIPC_ERR_NO_PROVIDERS);
}

TEST(Endpoint, ABindSettingThatIsNoAddressRefusesToListen) {
  NetHome home("TCP/IP");
  // Has to follow NetHome, whose constructor sets this variable to a good address; its destructor
  // then removes the bad value for later tests.
  setenv("QUORVANDEL_NET_BIND", "127.0.0.1.5", 1);
  ProviderPtr tcp(NETPROV_NewTcp());
  Err e(tcp->Listen());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(codes(e.get()), std::vector<std::uint32_t>{NETIPC_ERR_BIND});
  EXPECT_EQ(tcp->socket, -1);
}

// A socket layer whose getsockname fails.
class NoSockName : public qv::net::SocketOps {
 public:
  // The other calls keep the base class behaviour, so Listen already holds an open socket when
  // this error reaches it and has to close it.
  int getsockname(int, sockaddr*, socklen_t*) override {
    errno = ENOBUFS;
    return -1;
  }
};

TEST(Endpoint, AListenerThatCannotTellItsAddressIsClosedByEitherProvider) {
  NetHome home("TCP/IP,SPX II");
  for (NETPROV* raw : {NETPROV_NewTcp(), NETPROV_NewSpx()}) {
    ProviderPtr provider(raw);
    NoSockName failing;
    // Declared after failing, so it is destroyed first and does not outlive the object it refers
    // to.
    qv::net::ScopedSocketOps use(failing);
    Err e(provider->Listen());
    ASSERT_NE(e, nullptr) << provider->tag;
    EXPECT_EQ(codes(e.get()), std::vector<std::uint32_t>{NETIPC_ERR_GETSOCKNAME}) << provider->tag;
    EXPECT_EQ(provider->socket, -1) << provider->tag;
  }
}

// A server endpoint listening on both providers (SPX first).
class TwoProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.reset(NETIPC_Create());
    ASSERT_EQ(tags(server_.get()), "SPX:TCP:");
    // Each provider listens before a test body runs, since the address lists and the connects need
    // real ports.
    for (std::uint32_t i = 0; i < provider_count(server_.get()); ++i) {
      Err e(provider_at(server_.get(), i)->Listen());
      ASSERT_EQ(e, nullptr) << describe(e.get());
    }
  }
  NETPROV* spx() { return provider_at(server_.get(), 0); }
  NETPROV* tcp() { return provider_at(server_.get(), 1); }

  NetHome home_{"TCP/IP,SPX II"};
  EndpointPtr server_;
};

TEST_F(TwoProviders, BinaryAddressListToTheByte) {
  // Two entries of 22 bytes, each a 4-byte tag and 18 bytes of address.
  ASSERT_EQ(NETIPC_AddressListLength(server_.get()), 44);
  std::uint8_t* list = NETIPC_BuildAddressList(server_.get());
  Bytes b(list, list + 44);
  MEM_Free(list);
  // After the tag come family 6 with the low byte first, the IPv4 loopback address as the network,
  // node 1, the port with the high byte first and four zero bytes: 4 + 2 + 4 + 6 + 2 + 4 = 22.
  std::uint16_t spx_port = listen_port(spx());
  Bytes spx = {'S',
               'P',
               'X',
               ':',
               6,
               0,
               0x7f,
               0,
               0,
               1,
               0,
               0,
               0,
               0,
               0,
               1,
               static_cast<std::uint8_t>(spx_port >> 8),
               static_cast<std::uint8_t>(spx_port),
               0,
               0,
               0,
               0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 22), spx);
  Bytes tcp_entry = {'T', 'C', 'P', ':'};
  std::string name = qv::net::computer_name();
  // The TCP entry carries the computer name, not an IP address, padded with zeros to 16 bytes;
  // tag, name and port make 4 + 16 + 2 = 22.
  Bytes name16(16, 0);
  std::memcpy(name16.data(), name.data(), name.size());
  tcp_entry.insert(tcp_entry.end(), name16.begin(), name16.end());
  std::uint16_t tcp_port = listen_port(tcp());
  tcp_entry.push_back(static_cast<std::uint8_t>(tcp_port >> 8));
  tcp_entry.push_back(static_cast<std::uint8_t>(tcp_port));
  EXPECT_EQ(Bytes(b.begin() + 22, b.end()), tcp_entry);
}

TEST_F(TwoProviders, TextAddressListToTheByte) {
  char* text = NETIPC_BuildAddressText(server_.get());
  std::string t(text);
  MEM_Free(text);
  // The text form spends two hex digits on each of the 18 address bytes, so an entry takes 4 + 36
  // = 40 characters and the second tag starts at 40.
  ASSERT_EQ(t.size(), 80u);
  EXPECT_EQ(t.substr(0, 4), "SPX:");
  EXPECT_EQ(t.substr(4, 36), spx()->address->GetText());
  EXPECT_EQ(t.substr(40, 4), "TCP:");
  EXPECT_EQ(t.substr(44, 36), tcp()->address->GetText());
  // 24 digits cover the first 12 bytes; the check stops before the port, which the test does not
  // fix.
  EXPECT_EQ(t.substr(4, 24), "06007f000001000000000001") << "family 6, loopback, node 1";
}

TEST_F(TwoProviders, ClientTriesSpxFirstAndFallsBackToTcp) {
  std::uint8_t* list = NETIPC_BuildAddressList(server_.get());
  Bytes both(list, list + 44);
  MEM_Free(list);
  EndpointPtr a(NETIPC_Create());
  Err ea(NETIPC_ConnectWithList(a.get(), both.size(), both.data(), NETADDR_BINARY));
  ASSERT_EQ(ea, nullptr) << describe(ea.get());
  EXPECT_STREQ(a->connected->tag, "SPX:");

  // Cutting off the first 22 bytes leaves no SPX entry, so the SPX attempt fails and the connect
  // goes on to TCP.
  Bytes tcp_only(both.begin() + 22, both.end());
  EndpointPtr b(NETIPC_Create());
  Err eb(NETIPC_ConnectWithList(b.get(), tcp_only.size(), tcp_only.data(), NETADDR_BINARY));
  ASSERT_EQ(eb, nullptr) << describe(eb.get());
  EXPECT_STREQ(b->connected->tag, "TCP:");

  // A message each way over the SPX conversation.
  ProviderPtr accepted(NETPROV_NewSpx());
  // The connect above returned before this call in the same thread, so the connection has been
  // waiting in the listen queue.
  Err ec(spx()->Accept(accepted.get()));
  ASSERT_EQ(ec, nullptr) << describe(ec.get());
  EXPECT_EQ(qv::get_le16(accepted->ownAddress), 6) << "the peer's IPX address";
  Bytes m = message(1, 22);
  Err s(NETIPC_Send(a.get(), m.data(), 22, 1));
  ASSERT_EQ(s, nullptr);
  std::uint8_t buf[64];
  std::size_t got = 0;
  Err r(accepted->Receive(sizeof buf, buf, &got));
  ASSERT_EQ(r, nullptr) << describe(r.get());
  EXPECT_EQ(got, 22u);
}

TEST_F(TwoProviders, NoEntryForEitherProviderGivesBothErrors) {
  // Builds 23 bytes: one entry of full size under a tag that neither provider uses, then a single
  // zero.
  Bytes none = {'I', 'P', 'X', ':'};
  none.resize(22, 1);
  none.push_back(0);
  EndpointPtr c(NETIPC_Create());
  Err e(NETIPC_ConnectWithList(c.get(), none.size(), none.data(), NETADDR_BINARY));
  ASSERT_NE(e, nullptr);
  // Each provider adds its own error to the chain, and the one at the head names SPX.
  EXPECT_EQ(codes(e.get()), (std::vector<std::uint32_t>{NETIPC_ERR_NO_ENTRY, NETIPC_ERR_NO_ENTRY}));
  EXPECT_STREQ(e->packedArgs[0].s, "SPX:");
  EXPECT_EQ(c->connected, nullptr);
}

TEST_F(TwoProviders, PeerAddressTextThenConnectWithoutNames) {
  char* text = NETIPC_BuildAddressText(server_.get());
  std::string tcp_entry(text + 40);
  MEM_Free(text);
  EndpointPtr c(NETIPC_Create());
  NETIPC_SetPeerAddress(c.get(), tcp_entry.c_str());  // SPX finds no entry, TCP does
  // With both names null, the address text stored above is what the connect has to go by.
  Err e(NETIPC_ConnectTo(c.get(), nullptr, nullptr));
  ASSERT_EQ(e, nullptr) << describe(e.get());
  EXPECT_STREQ(c->connected->tag, "TCP:");
}

TEST(ChannelPublication, NameOutsideTheChannelTableListensOnSpxWithoutAdvertising) {
  NetHome home("SPX II");
  EndpointPtr ep(NETIPC_Create());
  Err e(provider_at(ep.get(), 0)->ListenAndPublish("SomeOtherChannel"));
  EXPECT_EQ(e, nullptr);
  // The unknown channel name leads neither to an error nor to a closed listener.
  EXPECT_NE(provider_at(ep.get(), 0)->socket, -1);
}

// Kept outside the test because capture is a plain function with no argument for state.
std::vector<std::uint32_t> reported;
// The hook owns the record it gets, so it deletes it after reading the code.
void capture(ERRREC* r) {
  reported.push_back(r->code);
  EH_Delete(r);
}

TEST(Trace, LinesFollowADateLineAndTheSwitchIsReported) {
  NetHome home("TCP/IP");
  std::string path = home.path() + "/net.trc";
  // Drops what an earlier run of this test in the same process may have left.
  reported.clear();
  NETIPC_REPORT_HOOK old = NETIPC_SetReportHook(capture);
  {
    // The endpoints live in this inner block so that their destruction writes the CLEANUP lines
    // before the file is read.
    EndpointPtr server(NETIPC_Create());
    NETPROV* l = provider_at(server.get(), 0);
    NETIPC_EnableTrace(l, path.c_str(), "qv-test");
    NETIPC_EnableTrace(l, path.c_str(), "again");  // already on: nothing
    Err a(l->Listen());
    ASSERT_EQ(a, nullptr);
    EndpointPtr client(NETIPC_Create());
    char* text = NETIPC_BuildAddressText(server.get());
    NETIPC_SetPeerAddress(client.get(), text);
    MEM_Free(text);
    Err b(NETIPC_ConnectTo(client.get(), nullptr, nullptr));
    ASSERT_EQ(b, nullptr);
    ProviderPtr conn(NETPROV_NewTcp());
    Err c(l->Accept(conn.get()));
    ASSERT_EQ(c, nullptr) << describe(c.get());
  }
  NETIPC_SetReportHook(old);
  // A single entry shows that the second NETIPC_EnableTrace call reported nothing.
  EXPECT_EQ(reported, std::vector<std::uint32_t>{NETIPC_ERR_TRACE_ON});
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" at "), std::string::npos) << "a date line comes first: " << lines[0];
  EXPECT_EQ(lines[1], "qv-test");
  auto has = [&](const char* prefix) {
    // rfind with position 0 matches at the start of a line alone, so the leading blank in "
    // NetAddr: " counts.
    for (const auto& s : lines)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(has("T_BIND: FH: "));
  EXPECT_TRUE(has("T_ACCEPT: FH1: "));
  EXPECT_TRUE(has(" NetAddr: "));
  EXPECT_TRUE(has("CLEANUP: FH: "));
}

}  // namespace

// Channel publication across processes: a forked owner publishes a channel
// on both providers, clients find it through the SAP directory and the port
// registry, and the name is free again once the owner is gone.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "jobnet/netipc_errors.h"
#include "jobnet/tests/net_test_support.h"
#include "jobnet/tli_endpoint.h"
#include "platform/byte_codec.h"

namespace {

using namespace qvt;
using qv::netipc::EndpointPtr;
using qv::netipc::provider_at;
using qv::netipc::provider_count;
using qv::netipc::ProviderPtr;

// A forked program that publishes ZorJobChannel on both providers and
// answers one connection on each.
bool publisher(int control) {
  EndpointPtr ep(NETIPC_Create());
  for (std::uint32_t i = 0; i < provider_count(ep.get()); ++i) {
    if (ERRREC* e = provider_at(ep.get(), i)->ListenAndPublish("ZorJobChannel")) {
      EH_Delete(e);
      return false;
    }
  }
  if (!send_token(control)) return false;
  for (std::uint32_t i = 0; i < provider_count(ep.get()); ++i) {
    NETPROV* p = provider_at(ep.get(), i);
    ProviderPtr conn(p->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
    ERRREC* e = p->Accept(conn.get());
    if (e) {
      EH_Delete(e);
      return false;
    }
    Bytes m = message(24, 30);
    if (ERRREC* s = conn->Send(m.data(), 30, 1)) {
      EH_Delete(s);
      return false;
    }
  }
  return wait_token(control);
}

TEST(ChannelPublication, PublishedChannelIsFoundOnBothProvidersUntilItsOwnerGoes) {
  NetHome home("TCP/IP,SPX II");
  Peer peer(publisher);
  ASSERT_TRUE(wait_token(peer.control()));

  // Found over SPX (the SAP directory) first, then over TCP (the port registry).
  for (const char* protocols : {"TCP/IP,SPX II", "TCP/IP"}) {
    setenv("QUORVANDEL_NET_PROTOCOLS", protocols, 1);
    EndpointPtr c(NETIPC_Create());
    Err e(NETIPC_ConnectTo(c.get(), nullptr, "ZorJobChannel"));
    ASSERT_EQ(e, nullptr) << protocols << ": " << describe(e.get());
    std::uint8_t buf[64];
    std::uint32_t type = 0;
    Err w(NETIPC_WaitMessage(c.get(), buf, sizeof buf, &type));
    ASSERT_EQ(w, nullptr) << describe(w.get());
    EXPECT_EQ(type, 24u);
  }
  setenv("QUORVANDEL_NET_PROTOCOLS", "TCP/IP,SPX II", 1);

  // A second listener cannot take the name while its owner runs.
  EndpointPtr second(NETIPC_Create());
  Err s0(provider_at(second.get(), 0)->ListenAndPublish("ZorJobChannel"));
  Err s1(provider_at(second.get(), 1)->ListenAndPublish("ZorJobChannel"));
  ASSERT_NE(s0, nullptr);
  EXPECT_EQ(s0->code, NETIPC_ERR_SAP_DEREGISTER);
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->code, NETIPC_ERR_PUBLISH);
  EXPECT_STREQ(s1->packedArgs[0].s, "ZorJobChannel");

  send_token(peer.control());
  ASSERT_TRUE(peer.join());

  // The owner is gone: its entries are not found ...
  EndpointPtr late(NETIPC_Create());
  Err l(NETIPC_ConnectTo(late.get(), nullptr, "ZorJobChannel"));
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(codes(l.get()),
            (std::vector<std::uint32_t>{NETIPC_ERR_SAP_NO_ADDRESS, NETIPC_ERR_NO_PORT}));
  // ... and a new listener takes the name over.
  EndpointPtr next(NETIPC_Create());
  for (std::uint32_t i = 0; i < 2; ++i) {
    Err t(provider_at(next.get(), i)->ListenAndPublish("ZorJobChannel"));
    EXPECT_EQ(t, nullptr) << describe(t.get());
  }
  EndpointPtr c(NETIPC_Create());
  Err ok(NETIPC_ConnectTo(c.get(), nullptr, "ZorJobChannel"));
  EXPECT_EQ(ok, nullptr) << describe(ok.get());
  next.reset();  // withdraws both publications
  EndpointPtr gone(NETIPC_Create());
  Err g(NETIPC_ConnectTo(gone.get(), nullptr, "ZorJobChannel"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(codes(g.get()),
            (std::vector<std::uint32_t>{NETIPC_ERR_SAP_NO_ADDRESS, NETIPC_ERR_NO_PORT}));
}

}  // namespace

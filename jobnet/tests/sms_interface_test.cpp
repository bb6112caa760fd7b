// The storage-management wrappers forward to the global object and the
// agent unchanged; the port registry, error texts and installation location.
#include "jobnet/sms_interface.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "jobnet/sms_name_list.h"
#include "platform/net/net_settings.h"
#include "platform/testing/scoped_home.h"

namespace {

using qv::sms::Tsa;

// An agent that records the call it got and answers a fixed code.
class RecordingTsa : public Tsa {
 public:
  // Set by note and by PrepareRestore, so a test can tell which method a wrapper reached.
  std::string last;
  std::uint32_t written = 0;
  std::int32_t BuildResourceList() override { return note("BuildResourceList"); }
  std::int32_t CloseDataSet(std::uint32_t* h) override {
    *h = 0;
    return note("CloseDataSet");
  }
  std::int32_t ConnectToTargetService(const char*, const char*, const std::uint8_t*) override {
    return note("ConnectToTargetService");
  }
  std::int32_t GetErrorText(std::int32_t code, char* buffer) override {
    // Writes at most 256 bytes with the terminator, the size of the buffer that the error text
    // test passes.
    std::snprintf(buffer, 256, "agent text %d", code);
    return 0;
  }
  std::int32_t DeleteDataSet(std::uint32_t) override { return note("DeleteDataSet"); }
  std::int32_t ListTSResources(SMNAMENODE** out) override {
    NWSM_PushNameNode(out, "SYS");
    return note("ListTSResources");
  }
  std::int32_t ListTargetServices(const char*, SMNAMENODE**) override {
    return note("ListTargetServices");
  }
  std::int32_t GetNameSpaceTypeInfo(std::uint32_t, std::uint16_t*, SMSTRING**,
                                    SMSTRING**) override {
    return note("GetNameSpaceTypeInfo");
  }
  std::int32_t OpenDataSetForRestore(std::uint32_t, const SMNAMELIST*, std::uint32_t mode,
                                     std::uint32_t* handle) override {
    *handle = mode + 1;
    return note("OpenDataSetForRestore");
  }
  std::int32_t ReleaseTargetService() override { return note("ReleaseTargetService"); }
  std::int32_t ReturnToParent(std::uint32_t*) override { return note("ReturnToParent"); }
  std::int32_t ScanDataSetBegin(const SMNAMELIST*, const void*, const void*, std::uint32_t*,
                                std::uint8_t**, SMNAMELIST**) override {
    return -0x2002F;
  }
  std::int32_t ScanDataSetEnd(std::uint32_t*, std::uint8_t**, SMNAMELIST**) override {
    return note("ScanDataSetEnd");
  }
  std::int32_t ScanSupportedNameSpaces(std::uint32_t*, const char*, std::uint32_t*,
                                       char*) override {
    // A nonzero answer lets a test see that the wrapper hands the agent's code back as it is.
    return -0x20030;
  }
  std::int32_t ScanNextDataSet(std::uint32_t*, std::uint8_t**, SMNAMELIST**) override {
    return note("ScanNextDataSet");
  }
  std::int32_t PrepareRestore(std::uint32_t a, std::uint32_t b, std::uint32_t c) override {
    // The three values are joined without separators, so 0, 1, 0 reads as 010, and a 1 that
    // arrived in another place would show.
    last = "PrepareRestore " + std::to_string(a) + std::to_string(b) + std::to_string(c);
    return 0;
  }
  std::int32_t GetTargetResourceInfo(const char*, std::uint16_t* bs, std::uint32_t*, std::uint32_t*,
                                     std::uint32_t*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                     std::uint32_t*, std::uint32_t*) override {
    *bs = 4096;
    return note("GetTargetResourceInfo");
  }
  std::int32_t GetTargetServiceType(const char*, char* type, char*) override {
    std::strcpy(type, "OS2");
    return note("GetTargetServiceType");
  }
  std::int32_t GetUnsupportedOptions(std::uint32_t* b, std::uint32_t* r) override {
    *b = 1;
    *r = 2;
    return note("GetUnsupportedOptions");
  }
  std::int32_t WriteDataSet(std::uint32_t, std::uint32_t count, const std::uint8_t*) override {
    // Adds up the counts without reading the data, which lets the test pass a null buffer.
    written += count;
    return note("WriteDataSet");
  }

 private:
  std::int32_t note(const char* op) {
    last = op;
    return 0;
  }
};

class OneAgent : public qv::sms::TsaProvider {
 public:
  RecordingTsa agent;
  int released = 0;
  std::int32_t Connect(const char* name, Tsa** out) override {
    // The name must match in full. On a mismatch out stays untouched, so a pointer found cleared
    // afterwards is the wrapper's doing.
    if (std::strcmp(name, "SRV1.NetWare File System") != 0) return -0x20001;
    *out = &agent;
    return 0;
  }
  std::int32_t Release(Tsa*) override {
    // Counts instead of deleting, because the agent is a member of this class and not a heap
    // object.
    ++released;
    return 0;
  }
  std::int32_t ListTsas(const char*, SMNAMENODE** out) override {
    return NWSM_PushNameNode(out, "SRV1.NetWare File System");
  }
  std::int32_t ListSmdrs(const char*, SMNAMENODE** out) override {
    return NWSM_PushNameNode(out, "SRV1");
  }
};

class SmsInterface : public ::testing::Test {
 protected:
  // The provider setting is global, so the former one is kept and put back in TearDown, before
  // provider_ is destroyed.
  void SetUp() override { old_ = qv::sms::set_tsa_provider(&provider_); }
  void TearDown() override { qv::sms::set_tsa_provider(old_); }
  OneAgent provider_;
  qv::sms::TsaProvider* old_ = nullptr;
};

TEST_F(SmsInterface, ConnectForwardAndRelease) {
  // A made-up non-null value that is not dereferenced; without it the null check after the failed
  // connect would prove nothing.
  SMTSA* tsa = reinterpret_cast<SMTSA*>(8);
  EXPECT_EQ(XJSM_ConnectToTsa("nobody", &tsa), -0x20001);
  EXPECT_EQ(tsa, nullptr) << "the out pointer is cleared first";
  ASSERT_EQ(XJSM_ConnectToTsa("SRV1.NetWare File System", &tsa), 0);
  ASSERT_EQ(tsa, &provider_.agent);

  std::uint32_t handle = 0;
  // The recording agent answers mode + 1, so 130 shows that the mode went in and the handle came
  // back.
  EXPECT_EQ(XJSM_TsaOpenDataSetForRestore(tsa, 0, nullptr, 129, &handle), 0);
  EXPECT_EQ(handle, 130u);
  EXPECT_EQ(XJSM_TsaWriteDataSet(tsa, handle, 512, nullptr), 0);
  EXPECT_EQ(provider_.agent.written, 512u);
  EXPECT_EQ(XJSM_TsaCloseDataSet(tsa, &handle), 0);
  EXPECT_EQ(handle, 0u);
  // handle stands in for both the sequence and the type, which works because the recording agent
  // touches neither.
  EXPECT_EQ(XJSM_TsaScanSupportedNameSpaces(tsa, &handle, "SYS:", &handle, nullptr), -0x20030)
      << "codes come back unchanged";
  EXPECT_EQ(XJSM_TsaPrepareRestore(tsa, 0, 1, 0), 0);
  EXPECT_EQ(provider_.agent.last, "PrepareRestore 010");
  SMNAMENODE* chain = nullptr;
  EXPECT_EQ(XJSM_TsaListTSResources(tsa, &chain), 0);
  ASSERT_NE(chain, nullptr);
  EXPECT_STREQ(chain->name, "SYS");
  // The chain belongs to the caller, who frees it through the address of its head.
  EXPECT_EQ(NWSMFreeNameList(&chain), 0);

  EXPECT_EQ(XJSM_ReleaseTsa(tsa), 0);
  // The wrapper clears the caller's own variable, which makes the second release below a call on
  // null that does not reach the provider.
  EXPECT_EQ(tsa, nullptr);
  EXPECT_EQ(provider_.released, 1);
  EXPECT_EQ(XJSM_ReleaseTsa(tsa), 0) << "a null agent is no error";
  EXPECT_EQ(provider_.released, 1);
}

TEST_F(SmsInterface, ListsComeFromTheProvider) {
  SMNAMENODE* chain = nullptr;
  // The provider of this test ignores the pattern, so this checks the forwarding and not the
  // matching.
  ASSERT_EQ(XJSM_GlobalListTsas("SRV1.*", &chain), 0);
  EXPECT_STREQ(chain->name, "SRV1.NetWare File System");
  NWSMFreeNameList(&chain);
  ASSERT_EQ(XJSM_GlobalListSmdrs("*", &chain), 0);
  EXPECT_STREQ(chain->name, "SRV1");
  NWSMFreeNameList(&chain);
}

TEST_F(SmsInterface, ErrorTextGoesToTheOwnerOfTheCode) {
  char text[256];
  // 0xFFFE0005 does not fit a signed 32-bit value, hence the cast, which gives -0x1FFFB. Its text
  // needs no agent.
  XJSM_GetErrorText(nullptr, static_cast<std::int32_t>(0xFFFE0005u), text);
  EXPECT_STREQ(text, "No target service agent is available on this machine.");
  // 0x2002F is 131119 in decimal, the number that the recording agent prints.
  XJSM_GetErrorText(&provider_.agent, -0x2002F, text);
  EXPECT_STREQ(text, "agent text -131119");
  XJSM_GetErrorText(nullptr, -0x2002F, text);
  EXPECT_STREQ(text, "") << "an agent's code without the agent has no text";
}

TEST(SmsPorts, PublishLookupUnpublishThroughTheWrappers) {
  qv::testing::ScopedHome home;
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t port = 0;
  std::string me = qv::net::computer_name();
  ASSERT_EQ(XJSM_PublishPort("ZorInstallationChannel", 0x1234), 0);
  // The lookup goes by this machine's name and the loopback address, so it asks for what this
  // process has just published.
  ASSERT_EQ(XJSM_LookupPort(me.c_str(), &lo, "ZorInstallationChannel", &port), 0);
  EXPECT_EQ(port, 0x1234u);
  ASSERT_EQ(XJSM_UnpublishPort("ZorInstallationChannel"), 0);
  EXPECT_NE(XJSM_LookupPort(me.c_str(), &lo, "ZorInstallationChannel", &port), 0);
}

TEST(SmsInstallation, LocationKeepsAtMost63Characters) {
  std::string longer(100, 'L');
  XJSM_SetInstallationPath(longer.c_str());
  qv::sms::InstallationLocation* holder = nullptr;
  // holder is fetched once and read again after the second set, so it has to point at the live
  // record and not at a copy.
  ASSERT_EQ(SMTargetGlobal()->GetInstallationLocation(&holder), 0);
  EXPECT_EQ(std::string(holder->location), std::string(63, 'L'));
  // Null clears the text, which also keeps the long one from staying in the global object for
  // later tests.
  XJSM_SetInstallationPath(nullptr);
  EXPECT_STREQ(holder->location, "");
}

}  // namespace

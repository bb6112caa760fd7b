// The trap writer against a pipe server of the test: the bytes of each
// message against the layout's table, one connection per trap, and the
// records of a chain that become traps.
#include "jobproc/trap_pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/os/local_pipe.h"
#include "platform/snmp/trap_message.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Accepts writers of the trap pipe on a thread and keeps every connection's
// bytes, read to the writer's close.
class PipeRecorder {
 public:
  explicit PipeRecorder(int expected) {
    EXPECT_EQ(server_.open(qv::snmp::kTrapPipeName, 0660), 0);
    thread_ = std::thread([this, expected] {
      for (int i = 0; i < expected; ++i) {
        qv::os::PeerCredentials peer;
        int fd = server_.accept(10000, &peer);
        if (fd < 0) return;
        Bytes bytes;
        std::uint8_t buffer[512];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
          bytes.insert(bytes.end(), buffer, buffer + n);
        }
        ::close(fd);
        messages_.push_back(std::move(bytes));
      }
    });
  }
  ~PipeRecorder() { join(); }
  const std::vector<Bytes>& join() {
    if (thread_.joinable()) thread_.join();
    return messages_;
  }

 private:
  qv::os::PipeServer server_;
  std::thread thread_;
  std::vector<Bytes> messages_;
};

void put_u32s(Bytes& out, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t v : values) {
    std::uint8_t b[4];
    qv::put_le32(b, v);
    out.insert(out.end(), b, b + 4);
  }
}

void put_text(Bytes& out, const char* text, std::size_t n) {
  out.insert(out.end(), text, text + n);
}

class TrapPipeTest : public ::testing::Test {
 protected:
  qv::testing::ScopedHome home_;
};

TEST_F(TrapPipeTest, FourVariablesOfFiveThirtyAndNoBytesMake275Bytes) {
  PipeRecorder recorder(1);
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1, 0});
  request.specific = 3;
  const char* code = "VQ-15";
  const char* text = "The operation was not finished";  // 30 bytes
  ASSERT_EQ(TRAP_AddVariable(&request, 1, 5, code), 1);
  ASSERT_EQ(TRAP_AddVariable(&request, 2, 30, text), 1);
  ASSERT_EQ(TRAP_AddVariable(&request, 3, 0, ""), 1);
  ASSERT_EQ(TRAP_AddVariable(&request, 4, 0, ""), 1);
  ERRREC* err = TRAP_Write(&request);
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  TRAP_Free(&request);
  const auto& messages = recorder.join();
  ASSERT_EQ(messages.size(), 1u);

  Bytes expected;
  put_u32s(expected, {4});
  put_u32s(expected, {36, 40, 5, 40, 30, 40, 0, 40, 0, 3});
  put_u32s(expected, {1, 3, 6, 1, 4, 1, 45123, 1, 0});
  put_u32s(expected, {1, 3, 6, 1, 4, 1, 45123, 1, 1, 0});
  put_text(expected, code, 5);
  put_u32s(expected, {1, 3, 6, 1, 4, 1, 45123, 1, 2, 0});
  put_text(expected, text, 30);
  put_u32s(expected, {1, 3, 6, 1, 4, 1, 45123, 1, 3, 0});
  put_u32s(expected, {1, 3, 6, 1, 4, 1, 45123, 1, 4, 0});
  ASSERT_EQ(expected.size(), 275u);
  EXPECT_EQ(messages[0], expected);
}

TEST_F(TrapPipeTest, ATrapWithoutVariablesIsCountLengthsAndEnterprise) {
  PipeRecorder recorder(1);
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1});
  request.specific = 2;
  ERRREC* err = TRAP_Write(&request);
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  TRAP_Free(&request);

  Bytes expected;
  put_u32s(expected, {0, 36, 2, 1, 3, 6, 1, 4, 1, 45123, 1, 0});
  const auto& messages = recorder.join();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], expected);
}

TEST_F(TrapPipeTest, TheEleventhVariableIsNotAdded) {
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  for (std::uint32_t i = 1; i <= 10; ++i) EXPECT_EQ(TRAP_AddVariable(&request, i, 0, ""), 1);
  EXPECT_EQ(TRAP_AddVariable(&request, 11, 0, ""), 0);
  EXPECT_EQ(request.count, 10);
  TRAP_Free(&request);
}

TEST_F(TrapPipeTest, WithoutAnAgentTheWriterGivesUpWithNfy18) {
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1});
  ERRREC* err = TRAP_Write(&request);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, NFY_ERR_PIPE_OPEN);
  EH_Delete(err);
  TRAP_Free(&request);
}

TEST_F(TrapPipeTest, AnAgentThatClosesEarlyGivesNfy17) {
  qv::os::PipeServer server;
  ASSERT_EQ(server.open(qv::snmp::kTrapPipeName, 0600), 0);
  std::thread closer([&] {
    int fd = server.accept(10000, nullptr);
    if (fd >= 0) ::close(fd);
  });
  // The agent's side is gone before the writer sends: a large value cannot
  // be delivered.
  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1});
  std::vector<char> big(1 << 20, 'x');
  ASSERT_EQ(TRAP_AddVariable(&request, 2, static_cast<std::uint32_t>(big.size()), big.data()), 1);
  int handle;
  char* name;
  ERRREC* err = TRAP_OpenPipe(&handle, &name);
  closer.join();
  ASSERT_EQ(err, nullptr);
  ERRREC* write_err = nullptr;
  for (int i = 0; i < 8 && !write_err; ++i)
    write_err = TRAP_WriteBytes(handle, big.data(), big.size());
  TRAP_ClosePipe(handle, name);
  ASSERT_NE(write_err, nullptr);
  EXPECT_EQ(write_err->code, NFY_ERR_PIPE_WRITE);
  EH_Delete(write_err);
  TRAP_Free(&request);
}

TEST(TrapSeverity, ClassTypesMapToTrapNumbers) {
  struct Case {
    std::uint16_t type;
    std::uint8_t severity;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {6, 3}, {8, 3}};
  for (const Case& c : cases) EXPECT_EQ(qv::nfy_trap_severity(c.type), c.severity) << c.type;
}

// A catalog of the test's own classes and errors, with the notification word
// of each class.
class TrapChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    RSC_SetCurrent(catalog_);
    add_class(20, 1, 0x8000);  // note, trap
    add_class(21, 2, 0x8000);  // warning, trap
    add_class(22, 4, 0x8000);  // error, trap
    add_class(23, 4, 0x0004);  // error, message only
    add_error(kNote, 20, "A note %d.");
    add_error(kWarning, 21, "A warning %d.");
    add_error(kError, 22, "An error %d.");
    add_error(kQuiet, 23, "A quiet error %d.");
  }
  void TearDown() override {
    qv::nfy_set_trap_context({});
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }

  void add_class(std::uint32_t id, std::uint16_t severity, std::uint16_t notify) {
    std::uint8_t data[20] = {};
    qv::put_le32(data, id);
    qv::put_le16(data + 4, severity);
    qv::put_le16(data + 6, notify);
    qv::put_le32(data + 12, 0x6);
    RSC_AddFallback(catalog_, RSC_TYPE_CLASS, id, data, sizeof data);
  }
  void add_error(std::uint32_t code, std::uint32_t class_id, const char* message) {
    std::uint8_t data[16];
    qv::put_le32(data, class_id);
    qv::put_le32(data + 4, 0);
    qv::put_le32(data + 8, code);
    qv::put_le32(data + 12, 0);
    RSC_AddFallback(catalog_, RSC_TYPE_ERROR, code, data, sizeof data);
    RSC_AddFallback(catalog_, RSC_TYPE_MESSAGE, code, message,
                    static_cast<std::uint16_t>(std::strlen(message) + 1));
  }

  static constexpr std::uint32_t kNote = 0x170001;     // VQ-1
  static constexpr std::uint32_t kWarning = 0x170002;  // VQ-2
  static constexpr std::uint32_t kError = 0x17000F;    // VQ-15
  static constexpr std::uint32_t kQuiet = 0x170010;    // VQ-16

  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
};

// The variables of a message, decoded by the agent's own reader.
qv::snmp::DecodedTrap decode(const Bytes& bytes) {
  std::size_t at = 0;
  qv::snmp::DecodedTrap trap;
  auto result = qv::snmp::trap_read_message(
      [&](void* buffer, std::size_t n) {
        if (bytes.size() - at < n) return EPIPE;
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return 0;
      },
      &trap);
  EXPECT_EQ(result.status, qv::snmp::TrapReadStatus::Trap) << result.what;
  EXPECT_EQ(at, bytes.size());
  return trap;
}

std::string value_text(const qv::snmp::DecodedVariable& v) {
  return std::string(v.value.begin(), v.value.end());
}

TEST_F(TrapChainTest, EachTrapRecordOfAChainIsOneConnectionLastRecordFirst) {
  ERRREC* chain = EH_New(kError, nullptr, "%d", 1);
  EH_Append(&chain, EH_New(kError, nullptr, "%d", 2));
  EH_Append(&chain, EH_New(kError, nullptr, "%d", 3));
  PipeRecorder recorder(3);
  NFY_TRAP_ENTRY entry{4};
  NFY_SendTraps(nullptr, &entry, chain);
  const auto& messages = recorder.join();
  ASSERT_EQ(messages.size(), 3u);
  const char* expected[] = {"An error 3.", "An error 2.", "An error 1."};
  for (int i = 0; i < 3; ++i) {
    qv::snmp::DecodedTrap trap = decode(messages[i]);
    EXPECT_EQ(trap.specific, 3u);
    ASSERT_EQ(trap.variables.size(), 4u);
    EXPECT_EQ(value_text(trap.variables[0]), "VQ-15");
    EXPECT_EQ(value_text(trap.variables[1]), expected[i]);
    // No media library and no history database: the OIDs go, no values.
    EXPECT_TRUE(trap.variables[2].value.empty());
    EXPECT_TRUE(trap.variables[3].value.empty());
    EXPECT_EQ(trap.variables[3].oid,
              (std::vector<std::uint32_t>{1, 3, 6, 1, 4, 1, 45123, 1, 4, 0}));
  }
  EH_Delete(chain);
}

TEST_F(TrapChainTest, TheTrapEntrysMaskAndTheClassesDecideWhichRecordsAreSent) {
  ERRREC* chain = EH_New(kNote, nullptr, "%d", 1);
  EH_Append(&chain, EH_New(kWarning, nullptr, "%d", 2));
  EH_Append(&chain, EH_New(kQuiet, nullptr, "%d", 3));
  EH_Append(&chain, EH_New(kError, nullptr, "%d", 4));
  EH_Append(&chain, EH_New(0x170099, nullptr, "%d", 5));  // no catalog entry
  struct Case {
    std::uint16_t mask;
    std::vector<std::uint32_t> specifics;  // in the order sent
  } cases[] = {
      {0, {}}, {4, {3}}, {2, {2}}, {1, {1}}, {7, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    PipeRecorder recorder(static_cast<int>(c.specifics.size()));
    NFY_TRAP_ENTRY entry{c.mask};
    NFY_SendTraps(nullptr, &entry, chain);
    const auto& messages = recorder.join();
    std::vector<std::uint32_t> sent;
    for (const Bytes& m : messages) sent.push_back(decode(m).specific);
    EXPECT_EQ(sent, c.specifics) << "mask " << c.mask;
  }
  EH_Delete(chain);
}

TEST_F(TrapChainTest, NamesOfTheContextTravelWithTheirZero) {
  qv::nfy_set_trap_context(
      {[] { return std::string("LIBRARY-NAME-TOO-LONG"); }, [] { return std::string("HISTORY"); }});
  ERRREC* record = EH_New(kWarning, nullptr, "%d", 7);
  PipeRecorder recorder(1);
  NFY_SendTrap(nullptr, record, 2);
  const auto& messages = recorder.join();
  ASSERT_EQ(messages.size(), 1u);
  qv::snmp::DecodedTrap trap = decode(messages[0]);
  ASSERT_EQ(trap.variables.size(), 4u);
  EXPECT_EQ(value_text(trap.variables[2]), std::string("LIBRARY-NAME-TOO", 16) + '\0');
  EXPECT_EQ(value_text(trap.variables[3]), std::string("HISTORY") + '\0');
  EH_Delete(record);
}

}  // namespace

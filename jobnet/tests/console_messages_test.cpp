// The console's messages: sizes and field offsets as the console and the
// servers agree on them, and readers that refuse what is too short.
#include "jobnet/console_messages.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/byte_codec.h"

namespace {

// Builds console messages into byte buffers and checks them at literal offsets, so that a moved
// field fails even if builder and reader moved together. The kind of a message is a 32-bit
// little-endian number at byte 14, and the parameterized test uses it to choose the reader. That
// test passes readers a shortened length over a complete buffer, and expects success from the
// length at which the last needed field is whole.
TEST(ConsoleMessages, FieldsSitAtTheirOffsets) {
  std::uint8_t a[JCM_CONSOLE_STATE_SIZE];
  qv::jcm::build_attention_changed(a, JOBID{4711, 0x12345678}, true);
  EXPECT_EQ(qv::get_le16(a), 1);
  // The job number 4711 is the first field of the id and starts at byte 2, right after the 16-bit
  // value at byte 0.
  EXPECT_EQ(qv::get_le32(a + 2), 4711u);  // the operation id's first field
  EXPECT_EQ(qv::get_le32(a + 14), 18u);
  EXPECT_EQ(a[26], 1);

  std::uint8_t s[JCM_CONSOLE_STATE_SIZE];
  qv::jcm::build_server_state(s, {1, 2, 3, 4});
  EXPECT_EQ(qv::get_le32(s + 14), 19u);
  EXPECT_EQ(qv::get_le16(s + 29), 1);
  EXPECT_EQ(qv::get_le16(s + 33), 2);
  EXPECT_EQ(qv::get_le16(s + 35), 3);
  EXPECT_EQ(qv::get_le16(s + 37), 4);

  std::uint8_t d[JCM_DEVICE_STATE_SIZE];
  qv::jcm::build_device_state(d, "TAPE", 2, 1);
  EXPECT_EQ(qv::get_le32(d + 14), 110u);
  EXPECT_EQ(d[91], 1);

  std::uint8_t m[JCM_MEDIA_ENTRY_SIZE];
  qv::jcm::build_media_entry(m, {true, "LIB:B:1", "Drive 2", "EXABYTE"});
  EXPECT_EQ(m[24], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 27), "LIB:B:1");
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 111), "Drive 2");
  EXPECT_STREQ(reinterpret_cast<const char*>(m + 151), "EXABYTE");

  std::uint8_t r[JCM_RESOURCE_STATE_SIZE];
  qv::jcm::ResourceState rs;
  rs.resource = 9;
  rs.qualifier = 1;
  rs.code = 0x5C0013;
  rs.actual = 42;
  rs.name = "SRV/VOL:";
  qv::jcm::build_resource_state(r, rs);
  EXPECT_EQ(qv::get_le16(r + 22), 9);
  EXPECT_EQ(r[24], 1);
  EXPECT_EQ(r[25], 1);
  EXPECT_EQ(qv::get_le32(r + 31), 0x5C0013u);
  EXPECT_EQ(r[36], 42);
  EXPECT_STREQ(reinterpret_cast<const char*>(r + 67), "SRV/VOL:");

  std::uint8_t retry[JCM_MIGRATION_RETRY_SIZE];
  qv::jcm::build_migration_retry(retry, 0xFFFF);
  // The largest 16-bit value must come back unchanged, which shows that both bytes of the field
  // are written.
  EXPECT_EQ(qv::get_le16(retry + 22), 0xFFFF);
}

// A message of each kind cut to a length: read or refused.
struct Cut {
  const char* name;
  std::vector<std::uint8_t> whole;
  // The length told to the reader. It may be less than `whole.size()`; the bytes beyond it stay in
  // the buffer, so the reader has to refuse by the length alone.
  std::size_t length;
  bool read;
};

std::vector<std::uint8_t> attention() {
  std::vector<std::uint8_t> v(JCM_CONSOLE_STATE_SIZE);
  qv::jcm::build_attention_changed(v.data(), JOBID{1, 1}, true);
  return v;
}
std::vector<std::uint8_t> state() {
  std::vector<std::uint8_t> v(JCM_CONSOLE_STATE_SIZE);
  qv::jcm::build_server_state(v.data(), {});
  return v;
}
std::vector<std::uint8_t> device() {
  std::vector<std::uint8_t> v(JCM_DEVICE_STATE_SIZE);
  qv::jcm::build_device_state(v.data(), "X", 1, 0);
  return v;
}
std::vector<std::uint8_t> address(const std::string& text) {
  std::vector<std::uint8_t> v(JCM_MONITOR_ADDRESS_MAX);
  // The buffer starts at the largest size and is then shrunk to the length the builder returned,
  // since this message varies with its text.
  v.resize(qv::jcm::build_monitor_address(v.data(), text));
  return v;
}

class Cuts : public ::testing::TestWithParam<Cut> {};

TEST_P(Cuts, AreReadOnlyWhenWhole) {
  const Cut& c = GetParam();
  const std::uint8_t* p = c.whole.data();
  std::uint32_t n = 0;
  bool b = false;
  std::uint8_t f = 0;
  qv::jcm::ServerState s;
  std::string text;
  bool got = false;
  // The kind is read from the complete buffer, not within `c.length`, so the row with 21 bytes
  // still reaches the reader of its kind.
  switch (qv::get_le32(p + 14)) {
    case JCM_ATTENTION_CHANGED:
      got = qv::jcm::read_attention_changed(p, c.length, &n, &b);
      break;
    case JCM_SERVER_STATE:
      got = qv::jcm::read_server_state(p, c.length, &s);
      break;
    case JCM_DEVICE_STATE:
      got = qv::jcm::read_device_flags(p, c.length, &f);
      break;
    case JCM_MIGRATION_MONITOR_ADDRESS:
      got = qv::jcm::read_monitor_address(p, c.length, &text);
      break;
  }
  EXPECT_EQ(got, c.read) << c.name;
}

// GoogleTest finds this overload by argument lookup and prints a row by its name instead of by its
// raw bytes.
void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

// The lengths follow from the offsets. The attention flag is byte 26, so 26 bytes are one too few;
// the last counter takes bytes 37 and 38, so 39 are enough; the device flags are byte 91, so 92
// are needed. An address has 22 bytes before the text: "TCP:x" and its terminator bring it to 28.
INSTANTIATE_TEST_SUITE_P(Table, Cuts,
                         ::testing::Values(Cut{"attention whole", attention(), 55, true},
                                           Cut{"attention without its flag", attention(), 26,
                                               false},
                                           Cut{"state at its last counter", state(), 39, true},
                                           Cut{"state without it", state(), 38, false},
                                           Cut{"device at its flags", device(), 92, true},
                                           Cut{"device without them", device(), 91, false},
                                           Cut{"address whole", address("TCP:x"), 28, true},
                                           Cut{"address unterminated", address("TCP:x"), 27, false},
                                           Cut{"header only", state(), 21, false}));

TEST(ConsoleMessages, AnAddressTooLongIsCutToTheMessage) {
  const std::string big(3000, 'a');
  std::vector<std::uint8_t> v(JCM_MONITOR_ADDRESS_MAX);
  const std::size_t n = qv::jcm::build_monitor_address(v.data(), big);
  EXPECT_EQ(n, JCM_MONITOR_ADDRESS_MAX);
  std::string text;
  ASSERT_TRUE(qv::jcm::read_monitor_address(v.data(), n, &text));
  // The 23 bytes that the text cannot use are the 22 before it and its terminator, so a cut
  // address still ends properly and is accepted by the reader.
  EXPECT_EQ(text.size(), JCM_MONITOR_ADDRESS_MAX - 23);
}

}  // namespace

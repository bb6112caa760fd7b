// Byte layouts of the channel messages and the network addresses, checked
// against their tables and examples.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobnet/channel_message.h"
#include "jobnet/net_address.h"
#include "platform/byte_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, so "0100" gives 01 00. The bound i + 1 < size drops a trailing odd
// digit, an empty string gives no bytes, and std::stoi throws on a pair that does not start with a
// hex digit.
Bytes hex(const std::string& s) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    b.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return b;
}

TEST(JcmHeader, OffsetsAndSizes) {
  // The fields follow each other without padding: 2 bytes of marker, 12 of OPID, 4 of type and 4
  // of reserved make 22. A queue path message adds up to 1024 characters and a terminator, 22 +
  // 1024 + 1 = 1047.
  EXPECT_EQ(JCM_HEADER_SIZE, 22u);
  EXPECT_EQ(JCM_MARKER_OFFSET, 0u);
  EXPECT_EQ(JCM_OPID_OFFSET, 2u);
  EXPECT_EQ(JCM_TYPE_OFFSET, 14u);
  EXPECT_EQ(JCM_RESERVED_OFFSET, 18u);
  EXPECT_EQ(JCM_QUEUE_PATH_SIZE, 1047u);
}

TEST(JcmHeader, HeaderBytesToTheByte) {
  OPID id{};
  id.job.number = 0x01020304;
  id.job.created = 0xA1B2C3D4;
  id.step = 7;
  std::uint8_t msg[30];
  // The 0xEE fill makes a byte that build_header leaves alone stand out. The last eight bytes of
  // the 30 lie behind the header and must still come out zero, so the builder clears the whole
  // size it is given.
  std::memset(msg, 0xEE, sizeof msg);
  qv::jcm::build_header(msg, sizeof msg, &id, JCM_JOB_STATUS);
  // Numbers are stored low byte first: 0x01020304 becomes 04 03 02 01, and the type 206, which is
  // 0xCE, becomes ce 00 00 00.
  EXPECT_EQ(Bytes(msg, msg + 30), hex("0100"
                                      "04030201"
                                      "d4c3b2a1"
                                      "07000000"
                                      "ce000000"
                                      "00000000"
                                      "0000000000000000"));
  JCM_HEADER h;
  ASSERT_TRUE(qv::jcm::decode_header(msg, sizeof msg, &h));
  EXPECT_EQ(h.marker, 1);
  EXPECT_EQ(h.type, 206u);
  EXPECT_EQ(h.opid.job.number, 0x01020304u);
  EXPECT_EQ(h.opid.step, 7);
  EXPECT_FALSE(qv::jcm::decode_header(msg, 21, &h)) << "21 bytes hold no header";
}

TEST(JcmHeader, QueryAndCloseAreHeadersAlone) {
  // The arrays start uninitialized, so the zero OPID and the zero reserved field compared below
  // must have been written by the builders themselves.
  std::uint8_t q[22], c[22];
  qv::jcm::build_query_queue(q);
  qv::jcm::build_close(c);
  EXPECT_EQ(Bytes(q, q + 22), hex("0100"
                                  "000000000000000000000000"
                                  "17000000"
                                  "00000000"));
  EXPECT_EQ(Bytes(c, c + 22), hex("0100"
                                  "000000000000000000000000"
                                  "e7030000"
                                  "00000000"));
}

TEST(JcmQueuePath, BuildAndReadWithinTheReceivedLength) {
  std::uint8_t m[JCM_QUEUE_PATH_SIZE];
  // The returned length counts the header, the ten characters of the path and the terminator, 33
  // bytes here, and not the size of the buffer.
  std::size_t n = qv::jcm::build_queue_path(m, "/srv/queue");
  EXPECT_EQ(n, 22u + 10 + 1);
  EXPECT_EQ(qv::get_le32(m + 14), 24u);
  std::string path;
  ASSERT_TRUE(qv::jcm::read_queue_path(m, n, &path));
  EXPECT_EQ(path, "/srv/queue");
  // The zero byte is still in m, but with a length of 32 it lies outside the received part. The
  // reader has to go by the length and not by what the buffer happens to hold.
  EXPECT_FALSE(qv::jcm::read_queue_path(m, n - 1, &path)) << "the terminator was not received";
  EXPECT_FALSE(qv::jcm::read_queue_path(m, 21, &path));
  std::string longest(2000, 'q');
  // A path of 2000 characters is cut to 1024, which fills the message exactly. The reader must
  // then find the terminator in the very last byte.
  EXPECT_EQ(qv::jcm::build_queue_path(m, longest), JCM_QUEUE_PATH_SIZE);
  ASSERT_TRUE(qv::jcm::read_queue_path(m, JCM_QUEUE_PATH_SIZE, &path));
  EXPECT_EQ(path.size(), 1024u);
}

TEST(NetAddr, TcpAddressOfSrv1) {
  std::uint8_t a[18];
  // The computer name takes 16 bytes, padded with zeros, and the port the last two, high byte
  // first, unlike the numbers in the message header: 0x04D2 is stored as 04 d2 and reads back as
  // 1234.
  qv::netaddr::encode_tcp(a, "SRV1", 0x04D2);
  qv::netaddr::Ptr addr(NETADDR_NewTcp(18, a, NETADDR_BINARY));
  EXPECT_STREQ(addr->GetText(),
               "53525631"
               "000000000000000000000000"
               "04d2");
  EXPECT_EQ(addr->GetLength(), 18);
  EXPECT_EQ(qv::netaddr::tcp_computer(a), "SRV1");
  EXPECT_EQ(qv::netaddr::tcp_port(a), 1234);
  std::uint8_t cut[18];
  qv::netaddr::encode_tcp(cut, "ABCDEFGHIJKLMNOPQRS", 1);
  EXPECT_EQ(cut[15], 0) << "a computer name keeps at most 15 characters";
  EXPECT_EQ(qv::netaddr::tcp_computer(cut), "ABCDEFGHIJKLMNO");
}

// The length passed in counts hex digits for the text form, and GetLength counts bytes, so 36
// digits give 18. The first 32 digits fill bytes 0 to 15, which puts "ab" in byte 16.
TEST(NetAddr, TextInEitherCaseGivesTheSameBytes) {
  const char* lower = "53525631000000000000000000000000abcd";
  const char* upper = "53525631000000000000000000000000ABCD";
  qv::netaddr::Ptr a(NETADDR_NewSpx(36, lower, NETADDR_TEXT));
  qv::netaddr::Ptr b(NETADDR_NewSpx(36, upper, NETADDR_TEXT));
  ASSERT_EQ(a->GetLength(), 18);
  EXPECT_EQ(Bytes(a->GetBytes(), a->GetBytes() + 18), Bytes(b->GetBytes(), b->GetBytes() + 18));
  EXPECT_EQ(a->GetBytes()[16], 0xAB);
  EXPECT_STREQ(b->GetText(), upper) << "the text is kept as given";
  // Five digits give the two bytes of "1234"; the 5 has no partner.
  qv::netaddr::Ptr odd(NETADDR_NewTcp(5, "12345", NETADDR_TEXT));
  EXPECT_EQ(odd->GetLength(), 2) << "a trailing odd digit is ignored";
}

TEST(ChannelTable, NamesMatchExactly) {
  // The start value matches neither channel, so a lookup that returned 0 without storing a type
  // would be noticed. A return of 0 means found and 1 means unknown.
  std::uint16_t type = 0xFFFF;
  EXPECT_EQ(NETIPC_LookupChannelType("ZorJobChannel", &type), 0);
  EXPECT_EQ(type, 0x3B0);
  EXPECT_EQ(NETIPC_LookupChannelType("ZorInstallationChannel", &type), 0);
  EXPECT_EQ(type, 0x370);
  type = 0x1234;
  EXPECT_EQ(NETIPC_LookupChannelType("zorjobchannel", &type), 1);
  EXPECT_EQ(type, 0x1234) << "type untouched";
  std::uint8_t cls[16];
  qv::netaddr::sap_service_class(0x3B0, cls);
  EXPECT_EQ(qv::netaddr::sap_service_class_text(cls), "000B03B0-0000-0000-C000-000000000046");
  // The first group of the class text is a 32-bit number kept low byte first, with the channel
  // type in its low half: 0x3B0 gives 0x000B03B0.
  EXPECT_EQ(qv::get_le32(cls), 0x000B03B0u);
}

struct PickCase {
  const char* name;
  std::string list;
  int format;
  const char* tag;
  long expect;  // offset of the address, or -1
};

// Each text entry is 4 characters of tag and 36 digits, 40 in all. In the joined list the second
// address therefore starts at 40 + 4 = 44.
std::string tcp_text = "TCP:" + std::string(36, '1');
std::string spx_text = "SPX:" + std::string(36, '2');

class PickEntry : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickEntry, FindsTheTagWithinTheLength) {
  const PickCase& c = GetParam();
  // The size goes in beside the pointer because some lists have no zero at the end, and the search
  // must then stop at the length.
  EXPECT_EQ(qv::netaddr::find_entry(c.list.data(), c.list.size(), c.format, c.tag), c.expect)
      << c.name;
}

// A binary entry is 4 bytes of tag and 18 of address with nothing between entries, so the second
// address starts at 22 + 4 = 26. The filler 0x07 cannot be mistaken for a letter of a tag.
std::string binary_list(std::initializer_list<const char*> tags, bool terminated) {
  std::string s;
  for (const char* t : tags) {
    s += t;
    s += std::string(18, '\x07');
  }
  if (terminated) s += '\0';
  return s;
}

// The zero is appended as a char, since appending the literal "\0" would add nothing. In the case
// cut to 30 characters the tag is present but only 26 of its 36 digits are, so the entry does not
// count as found.
INSTANTIATE_TEST_SUITE_P(
    Lists, PickEntry,
    ::testing::Values(
        PickCase{"text tcp first", tcp_text + spx_text + '\0', NETADDR_TEXT, "TCP:", 4},
        PickCase{"text spx skips 40", tcp_text + spx_text + '\0', NETADDR_TEXT, "SPX:", 44},
        PickCase{"text without spx ends at zero", tcp_text + '\0', NETADDR_TEXT, "SPX:", -1},
        PickCase{"text without end stops at length", tcp_text, NETADDR_TEXT, "SPX:", -1},
        PickCase{"entry cut short", tcp_text.substr(0, 30), NETADDR_TEXT, "TCP:", -1},
        PickCase{"binary spx second", binary_list({"TCP:", "SPX:"}, false), NETADDR_BINARY,
                 "SPX:", 26},
        PickCase{"binary without tag", binary_list({"TCP:", "TCP:"}, false), NETADDR_BINARY,
                 "SPX:", -1},
        PickCase{"empty", std::string(), NETADDR_BINARY, "TCP:", -1}));

}  // namespace

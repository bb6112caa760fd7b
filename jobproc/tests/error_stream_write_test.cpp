// The error-record byte stream as the job writes it for the monitors: the
// layout to the byte, the round trip through the reader, and the records
// whose values the stream cannot carry as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "jobproc/operator_prompt.h"
#include "platform/byte_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first call passes no buffer and so only returns the size. The second writes into a vector of
// that size, and the check holds both passes to the same count.
Bytes Stream(const ERRREC* r) {
  Bytes b(ERRSTREAM_Write(r, nullptr));
  EXPECT_EQ(ERRSTREAM_Write(r, b.data()), b.size());
  return b;
}

// Overwrites the fields that would differ between runs, so that the expected bytes can be written
// down as constants.
void Fixed(ERRREC* r) {
  r->sysError = 2;
  r->time = 0x01020304;
  r->address = 0x0A0B0C0D;
}

TEST(ErrorStreamWrite, EveryFieldToTheByte) {
  ERRREC* r = EH_New(0x170001, nullptr, "%c%d%h%l%g%s", 'A', -2, 0x1234, 0x11223344, 1.5, "xy");
  Fixed(r);
  r->appName = qv::mem_strdup("brastel");
  // A text goes out as a 16-bit count without the terminator, then its characters, then a zero:
  // "brastel" gives 7, 0, the seven letters, 0.
  Bytes want = {7, 0, 'b', 'r', 'a', 's', 't', 'e', 'l', 0};
  want.insert(want.end(), 12, 0);                                     // no operation id
  for (std::uint8_t b : {0x01, 0x00, 0x17, 0x00}) want.push_back(b);  // code
  for (std::uint8_t b : {0, 0, 2, 0}) want.push_back(b);              // family, errno
  // Time and address go low byte first: 0x01020304 becomes 4, 3, 2, 1.
  for (std::uint8_t b : {4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}) want.push_back(b);
  const std::string format = "%c%d%h%l%g%s";
  want.push_back(static_cast<std::uint8_t>(format.size()));
  want.push_back(0);
  want.insert(want.end(), format.begin(), format.end());
  want.push_back(0);
  want.push_back('A');                                    // c: 1 byte
  // -2 in 16 bits is 0xFFFE, hence 0xFE before 0xFF. An int argument that fits 16 bits takes two
  // bytes here, not four.
  for (std::uint8_t b : {0xFE, 0xFF}) want.push_back(b);  // d: 2 bytes
  for (std::uint8_t b : {0x34, 0x12}) want.push_back(b);  // h: 2 bytes
  for (std::uint8_t b : {0x44, 0x33, 0x22, 0x11}) want.push_back(b);
  std::uint8_t g[8];
  qv::put_le_double(g, 1.5);
  want.insert(want.end(), g, g + 8);
  // The text argument has the same shape as the name: count 2, "xy", zero. The int{} casts give
  // the braced list one element type, which the range loop needs.
  for (int b : {2, 0, int{'x'}, int{'y'}, 0}) want.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(Stream(r), want);
  EH_Delete(r);
}

TEST(ErrorStreamWrite, AnEmptyNameAndNoFormat) {
  ERRREC* r = EH_New(0x170002, nullptr, nullptr);
  const Bytes b = Stream(r);
  // An empty text is its zero count alone, without a terminator. The terms are name count,
  // operation id, code, family, errno, time, address and format count, 32 bytes in all.
  ASSERT_EQ(b.size(), 2u + 12 + 4 + 2 + 2 + 4 + 4 + 2);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[b.size() - 2], 0);
  EXPECT_EQ(b[b.size() - 1], 0);
  EH_Delete(r);
}

struct RoundTrip {
  const char* format;
  std::vector<qv::FormatArg> args;
  const char* shown;
};

TEST(ErrorStreamWrite, TheReaderGetsBackWhatIsShown) {
  const std::vector<RoundTrip> cases = {
      {"%s and %s", {"one", "two"}, "one and two"},
      {"%d", {-300}, "-300"},
      {"%d", {70000}, "70000"},    // beyond 16 bits: sent as %ld
      {"%d", {-40000}, "-40000"},  // likewise
      {"%lu items", {4000000000u}, "4000000000 items"},
      {"%c%s", {'A', "b"}, "Ab"},
      {"%g", {2.25}, "2.25"},
  };
  for (const RoundTrip& c : cases) {
    ERRREC* r = qv::eh_new_record(0x170003, nullptr, c.format, c.args);
    ASSERT_EQ(r->notPacked, 0) << c.format;
    const Bytes b = Stream(r);
    std::size_t consumed = 0;
    ERRREC* back = EH_Deserialize(b.data(), b.size(), &consumed);
    // A reader that stops short or runs past the arguments would still show the right text at
    // times, so the byte count is checked too.
    EXPECT_EQ(consumed, b.size()) << c.format;
    ASSERT_EQ(back->notPacked, 0) << c.format;
    const qv::FormatArgs args(back->packedArgs, back->packedCount);
    EXPECT_EQ(qv::format_text(back->format, args), c.shown) << c.format;
    EH_Delete(back);
    EH_Delete(r);
  }
}

TEST(ErrorStreamWrite, ARecordWithoutSlotsSendsEmptyFieldsAndIsReadNotPacked) {
  // %x leaves the record not packed, with its format and no block.
  ERRREC* r = EH_New(0x170004, nullptr, "%d and %x", 5, 6);
  ASSERT_EQ(r->notPacked, 1);
  ASSERT_EQ(r->packedArgs, nullptr);
  const Bytes b = Stream(r);
  // Name, id, code..address, format, then 2 zero bytes for %d and none for %x.
  const std::size_t head = 2 + 12 + 4 + 2 + 2 + 4 + 4;
  // The format "%d and %x" has 9 characters, so the stream is 30 + 2 + 9 + 1 + 2 = 44 bytes.
  ASSERT_EQ(b.size(), head + 2 + 9 + 1 + 2);
  EXPECT_EQ(b[b.size() - 2], 0);
  EXPECT_EQ(b[b.size() - 1], 0);
  ERRREC* back = EH_Deserialize(b.data(), b.size());
  EXPECT_EQ(back->notPacked, 1);
  EXPECT_STREQ(back->format, "%d and %x");
  EH_Delete(back);
  EH_Delete(r);
}

TEST(ErrorStreamWrite, LongTextsAreCutSoThatAStreamFitsOneMessage) {
  const std::string big(70000, 'z');
  // Uncut, the two texts alone would need 140000 bytes.
  ERRREC* r = EH_New(0x170005, nullptr, "%s%s", big, big);
  const Bytes b = Stream(r);
  EXPECT_LT(b.size() + 22, 65536u);
  ERRREC* back = EH_Deserialize(b.data(), b.size());
  ASSERT_EQ(back->notPacked, 0);
  // Equality, not an upper bound: the text must be cut exactly at the limit and no earlier.
  EXPECT_EQ(std::strlen(back->packedArgs[0].s), kErrStreamTextLimit);
  EH_Delete(back);
  EH_Delete(r);
}

}  // namespace

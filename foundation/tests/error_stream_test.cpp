/*
 * Checks how a serialized error record is read back, field by field, and how an extra-data block
 * is printed. The tests build little-endian byte streams, pass them through read() to
 * EH_Deserialize, and compare the resulting record and the consumed count; damaged streams must
 * give a record with code EH_ERR_BAD_STREAM. A parameterized suite covers how the letters of the
 * format decide which argument bytes follow. The last tests print blocks through dump() into
 * memory and compare the text, addresses included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

using qv::ErrPtr;
using Bytes = std::vector<std::uint8_t>;

// Builds streams field by field, as the peers write them.
struct Stream {
  Bytes b;
  void u8(std::uint8_t v) { b.push_back(v); }
  // The vector grows first and the address is taken afterwards, because resize may move the
  // buffer.
  void le16(std::uint16_t v) {
    b.resize(b.size() + 2);
    qv::put_le16(&b[b.size() - 2], v);
  }
  void le32(std::uint32_t v) {
    b.resize(b.size() + 4);
    qv::put_le32(&b[b.size() - 4], v);
  }
  // The length counts the characters without the closing zero: "brastel" takes 2 + 7 + 1 = 10
  // bytes. An empty text is its two length bytes alone, with no zero after them.
  void text(const std::string& t) {
    le16(static_cast<std::uint16_t>(t.size()));
    if (!t.empty()) {
      b.insert(b.end(), t.begin(), t.end());
      b.push_back(0);
    }
  }
  // Three zero bytes after the step fill the id to 12 bytes.
  void opid(std::uint32_t number, std::uint32_t fat, std::uint8_t step) {
    le32(number);
    le32(fat);
    u8(step);
    u8(0);
    u8(0);
    u8(0);
  }
  // The fixed fields after the operation id.
  void head(std::uint32_t code, std::uint16_t family, std::uint16_t sys, std::uint32_t time,
            std::uint32_t address) {
    le32(code);
    le16(family);
    le16(sys);
    le32(time);
    le32(address);
  }
};

// Packs a date and time into 32 bits, with years counted from 1980 and seconds halved, so an odd
// second is lost. 6 May 1996 14:03:08 gives 16, 5, 6, 14, 3 and 4 in their fields, which is
// 0x20A67064.
constexpr std::uint32_t fat(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
                                    minute << 5 | second / 2);
}

// A whole record: the application "brastel", job 42 of 6 May 1996
// 14:03:08 step 3, RSC-1, errno -2, time 1000, format "%lu%hu".
Bytes full_stream() {
  Stream s;
  s.text("brastel");
  s.opid(42, fat(1996, 5, 6, 14, 3, 8), 3);
  s.head(0x00150001, 0, 0xFFFE, 1000, 0xDEADBEEF);
  s.text("%lu%hu");
  s.le32(0x12345678);
  s.le16(0x8001);
  return s.b;
}

// The record of a stream given in a buffer of exactly its size, so that
// ASan sees any read past the end.
ErrPtr read(const Bytes& bytes, std::size_t* consumed = nullptr) {
  // The buffer dies when this function returns, so the texts that the tests read from the record
  // afterwards must be the record's own copies. Empty input still gets a block of one byte, but
  // the size passed on stays 0.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return ErrPtr(EH_Deserialize(exact.get(), bytes.size(), consumed));
}

TEST(DeserializeTest, ReadsEveryFieldOfAWholeStream) {
  const Bytes bytes = full_stream();
  // Adds up to 53 bytes in stream order: name, id, the five fixed fields, format, then four bytes
  // for %lu and two for %hu. A change to full_stream() must be matched here.
  ASSERT_EQ(bytes.size(), 2u + 8 + 12 + 4 + 2 + 2 + 4 + 4 + 2 + 7 + 4 + 2);
  std::size_t consumed = 0;
  ErrPtr r = read(bytes, &consumed);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_STREQ(r->appName, "brastel");
  ASSERT_NE(r->opId, nullptr);
  EXPECT_EQ(r->opId->job.number, 42u);
  EXPECT_EQ(r->opId->job.created, fat(1996, 5, 6, 14, 3, 8));
  EXPECT_EQ(r->opId->step, 3);
  char text[OPID_TEXT_SIZE];
  EXPECT_STREQ(OPID_Format(r->opId, text), "000042:050696:140308:003");
  EXPECT_EQ(r->code, 0x00150001u);
  EXPECT_EQ(r->family, 0u);
  // The two bytes 0xFFFE are read as a signed 16-bit number: 65534 - 65536 = -2.
  EXPECT_EQ(r->sysError, -2);
  EXPECT_EQ(r->time, 1000u);  // as sent, below the floor
  EXPECT_EQ(r->address, 0xDEADBEEFu);
  EXPECT_STREQ(r->format, "%lu%hu");
  EXPECT_EQ(r->notPacked, 0);
  ASSERT_EQ(r->packedCount, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(r->packedArgs[0].i), 0x12345678u);
  EXPECT_EQ(r->packedArgs[1].i, -32767);  // h is signed
  // The slot holds -32767, yet %hu prints its low 16 bits as unsigned, which brings back the 32769
  // that was sent.
  EXPECT_EQ(qv::format_text("ID: %lu TYPE: %hu", {r->packedArgs, r->packedCount}),
            "ID: 305419896 TYPE: 32769");
}

// Cuts the whole stream at each length from 0 to one byte short. The error record carries two
// numbers of its own: the offset where reading broke off, which can't exceed n, and the number of
// bytes given, which is n.
TEST(DeserializeTest, EveryTruncationIsAClearErrorNeverAReadPastTheEnd) {
  const Bytes bytes = full_stream();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Starts at a value other than 0 to prove that a refused stream writes the count rather than
    // leaving it alone.
    std::size_t consumed = 99;
    ErrPtr r = read(prefix, &consumed);
    ASSERT_EQ(r->code, EH_ERR_BAD_STREAM) << n;
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(r->notPacked, 0);
    ASSERT_EQ(r->packedCount, 2) << n;
    EXPECT_LE(static_cast<std::size_t>(r->packedArgs[0].i), n);
    EXPECT_EQ(static_cast<std::size_t>(r->packedArgs[1].i), n);
  }
}

TEST(DeserializeTest, LengthsThatRunPastTheBytesAreRefused) {
  Stream s;
  s.le16(0xFFFF);  // application name "of 65535 characters"
  s.b.resize(10, 'a');
  ErrPtr r = read(s.b);
  EXPECT_EQ(r->code, EH_ERR_BAD_STREAM);
  EXPECT_EQ(r->packedArgs[0].i, 2);  // broke at the name itself
  EXPECT_EQ(r->packedArgs[1].i, 10);

  // Here the fixed part and the format are sound, so the refusal has to come from the argument: it
  // claims 500 characters and only 6 bytes follow.
  Stream t;
  t.text("");
  t.opid(0, 0, 0);
  t.head(1, 0, 0, 0, 0);
  t.text("%s");
  t.le16(500);  // a text argument longer than what follows
  t.text("abc");
  EXPECT_EQ(read(t.b)->code, EH_ERR_BAD_STREAM);

  // A null buffer yields an error record too, not a null result, even though the size claims 100
  // bytes.
  EXPECT_EQ(ErrPtr(EH_Deserialize(nullptr, 100))->code, EH_ERR_BAD_STREAM);
}

// A format length of 0 means there is no format, and the stream ends right after it. The extra
// byte must stay unconsumed, since a caller uses the count to find where its own data goes on.
TEST(DeserializeTest, NoFormatEndsTheStreamAndLeavesTheRecordNotPacked) {
  Stream s;
  s.text("");
  s.opid(0, 0, 0);
  s.head(7, 2, 5, 315607514, 0);
  s.le16(0);
  s.u8(0xAA);  // the rest of the message, not ours
  std::size_t consumed = 0;
  ErrPtr r = read(s.b, &consumed);
  EXPECT_EQ(consumed, s.b.size() - 1);
  EXPECT_EQ(r->appName, nullptr);
  EXPECT_EQ(r->code, 7u);
  EXPECT_EQ(r->family, 2u);
  EXPECT_EQ(r->sysError, 5);
  EXPECT_EQ(r->format, nullptr);
  EXPECT_EQ(r->notPacked, 1);
  EXPECT_EQ(r->packedArgs, nullptr);
  // Twelve zero bytes: time 0 reads back as the 1980 floor, so the id stays.
  ASSERT_NE(r->opId, nullptr);
  EXPECT_EQ(r->opId->job.number, 0u);
}

TEST(DeserializeTest, OperationIdWhoseDateFallsBefore1980IsDropped) {
  Stream s;
  s.text("");
  s.opid(42, 1u << 16, 1);  // year 1980, month 0, day 1: December 1979
  s.head(1, 0, 0, 0, 0);
  s.le16(0);
  // An all-zero time keeps its id, as the test above shows; this one is not zero but lies before
  // 1980, and the id is lost.
  EXPECT_EQ(read(s.b)->opId, nullptr);
}

// One format with the raw argument bytes that follow it and the slots they must become. not_packed
// and slots are independent: a record can be marked not packed and still hold the arguments that
// were read.
struct ArgCase {
  const char* name;
  const char* format;
  Bytes fields;
  bool not_packed;
  std::vector<qv::FormatArg> slots;
};

class ArgumentFieldTest : public ::testing::TestWithParam<ArgCase> {};

// Puts the smallest valid record in front of the case's format and bytes. Consuming exactly the
// whole stream proves that each conversion took the right number of bytes; a wrong width would
// also shift the arguments after it.
TEST_P(ArgumentFieldTest, FieldsBecomeSlots) {
  const ArgCase& c = GetParam();
  Stream s;
  s.text("");
  s.opid(0, 0, 0);
  s.head(1, 0, 0, 0, 0);
  s.text(c.format);
  s.b.insert(s.b.end(), c.fields.begin(), c.fields.end());
  std::size_t consumed = 0;
  ErrPtr r = read(s.b, &consumed);
  ASSERT_NE(r->code, EH_ERR_BAD_STREAM);
  EXPECT_EQ(consumed, s.b.size());
  EXPECT_STREQ(r->format, c.format);
  EXPECT_EQ(r->notPacked, c.not_packed ? 1 : 0);
  ASSERT_EQ(r->packedCount, c.slots.size());
  for (std::size_t i = 0; i < c.slots.size(); ++i) {
    const qv::FormatArg& got = r->packedArgs[i];
    const qv::FormatArg& want = c.slots[i];
    // The kind is settled first, because it decides which member of the slot is compared below.
    ASSERT_EQ(got.kind, want.kind) << i;
    if (want.kind == qv::ArgKind::kText)
      EXPECT_STREQ(got.s, want.s) << i;
    else if (want.kind == qv::ArgKind::kDouble)
      EXPECT_EQ(got.g, want.g) << i;
    else
      EXPECT_EQ(got.i, want.i) << i;
  }
}

Bytes double_bytes(double v) {
  Bytes b(8);
  qv::put_le_double(b.data(), v);
  return b;
}

// Fields carry no type of their own, so the letter right after a percent sign decides the width.
// In "%x%d" the x takes no bytes, and 5, 0 goes to the d. In "100%%d" the second percent sign is
// no known letter, but the search resumes at it and finds "%d", which reads 9. Both records are
// marked not packed. An 0xC8 read as a signed char is 200 - 256 = -56.
INSTANTIATE_TEST_SUITE_P(
    Fields, ArgumentFieldTest,
    ::testing::Values(
        ArgCase{"CharThenText", "%c%s", {'A', 1, 0, 'x', 0}, false, {65, "x"}},
        ArgCase{"EmptyTextIsABlank", "%s", {0, 0}, false, {" "}},
        // A d travels as its low 16 bits: 70000 arrives as 4464.
        ArgCase{"DTravelsAsItsLow16Bits", "%d", {0x70, 0x11}, false, {4464}},
        ArgCase{"DIsSigned", "%d", {0xFF, 0xFF}, false, {-1}},
        ArgCase{"CIsSigned", "%c", {0xC8}, false, {-56}},
        ArgCase{
            "LIsFourBytes", "%ld", {1, 2, 3, 0x84}, false, {static_cast<std::int32_t>(0x84030201)}},
        ArgCase{"GIsEightBytes", "%g", double_bytes(2.5), false, {2.5}},
        ArgCase{"OtherLettersHaveNoField", "%x%d", {5, 0}, true, {5}},
        ArgCase{"DoubledPercent", "100%%d", {9, 0}, true, {9}},
        ArgCase{"LonePercentAtEnd", "abc%", {}, true, {}},
        ArgCase{"NoConversions", "plain", {}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- dump

std::string dump(const EH_EXTRA_DATA& block) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  EH_DumpExtraData(&block, f);
  // Closing the stream flushes it and makes text and size final, so it has to come before they are
  // read. The buffer then belongs to the caller, who frees it.
  std::fclose(f);
  std::string out(text, size);
  std::free(text);
  return out;
}

// Sixteen uppercase digits with leading zeros, to match the form the dump prints.
std::string address(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%016llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return b;
}

// The header gives the block's true address, while each line starts at a multiple of 16; the
// alignment of area makes that multiple area itself. Every byte takes three columns, so the blanks
// are 3 * 3 = 9 spaces before the block and 9 * 3 = 27 after it.
TEST(DumpExtraDataTest, HexLinesOfSixteenFromTheRoundedAddress) {
  alignas(16) static std::uint8_t area[48];
  for (int i = 0; i < 48; ++i) area[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The block is 20 bytes from area + 3: the first line shows three blanks
  // before it, the second nine after it.
  EH_EXTRA_DATA block;
  EH_InitExtraData(&block, area + 3, 20);
  std::string expected = "\n    Starting Address = " + address(area + 3) + "     Length = 0x14";
  expected += "\n    " + address(area) + "  " + std::string(9, ' ');
  for (int i = 3; i < 16; ++i) expected += qv::format("%2.2X ", area[i]);
  expected += "\n    " + address(area + 16) + "  ";
  for (int i = 16; i < 23; ++i) expected += qv::format("%2.2X ", area[i]);
  expected += std::string(9 * 3, ' ');
  EXPECT_EQ(dump(block), expected);
}

// Character dumps keep the header and the three-column grid, so 2 characters leave 14 blank cells.
// The text kind prints neither header nor addresses, and stops at the block's length.
TEST(DumpExtraDataTest, CharactersAndTexts) {
  alignas(16) static char area[16] = "ABCDEFGHIJKLMNO";
  EH_EXTRA_DATA block;
  EH_InitExtraData(&block, area, 2);
  block.dumpKind = EH_DUMP_CHARS;
  EXPECT_EQ(dump(block), "\n    Starting Address = " + address(area) + "     Length = 0x2" +
                             "\n    " + address(area) + "  A  B  " + std::string(14 * 3, ' '));
  block.dumpKind = EH_DUMP_TEXT;
  block.length = 5;  // no terminator inside the block: never read past it
  EXPECT_EQ(dump(block), "\n    ABCDE");
}

// The block holds a copy, so the address expected is block->data and not that of the literal. A
// block made by EH_NewExtraData has to be given back with EH_DeleteExtraData.
TEST(DumpExtraDataTest, AnOwnedCopyIsDumpedFromItsOwnAddress) {
  EH_EXTRA_DATA* block = EH_NewExtraData("xyz", 3);
  const std::string out = dump(*block);
  EXPECT_NE(out.find("Starting Address = " + address(block->data) + "     Length = 0x3"),
            std::string::npos);
  EXPECT_NE(out.find("78 79 7A "), std::string::npos);
  EH_DeleteExtraData(block);
}

}  // namespace

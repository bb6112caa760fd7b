/*
 * Checks the field codec from both sides: a table of byte strings drives the parser, and the put
 * functions are compared with expected bytes or parsed back. The put tests share one cursor and
 * remaining count across calls, so each call also depends on the one before having advanced them
 * correctly.
 */
#include "platform/sidf/sidf_field.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ParseCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::int32_t code;
  std::uint32_t id;
  std::uint64_t size;
  std::uint64_t total;
  std::uint64_t missing;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesIdSizeAndLength) {
  const ParseCase& c = GetParam();
  SMDF_FIELD f;
  ASSERT_EQ(SMDF_ParseField(c.bytes.data(), c.bytes.size(), &f), c.code) << c.what;
  // After an error code the field's contents are not compared, so the zeros in the failing rows
  // are placeholders.
  if (c.code != 0) return;
  EXPECT_EQ(f.id, c.id) << c.what;
  EXPECT_EQ(f.size, c.size) << c.what;
  EXPECT_EQ(f.total, c.total) << c.what;
  EXPECT_EQ(f.missing, c.missing) << c.what;
}

// The counts follow from the header bytes. In 12 81 00 01 'a', 0x81 announces 1 << 1 = 2 count
// bytes, 0x0100 = 256; the header takes 4 bytes and one value byte is present, so total is 5 and
// missing 255. For C0 00 60 the last byte gives 1 << 0 = 1 value byte, and the trailing 07 is left
// out of total.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTable,
    ::testing::Values(
        ParseCase{"1-byte id, plain size", {0x10, 0x02, 0xA5, 0x5A}, 0, 0x10, 2, 4, 0},
        ParseCase{"padding is skipped", {0, 0, 0x10, 0x02, 0xA5, 0x5A}, 0, 0x10, 2, 6, 0},
        ParseCase{"only padding", {0, 0, 0}, SMDF_ERR_INCOMPLETE, 0, 0, 0, 0},
        ParseCase{"3-byte id 81 EF FC, not fixed", {0x81, 0xEF, 0xFC, 0x00}, 0, 0x81EFFC, 0, 4, 0},
        ParseCase{"2-byte id", {0x81, 0x15, 0xC1}, 0, 0x8115, 1, 3, 0},
        ParseCase{"4-byte id", {0xC0, 0x00, 0xF0, 0x00, 0x01}, 0, 0xC000F000, 1, 5, 0},
        ParseCase{"3-byte id C0 00 60 with bit 0x400000: fixed, 1 byte",
                  {0xC0, 0x00, 0x60, 0x01, 0x07},
                  0,
                  0xC00060,
                  1,
                  4,
                  0},
        ParseCase{"id cut off", {0x81}, SMDF_ERR_INCOMPLETE, 0, 0, 0, 0},
        ParseCase{
            "fixed 1-byte id 0x62: 4 bytes, no size byte", {0x62, 1, 2, 3, 4}, 0, 0x62, 4, 5, 0},
        ParseCase{"fixed 0x64: 16 bytes", std::vector<std::uint8_t>(17, 0x64), 0, 0x64, 16, 17, 0},
        ParseCase{
            "fixed 3-byte 0x81F2F7: 4 bytes", {0x81, 0xF2, 0xF7, 1, 2, 3, 4}, 0, 0x81F2F7, 4, 7, 0},
        ParseCase{
            "counted 81 00 01 gives 256", {0x12, 0x81, 0x00, 0x01, 'a'}, 0, 0x12, 256, 5, 255},
        ParseCase{"counted 8 bytes",
                  {0x12, 0x83, 1, 0, 0, 0, 1, 0, 0, 0},
                  0,
                  0x12,
                  0x100000001ull,
                  10,
                  0x100000001ull},
        ParseCase{"count cut off", {0x12, 0x82, 1, 0}, SMDF_ERR_INCOMPLETE, 0, 0, 0, 0},
        ParseCase{"flag form", {0x14, 0xC1}, 0, 0x14, 1, 2, 0},
        ParseCase{"no size byte", {0x12}, SMDF_ERR_INCOMPLETE, 0, 0, 0, 0},
        ParseCase{"value missing", {0x12, 0x05, 'a', 'b'}, 0, 0x12, 5, 4, 3}));

TEST(SidfPut, FlagAndSyncForms) {
  std::uint8_t buf[64];
  std::uint8_t* cur = buf;
  std::size_t room = sizeof buf;
  EXPECT_EQ(SMDF_PutField(&cur, &room, 20, 0, nullptr), 2u);
  EXPECT_EQ(buf[0], 0x14);
  EXPECT_EQ(buf[1], 0xC1);
  EXPECT_EQ(SMDF_PutSyncField(&cur, &room, 0x10), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(buf + 2, buf + 6),
            (std::vector<std::uint8_t>{0x10, 0x02, 0xA5, 0x5A}));
  std::uint8_t attr = 5;
  // With size 0 a non-null value supplies the flag bits: 5 gives 0xC0 | 5 = 0xC5, while the null
  // pointer above gave 0xC1. Id 0x81EFFC below gets a plain zero size byte instead.
  EXPECT_EQ(SMDF_PutField(&cur, &room, 41, 0, &attr), 2u);
  EXPECT_EQ(buf[7], 0xC5);
  EXPECT_EQ(SMDF_PutField(&cur, &room, 0x81EFFC, 0, nullptr), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(buf + 8, buf + 12),
            (std::vector<std::uint8_t>{0x81, 0xEF, 0xFC, 0x00}));
  EXPECT_EQ(room, sizeof buf - 12);
}

TEST(SidfPut, CountedSizesRoundTrip) {
  // The sizes sit on both sides of the limits: 127 is the last plain size byte, 255 the last
  // one-byte count, and 70000 needs more than two count bytes.
  for (std::size_t size : {std::size_t{127}, std::size_t{128}, std::size_t{255}, std::size_t{256},
                           std::size_t{70000}}) {
    // The 16 spare bytes cover the longest header here, a 3-byte id, the form byte and up to 8
    // count bytes.
    std::vector<std::uint8_t> value(size, 0x33), out(size + 16);
    std::uint8_t* cur = out.data();
    std::size_t room = out.size();
    std::size_t n = SMDF_PutField(&cur, &room, 0x81EFF0, size, value.data());
    ASSERT_GT(n, size) << size;
    SMDF_FIELD f;
    ASSERT_EQ(SMDF_ParseField(out.data(), n, &f), 0);
    EXPECT_EQ(f.id, 0x81EFF0u);
    EXPECT_EQ(f.size, size);
    EXPECT_EQ(f.total, n);
    EXPECT_EQ(f.missing, 0u);
  }
}

TEST(SidfPut, NoRoomWritesNothing) {
  std::uint8_t buf[8] = {};
  std::uint8_t* cur = buf;
  std::size_t room = sizeof buf;
  // The text alone has 15 bytes against 8 of room, so the put must return 0 and leave cursor and
  // room as they were.
  EXPECT_EQ(SMDF_PutStringField(&cur, &room, 0x12, "too long for it"), 0u);
  EXPECT_EQ(cur, buf);
  EXPECT_EQ(room, sizeof buf);
}

TEST(SidfValues, SmallValueAndSubtract) {
  std::uint8_t b[4] = {0xFE, 0xFF, 0, 0};
  std::uint32_t v = 0;
  EXPECT_EQ(SMDF_SmallValue(2, b, &v), 0);
  EXPECT_EQ(v, 0xFFFFFFFEu);
  EXPECT_EQ(SMDF_SmallValue(8, b, &v), SMDF_ERR_TOO_LARGE);
  std::uint32_t lo = 5, hi = 1;
  // 0x1_00000005 - 6 borrows from the high word and leaves 0xFFFFFFFF. The next call brings the
  // pair to exactly zero, which is allowed, and taking 1 more is refused.
  EXPECT_EQ(SMDF_Subtract64(&lo, &hi, 6), 0);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  EXPECT_EQ(hi, 0u);
  EXPECT_EQ(SMDF_Subtract64(&lo, &hi, 0xFFFFFFFFu), 0);
  EXPECT_EQ(SMDF_Subtract64(&lo, &hi, 1), SMDF_ERR_INCOMPLETE);
}

}  // namespace

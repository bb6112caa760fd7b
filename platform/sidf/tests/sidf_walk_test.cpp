// The SIDF walker and the time puts.
#include "platform/sidf/sidf_walk.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the callbacks record and how collect is to end a walk. The defaults are harmless: even if
// id 0 matched stop_on, stop_with 0 means continue.
struct Seen {
  std::vector<std::uint32_t> ids;
  std::uint32_t stop_on = 0;
  int stop_with = 0;
};

// The id is recorded before the stop is set, so a field that ends the walk is still listed,
// whether or not it is consumed.
std::int32_t collect(void* data, void*, const SMDF_FIELD* f, int* stop) {
  auto* s = static_cast<Seen*>(data);
  s->ids.push_back(f->id);
  if (f->id == s->stop_on) *stop = s->stop_with;
  return 0;
}

// Fails with -0x1234 at field 0x12.
std::int32_t fail_at_0x12(void* data, void*, const SMDF_FIELD* f, int*) {
  static_cast<Seen*>(data)->ids.push_back(f->id);
  return f->id == 0x12 ? -0x1234 : 0;
}

}  // namespace

TEST(SidfWalk, CutOffLastFieldIsAnSmsCodeAfterWhatWasConsumed) {
  // The second field declares 5 value bytes but only 2 follow. The walk fails before calling the
  // callback, so consumed stays at the 4 bytes of the first field and 0x12 is not recorded.
  Bytes b = {0x10, 0x02, 0xA5, 0x5A, 0x12, 0x05, 'a', 'b'};
  Seen seen;
  std::size_t consumed = 0;
  EXPECT_EQ(SMDFGetNextField(b.data(), b.size(), false, collect, &seen, nullptr, &consumed),
            SMDF_ERR_INCOMPLETE);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{0x10}));
}

TEST(SidfWalk, CallbackCodeEndsTheWalkBeforeItsField) {
  Bytes b = {0x10, 0x02, 0xA5, 0x5A, 0x12, 0x01, 7, 0x13, 0x00};
  Seen seen;
  std::size_t consumed = 0;
  EXPECT_EQ(SMDFGetNextField(b.data(), b.size(), false, fail_at_0x12, &seen, nullptr, &consumed),
            -0x1234);
  // Field 0x12 was seen but its code stopped the walk before the position moved, hence two ids and
  // only 4 bytes.
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{0x10, 0x12}));
}

TEST(SidfWalk, RepeatFlagStopsAfterTheSecondFirstId) {
  // The fields take 6, 8 and 4 bytes, which makes 18. The repeat matches by id alone, as its size
  // is 0 and not 2, and it is consumed without reaching the callback. Reading on would fail: 0x55
  // is a fixed-size id that wants 1 << 5 = 32 value bytes.
  Bytes b = {0x80, 0x80, 0x10, 0x02, 0xA5, 0x5A, 0x80, 0x80, 0x14, 0x04,
             1,    2,    3,    4,    0x80, 0x80, 0x10, 0x00, 0x55, 0x55};
  Seen seen;
  std::size_t consumed = 0;
  ASSERT_EQ(SMDFGetNextField(b.data(), b.size(), true, collect, &seen, nullptr, &consumed), 0);
  EXPECT_EQ(consumed, 18u);
  EXPECT_EQ(seen.ids, (std::vector<std::uint32_t>{0x808010, 0x808014}));
}

TEST(SidfWalk, CallbackStops) {
  Bytes b = {0x10, 0x02, 0xA5, 0x5A, 0x12, 0x01, 7, 0x13, 0x00};
  for (int stop : {1, 2}) {
    Seen seen{{}, 0x12, stop};
    std::size_t consumed = 0;
    ASSERT_EQ(SMDFGetNextField(b.data(), b.size(), false, collect, &seen, nullptr, &consumed), 0);
    // The first field is 4 bytes and the second 3: stop 1 leaves the second unconsumed, stop 2
    // counts it.
    EXPECT_EQ(consumed, stop == 1 ? 4u : 7u) << stop;
    EXPECT_EQ(seen.ids.size(), 2u);
  }
}

TEST(SidfPutTime, DosAndEcmaForms) {
  // 1996-05-06 14:03:08 as a DOS date and time and as the 12 bytes of an
  // ECMA-167 timestamp.
  const std::uint32_t dos = 0x20A67064u;
  // The year is little-endian: CC 07 is 0x07CC, 1996. The DOS date word packs the same day as
  // (1996 - 1980) << 9 | 5 << 5 | 6 = 0x20A6.
  const std::uint8_t ecma[SMDF_ECMA_TIMESTAMP_SIZE] = {0x3C, 0x10, 0xCC, 0x07, 5, 6,
                                                       14,   3,    8,    0,    0, 0};
  Bytes out(64);
  std::uint8_t* cursor = out.data();
  std::size_t remaining = out.size();
  EXPECT_EQ(SMDF_PutDosTimeField(&cursor, &remaining, 0x81F2F7, dos), 7u);  // fixed 4 bytes
  // 84 is 0x54: bit 0x40 is set and the low nibble 4 gives 1 << 4 = 16 value bytes, so 17 with the
  // id and no size byte.
  EXPECT_EQ(SMDF_PutTimeField(&cursor, &remaining, 84, ecma), 17u);  // id 84 is fixed 16 bytes
  SMDF_FIELD f;
  ASSERT_EQ(SMDF_ParseField(out.data(), 7, &f), 0);
  EXPECT_EQ(f.id, 0x81F2F7u);
  EXPECT_EQ(Bytes(f.value, f.value + 4), (Bytes{0x64, 0x70, 0xA6, 0x20}));
  ASSERT_EQ(SMDF_ParseField(out.data() + 7, 17, &f), 0);
  EXPECT_EQ(f.id, 84u);
  EXPECT_EQ(f.size, 16u);
  EXPECT_EQ(Bytes(f.value, f.value + 12), Bytes(ecma, ecma + 12));
  EXPECT_EQ(Bytes(f.value + 12, f.value + 16), Bytes(4, 0));
  // No room: nothing written.
  std::uint8_t small[10];
  cursor = small;
  remaining = sizeof small;
  // The field needs 17 bytes and only 10 are there.
  EXPECT_EQ(SMDF_PutTimeField(&cursor, &remaining, 84, ecma), 0u);
  EXPECT_EQ(remaining, sizeof small);
}

TEST(SidfValues, FieldValueOfEverySizeReadsOnlyItsBytes) {
  struct Case {
    std::uint64_t size;
    Bytes value;
    std::int32_t want;
  };
  // Only size 1 is sign-extended: FE gives -2, but FE FF gives 0xFFFE. Size 8 yields its first
  // four bytes, so the 9s must not show.
  const Case cases[] = {
      {0, {}, 0},
      {1, {0xFE}, -2},
      {2, {0xFE, 0xFF}, 0xFFFE},
      {3, {0x01, 0x02, 0x83}, 0x830201},
      {4, {0x01, 0x02, 0x03, 0x84}, static_cast<std::int32_t>(0x84030201u)},
      {8, {1, 0, 0, 0, 9, 9, 9, 9}, 1},
  };
  for (const Case& c : cases) {
    // With no spare bytes after the value, a memory checker can catch a read of a fourth byte for
    // size 3.
    Bytes exact = c.value;  // exactly the value's bytes on the heap
    SMDF_FIELD f;
    f.size = c.size;
    f.value = exact.empty() ? nullptr : exact.data();
    EXPECT_EQ(SMDF_FieldValue(&f), c.want) << c.size;
  }
}

TEST(SidfValues, UnsignedValuesOfTheFourSizesAndNoOther) {
  struct Case {
    std::uint64_t size;
    Bytes value;
    bool ok;
    std::uint64_t want;
  };
  const Case cases[] = {
      {0, {}, false, 0},
      {1, {0xFE}, true, 0xFE},  // not sign-extended
      {2, {0xFE, 0xFF}, true, 0xFFFE},
      {3, {0x01, 0x02, 0x83}, false, 0},
      {4, {0x01, 0x02, 0x03, 0x84}, true, 0x84030201u},
      {8, {1, 2, 3, 4, 5, 6, 7, 0x88}, true, 0x8807060504030201ull},
      {16, Bytes(16, 1), false, 0},
  };
  for (const Case& c : cases) {
    Bytes exact = c.value;
    SMDF_FIELD f;
    f.size = c.size;
    f.value = exact.empty() ? nullptr : exact.data();
    // Starting from 99 shows that a refused size really sets the output to 0 and does not merely
    // leave it alone.
    std::uint64_t got = 99;
    EXPECT_EQ(SMDF_UnsignedValue(&f, &got), c.ok) << c.size;
    EXPECT_EQ(got, c.want) << c.size;
  }
}

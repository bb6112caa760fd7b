/*
 * Checks tape addresses byte by byte, then the filling of a drive pool from a fake adapter. The
 * address tests build TADs with two helpers, one for 4-byte block numbers and one for raw bytes,
 * and compare layout, padding and ordering. The pool tests give the fake adapter INQUIRY data, run
 * TDP_AddAll against a small device table and count how often its constructor runs. That count is
 * a global, so the fixture resets it before each test.
 */
#include "scsi/tape_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scsi/tape_pool.h"
#include "scsi/tests/fake_port_support.h"

namespace {

// The 0x77 fill marks the bytes that TAD_LoadBinary does not write; without it the layout test
// could not tell untouched bytes from cleared ones.
TAD binary(int partition, std::uint32_t block) {
  TAD a;
  std::memset(&a, 0x77, sizeof a);
  TAD_LoadBinary(&a, partition, block, 4);
  return a;
}

TAD bytes(int partition, std::vector<std::uint8_t> b) {
  TAD a;
  TAD_Load(&a, partition, static_cast<int>(b.size()), b.data());
  return a;
}

TEST(TapeAddress, LayoutIsFourteenBytes) {
  TAD a = binary(3, 0x01020304);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&a);
  EXPECT_EQ(sizeof a, 14u);
  EXPECT_EQ(raw[0], 3);
  EXPECT_EQ(raw[1], 4);
  EXPECT_EQ(raw[4], 0x04);  // native little-endian block number
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[8], 0x77);  // LoadBinary leaves the other six bytes alone
}

TEST(TapeAddress, LoadClearsShortAddressesAndCutsLongOnes) {
  TAD a;
  // Stale 0xEE bytes make the clearing visible: after a 3-byte load, address bytes 3 to 9 must
  // read 0.
  std::memset(&a, 0xEE, sizeof a);
  const std::uint8_t three[] = {1, 2, 3};
  TAD_Load(&a, 0, 3, three);
  const std::uint8_t expect[10] = {1, 2, 3};
  EXPECT_EQ(std::memcmp(a.address, expect, 10), 0);
  std::uint8_t twelve[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  TAD_Load(&a, 0, 12, twelve);
  EXPECT_EQ(a.length, 10);
}

TEST(TapeAddress, UnloadPadsWithZeros) {
  const TAD a = binary(0, 0x0A0B0C0D);
  std::uint8_t out[8];
  std::memset(out, 0xFF, sizeof out);
  TAD_Unload(&a, out, 8);
  const std::uint8_t expect[8] = {0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out, expect, 8), 0);
  // With room for fewer bytes than the address holds, the first ones are copied: 2 of 4 gives 0D
  // 0C.
  std::uint8_t two[2];
  TAD_Unload(&a, two, 2);
  EXPECT_EQ(two[0], 0x0D);
  EXPECT_EQ(two[1], 0x0C);
}

struct CompareCase {
  TAD a, b;
  int sign;
};
class TapeAddressCompare : public ::testing::TestWithParam<CompareCase> {};
TEST_P(TapeAddressCompare, OrdersPartitionsThenAddresses) {
  const int r = TAD_Compare(&GetParam().a, &GetParam().b);
  // Reduces the result to -1, 0 or 1, so that TAD_Compare may return a value of any size.
  EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}
// Partitions compare unsigned: 1 stands before 255 whatever the blocks. Four-byte addresses
// compare as signed numbers, so 16 precedes 512 although its first stored byte is larger, and
// 0x80000000 precedes 5. In ten-byte addresses the first differing byte decides: the 1 at index 5
// outweighs the later 9s.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapeAddressCompare,
    ::testing::Values(CompareCase{binary(1, 5000), binary(255, 0), -1},
                      CompareCase{binary(255, 0), binary(1, 5000), 1},
                      CompareCase{binary(0, 16), binary(0, 512), -1},
                      CompareCase{binary(0, 512), binary(0, 16), 1},
                      CompareCase{binary(0, 512), binary(0, 512), 0},
                      CompareCase{binary(0, 0x80000000u), binary(0, 5), -1},
                      CompareCase{bytes(0, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}),
                                  bytes(0, {0, 0, 0, 0, 0, 0, 9, 9, 9, 9}), 1},
                      CompareCase{bytes(0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                  bytes(0, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -1},
                      CompareCase{bytes(2, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}),
                                  bytes(2, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}), 0}));

// ---- drive pools ---------------------------------------------------------

using kestrin_test::inquiry_data;

int g_constructed = 0;
SDEV* counted_drive(int target, int lun, SHA* adapter) {
  ++g_constructed;
  return TDRVexb8200_New(target, lun, adapter);
}
SDEV* no_drive(int, int, SHA*) { return nullptr; }

// The first matching row wins, so the NODRIVE row has to stand before the one that takes the other
// tape drives.
constexpr SUPPORTED_DEVICE kPoolTable[] = {
    qv::kestrin::device_row("NODRIVE", "", nullptr, no_drive),
    qv::kestrin::device_row("", "", nullptr, counted_drive),
    qv::kestrin::end_row(),
};

struct PoolFixture : kestrin_test::FakeAdapterFixture {
  void SetUp() override {
    g_constructed = 0;
    FakeAdapterFixture::SetUp();
  }
};

// Of four devices, targets 1 and 3 enter the pool. Target 4 has device type 8, and target 5 gets a
// null from its constructor, which is skipped without an error.
TEST_F(PoolFixture, AddAllKeepsSequentialDevicesOnceEach) {
  scope.adapter().device(1, 0).inquiry = inquiry_data(1, "TAPES", "ONE", "0001");
  scope.adapter().device(3, 0).inquiry = inquiry_data(1, "TAPES", "TWO", "0001");
  scope.adapter().device(4, 0).inquiry = inquiry_data(8, "CHANGERS", "C", "0001");
  scope.adapter().device(5, 0).inquiry = inquiry_data(1, "NODRIVE", "X", "0001");
  TDP* pool = TDP_New();
  EXPECT_EQ(pool->limit, CL_NO_LIMIT);
  EXPECT_EQ(TDP_AddAll(pool, kPoolTable, sha), 0u);
  EXPECT_EQ(pool->count, 2u);
  // A second pass finds both locations already in the pool: g_constructed stays at 2, so no
  // duplicate is even built.
  EXPECT_EQ(TDP_AddAll(pool, kPoolTable, sha), 0u);
  EXPECT_EQ(pool->count, 2u);
  EXPECT_EQ(g_constructed, 2);
  TDRV* first = nullptr;
  ASSERT_EQ(CL_Get(pool, 0, &first), nullptr);
  EXPECT_TRUE(SDEV_IsLocatedAt(first, 1, 0, sha));
  TDP_Delete(pool);
}

TEST_F(PoolFixture, AdapterWithoutMatchingDevicesLeavesThePoolEmpty) {
  TDP* pool = TDP_New();
  EXPECT_EQ(TDP_AddAll(pool, kPoolTable, sha), SHA_ERR_NO_MATCH);
  EXPECT_EQ(pool->count, 0u);
  TDP_Delete(pool);
}

}  // namespace

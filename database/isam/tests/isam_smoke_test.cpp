/*
 * Inserts 2000 scattered four-byte keys into a fresh index, then finds each again by the number
 * stored with it; 100003 is prime, so no key repeats: i = 13 gives 102947 - 100003 = 2944.
 */
#include <gtest/gtest.h>

#include "database/isam/isam.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

TEST(IsamSmoke, CreateInsertFind) {
  qv::testing::ScopedHome home;
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  std::string ix = home.sub("a.idx");
  ASSERT_EQ(CT_CreateIndexFile(0, ix.c_str(), 4, 0, 0, 0, 1048, 0x13 & ~0x10), 0);
  for (std::uint32_t i = 1; i <= 2000; ++i) {
    std::uint8_t k[4];
    qv::put_be32(k, i * 7919 % 100003);
    ASSERT_EQ(CT_AddKey(0, k, i, 0), 0) << i;
  }
  for (std::uint32_t i = 1; i <= 2000; ++i) {
    std::uint8_t k[4];
    qv::put_be32(k, i * 7919 % 100003);
    ASSERT_EQ(CT_FindKey(0, k), i);
  }
  EXPECT_EQ(CT_CloseFile(0), 0);
  CT_Free();
}

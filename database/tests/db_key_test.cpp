/*
 * Drives DBKEY objects against the indexes of the fixture's database and checks the stored bytes,
 * their order, the type predicates and the state a key is left in. A test gets its key from the
 * fixture, fills data and position, adds it, and reads the index back with walk, which steps the
 * same key object through the entries. The key functions return an ERRREC chain, null on success,
 * and consume reduces that chain to a code that is 0 for success. Two tests need no stored
 * entries: one tabulates the predicates, the other checks the byte layout on a key without a
 * database.
 */
#include "database/db_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/tests/record_support.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::kDupKey;
using qv::testing::kNameKey;
using qv::testing::kTypedKey;
using qv::testing::kUniqueKey;

class Keys : public qv::testing::RecordDatabase {
 protected:
  // The last two arguments of DBKEY_New are the write-zeros and the allow-duplicates flags, so the
  // kDupKey index alone gets duplicates here. A number without a case of its own falls to the
  // typed key.
  DBKEY* key(int number) {
    switch (number) {
      case kUniqueKey:
        return keep(DBKEY_New(db_, kUniqueKey, 4, false, false));
      case kDupKey:
        return keep(DBKEY_New(db_, kDupKey, 2, false, true));
      case kNameKey:
        return keep(DBKEY_New(db_, kNameKey, 8, false, false));
      default:
        return keep(DBKEY_New(db_, kTypedKey, 4, false, false));
    }
  }
  DBKEY* keep(DBKEY* k) {
    // The fixture owns the key from here on and frees it in TearDown; a test that freed it too
    // would free it twice.
    keys_.emplace_back(k);
    return k;
  }
  void TearDown() override {
    // The keys were made on db_, so they go before the base fixture's own teardown.
    for (DBKEY* k : keys_) DBKEY_Free(k);
    RecordDatabase::TearDown();
  }
  // Adds a key of a 32-bit number, filled in the machine's order and swapped.
  void add_number(DBKEY* k, std::uint32_t value, std::uint32_t position) {
    std::memcpy(k->data, &value, 4);
    // On a little-endian machine 65536 is copied as 00 00 01 00 and becomes 00 01 00 00, the form
    // the index compares byte by byte.
    DBKEY_Swap(k);
    k->position = position;
    // DBKEY_Add does nothing for a key already marked as stored, and the previous add left that
    // mark, so reusing the object needs it cleared.
    k->isInDb = false;
    ASSERT_EQ(consume(DBKEY_Add(k)), 0u);
  }
  // Every key of the index in order, as its bytes (suffix included).
  std::vector<std::vector<std::uint8_t>> walk(DBKEY* k, bool reverse = false) {
    std::vector<std::vector<std::uint8_t>> out;
    // An index with duplicates holds four more bytes per entry, the position, so a kDupKey entry
    // is 2 + 4 = 6 bytes.
    const std::size_t n = k->keyLength + (k->allowsDups ? 4 : 0);
    ERRREC* err = reverse ? DBKEY_Last(k) : DBKEY_First(k);
    while (!err) {
      out.emplace_back(k->data, k->data + n);
      err = reverse ? DBKEY_Prev(k) : DBKEY_Next(k);
    }
    // The loop stops at any error; this check keeps a real failure from passing as the end of the
    // index.
    EXPECT_EQ(consume(err), DB_ERR_NOT_FOUND);
    return out;
  }

  std::vector<DBKEY*> keys_;
};

std::vector<std::uint8_t> be32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  qv::put_be32(b.data(), v);
  return b;
}

// The values are picked so that byte order matters: stored little-endian, they would come out as
// 65536, 256, 1, 2.
TEST_F(Keys, NumericKeysAreStoredBigEndianAndSortByValue) {
  DBKEY* k = key(kUniqueKey);
  add_number(k, 65536, 16);
  add_number(k, 2, 32);
  add_number(k, 256, 48);
  add_number(k, 1, 64);
  EXPECT_EQ(walk(k),
            (std::vector<std::vector<std::uint8_t>>{be32(1), be32(2), be32(256), be32(65536)}));
  EXPECT_EQ(walk(k, true),
            (std::vector<std::vector<std::uint8_t>>{be32(65536), be32(256), be32(2), be32(1)}));
}

TEST_F(Keys, DuplicateKeysCarryTheirPositionBigEndianAndSortByIt) {
  DBKEY* k = key(kDupKey);
  // Compared as little-endian bytes these positions would sort 0x10000, 0x300, 0x1FF, the reverse
  // of what is expected below.
  for (std::uint32_t position : {0x300u, 0x1FFu, 0x10000u}) {
    qv::put_be16(k->data, 7);
    k->position = position;
    k->isInDb = false;
    ASSERT_EQ(consume(DBKEY_Add(k)), 0u);
  }
  qv::put_be16(k->data, 6);
  // The position is larger than 0x1FF and 0x300, yet the entry must come first, because the value
  // 6 is compared before the suffix.
  k->position = 0x5000;
  k->isInDb = false;
  ASSERT_EQ(consume(DBKEY_Add(k)), 0u);
  auto entry = [](std::uint16_t v, std::uint32_t p) {
    std::vector<std::uint8_t> b(6);
    qv::put_be16(b.data(), v);
    qv::put_be32(b.data() + 2, p);
    return b;
  };
  EXPECT_EQ(walk(k), (std::vector<std::vector<std::uint8_t>>{entry(6, 0x5000), entry(7, 0x1FF),
                                                             entry(7, 0x300), entry(7, 0x10000)}));

  // An exact find gives the first entry of the value with its own position.
  qv::put_be16(k->data, 7);
  // Zeroed so that the 0x1FF checked below can have come only from the entry found.
  k->position = 0;
  ASSERT_EQ(consume(DBKEY_Find(k)), 0u);
  EXPECT_EQ(k->position, 0x1FFu);
  EXPECT_EQ(qv::dbkey_suffix(k), 0x1FFu);
  EXPECT_TRUE(k->isInDb);
}

TEST_F(Keys, TypedKeysSortByTheirBigEndianTypeFirst) {
  DBKEY* k = key(kTypedKey);
  auto typed = [](std::uint16_t type, std::uint16_t rest) {
    std::vector<std::uint8_t> b(4);
    qv::dbkey_set_type(b.data(), type);
    qv::put_be16(b.data() + 2, rest);
    return b;
  };
  std::uint32_t position = 16;
  // Type 0x100 is stored as 01 00 and sorts after type 2, stored as 00 02; in little-endian form
  // it would be 00 01 and come first.
  for (auto [type, rest] :
       {std::pair{0x100, 1}, std::pair{2, 9}, std::pair{1, 0x200}, std::pair{2, 1}}) {
    const auto bytes = typed(static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(rest));
    std::memcpy(k->data, bytes.data(), 4);
    k->position = position;
    position += 16;
    k->isInDb = false;
    ASSERT_EQ(consume(DBKEY_Add(k)), 0u);
  }
  EXPECT_EQ(walk(k), (std::vector<std::vector<std::uint8_t>>{typed(1, 0x200), typed(2, 1),
                                                             typed(2, 9), typed(0x100, 1)}));
  // The predicate also bounds the steps: in both directions a walk starts and ends inside type 2
  // although other types lie around it.
  DBKEY_SetTypePrefix(k, 2);
  EXPECT_EQ(walk(k), (std::vector<std::vector<std::uint8_t>>{typed(2, 1), typed(2, 9)}));
  EXPECT_EQ(walk(k, true), (std::vector<std::vector<std::uint8_t>>{typed(2, 9), typed(2, 1)}));
  // Both ends of the range are included, so the entry of type 0x100 is met.
  DBKEY_SetTypeRange(k, 2, 0x100);
  EXPECT_EQ(walk(k),
            (std::vector<std::vector<std::uint8_t>>{typed(2, 1), typed(2, 9), typed(0x100, 1)}));
  // A clone keeps the predicate and its own copy of the criteria.
  DBKEY* copy = keep(DBKEY_Clone(k));
  // With separate criteria, clearing the predicate of the original below cannot widen the walk of
  // the clone.
  EXPECT_NE(copy->criteria, k->criteria);
  DBKEY_ClearPredicate(k);
  EXPECT_EQ(walk(copy).size(), 3u);
  EXPECT_EQ(walk(k).size(), 4u);
  // No entry has type 3, so the very first step must report not found instead of landing on a
  // neighbouring type.
  DBKEY_SetTypePrefix(k, 3);
  ERRREC* err = DBKEY_First(k);
  EXPECT_EQ(consume(err), DB_ERR_NOT_FOUND);
}

TEST_F(Keys, TypePredicatesAsATable) {
  struct Case {
    bool range;
    // A prefix case uses low alone; its high is just filler.
    std::int16_t low, high;
    std::uint16_t type;
    bool accepted;
  };
  const Case cases[] = {
      {true, 100, 1000, 99, false},     {true, 100, 1000, 100, true},
      {true, 100, 1000, 1000, true},    {true, 100, 1000, 1001, false},
      {true, 100, 1000, 0x6400, false},  // the type read little-endian would be 100
      {false, 5, 0, 5, true},           {false, 5, 0, 0x0500, false},
      {false, 0, 0, 0, true},           {false, 0x101, 0, 0x101, true},
  };
  DBKEY* k = key(kTypedKey);
  // One key serves the whole table, so each setter must fully replace the predicate of the case
  // before it.
  for (const Case& c : cases) {
    if (c.range) {
      DBKEY_SetTypeRange(k, c.low, c.high);
    } else {
      DBKEY_SetTypePrefix(k, c.low);
    }
    qv::dbkey_set_type(k->data, c.type);
    EXPECT_EQ(DBKEY_Accepts(k), c.accepted) << c.low << ".." << c.high << " type " << c.type;
  }
}

TEST_F(Keys, ARejectedKeyIsNeitherFoundNorAdded) {
  DBKEY* k = key(kTypedKey);
  DBKEY_SetTypePrefix(k, 4);
  qv::dbkey_set_type(k->data, 5);
  k->position = 16;
  ERRREC* err = DBKEY_Add(k);
  ASSERT_NE(err, nullptr);
  // The chain starts with the cause, and the operation that failed because of it follows.
  EXPECT_EQ(err->code, DB_ERR_REJECTED);
  ASSERT_NE(err->next, nullptr);
  EXPECT_EQ(err->next->code, DB_ERR_KEY_ADD);
  EH_Delete(err);
  err = DBKEY_Find(k);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, DB_ERR_REJECTED);
  EXPECT_TRUE(EH_Contains(err, DB_ERR_KEY_FIND));
  EH_Delete(err);
  // With the predicate still set, the walk would skip an entry of type 5 and prove nothing about
  // the add.
  DBKEY_ClearPredicate(k);
  EXPECT_EQ(walk(k).size(), 0u);
}

TEST_F(Keys, AZeroKeyIsStoredOnlyWithWriteZeros) {
  // The data is left as DBKEY_New made it, eight zero bytes. Adding such a key succeeds without
  // storing it, so isInDb is what tells the two outcomes apart.
  DBKEY* plain = key(kNameKey);
  plain->position = 16;
  EXPECT_EQ(consume(DBKEY_Add(plain)), 0u);
  EXPECT_FALSE(plain->isInDb);
  EXPECT_EQ(walk(plain).size(), 0u);
  DBKEY* zeros = keep(DBKEY_New(db_, kNameKey, 8, true, false));
  zeros->position = 16;
  EXPECT_EQ(consume(DBKEY_Add(zeros)), 0u);
  EXPECT_TRUE(zeros->isInDb);
  // The flag matters for adding only: the key without it still walks over the zero entry.
  EXPECT_EQ(walk(plain).size(), 1u);
}

TEST_F(Keys, FindRemoveAndDelete) {
  DBKEY* k = key(kUniqueKey);
  add_number(k, 9, 32);
  EXPECT_TRUE(k->isInDb);
  k->position = 48;
  EXPECT_EQ(consume(DBKEY_Add(k)), 0u);  // IsInDb set: nothing to do
  k->isInDb = false;
  // With the mark cleared the add reaches the index, where 9 already exists; the different
  // position 48 does not make it a new entry.
  ERRREC* err = DBKEY_Add(k);
  EXPECT_EQ(err ? err->code : 0, qv::db_ct_code(CT_KEY_EXISTS));
  EXPECT_TRUE(EH_Contains(err, DB_ERR_KEY_ADD));
  EH_Delete(err);

  DBKEY* probe = keep(DBKEY_Clone(k));
  ASSERT_EQ(consume(DBKEY_Find(probe)), 0u);
  // The clone started with position 48; the find replaces it with the 32 that was stored.
  EXPECT_EQ(probe->position, 32u);
  ASSERT_EQ(consume(DBKEY_Remove(probe)), 0u);
  EXPECT_FALSE(probe->isInDb);
  err = DBKEY_Find(probe);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, DB_ERR_NOT_FOUND);
  ASSERT_NE(err->extraData, nullptr);
  // A miss carries the value searched for as extra data, which has to be examined before the chain
  // is deleted.
  EXPECT_EQ(err->extraData->length, 4u);
  EXPECT_EQ(std::memcmp(err->extraData->data, be32(9).data(), 4), 0);
  EH_Delete(err);
  // Removing what is not there is an error; deleting it is not.
  EXPECT_EQ(consume(DBKEY_Remove(probe)), qv::db_ct_code(CT_KEY_NOT_FOUND));
  EXPECT_EQ(consume(DBKEY_Delete(probe)), 0u);
}

TEST_F(Keys, AFailedStepLeavesTheKeyAsItWas) {
  DBKEY* k = key(kUniqueKey);
  add_number(k, 3, 16);
  ASSERT_EQ(consume(DBKEY_First(k)), 0u);
  const std::vector<std::uint8_t> before(k->data, k->data + 4);
  EXPECT_EQ(consume(DBKEY_Next(k)), DB_ERR_NOT_FOUND);
  EXPECT_EQ(std::vector<std::uint8_t>(k->data, k->data + 4), before);
  EXPECT_EQ(k->position, 16u);
  EXPECT_TRUE(k->isInDb);

  qv::DbEngine broken = qv::db_real_engine();
  // The other calls stay real. A failed engine call shows in CT_Errno, which is how a read error
  // differs from running out of keys.
  broken.findKeyGT = [](int, const void*, void*) -> std::uint32_t {
    CT_Errno = CT_SHORT_READ;
    return 0;
  };
  qv::db_set_engine(&broken);
  ERRREC* err = DBKEY_Prev(k);  // not through the broken call
  EXPECT_EQ(consume(err), DB_ERR_NOT_FOUND);
  err = DBKEY_Next(k);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, qv::db_ct_code(CT_SHORT_READ));
  EXPECT_TRUE(EH_Contains(err, DB_ERR_KEY_FIND));
  EH_Delete(err);
  qv::db_set_engine(nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(k->data, k->data + 4), before);
  EXPECT_EQ(k->position, 16u);
}

TEST_F(Keys, DumpWritesTheLabelledFields) {
  DBKEY* k = key(kNameKey);
  std::memcpy(k->data, "AB", 2);
  k->position = 272;
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  DBKEY_Dump(k, out);
  // open_memstream guarantees the text and size only after a flush or close, and the buffer is
  // then the caller's to free.
  std::fclose(out);
  const std::string dump(text, size);
  std::free(text);
  const std::string head =
      "\n\nInstance :  DBKEY"
      "\n  File Number   : 5"
      "\n  Position      : 272"
      "\n  IsInDb        : FALSE"
      "\n  Write Zeros   : FALSE"
      "\n  AllowsDups    : FALSE"
      "\n  Data          :";
  ASSERT_EQ(dump.substr(0, head.size()), head);
  EXPECT_NE(dump.find("41 42 00 00 00 00 00 00"), std::string::npos) << dump;
}

TEST(KeyLayout, OffsetsOfTheKeyLayout) {
  // | offset | width | field | of the typed key and the position suffix.
  std::uint8_t bytes[8] = {};
  qv::dbkey_set_type(bytes, 0x1234);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  EXPECT_EQ(qv::dbkey_type(bytes), 0x1234);
  DBKEY key;
  // A null database is enough, since only the bytes are worked on. Width 2 with duplicates puts
  // the suffix at offset 2, behind the two zero value bytes.
  DBKEY_Init(&key, nullptr, 0, 2, false, true);
  key.position = 0x01020304;
  DBKEY_AppendPosition(&key);
  EXPECT_EQ(std::vector<std::uint8_t>(key.data, key.data + 6),
            (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(qv::dbkey_suffix(&key), 0x01020304u);
  // A number filled in the machine's order comes out big-endian.
  const std::uint16_t value = 0x0A0B;
  std::memcpy(key.data, &value, 2);
  DBKEY_Swap(&key);
  EXPECT_EQ(key.data[0], 0x0A);
  EXPECT_EQ(key.data[1], 0x0B);
  DBKEY_Destroy(&key);
}

}  // namespace

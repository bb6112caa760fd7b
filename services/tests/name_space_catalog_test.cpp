/*
 * Finds name space entries by entry id, by name and by name space id in a catalog filled by SetUp.
 * The entry id (82 to 86) and the name space id stored in the record are separate numbers, and the
 * latter may be negative.
 */
#include "services/name_space_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "services/tests/catalog_support.h"

namespace {

class NameSpaceCatalog : public qv::testing::CatalogFixture {
 protected:
  void SetUp() override {
    // The base SetUp runs first because the entries are added to the catalog it prepares.
    CatalogFixture::SetUp();
    add_name_space(82, 0, 0, 500, "DOS Name Space");
    add_name_space(83, 4, 0, 501, "OS/2 Long Names");
    add_name_space(84, 2, 1, 502, "NFS");
    add_name_space(85, -4, 0, 503, "NDSX objects");
    add_name_space(86, 7, 1, 504, "NDS");
  }
  static std::uint32_t code(ERRREC* err) { return EH_Consume(err); }
};

TEST_F(NameSpaceCatalog, EntriesGiveTheFirstWordOfTheirText) {
  char name[CMD_NAME_SPACE_NAME_SIZE];
  std::int32_t id = 99;
  ASSERT_EQ(code(CMD_GetNameSpaceEntry(83, name, &id)), 0u);
  EXPECT_STREQ(name, "OS/2");
  EXPECT_EQ(id, 4);
  EXPECT_NE(code(CMD_GetNameSpaceEntry(87, name, &id)), 0u);
}

// Case is ignored and an abbreviation takes the first entry that starts with it, so "N" gives NFS
// (2). "nds" also starts NDSX, but the whole name NDS wins and gives 7.
TEST_F(NameSpaceCatalog, NamesAreFoundByAbbreviationOrWhole) {
  const struct {
    const char* name;
    std::int32_t id;
  } cases[] = {
      {"os", 4},    {"OS/2", 4}, {"d", 0}, {"nfs", 2},
      {"NDSX", -4}, {"nds", 7},  // the whole name wins over an earlier entry it only starts
      {"N", 2}};
  for (const auto& c : cases) {
    std::int32_t id = 99;
    EXPECT_EQ(code(CMD_FindNameSpaceId(c.name, &id)), 0u) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  std::int32_t id = 99;
  EXPECT_NE(code(CMD_FindNameSpaceId("MAC", &id)), 0u);
  // A failed search leaves the caller's id as it was.
  EXPECT_EQ(id, 99);
}

TEST_F(NameSpaceCatalog, NamesAndRecordsById) {
  char name[CMD_NAME_SPACE_NAME_SIZE];
  ASSERT_EQ(code(CMD_GetNameSpaceName(-4, name)), 0u);
  EXPECT_STREQ(name, "NDSX");
  EXPECT_NE(code(CMD_GetNameSpaceName(1, name)), 0u);
  CMD_NAME_SPACE_ENTRY entry{};
  ASSERT_EQ(code(CMD_FindNameSpaceEntry(catalog_, 2, &entry)), 0u);
  EXPECT_EQ(entry.nameSpaceId, 2);
  EXPECT_EQ(entry.selectionFlag, 1);
  EXPECT_EQ(entry.textId, 502);
  EXPECT_NE(code(CMD_FindNameSpaceEntry(catalog_, 1, &entry)), 0u);
  EXPECT_NE(code(CMD_FindNameSpaceEntry(nullptr, 2, &entry)), 0u);
}

TEST_F(NameSpaceCatalog, ARecordOfAnotherSizeIsMissing) {
  std::uint8_t longer[16] = {};
  // The record is 16 bytes long, not the size of an entry, so the search for 1234 must pass over
  // it and still end in an error.
  RSC_AddFallback(catalog_, RSC_TYPE_NAME_SPACE, 87, longer, sizeof longer);
  CMD_NAME_SPACE_ENTRY entry{};
  EXPECT_NE(code(CMD_FindNameSpaceEntry(catalog_, 1234, &entry)), 0u);
  std::int32_t id = 0;
  // Exactly room for "DOS" and its zero: the size applies to the first word, not to the whole text
  // "DOS Name Space".
  char name[4];
  ASSERT_EQ(code(CMD_GetNameSpaceEntry(82, name, &id, sizeof name)), 0u);
  EXPECT_STREQ(name, "DOS");
}

}  // namespace

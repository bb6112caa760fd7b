/*
 * Checks the source parser byte by byte against expected record data, then the duplicate search
 * and the version lookup, and finally reads texts from a built catalog. The parser tests feed
 * literal source lines through parse, or call parse_source directly where a line must be refused.
 * Expected bytes are written low byte first. The last test differs from the rest: it needs the
 * database engine and the catalog files in QV_CATALOG_DIR.
 */
#include "tools/catalog-build/catalog_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/testing/scoped_home.h"
#include "services/message_catalog.h"

namespace {

using qv::catalog::Entry;

// EXPECT is used because the ASSERT macros cannot return from a function with a result. After a
// failed parse the caller gets the entries read so far, so tests check the size before indexing.
std::vector<Entry> parse(const std::string& text) {
  std::vector<Entry> entries;
  std::string error;
  EXPECT_TRUE(qv::catalog::parse_source(text, "t.cat", &entries, &error)) << error;
  return entries;
}

TEST(CatalogSource, EntriesAreLaidOutAsTheCatalogStoresThem) {
  auto e = parse(
      "# comment\n"
      "\n"
      "48 DB-24 text The <%s> located\\tin <%s>.\\n\n"
      "8 5 class 5 4 0x106 0x1B47 0xC4F\n"
      "16 RSC-1 error 5 RSC-0 RSC-1 0\n"
      "5 0x10 prompt 7 0x1234\n"
      "1 3 text  two blanks\n");
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].type, 48);
  EXPECT_EQ(e[0].id, 0x80018u);
  // The zero byte is added to the expected string because comparing std::string objects includes
  // the length.
  EXPECT_EQ(std::string(e[0].data.begin(), e[0].data.end()),
            std::string("The <%s> located\tin <%s>.\n") + '\0');
  EXPECT_EQ(e[1].data, (std::vector<std::uint8_t>{5, 0, 0,    0,    4, 0, 0,    0,    0x06, 0x01,
                                                  0, 0, 0x47, 0x1B, 0, 0, 0x4F, 0x0C, 0,    0}));
  EXPECT_EQ(e[2].id, 0x150001u);
  // RSC-0 and RSC-1 become 0x150000 and 0x150001, which shows that tagged ids work as values as
  // well as in the id column.
  EXPECT_EQ(e[2].data,
            (std::vector<std::uint8_t>{5, 0, 0, 0, 0, 0, 0x15, 0, 1, 0, 0x15, 0, 0, 0, 0, 0}));
  // The second value takes only the last two bytes, at offset 10; the six bytes before it stay
  // zero.
  EXPECT_EQ(e[3].data, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[4].data.data())), " two blanks");
}

TEST(CatalogSource, NameSpaceEntriesHoldThreeWords) {
  auto e = parse("11 82 namespace 0 0 0x1D0050\n11 83 namespace -4 1 7\n");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].data, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0, 0x1D, 0}));
  // -4 is stored as 0xFFFFFFFC, low byte first.
  EXPECT_EQ(e[1].data, (std::vector<std::uint8_t>{0xFC, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 7, 0, 0, 0}));
  std::vector<Entry> entries;
  std::string error;
  EXPECT_FALSE(qv::catalog::parse_source("11 84 namespace 1 2\n", "t.cat", &entries, &error));
  // Only the first value may be negative, so -2 in second place is refused although the count is
  // right.
  EXPECT_FALSE(qv::catalog::parse_source("11 84 namespace 1 -2 3\n", "t.cat", &entries, &error));
}

TEST(CatalogSource, APromptMayLinkToTheNextChoice) {
  auto e = parse("5 0x2D0900 prompt 0x2D0910 4 0x2D0901\n");
  ASSERT_EQ(e.size(), 1u);
  // The linked form is 28 bytes long, against 12 without a link, and every byte not set below must
  // be zero.
  std::vector<std::uint8_t> want(28, 0);
  want[0] = 0x10, want[1] = 0x09, want[2] = 0x2D;     // the choice's text
  want[10] = 4;                                       // its value
  want[24] = 0x01, want[25] = 0x09, want[26] = 0x2D;  // the next choice
  EXPECT_EQ(e[0].data, want);
  std::vector<Entry> entries;
  std::string error;
  EXPECT_FALSE(qv::catalog::parse_source("5 1 prompt 1 2 3 4\n", "t.cat", &entries, &error));
}

TEST(CatalogSource, AClassMayCarryItsNotificationWord) {
  auto e = parse("8 7 class 7 4 0x106 0x1B47 0xC4F 0x8004\n");
  ASSERT_EQ(e.size(), 1u);
  // 0x8004 lands in bytes 6 and 7, which are zero in the five-value form tested above.
  EXPECT_EQ(e[0].data, (std::vector<std::uint8_t>{7, 0, 0,    0,    4, 0, 0x04, 0x80, 0x06, 0x01,
                                                  0, 0, 0x47, 0x1B, 0, 0, 0x4F, 0x0C, 0,    0}));
}

TEST(CatalogSource, BadLinesAreNamed) {
  // Each line breaks a different rule, among them an unknown tag, a notification word one above
  // 0xFFFF and a type above 65535.
  const char* bad[] = {
      "48 XX-1 text unknown tag\n",    "8 5 class 1 2\n",           "16 1 error 1 2 3\n",
      "8 5 class 1 2 3 4 5 0x10000\n", "1 1 text bad \\q escape\n", "1 1 frob 3\n",
      "70000 1 text too big a type\n",
  };
  for (const char* text : bad) {
    std::vector<Entry> entries;
    std::string error;
    EXPECT_FALSE(qv::catalog::parse_source(text, "t.cat", &entries, &error)) << text;
    // rfind with position 0 matches only at the start, so this checks that the message opens with
    // file and line.
    EXPECT_EQ(error.rfind("t.cat:1: ", 0), 0u) << error;
  }
}

TEST(CatalogSource, DuplicatesAreFound) {
  auto e = parse("1 1 text a\n1 2 text b\n1 1 text c\n");
  // 99 is no valid index here, so the check for 0 proves that first was written.
  std::size_t first = 99;
  EXPECT_EQ(qv::catalog::find_duplicate(e, &first), 2);
  EXPECT_EQ(first, 0u);
}

TEST(CatalogSource, TheVersionIsReadWithinItsEntrysData) {
  EXPECT_EQ(qv::catalog::catalog_version(parse("1 1 text a\n"), "4.0a"), "4.0a");
  EXPECT_EQ(qv::catalog::catalog_version(parse("0xFFFF 1 text 4.1b\n"), "4.0a"), "4.1b");
  // Entry data without a zero byte, as any entry type but a text gives.
  std::vector<Entry> raw(1);
  raw[0].type = 0xFFFF;
  raw[0].id = 1;
  // No zero byte follows, so the end of the data has to stop the scan.
  raw[0].data = {'4', '.', '2', 'c'};
  EXPECT_EQ(qv::catalog::catalog_version(raw, "4.0a"), "4.2c");
  // Here the zero byte stops it, and the x and y behind it must not appear.
  raw[0].data = {'4', '.', '3', 0, 'x', 'y'};
  EXPECT_EQ(qv::catalog::catalog_version(raw, "4.0a"), "4.3");
}

TEST(BuiltCatalog, AnswersFromItsFiles) {
  // Declared first, so it is destroyed last, after the engine has been shut down at the end of the
  // test.
  qv::testing::ScopedHome home;
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  PATH* dir = PATH_New(1024);
  PATH_SetText(dir, QV_CATALOG_DIR);
  RSC* catalog = RSC_New(dir, "4.0a");
  EXPECT_EQ(EH_Consume(RSC_Open(catalog)), 0u);
  char* text = nullptr;
  // ASSERT stops the test before text is used if the lookup failed. Each text fetched is released
  // with MEM_Free before the pointer is used again.
  ASSERT_EQ(EH_Consume(RSC_GetText(catalog, &text, RSC_TYPE_RECOMMENDATION, EH_Code(8, 25))), 0u);
  EXPECT_STREQ(text, "Wait until the other program has finished its work, then try again.");
  MEM_Free(text);
  ASSERT_EQ(EH_Consume(RSC_GetText(catalog, &text, RSC_TYPE_TEXT, 0x690011)), 0u);
  EXPECT_STREQ(text, "Monday");
  MEM_Free(text);
  // The catalog is released while the engine still runs, the same order as in the tool's main.
  RSC_Delete(catalog);
  CT_Free();
}

}  // namespace

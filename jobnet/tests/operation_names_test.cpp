/*
 * Checks how operation codes turn into text ids, catalog names and letter codes, and how letters
 * or hex turn back into a number. CatalogFixture supplies the catalog, to which a test adds the
 * texts it needs, so a code whose text was not added shows the fallback form.
 */
#include "jobnet/operation_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "services/tests/catalog_support.h"

namespace {

class OperationNames : public qv::testing::CatalogFixture {};

std::string name_of(std::uint32_t code) {
  // The returned name belongs to the caller, so it is copied before MEM_Free releases it.
  char* text = JOBOP_GetName(code);
  std::string s = text;
  MEM_Free(text);
  return s;
}

TEST_F(OperationNames, CodesMapToTheirTextIds) {
  const struct {
    std::uint32_t code, id;
  } cases[] = {
      {4, 0x21000F},      {105, 0x21000D},
      {0x1101, 0x210040}, {0x110A, 0x21004B},
      {0x1205, 0x22001E}, {0x1207, 0x22001E},
      {0x1208, 0x22001E}, {0x1206, 0x220023},
      {0x1310, 0x240032}, {0x1311, 0x240032},
      {0x1701, 0x4D0017}, {0xFFFF, 0x21001C},
      {0x1203, 0x22001C}, {0x10000 | 0x1209, 0x220030},  // only the low 16 bits count
      {0, 0x21001C},      {0x1312, 0x21001C},
  };
  for (const auto& c : cases) EXPECT_EQ(JOBOP_GetNameId(c.code), c.id) << std::hex << c.code;
}

TEST_F(OperationNames, NamesComeFromTheCatalogWithAFallback) {
  add_text(1, 0x22001E, "Restore Files");
  EXPECT_EQ(name_of(0x1205), "Restore Files");
  EXPECT_EQ(name_of(0x1207), name_of(0x1205));
  // Both numbers are printed in decimal: 4353 is 0x1101 and 2162752 is its text id 0x210040, for
  // which no text was added.
  EXPECT_EQ(name_of(0x1101), "Unknown (Op Code = 4353, Rsc Id = 2162752)");
  EXPECT_EQ(name_of(0xFFFF), "Unknown (Op Code = 65535, Rsc Id = 2162716)");
}

TEST_F(OperationNames, LetterCodesAndTheHexForm) {
  std::size_t count = 0;
  const qv::JobOpCode* codes = qv::jobop_codes(&count);
  ASSERT_EQ(count, 44u);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t v = 0;
    EXPECT_TRUE(qv::jobop_find_code(codes[i].text, &v)) << codes[i].text;
    EXPECT_EQ(v, codes[i].value);
    EXPECT_STREQ(qv::jobop_code_text(codes[i].value), codes[i].text);
  }
  std::uint16_t v = 0;
  EXPECT_TRUE(qv::jobop_find_code("rra", &v));
  EXPECT_EQ(v, 0x1209);
  EXPECT_TRUE(qv::jobop_find_code("0x110a", &v));
  EXPECT_EQ(v, 0x110A);
  EXPECT_TRUE(qv::jobop_find_code("0X4", &v));
  EXPECT_EQ(v, 4);
  // Zero and values over 16 bits are refused even in good hex form, as 0x0 and 0x12345 show, and
  // so is a leading space.
  for (const char* bad : {"RRAX", "", "HMX", "0x", "0x0", "0x12345", "0xG1", "x110A", " RR"})
    EXPECT_FALSE(qv::jobop_find_code(bad, &v)) << bad;
  EXPECT_EQ(qv::jobop_code_text(0x110A), nullptr);
}

}  // namespace

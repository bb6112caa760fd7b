/*
 * Checks the byte layout of catalog entries in both directions: sample entries are encoded with
 * ce::bytes and compared with literal bytes, then fields are read back from those bytes through
 * the accessors. The built-in entries are compared with literal bytes only, so a change to a
 * default or to a layout shows up here.
 */
#include "foundation/catalog_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/error_record.h"

namespace {

namespace ce = qv::catalog_entry;

std::vector<std::uint8_t> v(const std::uint8_t* p, std::size_t n) { return {p, p + n}; }

TEST(CatalogEntry, LayoutsHaveTheirOffsetsAndSizes) {
  // All sixteen bytes differ, so a swapped word or byte order would show: 0x11223344 is stored as
  // 44 33 22 11.
  const auto error = ce::bytes(ce::Error{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00});
  EXPECT_EQ(v(error.data(), error.size()),
            (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB,
                                       0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD}));
  EXPECT_EQ(ce::error_class(error.data()), 0x11223344u);
  const std::uint32_t words[] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ce::error_word(error.data(), i), words[i]);

  const auto cls = ce::bytes(ce::Class{6, 8, {0x106, 0x7FFF, 0xC4F}});
  EXPECT_EQ(v(cls.data(), cls.size()),
            (std::vector<std::uint8_t>{6, 0, 0,    0,    8, 0, 0,    0,    0x06, 0x01,
                                       0, 0, 0xFF, 0x7F, 0, 0, 0x4F, 0x0C, 0,    0}));
  EXPECT_EQ(ce::class_name(cls.data()), 6u);
  EXPECT_EQ(ce::class_severity(cls.data()), 8u);
  EXPECT_EQ(ce::class_sections(cls.data(), 1), 0x7FFFu);

  // 0x1234 sits in the last two of the twelve bytes as 34 12, with bytes 4 to 9 zero.
  const auto prompt = ce::bytes(ce::Prompt{7, 0x1234});
  EXPECT_EQ(v(prompt.data(), prompt.size()),
            (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12}));
  EXPECT_EQ(ce::prompt_text(prompt.data()), 7u);
  EXPECT_EQ(ce::prompt_result(prompt.data()), 0x1234u);
}

TEST(CatalogEntry, TheBuiltInEntriesAreTheSystemsDefaults) {
  EXPECT_EQ(v(qv::eh_builtin_error_entry(), ce::kErrorSize),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 1, 0, 13, 0, 1, 0, 13, 0, 1, 0, 13, 0}));
  EXPECT_EQ(v(qv::eh_builtin_class_entry(), ce::kClassSize),
            (std::vector<std::uint8_t>{3, 0, 0,    0,    2, 0, 0,    0,    0x06, 0x01,
                                       0, 0, 0x47, 0x1B, 0, 0, 0x4F, 0x0C, 0,    0}));
}

}  // namespace

/*
 * Checks the text helpers with tables of inputs and exact results: byte counts fitted to a width,
 * trimming in place, wildcard matching and scoring, and the assertion report that ends the
 * process. The trimming functions change their argument, so they run through apply on a copy. The
 * match table feeds a parameterised test, while the other tables are looped over inside their
 * tests.
 */
#include "foundation/text_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ByteCount, FormatsAndAligns) {
  struct Case {
    double value;
    int width;
    const char* text;
  };
  // The width includes the terminator, so width 12 gives 11 characters, padded on the left.
  // Fractions are cut: 12.9 gives 12. A number too long for the width moves to a larger unit, as
  // 10000000 / 1048576 = 9.537M, or becomes stars, as 123456 does with room for six characters.
  // The M value is rounded on its own, so one byte below 1G reads 1024.000M.
  const Case cases[] = {
      {1234567, 12, "  1,234,567"},
      {0, 4, "  0"},
      {5e12, 10, "   4.547T"},
      {123456, 7, "******"},
      {123456, 8, "123,456"},
      {999, 4, "999"},
      {999, 3, "**"},
      {1000, 6, "1,000"},
      {9999999, 10, "9,999,999"},
      {10000000, 8, " 9.537M"},
      {1073741824.0, 8, " 1.000G"},
      {1073741823.0, 10, "1024.000M"},
      {1099511627776.0, 7, "1.000T"},
      {12.9, 4, " 12"},
      {5, 1, ""},
      // Negative counts keep their sign, however large.
      {-1234.5, 8, " -1,234"},
      {-1e20, 40, "           -100,000,000,000,000,000,000"},
  };
  for (const Case& c : cases) {
    char buf[64];
    // The filler makes any byte that the formatter leaves unwritten show up in the comparison.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(NUM_FormatByteCount(&c.value, buf, c.width), buf);
    EXPECT_STREQ(buf, c.text) << c.value << " w" << c.width;
    EXPECT_EQ(std::strlen(buf), static_cast<std::size_t>(c.width - 1));
  }
}

// The function shortens the text by moving its terminator, which leaves the size of s as it was.
// Returning through c_str() cuts the result at the new end.
std::string apply(void (*fn)(char*), std::string s) {
  fn(s.data());
  return s.c_str();
}

TEST(Trim, KeepsBlanksAndTheFirstCharacter) {
  struct Case {
    void (*fn)(char*);
    const char* in;
    const char* out;
  };
  // The trims remove tabs and line ends but keep blanks, and trimming on the right never takes the
  // first character, so two tabs become one. Collapsing turns a run into a single blank, but a
  // leading tab disappears.
  const Case cases[] = {
      {STR_TrimLeft, "\t x", " x"},
      {STR_TrimLeft, "\n\r\tx\t", "x\t"},
      {STR_TrimLeft, "   ", "   "},
      {STR_TrimRight, "x \t\n", "x "},
      {STR_TrimRight, "\t", "\t"},
      {STR_TrimRight, "\t\t", "\t"},
      {STR_Trim, "   ", "   "},
      {STR_Trim, "\tab\r\n", "ab"},
      {STR_Trim, "", ""},
      {STR_CollapseWhitespace, "\ta \t\n b\r\n", "a b "},
      {STR_CollapseWhitespace, "  a  b", " a b"},
      {STR_RemoveWhitespace, " a\tb\nc d ", "abcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply(c.fn, c.in), c.out) << '"' << c.in << '"';
  // Empty text passes because no character fails, so a caller that needs a digit must check the
  // length too.
  EXPECT_TRUE(STR_IsDigits(""));
  EXPECT_TRUE(STR_IsDigits("0123456789"));
  EXPECT_FALSE(STR_IsDigits("12a"));
  EXPECT_FALSE(STR_IsDigits(" 1"));
}

struct MatchCase {
  const char* text;
  const char* pattern;
  bool match;
};

class Wildcard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Wildcard, Match) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(STR_WildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

// Case is ignored. In "aXbXc" against "*Xc" the star first stops at index 1, where b follows
// instead of c, and must then move on to the second X. The pattern "a*?*c" needs at least one
// character in the middle, so "ac" fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wildcard,
    ::testing::Values(
        MatchCase{"Report.TXT", "*.txt", true}, MatchCase{"Report.TXT", "r?port*", true},
        MatchCase{"abc", "a?", false}, MatchCase{"", "*", true}, MatchCase{"", "?", false},
        MatchCase{"", "", true}, MatchCase{"a", "", false}, MatchCase{"abc", "abc", true},
        MatchCase{"abc", "ABC", true}, MatchCase{"abcd", "abc", false},
        MatchCase{"abc", "abcd", false}, MatchCase{"abc", "a**c", true},
        MatchCase{"abc", "a*?*c", true}, MatchCase{"ac", "a*?*c", false},
        // Backtracking past a first candidate that fails later.
        MatchCase{"abXcdXef", "*X*f", true}, MatchCase{"aXbXc", "*Xc", true},
        MatchCase{"mississippi", "*ss*ss*i", true}, MatchCase{"mississippi", "*ss*ss*ss*", false},
        MatchCase{"file.tar.gz", "*.gz", true}, MatchCase{"file.tar.gz", "*.tar", false},
        MatchCase{"x", "*?", true}, MatchCase{"xy", "?*?", true}, MatchCase{"x", "?*?", false},
        // A two-byte character is one character, compared after upper-casing.
        MatchCase{"\xC3\xA9t\xC3\xA9", "?t?", true}, MatchCase{"\xC3\xA9t\xC3\xA9", "??t??", false},
        MatchCase{"\xC3\xA9", "\xC3\xA9", true},
        // Bytes that are no valid shortest-form sequence are characters of
        // their own: an overlong "/" is not "/", a stray continuation byte
        // is not the character it would continue, a five-byte lead or an
        // encoded surrogate decodes to nothing.
        MatchCase{"\xC0\xAF", "/", false}, MatchCase{"\xC0\xAF", "??", true},
        MatchCase{"\xA9", "\xC2\xA9", false}, MatchCase{"\xA9", "\xA9", true},
        MatchCase{"\xF8\x80\x80", "\xE8\x80\x80", false}, MatchCase{"\xED\xB2\x80", "?", false},
        MatchCase{"\xED\xB2\x80", "???", true}, MatchCase{"\xF0\x9F\x98\x80x", "?X", true}));

TEST(Wildcard, Score) {
  struct Case {
    const char* pattern;
    std::uint16_t score;
  };
  // Without a star the score is 256 less one for each question mark, so "a?c" gives 255. With a
  // star it is the number of literal characters, so "*a?b*" gives 2. A two-byte character counts
  // once.
  const Case cases[] = {
      {"*.txt", 4}, {"a?c", 255}, {"abc", 256}, {"*", 0},         {"", 256},
      {"??", 254},  {"*a?b*", 2}, {"a*", 1},    {"\xC3\xA9*", 1}, {"\xC3\xA9?", 255},
  };
  for (const Case& c : cases) EXPECT_EQ(STR_WildcardScore(c.pattern), c.score) << c.pattern;
  // 256 - 300 would be negative; the score stops at 0 instead of wrapping round in its 16 bits.
  EXPECT_EQ(STR_WildcardScore(std::string(300, '?').c_str()), 0);
}

TEST(AssertReport, EndsTheProcessNamingTheFile) {
  // The death test runs the call in a child process and looks for the name in what that process
  // writes to standard error.
  EXPECT_DEATH(ASSERT_Report("tape.cpp", 42), "tape.cpp");
  EXPECT_DEATH(ASSERT_Report(nullptr, 7), "Unknown file");
}

}  // namespace

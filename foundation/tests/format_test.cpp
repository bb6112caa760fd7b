/*
 * Compares the formatter's output with exact text, mostly through one table that runs each format
 * and argument list through format_text. The table starts with conversions that succeed and ends
 * with formats that are refused or do not match their arguments, where the format itself comes
 * back unchanged. The later tests look at the same rules from other entry points: check_format for
 * the reason and position of a failure, format_into for cutting at a buffer's end, format_print
 * for streams and the variadic format for typed arguments.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using qv::FormatArg;

struct Case {
  const char* name;
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
};

class FormatTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(FormatTextTest, Writes) {
  const Case& c = GetParam();
  EXPECT_EQ(qv::format_text(c.format, c.args), c.expected);
}

// A typed null, so that the table can build a text argument from it; a bare nullptr has a type of
// its own and would not select the const char* conversion.
const char* kNull = nullptr;

// Integer lengths count: ShortNarrows keeps the low bits, so 70000 - 65536 = 4464, 65535 reads as
// -1 in 16 signed bits and 0x1FF is cut to ff. %ld takes a 32-bit argument and refuses a 64-bit
// one. In StarWidth the width -4 means four columns, left-justified.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTextTest,
    ::testing::Values(
        Case{"Plain", "no conversions", {}, "no conversions"},
        Case{"Decimal", "%d items", {5}, "5 items"},
        Case{"LongIs32Bits", "%ld %lu %lx", {-1, 0xFFFFFFFFu, 255}, "-1 4294967295 ff"},
        Case{"LongLong", "%lld", {std::int64_t{1} << 40}, "1099511627776"},
        Case{"SizeT", "%zu", {std::size_t{7}}, "7"},
        Case{"ShortNarrows", "%hu %hd %hhx", {70000, 65535, 0x1FF}, "4464 -1 ff"},
        Case{"Fixed", "%5.2f", {3.14159}, " 3.14"},
        Case{"General", "%g|%G|%e", {2.5, 1e20, 1.5}, "2.5|1E+20|1.500000e+00"},
        Case{"LongDoubleFlagIgnored", "%lf", {0.5}, "0.500000"},
        Case{"TextWidths", "%-6s|%6s|%.2s", {"ab", "cd", "abc"}, "ab    |    cd|ab"},
        Case{"NullText", "%s", {kNull}, "(null)"},
        Case{"Character", "%c%3c%-3c|", {'A', 'B', 'C'}, "A  BC  |"},
        Case{"Flags", "%#x %08X %+d % d %-4d|", {255, 255, 5, 5, 5}, "0xff 000000FF +5  5 5   |"},
        Case{"Octal", "%o %#o", {8, 8}, "10 010"},
        Case{"StarWidth", "%*d|%*d|", {4, 7, -4, 7}, "   7|7   |"},
        Case{"StarPrecision", "%.*s", {2, "abcdef"}, "ab"},
        Case{"Percent", "100%% %d%%", {3}, "100% 3%"},
        Case{"CodeAddress",
             "%p %lp",
             {FormatArg::int32(0x1234), FormatArg::int32(-1)},
             "00001234 FFFFFFFF"},
        Case{"Pointer",
             "%lp",
             {FormatArg::pointer(reinterpret_cast<const void*>(0x10))},
             "0000000000000010"},
        Case{"ExtraSlotsAreUnused", "%d", {5, 6}, "5"},
        Case{"Unsigned32", "%u", {-1}, "4294967295"},
        // Mismatches print the bare format.
        Case{"PercentN", "%d%n", {1, 2}, "%d%n"}, Case{"MissingArgument", "%d %s", {5}, "%d %s"},
        Case{"TextForNumber", "%d", {"x"}, "%d"}, Case{"NumberForText", "%s", {5}, "%s"},
        Case{"IntegerForDouble", "%f", {1}, "%f"}, Case{"DoubleForInteger", "%d", {1.0}, "%d"},
        Case{"LongWithA64BitValue", "%ld", {std::int64_t{5}}, "%ld"},
        Case{"LongLongWithA32BitValue", "%lld", {5}, "%lld"},
        Case{"Positional", "%1$d", {5}, "%1$d"}, Case{"LongDouble", "%Lf", {1.0}, "%Lf"},
        Case{"HugeWidth", "%99999d", {1}, "%99999d"},
        Case{"HugeStarWidth", "%*d", {5000, 1}, "%*d"},
        Case{"HugePrecision", "%.2000f", {1.0}, "%.2000f"},
        Case{"LonePercentAtEnd", "abc%", {}, "abc%"}, Case{"UnknownLetter", "%y", {1}, "%y"},
        Case{"WidthOnPercent", "%5%", {}, "%5%"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatCheckTest, TellsWhatAndWhere) {
  const std::vector<FormatArg> args{5, "text"};
  struct {
    const char* format;
    qv::FormatStatus status;
    // Index of the '%' that starts the first failing conversion, or 0 on success. In "a %d %n" the
    // refused one begins at index 5.
    std::size_t offset;
  } cases[] = {
      {"a %d b %s", qv::FormatStatus::kOk, 0},
      {"a %d %n", qv::FormatStatus::kRefusedConversion, 5},
      {"%s", qv::FormatStatus::kWrongType, 0},
      {"%d %s %d", qv::FormatStatus::kMissingArgument, 6},
      {"x %d %qd", qv::FormatStatus::kRefusedConversion, 5},
      {"%d %", qv::FormatStatus::kBadConversion, 3},
  };
  for (const auto& c : cases) {
    const qv::FormatCheck check = qv::check_format(c.format, args);
    EXPECT_EQ(check.status, c.status) << c.format;
    EXPECT_EQ(check.offset, c.offset) << c.format;
  }
  EXPECT_EQ(qv::check_format("%d %s", args).used, 2u);
}

TEST(FormatIntoTest, CutsAtTheBufferAndAlwaysTerminates) {
  char buffer[8];
  const std::vector<FormatArg> args{12345678};
  // The result counts the characters written without the terminator. The full text "n=12345678"
  // has 10 characters, but 8 bytes hold 7 and the zero, so 7 comes back, not the 10 that snprintf
  // would report.
  EXPECT_EQ(qv::format_into(buffer, sizeof buffer, "n=%d", args), 7u);
  EXPECT_STREQ(buffer, "n=12345");
  EXPECT_EQ(qv::format_into(buffer, 1, "abc", {}), 0u);
  EXPECT_STREQ(buffer, "");
  // A marker that must survive: with size 0 there is no room even for the terminator.
  buffer[0] = 'z';
  EXPECT_EQ(qv::format_into(buffer, 0, "abc", {}), 0u);
  EXPECT_EQ(buffer[0], 'z');
}

TEST(FormatPrintTest, WritesToAStream) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::vector<FormatArg> args{"RSC", 1};
  EXPECT_TRUE(qv::format_print(f, "%s-%d", args));
  // C requires a repositioning or flush between writing and reading on the same stream.
  std::rewind(f);
  char buf[16] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "RSC-1");
  std::fclose(f);
}

TEST(FormatVariadicTest, TakesTheArgumentsTyped) {
  const std::string name = "VOL1";
  EXPECT_EQ(qv::format("%s has %lu files, %.1f%%", name, 12u, 99.5), "VOL1 has 12 files, 99.5%");
  enum class Kind : std::uint16_t { kTape = 3 };
  EXPECT_EQ(qv::format("%d", Kind::kTape), "3");
  // With no arguments, %d has nothing to print, so the bare format comes back.
  EXPECT_EQ(qv::format("%d"), "%d");
}

}  // namespace

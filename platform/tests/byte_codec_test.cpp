// The hex codec: both cases in, the chosen case out, and every text that is
// not two digits a byte refused without touching the output.
#include "platform/byte_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HexCodec, EncodesTwoDigitsAByteHighFirst) {
  const Bytes b = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  EXPECT_EQ(qv::hex_encode(b.data(), b.size()), "000fa5ff10");
  EXPECT_EQ(qv::hex_encode(b.data(), b.size(), true), "000FA5FF10");
  EXPECT_EQ(qv::hex_encode(b.data(), 0), "");
  EXPECT_EQ(qv::hex_char(0x1C), 'c');
  EXPECT_EQ(qv::hex_char(0x1C, true), 'C');
}

TEST(HexCodec, DecodesEitherCaseAndRefusesWhatIsNotHex) {
  struct Case {
    const char* text;
    bool ok;
    Bytes want;
  } cases[] = {
      {"", true, {}},
      {"00ff", true, {0x00, 0xFF}},
      {"A5a5", true, {0xA5, 0xA5}},
      {"0123456789abcdef", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"abc", false, {}},   // odd length
      {"0g", false, {}},    // not a digit
      {"0x12", false, {}},  // no prefix
      {"12 3", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    Bytes out(text.size() / 2, 0x77);
    EXPECT_EQ(qv::hex_decode(text, out.data()), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.want);
    } else {
      EXPECT_EQ(out, Bytes(text.size() / 2, 0x77));  // untouched
    }
  }
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    EXPECT_EQ(qv::hex_value(ch) >= 0, digit) << c;
  }
}

}  // namespace

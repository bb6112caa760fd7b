// Seeded, bounded random tests of everything that takes a format or a byte
// stream from outside: the formatter, the packing walk of EH_New and the
// error-record stream reader. Run under ASan, they show that no input reads
// out of bounds; the properties below show that %n is never accepted, that a
// refused format comes out bare, and that what is accepted matches the C
// library conversion for conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error_record.h"
#include "foundation/format.h"
#include "platform/byte_codec.h"

namespace {

using qv::ArgKind;
using qv::FormatArg;

constexpr std::uint32_t kSeed = 20261221;

// Texts in blocks of exactly their size, so that ASan sees any read past a
// text's zero byte.
class TextPool {
 public:
  const char* add(const std::string& text) {
    auto block = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    texts_.push_back(std::move(block));
    return texts_.back().get();
  }

 private:
  std::vector<std::unique_ptr<char[]>> texts_;
};

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  char pick(std::string_view set) { return set[below(set.size())]; }
  std::string_view pick(const std::vector<std::string_view>& set) { return set[below(set.size())]; }
  std::uint32_t u32() { return static_cast<std::uint32_t>(engine_()); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(below(256)); }

  std::string number() {
    static const std::vector<std::string_view> special = {"0",    "1",     "9",         "1024",
                                                          "1025", "99999", "4294967297"};
    if (chance(30)) return std::string(pick(special));
    return std::to_string(below(40));
  }

  // A conversion that is well formed in the C sense most of the time, and a
  // hostile one often enough.
  std::string conversion() {
    static const std::vector<std::string_view> lengths = {"",  "",  "",  "h", "hh", "l", "ll",
                                                          "L", "j", "z", "t", "q",  "I", "I64"};
    std::string c = "%";
    for (std::size_t n = below(4); n > 0; --n) c += pick("-+ #0");
    if (chance(40)) c += chance(25) ? "*" : number();
    if (chance(10)) c += "$";
    if (chance(35)) c += chance(25) ? std::string(".*") : "." + number();
    c += pick(lengths);
    if (!chance(3)) c += pick("diouxXcspeEfFgGaAn%mSCy");
    return c;
  }

  std::string format() {
    std::string f;
    for (std::size_t n = below(8); n > 0; --n) {
      switch (below(4)) {
        case 0:
          f += conversion();
          break;
        case 1:
          for (std::size_t k = below(6); k > 0; --k) f += pick("ab Z:-\n\t%*.$0123456789hlsdn");
          break;
        default:
          f += std::string("%") + pick("cdhlgsxu%n");
      }
    }
    return f;
  }

  FormatArg arg(TextPool& pool) {
    static const std::int32_t ints[] = {0,
                                        1,
                                        -1,
                                        65,
                                        70000,
                                        std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max(),
                                        5000,
                                        -5000};
    static const double reals[] = {0.0,
                                   -0.0,
                                   2.5,
                                   1e308,
                                   -1e-308,
                                   5e-324,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
    switch (below(6)) {
      case 0:
        return FormatArg::int32(chance(50) ? ints[below(std::size(ints))]
                                           : static_cast<std::int32_t>(u32()));
      case 1:
        return FormatArg::int64(static_cast<std::int64_t>(u32()) << below(40));
      case 2:
        return FormatArg::real(reals[below(std::size(reals))]);
      case 3: {
        if (chance(10)) return FormatArg::text(nullptr);
        std::string t;
        for (std::size_t k = below(48); k > 0; --k) t += static_cast<char>(1 + below(255));
        return FormatArg::text(pool.add(t));
      }
      case 4:
        return FormatArg::pointer(chance(50) ? nullptr : &engine_);
      default:
        return FormatArg::int32(static_cast<std::int32_t>(below(2000)) - 1000);
    }
  }

  std::vector<FormatArg> args(TextPool& pool) {
    std::vector<FormatArg> list;
    for (std::size_t n = below(9); n > 0; --n) list.push_back(arg(pool));
    return list;
  }

 private:
  std::mt19937 engine_;
};

// Whether the format holds a conversion whose letter is n, found by a scan
// of its own: after a "%" that is not "%%", everything a conversion may hold
// before its letter is skipped.
bool has_n_conversion(std::string_view f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (i + 1 < f.size() && f[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < f.size() &&
           std::string_view("-+ #0123456789.*$hlLjztqI").find(f[j]) != std::string_view::npos)
      ++j;
    if (j < f.size() && f[j] == 'n') return true;
    i = j;
  }
  return false;
}

std::size_t text_lengths(const std::vector<FormatArg>& args) {
  std::size_t n = 0;
  for (const FormatArg& a : args)
    if (a.kind == ArgKind::kText && a.s) n += std::strlen(a.s);
  return n;
}

TEST(FormatFuzzTest, HostileFormatsNeverReadOutOfBoundsNorAcceptN) {
  Random random(kSeed);
  for (int round = 0; round < 20000; ++round) {
    TextPool pool;
    const std::string text = random.format();
    // The format in a block of exactly its size (no terminator to lean on).
    auto exact = std::make_unique<char[]>(text.size() ? text.size() : 1);
    std::memcpy(exact.get(), text.data(), text.size());
    const std::string_view format(exact.get(), text.size());
    const std::vector<FormatArg> args = random.args(pool);

    const qv::FormatCheck check = qv::check_format(format, args);
    const std::string out = qv::format_text(format, args);
    ASSERT_LE(check.used, args.size()) << text;
    if (has_n_conversion(format)) {
      ASSERT_FALSE(check.ok()) << text;
    }
    if (!check.ok()) {
      ASSERT_EQ(out, format) << text;
    } else {
      const std::size_t conversions =
          static_cast<std::size_t>(std::count(format.begin(), format.end(), '%'));
      ASSERT_LE(out.size(), format.size() + conversions * 2200 + text_lengths(args)) << text;
    }

    // A caller's buffer of a random size, exactly that large.
    const std::size_t size = random.below(40);
    auto buffer = std::make_unique<char[]>(size ? size : 1);
    const std::size_t n = qv::format_into(size ? buffer.get() : nullptr, size, format, args);
    if (size == 0) {
      ASSERT_EQ(n, 0u);
    } else {
      ASSERT_LT(n, size);
      ASSERT_EQ(buffer[n], '\0');
      ASSERT_EQ(std::string_view(buffer.get(), n), std::string_view(out).substr(0, n)) << text;
    }
  }
}

// One conversion with random flags, width and precision: what the formatter
// accepts it writes exactly as the C library does with a value of the C type
// that the conversion names.
TEST(FormatFuzzTest, AcceptedConversionsMatchTheCLibrary) {
  Random random(kSeed + 1);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string flags;
    for (std::size_t n = random.below(4); n > 0; --n) flags += random.pick("-+ #0");
    std::string spec = "%" + flags;
    if (random.chance(60)) spec += std::to_string(random.below(30));
    if (random.chance(50)) spec += "." + std::to_string(random.below(20));
    char reference[4096];
    std::string format;
    std::vector<FormatArg> args;
    switch (random.below(4)) {
      case 0: {  // 32-bit integers, also narrowed by h and hh
        const char* length = random.chance(20) ? "h" : random.chance(20) ? "hh" : "";
        format = spec + length + random.pick("diouxX");
        const auto v = static_cast<std::int32_t>(random.u32());
        args.push_back(FormatArg::int32(v));
        const char letter = format.back();
        if (letter == 'd' || letter == 'i')
          std::snprintf(reference, sizeof reference, format.c_str(), static_cast<int>(v));
        else
          std::snprintf(reference, sizeof reference, format.c_str(), static_cast<unsigned>(v));
        break;
      }
      case 1: {  // 64-bit integers
        format = spec + "ll" + random.pick("diouxX");
        const auto v =
            static_cast<long long>(static_cast<std::uint64_t>(random.u32()) << 32 | random.u32());
        args.push_back(FormatArg::int64(v));
        std::snprintf(reference, sizeof reference, format.c_str(), v);
        break;
      }
      case 2: {  // doubles
        format = spec + random.pick("eEfFgGaA");
        const double v = std::ldexp(static_cast<double>(random.u32()) - 2147483648.0,
                                    static_cast<int>(random.below(200)) - 100);
        args.push_back(FormatArg::real(v));
        std::snprintf(reference, sizeof reference, format.c_str(), v);
        break;
      }
      default: {  // texts take "-", a width and a precision only
        std::string text_spec =
            std::string("%") + (flags.find('-') != std::string::npos ? "-" : "");
        text_spec += spec.substr(1 + flags.size());
        format = text_spec + "s";
        args.push_back(FormatArg::text("Quorvandel"));
        std::snprintf(reference, sizeof reference, format.c_str(), "Quorvandel");
        break;
      }
    }
    const qv::FormatCheck check = qv::check_format(format, args);
    ASSERT_TRUE(check.ok()) << format;
    ASSERT_EQ(qv::format_text(format, args), reference) << format;
    ++compared;
  }
  EXPECT_EQ(compared, 20000);
}

// The packing walk of EH_New, held against the rule written out once more:
// only the character after each "%", the next search from that character,
// at most ten texts, the format dropped only when texts were copied.
TEST(FormatFuzzTest, PackingWalkOfNewRecords) {
  Random random(kSeed + 2);
  for (int round = 0; round < 20000; ++round) {
    TextPool pool;
    std::string format;
    for (std::size_t n = random.below(14); n > 0; --n) {
      if (random.chance(80))
        format += std::string("%") + random.pick("cdhlgsssxu%5");
      else
        format += random.pick("ab %");
    }
    std::vector<FormatArg> args;
    for (std::size_t n = random.below(14); n > 0; --n) {
      switch (random.below(4)) {
        case 0:
          args.push_back(FormatArg::int32(static_cast<std::int32_t>(random.u32())));
          break;
        case 1:
          args.push_back(FormatArg::real(1.5));
          break;
        default:
          args.push_back(FormatArg::text(pool.add(std::string(random.below(5), 'x'))));
      }
    }

    bool complete = true;
    int texts = 0;
    std::size_t slots = 0;
    for (std::size_t p = format.find('%'); p != std::string::npos; p = format.find('%', p + 1)) {
      const char letter = p + 1 < format.size() ? format[p + 1] : '\0';
      if (std::string_view("cdhlgs").find(letter) == std::string_view::npos || letter == '\0' ||
          slots >= args.size()) {
        complete = false;
        break;
      }
      const ArgKind kind = args[slots].kind;
      const bool fits = letter == 'g'   ? kind == ArgKind::kDouble
                        : letter == 's' ? kind == ArgKind::kText
                                        : kind == ArgKind::kInt32;
      if (!fits || (letter == 's' && texts == 10)) {
        complete = false;
        break;
      }
      texts += letter == 's';
      ++slots;
    }

    qv::ErrPtr r(qv::eh_new_record(1, nullptr, format.c_str(), args));
    if (format.empty()) {
      ASSERT_EQ(r->notPacked, 1);
      ASSERT_EQ(r->format, nullptr);
      continue;
    }
    ASSERT_EQ(r->notPacked, complete ? 0 : 1) << format;
    if (complete || texts == 0) {
      ASSERT_NE(r->format, nullptr) << format;
      ASSERT_STREQ(r->format, format.c_str());
    } else {
      ASSERT_EQ(r->format, nullptr) << format;
    }
    ASSERT_EQ(r->packedCount, complete ? slots : 0) << format;
    for (std::size_t i = 0; i < r->packedCount; ++i) {
      ASSERT_EQ(r->packedArgs[i].kind, args[i].kind) << format;
      if (args[i].kind == ArgKind::kText) {
        ASSERT_NE(r->packedArgs[i].s, args[i].s);  // the record's own copy
        ASSERT_STREQ(r->packedArgs[i].s, args[i].s);
      }
    }
  }
}

// Streams as a peer would write them, then cut, bent and padded at random.
TEST(FormatFuzzTest, StreamsFromPeersNeverReadPastTheirEnd) {
  Random random(kSeed + 3);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::uint8_t> b;
    auto le16 = [&b](std::uint16_t v) {
      b.resize(b.size() + 2);
      qv::put_le16(&b[b.size() - 2], v);
    };
    auto text = [&](const std::string& t) {
      le16(random.chance(5) ? static_cast<std::uint16_t>(random.u32())
                            : static_cast<std::uint16_t>(t.size()));
      if (!t.empty()) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(random.chance(5) ? 'X' : 0);
      }
    };
    text(std::string(random.below(12), 'n'));
    for (int i = 0; i < 12 + 4 + 2 + 2 + 4 + 4; ++i) b.push_back(random.byte());
    std::string format = random.chance(10) ? std::string() : random.format();
    if (format.size() > 200) format.resize(200);
    text(format);
    for (std::size_t p = format.find('%'); p != std::string::npos; p = format.find('%', p + 1)) {
      const char letter = p + 1 < format.size() ? format[p + 1] : '\0';
      static const std::size_t widths[] = {1, 2, 2, 4, 8};
      const std::size_t at = std::string_view("cdhlg").find(letter);
      if (at != std::string_view::npos) {
        for (std::size_t k = 0; k < widths[at]; ++k) b.push_back(random.byte());
      } else if (letter == 's') {
        text(std::string(random.below(20), 't'));
      }
    }
    if (random.chance(40)) b.resize(random.below(b.size() + 1));
    for (std::size_t n = random.chance(30) ? random.below(4) : 0; n > 0 && !b.empty(); --n)
      b[random.below(b.size())] = random.byte();
    for (std::size_t n = random.chance(20) ? random.below(16) : 0; n > 0; --n)
      b.push_back(random.byte());

    auto exact = std::make_unique<std::uint8_t[]>(b.size() ? b.size() : 1);
    if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
    std::size_t consumed = 0;
    qv::ErrPtr r(EH_Deserialize(exact.get(), b.size(), &consumed));
    ASSERT_NE(r, nullptr);
    ASSERT_LE(consumed, b.size());
    // What a report does with the record: its own format, and a catalog
    // message, over the packed slots.
    const qv::FormatArgs packed(r->packedArgs, r->packedCount);
    if (r->format) (void)qv::format_text(r->format, packed);
    (void)qv::format_text(random.format(), packed);
  }
}

}  // namespace

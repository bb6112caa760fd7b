/*
 * Renders printf-style formats against typed slots in one left-to-right pass. Each conversion is
 * parsed into its parts, checked against the kind of the next slot and rebuilt as a new conversion
 * string for snprintf, so the given format text itself never reaches the C library. With a null
 * output the same pass only checks. A failure stops the pass at once; format_text then drops the
 * partial output and returns the bare format, and the buffer and stream variants build on that
 * result.
 */
#include "foundation/format.h"

#include <cstring>
#include <utility>

namespace qv {
namespace {

// kL is kept apart from kNone, although both mean a 32-bit integer slot, because `l` is also
// accepted and dropped before floating-point, text and pointer letters. kRefused lets "%Lf" be
// reported as refused instead of as an unknown letter.
enum class Length { kNone, kHH, kH, kL, kWide64, kRefused };

struct Conversion {
  std::string flags;
  bool left = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  Length length = Length::kNone;
  char letter = 0;
};

// Length modifiers, longest first.
constexpr std::pair<std::string_view, Length> kLengths[] = {
    {"hh", Length::kHH},     {"h", Length::kH},       {"ll", Length::kWide64},
    {"l", Length::kL},       {"j", Length::kWide64},  {"z", Length::kWide64},
    {"t", Length::kWide64},  {"L", Length::kRefused}, {"q", Length::kRefused},
    {"I", Length::kRefused},
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Good for one run only: check_.used doubles as the cursor into args_, and run does not reset it.
class Renderer {
 public:
  Renderer(std::string_view format, FormatArgs args, std::string* out)
      : f_(format), args_(args), out_(out) {}

  FormatCheck run() {
    std::size_t i = 0;
    while (i < f_.size()) {
      const std::size_t pct = f_.find('%', i);
      if (pct == std::string_view::npos) {
        emit(f_.substr(i));
        break;
      }
      emit(f_.substr(i, pct - i));
      // Set before parsing, so a failure points at the percent sign: 2 for a bad conversion in
      // "ab%y".
      check_.offset = pct;
      i = pct + 1;
      // Only two adjacent percent signs take this path; "%5%" goes through parse and ends as a bad
      // conversion.
      if (i < f_.size() && f_[i] == '%') {
        emit("%");
        ++i;
        continue;
      }
      Conversion c;
      if (!parse(&i, &c)) return check_;
      if (!render(c)) return check_;
    }
    check_.offset = 0;
    check_.status = FormatStatus::kOk;
    return check_;
  }

 private:
  // Returns false so that a caller can record the status and leave in one statement.
  bool fail(FormatStatus status) {
    check_.status = status;
    return false;
  }

  void emit(std::string_view text) {
    if (out_) out_->append(text);
  }

  const FormatArg* next_arg() {
    if (check_.used >= args_.size()) return nullptr;
    // The slot counts as used before its kind is checked, so a slot of the wrong type is included
    // in used.
    return &args_[check_.used++];
  }

  // A number of the format (width or precision); false when too large.
  bool number(std::size_t* i, int* value) {
    long v = 0;
    while (*i < f_.size() && f_[*i] >= '0' && f_[*i] <= '9') {
      v = v * 10 + (f_[*i] - '0');
      // Testing after each digit keeps v small, so a long run of digits cannot overflow it. 1024
      // passes and 1025 is refused.
      if (v > kFormatMaxWidth) return false;
      ++*i;
    }
    *value = static_cast<int>(v);
    return true;
  }

  // A "*" width or precision from a 32-bit slot.
  bool star(int* value) {
    const FormatArg* a = next_arg();
    if (!a) return fail(FormatStatus::kMissingArgument);
    if (a->kind != ArgKind::kInt32) return fail(FormatStatus::kWrongType);
    const std::int64_t v = a->i;
    // Bounding both signs also makes the negation of a negative width in parse safe.
    if (v > kFormatMaxWidth || v < -kFormatMaxWidth) return fail(FormatStatus::kRefusedConversion);
    *value = static_cast<int>(v);
    return true;
  }

  // Star slots are taken here, before render takes the value, so "%*.*f" consumes width, precision
  // and value in that order.
  bool parse(std::size_t* i, Conversion* c) {
    while (*i < f_.size() && is_flag(f_[*i])) {
      if (f_[*i] == '-') c->left = true;
      if (c->flags.find(f_[*i]) == std::string::npos) c->flags.push_back(f_[*i]);
      ++*i;
    }
    if (*i < f_.size() && f_[*i] == '*') {
      ++*i;
      int w = 0;
      if (!star(&w)) return false;
      // As in printf, a negative star width means left-justified: -8 becomes the "-" flag with
      // width 8.
      if (w < 0) {
        c->left = true;
        if (c->flags.find('-') == std::string::npos) c->flags.push_back('-');
        w = -w;
      }
      c->width = w;
    } else if (*i < f_.size() && f_[*i] >= '0' && f_[*i] <= '9') {
      if (!number(i, &c->width)) return fail(FormatStatus::kRefusedConversion);
      // In "%1$d" the 1 has been read as a width by now; the "$" shows that it was an argument
      // position.
      if (*i < f_.size() && f_[*i] == '$') return fail(FormatStatus::kRefusedConversion);
    }
    if (*i < f_.size() && f_[*i] == '.') {
      ++*i;
      if (*i < f_.size() && f_[*i] == '*') {
        ++*i;
        int p = 0;
        if (!star(&p)) return false;
        // A negative star precision counts as no precision at all, unlike 0.
        c->precision = p < 0 ? -1 : p;
      } else {
        // A "." without digits means precision 0, as in "%.f".
        c->precision = 0;
        if (!number(i, &c->precision)) return fail(FormatStatus::kRefusedConversion);
      }
    }
    for (const auto& [text, length] : kLengths) {
      // The first match wins, so "ll" has to stand before "l" in the table, and "hh" before "h".
      if (f_.substr(*i).starts_with(text)) {
        *i += text.size();
        c->length = length;
        break;
      }
    }
    if (*i >= f_.size()) return fail(FormatStatus::kBadConversion);
    c->letter = f_[(*i)++];
    if (c->length == Length::kRefused) return fail(FormatStatus::kRefusedConversion);
    return true;
  }

  // The conversion rebuilt from its checked parts, with the C length
  // modifier of the value that is passed.
  std::string spec(const Conversion& c, const char* length, char letter) const {
    // "%-8ld" comes out as "%-8d", since the value is passed as an int. Precision 0 is written
    // out; -1 leaves it away.
    std::string s = "%" + c.flags;
    if (c.width >= 0) s += std::to_string(c.width);
    if (c.precision >= 0) s += "." + std::to_string(c.precision);
    s += length;
    s += letter;
    return s;
  }

  template <typename T>
  void print(const std::string& conversion, T value) {
    if (!out_) return;
    // The first call only measures. The string then grows by one byte more than the text, because
    // snprintf also writes a NUL, and the last resize removes that byte.
    const int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
    if (n <= 0) return;
    const std::size_t at = out_->size();
    out_->resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out_->data() + at, static_cast<std::size_t>(n) + 1, conversion.c_str(), value);
    out_->resize(at + static_cast<std::size_t>(n));
  }

  bool render(const Conversion& c) {
    switch (c.letter) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
        return render_integer(c);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        if (c.length != Length::kNone && c.length != Length::kL)
          return fail(FormatStatus::kRefusedConversion);
        const FormatArg* a = next_arg();
        if (!a) return fail(FormatStatus::kMissingArgument);
        if (a->kind != ArgKind::kDouble) return fail(FormatStatus::kWrongType);
        print(spec(c, "", c.letter), a->g);
        return true;
      }
      case 's': {
        if (c.length != Length::kNone && c.length != Length::kL)
          return fail(FormatStatus::kRefusedConversion);
        const FormatArg* a = next_arg();
        if (!a) return fail(FormatStatus::kMissingArgument);
        if (a->kind != ArgKind::kText) return fail(FormatStatus::kWrongType);
        Conversion text = c;  // only "-" means something for a text
        text.flags = c.left ? "-" : "";
        // A precision also cuts the substitute text: a null slot under "%.3s" prints "(nu".
        print(spec(text, "", 's'), a->s ? a->s : "(null)");
        return true;
      }
      case 'p':
        return render_pointer(c);
      case 'n':
        // Refused before a value slot is taken, so nothing is ever stored through an argument.
        return fail(FormatStatus::kRefusedConversion);
      default:
        return fail(FormatStatus::kBadConversion);
    }
  }

  bool render_integer(const Conversion& c) {
    const FormatArg* a = next_arg();
    if (!a) return fail(FormatStatus::kMissingArgument);
    if (c.length == Length::kWide64) {
      // All 64-bit modifiers are rebuilt as "ll" to match the long long passed. There is no 64-bit
      // character, so "%llc" fails whatever the slot.
      if (a->kind != ArgKind::kInt64 || c.letter == 'c') return fail(FormatStatus::kWrongType);
      print(spec(c, "ll", c.letter), static_cast<long long>(a->i));
      return true;
    }
    // A 64-bit slot under a plain "%d" is an error; it is not silently truncated.
    if (a->kind != ArgKind::kInt32) return fail(FormatStatus::kWrongType);
    const auto v = static_cast<std::int32_t>(a->i);
    if (c.letter == 'c') {
      Conversion ch;  // a character takes a width and "-" only
      ch.flags = c.left ? "-" : "";
      ch.width = c.width;
      // Going through unsigned char keeps the value within 0 to 255: a slot of -23 is passed as
      // 233.
      print(spec(ch, "", 'c'), static_cast<int>(static_cast<unsigned char>(v)));
    } else if (c.letter == 'd' || c.letter == 'i') {
      const char* len = c.length == Length::kH ? "h" : c.length == Length::kHH ? "hh" : "";
      print(spec(c, len, c.letter), static_cast<int>(v));
    } else {
      // Narrowing is left to snprintf: 65537 under "%hu" prints 1.
      const char* len = c.length == Length::kH ? "h" : c.length == Length::kHH ? "hh" : "";
      print(spec(c, len, c.letter), static_cast<unsigned>(v));
    }
    return true;
  }

  bool render_pointer(const Conversion& c) {
    if (c.length != Length::kNone && c.length != Length::kL)
      return fail(FormatStatus::kRefusedConversion);
    const FormatArg* a = next_arg();
    if (!a) return fail(FormatStatus::kMissingArgument);
    char digits[20];
    if (a->kind == ArgKind::kPointer) {
      std::snprintf(digits, sizeof digits, "%016llX",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a->p)));
    } else if (a->kind == ArgKind::kInt32) {
      // The cast to unsigned drops the sign extension of the slot, so -1 gives FFFFFFFF and never
      // more than 8 digits.
      std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(a->i));
    } else {
      return fail(FormatStatus::kWrongType);
    }
    // The digits are padded as a text, so width and "-" apply, while a precision is dropped and
    // cannot cut the address.
    Conversion text;
    text.flags = c.left ? "-" : "";
    text.width = c.width;
    print(spec(text, "", 's'), static_cast<const char*>(digits));
    return true;
  }

  // f_ and args_ are views; the caller's text and slots must outlive the run.
  std::string_view f_;
  FormatArgs args_;
  std::string* out_;
  FormatCheck check_;
};

}  // namespace

FormatCheck check_format(std::string_view format, FormatArgs args) {
  return Renderer(format, args, nullptr).run();
}

std::string format_text(std::string_view format, FormatArgs args) {
  std::string out;
  out.reserve(format.size() + 16);
  if (!Renderer(format, args, &out).run().ok()) return std::string(format);
  return out;
}

std::size_t format_into(char* buffer, std::size_t size, std::string_view format, FormatArgs args) {
  // Leaving on size 0 also keeps size - 1 below from wrapping around.
  if (!buffer || size == 0) return 0;
  const std::string text = format_text(format, args);
  // With size 8, a text of 10 characters is cut to 7 plus the NUL.
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

bool format_print(std::FILE* stream, std::string_view format, FormatArgs args) {
  if (!stream) return false;
  const std::string text = format_text(format, args);
  // ferror also reports an error left on the stream by an earlier write, so false does not prove
  // that this text failed.
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && !std::ferror(stream);
}

}  // namespace qv

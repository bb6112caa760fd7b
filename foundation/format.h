// printf-style texts of our own. Formats that come from the message catalog,
// a file or a peer are never handed to the C library: they are formatted here
// against a packed argument list whose every slot carries its type, and each
// conversion is checked against the type of its slot before anything is
// written.
//
// The rules of the system's texts:
//  - `l` means 32 bits (%ld, %lu, %lx take a 32-bit slot); 64-bit integers
//    are written with ll, j, z or t and need a 64-bit slot;
//  - `h` and `hh` narrow a 32-bit slot as printf does;
//  - %n is never accepted, nor positional arguments (%1$d) or long double;
//  - %c, %d, %i, %o, %u, %x, %X take a 32-bit integer slot (64-bit with ll);
//    %e, %E, %f, %F, %g, %G, %a, %A a floating-point slot; %s a text slot (a
//    null text prints "(null)"); %p (also %lp) a pointer slot, written as 16
//    upper-case hexadecimal digits, or a 32-bit slot (a code address), written
//    as 8 digits; %% a percent sign;
//  - a `*` width or precision takes a 32-bit slot of its own;
//  - widths and precisions above kFormatMaxWidth are refused.
// A format whose conversions do not match its arguments (too few slots, a
// wrong type, a refused conversion, a lone "%" at the end) is written as the
// bare format text, unchanged. Unused trailing slots are allowed.
//
// Everything here is pure and thread-safe.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

enum class ArgKind : std::uint8_t { kInt32, kInt64, kDouble, kText, kPointer };

// One packed argument. Implicit construction from the usual argument types
// lets callers write format_text(fmt, {FormatArg(n), FormatArg(name)}) or
// use the variadic qv::format below: integers of up to 32 bits become a
// 32-bit slot (unsigned values keep their bits), wider ones a 64-bit slot;
// enumerations go by their underlying type; floating-point values a double
// slot; char pointers and std::string a text slot (the text is not copied:
// it must outlive the slot); other object pointers a pointer slot.
struct FormatArg {
  ArgKind kind = ArgKind::kInt32;
  union {
    std::int64_t i;  // kInt32 (sign-extended 32 bits) and kInt64
    double g;        // kDouble
    const char* s;   // kText
    const void* p;   // kPointer
  };

  constexpr FormatArg() : i(0) {}

  template <std::integral T>
  constexpr FormatArg(T v) : kind(sizeof(T) <= 4 ? ArgKind::kInt32 : ArgKind::kInt64), i(0) {
    if constexpr (sizeof(T) <= 4) {
      i = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    } else {
      i = static_cast<std::int64_t>(v);
    }
  }
  template <typename T>
  requires std::is_enum_v<T>
  constexpr FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  template <std::floating_point T>
  constexpr FormatArg(T v) : kind(ArgKind::kDouble), g(static_cast<double>(v)) {}
  constexpr FormatArg(const char* v) : kind(ArgKind::kText), s(v) {}
  constexpr FormatArg(char* v) : kind(ArgKind::kText), s(v) {}
  FormatArg(const std::string& v) : kind(ArgKind::kText), s(v.c_str()) {}
  template <typename T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char>) constexpr FormatArg(T* v)
      : kind(ArgKind::kPointer), p(v) {}
  constexpr FormatArg(std::nullptr_t) : kind(ArgKind::kPointer), p(nullptr) {}

  static constexpr FormatArg int32(std::int32_t v) { return FormatArg(v); }
  static constexpr FormatArg int64(std::int64_t v) { return FormatArg(v); }
  static constexpr FormatArg real(double v) { return FormatArg(v); }
  static constexpr FormatArg text(const char* v) { return FormatArg(v); }
  static constexpr FormatArg pointer(const void* v) { return FormatArg(v); }
};

using FormatArgs = std::span<const FormatArg>;

// Widths and precisions above this are refused (a peer's "%99999999d" must
// not make us build a huge text).
inline constexpr int kFormatMaxWidth = 1024;

enum class FormatStatus : std::uint8_t {
  kOk,
  kBadConversion,      // unknown or malformed conversion, or a lone "%" at the end
  kRefusedConversion,  // %n, positional arguments, long double, widths above the limit
  kMissingArgument,    // more conversions than slots
  kWrongType,          // a slot of another type than the conversion takes
};

struct FormatCheck {
  FormatStatus status = FormatStatus::kOk;
  std::size_t offset = 0;  // where the failing conversion starts in the format
  std::size_t used = 0;    // slots the format consumes (up to the failure)
  bool ok() const { return status == FormatStatus::kOk; }
};

// Checks every conversion of the format against the slots, without writing.
FormatCheck check_format(std::string_view format, FormatArgs args);

// The formatted text; the bare format when the check fails.
std::string format_text(std::string_view format, FormatArgs args);

// The same into a caller's buffer: at most size - 1 characters and a NUL
// (nothing when size is 0); a longer text is cut. Returns the number of
// characters written, NUL not counted.
std::size_t format_into(char* buffer, std::size_t size, std::string_view format, FormatArgs args);

// The same onto an open stream; false when the stream reports an error.
bool format_print(std::FILE* stream, std::string_view format, FormatArgs args);

// Variadic convenience: qv::format("%s-%d", tag, number).
template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return format_text(fmt, list);
}

}  // namespace qv

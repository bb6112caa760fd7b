/*
 * Formats byte counts, edits white space in place, matches wildcard patterns and reports failed
 * assertions. The in-place functions never lengthen a text, so the caller's buffer stays large
 * enough. The wildcard functions first decode UTF-8 into an array with one element per character,
 * so that indexes and counts mean characters rather than bytes. Nothing is kept between calls, but
 * character classes and case conversion follow the C locale in force.
 */
#include "foundation/text_util.h"

#include <cstdlib>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

bool is_ws(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Decodes UTF-8 into characters; a byte that does not start a valid,
// shortest-form sequence (overlong forms, surrogates and values above
// U+10FFFF are not valid) is a character of its own.
std::vector<char32_t> characters(const char* s) {
  // Smallest code point that needs each sequence length; a lower result is an overlong form and is
  // refused.
  static constexpr char32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char c = *p;
    int extra = c < 0x80                ? 0
                : c >= 0xC2 && c < 0xE0 ? 1
                : c >= 0xE0 && c < 0xF0 ? 2
                : c >= 0xF0 && c < 0xF5 ? 3
                                        : -1;
    // The shift leaves the lead byte's payload bits: for C3 A9 the mask is 0x1F, which gives 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = extra <= 0 ? c : c & (0x3F >> extra);
    int i = 1;
    for (; i <= extra; ++i) {
      // The terminating NUL is not a continuation byte either, so a sequence cut short by the end
      // of the text stops here.
      if ((p[i] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    bool valid = extra >= 0 && i > extra && cp >= kLeast[extra] && cp <= 0x10FFFF &&
                 !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out.push_back(0xDC00 | c);  // undecodable byte, kept apart from real characters
      // Only the lead byte is skipped; the bytes after it are decoded afresh and may start a valid
      // character.
      ++p;
      continue;
    }
    out.push_back(cp);
    p += extra + 1;
  }
  return out;
}

char32_t upper(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(std::toupper(static_cast<int>(c)));
  return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
}

std::string group_digits(double v) {
  // Truncated first, because "%.0f" alone would round 1.7 up to 2.
  double t = std::trunc(std::fabs(v));
  // Whole numbers of any size (a cast to an integer type would overflow).
  char whole[400];
  std::snprintf(whole, sizeof whole, "%.0f", t);
  std::string digits = whole;
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // With 1234567, n is 7 and commas go in before i = 1 and i = 4, giving 1,234,567.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[static_cast<std::size_t>(i)];
  }
  // A value such as -0.4 truncates to zero and gets no sign.
  return (v < 0 && t > 0 ? "-" : "") + out;
}

}  // namespace

char* NUM_FormatByteCount(const double* value, char* buffer, int width) {
  if (width < 1) return buffer;
  double v = *value;
  std::string text;
  if (v <= 9999999.0) {
    text = group_digits(v);
  } else {
    constexpr double kMega = 1048576.0, kGiga = kMega * 1024.0, kTera = kGiga * 1024.0;
    // The steps are powers of 1024: 1610612736 is 1.5 times kGiga and prints as 1.500G.
    double div = v < kGiga ? kMega : v >= kTera ? kTera : kGiga;
    char unit = v < kGiga ? 'M' : v >= kTera ? 'T' : 'G';
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%.*f%c", 3, v / div, unit);
    text = tmp;
  }
  std::size_t cols = static_cast<std::size_t>(width - 1);
  // The text is right-aligned: at width 8, "1,234" gets two leading blanks.
  if (text.size() < static_cast<std::size_t>(width)) {
    std::memset(buffer, ' ', cols - text.size());
    std::memcpy(buffer + (cols - text.size()), text.data(), text.size());
  } else {
    std::memset(buffer, '*', cols);
  }
  buffer[cols] = '\0';
  return buffer;
}

void STR_RemoveWhitespace(char* text) {
  // The write position never passes the read position, so no unread character is overwritten.
  char* out = text;
  for (char* p = text; *p; ++p)
    if (!is_ws(*p)) *out++ = *p;
  *out = '\0';
}

bool STR_IsDigits(const char* text) {
  for (; *text; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  // An empty text also ends here and counts as digits.
  return true;
}

void STR_TrimLeft(char* text) {
  char* p = text;
  while (*p && *p != ' ' && is_ws(*p)) ++p;
  // Source and target overlap, hence memmove; the extra 1 moves the NUL along.
  if (p != text) std::memmove(text, p, std::strlen(p) + 1);
}

void STR_TrimRight(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 1 && text[n - 1] != ' ' && is_ws(text[n - 1])) --n;
  text[n] = '\0';
}

void STR_Trim(char* text) {
  STR_TrimLeft(text);
  STR_TrimRight(text);
}

void STR_CollapseWhitespace(char* text) {
  STR_TrimLeft(text);
  char* out = text;
  for (char* p = text; *p;) {
    if (is_ws(*p)) {
      *out++ = ' ';
      while (is_ws(*p)) ++p;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  // A trailing run is already a single blank by now, and trimming stops at a blank: "a\t\n" ends
  // as "a ".
  STR_TrimRight(text);
}

bool STR_WildcardMatch(const char* text, const char* pattern) {
  std::vector<char32_t> t = characters(text), p = characters(pattern);
  std::size_t ti = 0, pi = 0;
  // Only the latest "*" needs remembering. For "abcbd" against "a*bd", star is 2 and resume 1; "b"
  // matches at 1 but "d" fails at 2, so the search restarts at 2, then at 3, where "bd" fits.
  std::size_t star = std::string::npos, resume = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      while (pi < p.size() && p[pi] == U'*') ++pi;  // a run of "*" acts as one
      if (pi == p.size()) return true;              // a trailing "*" takes the rest
      star = pi;
      resume = ti;
      continue;
    }
    if (pi < p.size() && (p[pi] == U'?' || upper(p[pi]) == upper(t[ti]))) {
      ++pi;
      ++ti;
      continue;
    }
    if (star == std::string::npos) return false;
    // Backtrack: let the last "*" take one more character.
    pi = star;
    ti = ++resume;
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  return pi == p.size();
}

std::uint16_t STR_WildcardScore(const char* pattern) {
  std::vector<char32_t> p = characters(pattern);
  std::size_t stars = 0, marks = 0;
  for (char32_t c : p) {
    stars += c == U'*';
    marks += c == U'?';
  }
  // "ab*?" scores 4 - 1 - 1 = 2, while "a?c", without a "*", scores 255.
  if (stars) return static_cast<std::uint16_t>(p.size() - stars - marks);
  return static_cast<std::uint16_t>(marks >= 256 ? 0 : 256 - marks);
}

void ASSERT_Report(const char* file, int line) {
  if (!file || !*file) file = "<Unknown file: Use DEFINE_ASSERT_FILE();>";
  // The run time's own assertion message, also in builds without assert().
  std::fprintf(stderr, "%s:%d: ASSERT_Report: Assertion `(Quorvandel)' failed.\n", file, line);
  // Flushed by hand because abort need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

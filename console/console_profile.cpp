/*
 * Keeps on/off flags and window positions in the attached application's profile, all under one
 * section. Flags are stored as integers. Positions are stored as comma-separated text, which the
 * setters format and the getters read back through ParseNumbers, so a damaged text is refused
 * whole and never half applied.
 */
#include "console/console_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr std::string_view kSection = "Profile";
}

// Moves one cursor through the text, taking a comma before each number but the first. For N = 2,
// "10,-20" gives {10, -20}, while "10, 20" fails at the space and "10" fails for want of a comma.
template <std::size_t N>
std::optional<std::array<int, N>> ZQConsoleProfile::ParseNumbers(std::string_view text) {
  std::array<int, N> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ',') return std::nullopt;
      ++at;
    }
    std::size_t start = at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // The limit of nine digits keeps the value within a 32-bit int, so atoi cannot overflow.
    if (at == digits || at - digits > 9) return std::nullopt;
    out[i] = std::atoi(std::string(text.substr(start, at - start)).c_str());
  }
  // Refuses trailing text: "1,2,3" is not a pair.
  if (at != text.size()) return std::nullopt;
  return out;
}

// The template's body is in this source file, so each N used elsewhere needs its own instantiation
// here.
template std::optional<std::array<int, 2>> ZQConsoleProfile::ParseNumbers<2>(std::string_view);
template std::optional<std::array<int, 4>> ZQConsoleProfile::ParseNumbers<4>(std::string_view);

bool ZQConsoleProfile::GetFlag(std::string_view key, bool def) const {
  if (!Application()) return def;
  // Only a stored 1 reads as on; any other number is off, whatever the default.
  return Application()->GetProfileInt(BuildSectionName(kSection), key, def ? 1 : 0) == 1;
}

void ZQConsoleProfile::SetFlag(std::string_view key, bool on) {
  if (Application()) Application()->WriteProfileInt(BuildSectionName(kSection), key, on ? 1 : 0);
}

bool ZQConsoleProfile::GetPoint(std::string_view key, int* x, int* y) const {
  if (!Application()) return false;
  auto n = ParseNumbers<2>(Application()->GetProfileString(BuildSectionName(kSection), key, ""));
  // On failure x and y keep the caller's values.
  if (!n) return false;
  *x = (*n)[0];
  *y = (*n)[1];
  return true;
}

void ZQConsoleProfile::SetPoint(std::string_view key, int x, int y) {
  if (!Application()) return;
  char text[30];
  std::snprintf(text, sizeof text, "%d,%d", x, y);
  Application()->WriteProfileString(BuildSectionName(kSection), key, text);
}

bool ZQConsoleProfile::GetCueCardPos(ZQConsoleRect* rect) const {
  if (!Application()) return false;
  auto n = ParseNumbers<4>(
      Application()->GetProfileString(BuildSectionName(kSection), "Cue Card Pos", ""));
  if (!n) return false;
  *rect = {(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
  return true;
}

void ZQConsoleProfile::SetCueCardPos(const ZQConsoleRect& r) {
  if (!Application()) return;
  char text[30];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
  Application()->WriteProfileString(BuildSectionName(kSection), "Cue Card Pos", text);
}

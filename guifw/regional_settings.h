// The user's regional settings: section "intl" of the profile "win.ini"
// ($QUORVANDEL_HOME/config/win.ini), which fixes the order and separator of
// dates, the time separator, the AM and PM texts and the 12/24-hour clock.
// The date and time fields read them through the provider installed here
// (the INI file by default; tests fix their own values by writing the file
// or installing a provider).
//
// Keys: sDate (default "/"), sShortDate ("MDY"), sTime (":"), s1159 ("AM"),
// s2359 ("PM"), iTime (0: 12-hour clock; any other number: 24-hour).
//
// Threads: the provider is read on the GUI thread.
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* ZQ_INTL_SECTION = "intl";
inline constexpr const char* ZQ_INTL_PROFILE = "win.ini";

class ZQRegionalSettings {
 public:
  virtual ~ZQRegionalSettings() = default;
  // The value of a key of section "intl", at most max_chars characters of
  // it, or the default when the key is absent.
  virtual std::string GetText(const char* key, const char* fallback, std::size_t max_chars) = 0;
  // The leading decimal number of the value (0 for a value without one), or
  // the default when the key is absent.
  virtual int GetNumber(const char* key, int fallback) = 0;
};

// The settings in force: the installed provider, else win.ini.
ZQRegionalSettings& ZQ_Regional();
// Installs a provider (null: win.ini again); returns the previous one. The
// caller keeps ownership.
ZQRegionalSettings* ZQ_SetRegional(ZQRegionalSettings* provider);

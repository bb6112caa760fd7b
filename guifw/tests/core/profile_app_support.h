// Test support: the application object's part the user settings use, with
// the profile file of the test's own home and the strings of the resource
// script.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "guifw/app_profile.h"

namespace qv::testing {

class FileApp : public ZQProfileApp {
 public:
  std::string GetProfileString(std::string_view s, std::string_view k,
                               std::string_view d) override {
    return file.GetString(s, k, d);
  }
  int GetProfileInt(std::string_view s, std::string_view k, int d) override {
    return file.GetInt(s, k, d);
  }
  bool WriteProfileString(std::string_view s, std::string_view k, std::string_view v) override {
    return file.WriteString(s, k, v);
  }
  bool WriteProfileInt(std::string_view s, std::string_view k, int v) override {
    return file.WriteInt(s, k, v);
  }
  std::optional<std::string> LoadString(std::uint32_t id) override {
    auto it = strings.find(id);
    if (it == strings.end()) return std::nullopt;
    return it->second;
  }
  ZQPrivateProfile file{"ZOR.INI"};
  std::map<std::uint32_t, std::string> strings = {
      {17151, "Arial"},   {17152, "Arial"},    {17153, "MS Sans Serif"}, {17201, "ZorFiler"},
      {17202, "tolvane"}, {17203, "ZorMed"},   {17204, "ZorDev"},        {17205, "ZorCfg"},
      {17206, "quendar"}, {17207, "ZorVantel"}};
};

}  // namespace qv::testing

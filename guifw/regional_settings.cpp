#include "guifw/regional_settings.h"

#include <cstdlib>
#include <optional>

#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

namespace {

// Reads win.ini afresh on every call, so that a change of the file is seen
// at the next load of a format, as after the system's change notice.
class ProfileSettings : public ZQRegionalSettings {
 public:
  std::string GetText(const char* key, const char* fallback, std::size_t max_chars) override {
    std::optional<std::string> value = Read(key);
    std::string text = value ? *value : std::string(fallback);
    if (text.size() > max_chars) text.resize(max_chars);
    return text;
  }
  int GetNumber(const char* key, int fallback) override {
    std::optional<std::string> value = Read(key);
    if (!value) return fallback;
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
  }

 private:
  static std::optional<std::string> Read(const char* key) {
    const std::string path = qv::settings::profile_path(ZQ_INTL_PROFILE);
    if (path.empty()) return std::nullopt;
    std::optional<qv::settings::IniFile> file = qv::settings::IniFile::load(path);
    if (!file) return std::nullopt;
    return file->get(ZQ_INTL_SECTION, key);
  }
};

ProfileSettings g_profile;
ZQRegionalSettings* g_installed = nullptr;

}  // namespace

ZQRegionalSettings& ZQ_Regional() { return g_installed ? *g_installed : g_profile; }

ZQRegionalSettings* ZQ_SetRegional(ZQRegionalSettings* provider) {
  ZQRegionalSettings* previous = g_installed;
  g_installed = provider;
  return previous;
}

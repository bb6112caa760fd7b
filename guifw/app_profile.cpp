/*
 * Reads and writes the programs' settings at two levels. The private profile loads the INI file
 * anew for each call and does its writes as load, change and save under an exclusive file lock.
 * The application profile turns flags, styles, fonts and window placements into text and back, and
 * reaches storage only through the application object it was given. Most settings sit in the
 * common "Profile" section, while placements and the initial document go to a section that carries
 * the program's name, so programs do not overwrite each other's.
 */
#include "guifw/app_profile.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os/home.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"

namespace {

constexpr std::string_view kProfile = "Profile";
// Base of the program-name strings: the program id is added, so id 3 loads string 17203.
constexpr std::uint32_t kProgramNames = 17200;
constexpr std::uint32_t kPrintFontText = 17151;
constexpr std::uint32_t kTabFontText = 17152;
constexpr std::uint32_t kToolFontText = 17153;

// The leading decimal number of a text as the profile's integer read takes it.
int leading_int(std::string_view v) {
  // Parsing stops at the first character that does not fit, so " -12px" gives -12 and "abc" gives
  // 0.
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = n * 10 + (v[i] - '0');
    // Clamping at every digit keeps n small enough that the next multiplication cannot overflow,
    // however long the text. The sign is applied afterwards, so the lowest result is -2147483647.
    if (n > INT32_MAX) n = INT32_MAX;
  }
  return static_cast<int>(negative ? -n : n);
}

// Holds the profile's lock file for one read-change-write.
class ProfileLock {
 public:
  // Blocks until the lock is granted. The lock sits on a separate ".lock" file because saving
  // replaces the profile itself, and a lock on the replaced file would no longer keep out a
  // program that opens the new one. Callers must test held() before they touch the profile.
  explicit ProfileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      // close may change errno, so the cause of the failed flock is kept for the caller.
      int saved = errno;
      ::close(fd_);
      fd_ = -1;
      errno = saved;
    }
  }
  ~ProfileLock() {
    // Closing the descriptor also releases the flock; the lock file stays on disk for the next
    // writer.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and drop the lock early.
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

ZQPrivateProfile::ZQPrivateProfile(std::string file) : file_(std::move(file)) {}

std::string ZQPrivateProfile::Path() const { return qv::settings::profile_path(file_); }

// The default also covers an unusable file name and a file that does not load, so a caller cannot
// tell these from a missing key.
std::string ZQPrivateProfile::GetString(std::string_view section, std::string_view key,
                                        std::string_view def) const {
  const std::string path = Path();
  if (path.empty()) return std::string(def);
  auto doc = qv::settings::IniFile::load(path);
  if (!doc) return std::string(def);
  auto v = doc->get(section, key);
  return v ? *v : std::string(def);
}

int ZQPrivateProfile::GetInt(std::string_view section, std::string_view key, int def) const {
  const std::string path = Path();
  if (path.empty()) return def;
  auto doc = qv::settings::IniFile::load(path);
  if (!doc) return def;
  auto v = doc->get(section, key);
  // A key that exists without a number gives 0, not def.
  return v ? leading_int(*v) : def;
}

bool ZQPrivateProfile::WriteString(std::string_view section, std::string_view key,
                                   std::string_view value) {
  const std::string path = Path();
  if (path.empty()) {
    // No system call has failed here, so errno is set by hand to keep the promise that a failed
    // write leaves a reason.
    errno = EINVAL;
    return false;
  }
  if (qv::os::home_subdir("config").empty()) return false;
  ProfileLock lock(path);
  if (!lock.held()) return false;
  // The load must come after the lock is taken: a copy read earlier could lack another program's
  // change, and saving it would undo that change. The lock is held until save has returned.
  auto doc = qv::settings::IniFile::load(path);
  if (!doc) return false;
  doc->set(section, key, value);
  return doc->save(path);
}

bool ZQPrivateProfile::WriteInt(std::string_view section, std::string_view key, int value) {
  return WriteString(section, key, std::to_string(value));
}

// With a program string "Abc", "Profile" becomes "Abc:Profile". A missing application, id 0, or a
// missing or empty string gives the bare name, which is the section all programs share.
std::string ZQAppProfile::BuildSectionName(std::string_view name) const {
  if (app_ && program_id_ != 0) {
    if (auto program = app_->LoadString(kProgramNames + program_id_); program && !program->empty())
      return *program + ":" + std::string(name);
  }
  return std::string(name);
}

// Uses app_ without a test, so callers check it first.
std::string ZQAppProfile::Text(std::uint32_t id, std::string_view fallback) const {
  auto s = app_->LoadString(id);
  return s ? *s : std::string(fallback);
}

bool ZQAppProfile::GetFlag(std::string_view section, std::string_view key, bool def) const {
  if (!app_) return false;
  // The default travels as text and is compared like a stored value. A stored "on" or "Yes"
  // therefore reads as false even where the default is true.
  return app_->GetProfileString(section, key, def ? "On" : "Off") == "On";
}

int ZQAppProfile::SetFlag(std::string_view section, std::string_view key, bool on) {
  if (!app_) return 0;
  return app_->WriteProfileString(section, key, on ? "On" : "Off") ? 1 : 0;
}

int ZQAppProfile::GetToolbarStyle() const {
  if (!app_) return 0;
  const std::string v = app_->GetProfileString(kProfile, "Toolbar", "Alternate");
  if (v == "Standard") return 0;
  if (v == "Alternate") return 1;
  // Any unknown text counts as no toolbar, while a missing key gives "Alternate", that is 1.
  return 2;
}

int ZQAppProfile::SetToolbarStyle(int style) {
  if (!app_) return 0;
  // Values other than 0 and 1 are stored as "None", so a style of 7 reads back as 2.
  const char* text = style == 0 ? "Standard" : style == 1 ? "Alternate" : "None";
  return app_->WriteProfileString(kProfile, "Toolbar", text) ? 1 : 0;
}

bool ZQAppProfile::GetStatusBar() const { return GetFlag(kProfile, "Status Bar", true); }
int ZQAppProfile::SetStatusBar(bool on) { return SetFlag(kProfile, "Status Bar", on); }
bool ZQAppProfile::GetToolBar() const { return GetFlag(kProfile, "Tool Bar", true); }
int ZQAppProfile::SetToolBar(bool on) { return SetFlag(kProfile, "Tool Bar", on); }
bool ZQAppProfile::GetToolTips() const { return GetFlag(kProfile, "Tool Tips", true); }
int ZQAppProfile::SetToolTips(bool on) { return SetFlag(kProfile, "Tool Tips", on); }
bool ZQAppProfile::GetSaveFrame() const { return GetFlag(kProfile, "Save Frame", false); }
int ZQAppProfile::SetSaveFrame(bool on) { return SetFlag(kProfile, "Save Frame", on); }
bool ZQAppProfile::GetSaveChildFrame() const {
  return GetFlag(kProfile, "Save Child Frame", false);
}
int ZQAppProfile::SetSaveChildFrame(bool on) { return SetFlag(kProfile, "Save Child Frame", on); }
bool ZQAppProfile::GetHorzScrollBars() const {
  return GetFlag(kProfile, "Horz Scroll Bars", false);
}
int ZQAppProfile::SetHorzScrollBars(bool on) { return SetFlag(kProfile, "Horz Scroll Bars", on); }
bool ZQAppProfile::GetTraceLog() const { return GetFlag("Debug", "Trace Log", false); }
int ZQAppProfile::SetTraceLog(bool on) { return SetFlag("Debug", "Trace Log", on); }
bool ZQAppProfile::GetExtension(std::string_view key) const {
  return GetFlag("Extensions", key, false);
}
int ZQAppProfile::SetExtension(std::string_view key, bool on) {
  return SetFlag("Extensions", key, on);
}

// The prefix carries its own trailing space: "Tab " gives "Tab Font Name", and an empty prefix
// gives "Font Name". Each key falls back to its default separately, so a stored name can be
// combined with a default size.
ZQProfileFont ZQAppProfile::GetFontKeys(std::string_view prefix, const ZQProfileFont& def) const {
  if (!app_) return {};
  const std::string p(prefix);
  ZQProfileFont f;
  f.name = app_->GetProfileString(kProfile, p + "Font Name", def.name);
  f.size = app_->GetProfileInt(kProfile, p + "Font Size", def.size);
  f.weight = app_->GetProfileInt(kProfile, p + "Font Weight", def.weight);
  return f;
}

int ZQAppProfile::SetFontKeys(std::string_view prefix, const ZQProfileFont& font) {
  if (!app_) return 0;
  const std::string p(prefix);
  // The chain stops at the first failed write; keys written before it keep their new values.
  return app_->WriteProfileString(kProfile, p + "Font Name", font.name) &&
                 app_->WriteProfileInt(kProfile, p + "Font Size", font.size) &&
                 app_->WriteProfileInt(kProfile, p + "Font Weight", font.weight)
             ? 1
             : 0;
}

ZQProfileFont ZQAppProfile::GetFont() const { return GetFontKeys("", {}); }
int ZQAppProfile::SetFont(const ZQProfileFont& font) { return SetFontKeys("", font); }
ZQProfileFont ZQAppProfile::GetTabFont() const {
  // This test cannot be left to GetFontKeys, because Text uses app_ while the arguments are still
  // being built.
  if (!app_) return {};
  return GetFontKeys("Tab ", {Text(kTabFontText, "Arial"), -13, 400});
}
int ZQAppProfile::SetTabFont(const ZQProfileFont& font) { return SetFontKeys("Tab ", font); }
ZQProfileFont ZQAppProfile::GetToolFont() const {
  if (!app_) return {};
  return GetFontKeys("Tool ", {Text(kToolFontText, "MS Sans Serif"), -11, 400});
}
int ZQAppProfile::SetToolFont(const ZQProfileFont& font) { return SetFontKeys("Tool ", font); }

std::string ZQAppProfile::GetPrintFont() const {
  if (!app_) return {};
  return app_->GetProfileString(kProfile, "Print Font", Text(kPrintFontText, "Arial"));
}
int ZQAppProfile::SetPrintFont(std::string_view name) {
  if (!app_) return 0;
  return app_->WriteProfileString(kProfile, "Print Font", name) ? 1 : 0;
}

std::string ZQAppProfile::GetInitialDocument() const {
  if (!app_) return {};
  // The program's own section is used, so each named program keeps its own initial document.
  return app_->GetProfileString(BuildSectionName(kProfile), "Initial Document", "");
}
int ZQAppProfile::SetInitialDocument(std::string_view path) {
  if (!app_) return 0;
  return app_->WriteProfileString(BuildSectionName(kProfile), "Initial Document", path) ? 1 : 0;
}

// For "10,20" only top and left are set and the other numbers keep the caller's values; maximized
// is always assigned.
void ZQAppProfile::ParsePlacement(std::string_view text, ZQPlacement* p, int* extra1, int* extra2) {
  int* outs[6] = {&p->top, &p->left, &p->bottom, &p->right, extra1, extra2};
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      const std::size_t comma = text.find(',', pos);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    // A null output is skipped only after its comma has been passed, so extra2 still gets the
    // sixth number when extra1 is null.
    if (!outs[i]) continue;
    // The numbers are 16-bit signed; a larger one wraps as it would there.
    *outs[i] = static_cast<std::int16_t>(leading_int(text.substr(pos)));
  }
  p->maximized = text.find("Maximize") != std::string_view::npos;
}

std::string ZQAppProfile::FormatPlacement(const ZQPlacement& p, int extra1, int extra2) {
  std::string s;
  // The order must match outs in ParsePlacement. Top 10, left 20, bottom 300, right 400 with zero
  // extras and maximized gives "10,20,300,400,0,0,Maximize".
  for (int v : {p.top, p.left, p.bottom, p.right, extra1, extra2}) {
    if (!s.empty()) s += ',';
    // Narrowed to 16 bits as in reading, so 40000 is written as -25536.
    s += std::to_string(static_cast<std::int16_t>(v));
  }
  if (p.maximized) s += ",Maximize";
  return s;
}

int ZQAppProfile::LoadPlacement(std::string_view key, ZQPlacement* placement, int* extra1,
                                int* extra2) const {
  if (!app_) return 0;
  const std::string text = app_->GetProfileString(BuildSectionName(kProfile), key, "");
  // A missing key and an empty value look the same here, and the outputs stay untouched. Any other
  // text returns 1 even if it holds fewer than six numbers, so callers should preset the outputs.
  if (text.empty()) return 0;
  ParsePlacement(text, placement, extra1, extra2);
  return 1;
}

int ZQAppProfile::SavePlacement(std::string_view key, const ZQPlacement& placement, int extra1,
                                int extra2) {
  if (!app_) return 0;
  return app_->WriteProfileString(BuildSectionName(kProfile), key,
                                  FormatPlacement(placement, extra1, extra2))
             ? 1
             : 0;
}

// The user settings: defaults, value forms, the placement text, the program's
// own section, and writes that fail or race.
#include "guifw/app_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "guifw/tests/core/profile_app_support.h"
#include "platform/settings/ini_file.h"
#include "platform/testing/scoped_home.h"

namespace {

class Profile : public ::testing::Test {
 protected:
  void write_raw(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(app.file.WriteString(section, key, value));
  }
  // Loads the file afresh and goes round the profile object, so a test sees what was really
  // stored. A file that cannot be loaded and a missing key both give nullopt.
  std::optional<std::string> raw(const std::string& section, const std::string& key) {
    auto doc = qv::settings::IniFile::load(app.file.Path());
    return doc ? doc->get(section, key) : std::nullopt;
  }
  // Members are built in this order and destroyed in reverse: the temporary home comes first so
  // that the settings file belongs to it, and app exists before profile takes its address.
  qv::testing::ScopedHome home;
  qv::testing::FileApp app;
  ZQAppProfile profile{&app};
};

std::string font_text(const ZQProfileFont& f) {
  return f.name + "/" + std::to_string(f.size) + "/" + std::to_string(f.weight);
}

TEST_F(Profile, DefaultsOfAMissingFile) {
  EXPECT_EQ(profile.GetToolbarStyle(), 1);
  struct Case {
    const char* key;
    std::function<bool()> get;
    bool def;
  } cases[] = {
      {"Status Bar", [&] { return profile.GetStatusBar(); }, true},
      {"Tool Bar", [&] { return profile.GetToolBar(); }, true},
      {"Tool Tips", [&] { return profile.GetToolTips(); }, true},
      {"Save Frame", [&] { return profile.GetSaveFrame(); }, false},
      {"Save Child Frame", [&] { return profile.GetSaveChildFrame(); }, false},
      {"Horz Scroll Bars", [&] { return profile.GetHorzScrollBars(); }, false},
      {"Trace Log", [&] { return profile.GetTraceLog(); }, false},
      {"Persistence Lock", [&] { return profile.GetExtension("Persistence Lock"); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.get(), c.def) << c.key;
  // The general font has no default, so its name is empty and both numbers are 0, unlike the tab
  // and tool fonts below.
  EXPECT_EQ(font_text(profile.GetFont()), "/0/0");
  EXPECT_EQ(font_text(profile.GetTabFont()), "Arial/-13/400");
  EXPECT_EQ(font_text(profile.GetToolFont()), "MS Sans Serif/-11/400");
  EXPECT_EQ(profile.GetPrintFont(), "Arial");
  EXPECT_EQ(profile.GetInitialDocument(), "");
  ZQPlacement p;
  EXPECT_EQ(profile.LoadPlacement("Frame", &p), 0);
}

TEST_F(Profile, ValueForms) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    std::function<int()> get;
    int want;
  } cases[] = {
      {"Profile", "Toolbar", "Standard", [&] { return profile.GetToolbarStyle(); }, 0},
      {"Profile", "Toolbar", "Alternate", [&] { return profile.GetToolbarStyle(); }, 1},
      {"Profile", "Toolbar", "alternate", [&] { return profile.GetToolbarStyle(); }, 2},
      {"Profile", "Toolbar", "None", [&] { return profile.GetToolbarStyle(); }, 2},
      {"Profile", "Status Bar", "on", [&] { return int{profile.GetStatusBar()}; }, 0},
      {"Profile", "Status Bar", "Off", [&] { return int{profile.GetStatusBar()}; }, 0},
      {"Profile", "Save Frame", "On", [&] { return int{profile.GetSaveFrame()}; }, 1},
      {"Profile", "Save Frame", "ON", [&] { return int{profile.GetSaveFrame()}; }, 0},
      {"Debug", "Trace Log", "On", [&] { return int{profile.GetTraceLog()}; }, 1},
      {"Extensions", "Persistence Lock", "On",
       [&] { return int{profile.GetExtension("Persistence Lock")}; }, 1},
      {"Profile", "Tab Font Size", "-16", [&] { return profile.GetTabFont().size; }, -16},
      {"Profile", "Tab Font Size", "12pt", [&] { return profile.GetTabFont().size; }, 12},
      {"Profile", "Tool Font Weight", "bold", [&] { return profile.GetToolFont().weight; }, 0},
  };
  // The cases share one file, and a later case for the same key replaces the earlier value.
  for (const Case& c : cases) {
    write_raw(c.section, c.key, c.value);
    // A value that is present but not recognized does not fall back to the default. "on" turns the
    // status bar off although its default is on, "alternate" gives style 2 and not the default 1,
    // and "bold" gives weight 0 and not 400. Numbers are read up to the first character that does
    // not fit, so "12pt" is 12.
    EXPECT_EQ(c.get(), c.want) << c.key << "=" << c.value;
  }
}

TEST_F(Profile, SettersWriteTheirForms) {
  struct Case {
    std::function<int()> set;
    const char* section;
    const char* key;
    const char* text;
  } cases[] = {
      {[&] { return profile.SetToolbarStyle(0); }, "Profile", "Toolbar", "Standard"},
      {[&] { return profile.SetToolbarStyle(1); }, "Profile", "Toolbar", "Alternate"},
      {[&] { return profile.SetToolbarStyle(7); }, "Profile", "Toolbar", "None"},
      {[&] { return profile.SetStatusBar(false); }, "Profile", "Status Bar", "Off"},
      {[&] { return profile.SetToolTips(true); }, "Profile", "Tool Tips", "On"},
      {[&] { return profile.SetSaveChildFrame(true); }, "Profile", "Save Child Frame", "On"},
      {[&] { return profile.SetTraceLog(true); }, "Debug", "Trace Log", "On"},
      {[&] { return profile.SetExtension("Persistence Lock", true); }, "Extensions",
       "Persistence Lock", "On"},
      {[&] { return profile.SetPrintFont("Courier"); }, "Profile", "Print Font", "Courier"},
      {[&] {
         // One call stores name, size and weight under separate keys. The table looks only at the
         // weight; the last check of the test reads all three back.
         return profile.SetTabFont({"Tahoma", -12, 700});
       },
       "Profile", "Tab Font Weight", "700"},
  };
  for (const Case& c : cases) {
    // Setters return 1 once the value is stored. The text is then compared in the file itself, so
    // a setter and getter that agreed on a wrong spelling would still fail.
    EXPECT_EQ(c.set(), 1) << c.key;
    EXPECT_EQ(raw(c.section, c.key).value_or("<missing>"), c.text) << c.key;
  }
  EXPECT_EQ(font_text(profile.GetTabFont()), "Tahoma/-12/700");
}

TEST_F(Profile, PlacementText) {
  struct Case {
    const char* text;
    int top, left, bottom, right, extra1, extra2;
    bool maximized;
  } cases[] = {
      {"10,20,300,400", 10, 20, 300, 400, -1, -1, false},
      {"10,20,300,400,0,0,Maximize", 10, 20, 300, 400, 0, 0, true},
      {"10,20,300,400,150,60", 10, 20, 300, 400, 150, 60, false},
      {"-4,-4,772,1028,0,0,Maximize", -4, -4, 772, 1028, 0, 0, true},
      {"10,20", 10, 20, -1, -1, -1, -1, false},
      {"5 30", 5, -1, -1, -1, -1, -1, false},
      {"70000,1,2,3", 4464, 1, 2, 3, -1, -1, false},
      {"Maximize", 0, -1, -1, -1, -1, -1, true},
  };
  for (const Case& c : cases) {
    // The start values of -1 show which fields the text did not reach: "10,20" sets top and left
    // and leaves the rest at -1.
    ZQPlacement p{-1, -1, -1, -1, false};
    int e1 = -1, e2 = -1;
    // Numbers keep their low 16 bits with sign: 70000 - 65536 = 4464, while -4 stays -4. Only
    // commas separate fields, so "5 30" gives 5 for the top and nothing for the left. A lone
    // "Maximize" is read as the first field, which makes the top 0, and it still sets the flag.
    ZQAppProfile::ParsePlacement(c.text, &p, &e1, &e2);
    EXPECT_EQ((std::vector<int>{p.top, p.left, p.bottom, p.right, e1, e2}),
              (std::vector<int>{c.top, c.left, c.bottom, c.right, c.extra1, c.extra2}))
        << c.text;
    EXPECT_EQ(p.maximized, c.maximized) << c.text;
  }
  // Extras not asked for stay out of it.
  ZQPlacement p;
  ZQAppProfile::ParsePlacement("1,2,3,4,5,6", &p, nullptr, nullptr);
  EXPECT_EQ(p.right, 4);

  // Both extras are written even when they are 0, which keeps Maximize in seventh place; a frame
  // that is not maximized simply ends after the sixth number.
  EXPECT_EQ(ZQAppProfile::FormatPlacement({10, 20, 300, 400, false}, 0, 0), "10,20,300,400,0,0");
  EXPECT_EQ(ZQAppProfile::FormatPlacement({-4, -4, 772, 1028, true}, 150, 60),
            "-4,-4,772,1028,150,60,Maximize");
}

TEST_F(Profile, PlacementsLiveInTheProgramsOwnSection) {
  struct Case {
    std::uint16_t id;
    const char* section;
  } cases[] = {{0, "Profile"}, {2, "tolvane:Profile"}, {6, "quendar:Profile"}, {9, "Profile"}};
  for (const Case& c : cases) {
    // Only some ids have a section of their own: 2 and 6 get a prefix, while 0 and 9 both use the
    // plain section.
    profile.SetProgramId(c.id);
    EXPECT_EQ(profile.BuildSectionName("Profile"), c.section);
    // The second extra is left out and is stored as 0, hence "7,0" before Maximize.
    ASSERT_EQ(profile.SavePlacement("Frame", {1, 2, 3, 4, true}, 7), 1);
    ASSERT_EQ(profile.SetInitialDocument("C:\\JOBS\\NIGHT.QVJ"), 1);
    EXPECT_EQ(raw(c.section, "Frame").value_or("<missing>"), "1,2,3,4,7,0,Maximize") << c.id;
    EXPECT_EQ(raw(c.section, "Initial Document").value_or(""), "C:\\JOBS\\NIGHT.QVJ");
    ZQPlacement p;
    // Both start values differ from the stored 7 and 0, so the checks below prove that the load
    // wrote to them.
    int e1 = 0, e2 = 5;
    ASSERT_EQ(profile.LoadPlacement("Frame", &p, &e1, &e2), 1);
    EXPECT_EQ(e1, 7);
    EXPECT_EQ(e2, 0);
    EXPECT_TRUE(p.maximized);
  }
  // An empty value is no placement.
  write_raw("Profile", "Frame", "");
  // Program 0 reads the plain section, the one just given the empty value. Without this the test
  // would depend on which id the loop ended with.
  profile.SetProgramId(0);
  ZQPlacement p;
  EXPECT_EQ(profile.LoadPlacement("Frame", &p), 0);
}

TEST_F(Profile, WithoutAnApplicationNothingIsSet) {
  // The stored value is On, so the false read below shows that a profile without an application
  // does not look at the file.
  write_raw("Profile", "Save Frame", "On");
  ZQAppProfile none;
  none.SetProgramId(6);
  EXPECT_FALSE(none.GetSaveFrame());
  // The defaults are not applied either: the status bar is on for a missing file but off here, the
  // toolbar style is 0 and not 1, and the tab font is empty.
  EXPECT_FALSE(none.GetStatusBar());
  EXPECT_EQ(none.GetToolbarStyle(), 0);
  EXPECT_EQ(font_text(none.GetTabFont()), "/0/0");
  EXPECT_EQ(none.SetSaveFrame(true), 0);
  EXPECT_EQ(none.SavePlacement("Frame", {}), 0);
  // Id 6 would give "quendar:Profile" with an application; without one the name stays plain.
  EXPECT_EQ(none.BuildSectionName("Profile"), "Profile");
  EXPECT_EQ(none.RunPreferences(), 0);
}

TEST_F(Profile, FileIsPrivateToTheUser) {
  // This write creates both the directory and the file, so it has to come before their modes are
  // examined.
  ASSERT_EQ(profile.SetToolBar(false), 1);
  EXPECT_EQ(app.file.Path(), home.sub("config/ZOR.INI"));
  struct stat st {};
  ASSERT_EQ(::stat(home.sub("config").c_str(), &st), 0);
  // The mask removes the file type from the mode and leaves the permission bits: 0700 for the
  // directory, 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(app.file.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A name that leads out of the configuration directory gets an empty path, and writing through
  // it fails.
  EXPECT_TRUE(ZQPrivateProfile("../ZOR.INI").Path().empty());
  EXPECT_FALSE(ZQPrivateProfile("../ZOR.INI").WriteString("Profile", "Tool Bar", "On"));
}

TEST_F(Profile, FailedWriteIsReported) {
  // The configuration directory cannot be made: a file stands in its place.
  FILE* f = std::fopen(home.sub("config").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Every kind of setter has to pass the failure on as 0: a plain value, a placement and a font
  // made of several keys.
  EXPECT_EQ(profile.SetToolbarStyle(0), 0);
  EXPECT_EQ(profile.SavePlacement("Frame", {1, 2, 3, 4, false}), 0);
  EXPECT_EQ(profile.SetTabFont({"Tahoma", -12, 700}), 0);
  // A value that cannot be kept on one line is refused, not cut.
  std::remove(home.sub("config").c_str());
  // The obstacle is gone by now, so the line break in the value is the reason for this refusal.
  // Nothing is stored, and the next read gives the empty default.
  EXPECT_EQ(profile.SetInitialDocument("a\nb"), 0);
  EXPECT_EQ(profile.GetInitialDocument(), "");
}

TEST_F(Profile, ProgramsWritingAtOnceLoseNothing) {
  constexpr int kWriters = 3, kKeys = 15;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    // Real processes are used because the file has to be protected between programs, not just
    // between objects in one process. Each writer has its own 15 keys, so an update lost to
    // another writer shows up as a missing key.
    pids[w] = ::fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      ZQPrivateProfile file("ZOR.INI");
      // A failed check inside the child would not reach the parent's test result, so the outcome
      // travels in the exit status. The write stands before "&& ok" in the loop so that it still
      // happens after an earlier failure.
      bool ok = true;
      for (int k = 0; k < kKeys; ++k)
        ok = file.WriteInt("Profile", "w" + std::to_string(w) + "k" + std::to_string(k), k) && ok;
      ::_exit(ok ? 0 : 1);
    }
  }
  // All writers must have ended before the keys are counted, and waiting also collects the child
  // processes.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // All 3 * 15 = 45 keys must be there. The default of -1 is none of the values 0 to 14, so a lost
  // key cannot pass for a stored one.
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(app.file.GetInt("Profile", "w" + std::to_string(w) + "k" + std::to_string(k), -1),
                k);
}

}  // namespace

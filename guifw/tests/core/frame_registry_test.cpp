// Child-frame classes bound to placement keys, and where a new child frame
// opens.
#include "guifw/frame_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "guifw/tests/core/profile_app_support.h"
#include "platform/testing/scoped_home.h"

namespace {

// The values are equal on purpose, since only the addresses matter: separate objects have separate
// addresses, and the registry compares those.
const int kJobs = 0, kMedia = 0, kLog = 0;  // their addresses name three frame classes

class Frames : public ::testing::Test {
 protected:
  qv::testing::ScopedHome home;
  qv::testing::FileApp app;
  ZQAppProfile profile{&app};
  ZQFrameRegistry registry{&profile};
};

TEST_F(Frames, EntriesAndKeys) {
  EXPECT_EQ(registry.Add(nullptr, "Jobs"), ZQFRAMES_BAD_ARGUMENT);
  EXPECT_EQ(registry.Add(&kJobs, ""), ZQFRAMES_BAD_ARGUMENT);
  ASSERT_EQ(registry.Add(&kJobs, "Job Frame"), ZQFRAMES_OK);
  // A class may be added twice. Both entries take up room, but a search stops at the first.
  ASSERT_EQ(registry.Add(&kJobs, "Second"), ZQFRAMES_OK);
  ASSERT_EQ(registry.Add(&kMedia, std::string(50, 'm')), ZQFRAMES_OK);
  EXPECT_EQ(registry.Find(&kJobs)->key, "Job Frame") << "the first entry of a class";
  // Keys are cut to 39 characters without an error, so the 50 given above are not all kept.
  EXPECT_EQ(registry.Find(&kMedia)->key, std::string(39, 'm'));
  EXPECT_EQ(registry.Find(&kLog), nullptr);
  while (registry.Count() < ZQFrameRegistry::kMaxEntries) registry.Add(&kLog, "Log");
  // The table stops at 32 entries: the three above plus 29 for the log class. A further one is
  // refused and the count stays.
  EXPECT_EQ(registry.Add(&kLog, "One more"), ZQFRAMES_FULL);
  EXPECT_EQ(registry.Count(), 32u);
  registry.Clear();
  EXPECT_EQ(registry.Find(&kJobs), nullptr);
}

TEST_F(Frames, CreatePlacement) {
  ASSERT_EQ(registry.Add(&kJobs, "Job Frame"), ZQFRAMES_OK);
  struct Case {
    const char* what;
    bool save_child;
    const char* stored;  // nullptr: none
    ZQFrameClass frame_class;
    bool open_already;
    int documents;
    ZQCreatePlacement want;
  } cases[] = {
      {"stored rectangle",
       true,
       "10,20,300,400",
       &kJobs,
       false,
       3,
       {true, 20, 10, 380, 290, false}},
      {"stored maximized",
       true,
       "10,20,300,400,0,0,Maximize",
       &kJobs,
       false,
       3,
       {true, 20, 10, 380, 290, true}},
      {"bottom 0 keeps the default rectangle",
       true,
       "10,20,0,400,0,0,Maximize",
       &kJobs,
       false,
       3,
       {false, 0, 0, 0, 0, true}},
      {"nothing stored", true, nullptr, &kJobs, false, 0, {}},
      {"second frame of the class", true, "10,20,300,400", &kJobs, true, 1, {}},
      {"unregistered class", true, "10,20,300,400", &kMedia, false, 1, {}},
      {"off, one document: maximized",
       false,
       "10,20,300,400",
       &kJobs,
       false,
       1,
       {false, 0, 0, 0, 0, true}},
      {"off, no document: maximized", false, nullptr, &kJobs, false, 0, {false, 0, 0, 0, 0, true}},
      {"off, two documents: default", false, "10,20,300,400", &kJobs, false, 2, {}},
  };
  for (const Case& c : cases) {
    // The setting and the stored text are written anew for every case, because all cases share one
    // file. Where nothing is stored, an empty value wipes out the text of the case before.
    ASSERT_EQ(profile.SetSaveChildFrame(c.save_child), 1);
    if (c.stored)
      ASSERT_TRUE(app.file.WriteString("Profile", "Job Frame", c.stored));
    else
      ASSERT_TRUE(app.file.WriteString("Profile", "Job Frame", ""));
    // The text holds top, left, bottom, right, while the result holds position and size:
    // "10,20,300,400" gives x 20, y 10, width 400 - 20 = 380 and height 300 - 10 = 290. With the
    // setting off the stored text is ignored, and the frame opens maximized if there is at most
    // one document. With it on, a second frame of the class gets the default place so that it does
    // not cover the first.
    const ZQCreatePlacement p =
        registry.GetCreatePlacement(c.frame_class, c.open_already, c.documents);
    EXPECT_EQ(
        (std::vector<int>{p.rect, p.x, p.y, p.cx, p.cy, p.maximized}),
        (std::vector<int>{c.want.rect, c.want.x, c.want.y, c.want.cx, c.want.cy, c.want.maximized}))
        << c.what;
  }
}

TEST_F(Frames, SaveAndLoadTheExtrasOfASplitFrame) {
  // Id 6 has a section of its own, so the placement is looked up under "quendar:Profile" below.
  profile.SetProgramId(6);
  ASSERT_EQ(registry.Add(&kJobs, "Job Frame"), ZQFRAMES_OK);
  int e1 = -1, e2 = -1;
  EXPECT_EQ(registry.SavePlacement(&kMedia, {1, 2, 3, 4, false}, 5, 6), 0) << "not registered";
  ASSERT_EQ(profile.SetSaveChildFrame(false), 1);
  ASSERT_EQ(registry.SavePlacement(&kJobs, {10, 20, 300, 400, true}, 150, 60), 1)
      << "saved even with the setting off";
  EXPECT_EQ(app.file.GetString("quendar:Profile", "Job Frame", ""),
            "10,20,300,400,150,60,Maximize");
  // The setting governs loading but not saving: the text just stored is there, yet it is not
  // handed out until the setting is on.
  EXPECT_EQ(registry.LoadPlacement(&kJobs, &e1, &e2), 0) << "setting off";
  ASSERT_EQ(profile.SetSaveChildFrame(true), 1);
  ASSERT_EQ(registry.LoadPlacement(&kJobs, &e1, &e2), 1);
  EXPECT_EQ(e1, 150);
  EXPECT_EQ(e2, 60);
  EXPECT_EQ(registry.LoadPlacement(&kMedia, &e1, &e2), 0);
  // A registry without a profile accepts entries but has nowhere to load from. It also does not
  // maximize the first frame, which a registry with a profile does when the setting is off.
  ZQFrameRegistry orphan;
  orphan.Add(&kJobs, "Job Frame");
  EXPECT_EQ(orphan.LoadPlacement(&kJobs, &e1, &e2), 0);
  EXPECT_FALSE(orphan.GetCreatePlacement(&kJobs, false, 0).maximized);
}

}  // namespace

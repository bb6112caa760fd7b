// The cue-card tables walked as an operator walks them, the edition's two
// entries, the history of the window, and its size, place and layout.
#include "console/cue_card_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/gui/resource_module.h"

namespace {

using namespace qv::console;
using qv::gui::PixelRect;

class Edition {
 public:
  explicit Edition(bool first) : saved_(CueCardFirstEdition()) { SetCueCardFirstEdition(first); }
  ~Edition() { SetCueCardFirstEdition(saved_); }

 private:
  bool saved_;
};

// Every page is reachable from Basics through links, every link leads to a
// page, every command button posts one of the console's commands, and every
// text is a string of the resource module.
TEST(CueCardPages, EveryPageIsReachableFromBasicsAndEveryTextExists) {
  Edition first(true);
  std::string why;
  auto module = qv::gui::ResourceModule::Open(QV_VENMARCH_PATH, &why);
  ASSERT_TRUE(module) << why;
  const std::set<std::uint16_t> commands = {37200, 37201, 37202, 37203, 37204, 37205, 23218, 23208};
  std::set<std::uint32_t> seen;
  std::vector<const CueCardPage*> todo = {FindCueCardPage(kCueBasics)};
  while (!todo.empty()) {
    const CueCardPage* page = todo.back();
    todo.pop_back();
    ASSERT_NE(page, nullptr);
    if (!seen.insert(page->title).second) continue;
    EXPECT_TRUE(module->LoadString(static_cast<std::uint16_t>(page->title))) << page->title;
    for (const CueCardItem* item : CueCardItems(*page)) {
      EXPECT_TRUE(module->LoadString(static_cast<std::uint16_t>(item->text))) << item->text;
      switch (item->kind) {
        case CueCardKind::kLink:
          EXPECT_EQ(item->bitmap, kCueLinkMark);
          ASSERT_NE(FindCueCardPage(item->target), nullptr) << item->text << " -> " << item->target;
          todo.push_back(FindCueCardPage(item->target));
          break;
        case CueCardKind::kCommand:
          EXPECT_TRUE(commands.count(item->command)) << item->text;
          break;
        case CueCardKind::kText:
          EXPECT_TRUE(item->bitmap == kCueBullet || item->bitmap == 0);
          break;
      }
    }
  }
  EXPECT_EQ(seen.size(), CueCardPages().size()) << "a page no link leads to";
  EXPECT_TRUE(module->LoadString(kCueCardTitle));
  // The Control Panel's topics are pages of the tables.
  for (std::uint32_t topic :
       {kCueBackup, kCueRestore, kCueMediaDevices, kCueAutomatic, kCueVigilo, kCueMigration})
    EXPECT_NE(FindCueCardPage(topic), nullptr) << topic;
}

TEST(CueCardPages, TheSecondEditionHasNoMigrationEntries) {
  struct Case {
    bool first;
    std::size_t basics, vigilo;
  } cases[] = {{true, 6, 8}, {false, 5, 7}};
  for (const auto& c : cases) {
    Edition edition(c.first);
    EXPECT_EQ(CueCardItems(*FindCueCardPage(kCueBasics)).size(), c.basics);
    auto vigilo = CueCardItems(*FindCueCardPage(kCueVigilo));
    EXPECT_EQ(vigilo.size(), c.vigilo);  // a heading and the links
    EXPECT_EQ(vigilo.back()->text, c.first ? 23439u : 23437u);
  }
  // The pages they lead to stay in the tables.
  Edition second(false);
  EXPECT_NE(FindCueCardPage(23448), nullptr);
  EXPECT_NE(FindCueCardPage(23426), nullptr);
}

TEST(CueCardHistory, BackContentsAndTheDepthLimit) {
  const CueCardPage* basics = FindCueCardPage(kCueBasics);
  const CueCardPage* backup = FindCueCardPage(kCueBackup);
  CueCardHistory h;
  h.Start(basics, basics);
  EXPECT_EQ(h.top(), 0);
  EXPECT_FALSE(h.can_go_back());

  h.Start(backup, basics);
  EXPECT_EQ(h.top(), 1);
  EXPECT_TRUE(h.can_go_back());
  EXPECT_EQ(h.Back(), basics);
  EXPECT_FALSE(h.can_go_back());

  // Deeper than the history: the oldest after Basics go; Contents still
  // returns to Basics.
  h.Start(backup, basics);
  const auto& pages = CueCardPages();
  for (int i = 0; i < 30; ++i) h.Push(&pages[static_cast<std::size_t>(i) % pages.size()]);
  EXPECT_EQ(h.top(), CueCardHistory::kDepth - 1);
  EXPECT_EQ(h.at(0), basics);
  EXPECT_EQ(h.current(), &pages[29 % pages.size()]);
  EXPECT_EQ(h.at(1), &pages[11 % pages.size()]) << "the 12th push is the oldest kept";
  EXPECT_EQ(h.Back(), &pages[28 % pages.size()]);
  EXPECT_EQ(h.Contents(), basics);
  EXPECT_FALSE(h.can_go_back());
}

TEST(CueCardGeometry, SizePlaceAndLayout) {
  // 13-pixel font, 6 pixels wide: 168 x 429.
  PixelRect size = CueCardSize(13, 6);
  EXPECT_EQ(size, (PixelRect{0, 0, 168, 429}));
  PixelRect screen{0, 0, 1024, 768};
  EXPECT_EQ(CueCardDefaultPlace(screen, size), (PixelRect{836, 169, 168, 429}));

  struct Case {
    PixelRect at;
    int dpi;
    PixelRect want;
  } cases[] = {
      {{836, 169, 0, 0}, 96, {836, 169, 168, 429}},
      // At 120 dpi the window grows by 120/96 and is moved left to end at the edge.
      {{836, 169, 0, 0}, 120, {814, 169, 210, 536}},
      // A saved place partly off the screen: back inside, the saved size unused.
      {{1000, 700, 5, 5}, 96, {856, 339, 168, 429}},
  };
  for (const auto& c : cases) EXPECT_EQ(CueCardPlace(c.at, size, c.dpi, c.dpi, screen), c.want);

  auto buttons = CueCardButtons(168, 120);
  EXPECT_EQ(buttons[0], (PixelRect{0, 0, 56, 25}));
  EXPECT_EQ(buttons[1], (PixelRect{56, 0, 56, 25}));
  EXPECT_EQ(buttons[2], (PixelRect{112, 0, 56, 25}));
  EXPECT_EQ(CueCardButtons(100, 96)[2], (PixelRect{66, 0, 34, 20}));

  PixelRect title = CueCardTitleRect(168, 13, 6, 96);
  EXPECT_EQ(title, (PixelRect{12, 33, 144, 13}));
  PixelRect first = CueCardItemRect(title, 26, false, 13);
  EXPECT_EQ(first, (PixelRect{12, 52, 143, 26}));
  EXPECT_EQ(CueCardItemRect(first, 13, true, 13), (PixelRect{12, 84, 142, 15}))
      << "buttons at least 16";
  EXPECT_EQ(CueCardItemRect(first, 13, false, -1).y, 83) << "5 pixels without metrics";
}

}  // namespace

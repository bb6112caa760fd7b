/*
 * Writes resources of several kinds into one blob, reads them back through ResourceModule, and
 * checks how damaged data and bad paths are turned away. Each resource is encoded by kind, stored
 * in a map under its kind and name, and packed by EncodeBlob; FromBlob opens the result and the
 * Load functions decode single entries. The later tests use the process-wide current module, which
 * has to be cleared again, and modules opened from files. Failures come back as empty results,
 * with a reason string where the caller passes one.
 */
#include "platform/gui/resource_module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scoped_home.h"

namespace qv::gui {
namespace {

// Shared input for the blob tests. The keys mix numbers and text names, so both forms of
// ResourceName pass through the index.
std::vector<std::uint8_t> SampleBlob() {
  std::map<ResourceKey, std::vector<std::uint8_t>> entries;
  entries[{ResourceKind::String, 17133}] = EncodeString("ZORWIN.HLP");
  // The line break separates two texts in one string: CommandPrompt(40012) returns only the part
  // before it, "Automatic".
  entries[{ResourceKind::String, 40012}] = EncodeString("Automatic\nRun it now");
  Menu m;
  // A popup has id 0 because it only opens its items; the command id sits on the item inside it.
  MenuItem file{"&File", 0, MenuItem::kPopup, {}};
  file.items.push_back(MenuItem{"E&xit", 57665, 0, {}});
  file.items.push_back(MenuItem{"", 0, MenuItem::kSeparator, {}});
  m.items.push_back(file);
  entries[{ResourceKind::Menu, 20000}] = EncodeMenu(m);
  AcceleratorTable t;
  t.entries.push_back(Accelerator{Accelerator::kVirtKey | Accelerator::kControl, 'A', 40012});
  entries[{ResourceKind::Accelerators, ResourceName("IDR_ACCELERATOR1")}] = EncodeAccelerators(t);
  DialogTemplate d;
  d.cx = 100;
  d.cy = 50;
  d.caption = "Please Wait";
  d.font_face = "MS Sans Serif";
  d.font_size = 8;
  d.controls.push_back(DialogControl{"STATIC", "Please wait. The system is busy.", 100,
                                     style::kWsChild | style::kWsVisible | style::kSsCenter, 0, 5,
                                     5, 90, 10});
  // Stored in lower case and later looked up as "PLEASE_WAIT", which exercises the case-blind
  // match.
  entries[{ResourceKind::Dialog, ResourceName("please_wait")}] = EncodeDialog(d);
  DialogInit init;
  init.items.push_back(DialogInitItem{23709, "ALL"});
  entries[{ResourceKind::DialogInit, 23818}] = EncodeDialogInit(init);
  Picture p;
  p.width = 32;
  p.height = 32;
  p.hot_x = 2;
  p.hot_y = 2;
  p.png = {1, 2, 3};
  entries[{ResourceKind::Cursor, 17300}] = EncodePicture(p);
  VersionInfo v;
  v.file_version[0] = 4;
  v.file_version[2] = 2;
  v.language = 0x409;
  v.code_page = 1252;
  v.strings.emplace_back("FileVersion", "Version 4.0b");
  entries[{ResourceKind::Version, 1}] = EncodeVersion(v);
  return EncodeBlob(entries);
}

TEST(ResourceBlob, EveryKindComesBackAsWritten) {
  std::string why;
  auto m = ResourceModule::FromBlob(SampleBlob(), &why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->LoadString(17133), "ZORWIN.HLP");
  // An id next to an existing one must give an empty result, not the nearest string.
  EXPECT_FALSE(m->LoadString(17134));
  auto menu = m->LoadMenu(20000);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 1u);
  EXPECT_EQ(menu->items[0].text, "&File");
  ASSERT_EQ(menu->items[0].items.size(), 2u);
  EXPECT_EQ(menu->items[0].items[0].id, 57665);
  EXPECT_TRUE(menu->items[0].items[1].separator());
  // Names are matched without regard to case.
  auto acc = m->LoadAccelerators(ResourceName("idr_Accelerator1"));
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->entries[0],
            (Accelerator{Accelerator::kVirtKey | Accelerator::kControl, 'A', 40012}));
  auto d = m->LoadDialog(ResourceName("PLEASE_WAIT"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->caption, "Please Wait");
  // Stops the test here if the control is missing, since the next line dereferences the pointer.
  ASSERT_NE(d->Find(100), nullptr);
  EXPECT_EQ(d->Find(100)->text, "Please wait. The system is busy.");
  EXPECT_EQ(m->LoadDialogInit(23818)->items[0], (DialogInitItem{23709, "ALL"}));
  auto cur = m->LoadPicture(ResourceKind::Cursor, 17300);
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->hot_x, 2);
  EXPECT_EQ(cur->png, (std::vector<std::uint8_t>{1, 2, 3}));
  // The kind is part of the key: 17300 exists as a cursor, so asking for a bitmap of that number
  // finds nothing.
  EXPECT_FALSE(m->LoadPicture(ResourceKind::Bitmap, 17300));
  auto v = m->LoadVersion();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->code_page, 1252);
  EXPECT_EQ(v->strings[0].second, "Version 4.0b");
}

TEST(ResourceBlob, TheStringIdsAreTheIndexOrder) {
  auto m = ResourceModule::FromBlob(SampleBlob(), nullptr);
  ASSERT_TRUE(m);
  auto names = m->Names(ResourceKind::String);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].number(), 17133);
  EXPECT_EQ(names[1].number(), 40012);
}

TEST(ResourceBlob, EveryTruncationIsRefusedOrReadSafely) {
  std::vector<std::uint8_t> blob = SampleBlob();
  // A cut blob either fails to open or gives back each resource whole or
  // not at all; the sanitizers catch any read past the end.
  for (std::size_t n = 0; n < blob.size(); ++n) {
    // The prefix gets a vector of its own, sized to n bytes, so a read beyond the cut leaves the
    // allocation. Reading from the full blob with a shorter length would hide such an error.
    std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(n));
    auto m = ResourceModule::FromBlob(cut, nullptr);
    if (!m) continue;
    (void)m->LoadString(17133);
    (void)m->LoadMenu(20000);
    (void)m->LoadDialog(ResourceName("PLEASE_WAIT"));
    (void)m->LoadVersion();
  }
  // The loop accepts either outcome for a length of 0; here refusal is required. A null reason
  // pointer is allowed.
  EXPECT_FALSE(ResourceModule::FromBlob({}, nullptr));
}

TEST(ResourceBlob, DamagedLengthsAreRefused) {
  // A string whose length says more than the payload holds.
  std::vector<std::uint8_t> s = EncodeString("abc");
  // Claims 200 characters where three were encoded, so the decoder has to compare the length with
  // the bytes that remain.
  s[0] = 200;
  EXPECT_FALSE(DecodeString(s));
  // A menu nested deeper than any real one.
  std::vector<std::uint8_t> deep;
  // Every round adds nine bytes that nest one more popup, 40 levels in 360 bytes. The decoder
  // needs a depth limit, because small input could otherwise drive it into deep recursion.
  for (int i = 0; i < 40; ++i) {
    deep.insert(deep.end(), {1, 0, MenuItem::kPopup, 0, 0, 0, 0, 0, 0});
  }
  EXPECT_FALSE(DecodeMenu(deep));
  // Bytes left over after a payload.
  std::vector<std::uint8_t> extra = EncodeString("abc");
  // A payload must be used up exactly; even a single zero byte at the end makes it invalid.
  extra.push_back(0);
  EXPECT_FALSE(DecodeString(extra));
}

TEST(CurrentResources, LookupsFailWhileNoneIsSet) {
  // The current module is shared by the whole process, so the test first removes whatever was set
  // before it.
  SetCurrentResources(nullptr);
  EXPECT_FALSE(LoadStringResource(17133));
  auto m = ResourceModule::FromBlob(SampleBlob(), nullptr);
  SetCurrentResources(m.get());
  EXPECT_EQ(LoadStringResource(17133), "ZORWIN.HLP");
  EXPECT_EQ(CommandPrompt(40012), "Automatic");
  // Only a raw pointer was handed over, so it is cleared before m is destroyed at the end of the
  // test.
  SetCurrentResources(nullptr);
}

TEST(ResourceModuleOpen, RefusesRelativeAndMissingPaths) {
  qv::testing::ScopedHome home;
  std::string why;
  EXPECT_FALSE(ResourceModule::Open(kVenmarchFileName, &why));
  EXPECT_NE(why.find("not an absolute path"), std::string::npos) << why;
  // The path is absolute this time, so the refusal comes from the missing file, and the reason has
  // to name it.
  EXPECT_FALSE(ResourceModule::Open(home.sub("libvenmarch.so"), &why));
  EXPECT_NE(why.find(home.sub("libvenmarch.so")), std::string::npos) << why;
  // A file that is no library.
  std::ofstream(home.sub("junk.so")) << "not a library";
  // The stream was a temporary, closed at the end of its statement, so the text is on disk by now.
  // The file exists under an absolute path, which leaves the loading step itself to fail.
  EXPECT_FALSE(ResourceModule::Open(home.sub("junk.so"), &why));
  // A name with a directory is not a file name beside the program.
  EXPECT_FALSE(ResourceModule::OpenBesideProgram("../libvenmarch.so", &why));
}

TEST(ResourceModuleOpen, OpensTheBuiltModuleByItsFullPath) {
  std::string why;
  auto m = ResourceModule::Open(QV_VENMARCH_PATH, &why);
  ASSERT_TRUE(m) << why;
  // Finds the same string as the in-memory sample, this time read from a module file through the
  // same lookup.
  EXPECT_EQ(m->LoadString(17133), "ZORWIN.HLP");
  EXPECT_EQ(m->path(), QV_VENMARCH_PATH);
}

TEST(ResourceModuleOpen, BesideTheProgramMeansItsOwnDirectoryOnly) {
  // This test program has no module beside it; the built module elsewhere is
  // not looked for, and the refusal names the one path that was tried.
  std::string why;
  auto m = ResourceModule::OpenBesideProgram(kVenmarchFileName, &why);
  EXPECT_FALSE(m);
  // The reason must contain the full path made of the program's directory and the file name, which
  // shows where the search took place.
  EXPECT_NE(why.find(ProgramDirectory() + "/" + kVenmarchFileName), std::string::npos) << why;
}

}  // namespace
}  // namespace qv::gui

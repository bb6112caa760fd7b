/*
 * Feeds small resource scripts, held in string literals, seed files or scratch files, through
 * reading and checking, and compares the parsed script or the diagnostics with what is expected.
 * Compile joins the two steps, and most tests look only at the Outcome it returns. Bad input must
 * be refused with a message that carries the right file and line, so those are compared exactly
 * and the message text only in part. One test goes further and carries a checked script through
 * BuildEntries and a blob back into a loaded module, to show that nothing is lost on the way.
 */
#include "tools/resource-compiler/resource_script.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/gui/resource_module.h"
#include "platform/testing/scoped_home.h"

namespace qv::rc {
namespace {

// ok is true only when reading and checking both succeeded. Both steps append to the same diags,
// so after a failed read the first entry comes from the reader.
struct Outcome {
  bool ok = false;
  std::vector<Diagnostic> diags;
  Script script;
};

// The text is always reported as "test.rc", whatever its source. dir is where included scripts and
// pictures are looked up; the default does not exist, so a relative file name in the text cannot
// be found by accident. A null pictures means that no picture table is supplied.
Outcome Compile(const std::string& text, const std::string& dir = "/nonexistent",
                const std::vector<PictureSpec>* pictures = nullptr) {
  Outcome o;
  o.ok = ReadScriptText("test.rc", text, dir, o.script, o.diags);
  // Checking is skipped after a failed read, so an incomplete script does not add follow-on
  // messages.
  if (o.ok) o.ok = CheckScript(o.script, pictures, o.diags);
  return o;
}

// A seed that cannot be opened gives an empty string, not an error here; the test then fails
// later, when it looks for the contents.
std::string Seed(const char* name) {
  std::ifstream f(std::string(QV_RC_TEST_DIR) + "/seeds/" + name);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ResourceScript, ReadsMenusStringsAndAccelerators) {
  Outcome o = Compile(Seed("menus.rc"));
  // The assertion can fail without any diagnostic, so diags is tested for empty before its first
  // entry is printed.
  ASSERT_TRUE(o.ok) << (o.diags.empty() ? "" : o.diags[0].ToString());
  EXPECT_EQ(o.script.strings.at(17133).text, "ZORWIN.HLP");
  const gui::Menu& m = o.script.menus.at(20000).menu;
  // The size checks that guard an index are ASSERTs, because going on would read past the end of
  // the vector.
  ASSERT_EQ(m.items.size(), 1u);
  const gui::MenuItem& file = m.items[0];
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[0].text, "E&xit\tAlt+F4");
  EXPECT_EQ(file.items[0].id, 57665);
  EXPECT_TRUE(file.items[1].separator());
  EXPECT_TRUE(file.items[2].items[0].flags & gui::MenuItem::kGrayed);
  const auto& acc = o.script.accelerators.at(20000).first.entries;
  ASSERT_EQ(acc.size(), 3u);
  EXPECT_EQ(acc[0], (gui::Accelerator{gui::Accelerator::kVirtKey | gui::Accelerator::kControl, 'A',
                                      57665}));
  EXPECT_EQ(acc[1], (gui::Accelerator{gui::Accelerator::kVirtKey | gui::Accelerator::kShift,
                                      gui::vk::kF1, 57665}));
  // 'Z' is 90 and its control character is 90 - 64 = 26. The flags are 0 because this entry is a
  // plain character, unlike the two virtual keys above.
  EXPECT_EQ(acc[2], (gui::Accelerator{0, 26, 57665}));  // "^Z": the control character
}

TEST(ResourceScript, ReadsDialogsWithTheirDefaultStyles) {
  Outcome o = Compile(Seed("dialog.rc"));
  ASSERT_TRUE(o.ok) << (o.diags.empty() ? "" : o.diags[0].ToString());
  // This test asks for the name in lower case, while the read-back test finds the same dialog in
  // upper case, so lookup by name must ignore case.
  const gui::DialogTemplate& d = o.script.dialogs.at(gui::ResourceName("please_wait")).dialog;
  namespace st = gui::style;
  EXPECT_EQ(d.caption, "Please Wait");
  EXPECT_EQ(d.font_face, "MS Sans Serif");
  EXPECT_EQ(d.font_size, 8);
  EXPECT_FALSE(d.style & st::kWsSysMenu);  // NOT removes a bit
  EXPECT_TRUE(d.style & st::kDsModalFrame);
  ASSERT_EQ(d.controls.size(), 5u);
  EXPECT_EQ(d.controls[0].cls, "STATIC");
  // The control type is a number kept in some of the style bits, not a flag of its own. It has to
  // be masked out and compared whole; testing for a shared bit could accept another type.
  EXPECT_EQ(d.controls[0].style & st::kSsTypeMask, st::kSsCenter);
  EXPECT_EQ(d.controls[1].style & st::kBsTypeMask, st::kBsDefPushButton);
  EXPECT_FALSE(d.controls[1].style & st::kWsTabStop);
  EXPECT_EQ(d.controls[2].cls, "BUTTON");  // class names are matched without case
  EXPECT_TRUE(d.controls[3].style & st::kWsTabStop);
  EXPECT_TRUE(d.controls[3].style & st::kEsAutoHScroll);
  EXPECT_EQ(d.controls[4].style & st::kCbsTypeMask, st::kCbsDropDownList);
  EXPECT_EQ(o.script.dialog_inits.at(gui::ResourceName("PLEASE_WAIT")).first.items.size(), 2u);
  ASSERT_TRUE(o.script.version);
  EXPECT_EQ(o.script.version->first.file_version[2], 2);
  EXPECT_EQ(o.script.version->first.code_page, 1252);
}

TEST(ResourceScript, FaultyScriptsAreRefusedWithFileAndLine) {
  // Each row is a script with one fault, and only the first diagnostic is compared. To add a
  // fault, add a row under the step that should find it.
  struct Case {
    const char* script;
    // Counted from 1, and it names the place of the fault, not the end of the text: for the second
    // "1 MENU" it is 2, where the duplicate stands, not 1, where the first was defined.
    int line;
    // A part of the message is enough. The two oversized string ids need different parts: 70000 is
    // read as a number and then found out of range, while 99999999999 is already too large to
    // read.
    const char* message;
  } cases[] = {
      // reading
      {"STRINGTABLE\nBEGIN\n  1 \"a\n", 3, "string not closed"},
      {"/* never closed\n", 1, "comment not closed"},
      {"STRINGTABLE BEGIN 1 \"a\" 1 \"b\" END", 1, "duplicate string 1"},
      {"STRINGTABLE BEGIN\n 0 \"a\" END", 2, "string id 0"},
      {"STRINGTABLE BEGIN 70000 \"a\" END", 1, "out of range"},
      {"STRINGTABLE BEGIN 99999999999 \"a\" END", 1, "number too large"},
      {"STRINGTABLE BEGIN 1 \"a\\q\" END", 1, "unknown escape"},
      {"1 MENU BEGIN POPUP \"a\" BEGIN MENUITEM \"b\", 0 END END", 1, "command id 0"},
      {"1 MENU\nBEGIN\n  MENUITEM \"x\" 5\nEND", 3, "expected ','"},
      {"1 MENU BEGIN END\n1 MENU BEGIN END", 2, "duplicate menu 1"},
      {"1 WIDGET BEGIN END", 1, "unknown resource kind"},
      {"1 ACCELERATORS BEGIN \"AB\", 5, VIRTKEY END", 1, "one character"},
      {"1 ACCELERATORS BEGIN \"A\", 5, CONTROL END", 1, "need a VIRTKEY"},
      {"1 ACCELERATORS BEGIN\n \"A\", 5, VIRTKEY\n \"A\", 6, VIRTKEY END", 3, "bound twice"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n  LTEXT \"a\", 1, 0, 0, 5, 5, WS_BOGUS\nEND", 2,
       "unknown name 'WS_BOGUS'"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN WIDGET 1, 0, 0, 5, 5 END", 1, "unknown control"},
      {"1 DIALOG 0, 0, 0, 10 BEGIN END", 1, "positive size"},
      {"1 DIALOG 0, 0, 10, 10 STYLE ((((((((((((((((((((1)))))))))))))))))))) BEGIN END", 1,
       "nested too deeply"},
      {"#include \"missing.rc\"", 1, "cannot read included script"},
      {"#include \"/dev/zero\"", 1, "cannot read included script"},
      {"#include missing.rc", 1, "double quotes"},
      {"#define A\n", 1, "needs one number"},
      {"#define A 1\n#define A 2\n", 2, "redefined"},
      {"#ifdef X\n", 1, "unsupported directive"},
      {"#pragma once\n", 1, "malformed #pragma"},
      {"LANGUAGE 7, 1", 1, "U.S. English"},
      {"2 VERSIONINFO BEGIN END", 1, "version block is resource 1"},
      {"1 BITMAP \"/dev/zero\"", 1, "cannot read picture file"},
      {"\x01", 1, "unexpected character"},
      // checks
      {"1 MENU BEGIN POPUP \"a\" BEGIN\n MENUITEM \"b\", 5\nEND END", 2, "command 5 has no prompt"},
      {"#pragma no_prompt(5)\nSTRINGTABLE BEGIN 5 \"x\" END", 1,
       "declared no_prompt but has string 5"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n CONTROL \"\", 3, \"Gadget\", 0, 0, 0, 5, 5\nEND", 2,
       "unknown control class \"GADGET\""},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n LTEXT \"a\", 3, 6, 0, 5, 5\nEND", 2, "outside dialog 1"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n LTEXT \"a\", 3, 0, 0, 5, 5\n LTEXT \"b\", 3, 0, 5, 5, 5\nEND",
       3, "duplicate control id 3"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n ICON 77, 3, 0, 0\nEND", 2, "icon 77"},
      {"1 DIALOG 0, 0, 50, 50 BEGIN EDITTEXT 3, 0, 0, 5, 5 END\n1 DLGINIT BEGIN 3, \"x\" END", 2,
       "no list or combo box"},
  };
  for (const Case& c : cases) {
    Outcome o = Compile(c.script);
    EXPECT_FALSE(o.ok) << c.script;
    // Needed before diags[0] below. It ends the whole test, so later rows are not tried once a row
    // gives no diagnostic.
    ASSERT_FALSE(o.diags.empty()) << c.script;
    const Diagnostic& d = o.diags[0];
    // This holds for the missing include as well: the blame goes to the script with the #include
    // line, not to the file that could not be read.
    EXPECT_EQ(d.where.file, "test.rc") << c.script;
    EXPECT_EQ(d.where.line, c.line) << c.script << "\n" << d.ToString();
    EXPECT_NE(d.message.find(c.message), std::string::npos) << c.script << "\n" << d.ToString();
  }
}

// A file that carries only what the header check reads: signature and IHDR.
void WritePngHeader(const std::string& path, std::uint32_t w, std::uint32_t h) {
  // After the eight signature bytes comes the chunk length, 13 as a big-endian number, and then
  // the chunk name.
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Width first, then height, each with the high byte first as PNG requires: 110 becomes 0, 0, 0,
  // 110.
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  // The first five bytes (bit depth 4, colour type 3, then three zeros) complete the 13 bytes of
  // IHDR after the 8 of the size. The last four fill the place of the checksum but are not
  // computed, so this file suits only a reader that ignores it.
  b.insert(b.end(), {4, 3, 0, 0, 0, 0, 0, 0, 0});
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // test reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ResourceScript, PicturesMustMatchTheirTable) {
  qv::testing::ScopedHome home;
  WritePngHeader(home.sub("strip.png"), 110, 11);
  WritePngHeader(home.sub("wrong.png"), 100, 11);
  // The name ends in .png but the content does not start with the PNG signature, so the contents
  // must decide.
  std::ofstream(home.sub("fake.png")) << "GIF89a";
  std::ofstream(home.sub("pictures.txt")) << "# kind name w h cw ch\n"
                                             "bitmap 17101 110 11 12 11\n"
                                             "bitmap 17102 110 11 11 11\n"
                                             "bitmap 17103 48 12 12 12\n"
                                             "cursor 17300 32 32 32 32 hot 2 2\n";
  std::vector<PictureSpec> specs;
  std::vector<Diagnostic> diags;
  // Reading the table succeeds in spite of the row that does not divide into cells; that error
  // turns up in the outcome of Compile instead.
  ASSERT_TRUE(ReadPictureTable(home.sub("pictures.txt"), specs, diags));
  Outcome o = Compile(
      "17101 BITMAP \"strip.png\"\n17102 BITMAP \"wrong.png\"\n"
      "17300 CURSOR \"fake.png\"\n",
      home.path(), &specs);
  EXPECT_FALSE(o.ok);
  std::string all;
  for (const Diagnostic& d : o.diags) all += d.ToString() + "\n";
  // The exact count shows that checking goes on after an error and adds no extra messages. The
  // messages are joined and searched, so their order is left open.
  EXPECT_EQ(o.diags.size(), 4u) << all;
  const std::string table = home.sub("pictures.txt");
  for (const std::string& want :
       {std::string("test.rc:3: error: picture file " + home.sub("fake.png") +
                    " is not a PNG file"),
        std::string("test.rc:2: error: bitmap 17102 is 100x11, the picture table says 110x11"),
        table + ":2: error: picture 17101: 110x11 is no whole number of 12x11 cells",
        table + ":4: error: bitmap 17103 of the picture table is not in the script"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
}

TEST(ResourceScript, MalformedPictureTablesAreRefused) {
  qv::testing::ScopedHome home;
  std::ofstream(home.sub("pictures.txt")) << "bitmap 1 10 10 5 5\nbitmap 1 10 10 5 5\n"
                                             "photo 2 1 1 1 1\ncursor 3 8 8 8 8 hot 9 0\n"
                                             "icon 4 32\n";
  std::vector<PictureSpec> specs;
  std::vector<Diagnostic> diags;
  EXPECT_FALSE(ReadPictureTable(home.sub("pictures.txt"), specs, diags));
  ASSERT_EQ(diags.size(), 4u);
  EXPECT_EQ(diags[0].where.line, 2);
  EXPECT_NE(diags[0].message.find("listed twice"), std::string::npos);
  EXPECT_EQ(diags[1].where.line, 3);
  EXPECT_EQ(diags[2].where.line, 4);
  EXPECT_EQ(diags[3].where.line, 5);
}

TEST(ResourceScript, ErrorsInAnIncludedFileNameThatFile) {
  qv::testing::ScopedHome home;
  std::ofstream(home.sub("inner.rc")) << "STRINGTABLE BEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n";
  Outcome o = Compile("// outer\n#include \"inner.rc\"\n", home.path());
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.diags[0].where.file, home.sub("inner.rc"));
  EXPECT_EQ(o.diags[0].where.line, 3);
  std::ofstream(home.sub("self.rc")) << "#include \"self.rc\"\n";
  Script s;
  std::vector<Diagnostic> diags;
  EXPECT_FALSE(ReadScriptFile(home.sub("self.rc"), s, diags));
  EXPECT_NE(diags.at(0).message.find("includes itself"), std::string::npos);
}

TEST(ResourceScript, WhatIsCompiledReadsBack) {
  // Both seeds become one script, so a menu or string id used in both would be refused as a
  // duplicate.
  Outcome o = Compile(Seed("menus.rc") + Seed("dialog.rc"));
  ASSERT_TRUE(o.ok) << (o.diags.empty() ? "" : o.diags[0].ToString());
  std::map<gui::ResourceKey, std::vector<std::uint8_t>> entries;
  ASSERT_TRUE(BuildEntries(o.script, nullptr, entries, o.diags));
  std::string why;
  auto m = gui::ResourceModule::FromBlob(gui::EncodeBlob(entries), &why);
  ASSERT_TRUE(m) << why;
  EXPECT_EQ(m->LoadString(57665), "Quit the application");
  EXPECT_EQ(m->LoadMenu(20000)->items[0].items[0].text, "E&xit\tAlt+F4");
  // Compares the whole dialog as parsed with the one decoded from the blob, so a field that
  // equality covers cannot be lost unnoticed.
  EXPECT_EQ(*m->LoadDialog(gui::ResourceName("PLEASE_WAIT")),
            o.script.dialogs.at(gui::ResourceName("PLEASE_WAIT")).dialog);
  EXPECT_EQ(m->LoadVersion()->strings.at(0).second, "Version 4.0b");
}

TEST(ResourceScript, ModuleSourceDefinesTheDataSymbols) {
  std::string src = ModuleSource({'Q', 'V'}, "x.rc");
  // 'Q' is 81 and 'V' is 86, written in decimal from the line after the brace; the size symbol
  // counts these two bytes.
  EXPECT_NE(src.find("qv_resource_module[] = {\n81,86,"), std::string::npos) << src;
  EXPECT_NE(src.find("qv_resource_module_size = 2u;"), std::string::npos);
}

}  // namespace
}  // namespace qv::rc

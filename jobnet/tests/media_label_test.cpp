/*
 * Checks how media labels are cleared, turned into display text and parsed back, using a catalog
 * filled with known texts. A label holds a tag such as {BLANK} and a name; formatting replaces the
 * tag by its catalog text, and parsing looks the text up to recover the tag. Both depend on the
 * current catalog, which some tests take away and must put back. The remaining cases cover the
 * record layout, the cutting of names and the form that carries the tag itself.
 */
#include "jobnet/media_label.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/error_record.h"
#include "services/tests/catalog_support.h"

namespace {

class MediaLabels : public qv::testing::CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    // The texts used for showing and for parsing overlap but are not the same set: {SIDNA} is
    // shown as {SIDF}, while {Native} is also read as {SIDNA}. Changing a text here changes what
    // the tests below expect.
    const struct {
      std::uint32_t id;
      const char* text;
    } texts[] = {
        {0x2D002B, "SIDF"},      {0x2D002C, "SIDF Blank"}, {0x2D002D, "Cleaning"},
        {0x2D002E, "Dup"},       {0x2D002F, "Xp"},         {0x2D0030, "Unformatted"},
        {0x2D0031, "Unknown"},   {0x2D0033, "Foreign"},    {0x2D0034, "Blank"},
        {0x2D0035, "Duplicate"}, {0x2D0036, ""},           {0x2D0037, "SIDF Media"},
        {0x2D0038, "BL2"},       {0x2D0039, "Native"},     {0x2D003A, "DP2"},
        {0x2D003B, "XP2"},
    };
    for (const auto& t : texts) add_text(1, t.id, t.text);
  }

  static MEDIA_LABEL make(const char* tag, const char* name) {
    MEDIA_LABEL l;
    // Clearing comes first because memcpy copies the tag without its terminator, and MUM_StrNCat
    // appends and so needs an empty name to start from.
    MUM_ClearLabel(&l);
    std::memcpy(l.tag, tag, std::strlen(tag));
    MUM_StrNCat(l.name, name, MEDIA_LABEL_NAME_LENGTH);
    return l;
  }
  static std::string format(const MEDIA_LABEL& l) {
    char out[MUM_LABEL_TEXT_SIZE];
    MUM_FormatLabel(&l, out);
    return out;
  }
};

TEST_F(MediaLabels, RecordIsFiftyThreeBytes) {
  // The tag takes 8 bytes, seven characters and a zero, and the name the other 45, which is 44 and
  // a zero. There is no padding.
  EXPECT_EQ(sizeof(MEDIA_LABEL), 53u);
  EXPECT_EQ(offsetof(MEDIA_LABEL, name), 8u);
  MEDIA_LABEL l;
  // A nonzero fill shows that clearing reaches every byte of the record, not just the first of
  // each string.
  std::memset(&l, 0x5A, sizeof l);
  MUM_ClearLabel(&l);
  for (std::size_t i = 0; i < sizeof l; ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(&l)[i], 0);
}

TEST_F(MediaLabels, FormsOfTheDisplayText) {
  EXPECT_EQ(format(make("{BLANK}", "WEEKLY-1")), "{Blank}WEEKLY-1");
  EXPECT_EQ(format(make("{XPORT}", "Monday")), "Monday");  // empty catalog text
  EXPECT_EQ(format(make("{OTHER}", "X")), "{OTHER}X");     // not a tag of the table
  EXPECT_EQ(format(make("{CLEAN}", "C1")), "{Cleaning}C1");
  char out[MUM_LABEL_TEXT_SIZE];
  MUM_FormatLabelType("{SIDNA}", out);
  EXPECT_STREQ(out, "{SIDF}");
  // Six bytes hold five characters and the terminator, so "{SIDF}" loses its closing brace.
  char small[6];
  MUM_FormatLabelType("{SIDNA}", small, sizeof small);
  EXPECT_STREQ(small, "{SIDF");
}

TEST_F(MediaLabels, FormattingWithoutTheCatalogTextShowsTheTag) {
  // Formatting has no way to report an error, so without a catalog it shows the stored tag.
  // Parsing in the same state returns an error record.
  RSC_SetCurrent(nullptr);
  EXPECT_EQ(format(make("{BLANK}", "W")), "{BLANK}W");
  RSC_SetCurrent(catalog_);
}

TEST_F(MediaLabels, ParsingDisplayTexts) {
  // Text without a closing brace is all name and gets the tag {SIDNA}. Otherwise the type ends at
  // the first '}' and everything behind it is the name, further braces included.
  const struct {
    const char* text;
    const char* tag;
    const char* name;
  } cases[] = {
      {"MONDAY", "{SIDNA}", "MONDAY"},
      {"{Blank}WEEKLY-1", "{BLANK}", "WEEKLY-1"},
      {"{BL2}X", "{SIDBL}", "X"},
      {"{Native}", "{SIDNA}", ""},
      {"<Foreign}A}B", "{_TPA_}", "A}B"},  // the first character is skipped whatever it is
      {"{}W", "{XPORT}", "W"},             // the empty text of the export tag
      {"}W", "{XPORT}", "W"},
      {"{SIDF Media}Set 3", "{SIDF_}", "Set 3"},
  };
  for (const auto& c : cases) {
    MEDIA_LABEL l;
    MUM_ClearLabel(&l);
    ERRREC* err = MUM_ParseLabel(&l, c.text);
    EXPECT_EQ(err, nullptr) << c.text;
    EH_Delete(err);
    EXPECT_STREQ(l.tag, c.tag) << c.text;
    EXPECT_STREQ(l.name, c.name) << c.text;
  }
}

TEST_F(MediaLabels, RefusedTypesKeepTheTagAndStoreTheName) {
  const struct {
    const char* text;
    const char* type;
    const char* name;
  } cases[] = {{"{Cleaning}C1", "Cleaning", "C1"},  // the cleaning text is not accepted
               {"{BLANK}W", "BLANK", "W"},          // exact comparison
               {"{Blank)}W", "Blank)", "W"}};
  for (const auto& c : cases) {
    MEDIA_LABEL l = make("{UNKWN}", "OLD");
    ERRREC* err = MUM_ParseLabel(&l, c.text);
    // The check must stop the test here, because the next lines read the record through err.
    ASSERT_NE(err, nullptr) << c.text;
    EXPECT_EQ(err->code, MUM_ERR_UNKNOWN_TYPE);
    // The argument holds the type without its braces. It is compared before EH_Delete releases the
    // record.
    EXPECT_STREQ(err->packedArgs[0].s, c.type);
    EH_Delete(err);
    EXPECT_STREQ(l.tag, "{UNKWN}");
    EXPECT_STREQ(l.name, c.name);
  }
  MEDIA_LABEL l = make("{UNKWN}", "OLD");
  // The same text was refused above; with the last argument true, "BLANK" matches the catalog text
  // "Blank".
  ERRREC* err = qv::mum_parse_label(&l, "{BLANK}W", true);  // ignoring case
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  EXPECT_STREQ(l.tag, "{BLANK}");
}

TEST_F(MediaLabels, CatalogFailureClearsTheLabel) {
  RSC_SetCurrent(nullptr);
  // The label starts filled, so the empty fields below show that a failed lookup wipes it. An
  // unknown type, by contrast, keeps the old tag and stores the new name.
  MEDIA_LABEL l = make("{UNKWN}", "OLD");
  ERRREC* err = MUM_ParseLabel(&l, "{Blank}W");
  ASSERT_NE(err, nullptr);
  EH_Delete(err);
  EXPECT_EQ(l.tag[0], 0);
  EXPECT_EQ(l.name[0], 0);
  RSC_SetCurrent(catalog_);
}

TEST_F(MediaLabels, NamesAreCutWholeCharacters) {
  MEDIA_LABEL l;
  ERRREC* err = MUM_ParseLabel(&l, std::string(60, 'N').c_str());
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(std::string(l.name), std::string(44, 'N'));
  // 43 bytes and a two-byte character: the character does not fit and is left out.
  std::string text = std::string(43, 'a') + "\xC3\xA9";
  err = MUM_ParseLabel(&l, text.c_str());
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(std::string(l.name), std::string(43, 'a'));
  char target[8] = "ab";
  // The limit counts the bytes to append, not the total. The first character takes three bytes, so
  // a limit of 2 adds nothing, while 4 takes it and the "x".
  MUM_StrNCat(target,
              "\xE2\x82\xAC"
              "x",
              2);
  EXPECT_STREQ(target, "ab");
  MUM_StrNCat(target,
              "\xE2\x82\xAC"
              "x",
              4);
  EXPECT_STREQ(target,
               "ab\xE2\x82\xAC"
               "x");
}

TEST_F(MediaLabels, TagFormOfParameterFiles) {
  MEDIA_LABEL l = make("{UNKWN}", "OLD");
  // This form holds the tag itself and not its catalog text, so {CLEAN} is accepted here although
  // the display text {Cleaning} is refused.
  EXPECT_TRUE(qv::mum_parse_tag_form(&l, "{CLEAN}Tape 7"));
  EXPECT_STREQ(l.tag, "{CLEAN}");
  EXPECT_STREQ(l.name, "Tape 7");
  EXPECT_FALSE(qv::mum_parse_tag_form(&l, "{clean}Tape 7"));
  EXPECT_FALSE(qv::mum_parse_tag_form(&l, "{CLEAN"));
  // Neither refused call has changed the tag set by the first one.
  EXPECT_STREQ(l.tag, "{CLEAN}");
}

}  // namespace

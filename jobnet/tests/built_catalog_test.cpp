// The message catalog of this build holds what the job parameter code
// looks up: a name for every operation code, a display text for every
// label tag, the name spaces and the texts of the job parameter errors.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "jobnet/job_parm.h"
#include "jobnet/media_label.h"
#include "jobnet/operation_names.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"
#include "services/testing/built_catalog.h"

namespace {

// Checks a built message catalog against the code that looks texts up in it. The fixture supplies
// `has_text`, which the tests ask for a type and an id, while the ids themselves come from the job
// parameter code, so a text that the code needs and the catalog lacks fails here. Two tests go
// further and send a value through the catalog and back: name space names to ids, and label tags
// to their displayed line.
class BuiltCatalog : public qv::testing::BuiltCatalogTest {};

TEST_F(BuiltCatalog, NamesEveryOperationCode) {
  std::set<std::uint32_t> ids;
  // Walks the whole 16-bit range of operation codes. Many codes share a name id, so the set
  // shrinks to the 62 ids whose texts must exist.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) ids.insert(JOBOP_GetNameId(code));
  EXPECT_EQ(ids.size(), 62u);
  for (std::uint32_t id : ids) EXPECT_TRUE(has_text(1, id)) << std::hex << id;
  char* name = JOBOP_GetName(0x1209);
  // `rfind` with position 0 looks for the prefix at the start of the string only, so `npos` means
  // that 0x1209 has a name of its own.
  EXPECT_EQ(std::string(name).rfind("Unknown (", 0), std::string::npos);
  MEM_Free(name);
}

TEST_F(BuiltCatalog, HasEveryLabelText) {
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(has_text(1, qv::mum_display_text_id(i))) << i;
  for (std::uint32_t id = 0x2D0038; id <= 0x2D003B; ++id) EXPECT_TRUE(has_text(1, id));
}

TEST_F(BuiltCatalog, NameSpacesReadBackByName) {
  // The loop has no bound of its own: the first entry that gives an error ends it. By then `entry`
  // must be past first + 4, so at least five name spaces were read.
  for (std::uint32_t entry = CMD_NAME_SPACE_FIRST_ENTRY;; ++entry) {
    char name[CMD_NAME_SPACE_NAME_SIZE];
    std::int32_t id = 0;
    ERRREC* err = CMD_GetNameSpaceEntry(entry, name, &id);
    if (err) {
      EH_Delete(err);
      EXPECT_GT(entry, CMD_NAME_SPACE_FIRST_ENTRY + 4);
      break;
    }
    // A value that is no expected id, so a lookup that reports success without writing its result
    // shows up in the comparison below.
    std::int32_t found = 12345;
    EXPECT_EQ(EH_Consume(CMD_FindNameSpaceId(name, &found)), 0u) << name;
    EXPECT_EQ(found, id) << name;
    char back[CMD_NAME_SPACE_NAME_SIZE];
    EXPECT_EQ(EH_Consume(CMD_GetNameSpaceName(id, back)), 0u);
    EXPECT_STREQ(back, name);
  }
}

TEST_F(BuiltCatalog, EveryLabelTagReadsBackFromItsLine) {
  for (int i = 0; i < 12; ++i) {
    MEDIA_LABEL label;
    MUM_ClearLabel(&label);
    std::memcpy(label.tag, qv::mum_tag_text(i), MEDIA_LABEL_TAG_LENGTH);
    std::strcpy(label.name, "Weekly 1");
    std::string value;
    ASSERT_EQ(EH_Consume(qv::jobparm_label_text(&label, &value)), 0u) << label.tag;
    MEDIA_LABEL back;
    MUM_ClearLabel(&back);
    ASSERT_TRUE(qv::jobparm_read_label(&back, value.c_str())) << value;
    EXPECT_STREQ(back.tag, label.tag) << value;
    EXPECT_STREQ(back.name, "Weekly 1") << value;
  }
}

TEST_F(BuiltCatalog, HasTheJobParameterErrors) {
  // Each number is joined to 0x1D0000, so 10 asks for 0x1D000A, and needs a text under both type
  // 16 and type 48.
  for (std::uint32_t n : {1u, 2u, 3u, 5u, 8u, 10u, 19u, 22u, 29u, 30u, 31u, 32u, 33u}) {
    EXPECT_TRUE(has_text(16, 0x1D0000 | n)) << n;
    EXPECT_TRUE(has_text(48, 0x1D0000 | n)) << n;
  }
  EXPECT_TRUE(has_text(48, MUM_ERR_UNKNOWN_TYPE));
}

}  // namespace

/*
 * Looks up catalog entries by type and id and checks which source answers: the catalog's own files
 * first, then the entries held in memory. Tests that need files call built(), or create the
 * database themselves, and unlock it before reading. The remaining tests use the fixture's
 * catalog, which has no files. Failures are checked by code, including codes found deeper in an
 * error chain.
 */
#include "services/message_catalog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "services/tests/catalog_support.h"

namespace {

using qv::testing::CatalogFixture;
using qv::testing::dir_path;

// Returns an empty string when the lookup gives no text, so callers tell a failure from an empty
// entry by *code, which is 0 on success. The text belongs to the caller and is freed here after
// copying.
std::string text_of(RSC* catalog, std::uint16_t type, std::uint32_t id, std::uint32_t* code) {
  char* text = nullptr;
  ERRREC* err = RSC_GetText(catalog, &text, type, id);
  *code = EH_Consume(err);
  std::string out = text ? text : "";
  MEM_Free(text);
  return out;
}

void write_text(RSC* catalog, std::uint16_t type, std::uint32_t id, const char* text) {
  RSC_NODE node{};
  node.type = type;
  node.id = id;
  // The stored length includes the terminating zero, so a reader gets a complete C string.
  node.length = static_cast<std::uint16_t>(std::strlen(text) + 1);
  node.record = qv::rsc_make_record(type, id, text, node.length);
  EXPECT_EQ(EH_Consume(RSC_WriteEntry(catalog, &node)), 0u);
  MEM_Free(node.record);
}

class MessageCatalog : public CatalogFixture {
 protected:
  // A catalog with files in its own directory, holding the version entry and
  // the texts given.
  RSC* built() {
    std::string dir = home_.sub("built");
    RSC* catalog = RSC_New(dir_path(dir), "4.0a");
    EXPECT_EQ(EH_Consume(DB_Create(catalog->database)), 0u);
    write_text(catalog, RSC_TYPE_MESSAGE, 0x500001, "From the files.");
    // This id also has a built-in name, "Resource File Error". The different text here shows which
    // source answered.
    write_text(catalog, RSC_TYPE_NAME, EH_Code(21, 0), "Catalog's own name");
    EXPECT_EQ(EH_Consume(DB_Unlock(catalog->database)), 0u);
    return catalog;
  }
};

TEST_F(MessageCatalog, WithoutFilesTheBuiltInEntriesAnswer) {
  std::uint32_t code = 1;
  EXPECT_EQ(text_of(catalog_, RSC_TYPE_NAME, EH_Code(21, 0), &code), "Resource File Error");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text_of(catalog_, RSC_TYPE_NAME, EH_Code(8, 0), &code), "Database Error");
  EXPECT_EQ(text_of(catalog_, RSC_TYPE_NAME, 6, &code), "INTERNAL");
  // A lookup found nowhere gives the error of the missing files.
  text_of(catalog_, RSC_TYPE_MESSAGE, 0x999, &code);
  EXPECT_NE(code, 0u);
  ERRREC* err = RSC_Open(catalog_);
  // The code belongs to the built-in message "The <%s> located in <%s> does not exist.".
  // EH_Contains is used because the code may be anywhere in the chain.
  EXPECT_TRUE(EH_Contains(err, EH_Code(8, 24)));
  EH_Delete(err);
}

TEST_F(MessageCatalog, FilesComeFirstThenTheBuiltInEntries) {
  RSC* catalog = built();
  EXPECT_EQ(EH_Consume(RSC_Open(catalog)), 0u);
  std::uint32_t code = 1;
  EXPECT_EQ(text_of(catalog, RSC_TYPE_MESSAGE, 0x500001, &code), "From the files.");
  EXPECT_EQ(text_of(catalog, RSC_TYPE_NAME, EH_Code(21, 0), &code), "Catalog's own name");
  // Not in the files, but built in.
  EXPECT_EQ(text_of(catalog, RSC_TYPE_MESSAGE, EH_Code(21, 1), &code),
            "ID: %lu TYPE: %hu not found.");
  EXPECT_EQ(code, 0u);
  // Found nowhere: RSC-1 with the id and the type.
  char* text = nullptr;
  ERRREC* err = RSC_GetText(catalog, &text, 48, 0x777);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, RSC_ERR_NOT_FOUND);
  // An assertion that stops the test, since the next lines index packedArgs. The id comes first
  // and the type second, in the order of the message's conversions.
  ASSERT_EQ(err->packedCount, 2);
  EXPECT_EQ(err->packedArgs[0].i, 0x777);
  EXPECT_EQ(err->packedArgs[1].i, 48);
  EH_Delete(err);
  EXPECT_EQ(text, nullptr);
  RSC_Delete(catalog);
}

TEST_F(MessageCatalog, VersionEntryHoldsTheVersionWithItsZero) {
  RSC* catalog = built();
  char buffer[8];
  // The filler shows how far the copy goes: the version takes 5 bytes with its zero, so buffer[5]
  // must still be 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(EH_Consume(RSC_GetRecord(catalog, buffer, sizeof buffer, RSC_TYPE_VERSION, 1)), 0u);
  EXPECT_EQ(std::memcmp(buffer, "4.0a\0", 5), 0);
  EXPECT_EQ(buffer[5], 'x');
  // A record that does not fit the caller's buffer is refused, not overrun.
  char small[3];
  EXPECT_EQ(EH_Consume(RSC_GetRecord(catalog, small, sizeof small, RSC_TYPE_VERSION, 1)),
            RSC_ERR_NOT_FOUND);
  RSC_Delete(catalog);
}

TEST_F(MessageCatalog, AnotherVersionIsRefusedByOpen) {
  RSC* catalog = built();
  // Deleting the catalog object leaves its files on disk, and the next one opens them from the
  // same directory expecting 4.0b instead of 4.0a.
  RSC_Delete(catalog);
  RSC* newer = RSC_New(dir_path(home_.sub("built")), "4.0b");
  ERRREC* err = RSC_Open(newer);
  EXPECT_TRUE(EH_Contains(err, EH_Code(8, 26)));
  EH_Delete(err);
  RSC_Delete(newer);
}

TEST_F(MessageCatalog, AnEntryShorterThanItsHeaderSaysIsNotUsed) {
  std::string dir = home_.sub("bad");
  RSC* catalog = RSC_New(dir_path(dir), "4.0a");
  ASSERT_EQ(EH_Consume(DB_Create(catalog->database)), 0u);
  // A record whose header claims 200 bytes of data but holds 4.
  RSC_NODE node{};
  node.type = RSC_TYPE_MESSAGE;
  // An id that also has a built-in text, so passing over the damaged entry gives a visible answer
  // instead of an error.
  node.id = EH_Code(8, 24);
  node.length = 4;
  node.record = qv::rsc_make_record(node.type, node.id, "abc", 4);
  // The header keeps the data length as two bytes at offset 8. Only this field is changed;
  // node.length still gives the true 4 bytes, "abc" and its zero.
  qv::put_le16(node.record + 8, 200);
  EXPECT_EQ(EH_Consume(RSC_WriteEntry(catalog, &node)), 0u);
  MEM_Free(node.record);
  ASSERT_EQ(EH_Consume(DB_Unlock(catalog->database)), 0u);
  std::uint32_t code = 1;
  // The damaged entry is passed over for the built-in text.
  EXPECT_EQ(text_of(catalog, RSC_TYPE_MESSAGE, EH_Code(8, 24), &code),
            "The <%s> located in <%s> does not exist.");
  RSC_Delete(catalog);
}

TEST_F(MessageCatalog, LaterFallbackWinsAndFlushingAnEmptyCacheIsHarmless) {
  // Both entries share type and id, and the one added last answers. Flushing must not remove such
  // entries, so the same text is expected again afterwards.
  add_text(RSC_TYPE_TEXT, 42, "first");
  add_text(RSC_TYPE_TEXT, 42, "second");
  std::uint32_t code = 1;
  EXPECT_EQ(text_of(catalog_, RSC_TYPE_TEXT, 42, &code), "second");
  RSC_FlushCache(catalog_, 0, 0);
  EXPECT_EQ(text_of(catalog_, RSC_TYPE_TEXT, 42, &code), "second");
}

TEST_F(MessageCatalog, DeletingTheCurrentCatalogLeavesNone) {
  RSC* other = RSC_New(dir_path(home_.sub("other")), "4.0a");
  RSC_SetCurrent(other);
  RSC_Delete(other);
  EXPECT_EQ(RSC_GetCurrent(), nullptr);
  // This entry reads "INTERNAL" through a catalog. Without a current one the lookup returns null,
  // which callers must be ready for.
  EXPECT_EQ(qv::rsc_text(RSC_TYPE_NAME, 6), nullptr);
}

}  // namespace

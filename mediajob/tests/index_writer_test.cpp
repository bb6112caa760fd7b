// The SIDF index of a copied session: written from a session index with
// the data sets' new positions and read back by the session index reader
// of the restore; field 8 only where the block changes; the name-space
// codes; a group that does not fit is refused, never cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jobproc/data_set_header.h"
#include "jobproc/session_index.h"
#include "mediajob/index_writer.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/testing/scoped_home.h"

namespace {

// Returns an index that the caller must free with SI_Delete. A failed build is only recorded,
// because ASSERT macros need a function returning void, so callers check SI_Count before they rely
// on the entries.
SI* index_of(const std::vector<std::uint8_t>& bytes) {
  ERRREC* err = nullptr;
  SI* index = SI_New(&err);
  EXPECT_EQ(err, nullptr);
  err = SI_BuildFromBytes(index, bytes.data(), bytes.size());
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  return index;
}

// Holds an entry by value, names included, so two indexes can be compared after both have been
// deleted.
struct Read {
  std::uint64_t block, offset, size;
  std::uint32_t time, directory;
  std::vector<std::uint8_t> names;
};

// Copies the entries in index order. A failed fetch records a test failure and ends the walk, so
// the list may be shorter than SI_Count.
std::vector<Read> entries_of(SI* index) {
  std::vector<Read> out;
  for (std::uint32_t n = 0; n < SI_Count(index); ++n) {
    SI_ENTRY* e = nullptr;
    ERRREC* err = SI_GetEntry(index, &e, n);
    EXPECT_EQ(err, nullptr);
    if (err) {
      EH_Delete(err);
      break;
    }
    // The name list is binary and holds zero bytes, so its extent comes from nameLength and not
    // from a terminator.
    out.push_back({e->block, e->offset, e->size, e->time, e->directory,
                   std::vector<std::uint8_t>(e->names, e->names + e->nameLength)});
  }
  return out;
}

TEST(IndexWriter, CopiedSessionReadsBack) {
  qv::testing::ScopedHome home;
  VQUT_NEW_INDEX source;
  const char* names[] = {"DATA:dir/", "DATA:dir/a.txt", "DATA:dir/b.txt", "DATA:c.bin"};
  for (int i = 0; i < 4; ++i) {
    qv::DataSetInfo info;
    info.name = names[i];
    info.directory = i == 0;
    // Sizes run 0, 1000, 2000, 3000 and the times differ by one, so entries that swap places or
    // share a value show up in the comparison.
    info.size = 1000u * i;
    info.dos_time = 0x5A3C1234u + i;
    // Two data sets in each block.
    ASSERT_TRUE(source.Add(info, 10 + i / 2, 100u * i));
  }
  VQUT_INDEX_HEADER source_header;
  source_header.sessionText = "Session 1";
  source_header.resourceText = "FS1/DATA:";
  std::vector<std::uint8_t> source_bytes;
  ASSERT_EQ(VQUT_EncodeNewIndex(source_header, source, &source_bytes), nullptr);
  SI* index = index_of(source_bytes);
  ASSERT_EQ(SI_Count(index), 4u);
  const std::vector<Read> before = entries_of(index);
  for (std::size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(before[i].directory, i == 0 ? 1u : 0u);
    // The reader must give back the packed name list byte for byte as the source index stored it.
    EXPECT_EQ(before[i].names, source.lists[i]);
  }

  VQUT_INDEX_HEADER header;
  header.sessionText = "Session 1";
  header.resourceText = "FS1/DATA:";
  header.nameSpaceText = "MSDOS";
  header.labelText = "Copy 1";
  std::vector<std::uint8_t> written;
  ASSERT_EQ(VQUT_EncodeSessionIndex(header, index, &written), nullptr);
  SI_Delete(index);

  // The written index starts with the sync field and ends with the empty one.
  EXPECT_TRUE(SMDF_FieldIs(written.data(), written.size(), qv::kIndexSyncField));
  SI* again = index_of(written);
  ASSERT_EQ(SI_Count(again), 4u);
  const std::vector<Read> after = entries_of(again);
  SI_Delete(again);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    // Integer division gives blocks 10, 10, 11, 11. Entries 1 and 3 repeat the block before them,
    // so this also checks that the reader carries a block forward.
    EXPECT_EQ(after[i].block, 10 + i / 2);
    EXPECT_EQ(after[i].offset, 100u * i);
    EXPECT_EQ(after[i].size, before[i].size);
    EXPECT_EQ(after[i].time, before[i].time);
    EXPECT_EQ(after[i].directory, before[i].directory);
    EXPECT_EQ(after[i].names, before[i].names);
  }
}

// Gives the id of the field that starts at the given position, which must not exceed the size of
// bytes, or the unsigned subtraction wraps.
std::uint32_t first_field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  SMDF_FIELD f;
  EXPECT_EQ(SMDF_ParseField(bytes.data() + at, bytes.size() - at, &f), 0);
  return f.id;
}

// A packed name list of one name.
std::vector<std::uint8_t> packed(const std::string& text) {
  // These 19 fixed bytes are followed by a two-byte length, the text and a zero, so "DATA:f" makes
  // a list of 28 bytes.
  std::vector<std::uint8_t> list = {0, 0, 0, 0, 1, 0,           // sizes (set below), one name
                                    2, 0, 0, 0, 0, 0, 0, 0, 1,  // the name's head
                                    0, 0, 0, 0};                // one position, one separator
  list.push_back(static_cast<std::uint8_t>(text.size()));
  list.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  list.insert(list.end(), text.begin(), text.end());
  list.push_back(0);
  // The sizes can be set only once the list is complete. The first counts the whole list and the
  // second leaves out the first two bytes: 28 and 26 for "DATA:f".
  qv::put_le16(list.data(), static_cast<std::uint16_t>(list.size()));
  qv::put_le16(list.data() + 2, static_cast<std::uint16_t>(list.size() - 2));
  return list;
}

TEST(IndexWriter, BlockWrittenOnlyWhenItChanges) {
  auto names = packed("DATA:f");
  SI_ENTRY e;
  // The entry only points into the vector, so names must stay alive and unresized while the entry
  // is encoded.
  e.names = names.data();
  e.nameLength = static_cast<std::uint32_t>(names.size());
  e.block = 7;
  // The start value differs from block 7, so the first group writes its block. The encoder then
  // keeps the last block here: 7 matches for the second group, which opens with its offset, and 8
  // differs for the third.
  std::uint64_t last = 0xFFFFFFFF;
  std::vector<std::uint8_t> first, second, third;
  ASSERT_EQ(VQUT_EncodeIndexGroup(e, 0, &last, &first), nullptr);
  ASSERT_EQ(VQUT_EncodeIndexGroup(e, 1, &last, &second), nullptr);
  e.block = 8;
  ASSERT_EQ(VQUT_EncodeIndexGroup(e, 2, &last, &third), nullptr);
  EXPECT_EQ(first_field(first, 0), qv::kBlockField);
  EXPECT_EQ(first_field(second, 0), qv::kOffsetField);
  EXPECT_EQ(first_field(third, 0), qv::kBlockField);
  EXPECT_EQ(last, 8u);
}

TEST(IndexWriter, OversizedGroupRefusedWhole) {
  // 4100 characters make a list of 4122 bytes, which still fits the 16-bit sizes, so the refusal
  // is about the group and not a malformed list.
  auto names = packed(std::string(4100, 'n'));
  SI_ENTRY e;
  e.names = names.data();
  e.nameLength = static_cast<std::uint32_t>(names.size());
  std::uint64_t last = 0xFFFFFFFF;
  std::vector<std::uint8_t> out;
  ERRREC* err = VQUT_EncodeIndexGroup(e, 5, &last, &out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_INDEX_GROUP);
  EH_Delete(err);
  EXPECT_TRUE(out.empty());

  // A name list that runs past its own size is refused too.
  auto damaged = packed("DATA:f");
  // Lowers the second size from 26 to 10 while the list keeps its 28 bytes, so the name lies
  // beyond the end that the list states.
  qv::put_le16(damaged.data() + 2, 10);
  e.names = damaged.data();
  e.nameLength = static_cast<std::uint32_t>(damaged.size());
  err = VQUT_EncodeIndexGroup(e, 6, &last, &out);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_INDEX_NAMES);
  EH_Delete(err);
  EXPECT_TRUE(out.empty());
}

// Case is ignored, but a longer word such as "MSDOSX" or "nfs4" does not match by its beginning.
// Unknown names give 0, the same code as NETWARE, so a caller cannot tell the two apart.
TEST(IndexWriter, NameSpaceCodes) {
  const struct {
    const char* text;
    std::uint16_t code;
  } table[] = {{"NETWARE", 0}, {"netware386", 0}, {"MSDOS", 1}, {"msdos", 1},     {"MSDOSX", 0},
               {"OS2", 2},     {"os2x", 0},       {"MAC", 3},   {"Macintosh", 3}, {"NFS", 4},
               {"nfs4", 0},    {"", 0},           {"UNIX", 0}};
  for (const auto& c : table) EXPECT_EQ(VQUT_NameSpaceCode(c.text), c.code) << c.text;
}

}  // namespace

// The restore's target-service calls against the file-system agent in
// process: directories of the restore-to path, scans, the placeholder rule
// of directory stamps, deletes and the headers the writes send.
#include "restore/restore_tsa.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sidf/sidf_field.h"
#include "restore/tests/restore_test_support.h"

namespace {

using namespace qv::restore_testing;

// The caller owns the returned PATH and frees it with PATH_Delete, which PathHolder does. A
// rejected text is only recorded as a failure, because ASSERT cannot be used in a function that
// returns a value, so the path comes back even then.
PATH* path_of(const char* text) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(p, 2);
  EXPECT_EQ(PATH_SetPath(p, text), 0);
  return p;
}

// Ties the path to the test's scope, so that it is also freed when a failing ASSERT returns from
// the test early.
struct PathHolder {
  explicit PathHolder(const char* text) : p(path_of(text)) {}
  ~PathHolder() { PATH_Delete(p); }
  PATH* p;
};

TEST(RestoreTsa, CreatePathMakesMissingDirectoriesAndLeavesExistingOnes) {
  Target t;
  PathHolder path("/a/b/c");
  ASSERT_EQ(RTSA_CreatePath(t.target(), path.p), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(t.root() + "/a/b/c"));
  write_file(t.root() + "/a/b/keep.txt", "keep");
  // This second call runs over directories that exist by now; keep.txt, written between the two
  // calls, would be lost if b were made afresh.
  ASSERT_EQ(RTSA_CreatePath(t.target(), path.p), nullptr) << "existing directories are success";
  EXPECT_EQ(read_file(t.root() + "/a/b/keep.txt"), "keep");
  EXPECT_STREQ(PATH_GetPathText(path.p), "/a/b/c") << "the path is given back whole";
}

TEST(RestoreTsa, OneScanPerConnectionAndMissingDataSets) {
  Target t;
  write_file(t.root() + "/f.txt", "12345");
  PathHolder path("/f.txt");
  RTSA_SCANNED* first = nullptr;
  RTSA_SCANNED* second = nullptr;
  ASSERT_EQ(RTSA_ScanDataSetBegin(t.target(), path.p, &first), nullptr);
  // Begun again without an end in between, the scan yields the same record, so the single end
  // below closes it for both pointers.
  ASSERT_EQ(RTSA_ScanDataSetBegin(t.target(), path.p, &second), nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(RTSA_DataSetSize(first), 5u);
  ASSERT_EQ(RTSA_ScanDataSetEnd(t.target()), nullptr);

  PathHolder missing("/none.txt");
  RTSA_SCANNED* s = nullptr;
  ERRREC* e = RTSA_ScanDataSetBegin(t.target(), missing.p, &s);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, RTSA_ERR_NO_DATA_SET));
  EH_Delete(e);
  // A failed begin leaves no scan open on the connection, hence no end call here.
  EXPECT_EQ(t.target()->scan, nullptr);
}

TEST(RestoreTsa, DirectoryStampKeepsTheDateAndIsAPlaceholder) {
  Target t;
  PathHolder dir("/stamped");
  PTM when{};
  PTM_SetTime(&when, static_cast<std::uint32_t>(local_time(2024, 3, 12, 15, 10, 7)));
  // Nothing has made /stamped before this call, so the write creates the directory as well as
  // dating it.
  ASSERT_EQ(RTSA_WriteDirectoryStamp(t.target(), dir.p, &when), nullptr);
  // The day is kept and the time of day replaced: 15:10:07 on 12 March becomes 01:23:44 on 12
  // March.
  EXPECT_EQ(mtime_of(t.root() + "/stamped"), local_time(2024, 3, 12, 1, 23, 44));

  RTSA_SCANNED* s = nullptr;
  ASSERT_EQ(RTSA_ScanDataSetBegin(t.target(), dir.p, &s), nullptr);
  EXPECT_TRUE(RTSA_IsPlaceholder(s));
  ASSERT_EQ(RTSA_ScanDataSetEnd(t.target()), nullptr);

  // A near miss: 01:23:46 is one DOS time step of two seconds after the placeholder's 01:23:44.
  write_file(t.root() + "/plain.txt", "", local_time(2024, 3, 12, 1, 23, 46));
  PathHolder plain("/plain.txt");
  ASSERT_EQ(RTSA_ScanDataSetBegin(t.target(), plain.p, &s), nullptr);
  EXPECT_FALSE(RTSA_IsPlaceholder(s));
  ASSERT_EQ(RTSA_ScanDataSetEnd(t.target()), nullptr);
}

TEST(RestoreTsa, DeleteRemovesTheScannedDataSetAndGuardsRefuse) {
  Target t;
  write_file(t.root() + "/gone.txt", "x");
  PathHolder path("/gone.txt");
  RTSA_SCANNED* s = nullptr;
  ASSERT_EQ(RTSA_ScanDataSetBegin(t.target(), path.p, &s), nullptr);
  // The guard is a field of the scan record itself. While it is set the delete returns an error
  // and leaves the file; the scan stays open, so the same record serves for the second try.
  s->guard1 = 1;
  ERRREC* e = RTSA_DeleteDataSet(s);
  EXPECT_TRUE(EH_Contains(e, RTSA_ERR_DELETE_GUARD1));
  EH_Delete(e);
  EXPECT_TRUE(exists(t.root() + "/gone.txt"));
  s->guard1 = 0;
  ASSERT_EQ(RTSA_DeleteDataSet(s), nullptr);
  ASSERT_EQ(RTSA_ScanDataSetEnd(t.target()), nullptr);
  EXPECT_FALSE(exists(t.root() + "/gone.txt"));
}

TEST(RestoreTsa, NameWalkGivesEachNameThenTheEnd) {
  Target t;
  SMNAMELIST* list = nullptr;
  PathHolder path("/x/y");
  ASSERT_EQ(XJSM_PutOneName(t.target()->resource, path.p, 1, &list), nullptr);
  RTSA_NAMES names;
  names.list = list;
  std::uint32_t ns = 0;
  PATH* got = nullptr;
  ASSERT_EQ(RTSA_GetFirstName(&names, &ns, &got), nullptr);
  EXPECT_EQ(ns, 2u);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(PATH_GetPathText(got), "/x/y");
  // The list holds one name, so the second step already meets the end, which arrives as an error
  // record that the caller must free, not as a null result.
  ERRREC* e = RTSA_GetNextName(&names, &ns, &got);
  EXPECT_TRUE(EH_Contains(e, RTSA_END_OF_NAMES));
  EH_Delete(e);
  EXPECT_EQ(got, nullptr) << "the end frees the path";
  EXPECT_EQ(names.handle, nullptr);
  // NWSM_FreePointer takes the address of a void pointer, hence the copy. The walk releases its
  // own handle at the end but not the list.
  void* p = list;
  NWSM_FreePointer(&p);
}

// Walks the fields flat, without nesting, so a section's opening and closing ids are listed among
// its contents. A parse error or a field of length 0, which would loop forever, ends the walk; the
// list is then too short and the comparison fails.
std::vector<std::uint32_t> ids_of(const std::uint8_t* bytes, std::size_t n) {
  std::vector<std::uint32_t> ids;
  std::size_t pos = 0;
  while (pos < n) {
    SMDF_FIELD f{};
    if (SMDF_ParseField(bytes + pos, n - pos, &f) != 0 || f.total == 0) break;
    ids.push_back(f.id);
    pos += static_cast<std::size_t>(f.total);
  }
  return ids;
}

TEST(RestoreTsa, HeadersHaveTheirFieldsInOrder) {
  Target t;
  SMNAMELIST* list = nullptr;
  PathHolder path("/d");
  ASSERT_EQ(XJSM_PutOneName(t.target()->resource, path.p, 1, &list), nullptr);
  std::vector<std::uint8_t> buffer(1024);
  std::uint8_t* c = buffer.data();
  std::size_t left = buffer.size();
  std::size_t n = RTSA_PutRootHeader(&c, &left, list);
  ASSERT_GT(n, 0u);
  // Section 0x10 is bracketed by its own id, while the header around it opens with one id given
  // twice and closes with another given twice.
  EXPECT_EQ(ids_of(buffer.data(), n),
            (std::vector<std::uint32_t>{0x81EFFC, 0x81EFFC, 0x10, 1, 17, 39, 40, 18, 0x10, 0x81EFFB,
                                        0x81EFFB}));
  // The put calls receive the cursor and the remaining size by address, so both are set back
  // before each header. Older bytes may remain behind the new header, which is why parsing is
  // bounded by n.
  c = buffer.data();
  left = buffer.size();
  n = RTSA_PutDirectoryHeader(&c, &left, list);
  ASSERT_GT(n, 0u);
  // Compared with the root header, section 0x10 gains 0x50 after field 1, and a section 0x13
  // follows it.
  EXPECT_EQ(ids_of(buffer.data(), n),
            (std::vector<std::uint32_t>{0x0C, 0x0C, 0x10, 1, 0x50, 17, 39, 40, 18, 0x10, 0x13, 1,
                                        0x62, 0x64, 0x14, 0x13, 0x0D, 0x0D}));
  PTM when{};
  PTM_SetTime(&when, 1700000000u);
  c = buffer.data();
  left = buffer.size();
  n = RTSA_PutStampHeader(&c, &left, list, &when);
  ASSERT_GT(n, 0u);
  // Section 0x13 carries 0x74 here in place of the directory header's 0x62, 0x64 and 0x14.
  EXPECT_EQ(ids_of(buffer.data(), n),
            (std::vector<std::uint32_t>{0x0E, 0x0E, 0x10, 1, 0x50, 17, 39, 40, 18, 0x10, 0x13, 1,
                                        0x74, 0x13, 0x0F, 0x0F}));
  // The back-patched length: the bytes of section 0x10 after field 1.
  SMDF_FIELD f{};
  std::size_t pos = 0;
  // Parses 0x0E, 0x0E, 0x10 and 1. The position is not moved past the fourth, so f holds field 1
  // and pos is its start.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(SMDF_ParseField(buffer.data() + pos, n - pos, &f), 0);
    if (i < 3) pos += static_cast<std::size_t>(f.total);
  }
  std::size_t after = pos + static_cast<std::size_t>(f.total);
  std::size_t section_end = after;
  // The six fields are 0x50, 17, 39, 40, 18 and the closing 0x10, so the length stored in field 1
  // includes the closing id.
  for (int i = 0; i < 6; ++i) {
    SMDF_FIELD g{};
    ASSERT_EQ(SMDF_ParseField(buffer.data() + section_end, n - section_end, &g), 0);
    section_end += static_cast<std::size_t>(g.total);
  }
  EXPECT_EQ(static_cast<std::size_t>(SMDF_FieldValue(&f)), section_end - after);
  void* p = list;
  NWSM_FreePointer(&p);
}

}  // namespace

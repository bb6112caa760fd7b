// Engine behaviour at its edges: initialisation, creation and open checks,
// virtual close, record allocation rules, internal errors and damaged files.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>

#include "database/isam/tests/isam_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IsamInit, BadValuesAndSecondInit) {
  EXPECT_EQ(CT_Init(2, 132, 4), CT_BAD_INIT);
  EXPECT_EQ(CT_Init(3, 132, 0), CT_BAD_INIT);
  EXPECT_EQ(CT_Init(3, -1, 4), CT_BAD_INIT);
  ASSERT_EQ(CT_Init(3, 132, 4), 0);
  EXPECT_EQ(CT_Init(3, 132, 4), CT_ALREADY_INITIALISED);
  EXPECT_EQ(CT_Errno, CT_ALREADY_INITIALISED);
  CT_Free();
}

using IsamEngine = IsamTest;

TEST_F(IsamEngine, CreateRefusesAnExistingFileAndLeavesIt) {
  ASSERT_EQ(CT_CreateDataFile(0, path("a.dat").c_str(), 50, 1048, kWriteMode), 0);
  ASSERT_NE(CT_NewRecord(0), 0u);
  ASSERT_EQ(CT_CloseFile(0), 0);
  Bytes before = bytes("a.dat");
  EXPECT_EQ(CT_CreateDataFile(0, path("a.dat").c_str(), 50, 1048, kWriteMode), CT_DATA_EXISTS);
  EXPECT_EQ(CT_CreateIndexFile(0, path("a.dat").c_str(), 8, 0, 0, 0, 1048, kWriteMode),
            CT_INDEX_EXISTS);
  EXPECT_EQ(bytes("a.dat"), before);
}

struct CreateCase {
  const char* name;
  std::function<int(const char*)> create;
  int error;
};

TEST_F(IsamEngine, CreationChecks) {
  const CreateCase cases[] = {
      {"record below 5", [](const char* p) { return CT_CreateDataFile(0, p, 4, 1048, 0x13); },
       CT_RECORD_TOO_SHORT},
      {"key above 64",
       [](const char* p) { return CT_CreateIndexFile(0, p, 65, 0, 0, 0, 1048, 0x13); },
       CT_KEY_TOO_LONG},
      {"32 members",
       [](const char* p) { return CT_CreateIndexFile(0, p, 8, 0, 0, 32, 1048, 0x13); },
       CT_BAD_MEMBER},
      {"members past the table",
       [](const char* p) { return CT_CreateIndexFile(120, p, 8, 0, 0, 12, 1048, 0x13); },
       CT_BAD_FILE_NUMBER},
      {"key type 2", [](const char* p) { return CT_CreateIndexFile(0, p, 8, 2, 0, 0, 1048, 0x13); },
       CT_BAD_KEY_TYPE},
      {"compressed key type",
       [](const char* p) { return CT_CreateIndexFile(0, p, 8, 4, 0, 0, 1048, 0x13); },
       CT_BAD_KEY_TYPE},
      {"duplicates without room for the position",
       [](const char* p) { return CT_CreateIndexFile(0, p, 3, 0, 1, 0, 1048, 0x13); },
       CT_KEY_TOO_LONG},
      {"file number", [](const char* p) { return CT_CreateDataFile(132, p, 50, 1048, 0x13); },
       CT_BAD_FILE_NUMBER},
  };
  for (const CreateCase& c : cases) {
    EXPECT_EQ(c.create(path("c.dat").c_str()), c.error) << c.name;
    EXPECT_EQ(CT_Errno, c.error) << c.name;
  }
  ASSERT_EQ(CT_CreateDataFile(5, path("x.dat").c_str(), 50, 1048, 0x13), 0);
  EXPECT_EQ(CT_CreateDataFile(5, path("y.dat").c_str(), 50, 1048, 0x13), CT_FILE_IN_USE);
  // Imax below 3: 64-byte keys in 128-byte nodes.
  CT_CloseAll();
  CT_Free();
  ASSERT_EQ(CT_Init(3, 132, 1), 0);
  EXPECT_EQ(CT_CreateIndexFile(0, path("s.idx").c_str(), 64, 0, 0, 0, 1048, 0x13),
            CT_IMAX_TOO_SMALL);
}

struct OpenCase {
  const char* name;
  std::size_t offset;
  Bytes patch;
  int error;
};

TEST_F(IsamEngine, OpenChecksTheHeader) {
  const OpenCase cases[] = {
      {"marker", 0, {98, 0}, CT_BAD_MARKER},
      {"update flag 1", 16, {1}, CT_UPDATE_FLAG_SET},
      {"update flag 99", 16, {99}, CT_UPDATE_FLAG_99},
      {"file type", 10, {3, 0}, CT_BAD_FILE_TYPE},
      {"node size above the engine's", 2, {0, 4}, CT_NODE_TOO_LARGE},
      {"key length", 58, {65, 0}, CT_KEY_TOO_LONG},
      {"key type", 17, {2}, CT_BAD_KEY_TYPE},
      {"member count", 60, {32, 0}, CT_BAD_MEMBER},
      {"member number", 62, {1, 0}, CT_BAD_MEMBER},
  };
  for (const OpenCase& c : cases) {
    std::string name = std::string("o") + std::to_string(c.offset) + ".idx";
    ASSERT_EQ(CT_CreateIndexFile(0, path(name).c_str(), 8, 0, 0, 0, 1048, kWriteMode), 0);
    ASSERT_EQ(CT_CloseFile(0), 0);
    poke(name, c.offset, c.patch);
    EXPECT_EQ(CT_OpenFile(0, path(name).c_str(), 0x13), c.error) << c.name;
    // A refused file leaves its number free.
    EXPECT_EQ(CT_CloseFile(0), CT_NOT_OPEN) << c.name;
    std::remove(path(name).c_str());
  }
  EXPECT_EQ(CT_OpenFile(0, path("missing").c_str(), 0x13), CT_OPEN_FAILED);
  EXPECT_EQ(CT_SysErrno, ENOENT);
}

TEST_F(IsamEngine, OpenStoresAWritableMode) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("m.idx").c_str(), 8, 0, 0, 0, 1048, 0x13), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  ASSERT_EQ(CT_OpenFile(0, path("m.idx").c_str(), 0x102), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  EXPECT_EQ(qv::get_le16(&bytes("m.idx")[8]), 0x102);
  ASSERT_EQ(CT_OpenFile(0, path("m.idx").c_str(), 0x13), 0);  // read-only: not stored
  ASSERT_EQ(CT_CloseFile(0), 0);
  EXPECT_EQ(qv::get_le16(&bytes("m.idx")[8]), 0x102);
}

int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST_F(IsamEngine, TwentyOneNonPermanentFilesCloseOneVirtually) {
  const int base = open_descriptors();
  for (int i = 0; i < 21; ++i) {
    std::string name = "n" + std::to_string(i) + ".dat";
    ASSERT_EQ(CT_CreateDataFile(i, path(name).c_str(), 20, 1048, 0x01), 0) << i;
    ASSERT_NE(CT_NewRecord(i), 0u);
  }
  EXPECT_LE(open_descriptors() - base, 20);
  // File 0 was the least recently used; its next use reopens it.
  EXPECT_EQ(CT_RecordCount(0), 1);
  EXPECT_NE(CT_NewRecord(0), 0u);
  EXPECT_EQ(CT_RecordCount(0), 2);
  EXPECT_LE(open_descriptors() - base, 20);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(CT_CloseFile(i), 0) << i;
  EXPECT_EQ(open_descriptors(), base);
  // Permanent files are never closed virtually.
  for (int i = 0; i < 25; ++i) {
    std::string name = "p" + std::to_string(i) + ".dat";
    ASSERT_EQ(CT_CreateDataFile(i, path(name).c_str(), 20, 1048, kWriteMode), 0) << i;
  }
  EXPECT_EQ(open_descriptors() - base, 25);
}

TEST_F(IsamEngine, VirtuallyClosedFileThatCannotBeReopened) {
  for (int i = 0; i < 21; ++i) {
    std::string name = "n" + std::to_string(i) + ".dat";
    ASSERT_EQ(CT_CreateDataFile(i, path(name).c_str(), 20, 1048, 0x01), 0) << i;
  }
  // File 0 was closed virtually when file 20 was made; it is gone now.
  ASSERT_EQ(std::remove(path("n0.dat").c_str()), 0);
  EXPECT_EQ(CT_NewRecord(0), 0u);
  EXPECT_EQ(CT_Errno, CT_REOPEN_FAILED);
  EXPECT_EQ(CT_SysErrno, ENOENT);
  EXPECT_EQ(CT_CloseFile(0), 0);  // only marked closed
  EXPECT_EQ(CT_CloseFile(0), CT_NOT_OPEN);
}

TEST_F(IsamEngine, FixedRecordPositionsAndDoubleFree) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 10, 1048, kWriteMode), 0);
  std::uint32_t a = CT_NewRecord(0), b = CT_NewRecord(0), c = CT_NewRecord(0);
  ASSERT_EQ(a, 130u);
  std::uint8_t buf[10] = {};
  EXPECT_EQ(CT_ReadRecord(0, 0, buf), CT_POSITION_ZERO);
  EXPECT_EQ(CT_ReadRecord(0, 131, buf), CT_NOT_ON_BOUNDARY);
  EXPECT_EQ(CT_ReadRecord(0, 120, buf), CT_NOT_ON_BOUNDARY);
  EXPECT_EQ(CT_ReadRecord(0, c + 10, buf), CT_POSITION_PAST_END);
  EXPECT_EQ(CT_ReadRecord(0, a, nullptr), CT_NO_BUFFER);
  ASSERT_EQ(CT_FreeRecord(0, a), 0);
  EXPECT_EQ(CT_FreeRecord(0, a), CT_ALREADY_DELETED);  // the chain head
  ASSERT_EQ(CT_FreeRecord(0, b), 0);
  // a is deleted but no longer the head: still refused, and the chain stays
  // as it was.
  EXPECT_EQ(CT_FreeRecord(0, a), CT_ALREADY_DELETED);
  EXPECT_EQ(CT_RecordCount(0), 1);
  EXPECT_EQ(CT_NewRecord(0), b);
  EXPECT_EQ(CT_NewRecord(0), a);
  EXPECT_EQ(CT_NewRecord(0), c + 10);
  // A live record starting with 0xFF can be freed.
  std::uint8_t ff[10];
  std::memset(ff, 0xFF, sizeof ff);
  ASSERT_EQ(CT_WriteRecord(0, c, ff), 0);
  EXPECT_EQ(CT_FreeRecord(0, c), 0);
  EXPECT_EQ(CT_NewRecord(1), 0u);
  EXPECT_EQ(CT_Errno, CT_NOT_OPEN);
}

// The double-free guard keeps the deleted chain between frees; a chain that
// another opener of the file changed meanwhile is looked at again, both ways:
// a record it freed is refused, one it took back and made live is freed.
TEST_F(IsamEngine, DoubleFreeGuardSeesAChainAnotherOpenerChanged) {
  constexpr int kShared = 0x0003;
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 10, 1048, kShared), 0);
  ASSERT_EQ(CT_OpenFile(1, path("f.dat").c_str(), kShared), 0);
  std::uint8_t ff[10];
  std::memset(ff, 0xFF, sizeof ff);
  std::uint32_t r[6];
  for (std::uint32_t& p : r) {
    p = CT_NewRecord(0);
    ASSERT_NE(p, 0u);
    ASSERT_EQ(CT_WriteRecord(0, p, ff), 0);  // live, but starting with 0xFF
  }
  ASSERT_EQ(CT_FreeRecord(0, r[0]), 0);
  ASSERT_EQ(CT_FreeRecord(0, r[1]), 0);
  EXPECT_EQ(CT_FreeRecord(0, r[0]), CT_ALREADY_DELETED);
  // The other opener frees r[2] and r[3] and takes r[3] back.
  ASSERT_EQ(CT_FreeRecord(1, r[2]), 0);
  ASSERT_EQ(CT_FreeRecord(1, r[3]), 0);
  ASSERT_EQ(CT_NewRecord(1), r[3]);
  ASSERT_EQ(CT_WriteRecord(1, r[3], ff), 0);
  EXPECT_EQ(CT_FreeRecord(0, r[2]), CT_ALREADY_DELETED);
  EXPECT_EQ(CT_FreeRecord(0, r[1]), CT_ALREADY_DELETED);
  // It takes r[2] and r[1] back; both are live again for this opener.
  ASSERT_EQ(CT_NewRecord(1), r[2]);
  ASSERT_EQ(CT_NewRecord(1), r[1]);
  ASSERT_EQ(CT_WriteRecord(1, r[1], ff), 0);
  EXPECT_EQ(CT_FreeRecord(0, r[1]), 0);
  EXPECT_EQ(CT_FreeRecord(0, r[1]), CT_ALREADY_DELETED);
  EXPECT_EQ(CT_FreeRecord(1, r[1]), CT_ALREADY_DELETED);
  EXPECT_EQ(CT_FreeRecord(1, r[0]), CT_ALREADY_DELETED);
  EXPECT_EQ(CT_RecordCount(0), 4);
  CT_CloseFile(1);
}

// What the database verifier uses to mend a broken deleted chain.
TEST_F(IsamEngine, VerifierMendsADeletedChain) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 10, 1048, kWriteMode), 0);
  std::uint32_t a = CT_NewRecord(0);
  std::uint32_t b = CT_NewRecord(0);
  ASSERT_EQ(CT_FreeRecord(0, a), 0);
  std::uint8_t live[10] = {1};
  ASSERT_EQ(CT_FileIO(0, 1, a, live, 0), 0);  // the head no longer reads deleted
  std::uint8_t h[64];
  ASSERT_EQ(CT_GetHeader(0, h), 0);
  EXPECT_EQ(qv::get_le32(h + 24), a);
  EXPECT_EQ(CT_CheckPosition(0, a), 0);
  EXPECT_EQ(CT_CheckPosition(0, a + 1), CT_NOT_ON_BOUNDARY);
  EXPECT_EQ(CT_CheckPosition(0, b + 10), CT_POSITION_PAST_END);
  std::uint8_t rec[10];
  ASSERT_EQ(CT_FileIO(0, 0, a, rec, 0), 0);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(CT_NewRecord(0), 0u);
  EXPECT_EQ(CT_Errno, CT_CHAIN_HEAD_NOT_DELETED);
  qv::put_le32(h + 24, 0);
  ASSERT_EQ(CT_PutHeader(0, h), 0);
  EXPECT_EQ(CT_NewRecord(0), b + 10);
  EXPECT_EQ(qv::get_le32(&bytes("f.dat")[24]), 0u);
}

TEST_F(IsamEngine, KeyTypeBit10IsIgnoredWithType1) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("t.idx").c_str(), 4, 0x11, 0, 0, 1048, kWriteMode), 0);
  const std::uint8_t lo[4] = {0xFF, 0, 0, 1}, hi[4] = {0, 0, 0, 2};
  ASSERT_EQ(CT_AddKey(0, hi, 2, 0), 0);
  ASSERT_EQ(CT_AddKey(0, lo, 1, 0), 0);
  std::uint8_t out[4];
  EXPECT_EQ(CT_FirstKey(0, out), 1u);  // compared from the last byte
  EXPECT_EQ(CT_NextKey(0, out), 2u);
  ASSERT_EQ(CT_CloseFile(0), 0);
  ASSERT_EQ(CT_OpenFile(0, path("t.idx").c_str(), 0x13), 0);
  EXPECT_EQ(CT_CreateIndexFile(1, path("u.idx").c_str(), 4, 0x10, 0, 0, 1048, kWriteMode),
            CT_BAD_KEY_TYPE);
}

TEST_F(IsamEngine, RecordOperationsCheckTheFileType) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("i.idx").c_str(), 8, 0, 0, 0, 1048, kWriteMode), 0);
  ASSERT_EQ(CT_CreateDataFile(1, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  ASSERT_EQ(CT_CreateDataFile(2, path("f.dat").c_str(), 24, 1048, kWriteMode), 0);
  EXPECT_EQ(CT_NewRecord(0), 0u);
  EXPECT_EQ(CT_Errno, CT_WRONG_FILE_TYPE);
  EXPECT_EQ(CT_NewRecord(1), 0u);
  EXPECT_EQ(CT_Errno, CT_WRONG_FILE_TYPE);
  EXPECT_EQ(CT_NewVarRecord(2, 10), 0u);
  EXPECT_EQ(CT_Errno, CT_WRONG_FILE_TYPE);
  EXPECT_EQ(CT_LockRecord(0, 1, 512), CT_WRONG_FILE_TYPE);
  EXPECT_EQ(CT_LockRecord(1, 1, 512), 0);
  std::uint8_t k[8] = {};
  EXPECT_EQ(CT_AddKey(2, k, 1, 0), CT_WRONG_FILE_TYPE);
  EXPECT_EQ(CT_AddKey(0, k, 0, 0), CT_ADD_POSITION_ZERO);
  EXPECT_EQ(CT_DeleteKey(0, k), 0u);
  EXPECT_EQ(CT_Errno, CT_KEY_NOT_FOUND);
}

// Free blocks of spaces 90, 150 and 120 and a request for 100: the one of 120.
TEST_F(IsamEngine, VariableBestFitAndCut) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(300, 0x5A);
  auto alloc = [&](unsigned n) {
    std::uint32_t p = CT_NewVarRecord(0, n);
    EXPECT_EQ(CT_WriteVarRecord(0, p, data.data(), n), 0);
    return p;
  };
  std::uint32_t a = alloc(90), s1 = alloc(10), c = alloc(150), s2 = alloc(10), e = alloc(120);
  std::uint32_t s3 = alloc(10);
  (void)s1, (void)s2, (void)s3;
  for (std::uint32_t p : {a, c, e}) ASSERT_EQ(CT_FreeVarRecord(0, p), 0);
  std::uint32_t got = CT_NewVarRecord(0, 100);
  EXPECT_EQ(got, e);
  ASSERT_EQ(CT_WriteVarRecord(0, got, data.data(), 100), 0);
  EXPECT_EQ(CT_VarRecordLength(0, got), 100u);
  EXPECT_EQ(qv::get_le16(&bytes("v.dat")[got - 4]), 120);  // rest 20: not cut

  // A block of 300 is cut into 100 and a free block of 194.
  std::uint32_t big = alloc(300);
  alloc(10);
  ASSERT_EQ(CT_FreeVarRecord(0, big), 0);
  std::uint32_t p = CT_NewVarRecord(0, 160);  // 150 is too small: the 300 block
  EXPECT_EQ(p, big);
  ASSERT_EQ(CT_WriteVarRecord(0, p, data.data(), 100), 0);
  Bytes f = bytes("v.dat");
  EXPECT_EQ(qv::get_le16(&f[p - 4]), 100);
  EXPECT_EQ(qv::get_le16(&f[p + 100]), 0xFDFD);
  EXPECT_EQ(qv::get_le16(&f[p + 102]), 194);
  std::uint8_t key[6], out[6];
  qv::put_be16(key, 194);
  qv::put_be32(key + 2, 0);
  EXPECT_EQ(CT_FindKeyGE(0, key, out), p + 106);
  EXPECT_EQ(qv::get_be16(out), 194);
}

TEST_F(IsamEngine, FreeBlocksMergeOnlyWithTheirFollower) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(50, 1);
  std::uint32_t x = CT_NewVarRecord(0, 50);
  std::uint32_t y = CT_NewVarRecord(0, 50);
  std::uint32_t z = CT_NewVarRecord(0, 50);
  for (std::uint32_t p : {x, y, z}) ASSERT_EQ(CT_WriteVarRecord(0, p, data.data(), 50), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, x), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, y), 0);  // preceded by a free block: not merged
  std::uint8_t key[6];
  int listed = 0;
  for (std::uint32_t p = CT_FirstKey(0, key); p; p = CT_NextKey(0, key)) ++listed;
  EXPECT_EQ(listed, 2);
  // Taking y and freeing it again merges nothing; freeing z... z has no free
  // follower. Now take x, free it: its follower y is free and listed.
  EXPECT_EQ(CT_NewVarRecord(0, 50), x);
  ASSERT_EQ(CT_WriteVarRecord(0, x, data.data(), 50), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, x), 0);
  listed = 0;
  for (std::uint32_t p = CT_FirstKey(0, key); p; p = CT_NextKey(0, key)) {
    ++listed;
    EXPECT_EQ(p, x);
    EXPECT_EQ(qv::get_be16(key), 106);
  }
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(qv::get_le16(&bytes("v.dat")[x - 4]), 106);
  // A listed free block cannot be freed again.
  EXPECT_EQ(CT_FreeVarRecord(0, x), CT_KEY_EXISTS);
}

TEST_F(IsamEngine, VariableRecordsNeverOverwriteTheSpaceIndex) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(600, 7);
  std::uint32_t a = CT_NewVarRecord(0, 40);
  ASSERT_EQ(CT_WriteVarRecord(0, a, data.data(), 40), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, a), 0);
  std::uint32_t node = qv::get_le32(&bytes("v.dat")[40]);
  ASSERT_NE(node, 0u);
  Bytes before = bytes("v.dat");
  EXPECT_EQ(CT_WriteVarRecord(0, node, data.data(), 100), CT_BAD_BLOCK_MARKER);
  EXPECT_EQ(CT_FreeVarRecord(0, node), CT_BAD_BLOCK_MARKER);
  EXPECT_EQ(bytes("v.dat"), before);
  EXPECT_EQ(CT_VarRecordLength(0, node), 0u);
  EXPECT_EQ(CT_Errno, CT_NOT_A_RECORD);
  EXPECT_EQ(CT_VarRecordLength(0, a), 0u);  // free block
  EXPECT_EQ(CT_Errno, CT_NOT_A_RECORD);
  std::uint8_t small[4];
  std::uint32_t b = CT_NewVarRecord(0, 20);
  ASSERT_EQ(CT_WriteVarRecord(0, b, data.data(), 20), 0);
  EXPECT_EQ(CT_ReadVarRecord(0, b, small, 4), CT_BUFFER_TOO_SMALL);
  EXPECT_EQ(CT_WriteVarRecord(0, b, data.data(), 600), CT_RECORD_TOO_LONG);
  EXPECT_EQ(CT_WriteVarRecord(0, 0, data.data(), 6), CT_VAR_POSITION_ZERO);
  EXPECT_EQ(CT_WriteVarRecord(0, b + 1, data.data(), 6), CT_BAD_BLOCK_MARKER);
}

TEST_F(IsamEngine, EmptyTreeAndStepsPastTheEnds) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("i.idx").c_str(), 4, 0, 0, 0, 1048, kWriteMode), 0);
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(CT_FirstKey(0, out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CT_LastKey(0, out), 0u);
  EXPECT_EQ(CT_NextKey(0, out), 0u);
  EXPECT_EQ(CT_Errno, 0);
  for (std::uint32_t i = 1; i <= 300; ++i) ASSERT_EQ(CT_AddKey(0, be_key(i, 4).data(), i, 0), 0);
  EXPECT_EQ(CT_LastKey(0, out), 300u);
  EXPECT_EQ(CT_NextKey(0, out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CT_Errno, 0);
  EXPECT_EQ(CT_PrevKey(0, out), 300u);  // back from past the end
  EXPECT_EQ(CT_FirstKey(0, out), 1u);
  EXPECT_EQ(CT_PrevKey(0, out), 0u);
  EXPECT_EQ(CT_Errno, 0);
  EXPECT_EQ(CT_NextKey(0, out), 1u);
  // Deleting every key leaves empty leaves that the steps skip.
  for (std::uint32_t i = 1; i <= 300; ++i) {
    if (i != 150) {
      ASSERT_EQ(CT_DeleteKey(0, be_key(i, 4).data()), i);
    }
  }
  EXPECT_EQ(CT_FirstKey(0, out), 150u);
  EXPECT_EQ(CT_LastKey(0, out), 150u);
  EXPECT_EQ(CT_NextKey(0, out), 0u);
  ASSERT_EQ(CT_DeleteKey(0, be_key(150, 4).data()), 150u);
  EXPECT_EQ(CT_FirstKey(0, out), 0u);
  EXPECT_EQ(CT_LastKey(0, out), 0u);
  EXPECT_EQ(CT_Errno, 0);
  // A key of 0xFF bytes is legal and found.
  Bytes ff(4, 0xFF);
  ASSERT_EQ(CT_AddKey(0, ff.data(), 77, 0), 0);
  EXPECT_EQ(CT_FindKey(0, ff.data()), 77u);
}

// ---- internal errors ----

void report_fatal(int n) { std::fprintf(stderr, "fatal handler %d\n", n); }

TEST(IsamFatal, EndsTheProcessWithAFailureStatus) {
  EXPECT_EXIT(
      {
        CT_SetFatalHandler(report_fatal);
        CT_Fatal(CT_FATAL_NODE_ZERO);
      },
      ::testing::ExitedWithCode(CT_FATAL_NODE_ZERO), "fatal handler 237");
  EXPECT_FALSE(CT_InFatal());
}

// ---- damaged files ----

struct Damage {
  const char* name;
  // Changes the file (its bytes given) and names the expected error.
  std::function<void(Bytes&)> hurt;
  int error;
};

void set32(Bytes& f, std::size_t off, std::uint32_t v) { qv::put_le32(&f[off], v); }
void set16(Bytes& f, std::size_t off, std::uint16_t v) { qv::put_le16(&f[off], v); }

class IsamDamage : public IsamTest {
 protected:
  // An index of 200 unique 4-byte keys (several leaves under one root).
  void make_index() {
    ASSERT_EQ(CT_CreateIndexFile(0, path("i.idx").c_str(), 4, 0, 0, 0, 1048, kWriteMode), 0);
    for (std::uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(CT_AddKey(0, be_key(i, 4).data(), i, 0), 0);
    ASSERT_EQ(CT_CloseFile(0), 0);
  }
  void damage(const std::string& name, const std::function<void(Bytes&)>& hurt) {
    Bytes f = bytes(name);
    hurt(f);
    poke(name, 0, f);
  }
};

TEST_F(IsamDamage, IndexNodesAreChecked) {
  const Damage cases[] = {
      {"root past the end", [](Bytes& f) { set32(f, 40, 1u << 30); }, CT_SHORT_READ},
      {"root off a node boundary", [](Bytes& f) { set32(f, 40, qv::get_le32(&f[40]) + 3); },
       CT_SHORT_READ},
      {"root inside the header area", [](Bytes& f) { set32(f, 40, 64); }, CT_SHORT_READ},
      {"entry count above the slots", [](Bytes& f) { set16(f, qv::get_le32(&f[40]) + 8, 500); },
       CT_SHORT_READ},
      {"bytes in use disagree", [](Bytes& f) { set16(f, qv::get_le32(&f[40]) + 10, 7); },
       CT_SHORT_READ},
      {"leaf flag", [](Bytes& f) { f[qv::get_le32(&f[40]) + 12] = 7; }, CT_SHORT_READ},
      {"child past the end", [](Bytes& f) { set32(f, qv::get_le32(&f[40]) + 14, 0x7FFFFE00); },
       CT_SHORT_READ},
      {"leaf linked to itself",
       [](Bytes& f) {
         // The first leaf's high key is lowered below key 1 and its right
         // link made to point at itself: a search must go right forever.
         std::uint32_t leaf = qv::get_le32(&f[qv::get_le32(&f[40]) + 14]);
         set32(f, leaf, leaf);
         std::memset(&f[leaf + 14 + 492], 0, 4);  // K = 4: leaf capacity 492
       },
       CT_SHORT_READ},
  };
  for (const Damage& d : cases) {
    make_index();
    damage("i.idx", d.hurt);
    ASSERT_EQ(CT_OpenFile(0, path("i.idx").c_str(), 0x13), 0) << d.name;
    EXPECT_EQ(CT_FindKey(0, be_key(1, 4).data()), 0u) << d.name;
    EXPECT_EQ(CT_Errno, d.error) << d.name;
    ASSERT_EQ(CT_CloseFile(0), 0);
    std::remove(path("i.idx").c_str());
  }
}

// Values met on a walk that once ended the process: each is damage of the
// file, reported as a damaged node, and the operation returns.
TEST_F(IsamDamage, LinksAndMembersFromTheFileAreNeverInternalErrors) {
  using Op = std::function<bool()>;  // true when the operation failed as damage
  auto damaged = [] { return CT_Errno == CT_SHORT_READ; };
  const Op find = [&] { return CT_FindKey(0, be_key(150, 4).data()) == 0 && damaged(); };
  const Op add = [&] { return CT_AddKey(0, be_key(1000, 4).data(), 9, 0) != 0 && damaged(); };
  const Op del = [&] { return CT_DeleteKey(0, be_key(150, 4).data()) == 0 && damaged(); };
  std::uint8_t out[4];
  const Op first = [&] { return CT_FirstKey(0, out) == 0 && damaged(); };
  const Op last = [&] { return CT_LastKey(0, out) == 0 && damaged(); };
  auto root = [](Bytes& f) { return qv::get_le32(&f[40]); };
  auto count = [&](Bytes& f) { return qv::get_le16(&f[root(f) + 8]); };
  auto child = [&](Bytes& f, int i) { return qv::get_le32(&f[root(f) + 14 + 8 * (i - 1)]); };
  // Every leaf's right link cleared and its high key lowered: a search for a
  // key of a later leaf must go right and finds no link.
  auto cut_right_links = [&](Bytes& f) {
    for (int i = 1; i <= count(f); ++i) {
      set32(f, child(f, i), 0);
      std::memset(&f[child(f, i) + 14 + 492], 0, 4);
    }
  };
  const struct {
    const char* name;
    std::function<void(Bytes&)> hurt;
    Op op;
  } cases[] = {
      {"member number of a leaf", [&](Bytes& f) { f[child(f, 1) + 13] = 1; }, first},
      {"member number on a search",
       [&](Bytes& f) {
         for (int i = 1; i <= count(f); ++i) f[child(f, i) + 13] = 1;
       },
       find},
      {"first child 0", [&](Bytes& f) { set32(f, root(f) + 14, 0); }, first},
      {"last child 0", [&](Bytes& f) { set32(f, root(f) + 14 + 8 * (count(f) - 1), 0); }, last},
      {"child 0 on a search",
       [&](Bytes& f) {
         for (int i = 1; i <= count(f); ++i) set32(f, root(f) + 14 + 8 * (i - 1), 0);
       },
       find},
      {"search must go right", cut_right_links, find},
      {"insertion must go right", cut_right_links, add},
      {"deletion must go right", cut_right_links, del},
      {"root without a last separator",
       [&](Bytes& f) { std::memset(&f[root(f) + 14 + 8 * (count(f) - 1) + 4], 0, 4); }, add},
  };
  for (const auto& c : cases) {
    make_index();
    damage("i.idx", c.hurt);
    ASSERT_EQ(CT_OpenFile(0, path("i.idx").c_str(), kWriteMode), 0) << c.name;
    EXPECT_TRUE(c.op()) << c.name << ": CT_Errno " << CT_Errno;
    ASSERT_EQ(CT_CloseFile(0), 0);
    std::remove(path("i.idx").c_str());
  }
}

// Another process cuts the files short while they are open: what lies past
// the new end reads as a short read, never as a signal or as zeros.
TEST_F(IsamDamage, FilesCutShortWhileOpen) {
  make_index();
  ASSERT_EQ(CT_OpenFile(0, path("i.idx").c_str(), kWriteMode), 0);
  ASSERT_EQ(CT_CreateDataFile(1, path("f.dat").c_str(), 100, 1048, kWriteMode), 0);
  ASSERT_EQ(CT_CreateDataFile(2, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes rec(300, 7), out(300);
  std::uint32_t fixed = 0, var = 0;
  for (int i = 0; i < 100; ++i) {
    fixed = CT_NewRecord(1);
    ASSERT_EQ(CT_WriteRecord(1, fixed, rec.data()), 0);
    var = CT_NewVarRecord(2, 300);
    ASSERT_EQ(CT_WriteVarRecord(2, var, rec.data(), 300), 0);
  }
  ASSERT_EQ(CT_ReadRecord(1, fixed, out.data()), 0);
  for (const char* name : {"i.idx", "f.dat", "v.dat"})
    ASSERT_EQ(::truncate(path(name).c_str(), 1024), 0);
  EXPECT_EQ(CT_FindKey(0, be_key(200, 4).data()), 0u);
  EXPECT_EQ(CT_Errno, CT_SHORT_READ);
  EXPECT_EQ(CT_ReadRecord(1, fixed, out.data()), CT_SHORT_READ);
  EXPECT_EQ(CT_ReadVarRecord(2, var, out.data(), 300), CT_SHORT_READ);
  EXPECT_EQ(CT_VarRecordLength(2, var), 0u);
  EXPECT_EQ(CT_Errno, CT_SHORT_READ);
}

// A free block still listed in the space index is not a record: writing it
// would leave the index naming a block in use.
TEST_F(IsamDamage, AListedFreeBlockIsNeverWritten) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(100, 5);
  std::uint32_t a = CT_NewVarRecord(0, 100);
  std::uint32_t b = CT_NewVarRecord(0, 100);
  ASSERT_EQ(CT_WriteVarRecord(0, a, data.data(), 100), 0);
  ASSERT_EQ(CT_WriteVarRecord(0, b, data.data(), 100), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, a), 0);
  EXPECT_EQ(CT_WriteVarRecord(0, a, data.data(), 100), CT_NOT_A_RECORD);
  EXPECT_EQ(CT_NewVarRecord(0, 100), a);
  EXPECT_EQ(CT_WriteVarRecord(0, a, data.data(), 100), 0);
}

// A space index with a damaged node is rebuilt from the block sequence: every
// size allocates again, freed space is used again, and no record is touched.
TEST_F(IsamDamage, ADamagedSpaceIndexIsRebuilt) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  std::vector<std::uint32_t> recs;
  auto record = [](std::size_t i) {
    return Bytes(20 + (i * 37) % 300, static_cast<std::uint8_t>(i));
  };
  for (std::size_t i = 0; i < 400; ++i) {
    Bytes r = record(i);
    std::uint32_t p = CT_NewVarRecord(0, static_cast<unsigned>(r.size()));
    ASSERT_NE(p, 0u);
    ASSERT_EQ(CT_WriteVarRecord(0, p, r.data(), static_cast<unsigned>(r.size())), 0);
    recs.push_back(p);
  }
  for (std::size_t i = 0; i < recs.size(); i += 2) ASSERT_EQ(CT_FreeVarRecord(0, recs[i]), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  const Bytes before = bytes("v.dat");
  const std::uint32_t end_before = qv::get_le32(&before[28]);
  const std::uint32_t root = qv::get_le32(&before[40]);
  ASSERT_EQ(before[root + 12], 0) << "the space index has more than one leaf";
  const std::uint32_t leaf = qv::get_le32(&before[root + 14]);
  damage("v.dat", [&](Bytes& f) {
    for (std::size_t i = 200; i < 260; ++i) f[leaf + i] = static_cast<std::uint8_t>(i * 7);
  });
  ASSERT_EQ(CT_OpenFile(0, path("v.dat").c_str(), kVarWriteMode), 0);
  int reused = 0;
  for (unsigned size = 10; size <= 320; size += 10) {
    std::uint32_t p = CT_NewVarRecord(0, size);
    ASSERT_NE(p, 0u) << "size " << size << ": CT_Errno " << CT_Errno;
    Bytes r(size, 0xEE), out(size);
    ASSERT_EQ(CT_WriteVarRecord(0, p, r.data(), size), 0);
    ASSERT_EQ(CT_ReadVarRecord(0, p, out.data(), size), 0);
    EXPECT_EQ(out, r);
    if (p < end_before) ++reused;
  }
  EXPECT_GT(reused, 20);
  for (std::size_t i = 1; i < recs.size(); i += 2) {
    Bytes want = record(i), out(want.size());
    ASSERT_EQ(CT_ReadVarRecord(0, recs[i], out.data(), static_cast<unsigned>(out.size())), 0);
    EXPECT_EQ(out, want) << "record " << i;
    ASSERT_EQ(CT_FreeVarRecord(0, recs[i]), 0);
  }
}

TEST_F(IsamDamage, DataFileLinksAreChecked) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 10, 1048, kWriteMode), 0);
  std::uint32_t a = CT_NewRecord(0), b = CT_NewRecord(0);
  ASSERT_EQ(CT_FreeRecord(0, a), 0);
  ASSERT_EQ(CT_FreeRecord(0, b), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  // The chain head names a record whose link points into the header.
  damage("f.dat", [&](Bytes& f) { set32(f, b + 1, 64); });
  ASSERT_EQ(CT_OpenFile(0, path("f.dat").c_str(), kWriteMode), 0);
  EXPECT_EQ(CT_NewRecord(0), 0u);
  EXPECT_EQ(CT_Errno, CT_CHAIN_HEAD_NOT_DELETED);
  // A chain that loops ends the double-free walk.
  ASSERT_EQ(CT_CloseFile(0), 0);
  damage("f.dat", [&](Bytes& f) {
    set32(f, b + 1, a);
    set32(f, a + 1, b);
  });
  ASSERT_EQ(CT_OpenFile(0, path("f.dat").c_str(), kWriteMode), 0);
  std::uint32_t c = CT_NewRecord(0);  // takes b
  EXPECT_EQ(c, b);
  std::uint8_t ff[10];
  std::memset(ff, 0xFF, sizeof ff);
  std::uint32_t d = CT_NewRecord(0);  // takes a; the head is b again
  EXPECT_EQ(d, a);
  EXPECT_EQ(CT_Errno, 0);
}

TEST_F(IsamDamage, VariableBlocksAreChecked) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(40, 3);
  std::uint32_t a = CT_NewVarRecord(0, 40);
  ASSERT_EQ(CT_WriteVarRecord(0, a, data.data(), 40), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  // A space reaching past the end of the file: nothing is written.
  damage("v.dat", [&](Bytes& f) { set16(f, a - 4, 60000); });
  ASSERT_EQ(CT_OpenFile(0, path("v.dat").c_str(), kVarWriteMode), 0);
  Bytes big(1000, 1);
  Bytes before = bytes("v.dat");
  EXPECT_EQ(CT_WriteVarRecord(0, a, big.data(), 1000), CT_BAD_BLOCK_MARKER);
  EXPECT_EQ(CT_FreeVarRecord(0, a), CT_BAD_BLOCK_MARKER);
  EXPECT_EQ(bytes("v.dat"), before);
  ASSERT_EQ(CT_CloseFile(0), 0);
  damage("v.dat", [&](Bytes& f) {
    set16(f, a - 4, 40);
    set16(f, a - 2, 41);  // length above space
  });
  ASSERT_EQ(CT_OpenFile(0, path("v.dat").c_str(), kVarWriteMode), 0);
  Bytes out(100);
  EXPECT_EQ(CT_ReadVarRecord(0, a, out.data(), 100), CT_BAD_BLOCK_MARKER);
  EXPECT_EQ(CT_ReadVarRecord(0, 1u << 30, out.data(), 100), CT_SHORT_READ);
  EXPECT_EQ(CT_ReadVarRecord(0, 100, out.data(), 100), CT_BAD_BLOCK_MARKER);
  ASSERT_EQ(CT_CloseFile(0), 0);
  // A space-index root that is a record block, not a node: the space index
  // is rebuilt from the block sequence and the record stays as it is.
  damage("v.dat", [&](Bytes& f) {
    set16(f, a - 2, 40);
    set32(f, 40, a);
  });
  ASSERT_EQ(CT_OpenFile(0, path("v.dat").c_str(), kVarWriteMode), 0);
  std::uint32_t n = CT_NewVarRecord(0, 10);
  EXPECT_NE(n, 0u) << CT_Errno;
  EXPECT_NE(n, a);
  ASSERT_EQ(CT_ReadVarRecord(0, a, out.data(), 100), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), data);
}

// Random damage: every run ends with an error number or a result; never an
// internal error, a signal or a hang.
TEST_F(IsamDamage, RandomDamageNeverCrashes) {
  make_index();
  ASSERT_EQ(CT_CreateDataFile(1, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  Bytes data(300, 9);
  std::vector<std::uint32_t> recs;
  for (int i = 0; i < 60; ++i) {
    std::uint32_t p = CT_NewVarRecord(1, 10 + i * 5 % 250);
    ASSERT_EQ(CT_WriteVarRecord(1, p, data.data(), 10 + i * 5 % 250), 0);
    recs.push_back(p);
  }
  for (std::size_t i = 0; i < recs.size(); i += 2) ASSERT_EQ(CT_FreeVarRecord(1, recs[i]), 0);
  ASSERT_EQ(CT_CloseFile(1), 0);
  const Bytes index = bytes("i.idx"), var = bytes("v.dat");
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    Bytes fi = index, fv = var;
    for (int j = 0; j < 6; ++j) {
      fi[64 + rng() % (fi.size() - 64)] = static_cast<std::uint8_t>(rng());
      fv[64 + rng() % (fv.size() - 64)] = static_cast<std::uint8_t>(rng());
    }
    poke("i.idx", 0, fi);
    poke("v.dat", 0, fv);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);
      if (CT_OpenFile(0, path("i.idx").c_str(), kWriteMode) != 0) _exit(0);
      if (CT_OpenFile(1, path("v.dat").c_str(), kVarWriteMode) != 0) _exit(0);
      std::uint8_t out[300];
      for (std::uint32_t i = 1; i <= 220; ++i) {
        (void)CT_FindKey(0, be_key(i, 4).data());
        (void)CT_NextKey(0, out);
        (void)CT_PrevKey(0, out);
        if (i % 3 == 0) (void)CT_AddKey(0, be_key(i + 1000, 4).data(), i, 0);
        if (i % 5 == 0) (void)CT_DeleteKey(0, be_key(i, 4).data());
      }
      for (std::uint32_t p = CT_FirstKey(0, out), n = 0; p && n < 1000;
           p = CT_NextKey(0, out), ++n) {
      }
      for (std::uint32_t p : recs) {
        (void)CT_ReadVarRecord(1, p, out, sizeof out);
        (void)CT_FreeVarRecord(1, p);
        std::uint32_t q = CT_NewVarRecord(1, 30);
        if (q) (void)CT_WriteVarRecord(1, q, out, 30);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << " signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
}

}  // namespace

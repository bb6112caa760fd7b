// Byte layouts of the ISAM files, checked against the format's own tables and
// examples.
#include "database/isam/tests/isam_fixture.h"

using namespace qv::isam;

namespace {

// Pins the bytes of data and index files to literal numbers. The first tests compare constants and
// size functions without an engine; the others create files through the CT_ calls on the IsamTest
// fixture and read them back with bytes(). Those address the header by plain offsets such as h +
// 28, so a wrong constant in hdr:: can't hide in them. bytes() copies the file as it is at that
// moment, so it has to be called again after an engine call whose effect is to be seen. IsamSplit,
// at the end, runs one case per split mode.
struct Field {
  const char* name;
  std::size_t offset, width;
};

TEST(IsamLayout, HeaderFieldOffsets) {
  const Field fields[] = {
      {"marker", hdr::kMarker, 2},
      {"node size", hdr::kNodeSize, 2},
      {"record length", hdr::kRecordLength, 2},
      {"extension", hdr::kExtension, 2},
      {"mode", hdr::kMode, 2},
      {"file type", hdr::kFileType, 2},
      {"update flag", hdr::kUpdateFlag, 1},
      {"key type", hdr::kKeyType, 1},
      {"duplicates", hdr::kDuplicates, 1},
      {"active count", hdr::kActiveCount, 4},
      {"deleted head", hdr::kDeletedHead, 4},
      {"logical end", hdr::kLogicalEnd, 4},
      {"physical end", hdr::kPhysicalEnd, 4},
      {"root", hdr::kRoot, 4},
      {"zero", hdr::kZero44, 4},
      {"leaf capacity", hdr::kLeafCapacity, 2},
      {"non-leaf capacity", hdr::kNonLeafCapacity, 2},
      {"Lmax", hdr::kLeafSlots, 2},
      {"Imax", hdr::kNonLeafSlots, 2},
      {"key length", hdr::kKeyLength, 2},
      {"members", hdr::kMembers, 2},
      {"member number", hdr::kMemberNumber, 2},
  };
  // Matched to the rows above by position alone, so a new field needs its offset at the same index
  // here. The last field ends at 62 + 2 = 64, the least that kFileHeaderSize may be.
  const std::size_t expected[] = {0,  2,  4,  6,  8,  10, 16, 17, 18, 20, 24,
                                  28, 32, 40, 44, 50, 52, 54, 56, 58, 60, 62};
  std::size_t i = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(f.offset, expected[i++]) << f.name;
    EXPECT_LE(f.offset + f.width, kFileHeaderSize) << f.name;
  }
  // The node header has no gaps: two 4-byte links, two 2-byte numbers and two single bytes make
  // 14, where the entries begin.
  EXPECT_EQ(node::kRight, 0u);
  EXPECT_EQ(node::kLeft, 4u);
  EXPECT_EQ(node::kCount, 8u);
  EXPECT_EQ(node::kBytes, 10u);
  EXPECT_EQ(node::kLeaf, 12u);
  EXPECT_EQ(node::kMember, 13u);
  EXPECT_EQ(node::kHeaderSize, 14u);
  EXPECT_EQ(block::kMarker, 0u);
  EXPECT_EQ(block::kSpace, 2u);
  EXPECT_EQ(block::kLength, 4u);
  EXPECT_EQ(block::kHeaderSize, 6u);
  // In hex these are 0xFAFA, 0xFDFD and 0xFBFB, the values that FreeBlockIsListedInTheSpaceIndex
  // finds in a real file.
  EXPECT_EQ(block::kRecord, 64250);
  EXPECT_EQ(block::kFree, 65021);
  EXPECT_EQ(block::kNode, 64507);
}

struct GeoCase {
  int n, k;
  bool dups;
  int lmax, leafcap, imax;
};
TEST(IsamLayout, TreeGeometry) {
  // The numbers come from 512 - 14 = 498 bytes. A leaf entry takes k + 4 bytes, or just k with
  // dups; a non-leaf entry takes k + 4 either way. For k = 64 without dups that is 498 / 68 = 7
  // slots, and the leaf capacity is 7 * 68 - 64 = 412: the slots less one key, which leaves room
  // for the high key.
  const GeoCase cases[] = {
      {512, 6, true, 83, 492, 49},   // a variable file's space index
      {512, 2, false, 83, 496, 83},  // high key at 14 + 496
      {512, 8, true, 62, 488, 41},
      {512, 64, false, 7, 412, 7},
  };
  for (const GeoCase& c : cases) {
    TreeGeometry g = tree_geometry(c.n, c.k, c.dups);
    EXPECT_EQ(g.leaf_slots, c.lmax) << c.k;
    EXPECT_EQ(g.leaf_capacity, c.leafcap) << c.k;
    EXPECT_EQ(g.nonleaf_slots, c.imax) << c.k;
    // Nothing is set aside for a high key here: in a non-leaf node the key of the last entry
    // serves as one, as the new root in LeafAndRootSplitLayout shows.
    EXPECT_EQ(g.nonleaf_capacity, c.n - 14);
  }
}

TEST(IsamLayout, FirstRecordAndHeaderArea) {
  // The result is the first multiple of the record length that is not below 128: 26 * 5 = 130 for
  // 5, and 200 for 100 because 100 itself is too low.
  EXPECT_EQ(first_record(5), 130u);
  EXPECT_EQ(first_record(200), 200u);
  EXPECT_EQ(first_record(128), 128u);
  EXPECT_EQ(first_record(100), 200u);
  // One 64-byte header for the file and one per member, rounded up to whole nodes: 14 * 64 = 896
  // gives 1024, while 8 * 64 = 512 fits exactly and must not be rounded further.
  EXPECT_EQ(index_header_area(13, 512), 1024u);
  EXPECT_EQ(index_header_area(0, 512), 512u);
  EXPECT_EQ(index_header_area(7, 512), 512u);
}

using IsamFiles = IsamTest;

TEST_F(IsamFiles, NewFixedFileHeader) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 200, 1048, 0x13), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  auto b = bytes("f.dat");
  ASSERT_GE(b.size(), 64u);
  const std::uint8_t* h = b.data();
  EXPECT_EQ(qv::get_le16(h + 0), 97);
  EXPECT_EQ(qv::get_le16(h + 2), 0);
  EXPECT_EQ(qv::get_le16(h + 4), 200);
  EXPECT_EQ(qv::get_le16(h + 6), 1048);
  EXPECT_EQ(qv::get_le16(h + 8), 0x13);
  EXPECT_EQ(qv::get_le16(h + 10), 0);
  EXPECT_EQ(h[16], 0);
  EXPECT_EQ(h[18], 1);
  EXPECT_EQ(qv::get_le32(h + 24), 0u);
  // Both ends are the offset of the last byte, not a size: the first record will start at 200, so
  // an empty file ends at 199.
  EXPECT_EQ(qv::get_le32(h + 28), 199u);
  EXPECT_EQ(qv::get_le32(h + 32), 199u);
  EXPECT_EQ(qv::get_le32(h + 40), 0u);
}

TEST_F(IsamFiles, NewVariableFileHeader) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, 0x17), 0);
  ASSERT_EQ(CT_CloseFile(0), 0);
  auto b = bytes("v.dat");
  const std::uint8_t* h = b.data();
  EXPECT_EQ(qv::get_le16(h + 2), 512);
  EXPECT_EQ(qv::get_le16(h + 4), 24);
  EXPECT_EQ(qv::get_le16(h + 8) & 0x4, 0x4);
  EXPECT_EQ(qv::get_le16(h + 10), 2);
  EXPECT_EQ(h[17], 0);
  EXPECT_EQ(h[18], 1);
  // The first block of a variable file starts at 512, after one whole node, so both ends are 511.
  EXPECT_EQ(qv::get_le32(h + 28), 511u);
  EXPECT_EQ(qv::get_le32(h + 32), 511u);
  // The geometry of the space index, the same as the k = 6 row of TreeGeometry. Its 6-byte key is
  // a 2-byte size followed by a 4-byte position.
  EXPECT_EQ(qv::get_le16(h + 50), 492);
  EXPECT_EQ(qv::get_le16(h + 52), 498);
  EXPECT_EQ(qv::get_le16(h + 54), 83);
  EXPECT_EQ(qv::get_le16(h + 56), 49);
  EXPECT_EQ(qv::get_le16(h + 58), 6);
}

TEST_F(IsamFiles, NewIndexFileWithMembers) {
  ASSERT_EQ(CT_CreateIndexFile(10, path("i.idx").c_str(), 8, 0, 1, 13, 1048, 0x13), 0);
  // m % 2 alternates the key type, so that the check of byte 17 below sees both values.
  for (int m = 1; m <= 13; ++m) ASSERT_EQ(CT_CreateMember(10, 12, m % 2, 0, m), 0) << m;
  ASSERT_EQ(CT_CloseFile(10), 0);
  auto b = bytes("i.idx");
  ASSERT_GE(b.size(), 1024u);
  const std::uint8_t* h = b.data();
  EXPECT_EQ(qv::get_le16(h + 10), 1);
  // Fourteen headers take 896 bytes and the area is rounded up to two nodes, hence 1024 - 1.
  EXPECT_EQ(qv::get_le32(h + 28), 1023u);
  EXPECT_EQ(qv::get_le32(h + 32), 1023u);
  EXPECT_EQ(qv::get_le16(h + 58), 8);
  EXPECT_EQ(qv::get_le16(h + 60), 13);
  EXPECT_EQ(qv::get_le16(h + 62), 0);
  EXPECT_EQ(qv::get_le16(h + 54), 498 / 8);
  EXPECT_EQ(qv::get_le16(h + 50), 8 * (498 / 8 - 1));
  for (int m = 1; m <= 13; ++m) {
    // Member headers follow the file's own at steps of 64 bytes; number 13 takes 832 to 895.
    const std::uint8_t* mh = h + 64 * m;
    EXPECT_EQ(qv::get_le16(mh + 0), 97);
    // A member has no extension, mode or file end of its own, and these fields hold all ones. The
    // cast turns 0xFFFF into the -1 it is compared with.
    EXPECT_EQ(static_cast<std::int16_t>(qv::get_le16(mh + 6)), -1);
    EXPECT_EQ(static_cast<std::int16_t>(qv::get_le16(mh + 8)), -1);
    EXPECT_EQ(qv::get_le16(mh + 10), 1);
    EXPECT_EQ(mh[17], m % 2);
    EXPECT_EQ(mh[18], 0);
    EXPECT_EQ(qv::get_le32(mh + 28), 0xFFFFFFFFu);
    EXPECT_EQ(qv::get_le32(mh + 32), 0xFFFFFFFFu);
    EXPECT_EQ(qv::get_le16(mh + 56), 498 / 16);
    EXPECT_EQ(qv::get_le16(mh + 58), 12);
    EXPECT_EQ(static_cast<std::int16_t>(qv::get_le16(mh + 60)), -1);
    EXPECT_EQ(qv::get_le16(mh + 62), m);
  }
}

// The format's example: record length 200, extension 1048.
TEST_F(IsamFiles, PreExtensionOfAFixedFile) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 200, 1048, kWriteMode), 0);
  EXPECT_EQ(CT_NewRecord(0), 200u);
  std::uint8_t h[64];
  ASSERT_EQ(CT_GetHeader(0, h), 0);
  // The logical end covers just the record handed out, 200 to 399, while the physical end covers
  // the whole file as grown. The record counts as active before anything is written to it.
  EXPECT_EQ(qv::get_le32(h + 28), 399u);
  EXPECT_EQ(qv::get_le32(h + 32), 1047u);
  EXPECT_EQ(qv::get_le32(h + 20), 1u);
  auto b = bytes("f.dat");
  ASSERT_EQ(b.size(), 1048u);
  for (std::size_t off = 200; off < 1048; ++off) {
    // The start of each 200-byte slot is marked, even at 1000 where only 48 bytes are left, and so
    // is the last byte of the file. The record at 200 is handed out but not yet written, so it
    // still bears its mark.
    bool mark = off == 200 || off == 400 || off == 600 || off == 800 || off == 1000 || off == 1047;
    EXPECT_EQ(b[off], mark ? 0xFF : 0) << off;
  }
  // The next records need no growth.
  EXPECT_EQ(CT_NewRecord(0), 400u);
  ASSERT_EQ(CT_GetHeader(0, h), 0);
  EXPECT_EQ(qv::get_le32(h + 28), 599u);
  EXPECT_EQ(qv::get_le32(h + 32), 1047u);
}

TEST_F(IsamFiles, DeletedRecordMarkAndChain) {
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), 5, 1048, kWriteMode), 0);
  std::uint32_t a = CT_NewRecord(0), b = CT_NewRecord(0);
  EXPECT_EQ(a, 130u);
  EXPECT_EQ(b, 135u);
  const std::uint8_t live[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(CT_WriteRecord(0, a, live), 0);
  ASSERT_EQ(CT_WriteRecord(0, b, live), 0);
  ASSERT_EQ(CT_FreeRecord(0, a), 0);
  ASSERT_EQ(CT_FreeRecord(0, b), 0);
  auto f = bytes("f.dat");
  // A deleted record holds 0xFF and then the 4-byte position of the one deleted before it, which
  // fills these 5 bytes exactly. The header's head at 24 leads to b, b leads to a, and 0 ends the
  // chain.
  EXPECT_EQ(f[a], 0xFF);
  EXPECT_EQ(qv::get_le32(&f[a + 1]), 0u);
  EXPECT_EQ(f[b], 0xFF);
  EXPECT_EQ(qv::get_le32(&f[b + 1]), a);
  EXPECT_EQ(qv::get_le32(&f[24]), b);
  EXPECT_EQ(CT_RecordCount(0), 0);
  // The most recently deleted is reused first.
  EXPECT_EQ(CT_NewRecord(0), b);
  EXPECT_EQ(CT_NewRecord(0), a);
  // The chain is empty again, so this record comes from the end: 135 + 5.
  EXPECT_EQ(CT_NewRecord(0), 140u);
}

// The first insertion makes a root leaf with the key and a 0xFF high key;
// the 83rd key of a unique K = 2 tree splits it 41 / 42 under a new root.
TEST_F(IsamFiles, LeafAndRootSplitLayout) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("i.idx").c_str(), 2, 0, 0, 0, 1048, kWriteMode), 0);
  for (std::uint32_t i = 1; i <= 82; ++i) {
    auto k = be_key(i, 2);
    ASSERT_EQ(CT_AddKey(0, k.data(), 1000 + i, 0), 0);
  }
  auto f = bytes("i.idx");
  std::uint32_t root = qv::get_le32(&f[40]);
  // Without members the header area is one node, so the first node of the tree lies at 512.
  EXPECT_EQ(root, 512u);
  const std::uint8_t* n = &f[root];
  EXPECT_EQ(qv::get_le16(n + 8), 82);
  EXPECT_EQ(qv::get_le16(n + 10), 82 * 6);
  EXPECT_EQ(n[12], 1);
  EXPECT_EQ(n[13], 0);
  // An entry of a unique leaf is the position, little-endian, followed by the key bytes as given.
  EXPECT_EQ(qv::get_le32(n + 14), 1001u);
  EXPECT_EQ(qv::get_be16(n + 18), 1);
  // The high key slot is at 14 + 496 = 510, just behind the 82 entries that fit in 496 bytes.
  EXPECT_EQ(n[510], 0xFF);
  EXPECT_EQ(n[511], 0xFF);
  auto k83 = be_key(83, 2);
  ASSERT_EQ(CT_AddKey(0, k83.data(), 1083, 0), 0);
  // The assignment replaces the buffer, so n must not be used from here on; r, left and rl point
  // into the new copy.
  f = bytes("i.idx");
  std::uint32_t new_root = qv::get_le32(&f[40]);
  ASSERT_NE(new_root, 512u);
  const std::uint8_t* r = &f[new_root];
  EXPECT_EQ(r[12], 0);
  EXPECT_EQ(qv::get_le16(r + 8), 2);
  // The two 6-byte root entries are {512, 41} at 14 and {right, 0xFFFF} at 20: each key is the
  // highest its child may hold.
  EXPECT_EQ(qv::get_le32(r + 14), 512u);
  EXPECT_EQ(qv::get_be16(r + 18), 41);  // separator: key of entry 41
  std::uint32_t right = qv::get_le32(r + 20);
  EXPECT_EQ(r[24], 0xFF);
  EXPECT_EQ(r[25], 0xFF);
  const std::uint8_t* left = &f[512];
  const std::uint8_t* rl = &f[right];
  EXPECT_EQ(qv::get_le16(left + 8), 41);
  EXPECT_EQ(qv::get_le16(rl + 8), 42);
  // The lower half stays in the old node at 512 and the upper half moves to a new one, linked to
  // each other both ways.
  EXPECT_EQ(qv::get_le32(left + 0), right);
  EXPECT_EQ(qv::get_le32(rl + 4), 512u);
  EXPECT_EQ(qv::get_be16(left + 510), 41);  // old leaf's high key is the separator
  EXPECT_EQ(rl[510], 0xFF);
  EXPECT_EQ(CT_FindKey(0, k83.data()), 1083u);
}

TEST_F(IsamFiles, DuplicateKeysCarryTheirPosition) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("d.idx").c_str(), 8, 0, 1, 0, 1048, kWriteMode), 0);
  std::uint8_t k[8] = {'A', 'B', 'C', 'D', 0, 0, 0, 0};
  // The last 4 bytes of k don't reach the file; the position takes their place. Entries therefore
  // sort by position within equal keys, and 0x500, though added second, comes first. The same key
  // with the same position is refused.
  ASSERT_EQ(CT_AddKey(0, k, 0x01020304, 0), 0);
  ASSERT_EQ(CT_AddKey(0, k, 0x00000500, 0), 0);
  EXPECT_EQ(CT_AddKey(0, k, 0x00000500, 0), CT_KEY_EXISTS);
  auto f = bytes("d.idx");
  const std::uint8_t* n = &f[512];
  EXPECT_EQ(qv::get_le16(n + 8), 2);
  EXPECT_EQ(qv::get_le16(n + 10), 16);
  // Entries are the bare keys, the position big-endian in the last 4 bytes.
  const std::uint8_t e1[8] = {'A', 'B', 'C', 'D', 0, 0, 5, 0};
  const std::uint8_t e2[8] = {'A', 'B', 'C', 'D', 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(n + 14, e1, 8), 0);
  EXPECT_EQ(std::memcmp(n + 22, e2, 8), 0);
  // High key slot of a duplicate leaf: K x (Lmax - 1) into the entry area.
  EXPECT_EQ(n[14 + 8 * 61], 0xFF);
}

// The space index of a variable file: its nodes are blocks {0xFBFB, N, N}.
TEST_F(IsamFiles, FreeBlockIsListedInTheSpaceIndex) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  std::uint32_t p = CT_NewVarRecord(0, 100);
  // The position returned is that of the data, 6 bytes past the block's header at 512.
  EXPECT_EQ(p, 512u + 6);
  auto f = bytes("v.dat");
  EXPECT_EQ(qv::get_le16(&f[512]), 0xFAFA);
  EXPECT_EQ(qv::get_le16(&f[514]), 100);
  // The block has space for 100 bytes, but its length stays 0 since nothing has been written.
  EXPECT_EQ(qv::get_le16(&f[516]), 0);
  ASSERT_EQ(CT_FreeVarRecord(0, p), 0);
  f = bytes("v.dat");
  EXPECT_EQ(qv::get_le16(&f[512]), 0xFDFD);
  std::uint32_t root = qv::get_le32(&f[40]);
  ASSERT_NE(root, 0u);
  // The root is the position of the node itself, so the header of the block around it lies in the
  // 6 bytes before.
  EXPECT_EQ(qv::get_le16(&f[root - 6]), 0xFBFB);
  EXPECT_EQ(qv::get_le16(&f[root - 4]), 512);
  EXPECT_EQ(qv::get_le16(&f[root - 2]), 512);
  const std::uint8_t* n = &f[root];
  EXPECT_EQ(qv::get_le16(n + 8), 1);
  EXPECT_EQ(qv::get_be16(n + 14), 100);
  EXPECT_EQ(qv::get_be32(n + 16), p);
  // The block is found through file number 0, the data file's own, as the space index is searched
  // with the same key calls as an index file.
  std::uint8_t key[6] = {0, 100, 0, 0, 0, 0}, out[6];
  qv::put_be32(key + 2, p);
  EXPECT_EQ(CT_FindKeyGE(0, key, out), p);
}

}  // namespace

namespace {

// The split mode chooses how many of the e = 83 entries stay left:
// e / 2, 6e / 7, or e / 7 + 1.
struct SplitCase {
  // With whole-number division: 83 / 2 = 41, 6 * 83 / 7 = 71 and 83 / 7 + 1 = 12.
  int mode, left;
};
class IsamSplit : public IsamTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(IsamSplit, EntriesThatStayLeft) {
  ASSERT_EQ(CT_CreateIndexFile(0, path("s.idx").c_str(), 2, 0, 0, 0, 1048, kWriteMode), 0);
  // A leaf holds 82 of these entries, so the last addition, and no earlier one, splits it.
  for (std::uint32_t i = 1; i <= 83; ++i)
    ASSERT_EQ(CT_AddKey(0, be_key(i, 2).data(), i, GetParam().mode), 0);
  auto f = bytes("s.idx");
  EXPECT_EQ(qv::get_le16(&f[512 + 8]), GetParam().left);
  std::uint32_t right = qv::get_le32(&f[512]);
  EXPECT_EQ(qv::get_le16(&f[right + 8]), 83 - GetParam().left);
  std::uint8_t out[2];
  std::uint32_t n = 0;
  // Key i was added with position i, so a scan across the split must give 1, 2, 3 and so on.
  // Position 0 ends the loop, and the count after it catches a scan that stops too soon.
  for (std::uint32_t p = CT_FirstKey(0, out); p; p = CT_NextKey(0, out)) EXPECT_EQ(p, ++n);
  EXPECT_EQ(n, 83u);
}

INSTANTIATE_TEST_SUITE_P(Modes, IsamSplit,
                         ::testing::Values(SplitCase{0, 41}, SplitCase{1, 71}, SplitCase{2, 12}));

}  // namespace

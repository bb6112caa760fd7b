// Fixed and variable data files built by hand: record placement, the deleted
// chain, the block sequence and the space index.
#include <gtest/gtest.h>

#include "platform/byte_codec.h"
#include "tools/isam-inspect/inspector.h"
#include "tools/isam-inspect/tests/fixture_support.h"

namespace {

using namespace qv::isam_inspect;
namespace fx = qv::isam_fixture;

// Fills each record with one letter, starting again at 'A' after 26 records. No letter equals
// 0xFF, so a live record does not begin with that byte.
std::vector<fx::Bytes> records(int count, std::uint16_t r) {
  std::vector<fx::Bytes> out;
  for (int i = 0; i < count; ++i) out.emplace_back(r, static_cast<std::uint8_t>('A' + i % 26));
  return out;
}

struct FirstRecordCase {
  std::uint16_t r;
  std::uint32_t first;
};

class FixedFirstRecord : public ::testing::TestWithParam<FirstRecordCase> {};

// The first record lies at the smallest multiple of the record length that is at least 128: length
// 5 gives 26 * 5 = 130, length 7 gives 19 * 7 = 133, and length 200 gives 200 itself.
TEST_P(FixedFirstRecord, RecordsStartAtTheFirstMultipleNotBelow128) {
  const auto c = GetParam();
  // Checks the fixture's own calculation against the table first, so that a wrong helper cannot
  // agree with a wrong inspector unnoticed.
  ASSERT_EQ(fx::first_record(c.r), c.first);
  fx::Image img = fx::fixed_file(c.r, records(5, c.r), {3, 1});
  Report r = inspect(img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.kind, FileKind::fixed_data);
  // Deleted records keep their slots, so all five count here although two of them are on the
  // chain.
  EXPECT_EQ(r.record_slots, 5u);
  EXPECT_EQ(r.deleted_records, 2u);
  // A header that puts the first record one record later is off by a slot.
  fx::Bytes shifted = img.bytes;
  // Offset 28 holds the logical end, the position of the last used byte. For length 5 that is 130
  // + 25 - 1 = 154, and 155 is stored here, so the record area is no longer a whole number of
  // slots.
  qv::put_le32(shifted.data() + 28, c.first + 5u * c.r - 1 + 1);
  EXPECT_TRUE(inspect(shifted).has(Check::header_ends));
}

INSTANTIATE_TEST_SUITE_P(Layout, FixedFirstRecord,
                         ::testing::Values(FirstRecordCase{5, 130}, FirstRecordCase{200, 200},
                                           FirstRecordCase{128, 128}, FirstRecordCase{248, 248},
                                           FirstRecordCase{7, 133}, FirstRecordCase{64, 128}));

TEST(FixedFile, NewFileHasEndsBeforeTheFirstRecord) {
  fx::Image img = fx::fixed_file(200, {}, {});
  Report r = inspect(img.bytes);
  EXPECT_TRUE(r.clean());
  // With no records the logical end is the byte before the first record, 200 - 1, which makes the
  // slot count come out as zero.
  EXPECT_EQ(r.headers[0].logical_end, 199u);
  EXPECT_EQ(r.record_slots, 0u);
}

TEST(FixedFile, PreExtendedSpaceBeyondTheLogicalEnd) {
  // R 200, first allocation with extension 1048: logical end 399, physical
  // end 1047, 0xFF at 200, 400, 600, 800, 1000 and 1047.
  fx::Image img = fx::fixed_file(200, records(1, 200), {});
  img.ensure(1048);
  // Marks the start of each slot after the logical end of 399. The slot at 1000 does not fit
  // completely before 1047, yet its start is marked as well, and so is the last byte of the file.
  for (std::uint32_t p : {400u, 600u, 800u, 1000u, 1047u}) img.bytes[p] = 0xFF;
  // Offset 32 holds the physical end as the position of the last byte, one less than the size of
  // 1048.
  qv::put_le32(img.bytes.data() + 32, 1047);
  Report r = inspect(img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.warning_count, 0u);
  EXPECT_EQ(r.record_slots, 1u);
  // The file cut before its physical end is only a warning.
  img.bytes.resize(900);
  // The 900 bytes left still cover everything up to the logical end of 399, so no record is lost
  // and the cut is no violation.
  Report cut = inspect(img.bytes);
  EXPECT_TRUE(cut.clean());
  EXPECT_TRUE(cut.has(Check::file_size));
}

// The damage function also receives the first record position and the record length, so each case
// can address a slot n as first + n * r.
struct ChainCase {
  const char* name;
  std::function<void(fx::Bytes&, std::uint32_t first, std::uint16_t r)> damage;
  Check expected;
};

class DeletedChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DeletedChain, DamageIsNamedAndTheWalkEnds) {
  const std::uint16_t r = 40;
  // With length 40 the first record is at 160 and the ten slots end at 559. The chain runs through
  // slot 7 at 440, slot 2 at 240 and slot 5 at 360.
  fx::Image img = fx::fixed_file(r, records(10, r), {7, 2, 5});
  // Stops here if the undamaged file already has a violation, so that the finding below can only
  // come from the damage.
  ASSERT_TRUE(inspect(img.bytes).clean());
  GetParam().damage(img.bytes, fx::first_record(r), r);
  Report rep = inspect(img.bytes);
  EXPECT_FALSE(rep.clean());
  EXPECT_TRUE(rep.has(GetParam().expected)) << GetParam().name;
}

// Link cases write at byte 1 of a deleted record, because byte 0 is its mark and the position of
// the next one follows. Header cases write the record length at 4, the active count at 20, the
// chain head at 24 and the root at 40. Ten slots less three deleted leave 7 active, so a count of
// 8 is one too many. The truncated case keeps just two bytes of slot 7, too few for its link.
INSTANTIATE_TEST_SUITE_P(
    Table, DeletedChain,
    ::testing::Values(
        ChainCase{"loop",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) {
                    // Slot 5 ends the chain; pointing it back at slot 7 closes the ring 7, 2, 5,
                    // 7.
                    qv::put_le32(b.data() + f + 5 * r + 1, f + 7 * r);
                  },
                  Check::deleted_chain},
        ChainCase{"self_loop",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) {
                    qv::put_le32(b.data() + f + 7 * r + 1, f + 7 * r);
                  },
                  Check::deleted_chain},
        ChainCase{"off_boundary",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) {
                    // Points to 363, three bytes into slot 5, which is inside the record area but
                    // not at the start of a slot.
                    qv::put_le32(b.data() + f + 2 * r + 1, f + 5 * r + 3);
                  },
                  Check::deleted_chain},
        ChainCase{"beyond_end",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) {
                    // Position 560 is on a slot boundary but just past the last record, so a check
                    // of the alignment alone would accept it.
                    qv::put_le32(b.data() + f + 2 * r + 1, f + 10 * r);
                  },
                  Check::deleted_chain},
        ChainCase{
            "in_header_area",
            [](fx::Bytes& b, std::uint32_t, std::uint16_t) { qv::put_le32(b.data() + 24, 40); },
            Check::deleted_chain},
        ChainCase{"not_marked",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) { b[f + 2 * r] = 'x'; },
                  Check::deleted_chain},
        ChainCase{
            "count_high",
            [](fx::Bytes& b, std::uint32_t, std::uint16_t) { qv::put_le32(b.data() + 20, 8); },
            Check::record_count},
        ChainCase{"count_negative",
                  [](fx::Bytes& b, std::uint32_t, std::uint16_t) {
                    // The count is a signed 32-bit field, so these bits read as -1.
                    qv::put_le32(b.data() + 20, 0xFFFFFFFF);
                  },
                  Check::record_count},
        ChainCase{"record_length_4",
                  [](fx::Bytes& b, std::uint32_t, std::uint16_t) { qv::put_le16(b.data() + 4, 4); },
                  Check::header_field},
        ChainCase{
            "fixed_with_root",
            [](fx::Bytes& b, std::uint32_t, std::uint16_t) { qv::put_le32(b.data() + 40, 512); },
            Check::header_field},
        ChainCase{"truncated_before_chain_record",
                  [](fx::Bytes& b, std::uint32_t f, std::uint16_t r) { b.resize(f + 7 * r + 2); },
                  Check::deleted_chain}),
    [](const auto& info) { return std::string(info.param.name); });

// Variable data file: blocks from N on; free blocks listed in the space index.
struct VarFixture {
  fx::VariableFile v;
  // These are positions of the block contents, not of the block headers. For record and free
  // blocks the marker lies 6 bytes before, the space 4 bytes before and the length 2 bytes before.
  std::uint32_t rec1, free90, free150, rec2, free120, free120b;
  // Blocks lie in the file in the order they are added here. The first record uses 80 of its 100
  // bytes and the second fills its space completely; both are valid. The space index comes after
  // the free blocks because its keys contain their positions.
  VarFixture() {
    rec1 = v.add_record(fx::Bytes(80, 'r'), 100);
    free90 = v.add_free(90);
    free150 = v.add_free(150);
    rec2 = v.add_record(fx::Bytes(1000, 's'), 1000);
    free120 = v.add_free(120);
    free120b = v.add_free(120);  // the same space twice: told apart by position
    v.index_free({{90, free90}, {150, free150}, {120, free120}, {120, free120b}});
    v.finish();
  }
};

TEST(VariableFile, BlocksAndSpaceIndexAgree) {
  VarFixture f;
  Options o;
  // Without this option key_list stays empty and the key checks below would have nothing to read.
  o.collect_keys = true;
  Report r = inspect(f.v.img.bytes, o);
  ASSERT_TRUE(r.clean());
  EXPECT_EQ(r.warning_count, 0u);
  EXPECT_EQ(r.record_blocks, 2u);
  EXPECT_EQ(r.free_blocks, 4u);
  EXPECT_EQ(r.node_blocks, 1u);
  ASSERT_EQ(r.trees.size(), 1u);
  ASSERT_EQ(r.trees[0].key_list.size(), 4u);
  // Ordered by space, then position.
  EXPECT_EQ(r.trees[0].key_list[0].key, fx::space_key(90, f.free90));
  EXPECT_EQ(r.trees[0].key_list[1].key, fx::space_key(120, f.free120));
  // The position is part of the key, so two blocks with space 120 sort by position, and the one
  // added first comes first.
  EXPECT_EQ(r.trees[0].key_list[2].key, fx::space_key(120, f.free120b));
  // The block of 150 was added second but sorts last, since space is compared before position.
  EXPECT_EQ(r.trees[0].key_list[3].position, f.free150);
}

TEST(VariableFile, SpaceIndexWithSeveralLevels) {
  fx::VariableFile v;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> listed;
  for (int i = 0; i < 300; ++i) {
    // Spaces run from 10 to 46 and then repeat, so 300 blocks give each space eight or nine keys
    // that only the position separates.
    std::uint16_t space = static_cast<std::uint16_t>(10 + i % 37);
    listed.emplace_back(space, v.add_free(space));
    v.add_record(fx::Bytes(5, 'x'), 5);
  }
  v.index_free(listed, 20, 4);
  v.finish();
  Report r = inspect(v.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.trees[0].keys, 300u);
  // Three levels fit 20 keys to a leaf and 4 children to a parent: 15 leaves, 4 nodes above them
  // and one root.
  EXPECT_EQ(r.trees[0].level_nodes.size(), 3u);
}

TEST(VariableFile, UnlistedFreeBlockIsAWarning) {
  // A block taken by an allocation and never written keeps its free marker.
  fx::VariableFile v;
  std::uint32_t a = v.add_free(200);
  std::uint32_t b = v.add_free(300);
  // Only b is listed, so a is still marked free in the block sequence while no key names it.
  v.index_free({{300, b}});
  v.finish();
  Report r = inspect(v.img.bytes);
  EXPECT_TRUE(r.clean());
  ASSERT_TRUE(r.has(Check::free_block_unlisted));
  EXPECT_EQ(r.findings[0].position, a);
}

// The damage function takes the whole fixture because it needs the block positions as well as the
// bytes.
struct VarDamage {
  const char* name;
  std::function<void(VarFixture&)> apply;
  Check expected;
};

class VariableDamage : public ::testing::TestWithParam<VarDamage> {};

TEST_P(VariableDamage, IsNamed) {
  // Each case starts from a new fixture, so damage never carries over. The check is for the
  // expected finding among others, since one changed field can break several rules.
  VarFixture f;
  GetParam().apply(f);
  Report r = inspect(f.v.img.bytes);
  EXPECT_FALSE(r.clean()) << GetParam().name;
  EXPECT_TRUE(r.has(GetParam().expected)) << GetParam().name;
}

// The listed_space_differs case stores 90 + 6 + 150 = 246, so the block swallows the 6-byte header
// and the contents of its neighbour free150. The walk then lands exactly on the next block header,
// and the disagreement is with the keys. In missing_variable_bit offset 8 is the open mode. In
// space_index_key_length offset 58 is the key length, where 8 does not match the 6 bytes of a key:
// two for the space and four for the position.
INSTANTIATE_TEST_SUITE_P(
    Table, VariableDamage,
    ::testing::Values(
        VarDamage{"bad_marker",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + f.rec2 - 6, 0x1234); },
                  Check::block_marker},
        VarDamage{"length_above_space",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + f.rec1 - 2, 101); },
                  Check::block_layout},
        VarDamage{"free_with_length",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + f.free90 - 2, 1); },
                  Check::block_layout},
        VarDamage{"space_past_end",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + f.free120b - 4, 60000); },
                  Check::block_layout},
        VarDamage{"listed_block_in_use",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + f.free150 - 6, 0xFAFA); },
                  Check::space_index_entry},
        VarDamage{"listed_space_differs",
                  [](VarFixture& f) {
                    // The free block grew without its key being renewed.
                    qv::put_le16(f.v.img.bytes.data() + f.free90 - 4, 90 + 6 + 150);
                  },
                  Check::space_index_entry},
        VarDamage{"listed_position_not_a_block",
                  [](VarFixture& f) {
                    // Offset 40 holds the root; with four keys the tree is a single node, so the
                    // root is also the leaf.
                    std::uint32_t leaf = qv::get_le32(f.v.img.bytes.data() + 40);
                    // The first key starts 14 bytes into the node, and its position follows the
                    // two bytes of space. It is stored high byte first, so comparing bytes orders
                    // positions by value. The new position lies two bytes inside free90, where no
                    // block begins.
                    qv::put_be32(f.v.img.bytes.data() + leaf + 14 + 2, f.free90 + 2);
                  },
                  Check::space_index_entry},
        VarDamage{"root_not_a_node_block",
                  [](VarFixture& f) { qv::put_le32(f.v.img.bytes.data() + 40, f.rec2); },
                  Check::node_position},
        VarDamage{"node_block_space",
                  [](VarFixture& f) {
                    std::uint32_t leaf = qv::get_le32(f.v.img.bytes.data() + 40);
                    // Overwrites the two bytes right before the node, so the node block no longer
                    // states a size that fits a node.
                    qv::put_le16(f.v.img.bytes.data() + leaf - 2, 100);
                  },
                  Check::block_layout},
        VarDamage{"missing_variable_bit",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + 8, 0x13); },
                  Check::header_field},
        VarDamage{"space_index_key_length",
                  [](VarFixture& f) { qv::put_le16(f.v.img.bytes.data() + 58, 8); },
                  Check::header_field},
        VarDamage{"logical_end_mid_block",
                  [](VarFixture& f) {
                    std::uint32_t le = qv::get_le32(f.v.img.bytes.data() + 28);
                    // Moves the logical end three bytes back into the last block, so that block
                    // reaches past it.
                    qv::put_le32(f.v.img.bytes.data() + 28, le - 3);
                  },
                  Check::block_layout}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Trees of index files built by hand to the node layout: well-formed trees
// are clean, every kind of damage is named, and the states an interrupted
// split leaves behind are accepted or only warned about.
#include <gtest/gtest.h>

#include <functional>

#include "platform/byte_codec.h"
#include "tools/isam-inspect/inspector.h"
#include "tools/isam-inspect/tests/fixture_support.h"

namespace {

using namespace qv::isam_inspect;
namespace fx = qv::isam_fixture;

// Host tree K = 2 unique, keys 1..300: 8 leaves of 40 (the last 20), three
// non-leaf nodes of 3, 3 and 2 entries, one root: three levels.
struct ThreeLevels {
  // Nodes of 512 bytes, keys of 2 bytes, no duplicates. Each entry is a 4-byte pointer and its
  // key, 6 bytes in all, and the offsets in the helpers below hold for this shape alone.
  fx::IndexFile file{{fx::Shape{512, 2, false}}};
  fx::BuiltTree tree;
  ThreeLevels() {
    // At 40 keys a leaf, leaf 0 holds 1 to 40, leaf 1 holds 41 to 80 and leaf 7 holds 281 to 300.
    // The damage table relies on these numbers, so changing the fill means changing the table.
    tree = fx::build_tree(file.img, file.shapes[0], 0, fx::numbered_keys(1, 300), 40, 3,
                          [this] { return file.alloc(); });
    // The root has to be set before finish, which carries it into the image. Later damage is
    // written straight into the bytes and finish is not called again.
    file.roots[0] = tree.root;
    file.finish();
  }
  // Levels are counted from the root, so index 2 is the leaf level. i starts at 0 on the left,
  // while entry numbers below start at 1.
  std::uint32_t leaf(int i) const { return tree.levels[2][static_cast<std::size_t>(i)]; }
  std::uint32_t mid(int i) const { return tree.levels[1][static_cast<std::size_t>(i)]; }
  // pos is a byte offset from the start of the file. The result points into the storage of
  // img.bytes and is stale once that storage is reallocated.
  std::uint8_t* at(std::uint32_t pos) { return file.img.bytes.data() + pos; }
  // Key of entry i (1-based) of a unique-tree node.
  std::uint8_t* key(std::uint32_t node, int i) { return at(node + 14 + (i - 1) * 6 + 4); }
  // In a leaf these 4 bytes are a record position, in a non-leaf node the position of the child.
  // Entry 2 starts at 14 + 6 = 20 in the node and its key at 24.
  std::uint8_t* pointer(std::uint32_t node, int i) { return at(node + 14 + (i - 1) * 6); }
  // For leaves only. 496 is 82 * 6 + 4, the place the key of an 83rd entry would take.
  std::uint8_t* high(std::uint32_t leaf) { return at(leaf + 14 + 496); }
};

TEST(IndexTree, WellFormedThreeLevelTree) {
  ThreeLevels t;
  Options o;
  // Needed for the key_list checks below; the key count is filled in without it, as other tests
  // show.
  o.collect_keys = true;
  Report r = inspect(t.file.img.bytes, o);
  ASSERT_TRUE(r.clean());
  EXPECT_EQ(r.warning_count, 0u);
  ASSERT_EQ(r.trees.size(), 1u);
  EXPECT_EQ(r.trees[0].level_nodes, (std::vector<std::uint32_t>{1, 3, 8}));
  EXPECT_EQ(r.trees[0].keys, 300u);
  ASSERT_EQ(r.trees[0].key_list.size(), 300u);
  EXPECT_EQ(r.trees[0].key_list[0].key, fx::key_be16(1));
  EXPECT_EQ(r.trees[0].key_list[0].position, 1010u);
  EXPECT_EQ(r.trees[0].key_list[299].key, fx::key_be16(300));
}

TEST(IndexTree, LeafHoldsAtMostLmaxMinusOneEntries) {
  // K = 2, N = 512: Lmax 83, so 82 entries fit and the high key sits at
  // node offset 14 + 496.
  for (int entries : {82, 83}) {
    // The second round writes the same full leaf of 82 entries and then changes its header, so the
    // two rounds differ in the claimed count alone.
    fx::IndexFile f({fx::Shape{512, 2, false}});
    std::uint32_t pos = f.alloc();
    fx::NodeSpec leaf;
    leaf.entries = fx::numbered_keys(1, entries > 82 ? 82 : entries);
    fx::write_node(f.img, pos, leaf, f.shapes[0]);
    // The leaf has no right neighbour and no high key was set in its NodeSpec, so the high key
    // must be all FF.
    EXPECT_EQ(f.img.bytes[pos + 14 + 496], 0xFF);
    EXPECT_EQ(f.img.bytes[pos + 14 + 497], 0xFF);
    if (entries == 83) {
      // Claim one more entry than fits.
      qv::put_le16(f.img.bytes.data() + pos + 8, 83);
      // The byte count is raised along with the entry count, 498 for 83, so that the two still
      // agree and the limit itself is what fails. The claimed entry would end in the high key's
      // two bytes.
      qv::put_le16(f.img.bytes.data() + pos + 10, 83 * 6);
    }
    f.roots[0] = pos;
    f.finish();
    Report r = inspect(f.img.bytes);
    EXPECT_EQ(r.clean(), entries == 82) << entries;
    EXPECT_EQ(r.has(Check::entry_count), entries == 83);
  }
}

TEST(IndexTree, AllFfKeyEqualToTheRightmostHighKeyIsLegal) {
  fx::IndexFile f({fx::Shape{512, 2, false}});
  std::uint32_t pos = f.alloc();
  fx::NodeSpec leaf;
  // The second key is FF FF, the same as the high key of a rightmost leaf. A check demanding keys
  // strictly below the high key would reject this tree.
  leaf.entries = {{500, fx::key_be16(7)}, {600, fx::key_bytes(2, 0xFF)}};
  fx::write_node(f.img, pos, leaf, f.shapes[0]);
  f.roots[0] = pos;
  f.finish();
  EXPECT_TRUE(inspect(f.img.bytes).clean());
}

TEST(IndexTree, DuplicateTreeCarriesThePositionInTheKey) {
  // K = 33, duplicates: the last 4 bytes are the record position, big-endian.
  fx::Shape s{512, 33, true};
  // The duplicate shape is member 1. Member 0 gets no root here, yet the report still lists a tree
  // for it, hence the size of 2 below.
  fx::IndexFile f({fx::Shape{512, 2, false}, s});
  std::vector<std::pair<std::uint32_t, fx::Key>> entries;
  for (std::uint32_t rec = 1; rec <= 40; ++rec) {
    fx::Key k(33, 'a');
    // Integer division forms the groups: records 10 to 19 share 'b', 20 to 29 share 'c', and
    // record 40 alone has 'e'.
    k[0] = static_cast<std::uint8_t>('a' + rec / 10);  // the same key ten times
    // Big-endian keeps byte order equal to number order, so entries with the same leading bytes
    // still ascend by position. Record 1 gets 248, record 2 gets 496.
    qv::put_be32(k.data() + 29, rec * 248);
    // The separate position is left 0, as the one that counts is in the key; the report must give
    // 248 for the first entry.
    entries.emplace_back(0, k);
  }
  // Fourteen entries of 33 bytes take 462 bytes, and the high key brings that to 495 of the 498
  // after the header. The 40 entries make leaves of 14, 14 and 12.
  fx::BuiltTree t = fx::build_tree(f.img, s, 1, entries, 14, 13, [&] { return f.alloc(); });
  f.roots[1] = t.root;
  f.finish();
  Options o;
  o.collect_keys = true;
  Report r = inspect(f.img.bytes, o);
  ASSERT_TRUE(r.clean());
  ASSERT_EQ(r.trees.size(), 2u);
  EXPECT_EQ(r.trees[1].keys, 40u);
  EXPECT_EQ(r.trees[1].key_list[0].position, 248u);
  // A zero suffix names record position 0.
  fx::Bytes bad = f.img.bytes;
  std::uint32_t leaf0 = t.levels.back()[0];
  // A leaf entry of this tree has no pointer in front, so the first key starts at 14 and its
  // suffix fills key bytes 29 to 32. The change goes into a copy.
  std::fill(bad.begin() + leaf0 + 14 + 29, bad.begin() + leaf0 + 14 + 33, 0);
  EXPECT_TRUE(inspect(bad).has(Check::record_position));
}

TEST(IndexTree, KeyTypeOneComparesFromTheLastByte) {
  // Little-endian numbers sort by value under key type 1.
  std::vector<std::pair<std::uint32_t, fx::Key>> entries;
  // The values run from 3 to 300 so that they cross a byte boundary: 85 * 3 = 255 is stored as FF
  // 00 and 86 * 3 = 258 as 02 01. From the last byte these ascend; from the first byte they
  // descend.
  for (int v = 1; v <= 100; ++v)
    entries.emplace_back(100 + v, fx::Key{static_cast<std::uint8_t>((v * 3) & 0xFF),
                                          static_cast<std::uint8_t>((v * 3) >> 8)});
  // Builds the same entries each time and varies the key type alone, so a different verdict can
  // come from nothing but the comparison rule.
  auto build = [&](std::uint8_t type) {
    fx::IndexFile f({fx::Shape{512, 2, false}}, {type});
    fx::BuiltTree t =
        fx::build_tree(f.img, f.shapes[0], 0, entries, 30, 5, [&] { return f.alloc(); });
    f.roots[0] = t.root;
    f.finish();
    return f.img.bytes;
  };
  EXPECT_TRUE(inspect(build(1)).clean());
  EXPECT_TRUE(inspect(build(0)).has(Check::key_order));
}

TEST(IndexTree, MembersInterleaveTheirNodes) {
  fx::IndexFile f({fx::Shape{512, 2, false}, fx::Shape{512, 36, false}, fx::Shape{512, 33, true}});
  std::vector<std::uint32_t> slots;
  // All slots are taken before any tree is built, which lets the trees pick positions in an order
  // of their own.
  for (int i = 0; i < 40; ++i) slots.push_back(f.alloc());
  // Hand out the slots round-robin so the trees' nodes alternate.
  std::vector<std::size_t> next{0, 1, 2};
  auto alloc_for = [&](int tree) {
    // Member 0 gets slots 0, 3, 6 and so on, member 1 gets 1, 4, 7. The checked at() throws if a
    // tree needs more than the 40 slots provide.
    std::uint32_t p = slots.at(next[static_cast<std::size_t>(tree)]);
    next[static_cast<std::size_t>(tree)] += 3;
    return p;
  };
  f.roots[0] = fx::build_tree(f.img, f.shapes[0], 0, fx::numbered_keys(1, 120), 30, 4, [&] {
                 return alloc_for(0);
               }).root;
  std::vector<std::pair<std::uint32_t, fx::Key>> wide;
  for (int i = 0; i < 50; ++i) {
    fx::Key k(36, 0);
    // The number goes in big-endian at the front of the key, so the 50 keys are distinct and
    // already ascend byte by byte.
    qv::put_be32(k.data(), static_cast<std::uint32_t>(i));
    wide.emplace_back(2000 + i, k);
  }
  f.roots[1] =
      fx::build_tree(f.img, f.shapes[1], 1, wide, 10, 5, [&] { return alloc_for(1); }).root;
  f.roots[2] = 0;  // empty member tree
  f.finish();
  Report r = inspect(f.img.bytes);
  EXPECT_TRUE(r.clean());
  // Slots handed to member 2 and never written are orphans: a warning only.
  EXPECT_TRUE(r.has(Check::orphan_node));
  EXPECT_EQ(r.trees[0].keys, 120u);
  EXPECT_EQ(r.trees[1].keys, 50u);
  EXPECT_EQ(r.trees[2].keys, 0u);
  // Member 1's root pointing at a host node: another tree's node.
  fx::Bytes bad = f.img.bytes;
  // Root pointers lie 64 bytes apart in the header: member 0's at 40, member 1's at 104.
  qv::put_le32(bad.data() + 64 + 40, f.roots[0]);
  Report s = inspect(bad);
  // Either finding describes the damage, so the test doesn't fix which of the two checks reports
  // it.
  EXPECT_TRUE(s.has(Check::node_shared) || s.has(Check::node_member));
  EXPECT_FALSE(s.clean());
}

// One row of the damage table. apply changes the finished image of a sound tree, and expected is
// the check that has to report it.
struct Damage {
  const char* name;
  std::function<void(ThreeLevels&)> apply;
  Check expected;
};

class TreeDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(TreeDamage, IsNamed) {
  // Each case builds its own tree, so damage never carries over from one row to the next.
  ThreeLevels t;
  GetParam().apply(t);
  Report r = inspect(t.file.img.bytes);
  EXPECT_FALSE(r.clean()) << GetParam().name;
  // Asks that the expected check be among the findings. One changed field may well trip others
  // too, and those are not ruled out.
  EXPECT_TRUE(r.has(GetParam().expected)) << GetParam().name;
}

// Entry numbers start at 1. Just the 2 key bytes change places; the pointers stay, so links and
// positions remain valid and the order alone is wrong.
void swap_keys(ThreeLevels& t, std::uint32_t node, int a, int b) {
  std::swap_ranges(t.key(node, a), t.key(node, a) + 2, t.key(node, b));
}

// Values sit just past a rule. Leaf 3 starts at 121, so key 5 belongs far to the left; leaf 0 ends
// at 40, so a high key of 39 is too low; 40 entries use 240 bytes, not 239; leaf 1 ends at 80, not
// 81. A count of 0xFFFF is -1 as a signed number. A non-leaf node may have no left link, even to
// its true neighbour. With mid(1) as root, leaf 3 becomes the leftmost leaf but still links left
// to leaf 2.
INSTANTIATE_TEST_SUITE_P(
    Table, TreeDamage,
    ::testing::Values(
        Damage{"keys_swapped", [](ThreeLevels& t) { swap_keys(t, t.leaf(2), 3, 4); },
               Check::key_order},
        Damage{"key_belongs_left", [](ThreeLevels& t) { qv::put_be16(t.key(t.leaf(3), 1), 5); },
               Check::key_order},
        Damage{"key_above_high", [](ThreeLevels& t) { qv::put_be16(t.high(t.leaf(0)), 39); },
               Check::high_key},
        Damage{"rightmost_high_not_ff", [](ThreeLevels& t) { t.high(t.leaf(7))[1] = 0xFE; },
               Check::high_key},
        Damage{"non_leaf_keys_swapped", [](ThreeLevels& t) { swap_keys(t, t.mid(0), 1, 2); },
               Check::key_order},
        Damage{"left_link", [](ThreeLevels& t) { qv::put_le32(t.at(t.leaf(3) + 4), t.leaf(1)); },
               Check::left_link},
        Damage{"non_leaf_left_link",
               [](ThreeLevels& t) { qv::put_le32(t.at(t.mid(1) + 4), t.mid(0)); },
               Check::node_header},
        Damage{"right_link_loop", [](ThreeLevels& t) { qv::put_le32(t.at(t.leaf(5)), t.leaf(2)); },
               Check::level_link},
        Damage{"right_link_off_boundary",
               [](ThreeLevels& t) { qv::put_le32(t.at(t.leaf(5)), t.leaf(6) + 1); },
               Check::level_link},
        Damage{"right_link_past_end",
               [](ThreeLevels& t) { qv::put_le32(t.at(t.leaf(5)), 0x7FFFFE00); },
               Check::level_link},
        Damage{"member_byte", [](ThreeLevels& t) { t.at(t.leaf(4))[13] = 3; }, Check::node_member},
        Damage{"leaf_flag", [](ThreeLevels& t) { t.at(t.mid(2))[12] = 1; }, Check::node_header},
        Damage{"leaf_flag_bad", [](ThreeLevels& t) { t.at(t.leaf(2))[12] = 7; },
               Check::node_header},
        Damage{"count_too_big", [](ThreeLevels& t) { qv::put_le16(t.at(t.leaf(1) + 8), 90); },
               Check::entry_count},
        Damage{"count_negative", [](ThreeLevels& t) { qv::put_le16(t.at(t.leaf(1) + 8), 0xFFFF); },
               Check::entry_count},
        Damage{"bytes_used", [](ThreeLevels& t) { qv::put_le16(t.at(t.leaf(1) + 10), 239); },
               Check::entry_count},
        Damage{"non_leaf_empty",
               [](ThreeLevels& t) {
                 // Count and bytes both become 0 and so agree. What remains wrong is that a
                 // non-leaf node has no child, while a leaf may be empty.
                 qv::put_le16(t.at(t.mid(1) + 8), 0);
                 qv::put_le16(t.at(t.mid(1) + 10), 0);
               },
               Check::entry_count},
        Damage{"child_outside",
               [](ThreeLevels& t) { qv::put_le32(t.pointer(t.mid(1), 2), 0x00FFFE00); },
               Check::child_link},
        Damage{"child_in_header_area",
               [](ThreeLevels& t) { qv::put_le32(t.pointer(t.mid(1), 2), 64); }, Check::child_link},
        Damage{"child_zero", [](ThreeLevels& t) { qv::put_le32(t.pointer(t.mid(1), 2), 0); },
               Check::child_link},
        Damage{"child_out_of_order",
               [](ThreeLevels& t) { qv::put_le32(t.pointer(t.mid(1), 2), t.leaf(0)); },
               Check::child_link},
        Damage{"parent_key_differs", [](ThreeLevels& t) { qv::put_be16(t.key(t.mid(0), 2), 81); },
               Check::child_link},
        Damage{"record_position_zero",
               [](ThreeLevels& t) { qv::put_le32(t.pointer(t.leaf(6), 5), 0); },
               Check::record_position},
        Damage{"root_off_boundary", [](ThreeLevels& t) { qv::put_le32(t.at(40), t.tree.root + 6); },
               Check::node_position},
        Damage{"root_in_header", [](ThreeLevels& t) { qv::put_le32(t.at(40), 8); },
               Check::node_position},
        Damage{"root_is_a_leaf_level_node",
               [](ThreeLevels& t) { qv::put_le32(t.at(40), t.mid(1)); }, Check::left_link}),
    [](const auto& info) { return std::string(info.param.name); });

// States an interrupted split leaves, which readers cope with by moving right.
TEST(IndexTree, SplitWithoutItsParentEntryIsAccepted) {
  // Two leaves under one root; the second leaf was split into two but the
  // root still has only two entries.
  fx::IndexFile f({fx::Shape{512, 2, false}});
  // The declarators are evaluated from left to right, so the root takes the first slot and the
  // leaves follow in chain order.
  std::uint32_t root = f.alloc(), a = f.alloc(), b = f.alloc(), c = f.alloc();
  fx::NodeSpec la, lb, lc, rt;
  la.entries = fx::numbered_keys(1, 10);
  la.high = fx::key_be16(10);
  la.right = b;
  lb.entries = fx::numbered_keys(11, 20);
  lb.high = fx::key_be16(20);
  lb.left = a;
  lb.right = c;
  lc.entries = fx::numbered_keys(21, 30);
  lc.left = b;
  rt.leaf = false;
  // The parent still gives b everything above 10, although b's own high key is now 20. Keys 21 to
  // 30 are reached through b's right link to c.
  rt.entries = {{a, fx::key_be16(10)}, {b, fx::key_bytes(2, 0xFF)}};
  fx::write_node(f.img, a, la, f.shapes[0]);
  fx::write_node(f.img, b, lb, f.shapes[0]);
  fx::write_node(f.img, c, lc, f.shapes[0]);
  fx::write_node(f.img, root, rt, f.shapes[0]);
  f.roots[0] = root;
  f.finish();
  Report r = inspect(f.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.warning_count, 0u);
  EXPECT_EQ(r.trees[0].keys, 30u);

  // The same split with the right neighbour's left link not yet updated.
  std::uint32_t d = f.alloc();
  fx::NodeSpec ld;
  ld.entries = fx::numbered_keys(31, 40);
  ld.left = b;  // should be c
  // c is no longer the rightmost leaf, so it needs a right link and a real high key in place of FF
  // FF before it is written again.
  lc.right = d;
  lc.high = fx::key_be16(30);
  fx::write_node(f.img, c, lc, f.shapes[0]);
  fx::write_node(f.img, d, ld, f.shapes[0]);
  f.finish();
  Report s = inspect(f.img.bytes);
  EXPECT_TRUE(s.has(Check::left_link));
}

TEST(IndexTree, RootSplitWithoutNewRootIsAWarning) {
  fx::IndexFile f({fx::Shape{512, 2, false}});
  // The third slot is taken so that the file is long enough to contain it, as if the split had
  // stopped before filling the new root.
  std::uint32_t a = f.alloc(), b = f.alloc(), orphan = f.alloc();
  fx::NodeSpec la, lb;
  la.entries = fx::numbered_keys(1, 41);
  la.high = fx::key_be16(41);
  la.right = b;
  lb.entries = fx::numbered_keys(42, 83);
  lb.left = a;
  fx::write_node(f.img, a, la, f.shapes[0]);
  fx::write_node(f.img, b, lb, f.shapes[0]);
  (void)orphan;  // the new root's slot, made but never written
  // The header still names the old leaf as root. A root with a right neighbour is the sign of the
  // unfinished split, and b's keys must still be counted: 41 + 42 = 83.
  f.roots[0] = a;
  f.finish();
  Report r = inspect(f.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_TRUE(r.has(Check::unfinished_split));
  EXPECT_TRUE(r.has(Check::orphan_node));
  EXPECT_EQ(r.orphan_nodes, 1u);
  EXPECT_EQ(r.trees[0].keys, 83u);
}

TEST(IndexTree, EmptyLeavesStayOnTheirChains) {
  ThreeLevels t;
  // Empty leaves 2 and 3 (count 0, bytes 0): still clean.
  for (int i : {2, 3}) {
    // High keys, links and the parent entries stay as they were, so the chain and the key ranges
    // still hold. The loss is two leaves of 40 keys, 300 - 80 = 220.
    qv::put_le16(t.at(t.leaf(i) + 8), 0);
    qv::put_le16(t.at(t.leaf(i) + 10), 0);
  }
  Report r = inspect(t.file.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.trees[0].empty_leaves, 2u);
  EXPECT_EQ(r.trees[0].keys, 220u);
}

TEST(IndexTree, DeeperThanTenLevelsIsAViolation) {
  fx::IndexFile f({fx::Shape{512, 2, false}});
  std::vector<std::uint32_t> nodes;
  for (int i = 0; i < 12; ++i) nodes.push_back(f.alloc());
  for (int i = 0; i < 12; ++i) {
    fx::NodeSpec n;
    // The 12 nodes form a chain with one child each and the leaf at the end, so the tree is as
    // deep as the number of nodes.
    n.leaf = i == 11;
    if (n.leaf)
      n.entries = fx::numbered_keys(1, 1);
    else
      n.entries = {{nodes[static_cast<std::size_t>(i + 1)], fx::key_bytes(2, 0xFF)}};
    fx::write_node(f.img, nodes[static_cast<std::size_t>(i)], n, f.shapes[0]);
  }
  f.roots[0] = nodes[0];
  f.finish();
  EXPECT_TRUE(inspect(f.img.bytes).has(Check::tree_depth));
  // Ten levels are allowed.
  f.roots[0] = nodes[2];
  // Starting at nodes[2] leaves exactly ten levels. The two skipped nodes turn into orphans, which
  // are a warning and keep the report clean.
  f.finish();
  Report r = inspect(f.img.bytes);
  EXPECT_FALSE(r.has(Check::tree_depth));
  EXPECT_TRUE(r.clean());
}

TEST(IndexTree, ChildCycleBackToTheRootEnds) {
  ThreeLevels t;
  // The first child of mid(0) becomes the root, so a walk that follows children without a guard
  // would go round forever. Returning at all is half of the test.
  qv::put_le32(t.pointer(t.mid(0), 1), t.tree.root);
  Report r = inspect(t.file.img.bytes);
  EXPECT_FALSE(r.clean());
}

}  // namespace

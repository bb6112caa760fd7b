// Header decoding against the 64-byte layout table, and the geometry the
// table's formulas give for the node size every program uses.
#include <gtest/gtest.h>

#include "platform/byte_codec.h"
#include "tools/isam-inspect/inspector.h"
#include "tools/isam-inspect/tests/fixture_support.h"

namespace {

using namespace qv::isam_inspect;
namespace fx = qv::isam_fixture;

// The buffer is filled by hand rather than with write_header, so a wrong offset in the fixtures
// cannot hide the same mistake in decode_header.
TEST(HeaderLayout, EveryFieldAtItsOffset) {
  // Distinct values at each table offset, little-endian.
  std::uint8_t b[64] = {};
  auto le16 = [&](int o, unsigned v) {
    b[o] = v & 0xFF;
    b[o + 1] = (v >> 8) & 0xFF;
  };
  auto le32 = [&](int o, unsigned v) {
    for (int i = 0; i < 4; ++i) b[o + i] = (v >> (8 * i)) & 0xFF;
  };
  le16(0, 97);
  le16(2, 512);
  le16(4, 248);
  le16(6, 1048);
  le16(8, 0xFFFF);  // -1
  le16(10, 1);
  b[16] = 7;
  b[17] = 1;
  b[18] = 1;
  le32(20, 0xFFFFFFFE);  // -2
  le32(24, 0x11223344);
  le32(28, 0x01020304);
  le32(32, 0x05060708);
  le32(40, 0x0A0B0C0D);
  le32(44, 0xDEADBEEF);
  le16(50, 496);
  le16(52, 498);
  le16(54, 83);
  le16(56, 49);
  le16(58, 6);
  le16(60, 13);
  // All bits set must come back as -1 here, which shows that the field is decoded as signed.
  le16(62, 0xFFFF);
  Header h;
  ASSERT_TRUE(decode_header(std::span<const std::uint8_t>(b, 64), h));
  EXPECT_EQ(h.marker, 97);
  EXPECT_EQ(h.node_size, 512);
  EXPECT_EQ(h.record_length, 248);
  EXPECT_EQ(h.extension_size, 1048);
  EXPECT_EQ(h.open_mode, -1);
  EXPECT_EQ(h.file_type, 1);
  EXPECT_EQ(h.update_flag, 7);
  EXPECT_EQ(h.key_type, 1);
  EXPECT_EQ(h.duplicates, 1);
  EXPECT_EQ(h.active_count, -2);
  EXPECT_EQ(h.deleted_head, 0x11223344u);
  EXPECT_EQ(h.logical_end, 0x01020304u);
  EXPECT_EQ(h.physical_end, 0x05060708u);
  EXPECT_EQ(h.root, 0x0A0B0C0Du);
  EXPECT_EQ(h.reserved44, 0xDEADBEEFu);
  EXPECT_EQ(h.leaf_capacity, 496);
  EXPECT_EQ(h.nonleaf_capacity, 498);
  EXPECT_EQ(h.lmax, 83);
  EXPECT_EQ(h.imax, 49);
  EXPECT_EQ(h.key_length, 6);
  EXPECT_EQ(h.members, 13);
  EXPECT_EQ(h.member_number, -1);
  // One byte less than a full header must be refused.
  EXPECT_FALSE(decode_header(std::span<const std::uint8_t>(b, 63), h));
}

// The geometry fields of an index header must be the ones the formulas give;
// the numbers here are the layout's own examples for N = 512.
struct GeometryCase {
  // For k = 33 with duplicates, 498 usable bytes hold 498 / 33 = 15 leaf keys, the capacity is 33
  // * 14 = 462, and with 4-byte pointers 498 / 37 = 13 non-leaf entries fit.
  int k;
  bool dup;
  int lmax, leaf_capacity, imax;
};

class IndexGeometry : public ::testing::TestWithParam<GeometryCase> {};

// Checks the fixture's formulas against the literal numbers first, then lets the inspector judge
// the header built from them. A mistake in the fixture thus fails at the ASSERT lines and not as a
// confusing report.
TEST_P(IndexGeometry, StoredValuesMatchTheFormulas) {
  const GeometryCase c = GetParam();
  fx::IndexFile f({fx::Shape{512, c.k, c.dup}});
  ASSERT_EQ(f.shapes[0].lmax(), c.lmax);
  ASSERT_EQ(f.shapes[0].leaf_capacity(), c.leaf_capacity);
  ASSERT_EQ(f.shapes[0].imax(), c.imax);
  Report clean = inspect(f.img.bytes);
  EXPECT_TRUE(clean.clean());
  EXPECT_EQ(clean.warning_count, 0u);
  // One off in each stored geometry field is a header_field violation.
  for (int off : {50, 52, 54, 56}) {
    fx::Bytes bad = f.img.bytes;
    // Flipping the lowest bit of the low byte moves the value by one, such as 83 to 82 or 496 to
    // 497. The copy is made anew in each round, so just one field is wrong at a time.
    bad[off] ^= 1;
    Report r = inspect(bad);
    EXPECT_TRUE(r.has(Check::header_field)) << "offset " << off;
  }
}

// In unique trees lmax equals imax because leaf and non-leaf entries both carry a pointer; the
// duplicate cases are the ones that tell the two apart.
INSTANTIATE_TEST_SUITE_P(Layout, IndexGeometry,
                         ::testing::Values(GeometryCase{2, false, 83, 496, 83},
                                           GeometryCase{36, false, 12, 444, 12},
                                           GeometryCase{33, true, 15, 462, 13},
                                           GeometryCase{6, true, 83, 492, 49},
                                           GeometryCase{64, false, 7, 412, 7}));

// A variable file indexes its free space with 6-byte keys in a duplicate tree, so the expected
// values are those of k = 6: 498 / 6 = 83, 6 * 82 = 492 and 498 / 10 = 49. Without blocks the file
// is one node long and ends at 511.
TEST(HeaderLayout, VariableFileGeometryForNodeSize512) {
  fx::VariableFile v;
  Report r = inspect(v.img.bytes);
  ASSERT_TRUE(r.clean());
  EXPECT_EQ(r.kind, FileKind::variable_data);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].lmax, 83);
  EXPECT_EQ(r.headers[0].leaf_capacity, 492);
  EXPECT_EQ(r.headers[0].imax, 49);
  EXPECT_EQ(r.headers[0].logical_end, 511u);
}

TEST(HeaderLayout, NewIndexFileHeaderArea) {
  // 13 members need 14 headers: 896 bytes, two 512-byte nodes.
  std::vector<fx::Shape> shapes(14, fx::Shape{512, 10, false});
  fx::IndexFile big(shapes);
  EXPECT_EQ(big.header_area, 1024u);
  Report r = inspect(big.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_EQ(r.headers.size(), 14u);
  EXPECT_EQ(r.headers[0].logical_end, 1023u);
  // Each header yields a tree in the report even though no node was allocated and the roots are 0.
  EXPECT_EQ(r.trees.size(), 14u);

  fx::IndexFile small({fx::Shape{512, 10, false}});
  EXPECT_EQ(small.header_area, 512u);
  EXPECT_TRUE(inspect(small.img.bytes).clean());

  // A logical end inside the header area, or off a node boundary.
  fx::Bytes inside = big.img.bytes;
  // Offset 28 is the logical end. 511 closes the first node exactly and stays below the physical
  // end, so what is wrong is that the header area runs on to 1023.
  qv::put_le32(inside.data() + 28, 511);
  EXPECT_TRUE(inspect(inside).has(Check::header_ends));
  fx::Bytes ragged = small.img.bytes;
  ragged.resize(700);
  // Both ends are set to the last byte of the resized file, so they agree with each other and with
  // its size; 700 is just not a multiple of 512.
  qv::put_le32(ragged.data() + 28, 699);
  qv::put_le32(ragged.data() + 32, 699);
  EXPECT_TRUE(inspect(ragged).has(Check::header_ends));
}

// Header values refused at open, or breaking the table, each give their check.
struct HeaderCase {
  const char* name;
  // Counted from the start of the file, so 64 and above falls in the member header: 74 is its
  // field at 10, and 126 its field at 62.
  int offset;
  int width;
  std::uint32_t value;
  Check expected;
};

class HeaderDamage : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderDamage, IsReported) {
  const HeaderCase c = GetParam();
  // The second shape supplies the member header that the cases from offset 64 on overwrite.
  fx::IndexFile f({fx::Shape{512, 2, false}, fx::Shape{512, 36, false}});
  auto put = [&](std::uint8_t* p) {
    if (c.width == 1)
      p[0] = static_cast<std::uint8_t>(c.value);
    else if (c.width == 2)
      qv::put_le16(p, static_cast<std::uint16_t>(c.value));
    else
      qv::put_le32(p, c.value);
  };
  put(f.img.bytes.data() + c.offset);
  Report r = inspect(f.img.bytes);
  EXPECT_FALSE(r.clean());
  // The expected check only has to be among those reported, since one bad value may break several
  // rules.
  EXPECT_TRUE(r.has(c.expected)) << c.name;
}

// Several values are wrong only in relation to others: physical end 100 lies below the logical end
// 511, member node size 1024 differs from the host's 512, and member number 2 stands in header 1.
// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderDamage,
    ::testing::Values(HeaderCase{"marker", 0, 2, 98, Check::header_marker},
                      HeaderCase{"file_type", 10, 2, 3, Check::header_file_type},
                      HeaderCase{"update99", 16, 1, 99, Check::header_update_flag},
                      HeaderCase{"update1", 16, 1, 1, Check::header_update_flag},
                      HeaderCase{"key_type_2", 17, 1, 2, Check::header_key_type},
                      HeaderCase{"key_type_compressed", 17, 1, 4, Check::header_key_type},
                      HeaderCase{"key_type_compressed8", 17, 1, 8, Check::header_key_type},
                      HeaderCase{"key_length_65", 58, 2, 65, Check::header_key_length},
                      HeaderCase{"key_length_0", 58, 2, 0, Check::header_key_length},
                      HeaderCase{"members_32", 60, 2, 32, Check::header_members},
                      HeaderCase{"host_member_no", 62, 2, 1, Check::header_members},
                      HeaderCase{"node_size_100", 2, 2, 100, Check::header_node_size},
                      HeaderCase{"physical_below", 32, 4, 100, Check::header_ends},
                      HeaderCase{"member_marker", 64, 2, 0, Check::header_marker},
                      HeaderCase{"member_type", 74, 2, 0, Check::header_file_type},
                      HeaderCase{"member_number", 126, 2, 2, Check::header_members},
                      HeaderCase{"member_ends", 92, 4, 0, Check::header_field},
                      HeaderCase{"member_node_size", 66, 2, 1024, Check::header_field},
                      HeaderCase{"member_update", 80, 1, 1, Check::header_update_flag},
                      HeaderCase{"member_key_type", 81, 1, 3, Check::header_key_type}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderLayout, ShortFilesAreReportedNotRead) {
  fx::IndexFile f({fx::Shape{512, 2, false}, fx::Shape{512, 36, false}});
  // Two headers need 128 bytes. Up to 63 even the host header is incomplete; from 64 to 127 it is
  // whole, but the member it announces is cut off.
  for (std::size_t size : {0u, 1u, 63u, 64u, 100u, 127u}) {
    fx::Bytes cut(f.img.bytes.begin(), f.img.bytes.begin() + static_cast<long>(size));
    Report r = inspect(cut);
    EXPECT_FALSE(r.clean()) << size;
    EXPECT_TRUE(r.has(Check::file_too_short)) << size;
  }
}

// has() also finds warnings, while clean() stays true with them, so the two expectations together
// pin the severity.
TEST(HeaderLayout, WeightTableKeyTypeIsAWarning) {
  fx::IndexFile f({fx::Shape{512, 2, false}}, {0x10});
  Report r = inspect(f.img.bytes);
  EXPECT_TRUE(r.clean());
  EXPECT_TRUE(r.has(Check::header_key_type));
  // 0x11 ignores the table bit: a plain last-byte-first tree.
  fx::IndexFile g({fx::Shape{512, 2, false}}, {0x11});
  Report s = inspect(g.img.bytes);
  EXPECT_TRUE(s.clean());
  EXPECT_EQ(s.warning_count, 0u);
}

}  // namespace

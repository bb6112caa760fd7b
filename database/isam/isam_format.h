// On-disk layouts of the ISAM files: the 64-byte file header, the 14-byte node
// header and the 6-byte block header of variable data files. All integers are
// little-endian; a position is a u32 byte offset, 0 meaning none.
//
// File header (one at 0; an index file with n members has n more at 64 x m):
//
//   off width field
//    0  u16   marker 97
//    2  u16   node size N (0 in a fixed data file)
//    4  u16   record length (fixed) / minimum record length (variable)
//    6  s16   extension size (-1 in a member)
//    8  s16   open mode (-1 in a member)
//   10  s16   file type: 0 fixed, 1 index, 2 variable
//   16  u8    update flag (always written 0)
//   17  u8    key type
//   18  u8    duplicates flag (1 = keys repeat)
//   20  s32   active record count
//   24  u32   head of the deleted-record chain
//   28  u32   logical end (last byte in use)
//   32  u32   physical end (last byte the file has been extended to)
//   40  u32   root node position
//   44  u32   written 0
//   50  s16   leaf capacity in bytes (also the offset of the leaf's high key)
//   52  u16   non-leaf capacity in bytes (N - 14)
//   54  s16   Lmax, slots of a leaf
//   56  s16   Imax, entries of a non-leaf node
//   58  s16   key length K
//   60  s16   number of members (-1 in a member)
//   62  s16   member number
//
// Node (N bytes): header below, then entries from offset 14.
//
//   off width field
//    0  u32   right link
//    4  u32   left link (leaves)
//    8  s16   number of entries
//   10  u16   bytes of the entry area in use
//   12  u8    leaf flag
//   13  u8    member number
//
// Variable data file block header (6 bytes before the body):
//
//   off width field
//    0  u16   marker: 0xFAFA record, 0xFDFD free, 0xFBFB space-index node
//    2  u16   space: bytes of body
//    4  u16   length: bytes of record data
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_codec.h"

namespace qv::isam {

inline constexpr std::uint16_t kFileMarker = 97;
inline constexpr std::size_t kFileHeaderSize = 64;
inline constexpr int kMaxKeyLength = 64;
inline constexpr int kMaxMembers = 31;

namespace hdr {
inline constexpr std::size_t kMarker = 0, kNodeSize = 2, kRecordLength = 4, kExtension = 6,
                             kMode = 8, kFileType = 10, kUpdateFlag = 16, kKeyType = 17,
                             kDuplicates = 18, kActiveCount = 20, kDeletedHead = 24,
                             kLogicalEnd = 28, kPhysicalEnd = 32, kRoot = 40, kZero44 = 44,
                             kLeafCapacity = 50, kNonLeafCapacity = 52, kLeafSlots = 54,
                             kNonLeafSlots = 56, kKeyLength = 58, kMembers = 60, kMemberNumber = 62;
}  // namespace hdr

// The 64-byte file header as a byte array with named accessors.
struct FileHeader {
  std::array<std::uint8_t, kFileHeaderSize> b{};

  std::uint16_t u16(std::size_t off) const { return get_le16(b.data() + off); }
  std::int16_t s16(std::size_t off) const { return static_cast<std::int16_t>(u16(off)); }
  std::uint32_t u32(std::size_t off) const { return get_le32(b.data() + off); }
  void set16(std::size_t off, int v) { put_le16(b.data() + off, static_cast<std::uint16_t>(v)); }
  void set32(std::size_t off, std::uint32_t v) { put_le32(b.data() + off, v); }

  std::uint16_t marker() const { return u16(hdr::kMarker); }
  std::uint16_t node_size() const { return u16(hdr::kNodeSize); }
  std::uint16_t record_length() const { return u16(hdr::kRecordLength); }
  std::int16_t extension() const { return s16(hdr::kExtension); }
  std::int16_t mode() const { return s16(hdr::kMode); }
  std::int16_t file_type() const { return s16(hdr::kFileType); }
  std::uint8_t update_flag() const { return b[hdr::kUpdateFlag]; }
  std::uint8_t key_type() const { return b[hdr::kKeyType]; }
  std::uint8_t duplicates() const { return b[hdr::kDuplicates]; }
  std::int32_t active_count() const { return static_cast<std::int32_t>(u32(hdr::kActiveCount)); }
  std::uint32_t deleted_head() const { return u32(hdr::kDeletedHead); }
  std::uint32_t logical_end() const { return u32(hdr::kLogicalEnd); }
  std::uint32_t physical_end() const { return u32(hdr::kPhysicalEnd); }
  std::uint32_t root() const { return u32(hdr::kRoot); }
  std::int16_t leaf_capacity() const { return s16(hdr::kLeafCapacity); }
  std::uint16_t nonleaf_capacity() const { return u16(hdr::kNonLeafCapacity); }
  std::int16_t leaf_slots() const { return s16(hdr::kLeafSlots); }
  std::int16_t nonleaf_slots() const { return s16(hdr::kNonLeafSlots); }
  std::int16_t key_length() const { return s16(hdr::kKeyLength); }
  std::int16_t members() const { return s16(hdr::kMembers); }
  std::int16_t member_number() const { return s16(hdr::kMemberNumber); }
};

namespace node {
inline constexpr std::size_t kRight = 0, kLeft = 4, kCount = 8, kBytes = 10, kLeaf = 12,
                             kMember = 13, kHeaderSize = 14;
}  // namespace node

// Tree geometry from node size N, key length K and the duplicates flag.
struct TreeGeometry {
  int leaf_slots;        // Lmax
  int leaf_capacity;     // bytes of entries a leaf may hold; offset of its high key
  int nonleaf_capacity;  // N - node header
  int nonleaf_slots;     // Imax
};
inline TreeGeometry tree_geometry(int node_size, int key_length, bool duplicates) {
  TreeGeometry g{};
  int area = node_size - static_cast<int>(node::kHeaderSize);
  g.nonleaf_capacity = area;
  g.nonleaf_slots = area / (key_length + 4);
  if (duplicates) {
    g.leaf_slots = area / key_length;
    g.leaf_capacity = key_length * (g.leaf_slots - 1);
  } else {
    g.leaf_slots = area / (key_length + 4);
    g.leaf_capacity = g.leaf_slots * (key_length + 4) - key_length;
  }
  return g;
}

namespace block {
inline constexpr std::size_t kMarker = 0, kSpace = 2, kLength = 4, kHeaderSize = 6;
inline constexpr std::uint16_t kRecord = 0xFAFA, kFree = 0xFDFD, kNode = 0xFBFB;
}  // namespace block

// The 6-byte header of a block of a variable data file, the one codec for it.
struct BlockHeader {
  std::uint16_t marker = 0, space = 0, length = 0;

  static BlockHeader decode(const std::uint8_t* p) {
    return {get_le16(p + block::kMarker), get_le16(p + block::kSpace),
            get_le16(p + block::kLength)};
  }
  void encode(std::uint8_t* p) const {
    put_le16(p + block::kMarker, marker);
    put_le16(p + block::kSpace, space);
    put_le16(p + block::kLength, length);
  }
};

// First record position of a fixed data file: the smallest multiple of R not
// below 128.
inline std::uint32_t first_record(std::uint32_t record_length) {
  return (128 + record_length - 1) / record_length * record_length;
}

// Header area of an index file with n members: ceil(64 (n + 1) / N) x N.
inline std::uint32_t index_header_area(int members, int node_size) {
  std::uint32_t bytes = 64u * static_cast<std::uint32_t>(members + 1);
  std::uint32_t n = static_cast<std::uint32_t>(node_size);
  return (bytes + n - 1) / n * n;
}

}  // namespace qv::isam

// Test fixtures: ISAM files written byte by byte from the layout tables,
// without the engine, so that the inspector is tested against the format and
// not against another implementation of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::isam_fixture {

using Bytes = std::vector<std::uint8_t>;
using Key = std::vector<std::uint8_t>;

// A growable file image with little-endian pokes at absolute offsets.
struct Image {
  Bytes bytes;
  void ensure(std::size_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
  }
  void u8(std::size_t off, std::uint8_t v);
  void le16(std::size_t off, std::uint16_t v);
  void le32(std::size_t off, std::uint32_t v);
  void be16(std::size_t off, std::uint16_t v);
  void be32(std::size_t off, std::uint32_t v);
  void put(std::size_t off, const Key& k);
};

// Every field of a 64-byte header, at the offset the layout gives it.
struct Hdr {
  std::uint16_t marker = 97;           // 0
  std::uint16_t node_size = 0;         // 2
  std::uint16_t record_length = 0;     // 4
  std::int16_t extension_size = 1048;  // 6
  std::int16_t open_mode = 0x13;       // 8
  std::int16_t file_type = 0;          // 10
  std::uint8_t update_flag = 0;        // 16
  std::uint8_t key_type = 0;           // 17
  std::uint8_t duplicates = 1;         // 18
  std::int32_t active_count = 0;       // 20
  std::uint32_t deleted_head = 0;      // 24
  std::uint32_t logical_end = 0;       // 28
  std::uint32_t physical_end = 0;      // 32
  std::uint32_t root = 0;              // 40
  std::int16_t leaf_capacity = 0;      // 50
  std::uint16_t nonleaf_capacity = 0;  // 52
  std::int16_t lmax = 0;               // 54
  std::int16_t imax = 0;               // 56
  std::int16_t key_length = 0;         // 58
  std::int16_t members = 0;            // 60
  std::int16_t member_number = 0;      // 62
};
void write_header(Image& img, std::size_t off, const Hdr& h);

// Shape of one tree: node size, key length, duplicates flag.
struct Shape {
  std::uint32_t n = 512;
  int k = 2;
  bool dup = false;
  int lmax() const {
    return dup ? (static_cast<int>(n) - 14) / k : (static_cast<int>(n) - 14) / (k + 4);
  }
  int leaf_capacity() const { return dup ? k * (lmax() - 1) : lmax() * (k + 4) - k; }
  int imax() const { return (static_cast<int>(n) - 14) / (k + 4); }
};
// The key fields of a host or member header for this shape.
void set_key_fields(Hdr& h, const Shape& s, std::uint8_t key_type);

struct NodeSpec {
  std::uint32_t right = 0;
  std::uint32_t left = 0;
  bool leaf = true;
  std::uint8_t member = 0;
  // Leaf of a unique tree / non-leaf: {pointer, key}; leaf of a duplicate
  // tree: {ignored, key} (the key carries its position suffix).
  std::vector<std::pair<std::uint32_t, Key>> entries;
  Key high;  // leaves only; empty = all 0xFF
};
void write_node(Image& img, std::uint32_t pos, const NodeSpec& node, const Shape& s);

// Positions of the nodes of a tree built by build_tree, leaf level last.
struct BuiltTree {
  std::uint32_t root = 0;
  std::vector<std::vector<std::uint32_t>> levels;  // root level first
};

// Writes a well-formed B-link tree over sorted leaf entries: per_leaf entries
// in each leaf, per_node entries in each non-leaf node. alloc() returns the
// position of a fresh node.
BuiltTree build_tree(Image& img, const Shape& s, std::uint8_t member,
                     const std::vector<std::pair<std::uint32_t, Key>>& entries, int per_leaf,
                     int per_node, const std::function<std::uint32_t()>& alloc);

// Index file with n members, all trees of the given shapes (host first).
struct IndexFile {
  Image img;
  std::uint32_t n = 512;
  std::vector<Shape> shapes;
  std::vector<std::uint8_t> key_types;
  std::vector<std::uint32_t> roots;
  std::uint32_t header_area = 0;

  IndexFile(std::vector<Shape> tree_shapes, std::vector<std::uint8_t> types = {});
  std::uint32_t alloc();  // appends one node slot
  // Rewrites all headers with the ends at the image's size and the roots.
  void finish();
};

// Fixed data file with record length r and the given records (each r bytes);
// deleted lists record indexes to put on the chain, most recently deleted first.
Image fixed_file(std::uint16_t r, const std::vector<Bytes>& records,
                 const std::vector<int>& deleted);
std::uint32_t first_record(std::uint16_t r);

// Variable data file: blocks appended one by one after the header area.
struct VariableFile {
  Image img;
  std::uint32_t n = 512;
  std::uint32_t root = 0;
  explicit VariableFile(std::uint32_t node_size = 512);
  std::uint32_t add_block(std::uint16_t marker, std::uint16_t space, std::uint16_t length);
  std::uint32_t add_record(const Bytes& data, std::uint16_t space);
  std::uint32_t add_free(std::uint16_t space);
  std::uint32_t add_node_block();
  // Builds the space index over the given {space, position} pairs (sorted here).
  BuiltTree index_free(std::vector<std::pair<std::uint16_t, std::uint32_t>> listed,
                       int per_leaf = 80, int per_node = 49);
  void finish();
};

Key key_be16(std::uint16_t v);
Key key_bytes(int k, std::uint8_t fill);
Key space_key(std::uint16_t space, std::uint32_t pos);
// Unique-tree entries {position, 2-byte big-endian key} for keys first..last.
std::vector<std::pair<std::uint32_t, Key>> numbered_keys(int first, int last);

// Writes bytes to a file; returns its path.
std::string write_file(const std::string& path, const Bytes& bytes);

}  // namespace qv::isam_fixture

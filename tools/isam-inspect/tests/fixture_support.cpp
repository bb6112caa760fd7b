/*
 * Builds index and data file images in memory, with headers, tree nodes, records and free-space
 * blocks placed at explicit offsets. The Image grows on demand and is shared by the steps that
 * write it: nodes or blocks are appended first, build_tree links and writes the nodes, and
 * finish() then stores the roots and end offsets in the headers. Both file structs call finish()
 * on construction, so an empty file is complete at once, but it must be called again after
 * anything is appended or a root changes.
 */
#include "tools/isam-inspect/tests/fixture_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/byte_codec.h"

namespace qv::isam_fixture {

void Image::u8(std::size_t off, std::uint8_t v) {
  ensure(off + 1);
  bytes[off] = v;
}
// The image is grown before bytes.data() is taken, because a resize may move the buffer.
void Image::le16(std::size_t off, std::uint16_t v) {
  ensure(off + 2);
  qv::put_le16(bytes.data() + off, v);
}
void Image::le32(std::size_t off, std::uint32_t v) {
  ensure(off + 4);
  qv::put_le32(bytes.data() + off, v);
}
void Image::be16(std::size_t off, std::uint16_t v) {
  ensure(off + 2);
  qv::put_be16(bytes.data() + off, v);
}
void Image::be32(std::size_t off, std::uint32_t v) {
  ensure(off + 4);
  qv::put_be32(bytes.data() + off, v);
}
void Image::put(std::size_t off, const Key& k) {
  ensure(off + k.size());
  std::copy(k.begin(), k.end(), bytes.begin() + static_cast<long>(off));
}

// Writes just the fields listed. Gaps such as bytes 12 to 15 keep what the image already held,
// which is zero in a fresh one.
void write_header(Image& img, std::size_t off, const Hdr& h) {
  img.ensure(off + 64);
  img.le16(off + 0, h.marker);
  img.le16(off + 2, h.node_size);
  img.le16(off + 4, h.record_length);
  img.le16(off + 6, static_cast<std::uint16_t>(h.extension_size));
  img.le16(off + 8, static_cast<std::uint16_t>(h.open_mode));
  img.le16(off + 10, static_cast<std::uint16_t>(h.file_type));
  img.u8(off + 16, h.update_flag);
  img.u8(off + 17, h.key_type);
  img.u8(off + 18, h.duplicates);
  img.le32(off + 20, static_cast<std::uint32_t>(h.active_count));
  img.le32(off + 24, h.deleted_head);
  img.le32(off + 28, h.logical_end);
  img.le32(off + 32, h.physical_end);
  img.le32(off + 40, h.root);
  img.le32(off + 44, 0);
  img.le16(off + 50, static_cast<std::uint16_t>(h.leaf_capacity));
  img.le16(off + 52, h.nonleaf_capacity);
  img.le16(off + 54, static_cast<std::uint16_t>(h.lmax));
  img.le16(off + 56, static_cast<std::uint16_t>(h.imax));
  img.le16(off + 58, static_cast<std::uint16_t>(h.key_length));
  img.le16(off + 60, static_cast<std::uint16_t>(h.members));
  img.le16(off + 62, static_cast<std::uint16_t>(h.member_number));
}

// Derives the stored geometry from the shape. For n = 512, k = 6 with duplicates this gives lmax
// 83, leaf capacity 492, imax 49 and non-leaf capacity 498, the node less its 14-byte header.
void set_key_fields(Hdr& h, const Shape& s, std::uint8_t key_type) {
  h.node_size = static_cast<std::uint16_t>(s.n);
  h.key_type = key_type;
  h.duplicates = s.dup ? 1 : 0;
  h.key_length = static_cast<std::int16_t>(s.k);
  h.lmax = static_cast<std::int16_t>(s.lmax());
  h.leaf_capacity = static_cast<std::int16_t>(s.leaf_capacity());
  h.imax = static_cast<std::int16_t>(s.imax());
  h.nonleaf_capacity = static_cast<std::uint16_t>(s.n - 14);
}

void write_node(Image& img, std::uint32_t pos, const NodeSpec& node, const Shape& s) {
  img.ensure(pos + s.n);
  // Clears the whole slot so that nothing written there earlier survives between the entries and
  // the high key.
  std::fill(img.bytes.begin() + pos, img.bytes.begin() + pos + s.n, 0);
  // Leaves of a duplicate tree store bare keys. With k = 6 their entries take 6 bytes, while
  // non-leaf entries take 10.
  const bool with_pointer = !node.leaf || !s.dup;
  const std::size_t esize = static_cast<std::size_t>(s.k) + (with_pointer ? 4 : 0);
  img.le32(pos + 0, node.right);
  img.le32(pos + 4, node.left);
  img.le16(pos + 8, static_cast<std::uint16_t>(node.entries.size()));
  img.le16(pos + 10, static_cast<std::uint16_t>(node.entries.size() * esize));
  img.u8(pos + 12, node.leaf ? 1 : 0);
  img.u8(pos + 13, node.member);
  std::size_t off = pos + 14;
  for (const auto& [ptr, key] : node.entries) {
    if (with_pointer) {
      img.le32(off, ptr);
      off += 4;
    }
    img.put(off, key);
    off += static_cast<std::size_t>(s.k);
  }
  if (node.leaf) {
    Key high = node.high.empty() ? key_bytes(s.k, 0xFF) : node.high;
    // The high key sits where the key of entry number lmax would be: for n = 512, k = 2, unique,
    // at 14 + 496 = 510, the last two bytes. A leaf with lmax entries therefore keeps its last key
    // only if the high key equals it, so a rightmost leaf, whose high key is all 0xFF, must hold
    // fewer.
    img.put(pos + 14 + static_cast<std::size_t>(s.leaf_capacity()), high);
  }
}

// Plans all levels in memory from the leaves up, then writes them, since sibling links and parent
// entries need positions that alloc() hands out first. Seven entries with per_leaf 3 and per_node
// 2 give 3 leaves, 2 nodes and a root. per_leaf must be at least 1 and per_node at least 2, or the
// loops would not end.
BuiltTree build_tree(Image& img, const Shape& s, std::uint8_t member,
                     const std::vector<std::pair<std::uint32_t, Key>>& entries, int per_leaf,
                     int per_node, const std::function<std::uint32_t()>& alloc) {
  BuiltTree t;
  struct Made {
    std::uint32_t pos;
    NodeSpec spec;
  };
  // Leaves: consecutive runs of entries; each leaf's high key is its last key,
  // the rightmost one's all 0xFF.
  std::vector<Made> level;
  // The level.empty() test lets an empty entry list still produce one leaf, which becomes the
  // root.
  for (std::size_t i = 0; i < entries.size() || level.empty();
       i += static_cast<std::size_t>(per_leaf)) {
    Made m{alloc(), {}};
    m.spec.leaf = true;
    m.spec.member = member;
    std::size_t end = std::min(entries.size(), i + static_cast<std::size_t>(per_leaf));
    for (std::size_t j = i; j < end; ++j) m.spec.entries.push_back(entries[j]);
    if (end > i) m.spec.high = entries[end - 1].second;
    level.push_back(std::move(m));
    if (entries.empty()) break;
  }
  level.back().spec.high.clear();
  for (std::size_t i = 0; i < level.size(); ++i) {
    if (i + 1 < level.size()) level[i].spec.right = level[i + 1].pos;
    if (i > 0) level[i].spec.left = level[i - 1].pos;
  }
  // The key a parent stores for a child is the highest key the child covers, so the last entry on
  // each non-leaf level is all 0xFF.
  auto high_of = [&](const NodeSpec& spec) {
    if (spec.leaf) return spec.high.empty() ? key_bytes(s.k, 0xFF) : spec.high;
    return spec.entries.back().second;
  };
  std::vector<std::vector<Made>> made{level};
  while (made.back().size() > 1) {
    // This reference points into made, so the new level is pushed only after its last use.
    const std::vector<Made>& below = made.back();
    std::vector<Made> up;
    for (std::size_t i = 0; i < below.size(); i += static_cast<std::size_t>(per_node)) {
      Made m{alloc(), {}};
      m.spec.leaf = false;
      m.spec.member = member;
      std::size_t end = std::min(below.size(), i + static_cast<std::size_t>(per_node));
      for (std::size_t j = i; j < end; ++j)
        m.spec.entries.emplace_back(below[j].pos, high_of(below[j].spec));
      up.push_back(std::move(m));
    }
    // Non-leaf nodes are linked to the right only; their left link stays 0.
    for (std::size_t i = 0; i + 1 < up.size(); ++i) up[i].spec.right = up[i + 1].pos;
    made.push_back(std::move(up));
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    std::vector<std::uint32_t> positions;
    for (const Made& m : *it) {
      write_node(img, m.pos, m.spec, s);
      positions.push_back(m.pos);
    }
    t.levels.push_back(std::move(positions));
  }
  t.root = t.levels.front().front();
  return t;
}

// Needs at least one shape. n is declared before shapes, so it is read before the vector is moved
// from. Key types not given become 0.
IndexFile::IndexFile(std::vector<Shape> tree_shapes, std::vector<std::uint8_t> types)
    : n(tree_shapes.front().n), shapes(std::move(tree_shapes)), key_types(std::move(types)) {
  key_types.resize(shapes.size(), 0);
  roots.assign(shapes.size(), 0);
  std::uint32_t hb = static_cast<std::uint32_t>(64 * shapes.size());
  // Rounds the headers up to whole nodes: 9 headers take 576 bytes, so with n = 512 the area is
  // 1024. This keeps the slots from alloc() on node boundaries.
  header_area = (hb + n - 1) / n * n;
  img.ensure(header_area);
  finish();
}

std::uint32_t IndexFile::alloc() {
  std::uint32_t pos = static_cast<std::uint32_t>(img.bytes.size());
  img.ensure(pos + n);
  return pos;
}

void IndexFile::finish() {
  const std::uint32_t end = static_cast<std::uint32_t>(img.bytes.size()) - 1;
  for (std::size_t m = 0; m < shapes.size(); ++m) {
    Hdr h;
    h.file_type = 1;
    set_key_fields(h, shapes[m], key_types[m]);
    h.root = roots[m];
    // Only the host header carries the member count, which excludes the host itself, and the real
    // end offsets. Member headers hold all-ones values there and their own number.
    if (m == 0) {
      h.members = static_cast<std::int16_t>(shapes.size() - 1);
      h.logical_end = end;
      h.physical_end = end;
    } else {
      h.extension_size = -1;
      h.open_mode = -1;
      h.logical_end = 0xFFFFFFFFu;
      h.physical_end = 0xFFFFFFFFu;
      h.members = -1;
      h.member_number = static_cast<std::int16_t>(m);
    }
    write_header(img, 64 * m, h);
  }
}

// Shorter records start at the first multiple of r that is at least 128: r = 50 gives 150. r must
// not be 0.
std::uint32_t first_record(std::uint16_t r) { return r >= 128 ? r : (128 + r - 1) / r * r; }

Image fixed_file(std::uint16_t r, const std::vector<Bytes>& records,
                 const std::vector<int>& deleted) {
  Image img;
  const std::uint32_t f = first_record(r);
  img.ensure(f);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Bytes rec = records[i];
    // Pads a short record with zeros and cuts a long one to r bytes.
    rec.resize(r, 0);
    img.put(f + i * r, rec);
  }
  // Chain: deleted[0] is the head; each links to the next.
  std::uint32_t head = 0;
  // Walks backwards so that each link target is already known. With r = 50 and deleted {2, 0},
  // record 0 at 150 gets link 0, the end of the chain, then record 2 at 250 links to 150 and
  // becomes the head. The mark and link overwrite the first 5 bytes, so r must be at least 5.
  for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
    std::uint32_t pos = f + static_cast<std::uint32_t>(*it) * r;
    img.u8(pos, 0xFF);
    img.le32(pos + 1, head);
    head = pos;
  }
  Hdr h;
  h.record_length = r;
  h.file_type = 0;
  // Deleted records are counted in records too, so the list must not name one twice.
  h.active_count = static_cast<std::int32_t>(records.size() - deleted.size());
  h.deleted_head = head;
  h.logical_end = static_cast<std::uint32_t>(f + records.size() * r - 1);
  h.physical_end = h.logical_end;
  write_header(img, 0, h);
  return img;
}

VariableFile::VariableFile(std::uint32_t node_size) : n(node_size) {
  img.ensure(n);
  finish();
}

// Appends a 6-byte block header and a zeroed body, and returns the position of the body, not of
// the block.
std::uint32_t VariableFile::add_block(std::uint16_t marker, std::uint16_t space,
                                      std::uint16_t length) {
  std::uint32_t at = static_cast<std::uint32_t>(img.bytes.size());
  img.ensure(at + 6 + space);
  img.le16(at, marker);
  img.le16(at + 2, space);
  img.le16(at + 4, length);
  return at + 6;
}

std::uint32_t VariableFile::add_record(const Bytes& data, std::uint16_t space) {
  std::uint32_t body = add_block(0xFAFA, space, static_cast<std::uint16_t>(data.size()));
  // The data must fit in space; a longer record would grow the image past its own block.
  img.put(body, data);
  return body;
}

std::uint32_t VariableFile::add_free(std::uint16_t space) { return add_block(0xFDFD, space, 0); }

// The node begins after the block header, so the first one in a fresh 512-byte file is at 518, not
// on a node boundary.
std::uint32_t VariableFile::add_node_block() {
  return add_block(0xFBFB, static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n));
}

BuiltTree VariableFile::index_free(std::vector<std::pair<std::uint16_t, std::uint32_t>> listed,
                                   int per_leaf, int per_node) {
  // Sorting by space and then position matches the byte order of the big-endian keys, as
  // build_tree expects sorted entries.
  std::sort(listed.begin(), listed.end());
  std::vector<std::pair<std::uint32_t, Key>> entries;
  for (const auto& [space, pos] : listed) entries.emplace_back(0, space_key(space, pos));
  Shape s{n, 6, true};
  BuiltTree t =
      build_tree(img, s, 0, entries, per_leaf, per_node, [this] { return add_node_block(); });
  // The header still holds the old root and ends until finish() runs.
  root = t.root;
  return t;
}

void VariableFile::finish() {
  Hdr h;
  h.file_type = 2;
  h.open_mode = 0x17;
  h.record_length = 0;
  Shape s{n, 6, true};
  set_key_fields(h, s, 0);
  h.duplicates = 1;
  h.root = root;
  h.logical_end = static_cast<std::uint32_t>(img.bytes.size()) - 1;
  h.physical_end = h.logical_end;
  write_header(img, 0, h);
}

// High byte first, so comparing bytes orders keys like numbers: 255 is 00 FF and sorts before 256,
// 01 00.
Key key_be16(std::uint16_t v) {
  return Key{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Key key_bytes(int k, std::uint8_t fill) { return Key(static_cast<std::size_t>(k), fill); }

Key space_key(std::uint16_t space, std::uint32_t pos) {
  Key k(6);
  qv::put_be16(k.data(), space);
  qv::put_be32(k.data() + 2, pos);
  return k;
}

// Keys 1 to 3 get pointers 1010, 1020 and 1030. Both bounds are included, and first > last gives
// an empty list.
std::vector<std::pair<std::uint32_t, Key>> numbered_keys(int first, int last) {
  std::vector<std::pair<std::uint32_t, Key>> out;
  for (int i = first; i <= last; ++i)
    out.emplace_back(static_cast<std::uint32_t>(1000 + i * 10),
                     key_be16(static_cast<std::uint16_t>(i)));
  return out;
}

std::string write_file(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps bytes that look like line ends from being translated on some platforms.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace qv::isam_fixture

/*
 * Checks the bytes of an ISAM file against the rules of its layout and reports breaches as
 * findings, reading the whole file into memory and leaving it unchanged. Control runs from run_cli
 * through inspect_file and inspect to an Inspector, whose run decodes the header and picks the
 * check by file type. Index trees and the space index of a variable data file share one walk:
 * walk_tree descends level by level, read_node decodes nodes, check_level and check_parents
 * compare neighbours and levels, and a NodeSpace says where nodes may lie. An owner table with one
 * number per node slot catches loops and shared nodes, and afterwards shows the orphans. So the
 * geometry comes before the walk, and orphans and space keys are judged after it.
 */
#include "tools/isam-inspect/inspector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "platform/byte_codec.h"

namespace qv::isam_inspect {

namespace {

// Header field offsets (64-byte header).
//   0 u16 marker            2 u16 node size        4 u16 record length
//   6 s16 extension size    8 s16 open mode       10 s16 file type
//  16 u8 update flag       17 u8 key type         18 u8 duplicates flag
//  20 s32 active count     24 u32 deleted head    28 u32 logical end
//  32 u32 physical end     40 u32 root            44 u32 written 0
//  50 s16 leaf capacity    52 u16 non-leaf cap.   54 s16 Lmax
//  56 s16 Imax             58 s16 key length      60 s16 members
//  62 s16 member number
constexpr std::uint16_t kMarker = 97;
constexpr int kMaxKeyLength = 64;
constexpr int kMaxMembers = 31;
constexpr int kMaxLevels = 10;
constexpr int kWalkLevelCap = 64;  // a walk stops here whatever the file says
// Expected in the logical end and physical end of a member header: the nodes of all trees share
// one run of slots, and the host's header alone gives its bounds.
constexpr std::uint32_t kNone32 = 0xFFFFFFFFu;

// Node header: 0 u32 right link, 4 u32 left link, 8 s16 entries,
// 10 u16 bytes used, 12 u8 leaf flag, 13 u8 member number.
constexpr std::uint32_t kNodeHeader = 14;

// Variable data file block header: u16 marker, u16 space, u16 length.
constexpr std::uint32_t kBlockHeader = 6;
constexpr std::uint16_t kRecordBlock = 0xFAFA;
constexpr std::uint16_t kFreeBlock = 0xFDFD;
constexpr std::uint16_t kNodeBlock = 0xFBFB;

// Shortens long keys in messages to 16 bytes and "...". A duplicate key of more than 16 bytes
// therefore doesn't show the whole record position that sits in its last 4 bytes.
std::string hex(const std::uint8_t* p, std::size_t n) {
  const std::size_t shown = std::min<std::size_t>(n, 16);
  std::string s = qv::hex_encode(p, shown);
  if (shown < n) s += "...";
  return s;
}

// Widening to 64 bits makes byte fields such as the leaf flag print as numbers. Fields that can be
// negative need snum, because num would turn -1 into 18446744073709551615.
std::string num(std::uint64_t v) { return std::to_string(v); }
std::string snum(std::int64_t v) { return std::to_string(v); }

// Tree shape derived from the key length, the duplicates flag and the node
// size; never taken from the stored geometry fields, which are checked
// against it instead.
struct Geometry {
  std::uint32_t node_size = 0;
  int key_length = 0;
  bool duplicates = false;
  int key_type = 0;     // 0 first byte first, 1 last byte first
  bool ordered = true;  // false: weight-table comparison, order not checkable
  // Key slots in a leaf, counting the one given up for the high key, so a leaf holds at most lmax
  // - 1 entries.
  int lmax = 0;
  // Also the offset of the high key from the start of the entry area, which is how read_node finds
  // it.
  int leaf_capacity = 0;
  // Entries that fit in a non-leaf node. No slot is set aside there, since the key of the last
  // entry serves as the high key.
  int imax = 0;
  int nonleaf_capacity = 0;
};

// Expects k of at least 1, as the divisions use it. A duplicates leaf stores bare keys, because
// the record position is part of the key: with n = 512 and k = 6 the area is 498 bytes, lmax is
// 83, and the high key starts at 6 * 82 = 492 and ends exactly at 498.
Geometry make_geometry(std::uint32_t n, int k, bool dup) {
  Geometry g;
  g.node_size = n;
  g.key_length = k;
  g.duplicates = dup;
  int area = static_cast<int>(n) - static_cast<int>(kNodeHeader);
  if (dup) {
    g.lmax = area / k;
    g.leaf_capacity = k * (g.lmax - 1);
  } else {
    // A unique leaf stores a 4-byte pointer before each key, and the high key takes the key part
    // of the last slot. With n = 512 and k = 10, lmax is 498 / 14 = 35 and the high key starts at
    // 35 * 14 - 10 = 480, while the 34 usable entries end at 476.
    g.lmax = area / (k + 4);
    g.leaf_capacity = g.lmax * (k + 4) - k;
  }
  g.imax = area / (k + 4);
  g.nonleaf_capacity = area;
  return g;
}

// Bytes compare as unsigned values from the significant end. The keys 00 02 and 01 01 order
// differently by type: type 0 puts 00 02 first, and type 1 puts it last because 02 is above 01.
int compare_keys(const std::uint8_t* a, const std::uint8_t* b, const Geometry& g) {
  int k = g.key_length;
  if (g.key_type == 1) {
    for (int i = k - 1; i >= 0; --i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  for (int i = 0; i < k; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A key of 0xFF bytes is the largest under both byte orders, so the test for the rightmost high
// key doesn't need the key type.
bool all_ff(const std::uint8_t* p, int k) {
  for (int i = 0; i < k; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// One slot of a node. The key is a view into the file's bytes, not a copy, so entries are valid
// only while those bytes are. In a duplicates leaf pointer stays 0 and the position is read from
// the key.
struct Entry {
  std::uint32_t pointer = 0;  // child, or record position of a unique leaf
  const std::uint8_t* key = nullptr;
};

// A decoded node. The header fields keep what the file says even when it is wrong, while entries
// holds just as many slots as can lie inside the node.
struct Node {
  std::uint32_t pos = 0;
  // Next node on the same level; 0 ends the level.
  std::uint32_t right = 0;
  // Previous leaf, 0 for the leftmost one. Non-leaf nodes are expected to hold 0 here.
  std::uint32_t left = 0;
  std::int16_t count = 0;
  std::uint16_t used = 0;
  std::uint8_t leaf = 0;
  // Number of the tree the node says it belongs to: 0 for the host, otherwise the member.
  std::uint8_t member = 0;
  const std::uint8_t* high = nullptr;  // leaf high key, or key of the last entry
  std::vector<Entry> entries;
};

// Where the nodes of a file may lie: a node slot index for a position, or -1
// with the reason.
class NodeSpace {
 public:
  virtual ~NodeSpace() = default;
  // The reason begins with a comma, because walk_tree appends it to a phrase such as "right link
  // of node 512 names 700". A returned slot must be below slots(), as it indexes the owner table
  // without another check.
  virtual long slot_of(std::uint32_t pos, std::string& why) const = 0;
  virtual std::size_t slots() const = 0;
};

// One block of a variable data file. Links and space keys name a block by body, the position just
// after its 6-byte header, and not by the position of the header.
struct Block {
  std::uint32_t body = 0;
  std::uint16_t marker = 0;
  std::uint16_t space = 0;
  std::uint16_t length = 0;
};

// Serves one inspection. It keeps a view of the file and references to the options and the report,
// so the caller must keep all three alive until run returns.
class Inspector {
 public:
  Inspector(std::span<const std::uint8_t> file, const Options& options, Report& report)
      : file_(file), options_(options), report_(report) {}

  void run();

 private:
  void add(Severity s, Check c, std::uint32_t pos, int tree, std::string text);
  void violation(Check c, std::uint32_t pos, int tree, std::string text) {
    add(Severity::violation, c, pos, tree, std::move(text));
  }
  void warning(Check c, std::uint32_t pos, int tree, std::string text) {
    add(Severity::warning, c, pos, tree, std::move(text));
  }
  // Compares by subtraction so that a huge pos cannot wrap the sum. In a file of 1000 bytes, pos
  // 990 with n 20 passes the first test and fails the second, since just 10 bytes remain.
  bool in_file(std::uint64_t pos, std::uint64_t n) const {
    return pos <= file_.size() && n <= file_.size() - pos;
  }
  // A range that isn't wholly in the file gives an empty reader, so callers can read their fields
  // first and test ok() once at the end.
  qv::ByteReader reader(std::uint64_t pos, std::uint64_t n) const {
    if (!in_file(pos, n)) return qv::ByteReader(nullptr, 0);
    return qv::ByteReader(file_.data() + pos, static_cast<std::size_t>(n));
  }

  void expect_field(int tree, const char* name, std::int64_t stored, std::int64_t wanted,
                    std::uint32_t header_pos);
  // A false result means the tree must not be walked. A bad key length returns before g is filled;
  // the later refusals fill g and compare the stored geometry first, so one run reports as much as
  // it can.
  bool check_key_fields(const Header& h, int tree, std::uint32_t node_size, Geometry& g);
  void check_file_size(const Header& h);
  void check_fixed(const Header& h);
  void check_index(const Header& h);
  void check_variable(const Header& h);

  // Reports what is wrong in the node but returns false only when its bytes are not in the file.
  // After true, entries and high can be used without further bounds checks.
  bool read_node(const Geometry& g, std::uint32_t pos, bool leaf_level, Node& node, int tree);
  void walk_tree(const Geometry& g, std::uint32_t root, int tree, const NodeSpace& space,
                 std::vector<int>& owner, TreeSummary& summary, std::vector<Entry>& leaf_entries);
  void check_level(const Geometry& g, const std::vector<Node>& level, bool leaf, int tree);
  void check_parents(const Geometry& g, const std::vector<Node>& parents,
                     const std::vector<Node>& children, int tree);

  std::span<const std::uint8_t> file_;
  const Options& options_;
  Report& report_;
};

// The totals are raised before the cap is tested, so the result stays right when findings are
// dropped. With max_findings of 2 and five violations, violation_count is 5, two findings are
// stored and dropped_findings is 3.
void Inspector::add(Severity s, Check c, std::uint32_t pos, int tree, std::string text) {
  if (s == Severity::violation)
    ++report_.violation_count;
  else
    ++report_.warning_count;
  if (report_.findings.size() >= options_.max_findings) {
    ++report_.dropped_findings;
    return;
  }
  report_.findings.push_back(Finding{s, c, pos, tree, std::move(text)});
}

// Both values arrive as 64-bit signed numbers, so signed and unsigned fields compare by value: an
// expected kNone32 is 4294967295 here, not -1.
void Inspector::expect_field(int tree, const char* name, std::int64_t stored, std::int64_t wanted,
                             std::uint32_t header_pos) {
  if (stored == wanted) return;
  violation(Check::header_field, header_pos, tree,
            std::string(name) + " is " + snum(stored) + ", expected " + snum(wanted));
}

void Inspector::run() {
  report_.file_size = file_.size();
  Header h;
  if (!decode_header(file_, h)) {
    violation(Check::file_too_short, 0, -1,
              "file has " + num(file_.size()) + " bytes, fewer than a 64-byte header");
    return;
  }
  // The report gets a copy while the checks go on with the local h. They couldn't take a reference
  // into report_.headers, because check_index appends to that vector and may move its elements.
  report_.headers.push_back(h);
  // A wrong marker or update flag is reported without stopping, so a file that would be refused at
  // open still gets its structure checked.
  if (h.marker != kMarker)
    violation(Check::header_marker, 0, 0, "marker is " + num(h.marker) + ", expected 97");
  if (h.update_flag == 99)
    violation(Check::header_update_flag, 0, 0, "update flag is 99 (refused at open, CT-15)");
  else if (h.update_flag != 0)
    violation(Check::header_update_flag, 0, 0,
              "update flag is " + num(h.update_flag) + " (refused at open, CT-14)");
  switch (h.file_type) {
    case 0:
      report_.kind = FileKind::fixed_data;
      check_fixed(h);
      break;
    case 1:
      report_.kind = FileKind::index;
      check_index(h);
      break;
    case 2:
      report_.kind = FileKind::variable_data;
      check_variable(h);
      break;
    default:
      violation(Check::header_file_type, 0, 0,
                "file type is " + snum(h.file_type) + ", expected 0, 1 or 2");
  }
}

void Inspector::check_file_size(const Header& h) {
  // Physical end is the position of the last byte, not a size: 1023 asks for 1024 bytes. The sum
  // is made in 64 bits because 0xFFFFFFFF plus 1 would wrap to 0.
  std::uint64_t want = static_cast<std::uint64_t>(h.physical_end) + 1;
  if (file_.size() < want)
    warning(Check::file_size, 0, 0,
            "file has " + num(file_.size()) + " bytes, physical end asks for " + num(want));
  else if (file_.size() > want)
    warning(Check::file_size, 0, 0,
            "file has " + num(file_.size()) + " bytes, more than the physical end's " + num(want));
}

// --- fixed data files -------------------------------------------------------

void Inspector::check_fixed(const Header& h) {
  expect_field(0, "node size", h.node_size, 0, 0);
  expect_field(0, "key type", h.key_type, 0, 0);
  expect_field(0, "duplicates flag", h.duplicates, 1, 0);
  expect_field(0, "root", h.root, 0, 0);
  expect_field(0, "offset 44", h.reserved44, 0, 0);
  expect_field(0, "leaf capacity", h.leaf_capacity, 0, 0);
  expect_field(0, "non-leaf capacity", h.nonleaf_capacity, 0, 0);
  expect_field(0, "Lmax", h.lmax, 0, 0);
  expect_field(0, "Imax", h.imax, 0, 0);
  expect_field(0, "key length", h.key_length, 0, 0);
  expect_field(0, "members", h.members, 0, 0);
  expect_field(0, "member number", h.member_number, 0, 0);
  const std::uint32_t r = h.record_length;
  // A deleted record holds a mark byte and a 4-byte link, so 5 bytes is the least a record can
  // have. Returning here also keeps a length of 0 out of the divisions below.
  if (r < 5) {
    violation(Check::header_field, 0, 0, "record length " + num(r) + " is below 5");
    return;
  }
  // The first record starts at the lowest multiple of the record length that is not below 128.
  // Length 50 gives (177 / 50) * 50 = 150, length 200 gives 200.
  const std::uint32_t first = r >= 128 ? r : ((128 + r - 1) / r) * r;
  // A file without records has its logical end at first - 1 and passes. A lower end would make the
  // unsigned subtraction below wrap to a huge span.
  if (static_cast<std::uint64_t>(h.logical_end) + 1 < first) {
    violation(Check::header_ends, 0, 0,
              "logical end " + num(h.logical_end) + " is before the first record at " + num(first) +
                  " minus 1");
    return;
  }
  // With length 50 and logical end 349 the span is 350 - 150 = 200 bytes, which makes 4 record
  // slots.
  std::uint64_t span = static_cast<std::uint64_t>(h.logical_end) + 1 - first;
  if (span % r != 0)
    violation(Check::header_ends, 0, 0,
              "logical end " + num(h.logical_end) + " does not end a record of length " + num(r) +
                  " (first record at " + num(first) + ")");
  if (h.physical_end < h.logical_end)
    violation(
        Check::header_ends, 0, 0,
        "physical end " + num(h.physical_end) + " is below the logical end " + num(h.logical_end));
  check_file_size(h);
  const std::uint64_t slots = span / r;
  report_.record_slots = slots;

  // The deleted chain: every link must be a record slot inside the logical
  // end, in the file's bytes, marked 0xFF, and met only once.
  std::unordered_set<std::uint32_t> seen;
  std::uint32_t pos = h.deleted_head;
  std::uint32_t from = 0;  // 0: the header
  std::uint64_t deleted = 0;
  while (pos != 0) {
    std::string where = from ? "link of deleted record " + num(from) : std::string("chain head");
    // The order of the tests matters: pos - first is unsigned and means something only once pos is
    // known not to be below first. The last sum is made in 64 bits so that a position near 4 GB
    // doesn't wrap.
    if (pos < first || (pos - first) % r != 0 ||
        static_cast<std::uint64_t>(pos) + r - 1 > h.logical_end) {
      violation(Check::deleted_chain, pos, -1,
                where + " names " + num(pos) + ", which is not a record position");
      break;
    }
    // Stops a chain that links back to a record already met, which would otherwise be followed
    // forever.
    if (!seen.insert(pos).second) {
      violation(Check::deleted_chain, pos, -1, where + " loops back to record " + num(pos));
      break;
    }
    qv::ByteReader rec = reader(pos, 5);
    std::uint8_t mark = rec.u8();
    std::uint32_t next = rec.le32();
    if (!rec.ok()) {
      violation(Check::deleted_chain, pos, -1,
                "deleted record " + num(pos) + " lies beyond the file's bytes");
      break;
    }
    // The record counts as deleted even with a wrong mark, since being on the chain is what takes
    // it out of use. The walk goes on through its link.
    ++deleted;
    if (mark != 0xFF)
      violation(Check::deleted_chain, pos, -1,
                "record " + num(pos) + " on the deleted chain has first byte " + num(mark) +
                    ", not 0xFF");
    from = pos;
    pos = next;
  }
  report_.deleted_records = deleted;
  // Ten slots with three records on the chain leave 7 live ones. If the chain was cut short above,
  // deleted holds just the records met so far, and the active count may then be reported as well.
  // The difference is signed so that it compares directly with the stored count.
  std::int64_t live = static_cast<std::int64_t>(slots) - static_cast<std::int64_t>(deleted);
  if (h.active_count != live)
    violation(Check::record_count, 0, -1,
              "active record count is " + snum(h.active_count) + ", but " + num(slots) +
                  " record slots less " + num(deleted) + " deleted leave " + snum(live));
}

// --- key fields shared by index trees and the space index -------------------

bool Inspector::check_key_fields(const Header& h, int tree, std::uint32_t node_size, Geometry& g) {
  // The header of member m starts at m times the header size. The host and the space index are
  // tree 0 and use the header at 0.
  const std::uint32_t hp = static_cast<std::uint32_t>(tree > 0 ? tree * kHeaderSize : 0);
  int k = h.key_length;
  bool dup = h.duplicates == 1;
  if (k < 1 || k > kMaxKeyLength) {
    violation(Check::header_key_length, hp, tree, "key length " + snum(k) + " is outside 1 to 64");
    return false;
  }
  // The last 4 bytes of a duplicate key are its record position, which keeps equal user keys
  // distinct. A shorter key would make the reads at key + k - 4 start before the key.
  if (dup && k < 4) {
    violation(Check::header_key_length, hp, tree,
              "key length " + snum(k) + " cannot hold the 4-byte position of a duplicate key");
    return false;
  }
  bool usable = true;
  std::uint8_t kt = h.key_type;
  std::uint8_t rest = kt & static_cast<std::uint8_t>(~0x10);
  bool ordered = true;
  // The types that pass are 0, 1, 0x10 and 0x11. Setting 0x10 aside leaves rest as the byte order,
  // so 0x11 compares like 1, and 0x10 by itself turns the order checks off.
  if ((kt & 0x0C) != 0 || rest > 1) {
    violation(Check::header_key_type, hp, tree,
              "key type " + num(kt) + " is refused (compressed or unknown)");
    usable = false;
  } else if ((kt & 0x10) != 0 && rest == 0) {
    warning(Check::header_key_type, hp, tree,
            "key type 0x10 compares through a weight table; key order is not checked");
    ordered = false;
  }
  g = make_geometry(node_size, k, dup);
  g.key_type = rest;
  g.ordered = ordered;
  expect_field(tree, "leaf capacity", h.leaf_capacity, g.leaf_capacity, hp);
  expect_field(tree, "non-leaf capacity", h.nonleaf_capacity, g.nonleaf_capacity, hp);
  expect_field(tree, "Lmax", h.lmax, g.lmax, hp);
  expect_field(tree, "Imax", h.imax, g.imax, hp);
  if (g.imax < 3) {
    violation(Check::header_field, hp, tree,
              "only " + snum(g.imax) + " entries fit in a non-leaf node (at least 3 needed)");
    usable = false;
  }
  if (g.lmax < 2) {
    violation(Check::header_field, hp, tree, "a leaf cannot hold a single entry");
    usable = false;
  }
  return usable;
}

// --- tree walking -------------------------------------------------------------

bool Inspector::read_node(const Geometry& g, std::uint32_t pos, bool leaf_level, Node& node,
                          int tree) {
  // All header fields are read before the test of ok(). The entry area needs no test of its own,
  // because the reader was asked for the whole node and not just its header.
  qv::ByteReader r = reader(pos, g.node_size);
  node = Node{};
  node.pos = pos;
  node.right = r.le32();
  node.left = r.le32();
  node.count = static_cast<std::int16_t>(r.le16());
  node.used = r.le16();
  node.leaf = r.u8();
  node.member = r.u8();
  if (!r.ok()) {
    violation(Check::node_position, pos, tree, "node " + num(pos) + " is not in the file's bytes");
    return false;
  }
  // The walk goes by links, not by the stored member number, so a mismatch is reported and the
  // node is still used as part of this tree.
  if (node.member != tree)
    violation(Check::node_member, pos, tree,
              "node " + num(pos) + " carries member number " + num(node.member));
  if (node.leaf > 1)
    violation(Check::node_header, pos, tree,
              "node " + num(pos) + " has leaf flag " + num(node.leaf));
  else if ((node.leaf == 1) != leaf_level)
    violation(Check::node_header, pos, tree,
              "node " + num(pos) +
                  (leaf_level ? " is not a leaf but lies on the leaf level"
                              : " is a leaf but lies on a non-leaf level"));
  if (!leaf_level && node.left != 0)
    violation(Check::node_header, pos, tree,
              "non-leaf node " + num(pos) + " has left link " + num(node.left));

  // Just the leaves of a duplicates tree lack the pointer. With 6-byte keys their entries are 6
  // bytes long, and those of the non-leaf nodes above them are 10.
  const bool with_pointer = !leaf_level || !g.duplicates;
  const int entry_size = g.key_length + (with_pointer ? 4 : 0);
  const int max_entries = leaf_level ? g.lmax - 1 : g.imax;
  int n = node.count;
  // The count comes from the file and would steer the loop below out of the node. In a duplicates
  // leaf of 512 bytes with 6-byte keys a count of 200 is cut to 82, whose last key ends at 492,
  // where the high key begins.
  if (n < 0 || n > max_entries) {
    violation(Check::entry_count, pos, tree,
              "node " + num(pos) + " has " + snum(n) + " entries, room for " + snum(max_entries));
    n = std::clamp(n, 0, max_entries);
  } else if (node.used != n * entry_size) {
    // Three entries of 14 bytes must show 42 bytes in use. This is compared only when the count is
    // in range, so that one bad count doesn't raise two findings.
    violation(Check::entry_count, pos, tree,
              "node " + num(pos) + " has " + snum(n) + " entries of " + snum(entry_size) +
                  " bytes but " + num(node.used) + " bytes in use");
  }
  if (!leaf_level && node.count == 0)
    violation(Check::entry_count, pos, tree, "non-leaf node " + num(pos) + " has no entries");
  // The entry area lies inside the node: max_entries * entry_size never
  // exceeds the capacity, and the leaf's high-key slot ends within N.
  const std::uint8_t* area = file_.data() + pos + kNodeHeader;
  node.entries.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* e = area + static_cast<std::size_t>(i) * entry_size;
    Entry entry;
    if (with_pointer) {
      entry.pointer = qv::get_le32(e);
      entry.key = e + 4;
    } else {
      entry.key = e;
    }
    node.entries.push_back(entry);
  }
  // A leaf has a high key even when it is empty, so an empty leaf still takes part in the checks
  // between nodes. An empty non-leaf node has none, and users of high must expect null.
  if (leaf_level)
    node.high = area + g.leaf_capacity;
  else
    node.high = node.entries.empty() ? nullptr : node.entries.back().key;
  return true;
}

// Takes the nodes of one level from left to right. The previous key and high key carry over from
// node to node, so order is checked across node borders too. An equal key counts as out of order.
void Inspector::check_level(const Geometry& g, const std::vector<Node>& level, bool leaf,
                            int tree) {
  const int k = g.key_length;
  const std::uint8_t* prev_key = nullptr;
  const std::uint8_t* prev_high = nullptr;
  std::uint32_t prev_pos = 0;
  for (const Node& node : level) {
    // prev_pos starts at 0, so the leftmost leaf must have left link 0. Non-leaf links are left to
    // read_node, which expects 0 in each.
    if (leaf && node.left != prev_pos)
      violation(Check::left_link, node.pos, tree,
                "leaf " + num(node.pos) + " has left link " + num(node.left) +
                    ", but the previous leaf is " + num(prev_pos));
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
      const Entry& e = node.entries[i];
      // The second test catches what the first lets through: if the node before ends with key 10
      // but has high key 20, an entry 15 is above the last key and still belongs to that node.
      if (g.ordered && prev_key && compare_keys(e.key, prev_key, g) <= 0)
        violation(Check::key_order, node.pos, tree,
                  "entry " + num(i + 1) + " of node " + num(node.pos) + " (" + hex(e.key, k) +
                      ") is not above the key before it (" + hex(prev_key, k) + ")");
      else if (g.ordered && prev_high && compare_keys(e.key, prev_high, g) <= 0)
        violation(Check::key_order, node.pos, tree,
                  "entry " + num(i + 1) + " of node " + num(node.pos) + " (" + hex(e.key, k) +
                      ") is not above the previous node's high key");
      if (leaf && g.ordered && compare_keys(e.key, node.high, g) > 0)
        violation(Check::high_key, node.pos, tree,
                  "entry " + num(i + 1) + " of leaf " + num(node.pos) + " (" + hex(e.key, k) +
                      ") is above the leaf's high key (" + hex(node.high, k) + ")");
      if (leaf) {
        // A duplicates leaf has the record position big-endian in the last 4 bytes of the key,
        // whereas pointers are stored little-endian.
        std::uint32_t rec = g.duplicates ? qv::get_be32(e.key + k - 4) : e.pointer;
        if (rec == 0)
          violation(
              Check::record_position, node.pos, tree,
              "entry " + num(i + 1) + " of leaf " + num(node.pos) + " refers to record position 0");
      } else if (e.pointer == 0) {
        violation(Check::child_link, node.pos, tree,
                  "entry " + num(i + 1) + " of node " + num(node.pos) + " has child 0");
      }
      prev_key = e.key;
    }
    if (node.high) {
      // Runs after the entries, because until then prev_high must still describe the node to the
      // left.
      if (g.ordered && prev_high && compare_keys(node.high, prev_high, g) <= 0)
        violation(Check::high_key, node.pos, tree,
                  "high key of node " + num(node.pos) + " (" + hex(node.high, k) +
                      ") is not above the previous node's (" + hex(prev_high, k) + ")");
      prev_high = node.high;
    }
    prev_pos = node.pos;
  }
  // The rightmost node must take in keys larger than those stored so far, so its high key is the
  // largest possible one. This holds on each level and is tested for unordered key types too.
  if (!level.empty() && level.back().high && !all_ff(level.back().high, k))
    violation(Check::high_key, level.back().pos, tree,
              "rightmost node " + num(level.back().pos) + " has high key " +
                  hex(level.back().high, k) + ", not all 0xFF");
}

// Every parent entry {child, key} names a node of the level below, in level
// order, starting with its leftmost node; the nodes from one child up to the
// next form that entry's subtree, and the last of them carries the entry's key
// as its high key. Nodes between a child and the next one are the right halves
// of splits whose parent entry was not yet added, which the layout allows.
void Inspector::check_parents(const Geometry& g, const std::vector<Node>& parents,
                              const std::vector<Node>& children, int tree) {
  const int k = g.key_length;
  // Maps a node's position to its place in the level. Positions are distinct, because walk_tree
  // stops a level at a node already reached.
  std::unordered_map<std::uint32_t, std::size_t> index;
  for (std::size_t i = 0; i < children.size(); ++i) index.emplace(children[i].pos, i);
  long last = -1;
  const std::uint8_t* last_key = nullptr;
  std::uint32_t last_parent = 0;
  // Takes a level of nodes A, B, C, D whose parent entries name A, C and D. The entry naming C
  // closes the subtree of A with end = 2, so B, at index 1, must have the key of the entry for A
  // as its high key. Before the first child there is nothing to close.
  auto close_subtree = [&](std::size_t end) {
    // end: index of the next child (or the level size); the subtree's last
    // node is end - 1.
    if (last < 0 || !last_key) return;
    const Node& tail = children[end - 1];
    // Equality doesn't depend on byte order, so memcmp serves key types that compare_keys can't
    // order.
    if (!tail.high || std::memcmp(tail.high, last_key, static_cast<std::size_t>(k)) != 0)
      violation(Check::child_link, tail.pos, tree,
                "node " + num(tail.pos) + " ends the subtree of an entry of node " +
                    num(last_parent) + " with key " + hex(last_key, k) + ", but its high key is " +
                    (tail.high ? hex(tail.high, k) : "missing"));
  };
  for (const Node& p : parents) {
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      const Entry& e = p.entries[i];
      if (e.pointer == 0) continue;  // reported by check_level
      auto it = index.find(e.pointer);
      if (it == index.end()) {
        violation(Check::child_link, p.pos, tree,
                  "entry " + num(i + 1) + " of node " + num(p.pos) + " names " + num(e.pointer) +
                      ", which is not on the level below");
        continue;
      }
      long at = static_cast<long>(it->second);
      // Children must appear from left to right without repeats. A skipped entry leaves last and
      // last_key alone, so the next valid one is compared with the last valid one.
      if (at <= last) {
        violation(Check::child_link, p.pos, tree,
                  "entry " + num(i + 1) + " of node " + num(p.pos) + " names " + num(e.pointer) +
                      ", which is not right of the previous child");
        continue;
      }
      if (last < 0 && at != 0)
        violation(Check::child_link, p.pos, tree,
                  "the first child " + num(e.pointer) + " is not the leftmost node of its level");
      // Must come before the three assignments below, because it judges the previous entry's
      // subtree with the previous key and parent.
      close_subtree(static_cast<std::size_t>(at));
      last = at;
      last_key = e.key;
      last_parent = p.pos;
    }
  }
  // The last entry has no next child, so its subtree reaches to the end of the level.
  close_subtree(children.size());
}

// Reads a level by its right links, checks it, compares it with the level above and goes down
// through the leftmost child. owner must have space.slots() elements and is shared by the trees of
// a file; root 0 is an empty tree without findings. Entries put into leaf_entries point into the
// file's bytes.
void Inspector::walk_tree(const Geometry& g, std::uint32_t root, int tree, const NodeSpace& space,
                          std::vector<int>& owner, TreeSummary& summary,
                          std::vector<Entry>& leaf_entries) {
  summary.member = tree;
  summary.root = root;
  if (root == 0) return;
  std::vector<std::vector<Node>> levels;
  std::uint32_t start = root;
  bool leaf_level = false;
  for (int depth = 0; depth < kWalkLevelCap && start != 0; ++depth) {
    // Levels 0 to 9 have been read by now, so an eleventh is reported and not read.
    if (depth == kMaxLevels) {
      violation(Check::tree_depth, start, tree, "tree has more than 10 levels");
      break;
    }
    // The level's kind comes from its first node.
    std::string why;
    long first_slot = space.slot_of(start, why);
    if (first_slot < 0) {
      violation(depth == 0 ? Check::node_position : Check::child_link, start, tree,
                (depth == 0 ? "root " : "first child ") + num(start) + why);
      break;
    }
    {
      // The leaf flag is at offset 12 of the node header. It has to be known before read_node
      // runs, since the entry size and the room for entries depend on the level's kind.
      qv::ByteReader r = reader(start + 12, 1);
      leaf_level = r.u8() == 1;
    }
    std::vector<Node> level;
    std::uint32_t pos = start;
    std::uint32_t from = 0;
    while (pos != 0) {
      long slot = space.slot_of(pos, why);
      if (slot < 0) {
        violation(Check::level_link, from, tree,
                  "right link of node " + num(from) + " names " + num(pos) + why);
        break;
      }
      // Each pass claims a fresh slot or leaves the loop, so a walk over looping links must end. A
      // slot held by this tree means a loop, also when a child link leads back up; a slot held by
      // another tree means a shared node.
      if (owner[static_cast<std::size_t>(slot)] >= 0) {
        int other = owner[static_cast<std::size_t>(slot)];
        violation(other == tree ? Check::level_link : Check::node_shared, pos, tree,
                  "node " + num(pos) + " is reached again" +
                      (other == tree ? std::string(" (the links loop)")
                                     : " (it belongs to tree " + snum(other) + ")"));
        break;
      }
      // Claimed before the node is read, so a node that was reached but can't be read isn't
      // reported as an orphan too.
      owner[static_cast<std::size_t>(slot)] = tree;
      Node node;
      if (!read_node(g, pos, leaf_level, node, tree)) break;
      from = pos;
      pos = node.right;
      level.push_back(std::move(node));
    }
    if (level.empty()) break;
    if (depth == 0 && level.size() > 1)
      warning(
          Check::unfinished_split, root, tree,
          "root level has " + num(level.size()) + " nodes: a root split did not make its new root");
    check_level(g, level, leaf_level, tree);
    summary.level_nodes.push_back(static_cast<std::uint32_t>(level.size()));
    // levels.back() is still the level above, because the current one is added further down.
    if (!levels.empty()) check_parents(g, levels.back(), level, tree);
    // Left at 0 when the first node names no child, which ends the outer loop and leads to the
    // finding about the missing leaf level.
    start = 0;
    if (!leaf_level) {
      const Node& first = level.front();
      if (!first.entries.empty()) start = first.entries.front().pointer;
      if (start == 0)
        violation(Check::child_link, first.pos, tree,
                  "leftmost node " + num(first.pos) + " of a non-leaf level names no child");
    }
    levels.push_back(std::move(level));
    if (leaf_level) break;
  }
  // When the descent stops above the leaves, the levels read so far stay in the summary, but keys
  // remains 0 and leaf_entries gets nothing.
  if (levels.empty() || !leaf_level) {
    if (!levels.empty())
      violation(Check::child_link, root, tree, "the descent from the root reaches no leaf level");
    return;
  }
  for (const Node& leaf : levels.back()) {
    if (leaf.entries.empty()) ++summary.empty_leaves;
    summary.keys += leaf.entries.size();
    for (const Entry& e : leaf.entries) {
      leaf_entries.push_back(e);
      if (options_.collect_keys) {
        KeyEntry ke;
        // Copied, unlike the entries, because the report outlives the file's bytes.
        ke.key.assign(e.key, e.key + g.key_length);
        ke.position = g.duplicates ? qv::get_be32(e.key + g.key_length - 4) : e.pointer;
        summary.key_list.push_back(std::move(ke));
      }
    }
  }
}

// --- index files --------------------------------------------------------------

class IndexNodes : public NodeSpace {
 public:
  // The node size must not be 0 and the header area must be a multiple of it; check_index sees to
  // both before it builds this.
  IndexNodes(std::uint32_t header_area, std::uint32_t node_size, std::uint64_t logical_end,
             std::uint64_t file_size)
      : h_(header_area), n_(node_size), end_(logical_end), file_size_(file_size) {
    // Counts just the whole nodes that lie below the logical end and in the file, so a slot index
    // stands for bytes that can be read.
    std::uint64_t limit = std::min<std::uint64_t>(end_ + 1, file_size_);
    count_ = limit > h_ ? static_cast<std::size_t>((limit - h_) / n_) : 0;
  }
  long slot_of(std::uint32_t pos, std::string& why) const override {
    if (pos < h_) {
      why = ", which lies in the header area";
      return -1;
    }
    if ((pos - h_) % n_ != 0) {
      why = ", which is not on a node boundary";
      return -1;
    }
    // A node must lie wholly below the logical end, so its last byte is tested. This comes before
    // the slot test, so that a node past the end isn't described as missing bytes.
    if (static_cast<std::uint64_t>(pos) + n_ - 1 > end_) {
      why = ", which lies beyond the logical end";
      return -1;
    }
    std::size_t slot = (pos - h_) / n_;
    if (slot >= count_) {
      why = ", which is not in the file's bytes";
      return -1;
    }
    return static_cast<long>(slot);
  }
  std::size_t slots() const override { return count_; }

 private:
  std::uint32_t h_, n_;
  std::uint64_t end_, file_size_;
  std::size_t count_ = 0;
};

bool usable_node_size(std::uint32_t n) { return n >= 128 && n % 128 == 0; }

// Header findings are collected even when the node size rules out a walk. The host header is tree
// 0, and the headers of the members follow it directly.
void Inspector::check_index(const Header& h) {
  const std::uint32_t n = h.node_size;
  bool walkable = true;
  if (!usable_node_size(n)) {
    violation(Check::header_node_size, 0, 0,
              "node size " + num(n) + " is not a non-zero multiple of 128");
    walkable = false;
  }
  int members = h.members;
  // An impossible count is treated as 0, so that the host's tree is still checked and no member
  // headers are looked for.
  if (members < 0 || members > kMaxMembers) {
    violation(Check::header_members, 0, 0, "member count " + snum(members) + " is outside 0 to 31");
    members = 0;
  }
  if (h.member_number != 0)
    violation(Check::header_members, 0, 0, "host carries member number " + snum(h.member_number));
  expect_field(0, "offset 44", h.reserved44, 0, 0);
  expect_field(0, "active record count", h.active_count, 0, 0);

  std::vector<Header> hs{h};
  for (int m = 1; m <= members; ++m) {
    Header mh;
    // subspan needs an offset inside the file, so it is capped at the file size. A header that is
    // missing then shows up as a failed decode.
    if (!decode_header(file_.subspan(std::min<std::size_t>(file_.size(), m * kHeaderSize)), mh)) {
      violation(Check::file_too_short, static_cast<std::uint32_t>(m * kHeaderSize), m,
                "header of member " + snum(m) + " is not in the file");
      // Cut to the members whose headers were read, because the loop over the trees indexes hs
      // with this count.
      members = m - 1;
      break;
    }
    hs.push_back(mh);
    report_.headers.push_back(mh);
    const std::uint32_t hp = static_cast<std::uint32_t>(m * kHeaderSize);
    if (mh.marker != kMarker)
      violation(Check::header_marker, hp, m, "marker is " + num(mh.marker) + ", expected 97");
    expect_field(m, "node size", mh.node_size, n, hp);
    expect_field(m, "extension size", mh.extension_size, -1, hp);
    expect_field(m, "open mode", mh.open_mode, -1, hp);
    if (mh.file_type != 1)
      violation(Check::header_file_type, hp, m,
                "member file type is " + snum(mh.file_type) + ", expected 1");
    if (mh.update_flag != 0)
      violation(Check::header_update_flag, hp, m, "update flag is " + num(mh.update_flag));
    expect_field(m, "active record count", mh.active_count, 0, hp);
    expect_field(m, "logical end", mh.logical_end, kNone32, hp);
    expect_field(m, "physical end", mh.physical_end, kNone32, hp);
    expect_field(m, "offset 44", mh.reserved44, 0, hp);
    if (mh.members != -1)
      violation(Check::header_members, hp, m,
                "member header has member count " + snum(mh.members) + ", expected -1");
    if (mh.member_number != m)
      violation(Check::header_members, hp, m,
                "member header " + snum(m) + " carries member number " + snum(mh.member_number));
  }
  if (!walkable) return;

  const std::uint64_t headers_bytes = kHeaderSize * static_cast<std::uint64_t>(members + 1);
  // Nodes start at the first node boundary after the headers. Three members make 4 headers or 256
  // bytes: with node size 512 the area is 512 bytes, with 128 it is 256.
  const std::uint32_t area = static_cast<std::uint32_t>((headers_bytes + n - 1) / n * n);
  if (static_cast<std::uint64_t>(h.logical_end) + 1 < area) {
    violation(Check::header_ends, 0, 0,
              "logical end " + num(h.logical_end) + " lies inside the header area of " + num(area) +
                  " bytes");
    return;
  }
  if ((static_cast<std::uint64_t>(h.logical_end) + 1 - area) % n != 0)
    violation(Check::header_ends, 0, 0,
              "logical end " + num(h.logical_end) + " does not end a node (header area " +
                  num(area) + ", node size " + num(n) + ")");
  if (h.physical_end < h.logical_end)
    violation(
        Check::header_ends, 0, 0,
        "physical end " + num(h.physical_end) + " is below the logical end " + num(h.logical_end));
  check_file_size(h);

  // One table serves all trees, so a node reached from two of them is found at the second. The
  // trees run in member order, and the first to reach a node keeps it.
  IndexNodes space(area, n, h.logical_end, file_.size());
  std::vector<int> owner(space.slots(), -1);
  for (int m = 0; m <= members; ++m) {
    Geometry g;
    TreeSummary summary;
    summary.member = m;
    summary.root = hs[m].root;
    // A tree with unusable key fields is not walked but still gets a summary with its root. Its
    // nodes then turn up among the orphans below, unless another tree reaches them.
    if (check_key_fields(hs[m], m, n, g)) {
      std::vector<Entry> leaves;
      walk_tree(g, hs[m].root, m, space, owner, summary, leaves);
    }
    report_.trees.push_back(std::move(summary));
  }
  for (std::size_t s = 0; s < owner.size(); ++s) {
    if (owner[s] >= 0) continue;
    std::uint32_t pos = static_cast<std::uint32_t>(area + s * n);
    // Leaf flag and member number are the node's own claim. They show where an orphan may have
    // belonged, and the finding is filed under that member.
    qv::ByteReader r = reader(pos + 12, 2);
    std::uint8_t leaf = r.u8();
    std::uint8_t member = r.u8();
    ++report_.orphan_nodes;
    warning(Check::orphan_node, pos, member,
            "node slot " + num(pos) + " (leaf flag " + num(leaf) + ", member " + num(member) +
                ") is reached by no tree");
  }
  // With area and node size 512 and logical end 4607 there are 4096 / 512 = 8 slots. A file cut to
  // 3000 bytes holds (3000 - 512) / 512 = 4 whole nodes, so the other 4 are reported in a single
  // finding.
  std::uint64_t all_slots = (static_cast<std::uint64_t>(h.logical_end) + 1 - area) / n;
  if (all_slots > space.slots()) {
    report_.orphan_nodes += all_slots - space.slots();
    warning(Check::orphan_node, static_cast<std::uint32_t>(area + space.slots() * n), -1,
            num(all_slots - space.slots()) +
                " node slots below the logical end are not in the file's bytes");
  }
}

// --- variable data files ------------------------------------------------------

class BlockNodes : public NodeSpace {
 public:
  // Takes just the node blocks of the right size. A link to another one is reported as not naming
  // a node block, and no node is read from a block with too little space.
  BlockNodes(const std::vector<Block>& blocks, std::uint32_t node_size) {
    for (const Block& b : blocks) {
      if (b.marker == kNodeBlock && b.space == node_size && b.length == node_size) {
        index_.emplace(b.body, positions_.size());
        positions_.push_back(b.body);
      }
    }
  }
  long slot_of(std::uint32_t pos, std::string& why) const override {
    auto it = index_.find(pos);
    if (it == index_.end()) {
      why = ", which is not the body of a node block";
      return -1;
    }
    return static_cast<long>(it->second);
  }
  std::size_t slots() const override { return positions_.size(); }
  // Turns a slot back into a body position, which can't be computed here because blocks vary in
  // size.
  std::uint32_t position(std::size_t slot) const { return positions_[slot]; }

 private:
  std::unordered_map<std::uint32_t, std::size_t> index_;
  std::vector<std::uint32_t> positions_;
};

// Runs in three steps that build on each other: the block headers are followed through the file,
// the space index is walked over the node blocks found, and its keys are compared with the free
// blocks.
void Inspector::check_variable(const Header& h) {
  const std::uint32_t n = h.node_size;
  expect_field(0, "key type", h.key_type, 0, 0);
  expect_field(0, "duplicates flag", h.duplicates, 1, 0);
  expect_field(0, "key length", h.key_length, 6, 0);
  expect_field(0, "active record count", h.active_count, 0, 0);
  expect_field(0, "offset 44", h.reserved44, 0, 0);
  expect_field(0, "members", h.members, 0, 0);
  expect_field(0, "member number", h.member_number, 0, 0);
  if ((h.open_mode & 0x0004) == 0)
    violation(Check::header_field, 0, 0,
              "open mode " + snum(h.open_mode) + " lacks the variable-file bit 0x0004");
  if (!usable_node_size(n)) {
    violation(Check::header_node_size, 0, 0,
              "node size " + num(n) + " is not a non-zero multiple of 128");
    return;
  }
  // A space key is 6 bytes: 2 for the space and 4 for the body position. The position makes blocks
  // of equal space distinct, so the tree has the shape of a duplicates tree although its key
  // fields are fixed.
  Geometry g = make_geometry(n, 6, true);
  expect_field(0, "leaf capacity", h.leaf_capacity, g.leaf_capacity, 0);
  expect_field(0, "non-leaf capacity", h.nonleaf_capacity, g.nonleaf_capacity, 0);
  expect_field(0, "Lmax", h.lmax, g.lmax, 0);
  // A non-leaf entry of the space index is a 4-byte child and the 6-byte key.
  expect_field(0, "Imax", h.imax, (static_cast<int>(n) - static_cast<int>(kNodeHeader)) / 10, 0);
  // The first node-size bytes are the header area, so n - 1 is the logical end of a file without
  // blocks, for which the loop below does nothing.
  if (h.logical_end < n - 1) {
    violation(Check::header_ends, 0, 0,
              "logical end " + num(h.logical_end) + " is below the first block at " + num(n));
    return;
  }
  if (h.physical_end < h.logical_end)
    violation(
        Check::header_ends, 0, 0,
        "physical end " + num(h.physical_end) + " is below the logical end " + num(h.logical_end));
  check_file_size(h);

  // The blocks tile the file from N to the logical end.
  std::vector<Block> blocks;
  // Finds a block from the body position in a space key; the value is its index in blocks.
  std::unordered_map<std::uint32_t, std::size_t> at;
  const std::uint64_t end = static_cast<std::uint64_t>(h.logical_end) + 1;
  std::uint64_t pos = n;
  // With n = 512 the first header is at 512 and its body at 518; a space of 100 puts the next
  // header at 618. Even a block without space moves pos on by 6, so the loop ends. Stopping early
  // leaves the later blocks unknown, and keys or links that name them are then reported as well.
  while (pos < end) {
    if (pos + kBlockHeader > end) {
      violation(Check::block_layout, static_cast<std::uint32_t>(pos), -1,
                "block header at " + num(pos) + " runs past the logical end " + num(h.logical_end));
      break;
    }
    qv::ByteReader r = reader(pos, kBlockHeader);
    Block b;
    b.marker = r.le16();
    b.space = r.le16();
    b.length = r.le16();
    b.body = static_cast<std::uint32_t>(pos + kBlockHeader);
    if (!r.ok()) {
      violation(Check::block_layout, static_cast<std::uint32_t>(pos), -1,
                "block header at " + num(pos) + " is not in the file's bytes");
      break;
    }
    // Without a known marker the space field can't be relied on, and it is the only way to the
    // next header.
    if (b.marker != kRecordBlock && b.marker != kFreeBlock && b.marker != kNodeBlock) {
      violation(Check::block_marker, b.body, -1,
                "block at " + num(b.body) + " has marker " + num(b.marker) +
                    "; the blocks after it cannot be followed");
      break;
    }
    // Tested before the block is recorded, so the blocks kept end within the logical end. The
    // faults tested after this leave the next position usable, so they don't stop the loop.
    if (b.body + static_cast<std::uint64_t>(b.space) > end) {
      violation(Check::block_layout, b.body, -1,
                "block at " + num(b.body) + " with space " + num(b.space) +
                    " runs past the logical end " + num(h.logical_end));
      break;
    }
    if (b.marker == kRecordBlock && b.length > b.space)
      violation(Check::block_layout, b.body, -1,
                "record at " + num(b.body) + " has length " + num(b.length) + " above its space " +
                    num(b.space));
    if (b.marker == kFreeBlock && b.length != 0)
      violation(Check::block_layout, b.body, -1,
                "free block at " + num(b.body) + " has length " + num(b.length));
    if (b.marker == kNodeBlock && (b.space != n || b.length != n))
      violation(Check::block_layout, b.body, -1,
                "node block at " + num(b.body) + " has space " + num(b.space) + " and length " +
                    num(b.length) + ", expected " + num(n));
    if (b.marker == kRecordBlock) ++report_.record_blocks;
    if (b.marker == kFreeBlock) ++report_.free_blocks;
    if (b.marker == kNodeBlock) ++report_.node_blocks;
    at.emplace(b.body, blocks.size());
    blocks.push_back(b);
    pos = b.body + static_cast<std::uint64_t>(b.space);
  }

  BlockNodes space(blocks, n);
  std::vector<int> owner(space.slots(), -1);
  TreeSummary summary;
  std::vector<Entry> leaves;
  g.key_type = 0;
  // The root names the body of a node block. Findings carry tree 0, the same number node headers
  // are expected to hold.
  walk_tree(g, h.root, 0, space, owner, summary, leaves);
  report_.trees.push_back(std::move(summary));

  // Every key names a free block of that space; free blocks no key names are
  // blocks taken for a record that was never written, or left by an
  // interrupted merge.
  std::vector<bool> listed(blocks.size(), false);
  for (const Entry& e : leaves) {
    // Both parts are big-endian, so comparing the first byte first sorts by space and then by
    // position. Space 300 at body 5000 has the key 01 2C 00 00 13 88.
    std::uint16_t want = qv::get_be16(e.key);
    std::uint32_t body = qv::get_be32(e.key + 2);
    auto it = at.find(body);
    if (it == at.end()) {
      violation(
          Check::space_index_entry, body, 0,
          "space index key " + hex(e.key, 6) + " names " + num(body) + ", which is not a block");
      continue;
    }
    const Block& b = blocks[it->second];
    if (b.marker != kFreeBlock)
      violation(
          Check::space_index_entry, body, 0,
          "space index key " + hex(e.key, 6) + " names block " + num(body) + ", which is not free");
    else if (b.space != want)
      violation(Check::space_index_entry, body, 0,
                "space index key " + hex(e.key, 6) + " gives space " + num(want) + ", but block " +
                    num(body) + " has space " + num(b.space));
    if (listed[it->second])
      violation(Check::space_index_entry, body, 0,
                "block " + num(body) + " is listed more than once");
    // Set even after a mismatch, so that a free block listed with the wrong space isn't also
    // reported as unlisted.
    listed[it->second] = true;
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].marker == kFreeBlock && !listed[i])
      warning(Check::free_block_unlisted, blocks[i].body, 0,
              "free block " + num(blocks[i].body) + " of space " + num(blocks[i].space) +
                  " is not in the space index");
  // Orphans here count blocks of the right size only, since the others have no slot; their size
  // was reported while the blocks were followed.
  for (std::size_t s = 0; s < owner.size(); ++s) {
    if (owner[s] >= 0) continue;
    ++report_.orphan_nodes;
    warning(Check::orphan_node, space.position(s), 0,
            "node block " + num(space.position(s)) + " is reached by no tree");
  }
}

const char* kind_name(FileKind k) {
  switch (k) {
    case FileKind::fixed_data:
      return "fixed data file";
    case FileKind::index:
      return "index file";
    case FileKind::variable_data:
      return "variable data file";
    case FileKind::unknown:
      break;
  }
  return "unknown file";
}

}  // namespace

// Without a default label, a compiler that warns about unhandled enumerators can point to a check
// that has no name yet. The macro keeps name and enumerator the same.
const char* check_name(Check c) {
  switch (c) {
#define QV_CHECK_NAME(x) \
  case Check::x:         \
    return #x;
    QV_CHECK_NAME(file_unreadable)
    QV_CHECK_NAME(file_too_short)
    QV_CHECK_NAME(header_marker)
    QV_CHECK_NAME(header_file_type)
    QV_CHECK_NAME(header_node_size)
    QV_CHECK_NAME(header_update_flag)
    QV_CHECK_NAME(header_key_type)
    QV_CHECK_NAME(header_key_length)
    QV_CHECK_NAME(header_members)
    QV_CHECK_NAME(header_field)
    QV_CHECK_NAME(header_ends)
    QV_CHECK_NAME(file_size)
    QV_CHECK_NAME(record_count)
    QV_CHECK_NAME(deleted_chain)
    QV_CHECK_NAME(block_marker)
    QV_CHECK_NAME(block_layout)
    QV_CHECK_NAME(space_index_entry)
    QV_CHECK_NAME(free_block_unlisted)
    QV_CHECK_NAME(node_position)
    QV_CHECK_NAME(node_header)
    QV_CHECK_NAME(node_member)
    QV_CHECK_NAME(entry_count)
    QV_CHECK_NAME(key_order)
    QV_CHECK_NAME(high_key)
    QV_CHECK_NAME(level_link)
    QV_CHECK_NAME(left_link)
    QV_CHECK_NAME(child_link)
    QV_CHECK_NAME(tree_depth)
    QV_CHECK_NAME(record_position)
    QV_CHECK_NAME(node_shared)
    QV_CHECK_NAME(orphan_node)
    QV_CHECK_NAME(unfinished_split)
#undef QV_CHECK_NAME
  }
  return "unknown";
}

// Reads the fields in file order, so the skips must keep the offsets in step: 12 to 15, 19, 36 to
// 39 and 48 to 49 are passed over, and the last field ends at 64. After false, h may be partly
// filled and must not be used.
bool decode_header(std::span<const std::uint8_t> bytes, Header& h) {
  qv::ByteReader r(bytes);
  h.marker = r.le16();
  h.node_size = r.le16();
  h.record_length = r.le16();
  h.extension_size = static_cast<std::int16_t>(r.le16());
  h.open_mode = static_cast<std::int16_t>(r.le16());
  h.file_type = static_cast<std::int16_t>(r.le16());
  r.skip(4);
  h.update_flag = r.u8();
  h.key_type = r.u8();
  h.duplicates = r.u8();
  r.skip(1);
  h.active_count = static_cast<std::int32_t>(r.le32());
  h.deleted_head = r.le32();
  h.logical_end = r.le32();
  h.physical_end = r.le32();
  r.skip(4);
  h.root = r.le32();
  h.reserved44 = r.le32();
  r.skip(2);
  h.leaf_capacity = static_cast<std::int16_t>(r.le16());
  h.nonleaf_capacity = r.le16();
  h.lmax = static_cast<std::int16_t>(r.le16());
  h.imax = static_cast<std::int16_t>(r.le16());
  h.key_length = static_cast<std::int16_t>(r.le16());
  h.members = static_cast<std::int16_t>(r.le16());
  h.member_number = static_cast<std::int16_t>(r.le16());
  return r.ok();
}

// Looks at stored findings only. A check whose findings were all dropped at the cap gives false
// here although it is in the totals.
bool Report::has(Check c) const { return count(c) > 0; }

std::size_t Report::count(Check c) const {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(),
                                                [c](const Finding& f) { return f.check == c; }));
}

// The caller's bytes are needed only during the call, because findings and keys are copied into
// the report.
Report inspect(std::span<const std::uint8_t> file, const Options& options) {
  Report report;
  Inspector(file, options, report).run();
  return report;
}

Report inspect_file(const std::string& path, const Options& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Report report;
    // No Inspector runs for an unreadable file, so the total is set by hand to match the single
    // finding.
    report.violation_count = 1;
    report.findings.push_back(
        Finding{Severity::violation, Check::file_unreadable, 0, -1, "cannot open " + path});
    return report;
  }
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    Report report;
    report.violation_count = 1;
    report.findings.push_back(
        Finding{Severity::violation, Check::file_unreadable, 0, -1, "cannot read " + path});
    return report;
  }
  return inspect(bytes, options);
}

void print_report(std::ostream& out, const std::string& name, const Report& report,
                  bool list_keys) {
  out << name << ": " << kind_name(report.kind) << ", " << report.file_size << " bytes";
  if (!report.headers.empty() && report.kind != FileKind::fixed_data)
    out << ", node size " << report.headers[0].node_size;
  // The kind is set to index only after the host's header was stored, so the size is at least 1
  // and the subtraction can't wrap.
  if (report.kind == FileKind::index) out << ", " << report.headers.size() - 1 << " members";
  out << "\n";
  for (std::size_t i = 0; i < report.headers.size(); ++i) {
    const Header& h = report.headers[i];
    out << "  header " << i << ": type " << h.file_type;
    if (report.kind == FileKind::fixed_data)
      out << ", record length " << h.record_length << ", active " << h.active_count
          << ", deleted head " << h.deleted_head;
    else
      out << ", key length " << h.key_length << ", key type " << int(h.key_type)
          << (h.duplicates == 1 ? ", duplicates" : ", unique") << ", root " << h.root;
    if (i == 0) out << ", logical end " << h.logical_end << ", physical end " << h.physical_end;
    out << "\n";
  }
  if (report.kind == FileKind::fixed_data)
    out << "  records: " << report.record_slots << " slots, " << report.deleted_records
        << " deleted\n";
  if (report.kind == FileKind::variable_data)
    out << "  blocks: " << report.record_blocks << " records, " << report.free_blocks << " free, "
        << report.node_blocks << " nodes\n";
  for (const TreeSummary& t : report.trees) {
    out << "  tree " << t.member << ": root " << t.root << ", " << t.level_nodes.size()
        << " levels (";
    // Levels are listed from the root down, for example "3 levels (1 + 4 + 90 nodes)".
    for (std::size_t i = 0; i < t.level_nodes.size(); ++i)
      out << (i ? " + " : "") << t.level_nodes[i];
    out << " nodes), " << t.keys << " keys, " << t.empty_leaves << " empty leaves\n";
    if (list_keys)
      for (const KeyEntry& k : t.key_list)
        out << "    " << hex(k.key.data(), k.key.size()) << " -> " << k.position << "\n";
  }
  for (const Finding& f : report.findings) {
    out << "  " << (f.severity == Severity::violation ? "violation " : "warning ")
        << check_name(f.check);
    if (f.tree >= 0) out << " (tree " << f.tree << ")";
    out << ": " << f.text << "\n";
  }
  if (report.dropped_findings)
    out << "  ... " << report.dropped_findings << " more findings not shown\n";
  out << "  result: " << report.violation_count << " violations, " << report.warning_count
      << " warnings\n";
}

// Returns 0 when the files are clean or help was asked for, 1 when a report is not clean and 2 for
// wrong usage. The arguments are read in full before a file is opened, so options also work after
// file names.
int run_cli(int argc, char** argv, std::ostream& out, std::ostream& err) {
  bool quiet = false;
  bool keys = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quiet")
      quiet = true;
    else if (a == "--keys")
      keys = true;
    else if (a == "--help" || a == "-h") {
      // Ends at once: arguments after it are not looked at, but an unknown option before it has
      // already returned 2.
      out << "usage: isam-inspect [--quiet] [--keys] FILE...\n";
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      err << "isam-inspect: unknown option " << a << "\n";
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    err << "usage: isam-inspect [--quiet] [--keys] FILE...\n";
    return 2;
  }
  int status = 0;
  Options options;
  // Keys are gathered only on request, because each would otherwise cost a copy that nothing
  // prints.
  options.collect_keys = keys;
  for (const std::string& f : files) {
    Report r = inspect_file(f, options);
    // With --quiet a clean file prints nothing, while one with findings gets its full report. The
    // loop goes on after a bad file, and status keeps the 1.
    if (!quiet || !r.clean()) print_report(out, f, r, keys);
    if (!r.clean()) status = 1;
  }
  return status;
}

}  // namespace qv::isam_inspect

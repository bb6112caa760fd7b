// Independent reader and checker of ISAM files (fixed data files, variable
// data files and index files). It shares no code with the engine: it decodes
// the bytes of a file by the on-disk layout alone, walks every structure the
// file holds (header area, deleted-record chain, block sequence, space index,
// host and member trees level by level) and lists every rule the file breaks.
//
// Contract: inspect() never trusts a byte of the file. Every read is bounds
// checked, every chain walk is bounded by the number of slots the file can
// hold and by a visited set, so a damaged file yields findings, never a crash
// or an endless walk. Findings are either violations (the file breaks the
// format) or warnings (states the format allows after an interrupted writer,
// such as nodes that no tree reaches yet).
//
// Threads: no shared state; inspections of different files may run in
// parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace qv::isam_inspect {

enum class FileKind { unknown, fixed_data, index, variable_data };

enum class Severity { violation, warning };

// What a finding is about. Tests and callers match on these.
enum class Check {
  file_unreadable,      // the file cannot be read at all
  file_too_short,       // shorter than a header, or than a member header
  header_marker,        // marker is not 97
  header_file_type,     // file type not 0 to 2 (or a member not 1)
  header_node_size,     // node size not usable for the file's kind
  header_update_flag,   // update flag not 0
  header_key_type,      // key type refused or not checkable
  header_key_length,    // key length 0, above 64, or too short for the position suffix
  header_members,       // member count or member number wrong
  header_field,         // another field differs from the value its kind fixes
  header_ends,          // logical or physical end inconsistent
  file_size,            // file bytes end before or after the physical end
  record_count,         // active record count against slots and chain
  deleted_chain,        // deleted-record chain entry bad, or a loop
  block_marker,         // variable file block header with an unknown marker
  block_layout,         // block space/length inconsistent or past the end
  space_index_entry,    // space index key names no free block of that space
  free_block_unlisted,  // free block that the space index does not list
  node_position,        // node position not a node slot of the file
  node_header,          // node header fields inconsistent
  node_member,          // node carries another member number
  entry_count,          // entry count or bytes used out of range
  key_order,            // keys not ascending along a level
  high_key,             // high key wrong (order, rightmost 0xFF)
  level_link,           // right-link chain broken or looping
  left_link,            // leaf left link does not name the previous leaf
  child_link,           // parent entry and child level disagree
  tree_depth,           // more than 10 levels
  record_position,      // leaf entry refers to record position 0
  node_shared,          // node reached twice (two trees, or twice in one)
  orphan_node,          // node slot that no tree reaches
  unfinished_split,     // root level with more than one node
};

const char* check_name(Check c);

struct Finding {
  Severity severity = Severity::violation;
  Check check = Check::file_unreadable;
  std::uint32_t position = 0;  // byte position the finding is about (0 = file)
  int tree = -1;               // member number (0 host / space index), -1 none
  std::string text;
};

// The 64-byte header as stored (host at 0, member m at 64 * m).
struct Header {
  std::uint16_t marker = 0;
  std::uint16_t node_size = 0;
  std::uint16_t record_length = 0;
  std::int16_t extension_size = 0;
  std::int16_t open_mode = 0;
  std::int16_t file_type = 0;
  std::uint8_t update_flag = 0;
  std::uint8_t key_type = 0;
  std::uint8_t duplicates = 0;
  std::int32_t active_count = 0;
  std::uint32_t deleted_head = 0;
  std::uint32_t logical_end = 0;
  std::uint32_t physical_end = 0;
  std::uint32_t root = 0;
  std::uint32_t reserved44 = 0;
  std::int16_t leaf_capacity = 0;
  std::uint16_t nonleaf_capacity = 0;
  std::int16_t lmax = 0;
  std::int16_t imax = 0;
  std::int16_t key_length = 0;
  std::int16_t members = 0;
  std::int16_t member_number = 0;
};

constexpr std::size_t kHeaderSize = 64;

// Decodes one header from at least 64 bytes; false when fewer are there.
bool decode_header(std::span<const std::uint8_t> bytes, Header& out);

// A key found in a leaf, with the record position it refers to.
struct KeyEntry {
  std::vector<std::uint8_t> key;
  std::uint32_t position = 0;
};

struct TreeSummary {
  int member = 0;  // 0 host (or the space index of a variable file)
  std::uint32_t root = 0;
  std::vector<std::uint32_t> level_nodes;  // nodes per level, root level first
  std::uint64_t keys = 0;
  std::uint64_t empty_leaves = 0;
  std::vector<KeyEntry> key_list;  // filled only with Options::collect_keys
};

struct Options {
  std::size_t max_findings = 200;  // findings kept; later ones are only counted
  bool collect_keys = false;       // fill TreeSummary::key_list
};

struct Report {
  FileKind kind = FileKind::unknown;
  std::uint64_t file_size = 0;
  std::vector<Header> headers;  // host first, then members in order
  std::vector<TreeSummary> trees;
  // Fixed data files.
  std::uint64_t record_slots = 0;
  std::uint64_t deleted_records = 0;
  // Variable data files.
  std::uint64_t record_blocks = 0;
  std::uint64_t free_blocks = 0;
  std::uint64_t node_blocks = 0;
  // Index files: node slots that no tree reaches.
  std::uint64_t orphan_nodes = 0;

  std::vector<Finding> findings;
  std::size_t dropped_findings = 0;  // beyond Options::max_findings
  std::size_t violation_count = 0;
  std::size_t warning_count = 0;

  bool clean() const { return violation_count == 0; }
  bool has(Check c) const;
  std::size_t count(Check c) const;
};

Report inspect(std::span<const std::uint8_t> file, const Options& options = {});
// Reads the whole file first; an unreadable file gives a file_unreadable violation.
Report inspect_file(const std::string& path, const Options& options = {});

void print_report(std::ostream& out, const std::string& name, const Report& report, bool list_keys);

// The program: isam-inspect [--quiet] [--keys] FILE...
// Exit status 0 when every file is clean, 1 when any has a violation, 2 on
// bad usage.
int run_cli(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qv::isam_inspect

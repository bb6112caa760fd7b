// Internal state of the ISAM engine, shared by its source files only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "database/isam/isam.h"
#include "database/isam/isam_format.h"

// One entry of the file table. An index file with n members occupies its own
// entry f and the entries f + 1 .. f + n.
struct CTFILE {
  qv::isam::FileHeader hdr;  // header image of this host or member
  char name[133] = {};       // as given to open or create
  int fd = -1;               // host only
  short filno = 0;
  std::uint16_t stamp = 0;  // use stamp of the host (0 = none)
  // Current position for stepping: the node and entry of the key last found,
  // and that key. Steps start from the key, not from the entry number, so a
  // node split by another process meanwhile is followed correctly.
  std::uint32_t cur_node = 0;
  int cur_entry = 0;
  std::uint8_t cur_state = 0;  // kCurNone, kCurAt, kCurBeforeFirst, kCurAfterLast
  std::uint8_t cur_key[64] = {};
  char state = 'n';  // 'n' closed, 'y' open, 'v' virtually closed, 'm' member reserved

  // Fixed at open (validated), never taken again from a re-read header.
  short host = 0;      // file number of the host entry
  int mode = 0;        // open mode of the host
  int type = 0;        // file type
  int node_size = 0;   // N of the file
  int key_length = 0;  // K of this tree
  int key_type = 0;    // 0 or 1
  bool dups = false;
  int member = 0;   // member number of this entry
  int members = 0;  // host: number of members
  qv::isam::TreeGeometry geo{};
  std::uint32_t record_length = 0;  // fixed data file R; variable: minimum length
  std::uint32_t first_data = 0;     // first record (fixed) or header area size

  // Host only: the size of the file when it was last looked at (bounds walks
  // over links that go round in a circle).
  std::uint64_t size_seen = 0;
  // Host only: a read-only shared mapping of the file, made at its first read
  // and grown (rarely: it reaches well past the file's end) when a read lies
  // beyond it; dropped when the descriptor is closed. Reads copy from it.
  const std::uint8_t* map = nullptr;
  std::size_t map_len = 0;

  // Fixed data files: the positions on the deleted chain as this process
  // last walked or changed it, and the header fields (chain head, active
  // count, logical end) they go with. Used only while the header read again
  // shows the same three fields; any other change drops them.
  struct DeletedChain {
    bool known = false;
    std::uint32_t head = 0, end = 0;
    std::int32_t count = 0;
    std::unordered_set<std::uint32_t> positions;
  } chain;

  // Trees: the leaf this tree last read, with the change counter's word that
  // proved its copy untouched. While the counter still shows that word (no
  // write of the file has begun since) the leaf is taken from here instead
  // of from the file; it is dropped when the descriptor is closed.
  struct KeptLeaf {
    std::uint32_t pos = 0;  // 0 = none
    std::uint64_t word = 0;
    std::vector<std::uint8_t> image;
  } kept;

  // Variable data files: the block header of the record whose length was
  // last given, with the change counter's word that proved that copy
  // untouched by any write. A read of that record takes the header from here
  // instead of from the file while the counter still shows that word (no
  // write of the file has begun since); dropped when the descriptor closes.
  struct SeenBlock {
    std::uint32_t pos = 0;  // 0 = none
    std::uint64_t word = 0;
    std::uint16_t space = 0, length = 0;
  } seen;

  // Trees: the data file (its number) that the records of this tree's keys
  // were last read from, as the reads after its steps showed it (-1 = none
  // seen), and the kept leaf whose neighbour the read-ahead looked at last.
  // Only a hint of where the next records lie: nothing read is taken from it.
  short reads_from = -1;
  std::uint32_t ahead_leaf = 0;
};

// One buffer of the pool.
struct CTNODE {
  std::uint32_t pos = 0;
  int file = -1;  // tree file number, -1 = free
  std::uint16_t stamp = 0;
  bool dirty = false;
  bool busy = false;  // held by the running operation
  // geometry
  int keylen = 0, slots = 0, capacity = 0;
  bool has_ptr = false;
  // node header fields
  std::uint32_t right = 0, left = 0;
  std::int16_t count = 0;
  std::uint16_t bytes = 0;
  std::uint8_t leaf = 0, member = 0;
  int last_offset = 0, last_size = 0;
  std::uint8_t hikey[64] = {};  // a leaf's high key, apart from the image while entries move
  std::vector<std::uint8_t> image;

  int entry_size() const { return keylen + (has_ptr ? 4 : 0); }
  std::uint8_t* entry(int i) {
    return image.data() + qv::isam::node::kHeaderSize + (i - 1) * entry_size();
  }
  std::uint8_t* key(int i) { return entry(i) + (has_ptr ? 4 : 0); }
  std::uint32_t ptr(int i) { return qv::get_le32(entry(i)); }
};

namespace qv::isam::detail {

inline constexpr std::uint8_t kCurNone = 0, kCurAt = 1, kCurBeforeFirst = 2, kCurAfterLast = 3;
inline constexpr int kMaxOsFiles = 20;
// A node or block that fails its checks reads as a short read.
inline constexpr int kDamaged = CT_SHORT_READ;

struct Engine {
  bool ready = false;
  int N = 0;  // node size
  int S = 0, B = 0, T = 0;
  std::vector<CTFILE> files;
  std::vector<CTNODE> nodes;
  std::uint16_t file_counter = 0, node_counter = 0;
  int os_files = 0;
  CT_FATAL_HANDLER handler = nullptr;
  bool in_fatal = false;
  long reads = 0;  // node reads of the running operation (bounds walks over damaged links)
  // How often the running operation has read each node (open addressing on
  // the position; positions listed in `visited` so that clearing is cheap).
  struct Visit {
    std::uint32_t pos;
    std::uint32_t count;
  };
  std::vector<Visit> visits = std::vector<Visit>(1024, Visit{0, 0});
  std::vector<std::uint32_t> visited;
  std::vector<std::uint32_t> path;
  std::uint8_t key[64] = {}, sep[64] = {};
  std::vector<std::uint8_t> again;  // second copy of a node being read
  long second_copies = 0;           // copies taken to compare with a first one
  long kept_leaves = 0;             // leaves taken as kept instead of read
  // The tree and record position of the last step through keys, so that a
  // record read of that position tells which data file the tree leads to.
  short step_tree = -1;
  std::uint32_t step_found = 0;
  long records_ahead = 0;  // records the read-ahead asked the processor for
};
extern Engine g;

// A test seam: when set, called before every write of the engine with the
// file and the bytes; it may write part of them itself and end the process,
// as a kill in the middle of the write would. Never set in a program.
using WriteObserver = void (*)(int fd, std::uint64_t pos, const void* buf, std::size_t n);
extern WriteObserver g_before_write;

// The start of the change counters' segment names, "qv-isam-" unless a test
// sets its own. Every process that opens a file must name its counter alike
// for the counter to be shared, so a program never sets it. A test gives
// itself a prefix of its own (one that no other prefix begins with), so that
// the sweep of segments nobody maps, and the test's own checks, see only
// the segments of that test. Gives the prefix before.
std::string set_segment_prefix(std::string prefix);
const std::string& segment_prefix();
// The segment name of a file, as a path under /dev/shm ("" for no file).
std::string segment_path(const char* file);
// Removes every segment of the current prefix that nobody maps.
void remove_unused_segments();

inline int fail(int err) {
  CT_Errno = err;
  return err;
}

// Starts a public operation: clears the error and the walk budget.
inline void reset_walk() {
  g.reads = 0;
  for (std::uint32_t slot : g.visited) g.visits[slot] = {0, 0};
  g.visited.clear();
}
inline void begin() {
  CT_Errno = 0;
  reset_walk();
}
// Ends a public operation: no node stays in a buffer between operations.
void end_op();

CTFILE* resolve(int file);  // null with CT_Errno set
inline CTFILE* host_of(CTFILE* f) { return &g.files[f->host]; }

int read_headers(CTFILE* host);
int write_headers(CTFILE* host);
// Reads n bytes at pos; CT_SHORT_READ when the file does not hold them all
// (a file shortened by another process included).
int read_bytes(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n);
int write_bytes(CTFILE* host, std::uint64_t pos, const void* buf, std::size_t n);
// The second copy of something another process may be writing: through
// pread, which copies from the start onwards some time after the first copy
// (see read_node).
int read_bytes_again(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n);
// Grows the logical end by n bytes (pre-extending as needed); returns the
// start of the new space, 0 on failure. The caller writes the header.
std::uint32_t CT_ExtendFile(CTFILE* host, std::uint32_t n);

// Block headers of variable files are kept within a page: a write inside a
// page is done whole or not at all, while a kill may cut one that crosses a
// page at the boundary, and a block header cut in two can leave a marker or
// a space that no write made. Gives the bytes from a header at pos to the
// next page boundary when the header would cross it, else 0.
inline constexpr std::uint64_t kPageSize = 4096;
inline unsigned crossing_pad(std::uint64_t pos) {
  const std::uint64_t in_page = pos % kPageSize;
  return in_page + block::kHeaderSize > kPageSize ? static_cast<unsigned>(kPageSize - in_page) : 0;
}
// Appends a block at the logical end of the header in hand and writes its
// block header; gives the block's body, 0 on failure. The caller writes the
// file header that takes the block in. A header that would cross a page
// starts after an empty record block (space 0, which nothing refers to), and
// a record block's space grows so that the header after it does not cross
// one either.
std::uint32_t append_block(CTFILE* host, std::uint16_t marker, unsigned space);

// Whether another process may be writing the file now (it is open shared),
// and the wait before the next read of something it may be writing.
bool others_may_write(const CTFILE* host);
void back_off(int attempt);

// Change counters shared by every process with the file open (see
// isam_changes.cpp). attach after the file is opened (0 or an errno: a file
// opened writable cannot be used without one), detach before it is closed.
int changes_attach(int fd, bool writable);
void changes_detach(int fd);
// Reader: true when no write is in progress now (word gets the counter);
// then changes_same after a copy tells whether no write began or ended
// meanwhile. False for both when the file has no counter.
bool changes_quiet(int fd, std::uint64_t* word);
bool changes_same(int fd, std::uint64_t word);
// Writer: around every write of the file.
void changes_write_begin(int fd);
void changes_write_end(int fd);

// Copies n bytes at pos that another process may be writing: 1 when the copy
// is proven untouched by any write (the change counter stayed the same and
// showed no write in progress), 0 when it must be compared with a second copy
// (read_bytes_again), -1 on a read error (CT_Errno set).
// *word (when given) gets the counter's word that proves a copy untouched.
int read_quiet(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n,
               std::uint64_t* word = nullptr);

// The image of the leaf at pos as the tree kept it, when the change counter
// still proves it is the leaf as the file holds it now; else null.
const std::uint8_t* kept_leaf(CTFILE* tree, std::uint32_t pos);
CTNODE* read_node(CTFILE* tree, std::uint32_t pos);

// Read-ahead of a scan. A step through the keys knows the record positions
// of the next entries of its leaf long before the caller reads them; the
// processor is asked to bring those records (and the neighbour leaf) into
// its caches meanwhile, so that the misses of several records overlap
// instead of coming one after another. These only hint: nothing is read
// into any result, and an address that is wrong (a leaf changed meanwhile,
// a data file closed) costs only a wasted fetch.
//
// After a step of `tree` gave `pos`: a read of that record in `data` tells
// the tree which data file its records lie in.
inline void note_step(CTFILE* tree, std::uint32_t pos) {
  g.step_tree = tree->filno;
  g.step_found = pos;
}
void note_record_read(const CTFILE* data, std::uint32_t pos);
// Asks for the record at pos of the data file the tree leads to.
void fetch_record_ahead(const CTFILE* tree, std::uint32_t pos);
// Asks for the node at pos of the tree's file.
void fetch_node_ahead(const CTFILE* tree, std::uint32_t pos);
// Copies the node at pos of the tree's file from its mapping, unchecked, for
// the read-ahead only; false when it is not mapped there (or the copy
// faults). The copy may be anything: the caller takes only hints from it.
bool peek_node(const CTFILE* tree, std::uint32_t pos, std::uint8_t* out);
int write_node(CTFILE* tree, CTNODE* node);
CTNODE* new_node(CTFILE* tree, bool leaf);
void release(CTNODE* node);

int compare(const CTFILE* tree, const std::uint8_t* a, const std::uint8_t* b);

// Key operations on a tree entry, used by the variable records for the space
// index. They neither clear CT_Errno nor release buffers.
std::uint32_t find_key(CTFILE* tree, const std::uint8_t* key);
int add_key(CTFILE* tree, const std::uint8_t* key, std::uint32_t pos, int split_mode);
int delete_key_at(CTFILE* tree, const std::uint8_t* key, std::uint32_t pos);
// Takes the first entry not below key out of the tree in one descent: gives
// its position (0 when there is none or on failure) and its key in out.
std::uint32_t take_ge(CTFILE* tree, const std::uint8_t* key, std::uint8_t* out);

}  // namespace qv::isam::detail

// ISAM engine core: engine state, the file table, the buffer pool, headers,
// growth of files, creation, open and close.
#include <fcntl.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "database/isam/isam_internal.h"
#include "platform/os/share_file.h"

int CT_Errno = 0;
int CT_SysErrno = 0;

namespace qv::isam::detail {

Engine g;

namespace {

bool permanent(int mode) { return (mode & CT_MODE_PERMANENT) != 0; }

qv::os::ShareMode share_of(int mode) {
  if (mode & CT_MODE_SHARED) return qv::os::ShareMode::DenyNone;
  if (mode & CT_MODE_DENYWRITE) return qv::os::ShareMode::DenyWrite;
  return qv::os::ShareMode::Exclusive;
}
qv::os::ShareAccess access_of(int mode) {
  return (mode & CT_MODE_READONLY) ? qv::os::ShareAccess::Read : qv::os::ShareAccess::ReadWrite;
}

// Gives the next value of a 16-bit use counter; on wrap every non-zero stamp
// is lowered by (smallest - 1) and counting goes on above the largest.
template <typename Range>
std::uint16_t next_stamp(std::uint16_t& counter, Range& items) {
  if (++counter != 0) return counter;
  std::uint16_t lo = 0xFFFF, hi = 0;
  for (auto& it : items)
    if (it.stamp) lo = std::min(lo, it.stamp);
  for (auto& it : items) {
    if (it.stamp) {
      it.stamp = static_cast<std::uint16_t>(it.stamp - (lo - 1));
      hi = std::max(hi, it.stamp);
    }
  }
  counter = static_cast<std::uint16_t>(hi + 1);
  return counter;
}

void stamp_file(CTFILE* host) {
  if (!permanent(host->mode)) host->stamp = next_stamp(g.file_counter, g.files);
}

void drop_map(CTFILE* host) {
  if (host->map) munmap(const_cast<std::uint8_t*>(host->map), host->map_len);
  host->map = nullptr;
  host->map_len = 0;
}

void close_os(CTFILE* host) {
  drop_map(host);
  if (host->fd >= 0) {
    changes_detach(host->fd);
    ::close(host->fd);
    if (!permanent(host->mode)) --g.os_files;
  }
  host->fd = -1;
}

void set_state(CTFILE* host, char state) {
  for (int m = 0; m <= host->members; ++m) g.files[host->filno + m].state = state;
}

// Closes the least recently used open non-permanent host virtually; false
// when there is none.
bool virtual_close_one() {
  CTFILE* victim = nullptr;
  for (auto& f : g.files) {
    if (f.state != 'y' || f.member != 0 || f.fd < 0 || permanent(f.mode) || f.stamp == 0) continue;
    if (!victim || f.stamp <= victim->stamp) victim = &f;
  }
  if (!victim) return false;
  for (auto& n : g.nodes) {
    if (n.file >= victim->filno && n.file <= victim->filno + victim->members) n.file = -1;
  }
  close_os(victim);
  // A kept leaf or block header is proven only by the change counter of the
  // open it was read in (an open starts with none).
  for (int m = 0; m <= victim->members; ++m) {
    g.files[victim->filno + m].kept.pos = 0;
    g.files[victim->filno + m].seen.pos = 0;
  }
  set_state(victim, 'v');
  victim->stamp = 0;
  return true;
}

// Opens the operating-system file of a host with the mode's access and sharing.
int open_os(const char* name, int mode, qv::os::ShareCreate create, int* err) {
  if (!permanent(mode) && g.os_files >= kMaxOsFiles) virtual_close_one();
  qv::os::ShareOpenResult r = qv::os::share_open(name, access_of(mode), share_of(mode), create);
  if (!r.ok() && r.error != EEXIST && virtual_close_one()) {
    r = qv::os::share_open(name, access_of(mode), share_of(mode), create);
  }
  if (!r.ok()) {
    *err = r.error;
    return -1;
  }
  if (int e = changes_attach(r.fd, access_of(mode) == qv::os::ShareAccess::ReadWrite)) {
    qv::os::share_close(r.fd);
    *err = e;
    return -1;
  }
  if (!permanent(mode)) ++g.os_files;
  return r.fd;
}

void reset_entry(CTFILE& f, int filno) {
  f = CTFILE{};
  f.filno = static_cast<short>(filno);
  f.host = static_cast<short>(filno);
}

void set_geometry(CTFILE& f, int node_size, int key_length, bool dups, int key_type) {
  f.node_size = node_size;
  f.key_length = key_length;
  f.dups = dups;
  f.key_type = key_type & 1;
  f.geo = tree_geometry(node_size, key_length, dups);
}

// Key type check shared by creation and open: 0, 1, and 1 with bit 0x10. The
// weight-table comparison (0x10 with 0) is not supported.
bool key_type_ok(int t) { return t == 0 || t == 1 || t == 0x11; }

bool key_length_ok(int k, bool dups) { return k >= (dups ? 5 : 1) && k <= kMaxKeyLength; }

// Fills a tree header (index host or member, or the space index fields of a
// variable file) from node size, key length and duplicates flag.
void fill_tree_fields(FileHeader& h, int node_size, int k, bool dups) {
  TreeGeometry geo = tree_geometry(node_size, k, dups);
  h.set16(hdr::kLeafCapacity, geo.leaf_capacity);
  h.set16(hdr::kNonLeafCapacity, geo.nonleaf_capacity);
  h.set16(hdr::kLeafSlots, geo.leaf_slots);
  h.set16(hdr::kNonLeafSlots, geo.nonleaf_slots);
  h.set16(hdr::kKeyLength, k);
}

}  // namespace

void end_op() {
  // A node still dirty here belongs to an operation that failed before it
  // could write it (a new node never linked in): it is dropped.
  for (auto& n : g.nodes) {
    n.busy = false;
    n.dirty = false;
    n.file = -1;
  }
}

CTFILE* resolve(int file) {
  if (!g.ready || file < 0 || file >= g.T) {
    fail(CT_BAD_FILE_NUMBER);
    return nullptr;
  }
  CTFILE* f = &g.files[file];
  switch (f->state) {
    case 'n':
    case 'm':
      fail(CT_NOT_OPEN);
      return nullptr;
    case 'y':
    case 'v':
      break;
    default:
      CT_Fatal(CT_FATAL_FILE_STATE);
  }
  CTFILE* h = host_of(f);
  if (h->state == 'v') {
    int err = 0;
    int fd = open_os(h->name, h->mode, qv::os::ShareCreate::OpenExisting, &err);
    if (fd < 0) {
      CT_SysErrno = err;
      fail(CT_REOPEN_FAILED);
      return nullptr;
    }
    h->fd = fd;
    set_state(h, 'y');
  } else if (h->state != 'y') {
    CT_Fatal(CT_FATAL_FILE_STATE);
  }
  stamp_file(h);
  return f;
}

namespace {

// Moves n bytes at pos with pread or pwrite until all are moved; an error, or
// an end of file that stops the transfer, gives `short_error`.
template <typename Byte, typename Call>
int transfer(CTFILE* host, std::uint64_t pos, Byte* p, std::size_t n, Call call, int short_error) {
  while (n > 0) {
    ssize_t r = call(host->fd, p, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      CT_SysErrno = r < 0 ? errno : 0;
      return fail(short_error);
    }
    p += r;
    pos += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace

namespace {

// Copies from a mapping of a file: a page past the file's end (a file cut
// short by another process) raises SIGBUS, which ends the copy instead of the
// process. The handler is the process's from the first mapping on; a SIGBUS
// outside such a copy goes to the disposition it had before.
thread_local sigjmp_buf* volatile t_copy = nullptr;
struct sigaction g_old_bus;

void on_sigbus(int sig, siginfo_t* info, void* context) {
  if (t_copy) siglongjmp(*t_copy, 1);
  // Not a copy of ours: the earlier handler, or the default disposition,
  // which takes the fault when it comes again.
  if (g_old_bus.sa_flags & SA_SIGINFO) {
    if (g_old_bus.sa_sigaction) return g_old_bus.sa_sigaction(sig, info, context);
  } else if (g_old_bus.sa_handler != SIG_DFL && g_old_bus.sa_handler != SIG_IGN) {
    return g_old_bus.sa_handler(sig);
  }
  signal(SIGBUS, SIG_DFL);
}

bool bus_guard_ready() {
  static const bool ready = [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGBUS, &sa, &g_old_bus) == 0;
  }();
  return ready;
}

bool guarded_copy(void* dst, const std::uint8_t* src, std::size_t n) {
  sigjmp_buf jb;
  if (sigsetjmp(jb, 0) != 0) {
    t_copy = nullptr;
    return false;
  }
  // The handler must see the marks before and after the copy, not merged
  // or moved across it.
  t_copy = &jb;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy = nullptr;
  return true;
}

// Makes the mapping reach pos + n: at least 64 MiB and twice what is asked,
// so that a growing file is mapped again only a few times in its life. False
// when the file cannot be mapped (reads then use pread).
bool mapped_to(CTFILE* host, std::uint64_t end) {
  if (host->map && end <= host->map_len) return true;
  if (host->fd < 0 || !bus_guard_ready()) return false;
  constexpr std::uint64_t kStep = 64ull << 20, kMost = (4ull << 30) + kStep;
  std::uint64_t len = std::min<std::uint64_t>((end * 2 + kStep - 1) / kStep * kStep, kMost);
  if (len < end) return false;
  drop_map(host);
  void* m = mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED, host->fd, 0);
  if (m == MAP_FAILED) return false;
  host->map = static_cast<const std::uint8_t*>(m);
  host->map_len = static_cast<std::size_t>(len);
  return true;
}

}  // namespace

int read_bytes_again(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n) {
  ++g.second_copies;
  return transfer(host, pos, static_cast<std::uint8_t*>(buf), n, ::pread, CT_SHORT_READ);
}

int read_bytes(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n) {
  if (n != 0 && mapped_to(host, pos + n)) {
    if (guarded_copy(buf, host->map + pos, n)) return 0;
    CT_SysErrno = 0;
    return fail(CT_SHORT_READ);
  }
  return transfer(host, pos, static_cast<std::uint8_t*>(buf), n, ::pread, CT_SHORT_READ);
}

void note_record_read(const CTFILE* data, std::uint32_t pos) {
  if (g.step_tree >= 0 && g.step_found == pos && pos != 0)
    g.files[static_cast<std::size_t>(g.step_tree)].reads_from = data->filno;
}

namespace {
constexpr std::uint64_t kLine = 64;
// What is asked for of one record: a fixed record up to this many bytes; of
// a variable record (whose length is not known before its block header is
// read) its block header and the start of its body, after which the
// processor's own prefetcher follows the lines in order.
constexpr std::uint64_t kMostAhead = 512, kVariableAhead = 256;

void fetch_lines(const std::uint8_t* base, std::uint64_t from, std::uint64_t n) {
  for (std::uint64_t at = from & ~(kLine - 1); at < from + n; at += kLine)
    __builtin_prefetch(base + at, 0, 3);
}
}  // namespace

void fetch_record_ahead(const CTFILE* tree, std::uint32_t pos) {
  if (tree->reads_from < 0 || pos == 0) return;
  const CTFILE& d = g.files[static_cast<std::size_t>(tree->reads_from)];
  if (d.state != 'y' || d.member != 0 || !d.map) return;
  std::uint64_t from = pos, n = 0;
  if (d.type == CT_TYPE_FIXED) {
    n = std::min<std::uint64_t>(d.record_length, kMostAhead);
  } else if (d.type == CT_TYPE_VARIABLE && pos >= block::kHeaderSize) {
    from = pos - block::kHeaderSize;
    n = kVariableAhead;
  }
  if (n == 0 || from + n > d.map_len) return;
  fetch_lines(d.map, from, n);
  ++g.records_ahead;
}

void fetch_node_ahead(const CTFILE* tree, std::uint32_t pos) {
  const CTFILE* h = &g.files[static_cast<std::size_t>(tree->host)];
  const auto nsize = static_cast<std::uint64_t>(h->node_size);
  if (!h->map || pos == 0 || pos + nsize > h->map_len) return;
  fetch_lines(h->map, pos, nsize);
}

bool peek_node(const CTFILE* tree, std::uint32_t pos, std::uint8_t* out) {
  const CTFILE* h = &g.files[static_cast<std::size_t>(tree->host)];
  const auto nsize = static_cast<std::uint64_t>(h->node_size);
  if (!h->map || pos == 0 || pos + nsize > h->map_len) return false;
  return guarded_copy(out, h->map + pos, static_cast<std::size_t>(nsize));
}

WriteObserver g_before_write = nullptr;

int write_bytes(CTFILE* host, std::uint64_t pos, const void* buf, std::size_t n) {
  changes_write_begin(host->fd);
  if (g_before_write) g_before_write(host->fd, pos, buf, n);
  int rc = transfer(host, pos, static_cast<const std::uint8_t*>(buf), n, ::pwrite, CT_SHORT_WRITE);
  changes_write_end(host->fd);
  return rc;
}

int read_quiet(CTFILE* host, std::uint64_t pos, void* buf, std::size_t n, std::uint64_t* word) {
  std::uint64_t w = 0;
  const bool quiet = changes_quiet(host->fd, &w);
  if (read_bytes(host, pos, buf, n) != 0) return -1;
  if (word) *word = w;
  return quiet && changes_same(host->fd, w) ? 1 : 0;
}

int read_headers(CTFILE* host) {
  std::uint8_t buf[kFileHeaderSize * (kMaxMembers + 1)];
  std::size_t n = kFileHeaderSize * static_cast<std::size_t>(host->members + 1);
  // Copied twice and compared, so that a header another process is writing
  // at this moment is not taken half old, half new.
  // (Once, when nobody else may write the file.)
  std::uint8_t again[sizeof buf];
  for (int attempt = 0;; ++attempt) {
    if (!others_may_write(host)) {
      if (int rc = read_bytes(host, 0, buf, n)) return rc;
      break;
    }
    const int quiet = read_quiet(host, 0, buf, n);
    if (quiet < 0) return CT_Errno;
    if (quiet > 0) break;
    if (int rc = read_bytes_again(host, 0, again, n)) return rc;
    if (std::memcmp(buf, again, n) == 0) break;
    if (attempt == 100) return fail(kDamaged);
  }
  for (int m = 0; m <= host->members; ++m) {
    CTFILE& f = g.files[host->filno + m];
    const std::uint8_t* h = buf + kFileHeaderSize * m;
    // The shape of a file never changes after creation; a header whose shape
    // changed is damaged.
    if (get_le16(h + hdr::kMarker) != kFileMarker ||
        get_le16(h + hdr::kFileType) != f.hdr.u16(hdr::kFileType) ||
        get_le16(h + hdr::kKeyLength) != f.hdr.u16(hdr::kKeyLength) ||
        h[hdr::kDuplicates] != f.hdr.b[hdr::kDuplicates] ||
        get_le16(h + hdr::kNodeSize) != f.hdr.u16(hdr::kNodeSize)) {
      return fail(kDamaged);
    }
    std::memcpy(f.hdr.b.data(), h, kFileHeaderSize);
  }
  return 0;
}

int write_headers(CTFILE* host) {
  std::uint8_t buf[kFileHeaderSize * (kMaxMembers + 1)];
  std::size_t n = kFileHeaderSize * static_cast<std::size_t>(host->members + 1);
  for (int m = 0; m <= host->members; ++m) {
    CTFILE& f = g.files[host->filno + m];
    f.hdr.b[hdr::kUpdateFlag] = 0;
    std::memcpy(buf + kFileHeaderSize * m, f.hdr.b.data(), kFileHeaderSize);
  }
  return write_bytes(host, 0, buf, n);
}

std::uint32_t CT_ExtendFile(CTFILE* host, std::uint32_t n) {
  FileHeader& h = host->hdr;
  std::uint64_t logical = h.logical_end();
  std::uint64_t physical = h.physical_end();
  std::uint64_t start = logical + 1;
  std::uint64_t new_end = logical + n;
  if (start > 0xFFFFFFFFull || new_end > 0xFFFFFFFFull) {
    fail(CT_FILE_TOO_LARGE);
    return 0;
  }
  h.set32(hdr::kLogicalEnd, static_cast<std::uint32_t>(new_end));
  if (new_end <= physical) return static_cast<std::uint32_t>(start);
  std::int64_t ext = h.extension();
  if (ext <= 0 || n >= ext) {
    h.set32(hdr::kPhysicalEnd, static_cast<std::uint32_t>(new_end));
    return static_cast<std::uint32_t>(start);
  }
  physical = physical < static_cast<std::uint64_t>(ext - 1)
                 ? static_cast<std::uint64_t>(ext - 1)
                 : physical + static_cast<std::uint64_t>(ext);
  if (physical > 0xFFFFFFFFull || physical < new_end) {
    h.set32(hdr::kPhysicalEnd, static_cast<std::uint32_t>(new_end));
    return static_cast<std::uint32_t>(start);
  }
  // Pre-extension: 0xFF at the physical end and (fixed data files) at the
  // start of every record slot from the new space up to it. The bytes between
  // keep what the file holds: a variable or index file gets the end marker
  // alone; a fixed file's range is written in one piece.
  int saved = CT_Errno;
  if (host->type != CT_TYPE_FIXED) {
    const std::uint8_t end_marker = 0xFF;
    if (write_bytes(host, physical, &end_marker, 1) != 0) {
      CT_Errno = saved;
      physical = new_end;
    }
    h.set32(hdr::kPhysicalEnd, static_cast<std::uint32_t>(physical));
    return static_cast<std::uint32_t>(start);
  }
  std::size_t span = static_cast<std::size_t>(physical - start + 1);
  std::vector<std::uint8_t> buf(span, 0);
  // What the file already holds there (none of it, mostly).
  for (std::size_t have = 0; have < span;) {
    ssize_t r = pread(host->fd, buf.data() + have, span - have, static_cast<off_t>(start + have));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
  }
  for (std::uint64_t slot = start; slot <= physical; slot += host->record_length)
    buf[slot - start] = 0xFF;
  buf[span - 1] = 0xFF;
  if (write_bytes(host, start, buf.data(), span) != 0) {
    CT_Errno = saved;
    physical = new_end;
  }
  // Closing and reopening the file here would commit its new size on systems
  // that keep it only in the open handle; Linux keeps no such state, and a
  // reopen would drop the file's share for a moment.
  h.set32(hdr::kPhysicalEnd, static_cast<std::uint32_t>(physical));
  return static_cast<std::uint32_t>(start);
}

// ---- buffers and nodes -------------------------------------------------------

namespace {

CTNODE* take_buffer(int file, std::uint32_t pos) {
  CTNODE* best = nullptr;
  for (auto& n : g.nodes) {
    if (n.file == file && n.pos == pos && !n.busy) {
      if (n.dirty) CT_Fatal(CT_FATAL_DIRTY_READ);
      best = &n;
      break;
    }
  }
  if (!best) {
    for (auto& n : g.nodes) {
      if (n.busy) continue;
      if (!best || n.stamp <= best->stamp) best = &n;
    }
  }
  if (!best) CT_Fatal(CT_FATAL_INSERT_STATE);  // every buffer held: cannot happen with 3
  if (best->dirty && best->file >= 0) {
    CTFILE* t = &g.files[best->file];
    if (write_node(t, best) != 0) return nullptr;
  }
  best->stamp = next_stamp(g.node_counter, g.nodes);
  best->busy = true;
  best->dirty = false;
  return best;
}

void set_node_geometry(CTNODE* n, const CTFILE* t) {
  n->keylen = t->key_length;
  n->has_ptr = !n->leaf || !t->dups;
  n->slots = n->leaf ? t->geo.leaf_slots : t->geo.nonleaf_slots;
  n->capacity = n->leaf ? t->geo.leaf_capacity : t->geo.nonleaf_capacity;
}

}  // namespace

void release(CTNODE* node) {
  if (!node) return;
  node->busy = false;
  if (!node->dirty) node->file = -1;
}

namespace {

// Whether n bytes are all zero, a word at a time.
bool all_zero(const std::uint8_t* p, std::size_t n) {
  std::uint64_t any = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    any |= w;
  }
  for (; n > 0; ++p, --n) any |= *p;
  return any == 0;
}

// Whether a node image is one that write_node can have written for the tree:
// header fields in range, entries in order (strictly in a leaf, whose keys
// are unique), a leaf's last key not above its high key, and zeros in every
// byte not in use. A node another process is writing at this moment, or one a
// killed writer left half written, fails these checks in every way the old
// and the new image can be mixed by a write from its start onwards.
bool node_image_ok(const CTFILE* tree, const std::uint8_t* img, std::size_t nsize) {
  const std::uint8_t leaf = img[node::kLeaf];
  if (leaf > 1 || img[node::kMember] != tree->member) return false;
  const bool has_ptr = !leaf || !tree->dups;
  const int k = tree->key_length;
  const int es = k + (has_ptr ? 4 : 0);
  const int slots = leaf ? tree->geo.leaf_slots : tree->geo.nonleaf_slots;
  const int capacity = leaf ? tree->geo.leaf_capacity : tree->geo.nonleaf_capacity;
  const int count = static_cast<std::int16_t>(get_le16(img + node::kCount));
  const int bytes = get_le16(img + node::kBytes);
  if (count < 0 || count > (leaf ? slots - 1 : slots) || (!leaf && count == 0) ||
      bytes != count * es) {
    return false;
  }
  const std::size_t used = node::kHeaderSize + static_cast<std::size_t>(bytes);
  const std::size_t hi_off = node::kHeaderSize + static_cast<std::size_t>(capacity);
  const std::size_t hi_end = leaf ? hi_off + static_cast<std::size_t>(k) : hi_off;
  if (used > hi_off || hi_end > nsize) return false;
  const std::uint8_t* key1 = img + node::kHeaderSize + (has_ptr ? 4 : 0);
  for (int i = 1; i < count; ++i) {
    int c = compare(tree, key1 + (i - 1) * es, key1 + i * es);
    if (c > 0 || (leaf && c == 0)) return false;
  }
  if (leaf && count > 0 && compare(tree, key1 + (count - 1) * es, img + hi_off) > 0) return false;
  if (leaf) return all_zero(img + used, hi_off - used) && all_zero(img + hi_end, nsize - hi_end);
  return all_zero(img + used, nsize - used);
}

// Counts a read of the node at pos by the running operation; false when the
// operation has met it so often that its links must go round in a circle (a
// healthy walk meets a node a few times at most, a step back that starts
// again included).
bool count_visit(std::uint32_t pos) {
  constexpr std::uint32_t kMaxVisits = 32;
  const std::size_t mask = g.visits.size() - 1;
  if (g.visited.size() * 4 >= g.visits.size() * 3) return true;  // full: the read bound holds
  for (std::size_t slot = (pos * 2654435761u) & mask;; slot = (slot + 1) & mask) {
    Engine::Visit& v = g.visits[slot];
    if (v.count == 0) {
      v = {pos, 1};
      g.visited.push_back(static_cast<std::uint32_t>(slot));
      return true;
    }
    if (v.pos == pos) return ++v.count <= kMaxVisits;
  }
}

}  // namespace

// Lets a writer that is in the middle of writing a node go on: the first
// retries come at once, later ones after a yield and then after short sleeps.
void back_off(int attempt) {
  if (attempt < 4) return;
  if (attempt < 16) {
    sched_yield();
    return;
  }
  struct timespec ts {
    0, 200000
  };
  nanosleep(&ts, nullptr);
}

// Whether another process may be writing the file now: not when this process
// holds it so that nobody else may write (deny write or exclusive).
bool others_may_write(const CTFILE* host) { return (host->mode & CT_MODE_SHARED) != 0; }

const std::uint8_t* kept_leaf(CTFILE* tree, std::uint32_t pos) {
  const CTFILE::KeptLeaf& kept = tree->kept;
  const CTFILE* h = host_of(tree);
  std::uint64_t word = 0;
  if (pos == 0 || kept.pos != pos || kept.image.size() != static_cast<std::size_t>(h->node_size) ||
      !changes_quiet(h->fd, &word) || word != kept.word)
    return nullptr;
  ++g.kept_leaves;
  return kept.image.data();
}

CTNODE* read_node(CTFILE* tree, std::uint32_t pos) {
  CTFILE* h = host_of(tree);
  const std::uint32_t nsize = static_cast<std::uint32_t>(h->node_size);
  // Every node of a healthy walk is met at most once or twice; more reads than
  // that mean links that go round in a circle.
  if (++g.reads > static_cast<long>(h->size_seen / nsize) * 2 + 64) {
    struct stat st {};
    if (fstat(h->fd, &st) == 0) h->size_seen = static_cast<std::uint64_t>(st.st_size);
    if (g.reads > static_cast<long>(h->size_seen / nsize) * 2 + 64) {
      fail(kDamaged);
      return nullptr;
    }
  }
  if (pos == 0 || !count_visit(pos)) {
    fail(kDamaged);
    return nullptr;
  }
  if (h->type == CT_TYPE_INDEX) {
    if (pos < h->first_data || (pos - h->first_data) % nsize != 0) {
      fail(kDamaged);
      return nullptr;
    }
  } else if (pos < h->first_data + block::kHeaderSize) {
    fail(kDamaged);
    return nullptr;
  }
  if (h->type == CT_TYPE_VARIABLE) {
    std::uint8_t b[block::kHeaderSize];
    if (read_bytes(h, pos - block::kHeaderSize, b, sizeof b) != 0) return nullptr;
    const BlockHeader bh = BlockHeader::decode(b);
    if (bh.marker != block::kNode || bh.space != nsize) {
      fail(CT_BAD_BLOCK_MARKER);
      return nullptr;
    }
  }
  CTNODE* n = take_buffer(tree->filno, pos);
  if (!n) return nullptr;
  n->file = tree->filno;
  n->pos = pos;
  // The node is read until two copies agree and the image is one a writer can
  // have made. A copy that fails while another process may be writing the
  // node is read again, for a bounded time, before it counts as damage.
  std::uint8_t* img = n->image.data();
  if (g.again.size() < nsize) g.again.resize(nsize);
  // A file nobody else may write cannot change between two copies: one copy
  // is read, and checked.
  const bool shared = others_may_write(h);
  const int attempts = shared ? 64 : 1;
  std::uint64_t word = 0;
  CTFILE::KeptLeaf& kept = tree->kept;
  if (const std::uint8_t* leaf = kept_leaf(tree, pos)) {
    // No write of the file has begun since the kept copy was proven: it is
    // the node as the file holds it now, checked when it was read.
    std::memcpy(img, leaf, nsize);
  } else {
    for (int attempt = 0;; ++attempt) {
      // One copy that no write touched (the change counter shows it) needs
      // no second one; a file nobody else may write needs none either.
      int quiet = read_quiet(h, pos, img, nsize, &word);
      if (quiet == 0 && !shared) quiet = 2;
      if (quiet < 0 || (quiet == 0 && read_bytes_again(h, pos, g.again.data(), nsize) != 0)) {
        release(n);
        return nullptr;
      }
      if ((quiet > 0 || std::memcmp(img, g.again.data(), nsize) == 0) &&
          node_image_ok(tree, img, nsize)) {
        if (quiet == 1 && img[node::kLeaf]) {
          kept.pos = pos;
          kept.word = word;
          kept.image.assign(img, img + nsize);
        }
        break;
      }
      if (attempt + 1 >= attempts) {
        release(n);
        fail(kDamaged);
        return nullptr;
      }
      back_off(attempt);
    }
  }
  n->right = get_le32(img + node::kRight);
  n->left = get_le32(img + node::kLeft);
  n->count = static_cast<std::int16_t>(get_le16(img + node::kCount));
  n->bytes = get_le16(img + node::kBytes);
  n->leaf = img[node::kLeaf];
  n->member = img[node::kMember];
  set_node_geometry(n, tree);
  if (n->leaf)
    std::memcpy(n->hikey, img + node::kHeaderSize + n->capacity,
                static_cast<std::size_t>(n->keylen));
  n->last_offset = n->last_size = 0;
  return n;
}

int write_node(CTFILE* tree, CTNODE* n) {
  if (n->count < 0) CT_Fatal(CT_FATAL_NEGATIVE_COUNT_WRITE);
  if (n->member != tree->member) CT_Fatal(CT_FATAL_WRITE_MEMBER);
  CTFILE* h = host_of(tree);
  const int nsize = h->node_size;
  std::uint8_t* img = n->image.data();
  n->bytes = static_cast<std::uint16_t>(n->count * n->entry_size());
  put_le32(img + node::kRight, n->right);
  put_le32(img + node::kLeft, n->left);
  put_le16(img + node::kCount, static_cast<std::uint16_t>(n->count));
  put_le16(img + node::kBytes, n->bytes);
  img[node::kLeaf] = n->leaf;
  img[node::kMember] = n->member;
  const int hdr_size = static_cast<int>(node::kHeaderSize);
  int used_end = hdr_size + n->bytes;
  if (n->leaf) {
    std::memset(img + used_end, 0, static_cast<std::size_t>(hdr_size + n->capacity - used_end));
    std::memcpy(img + hdr_size + n->capacity, n->hikey, n->keylen);
    used_end = hdr_size + n->capacity + n->keylen;
  }
  if (used_end < nsize) std::memset(img + used_end, 0, static_cast<std::size_t>(nsize - used_end));
  int rc = write_bytes(h, n->pos, img, static_cast<std::size_t>(nsize));
  n->dirty = false;
  n->busy = false;
  n->file = -1;
  return rc;
}

std::uint32_t append_block(CTFILE* host, std::uint16_t marker, unsigned space) {
  const std::uint64_t at = static_cast<std::uint64_t>(host->hdr.logical_end()) + 1;
  const unsigned filler = crossing_pad(at) ? static_cast<unsigned>(block::kHeaderSize) : 0;
  if (marker == block::kRecord) {
    const unsigned pad = crossing_pad(at + filler + block::kHeaderSize + space);
    if (space + pad <= 0xFFFF) space += pad;
  }
  const std::uint32_t start = CT_ExtendFile(host, filler + block::kHeaderSize + space);
  if (!start) return 0;
  std::uint8_t bh[2 * block::kHeaderSize];
  BlockHeader{block::kRecord, 0, 0}.encode(bh);
  const std::uint16_t length = marker == block::kNode ? static_cast<std::uint16_t>(space) : 0;
  BlockHeader{marker, static_cast<std::uint16_t>(space), length}.encode(bh + filler);
  if (write_bytes(host, start, bh, filler + block::kHeaderSize) != 0) return 0;
  return start + filler + static_cast<std::uint32_t>(block::kHeaderSize);
}

CTNODE* new_node(CTFILE* tree, bool leaf) {
  CTFILE* h = host_of(tree);
  if (read_headers(h) != 0) return nullptr;
  const std::uint32_t nsize = static_cast<std::uint32_t>(h->node_size);
  std::uint32_t pos;
  if (h->type == CT_TYPE_VARIABLE) {
    pos = append_block(h, block::kNode, nsize);
    if (!pos) return nullptr;
  } else {
    pos = CT_ExtendFile(h, nsize);
    if (!pos) return nullptr;
  }
  if (write_headers(h) != 0) return nullptr;
  CTNODE* n = take_buffer(tree->filno, pos);
  if (!n) return nullptr;
  n->file = tree->filno;
  n->pos = pos;
  n->right = n->left = 0;
  n->count = 0;
  n->bytes = 0;
  n->leaf = leaf ? 1 : 0;
  n->member = static_cast<std::uint8_t>(tree->member);
  set_node_geometry(n, tree);
  std::memset(n->hikey, 0xFF, sizeof n->hikey);
  std::fill(n->image.begin(), n->image.end(), 0);
  n->dirty = true;
  return n;
}

int compare(const CTFILE* tree, const std::uint8_t* a, const std::uint8_t* b) {
  const int k = tree->key_length;
  if (tree->key_type == 0) {
    int c = std::memcmp(a, b, static_cast<std::size_t>(k));
    return (c > 0) - (c < 0);
  }
  if (tree->key_type == 1) {
    for (int i = k - 1; i >= 0; --i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  CT_Fatal(CT_FATAL_KEY_TYPE);
}

}  // namespace qv::isam::detail

using namespace qv;
using namespace qv::isam;
using namespace qv::isam::detail;

// ---- engine ----------------------------------------------------------------------

int CT_Init(int buffers, int files, int sectors) {
  CT_Errno = 0;
  if (g.ready) return fail(CT_ALREADY_INITIALISED);
  if (buffers < 3 || sectors < 1 || files < 0 || sectors > 511 || files > 32767 || buffers > 1024) {
    return fail(CT_BAD_INIT);
  }
  for (auto& f : g.files) drop_map(&f);
  try {
    g.files.assign(static_cast<std::size_t>(files), CTFILE{});
    g.nodes.assign(static_cast<std::size_t>(buffers), CTNODE{});
    for (auto& n : g.nodes) n.image.assign(static_cast<std::size_t>(128 * sectors + 68), 0);
    g.path.reserve(64);
  } catch (const std::bad_alloc&) {
    g.files.clear();
    g.nodes.clear();
    return fail(CT_NO_MEMORY);
  }
  for (int i = 0; i < files; ++i) reset_entry(g.files[static_cast<std::size_t>(i)], i);
  g.N = 128 * sectors;
  g.S = sectors;
  g.B = buffers;
  g.T = files;
  g.file_counter = g.node_counter = 0;
  g.os_files = 0;
  g.in_fatal = false;
  g.ready = true;
  return 0;
}

void CT_Free() {
  CT_Errno = 0;
  for (auto& f : g.files) drop_map(&f);
  g.files.clear();
  g.files.shrink_to_fit();
  g.nodes.clear();
  g.nodes.shrink_to_fit();
  g.ready = false;
}

void CT_SetFatalHandler(CT_FATAL_HANDLER handler) { g.handler = handler; }

bool CT_InFatal() { return g.in_fatal; }

void CT_Fatal(int number) {
  if (g.handler && !g.in_fatal) {
    g.in_fatal = true;
    g.handler(number);
  }
  g.in_fatal = true;
  std::exit(number != 0 ? number : 1);
}

void CT_CloseAll() {
  CT_Errno = 0;
  for (auto& f : g.files) {
    if (f.member == 0 && (f.state == 'y' || f.state == 'v')) {
      close_os(&f);
      for (int m = 0; m <= f.members; ++m) g.files[f.filno + m].state = 'n';
    }
  }
  for (auto& n : g.nodes) {
    n.file = -1;
    n.dirty = n.busy = false;
  }
}

// ---- creation ----------------------------------------------------------------------

namespace {

int create_os(int file, const char* name, int mode, int exists_err, int create_err) {
  int err = 0;
  // Creation is always read-write; the sharing is the mode's.
  int fd = open_os(name, mode & ~CT_MODE_READONLY, qv::os::ShareCreate::CreateNew, &err);
  if (fd < 0) {
    CT_SysErrno = err;
    return fail(err == EEXIST ? exists_err : create_err);
  }
  CTFILE& f = g.files[file];
  reset_entry(f, file);
  std::snprintf(f.name, sizeof f.name, "%s", name);
  f.fd = fd;
  f.mode = mode;
  return 0;
}

void common_header(FileHeader& h, int node_size, int ext, int mode, int type) {
  h.b.fill(0);
  h.set16(hdr::kMarker, kFileMarker);
  h.set16(hdr::kNodeSize, node_size);
  h.set16(hdr::kExtension, ext);
  h.set16(hdr::kMode, mode);
  h.set16(hdr::kFileType, type);
}

// Writes the header area (zeros, at most S x B x 128 bytes) with the headers
// at its start.
int write_header_area(CTFILE* host, std::uint32_t area) {
  std::size_t n = std::min<std::size_t>(area, static_cast<std::size_t>(g.S) * g.B * 128);
  n = std::max<std::size_t>(n, kFileHeaderSize * static_cast<std::size_t>(host->members + 1));
  std::vector<std::uint8_t> buf(n, 0);
  if (int rc = write_bytes(host, 0, buf.data(), n)) return rc;
  return write_headers(host);
}

}  // namespace

int CT_CreateDataFile(int file, const char* name, int record_length, int extension_size, int mode) {
  begin();
  if (!g.ready || file < 0 || file >= g.T) return fail(CT_BAD_FILE_NUMBER);
  if (g.files[file].state != 'n') return fail(CT_FILE_IN_USE);
  const bool var = (mode & CT_MODE_VARIABLE) != 0;
  if (!var && record_length < 5) return fail(CT_RECORD_TOO_SHORT);
  if (record_length < 0 || record_length > 0xFFFF) return fail(CT_RECORD_TOO_SHORT);
  if (!name) return fail(CT_CREATE_DATA_FAILED);
  if (int rc = create_os(file, name, mode, CT_DATA_EXISTS, CT_CREATE_DATA_FAILED)) return rc;
  CTFILE& f = g.files[file];
  f.type = var ? CT_TYPE_VARIABLE : CT_TYPE_FIXED;
  f.record_length = static_cast<std::uint32_t>(record_length);
  FileHeader& h = f.hdr;
  std::uint32_t area;
  if (var) {
    common_header(h, g.N, extension_size, mode, CT_TYPE_VARIABLE);
    area = static_cast<std::uint32_t>(g.N);
    fill_tree_fields(h, g.N, 6, true);
    h.b[hdr::kDuplicates] = 1;
    set_geometry(f, g.N, 6, true, 0);
  } else {
    common_header(h, 0, extension_size, mode, CT_TYPE_FIXED);
    area = first_record(static_cast<std::uint32_t>(record_length));
    h.b[hdr::kDuplicates] = 1;
  }
  f.first_data = area;
  h.set16(hdr::kRecordLength, record_length);
  h.set32(hdr::kLogicalEnd, area - 1);
  h.set32(hdr::kPhysicalEnd, area - 1);
  if (int rc = write_header_area(&f, area)) {
    close_os(&f);
    ::unlink(name);
    return rc;
  }
  f.state = 'y';
  stamp_file(&f);
  return 0;
}

int CT_CreateIndexFile(int file, const char* name, int key_length, int key_type, int duplicates,
                       int members, int extension_size, int mode) {
  begin();
  if (members < 0 || members > kMaxMembers) return fail(CT_BAD_MEMBER);
  if (!g.ready || file < 0 || file + members >= g.T) return fail(CT_BAD_FILE_NUMBER);
  for (int m = 0; m <= members; ++m)
    if (g.files[file + m].state != 'n') return fail(CT_FILE_IN_USE);
  const bool dups = duplicates == 1;
  if (key_length > kMaxKeyLength || key_length < 1 ||
      (g.N - static_cast<int>(node::kHeaderSize)) / (key_length + 4) < 3) {
    return fail(key_length > kMaxKeyLength || key_length < 1 ? CT_KEY_TOO_LONG : CT_IMAX_TOO_SMALL);
  }
  if (!key_length_ok(key_length, dups)) return fail(CT_KEY_TOO_LONG);
  if (!key_type_ok(key_type)) return fail(CT_BAD_KEY_TYPE);
  if (!name) return fail(CT_CREATE_INDEX_FAILED);
  if (int rc = create_os(file, name, mode, CT_INDEX_EXISTS, CT_CREATE_INDEX_FAILED)) return rc;
  CTFILE& f = g.files[file];
  f.type = CT_TYPE_INDEX;
  f.members = members;
  set_geometry(f, g.N, key_length, dups, key_type);
  std::uint32_t area = index_header_area(members, g.N);
  f.first_data = area;
  FileHeader& h = f.hdr;
  common_header(h, g.N, extension_size, mode, CT_TYPE_INDEX);
  h.b[hdr::kKeyType] = static_cast<std::uint8_t>(key_type);
  h.b[hdr::kDuplicates] = static_cast<std::uint8_t>(duplicates);
  h.set32(hdr::kLogicalEnd, area - 1);
  h.set32(hdr::kPhysicalEnd, area - 1);
  fill_tree_fields(h, g.N, key_length, dups);
  h.set16(hdr::kMembers, members);
  for (int m = 1; m <= members; ++m) {
    CTFILE& mf = g.files[file + m];
    reset_entry(mf, file + m);
    mf.host = static_cast<short>(file);
    mf.member = m;
    mf.type = CT_TYPE_INDEX;
    FileHeader& mh = mf.hdr;
    common_header(mh, g.N, -1, -1, CT_TYPE_INDEX);
    mh.set32(hdr::kLogicalEnd, 0xFFFFFFFFu);
    mh.set32(hdr::kPhysicalEnd, 0xFFFFFFFFu);
    mh.set16(hdr::kNonLeafCapacity, g.N - static_cast<int>(node::kHeaderSize));
    mh.set16(hdr::kMembers, -1);
    mh.set16(hdr::kMemberNumber, m);
    mf.state = 'm';
  }
  if (int rc = write_header_area(&f, area)) {
    close_os(&f);
    for (int m = 1; m <= members; ++m) g.files[file + m].state = 'n';
    ::unlink(name);
    return rc;
  }
  f.state = 'y';
  stamp_file(&f);
  return 0;
}

int CT_CreateMember(int host_file, int key_length, int key_type, int duplicates, int member) {
  begin();
  CTFILE* h = resolve(host_file);
  if (!h) return CT_Errno;
  if (h->type != CT_TYPE_INDEX || h->member != 0) return fail(CT_WRONG_FILE_TYPE);
  if (member < 1 || member > h->members) return fail(CT_BAD_MEMBER);
  CTFILE& mf = g.files[host_file + member];
  if (mf.state != 'm') return fail(CT_FILE_IN_USE);
  const bool dups = duplicates == 1;
  if (key_length <= kMaxKeyLength && key_length >= 1 &&
      (g.N - static_cast<int>(node::kHeaderSize)) / (key_length + 4) < 3)
    return fail(CT_IMAX_TOO_SMALL);
  if (!key_length_ok(key_length, dups)) return fail(CT_KEY_TOO_LONG);
  if (!key_type_ok(key_type)) return fail(CT_BAD_KEY_TYPE);
  if (read_headers(h) != 0) return CT_Errno;
  FileHeader& mh = mf.hdr;
  mh.b[hdr::kKeyType] = static_cast<std::uint8_t>(key_type);
  mh.b[hdr::kDuplicates] = static_cast<std::uint8_t>(duplicates);
  fill_tree_fields(mh, h->node_size, key_length, dups);
  set_geometry(mf, h->node_size, key_length, dups, key_type);
  if (int rc = write_headers(h)) return rc;
  mf.state = 'y';
  return 0;
}

// ---- open and close ------------------------------------------------------------------

namespace {

// Checks one header of a file being opened. Returns the error number.
int check_tree_header(const FileHeader& h, int node_size) {
  const bool dups = h.duplicates() == 1;
  const int k = h.key_length();
  if (k > kMaxKeyLength) return CT_KEY_TOO_LONG;
  if (!key_length_ok(k, dups)) return CT_KEY_TOO_LONG;
  if (node_size <= static_cast<int>(node::kHeaderSize) ||
      (node_size - static_cast<int>(node::kHeaderSize)) / (k + 4) < 3)
    return CT_IMAX_TOO_SMALL;
  if (!key_type_ok(h.key_type())) return CT_BAD_KEY_TYPE;
  return 0;
}

int open_checks(CTFILE* f) {
  const FileHeader& h = f->hdr;
  int type = h.file_type();
  if (type < 0 || type > 2) return CT_BAD_FILE_TYPE;
  if (h.node_size() > g.N) return CT_NODE_TOO_LARGE;
  if (h.marker() != kFileMarker) return CT_BAD_MARKER;
  if (type != CT_TYPE_FIXED && h.key_length() > kMaxKeyLength) return CT_KEY_TOO_LONG;
  if (h.update_flag() == 99) return CT_UPDATE_FLAG_99;
  if (h.members() < 0 || h.members() > kMaxMembers || h.member_number() != 0 ||
      (type != CT_TYPE_INDEX && h.members() != 0)) {
    return CT_BAD_MEMBER;
  }
  if (h.update_flag() != 0) return CT_UPDATE_FLAG_SET;
  if (!key_type_ok(h.key_type())) return CT_BAD_KEY_TYPE;
  switch (type) {
    case CT_TYPE_FIXED:
      if (h.record_length() < 5) return CT_RECORD_TOO_SHORT;
      break;
    case CT_TYPE_VARIABLE:
      if (h.key_length() != 6 || h.duplicates() != 1 || h.key_type() != 0) return CT_KEY_TOO_LONG;
      return check_tree_header(h, h.node_size());
    default:
      return check_tree_header(h, h.node_size());
  }
  return 0;
}

}  // namespace

int CT_OpenFile(int file, const char* name, int mode) {
  begin();
  if (!g.ready || file < 0 || file >= g.T) return fail(CT_BAD_FILE_NUMBER);
  if (g.files[file].state != 'n') return fail(CT_FILE_IN_USE);
  if (!name) return fail(CT_OPEN_FAILED);
  int err = 0;
  int fd = open_os(name, mode, qv::os::ShareCreate::OpenExisting, &err);
  if (fd < 0) {
    CT_SysErrno = err;
    return fail(CT_OPEN_FAILED);
  }
  CTFILE probe;
  reset_entry(probe, file);
  probe.fd = fd;
  probe.mode = mode;
  auto give_up = [&](int rc) {
    close_os(&probe);
    return fail(rc);
  };
  if (read_bytes(&probe, 0, probe.hdr.b.data(), kFileHeaderSize) != 0) return give_up(CT_Errno);
  if (int rc = open_checks(&probe)) return give_up(rc);
  const FileHeader& h = probe.hdr;
  const int members = h.members();
  if (file + members >= g.T) return give_up(CT_BAD_FILE_NUMBER);
  for (int m = 0; m <= members; ++m)
    if (g.files[file + m].state != 'n') return give_up(CT_FILE_IN_USE);
  std::vector<FileHeader> mh(static_cast<std::size_t>(members));
  for (int m = 1; m <= members; ++m) {
    FileHeader& x = mh[static_cast<std::size_t>(m - 1)];
    if (read_bytes(&probe, kFileHeaderSize * static_cast<std::size_t>(m), x.b.data(),
                   kFileHeaderSize) != 0) {
      return give_up(CT_Errno);
    }
    if (x.marker() != kFileMarker) return give_up(CT_BAD_MARKER);
    if (x.file_type() != CT_TYPE_INDEX) return give_up(CT_BAD_FILE_TYPE);
    if (x.member_number() != m) return give_up(CT_BAD_MEMBER);
    if (int rc = check_tree_header(x, h.node_size())) return give_up(rc);
  }
  int type = h.file_type();
  if (type == CT_TYPE_VARIABLE) mode |= CT_MODE_VARIABLE;
  CTFILE& f = g.files[file];
  f = probe;
  probe.fd = -1;
  probe.map = nullptr;
  f.mode = mode;
  f.type = type;
  f.members = members;
  std::snprintf(f.name, sizeof f.name, "%s", name);
  switch (type) {
    case CT_TYPE_FIXED:
      f.record_length = h.record_length();
      f.first_data = first_record(f.record_length);
      break;
    case CT_TYPE_VARIABLE:
      f.record_length = h.record_length();
      f.first_data = h.node_size();
      set_geometry(f, h.node_size(), 6, true, 0);
      break;
    default:
      f.first_data = index_header_area(members, h.node_size());
      set_geometry(f, h.node_size(), h.key_length(), h.duplicates() == 1, h.key_type());
      break;
  }
  f.node_size = h.node_size();
  for (int m = 1; m <= members; ++m) {
    CTFILE& x = g.files[file + m];
    reset_entry(x, file + m);
    x.hdr = mh[static_cast<std::size_t>(m - 1)];
    x.host = static_cast<short>(file);
    x.member = m;
    x.type = CT_TYPE_INDEX;
    x.node_size = f.node_size;
    set_geometry(x, f.node_size, x.hdr.key_length(), x.hdr.duplicates() == 1, x.hdr.key_type());
  }
  set_state(&f, 'y');
  stamp_file(&f);
  if (mode != h.mode() && !(mode & CT_MODE_READONLY)) {
    f.hdr.set16(hdr::kMode, mode);
    if (int rc = write_headers(&f)) {
      close_os(&f);
      set_state(&f, 'n');
      return rc;
    }
  }
  return 0;
}

int CT_CloseFile(int file) {
  begin();
  if (!g.ready || file < 0 || file >= g.T) return fail(CT_BAD_FILE_NUMBER);
  CTFILE& f = g.files[file];
  if (f.state != 'y' && f.state != 'v') return fail(CT_NOT_OPEN);
  if (f.member != 0) return fail(CT_BAD_MEMBER);
  if (f.state == 'v') {
    set_state(&f, 'n');
    return 0;
  }
  int rc = 0;
  for (auto& n : g.nodes) {
    if (n.file < file || n.file > file + f.members) continue;
    if (n.dirty) CT_Fatal(CT_FATAL_DIRTY_AT_CLOSE);
    n.file = -1;
    n.busy = false;
  }
  set_state(&f, 'n');
  drop_map(&f);
  if (f.fd >= 0) {
    changes_detach(f.fd);
    if (::close(f.fd) != 0) {
      CT_SysErrno = errno;
      rc = fail(CT_CLOSE_FAILED);
    }
    if (!permanent(f.mode)) --g.os_files;
  }
  f.fd = -1;
  f.stamp = 0;
  return rc;
}

// ---- verifier support ---------------------------------------------------------------

int CT_GetHeader(int file, std::uint8_t out[64]) {
  begin();
  CTFILE* f = resolve(file);
  if (!f) return CT_Errno;
  if (!out) return fail(CT_NO_BUFFER);
  if (read_headers(host_of(f)) != 0) return CT_Errno;
  std::memcpy(out, f->hdr.b.data(), kFileHeaderSize);
  return 0;
}

int CT_PutHeader(int file, const std::uint8_t in[64]) {
  begin();
  CTFILE* f = resolve(file);
  if (!f) return CT_Errno;
  if (!in) return fail(CT_NO_BUFFER);
  CTFILE* h = host_of(f);
  if (read_headers(h) != 0) return CT_Errno;
  FileHeader next;
  std::memcpy(next.b.data(), in, kFileHeaderSize);
  // Only the counters and chain may change; the shape of the file stays.
  f->hdr.set32(hdr::kActiveCount, next.u32(hdr::kActiveCount));
  f->hdr.set32(hdr::kDeletedHead, next.u32(hdr::kDeletedHead));
  h->chain.known = false;
  return write_headers(h);
}

int CT_FileIO(int file, int write, std::uint32_t position, void* buffer, unsigned length) {
  begin();
  CTFILE* f = resolve(file);
  if (!f) return CT_Errno;
  if (!buffer) return fail(CT_NO_BUFFER);
  CTFILE* h = host_of(f);
  std::size_t n = length ? length : h->record_length;
  if (write) {
    if (h->mode & CT_MODE_READONLY) {
      CT_SysErrno = EBADF;
      return fail(CT_SHORT_WRITE);
    }
    h->chain.known = false;
    return write_bytes(h, position, buffer, n);
  }
  return read_bytes(h, position, buffer, n);
}

// ISAM key operations: searches, steps, insertion with node splits and
// deletion in the B-link trees of index files and of the space index.
#include <cstring>

#include "database/isam/isam_internal.h"

namespace qv::isam::detail {
namespace {

enum class Mode { Exact, NotBelow, Descent };
enum class Kind { Found, NotFound, GoRight, PastEnd };
struct Answer {
  Kind kind;
  int idx;
};

std::uint32_t record_of(const CTFILE* t, CTNODE* n, int i) {
  if (n->has_ptr) return n->ptr(i);
  return get_be32(n->key(i) + t->key_length - 4);
}

// Searches one node for a key.
Answer search_node(const CTFILE* t, CTNODE* n, const std::uint8_t* key, Mode mode) {
  const int count = n->count;
  // A search (not the descent of an insertion) that runs off the end of a
  // leaf goes on to the right neighbour: a leaf another process is splitting
  // can show its new entry count with its old high key, and the keys above
  // its entries are then already in the new node on its right.
  const bool search = mode != Mode::Descent;
  if (n->leaf) {
    if (compare(t, key, n->hikey) > 0) return {Kind::GoRight, 0};
    if (search && count == 0 && n->right != 0) return {Kind::GoRight, 0};
  } else if (count > 0 && compare(t, key, n->key(count)) > 0) {
    return {Kind::GoRight, 0};
  }
  if (count == 0) return {Kind::PastEnd, 1};
  int lo = 1, hi = count;
  while (hi - lo + 1 > 3) {
    int mid = lo + (hi - lo + 1) / 2;
    int c = compare(t, key, n->key(mid));
    if (c > 0) {
      lo = mid + 1;
    } else if (c < 0) {
      hi = mid;
    } else {
      return {Kind::Found, mid};
    }
  }
  if (lo > hi) CT_Fatal(CT_FATAL_EMPTY_BISECTION);
  for (int i = lo; i <= hi; ++i) {
    int c = compare(t, key, n->key(i));
    if (c == 0) return {Kind::Found, i};
    if (c < 0) return {Kind::NotFound, i};
  }
  // Off the end: the key is above every entry of the node.
  if (search && n->leaf && n->right != 0) return {Kind::GoRight, 0};
  return {Kind::PastEnd, count + 1};
}

// First entry above the key (1 .. count + 1).
int upper_bound(const CTFILE* t, CTNODE* n, const std::uint8_t* key) {
  int lo = 1, hi = n->count + 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (compare(t, n->key(mid), key) > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}
// First entry not below the key (1 .. count + 1).
int lower_bound(const CTFILE* t, CTNODE* n, const std::uint8_t* key) {
  int lo = 1, hi = n->count + 1;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (compare(t, n->key(mid), key) >= 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Whatever a walk meets in a node comes from the file: a link or child of 0
// where the walk must go on, or a non-leaf node that has no entry for the key,
// is damage of the file, reported as a damaged node; never an internal error.
std::nullptr_t damaged(CTNODE* n) {
  release(n);
  fail(kDamaged);
  return nullptr;
}

// Descends from the root to the leaf where the key belongs. The header must
// have been read. With a path, pushes every non-leaf node whose child was
// followed. Returns the leaf (held) and its answer, or null.
CTNODE* descend(CTFILE* t, const std::uint8_t* key, Mode leaf_mode,
                std::vector<std::uint32_t>* path, Answer* ans) {
  std::uint32_t pos = t->hdr.root();
  for (;;) {
    CTNODE* n = read_node(t, pos);
    if (!n) return nullptr;
    Answer a = search_node(t, n, key, n->leaf ? leaf_mode : Mode::Descent);
    if (a.kind == Kind::GoRight) {
      if (n->right == 0) return damaged(n);
      pos = n->right;
      release(n);
      continue;
    }
    if (n->leaf) {
      *ans = a;
      return n;
    }
    if (a.kind == Kind::PastEnd) return damaged(n);
    if (path) {
      if (path->size() >= 32) {
        release(n);
        fail(kDamaged);
        return nullptr;
      }
      path->push_back(pos);
    }
    if (n->ptr(a.idx) == 0) return damaged(n);
    pos = n->ptr(a.idx);
    release(n);
  }
}

void copy_out(const CTFILE* t, void* out, const std::uint8_t* key) {
  if (out) std::memcpy(out, key, static_cast<std::size_t>(t->key_length));
}
void empty_out(void* out) {
  if (out) static_cast<std::uint8_t*>(out)[0] = 0;
}

void set_current(CTFILE* t, CTNODE* n, int idx, const std::uint8_t* key) {
  t->cur_state = kCurAt;
  t->cur_node = n->pos;
  t->cur_entry = idx;
  std::memcpy(t->cur_key, key, static_cast<std::size_t>(t->key_length));
}
void clear_current(CTFILE* t) {
  t->cur_state = kCurNone;
  t->cur_node = 0;
  t->cur_entry = 0;
}

// Result of a step or search at entry idx of leaf n: current position, key out.
std::uint32_t found_at(CTFILE* t, CTNODE* n, int idx, void* out) {
  set_current(t, n, idx, n->key(idx));
  copy_out(t, out, n->key(idx));
  std::uint32_t r = record_of(t, n, idx);
  release(n);
  note_step(t, r);
  return r;
}

// ---- read-ahead of steps (see fetch_record_ahead) ----

// How many entries ahead of the one a step gives its record is asked for:
// far enough for the fetch to arrive before the caller reads it.
constexpr int kAhead = 8;

// The key of entry i of a leaf image of the tree. A leaf of a tree without
// duplicates holds each entry's record position in the 4 bytes before its
// key; one with duplicates, in the key's last 4 bytes.
const std::uint8_t* key_in_image(const CTFILE* t, const std::uint8_t* img, int i) {
  const std::size_t ptr = t->dups ? 0 : 4;
  return img + node::kHeaderSize +
         static_cast<std::size_t>(i - 1) * (static_cast<std::size_t>(t->key_length) + ptr) + ptr;
}

// The record position of the entry of a leaf image whose key lies at key.
std::uint32_t record_at_key(const CTFILE* t, const std::uint8_t* key) {
  return t->dups ? get_be32(key + t->key_length - 4) : get_le32(key - 4);
}

// The record position of entry i of a leaf image of the tree.
std::uint32_t record_in_image(const CTFILE* t, const std::uint8_t* img, int i) {
  return record_at_key(t, key_in_image(t, img, i));
}

// A step (by = 1 forward, -1 back) has just come to entry `at` of the leaf
// image `img` of `count` entries. `entered`: the leaf was just read (not
// taken as kept): the records of the next kAhead entries are asked for, and
// the neighbour leaf the walk goes on to. Else the record kAhead entries on;
// where that lies past this leaf, once per leaf, the records of the
// neighbour's first entries, from a look at the neighbour (which was asked
// for when this leaf was entered) that is taken for nothing else.
void read_ahead(CTFILE* t, const std::uint8_t* img, std::uint32_t leaf, int count, int at, int by,
                bool entered) {
  const std::uint32_t neighbour = get_le32(img + (by > 0 ? node::kRight : node::kLeft));
  if (entered) {
    fetch_node_ahead(t, neighbour);
    if (t->reads_from < 0) return;
    for (int i = at + by, n = 0; n < kAhead && i >= 1 && i <= count; i += by, ++n)
      fetch_record_ahead(t, record_in_image(t, img, i));
    return;
  }
  if (t->reads_from < 0) return;
  const int ahead = at + by * kAhead;
  if (ahead >= 1 && ahead <= count) {
    fetch_record_ahead(t, record_in_image(t, img, ahead));
    return;
  }
  if (t->ahead_leaf == leaf || neighbour == 0) return;
  t->ahead_leaf = leaf;
  std::uint8_t* look = g.again.data();
  const int nsize = host_of(t)->node_size;
  if (g.again.size() < static_cast<std::size_t>(nsize) || !peek_node(t, neighbour, look)) return;
  const int n = static_cast<std::int16_t>(get_le16(look + node::kCount));
  if (!look[node::kLeaf] || look[node::kMember] != t->member || n < 1 || n >= t->geo.leaf_slots)
    return;
  // The entries of the neighbour that lie within kAhead of this one.
  const int reach = by > 0 ? ahead - count : 1 - ahead;
  for (int j = 0; j < reach && j < n; ++j)
    fetch_record_ahead(t, record_in_image(t, look, by > 0 ? 1 + j : n - j));
}

// found_at for a step that has read leaf n.
std::uint32_t stepped_to(CTFILE* t, CTNODE* n, int idx, void* out, int by) {
  read_ahead(t, n->image.data(), n->pos, n->count, idx, by, true);
  return found_at(t, n, idx, out);
}

// Reads the leaf at pos and moves right while the key lies above its high key.
CTNODE* leaf_for(CTFILE* t, std::uint32_t pos, const std::uint8_t* key) {
  CTNODE* n = read_node(t, pos);
  while (n && n->leaf && n->right != 0 && compare(t, key, n->hikey) > 0) {
    std::uint32_t r = n->right;
    release(n);
    n = read_node(t, r);
  }
  if (n && !n->leaf) {
    release(n);
    fail(kDamaged);
    return nullptr;
  }
  return n;
}

std::uint32_t first_key(CTFILE* t, void* out) {
  if (read_headers(host_of(t)) != 0) return 0;
  std::uint32_t pos = t->hdr.root();
  empty_out(out);
  if (pos == 0) {
    clear_current(t);
    return 0;
  }
  CTNODE* n;
  for (;;) {
    n = read_node(t, pos);
    if (!n) return 0;
    if (n->leaf) break;
    pos = n->ptr(1);
    if (pos == 0) return damaged(n), 0;
    release(n);
  }
  while (n->count == 0) {
    pos = n->right;
    release(n);
    if (pos == 0) {
      clear_current(t);
      return 0;
    }
    n = read_node(t, pos);
    if (!n) return 0;
  }
  return stepped_to(t, n, 1, out, 1);
}

std::uint32_t last_key(CTFILE* t, void* out) {
  if (read_headers(host_of(t)) != 0) return 0;
  std::uint32_t pos = t->hdr.root();
  empty_out(out);
  if (pos == 0) {
    clear_current(t);
    return 0;
  }
  CTNODE* n;
  for (;;) {
    n = read_node(t, pos);
    if (!n) return 0;
    while (n->right != 0) {
      pos = n->right;
      release(n);
      n = read_node(t, pos);
      if (!n) return 0;
    }
    if (n->leaf) break;
    pos = n->ptr(n->count);
    if (pos == 0) return damaged(n), 0;
    release(n);
  }
  while (n->count == 0) {
    pos = n->left;
    release(n);
    if (pos == 0) {
      clear_current(t);
      return 0;
    }
    n = read_node(t, pos);
    if (!n) return 0;
  }
  return stepped_to(t, n, n->count, out, -1);
}

// A step to the entry `by` (1 or -1) from the current one inside its leaf,
// taken from the leaf the tree kept while the change counter proves that
// leaf unchanged since the current entry was found in it; 0 when the step
// leaves the leaf or the leaf is not kept (the caller then reads it).
std::uint32_t step_in_kept(CTFILE* t, int by, void* out) {
  const std::uint8_t* img = kept_leaf(t, t->cur_node);
  if (!img) return 0;
  const int count = static_cast<std::int16_t>(get_le16(img + node::kCount));
  const int idx = t->cur_entry, next = idx + by;
  if (idx < 1 || idx > count || next < 1 || next > count) return 0;
  const std::size_t k = static_cast<std::size_t>(t->key_length);
  if (std::memcmp(key_in_image(t, img, idx), t->cur_key, k) != 0) return 0;
  const std::uint8_t* key = key_in_image(t, img, next);
  const std::uint32_t r = record_at_key(t, key);
  if (r == 0) return 0;
  t->cur_entry = next;
  std::memcpy(t->cur_key, key, k);
  copy_out(t, out, key);
  note_step(t, r);
  read_ahead(t, img, t->cur_node, count, next, by, false);
  return r;
}

std::uint32_t next_key(CTFILE* t, void* out) {
  empty_out(out);
  if (t->cur_state == kCurBeforeFirst) return first_key(t, out);
  if (t->cur_state != kCurAt) return 0;
  if (std::uint32_t r = step_in_kept(t, 1, out)) return r;
  CTNODE* n = leaf_for(t, t->cur_node, t->cur_key);
  if (!n) return 0;
  int idx = upper_bound(t, n, t->cur_key);
  while (idx > n->count) {
    std::uint32_t r = n->right;
    if (r == 0) {
      t->cur_state = kCurAfterLast;
      t->cur_node = n->pos;
      release(n);
      return 0;
    }
    release(n);
    n = read_node(t, r);
    if (!n) return 0;
    idx = 1;
  }
  return stepped_to(t, n, idx, out, 1);
}

std::uint32_t prev_key(CTFILE* t, void* out) {
  empty_out(out);
  if (t->cur_state == kCurAfterLast) return last_key(t, out);
  if (t->cur_state != kCurAt) return 0;
  if (std::uint32_t r = step_in_kept(t, -1, out)) return r;
  std::uint32_t start = t->cur_node;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 10) {
      fail(CT_PREV_NOT_FOUND);
      return 0;
    }
    CTNODE* n = leaf_for(t, start, t->cur_key);
    if (!n) return 0;
    int idx = lower_bound(t, n, t->cur_key) - 1;
    bool retry = false;
    while (idx < 1) {
      std::uint32_t here = n->pos;
      std::uint32_t l = n->left;
      release(n);
      if (l == 0) {
        t->cur_state = kCurBeforeFirst;
        t->cur_node = here;
        return 0;
      }
      n = read_node(t, l);
      if (!n) return 0;
      // The left neighbour may have split since its back link was written:
      // the nodes made by the split lie between it and us, on its right links.
      while (n->right != here && n->right != 0 && n->leaf) {
        std::uint32_t r = n->right;
        release(n);
        n = read_node(t, r);
        if (!n) return 0;
      }
      if (n->right != here) {
        // Not found on the way: start again from the node we came from.
        release(n);
        start = here;
        retry = true;
        break;
      }
      idx = n->count;
    }
    if (retry) continue;
    return stepped_to(t, n, idx, out, -1);
  }
}

std::uint32_t find_ge_or_none(CTFILE* t, const std::uint8_t* key, void* out, bool* equal) {
  empty_out(out);
  *equal = false;
  if (read_headers(host_of(t)) != 0) return 0;
  if (t->hdr.root() == 0) {
    clear_current(t);
    return 0;
  }
  Answer a;
  CTNODE* n = descend(t, key, Mode::NotBelow, nullptr, &a);
  if (!n) return 0;
  if (a.kind == Kind::PastEnd) {
    release(n);
    clear_current(t);
    return 0;
  }
  *equal = a.kind == Kind::Found;
  return found_at(t, n, a.idx, out);
}

void insert_entry(CTNODE* n, int idx, std::uint32_t ptr, const std::uint8_t* key) {
  const int es = n->entry_size();
  std::uint8_t* at = n->entry(idx);
  std::memmove(at + es, at, static_cast<std::size_t>((n->count - idx + 1) * es));
  if (n->has_ptr) {
    put_le32(at, ptr);
    std::memcpy(at + 4, key, static_cast<std::size_t>(n->keylen));
  } else {
    std::memcpy(at, key, static_cast<std::size_t>(n->keylen));
  }
  ++n->count;
  n->bytes = static_cast<std::uint16_t>(n->bytes + es);
  n->last_offset = static_cast<int>(node::kHeaderSize) + (idx - 1) * es;
  n->last_size = es;
}

void remove_entry(CTNODE* n, int idx) {
  const int es = n->entry_size();
  std::uint8_t* at = n->entry(idx);
  std::memmove(at, at + es, static_cast<std::size_t>((n->count - idx) * es));
  --n->count;
  n->bytes = static_cast<std::uint16_t>(n->bytes - es);
  n->last_offset = static_cast<int>(node::kHeaderSize) + (idx - 1) * es;
  n->last_size = es;
}

// Whether node `to` is `from` or lies to its right on the same level (within
// a bounded number of links).
bool reaches(CTFILE* t, std::uint32_t from, std::uint32_t to) {
  for (int steps = 0; from != 0 && steps < 4096; ++steps) {
    if (from == to) return true;
    CTNODE* n = read_node(t, from);
    if (!n) return false;
    from = n->right;
    release(n);
  }
  return false;
}

// Writes a node that may hold one entry too many, splitting it up the path.
int settle(CTFILE* t, CTNODE* n, int split_mode) {
  for (;;) {
    if (n->bytes <= n->capacity) return write_node(t, n);
    const int e = n->count;
    const int es = n->entry_size();
    int m = split_mode == 0 ? e / 2 : split_mode == 1 ? 6 * e / 7 : e / 7 + 1;
    if (m * es > n->capacity || m < 1 || m >= e) m = e / 2;
    CTNODE* s = new_node(t, n->leaf != 0);
    if (!s) return CT_Errno;
    std::memcpy(s->entry(1), n->entry(m + 1), static_cast<std::size_t>((e - m) * es));
    s->count = static_cast<std::int16_t>(e - m);
    s->bytes = static_cast<std::uint16_t>((e - m) * es);
    n->count = static_cast<std::int16_t>(m);
    n->bytes = static_cast<std::uint16_t>(m * es);
    const int k = t->key_length;
    std::memcpy(g.sep, n->key(m), static_cast<std::size_t>(k));
    if (n->leaf) {
      std::memcpy(s->hikey, n->hikey, static_cast<std::size_t>(k));
      std::memcpy(n->hikey, g.sep, static_cast<std::size_t>(k));
      s->left = n->pos;
    }
    s->right = n->right;
    n->right = s->pos;
    const std::uint32_t old_pos = n->pos, new_pos = s->pos, after = s->right;
    const bool leaf = n->leaf != 0;
    if (int rc = write_node(t, s)) return rc;
    if (int rc = write_node(t, n)) return rc;
    if (leaf && after != 0) {
      CTNODE* r = read_node(t, after);
      if (!r) return CT_Errno;
      r->left = new_pos;
      if (int rc = write_node(t, r)) return rc;
    }
    if (g.path.empty()) {
      // The node is on the root's level. A writer killed before it stored
      // the header of a new root leaves the root of the file a left sibling
      // of ours; the new root's first entry then points there.
      CTFILE* h = host_of(t);
      if (read_headers(h) != 0) return CT_Errno;
      std::uint32_t left = t->hdr.root();
      if (left == 0 || !reaches(t, left, old_pos)) left = old_pos;
      CTNODE* root = new_node(t, false);
      if (!root) return CT_Errno;
      std::uint8_t ff[64];
      std::memset(ff, 0xFF, sizeof ff);
      insert_entry(root, 1, left, g.sep);
      insert_entry(root, 2, new_pos, ff);
      const std::uint32_t root_pos = root->pos;
      if (int rc = write_node(t, root)) return rc;
      if (read_headers(h) != 0) return CT_Errno;
      t->hdr.set32(hdr::kRoot, root_pos);
      return write_headers(h);
    }
    std::uint32_t ppos = g.path.back();
    g.path.pop_back();
    CTNODE* p = read_node(t, ppos);
    if (!p) return CT_Errno;
    while (compare(t, g.sep, p->key(p->count)) > 0) {
      std::uint32_t r = p->right;
      if (r == 0) return damaged(p), CT_Errno;
      release(p);
      p = read_node(t, r);
      if (!p) return CT_Errno;
    }
    int j = lower_bound(t, p, g.sep);
    if (j > p->count) return damaged(p), CT_Errno;
    // A writer killed between writing a split node and its parent leaves the
    // new node without an entry here: the entry found points to a left
    // sibling from which our node is reached by right links. That sibling
    // keeps the keys up to the separator, the new node takes the rest.
    const std::uint32_t left = p->ptr(j);
    if (left == 0 || !reaches(t, left, old_pos)) return damaged(p), CT_Errno;
    put_le32(p->entry(j), new_pos);
    insert_entry(p, j, left, g.sep);
    n = p;
  }
}

}  // namespace

std::uint32_t find_key(CTFILE* t, const std::uint8_t* key) {
  if (read_headers(host_of(t)) != 0) return 0;
  if (t->hdr.root() == 0) {
    clear_current(t);
    return 0;
  }
  Answer a;
  CTNODE* n = descend(t, key, Mode::Exact, nullptr, &a);
  if (!n) return 0;
  std::uint32_t r = 0;
  if (a.kind == Kind::Found) {
    set_current(t, n, a.idx, n->key(a.idx));
    r = record_of(t, n, a.idx);
  } else if (a.idx <= n->count) {
    set_current(t, n, a.idx, n->key(a.idx));
  } else {
    set_current(t, n, a.idx, key);
  }
  release(n);
  return r;
}

int add_key(CTFILE* t, const std::uint8_t* key, std::uint32_t pos, int split_mode) {
  if (pos == 0) return fail(CT_ADD_POSITION_ZERO);
  const int k = t->key_length;
  std::memcpy(g.key, key, static_cast<std::size_t>(k));
  if (t->dups) put_be32(g.key + k - 4, pos);
  CTFILE* h = host_of(t);
  if (read_headers(h) != 0) return CT_Errno;
  if (t->hdr.root() == 0) {
    CTNODE* n = new_node(t, true);
    if (!n) return CT_Errno;
    // new_node read the header again: another process may have made a root.
    if (t->hdr.root() == 0) {
      insert_entry(n, 1, pos, g.key);
      const std::uint32_t root = n->pos;
      if (int rc = write_node(t, n)) return rc;
      t->hdr.set32(hdr::kRoot, root);
      return write_headers(h);
    }
    n->dirty = false;
    release(n);
  }
  g.path.clear();
  Answer a;
  CTNODE* n = descend(t, g.key, Mode::Descent, &g.path, &a);
  if (!n) return CT_Errno;
  if (a.kind == Kind::Found) {
    release(n);
    return fail(CT_KEY_EXISTS);
  }
  insert_entry(n, a.idx, pos, g.key);
  return settle(t, n, split_mode);
}

// Deletes the key; with any_pos the record position is not checked and is
// returned through found.
int delete_key(CTFILE* t, const std::uint8_t* key, std::uint32_t pos, bool any_pos,
               std::uint32_t* found) {
  const int k = t->key_length;
  std::memcpy(g.key, key, static_cast<std::size_t>(k));
  if (t->dups) put_be32(g.key + k - 4, pos);
  if (read_headers(host_of(t)) != 0) return CT_Errno;
  if (t->hdr.root() == 0) return fail(CT_KEY_NOT_FOUND);
  Answer a;
  CTNODE* n = descend(t, g.key, Mode::Exact, nullptr, &a);
  if (!n) return CT_Errno;
  if (a.kind != Kind::Found) {
    release(n);
    return fail(CT_KEY_NOT_FOUND);
  }
  const std::uint32_t rec = record_of(t, n, a.idx);
  if (!any_pos && rec != pos) {
    release(n);
    return fail(CT_KEY_OTHER_RECORD);
  }
  if (found) *found = rec;
  remove_entry(n, a.idx);
  return write_node(t, n);
}

int delete_key_at(CTFILE* t, const std::uint8_t* key, std::uint32_t pos) {
  return delete_key(t, key, pos, false, nullptr);
}

std::uint32_t take_ge(CTFILE* t, const std::uint8_t* key, std::uint8_t* out) {
  if (read_headers(host_of(t)) != 0) return 0;
  if (t->hdr.root() == 0) return 0;
  Answer a;
  CTNODE* n = descend(t, key, Mode::NotBelow, nullptr, &a);
  if (!n) return 0;
  if (a.kind == Kind::PastEnd) {
    release(n);
    return 0;
  }
  copy_out(t, out, n->key(a.idx));
  const std::uint32_t rec = record_of(t, n, a.idx);
  remove_entry(n, a.idx);
  if (write_node(t, n) != 0) return 0;
  return rec;
}

}  // namespace qv::isam::detail

using namespace qv;
using namespace qv::isam;
using namespace qv::isam::detail;

namespace {

// Resolves a file whose keys may be used: an index host or member, or a
// variable data file (its space index).
CTFILE* tree_file(int file) {
  CTFILE* t = resolve(file);
  if (t && t->type == CT_TYPE_FIXED) {
    fail(CT_WRONG_FILE_TYPE);
    return nullptr;
  }
  return t;
}

template <typename F>
auto run(F f) {
  auto r = f();
  end_op();
  return r;
}

}  // namespace

std::uint32_t CT_FindKey(int file, const void* key) {
  begin();
  return run([&]() -> std::uint32_t {
    CTFILE* t = tree_file(file);
    if (!t) return 0;
    if (!key) return fail(CT_NO_BUFFER), 0;
    return find_key(t, static_cast<const std::uint8_t*>(key));
  });
}

std::uint32_t CT_FindKeyGE(int file, const void* key, void* out) {
  begin();
  return run([&]() -> std::uint32_t {
    empty_out(out);
    CTFILE* t = tree_file(file);
    if (!t) return 0;
    if (!key) return fail(CT_NO_BUFFER), 0;
    bool eq;
    return find_ge_or_none(t, static_cast<const std::uint8_t*>(key), out, &eq);
  });
}

std::uint32_t CT_FindKeyGT(int file, const void* key, void* out) {
  begin();
  return run([&]() -> std::uint32_t {
    empty_out(out);
    CTFILE* t = tree_file(file);
    if (!t) return 0;
    if (!key) return fail(CT_NO_BUFFER), 0;
    bool eq;
    std::uint32_t r = find_ge_or_none(t, static_cast<const std::uint8_t*>(key), out, &eq);
    if (r && eq) {
      end_op();
      r = next_key(t, out);
    }
    return r;
  });
}

namespace {
// The last key below (or equal to) the given key. The step back starts from
// the given key itself, so keys another process inserts meanwhile above it
// are never returned.
std::uint32_t find_below(int file, const void* key, void* out, bool or_equal) {
  begin();
  return run([&]() -> std::uint32_t {
    empty_out(out);
    CTFILE* t = tree_file(file);
    if (!t) return 0;
    if (!key) return fail(CT_NO_BUFFER), 0;
    const auto* k = static_cast<const std::uint8_t*>(key);
    if (read_headers(host_of(t)) != 0) return 0;
    if (t->hdr.root() == 0) {
      clear_current(t);
      return 0;
    }
    Answer a;
    CTNODE* n = descend(t, k, Mode::Exact, nullptr, &a);
    if (!n) return 0;
    if (a.kind == Kind::Found && or_equal) return found_at(t, n, a.idx, out);
    set_current(t, n, a.idx, k);
    release(n);
    end_op();
    return prev_key(t, out);
  });
}
}  // namespace

std::uint32_t CT_FindKeyLE(int file, const void* key, void* out) {
  return find_below(file, key, out, true);
}
std::uint32_t CT_FindKeyLT(int file, const void* key, void* out) {
  return find_below(file, key, out, false);
}

namespace {
std::uint32_t step(int file, void* out, std::uint32_t (*walk)(CTFILE*, void*)) {
  begin();
  return run([&]() -> std::uint32_t {
    empty_out(out);
    CTFILE* t = tree_file(file);
    return t ? walk(t, out) : 0;
  });
}
}  // namespace

std::uint32_t CT_FirstKey(int file, void* out) { return step(file, out, first_key); }
std::uint32_t CT_LastKey(int file, void* out) { return step(file, out, last_key); }
std::uint32_t CT_NextKey(int file, void* out) { return step(file, out, next_key); }
std::uint32_t CT_PrevKey(int file, void* out) { return step(file, out, prev_key); }

int CT_AddKey(int file, const void* key, std::uint32_t position, int split_mode) {
  begin();
  return run([&]() -> int {
    CTFILE* t = tree_file(file);
    if (!t) return CT_Errno;
    if (!key) return fail(CT_NO_BUFFER);
    return add_key(t, static_cast<const std::uint8_t*>(key), position, split_mode);
  });
}

std::uint32_t CT_DeleteKey(int file, const void* key) {
  begin();
  return run([&]() -> std::uint32_t {
    CTFILE* t = tree_file(file);
    if (!t) return 0;
    if (!key) return fail(CT_NO_BUFFER), 0;
    if (t->dups) return fail(CT_DELETE_NEEDS_POSITION), 0;
    std::uint32_t pos = 0;
    if (delete_key(t, static_cast<const std::uint8_t*>(key), 0, true, &pos) != 0) return 0;
    return pos;
  });
}

int CT_DeleteKeyAt(int file, const void* key, std::uint32_t position) {
  begin();
  return run([&]() -> int {
    CTFILE* t = tree_file(file);
    if (!t) return CT_Errno;
    if (!key) return fail(CT_NO_BUFFER);
    return delete_key_at(t, static_cast<const std::uint8_t*>(key), position);
  });
}

// ISAM record operations: fixed records with their deleted chain, variable
// records in blocks with the space index of free blocks.
#include <algorithm>
#include <cstring>

#include "database/isam/isam_internal.h"

using namespace qv;
using namespace qv::isam;
using namespace qv::isam::detail;

namespace {

template <typename F>
auto run(F f) {
  auto r = f();
  end_op();
  return r;
}

CTFILE* data_file(int file, int type) {
  CTFILE* f = resolve(file);
  if (f && f->type != type) {
    fail(CT_WRONG_FILE_TYPE);
    return nullptr;
  }
  return f;
}

// ---- fixed records ----

// Position checks against the header as last read: 0, boundary, end.
int shape_check(CTFILE* f, std::uint32_t pos) {
  if (pos == 0) return CT_POSITION_ZERO;
  if (pos % f->record_length != 0 || pos < f->first_data) return CT_NOT_ON_BOUNDARY;
  if (static_cast<std::uint64_t>(pos) + f->record_length - 1 > f->hdr.logical_end())
    return CT_POSITION_PAST_END;
  return 0;
}

// A position above the logical end is tested again after the header is read.
int check_position(CTFILE* f, std::uint32_t pos) {
  int rc = shape_check(f, pos);
  if (rc == CT_POSITION_PAST_END) {
    if (read_headers(f) != 0) return CT_Errno;
    rc = shape_check(f, pos);
  }
  return rc ? fail(rc) : 0;
}

// ---- variable records ----

using Block = BlockHeader;

// Reads the block header of the body at pos; the block must lie inside the
// file's data area.
int decode_block(CTFILE* f, std::uint32_t pos, const std::uint8_t* p, Block* b) {
  *b = Block::decode(p);
  if (b->marker != block::kRecord && b->marker != block::kFree && b->marker != block::kNode)
    return fail(CT_BAD_BLOCK_MARKER);
  if (b->length > b->space) return fail(CT_BAD_BLOCK_MARKER);
  // The block must end inside the file's logical end (read again when the
  // copy in hand is older than the block).
  const std::uint64_t end = static_cast<std::uint64_t>(pos) + b->space;
  if (end > static_cast<std::uint64_t>(f->hdr.logical_end()) + 1) {
    if (read_headers(f) != 0) return CT_Errno;
    if (end > static_cast<std::uint64_t>(f->hdr.logical_end()) + 1)
      return fail(CT_BAD_BLOCK_MARKER);
  }
  return 0;
}

int read_block(CTFILE* f, std::uint32_t pos, Block* b) {
  if (pos < f->first_data + block::kHeaderSize) return fail(CT_BAD_BLOCK_MARKER);
  std::uint8_t p[block::kHeaderSize];
  if (read_bytes(f, pos - block::kHeaderSize, p, sizeof p) != 0) return CT_Errno;
  return decode_block(f, pos, p, b);
}

// Reads the block header of a record to be read. A record block of length 0
// is one taken but not yet written, or one being rewritten in place whose new
// bytes are not yet whole (see CT_WriteVarRecord); while another process may
// be writing the file it is read again for a bounded time.
int read_record_block(CTFILE* f, std::uint32_t pos, Block* b) {
  const int attempts = others_may_write(f) ? 64 : 1;
  for (int attempt = 0;; ++attempt) {
    if (read_block(f, pos, b) != 0) return CT_Errno;
    if (b->marker != block::kRecord || b->length != 0 || attempt + 1 >= attempts) return 0;
    back_off(attempt);
  }
}

void space_key(std::uint8_t key[6], std::uint16_t space, std::uint32_t pos) {
  put_be16(key, space);
  put_be32(key + 2, pos);
}

int write_block_header(CTFILE* f, std::uint32_t pos, std::uint16_t marker, std::uint16_t space,
                       std::uint16_t length) {
  std::uint8_t bh[block::kHeaderSize];
  Block{marker, space, length}.encode(bh);
  return write_bytes(f, pos - block::kHeaderSize, bh, sizeof bh);
}

// True when the free block {space, pos} is listed in the space index.
bool listed(CTFILE* f, std::uint16_t space, std::uint32_t pos) {
  std::uint8_t key[6];
  space_key(key, space, pos);
  return find_key(f, key) == pos;
}

// Frees the block at pos and lists it. Sets *index_failed when the space
// index, not the block, is what failed.
int free_var_once(CTFILE* f, std::uint32_t pos, bool* index_failed) {
  *index_failed = false;
  Block b;
  if (read_block(f, pos, &b) != 0) return CT_Errno;
  // A node of the space index is never a record.
  if (b.marker == block::kNode) return fail(CT_BAD_BLOCK_MARKER);
  *index_failed = true;
  if (b.marker == block::kFree && listed(f, b.space, pos)) {
    *index_failed = false;
    return fail(CT_KEY_EXISTS);
  }
  if (CT_Errno) return CT_Errno;
  std::uint32_t space = b.space;
  // Merge with a free follower that is listed.
  if (read_headers(f) != 0) return CT_Errno;
  std::uint64_t next = static_cast<std::uint64_t>(pos) + space + block::kHeaderSize;
  if (next <= static_cast<std::uint64_t>(f->hdr.logical_end()) + 1) {
    // A listed one is taken out of the index (a free follower that is not
    // listed stays as it is).
    Block nb;
    if (read_block(f, static_cast<std::uint32_t>(next), &nb) == 0 && nb.marker == block::kFree &&
        space + nb.space + block::kHeaderSize <= 0xFFFF) {
      std::uint8_t key[6];
      space_key(key, nb.space, static_cast<std::uint32_t>(next));
      const int rc = delete_key_at(f, key, static_cast<std::uint32_t>(next));
      if (rc == 0)
        space += nb.space + block::kHeaderSize;
      else if (rc == CT_KEY_NOT_FOUND)
        CT_Errno = 0;
      else
        return fail(CT_FREE_KEY_NOT_DELETED);
    }
    if (CT_Errno) return CT_Errno;
  }
  if (int rc = write_block_header(f, pos, block::kFree, static_cast<std::uint16_t>(space), 0)) {
    *index_failed = false;
    return rc;
  }
  std::uint8_t key[6];
  space_key(key, static_cast<std::uint16_t>(space), pos);
  return add_key(f, key, pos, 0);
}

// Rebuilds the space index from the block sequence, which tiles the file
// from the end of its header area to its logical end: the old nodes become
// free blocks, and every free block is listed in a new tree. Used when the
// space index is found damaged (a writer killed while a node that crosses a
// page was being written leaves it torn). A writer killed during the rebuild
// leaves free blocks unlisted, which only wastes their space.
int rebuild_space_index(CTFILE* f) {
  end_op();
  if (read_headers(f) != 0) return CT_Errno;
  const std::uint64_t end = static_cast<std::uint64_t>(f->hdr.logical_end()) + 1;
  const auto nsize = static_cast<std::uint16_t>(f->node_size);
  struct Free {
    std::uint32_t pos;
    std::uint16_t space;
  };
  std::vector<Free> free_blocks;
  std::vector<std::uint32_t> nodes;
  for (std::uint64_t at = f->first_data; at + block::kHeaderSize <= end;) {
    std::uint8_t p[block::kHeaderSize];
    if (read_bytes(f, at, p, sizeof p) != 0) return CT_Errno;
    const Block b = Block::decode(p);
    const std::uint64_t body = at + block::kHeaderSize;
    const bool known =
        b.marker == block::kRecord || b.marker == block::kFree || b.marker == block::kNode;
    if (!known || b.length > b.space || body + b.space > end ||
        (b.marker == block::kNode && b.space != nsize)) {
      return fail(CT_BAD_BLOCK_MARKER);
    }
    if (b.marker == block::kFree)
      free_blocks.push_back({static_cast<std::uint32_t>(body), b.space});
    if (b.marker == block::kNode) nodes.push_back(static_cast<std::uint32_t>(body));
    at = body + b.space;
  }
  f->hdr.set32(hdr::kRoot, 0);
  if (write_headers(f) != 0) return CT_Errno;
  for (std::uint32_t pos : nodes) {
    if (int rc = write_block_header(f, pos, block::kFree, nsize, 0)) return rc;
    free_blocks.push_back({pos, nsize});
  }
  for (const Free& fb : free_blocks) {
    std::uint8_t key[6];
    space_key(key, fb.space, fb.pos);
    reset_walk();
    if (int rc = add_key(f, key, fb.pos, 0)) return rc;
    end_op();
  }
  return 0;
}

int free_var(CTFILE* f, std::uint32_t pos) {
  bool index_failed = false;
  int rc = free_var_once(f, pos, &index_failed);
  if (rc == 0 || !index_failed) return rc;
  if (rebuild_space_index(f) != 0) return fail(rc);
  // The rebuilt index lists the block if it was already marked free.
  Block b;
  if (read_block(f, pos, &b) == 0 && b.marker == block::kFree) return 0;
  reset_walk();
  return free_var_once(f, pos, &index_failed);
}

// Takes a listed free block of at least length bytes out of the space index,
// or makes a new block at the end of the file.
std::uint32_t new_var_once(CTFILE* f, unsigned length, bool* index_failed) {
  *index_failed = true;
  std::uint8_t key[6], found[6];
  space_key(key, static_cast<std::uint16_t>(length), 0);
  // The key goes out of the index before the block is used: a kill between
  // leaves the block free and unlisted.
  std::uint32_t pos = take_ge(f, key, found);
  if (CT_Errno) return 0;
  end_op();
  if (pos != 0) {
    // A listed block that is not free of the listed space means a damaged
    // index (rebuilt by the caller).
    Block b;
    if (read_block(f, pos, &b) != 0 || b.marker != block::kFree || b.space != get_be16(found) ||
        b.space < length) {
      return fail(CT_FREE_BLOCK_NOT_FREE), 0;
    }
    return pos;
  }
  *index_failed = false;
  if (read_headers(f) != 0) return 0;
  // The block header goes first: the header that moves the logical end past
  // it may only be written once the block sequence can be followed there.
  pos = append_block(f, block::kRecord, length);
  if (!pos) return 0;
  if (write_headers(f) != 0) return 0;
  return pos;
}

// The deleted chain of a fixed data file as the header just read shows it:
// the positions kept from this process's last walk or change while the
// header's chain head, count and end are the same, else walked again (the
// walk stops at a link that is not a deleted record; a walk is bounded by
// the number of records the file can hold).
const std::unordered_set<std::uint32_t>& deleted_chain(CTFILE* f) {
  CTFILE::DeletedChain& c = f->chain;
  const FileHeader& h = f->hdr;
  if (c.known && c.head == h.deleted_head() && c.count == h.active_count() &&
      c.end == h.logical_end())
    return c.positions;
  c.positions.clear();
  std::uint64_t limit = h.logical_end() / f->record_length + 1;
  for (std::uint32_t p = h.deleted_head(); p != 0 && limit-- > 0;) {
    if (shape_check(f, p) != 0 || !c.positions.insert(p).second) break;
    std::uint8_t link[5];
    if (read_bytes(f, p, link, sizeof link) != 0 || link[0] != 0xFF) break;
    p = get_le32(link + 1);
  }
  c.known = true;
  c.head = h.deleted_head();
  c.count = h.active_count();
  c.end = h.logical_end();
  return c.positions;
}

// After this process wrote the header: the kept chain goes with it when it
// went with the header before (`was_known`), with `popped` taken off or
// `pushed` put on.
void chain_changed(CTFILE* f, bool was_known, std::uint32_t popped, std::uint32_t pushed) {
  CTFILE::DeletedChain& c = f->chain;
  c.known = was_known;
  if (!was_known) return;
  if (popped) c.positions.erase(popped);
  if (pushed) c.positions.insert(pushed);
  c.head = f->hdr.deleted_head();
  c.count = f->hdr.active_count();
  c.end = f->hdr.logical_end();
}

bool chain_current(const CTFILE* f) {
  const CTFILE::DeletedChain& c = f->chain;
  return c.known && c.head == f->hdr.deleted_head() && c.count == f->hdr.active_count() &&
         c.end == f->hdr.logical_end();
}

}  // namespace

// ---- fixed records ---------------------------------------------------------------------

std::uint32_t CT_NewRecord(int file) {
  begin();
  return run([&]() -> std::uint32_t {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return 0;
    if (read_headers(f) != 0) return 0;
    FileHeader& h = f->hdr;
    const std::int32_t count = h.active_count();
    const bool was_known = chain_current(f);
    std::uint32_t pos = h.deleted_head();
    if (pos != 0) {
      // The head must be a deleted record, and its link 0 or another record.
      if (shape_check(f, pos) != 0) return fail(CT_CHAIN_HEAD_NOT_DELETED), 0;
      std::uint8_t mark[5];
      if (read_bytes(f, pos, mark, sizeof mark) != 0) return 0;
      std::uint32_t next = get_le32(mark + 1);
      if (mark[0] != 0xFF || next == pos || (next != 0 && shape_check(f, next) != 0))
        return fail(CT_CHAIN_HEAD_NOT_DELETED), 0;
      h.set32(hdr::kDeletedHead, next);
    } else {
      pos = CT_ExtendFile(f, f->record_length);
      if (!pos) return 0;
    }
    const std::uint32_t popped = h.deleted_head() != pos ? pos : 0;
    h.set32(hdr::kActiveCount, static_cast<std::uint32_t>(count + 1));
    if (write_headers(f) != 0) {
      h.set32(hdr::kActiveCount, static_cast<std::uint32_t>(count));
      f->chain.known = false;
      return 0;
    }
    chain_changed(f, was_known, popped, 0);
    return pos;
  });
}

int CT_FreeRecord(int file, std::uint32_t position) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return CT_Errno;
    if (check_position(f, position) != 0) return CT_Errno;
    if (read_headers(f) != 0) return CT_Errno;
    FileHeader& h = f->hdr;
    if (position == h.deleted_head()) return fail(CT_ALREADY_DELETED);
    std::uint8_t first;
    if (read_bytes(f, position, &first, 1) != 0) return CT_Errno;
    if (first == 0xFF) {
      // Marked deleted. A live record may begin with 0xFF too, so it is only
      // refused when it is on the chain. A position found in the chain kept
      // from earlier is looked for on the chain itself before it is refused.
      if (deleted_chain(f).count(position)) {
        f->chain.known = false;
        if (deleted_chain(f).count(position)) return fail(CT_ALREADY_DELETED);
      }
    }
    const bool was_known = chain_current(f);
    std::uint8_t mark[5];
    mark[0] = 0xFF;
    put_le32(mark + 1, h.deleted_head());
    f->chain.known = false;
    if (int rc = write_bytes(f, position, mark, sizeof mark)) return rc;
    h.set32(hdr::kDeletedHead, position);
    h.set32(hdr::kActiveCount, static_cast<std::uint32_t>(h.active_count() - 1));
    if (int rc = write_headers(f)) return rc;
    chain_changed(f, was_known, 0, position);
    return 0;
  });
}

int CT_ReadRecord(int file, std::uint32_t position, void* buffer) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return CT_Errno;
    if (!buffer) return fail(CT_NO_BUFFER);
    if (check_position(f, position) != 0) return CT_Errno;
    note_record_read(f, position);
    return read_bytes(f, position, buffer, f->record_length);
  });
}

int CT_WriteRecord(int file, std::uint32_t position, const void* buffer) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return CT_Errno;
    if (!buffer) return fail(CT_NO_BUFFER);
    if (check_position(f, position) != 0) return CT_Errno;
    return write_bytes(f, position, buffer, f->record_length);
  });
}

std::int32_t CT_RecordCount(int file) {
  begin();
  return run([&]() -> std::int32_t {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return 0;
    if (read_headers(f) != 0) return 0;
    return f->hdr.active_count();
  });
}

int CT_CheckPosition(int file, std::uint32_t position) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_FIXED);
    if (!f) return CT_Errno;
    return check_position(f, position);
  });
}

int CT_LockRecord(int file, int /*lock*/, std::uint32_t /*position*/) {
  begin();
  return run([&]() -> int {
    CTFILE* f = resolve(file);
    if (!f) return CT_Errno;
    if (f->type == CT_TYPE_INDEX) return fail(CT_WRONG_FILE_TYPE);
    return 0;
  });
}

// ---- variable records ------------------------------------------------------------------

std::uint32_t CT_NewVarRecord(int file, unsigned length) {
  begin();
  return run([&]() -> std::uint32_t {
    CTFILE* f = data_file(file, CT_TYPE_VARIABLE);
    if (!f) return 0;
    if (length == 0) return fail(CT_RECORD_LENGTH_ZERO), 0;
    if (length > 0xFFFF) return fail(CT_RECORD_TOO_LONG), 0;
    bool index_failed = false;
    std::uint32_t pos = new_var_once(f, length, &index_failed);
    if (pos || !index_failed) return pos;
    const int rc = CT_Errno;
    if (rebuild_space_index(f) != 0) return fail(rc), 0;
    reset_walk();
    CT_Errno = 0;
    return new_var_once(f, length, &index_failed);
  });
}

int CT_WriteVarRecord(int file, std::uint32_t position, const void* buffer, unsigned length) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_VARIABLE);
    if (!f) return CT_Errno;
    if (position == 0) return fail(CT_VAR_POSITION_ZERO);
    if (!buffer) return fail(CT_NO_BUFFER);
    Block b;
    if (read_block(f, position, &b) != 0) return CT_Errno;
    // A node of the space index is never overwritten by a record, nor is a
    // free block still listed there (only one taken by CT_NewVarRecord).
    if (b.marker == block::kNode) return fail(CT_BAD_BLOCK_MARKER);
    if (b.marker == block::kFree) {
      if (listed(f, b.space, position)) return fail(CT_NOT_A_RECORD);
      if (CT_Errno) return CT_Errno;
      end_op();
    }
    if (length > b.space) return fail(CT_RECORD_TOO_LONG);
    if (length == 0) return fail(CT_RECORD_LENGTH_ZERO);
    // A cut keeps the record's space up to where the free remainder's header
    // lies within a page.
    unsigned keep = length + crossing_pad(static_cast<std::uint64_t>(position) + length);
    const unsigned rest = b.space > keep ? b.space - keep : 0;
    const bool cut = rest > f->record_length + block::kHeaderSize && rest > 64;
    if (!cut) keep = b.space;
    // The body first (the data and, when cut, the remainder's free block
    // header after it), then the block header: until the header is written
    // the block sequence goes over the whole body, so a kill in the middle of
    // the body leaves the block as it was, and once it is written the
    // sequence leads on to the remainder.
    std::vector<std::uint8_t> out(cut ? keep + block::kHeaderSize : length, 0);
    std::memcpy(out.data(), buffer, length);
    if (cut) {
      Block{block::kFree, static_cast<std::uint16_t>(rest - block::kHeaderSize), 0}.encode(
          out.data() + keep);
    }
    // A record rewritten in place whose new bytes a kill could cut at a page
    // boundary reads as length 0 (damaged, never as data) until they are whole.
    const std::uint64_t first_page = position / kPageSize,
                        last_page = (position + out.size() - 1) / kPageSize;
    if (b.marker == block::kRecord && b.length != 0 && first_page != last_page) {
      if (int rc = write_block_header(f, position, block::kRecord, b.space, 0)) return rc;
    }
    if (int rc = write_bytes(f, position, out.data(), out.size())) return rc;
    if (int rc = write_block_header(f, position, block::kRecord, static_cast<std::uint16_t>(keep),
                                    static_cast<std::uint16_t>(length)))
      return rc;
    if (cut) return free_var(f, position + keep + block::kHeaderSize);
    return 0;
  });
}

int CT_FreeVarRecord(int file, std::uint32_t position) {
  begin();
  return run([&]() -> int {
    if (position == 0) {
      CTFILE* f = resolve(file);
      if (!f) return CT_Errno;
      return fail(CT_VAR_POSITION_ZERO);
    }
    CTFILE* f = data_file(file, CT_TYPE_VARIABLE);
    if (!f) return CT_Errno;
    return free_var(f, position);
  });
}

unsigned CT_VarRecordLength(int file, std::uint32_t position) {
  begin();
  return run([&]() -> unsigned {
    CTFILE* f = data_file(file, CT_TYPE_VARIABLE);
    if (!f) return 0;
    if (position == 0) return fail(CT_POSITION_ZERO), 0;
    note_record_read(f, position);
    // The header is kept for the read that follows when no write touched
    // the copy (the change counter shows none in progress before it and the
    // same word after it).
    std::uint64_t word = 0;
    const bool quiet = changes_quiet(f->fd, &word);
    Block b;
    if (read_record_block(f, position, &b) != 0) return 0;
    if (b.marker != block::kRecord) return fail(CT_NOT_A_RECORD), 0;
    if (quiet && b.length != 0 && changes_same(f->fd, word))
      f->seen = {position, word, b.space, b.length};
    return b.length;
  });
}

int CT_ReadVarRecord(int file, std::uint32_t position, void* buffer, unsigned capacity) {
  begin();
  return run([&]() -> int {
    CTFILE* f = data_file(file, CT_TYPE_VARIABLE);
    if (!f) return CT_Errno;
    if (position == 0) return fail(CT_POSITION_ZERO);
    if (!buffer) return fail(CT_NO_BUFFER);
    note_record_read(f, position);
    Block b;
    // The header the length call just read, while the change counter shows
    // that no write of the file has begun since; else read again.
    std::uint64_t word = 0;
    const CTFILE::SeenBlock& seen = f->seen;
    if (seen.pos == position && changes_quiet(f->fd, &word) && word == seen.word) {
      b = {block::kRecord, seen.space, seen.length};
    } else if (read_record_block(f, position, &b) != 0) {
      return CT_Errno;
    }
    if (b.length > capacity) return fail(CT_BUFFER_TOO_SMALL);
    if (b.length == 0) return fail(CT_RECORD_LENGTH_ZERO);
    if (b.marker != block::kRecord) return fail(CT_NOT_A_RECORD);
    return read_bytes(f, position, buffer, b.length);
  });
}

/*
 * Loads a session's directory into memory, links its entries to their parents, rebuilds full paths
 * and checks file data against stored CRCs. FSD_LoadSession fetches the bytes and hands them to
 * FSD_Load, which walks them with FSD_NextEntry and links them by depth or by group, as fixed when
 * the directory object was made. Only offsets and links are kept per entry, so FSD_GetEntry reads
 * entries again from the same store. Sequential and direct reads share the store's current
 * position. FSD_VerifyEntry then uses such a view on a stream that must stand at the start of that
 * entry's record.
 */
#include "mediajob/session_directory.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "mediajob/media_codes.h"
#include "platform/byte_codec.h"

namespace {

constexpr std::uint32_t kReadPiece = 4096;
// Keeps each piece within size_t, even where that is narrower than the 64-bit length.
constexpr std::uint32_t kCrcPiece = 65536;

ERRREC* damaged(std::uint32_t offset) {
  return EH_New(FSD_ERR_DAMAGED, nullptr, "%lu", static_cast<unsigned long>(offset));
}

// A u32 of the fixed part; false when the entry's fixed part does not hold it.
bool fixed_u32(const FSD_ENTRY& entry, std::uint32_t at, std::uint32_t* value) {
  // The fixed part covers bytes 0 to fixedLength(), hence the 1. With a length of 30 the last
  // offset that fits is 27, as 27 + 4 = 31. The sum is made in 64 bits so that a large offset
  // cannot wrap.
  if (static_cast<std::uint64_t>(at) + 4 > 1u + entry.fixedLength()) return false;
  *value = qv::get_le32(entry.bytes.data() + at);
  return true;
}

// A byte beyond the fixed part reads as 0, so flags that a short entry does not hold count as not
// set.
std::uint8_t fixed_u8(const FSD_ENTRY& entry, std::uint32_t at) {
  return at <= entry.fixedLength() ? entry.bytes[at] : 0;
}

}  // namespace

// Takes and returns the running register, so a long input can be fed in pieces by passing each
// result to the next call. Null data leaves the register unchanged.
std::uint32_t FDM_Crc32(std::uint64_t length, std::uint32_t crc, const void* data) {
  if (!data) return crc;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (length > 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(length, kCrcPiece);
    crc = qv::fenmoth::crc32_register(crc, p, static_cast<std::size_t>(piece));
    p += piece;
    length -= piece;
  }
  return crc;
}

namespace qv {

// Polynomials modulo the CRC's, in the register's reflected form: bit 31 is
// the coefficient of x^0, bit 0 that of x^31.
std::uint32_t crc32_multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;  // b times x
  }
  return product;
}

// Gives x^(8n), the factor that n zero bytes apply to the register. It takes one multiplication
// per set bit of n: n = 5 uses x^8 and x^32, which makes x^40.
std::uint32_t crc32_zeros_factor(std::uint64_t n) {
  // x^(2^k) for every k a byte count of 64 bits (times 8 bits) can reach.
  static const auto powers = [] {
    // Entries 3 to 66 serve the 64 bits of n; the first three are only steps in the squaring.
    std::array<std::uint32_t, 67> p{};
    p[0] = 1u << 30;  // x^1
    for (std::size_t k = 1; k < p.size(); ++k) p[k] = crc32_multiply(p[k - 1], p[k - 1]);
    return p;
  }();
  std::uint32_t factor = 1u << 31;                 // x^0
  for (std::size_t k = 3; n != 0; n >>= 1, ++k) {  // 8 n bits: from x^(2^3) on
    if (n & 1) factor = crc32_multiply(powers[k], factor);
  }
  return factor;
}

// Advances the register as if n zero bytes had been fed in, without running over them.
std::uint32_t crc32_zeros(std::uint32_t crc, std::uint64_t n) {
  return n == 0 ? crc : crc32_multiply(crc32_zeros_factor(n), crc);
}

}  // namespace qv

// Reads bytes 8 to 11 without a check, so the entry must have been filled by FSD_ReadEntry first.
std::uint32_t FSD_ENTRY::recordLength() const { return qv::get_le32(bytes.data() + 8); }

std::string FSD_ENTRY::name() const {
  const std::size_t at = 1u + fixedLength();
  // The low five bits hold the length, at most 31. FSD_ReadEntry cuts the entry with the same
  // mask, so the name lies within the bytes.
  const std::size_t length = bytes[at] & 0x1F;
  return std::string(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
}

// Fills the store with exactly size bytes, taking as many reads as needed, and sets it to the
// start of a walk. The CRC is compared last, so after a mismatch the store still holds what was
// read.
ERRREC* FSD_LoadBytes(FSD_STORE* store, std::uint64_t size, const FSD_READ& read, bool has_crc,
                      std::uint32_t stored_crc, const char* session_text) {
  store->bytes.clear();
  // The directory is walked by 32-bit offsets.
  if (size > 0xFFFFFFF0u) return damaged(0xFFFFFFFFu);
  std::uint32_t crc = FDM_CRC_START;
  std::uint64_t remaining = size;
  std::uint8_t buffer[kReadPiece];
  while (remaining > 0) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kReadPiece));
    std::uint32_t got = 0;
    if (ERRREC* err = read(buffer, want, &got)) return err;
    // A read that delivers nothing would loop forever, and one that claims more than was asked
    // would run past the buffer. Both are reported at the offset reached so far.
    if (got == 0 || got > want) return damaged(static_cast<std::uint32_t>(store->bytes.size()));
    store->bytes.insert(store->bytes.end(), buffer, buffer + got);
    if (has_crc) crc = FDM_Crc32(got, crc, buffer);
    remaining -= got;
  }
  store->first = true;
  store->current = 0;
  store->currentSize = 0;
  if (has_crc && crc != stored_crc)
    return EH_New(FSD_ERR_DIRECTORY_CRC, nullptr, "%s", session_text ? session_text : "");
  return nullptr;
}

// The expected size, the CRC and whether there is a CRC come from header values; the bytes come
// from part 1 of the session, which must be opened before the first read.
ERRREC* FSD_LoadDirectory(FSD_STORE* store, MEDIA_DATASET* session) {
  const std::uint64_t size = MD_HeaderValue(session, 31, 1);
  if (ERRREC* err = MD_OpenSessionPart(session, 1)) return err;
  char text[256] = {};
  MD_SessionText(session, text);
  const bool has_crc = MD_HeaderValue(session, 30, 1) != 0;
  const auto stored = static_cast<std::uint32_t>(MD_HeaderValue(session, 29, 1));
  return FSD_LoadBytes(
      store, size,
      [session](std::uint8_t* data, std::uint32_t length, std::uint32_t* read) {
        ERRREC* err = MD_ReadSession(session, data, length, read);
        // End of data may arrive together with the last bytes. These are kept and the error
        // dropped; if bytes are still missing, the next read reports it.
        if (err && EH_Last(err)->code == MD_ERR_END_OF_DATA && *read > 0) {
          EH_Delete(err);
          return static_cast<ERRREC*>(nullptr);
        }
        return err;
      },
      has_crc, stored, text);
}

// Copies one entry out and makes it the store's current one, so the next FSD_NextEntry continues
// behind it. On an error the position stays as it was.
ERRREC* FSD_ReadEntry(FSD_STORE* store, std::uint32_t offset, FSD_ENTRY* entry) {
  const std::uint64_t size = store->bytes.size();
  if (offset >= size) return EH_New(FSD_ERR_PAST_END, nullptr, nullptr);
  const std::uint8_t* p = store->bytes.data() + offset;
  const std::uint64_t left = size - offset;
  const std::uint32_t fixed = p[0];
  // The fixed part and the name length byte must be there, then the name.
  if (fixed < FSD_FIXED_MIN || left < fixed + 2u) return damaged(offset);
  const std::uint32_t whole = fixed + 2u + (p[fixed + 1] & 0x1F);
  if (left < whole) return damaged(offset);
  entry->offset = offset;
  entry->bytes.assign(p, p + whole);
  store->current = offset;
  store->currentSize = whole;
  return nullptr;
}

// Ends at the entry flagged FSD_LAST or at the end of the bytes, whichever comes first. The flag
// is read from the current entry, so bytes behind the last one are ignored.
ERRREC* FSD_NextEntry(FSD_STORE* store, FSD_ENTRY* entry) {
  std::uint32_t offset = 0;
  if (store->first) {
    store->first = false;
    if (store->bytes.empty()) return EH_New(FSD_ERR_END, nullptr, nullptr);
  } else {
    if (store->currentSize == 0) return EH_New(FSD_ERR_END, nullptr, nullptr);
    if (store->bytes[store->current + 1] & FSD_LAST) return EH_New(FSD_ERR_END, nullptr, nullptr);
    offset = store->current + store->currentSize;
    if (offset >= store->bytes.size()) return EH_New(FSD_ERR_END, nullptr, nullptr);
  }
  return FSD_ReadEntry(store, offset, entry);
}

// The order of the tests matters: an extended entry states its kind in byte 14, which overrides
// all that follows. The rest is inferred from flags, and a plain file is what remains.
std::uint32_t FSD_EntryKind(const FSD_ENTRY& entry) {
  const std::uint8_t ext = entry.extension();
  if (ext & FSD_EXT_EXTENDED) return fixed_u8(entry, 14);
  if (ext & FSD_EXT_KIND4) return 4;
  if (entry.isDirectory()) return 2;
  if (entry.fixedLength() == 30 && (entry.bytes[18] || entry.bytes[19])) return 3;
  return 1;
}

// Gives the offset from which FSD_EntryDataSize finds the kind-specific sizes: 13 without the
// extension, 16 with it, and further on by the count in byte 16 when the block is there.
std::uint32_t FSD_EntryExtension(const FSD_ENTRY& entry) {
  const std::uint8_t ext = entry.extension();
  if (!(ext & FSD_EXT_EXTENDED)) return 13;
  if (ext & FSD_EXT_BLOCK) return 16u + fixed_u8(entry, 16);
  return 16;
}

// Length of the path before its last backslash: "\A\B" gives 2. For "\A" the root's backslash
// itself counts, giving 1, and a bare name gives 0.
std::uint32_t FSD_ParentLength(const std::string& path) {
  const std::size_t at = path.find_last_of('\\');
  if (at == std::string::npos) return 0;
  return at == 0 ? 1u : static_cast<std::uint32_t>(at);
}

// Bytes in front of the data in an entry's record. A relative path counts one more, so it gives
// the same size as with a leading backslash: a 36-byte entry at "\DIR\FILE" or "DIR\FILE" makes
// 44.
std::uint32_t FSD_EntryHeaderSize(const std::string& path, const FSD_ENTRY& entry) {
  const bool absolute = !path.empty() && path[0] == '\\';
  return entry.size() + FSD_ParentLength(path) + 4 + (absolute ? 0 : 1);
}

ERRREC* FSD_EntryDataSize(const FSD_ENTRY& entry, const std::string& path, std::uint64_t* size) {
  const std::uint32_t kind = FSD_EntryKind(entry);
  const bool extended = (entry.extension() & FSD_EXT_EXTENDED) != 0;
  const std::uint32_t member = FSD_EntryExtension(entry);
  std::uint32_t first_at = 0;
  std::uint32_t second_at = 0;
  // These kinds hold their sizes in the fixed part. Kinds 5 and 15 have two, which are added: kind
  // 5 with member at 16 reads offsets 32 and 52.
  if ((kind == 3 && extended) || kind == 5) first_at = member + 16;
  if (kind == 13 || kind == 15) first_at = member + 20;
  if (kind == 5) second_at = member + 36;
  if (kind == 15) second_at = member + 44;
  if (first_at) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    if (!fixed_u32(entry, first_at, &first)) return damaged(entry.offset);
    if (second_at && !fixed_u32(entry, second_at, &second)) return damaged(entry.offset);
    *size = static_cast<std::uint64_t>(first) + second;
    return nullptr;
  }
  // Otherwise the data is what the record holds beyond its header: a record of 1044 bytes with a
  // 36-byte entry and a parent path of 4 leaves 1000. The check keeps the unsigned subtraction
  // from wrapping.
  const std::uint64_t header = entry.size() + FSD_ParentLength(path) + 4;
  if (entry.recordLength() < header) return damaged(entry.offset);
  *size = entry.recordLength() - header;
  return nullptr;
}

// False when the entry has no block, when bit 0 of byte 17 is clear, or when the fixed part ends
// before the CRC; *crc is then left alone.
bool FSD_EntryCrc(const FSD_ENTRY& entry, std::uint32_t* crc) {
  if (!(entry.extension() & FSD_EXT_BLOCK) || !(fixed_u8(entry, 17) & 1)) return false;
  return fixed_u32(entry, 20, crc);
}

// Tells whether a directory has no group of children, which matters to load_by_parents: such a
// directory must not wait for one.
bool FSD_HasNoGroup(const FSD_ENTRY& entry) {
  if (entry.extension() & FSD_EXT_EXTENDED) return (fixed_u8(entry, 15) & 0x80) != 0;
  return entry.recordLength() != 0;
}

FSD_DIRECTORY* FSD_NewByLevels() {
  auto* d = new FSD_DIRECTORY;
  d->byLevels = true;
  return d;
}

FSD_DIRECTORY* FSD_NewByParents() { return new FSD_DIRECTORY; }

void FSD_Delete(FSD_DIRECTORY* directory) { delete directory; }

namespace {

// Frees the end record and returns true. Any other error stays with the caller, who must return or
// delete it.
bool is_end(ERRREC* err) {
  if (err && err->code == FSD_ERR_END) {
    EH_Delete(err);
    return true;
  }
  return false;
}

// The stack holds the open directories from the top down. For depths 1, 2, 3, 2 the last entry
// closes those at 3 and 2 and gets the one at depth 1 as its parent.
ERRREC* load_by_levels(FSD_DIRECTORY* d) {
  struct Open {
    std::uint32_t index;
    std::uint8_t depth;
  };
  std::vector<Open> stack;
  FSD_ENTRY entry;
  for (;;) {
    ERRREC* err = FSD_NextEntry(&d->store, &entry);
    if (is_end(err)) return nullptr;
    if (err) return err;
    const std::uint8_t depth = entry.depth();
    while (!stack.empty() && stack.back().depth >= depth) stack.pop_back();
    // A depth must be one more than its parent's (1 at the top).
    const std::uint32_t parent_depth = stack.empty() ? 0 : stack.back().depth;
    if (depth == 0 || depth != parent_depth + 1)
      return EH_New(FSD_ERR_DEPTH, nullptr, "%lu", static_cast<unsigned long>(entry.offset));
    const auto index = static_cast<std::uint32_t>(d->entries.size());
    // A top entry gets link 0, which is also a valid index. Readers must go by the depth, not the
    // link, to know where the path ends.
    d->entries.push_back({entry.offset, stack.empty() ? 0 : stack.back().index});
    // Files are not opened, so an entry one level below a file fails the depth check.
    if (entry.isDirectory()) stack.push_back({index, depth});
  }
}

// Entries come in groups with a common parent, and the groups follow depth first. Directories of
// one group are inserted at the same place, so the earliest ends on top: A and B give the stack B,
// A, and the next group belongs to A. Its own directories go above B and are finished before it.
ERRREC* load_by_parents(FSD_DIRECTORY* d) {
  std::vector<std::uint32_t> stack;  // back is the top
  std::uint32_t parent = FSD_NO_PARENT;
  std::size_t insert = 0;  // counted from the bottom
  FSD_ENTRY entry;
  for (;;) {
    ERRREC* err = FSD_NextEntry(&d->store, &entry);
    if (is_end(err)) return nullptr;
    if (err) return err;
    const auto index = static_cast<std::uint32_t>(d->entries.size());
    d->entries.push_back({entry.offset, parent});
    if (entry.isDirectory() && !FSD_HasNoGroup(entry))
      stack.insert(stack.begin() + static_cast<std::ptrdiff_t>(insert), index);
    // Tested after the insertion, so that a directory closing its group can itself be the parent
    // of the next one.
    if (entry.flags() & FSD_GROUP_END) {
      if (stack.empty()) {
        parent = FSD_NO_PARENT;
      } else {
        parent = stack.back();
        stack.pop_back();
      }
      // Taken after the pop: the new group's directories go above those still waiting.
      insert = stack.size();
    }
  }
}

}  // namespace

// Takes the store over and starts from its first entry. If the walk fails, the entries linked so
// far stay in the directory.
ERRREC* FSD_Load(FSD_DIRECTORY* directory, FSD_STORE store) {
  directory->store = std::move(store);
  directory->store.first = true;
  directory->entries.clear();
  return directory->byLevels ? load_by_levels(directory) : load_by_parents(directory);
}

ERRREC* FSD_LoadSession(FSD_DIRECTORY* directory, MEDIA_DATASET* session) {
  FSD_STORE store;
  if (ERRREC* err = FSD_LoadDirectory(&store, session)) return err;
  return FSD_Load(directory, std::move(store));
}

ERRREC* FSD_GetEntry(FSD_DIRECTORY* directory, std::uint32_t index, FSD_VIEW* view) {
  if (index >= directory->entries.size()) return EH_New(FSD_ERR_PAST_END, nullptr, nullptr);
  view->element = directory->entries[index];
  if (ERRREC* err = FSD_ReadEntry(&directory->store, view->element.offset, &view->entry))
    return err;
  std::string path = view->entry.name();
  FSD_ENTRY ancestor;
  if (directory->byLevels) {
    // depth - 1 ancestors, each found through its link.
    std::uint32_t link = view->element.link;
    for (std::uint32_t level = view->entry.depth(); level > 1; --level) {
      if (link >= directory->entries.size()) return damaged(view->element.offset);
      const FSD_ELEMENT& up = directory->entries[link];
      if (ERRREC* err = FSD_ReadEntry(&directory->store, up.offset, &ancestor)) return err;
      path = ancestor.name() + "\\" + path;
      link = up.link;
    }
  } else {
    // Parents always come before their children, so the walk ends.
    std::uint32_t link = view->element.link;
    while (link != FSD_NO_PARENT) {
      // Each link must point to a smaller index than the entry it came from, which is why index is
      // moved along. A damaged link could otherwise form a loop.
      if (link >= directory->entries.size() || link >= index) return damaged(view->element.offset);
      const FSD_ELEMENT& up = directory->entries[link];
      if (ERRREC* err = FSD_ReadEntry(&directory->store, up.offset, &ancestor)) return err;
      path = ancestor.name() + "\\" + path;
      index = link;
      link = up.link;
    }
  }
  view->path = "\\" + path;
  // The walk leaves the current entry where the caller's view is.
  directory->store.current = view->entry.offset;
  directory->store.currentSize = view->entry.size();
  return nullptr;
}

// Entries must be verified in stream order, since each call moves the stream over one record.
ERRREC* FSD_VerifyEntry(const FSD_VIEW& view, FSD_RECORD_STREAM* stream) {
  const FSD_ENTRY& e = view.entry;
  // The record is passed over unchecked so that the stream stands at the next one; behind the last
  // entry there is nothing to reach.
  if (e.extension() & FSD_EXT_NOT_READ) {
    if (!(e.flags() & FSD_LAST)) return stream->Skip(e.recordLength());
    return nullptr;
  }
  // Such an entry has no record in the stream, so the stream is not moved.
  if (e.recordLength() == 0) return nullptr;
  const std::uint32_t header = FSD_EntryHeaderSize(view.path, e);
  if (e.recordLength() < header) return damaged(e.offset);
  if (ERRREC* err = stream->Skip(header)) return err;
  std::uint32_t crc = FDM_CRC_START;
  if (ERRREC* err = stream->ReadWithCrc(e.recordLength() - header, &crc)) return err;
  std::uint32_t stored = 0;
  // The data is read to its end even without a stored CRC, which still brings out read errors and
  // leaves the stream at the next record.
  if (FSD_EntryCrc(e, &stored) && stored != crc)
    return EH_New(VQUT_ERR_FILE_CRC, nullptr, "%s", view.path.c_str());
  return nullptr;
}

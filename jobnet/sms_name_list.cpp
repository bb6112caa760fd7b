/*
 * Builds and reads packed lists of data set names, and manages name chains and growing string
 * buffers. A name list is one heap block with a header, an optional key and entries back to back;
 * a handle holds the position in it. Writing starts with NWSM_BuildNameList and goes on with
 * NWSM_AppendName, which may move the block, so list and handle must stay paired. Reading starts
 * with NWSMGetFirstName and goes on with NWSMGetNextName, which closes the handle when it runs
 * out. Entries that are read point into the list block instead of owning copies.
 */
#include "jobnet/sms_name_list.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/byte_codec.h"

namespace {

std::uint16_t buffer_size(const SMNAMELIST* list) {
  return qv::get_le16(list + SMNAMELIST_BUFFER_SIZE_OFFSET);
}

// A separator counts only when given and not empty (an empty one would match
// everywhere without moving the scan on).
const char* given(const char* s) { return s && *s ? s : nullptr; }

// strdup memory must go back through std::free, not delete, hence the deleter; it also covers the
// early returns of write_entry.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

HeapText reversed_copy(const char* s) {
  if (!s) return HeapText(nullptr);
  char* c = strdup(s);
  if (c) std::reverse(c, c + std::strlen(c));
  return HeapText(c);
}

// Counts the first match of s1, every s2 after it, and one more component if text remains.
// "SYS:DIR/FILE" with ":" and "/" gives 3, "SYS:" gives 1, and a name without s1 gives 0 even if
// it contains s2.
std::size_t count_components(const char* t, const char* s1, const char* s2) {
  std::size_t n = 0;
  const char* p = nullptr;
  if (s1) {
    if (const char* q = std::strstr(t, s1)) {
      ++n;
      p = q + std::strlen(s1);
    }
  }
  if (s2 && p && *p) {
    while (const char* q = std::strstr(p, s2)) {
      ++n;
      p = q + std::strlen(s2);
    }
  }
  if ((s1 || s2) && p && *p) ++n;
  return n;
}

// Steps 4 and 5 of building: scan the name, make room, write the entry.
std::int32_t write_entry(SMNAMELIST** list, SMNAMEHANDLE* h, std::uint32_t name_space,
                         std::uint32_t second_type, bool reversed, const char* first_separator,
                         const char* second_separator, const char* name) {
  const char* s1 = given(first_separator);
  const char* s2 = given(second_separator);
  HeapText rname, rs1, rs2;
  const char* t = name;
  // Reversed names have their leading component at the right end. Name and separators are turned
  // around so that the same left-to-right scan serves both kinds; positions are converted back
  // when written.
  if (reversed) {
    if (!s1 || !s2) return NWSM_ERR_NULL_ARGUMENT;  // reversed names need both separators
    rname = reversed_copy(name);
    rs1 = reversed_copy(s1);
    rs2 = reversed_copy(s2);
    if (!rname || !rs1 || !rs2) return NWSM_ERR_NO_MEMORY;
    t = rname.get();
    s1 = rs1.get();
    s2 = rs2.get();
  }
  const std::size_t L = std::strlen(name);
  const std::size_t n = count_components(t, s1, s2);
  if (n > 255 || L > 0xFFFF) return NWSM_ERR_NO_MORE;  // no entry can describe it

  // Make room.
  const std::size_t needed = L + 4 * n + 12;
  // Growth begins while 64 spare bytes would still remain, and adds 1024 beyond the need: a
  // 1000-byte block with a 36-byte entry becomes 2060 bytes.
  if (static_cast<std::size_t>(h->end - h->cursor) < needed + 64) {
    std::size_t new_size = buffer_size(h->list) + needed + 1024;
    if (new_size > 0xFFFF) return NWSM_ERR_NO_MORE;  // the size fields are 16 bits
    // realloc may move the block, so the cursor is kept as an offset and rebuilt afterwards.
    std::size_t cursor_at = static_cast<std::size_t>(h->cursor - h->list);
    std::size_t old_size = buffer_size(h->list);
    auto* grown = static_cast<SMNAMELIST*>(std::realloc(h->list, new_size));
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it is freed here. The null list tells
      // NWSM_BuildNameList that the list is gone, and the null cursor makes NWSM_AppendName refuse
      // the handle.
      std::free(h->list);
      h->list = h->end = nullptr;
      h->cursor = nullptr;
      *list = nullptr;
      return NWSM_ERR_NO_MEMORY;
    }
    std::memset(grown + old_size, 0, new_size - old_size);
    h->list = grown;
    h->end = grown + new_size;
    h->cursor = grown + cursor_at;
    qv::put_le16(grown + SMNAMELIST_BUFFER_SIZE_OFFSET, static_cast<std::uint16_t>(new_size));
    *list = grown;
  }

  // Write the entry.
  std::uint8_t* c = h->cursor;
  qv::put_le32(c, name_space);
  qv::put_le32(c + 4, second_type);
  c[8] = static_cast<std::uint8_t>(n);
  c += 9;
  // With no components the position arrays are absent and the length field follows the count byte
  // directly.
  if (n > 0) {
    std::uint8_t* names = c;
    std::uint8_t* seps = c + 2 * n;
    std::memset(c, 0, 4 * n);
    std::size_t ni = 0, si = 0;
    auto put_name = [&](std::size_t v) {
      if (ni < n) qv::put_le16(names + 2 * ni++, static_cast<std::uint16_t>(v));
    };
    auto put_sep = [&](std::size_t v) {
      if (si < n) qv::put_le16(seps + 2 * si++, static_cast<std::uint16_t>(v));
    };
    // Worked example for "SYS:DIR/FILE": name positions 0, 4, 8 and separator positions 3, 7, 0,
    // the last 0 meaning that no separator follows.
    if (!reversed) put_name(0);
    const char* p = nullptr;
    if (s1) {
      if (const char* q = std::strstr(t, s1)) {
        std::size_t off = static_cast<std::size_t>(q - t);
        // Turns an offset in the reversed text into one in the original. "FILE/DIR:SYS" is scanned
        // as "SYS:RID/ELIF"; the colon at 3 becomes 12 - 3 - 1 = 8. The whole entry gets names 9,
        // 5, 0 and separators 8, 4, 0xFFFF.
        put_sep(reversed ? L - off - 1 : off);
        p = q + std::strlen(s1);
      }
    }
    if (s2 && p && *p) {
      for (std::size_t i = 1; i < n; ++i) {
        std::size_t at = static_cast<std::size_t>(p - t);
        put_name(reversed ? L - at + 1 : at);
        if (const char* q = std::strstr(p, s2)) {
          std::size_t off = static_cast<std::size_t>(q - t);
          put_sep(reversed ? L - off - 1 : off);
          p = q + std::strlen(s2);
        } else {
          put_sep(reversed ? 0xFFFF : 0);
        }
      }
    }
    // The last component of a reversed name begins at the left end, so its position 0 is written
    // last, not first.
    if (reversed) put_name(0);
    c += 4 * n;
  }
  qv::put_le16(c, static_cast<std::uint16_t>(L));
  std::memcpy(c + 2, name, L);
  c[2 + L] = 0;
  c += 3 + L;
  h->cursor = c;
  ++h->entries;
  h->list[SMNAMELIST_COUNT_OFFSET] =
      static_cast<std::uint8_t>(h->list[SMNAMELIST_COUNT_OFFSET] + 1);
  // The used size leaves out two bytes: an end at byte 100 is stored as 98. read_entry adds the 2
  // again.
  qv::put_le16(h->list + SMNAMELIST_USED_SIZE_OFFSET, static_cast<std::uint16_t>(c - h->list - 2));
  return 0;
}

SMNAMEHANDLE* new_handle() {
  auto* h = static_cast<SMNAMEHANDLE*>(std::calloc(1, sizeof(SMNAMEHANDLE)));
  if (h) h->marker = SMNAMEHANDLE_VALID;
  return h;
}

// Reads one entry at the handle's cursor, within the list's used size.
std::int32_t read_entry(SMNAMEHANDLE* h, SMNAME* e) {
  if (h->read >= h->entries) return NWSM_ERR_NO_MORE;
  const SMNAMELIST* list = h->list;
  std::size_t limit =
      static_cast<std::size_t>(qv::get_le16(list + SMNAMELIST_USED_SIZE_OFFSET)) + 2;
  // Takes the smaller of used size and buffer size, so a wrong used size cannot lead past the
  // stated buffer.
  limit = std::min<std::size_t>(limit, buffer_size(list));
  std::size_t at = static_cast<std::size_t>(h->cursor - list);
  // Must precede the subtraction below, which would wrap to a huge length.
  if (at > limit) return NWSM_ERR_INVALID_HANDLE;
  qv::ByteReader r(h->cursor, limit - at);
  SMNAME v{};
  v.name_space = r.le32();
  v.second_type = r.le32();
  v.count = r.u8();
  if (v.count) {
    v.name_positions = r.take(2 * static_cast<std::size_t>(v.count));
    v.separator_positions = r.take(2 * static_cast<std::size_t>(v.count));
  }
  v.length = r.le16();
  const std::uint8_t* text = r.take(static_cast<std::size_t>(v.length) + 1);
  // The reader is tested once, after all fields and before the text is touched. The caller's entry
  // and the cursor change only after this check, so a bad entry leaves both alone.
  if (!r.ok() || text[v.length] != 0) return NWSM_ERR_INVALID_HANDLE;
  v.name = reinterpret_cast<const char*>(text);
  *e = v;
  h->cursor += r.offset();
  ++h->read;
  return 0;
}

}  // namespace

// Starts a list with its first name. A null *list gets a new block; an existing one is reused, its
// key kept and its old entries discarded. If writing fails while the list survives, the handle
// stays open and the caller must close it.
std::int32_t NWSM_BuildNameList(SMNAMELIST** list, std::uint32_t name_space,
                                std::uint32_t second_type, std::uint16_t reversed,
                                const char* first_separator, const char* second_separator,
                                const char* name, SMNAMEHANDLE** handle) {
  if (!name || !list || !handle) return NWSM_ERR_NULL_ARGUMENT;
  bool made = false;
  if (!*list) {
    *list = static_cast<SMNAMELIST*>(std::calloc(1, SMNAMELIST_INITIAL_SIZE));
    if (!*list) return NWSM_ERR_NO_MEMORY;
    qv::put_le16(*list + SMNAMELIST_BUFFER_SIZE_OFFSET, SMNAMELIST_INITIAL_SIZE);
    (*list)[SMNAMELIST_KEY_SIZE_OFFSET] = 0;
    made = true;
  }
  SMNAMEHANDLE* h = new_handle();
  if (!h) {
    if (made) {
      std::free(*list);
      *list = nullptr;
    }
    return NWSM_ERR_NO_MEMORY;
  }
  SMNAMELIST* block = *list;
  // Entries start after the header and the key, whose length is a single header byte.
  std::size_t start = SMNAMELIST_HEADER_SIZE + block[SMNAMELIST_KEY_SIZE_OFFSET];
  if (start > buffer_size(block)) {
    std::free(h);
    return NWSM_ERR_INVALID_HANDLE;
  }
  h->list = block;
  h->end = block + buffer_size(block);
  h->cursor = block + start;
  qv::put_le16(block + SMNAMELIST_USED_SIZE_OFFSET, 0);
  block[SMNAMELIST_COUNT_OFFSET] = 0;
  *handle = h;
  std::int32_t rc = write_entry(list, h, name_space, second_type, reversed != 0, first_separator,
                                second_separator, name);
  if (rc != 0 && !h->list) {  // the list was released
    std::free(h);
    *handle = nullptr;
  }
  return rc;
}

// For lists with a single name: the handle is closed whatever the result, and the list stays with
// the caller.
std::int32_t NWSMPutOneName(SMNAMELIST** list, std::uint32_t name_space, std::uint32_t second_type,
                            std::uint16_t reversed, const char* first_separator,
                            const char* second_separator, const char* name) {
  SMNAMEHANDLE* h = nullptr;
  std::int32_t rc = NWSM_BuildNameList(list, name_space, second_type, reversed, first_separator,
                                       second_separator, name, &h);
  if (h) XJSM_CloseNameHandle(&h);
  return rc;
}

std::int32_t NWSM_AppendName(SMNAMELIST** list, SMNAMEHANDLE** handle, std::uint32_t name_space,
                             std::uint32_t second_type, std::uint16_t reversed,
                             const char* first_separator, const char* second_separator,
                             const char* name) {
  if (!handle || !*handle || !name || !list) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMEHANDLE* h = *handle;
  // The list must be the one the handle was made for; otherwise the entry would go into a
  // different block than the caller's.
  if (h->marker != SMNAMEHANDLE_VALID || !h->cursor || h->list != *list) {
    return NWSM_ERR_INVALID_HANDLE;
  }
  if (h->entries >= SMNAMELIST_MAX_ENTRIES) return NWSM_ERR_NO_MORE;
  return write_entry(list, h, name_space, second_type, reversed != 0, first_separator,
                     second_separator, name);
}

std::int32_t NWSMGetFirstName(SMNAMELIST* list, SMNAME* entry, SMNAMEHANDLE** handle) {
  if (!list || !entry || !handle) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMEHANDLE* h = new_handle();
  if (!h) return NWSM_ERR_NO_MEMORY;
  std::size_t start = SMNAMELIST_HEADER_SIZE + list[SMNAMELIST_KEY_SIZE_OFFSET];
  h->list = list;
  h->cursor = list + start;
  h->entries = list[SMNAMELIST_COUNT_OFFSET];
  h->read = 0;
  *handle = h;
  // An empty list answers NWSM_ERR_NO_MORE. On any failure the handle is closed and set to null,
  // so only a success leaves something to close.
  std::int32_t rc = read_entry(h, entry);
  if (rc != 0) XJSM_CloseNameHandle(handle);
  return rc;
}

std::int32_t NWSMGetNextName(SMNAMEHANDLE** handle, SMNAME* entry) {
  if (!handle || !*handle || !entry) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMEHANDLE* h = *handle;
  if (h->marker != SMNAMEHANDLE_VALID || !h->cursor) return NWSM_ERR_INVALID_HANDLE;
  std::int32_t rc = read_entry(h, entry);
  // The end of the list closes the handle too, so a loop that reads to the end needs no close; one
  // that stops early does.
  if (rc != 0) XJSM_CloseNameHandle(handle);
  return rc;
}

std::int32_t XJSM_CloseNameHandle(SMNAMEHANDLE** handle) {
  if (!handle || !*handle) return NWSM_ERR_INVALID_HANDLE;
  SMNAMEHANDLE* h = *handle;
  if (h->marker != SMNAMEHANDLE_VALID || !h->cursor) return NWSM_ERR_INVALID_HANDLE;
  h->marker = SMNAMEHANDLE_CLOSED;
  std::free(h);
  *handle = nullptr;
  return 0;
}

// The entry stays usable after the handle is closed because its pointers lead into the list, which
// must outlive it.
std::int32_t NWSM_GetFirstNameChecked(SMNAMELIST* list, SMNAME* entry) {
  if (!list || !entry) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMEHANDLE* h = nullptr;
  std::int32_t rc = NWSMGetFirstName(list, entry, &h);
  if (h) XJSM_CloseNameHandle(&h);
  return rc;
}

// Reads forward to the first entry of the name space. Each step overwrites the entry, so after
// NWSM_ERR_NO_MORE it may hold one that did not match; use it only when the answer is 0.
std::int32_t NWSMGetDataSetName(SMNAMELIST* list, std::uint32_t name_space, SMNAME* entry) {
  if (!list || !entry) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMEHANDLE* h = nullptr;
  std::int32_t rc = NWSMGetFirstName(list, entry, &h);
  while (rc == 0 && entry->name_space != name_space) rc = NWSMGetNextName(&h, entry);
  if (h) XJSM_CloseNameHandle(&h);
  return rc;
}

std::int32_t NWSMFreeNameList(SMNAMENODE** chain) {
  if (!chain) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMENODE* node = *chain;
  while (node) {
    // The link is read before its node is freed. Names and nodes must come from the malloc family.
    SMNAMENODE* next = node->next;
    std::free(node->name);
    std::free(node);
    node = next;
  }
  *chain = nullptr;
  return 0;
}

std::int32_t NWSM_PushNameNode(SMNAMENODE** chain, const char* name) {
  if (!chain || !name) return NWSM_ERR_NULL_ARGUMENT;
  SMNAMENODE* node = qv::sms::new_name_node(name, *chain);
  // If no node can be made, the chain is left as it was.
  if (!node) return NWSM_ERR_NO_MEMORY;
  *chain = node;
  return 0;
}

namespace qv::sms {

// Each position takes two bytes, low byte first, so index 2 reads bytes 4 and 5. The index is not
// checked and must be below the entry's count.
std::uint16_t position(const std::uint8_t* array, std::size_t i) { return get_le16(array + 2 * i); }

char* string_text(SMSTRING* buffer) {
  return buffer ? reinterpret_cast<char*>(buffer + 2) : nullptr;
}

std::uint16_t string_capacity(const SMSTRING* buffer) { return buffer ? get_le16(buffer) : 0; }

}  // namespace qv::sms

namespace {

// A new block for m characters (m >= 1): m + 3 bytes, capacity field m - 2.
SMSTRING* new_string_block(long m) {
  // The block holds two capacity bytes, m characters and a zero. For m = 256 that is 259 bytes
  // with a capacity of 254; the upper limit keeps the capacity within 16 bits.
  if (m < 1 || m - 2 > 0xFFFF) return nullptr;
  auto* b = static_cast<SMSTRING*>(std::calloc(1, static_cast<std::size_t>(m) + 3));
  if (b) qv::put_le16(b, static_cast<std::uint16_t>(m < 2 ? 0 : m - 2));
  return b;
}

// Resizes to room for m characters, the text kept (cut to fit).
char* resize_to(SMSTRING** buffer, long m) {
  if (!buffer) return nullptr;
  // A size of zero or less means "grow": capacity 254 becomes m = 510. Without a buffer it means
  // 256.
  if (*buffer && m <= 0) m = static_cast<long>(qv::sms::string_capacity(*buffer)) + 256;
  if (!*buffer && m <= 0) m = 256;
  SMSTRING* b = new_string_block(m);
  if (!b) return nullptr;
  if (*buffer) {
    const char* old = qv::sms::string_text(*buffer);
    std::size_t room = static_cast<std::size_t>(m);
    std::size_t n =
        strnlen(old, std::min<std::size_t>(room, qv::sms::string_capacity(*buffer) + 3));
    n = std::min(n, room);
    std::memcpy(b + 2, old, n);
    b[2 + n] = 0;
    // Freed only after the copy, and not at all when allocation failed, so the old text survives a
    // failure. After a success, earlier text pointers are no longer valid.
    std::free(*buffer);
  }
  *buffer = b;
  return qv::sms::string_text(b);
}

long text_length(const char* text, int length) {
  // Length -1 means a zero-terminated text; other negative lengths are reported as -1 for the
  // caller to refuse.
  if (length == -1) return static_cast<long>(std::strlen(text));
  return length < 0 ? -1 : length;
}

}  // namespace

char* NWSM_ResizeStringBuffer(SMSTRING** buffer, std::int16_t size) {
  return resize_to(buffer, size);
}

char* NWSM_SetStringBuffer(SMSTRING** buffer, const char* text, int length) {
  if (!buffer || !text) return nullptr;
  long l = text_length(text, length);
  if (l < 0) return nullptr;
  // Keeps more than 32 characters spare. With capacity 254 a text of 221 fits; one of 222 makes a
  // block with capacity 476. The text must not lie inside *buffer, since resizing frees the old
  // block before the copy.
  if (!*buffer || l + 32 >= qv::sms::string_capacity(*buffer)) {
    if (!resize_to(buffer, l + 256)) return nullptr;
  }
  char* t = qv::sms::string_text(*buffer);
  std::memcpy(t, text, static_cast<std::size_t>(l));
  t[l] = 0;
  return t;
}

char* NWSM_AppendStringBuffer(SMSTRING** buffer, const char* text, int length) {
  if (!buffer || !text) return nullptr;
  long l = text_length(text, length);
  if (l < 0) return nullptr;
  long c = *buffer ? static_cast<long>(strnlen(qv::sms::string_text(*buffer),
                                               qv::sms::string_capacity(*buffer) + 2u))
                   : 0;
  // With capacity 259 and 5 characters present, adding 230 needs 268, so the block grows to
  // capacity 490. As above, the added text must not come from this buffer.
  if (!*buffer || qv::sms::string_capacity(*buffer) < c + l + 33) {
    if (!resize_to(buffer, c + l + 257)) return nullptr;
  }
  char* t = qv::sms::string_text(*buffer);
  std::memcpy(t + c, text, static_cast<std::size_t>(l));
  t[c + l] = 0;
  return t;
}

char* NWSM_JoinStringBuffer(std::uint8_t count, SMSTRING** buffer, const char* text, ...) {
  char* result = NWSM_SetStringBuffer(buffer, text, -1);
  if (!result) return nullptr;
  va_list ap;
  va_start(ap, text);
  // The count includes the first text, so 3 reads two further arguments. A null argument is
  // skipped but still counted; each must be passed as a char pointer.
  for (int i = 1; i < count; ++i) {
    const char* more = va_arg(ap, const char*);
    if (!more) continue;
    result = NWSM_AppendStringBuffer(buffer, more, -1);
    if (!result) break;
  }
  va_end(ap);
  return result;
}

void NWSM_FreePointer(void** pointer) {
  // Works only for malloc-family memory; clearing the pointer makes a second call harmless.
  if (pointer && *pointer) {
    std::free(*pointer);
    *pointer = nullptr;
  }
}

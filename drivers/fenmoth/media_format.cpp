/*
 * Turns label, session header and session trailer structures into fixed-size control blocks and
 * back, and computes the CRC that guards them. An encoder checks its values first, then has a
 * GroupWriter lay down the opening fields, the content, the CRC and an empty closing field. A
 * decoder runs GroupReader::read() once, which checks structure, CRC and version and collects the
 * fields, then fetches them by id and checks their sizes. Results reach the caller's structure
 * only when the whole decode has succeeded. Both directions use crc32_register(), which picks a
 * table loop or a carry-less multiplication fold by length and processor.
 */
#include "drivers/fenmoth/media_format.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstdio>
#include <cstring>

#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace qv::fenmoth {

namespace {

constexpr std::uint16_t kSyncValue = SMDF_SYNC_VALUE;

// The text goes through "%s", so a percent sign in it is not taken as a format directive.
ERRREC* not_representable(const char* what) {
  return EH_New(MD_ERR_NOT_REPRESENTABLE, nullptr, "%s", what);
}

// --- encoding -------------------------------------------------------------

class GroupWriter {
 public:
  // The whole block is cleared first, because GroupReader::read() refuses a nonzero byte behind
  // the closing field. The block belongs to the caller and must have room for kControlBlockSize
  // bytes.
  explicit GroupWriter(std::uint8_t* block) : start_(block), cursor_(block) {
    std::memset(block, 0, kControlBlockSize);
  }
  void put(std::uint32_t id, std::uint64_t size, const void* value) {
    // The first field that does not fit sets full_ for good. Later fields are then skipped even if
    // they are small enough, so a group never goes on past a gap, and callers need to look for the
    // failure only in close().
    if (!full_ && SMDF_PutField(&cursor_, &remaining_, id, size, value) == 0) full_ = true;
  }
  void put_u8(std::uint32_t id, std::uint8_t v) { put(id, 1, &v); }
  // The integer writers fix the byte order as little-endian, so the block does not depend on the
  // host.
  void put_u16(std::uint32_t id, std::uint16_t v) {
    std::uint8_t b[2];
    put_le16(b, v);
    put(id, 2, b);
  }
  void put_u32(std::uint32_t id, std::uint32_t v) {
    std::uint8_t b[4];
    put_le32(b, v);
    put(id, 4, b);
  }
  void put_u64(std::uint32_t id, std::uint64_t v) {
    std::uint8_t b[8];
    put_le64(b, v);
    put(id, 8, b);
  }
  void put_text(std::uint32_t id, const std::string& text) {
    // The terminating zero is stored and counted, so an empty text is a field of one byte.
    // GroupReader::text_of() relies on this and refuses a size of 0.
    put(id, text.size() + 1, text.c_str());
  }
  // Opens the group with the sync field, the kind and the version.
  void open(BlockKind kind) {
    // The order of the first two fields is fixed: read() looks for the sync field at byte 0 and
    // the kind directly behind it. The version is looked up by id later.
    std::uint8_t sync[2];
    put_le16(sync, kSyncValue);
    put(kFieldSync, 2, sync);
    put_u8(kFieldBlockKind, static_cast<std::uint8_t>(kind));
    put_u16(kFieldVersion, kFormatVersion);
  }
  // The CRC of everything so far, then the closing field.
  ERRREC* close(const char* what) {
    // This must be computed before the CRC field is put, since the CRC cannot cover itself. The
    // range runs from the opening sync field to the end of the last content field, the same bytes
    // that read() sums up.
    std::uint32_t crc =
        crc32_register(kCrcStart, start_, static_cast<std::size_t>(cursor_ - start_));
    put_u32(kFieldCrc, crc);
    // A sync field of size 0 ends the group; the opening one has size 2, which is how the reader
    // tells them apart.
    put(kFieldSync, 0, nullptr);
    if (!full_) return nullptr;
    // A group that overflowed is wiped, so the caller is not left with a block that begins
    // properly but lacks fields.
    std::memset(start_, 0, kControlBlockSize);
    char text[128];
    std::snprintf(text, sizeof text, "the %s does not fit its %u-byte block", what,
                  static_cast<unsigned>(kControlBlockSize));
    return not_representable(text);
  }

 private:
  std::uint8_t* start_;
  std::uint8_t* cursor_;
  std::size_t remaining_ = kControlBlockSize;
  bool full_ = false;
};

// The limit does not count the terminating zero. A zero byte inside the text is refused because
// the stored form ends at its zero, and text_of() would reject such a field on reading.
ERRREC* check_text(const std::string& text, std::size_t limit, const char* what) {
  if (text.size() <= limit && text.find('\0') == std::string::npos) return nullptr;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s: a text of at most %zu bytes without zero bytes is stored",
                what, limit);
  return not_representable(buf);
}

// An absent text passes, as the encoders then write no field for it. A present but empty text is
// something else: it is stored and comes back as an empty string.
ERRREC* check_optional(const std::optional<std::string>& text, const char* what) {
  return text ? check_text(*text, kMaxTextLength, what) : nullptr;
}

// --- decoding -------------------------------------------------------------

struct Field {
  std::uint32_t id;
  std::size_t at;  // offset of the field (after padding) in the block
  std::uint64_t size;
  // Points into the block being read, not to a copy, so it is good only while the caller's buffer
  // is.
  const std::uint8_t* value;
};

// Splits one block into fields and hands them out by id. The lookups are meant for after read()
// has returned null, because a failed read() can leave part of the fields collected. An error
// record returned by a method passes to the caller, who must hand it on or delete it.
class GroupReader {
 public:
  GroupReader(const std::uint8_t* bytes, std::size_t length, std::string what)
      : bytes_(bytes), length_(length), what_(std::move(what)) {}

  // Walks the group. Returns null with the fields collected, or an error;
  // *not_a_block tells the label reader that the record does not even open
  // like a control block of this kind.
  ERRREC* read(BlockKind kind, bool* not_a_block) {
    *not_a_block = false;
    // A null pointer and a wrong length count as "not a block" rather than damage, so the label
    // decoder can report an unformatted medium.
    if (!bytes_ || length_ != kControlBlockSize) {
      *not_a_block = true;
      char buf[96];
      std::snprintf(buf, sizeof buf, "a record of %zu bytes, expected %u", length_,
                    static_cast<unsigned>(kControlBlockSize));
      return damaged(0, buf);
    }
    std::size_t pos = 0;
    SMDF_FIELD f;
    // The opening sync field and the kind must come first, unpadded.
    if (SMDF_ParseField(bytes_, length_, &f) != 0 || f.missing || f.header != 4 ||
        f.id != kFieldSync || f.size != 2 || get_le16(f.value) != kSyncValue) {
      *not_a_block = true;
      return damaged(0, "no opening sync field");
    }
    pos = static_cast<std::size_t>(f.total);
    // The size is tested before value[0] is read. An intact session header passed to
    // decode_label_block() stops here, with *not_a_block set.
    if (SMDF_ParseField(bytes_ + pos, length_ - pos, &f) != 0 || f.missing ||
        f.id != kFieldBlockKind || f.size != 1 || f.value[0] != static_cast<std::uint8_t>(kind)) {
      *not_a_block = true;
      return damaged(pos, "not a block of this kind");
    }
    pos += static_cast<std::size_t>(f.total);
    bool crc_seen = false;
    for (;;) {
      // start skips zero padding to find where the next field really begins, for messages and to
      // notice that only zeros are left. Parsing still begins at pos, and f.total counts from
      // there, padding included.
      std::size_t start = pos;
      while (start < length_ && bytes_[start] == 0) ++start;
      if (start >= length_) return damaged(pos, "no closing field");
      std::int32_t rc = SMDF_ParseField(bytes_ + pos, length_ - pos, &f);
      if (rc != 0 || f.missing) return damaged(pos, "field cut off by the end of the block");
      std::size_t at = start;
      std::size_t next = pos + static_cast<std::size_t>(f.total);
      if (f.id == kFieldSync) {
        if (f.size != 0) return damaged(at, "sync field inside the group");
        if (!crc_seen) return damaged(at, "no CRC field");
        // The CRC ends before its own field and so says nothing about these bytes. They must be
        // zero, as the writer's constructor left them.
        for (std::size_t i = next; i < length_; ++i)
          if (bytes_[i] != 0) return damaged(i, "bytes after the closing field");
        break;
      }
      // Only the closing field may follow the CRC; any other field there would not be covered by
      // it.
      if (crc_seen) return damaged(at, "field after the CRC field");
      if (f.id == kFieldCrc) {
        if (f.size != 4) return size_error(at, f.id, f.size, 4);
        // The sum stops at pos, the end of the previous field, and not at the CRC field itself, so
        // padding between the two is left out just as in GroupWriter::close().
        std::uint32_t want = crc32_register(kCrcStart, bytes_, pos);
        if (get_le32(f.value) != want) return damaged(at, "CRC differs");
        crc_seen = true;
      } else {
        // Refusing a repeated id makes the answer of find() unambiguous. The same rule lets the
        // trailer decoder assign each attribute number once.
        for (const Field& seen : fields_)
          if (seen.id == f.id) return damaged(at, "field given twice");
        // Ids are not compared with a list of known ones. A field that no decoder asks for is
        // collected and then ignored.
        fields_.push_back(Field{f.id, at, f.size, f.value});
      }
      pos = next;
    }
    // The version is judged after the CRC has matched, so a flipped bit in it shows up as a CRC
    // error and not as an unknown version.
    const Field* version = find(kFieldVersion);
    if (!version) return damaged(0, "no format version");
    if (version->size != 2) return size_error(version->at, version->id, version->size, 2);
    if (get_le16(version->value) != kFormatVersion) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "format version %u is not known",
                    static_cast<unsigned>(get_le16(version->value)));
      return damaged(version->at, buf);
    }
    return nullptr;
  }

  // The pointer leads into fields_, which no longer grows once read() has returned.
  const Field* find(std::uint32_t id) const {
    for (const Field& f : fields_)
      if (f.id == id) return &f;
    return nullptr;
  }
  const std::vector<Field>& fields() const { return fields_; }

  // The message has the form "session 7 trailer block, byte 40: CRC differs". Offset 0 is also
  // used where there is no position to give, as for a missing field.
  ERRREC* damaged(std::size_t at, const char* what) const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s, byte %zu: %s", what_.c_str(), at, what);
    return EH_New(MD_ERR_DAMAGED, nullptr, "%s", static_cast<const char*>(buf));
  }
  ERRREC* size_error(std::size_t at, std::uint32_t id, std::uint64_t size,
                     std::uint64_t want) const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "field 0x%X has %llu bytes, expected %llu",
                  static_cast<unsigned>(id), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(want));
    return damaged(at, buf);
  }
  ERRREC* missing(std::uint32_t id) const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "field 0x%X is missing", static_cast<unsigned>(id));
    return damaged(0, buf);
  }

  // A required field of exactly `size` bytes.
  ERRREC* fixed(std::uint32_t id, std::uint64_t size, const Field** out) const {
    // *out is set only on success, whereas optional_fixed() sets it before checking the size.
    const Field* f = find(id);
    if (!f) return missing(id);
    if (f->size != size) return size_error(f->at, id, f->size, size);
    *out = f;
    return nullptr;
  }
  // An optional field of exactly `size` bytes (null when absent).
  ERRREC* optional_fixed(std::uint32_t id, std::uint64_t size, const Field** out) const {
    *out = find(id);
    if (*out && (*out)->size != size) return size_error((*out)->at, id, (*out)->size, size);
    return nullptr;
  }
  ERRREC* text_of(const Field& f, std::size_t limit, std::string* out) const {
    // The size includes the terminating zero, so limit + 1 is the largest allowed. Size 0 must be
    // refused before the subtraction below, which would wrap. The text "ab" has size 3 and gives n
    // = 2.
    if (f.size == 0 || f.size > limit + 1) return damaged(f.at, "text of a length not allowed");
    std::size_t n = static_cast<std::size_t>(f.size) - 1;
    if (f.value[n] != 0) return damaged(f.at, "text without its terminating zero");
    if (std::memchr(f.value, 0, n)) return damaged(f.at, "zero byte inside a text");
    out->assign(reinterpret_cast<const char*>(f.value), n);
    return nullptr;
  }
  ERRREC* text(std::uint32_t id, std::size_t limit, std::string* out) const {
    const Field* f = find(id);
    if (!f) return missing(id);
    return text_of(*f, limit, out);
  }
  ERRREC* optional_text(std::uint32_t id, std::optional<std::string>* out) const {
    // Cleared first, so an absent field and a failed check both leave the result empty.
    out->reset();
    const Field* f = find(id);
    if (!f) return nullptr;
    std::string s;
    if (ERRREC* e = text_of(*f, kMaxTextLength, &s)) return e;
    *out = std::move(s);
    return nullptr;
  }

  ERRREC* time(std::uint32_t id, TimeField* out) const {
    const Field* f = nullptr;
    if (ERRREC* e = fixed(id, kTimeFieldSize, &f)) return e;
    std::memcpy(out->data(), f->value, kTimeFieldSize);
    return nullptr;
  }
  ERRREC* format_kind(std::uint8_t* out) const {
    const Field* f = nullptr;
    if (ERRREC* e = fixed(kFieldFormatKind, 1, &f)) return e;
    // Kinds from 0 to kFormatSidf pass; a new kind above that needs this bound raised.
    if (f->value[0] > kFormatSidf) return damaged(f->at, "format kind not known");
    *out = f->value[0];
    return nullptr;
  }
  // The session number, which must be the one the block was read for.
  ERRREC* session_number(std::uint32_t expected, std::uint32_t* out) const {
    const Field* f = nullptr;
    if (ERRREC* e = fixed(kFieldSessionNumber, 4, &f)) return e;
    // A block can be intact and have a matching CRC yet belong to another session, which only this
    // comparison shows.
    if (get_le32(f->value) != expected) return damaged(f->at, "another session's number");
    *out = expected;
    return nullptr;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t length_;
  std::string what_;
  std::vector<Field> fields_;
};

std::string session_block_name(std::uint32_t number, const char* part) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "session %u %s block", static_cast<unsigned>(number), part);
  return buf;
}

}  // namespace

// --- public -----------------------------------------------------------------

bool valid_block_size(std::uint32_t size) {
  // size & (size - 1) clears the lowest set bit and leaves 0 only for a power of two: 4096 & 4095
  // is 0, but 1536 & 1535 is 1024. Zero would pass that test too and is kept out by the lower
  // bound.
  return size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0;
}

// The fallback stands for an absent attribute as well as for one that is not four bytes long, and
// the caller cannot tell these apart from a stored value equal to it.
std::uint32_t SessionTrailerBlock::attribute_u32(unsigned n, std::uint32_t fallback) const {
  auto it = attributes.find(n);
  if (it == attributes.end() || it->second.size() != 4) return fallback;
  return get_le32(it->second.data());
}

// Replaces an existing value of any length. The number is not checked here;
// encode_session_trailer() refuses one outside 1 to 63.
void SessionTrailerBlock::set_attribute_u32(unsigned n, std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  put_le32(bytes.data(), value);
  attributes[n] = std::move(bytes);
}

ERRREC* encode_label_block(const LabelBlock& label, std::uint8_t* block) {
  // The checks come before the GroupWriter, whose constructor clears the block, so a refused value
  // leaves the caller's block as it was.
  if (ERRREC* e = check_text(label.label_text, kMaxLabelTextLength, "label text")) return e;
  if (!valid_block_size(label.block_size))
    return not_representable("block size: a power of two from 512 to 65536");
  GroupWriter w(block);
  w.open(BlockKind::kLabel);
  w.put_text(kFieldLabelText, label.label_text);
  w.put(kFieldMediumTime, kTimeFieldSize, label.time.data());
  w.put_u32(kFieldBlockSize, label.block_size);
  w.put_u8(kFieldFormatKind, label.format_kind);
  w.put(kFieldMediumId, kMediumIdSize, label.medium_id.data());
  // The field is left out when there is no value, which keeps "not given" distinct from a stored
  // 0.
  if (label.copy_sessions) w.put_u32(kFieldCopySessions, *label.copy_sessions);
  return w.close("label");
}

ERRREC* encode_session_header(const SessionHeaderBlock& h, std::uint8_t* block) {
  if (ERRREC* e = check_text(h.name, kMaxTextLength, "session name")) return e;
  if (ERRREC* e = check_optional(h.first_text, "first optional text")) return e;
  if (ERRREC* e = check_optional(h.name_space_text, "name-space text")) return e;
  if (ERRREC* e = check_optional(h.resource_text, "resource text")) return e;
  for (const auto& t : h.further_texts)
    if (ERRREC* e = check_optional(t, "optional text")) return e;
  GroupWriter w(block);
  w.open(BlockKind::kSessionHeader);
  w.put_u32(kFieldSessionNumber, h.number);
  w.put_text(kFieldSessionName, h.name);
  w.put(kFieldSessionTime, kTimeFieldSize, h.time.data());
  w.put_u8(kFieldFormatKind, h.format_kind);
  if (h.first_text) w.put_text(kFieldFirstText, *h.first_text);
  if (h.name_space_text) w.put_text(kFieldNameSpaceText, *h.name_space_text);
  if (h.resource_text) w.put_text(kFieldResourceText, *h.resource_text);
  // The slot number is part of the field id, so gaps survive: if only slot 2 is set, one field
  // with id kFieldFurtherText + 2 is written and comes back in slot 2.
  for (std::uint32_t i = 0; i < h.further_texts.size(); ++i)
    if (h.further_texts[i]) w.put_text(kFieldFurtherText + i, *h.further_texts[i]);
  return w.close("session header");
}

ERRREC* encode_session_trailer(const SessionTrailerBlock& t, std::uint8_t* block) {
  // Number 0 would give the bare base id, and numbers above the maximum would lie outside the
  // range the decoder collects. Attributes that pass one by one can still be too large together,
  // which close() reports.
  for (const auto& [n, bytes] : t.attributes)
    if (n < 1 || n > kMaxAttribute || bytes.empty() || bytes.size() > kMaxAttributeSize)
      return not_representable("session attribute: numbers 1 to 63 of 1 to 255 bytes");
  GroupWriter w(block);
  w.open(BlockKind::kSessionTrailer);
  w.put_u32(kFieldSessionNumber, t.number);
  w.put_u64(kFieldPart1Size, t.part_size[0]);
  w.put_u64(kFieldPart2Size, t.part_size[1]);
  if (t.part_crc[0]) w.put_u32(kFieldPart1Crc, *t.part_crc[0]);
  if (t.part_crc[1]) w.put_u32(kFieldPart2Crc, *t.part_crc[1]);
  for (const auto& [n, bytes] : t.attributes)
    w.put(kFieldAttribute + n, bytes.size(), bytes.data());
  return w.close("session trailer");
}

ERRREC* decode_label_block(const std::uint8_t* bytes, std::size_t length, LabelBlock* label) {
  GroupReader r(bytes, length, "label block");
  bool not_a_block = false;
  if (ERRREC* e = r.read(BlockKind::kLabel, &not_a_block)) {
    // Only a record that does not open like a label becomes MD_ERR_UNFORMATTED, and its first
    // error is freed here. Faults found further in keep their MD_ERR_DAMAGED record.
    if (!not_a_block) return e;
    EH_Delete(e);
    return EH_New(MD_ERR_UNFORMATTED, nullptr, "");
  }
  // Filled locally and moved to *label at the end, so an error on the way leaves the caller's
  // structure unchanged.
  LabelBlock out;
  const Field* f = nullptr;
  if (ERRREC* e = r.text(kFieldLabelText, kMaxLabelTextLength, &out.label_text)) return e;
  if (ERRREC* e = r.time(kFieldMediumTime, &out.time)) return e;
  if (ERRREC* e = r.fixed(kFieldBlockSize, 4, &f)) return e;
  out.block_size = get_le32(f->value);
  if (!valid_block_size(out.block_size)) return r.damaged(f->at, "block size not allowed");
  if (ERRREC* e = r.format_kind(&out.format_kind)) return e;
  if (ERRREC* e = r.fixed(kFieldMediumId, kMediumIdSize, &f)) return e;
  std::memcpy(out.medium_id.data(), f->value, kMediumIdSize);
  if (ERRREC* e = r.optional_fixed(kFieldCopySessions, 4, &f)) return e;
  if (f) out.copy_sessions = get_le32(f->value);
  *label = std::move(out);
  return nullptr;
}

ERRREC* decode_session_header(const std::uint8_t* bytes, std::size_t length,
                              std::uint32_t expected_number, SessionHeaderBlock* header) {
  GroupReader r(bytes, length, session_block_name(expected_number, "header"));
  bool not_a_block = false;
  // Here a block is expected at this place, so not_a_block makes no difference and a foreign
  // record is reported as damage.
  if (ERRREC* e = r.read(BlockKind::kSessionHeader, &not_a_block)) return e;
  SessionHeaderBlock out;
  if (ERRREC* e = r.session_number(expected_number, &out.number)) return e;
  if (ERRREC* e = r.text(kFieldSessionName, kMaxTextLength, &out.name)) return e;
  if (ERRREC* e = r.time(kFieldSessionTime, &out.time)) return e;
  if (ERRREC* e = r.format_kind(&out.format_kind)) return e;
  if (ERRREC* e = r.optional_text(kFieldFirstText, &out.first_text)) return e;
  if (ERRREC* e = r.optional_text(kFieldNameSpaceText, &out.name_space_text)) return e;
  if (ERRREC* e = r.optional_text(kFieldResourceText, &out.resource_text)) return e;
  for (std::uint32_t i = 0; i < out.further_texts.size(); ++i)
    if (ERRREC* e = r.optional_text(kFieldFurtherText + i, &out.further_texts[i])) return e;
  *header = std::move(out);
  return nullptr;
}

ERRREC* decode_session_trailer(const std::uint8_t* bytes, std::size_t length,
                               std::uint32_t expected_number, SessionTrailerBlock* trailer) {
  GroupReader r(bytes, length, session_block_name(expected_number, "trailer"));
  bool not_a_block = false;
  if (ERRREC* e = r.read(BlockKind::kSessionTrailer, &not_a_block)) return e;
  SessionTrailerBlock out;
  const Field* f = nullptr;
  if (ERRREC* e = r.session_number(expected_number, &out.number)) return e;
  if (ERRREC* e = r.fixed(kFieldPart1Size, 8, &f)) return e;
  out.part_size[0] = get_le64(f->value);
  if (ERRREC* e = r.fixed(kFieldPart2Size, 8, &f)) return e;
  out.part_size[1] = get_le64(f->value);
  if (ERRREC* e = r.optional_fixed(kFieldPart1Crc, 4, &f)) return e;
  if (f) out.part_crc[0] = get_le32(f->value);
  if (ERRREC* e = r.optional_fixed(kFieldPart2Crc, 4, &f)) return e;
  if (f) out.part_crc[1] = get_le32(f->value);
  // Attribute numbers are not known in advance, so all collected fields are walked and those with
  // ids from kFieldAttribute + 1 to kFieldAttribute + kMaxAttribute are taken. Id kFieldAttribute
  // + 5 becomes attribute 5.
  for (const Field& a : r.fields()) {
    if (a.id <= kFieldAttribute || a.id > kFieldAttribute + kMaxAttribute) continue;
    if (a.size == 0 || a.size > kMaxAttributeSize)
      return r.damaged(a.at, "attribute of a length not allowed");
    out.attributes[a.id - kFieldAttribute].assign(a.value,
                                                  a.value + static_cast<std::size_t>(a.size));
  }
  *trailer = std::move(out);
  return nullptr;
}

namespace {

#if defined(__x86_64__)
// The register over len bytes (at least 64, a multiple of 16), folded 64
// bytes a step with carry-less multiplication and reduced to 32 bits at
// the end (Barrett); the constants are the powers of x modulo the
// reflected polynomial 0xEDB88320 that the folds need.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_fold(std::uint32_t crc,
                                                                  const std::uint8_t* buf,
                                                                  std::size_t len) {
  // In each pair the first number multiplies the low 64 bits of a register and the second the high
  // 64 bits. k1k2 carries a register 64 bytes ahead, k3k4 16 bytes ahead; the other two serve the
  // final reduction.
  alignas(16) static const std::uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
  x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
  x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
  x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
  x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
  // In this bit order the old register simply adds to the first four data bytes. From here on it
  // is part of the data and needs no further handling.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  // len is unsigned, so fewer than 64 bytes would wrap here and send the loop past the buffer.
  len -= 64;
  while (len >= 64) {
    // Each 16-byte register is multiplied in two halves, and both products are added to the data
    // 64 bytes further on. The low products must be taken first, because the high ones overwrite
    // x1 to x4.
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
    buf += 64;
    len -= 64;
  }
  // The four registers stand for neighbouring 16-byte pieces, so they are joined in stream order:
  // x1 is carried onto x2, that sum onto x3, and the result onto x4.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
  // Takes the 16-byte pieces that did not fill a 64-byte step. With len 112, 64 bytes are loaded
  // at the start and three turns here use the other 48.
  while (len >= 16) {
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    buf += 16;
    len -= 16;
  }
  // Reduces 128 bits to 64 in two steps: the low 64 bits are multiplied and added to the high
  // ones, then the low 32 bits of that sum likewise. The mask x3 keeps the low 32 bits of each
  // half.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // The low 32 bits times the second constant give the quotient, and its low 32 bits times the
  // polynomial cancel what is left below. The remainder ends up in bits 32 to 63, hence element 1
  // is extracted.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// The processor is asked once and the answer kept. crc32_fold() must not run without this check,
// since its instructions do not exist on every x86-64 processor.
bool can_fold() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

// The same register over len bytes (at least 256, a multiple of 16) with
// 512-bit carry-less multiplication: four 64-byte lanes folded 256 bytes a
// step, then folded into one lane (the 64-byte fold's distance) and taken
// on by the 64-byte fold for the rest.
#define QV_CRC_WIDE_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

// acc folded over the distance that k stands for, and next added.
QV_CRC_WIDE_TARGET inline __attribute__((always_inline)) __m512i fold_lane(__m512i acc, __m512i k,
                                                                           __m512i next) {
  // 0x96 is the truth table of a three-way exclusive or: the result bit is 1 when one or all three
  // inputs are 1.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

QV_CRC_WIDE_TARGET std::uint32_t crc32_fold_wide(std::uint32_t crc, const std::uint8_t* buf,
                                                 std::size_t len) {
  // x^(2048+32) and x^(2048-32) modulo the polynomial, as the 64-byte
  // fold's k1 and k2 are for 512 bits.
  const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a,
                                        0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
  // The same two numbers as k1k2 in crc32_fold(), repeated for each 128-bit part. The intrinsic
  // takes the highest element first, so the pair appears in reverse order.
  const __m512i k64 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                       0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  __m512i z1 = _mm512_loadu_si512(buf + 0x00);
  __m512i z2 = _mm512_loadu_si512(buf + 0x40);
  __m512i z3 = _mm512_loadu_si512(buf + 0x80);
  __m512i z4 = _mm512_loadu_si512(buf + 0xC0);
  // The zero-extending form matters: a plain cast would leave the upper bits undefined and could
  // spoil the rest of z1.
  z1 = _mm512_xor_si512(z1, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  buf += 256;
  len -= 256;
  while (len >= 256) {
    z1 = fold_lane(z1, k256, _mm512_loadu_si512(buf + 0x00));
    z2 = fold_lane(z2, k256, _mm512_loadu_si512(buf + 0x40));
    z3 = fold_lane(z3, k256, _mm512_loadu_si512(buf + 0x80));
    z4 = fold_lane(z4, k256, _mm512_loadu_si512(buf + 0xC0));
    buf += 256;
    len -= 256;
  }
  // z1 to z4 hold consecutive 64-byte stretches, so each join carries the sum 64 bytes ahead and
  // must follow this order.
  z1 = fold_lane(z1, k64, z2);
  z1 = fold_lane(z1, k64, z3);
  z1 = fold_lane(z1, k64, z4);
  while (len >= 64) {
    z1 = fold_lane(z1, k64, _mm512_loadu_si512(buf));
    buf += 64;
    len -= 64;
  }
  // The four 128-bit lanes are the 64-byte fold's four registers; their
  // register value is that of the 64 bytes they stand for, with no register
  // in front (the fold's start takes crc 0), followed by the rest.
  alignas(64) std::uint8_t lanes[64 + 48];
  _mm512_store_si512(lanes, z1);
  std::memcpy(lanes + 64, buf, len);
  return crc32_fold(0, lanes, 64 + len);
}

bool can_fold_wide() {
  // can_fold() is part of the condition because the wide fold finishes in crc32_fold().
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("vpclmulqdq") && can_fold();
  return yes;
}
#endif

}  // namespace

// Neither the start value nor the result is inverted here, so a long input can be given in pieces
// by passing each result on as the next crc. Length 0 returns crc unchanged.
std::uint32_t crc32_register(std::uint32_t crc, const void* data, std::size_t length) {
  // Eight tables: table k gives the register's change for a byte followed
  // by k zero bytes, so that eight bytes are taken per step.
  static const auto tables = [] {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Runs one byte through eight shifts. For i = 0x80, seven shifts leave 1 and the eighth
      // gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Needs a finished table 0, since the lookup can hit any of its entries; the two loops cannot
    // be merged. Each further table pushes one more zero byte through the entry of the table
    // before.
    for (std::uint32_t i = 0; i < 256; ++i)
      for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  const auto* p = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
  if (length >= 512 && can_fold_wide()) {
    // Rounded down to a multiple of 16, as the folds require. Of 1000 bytes, 992 are folded: 256
    // loaded, two steps of 256, three of 64, and 32 passed on with the folded lane. The last 8 go
    // to the table loop below.
    const std::size_t folded = length & ~std::size_t{15};
    crc = crc32_fold_wide(crc, p, folded);
    p += folded;
    length -= folded;
  } else if (length >= 64 && can_fold()) {
    const std::size_t folded = length & ~std::size_t{15};
    crc = crc32_fold(crc, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  while (length >= 8) {
    // The four bytes are put together by shifts, so neither alignment nor host byte order matters.
    const std::uint32_t low = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // The first byte has seven more behind it in this step and so uses table 7; the last, p[7],
    // has none and uses table 0.
    crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
          tables[4][low >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
          tables[0][p[7]];
    p += 8;
    length -= 8;
  }
  // Takes the last 0 to 7 bytes one at a time, using table 0 alone.
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ tables[0][(crc ^ p[i]) & 0xFF];
  return crc;
}

}  // namespace qv::fenmoth

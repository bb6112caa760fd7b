/*
 * Turns a session's entries into the bytes of its index and writes them to the target in one go.
 * The entries come either from an existing session index or from a VQUT_NEW_INDEX filled by Add;
 * both routes share encode_header, VQUT_EncodeIndexGroup, VQUT_EncodeIndexEnd and write_index. The
 * header goes first, then the groups in entry order, then the end. The block number of the
 * previous group is carried from group to group, so groups cannot be encoded out of order or on
 * their own. The whole index is built in memory before the target is touched.
 */
#include "mediajob/index_writer.h"

#include <strings.h>

#include <cstring>
#include <optional>

#include "drivers/fenmoth/media_driver.h"
#include "jobproc/data_set_header.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/session_index.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace {

constexpr std::uint32_t kFieldValueField = 0x8072;
constexpr std::uint32_t kSessionTextField = 0x808005;
constexpr std::uint32_t kSessionTimeField = 0x80F403;
constexpr std::uint32_t kFieldListField = 0x808034;
constexpr std::uint32_t kVersionField = 0x8009;
constexpr std::uint32_t kFirstTextField = 2;
constexpr std::uint32_t kNameSpaceCodeField = 3;
constexpr std::uint32_t kResourceTextField = 4;
constexpr std::uint32_t kMediumTimeField = 0x80F400;
constexpr std::uint32_t kLabelTextField = 0x808030;
constexpr std::uint32_t kFormatField = 0x80F100;
constexpr std::uint32_t kReservedField = 0x808012;
// Start value for the previous block. VQUT_EncodeIndexGroup refuses blocks above 0xFFFFFFFE, so no
// entry can match it and the first group always carries its block field.
constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;

// Announced in the header as the fields of a group. The order here is not the order in which a
// group writes them, and the block field, which some groups omit, is not listed. The count 11 is
// repeated in the loop of encode_header.
constexpr std::uint32_t kEntryFieldIds[11] = {
    qv::kOffsetField,    qv::kFlag60Field,         qv::kFlag70Field,
    qv::kDosTimeField,   qv::kDirectoryFlagField,  qv::kSizeField,
    qv::kNameSpaceField, qv::kNamePositionsField,  qv::kSeparatorPositionsField,
    qv::kNameTextField,  qv::kDirectoryHeaderField};

// A work buffer with the codec's cursor; ok stays true while every field
// fitted whole.
struct Work {
  std::uint8_t bytes[VQUT_INDEX_WORK_SIZE];
  // Points into this object's own bytes, so a copied Work would go on writing into the buffer of
  // the one it was copied from.
  std::uint8_t* cursor = bytes;
  std::size_t remaining = VQUT_INDEX_WORK_SIZE;
  bool ok = true;

  // After the first failure the later fields are skipped, so a small field cannot land behind a
  // missing one. Callers therefore test ok once, after the last field.
  void field(std::uint32_t id, std::uint64_t size, const void* value) {
    if (ok) ok = SMDF_PutField(&cursor, &remaining, id, size, value) != 0;
  }
  void u8(std::uint32_t id, std::uint8_t v) { field(id, 1, &v); }
  void u16(std::uint32_t id, std::uint16_t v) {
    if (ok) ok = SMDF_PutUInt16Field(&cursor, &remaining, id, v) != 0;
  }
  void u32(std::uint32_t id, std::uint32_t v) {
    if (ok) ok = SMDF_PutUInt32Field(&cursor, &remaining, id, v) != 0;
  }
  // The size counts the closing zero: "abc" takes 4 bytes and an empty text 1.
  void text(std::uint32_t id, const std::string& t) { field(id, t.size() + 1, t.c_str()); }
  std::size_t used() const { return VQUT_INDEX_WORK_SIZE - remaining; }
  void append_to(std::vector<std::uint8_t>* out) const {
    out->insert(out->end(), bytes, bytes + used());
  }
};

bool starts_with_ignoring_case(const std::string& text, const char* prefix, std::size_t n) {
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The name lists of a packed SMNAMELIST, each checked against the used size.
bool put_name_list(Work* w, const std::uint8_t* list, std::uint32_t length) {
  // Byte 4 of the list is the number of names and byte 5 the count of extra bytes before the
  // first. Each name has a 4-byte name space, 4 bytes skipped here, a component count n, n
  // positions and n separators of 2 bytes each, a 2-byte text length, the text and a zero. False
  // means the list contradicts its own sizes; a full work buffer shows only in w->ok.
  if (!list || length < 6) return false;
  // The stored size leaves out its first two bytes, and the smaller of it and the real length is
  // the limit. Offsets are 64-bit so that the sums below cannot wrap.
  const std::uint64_t used = std::min<std::uint64_t>(2u + qv::get_le16(list + 2), length);
  const std::uint32_t count = list[4];
  std::uint64_t at = 6u + list[5];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 9 > used) return false;
    const std::uint32_t name_space = qv::get_le32(list + at);
    const std::uint32_t n = list[at + 8];
    // With at = 6, n = 2 and a 5-byte text: positions at 15, separators at 19, text length at 23,
    // text at 25, and the next name would start at 31.
    const std::uint64_t positions = at + 9;
    const std::uint64_t separators = positions + 2u * n;
    const std::uint64_t length_at = separators + 2u * n;
    if (length_at + 2 > used) return false;
    const std::uint32_t text_length = qv::get_le16(list + length_at);
    if (length_at + 2 + text_length + 1 > used) return false;
    w->u32(qv::kNameSpaceField, name_space);
    w->field(qv::kNamePositionsField, 2u * n, list + positions);
    w->field(qv::kSeparatorPositionsField, 2u * n, list + separators);
    // The closing zero is checked above but not sent, unlike in Work::text.
    w->field(qv::kNameTextField, text_length, list + length_at + 2);
    at = length_at + 2 + text_length + 1;
  }
  return true;
}

}  // namespace

std::uint16_t VQUT_NameSpaceCode(const std::string& text) {
  // Prefix tests accept longer names, so "MACINTOSH" gives 3, while "NFS3" fails the whole-word
  // test and gives 0. An empty or unknown text shares code 0 with NETWARE.
  if (starts_with_ignoring_case(text, "NETWARE", 7)) return 0;
  if (strcasecmp(text.c_str(), "MSDOS") == 0) return 1;
  if (strcasecmp(text.c_str(), "OS2") == 0) return 2;
  if (starts_with_ignoring_case(text, "MAC", 3)) return 3;
  if (strcasecmp(text.c_str(), "NFS") == 0) return 4;
  return 0;
}

namespace {

ERRREC* encode_header(const VQUT_INDEX_HEADER& h, std::uint32_t option_a, std::uint32_t option_b,
                      std::uint32_t count, std::vector<std::uint8_t>* out) {
  Work w;
  if (!SMDF_PutSyncField(&w.cursor, &w.remaining, qv::kIndexSyncField)) w.ok = false;
  // A session without a field value still gets the field, filled with 0xFFFFFFFF.
  w.u32(kFieldValueField, h.hasFieldValue ? h.fieldValue : 0xFFFFFFFF);
  w.text(kSessionTextField, h.sessionText);
  w.field(kSessionTimeField, sizeof h.sessionTime, h.sessionTime);
  std::uint8_t ids[sizeof kEntryFieldIds];
  // Written byte by byte as little-endian, 44 bytes in all, whatever the byte order of the
  // machine.
  for (std::size_t i = 0; i < 11; ++i) qv::put_le32(ids + 4 * i, kEntryFieldIds[i]);
  w.field(kFieldListField, sizeof ids, ids);
  w.u16(kVersionField, 1);
  w.text(kFirstTextField, h.firstText);
  w.u16(kNameSpaceCodeField, VQUT_NameSpaceCode(h.nameSpaceText));
  w.text(kResourceTextField, h.resourceText);
  w.field(kMediumTimeField, sizeof h.mediumTime, h.mediumTime);
  w.text(kLabelTextField, h.labelText);
  w.u8(qv::kOptionAField, static_cast<std::uint8_t>(option_a));
  w.u8(qv::kOptionBField, static_cast<std::uint8_t>(option_b));
  w.u32(qv::kEntryCountField, count);
  w.u16(kFormatField, 1);
  w.u32(kReservedField, 0);
  // The header shares one work buffer, so its texts together must fit. No entry is at fault here,
  // hence 0xFFFFFFFF as the entry number.
  if (!w.ok) return EH_New(VQUT_ERR_INDEX_GROUP, nullptr, "%lu", 0xFFFFFFFFul);
  w.append_to(out);
  return nullptr;
}

// The encoded index into part 1 of the target, through the write stream
// with its worker; the session's index format and item count.
ERRREC* write_index(MEDIA_DATASET* target, const std::vector<std::uint8_t>& bytes,
                    std::uint32_t count, MX* pool) {
  if (ERRREC* e = MD_OpenSessionPart(target, 1)) return e;
  qv::SessionSink sink(target);
  MWS_OPTIONS options;
  options.worker = true;
  MediaWriteStream* w = nullptr;
  if (ERRREC* e = MediaWriteStream_NewWith(&sink, pool, false, options, &w)) return e;
  ERRREC* e = MediaWriteStream_PutBytes(w, bytes.data(), bytes.size());
  // Close runs even when PutBytes failed, and its error joins the same chain; the stream is
  // deleted on both paths.
  EH_Append(&e, MediaWriteStream_Close(w));
  MediaWriteStream_Delete(w);
  // Format and count are set only after a clean close, so a failed write does not announce an
  // index.
  if (!e) {
    MD_SetHeaderValue(target, 16, 2);  // the index is an SIDF index
    MD_SetHeaderValue(target, 17, count);
  }
  return e;
}

std::string optional_text(const std::optional<std::string>& text) { return text ? *text : ""; }

}  // namespace

// Everything in out is reset first. The field value is not filled in here, so a caller that has
// one must set it after this call.
void VQUT_IndexHeaderOf(MEDIA_DATASET* session, MEDIA_VOLUME* medium, VQUT_INDEX_HEADER* out) {
  *out = VQUT_INDEX_HEADER{};
  char text[256] = {};
  MD_SessionText(session, text);
  out->sessionText = text;
  std::memcpy(out->sessionTime, session->header.time.data(), sizeof out->sessionTime);
  out->firstText = optional_text(session->header.first_text);
  out->nameSpaceText = optional_text(session->header.name_space_text);
  out->resourceText = optional_text(session->header.resource_text);
  qv::fenmoth::TimeField time{};
  MD_MediumTime(medium, &time);
  std::memcpy(out->mediumTime, time.data(), sizeof out->mediumTime);
  char label[64] = {};
  ERRREC* e = MD_ReadMediumLabel(medium, label);
  if (!e) out->labelText = label;
  EH_Delete(e);  // a medium without a label names none
}

bool VQUT_NEW_INDEX::Add(const qv::DataSetInfo& info, std::uint64_t block, std::uint64_t offset) {
  const std::string& text = info.name;
  qv::NamePositions pos;
  // The component count is stored in a single byte, hence the limit of 255. Each refusal returns
  // before either vector grows, which keeps entries and lists the same length.
  if (!qv::derive_name_positions(text, &pos) || pos.starts.size() > 255) return false;
  const std::size_t n = pos.starts.size();
  std::vector<std::uint8_t> list(6, 0);
  list[4] = 1;  // one name
  const std::size_t at = list.size();
  // Nine fixed bytes, two arrays of 2 * n bytes and the 2-byte text length. With n = 2 the list
  // grows from 6 to 25 bytes; a 5-byte text and its zero make 31.
  list.resize(at + 9 + 4 * n + 2);
  qv::put_le32(list.data() + at, info.name_space);
  list[at + 8] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) {
    qv::put_le16(list.data() + at + 9 + 2 * i, pos.starts[i]);
    // The separators start after all n positions, not in pairs with them; put_name_list relies on
    // this.
    qv::put_le16(list.data() + at + 9 + 2 * (n + i), pos.separators[i]);
  }
  qv::put_le16(list.data() + at + 9 + 4 * n, static_cast<std::uint16_t>(text.size()));
  list.insert(list.end(), text.begin(), text.end());
  list.push_back(0);
  // Both size words have 16 bits. The check also covers the text length narrowed above, since the
  // list is longer than its text.
  if (list.size() > 0xFFFF) return false;
  qv::put_le16(list.data(), static_cast<std::uint16_t>(list.size()));
  qv::put_le16(list.data() + 2, static_cast<std::uint16_t>(list.size() - 2));
  // The names pointer is not set here; VQUT_EncodeNewIndex points it at the matching list.
  SI_ENTRY entry;
  entry.index = static_cast<std::uint32_t>(entries.size());
  entry.nameLength = static_cast<std::uint32_t>(list.size());
  entry.block = block;
  entry.offset = offset;
  entry.time = info.dos_time;
  entry.size = info.size;
  entry.nameCount = static_cast<std::uint32_t>(n);
  entry.flag60 = info.flag60;
  entry.flag70 = info.flag70;
  entry.directory = info.directory ? 1 : 0;
  entries.push_back(entry);
  lists.push_back(std::move(list));
  return true;
}

ERRREC* VQUT_EncodeIndexHeader(const VQUT_INDEX_HEADER& h, const SI* index,
                               std::vector<std::uint8_t>* out) {
  return encode_header(h, index->optionA, index->optionB, SI_Count(index), out);
}

ERRREC* VQUT_EncodeIndexGroup(const SI_ENTRY& e, std::uint32_t number, std::uint64_t* last_block,
                              std::vector<std::uint8_t>* out) {
  // Block and offset are stored in 32 bits and are refused rather than cut, since a shortened
  // position would lead to the wrong data. The out vector and *last_block change only when the
  // whole group succeeded.
  if (e.block > 0xFFFFFFFEu || e.offset > 0xFFFFFFFFu)
    return EH_New(VQUT_ERR_INDEX_GROUP, nullptr, "%lu", static_cast<unsigned long>(number));
  Work w;
  // Blocks 7, 7, 9 write the field in the first and third group; a reader carries the 7 over to
  // the second.
  if (e.block != *last_block) w.u32(qv::kBlockField, static_cast<std::uint32_t>(e.block));
  w.u32(qv::kOffsetField, static_cast<std::uint32_t>(e.offset));
  w.u8(qv::kFlag60Field, static_cast<std::uint8_t>(e.flag60));
  w.u8(qv::kFlag70Field, static_cast<std::uint8_t>(e.flag70));
  w.u8(qv::kDirectoryHeaderField, 1);
  w.u32(qv::kDosTimeField, e.time);
  w.u8(qv::kDirectoryFlagField, e.directory ? 1 : 0);
  // A size too large for the field is capped, not refused: 5,000,000,000 is stored as
  // 4,294,967,295.
  w.u32(qv::kSizeField, static_cast<std::uint32_t>(std::min<std::uint64_t>(e.size, 0xFFFFFFFFu)));
  // Tested before w.ok, so a damaged list is reported as such even when the buffer also ran full.
  if (!put_name_list(&w, e.names, e.nameLength))
    return EH_New(VQUT_ERR_INDEX_NAMES, nullptr, "%lu", static_cast<unsigned long>(number));
  if (!w.ok)
    return EH_New(VQUT_ERR_INDEX_GROUP, nullptr, "%lu", static_cast<unsigned long>(number));
  *last_block = e.block;
  w.append_to(out);
  return nullptr;
}

void VQUT_EncodeIndexEnd(std::vector<std::uint8_t>* out) {
  Work w;
  // The same sync id that opens the header, here with no value.
  w.field(qv::kIndexSyncField, 0, nullptr);
  w.append_to(out);
}

ERRREC* VQUT_EncodeSessionIndex(const VQUT_INDEX_HEADER& header, SI* index,
                                std::vector<std::uint8_t>* out) {
  // On an error out may hold a partial index, which the caller must discard.
  out->clear();
  if (ERRREC* e = VQUT_EncodeIndexHeader(header, index, out)) return e;
  std::uint64_t last_block = kNoBlock;
  for (std::uint32_t n = 0;; ++n) {
    SI_ENTRY* entry = nullptr;
    ERRREC* e = SI_GetEntry(index, &entry, n);
    // The end of the entries arrives as an error record, which has to be freed. The loop runs to
    // that end, while the count in the header comes from SI_Count.
    if (e && e->code == SI_ERR_END) {
      EH_Delete(e);
      break;
    }
    if (e) return e;
    if (ERRREC* g = VQUT_EncodeIndexGroup(*entry, n, &last_block, out)) return g;
  }
  VQUT_EncodeIndexEnd(out);
  return nullptr;
}

ERRREC* VQUT_EncodeNewIndex(const VQUT_INDEX_HEADER& header, const VQUT_NEW_INDEX& index,
                            std::vector<std::uint8_t>* out) {
  out->clear();
  // The count has to fit its 32-bit field, and equal lengths make the access to lists[n] below
  // valid.
  if (index.entries.size() > 0xFFFFFFFEu || index.lists.size() != index.entries.size())
    return EH_New(VQUT_ERR_INDEX_GROUP, nullptr, "%lu", 0xFFFFFFFFul);
  const auto count = static_cast<std::uint32_t>(index.entries.size());
  if (ERRREC* e = encode_header(header, index.optionA, index.optionB, count, out)) return e;
  std::uint64_t last_block = kNoBlock;
  for (std::uint32_t n = 0; n < count; ++n) {
    SI_ENTRY entry = index.entries[n];
    // The cast only satisfies the pointer's type; the encoder reads the list and does not change
    // it.
    entry.names = const_cast<std::uint8_t*>(index.lists[n].data());
    entry.nameLength = static_cast<std::uint32_t>(index.lists[n].size());
    if (ERRREC* g = VQUT_EncodeIndexGroup(entry, n, &last_block, out)) return g;
  }
  VQUT_EncodeIndexEnd(out);
  return nullptr;
}

ERRREC* VQUT_WriteSessionIndex(MEDIA_DATASET* target, const VQUT_INDEX_HEADER& header, SI* index,
                               MX* pool) {
  std::vector<std::uint8_t> bytes;
  // Encoding comes first, so an entry that is refused leaves part 1 unopened.
  if (ERRREC* e = VQUT_EncodeSessionIndex(header, index, &bytes)) return e;
  return write_index(target, bytes, SI_Count(index), pool);
}

ERRREC* VQUT_WriteNewIndex(MEDIA_DATASET* target, const VQUT_INDEX_HEADER& header,
                           const VQUT_NEW_INDEX& index, MX* pool) {
  std::vector<std::uint8_t> bytes;
  if (ERRREC* e = VQUT_EncodeNewIndex(header, index, &bytes)) return e;
  // The cast loses nothing, because VQUT_EncodeNewIndex has already refused larger counts.
  return write_index(target, bytes, static_cast<std::uint32_t>(index.entries.size()), pool);
}

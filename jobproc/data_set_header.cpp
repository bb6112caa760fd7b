/*
 * Encodes the header that opens a data set as a run of SIDF fields. The body is built in a buffer
 * of its own, because its length has to be written ahead of it, and is then framed by the opening
 * and closing fields. The helpers append to a byte vector and answer false on failure, so a chain
 * of them stops at the first field that cannot be written. Component positions are derived from
 * the name's text and written beside it.
 */
#include "jobproc/data_set_header.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace qv {

namespace {

// Appends one field with the size form the codec chooses.
bool put(std::vector<std::uint8_t>* out, std::uint32_t id, std::uint64_t size, const void* value) {
  // Reserves 16 bytes beyond the value for the field's id and size, so a 4-byte value gets 20. The
  // vector is then cut to what was written; when the codec writes nothing it returns to its former
  // length.
  std::size_t room = static_cast<std::size_t>(size) + 16;
  std::size_t at = out->size();
  out->resize(at + room);
  std::uint8_t* cursor = out->data() + at;
  std::size_t n = SMDF_PutField(&cursor, &room, id, size, value);
  out->resize(at + n);
  return n != 0;
}

bool put_u32(std::vector<std::uint8_t>* out, std::uint32_t id, std::uint32_t value) {
  std::uint8_t b[4];
  put_le32(b, value);
  return put(out, id, 4, b);
}

bool put_u8(std::vector<std::uint8_t>* out, std::uint32_t id, std::uint8_t value) {
  return put(out, id, 1, &value);
}

bool put_sync(std::vector<std::uint8_t>* out, std::uint32_t id) {
  std::uint8_t b[2];
  put_le16(b, SMDF_SYNC_VALUE);
  return put(out, id, 2, b);
}

// A size of 0x100000000 is stored as 0xFFFFFFFF; a plain cast would store 0.
std::uint32_t saturated(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

bool put_u16_array(std::vector<std::uint8_t>* out, std::uint32_t id,
                   const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) put_le16(bytes.data() + 2 * i, values[i]);
  return put(out, id, bytes.size(), bytes.data());
}

}  // namespace

bool derive_name_positions(const std::string& text, NamePositions* out) {
  *out = NamePositions{};
  // Positions are stored in 16 bits, so a text of 65535 characters or more is refused before any
  // cast could cut a position short.
  if (text.size() >= 0xFFFF) return false;
  out->starts.push_back(0);
  // "RES:dir/file" gives starts 0, 4, 8 and separators 3, 7, 0; "RES:dir/" gives starts 0, 4 and
  // separators 3, 7 and is a directory. In "a:/b" the colon closes the first component and the
  // slash after it closes none, giving starts 0, 3 and separators 1, 0. An empty text has one
  // component at 0 with separator 0.
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (text[p] != ':' && text[p] != '/') continue;
    // The separator closes the component that is open.
    if (out->separators.size() < out->starts.size()) {
      out->separators.push_back(static_cast<std::uint16_t>(p));
    }
    bool last = p + 1 == text.size();
    if (!last && text[p + 1] != '/') out->starts.push_back(static_cast<std::uint16_t>(p + 1));
  }
  while (out->separators.size() < out->starts.size()) out->separators.push_back(0);
  out->directory = out->separators.back() != 0;
  return true;
}

bool put_name_fields(std::vector<std::uint8_t>* out, std::uint32_t name_space,
                     const std::string& text) {
  NamePositions pos;
  if (!derive_name_positions(text, &pos)) return false;
  return put_u32(out, kNameSpaceField, name_space) &&
         put_u16_array(out, kNamePositionsField, pos.starts) &&
         put_u16_array(out, kSeparatorPositionsField, pos.separators) &&
         put(out, kNameTextField, text.size(), text.data());
}

std::vector<std::uint8_t> encode_data_set_header(const DataSetInfo& info) {
  std::vector<std::uint8_t> fields;
  // The directory fields come from info.directory, while the separator positions come from the
  // text. The two agree only when a directory's name ends with a separator.
  bool ok = put_name_fields(&fields, info.name_space, info.name) &&
            put_u8(&fields, kDirectoryHeaderField, info.directory ? 1 : 0) &&
            put_u8(&fields, kDirectoryFlagField, info.directory ? 1 : 0) &&
            put_u32(&fields, kDosTimeField, info.dos_time) &&
            put_u32(&fields, kSizeField, saturated(info.size)) &&
            put_u8(&fields, kFlag60Field, info.flag60) &&
            put_u8(&fields, kFlag70Field, info.flag70);
  if (!ok || fields.size() > UINT32_MAX) return {};
  std::vector<std::uint8_t> out;
  put_sync(&out, kDataSetHeaderField);
  // Counts the body alone, neither this field nor the closing one.
  put_u32(&out, kHeaderLengthField, static_cast<std::uint32_t>(fields.size()));
  out.insert(out.end(), fields.begin(), fields.end());
  put(&out, kDataSetHeaderField, 0, nullptr);
  return out;
}

}  // namespace qv

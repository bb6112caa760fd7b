/*
 * Reads and writes SIDF fields, each made of an id, a size where the id does not imply one, and a
 * value. SMDF_ParseField fills an SMDF_FIELD whose value pointer refers into the caller's buffer,
 * so that buffer must outlive the field. SMDF_EncodeField does the reverse and reports in missing
 * what did not fit. The Put functions wrap it for a run of fields and move the shared cursor only
 * after a complete write. Ids are packed with their first byte highest, while sizes and numbers
 * are little-endian.
 */
#include "platform/sidf/sidf_field.h"

#include <cstring>

#include "platform/byte_codec.h"

namespace {

// Bytes an id occupies when read from a buffer whose first bytes are b (0
// when more bytes are needed to tell).
std::size_t id_length(const std::uint8_t* b, std::size_t n) {
  // Reads b[0] unchecked, so n must be at least 1. For example, 81 15 is a two-byte id because 15
  // is below 80 hex, and 81 EF E6 has three bytes because EF is not.
  if (b[0] < 0x80) return 1;
  if (b[0] < 0xC0) {
    if (n < 2) return 0;
    return b[1] >= 0x80 ? 3 : 2;
  }
  if (n < 3) return 0;
  return b[2] >= 0x80 ? 4 : 3;
}

// Gives the value size that the id itself implies, or 0 when a size byte has to follow the id.
std::uint64_t fixed_size(std::uint32_t id, std::size_t len) {
  const auto byte = [id](std::size_t from_end) {
    return static_cast<std::uint8_t>(id >> (8 * from_end));
  };
  // These ids carry the size in their last byte: 0x42 has bit 0x40 set and low digit 2, so its
  // value takes 1 << 2 = 4 bytes.
  if (len <= 2 || (len == 3 && (id & 0x400000u))) {
    std::uint8_t last = byte(0);
    if (last & 0x40) return std::uint64_t{1} << (last & 0x0F);
    return 0;
  }
  // The remaining ids use the byte before the last. In 0x81F280 that is F2, which gives 4 bytes;
  // in 0x81EFE6 it is EF, so the size is explicit.
  std::uint8_t b = byte(1);
  if ((b >> 4) == 0x0F) return std::uint64_t{1} << (b & 0x0F);
  return 0;
}

// Finds the length from the highest nonzero byte. This suits parsed ids, whose first byte is never
// zero because the parser skips leading zeros.
std::size_t encoded_id_length(std::uint32_t id) {
  if (id & 0xFF000000u) return 4;
  if (id & 0x00FF0000u) return 3;
  if (id & 0x0000FF00u) return 2;
  if (id & 0x000000FFu) return 1;
  return 0;
}

// Ids for which SMDF_PutField writes an empty value as the single byte 0xC1 and not as size 0.
bool zero_size_flag(std::uint32_t id) {
  return (id >= 20 && id <= 25) || id == 33 || id == 0x8115 || id == 0x8116 || id == 0x8135 ||
         id == 0x8136 || id == 0x813B || (id >= 0x81EFE6 && id <= 0x81EFE8) || id == 0x81EFF8;
}

// Ids for which an empty field still takes its flag byte from the low three bits of the caller's
// value.
bool value_built_flag(std::uint32_t id) {
  return id == 41 || id == 0x8139 || id == 0x813A || id == 0x813C;
}

}  // namespace

std::uint64_t SMDF_FixedSize(std::uint32_t id) { return fixed_size(id, encoded_id_length(id)); }

std::int32_t SMDF_ParseField(const std::uint8_t* bytes, std::size_t length, SMDF_FIELD* field) {
  if (!bytes || !field) return SMDF_ERR_NO_ROOM;
  *field = SMDF_FIELD{};
  // Leading zeros are skipped as padding but stay counted in header and total, so total is the
  // full distance from bytes to the next field.
  std::size_t pos = 0;
  while (pos < length && bytes[pos] == 0) ++pos;
  if (pos == length) return SMDF_ERR_INCOMPLETE;
  std::size_t idlen = id_length(bytes + pos, length - pos);
  if (idlen == 0 || length - pos < idlen) return SMDF_ERR_INCOMPLETE;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < idlen; ++i) id = (id << 8) | bytes[pos + i];
  pos += idlen;
  field->id = id;
  std::uint64_t size = fixed_size(id, idlen);
  const std::uint8_t* value = nullptr;
  if (size == 0) {
    if (pos >= length) return SMDF_ERR_INCOMPLETE;
    std::uint8_t sb = bytes[pos++];
    // Below 0x80 the byte is the size. From 0x80 to 0xBF its low two bits select 1, 2, 4 or 8 size
    // bytes: 81 00 02 means a size of 512. From 0xC0 up the byte is itself the value.
    if (sb < 0x80) {
      size = sb;
    } else if (sb < 0xC0) {
      std::size_t count = std::size_t{1} << (sb & 3);
      if (length - pos < count) return SMDF_ERR_INCOMPLETE;
      size = 0;
      for (std::size_t i = 0; i < count; ++i) size |= std::uint64_t{bytes[pos + i]} << (8 * i);
      pos += count;
    } else {
      size = 1;
      // Steps back to the byte just consumed, so in this form the value lies inside the header and
      // header equals total.
      value = bytes + pos - 1;
    }
  }
  field->size = size;
  field->header = pos;
  if (value) {
    field->value = value;
    field->total = pos;
    return 0;
  }
  field->value = bytes + pos;
  std::size_t present = length - pos;
  // A value cut off by the buffer is still a success: with size 512 and 100 bytes present, missing
  // becomes 412, which callers must check. Comparing before adding keeps a huge size from
  // overflowing pos + size.
  if (present >= size) {
    field->total = pos + size;
  } else {
    field->total = length;
    field->missing = size - present;
  }
  return 0;
}

// Also demands that the whole value is present, so a truncated field with the right id does not
// match.
bool SMDF_FieldIs(const std::uint8_t* bytes, std::size_t length, std::uint32_t id) {
  SMDF_FIELD f;
  return SMDF_ParseField(bytes, length, &f) == 0 && f.missing == 0 && f.id == id;
}

// One byte is sign-extended but two are not: FF gives -1 and FF FF gives 65535. Longer values
// yield their first four bytes. Neither missing nor an absent value is reported, so check those
// beforehand.
std::int32_t SMDF_FieldValue(const SMDF_FIELD* field) {
  if (!field || field->size == 0 || !field->value) return 0;
  if (field->size == 1) return static_cast<std::int8_t>(field->value[0]);
  if (field->size == 2) return qv::get_le16(field->value);
  // A 3-byte value has no fourth byte to read: it is zero-extended.
  if (field->size == 3)
    return static_cast<std::int32_t>(qv::get_le16(field->value) |
                                     (std::uint32_t{field->value[2]} << 16));
  return static_cast<std::int32_t>(qv::get_le32(field->value));
}

// Accepts exactly 1, 2, 4 or 8 bytes without sign extension. On false, out holds 0; it must not be
// null.
bool SMDF_UnsignedValue(const SMDF_FIELD* field, std::uint64_t* out) {
  *out = 0;
  if (!field || !field->value) return false;
  switch (field->size) {
    case 1:
      *out = field->value[0];
      return true;
    case 2:
      *out = qv::get_le16(field->value);
      return true;
    case 4:
      *out = qv::get_le32(field->value);
      return true;
    case 8:
      *out = qv::get_le64(field->value);
      return true;
    default:
      return false;
  }
}

// Unlike SMDF_FieldValue this sign-extends two bytes as well, so 00 80 becomes 0xFFFF8000. Other
// sizes are refused and leave out unchanged.
std::int32_t SMDF_SmallValue(std::uint64_t size, const std::uint8_t* bytes, std::uint32_t* out) {
  if (!bytes || !out) return SMDF_ERR_NO_ROOM;
  switch (size) {
    case 1:
      *out =
          static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(bytes[0])));
      return 0;
    case 2:
      *out = static_cast<std::uint32_t>(
          static_cast<std::int32_t>(static_cast<std::int16_t>(qv::get_le16(bytes))));
      return 0;
    case 4:
      *out = qv::get_le32(bytes);
      return 0;
    default:
      return SMDF_ERR_TOO_LARGE;
  }
}

// A value that does not fit is not an error: the part that fits is written, and field->missing
// tells how many bytes are still owed. The form is ignored when the id fixes the size.
std::int32_t SMDF_EncodeField(std::uint8_t* destination, std::size_t room, SMDF_FIELD* field,
                              std::uint8_t form, std::uint64_t value_length, std::size_t* written) {
  if (!destination || !field || !written) return SMDF_ERR_NO_ROOM;
  *written = 0;
  std::uint8_t header[16];
  std::size_t h = 0;
  std::size_t idlen = encoded_id_length(field->id);
  for (std::size_t i = idlen; i > 0; --i)
    header[h++] = static_cast<std::uint8_t>(field->id >> (8 * (i - 1)));
  std::uint64_t body = value_length;  // value bytes that follow the header
  std::uint64_t fixed = fixed_size(field->id, idlen);
  if (fixed) {
    if (fixed < value_length) return SMDF_ERR_NO_ROOM;
    body = fixed;
  } else if (form < 0x80) {
    if (form < value_length) return SMDF_ERR_NO_ROOM;
    header[h++] = form;
    body = form;
  } else if (form >= 0xC0) {
    // The form byte is the entire value here, so nothing is copied from field->value.
    header[h++] = form;
    body = 0;
    value_length = 0;
  } else {
    std::uint64_t size = field->size;
    if (size < 0x80) {
      header[h++] = static_cast<std::uint8_t>(size);
    } else {
      // Picks the shortest count whatever the low bits of form say: size 300 is written as 81 2C
      // 01.
      std::size_t count = (size >> 32) ? 8 : size >= 0x10000 ? 4 : size > 0xFF ? 2 : 1;
      header[h++] = static_cast<std::uint8_t>(count == 8   ? 0x83
                                              : count == 4 ? 0x82
                                              : count == 2 ? 0x81
                                                           : 0x80);
      for (std::size_t i = 0; i < count; ++i)
        header[h++] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    body = size;
    if (value_length > size) return SMDF_ERR_NO_ROOM;
  }
  // The header is never split; when it does not fit, nothing is written.
  if (h > room) return room <= 28 ? SMDF_ERR_TOO_LARGE : SMDF_ERR_NO_ROOM;
  std::memcpy(destination, header, h);
  std::size_t space = room - h;
  std::uint64_t copy = value_length < space ? value_length : space;
  if (copy && field->value) std::memcpy(destination + h, field->value, copy);
  std::size_t done = h + static_cast<std::size_t>(copy);
  // Fixed and plain sizes longer than the value are padded with zeros so that
  // the field still parses as written.
  std::uint64_t pad = body > value_length ? body - value_length : 0;
  // Padding starts only once the whole value is in place, since zeros after a partial copy would
  // stand where value bytes belong. A 3-byte value with form 8 gets 5 zeros.
  std::uint64_t pad_fit = copy == value_length ? (pad < room - done ? pad : room - done) : 0;
  std::memset(destination + done, 0, static_cast<std::size_t>(pad_fit));
  done += static_cast<std::size_t>(pad_fit);
  field->missing = body - (copy + pad_fit);
  *written = done;
  return 0;
}

// Returns 0 on failure and then leaves cursor and remaining alone, although part of the field may
// already be in the buffer.
std::size_t SMDF_PutField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                          std::uint64_t size, const void* value) {
  if (!cursor || !*cursor || !remaining) return 0;
  std::uint8_t form;
  if (size >= 128) {
    form = SMDF_FORM_COUNTED;
  } else if (size > 0) {
    form = static_cast<std::uint8_t>(size);
  } else if (zero_size_flag(id)) {
    form = 0xC1;
  } else if (value_built_flag(id) && value) {
    // A value of 5 sets bits 1 and 4 and gives 0xC5; with none of the three bits set the form
    // stays 0, a plain empty field.
    std::uint8_t v = *static_cast<const std::uint8_t*>(value);
    form = 0;
    if (v & 1) form |= 0xC1;
    if (v & 2) form |= 0xC2;
    if (v & 4) form |= 0xC4;
  } else {
    form = 0;
  }
  SMDF_FIELD f;
  f.id = id;
  f.size = size;
  f.value = static_cast<const std::uint8_t*>(value);
  std::size_t written = 0;
  if (SMDF_EncodeField(*cursor, *remaining, &f, form, size, &written) != 0 || f.missing != 0)
    return 0;
  *cursor += written;
  *remaining -= written;
  return written;
}

std::size_t SMDF_PutSyncField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id) {
  std::uint8_t v[2];
  qv::put_le16(v, SMDF_SYNC_VALUE);
  return SMDF_PutField(cursor, remaining, id, 2, v);
}

// If the id fixes a larger size, the encoder's zeros follow the number and leave its little-endian
// value unchanged; a smaller fixed size makes the call return 0.
std::size_t SMDF_PutUInt32Field(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                std::uint32_t value) {
  std::uint8_t v[4];
  qv::put_le32(v, value);
  return SMDF_PutField(cursor, remaining, id, 4, v);
}

std::size_t SMDF_PutUInt16Field(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                std::uint16_t value) {
  std::uint8_t v[2];
  qv::put_le16(v, value);
  return SMDF_PutField(cursor, remaining, id, 2, v);
}

// The closing NUL is part of the value, so "AB" takes 3 bytes and an empty text still takes 1.
std::size_t SMDF_PutStringField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                const char* text) {
  if (!text) return 0;
  return SMDF_PutField(cursor, remaining, id, std::strlen(text) + 1, text);
}

// Borrows across the two halves: high 1, low 0 minus 1 gives high 0, low 0xFFFFFFFF. A result
// below zero is refused with both halves unchanged.
std::int32_t SMDF_Subtract64(std::uint32_t* low, std::uint32_t* high, std::uint32_t value) {
  if (!low || !high) return SMDF_ERR_NO_ROOM;
  std::uint64_t v = (std::uint64_t{*high} << 32) | *low;
  if (v < value) return SMDF_ERR_INCOMPLETE;
  v -= value;
  *low = static_cast<std::uint32_t>(v);
  *high = static_cast<std::uint32_t>(v >> 32);
  return 0;
}

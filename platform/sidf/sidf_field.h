// The SIDF field codec: parsing and encoding one self-describing field (an
// id of 1 to 4 bytes, a size, a value) of the data sets that media sessions
// hold and that restores write into target service agents.
//
// Field id (most significant byte first): a first byte below 0x80 is a
// 1-byte id; 0x80-0xBF starts a 3-byte id when the second byte is 0x80 or
// more, else a 2-byte one; 0xC0-0xFF starts a 4-byte id when the third byte
// is 0x80 or more, else a 3-byte one. Zero bytes before a field are padding.
//
// Fixed-size ids carry no size byte: an id of 1 or 2 bytes, or of 3 bytes
// with bit 0x400000, is fixed-size when bit 0x40 of its last byte is set (size
// 1 << low nibble of that byte); a 3-byte id without bit 0x400000, or a 4-byte
// id, is fixed-size when the high nibble of its second-to-last byte is 0xF
// (size 1 << low nibble of that byte).
//
// Size byte of other ids: 0x00-0x7F the size itself; 0x80-0xBF a count of
// 1, 2, 4 or 8 bytes (1 << (byte & 3)) follows, little-endian; 0xC0-0xFF the
// value is the size byte itself (flag fields: 0xC1, 0xC2, 0xC4 bits).
//
// Results are SMS-style codes: 0, or SMDF_ERR_* below. This library is the
// byte level only; the walker that makes error records, and the put helpers
// for times and name lists, sit above it with the job programs' media code.
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::int32_t SMDF_ERR_INCOMPLETE = -0x40010;  // field not complete in the bytes
inline constexpr std::int32_t SMDF_ERR_TOO_LARGE = -0x40006;   // a size or value too large
inline constexpr std::int32_t SMDF_ERR_NO_ROOM = -0x40003;     // no room, or fixed size mismatch

inline constexpr std::uint16_t SMDF_SYNC_VALUE = 0x5AA5;
inline constexpr std::uint8_t SMDF_FORM_COUNTED = 0x80;

struct SMDF_FIELD {
  std::uint32_t id = 0;
  std::uint64_t size = 0;               // value size
  const std::uint8_t* value = nullptr;  // first value byte (in the parsed buffer)
  std::uint64_t total = 0;              // bytes of padding, header and value present
  std::uint64_t missing = 0;            // value bytes not yet in the buffer
  std::size_t header = 0;               // bytes of padding and header (id, size)
};

// Parses the field at the start of bytes (after padding). When the value is
// not all there the header is still given, total covers every byte given and
// missing counts the rest; the code is then 0.
std::int32_t SMDF_ParseField(const std::uint8_t* bytes, std::size_t length, SMDF_FIELD* field);

// True when the field at the start parses completely and has this id.
bool SMDF_FieldIs(const std::uint8_t* bytes, std::size_t length, std::uint32_t id);

// Size 0 -> 0; 1 -> the byte, sign-extended; 2 -> u16; 3 -> the 3 bytes
// zero-extended (there is no fourth byte to read); 4 or more -> the first 4
// bytes as u32 (little-endian).
std::int32_t SMDF_FieldValue(const SMDF_FIELD* field);

// An unsigned value of 1, 2, 4 or 8 bytes, little-endian; false (and *out
// 0) for a field of any other size.
bool SMDF_UnsignedValue(const SMDF_FIELD* field, std::uint64_t* out);

// Sizes 1, 2 (sign-extended) and 4, little-endian; others SMDF_ERR_TOO_LARGE.
std::int32_t SMDF_SmallValue(std::uint64_t size, const std::uint8_t* bytes, std::uint32_t* out);

// The fixed value size of an id, or 0 when the id carries a size byte.
std::uint64_t SMDF_FixedSize(std::uint32_t id);

// Encodes field (id, size, value) with the given size-byte form (below 0x80:
// a plain size byte; 0x80: counted; 0xC0-0xFF: the form byte is the value)
// and value_length bytes of value. Copies as much of the value as fits and
// sets field->missing to the shortfall; *written gets the bytes written.
std::int32_t SMDF_EncodeField(std::uint8_t* destination, std::size_t room, SMDF_FIELD* field,
                              std::uint8_t form, std::uint64_t value_length, std::size_t* written);

// Encodes at *cursor with the size-byte form the id and size call for; on
// success advances *cursor, lowers *remaining and returns the bytes written;
// on any failure or a value that does not fit whole returns 0 and changes
// nothing.
std::size_t SMDF_PutField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                          std::uint64_t size, const void* value);
std::size_t SMDF_PutSyncField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id);
std::size_t SMDF_PutUInt32Field(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                std::uint32_t value);
std::size_t SMDF_PutUInt16Field(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                std::uint16_t value);
std::size_t SMDF_PutStringField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                const char* text);

// (low, high) -= value; SMDF_ERR_INCOMPLETE (and nothing changed) when the
// result would be negative.
std::int32_t SMDF_Subtract64(std::uint32_t* low, std::uint32_t* high, std::uint32_t value);

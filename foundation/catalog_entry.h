// The catalog's fixed entries: error, class and prompt entries, as the
// catalog stores them and the built-in defaults, the catalog builder, the
// reports and the error manager read and write them. Little-endian:
//
// Error entry (16 bytes)
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | class id |
// | 4 | 4 | module-name id |
// | 8 | 4 | message id |
// | 12 | 4 | recommendation id |
//
// Class entry (20 bytes)
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | name id |
// | 4 | 2 | severity |
// | 6 | 2 | notification word |
// | 8 | 4 | report sections of kind 0 |
// | 12 | 4 | report sections of kind 1 |
// | 16 | 4 | report sections of kind 2 |
//
// Prompt entry (12 bytes)
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | text id |
// | 4 | 6 | zero |
// | 10 | 2 | result |
//
// A prompt entry that is one choice of a list of choices is 28 bytes long
// and holds the id of the list's next choice (0: the last) at offset 24.
//
// Readers take entries whose length they have checked against the size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_codec.h"

namespace qv::catalog_entry {

inline constexpr std::size_t kErrorSize = 16;
inline constexpr std::size_t kClassSize = 20;
inline constexpr std::size_t kPromptSize = 12;
inline constexpr std::size_t kPromptChoiceSize = 28;
inline constexpr std::size_t kPromptNextOffset = 24;

struct Error {
  std::uint32_t classId = 0;
  std::uint32_t moduleNameId = 0;
  std::uint32_t messageId = 0;
  std::uint32_t recommendationId = 0;
};

struct Class {
  std::uint32_t nameId = 0;
  std::uint16_t severity = 0;
  std::uint32_t sections[3] = {};  // by report kind 0, 1, 2
  std::uint16_t notification = 0;
};

struct Prompt {
  std::uint32_t textId = 0;
  std::uint16_t result = 0;
};

// The words of an error entry by index: 0 class, 1 module name, 2 message,
// 3 recommendation.
inline std::uint32_t error_word(const std::uint8_t* entry, int index) {
  return get_le32(entry + 4 * index);
}
inline std::uint32_t error_class(const std::uint8_t* entry) { return error_word(entry, 0); }

inline std::uint32_t class_name(const std::uint8_t* entry) { return get_le32(entry); }
inline std::uint16_t class_severity(const std::uint8_t* entry) { return get_le16(entry + 4); }
inline std::uint16_t class_notification(const std::uint8_t* entry) { return get_le16(entry + 6); }
// The report sections of kind 0, 1 or 2.
inline std::uint32_t class_sections(const std::uint8_t* entry, int kind) {
  return get_le32(entry + 8 + 4 * kind);
}

inline std::uint32_t prompt_text(const std::uint8_t* entry) { return get_le32(entry); }
inline std::uint16_t prompt_result(const std::uint8_t* entry) { return get_le16(entry + 10); }

inline void encode(const Error& e, std::uint8_t* out) {
  put_le32(out, e.classId);
  put_le32(out + 4, e.moduleNameId);
  put_le32(out + 8, e.messageId);
  put_le32(out + 12, e.recommendationId);
}

inline void encode(const Class& c, std::uint8_t* out) {
  put_le32(out, c.nameId);
  put_le16(out + 4, c.severity);
  put_le16(out + 6, c.notification);
  for (int k = 0; k < 3; ++k) put_le32(out + 8 + 4 * k, c.sections[k]);
}

inline void encode(const Prompt& p, std::uint8_t* out) {
  put_le32(out, p.textId);
  for (int i = 4; i < 10; ++i) out[i] = 0;
  put_le16(out + 10, p.result);
}

template <class Entry, std::size_t N>
std::array<std::uint8_t, N> bytes_of(const Entry& e) {
  std::array<std::uint8_t, N> out{};
  encode(e, out.data());
  return out;
}
inline std::array<std::uint8_t, kErrorSize> bytes(const Error& e) {
  return bytes_of<Error, kErrorSize>(e);
}
inline std::array<std::uint8_t, kClassSize> bytes(const Class& c) {
  return bytes_of<Class, kClassSize>(c);
}
inline std::array<std::uint8_t, kPromptSize> bytes(const Prompt& p) {
  return bytes_of<Prompt, kPromptSize>(p);
}

}  // namespace qv::catalog_entry

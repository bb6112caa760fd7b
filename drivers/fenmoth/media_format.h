// The on-media layout below the media driver library: the one codec of the
// control blocks (label, session header, session trailer), the placement of
// sessions and their parts in the files of a tape, data-set addressing and
// the media CRC-32. docs/media-format.md is its definition; every reader and
// writer of media goes through this header.
//
// Layout of a medium (files end with a file mark):
//   file 0        label block
//   file 1 + 4k   session k header block
//   file 2 + 4k   session k part 2 (data), records of the medium block size
//   file 3 + 4k   session k part 1 (index), records of the medium block size
//   file 4 + 4k   session k trailer block
//
// A control block is one 4,096-byte record: an SIDF field group opened by
// the sync field 0x808010, then the block kind (0x80C000, u8) and the format
// version (0x80C001, u16), the kind's fields, a CRC-32 register (0x80C0FF)
// over every byte before it, and field 0x808010 with size 0; zero bytes pad
// the record. The field tables of each kind are in docs/media-format.md.
//
// Decoding checks every field against the bytes present and the table: a
// damaged block is MD-200 naming the block and the byte offset, never a read
// past the bytes given. Encoding refuses values the format cannot hold
// (MD-201). Results are error chains (null = success).
//
// Threads: no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ERRREC;

// Codes of the media driver library (module 20, MD).
inline constexpr std::uint32_t MD_ERR_BLANK = 0x140060;              // blank medium
inline constexpr std::uint32_t MD_ERR_UNFORMATTED = 0x140061;        // no label block
inline constexpr std::uint32_t MD_ERR_NO_SESSION = 0x140069;         // no such session
inline constexpr std::uint32_t MD_ERR_END_OF_DATA = 0x14006D;        // end of a part's data
inline constexpr std::uint32_t MD_ERR_END_OF_MEDIUM = 0x1400A6;      // end of medium while writing
inline constexpr std::uint32_t MD_ERR_DAMAGED = 0x1400C8;            // "%s": which block, where
inline constexpr std::uint32_t MD_ERR_NOT_REPRESENTABLE = 0x1400C9;  // "%s": what does not fit

namespace qv::fenmoth {

inline constexpr std::uint32_t kControlBlockSize = 4096;
inline constexpr std::uint32_t kMinBlockSize = 512;
inline constexpr std::uint32_t kMaxBlockSize = 65536;
inline constexpr std::uint32_t kDefaultBlockSize = 65536;
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kMaxTextLength = 255;      // bytes before the terminating zero
inline constexpr std::size_t kMaxLabelTextLength = 51;  // 7-character class tag + 44 of name
inline constexpr std::size_t kTimeFieldSize = 16;       // ECMA-167 timestamp + 4 zero bytes
inline constexpr std::size_t kMediumIdSize = 12;
inline constexpr std::uint32_t kFilesPerSession = 4;
inline constexpr unsigned kMaxAttribute = 63;  // header attributes 1 to 63
inline constexpr std::size_t kMaxAttributeSize = 255;

// Field ids of the control blocks.
inline constexpr std::uint32_t kFieldSync = 0x808010;
inline constexpr std::uint32_t kFieldBlockKind = 0x80C000;
inline constexpr std::uint32_t kFieldVersion = 0x80C001;
inline constexpr std::uint32_t kFieldCrc = 0x80C0FF;
inline constexpr std::uint32_t kFieldLabelText = 0x808030;
inline constexpr std::uint32_t kFieldMediumTime = 0x80F400;
inline constexpr std::uint32_t kFieldBlockSize = 0x80C010;
inline constexpr std::uint32_t kFieldFormatKind = 0x80C011;
inline constexpr std::uint32_t kFieldMediumId = 0x80C012;
// Label of a medium copy: the number of sessions the finished copy holds.
inline constexpr std::uint32_t kFieldCopySessions = 0x80C013;
inline constexpr std::uint32_t kFieldSessionNumber = 0x80C020;
inline constexpr std::uint32_t kFieldSessionName = 0x808005;
inline constexpr std::uint32_t kFieldSessionTime = 0x80F403;
inline constexpr std::uint32_t kFieldFirstText = 2;
inline constexpr std::uint32_t kFieldNameSpaceText = 0x80C021;
inline constexpr std::uint32_t kFieldResourceText = 4;
inline constexpr std::uint32_t kFieldFurtherText = 0x80C022;  // + 0, 1, 2
inline constexpr std::uint32_t kFieldPart1Size = 0x80C030;
inline constexpr std::uint32_t kFieldPart2Size = 0x80C031;
inline constexpr std::uint32_t kFieldPart1Crc = 0x80C032;
inline constexpr std::uint32_t kFieldPart2Crc = 0x80C033;
inline constexpr std::uint32_t kFieldAttribute = 0x80C100;  // + attribute number

// Header attributes with a meaning of their own.
inline constexpr unsigned kAttributeDirectoryFormat = 3;  // 1 level-stack directory, 2 SIDF index
inline constexpr unsigned kAttributeItemCount = 4;
inline constexpr unsigned kAttributeSessionTime = 32;  // 16 bytes; replaces the header's time

enum class BlockKind : std::uint8_t { kLabel = 1, kSessionHeader = 2, kSessionTrailer = 3 };

// Format kinds of a medium and of a session.
inline constexpr std::uint8_t kFormatRaw = 0;
inline constexpr std::uint8_t kFormatSidf = 1;

// The files of a session, in their order on the medium.
enum class SessionFile : std::uint32_t { kHeader = 0, kPart2 = 1, kPart1 = 2, kTrailer = 3 };

// The tape file (0 = the label) that holds a file of session `session`.
constexpr std::uint32_t session_file_number(std::uint32_t session, SessionFile file) {
  return 1 + kFilesPerSession * session + static_cast<std::uint32_t>(file);
}
// The file of part 1 or 2 of a session.
constexpr SessionFile part_file(int part) {
  return part == 1 ? SessionFile::kPart1 : SessionFile::kPart2;
}

using TimeField = std::array<std::uint8_t, kTimeFieldSize>;
using MediumId = std::array<std::uint8_t, kMediumIdSize>;

struct LabelBlock {
  std::string label_text;  // class tag + name, at most kMaxLabelTextLength bytes
  TimeField time{};
  std::uint32_t block_size = kDefaultBlockSize;
  std::uint8_t format_kind = kFormatSidf;
  MediumId medium_id{};
  // A copy's target is labelled before its sessions are written, with the
  // number of sessions it holds once the copy is finished (absent: not a
  // copy, or a copy made before this field). A medium that lists fewer is
  // an unfinished copy.
  std::optional<std::uint32_t> copy_sessions;
  bool operator==(const LabelBlock&) const = default;
};

struct SessionHeaderBlock {
  std::uint32_t number = 0;
  std::string name;
  TimeField time{};
  std::uint8_t format_kind = kFormatSidf;
  std::optional<std::string> first_text;
  std::optional<std::string> name_space_text;
  std::optional<std::string> resource_text;
  std::array<std::optional<std::string>, 3> further_texts;
  bool operator==(const SessionHeaderBlock&) const = default;
};

struct SessionTrailerBlock {
  std::uint32_t number = 0;
  std::uint64_t part_size[2] = {0, 0};                       // [0] part 1, [1] part 2
  std::optional<std::uint32_t> part_crc[2];                  // [0] part 1, [1] part 2
  std::map<unsigned, std::vector<std::uint8_t>> attributes;  // 1 to 63, 1 to 255 bytes

  // A u32 attribute (little-endian), or `fallback` when it is absent or not
  // 4 bytes long.
  std::uint32_t attribute_u32(unsigned n, std::uint32_t fallback = 0) const;
  void set_attribute_u32(unsigned n, std::uint32_t value);
  bool operator==(const SessionTrailerBlock&) const = default;
};

// True for a block size the format allows (a power of two, 512 to 65,536).
bool valid_block_size(std::uint32_t size);

// Each encoder fills block[0, kControlBlockSize) (zero-padded).
[[nodiscard]] ERRREC* encode_label_block(const LabelBlock& label, std::uint8_t* block);
[[nodiscard]] ERRREC* encode_session_header(const SessionHeaderBlock& header, std::uint8_t* block);
[[nodiscard]] ERRREC* encode_session_trailer(const SessionTrailerBlock& trailer,
                                             std::uint8_t* block);

// Decoders take the record as read (length = its length). The label decoder
// answers MD-97 when the record is not a label block at all (another length,
// or it does not open with the sync field and block kind 1), MD-200 when it
// is one and is damaged. The session decoders answer MD-200 naming the
// session `expected_number`, and also when the block's number differs.
[[nodiscard]] ERRREC* decode_label_block(const std::uint8_t* bytes, std::size_t length,
                                         LabelBlock* label);
[[nodiscard]] ERRREC* decode_session_header(const std::uint8_t* bytes, std::size_t length,
                                            std::uint32_t expected_number,
                                            SessionHeaderBlock* header);
[[nodiscard]] ERRREC* decode_session_trailer(const std::uint8_t* bytes, std::size_t length,
                                             std::uint32_t expected_number,
                                             SessionTrailerBlock* trailer);

// Records of block_size bytes that a part of `size` bytes takes.
constexpr std::uint64_t part_record_count(std::uint64_t size, std::uint32_t block_size) {
  return block_size ? (size + block_size - 1) / block_size : 0;
}

// A data set's address in part 2: the record where the writer's buffer
// starts and the offset from that record's start (may exceed the block
// size).
struct DataSetAddress {
  std::uint32_t block = 0;
  std::uint32_t offset = 0;
  bool operator==(const DataSetAddress&) const = default;
};
// Byte position of the data set in its part.
constexpr std::uint64_t part_byte_position(DataSetAddress a, std::uint32_t block_size) {
  return std::uint64_t{a.block} * block_size + a.offset;
}
// The same address with offset below the block size (the record a reader
// positions at and the bytes it moves into it).
constexpr DataSetAddress normalise_address(DataSetAddress a, std::uint32_t block_size) {
  if (block_size == 0) return a;
  return DataSetAddress{static_cast<std::uint32_t>(a.block + a.offset / block_size),
                        a.offset % block_size};
}

// The media CRC-32 register: the reflected CRC-32 (polynomial 0xEDB88320)
// started at 0xFFFFFFFF by the caller and kept without the final
// inversion ("abc" from 0xFFFFFFFF gives 0xCADBBE3D).
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFF;
std::uint32_t crc32_register(std::uint32_t crc, const void* data, std::size_t length);

}  // namespace qv::fenmoth

// What a session of SIDF data sets says about each data set, as the media
// side writes it: the data-set header that opens each data set in the data
// part (docs/media-stream.md has the table), and the field ids that the
// session index of the index part shares with it; the index part is
// written by the media job's index writer (mediajob/index_writer.h). The
// session index (jobproc/session_index.h) parses both with one parser.
//
// Names are written as name lists: per name, field 17 (name-space type),
// 39 (component start positions, u16 each), 40 (separator positions, u16
// each; the last one non-zero for a directory) and 18 (the text). The
// positions follow the text's separators ':' and '/' (qv::derive_name_positions).
//
// Threads: no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Field ids of data-set headers and the session index.
inline constexpr std::uint32_t kDataSetHeaderField = 0x8003;
inline constexpr std::uint32_t kHeaderLengthField = 1;
inline constexpr std::uint32_t kNameSpaceField = 17;
inline constexpr std::uint32_t kNameTextField = 18;
inline constexpr std::uint32_t kNamePositionsField = 39;
inline constexpr std::uint32_t kSeparatorPositionsField = 40;
inline constexpr std::uint32_t kDirectoryHeaderField = 80;
inline constexpr std::uint32_t kBlockField = 8;
inline constexpr std::uint32_t kBlockField2 = 0x808013;
inline constexpr std::uint32_t kIndexSyncField = 0x808010;
inline constexpr std::uint32_t kOffsetField = 0x808014;
inline constexpr std::uint32_t kDirectoryFlagField = 0x81F0FD;
inline constexpr std::uint32_t kDosTimeField = 0x81F2F7;
inline constexpr std::uint32_t kSizeField = 0x81F2FB;
inline constexpr std::uint32_t kFlag60Field = 0xC00060;
inline constexpr std::uint32_t kFlag70Field = 0xC00070;
inline constexpr std::uint32_t kOptionAField = 0xC000F000;
inline constexpr std::uint32_t kOptionBField = 0xC000F001;
inline constexpr std::uint32_t kEntryCountField = 0x808021;

struct NamePositions {
  std::vector<std::uint16_t> starts;      // where each component starts
  std::vector<std::uint16_t> separators;  // the separator after each (0: none)
  bool directory = false;                 // the text ends with a separator
};

// Positions of a name without field 39: every ':' or '/' at p is a
// separator; a component starts at p + 1 unless '/' follows or p is the
// last character. False for a text longer than u16 positions reach.
bool derive_name_positions(const std::string& text, NamePositions* out);

struct DataSetInfo {
  std::uint32_t name_space = 2;  // the file-system agent's name space
  std::string name;              // "RES:dir/file", a directory ends with '/'
  bool directory = false;
  std::uint32_t dos_time = 0;
  std::uint64_t size = 0;  // stored in 32 bits, saturated
  std::uint8_t flag60 = 0;
  std::uint8_t flag70 = 0;
};

// Appends one name list (17, 39, 40, 18) to out; false when it cannot be
// encoded.
bool put_name_fields(std::vector<std::uint8_t>* out, std::uint32_t name_space,
                     const std::string& text);
// The data-set header: field 0x8003 (sync), field 1 (length of what
// follows it up to the closing field), the name list, 80 (1 for a
// directory), 0x81F0FD, 0x81F2F7, 0x81F2FB, 0xC00060 and 0xC00070, and
// 0x8003 with size 0. Empty when the name cannot be encoded.
std::vector<std::uint8_t> encode_data_set_header(const DataSetInfo& info);

}  // namespace qv

// The version record of the suite's shared libraries and programs.
//
// The build stamps each of the suite's shared libraries with its version
// (qv_stamp_version in CMake): an ELF note in the section
// ".note.quorvandel.version", name "Quorvandel", type 1, whose 20 bytes of
// description are, little-endian:
//
//   offset  size  field
//   0       4     file version, most significant pair   (major << 16 | minor)
//   4       4     file version, least significant pair  (build << 16 | patch)
//   8       4     product version, most significant pair
//   12      4     product version, least significant pair
//   16      4     file type (1 program, 2 library)
//
// A file with no such note (not ELF, or not stamped) has no version record.
// Everything read from a file is checked against the file's size: a damaged
// file reads as one without a record, never past its end.
//
// Thread rules: plain functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::version {

inline constexpr std::uint32_t kFileTypeProgram = 1;
inline constexpr std::uint32_t kFileTypeLibrary = 2;
inline constexpr std::size_t kRecordSize = 20;

struct FixedFileInfo {
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
  std::uint32_t file_type = 0;
  std::uint64_t FileVersion() const {
    return (static_cast<std::uint64_t>(file_version_ms) << 32) | file_version_ls;
  }
  bool operator==(const FixedFileInfo&) const = default;
};

std::vector<std::uint8_t> EncodeRecord(const FixedFileInfo& info);
std::optional<FixedFileInfo> DecodeRecord(const std::vector<std::uint8_t>& bytes);

// The record of the file at `path`; nullopt when it has none or cannot be read.
std::optional<FixedFileInfo> ReadVersionRecord(const std::string& path);

// The same over a file's bytes.
std::optional<FixedFileInfo> FindVersionRecord(const std::vector<std::uint8_t>& file);

}  // namespace qv::version

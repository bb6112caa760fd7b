// An emulated tape: a file holding a header and the tape's recorded objects
// (data blocks and filemarks) in order, end of data being the end of the file.
//
// Header (64 bytes, little-endian):
// | byte | width | field                                                  |
// |------|-------|--------------------------------------------------------|
// | 0    | 8     | magic "QVTAPE01"                                       |
// | 8    | 4     | format version: 2 (1 is still read and appended to)    |
// | 12   | 4     | flags: bit 0 write-protected                           |
// | 16   | 8     | capacity: bytes of records the tape holds (physical end)|
// | 24   | 8     | early-warning zone: bytes before the end where writes   |
// |      |       | start to report end of medium                          |
// | 32   | 1     | density code                                           |
// | 33   | 1     | medium type                                            |
// | 34   | 2     | zero                                                   |
// | 36   | 4     | version 2: the alignment of record data, 4096          |
// |      |       | (version 1: zero)                                      |
// | 40   | 24    | zero                                                   |
// Records follow, each an 8-byte record header and its data:
// | 0    | 1     | kind: 1 data block, 2 filemark                         |
// | 1    | 3     | zero                                                   |
// | 4    | 4     | data length (0 for a filemark)                         |
// | 8    | n     | the block's bytes                                      |
// Version 2 places each record header 8 bytes before a multiple of 4096,
// so that every record's data starts on a page of the file: the header of
// a record follows the end of the one before (the first: the end of the
// file header) at the first such place at or after it. The bytes between
// are zero (a hole: nothing writes them). A drive then reads a block with
// one aligned read. Version 1 has no gaps: the first record at byte 64,
// each next one right after the data of the one before.
// Space used (the tape's capacity is counted in it) is 8 bytes a record
// plus its data in both versions; the gaps do not count. A record cut short
// at the end of the file (a kill or crash while writing) is dropped on open,
// and the file cut back to the end of the last whole record.
// A TapeMedium is used by one drive at a time and is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::emul {

struct TapeMediumOptions {
  std::uint64_t capacity = 64ull << 20;
  std::uint64_t early_warning = 1ull << 20;
  std::uint8_t density = 0;
  std::uint8_t medium_type = 0;
  bool write_protected = false;
};

class TapeMedium {
 public:
  enum class Kind : std::uint8_t { kData = 1, kFilemark = 2 };
  struct Record {
    std::uint64_t offset;  // of the record header in the file
    std::uint32_t length;
    Kind kind;
  };
  static constexpr std::size_t kHeaderSize = 64;
  static constexpr std::size_t kRecordHeaderSize = 8;
  // Where version 2 starts each record's data; the version new tapes get.
  static constexpr std::uint32_t kDataAlignment = 4096;
  static constexpr std::uint32_t kVersion = 2;

  ~TapeMedium();
  // Opens an existing tape file; null with *error set when it is not one.
  static std::unique_ptr<TapeMedium> open(const std::string& path, std::string* error);
  // Creates (or replaces) a blank tape file.
  static std::unique_ptr<TapeMedium> create(const std::string& path, const TapeMediumOptions& o,
                                            std::string* error);

  const std::string& path() const { return path_; }
  const TapeMediumOptions& options() const { return options_; }
  std::size_t object_count() const { return records_.size(); }
  const Record& record(std::size_t i) const { return records_[i]; }
  std::uint64_t used_bytes() const { return used_; }
  std::uint32_t version() const { return version_; }
  // Where record i's data lies in the file.
  std::uint64_t data_offset(std::size_t i) const { return records_[i].offset + kRecordHeaderSize; }
  // Bytes that a record of `length` data bytes takes on the tape.
  static std::uint64_t footprint(std::uint32_t length) { return kRecordHeaderSize + length; }

  // Reads up to n bytes of data block i into buf; false on an I/O error.
  bool read_block(std::size_t i, std::uint8_t* buf, std::uint32_t n);
  // Drops records i and after (writing at i, erasing from i).
  bool truncate(std::size_t i);
  bool append_block(const std::uint8_t* data, std::uint32_t length);
  bool append_filemark();
  bool set_write_protected(bool wp);

 private:
  TapeMedium() = default;
  bool append(Kind kind, const std::uint8_t* data, std::uint32_t length);
  bool write_header();
  // Where the header of a record that follows byte `end` goes.
  std::uint64_t next_header(std::uint64_t end) const;

  std::string path_;
  int fd_ = -1;
  TapeMediumOptions options_;
  std::vector<Record> records_;
  std::uint32_t version_ = kVersion;
  std::uint64_t end_ = kHeaderSize;  // the end of the last record's data
  std::uint64_t used_ = 0;           // footprints of the records
};

}  // namespace qv::emul

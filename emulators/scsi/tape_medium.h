// An emulated tape: a file holding a header and the tape's recorded objects
// (data blocks and filemarks) in order, end of data being the last of them.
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
// | 36   | 4     | version 2: the page size of the layout, 4096 (1: zero) |
// | 40   | 24    | zero                                                   |
//
// Version 2 keeps the records' headers in index pages and every record's
// data on pages of its own, so that a drive reads a block with one read of
// whole pages. After the header's page (bytes 64-4095 zero) come groups of
// up to 511 records, each an index page followed by the data of its
// records in order:
// | 0    | 8     | index page: marker "QVTAPEIX"                          |
// | 8    | 8 x 511 | record entries, unused ones zero:                    |
// |      |       |   0: kind (1 data block, 2 filemark), 1-3: zero,       |
// |      |       |   4-7: data length (0 for a filemark)                  |
// Each record with data starts it on the first page boundary after the
// data before it (the bytes between are zero, a hole nothing writes); a
// record without data takes no room. The next index page follows the data
// of a full group on the next page boundary. The file ends with the last
// record's data (or with its index page). A record's data is written before
// its entry, so an entry names only data that is whole.
//
// Version 1 has the records one after the other from byte 64, each an
// 8-byte header as above (kind, zero, length) right before its data.
//
// Space used (the tape's capacity is counted in it) is 8 bytes a record
// plus its data in both versions; index pages and gaps do not count. Bytes
// past the last whole record (a kill or crash while writing) are dropped on
// open: the file is cut back to the end of the last whole record and
// entries naming nothing are cleared.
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
    std::uint64_t offset;  // of the record's header (version 1) or entry (2)
    std::uint64_t data;    // of its data
    std::uint64_t before;  // the end of what the tape file held before it
    std::uint32_t length;
    Kind kind;
  };
  static constexpr std::size_t kHeaderSize = 64;
  static constexpr std::size_t kRecordHeaderSize = 8;
  // Version 2's page: index pages and each record's data start on one.
  static constexpr std::uint32_t kPage = 4096;
  static constexpr std::uint32_t kEntriesPerIndex = (kPage - 8) / kRecordHeaderSize;
  static constexpr std::uint32_t kVersion = 2;  // of new tapes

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
  std::uint64_t data_offset(std::size_t i) const { return records_[i].data; }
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
  // Version 2: where the next record's entry goes, a new index page
  // written when none has room; 0 on a write error.
  std::uint64_t next_entry();
  // Version 2: clears the entries of the index page from `entry` on.
  bool clear_entries(std::uint64_t entry);
  bool scan_v1(std::uint64_t size, std::string* why);
  bool scan_v2(std::uint64_t size, std::string* why);

  std::string path_;
  int fd_ = -1;
  TapeMediumOptions options_;
  std::vector<Record> records_;
  std::uint32_t version_ = kVersion;
  std::uint64_t end_ = kHeaderSize;  // the end of what the file holds
  std::uint64_t used_ = 0;           // footprints of the records
  std::uint64_t index_ = 0;          // version 2: the last index page, 0 before the first
  std::uint32_t entries_ = 0;        // version 2: the entries used in it
};

}  // namespace qv::emul

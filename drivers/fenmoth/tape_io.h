// Record-level access to a sequential medium for the media driver library:
// read and write one record, file marks, positions. The driver writes and
// reads every record in variable-block mode, one record per command, so
// that control blocks (4,096 bytes) and part records (the medium block
// size) share one tape (docs/media-format.md).
//
// TapeIo is the seam; KestrinTapeIo drives a kestrin tape device (real
// drives, or the SCSI device emulator through the port layer). Codes of the
// device library come back as error records with the library's code; the
// end of the medium while writing is MD-166.
//
// Threads: one user at a time.
#pragma once

#include <cstdint>

struct ERRREC;
struct TDRV;

namespace qv::fenmoth {

enum class ReadResult {
  kRecord,     // a record: *length bytes
  kFilemark,   // a file mark was passed
  kEndOfData,  // nothing more is recorded
  kTooLong,    // a record longer than the room given (its start is in the buffer)
};

class TapeIo {
 public:
  virtual ~TapeIo() = default;
  // Makes the medium ready: null when a medium is loaded and ready.
  [[nodiscard]] virtual ERRREC* ready() = 0;
  [[nodiscard]] virtual ERRREC* read_record(std::uint8_t* buffer, std::uint32_t room,
                                            std::uint32_t* length, ReadResult* what) = 0;
  [[nodiscard]] virtual ERRREC* write_record(const std::uint8_t* data, std::uint32_t length) = 0;
  // Writes one file mark; what was recorded after this position is gone.
  [[nodiscard]] virtual ERRREC* write_filemark() = 0;
  [[nodiscard]] virtual ERRREC* rewind() = 0;
  // Spaces over count file marks (forward for a positive count); meeting
  // the end of data answers *end_of_data = true.
  [[nodiscard]] virtual ERRREC* space_filemarks(std::int32_t count, bool* end_of_data) = 0;
  // Spaces over count records forward within a file; meeting a file mark
  // or the end of data first answers *stopped = true.
  [[nodiscard]] virtual ERRREC* space_records(std::int32_t count, bool* stopped) = 0;
  [[nodiscard]] virtual ERRREC* unload() = 0;
  // Capacities in KB; false when the device cannot tell.
  virtual bool capacity_kb(std::uint32_t* total, std::uint32_t* remaining) = 0;
};

// Over a kestrin tape device, which the caller keeps alive.
class KestrinTapeIo : public TapeIo {
 public:
  explicit KestrinTapeIo(TDRV* drive) : drive_(drive) {}
  [[nodiscard]] ERRREC* ready() override;
  [[nodiscard]] ERRREC* read_record(std::uint8_t* buffer, std::uint32_t room, std::uint32_t* length,
                                    ReadResult* what) override;
  [[nodiscard]] ERRREC* write_record(const std::uint8_t* data, std::uint32_t length) override;
  [[nodiscard]] ERRREC* write_filemark() override;
  [[nodiscard]] ERRREC* rewind() override;
  [[nodiscard]] ERRREC* space_filemarks(std::int32_t count, bool* end_of_data) override;
  [[nodiscard]] ERRREC* space_records(std::int32_t count, bool* stopped) override;
  [[nodiscard]] ERRREC* unload() override;
  bool capacity_kb(std::uint32_t* total, std::uint32_t* remaining) override;
  TDRV* drive() const { return drive_; }

 private:
  [[nodiscard]] ERRREC* variable_mode();
  TDRV* drive_;
  bool variable_ = false;
};

// An error record of a kestrin code (null for 0).
[[nodiscard]] ERRREC* kestrin_error(std::uint32_t code);

}  // namespace qv::fenmoth

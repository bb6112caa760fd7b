// A tape file of the SCSI device emulator (emulators/scsi/tape_medium.h)
// as the media driver library's record device, without a drive: records and
// file marks are read and written in place, with the tape's capacity and
// early-warning zone (writing past the end answers MD-166). Used by
// qv-mkmedia and by tests and benchmarks that read media files directly.
//
// Threads: one user at a time.
#pragma once

#include <memory>
#include <string>

#include "drivers/fenmoth/tape_io.h"
#include "emulators/scsi/tape_medium.h"

namespace qv::mkmedia {

class FileTapeIo : public qv::fenmoth::TapeIo {
 public:
  explicit FileTapeIo(std::unique_ptr<qv::emul::TapeMedium> tape) : tape_(std::move(tape)) {}
  [[nodiscard]] ERRREC* ready() override;
  [[nodiscard]] ERRREC* read_record(std::uint8_t* buffer, std::uint32_t room, std::uint32_t* length,
                                    qv::fenmoth::ReadResult* what) override;
  [[nodiscard]] ERRREC* write_record(const std::uint8_t* data, std::uint32_t length) override;
  [[nodiscard]] ERRREC* write_filemark() override;
  [[nodiscard]] ERRREC* rewind() override;
  [[nodiscard]] ERRREC* space_filemarks(std::int32_t count, bool* end_of_data) override;
  [[nodiscard]] ERRREC* space_records(std::int32_t count, bool* stopped) override;
  [[nodiscard]] ERRREC* unload() override;
  bool capacity_kb(std::uint32_t* total, std::uint32_t* remaining) override;

 private:
  [[nodiscard]] ERRREC* make_room(std::uint32_t length);
  std::unique_ptr<qv::emul::TapeMedium> tape_;
  std::size_t position_ = 0;  // object index
};

// Opens a tape file, or creates a blank one of capacity bytes when missing.
// Null with *error (a text) when it cannot be had.
std::unique_ptr<FileTapeIo> open_tape_file(const std::string& path, std::uint64_t capacity,
                                           std::string* error);

}  // namespace qv::mkmedia

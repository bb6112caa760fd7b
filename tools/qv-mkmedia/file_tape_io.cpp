/*
 * Presents a tape file as a sequence of objects, data records and file marks, with position_ as
 * the index of the next one. Reading and spacing move position_ forward and stop at
 * object_count(), which is the end of data. Both write calls go through make_room first, which
 * cuts the tape at position_, so a write in the middle discards what followed. Failures come back
 * as an error record and success as null, while end of data and file marks are reported through
 * the out parameters.
 */
#include "tools/qv-mkmedia/file_tape_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/media_format.h"
#include "foundation/error_record.h"

namespace qv::mkmedia {

using qv::emul::TapeMedium;
using qv::fenmoth::ReadResult;

namespace {

// The joined text is passed through "%s", so a percent sign in the path is not taken as a format.
// The temporary string lives until EH_New returns.
ERRREC* io_error(const TapeMedium* tape, const char* what) {
  return EH_New(MD_ERR_DAMAGED, nullptr, "%s", (std::string(what) + " " + tape->path()).c_str());
}

}  // namespace

ERRREC* FileTapeIo::ready() {
  return tape_ ? nullptr : EH_New(MD_ERR_NOT_BUILT, nullptr, "%s", "no tape");
}

ERRREC* FileTapeIo::read_record(std::uint8_t* buffer, std::uint32_t room, std::uint32_t* length,
                                ReadResult* what) {
  *length = 0;
  if (position_ >= tape_->object_count()) {
    *what = ReadResult::kEndOfData;
    return nullptr;
  }
  const TapeMedium::Record& r = tape_->record(position_);
  // Moves on before the data is read, so after a failed read the next call goes to the following
  // object.
  ++position_;
  if (r.kind == TapeMedium::Kind::kFilemark) {
    *what = ReadResult::kFilemark;
    return nullptr;
  }
  // A record longer than the buffer is cut and its rest skipped: with room 4096 and a record of
  // 10000, 4096 bytes arrive with kTooLong.
  std::uint32_t n = std::min(room, r.length);
  if (!tape_->read_block(position_ - 1, buffer, n)) return io_error(tape_.get(), "cannot read");
  *length = n;
  *what = r.length > room ? ReadResult::kTooLong : ReadResult::kRecord;
  return nullptr;
}

ERRREC* FileTapeIo::make_room(std::uint32_t length) {
  if (tape_->options().write_protected) return io_error(tape_.get(), "write-protected");
  // Cutting comes before the capacity test so that used_bytes() no longer counts the old tail.
  // That tail is gone even if the test then fails.
  if (!tape_->truncate(position_)) return io_error(tape_.get(), "cannot write");
  if (tape_->used_bytes() + TapeMedium::footprint(length) > tape_->options().capacity) {
    return EH_New(MD_ERR_END_OF_MEDIUM, nullptr, "");
  }
  return nullptr;
}

ERRREC* FileTapeIo::write_record(const std::uint8_t* data, std::uint32_t length) {
  if (ERRREC* e = make_room(length)) return e;
  if (!tape_->append_block(data, length)) return io_error(tape_.get(), "cannot write");
  ++position_;
  return nullptr;
}

ERRREC* FileTapeIo::write_filemark() {
  if (ERRREC* e = make_room(0)) return e;
  if (!tape_->append_filemark()) return io_error(tape_.get(), "cannot write");
  ++position_;
  return nullptr;
}

ERRREC* FileTapeIo::rewind() {
  position_ = 0;
  return nullptr;
}

// Ends just past the last mark counted, or at the end of data with *end_of_data set.
ERRREC* FileTapeIo::space_filemarks(std::int32_t count, bool* end_of_data) {
  *end_of_data = false;
  if (count < 0) return EH_New(MD_ERR_NOT_BUILT, nullptr, "%s", "spacing backwards");
  for (std::int32_t i = 0; i < count; ++i) {
    for (;;) {
      if (position_ >= tape_->object_count()) {
        *end_of_data = true;
        return nullptr;
      }
      bool mark = tape_->record(position_).kind == TapeMedium::Kind::kFilemark;
      ++position_;
      if (mark) break;
    }
  }
  return nullptr;
}

// A file mark ends the move early and is itself passed over; *stopped is set for it and for the
// end of data alike.
ERRREC* FileTapeIo::space_records(std::int32_t count, bool* stopped) {
  *stopped = false;
  if (count < 0) return EH_New(MD_ERR_NOT_BUILT, nullptr, "%s", "spacing backwards");
  for (std::int32_t i = 0; i < count; ++i) {
    if (position_ >= tape_->object_count()) {
      *stopped = true;
      return nullptr;
    }
    bool mark = tape_->record(position_).kind == TapeMedium::Kind::kFilemark;
    ++position_;
    if (mark) {
      *stopped = true;
      return nullptr;
    }
  }
  return nullptr;
}

ERRREC* FileTapeIo::unload() { return nullptr; }

bool FileTapeIo::capacity_kb(std::uint32_t* total, std::uint32_t* remaining) {
  std::uint64_t cap = tape_->options().capacity;
  // Limited to the capacity so that the unsigned subtraction below cannot wrap.
  std::uint64_t used = std::min(tape_->used_bytes(), cap);
  *total = static_cast<std::uint32_t>(std::min<std::uint64_t>(cap / 1024, UINT32_MAX - 1));
  *remaining =
      static_cast<std::uint32_t>(std::min<std::uint64_t>((cap - used) / 1024, UINT32_MAX - 1));
  return true;
}

std::unique_ptr<FileTapeIo> open_tape_file(const std::string& path, std::uint64_t capacity,
                                           std::string* error) {
  struct stat st;
  std::unique_ptr<TapeMedium> tape;
  // An existing file keeps its own capacity; the argument matters only for a new one.
  if (::stat(path.c_str(), &st) == 0) {
    tape = TapeMedium::open(path, error);
  } else {
    qv::emul::TapeMediumOptions o;
    o.capacity = capacity;
    // A 64th of the capacity, at most 1 MiB: 32 MiB gives 512 KiB, 128 MiB gives the full 1 MiB.
    o.early_warning = std::min<std::uint64_t>(capacity / 64, 1ull << 20);
    tape = TapeMedium::create(path, o, error);
  }
  if (!tape) return nullptr;
  return std::make_unique<FileTapeIo>(std::move(tape));
}

}  // namespace qv::mkmedia

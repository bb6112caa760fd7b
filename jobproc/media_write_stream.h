// The framed media write stream: fills pool buffers with the data sets of
// a session's data part and frames every data set and every buffer change
// with the section headers that the media data stream reads
// (jobproc/media_data_stream.h): a data set opens with a section of id 9
// (sync, time field 84, length field 11, closing field), a data set that
// runs on into the next buffer continues there with a section of id 0x8001.
// A data set starts in a fresh buffer when fewer than 50 bytes are left.
// Field 11 is written with 4 bytes: a buffer never holds more.
//
// The plain form (framed = false) writes bytes as they come, for the
// session's index part, which is not framed.
//
// Buffers are written through the sink, whole (the last one of a part is
// handed over as far as it is filled; the sink pads it to its records):
// on the caller's thread, or with MWS_OPTIONS::worker on one task-queue
// worker in submission order while the caller fills the next buffer (a
// buffer comes back to the pool when its write has been collected, at the
// latest when no free buffer is left, and at the close).
//
// Options: a byte limit (a buffer that would reach it is refused with
// FDM-1 and the stream is then unlimited), and an end of medium while
// writing (MD-166) that is dropped instead of returned.
//
// Threads: the caller's thread; with the worker, only the worker calls the
// sink's WriteBuffer.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/task_queue.h"

// A current buffer with fewer bytes left than this gets no new data set.
inline constexpr std::uint32_t MWS_MIN_ROOM = 50;

namespace qv {

// Where a write stream's buffers go: one session part of a medium.
class MediaDataSink {
 public:
  virtual ~MediaDataSink() = default;
  virtual std::uint32_t BlockSize() const = 0;
  // Writes count bytes (whole records except for the part's last buffer).
  [[nodiscard]] virtual ERRREC* WriteBuffer(const std::uint8_t* data, std::uint64_t count) = 0;
};

}  // namespace qv

struct MWS_OPTIONS {
  bool worker = false;
  bool ignoreEndOfMedium = false;
  std::uint64_t limit = 0;  // bytes the stream may hand over; 0: no limit
};

struct MediaWriteStream {
  qv::MediaDataSink* sink = nullptr;
  MX* pool = nullptr;
  MX_BUFFER* current = nullptr;
  bool framed = true;
  std::uint64_t handedOver = 0;  // bytes written to the sink
  std::uint64_t dataSets = 0;
  bool continuation = false;
  std::uint8_t* pendingLength = nullptr;  // field 11's value of the open section
  std::uint8_t* sectionStart = nullptr;
  bool inDataSet = false;
  MWS_OPTIONS options;
  bool limitReached = false;
  TQ* queue = nullptr;            // with the worker
  std::uint32_t outstanding = 0;  // writes queued and not yet collected
  ERRREC* failures = nullptr;     // errors of collected writes, not yet returned
};

// The pool's buffer length must be a multiple of the sink's block size.
[[nodiscard]] ERRREC* MediaWriteStream_New(qv::MediaDataSink* sink, MX* pool, bool framed,
                                           MediaWriteStream** stream);
[[nodiscard]] ERRREC* MediaWriteStream_NewWith(qv::MediaDataSink* sink, MX* pool, bool framed,
                                               const MWS_OPTIONS& options,
                                               MediaWriteStream** stream);
// Gives the current buffer back unwritten (and stops the worker).
void MediaWriteStream_Delete(MediaWriteStream* stream);
[[nodiscard]] ERRREC* MediaWriteStream_PutBytes(MediaWriteStream* stream, const void* data,
                                                std::uint64_t n);
// Starts a data set: its address (block of the buffer's first record,
// offset within the buffer) and its first section header.
[[nodiscard]] ERRREC* MediaWriteStream_BeginDataSet(MediaWriteStream* stream, std::uint64_t* block,
                                                    std::uint64_t* offset);
// Ends the open section and hands the last buffer to the sink; with the
// worker, waits for every write and returns their errors.
[[nodiscard]] ERRREC* MediaWriteStream_Close(MediaWriteStream* stream);

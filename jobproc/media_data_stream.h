// The media data stream FDM: reads one session's data part (or its index
// part, in header mode) from a medium through a pool of buffers, with one
// read-ahead worker filling buffers while the job consumes the previous
// one; follows the section framing of the data part (docs/media-stream.md);
// reads bytes, seeks to a data set, steps from data set to data set and
// copies a data set's body into an open data set of a target service.
//
// Section framing. Every data set is carried in sections; a section header
// is (SIDF fields) the section id with the sync value 0x5AA5 (9 for the
// first section of a data set, 0x8001 for its continuation in a new
// buffer), for id 9 a 16-byte time field 84, field 11 with the number of
// data bytes that follow the header in this section, and the section id
// again with size 0. A zero byte or field 0x808019 where a section header
// is due fills the rest of the written buffer. The stream's pool buffers
// must be as long as the written buffers or a divisor of them (fill bytes
// are skipped to the end of the stream's buffer).
//
// A stream starts outside any data set: FDM_SkipDataSet enters the next (at
// first the first) data set, FDM_SeekDataSet enters the one at a block and
// offset. Inside a data set FDM_Read returns only the data set's bytes;
// at its end the section scan stops on the next data set's first section.
// Outside a section (header mode, or the index part, which is not framed)
// FDM_Read returns the bytes as they stand.
//
// Sizes and positions are 64-bit inside: data sets and sessions over 4 GiB
// are read and counted right. Field 11 may be 1, 2, 4 or 8 bytes; a section
// length that is longer than what the medium holds ends in the medium's
// end-of-data code, never in a wrapped count.
//
// Results. MD-109 (0x14006D, the medium's end of data) passes through:
// FDM_Read returns the bytes read with MD-109 appended; FDM-4 (0x290004)
// is the end of the data set's data (no more buffers); FDM-2 (0x290002,
// "%lu%lu": block and offset of the buffer) a field where a section header
// is due that is no section header, or a damaged header.
//
// Threads: the stream belongs to the job's thread. The read-ahead worker
// runs only the source's Fill and updates the count of queued bytes, which
// is atomic; buffers pass between the two only through the task queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/sms_interface.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/task_queue.h"

inline constexpr std::uint16_t FDM_MODULE = 41;
inline constexpr std::uint32_t FDM_ERR_LIMIT = EH_Code(FDM_MODULE, 1);        // FDM-1
inline constexpr std::uint32_t FDM_ERR_BAD_SECTION = EH_Code(FDM_MODULE, 2);  // FDM-2 "%lu%lu"
inline constexpr std::uint32_t FDM_ERR_END = EH_Code(FDM_MODULE, 4);          // FDM-4
// FDM-5 "%lu": a data-set header longer than the stream accepts (length).
inline constexpr std::uint32_t FDM_ERR_HEADER = EH_Code(FDM_MODULE, 5);

// The media driver's end of data (MD-109), which the stream passes through.
inline constexpr std::uint32_t FDM_MEDIA_END_OF_DATA = EH_Code(20, 109);

// Section framing.
inline constexpr std::uint32_t FDM_SECTION_FIRST = 9;
inline constexpr std::uint32_t FDM_SECTION_NEXT = 0x8001;
inline constexpr std::uint32_t FDM_SECTION_LENGTH = 11;
inline constexpr std::uint32_t FDM_SECTION_TIME = 84;
inline constexpr std::uint32_t FDM_FILL_FIELD = 0x808019;
inline constexpr std::uint32_t FDM_HEADER_LENGTH_FIELD = 1;

// Read-ahead: bytes requested beyond what the caller wants, and what the
// section scan asks for.
inline constexpr std::uint64_t FDM_READ_AHEAD = 100000;
inline constexpr std::uint64_t FDM_SCAN_WANT = 80000;
// The longest data-set header the stream steps over.
inline constexpr std::uint64_t FDM_HEADER_LIMIT = 0x100000;

namespace qv {

// One session part of a medium as the stream reads it: the media driver's
// data-set calls the stream relies on. A fill runs on the read-ahead
// worker while the job thread may ask AtEnd; Position and SetReadMode are
// called only while no fill is running.
class MediaDataSource {
 public:
  virtual ~MediaDataSource() = default;
  // The medium's block size; positions are counted in it.
  virtual std::uint32_t BlockSize() const = 0;
  // Headers (1) or data (0) are read next.
  [[nodiscard]] virtual ERRREC* SetReadMode(int header_mode) = 0;
  // Opens part 1 (the index) or part 2 (the data) of the session, at its
  // start.
  [[nodiscard]] virtual ERRREC* OpenPart(int part) = 0;
  // Fills buffer->data from the part's current position with up to
  // buffer->length bytes and sets buffer->fillEnd. A fill that reaches the
  // end of the part returns MD-109 with the bytes before it in the buffer.
  [[nodiscard]] virtual ERRREC* Fill(MX_BUFFER* buffer) = 0;
  // True once a fill has met the end of the part.
  virtual bool AtEnd() const = 0;
  // The next fill reads from this block of the part.
  [[nodiscard]] virtual ERRREC* Position(std::uint64_t block) = 0;
};

}  // namespace qv

using FDM_FILL_CALLBACK = ERRREC* (*)(void* data);

struct FDM {
  qv::MediaDataSource* dataSet = nullptr;
  MX* pool = nullptr;
  MX_BUFFER* current = nullptr;
  std::uint32_t headerMode = 0;
  std::int32_t spare = -1;
  std::uint64_t dataSetsWritten = 0;
  FDM_FILL_CALLBACK fillCallback = nullptr;
  void* fillData = nullptr;
  std::uint64_t position = 0;                // byte position of the current buffer in the part
  std::atomic<std::int64_t> queuedBytes{0};  // requested from the worker, not yet consumed
  std::uint64_t pendingAdjustment = 0;       // bytes to skip in the next buffer
  TQ readAhead;
  std::uint32_t inSection = 0;
  std::uint64_t sectionRemaining = 0;
  std::uint32_t endPending = 0;
  std::uint64_t currentBlock = 0;
  std::uint32_t outstanding = 0;  // read tasks queued and not yet collected
  std::uint32_t failed = 0;       // a fill or the fill callback failed
  std::uint32_t shutDown = 0;
  std::uint32_t atDataSetEnd = 0;  // the section scan met the next data set
};

// A stream on the data set; sets the source's read mode. Null with *error
// when the read mode cannot be set.
FDM* FDM_New(qv::MediaDataSource* data_set, MX* pool, int header_mode, ERRREC** error);
void FDM_Delete(FDM* stream);
// Gives the current buffer back and stops the worker without collecting
// what it read (the process clean-up callback while a stream is in use).
void FDM_Abandon(FDM* stream);
void FDM_AbandonCallback(std::intptr_t stream);
void FDM_SetFillCallback(FDM* stream, FDM_FILL_CALLBACK function, void* data);
// Up to count bytes into destination (null: skipped).
[[nodiscard]] ERRREC* FDM_Read(FDM* stream, std::uint64_t count, void* destination,
                               std::uint64_t* read);
// FDM_Read that hands each piece of the bytes to visit(data, bytes, n) where
// it lies in the stream's buffer instead of copying it (a checksum over
// them, say); the bytes are the visitor's only during the call.
using FDM_VISITOR = void (*)(void* data, const std::uint8_t* bytes, std::uint64_t n);
[[nodiscard]] ERRREC* FDM_ReadVisit(FDM* stream, std::uint64_t count, FDM_VISITOR visit, void* data,
                                    std::uint64_t* read);
// Enters the data set whose first section starts at (block, offset); with
// read_header the data set's header is stepped over as well.
[[nodiscard]] ERRREC* FDM_SeekDataSet(FDM* stream, std::uint64_t block, std::uint64_t offset,
                                      int read_header);
// Steps to the next section of the data set; *end_of_data_set = 1 when the
// next data set's first section (or the end of the data) follows.
[[nodiscard]] ERRREC* FDM_NextSection(FDM* stream, int* end_of_data_set);
// Leaves the rest of the current data set and enters the next one; FDM-4
// when no data set follows.
[[nodiscard]] ERRREC* FDM_SkipDataSet(FDM* stream);
// Copies the rest of the current data set into the target's open data set
// (handle 0: the bytes are only read). A write failure is the SMS error
// naming "NWSMTSWriteDataSet".
[[nodiscard]] ERRREC* FDM_WriteDataSetData(FDM* stream, SMTSA* tsa, std::uint32_t handle,
                                           std::uint64_t* written);

namespace qv {
// Reads the data-set header at the stream's position (its opening field,
// field 1 with the length, the fields and the closing field), whole, into
// *header; the stream then stands at the data set's body.
[[nodiscard]] ERRREC* fdm_read_header(FDM* stream, std::vector<std::uint8_t>* header);
// The next bytes of the current data set that lie in one buffer, in place
// (for copies that take them without copying): *count is 0 at the data
// set's end or outside a data set. FDM_Read with no destination then moves
// past them. A plain MD-109 may come back with bytes.
[[nodiscard]] ERRREC* fdm_section_piece(FDM* stream, const std::uint8_t** data,
                                        std::uint64_t* count);
// Reports a failure of the read-ahead queue itself (media_stream_tsa.cpp:
// through the error manager).
void fdm_report_worker_error(ERRREC* chain);
}  // namespace qv

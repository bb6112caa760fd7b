// The media job's data streams over the media buffer pool
// (jobproc/media_buffer_pool.h):
//
// - MediaReadStream: a session part read as its bytes stand (the media data
//   stream FDM in header mode, with its read-ahead worker), with skips,
//   reads into a buffer or into nothing, and a running CRC-32 (FDM_Crc32)
//   over every byte read or skipped when the CRC flag is set. Without it a
//   skip is only counted and applied before the next read. A failed read
//   leaves the bytes it did not read pending as a skip.
// - The write side is the framed write stream (jobproc/media_write_stream.h)
//   with its worker; VQUT_CopyDataSet hands the sections of one data set of
//   a media data stream to a sink (the write stream's PutBytes in a copy).
// - The drive test's pattern: word i of a buffer (little-endian u32) is
//   start + i * 0x5A35A573 modulo 2^32.
// - MX_EnsureBufferSize is the pool's (jobproc/media_buffer_pool.h).
//
// The CRC of a read into nothing (a verify's read) runs on the job thread
// over the bytes where they lie in the stream's buffers, while the
// read-ahead worker fills the next ones: the worker, which bounds a verify,
// only reads.
//
// Threads: the job thread; the read stream's worker fills buffers.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_data_stream.h"

inline constexpr std::uint32_t FDM_PATTERN_STEP = 0x5A35A573;
inline constexpr std::uint32_t MRS_CRC = 1;  // MediaReadStream_New flag

struct MediaReadStream {
  FDM* fdm = nullptr;
  std::uint32_t crcFlag = 0;
  std::uint32_t crc = 0xFFFFFFFF;
  std::uint64_t pendingSkip = 0;
  std::uint64_t consumed = 0;  // bytes read or skipped
  std::vector<std::uint8_t> scratch;
};

// A stream over the source's open part (the source stays the caller's).
[[nodiscard]] ERRREC* MediaReadStream_New(qv::MediaDataSource* source, MX* pool,
                                          std::uint32_t flags, MediaReadStream** stream);
void MediaReadStream_Delete(MediaReadStream* stream);
[[nodiscard]] ERRREC* MediaReadStream_Skip(MediaReadStream* stream, std::uint64_t n);
// n bytes into destination (null: nowhere); *count the bytes read. Fewer
// than n only with an error (MD-109 at the end of the part).
[[nodiscard]] ERRREC* MediaReadStream_Read(MediaReadStream* stream, std::uint64_t n,
                                           void* destination, std::uint64_t* count);

// The sink of a copy: count bytes at data.
using VQUT_SINK = ERRREC* (*)(void* sink_data, const void* data, std::uint64_t count);
// From the data set the stream stands in to its end: every section's bytes
// to the sink; *count the bytes handed over. The data set's end (FDM-4)
// ends the copy without error; an end of data (MD-109) on the way is kept
// and appended to the result; any other error ends it.
[[nodiscard]] ERRREC* VQUT_CopyDataSet(FDM* stream, VQUT_SINK sink, void* sink_data,
                                       std::uint64_t* count);

void FDM_FillTestPattern(MX_BUFFER* buffer, std::uint32_t start);
// 1 when the words from the read position to the fill end are the pattern.
int FDM_CheckTestPattern(const MX_BUFFER* buffer, std::uint32_t start);

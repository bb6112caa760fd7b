/*
 * Packs the caller's bytes into pool buffers and passes each full one to the sink, directly or
 * through a one-worker queue. submit closes the open section, pads the buffer and gives it up;
 * get_buffer takes the next one and opens a continuation section when a data set ran to the very
 * end of the last. Close has to come before Delete, which returns a partly filled buffer
 * unwritten. Errors of queued writes gather in failures and come back from a later get_buffer or
 * from Close.
 */
#include "jobproc/media_write_stream.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "drivers/fenmoth/media_format.h"
#include "foundation/clock.h"
#include "foundation/time_record.h"
#include "jobproc/media_data_stream.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace {

std::uint64_t room(const MX_BUFFER* b) {
  return static_cast<std::uint64_t>(b->dataEnd - b->fillEnd);
}

// Stores the section's length, counted from just after its closing field to fillEnd, in the place
// write_header left for it. Without an open section it does nothing. The continuation flag is set
// when the data reached the buffer's last byte.
void end_section(MediaWriteStream* s, bool continuation_test) {
  if (!s->pendingLength) return;
  qv::put_le32(s->pendingLength, static_cast<std::uint32_t>(s->current->fillEnd - s->sectionStart));
  s->pendingLength = nullptr;
  if (continuation_test && s->current->fillEnd == s->current->dataEnd) s->continuation = true;
}

ERRREC* no_room() { return EH_New(FDM_ERR_BAD_SECTION, nullptr, "%lu%lu", 0, 0); }

// Section header at the buffer's fill end; field 11's value is filled in
// when the section ends.
ERRREC* write_header(MediaWriteStream* s, std::uint32_t id) {
  MX_BUFFER* b = s->current;
  // The fields are built through a local cursor and fillEnd moves once all of them fit, so a
  // header that fails leaves the fill end unchanged.
  std::uint8_t* cursor = b->fillEnd;
  std::size_t remaining = static_cast<std::size_t>(room(b));
  bool ok = SMDF_PutSyncField(&cursor, &remaining, id) != 0;
  if (ok && id == FDM_SECTION_FIRST) {
    PTM now;
    PTM_Init(&now);
    PTM_SetTime(&now, qv::wall_seconds());
    qv::EcmaTimestamp stamp{};
    PTM_ToEcmaTimestamp(&now, &stamp);
    std::uint8_t time_field[16] = {};
    std::memcpy(time_field, stamp.bytes, sizeof stamp.bytes);
    ok = SMDF_PutField(&cursor, &remaining, FDM_SECTION_TIME, sizeof time_field, time_field) != 0;
  }
  std::uint8_t* length_value = nullptr;
  if (ok) {
    ok = SMDF_PutUInt32Field(&cursor, &remaining, FDM_SECTION_LENGTH, 0) != 0;
    // The value is the last 4 bytes of the field just written; end_section patches it through
    // pendingLength.
    length_value = cursor - 4;
  }
  if (ok) ok = SMDF_PutField(&cursor, &remaining, id, 0, nullptr) != 0;
  if (!ok) return no_room();
  b->fillEnd = cursor;
  s->pendingLength = length_value;
  s->sectionStart = cursor;
  return nullptr;
}

ERRREC* write_task(void* argument, void* data) {
  auto* s = static_cast<MediaWriteStream*>(argument);
  auto* b = static_cast<MX_BUFFER*>(data);
  ERRREC* error = s->sink->WriteBuffer(b->data, b->Filled());
  // The whole chain is dropped as soon as it contains the end of medium, with any other error in
  // it.
  if (error && s->options.ignoreEndOfMedium && EH_Contains(error, MD_ERR_END_OF_MEDIUM)) {
    EH_Delete(error);
    error = nullptr;
  }
  return error;
}

// Collects one finished write: its buffer goes back to the pool, its error
// is kept for the caller.
void collect_one(MediaWriteStream* s) {
  TQ_FUNCTION fn = nullptr;
  void* argument = nullptr;
  void* data = nullptr;
  ERRREC* result = nullptr;
  ERRREC* error = TQ_GetResult(s->queue, &fn, &argument, &data, &result, 0);
  // Counted down even when the queue call failed, so the loops that wait for zero come to an end.
  --s->outstanding;
  EH_Append(&s->failures, result);
  EH_Append(&s->failures, error);
  if (data) MX_ReleaseBuffer(s->pool, static_cast<MX_BUFFER*>(data));
}

ERRREC* take_failures(MediaWriteStream* s) {
  ERRREC* e = s->failures;
  s->failures = nullptr;
  return e;
}

ERRREC* get_buffer(MediaWriteStream* s) {
  if (s->queue) {
    while (s->outstanding > 0 && MX_FreeCount(s->pool) == 0) collect_one(s);
    if (ERRREC* e = take_failures(s)) return e;
  }
  ERRREC* error = MX_TakeBuffer(s->pool, &s->current);
  if (error) return error;
  if (s->options.limit) {
    // A buffer counts with its full length: a limit of 100000 with 32768-byte buffers lets three
    // through and refuses the fourth. Equality is refused as well, because subtracting down to 0
    // would read as no limit.
    if (s->current->length >= s->options.limit) {
      s->limitReached = true;
      s->options.limit = 0;
      MX_ReleaseBuffer(s->pool, s->current);
      s->current = nullptr;
      return EH_New(FDM_ERR_LIMIT, nullptr, "");
    }
    s->options.limit -= s->current->length;
  }
  if (s->continuation) {
    s->continuation = false;
    return write_header(s, FDM_SECTION_NEXT);
  }
  return nullptr;
}

// Hands the current buffer to the sink: whole, its rest zero-filled, except
// the part's last, which goes as far as it is filled.
ERRREC* submit(MediaWriteStream* s, bool last) {
  // Must come before the padding: end_section measures up to fillEnd, and the zeros would count as
  // section data.
  if (s->framed) end_section(s, s->inDataSet);
  MX_BUFFER* b = s->current;
  s->current = nullptr;
  if (!last) {
    std::memset(b->fillEnd, 0, static_cast<std::size_t>(room(b)));
    b->fillEnd = b->dataEnd;
  }
  s->handedOver += b->length;
  if (s->queue) {
    if (ERRREC* error = TQ_AddTask(s->queue, write_task, s, b)) {
      // No task took the buffer, so it goes back to the pool here.
      MX_ReleaseBuffer(s->pool, b);
      return error;
    }
    ++s->outstanding;
    return nullptr;
  }
  ERRREC* error = write_task(s, b);
  MX_ReleaseBuffer(s->pool, b);
  return error;
}

ERRREC* wait_for_writes(MediaWriteStream* s) {
  while (s->outstanding > 0) collect_one(s);
  return take_failures(s);
}

}  // namespace

ERRREC* MediaWriteStream_New(qv::MediaDataSink* sink, MX* pool, bool framed,
                             MediaWriteStream** out) {
  return MediaWriteStream_NewWith(sink, pool, framed, MWS_OPTIONS{}, out);
}

ERRREC* MediaWriteStream_NewWith(qv::MediaDataSink* sink, MX* pool, bool framed,
                                 const MWS_OPTIONS& options, MediaWriteStream** out) {
  *out = nullptr;
  std::uint32_t block = sink->BlockSize();
  // Whole blocks in each buffer keep the division of handedOver by the block size exact in
  // BeginDataSet.
  if (block == 0 || pool->length % block != 0 || pool->length < 2 * MWS_MIN_ROOM) {
    return EH_New(MX_ERR_LENGTH, nullptr, "%lu%lu", pool->length, block);
  }
  auto* s = new MediaWriteStream;
  s->sink = sink;
  s->pool = pool;
  s->framed = framed;
  s->options = options;
  if (options.worker) {
    s->queue = new TQ;
    TQ_Init(s->queue, std::max<std::uint32_t>(pool->allocated, 1), 1, 1,
            qv::fdm_report_worker_error);
  }
  *out = s;
  return nullptr;
}

void MediaWriteStream_Delete(MediaWriteStream* s) {
  if (!s) return;
  if (s->current) MX_ReleaseBuffer(s->pool, s->current);
  if (s->queue) {
    // Queued writes still use the stream, the sink and the buffers, so they are waited for before
    // the queue goes; their errors are dropped.
    EH_Delete(wait_for_writes(s));
    TQ_Shutdown(s->queue);
    delete s->queue;
  }
  EH_Delete(s->failures);
  delete s;
}

// A null data pointer moves the fill end without copying. A buffer is submitted as soon as it is
// full, and the next one is taken when more bytes come.
ERRREC* MediaWriteStream_PutBytes(MediaWriteStream* s, const void* data, std::uint64_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    if (!s->current) {
      if (ERRREC* error = get_buffer(s)) return error;
    }
    std::uint64_t piece = std::min(n, room(s->current));
    if (p) std::memcpy(s->current->fillEnd, p, piece);
    s->current->fillEnd += piece;
    if (p) p += piece;
    n -= piece;
    if (room(s->current) == 0) {
      if (ERRREC* error = submit(s, false)) return error;
    }
  }
  return nullptr;
}

ERRREC* MediaWriteStream_BeginDataSet(MediaWriteStream* s, std::uint64_t* block,
                                      std::uint64_t* offset) {
  end_section(s, false);
  if (s->current && room(s->current) < MWS_MIN_ROOM) {
    s->inDataSet = false;
    if (ERRREC* error = submit(s, false)) return error;
  }
  if (!s->current) {
    if (ERRREC* error = get_buffer(s)) return error;
    end_section(s, false);  // a continuation that the data set's end left empty
  }
  *offset = static_cast<std::uint64_t>(s->current->fillEnd - s->current->data);
  *block = s->handedOver / s->sink->BlockSize();
  s->inDataSet = true;
  ++s->dataSets;
  return write_header(s, FDM_SECTION_FIRST);
}

// If the data ended exactly with a buffer, there is no current one: nothing more is submitted and
// a pending continuation is not written.
ERRREC* MediaWriteStream_Close(MediaWriteStream* s) {
  if (s->current) end_section(s, false);
  s->inDataSet = false;
  ERRREC* error = s->current ? submit(s, true) : nullptr;
  if (s->queue) EH_Append(&error, wait_for_writes(s));
  return error;
}

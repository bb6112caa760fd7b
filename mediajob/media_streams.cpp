/*
 * Reads bytes from an FDM for the media job, passes data sets on to a sink, and fills and checks
 * the drive test's buffers. MediaReadStream_Skip and MediaReadStream_Read share pendingSkip, a
 * debt of bytes that a read works off before it delivers its own, so the caller's position holds
 * after a failure. VQUT_CopyDataSet works on the FDM directly and copies nothing unless the stream
 * stands inside a section.
 */
#include "mediajob/media_streams.h"

#include <algorithm>
#include <cstring>

#include "drivers/fenmoth/media_format.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

namespace {

constexpr std::uint64_t kScratch = 65536;

}  // namespace

ERRREC* MediaReadStream_New(qv::MediaDataSource* source, MX* pool, std::uint32_t flags,
                            MediaReadStream** out) {
  *out = nullptr;
  ERRREC* error = nullptr;
  FDM* fdm = FDM_New(source, pool, 1, &error);
  if (!fdm) return error;
  auto* s = new MediaReadStream;
  s->fdm = fdm;
  s->crcFlag = flags & MRS_CRC;
  *out = s;
  return nullptr;
}

void MediaReadStream_Delete(MediaReadStream* s) {
  if (!s) return;
  FDM_Delete(s->fdm);
  delete s;
}

ERRREC* MediaReadStream_Skip(MediaReadStream* s, std::uint64_t n) {
  // Skipped bytes belong in the CRC, so with the flag set they are read here and an error shows at
  // once instead of at the next read.
  if (s->crcFlag) {
    std::uint64_t count = 0;
    return MediaReadStream_Read(s, n, nullptr, &count);
  }
  s->pendingSkip += n;
  return nullptr;
}

ERRREC* MediaReadStream_Read(MediaReadStream* s, std::uint64_t n, void* destination,
                             std::uint64_t* count) {
  *count = 0;
  if (s->pendingSkip) {
    std::uint64_t skipped = 0;
    ERRREC* e = FDM_Read(s->fdm, s->pendingSkip, nullptr, &skipped);
    s->pendingSkip -= std::min(skipped, s->pendingSkip);
    s->consumed += skipped;
    if (e) {
      // The caller's n bytes join the debt: with 100 pending, 40 skipped and n = 10, 70 stay
      // pending.
      s->pendingSkip += n;
      return e;
    }
  }
  auto* to = static_cast<std::uint8_t*>(destination);
  if (!to && s->crcFlag) {
    // The register runs over the bytes where they lie in the stream's
    // buffers: one pass, no copy, on this thread while the worker reads on.
    std::uint64_t got = 0;
    ERRREC* e = FDM_ReadVisit(
        s->fdm, n,
        [](void* data, const std::uint8_t* bytes, std::uint64_t length) {
          auto* stream = static_cast<MediaReadStream*>(data);
          stream->crc = FDM_Crc32(length, stream->crc, bytes);
        },
        s, &got);
    *count = got;
    s->consumed += got;
    // A short read without error, or an end record standing alone, means the part is over; an end
    // record with others chained to it is returned as it came.
    if ((!e && got < n) || (e && e->code == FDM_ERR_END && !e->next)) {
      // No more buffers: the part has ended.
      EH_Delete(e);
      e = EH_New(MD_ERR_END_OF_DATA, nullptr, nullptr);
    }
    if (e) s->pendingSkip += n - got;
    return e;
  }
  while (*count < n) {
    const std::uint64_t want = n - *count;
    std::uint8_t* into = to;
    std::uint64_t piece = want;
    if (!into && s->crcFlag) {
      if (s->scratch.empty()) s->scratch.resize(kScratch);
      into = s->scratch.data();
      piece = std::min(want, kScratch);
    }
    std::uint64_t got = 0;
    ERRREC* e = FDM_Read(s->fdm, piece, into, &got);
    if (s->crcFlag && got) s->crc = FDM_Crc32(got, s->crc, into);
    *count += got;
    s->consumed += got;
    if (to) to += got;
    // Here a short read goes round again, but zero bytes without an error must count as the end,
    // or the loop would not finish.
    if ((!e && got == 0) || (e && e->code == FDM_ERR_END && !e->next)) {
      // No more buffers: the part has ended.
      EH_Delete(e);
      e = EH_New(MD_ERR_END_OF_DATA, nullptr, nullptr);
    }
    if (e) {
      s->pendingSkip += n - *count;
      return e;
    }
  }
  return nullptr;
}

ERRREC* VQUT_CopyDataSet(FDM* stream, VQUT_SINK sink, void* sink_data, std::uint64_t* count) {
  *count = 0;
  ERRREC* end_of_data = nullptr;
  ERRREC* error = nullptr;
  while (stream->inSection) {
    const std::uint8_t* data = nullptr;
    std::uint64_t piece = 0;
    error = qv::fdm_section_piece(stream, &data, &piece);
    // End of data may come with a last piece, so it is set aside and that piece still goes to the
    // sink.
    if (error && EH_Contains(error, MD_ERR_END_OF_DATA) && error->next == nullptr) {
      EH_Delete(end_of_data);
      end_of_data = error;
      error = nullptr;
    }
    if (error || piece == 0) break;
    // The sink gets the bytes before the stream moves past them, so a piece it refuses is neither
    // consumed nor counted.
    error = sink(sink_data, data, piece);
    if (error) break;
    std::uint64_t moved = 0;
    error = FDM_Read(stream, piece, nullptr, &moved);
    *count += moved;
    if (error) break;
  }
  if (error && EH_Contains(error, FDM_ERR_END)) {
    EH_Delete(error);
    error = nullptr;
  }
  stream->inSection = 0;
  ++stream->dataSetsWritten;
  EH_Append(&error, end_of_data);
  return error;
}

// Whole words are written: a 10-byte buffer gets two, and its last two bytes stay as they were
// although fillEnd covers them.
void FDM_FillTestPattern(MX_BUFFER* b, std::uint32_t start) {
  b->cursor = b->data;
  b->fillEnd = b->data + b->length;
  std::uint32_t word = start;
  for (std::uint32_t i = 0; i < b->length / 4; ++i, word += FDM_PATTERN_STEP)
    qv::put_le32(b->data + 4 * i, word);
}

int FDM_CheckTestPattern(const MX_BUFFER* b, std::uint32_t start) {
  std::uint32_t word = start;
  const std::uint64_t words = (b->fillEnd - b->cursor) / 4;
  for (std::uint64_t i = 0; i < words; ++i, word += FDM_PATTERN_STEP)
    if (qv::get_le32(b->cursor + 4 * i) != word) return 0;
  return 1;
}

#include "mediajob/media_streams.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "drivers/fenmoth/media_format.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

namespace qv {

// The caller's source, with the CRC of every whole piece of each buffer it
// fills run on the read-ahead worker right after the fill.
class PieceCrcSource : public MediaDataSource {
 public:
  explicit PieceCrcSource(MediaDataSource* inner)
      : inner_(inner), factor_(crc32_zeros_factor(MRS_CRC_PIECE)) {}
  std::uint32_t BlockSize() const override { return inner_->BlockSize(); }
  ERRREC* SetReadMode(int header_mode) override { return inner_->SetReadMode(header_mode); }
  ERRREC* OpenPart(int part) override { return inner_->OpenPart(part); }
  bool AtEnd() const override { return inner_->AtEnd(); }
  ERRREC* Position(std::uint64_t block) override { return inner_->Position(block); }

  // On the worker. The buffer is the worker's until the job thread takes
  // it from the queue, and so are its sums.
  ERRREC* Fill(MX_BUFFER* buffer) override {
    Sums* sums = sums_of(buffer);
    ERRREC* error = inner_->Fill(buffer);
    if (buffer->fillEnd < buffer->data || buffer->fillEnd > buffer->dataEnd) return error;
    const std::uint64_t whole = buffer->Filled() / MRS_CRC_PIECE;
    sums->piece.resize(static_cast<std::size_t>(whole));
    for (std::uint64_t k = 0; k < whole; ++k)
      sums->piece[k] = FDM_Crc32(MRS_CRC_PIECE, 0, buffer->data + k * MRS_CRC_PIECE);
    std::lock_guard<std::mutex> hold(lock_);
    sums->filled = buffer->Filled();
    sums->covered = whole * MRS_CRC_PIECE;
    return error;
  }

  // On the job thread: the register from crc over n bytes at p, which lie
  // in a buffer this source filled and the job thread holds.
  std::uint32_t Update(std::uint32_t crc, const std::uint8_t* p, std::uint64_t n) {
    const Sums* sums = sums_holding(p, n);
    if (!sums) return FDM_Crc32(n, crc, p);
    const std::uint64_t at = static_cast<std::uint64_t>(p - sums->data), end = at + n;
    const std::uint64_t first = (at + MRS_CRC_PIECE - 1) / MRS_CRC_PIECE;
    const std::uint64_t last = std::min(end, sums->covered) / MRS_CRC_PIECE;
    // Pieces first to last - 1 lie whole in the bytes.
    if (first >= last) return FDM_Crc32(n, crc, p);
    crc = FDM_Crc32(first * MRS_CRC_PIECE - at, crc, p);
    for (std::uint64_t k = first; k < last; ++k)
      crc = crc32_multiply(factor_, crc) ^ sums->piece[k];
    return FDM_Crc32(end - last * MRS_CRC_PIECE, crc, sums->data + last * MRS_CRC_PIECE);
  }

 private:
  struct Sums {
    const std::uint8_t* data = nullptr;
    std::uint64_t filled = 0;   // bytes from data the fill gave
    std::uint64_t covered = 0;  // of them, in whole pieces
    std::vector<std::uint32_t> piece;
  };

  // The list, and each entry's place and lengths, are shared by the two
  // threads (under the lock); the pieces of a buffer belong to whoever
  // holds the buffer. A buffer being filled covers nothing.
  // (Sums of a buffer the pool freed and whose memory another buffer now
  // holds are dropped too.)
  Sums* sums_of(const MX_BUFFER* buffer) {
    const auto from = reinterpret_cast<std::uintptr_t>(buffer->data);
    const auto to = reinterpret_cast<std::uintptr_t>(buffer->dataEnd);
    std::lock_guard<std::mutex> hold(lock_);
    Sums* mine = nullptr;
    for (auto& s : sums_) {
      const auto at = reinterpret_cast<std::uintptr_t>(s->data);
      if (s->data == buffer->data) mine = s.get();
      if (at == from || (at < to && at + s->filled > from)) s->filled = s->covered = 0;
    }
    if (mine) return mine;
    sums_.push_back(std::make_unique<Sums>());
    sums_.back()->data = buffer->data;
    return sums_.back().get();
  }
  const Sums* sums_holding(const std::uint8_t* p, std::uint64_t n) {
    const auto from = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& s : sums_) {
      const auto at = reinterpret_cast<std::uintptr_t>(s->data);
      if (from >= at && from - at + n <= s->filled) return s.get();
    }
    return nullptr;
  }

  MediaDataSource* inner_;
  const std::uint32_t factor_;
  std::mutex lock_;
  std::vector<std::unique_ptr<Sums>> sums_;
};

}  // namespace qv

namespace {

constexpr std::uint64_t kScratch = 65536;

}  // namespace

ERRREC* MediaReadStream_New(qv::MediaDataSource* source, MX* pool, std::uint32_t flags,
                            MediaReadStream** out) {
  *out = nullptr;
  auto pieces = (flags & MRS_CRC) ? std::make_unique<qv::PieceCrcSource>(source) : nullptr;
  ERRREC* error = nullptr;
  FDM* fdm = FDM_New(pieces ? pieces.get() : source, pool, 1, &error);
  if (!fdm) return error;
  auto* s = new MediaReadStream;
  s->fdm = fdm;
  s->crcFlag = flags & MRS_CRC;
  s->pieces = pieces.release();
  *out = s;
  return nullptr;
}

void MediaReadStream_Delete(MediaReadStream* s) {
  if (!s) return;
  FDM_Delete(s->fdm);
  delete s->pieces;
  delete s;
}

ERRREC* MediaReadStream_Skip(MediaReadStream* s, std::uint64_t n) {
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
      s->pendingSkip += n;
      return e;
    }
  }
  auto* to = static_cast<std::uint8_t*>(destination);
  if (!to && s->crcFlag) {
    // The register runs over the bytes where they lie in the stream's
    // buffers: one pass, no copy.
    std::uint64_t got = 0;
    ERRREC* e = FDM_ReadVisit(
        s->fdm, n,
        [](void* data, const std::uint8_t* bytes, std::uint64_t length) {
          auto* stream = static_cast<MediaReadStream*>(data);
          stream->crc = stream->pieces ? stream->pieces->Update(stream->crc, bytes, length)
                                       : FDM_Crc32(length, stream->crc, bytes);
        },
        s, &got);
    *count = got;
    s->consumed += got;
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
    if (error && EH_Contains(error, MD_ERR_END_OF_DATA) && error->next == nullptr) {
      EH_Delete(end_of_data);
      end_of_data = error;
      error = nullptr;
    }
    if (error || piece == 0) break;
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

/*
 * Lets tests run the media reading and writing code without a device. write_part drives a write
 * stream into a MemorySink, whose bytes can then be given to a MemoryPart, and Fill serves them
 * back buffer by buffer up to the chosen end. test_header and pattern make repeatable input, and
 * codes turns an error chain into text for a failed check.
 */
#include "jobproc/tests/media_test_support.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/sidf/sidf_field.h"

namespace qv::testing {

// A short fill returns the end-of-data error and still delivers its n bytes: 1000 bytes through
// 512-byte buffers give 512 without an error, then 488 with it. When the end falls on a full
// buffer, the error comes with the next, empty fill.
ERRREC* MemoryPart::Fill(MX_BUFFER* buffer) {
  ++fills_;
  std::size_t limit = std::min(end_at_, bytes_.size());
  std::size_t n = 0;
  if (pos_ < limit) n = std::min<std::size_t>(buffer->length, limit - pos_);
  if (n) std::memcpy(buffer->data, bytes_.data() + pos_, n);
  buffer->fillEnd = buffer->data + n;
  pos_ += n;
  if (n < buffer->length) {
    end_ = true;
    return EH_New(FDM_MEDIA_END_OF_DATA, nullptr, "");
  }
  return nullptr;
}

std::vector<std::uint8_t> test_header(std::size_t padding) {
  std::vector<std::uint8_t> h(padding + 64);
  std::uint8_t* c = h.data();
  std::size_t room = h.size();
  SMDF_PutSyncField(&c, &room, 0x8003);
  std::uint8_t* length_at = c;
  SMDF_PutUInt32Field(&c, &room, 1, 0);
  std::uint8_t* after = c;
  SMDF_PutUInt32Field(&c, &room, 0x81F2FB, static_cast<std::uint32_t>(padding));
  std::string text(padding, 'n');
  SMDF_PutField(&c, &room, 18, text.size(), text.data());
  // Counts from after field 1 up to here, without the closing 0x8003 field; the result then
  // overwrites the zero written first as a placeholder.
  std::uint32_t length = static_cast<std::uint32_t>(c - after);
  std::uint8_t* l = length_at;
  std::size_t r = 6;
  SMDF_PutUInt32Field(&l, &r, 1, length);
  SMDF_PutField(&c, &room, 0x8003, 0, nullptr);
  h.resize(static_cast<std::size_t>(c - h.data()));
  return h;
}

std::vector<std::uint8_t> write_part(std::vector<WrittenSet>& sets, std::uint32_t buffer_size,
                                     std::uint32_t block_size) {
  MemorySink sink(block_size);
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 2, buffer_size, MX_RESTORE_LIMIT), MX_Delete);
  EH_Delete(MX_AllocBuffers(pool.get()));
  MediaWriteStream* w = nullptr;
  if (MediaWriteStream_New(&sink, pool.get(), true, &w)) std::abort();
  for (WrittenSet& s : sets) {
    if (MediaWriteStream_BeginDataSet(w, &s.block, &s.offset)) std::abort();
    if (MediaWriteStream_PutBytes(w, s.header.data(), s.header.size())) std::abort();
    if (MediaWriteStream_PutBytes(w, s.body.data(), s.body.size())) std::abort();
  }
  // The stream must be closed before the bytes are taken, as it can still hold a partly filled
  // buffer.
  if (MediaWriteStream_Close(w)) std::abort();
  MediaWriteStream_Delete(w);
  return sink.bytes;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

std::string codes(const ERRREC* chain) {
  std::string out;
  for (const ERRREC* r = chain; r; r = r->next) {
    char b[16];
    std::snprintf(b, sizeof b, "%#x ", r->code);
    out += b;
  }
  return out.empty() ? "none" : out;
}

}  // namespace qv::testing

// bench-sidf: writes and parses SIDF-framed section data in 64 KiB buffers
// (a section header of fields 9, 84 and 11 closed by field 9 of size 0, the
// section's data behind it, as the media streams frame every buffer), and
// copies the same bytes with memcpy, one core, in one run. Prints GB/s of
// section data and the ratio to memcpy.
//
//   bench-sidf [total MiB, default 4096]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/time_record.h"
#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sidf/sidf_walk.h"

namespace {

constexpr std::size_t kBuffer = 0x10000;
constexpr std::size_t kBuffers = 256;  // 16 MiB working set, reused

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes one buffer: header, then data up to the end. Returns data bytes.
std::size_t write_buffer(std::uint8_t* buf, const std::uint8_t* data,
                         const std::uint8_t (&now)[SMDF_ECMA_TIMESTAMP_SIZE]) {
  std::uint8_t* cursor = buf;
  std::size_t remaining = kBuffer;
  SMDF_PutSyncField(&cursor, &remaining, 9);
  SMDF_PutTimeField(&cursor, &remaining, 84, now);
  std::uint8_t* length_field = cursor;
  SMDF_PutUInt32Field(&cursor, &remaining, 11, 0);
  SMDF_PutField(&cursor, &remaining, 9, 0, nullptr);
  std::memcpy(cursor, data, remaining);
  qv::put_le32(length_field + 2, static_cast<std::uint32_t>(remaining));
  return remaining;
}

struct Header {
  std::uint32_t length = 0;
};

std::int32_t take_length(void* data, void*, const SMDF_FIELD* f, int*) {
  if (f->id == 11 && f->size == 4) static_cast<Header*>(data)->length = qv::get_le32(f->value);
  return 0;
}

// Parses one buffer's section header and copies its data out.
std::size_t parse_buffer(const std::uint8_t* buf, std::uint8_t* out) {
  Header h;
  std::size_t consumed = 0;
  const std::int32_t rc = SMDFGetNextField(buf, kBuffer, true, take_length, &h, nullptr, &consumed);
  if (rc != 0 || h.length > kBuffer - consumed) std::abort();
  std::memcpy(out, buf + consumed, h.length);
  return h.length;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const std::size_t rounds = total_mib * (1 << 20) / (kBuffer * kBuffers);
  std::vector<std::uint8_t> media(kBuffer * kBuffers), data(kBuffer), out(kBuffer * kBuffers);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  PTM time;
  PTM_SetTime(&time, 1700000000);
  qv::EcmaTimestamp stamp;
  PTM_ToEcmaTimestamp(&time, &stamp);
  std::uint8_t now[SMDF_ECMA_TIMESTAMP_SIZE];
  std::memcpy(now, stamp.bytes, sizeof now);

  std::size_t written = 0;
  auto t0 = Clock::now();
  for (std::size_t r = 0; r < rounds; ++r)
    for (std::size_t i = 0; i < kBuffers; ++i)
      written += write_buffer(media.data() + i * kBuffer, data.data(), now);
  const double write_s = seconds_since(t0);

  std::size_t parsed = 0;
  t0 = Clock::now();
  for (std::size_t r = 0; r < rounds; ++r)
    for (std::size_t i = 0; i < kBuffers; ++i)
      parsed += parse_buffer(media.data() + i * kBuffer, out.data() + i * kBuffer);
  const double parse_s = seconds_since(t0);

  std::size_t copied = 0;
  t0 = Clock::now();
  for (std::size_t r = 0; r < rounds; ++r) {
    std::memcpy(out.data(), media.data(), media.size());
    copied += media.size();
  }
  const double copy_s = seconds_since(t0);
  if (parsed != written || out[1] != media[1]) std::abort();

  const double gb = 1e9;
  const double w = written / write_s / gb, p = parsed / parse_s / gb, c = copied / copy_s / gb;
  std::printf("section data: %zu MiB in %zu buffers of 64 KiB\n", written >> 20, rounds * kBuffers);
  std::printf("SIDF write  %.2f GB/s  (%.2f of memcpy)\n", w, w / c);
  std::printf("SIDF parse  %.2f GB/s  (%.2f of memcpy)\n", p, p / c);
  std::printf("memcpy      %.2f GB/s\n", c);
  return 0;
}

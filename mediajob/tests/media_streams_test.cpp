// The media job's streams: the drive test's pattern, the raw read stream
// with its CRC and skips, the write stream's worker (same bytes as the
// writes on the caller's thread, in order), its byte limit and end of
// medium, and the copy of one data set's sections into a sink.
#include "mediajob/media_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "drivers/fenmoth/media_format.h"
#include "foundation/tests/fake_time.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/tests/media_test_support.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

using qv::testing::MemoryPart;
using qv::testing::MemorySink;

namespace {

struct PoolFree {
  void operator()(MX* p) const { MX_Delete(p); }
};
using PoolPtr = std::unique_ptr<MX, PoolFree>;

PoolPtr pool(std::uint32_t size, std::uint32_t count = 4) {
  PoolPtr p(MX_New(2, count, size, 0x1000000));
  EXPECT_EQ(MX_AllocBuffers(p.get()), nullptr);
  return p;
}

// A sink whose writes fail with a code after some buffers.
class FailingSink : public MemorySink {
 public:
  FailingSink(std::uint32_t block, std::size_t good, std::uint32_t code)
      : MemorySink(block), good_(good), code_(code) {}
  ERRREC* WriteBuffer(const std::uint8_t* data, std::uint64_t count) override {
    if (writes.size() >= good_) {
      writes.push_back(count);
      return EH_New(code_, nullptr, nullptr);
    }
    return MemorySink::WriteBuffer(data, count);
  }

 private:
  std::size_t good_;
  std::uint32_t code_;
};

// Two data sets, the first running over several buffers, written with or
// without the worker.
std::vector<std::uint8_t> write_two_sets(bool worker, std::vector<std::uint64_t>* writes) {
  auto p = pool(4096);
  MemorySink sink(512);
  MediaWriteStream* w = nullptr;
  MWS_OPTIONS options;
  options.worker = worker;
  EXPECT_EQ(MediaWriteStream_NewWith(&sink, p.get(), true, options, &w), nullptr);
  const auto first = qv::testing::pattern(10000, 1);
  const auto second = qv::testing::pattern(300, 2);
  std::uint64_t block = 0, offset = 0;
  EXPECT_EQ(MediaWriteStream_BeginDataSet(w, &block, &offset), nullptr);
  EXPECT_EQ(MediaWriteStream_PutBytes(w, first.data(), first.size()), nullptr);
  EXPECT_EQ(MediaWriteStream_BeginDataSet(w, &block, &offset), nullptr);
  EXPECT_EQ(block, 16u);  // after two whole buffers of eight blocks
  EXPECT_EQ(MediaWriteStream_PutBytes(w, second.data(), second.size()), nullptr);
  EXPECT_EQ(MediaWriteStream_Close(w), nullptr);
  MediaWriteStream_Delete(w);
  if (writes) *writes = sink.writes;
  return sink.bytes;
}

}  // namespace

TEST(MediaStreams, TestPattern) {
  auto p = pool(64);
  MX_BUFFER* b = nullptr;
  ASSERT_EQ(MX_TakeBuffer(p.get(), &b), nullptr);
  FDM_FillTestPattern(b, 0);
  EXPECT_EQ(qv::get_le32(b->data), 0u);
  EXPECT_EQ(qv::get_le32(b->data + 4), 0x5A35A573u);
  EXPECT_EQ(qv::get_le32(b->data + 8), 0xB46B4AE6u);
  EXPECT_EQ(b->Filled(), 64u);
  EXPECT_EQ(FDM_CheckTestPattern(b, 0), 1);
  EXPECT_EQ(FDM_CheckTestPattern(b, 1), 0);
  b->data[37] ^= 0x10;
  EXPECT_EQ(FDM_CheckTestPattern(b, 0), 0);
  MX_ReleaseBuffer(p.get(), b);
}

TEST(MediaStreams, ReadStreamCrcCoversReadsAndSkips) {
  const auto bytes = qv::testing::pattern(200000, 7);
  for (const std::uint32_t flags : {MRS_CRC, 0u}) {
    SCOPED_TRACE(flags);
    MemoryPart part(bytes, 512);
    ASSERT_EQ(part.OpenPart(2), nullptr);
    auto p = pool(65536);
    MediaReadStream* s = nullptr;
    ASSERT_EQ(MediaReadStream_New(&part, p.get(), flags, &s), nullptr);
    std::vector<std::uint8_t> head(500), tail(1000);
    std::uint64_t count = 0;
    ASSERT_EQ(MediaReadStream_Read(s, head.size(), head.data(), &count), nullptr);
    ASSERT_EQ(MediaReadStream_Skip(s, 150000), nullptr);
    ASSERT_EQ(MediaReadStream_Read(s, tail.size(), tail.data(), &count), nullptr);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.begin() + 150500));
    if (flags) {
      EXPECT_EQ(s->crc, FDM_Crc32(151500, 0xFFFFFFFF, bytes.data()));
    }
    // Past the end: what is there, then the end of data.
    ERRREC* e = MediaReadStream_Read(s, 100000, nullptr, &count);
    EXPECT_EQ(count, bytes.size() - 151500);
    EXPECT_TRUE(EH_Contains(e, MD_ERR_END_OF_DATA));
    EH_Delete(e);
    if (flags) {
      EXPECT_EQ(s->crc, FDM_Crc32(bytes.size(), 0xFFFFFFFF, bytes.data()));
    }
    MediaReadStream_Delete(s);
  }
}

// The register of a read into nothing runs over the bytes in the stream's
// buffers; wherever a read starts and ends (in a buffer, at a buffer's edge,
// over several buffers), it is the register of exactly the bytes read, as a
// verify that starts the register again for each file needs.
TEST(MediaStreams, ReadStreamCrcOfEveryReadIsThatOfItsBytes) {
  const auto bytes = qv::testing::pattern(300000, 11);
  MemoryPart part(bytes, 512);
  ASSERT_EQ(part.OpenPart(2), nullptr);
  auto p = pool(65536);
  MediaReadStream* s = nullptr;
  ASSERT_EQ(MediaReadStream_New(&part, p.get(), MRS_CRC, &s), nullptr);
  std::uint64_t at = 0;
  for (const std::uint64_t n :
       {1u, 8190u, 2u, 8192u, 1u, 65535u, 65536u, 100000u, 3u, 8191u, 16384u, 10000u}) {
    SCOPED_TRACE(::testing::Message() << "at " << at << ", " << n << " bytes");
    s->crc = FDM_CRC_START;
    std::uint64_t count = 0;
    ASSERT_EQ(MediaReadStream_Read(s, n, nullptr, &count), nullptr);
    ASSERT_EQ(count, n);
    EXPECT_EQ(s->crc, FDM_Crc32(n, FDM_CRC_START, bytes.data() + at));
    at += n;
  }
  MediaReadStream_Delete(s);
}

TEST(MediaStreams, WorkerWritesTheSameBytesInOrder) {
  // A data set's first section carries the time it was written: both writes
  // see the same second.
  qv::testing::FakeTime still(1'700'000'000'000);
  std::vector<std::uint64_t> direct_writes, worker_writes;
  const auto direct = write_two_sets(false, &direct_writes);
  const auto queued = write_two_sets(true, &worker_writes);
  EXPECT_EQ(queued, direct);
  EXPECT_EQ(worker_writes, direct_writes);
  EXPECT_EQ(worker_writes.size(), 3u);
}

TEST(MediaStreams, LimitAndEndOfMedium) {
  const auto data = qv::testing::pattern(4096 * 5, 3);
  struct Case {
    const char* title;
    std::uint64_t limit;
    std::size_t good;  // writes before the sink fails with MD-166
    bool ignore;
    std::uint32_t expect;  // first code, 0 none
  };
  const Case table[] = {
      {"a limit of three buffers refuses the third", 3 * 4096, 99, false, FDM_ERR_LIMIT},
      {"a limit above the data", 6 * 4096 + 1, 99, false, 0},
      {"end of medium returned", 0, 2, false, MD_ERR_END_OF_MEDIUM},
      {"end of medium dropped", 0, 2, true, 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.title);
    auto p = pool(4096);
    FailingSink sink(512, c.good, MD_ERR_END_OF_MEDIUM);
    MWS_OPTIONS options;
    options.worker = true;
    options.limit = c.limit;
    options.ignoreEndOfMedium = c.ignore;
    MediaWriteStream* w = nullptr;
    ASSERT_EQ(MediaWriteStream_NewWith(&sink, p.get(), false, options, &w), nullptr);
    ERRREC* e = MediaWriteStream_PutBytes(w, data.data(), data.size());
    EH_Append(&e, MediaWriteStream_Close(w));
    EXPECT_EQ(e ? e->code : 0u, c.expect);
    if (c.expect == FDM_ERR_LIMIT) {
      EXPECT_EQ(sink.writes.size(), 2u);
    }
    if (!c.expect) {
      EXPECT_EQ(sink.writes.size(), 5u);
    }
    EH_Delete(e);
    MediaWriteStream_Delete(w);
  }
}

TEST(MediaStreams, CopyDataSetHandsOverItsSections) {
  const auto part = write_two_sets(true, nullptr);
  MemoryPart source(part, 512);
  ASSERT_EQ(source.OpenPart(2), nullptr);
  auto p = pool(4096);
  ERRREC* e = nullptr;
  FDM* fdm = FDM_New(&source, p.get(), 0, &e);
  ASSERT_NE(fdm, nullptr);
  std::vector<std::vector<std::uint8_t>> copied;
  auto sink = [](void* data, const void* bytes, std::uint64_t n) -> ERRREC* {
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    out->insert(out->end(), static_cast<const std::uint8_t*>(bytes),
                static_cast<const std::uint8_t*>(bytes) + n);
    return nullptr;
  };
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(FDM_SkipDataSet(fdm), nullptr);
    copied.emplace_back();
    std::uint64_t count = 0;
    ASSERT_EQ(VQUT_CopyDataSet(fdm, sink, &copied.back(), &count), nullptr);
    EXPECT_EQ(count, copied.back().size());
  }
  EXPECT_EQ(copied[0], qv::testing::pattern(10000, 1));
  EXPECT_EQ(copied[1], qv::testing::pattern(300, 2));
  EXPECT_EQ(fdm->dataSetsWritten, 2u);
  FDM_Delete(fdm);
}

TEST(MediaStreams, EnsureBufferSize) {
  PoolPtr p(MX_New(2, 3, 4096, 0x1000000));
  ASSERT_EQ(MX_EnsureBufferSize(p.get(), 1024), nullptr);  // no buffers yet: allocated
  EXPECT_EQ(p->allocated, 3u);
  EXPECT_EQ(p->bufferSize, 4096u);
  ASSERT_EQ(MX_EnsureBufferSize(p.get(), 65536), nullptr);
  EXPECT_EQ(p->bufferSize, 65536u);
  EXPECT_EQ(p->allocated, 3u);
  MX_BUFFER* b = nullptr;
  ASSERT_EQ(MX_TakeBuffer(p.get(), &b), nullptr);
  EXPECT_EQ(b->length, 65536u);
  MX_ReleaseBuffer(p.get(), b);
}

// The buffer pool and the media data stream over a session part in memory:
// pool allocation limits, data sets written by the framed write stream and
// read back whole with the stream's buffers as long as the written ones or
// shorter (sections and headers across buffer boundaries), seeks to every
// data set with and without its header, fill bytes, damaged framing, the
// end of the data inside a data set, and the read-ahead.
#include "jobproc/media_data_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/memory.h"
#include "jobproc/tests/media_test_support.h"
#include "platform/sidf/sidf_field.h"
#include "platform/sms/tests/tsa_test_support.h"

namespace {

using qv::testing::codes;
using qv::testing::MemoryPart;
using qv::testing::pattern;
using qv::testing::test_header;
using qv::testing::write_part;
using qv::testing::WrittenSet;

struct PoolDeleter {
  void operator()(MX* p) const { MX_Delete(p); }
};
using Pool = std::unique_ptr<MX, PoolDeleter>;

Pool make_pool(std::uint32_t buffer_size, std::uint32_t count = 4) {
  Pool pool(MX_New(1, count, buffer_size, MX_RESTORE_LIMIT));
  ERRREC* e = MX_AllocBuffers(pool.get());
  EXPECT_EQ(e, nullptr) << codes(e);
  EH_Delete(e);
  return pool;
}

struct StreamDeleter {
  void operator()(FDM* s) const { FDM_Delete(s); }
};
using Stream = std::unique_ptr<FDM, StreamDeleter>;

Stream make_stream(MemoryPart& part, MX* pool, int header_mode = 0) {
  ERRREC* e = nullptr;
  Stream s(FDM_New(&part, pool, header_mode, &e));
  EXPECT_EQ(e, nullptr) << codes(e);
  EH_Delete(e);
  return s;
}

// Big allocations (pool buffers) succeed this many times.
int g_big_allowed = 0;
void* limited_allocator(std::size_t size) {
  if (size >= 4096) {
    if (g_big_allowed <= 0) return nullptr;
    --g_big_allowed;
  }
  return std::malloc(size);
}

TEST(MediaBufferPool, FewerThanTheMinimumFailsAndHoldsNothingMoreIsEnough) {
  struct Case {
    int obtainable;
    bool ok;
    std::uint32_t allocated;
  } cases[] = {{2, false, 0}, {5, true, 5}, {8, true, 8}, {20, true, 8}};
  for (const Case& c : cases) {
    Pool pool(
        MX_New(MX_RESTORE_MINIMUM, MX_RESTORE_MAXIMUM, MX_RESTORE_BUFFER_SIZE, MX_RESTORE_LIMIT));
    g_big_allowed = c.obtainable;
    auto old = qv::mem_set_raw_allocator(limited_allocator);
    ERRREC* e = MX_AllocBuffers(pool.get());
    qv::mem_set_raw_allocator(old);
    EXPECT_EQ(e == nullptr, c.ok) << c.obtainable << ": " << codes(e);
    if (e) {
      EXPECT_EQ(e->code, MX_ERR_TOO_FEW);
      EXPECT_TRUE(EH_Contains(e, EH_ErrnoCode(ENOMEM)));
    }
    EH_Delete(e);
    EXPECT_EQ(pool->allocated, c.allocated);
    EXPECT_EQ(MX_FreeCount(pool.get()), c.allocated);
  }
}

TEST(MediaBufferPool, BuffersStartOnAPageAndHoldTheirWholeCapacity) {
  for (std::uint32_t size : {512u, 4096u, 0x10000u + 8, 0x40000u}) {
    Pool pool = make_pool(size, 3);
    for (MX_BUFFER* b : pool->freeList) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data) % MX_BUFFER_ALIGNMENT, 0u) << size;
      EXPECT_EQ(b->capacity, size);
      std::memset(b->data, 0x5A, b->capacity);  // the sanitizer sees an overrun
    }
  }
}

TEST(MediaBufferPool, TakeMovesTheLastFreeBufferAndReleaseGivesItBack) {
  Pool pool = make_pool(512, 3);
  MX_BUFFER* a = nullptr;
  MX_BUFFER* b = nullptr;
  MX_BUFFER* expected_a = pool->freeList.back();
  ASSERT_EQ(MX_TakeBuffer(pool.get(), &a), nullptr);
  EXPECT_EQ(a, expected_a);
  a->fillEnd = a->data + 10;
  a->cursor = a->data + 5;
  ASSERT_EQ(MX_TakeBuffer(pool.get(), &b), nullptr);
  EXPECT_EQ(pool->filledList.size(), 2u);
  EXPECT_EQ(pool->filledList.front(), a);
  MX_ReleaseBuffer(pool.get(), a);
  ASSERT_EQ(MX_TakeBuffer(pool.get(), &a), nullptr);
  EXPECT_EQ(a->cursor, a->data);
  EXPECT_EQ(a->fillEnd, a->data);
  EXPECT_EQ(a->dataEnd, a->data + 512);
  MX_BUFFER* c = nullptr;
  MX_BUFFER* none = nullptr;
  ASSERT_EQ(MX_TakeBuffer(pool.get(), &c), nullptr);
  ERRREC* e = MX_TakeBuffer(pool.get(), &none);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, MX_ERR_NO_FREE);
  EH_Delete(e);
  EXPECT_EQ(pool->taken, 4u);
  MX_ReleaseBuffer(pool.get(), c);
  pool->length = 1024;
  e = MX_TakeBuffer(pool.get(), &none);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, MX_ERR_LENGTH);
  EH_Delete(e);
}

// Data sets of sizes that put headers and bodies across every kind of
// boundary: empty bodies, bodies that end a buffer exactly, headers that
// straddle the stream's shorter buffers, a data set over several buffers.
std::vector<WrittenSet> sample_sets(std::uint32_t buffer_size) {
  std::vector<WrittenSet> sets;
  std::size_t sizes[] = {0, 1, 100, 3000, buffer_size * 3 + 17, 49, 700, 0, 5000, 2};
  std::uint32_t seed = 1;
  for (std::size_t n : sizes) {
    WrittenSet s;
    s.header = test_header(seed * 37 % 300);
    s.body = pattern(n, seed++);
    sets.push_back(std::move(s));
  }
  // A body that fills its buffer to the last byte: the next buffer starts
  // with a continuation that holds nothing, then the next data set.
  WrittenSet exact;
  exact.header = test_header(5);
  sets.push_back(exact);
  sets.push_back(WrittenSet{0, 0, test_header(9), pattern(10, 99)});
  return sets;
}

// Reads the rest of the current data set; with visit, through the visitor
// that is handed the bytes where they lie.
std::vector<std::uint8_t> read_rest(FDM* s, ERRREC** error, bool visit = false) {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[777];
  for (;;) {
    std::uint64_t got = 0;
    if (visit) {
      const std::size_t before = out.size();
      *error = FDM_ReadVisit(
          s, sizeof chunk,
          [](void* data, const std::uint8_t* bytes, std::uint64_t n) {
            auto* to = static_cast<std::vector<std::uint8_t>*>(data);
            to->insert(to->end(), bytes, bytes + n);
          },
          &out, &got);
      EXPECT_EQ(out.size() - before, got);
    } else {
      *error = FDM_Read(s, sizeof chunk, chunk, &got);
      out.insert(out.end(), chunk, chunk + got);
    }
    if (*error || got < sizeof chunk) return out;
  }
}

class StreamGeometry : public ::testing::TestWithParam<std::uint32_t> {};

// Written with 4096-byte buffers; the stream's buffers are 4096, 1024 or 512.
TEST_P(StreamGeometry, EveryDataSetReadsBackWholeInOrderAndBySeek) {
  const std::uint32_t written = 4096;
  std::vector<WrittenSet> sets = sample_sets(written);
  // Make the second body end exactly at the end of its buffer.
  {
    std::vector<WrittenSet> probe(sets.begin(), sets.begin() + 11);
    write_part(probe, written, 512);
    std::uint64_t end_of_header = probe[10].offset + 29 + probe[10].header.size();
    sets[10].body = pattern(written - end_of_header, 77);
  }
  std::vector<std::uint8_t> part = write_part(sets, written, 512);
  ASSERT_EQ(sets[11].offset, 14u + 0) << "the data set after an exactly full buffer starts behind "
                                         "an empty continuation";
  MemoryPart source(part, 512);
  Pool pool = make_pool(GetParam());
  {
    Stream s = make_stream(source, pool.get());
    EXPECT_EQ(source.header_mode(), 0);
    for (std::size_t i = 0; i < sets.size(); ++i) {
      ERRREC* e = FDM_SkipDataSet(s.get());
      ASSERT_EQ(e, nullptr) << i << ": " << codes(e);
      std::vector<std::uint8_t> expected = sets[i].header;
      expected.insert(expected.end(), sets[i].body.begin(), sets[i].body.end());
      // Every other data set is read through the visitor.
      std::vector<std::uint8_t> got = read_rest(s.get(), &e, i % 2 == 1);
      EXPECT_TRUE(e == nullptr || (e->code == FDM_MEDIA_END_OF_DATA && !e->next)) << codes(e);
      EH_Delete(e);
      ASSERT_EQ(got, expected) << "data set " << i;
    }
    ERRREC* e = FDM_SkipDataSet(s.get());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(EH_Contains(e, FDM_ERR_END)) << codes(e);
    EH_Delete(e);
  }
  // Seeks in an order that goes back and forth; with and without header.
  ASSERT_EQ(source.OpenPart(2), nullptr);
  Stream s = make_stream(source, pool.get());
  std::size_t order[] = {4, 0, 11, 3, 3, 9, 1, 10, 6};
  for (std::size_t i : order) {
    for (int with_header = 0; with_header < 2; ++with_header) {
      ERRREC* e = FDM_SeekDataSet(s.get(), sets[i].block, sets[i].offset, with_header);
      ASSERT_EQ(e, nullptr) << i << ": " << codes(e);
      std::vector<std::uint8_t> expected =
          with_header ? std::vector<std::uint8_t>{} : sets[i].header;
      expected.insert(expected.end(), sets[i].body.begin(), sets[i].body.end());
      std::vector<std::uint8_t> got = read_rest(s.get(), &e);
      EH_Delete(e);
      ASSERT_EQ(got, expected) << "data set " << i << " header " << with_header;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, StreamGeometry, ::testing::Values(4096u, 1024u, 512u));

TEST(MediaDataStream, FillBytesAtTheEndOfABufferAreSkipped) {
  // Buffer 1: a data set, then field 0x808019 as fill; buffer 2: zero fill
  // after a second data set; buffer 3: a third data set.
  std::vector<WrittenSet> sets;
  for (int i = 0; i < 3; ++i) sets.push_back(WrittenSet{0, 0, test_header(3), pattern(100, i)});
  std::vector<std::uint8_t> one;
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<WrittenSet> single{sets[i]};
    std::vector<std::uint8_t> b = write_part(single, 1024, 512);
    b.resize(1024, 0);
    if (i == 0) {
      std::size_t used = 29 + sets[0].header.size() + 100;
      std::uint8_t* c = b.data() + used;
      std::size_t room = 1024 - used;
      std::vector<std::uint8_t> filler(room - 8, 0xEE);
      ASSERT_NE(SMDF_PutField(&c, &room, FDM_FILL_FIELD, filler.size(), filler.data()), 0u);
    }
    one.insert(one.end(), b.begin(), b.end());
  }
  MemoryPart source(one, 512);
  Pool pool = make_pool(1024);
  Stream s = make_stream(source, pool.get());
  for (std::size_t i = 0; i < 3; ++i) {
    ERRREC* e = FDM_SkipDataSet(s.get());
    ASSERT_EQ(e, nullptr) << i << ": " << codes(e);
    ASSERT_EQ(FDM_SeekDataSet(s.get(), i * 2, 0, 1), nullptr);
    std::vector<std::uint8_t> got = read_rest(s.get(), &e);
    EH_Delete(e);
    EXPECT_EQ(got, sets[i].body) << i;
  }
}

TEST(MediaDataStream, AFieldWhereASectionIsDueIsDamageNamingTheBlock) {
  std::vector<WrittenSet> sets{WrittenSet{0, 0, test_header(3), pattern(5000, 3)}};
  std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
  part[4096] = 0x41;  // the continuation header of the second buffer
  part[4097] = 0x00;
  MemoryPart source(part, 512);
  Pool pool = make_pool(4096);
  Stream s = make_stream(source, pool.get());
  ASSERT_EQ(FDM_SkipDataSet(s.get()), nullptr);
  ERRREC* e = nullptr;
  std::vector<std::uint8_t> got = read_rest(s.get(), &e);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, FDM_ERR_BAD_SECTION) << codes(e);
  EH_Delete(e);
  EXPECT_EQ(got.size(), 4096u - 29);
}

TEST(MediaDataStream, TheEndOfTheDataInsideADataSetReturnsTheBytesAndTheMediaCode) {
  std::vector<WrittenSet> sets{WrittenSet{0, 0, test_header(3), pattern(10000, 4)}};
  std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
  MemoryPart source(part, 512);
  source.EndAt(6000);
  Pool pool = make_pool(1024);
  Stream s = make_stream(source, pool.get());
  ASSERT_EQ(FDM_SkipDataSet(s.get()), nullptr);
  std::vector<std::uint8_t> all(20000);
  std::uint64_t got = 0;
  ERRREC* e = FDM_Read(s.get(), all.size(), all.data(), &got);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, FDM_MEDIA_END_OF_DATA) << codes(e);
  EH_Delete(e);
  // 6000 bytes of the part: two section headers are not data.
  EXPECT_EQ(got, 6000u - 29 - 14);
  std::vector<std::uint8_t> expected = sets[0].header;
  expected.insert(expected.end(), sets[0].body.begin(), sets[0].body.end());
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + static_cast<long>(got), expected.begin()));
}

ERRREC* refuse_fill(void* data) {
  ++*static_cast<int*>(data);
  return EH_New(0x170006, nullptr, "");
}

TEST(MediaDataStream, ReadAheadQueuesBuffersBeyondWhatIsWantedAndStopsOnTheCallback) {
  std::vector<WrittenSet> sets{WrittenSet{0, 0, test_header(3), pattern(40000, 5)}};
  std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
  MemoryPart source(part, 512);
  Pool pool = make_pool(4096, 6);
  {
    Stream s = make_stream(source, pool.get());
    ASSERT_EQ(FDM_SkipDataSet(s.get()), nullptr);
    // One byte wanted: the read-ahead asks for every free buffer (each of
    // 4096 bytes, well within the 100,000 bytes beyond the wanted count).
    std::uint8_t b;
    std::uint64_t got = 0;
    ASSERT_EQ(FDM_Read(s.get(), 1, &b, &got), nullptr);
    EXPECT_EQ(s->outstanding, 5u);
    EXPECT_LE(s->queuedBytes.load(), 5 * 4096);
    EXPECT_GE(s->queuedBytes.load(), 0);
  }
  EXPECT_EQ(source.fills(), 6);
  EXPECT_EQ(MX_FreeCount(pool.get()), 6u) << "the stream gives every buffer back";
  int calls = 0;
  ASSERT_EQ(source.OpenPart(2), nullptr);
  Stream s = make_stream(source, pool.get());
  ASSERT_EQ(FDM_SeekDataSet(s.get(), 0, 0, 0), nullptr);
  FDM_SetFillCallback(s.get(), refuse_fill, &calls);
  ERRREC* e = nullptr;
  read_rest(s.get(), &e);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 0x170006u);
  EH_Delete(e);
  EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

using qv::sms::testing::AgentHome;
using qv::sms::testing::fs_name_list;
using qv::sms::testing::Item;
using qv::sms::testing::read_file;
using qv::sms::testing::stream_of;

TEST(MediaDataStream, ADataSetIsCopiedIntoTheTargetServiceByteForByte) {
  AgentHome home;
  std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
  Item item;
  std::vector<std::uint8_t> data = pattern(70000, 8);
  item.data.assign(data.begin(), data.end());
  item.mtime = 1700000000;
  std::vector<WrittenSet> sets{WrittenSet{0, 0, test_header(40), pattern(300, 1)},
                               WrittenSet{0, 0, test_header(700), stream_of(item)},
                               WrittenSet{0, 0, test_header(2), pattern(10, 2)}};
  std::vector<std::uint8_t> part = write_part(sets, 8192, 512);
  MemoryPart source(part, 512);
  Pool pool = make_pool(2048);
  Stream s = make_stream(source, pool.get());
  ERRREC* e = FDM_SeekDataSet(s.get(), sets[1].block, sets[1].offset, 1);
  ASSERT_EQ(e, nullptr) << codes(e);
  std::vector<std::uint8_t> names = fs_name_list({"copied.bin"}, false);
  std::uint32_t handle = 0;
  ASSERT_EQ(
      tsa->OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(names.data()), 1, &handle),
      0);
  std::uint64_t written = 0;
  e = FDM_WriteDataSetData(s.get(), tsa.get(), handle, &written);
  ASSERT_EQ(e, nullptr) << codes(e);
  EXPECT_EQ(written, sets[1].body.size());
  EXPECT_EQ(s->dataSetsWritten, 1u);
  ASSERT_EQ(tsa->CloseDataSet(&handle), 0);
  EXPECT_EQ(read_file(home.path("copied.bin")), item.data);
  // The stream stands at the next data set: without a handle its bytes are
  // only counted.
  ASSERT_EQ(FDM_SkipDataSet(s.get()), nullptr);
  e = FDM_WriteDataSetData(s.get(), tsa.get(), 0, &written);
  ASSERT_EQ(e, nullptr) << codes(e);
  EXPECT_EQ(written, sets[2].header.size() + sets[2].body.size());
}

TEST(MediaDataStream, AWriteTheTargetRefusesIsTheErrorNamingTheCall) {
  AgentHome home;
  std::unique_ptr<qv::sms::FileTsa> tsa = home.agent();
  std::vector<WrittenSet> sets{WrittenSet{0, 0, test_header(4), pattern(500, 3)}};
  std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
  MemoryPart source(part, 512);
  Pool pool = make_pool(4096);
  Stream s = make_stream(source, pool.get());
  ASSERT_EQ(FDM_SeekDataSet(s.get(), 0, 0, 1), nullptr);
  std::uint64_t written = 0;
  ERRREC* e = FDM_WriteDataSetData(s.get(), tsa.get(), 12345, &written);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->family, EH_FAMILY_SMS);
  EXPECT_EQ(e->code, static_cast<std::uint32_t>(-0x20007));
  EXPECT_EQ(written, 0u);
  EH_Delete(e);
}

}  // namespace

// Headers whose sizes come from a damaged or hostile medium: a size near
// 2^64 in the opening field or in the length field is damage, read as such
// by the header read and by a seek that reads the header, never a copy of
// the medium's bytes beyond the header's own room.
TEST(MediaDataStream, AHeaderSizeNearTheTopOfItsRangeIsDamage) {
  const std::vector<std::uint8_t> sync{0x80, 0x03, 0x02, 0xA5, 0x5A};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> head;
  } cases[] = {
      {"opening field of size 2^64 - 1",
       {0x80, 0x03, 0x83, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"opening field of size 2^64 - 16",
       {0x80, 0x03, 0x83, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"opening field of size 2^32 + 40", {0x80, 0x03, 0x83, 40, 0, 0, 0, 1, 0, 0, 0}},
      {"length field of size 2^64 - 2",
       {0x01, 0x83, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"length value 2^64 - 1", {0x01, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> header = c.head;
    if (c.head[0] == 0x01) header.insert(header.begin(), sync.begin(), sync.end());
    std::vector<WrittenSet> sets{WrittenSet{0, 0, header, pattern(3000, 5)}};
    std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
    MemoryPart source(part, 512);
    Pool pool = make_pool(1024);
    {
      Stream s = make_stream(source, pool.get(), 1);
      ASSERT_EQ(FDM_SkipDataSet(s.get()), nullptr) << c.what;
      std::vector<std::uint8_t> read;
      ERRREC* e = qv::fdm_read_header(s.get(), &read);
      ASSERT_NE(e, nullptr) << c.what;
      EXPECT_TRUE(e->code == FDM_ERR_BAD_SECTION || e->code == FDM_ERR_HEADER)
          << c.what << ": " << codes(e);
      EH_Delete(e);
    }
    ASSERT_EQ(source.OpenPart(2), nullptr);
    Stream s = make_stream(source, pool.get(), 1);
    ERRREC* e = FDM_SeekDataSet(s.get(), sets[0].block, sets[0].offset, 1);
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_TRUE(e->code == FDM_ERR_BAD_SECTION || e->code == FDM_ERR_HEADER)
        << c.what << ": " << codes(e);
    EH_Delete(e);
  }
}

// The tape file's layout: every record's data on pages of its own, the
// records' entries in index pages, records of any length, filemarks, the
// end of data, a tape of the earlier layout, and a writer killed in the
// middle of a record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "emulators/scsi/tape_medium.h"
#include "platform/testing/scoped_home.h"

namespace qv::emul {
namespace {

// The bytes of the n-th block: a pattern that differs in every block.
std::vector<std::uint8_t> block_bytes(std::size_t n, std::uint32_t length) {
  std::vector<std::uint8_t> b(length);
  for (std::uint32_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + n * 131 + 1);
  return b;
}

std::uint64_t file_size(const std::string& path) {
  std::error_code ec;
  return std::filesystem::file_size(path, ec);
}

// 0 for a filemark, else the data length + 1.
using Shape = std::vector<std::uint32_t>;

void write_shape(TapeMedium& m, const Shape& shape) {
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) {
      ASSERT_TRUE(m.append_filemark());
    } else {
      const auto b = block_bytes(i, shape[i] - 1);
      ASSERT_TRUE(m.append_block(b.data(), shape[i] - 1));
    }
  }
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Every record is where the shape says, with its bytes: in version 2 each
// data block on pages of its own after the data before it, its entry in an
// index page (511 to a page); the file ends with the last record.
void expect_shape(TapeMedium& m, const Shape& shape, std::size_t count) {
  ASSERT_EQ(m.object_count(), count);
  std::uint64_t used = 0, end = TapeMedium::kHeaderSize;
  const auto bytes = file_bytes(m.path());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& r = m.record(i);
    SCOPED_TRACE(i);
    if (shape[i] == 0) {
      EXPECT_EQ(r.kind, TapeMedium::Kind::kFilemark);
      EXPECT_EQ(r.length, 0u);
    } else {
      const std::uint32_t length = shape[i] - 1;
      EXPECT_EQ(r.kind, TapeMedium::Kind::kData);
      ASSERT_EQ(r.length, length);
      std::vector<std::uint8_t> got(length + 1, 0xEE);
      ASSERT_TRUE(m.read_block(i, got.data(), length + 1));  // never more than the block
      EXPECT_EQ(got.back(), 0xEE);
      got.pop_back();
      EXPECT_EQ(got, block_bytes(i, length));
    }
    if (m.version() >= 2) {
      const std::uint64_t page = TapeMedium::kPage;
      if (i % TapeMedium::kEntriesPerIndex == 0) {
        // A new index page after the data before it.
        const std::uint64_t at = (end + page - 1) / page * page;
        ASSERT_GE(bytes.size(), at + page);
        EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 8), "QVTAPEIX");
        end = at + page;
      }
      ASSERT_EQ(r.offset % page, 8 + 8 * (i % TapeMedium::kEntriesPerIndex));
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + r.offset, bytes.begin() + r.offset + 8),
                (std::vector<std::uint8_t>{static_cast<std::uint8_t>(r.kind), 0, 0, 0,
                                           static_cast<std::uint8_t>(r.length),
                                           static_cast<std::uint8_t>(r.length >> 8),
                                           static_cast<std::uint8_t>(r.length >> 16), 0}));
      if (r.length) {
        EXPECT_EQ(r.data % page, 0u);
        EXPECT_EQ(r.data, (end + page - 1) / page * page);
      } else {
        EXPECT_EQ(r.data, end);
      }
    } else {
      EXPECT_EQ(r.offset, end);
      EXPECT_EQ(r.data, end + 8);
    }
    end = r.data + r.length;
    used += TapeMedium::footprint(r.length);
  }
  EXPECT_EQ(m.used_bytes(), used);
  EXPECT_EQ(bytes.size(), end);
  if (m.version() >= 2 && count % TapeMedium::kEntriesPerIndex) {
    // The unused entries of the last index page are zero.
    const std::uint64_t last = m.record(count - 1).offset + 8;
    const std::uint64_t page_end = last - last % TapeMedium::kPage + TapeMedium::kPage;
    EXPECT_EQ(std::count(bytes.begin() + last, bytes.begin() + page_end, 0), page_end - last);
  }
}

TEST(TapeMediumLayout, RecordsOfAnyLengthStartTheirDataOnAPage) {
  // Lengths around a page and a record's usual sizes; filemarks between,
  // first and last; an empty block.
  const Shape shape = {0,        1 + 1,     1 + 4095,  1 + 4096,  0,        0, 1 + 4097,   1 + 0,
                       1 + 4088, 1 + 65536, 1 + 65543, 1 + 65544, 1 + 8184, 0, 1 + 100000, 0};
  qv::testing::ScopedHome home;
  const std::string path = home.sub("t.qvtape");
  {
    std::string err;
    auto m = TapeMedium::create(path, TapeMediumOptions{}, &err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(m->version(), 2u);
    write_shape(*m, shape);
    expect_shape(*m, shape, shape.size());
  }
  std::string err;
  auto m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  expect_shape(*m, shape, shape.size());
  EXPECT_FALSE(m->read_block(shape.size(), nullptr, 0));  // past the end of data

  // Writing in the middle drops what followed; the new records line up.
  ASSERT_TRUE(m->truncate(9));
  expect_shape(*m, shape, 9);
  Shape rewritten(shape.begin(), shape.begin() + 9);
  rewritten.push_back(1 + 777);
  rewritten.push_back(0);
  const auto b = block_bytes(9, 777);
  ASSERT_TRUE(m->append_block(b.data(), 777));
  ASSERT_TRUE(m->append_filemark());
  expect_shape(*m, rewritten, rewritten.size());
  m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  expect_shape(*m, rewritten, rewritten.size());
  ASSERT_TRUE(m->truncate(0));
  EXPECT_EQ(m->object_count(), 0u);
  EXPECT_EQ(m->used_bytes(), 0u);
  EXPECT_EQ(file_size(path), TapeMedium::kHeaderSize);
}

TEST(TapeMediumLayout, ManyRecordsFillSeveralIndexPages) {
  // 1100 records: the third index page holds the last 78; data blocks,
  // empty blocks and filemarks mixed, a group ending in a filemark.
  Shape shape;
  for (std::size_t i = 0; i < 1100; ++i)
    shape.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 + static_cast<std::uint32_t>(i) : 1);
  qv::testing::ScopedHome home;
  const std::string path = home.sub("t.qvtape");
  {
    std::string err;
    auto m = TapeMedium::create(path, TapeMediumOptions{}, &err);
    ASSERT_TRUE(m) << err;
    write_shape(*m, shape);
  }
  std::string err;
  auto m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  expect_shape(*m, shape, shape.size());
  // Erasing back into the second page, then back to its first entry.
  ASSERT_TRUE(m->truncate(600));
  expect_shape(*m, shape, 600);
  ASSERT_TRUE(m->truncate(511));
  m.reset();
  {
    // A full first page; a second one cut short as it was written.
    const std::uint64_t size = file_size(path);
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>((size + 4095) / 4096 * 4096));
    f.write("QVTAPEIX", 8);
  }
  m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  expect_shape(*m, shape, 511);
  Shape again(shape.begin(), shape.begin() + 511);
  again.push_back(1 + 9000);
  const auto b = block_bytes(511, 9000);
  ASSERT_TRUE(m->append_block(b.data(), 9000));
  expect_shape(*m, again, again.size());
}

TEST(TapeMediumLayout, WhatFollowsTheLastWholeRecordIsDropped) {
  // What a kill or crash may leave after two whole records (a block of
  // 5000 bytes, its entry at 4104 and its data from 8192, and a filemark,
  // its entry at 4112); the next entry would go to 4120, its data to 16384.
  struct Tail {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
    const char* refused;  // the reason, or null when the tape opens
  };
  const std::vector<std::uint8_t> entry16 = {1, 0, 0, 0, 16, 0, 0, 0};
  const std::vector<Tail> tails = {
      {"data whose entry was not written", {{16384, std::vector<std::uint8_t>(100, 7)}}, nullptr},
      {"an entry without its data", {{4120, entry16}}, nullptr},
      {"an entry whose data is cut short", {{4120, entry16}, {16384, {9, 9, 9}}}, nullptr},
      {"entries after an unused one", {{4128, entry16}, {4136, {2, 0, 0, 0, 0, 0, 0, 0}}}, nullptr},
      {"stray bytes far past the end", {{4096 * 511, {'Q', 'V', 'T'}}}, nullptr},
      {"an entry of no kind", {{4120, {7, 0, 0, 0, 1, 0, 0, 0}}}, "damaged record"},
      {"an entry with reserved bytes set", {{4120, {1, 0, 1, 0, 1, 0, 0, 0}}}, "damaged record"},
      {"a filemark with data", {{4120, {2, 0, 0, 0, 1, 0, 0, 0}}}, "damaged record"},
      {"an index page without its marker", {{4096, {'X'}}}, "damaged index"},
  };
  for (const Tail& t : tails) {
    SCOPED_TRACE(t.what);
    qv::testing::ScopedHome home;
    const std::string path = home.sub("t.qvtape");
    const Shape shape = {1 + 5000, 0};
    {
      std::string err;
      auto m = TapeMedium::create(path, TapeMediumOptions{}, &err);
      ASSERT_TRUE(m) << err;
      write_shape(*m, shape);
    }
    ASSERT_EQ(file_size(path), 8192u + 5000);
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      for (const auto& [at, bytes] : t.writes) {
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      }
    }
    std::string err;
    auto m = TapeMedium::open(path, &err);
    if (t.refused) {
      EXPECT_FALSE(m);
      EXPECT_NE(err.find(t.refused), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(m) << err;
    expect_shape(*m, shape, shape.size());
    const auto b = block_bytes(2, 10);
    ASSERT_TRUE(m->append_block(b.data(), 10));
    ASSERT_TRUE(m->append_filemark());
    m = TapeMedium::open(path, &err);
    ASSERT_TRUE(m) << err;
    expect_shape(*m, {1 + 5000, 0, 1 + 10, 0}, 4);
  }
}

TEST(TapeMediumLayout, TapesOfTheGapFreeLayoutAreReadAndWrittenAsTheyAre) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("old.qvtape");
  // Version 1: a block of 3 bytes and a filemark right behind the header.
  std::vector<std::uint8_t> bytes(64, 0);
  std::memcpy(bytes.data(), "QVTAPE01", 8);
  bytes[8] = 1;
  bytes[16 + 2] = 1;  // capacity 0x10000
  for (std::uint8_t b : {1, 0, 0, 0, 3, 0, 0, 0, 1, 8, 15, 2, 0, 0, 0, 0, 0, 0, 0})
    bytes.push_back(b);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::string err;
  auto m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->version(), 1u);
  EXPECT_EQ(m->options().capacity, 0x10000u);
  ASSERT_EQ(m->object_count(), 2u);
  expect_shape(*m, {1 + 3, 0}, 2);  // the block's bytes are block_bytes(0, 3)
  EXPECT_EQ(m->used_bytes(), 19u);
  // Appending keeps the tape's own layout, and so does erasing.
  const auto b = block_bytes(2, 5);
  ASSERT_TRUE(m->append_block(b.data(), 5));
  EXPECT_EQ(m->record(2).offset, 83u);
  expect_shape(*m, {1 + 3, 0, 1 + 5}, 3);
  ASSERT_TRUE(m->truncate(1));
  EXPECT_EQ(file_size(path), 75u);
  ASSERT_TRUE(m->append_filemark());
  ASSERT_TRUE(m->append_block(b.data(), 5));
  expect_shape(*m, {1 + 3, 0, 1 + 5}, 3);
  ASSERT_TRUE(m->set_write_protected(true));
  m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->version(), 1u);
  EXPECT_TRUE(m->options().write_protected);
  ASSERT_EQ(m->object_count(), 3u);
  std::vector<std::uint8_t> five(5);
  ASSERT_TRUE(m->read_block(2, five.data(), 5));
  EXPECT_EQ(five, b);
  // A version this code does not know, or a layout mark it does not, is refused.
  for (const auto& [at, value] : {std::pair{8, 3}, std::pair{8, 0}}) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.put(static_cast<char>(value));
    f.close();
    EXPECT_FALSE(TapeMedium::open(path, &err));
    EXPECT_NE(err.find("unknown tape file version"), std::string::npos) << err;
  }
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(8);
    f.put(2);  // version 2 without its alignment mark
  }
  EXPECT_FALSE(TapeMedium::open(path, &err));
  EXPECT_NE(err.find("unknown tape file layout"), std::string::npos) << err;
}

TEST(TapeMediumLayout, AWriterKilledInTheMiddleOfARecordLeavesWholeRecords) {
  qv::testing::ScopedHome home;
  const std::string path = home.sub("t.qvtape");
  {
    std::string err;
    TapeMediumOptions o;
    o.capacity = 1ull << 40;
    ASSERT_TRUE(TapeMedium::create(path, o, &err)) << err;
  }
  // Records of about a MiB, none a whole number of pages, written until
  // killed: a kill in the middle of one's write leaves a part of it.
  auto length_of = [](std::size_t n) { return static_cast<std::uint32_t>((1 << 20) + n * 37 + 1); };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto m = TapeMedium::open(path, nullptr);
    if (!m) ::_exit(2);
    for (std::size_t n = 0;; ++n) {
      if (n % 5 == 4) {
        if (!m->append_filemark()) ::_exit(3);
        continue;
      }
      const auto b = block_bytes(n, length_of(n));
      if (!m->append_block(b.data(), length_of(n))) ::_exit(3);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (file_size(path) < (24u << 20) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
  std::string err;
  auto m = TapeMedium::open(path, &err);
  ASSERT_TRUE(m) << err;
  ASSERT_GE(m->object_count(), 20u);
  Shape shape;
  for (std::size_t n = 0; n < m->object_count(); ++n)
    shape.push_back(n % 5 == 4 ? 0 : length_of(n) + 1);
  expect_shape(*m, shape, shape.size());
}

}  // namespace
}  // namespace qv::emul

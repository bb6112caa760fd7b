// The tape file's layout: every record's data on a page of the file, the
// records of any length, filemarks, the end of data, a tape of the earlier
// gap-free layout, and a writer killed in the middle of a record.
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

// Every record is where the shape says, with its bytes, and the file ends
// with the last record's data.
void expect_shape(TapeMedium& m, const Shape& shape, std::size_t count) {
  ASSERT_EQ(m.object_count(), count);
  std::uint64_t used = 0, end = TapeMedium::kHeaderSize;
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
      EXPECT_EQ(m.data_offset(i) % TapeMedium::kDataAlignment, 0u);
    } else {
      EXPECT_EQ(r.offset, end);
    }
    EXPECT_GE(r.offset, end);
    end = m.data_offset(i) + r.length;
    used += TapeMedium::footprint(r.length);
  }
  EXPECT_EQ(m.used_bytes(), used);
  EXPECT_EQ(file_size(m.path()), end);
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

TEST(TapeMediumLayout, ACutShortEndIsDroppedAndTheFileCutBack) {
  // What a kill may leave after two whole records (a block of 5000 bytes
  // ending at 12192, a filemark whose header ends the next page).
  struct Tail {
    const char* what;
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
    bool refused;
  };
  const std::uint64_t next = 4 * 4096 - 8;
  const std::vector<Tail> tails = {
      {"nothing after the hole", next - 100, {}, false},
      {"part of a header", next, {1, 0, 0}, false},
      {"a header without its data", next, {1, 0, 0, 0, 0x10, 0, 0, 0}, false},
      {"a header and part of its data", next, {1, 0, 0, 0, 0x10, 0, 0, 0, 9, 9, 9}, false},
      {"a header in the wrong place",
       next - 8,
       {1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9},
       true},
      {"a header of no kind", next, {7, 0, 0, 0, 1, 0, 0, 0, 9}, true},
      {"a header with reserved bytes set", next, {1, 0, 1, 0, 1, 0, 0, 0, 9}, true},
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
    ASSERT_EQ(file_size(path), 3u * 4096);
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(t.at));
      if (t.bytes.empty()) f.put(0);
      f.write(reinterpret_cast<const char*>(t.bytes.data()),
              static_cast<std::streamsize>(t.bytes.size()));
    }
    std::string err;
    auto m = TapeMedium::open(path, &err);
    if (t.refused) {
      EXPECT_FALSE(m);
      EXPECT_NE(err.find("damaged record"), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(m) << err;
    expect_shape(*m, shape, shape.size());
    const auto b = block_bytes(2, 10);
    ASSERT_TRUE(m->append_block(b.data(), 10));
    expect_shape(*m, {1 + 5000, 0, 1 + 10}, 3);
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
  for (std::uint8_t b : {1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 2, 0, 0, 0, 0, 0, 0, 0})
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
  EXPECT_EQ(m->record(0).offset, 64u);
  EXPECT_EQ(m->record(1).offset, 75u);
  EXPECT_EQ(m->used_bytes(), 19u);
  std::uint8_t got[3] = {};
  ASSERT_TRUE(m->read_block(0, got, 3));
  EXPECT_EQ(got[2], 3);
  // Appending keeps the tape's own layout.
  const auto b = block_bytes(2, 5);
  ASSERT_TRUE(m->append_block(b.data(), 5));
  EXPECT_EQ(m->record(2).offset, 83u);
  EXPECT_EQ(file_size(path), 83u + 8 + 5);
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

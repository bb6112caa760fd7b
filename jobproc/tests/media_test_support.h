// Test doubles of the media side: a session part held in memory, read as
// the media driver would (with fills counted and an end that can be put
// anywhere), and a sink that keeps what a write stream hands over.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "jobproc/media_data_stream.h"
#include "jobproc/media_write_stream.h"

namespace qv::testing {

class MemoryPart : public qv::MediaDataSource {
 public:
  MemoryPart(std::vector<std::uint8_t> bytes, std::uint32_t block_size)
      : bytes_(std::move(bytes)), block_size_(block_size), end_at_(bytes_.size()) {}
  std::uint32_t BlockSize() const override { return block_size_; }
  ERRREC* SetReadMode(int header_mode) override {
    header_mode_ = header_mode;
    return nullptr;
  }
  ERRREC* OpenPart(int) override {
    pos_ = 0;
    end_ = false;
    return nullptr;
  }
  ERRREC* Fill(MX_BUFFER* buffer) override;
  bool AtEnd() const override { return end_.load(); }
  ERRREC* Position(std::uint64_t block) override {
    pos_ = block * block_size_;
    end_ = false;
    ++positions_;
    return nullptr;
  }
  // The part ends here (the medium's end of data inside the bytes).
  void EndAt(std::size_t n) { end_at_ = n; }
  int fills() const { return fills_.load(); }
  int positions() const { return positions_; }
  int header_mode() const { return header_mode_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t block_size_;
  std::size_t end_at_;
  std::uint64_t pos_ = 0;
  std::atomic<bool> end_{false};
  std::atomic<int> fills_{0};
  int positions_ = 0;
  int header_mode_ = -1;
};

class MemorySink : public qv::MediaDataSink {
 public:
  explicit MemorySink(std::uint32_t block_size) : block_size_(block_size) {}
  std::uint32_t BlockSize() const override { return block_size_; }
  ERRREC* WriteBuffer(const std::uint8_t* data, std::uint64_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    writes.push_back(count);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> writes;

 private:
  std::uint32_t block_size_;
};

// A data set as the tests write it: a header opened by field 0x8003 with
// its length field 1 and a few fields, then the body.
std::vector<std::uint8_t> test_header(std::size_t padding);
struct WrittenSet {
  std::uint64_t block = 0;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> body;
};
// Writes the sets through a framed write stream with buffers of
// buffer_size; fills in their addresses.
std::vector<std::uint8_t> write_part(std::vector<WrittenSet>& sets, std::uint32_t buffer_size,
                                     std::uint32_t block_size);
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed);
// The text of a chain's codes, for failure messages.
std::string codes(const ERRREC* chain);

}  // namespace qv::testing

// Test support: a fresh engine (3 buffers, 132 files, 4 sectors), a
// temporary QUORVANDEL_HOME and change-counter segments of its own per test
// case (so that no other test's sweep or checks see them, nor this one's
// theirs), and helpers to look at file bytes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "database/isam/isam_format.h"
#include "database/isam/isam_internal.h"
#include "platform/byte_codec.h"
#include "platform/testing/scoped_home.h"

class IsamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int cases = 0;
    // Not the programs' "qv-isam-", and no other test's prefix begins with
    // this one: the pid and the count end at a dash.
    outer_prefix_ = qv::isam::detail::set_segment_prefix("qv-isamtest-" + std::to_string(getpid()) +
                                                         "-" + std::to_string(++cases) + "-");
    ASSERT_EQ(CT_Init(3, 132, 4), 0);
  }
  void TearDown() override {
    CT_CloseAll();
    CT_Free();
    // What the case's killed children left.
    qv::isam::detail::remove_unused_segments();
    qv::isam::detail::set_segment_prefix(outer_prefix_);
  }
  std::string path(const std::string& name) const { return home_.sub(name); }
  std::vector<std::uint8_t> bytes(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void poke(const std::string& name, std::size_t off, const std::vector<std::uint8_t>& b) {
    std::fstream io(path(name), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(off));
    io.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  qv::testing::ScopedHome home_;
  std::string outer_prefix_;
};

// Mode of a table that this process writes: read-write, deny write, permanent.
inline constexpr int kWriteMode = 0x102;
inline constexpr int kVarWriteMode = 0x106;

inline std::vector<std::uint8_t> be_key(std::uint32_t v, int k) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(k), 0);
  for (int i = k - 1; i >= 0 && v; --i, v >>= 8) key[static_cast<std::size_t>(i)] = v & 0xFF;
  return key;
}

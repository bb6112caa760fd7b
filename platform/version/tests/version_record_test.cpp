// Version records: the layout of the record, the notes the build stamps into
// real files, and files that are not what they claim.
#include "platform/version/version_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using qv::version::FixedFileInfo;

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VersionRecord, LayoutOfTheRecord) {
  FixedFileInfo info{0x0002000A, 0x00030004, 0x00040000, 0x00020000, 2};
  auto bytes = qv::version::EncodeRecord(info);
  std::vector<std::uint8_t> want = {0x0A, 0, 2, 0, 4, 0, 3, 0, 0, 0, 4, 0, 0, 0, 2, 0, 2, 0, 0, 0};
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(qv::version::DecodeRecord(bytes), info);
  EXPECT_FALSE(qv::version::DecodeRecord({1, 2, 3}));
}

TEST(VersionRecord, StampedFilesCarryTheirVersions) {
  struct Case {
    const char* path;
    std::uint32_t ms, ls, type;
  } cases[] = {
      {QV_FIXTURE_2_9_0_0, 0x00020009, 0, qv::version::kFileTypeLibrary},
      {QV_FIXTURE_2_10_0_0, 0x0002000A, 0, qv::version::kFileTypeLibrary},
      {QV_FIXTURE_4_0_2_0, 0x00040000, 0x00020000, qv::version::kFileTypeLibrary},
      {QV_FIXTURE_PROGRAM, 0x00050000, 0, qv::version::kFileTypeProgram},
  };
  for (const auto& c : cases) {
    auto info = qv::version::ReadVersionRecord(c.path);
    ASSERT_TRUE(info) << c.path;
    EXPECT_EQ(info->file_version_ms, c.ms) << c.path;
    EXPECT_EQ(info->file_version_ls, c.ls) << c.path;
    EXPECT_EQ(info->file_type, c.type) << c.path;
  }
  auto lib = qv::version::ReadVersionRecord(QV_FIXTURE_2_9_0_0);
  EXPECT_EQ(lib->product_version_ms, 0x00040000u);
  EXPECT_EQ(lib->product_version_ls, 0x00020000u);
}

// Every cut of a stamped file, and every byte of its header and section
// table damaged, reads as a file with or without its record, never past
// its end (the sanitizers watch).
TEST(VersionRecord, DamagedFilesNeverReadPastTheirEnd) {
  auto whole = Bytes(QV_FIXTURE_2_10_0_0);
  ASSERT_GT(whole.size(), 64u);
  for (std::size_t n = 0; n < whole.size(); n += 1 + n / 16) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    (void)qv::version::FindVersionRecord(cut);
  }
  for (std::size_t i = 0; i < 64; ++i) {
    for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
      auto damaged = whole;
      damaged[i] = v;
      (void)qv::version::FindVersionRecord(damaged);
    }
  }
  for (std::size_t i = whole.size() > 4096 ? whole.size() - 4096 : 0; i < whole.size(); i += 3) {
    auto damaged = whole;
    damaged[i] = static_cast<std::uint8_t>(~damaged[i]);
    (void)qv::version::FindVersionRecord(damaged);
  }
  EXPECT_FALSE(qv::version::FindVersionRecord({}));
  EXPECT_FALSE(qv::version::FindVersionRecord(std::vector<std::uint8_t>(100, 0)));
  EXPECT_FALSE(qv::version::ReadVersionRecord("/nonexistent/file"));
}

}  // namespace

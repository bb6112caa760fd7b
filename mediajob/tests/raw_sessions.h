// Test support: raw sessions of top-level files as the media job's verify
// reads them (mediajob/session_directory.h gives the directory entries).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "mediajob/media_verify.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"

namespace qv::mediajob::testing {

struct File {
  std::string name;
  std::string data;
};

// A raw session of top-level files: the 500-byte lead (by default only in
// a session named "S0"; lead 1 gives it, 0 leaves it out), then one record per
// file (header of the entry's size, the parent path and 4 bytes, then the
// data); the level-stack directory with each file's CRC. Without
// checksums the data part keeps no CRC (it is then read by blocks).
inline void write_raw_session(MEDIA_VOLUME* m, const char* name, const std::vector<File>& files,
                              int flip_file = -1, int lead = -1, int items = -1,
                              bool checksums = true) {
  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(MD_CreateRawSession(m, name, &s), nullptr);
  MD_SetSessionMode(s, 1);
  const bool first = lead < 0 ? std::string(name) == "S0" : lead != 0;
  std::vector<std::uint8_t> part2(first ? VQUT_RAW_LEAD : 0, 0);
  std::vector<std::uint8_t> directory;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    std::vector<std::uint8_t> e(24, 0);
    e[0] = 23;
    e[1] = i + 1 == files.size() ? FSD_LAST : 0;
    e[12] = 1;
    e[13] = FSD_EXT_BLOCK;
    e[17] = 1;
    qv::put_le32(e.data() + 20, FDM_Crc32(f.data.size(), FDM_CRC_START, f.data.data()));
    e.push_back(static_cast<std::uint8_t>(f.name.size()));
    e.insert(e.end(), f.name.begin(), f.name.end());
    const std::uint32_t header = static_cast<std::uint32_t>(e.size()) + 1 + 4;
    qv::put_le32(e.data() + 8, header + static_cast<std::uint32_t>(f.data.size()));
    directory.insert(directory.end(), e.begin(), e.end());
    part2.insert(part2.end(), header, 0xEE);
    std::string data = f.data;
    if (static_cast<int>(i) == flip_file) data[data.size() / 2] ^= 0x10;
    part2.insert(part2.end(), data.begin(), data.end());
  }
  ASSERT_EQ(MD_WriteBuffer(s, part2.data(), part2.size()), nullptr);
  ASSERT_EQ(MD_OpenSessionPart(s, 1), nullptr);
  ASSERT_EQ(MD_WriteBuffer(s, directory.data(), directory.size()), nullptr);
  MD_SetHeaderValue(s, 16, 1);
  MD_SetHeaderValue(s, 17, static_cast<std::uint32_t>(items < 0 ? files.size() : items));
  if (!checksums) MD_SetHeaderValue(s, 15, 0, 2);
  ASSERT_EQ(MD_CloseSession(s), nullptr);
  MD_ReleaseSession(s);
}

}  // namespace qv::mediajob::testing

/*
 * Sets up what tests of the file-system agent need: a logged-in FileTsa over a temporary home,
 * packed name lists and data-set streams. The AgentHome constructor makes the directories before
 * config() names one of them as the root of HOME, and agent() builds on config(); a failed hash,
 * login or resource query there aborts the process. A test describes a file or directory as an
 * Item, packs it with stream_of() and hands the bytes to restore(), which keeps the codes of open,
 * write and close apart.
 */
#include "platform/sms/tests/tsa_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace qv::sms::testing {

AgentHome::AgentHome() {
  root_ = home_.sub("root");
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(outside());
}

TsaConfig AgentHome::config() const {
  TsaConfig c;
  c.tsa_name = "TESTHOST.QVTSA";
  c.target_service = "TESTHOST";
  c.resources.push_back({"HOME", root_});
  std::string hash;
  if (hash_secret(kSecret, &hash, true) != 0) std::abort();
  c.users.push_back({kUser, hash});
  return c;
}

std::unique_ptr<FileTsa> AgentHome::agent() const {
  auto tsa = std::make_unique<FileTsa>(config());
  auto pw = password_block(kSecret);
  if (tsa->ConnectToTargetService("TESTHOST", kUser, pw.data()) != 0) std::abort();
  std::uint16_t bs;
  std::uint32_t w[8];
  if (tsa->GetTargetResourceInfo("HOME", &bs, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6],
                                 &w[7]) != 0)
    std::abort();
  return tsa;
}

std::vector<std::uint8_t> password_block(const std::string& secret) {
  // Two length bytes, the text and a closing zero: the 11 characters of kSecret give 14 bytes.
  std::vector<std::uint8_t> b(secret.size() + 3, 0);
  qv::put_le16(b.data(), static_cast<std::uint16_t>(secret.size()));
  std::memcpy(b.data() + 2, secret.data(), secret.size());
  return b;
}

std::vector<std::uint8_t> raw_name_list(std::uint32_t type, const std::string& text) {
  // For the text "abc" the block has 21 bytes: 21 at offset 0, 19 at offset 2, the type at 6, the
  // text's length 3 at 15, the text from 17 and a zero at 20.
  std::vector<std::uint8_t> l(6 + 9 + 2 + text.size() + 1, 0);
  qv::put_le16(l.data(), static_cast<std::uint16_t>(l.size()));
  qv::put_le16(l.data() + 2, static_cast<std::uint16_t>(l.size() - 2));
  l[4] = 1;
  qv::put_le32(l.data() + 6, type);
  qv::put_le16(l.data() + 15, static_cast<std::uint16_t>(text.size()));
  std::memcpy(l.data() + 17, text.data(), text.size());
  return l;
}

std::vector<std::uint8_t> fs_name_list(const std::vector<std::string>& components, bool dir) {
  std::uint8_t* l = build_fs_name_list("HOME", components, dir);
  // The block's first 16-bit word is its whole size, which bounds the copy made before the block
  // is freed.
  std::vector<std::uint8_t> v(l, l + qv::get_le16(l));
  std::free(l);
  return v;
}

std::vector<std::uint8_t> stream_of(const Item& item) {
  // The 256 bytes beyond data and name are room for tags and small fields; the unused rest is cut
  // off at the end.
  std::vector<std::uint8_t> out(item.data.size() + item.name.size() + 256);
  std::uint8_t* cur = out.data();
  std::size_t room = out.size();
  SMDF_PutSyncField(&cur, &room, item.directory ? 0x0C : 0x0A);
  SMDF_PutField(&cur, &room, item.directory ? 0x0C : 0x0A, 0, nullptr);
  SMDF_PutSyncField(&cur, &room, 0x10);
  if (item.directory) {
    std::uint8_t one = 1;
    SMDF_PutField(&cur, &room, 0x50, 1, &one);
  }
  if (!item.name.empty()) {
    SMDF_PutUInt32Field(&cur, &room, 17, kFsNameSpace);
    SMDF_PutField(&cur, &room, 18, item.name.size(), item.name.data());
  }
  SMDF_PutField(&cur, &room, 0x10, 0, nullptr);
  SMDF_PutSyncField(&cur, &room, 0x13);
  if (item.mtime) {
    time_t t = static_cast<time_t>(item.mtime);
    struct tm tm;
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and the DOS year from 1980, hence the 80; seconds are kept in steps
    // of two. Local time 2024-03-15 10:30:45 packs 44, 3, 15, 10, 30 and 22 into 0x586F53D6, which
    // reads back as 44 seconds.
    std::uint32_t dos = (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) |
                        (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
                        (static_cast<std::uint32_t>(tm.tm_mday) << 16) |
                        (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                        (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                        static_cast<std::uint32_t>(tm.tm_sec / 2);
    SMDF_PutUInt32Field(&cur, &room, 0x62, dos);
    if (!item.dos_only) {
      struct tm u;
      gmtime_r(&t, &u);
      std::uint8_t e[16] = {};
      qv::put_le16(e, 0x1000);  // local time, zone 0 (UTC)
      qv::put_le16(e + 2, static_cast<std::uint16_t>(u.tm_year + 1900));
      e[4] = static_cast<std::uint8_t>(u.tm_mon + 1);
      e[5] = static_cast<std::uint8_t>(u.tm_mday);
      e[6] = static_cast<std::uint8_t>(u.tm_hour);
      e[7] = static_cast<std::uint8_t>(u.tm_min);
      e[8] = static_cast<std::uint8_t>(u.tm_sec);
      SMDF_PutField(&cur, &room, 0x64, 16, e);
    }
  }
  std::uint8_t attr = item.read_only ? 1 : 0;
  SMDF_PutField(&cur, &room, 41, 0, &attr);
  SMDF_PutField(&cur, &room, 0x13, 0, nullptr);
  // A directory never gets a data field, even with item.data set; an empty file gets one of length
  // 0.
  if (!item.directory) SMDF_PutField(&cur, &room, kFsDataField, item.data.size(), item.data.data());
  out.resize(static_cast<std::size_t>(cur - out.data()));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data, std::int64_t mtime) {
  {
    // The inner block closes the stream before the time is set; a flush after that would replace
    // mtime with the current time.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  if (mtime) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(mtime);
    t[0].tv_nsec = t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
}

std::int64_t mtime_of(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, matching the no-follow flag in write_file().
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".qvtsa-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// Sends the stream in pieces of step bytes, the last one shorter: 20 bytes at step 7 go as 7, 7
// and 6. The first failed write ends the loop, but the set is still closed. step must not be 0, or
// the position would not advance.
Outcome restore(Tsa& tsa, const std::vector<std::uint8_t>* names, std::uint32_t mode,
                const std::vector<std::uint8_t>& stream, std::size_t step, std::uint32_t parent) {
  Outcome o;
  std::uint32_t h = 0;
  o.open = tsa.OpenDataSetForRestore(parent, names ? names->data() : nullptr, mode, &h);
  // Without an open set there is nothing to write or close, so those two codes stay 0.
  if (o.open) return o;
  for (std::size_t pos = 0; pos < stream.size() && o.write == 0; pos += step) {
    std::size_t n = std::min(step, stream.size() - pos);
    o.write = tsa.WriteDataSet(h, static_cast<std::uint32_t>(n), stream.data() + pos);
  }
  o.close = tsa.CloseDataSet(&h);
  return o;
}

}  // namespace qv::sms::testing

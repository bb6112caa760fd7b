// Fuzz target over the media data stream and the data part reader: the
// input is a session part as a medium holds it (block size 512). Its first
// byte chooses the stream's buffer size and how the part is read: data set
// after data set with its header and its bytes, by seeks to places the
// input names, or through the session index's header reader. Nothing read
// from the part may crash, hang or read outside what arrived.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/data_set_header.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/session_index.h"
#include "jobproc/tests/media_test_support.h"
#include "platform/byte_codec.h"
#include "platform/testing/fuzz_seeds.h"

namespace {

using qv::testing::MemoryPart;

// Each data set, and each read, is bounded so that damage never turns into
// an endless walk.
constexpr int kMaxDataSets = 64;
constexpr int kMaxPieces = 4096;

struct Pool {
  MX* pool;
  explicit Pool(std::uint32_t size) : pool(MX_New(1, 3, size, MX_RESTORE_LIMIT)) {
    EH_Delete(MX_AllocBuffers(pool));
  }
  ~Pool() { MX_Delete(pool); }
};

void read_rest(FDM* s) {
  std::uint8_t chunk[1000];
  for (int i = 0; i < kMaxPieces; ++i) {
    std::uint64_t got = 0;
    ERRREC* e = FDM_Read(s, sizeof chunk, chunk, &got);
    EH_Delete(e);
    if (e || got < sizeof chunk) return;
  }
}

void by_data_sets(FDM* s, bool headers, SI* index) {
  for (int n = 0; n < kMaxDataSets; ++n) {
    ERRREC* e = FDM_SkipDataSet(s);
    if (e) {
      EH_Delete(e);
      return;
    }
    if (index) {
      SI_ENTRY entry;
      SI_NAMES names;
      int directory_header = 0;
      EH_Delete(SI_ReadNextHeader(index, s, &entry, &names, &directory_header));
      SI_ReleaseEntry(&entry);
    } else if (headers) {
      std::vector<std::uint8_t> header;
      EH_Delete(qv::fdm_read_header(s, &header));
    }
    if (n % 2) {
      for (int i = 0; i < kMaxPieces; ++i) {
        const std::uint8_t* data = nullptr;
        std::uint64_t count = 0;
        ERRREC* p = qv::fdm_section_piece(s, &data, &count);
        if (p || !count) {
          EH_Delete(p);
          break;
        }
        std::uint64_t got = 0;
        ERRREC* r = FDM_Read(s, count, nullptr, &got);
        EH_Delete(r);
        if (r || !got) break;
      }
    } else {
      read_rest(s);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const std::uint8_t mode = data[0];
  static const std::uint32_t kSizes[] = {512, 1024, 4096, 2048};
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  MemoryPart part(bytes, 512);
  Pool pool(kSizes[mode & 3]);
  ERRREC* e = nullptr;
  FDM* s = FDM_New(&part, pool.pool, (mode >> 2) & 1, &e);
  if (!s) {
    EH_Delete(e);
    return 0;
  }
  switch ((mode >> 3) & 3) {
    case 0:
      by_data_sets(s, true, nullptr);
      break;
    case 1:
      by_data_sets(s, false, nullptr);
      break;
    case 2: {
      // Seeks to places named by the input's last bytes, with the header.
      for (std::size_t at = 0; at + 4 <= bytes.size() && at < 64; at += 4) {
        const std::uint64_t block = bytes[bytes.size() - 1 - at] % 16;
        const std::uint64_t offset = qv::get_le16(bytes.data() + at) % 2048;
        ERRREC* r = FDM_SeekDataSet(s, block, offset, (mode >> 5) & 1);
        const bool failed = r != nullptr;
        EH_Delete(r);
        if (!failed) read_rest(s);
      }
      break;
    }
    default: {
      ERRREC* ie = nullptr;
      SI* index = SI_New(&ie);
      EH_Delete(ie);
      if (index) by_data_sets(s, false, index);
      SI_Delete(index);
      break;
    }
  }
  FDM_Delete(s);
  return 0;
}

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  std::vector<qv::testing::WrittenSet> sets;
  for (int i = 0; i < 6; ++i) {
    qv::DataSetInfo info;
    info.name = "HOME:dir/" + std::string(static_cast<std::size_t>(i) * 7 + 1, 'a' + i);
    info.directory = i == 0;
    if (info.directory) info.name += "/";
    info.size = static_cast<std::uint64_t>(i) * 300;
    sets.push_back({0, 0, qv::encode_data_set_header(info),
                    qv::testing::pattern(static_cast<std::size_t>(info.size), i)});
  }
  std::vector<std::uint8_t> part = qv::testing::write_part(sets, 1024, 512);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t mode : {0x00, 0x05, 0x0A, 0x14, 0x36, 0x19, 0x1C}) {
    // Sized first: GCC's -O2 array-bounds check misreads a growing insert.
    std::vector<std::uint8_t> s(part.size() + 1);
    s[0] = mode;
    std::copy(part.begin(), part.end(), s.begin() + 1);
    seeds.push_back(std::move(s));
  }
  // A header cut after its opening field, and one whose sizes are edges.
  std::vector<qv::testing::WrittenSet> odd{
      {0, 0, qv::testing::test_header(3), qv::testing::pattern(100, 1)}};
  std::vector<std::uint8_t> small = qv::testing::write_part(odd, 512, 512);
  small.insert(small.begin(), 0x04);
  seeds.push_back(small);
  return seeds;
}

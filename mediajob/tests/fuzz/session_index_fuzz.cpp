// Fuzz target over the session index reader: the input is an index part,
// read from bytes or through the media data stream (its first byte
// chooses), and every entry it gives is fetched, as a view and as a copy.
// Nothing the part holds may crash, hang or read outside what arrived.
#include <cstdint>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/session_index.h"
#include "jobproc/tests/media_test_support.h"
#include "mediajob/index_writer.h"
#include "platform/testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  ERRREC* e = nullptr;
  SI* index = SI_New(&e);
  if (!index) {
    EH_Delete(e);
    return 0;
  }
  if (data[0] & 1) {
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    qv::testing::MemoryPart part(bytes, 512);
    MX* pool = MX_New(1, 3, (data[0] & 2) ? 512 : 4096, MX_RESTORE_LIMIT);
    EH_Delete(MX_AllocBuffers(pool));
    e = SI_BuildFromMedia(index, &part, pool);
    MX_Delete(pool);
  } else {
    e = SI_BuildFromBytes(index, data + 1, size - 1);
  }
  EH_Delete(e);
  const std::uint32_t n = SI_Count(index);
  for (std::uint32_t i = 0; i < n && i < 5000; ++i) {
    SI_ENTRY* own = nullptr;
    EH_Delete(SI_GetEntry(index, &own, i));
    SI_ENTRY copy;
    EH_Delete(SI_GetEntryCopy(index, &copy, i));
    SI_ReleaseEntry(&copy);
    if (i % 3 == 0) EH_Delete(SI_MarkSelected(index, i));
  }
  SI_Delete(index);
  return 0;
}

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  VQUT_NEW_INDEX index;
  index.optionA = 1;
  for (int i = 0; i < 12; ++i) {
    qv::DataSetInfo info;
    const bool dir = i % 4 == 0;
    info.name = "HOME:d" + std::to_string(i / 4) + (dir ? "/" : "/f" + std::to_string(i));
    info.directory = dir;
    info.size = static_cast<std::uint64_t>(i) * 100;
    info.dos_time = 0x5A000000u + static_cast<std::uint32_t>(i);
    index.Add(info, static_cast<std::uint64_t>(i) * 2, static_cast<std::uint64_t>(i) * 14);
  }
  VQUT_INDEX_HEADER header;
  header.sessionText = "S1";
  header.resourceText = "HOME:";
  std::vector<std::uint8_t> bytes;
  EH_Delete(VQUT_EncodeNewIndex(header, index, &bytes));
  std::vector<std::vector<std::uint8_t>> seeds;
  std::vector<std::uint8_t> plain{0};
  plain.insert(plain.end(), bytes.begin(), bytes.end());
  seeds.push_back(plain);
  // Through the stream: the index part as the medium holds it, its last
  // record zero-padded.
  std::vector<std::uint8_t> part = bytes;
  part.resize((part.size() + 511) / 512 * 512, 0);
  for (std::uint8_t mode : {1, 3}) {
    std::vector<std::uint8_t> s{mode};
    s.insert(s.end(), part.begin(), part.end());
    seeds.push_back(s);
  }
  return seeds;
}

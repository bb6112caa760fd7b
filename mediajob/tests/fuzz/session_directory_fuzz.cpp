// Fuzz target over the session directory reader of raw sessions: the input
// is the directory part's bytes (its first byte chooses the level-stack or
// the parent-link variant). The directory is loaded, every entry fetched
// with its path, its kind, sizes and CRC asked for, and the entries walked
// one after another. Nothing the part holds may crash, hang or read outside
// what arrived.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "mediajob/session_directory.h"
#include "platform/byte_codec.h"
#include "platform/testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  FSD_STORE walk;
  walk.bytes.assign(data + 1, data + size);
  for (int i = 0; i < 100000; ++i) {
    FSD_ENTRY entry;
    ERRREC* e = FSD_NextEntry(&walk, &entry);
    if (e) {
      EH_Delete(e);
      break;
    }
    FSD_EntryKind(entry);
    std::uint32_t crc = 0;
    FSD_EntryCrc(entry, &crc);
    FSD_HasNoGroup(entry);
  }
  FSD_DIRECTORY* d = (data[0] & 1) ? FSD_NewByLevels() : FSD_NewByParents();
  FSD_STORE store;
  store.bytes.assign(data + 1, data + size);
  ERRREC* e = FSD_Load(d, std::move(store));
  EH_Delete(e);
  for (std::uint32_t i = 0; i < d->entries.size() && i < 100000; ++i) {
    FSD_VIEW view;
    ERRREC* g = FSD_GetEntry(d, i, &view);
    if (g) {
      EH_Delete(g);
      continue;
    }
    std::uint64_t bytes = 0;
    EH_Delete(FSD_EntryDataSize(view.entry, view.path, &bytes));
    FSD_EntryHeaderSize(view.path, view.entry);
    FSD_EntryExtension(view.entry);
    FSD_ParentLength(view.path);
  }
  FSD_Delete(d);
  return 0;
}

namespace {

std::vector<std::uint8_t> entry(const std::string& name, std::uint8_t flags, std::uint8_t depth,
                                std::uint32_t record, std::uint8_t fixed, std::uint8_t extension,
                                std::uint8_t kind) {
  std::vector<std::uint8_t> e(std::max<std::size_t>(1u + fixed, 24), 0);
  e[0] = fixed;
  e[1] = flags;
  qv::put_le32(e.data() + 8, record);
  e[12] = depth;
  e[13] = extension;
  e[14] = kind;
  if (extension & FSD_EXT_BLOCK) {
    e[17] = 1;
    qv::put_le32(e.data() + 20, 0x12345678);
  }
  e.resize(1u + fixed);
  e.push_back(static_cast<std::uint8_t>(name.size()));
  e.insert(e.end(), name.begin(), name.end());
  return e;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  std::vector<std::uint8_t> tree;
  const auto add = [&tree](const std::vector<std::uint8_t>& e) {
    tree.insert(tree.end(), e.begin(), e.end());
  };
  add(entry("DIR", FSD_IS_DIRECTORY, 1, 0, 23, 0, 0));
  add(entry("A.TXT", 0, 2, 100, 23, FSD_EXT_BLOCK, 0));
  add(entry("SUB", FSD_IS_DIRECTORY, 2, 0, 23, 0, 0));
  add(entry("B.DAT", FSD_GROUP_END, 3, 4000, 30, FSD_EXT_EXTENDED, 3));
  add(entry("C", FSD_GROUP_END, 2, 7, 23, FSD_EXT_KIND4, 0));
  add(entry("LAST", FSD_LAST, 1, 1, 60, FSD_EXT_EXTENDED | FSD_EXT_BLOCK, 15));
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint8_t variant : {0, 1}) {
    std::vector<std::uint8_t> s{variant};
    s.insert(s.end(), tree.begin(), tree.end());
    seeds.push_back(s);
  }
  return seeds;
}

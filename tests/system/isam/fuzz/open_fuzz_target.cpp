// Fuzz target over the engine's file opener: the input is a whole file,
// opened as an ISAM file and, when it opens, walked and changed a little with
// bounded loops; the independent inspector reads the same bytes. Whatever a
// file holds, the engine must answer with an error number: an internal error
// (which would end the process) aborts the run as a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "tests/system/isam/fuzz/fuzz_support.h"
#include "tools/isam-inspect/inspector.h"

namespace {

void walk_keys(int file) {
  std::vector<std::uint8_t> key(64, 0), out(64);
  int steps = 0;
  for (std::uint32_t p = CT_FirstKey(file, out.data()); p && steps < 300; ++steps)
    p = CT_NextKey(file, out.data());
  steps = 0;
  for (std::uint32_t p = CT_LastKey(file, out.data()); p && steps < 300; ++steps)
    p = CT_PrevKey(file, out.data());
  (void)CT_FindKey(file, key.data());
  (void)CT_FindKeyGE(file, key.data(), out.data());
  (void)CT_FindKeyLE(file, key.data(), out.data());
}

void exercise(int file) {
  std::uint8_t header[64];
  if (CT_GetHeader(file, header) != 0) return;
  const int type = header[10];
  std::vector<std::uint8_t> buf(65536, 0x5A);
  if (type == CT_TYPE_INDEX) {
    int members = static_cast<std::int16_t>(header[60] | (header[61] << 8));
    for (int m = 0; m <= members && m < 32; ++m) walk_keys(file + m);
    std::vector<std::uint8_t> key(64, 0x41);
    (void)CT_AddKey(file, key.data(), 4096, 0);
    (void)CT_DeleteKeyAt(file, key.data(), 4096);
  } else if (type == CT_TYPE_FIXED) {
    (void)CT_RecordCount(file);
    std::uint32_t r = header[4] | (header[5] << 8);
    for (std::uint32_t k = 0; k < 8 && r; ++k) (void)CT_ReadRecord(file, r * (k + 1), buf.data());
    std::uint32_t p = CT_NewRecord(file);
    if (p) {
      (void)CT_WriteRecord(file, p, buf.data());
      (void)CT_FreeRecord(file, p);
    }
  } else if (type == CT_TYPE_VARIABLE) {
    walk_keys(file);
    std::uint32_t p = CT_NewVarRecord(file, 100);
    if (p) {
      (void)CT_WriteVarRecord(file, p, buf.data(), 100);
      (void)CT_ReadVarRecord(file, p, buf.data(), static_cast<unsigned>(buf.size()));
      (void)CT_FreeVarRecord(file, p);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::isam_fuzz::start_engine_once();
  (void)qv::isam_inspect::inspect(std::span<const std::uint8_t>(data, size));
  const std::string& file = qv::isam_fuzz::write_input("isam_open_fuzz", data, size);
  if (CT_OpenFile(0, file.c_str(), qv::isam_fuzz::kOpenMode) == 0) {
    exercise(0);
    (void)CT_CloseFile(0);
  }
  unlink(file.c_str());
  return 0;
}

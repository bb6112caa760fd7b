// Fuzz target over the engine's operations on a damaged file: the input is a
// whole file; when it opens, a sequence of searches, steps, additions and
// deletions of keys and allocations, writes, reads and frees of records,
// chosen by a generator seeded from the input, runs on it. Whatever the file
// holds, every operation must return: an internal error (which would end the
// process) aborts the run as a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "platform/byte_codec.h"
#include "tests/system/isam/fuzz/fuzz_support.h"

namespace {

// An FNV-1a hash over the whole input. The same file gives the same operations, so an input that
// crashed can be run again alone; an empty input gives the starting constant.
std::uint32_t seed_of(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// Keys near those of the engine-made seeds, and some anywhere.
std::vector<std::uint8_t> some_key(std::mt19937& rng) {
  std::vector<std::uint8_t> key(64, 0);
  // The seed files were built with i from 0 to 299, so 300 to 319 give keys just outside their
  // set.
  std::uint32_t i = rng() % 320;
  switch (rng() % 4) {
    // The first three cases follow the three key forms of the seed index: scattered big-endian,
    // little-endian with zeros behind, and one of five duplicates.
    case 0:
      qv::put_be32(key.data(), i * 2654435761u);
      break;
    case 1:
      qv::put_le32(key.data(), i);
      break;
    case 2:
      key[0] = static_cast<std::uint8_t>(i % 5);
      break;
    default:
      // Fills all 64 bytes, so the key is random whatever key length the file declares.
      for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  }
  return key;
}

// Results are ignored on purpose: on a damaged file an error is a proper answer, and what counts
// is that each call returns.
void key_ops(int file, std::mt19937& rng) {
  std::vector<std::uint8_t> out(64);
  for (int op = 0; op < 40; ++op) {
    std::vector<std::uint8_t> key = some_key(rng);
    // Runs from 1 to 100000, so position 0 is never passed; most values will point at no record.
    const std::uint32_t pos = 1 + rng() % 100000;
    switch (rng() % 12) {
      case 0:
        (void)CT_FindKey(file, key.data());
        break;
      case 1:
        (void)CT_FindKeyGE(file, key.data(), out.data());
        break;
      case 2:
        (void)CT_FindKeyGT(file, key.data(), out.data());
        break;
      case 3:
        (void)CT_FindKeyLE(file, key.data(), out.data());
        break;
      case 4:
        (void)CT_FindKeyLT(file, key.data(), out.data());
        break;
      case 5:
        (void)CT_FirstKey(file, out.data());
        break;
      case 6:
        (void)CT_LastKey(file, out.data());
        break;
      case 7:
        // Steps on from wherever the earlier operations left the engine. The bound of 8 ends the
        // loop even if damaged links lead round in a circle.
        for (int s = 0; s < 8 && CT_NextKey(file, out.data()); ++s) {
        }
        break;
      case 8:
        for (int s = 0; s < 8 && CT_PrevKey(file, out.data()); ++s) {
        }
        break;
      case 9:
        (void)CT_AddKey(file, key.data(), pos, static_cast<int>(rng() % 3));
        break;
      case 10:
        (void)CT_DeleteKey(file, key.data());
        break;
      // The remaining case, 11: deletes the key under a random position, which need not belong to
      // it.
      default:
        (void)CT_DeleteKeyAt(file, key.data(), pos);
        break;
    }
  }
}

void fixed_ops(int file, std::mt19937& rng, unsigned record_length) {
  // Record lengths come from a 16-bit header field, at most 65535, so the buffer holds any record
  // the file can declare.
  std::vector<std::uint8_t> buf(65536, 0x33);
  std::vector<std::uint32_t> made;
  for (int op = 0; op < 40; ++op) {
    // A multiple of the declared length: with 40 it lies between 40 and 16000. A damaged length of
    // 0 gives position 0.
    const std::uint32_t any = record_length * (1 + rng() % 400);
    // While nothing has been made, the test stops before the draw, so there is no modulo by 0.
    // After that about half the operations go to records made here.
    const std::uint32_t pos = !made.empty() && rng() % 2 ? made[rng() % made.size()] : any;
    switch (rng() % 5) {
      case 0:
        // Positions stay in the list after a free, so later operations also hit records that are
        // already free.
        if (std::uint32_t p = CT_NewRecord(file)) made.push_back(p);
        break;
      case 1:
        (void)CT_FreeRecord(file, pos);
        break;
      case 2:
        (void)CT_ReadRecord(file, pos, buf.data());
        break;
      case 3:
        (void)CT_WriteRecord(file, pos, buf.data());
        break;
      default:
        (void)CT_RecordCount(file);
        break;
    }
  }
}

// Like fixed_ops, but a record's length is chosen for each operation, and the file's number also
// serves for key operations.
void variable_ops(int file, std::mt19937& rng) {
  std::vector<std::uint8_t> buf(65536, 0x44);
  std::vector<std::uint32_t> made;
  for (int op = 0; op < 40; ++op) {
    const unsigned length = 1 + rng() % 400;
    const std::uint32_t pos =
        !made.empty() && rng() % 2 ? made[rng() % made.size()] : 512 + rng() % 20000;
    switch (rng() % 6) {
      case 0:
        if (std::uint32_t p = CT_NewVarRecord(file, length)) {
          // The new record is filled at once with exactly the length it was allocated for.
          made.push_back(p);
          (void)CT_WriteVarRecord(file, p, buf.data(), length);
        }
        break;
      // Here the length has nothing to do with the one the record was allocated with, so it may be
      // too long or too short.
      case 1:
        (void)CT_WriteVarRecord(file, pos, buf.data(), length);
        break;
      case 2:
        (void)CT_ReadVarRecord(file, pos, buf.data(), static_cast<unsigned>(buf.size()));
        break;
      case 3:
        (void)CT_VarRecordLength(file, pos);
        break;
      case 4:
        (void)CT_FreeVarRecord(file, pos);
        break;
      default:
        // One choice in six runs a full set of 40 key operations, so an input can cause up to 1600
        // of them.
        key_ops(file, rng);
        break;
    }
  }
}

}  // namespace

// The engine is started once per process, but the file and the generator are made anew for each
// input, so no input depends on the random numbers of an earlier one. A file that does not open
// ends the work early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::isam_fuzz::start_engine_once();
  const std::string& file = qv::isam_fuzz::write_input("isam_ops_fuzz", data, size);
  std::mt19937 rng(seed_of(data, size));
  if (CT_OpenFile(0, file.c_str(), qv::isam_fuzz::kOpenMode) == 0) {
    std::uint8_t header[64];
    if (CT_GetHeader(0, header) == 0) {
      const int type = qv::get_le16(header + 10);
      if (type == CT_TYPE_INDEX) {
        // The count is read as signed: 0xFFFF becomes -1 and the loop does not run. The limit of
        // 32 holds back a huge count from a damaged header.
        const int members = static_cast<std::int16_t>(qv::get_le16(header + 60));
        // The index is open as number 0, so m is at once the member and its file number.
        for (int m = 0; m <= members && m < 32; ++m) key_ops(m, rng);
      } else if (type == CT_TYPE_FIXED) {
        fixed_ops(0, rng, qv::get_le16(header + 4));
      } else {
        variable_ops(0, rng);
      }
    }
    (void)CT_CloseFile(0);
  }
  unlink(file.c_str());
  return 0;
}

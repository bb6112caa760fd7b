// The engine calls of the record layer (keys, record buffers, record
// objects), gathered in one table so that a test can make any one of them
// fail: a test installs a copy of the real table with some entries replaced
// by functions that set CT_Errno and fail, and puts the real one back when it
// is done. Product code never replaces the table.
//
// Every entry has the contract of the CT_ function of the same name
// (database/isam/isam.h): it leaves its error number in CT_Errno.
//
// Threads: the table is process-wide, as the engine itself.
#pragma once

#include <cstdint>

namespace qv {

// An engine step: a search from a key into a result buffer, returning the
// record position of the key found (0 = none, reason in CT_Errno).
using CtStep = std::uint32_t (*)(int file, const void* key, void* out);

struct DbEngine {
  std::uint32_t (*findKey)(int file, const void* key);
  CtStep findKeyGE;
  CtStep findKeyGT;
  CtStep findKeyLE;
  CtStep findKeyLT;
  int (*addKey)(int file, const void* key, std::uint32_t position, int split_mode);
  std::uint32_t (*deleteKey)(int file, const void* key);
  int (*deleteKeyAt)(int file, const void* key, std::uint32_t position);

  std::uint32_t (*newRecord)(int file);
  int (*freeRecord)(int file, std::uint32_t position);
  int (*readRecord)(int file, std::uint32_t position, void* buffer);
  int (*writeRecord)(int file, std::uint32_t position, const void* buffer);

  std::uint32_t (*newVarRecord)(int file, unsigned length);
  int (*writeVarRecord)(int file, std::uint32_t position, const void* buffer, unsigned length);
  unsigned (*varRecordLength)(int file, std::uint32_t position);
  int (*readVarRecord)(int file, std::uint32_t position, void* buffer, unsigned capacity);
  int (*freeVarRecord)(int file, std::uint32_t position);

  int (*lockRecord)(int file, int lock, std::uint32_t position);
  int (*getHeader)(int file, std::uint8_t out[64]);
  int (*fileIO)(int file, int write, std::uint32_t position, void* buffer, unsigned length);
};

// The table in use.
const DbEngine& db_engine();
// The real engine's table.
const DbEngine& db_real_engine();
// Installs a table (null: the real one); returns the previous one. The table
// must outlive its use.
const DbEngine* db_set_engine(const DbEngine* engine);

// The module CT code of an engine error number (module 2).
constexpr std::uint32_t kDbCtModule = 2;
constexpr std::uint32_t db_ct_code(int number) {
  return kDbCtModule << 16 | (static_cast<std::uint32_t>(number) & 0xFFFF);
}

}  // namespace qv

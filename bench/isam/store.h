// The work the ISAM benchmark measures, and the interface each side (our
// engine, SQLite, Berkeley DB) implements for it.
//
// Every record carries its keys at fixed places: a 2-byte big-endian key at
// 0 (unique; 0xFFFF means the record has none, as 2 bytes run out after
// 65535 records), a unique 36-byte key at 2 and a 33-byte key at 38 that
// repeats across records. Fixed records are 248 bytes; variable records are
// 71 to 1024 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

constexpr std::size_t kFixedLength = 248;
constexpr std::size_t kMaxVariableLength = 1024;
constexpr std::size_t kKey2At = 0, kKey2Length = 2;
constexpr std::size_t kKey36At = 2, kKey36Length = 36;
constexpr std::size_t kKey33At = 38, kKey33Length = 33;
constexpr std::size_t kKeysEnd = 71;
constexpr std::uint16_t kNoKey2 = 0xFFFF;

using Bytes = std::vector<std::uint8_t>;

// Deterministic records: the record of id i, its 36-byte key in generation g
// (updates move a record to a later generation).
Bytes make_record(std::uint32_t id, std::uint32_t generation, bool variable);
Bytes key36(std::uint32_t id, std::uint32_t generation);

class Store {
 public:
  virtual ~Store() = default;
  virtual std::string name() const = 0;
  // Creates the files in dir (which is empty). false with err on failure.
  virtual bool create(const std::string& dir, bool variable, std::string& err) = 0;
  virtual bool insert(std::uint32_t id, const Bytes& record) = 0;
  // Finds the record of a 36-byte key; false when absent.
  virtual bool lookup(const std::uint8_t* key, Bytes& record) = 0;
  // Reads every record in 36-byte key order; returns how many.
  virtual std::uint64_t scan() = 0;
  // Gives the record of old_key the 36-byte key of new_record.
  virtual bool update_key(std::uint32_t id, const std::uint8_t* old_key,
                          const Bytes& new_record) = 0;
  virtual bool remove(std::uint32_t id, const std::uint8_t* key) = 0;
  virtual void close() = 0;
  virtual std::string error() const = 0;
  // After close: a description of anything wrong with the files left behind.
  virtual std::string check_files() { return ""; }
};

// SQLite with 4 KiB pages, its default cache, mmap and a write-ahead log
// written without sync (each statement commits into the kernel, as the
// engine's writes do): a rowid table with indexes, or WITHOUT ROWID with the
// 36-byte key as primary key.
std::unique_ptr<Store> make_sqlite_store(bool without_rowid);
// Berkeley DB with its default page size and a cache that holds the files:
// with a transaction per operation and its log written without sync (the
// engine's durability), or cache only (no transactions, no log).
std::unique_ptr<Store> make_bdb_store(bool transactions);
// Null when the benchmark was built without the engine.
std::unique_ptr<Store> make_isam_store();

}  // namespace qv::bench

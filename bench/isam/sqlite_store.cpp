// SQLite side: one table with the record and its three keys as columns, a
// unique index on each unique key and an index on the repeating key (or,
// WITHOUT ROWID, the 36-byte key as primary key). 4 KiB pages, the default
// cache, mmap, a write-ahead log without syncs; each operation is its own
// statement.
#include <sqlite3.h>

#include <string>

#include "bench/isam/store.h"

namespace qv::bench {
namespace {

// Keeps five statements prepared for the store's lifetime: create() opens the database and
// compiles them, each operation binds its values, steps and resets its own one, and close()
// finalizes them. create() must have succeeded before any operation runs.
class SqliteStore : public Store {
 public:
  explicit SqliteStore(bool without_rowid) : without_rowid_(without_rowid) {}
  ~SqliteStore() override { close(); }
  std::string name() const override { return without_rowid_ ? "sqlite-wr" : "sqlite"; }

  // The flag for variable records is ignored, since the rec column is a BLOB and takes any length.
  bool create(const std::string& dir, bool, std::string& err) override {
    // A failed open normally still leaves a handle in db_, which supplies the message here and is
    // released later by close().
    if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db_) != SQLITE_OK) {
      err = sqlite3_errmsg(db_);
      return false;
    }
    // The page size comes before the switch to WAL because SQLite cannot change it once a database
    // is in that mode.
    const char* pragmas =
        "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
        "PRAGMA mmap_size=1073741824; PRAGMA locking_mode=EXCLUSIVE;";
    // k2 may be NULL, and a UNIQUE column accepts many NULLs, so any number of records can lack
    // that key.
    const char* rowid_table =
        "CREATE TABLE r(id INTEGER PRIMARY KEY, k2 BLOB UNIQUE, k36 BLOB NOT NULL UNIQUE,"
        " k33 BLOB NOT NULL, rec BLOB NOT NULL);"
        "CREATE INDEX r_k33 ON r(k33);";
    // The rows live in the primary key's own b-tree, so finding or ordering by k36 needs no second
    // step through a rowid.
    const char* keyed_table =
        "CREATE TABLE r(id INTEGER NOT NULL, k2 BLOB UNIQUE, k36 BLOB PRIMARY KEY,"
        " k33 BLOB NOT NULL, rec BLOB NOT NULL) WITHOUT ROWID;"
        "CREATE INDEX r_k33 ON r(k33);";
    std::string setup = std::string(pragmas) + (without_rowid_ ? keyed_table : rowid_table);
    if (!exec(setup.c_str(), err)) return false;
    // Preparing needs the table to exist, so it follows the setup; the chain stops at the first
    // failure, leaving its message in err.
    return prepare("INSERT INTO r VALUES(?1,?2,?3,?4,?5)", &insert_, err) &&
           prepare("SELECT rec FROM r WHERE k36=?1", &lookup_, err) &&
           prepare("SELECT rec FROM r ORDER BY k36", &scan_, err) &&
           prepare("UPDATE r SET k36=?2, rec=?3 WHERE k36=?1", &update_, err) &&
           prepare("DELETE FROM r WHERE k36=?1", &delete_, err);
  }

  bool insert(std::uint32_t id, const Bytes& rec) override {
    sqlite3_bind_int64(insert_, 1, id);
    std::uint16_t k2 = static_cast<std::uint16_t>((rec[0] << 8) | rec[1]);
    // Bytes 0x12 0x34 give 0x1234 and are bound as a 2-byte blob; 0xFF 0xFF gives kNoKey2 and is
    // bound as NULL.
    if (k2 == kNoKey2)
      sqlite3_bind_null(insert_, 2);
    else
      sqlite3_bind_blob(insert_, 2, rec.data() + kKey2At, kKey2Length, SQLITE_STATIC);
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so rec must stay unchanged
    // until step_done() has run.
    sqlite3_bind_blob(insert_, 3, rec.data() + kKey36At, kKey36Length, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 4, rec.data() + kKey33At, kKey33Length, SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 5, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    return step_done(insert_);
  }

  bool lookup(const std::uint8_t* key, Bytes& rec) override {
    sqlite3_bind_blob(lookup_, 1, key, kKey36Length, SQLITE_STATIC);
    bool found = sqlite3_step(lookup_) == SQLITE_ROW;
    if (found) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(lookup_, 0));
      // The copy is made before the reset, which invalidates the column's pointer.
      rec.assign(p, p + sqlite3_column_bytes(lookup_, 0));
    }
    sqlite3_reset(lookup_);
    return found;
  }

  std::uint64_t scan() override {
    std::uint64_t n = 0, sum = 0;
    while (sqlite3_step(scan_) == SQLITE_ROW) {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(scan_, 0));
      // Touches a byte inside each record, so the scan reads the record's content and not just its
      // row.
      sum += p[kKey36At];
      ++n;
    }
    sqlite3_reset(scan_);
    sink_ += sum;
    return n;
  }

  bool update_key(std::uint32_t, const std::uint8_t* old_key, const Bytes& rec) override {
    sqlite3_bind_blob(update_, 1, old_key, kKey36Length, SQLITE_STATIC);
    sqlite3_bind_blob(update_, 2, rec.data() + kKey36At, kKey36Length, SQLITE_STATIC);
    sqlite3_bind_blob(update_, 3, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so the change count tells whether
    // old_key existed. It is read only after a successful step, as a failed one leaves an earlier
    // statement's count.
    return step_done(update_) && sqlite3_changes(db_) == 1;
  }

  bool remove(std::uint32_t, const std::uint8_t* key) override {
    sqlite3_bind_blob(delete_, 1, key, kKey36Length, SQLITE_STATIC);
    return step_done(delete_) && sqlite3_changes(db_) == 1;
  }

  void close() override {
    // Statements go before the connection, which sqlite3_close refuses to close while any remain.
    // Finalizing null does nothing and the pointers are cleared, so the destructor may call this
    // again.
    for (sqlite3_stmt** s : {&insert_, &lookup_, &scan_, &update_, &delete_}) {
      sqlite3_finalize(*s);
      *s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string error() const override { return db_ ? sqlite3_errmsg(db_) : "closed"; }

 private:
  bool exec(const char* sql, std::string& err) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      err = msg ? msg : "sqlite3_exec failed";
      // SQLite allocated the message, so it is freed with sqlite3_free once err holds a copy.
      sqlite3_free(msg);
      return false;
    }
    return true;
  }
  bool prepare(const char* sql, sqlite3_stmt** s, std::string& err) {
    if (sqlite3_prepare_v2(db_, sql, -1, s, nullptr) != SQLITE_OK) {
      err = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }
  static bool step_done(sqlite3_stmt* s) {
    bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    // Drops the pointers into the caller's buffers, which may be gone by the next call.
    sqlite3_clear_bindings(s);
    return ok;
  }

  bool without_rowid_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* scan_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  std::uint64_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Store> make_sqlite_store(bool without_rowid) {
  return std::make_unique<SqliteStore>(without_rowid);
}

}  // namespace qv::bench

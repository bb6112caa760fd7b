// Berkeley DB side: a primary B-tree of records by id, and three secondary
// B-trees associated with it (2-byte key, 36-byte key, and the repeating
// 33-byte key with sorted duplicates), default page size, a 1 GiB cache.
// Either a transaction per operation with the log written without sync
// (every change in the kernel at once, as the engine's), or the cache only:
// no transactions, no log, no syncs until close.
#include <db.h>

#include <cstring>

#include "bench/isam/store.h"

namespace qv::bench {
namespace {

// Stores each record once in a primary B-tree and leaves the index upkeep to Berkeley DB. create()
// opens the environment, the primary and the secondaries, then ties each secondary to the primary
// with a callback that points at the key bytes inside the record. After that a put on the primary,
// or a delete through the 36-byte secondary, updates the other trees too, while lookups and scans
// enter by that secondary and get the record back. rc_ keeps the result code that error() turns
// into text.
int key2_of(DB*, const DBT*, const DBT* data, DBT* out) {
  const auto* p = static_cast<const std::uint8_t*>(data->data);
  // The two bytes are read high byte first, so 0x01 0x02 gives 258. A record holding kNoKey2 gets
  // no entry in k2_; DB_DONOTINDEX is not an error, and the put goes on.
  if (((p[0] << 8) | p[1]) == kNoKey2) return DB_DONOTINDEX;
  std::memset(out, 0, sizeof *out);
  out->data = const_cast<std::uint8_t*>(p + kKey2At);
  out->size = kKey2Length;
  return 0;
}
int key36_of(DB*, const DBT*, const DBT* data, DBT* out) {
  std::memset(out, 0, sizeof *out);
  out->data = static_cast<std::uint8_t*>(data->data) + kKey36At;
  out->size = kKey36Length;
  return 0;
}
int key33_of(DB*, const DBT*, const DBT* data, DBT* out) {
  std::memset(out, 0, sizeof *out);
  out->data = static_cast<std::uint8_t*>(data->data) + kKey33At;
  out->size = kKey33Length;
  return 0;
}

DBT dbt(const void* p, std::size_t n) {
  DBT d;
  std::memset(&d, 0, sizeof d);
  d.data = const_cast<void*>(p);
  d.size = static_cast<u_int32_t>(n);
  return d;
}

class BdbStore : public Store {
 public:
  explicit BdbStore(bool transactions) : txn_(transactions) {}
  ~BdbStore() override { close(); }
  std::string name() const override { return txn_ ? "bdb-txn" : "bdb"; }

  bool create(const std::string& dir, bool, std::string& err) override {
    if ((rc_ = db_env_create(&env_, 0)) != 0) return fail(err);
    env_->set_cachesize(env_, 1, 0, 1);
    u_int32_t flags = DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE;
    if (txn_) {
      flags |= DB_INIT_TXN | DB_INIT_LOG | DB_INIT_LOCK;
      // With DB_AUTO_COMMIT a write that is given no transaction, such as the one in insert(),
      // runs in one of its own.
      env_->set_flags(env_, DB_TXN_WRITE_NOSYNC | DB_AUTO_COMMIT, 1);
      env_->set_lg_bsize(env_, 8u << 20);
    }
    if ((rc_ = env_->open(env_, dir.c_str(), flags, 0600)) != 0) return fail(err);
    return open_db(&primary_, "primary.db", 0, err) && open_db(&k2_, "k2.db", 0, err) &&
           open_db(&k36_, "k36.db", 0, err) && open_db(&k33_, "k33.db", DB_DUP | DB_DUPSORT, err) &&
           associate(k2_, key2_of, err) && associate(k36_, key36_of, err) &&
           associate(k33_, key33_of, err);
  }

  bool insert(std::uint32_t id, const Bytes& rec) override {
    // High byte first, because the default B-tree order compares bytes: 1 becomes 00 00 00 01 and
    // sorts before 256, which is 00 00 01 00.
    std::uint8_t k[4] = {std::uint8_t(id >> 24), std::uint8_t(id >> 16), std::uint8_t(id >> 8),
                         std::uint8_t(id)};
    DBT key = dbt(k, 4), data = dbt(rec.data(), rec.size());
    return (rc_ = primary_->put(primary_, nullptr, &key, &data, DB_NOOVERWRITE)) == 0;
  }

  bool lookup(const std::uint8_t* k, Bytes& rec) override {
    DBT key = dbt(k, kKey36Length), data = dbt(nullptr, 0);
    if ((rc_ = k36_->get(k36_, nullptr, &key, &data, 0)) != 0) return false;
    const auto* p = static_cast<const std::uint8_t*>(data.data);
    // The returned bytes belong to the library and last only until the next call on the handle, so
    // they are copied out.
    rec.assign(p, p + data.size);
    return true;
  }

  std::uint64_t scan() override {
    DBC* c = nullptr;
    if ((rc_ = k36_->cursor(k36_, nullptr, &c, 0)) != 0) return 0;
    DBT key = dbt(nullptr, 0), data = dbt(nullptr, 0);
    std::uint64_t n = 0, sum = 0;
    while (c->get(c, &key, &data, DB_NEXT) == 0) {
      sum += static_cast<const std::uint8_t*>(data.data)[kKey36At];
      ++n;
    }
    c->close(c);
    sink_ += sum;
    return n;
  }

  // The old 36-byte key, not the id argument, finds the record: pget returns the primary key
  // beside the data. The put then replaces the whole record, and the library uses the callbacks to
  // move whichever index entries changed.
  bool update_key(std::uint32_t, const std::uint8_t* old_key, const Bytes& rec) override {
    // One transaction for the lookup and the rewrite.
    DB_TXN* txn = nullptr;
    if (txn_ && (rc_ = env_->txn_begin(env_, nullptr, &txn, 0)) != 0) return false;
    DBT key = dbt(old_key, kKey36Length), pkey = dbt(nullptr, 0), data = dbt(nullptr, 0);
    if ((rc_ = k36_->pget(k36_, txn, &key, &pkey, &data, 0)) != 0) {
      if (txn) txn->abort(txn);
      return false;
    }
    std::uint8_t id[4];
    std::memcpy(id, pkey.data, 4);
    DBT p = dbt(id, 4), d = dbt(rec.data(), rec.size());
    rc_ = primary_->put(primary_, txn, &p, &d, 0);
    if (txn) {
      if (rc_ != 0) {
        txn->abort(txn);
        return false;
      }
      // commit ends the transaction handle whatever it returns, so no abort may follow a failure
      // here.
      rc_ = txn->commit(txn, 0);
    }
    return rc_ == 0;
  }

  bool remove(std::uint32_t, const std::uint8_t* k) override {
    DBT key = dbt(k, kKey36Length);
    // Deleting through a secondary removes the primary record, and with it the entries in the
    // other secondaries.
    return (rc_ = k36_->del(k36_, nullptr, &key, 0)) == 0;
  }

  void close() override {
    // Secondaries go before the primary they are tied to, and the environment last. A create()
    // that failed part way leaves some handles null, and nulling the rest makes a second close(),
    // as from the destructor, do nothing.
    for (DB** d : {&k2_, &k36_, &k33_, &primary_}) {
      if (*d) (*d)->close(*d, 0);
      *d = nullptr;
    }
    if (env_) env_->close(env_, 0);
    env_ = nullptr;
  }

  std::string error() const override { return db_strerror(rc_); }

 private:
  bool fail(std::string& err) {
    err = db_strerror(rc_);
    return false;
  }
  bool open_db(DB** d, const char* file, u_int32_t flags, std::string& err) {
    if ((rc_ = db_create(d, env_, 0)) != 0) return fail(err);
    if (flags) (*d)->set_flags(*d, flags);
    const u_int32_t open_flags = DB_CREATE | (txn_ ? DB_AUTO_COMMIT : 0);
    if ((rc_ = (*d)->open(*d, nullptr, file, nullptr, DB_BTREE, open_flags, 0600)) != 0)
      return fail(err);
    return true;
  }
  bool associate(DB* secondary, int (*cb)(DB*, const DBT*, const DBT*, DBT*), std::string& err) {
    // Without DB_CREATE, associate does not index records already present, so it has to run before
    // the first insert.
    if ((rc_ = primary_->associate(primary_, nullptr, secondary, cb, txn_ ? DB_AUTO_COMMIT : 0)) !=
        0)
      return fail(err);
    return true;
  }

  bool txn_;
  DB_ENV* env_ = nullptr;
  DB* primary_ = nullptr;
  DB* k2_ = nullptr;
  DB* k36_ = nullptr;
  DB* k33_ = nullptr;
  int rc_ = 0;
  std::uint64_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Store> make_bdb_store(bool transactions) {
  return std::make_unique<BdbStore>(transactions);
}

}  // namespace qv::bench

// Our engine's side: a data file (fixed 248-byte records, or a variable data
// file) and one index file whose host tree holds the 2-byte key, member 1 the
// 36-byte key and member 2 the repeating 33-byte key (duplicates, the record
// position in its last 4 bytes). Every change is written through at once, as
// the engine always does.
#include "bench/isam/store.h"
#include "database/isam/isam.h"
#include "tools/isam-inspect/inspector.h"

namespace qv::bench {
namespace {

// Keeps the data file and its three indexes in step by hand; what joins them is the record
// position stored with each key. insert() obtains a position, writes the record there and adds its
// keys, while lookup(), update_key() and remove() turn a 36-byte key back into that position, 0
// meaning none. create() must come first: it also sets variable_, which picks the fixed or the
// variable record calls from then on.
constexpr int kData = 0, kIndex = 1, kBy36 = 2, kBy33 = 3;
constexpr int kExtension = 1048;

class IsamStore : public Store {
 public:
  ~IsamStore() override { close(); }
  std::string name() const override { return "isam"; }

  bool create(const std::string& dir, bool variable, std::string& err) override {
    static bool started = false;
    // CT_Init succeeds once per process, however many stores are created; after a failure the flag
    // stays false and the next create() tries again.
    if (!started) {
      if (CT_Init(3, 132, 4) != 0) return fail(err, "CT_Init");
      started = true;
    }
    variable_ = variable;
    data_name_ = dir + "/bench.dat";
    index_name_ = dir + "/bench.idx";
    int mode = (variable ? CT_MODE_VARTABLE : CT_MODE_TABLE) & ~CT_MODE_READONLY;
    if (CT_CreateDataFile(kData, data_name_.c_str(), variable ? kKeysEnd : kFixedLength, kExtension,
                          mode) != 0)
      return fail(err, "create data file");
    // Set before the index exists, so that close() still closes the data file when index creation
    // fails.
    open_ = true;
    // Members 1 and 2 are afterwards addressed as file numbers 2 and 3, that is kIndex plus the
    // member number.
    if (CT_CreateIndexFile(kIndex, index_name_.c_str(), kKey2Length, 0, 0, 2, kExtension,
                           CT_MODE_TABLE & ~CT_MODE_READONLY) != 0 ||
        CT_CreateMember(kIndex, kKey36Length, 0, 0, 1) != 0 ||
        CT_CreateMember(kIndex, kKey33Length, 0, 1, 2) != 0)
      return fail(err, "create index file");
    return true;
  }

  bool insert(std::uint32_t, const Bytes& rec) override {
    std::uint32_t pos;
    if (variable_) {
      pos = CT_NewVarRecord(kData, static_cast<unsigned>(rec.size()));
      if (!pos || CT_WriteVarRecord(kData, pos, rec.data(), static_cast<unsigned>(rec.size())) != 0)
        return false;
    } else {
      pos = CT_NewRecord(kData);
      if (!pos || CT_WriteRecord(kData, pos, rec.data()) != 0) return false;
    }
    // The 2-byte key sits at the start of the record, and kNoKey2 there means no entry. remove()
    // has to make the same test, or it would try to delete a key that was never added.
    if (((rec[0] << 8) | rec[1]) != kNoKey2 && CT_AddKey(kIndex, rec.data(), pos, 0) != 0)
      return false;
    return CT_AddKey(kBy36, rec.data() + kKey36At, pos, 0) == 0 &&
           CT_AddKey(kBy33, rec.data() + kKey33At, pos, 0) == 0;
  }

  bool read(std::uint32_t pos, Bytes& rec) {
    if (!variable_) {
      rec.resize(kFixedLength);
      return CT_ReadRecord(kData, pos, rec.data()) == 0;
    }
    unsigned length = CT_VarRecordLength(kData, pos);
    if (!length) return false;
    rec.resize(length);
    return CT_ReadVarRecord(kData, pos, rec.data(), length) == 0;
  }

  bool lookup(const std::uint8_t* key, Bytes& rec) override {
    std::uint32_t pos = CT_FindKey(kBy36, key);
    return pos && read(pos, rec);
  }

  std::uint64_t scan() override {
    std::uint8_t key[kKey36Length];
    // Each record into one buffer that holds the longest, as a caller that
    // goes through many records reads them (not into a vector sized, and
    // cleared, for each one).
    std::uint8_t rec[kMaxVariableLength];
    std::uint64_t n = 0, sum = 0;
    for (std::uint32_t pos = CT_FirstKey(kBy36, key); pos; pos = CT_NextKey(kBy36, key)) {
      if (variable_) {
        const unsigned length = CT_VarRecordLength(kData, pos);
        if (length == 0 || CT_ReadVarRecord(kData, pos, rec, sizeof rec) != 0) return n;
      } else if (CT_ReadRecord(kData, pos, rec) != 0) {
        return n;
      }
      sum += rec[kKey36At];
      ++n;
    }
    sink_ += sum;
    // Position 0 ends the loop both after the last key and on an error, and CT_Errno tells the two
    // apart: an error after 500 keys gives 0, not 500.
    return CT_Errno == 0 ? n : 0;
  }

  // The record keeps its position, so only the 36-byte index changes. The 2-byte and 33-byte keys
  // in rec must equal the stored ones, because their entries are left alone here, unlike in
  // BdbStore, where the put refreshes all three.
  bool update_key(std::uint32_t, const std::uint8_t* old_key, const Bytes& rec) override {
    std::uint32_t pos = CT_FindKey(kBy36, old_key);
    if (!pos || CT_DeleteKeyAt(kBy36, old_key, pos) != 0 ||
        CT_AddKey(kBy36, rec.data() + kKey36At, pos, 0) != 0)
      return false;
    return variable_
               ? CT_WriteVarRecord(kData, pos, rec.data(), static_cast<unsigned>(rec.size())) == 0
               : CT_WriteRecord(kData, pos, rec.data()) == 0;
  }

  bool remove(std::uint32_t, const std::uint8_t* key) override {
    std::uint32_t pos = CT_FindKey(kBy36, key);
    Bytes rec;
    // The record is read before anything is deleted, because its 2-byte and 33-byte keys are taken
    // from it.
    if (!pos || !read(pos, rec)) return false;
    if (CT_DeleteKeyAt(kBy36, key, pos) != 0) return false;
    if (((rec[0] << 8) | rec[1]) != kNoKey2 && CT_DeleteKeyAt(kIndex, rec.data(), pos) != 0)
      return false;
    // Several records can share this key, so the position says which entry goes.
    if (CT_DeleteKeyAt(kBy33, rec.data() + kKey33At, pos) != 0) return false;
    // Freed last, once its index entries are gone, so that no key leads to a freed position.
    return (variable_ ? CT_FreeVarRecord(kData, pos) : CT_FreeRecord(kData, pos)) == 0;
  }

  void close() override {
    if (!open_) return;
    CT_CloseFile(kIndex);
    CT_CloseFile(kData);
    open_ = false;
  }

  // The files just written, checked by the independent inspector.
  std::string check_files() override {
    std::string out;
    for (const std::string& f : {data_name_, index_name_}) {
      qv::isam_inspect::Report r = qv::isam_inspect::inspect_file(f);
      if (r.clean()) continue;
      out += f + ": " + std::to_string(r.violation_count) + " violations";
      // At most five findings are spelled out: with 8 of them the last 3 are left out, while
      // violation_count is still printed in full.
      for (std::size_t i = 0; i < r.findings.size() && i < 5; ++i)
        out += std::string("; ") + qv::isam_inspect::check_name(r.findings[i].check) + ": " +
               r.findings[i].text;
    }
    return out;
  }

  std::string error() const override { return "CT-" + std::to_string(CT_Errno); }

 private:
  bool fail(std::string& err, const char* what) {
    err = std::string(what) + ": CT-" + std::to_string(CT_Errno);
    return false;
  }

  bool variable_ = false;
  bool open_ = false;
  std::string data_name_, index_name_;
  std::uint64_t sink_ = 0;
};

}  // namespace

std::unique_ptr<Store> make_isam_store() { return std::make_unique<IsamStore>(); }

}  // namespace qv::bench

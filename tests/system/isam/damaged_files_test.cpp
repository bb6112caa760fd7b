// The engine on damaged files: engine-built samples with bytes changed, header
// fields set to extremes, or cut short, at many seeded positions. Every open
// and every operation must either work or fail with an engine error number;
// an internal error may end the process through CT_Fatal with its number.
// Nothing may crash or run without end (each trial runs in a child process
// with a time bound, and every walk the test makes is bounded).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "database/isam/isam.h"
#include "platform/testing/scoped_home.h"
#include "tests/system/isam/engine_support.h"

namespace {

using namespace qv::isam_system;

constexpr int kData = 0, kIndex = 1;
constexpr int kMode = CT_MODE_TABLE & ~CT_MODE_READONLY;
constexpr int kUnknownError = 3;

// Exits the child when an operation failed with a number the engine does
// not define.
#define CHECK_ERRNO(what)                                                        \
  do {                                                                           \
    if (CT_Errno != 0 && !is_engine_error(CT_Errno)) {                           \
      std::fprintf(stderr, "%s gave unknown error number %d\n", what, CT_Errno); \
      return kUnknownError;                                                      \
    }                                                                            \
  } while (0)

// Bounded walks and a few changes on every tree of an open index file with
// `trees` trees (host first), keys of the given lengths.
int exercise_index(int trees, const std::vector<int>& key_lengths, std::uint32_t records) {
  std::vector<std::uint8_t> key(64);
  for (int t = 0; t < trees; ++t) {
    const int f = kIndex + t;
    int steps = 0;
    for (std::uint32_t p = CT_FirstKey(f, key.data()); p && steps < 5000; ++steps)
      p = CT_NextKey(f, key.data());
    CHECK_ERRNO("first/next");
    steps = 0;
    for (std::uint32_t p = CT_LastKey(f, key.data()); p && steps < 5000; ++steps)
      p = CT_PrevKey(f, key.data());
    CHECK_ERRNO("last/prev");
    for (std::uint32_t id = 0; id < records; id += 37) {
      // The engine reads as many key bytes as the file's header says; a
      // damaged header may say up to 64, so every key buffer has 64 bytes.
      Bytes k = t == 0 ? id_key(id) : group_key(id);
      k.resize(static_cast<std::size_t>(key_lengths[static_cast<std::size_t>(t)]));
      k.resize(64, 0);
      (void)CT_FindKey(f, k.data());
      CHECK_ERRNO("find");
      (void)CT_FindKeyGE(f, k.data(), key.data());
      CHECK_ERRNO("find >=");
      (void)CT_FindKeyLT(f, k.data(), key.data());
      CHECK_ERRNO("find <");
    }
  }
  for (std::uint32_t id = 5000; id < 5040; ++id) {
    Bytes k = id_key(id);
    k.resize(64, 0);
    (void)CT_AddKey(kIndex, k.data(), 248 * (id - 4000), 0);
    CHECK_ERRNO("add");
  }
  for (std::uint32_t id = 0; id < 200; id += 9) {
    Bytes k = id_key(id);
    k.resize(64, 0);
    (void)CT_DeleteKey(kIndex, k.data());
    CHECK_ERRNO("delete");
  }
  return 0;
}

int exercise_fixed_data() {
  (void)CT_RecordCount(kData);
  CHECK_ERRNO("count");
  // Record reads and writes move as many bytes as the file's header says (up
  // to 65535 in a damaged one): the buffer holds the largest.
  Bytes rec(65536);
  for (std::uint32_t k = 0; k < 760; k += 3) {
    (void)CT_ReadRecord(kData, 248 + 248 * k, rec.data());
    CHECK_ERRNO("read");
  }
  for (int i = 0; i < 20; ++i) {
    std::uint32_t p = CT_NewRecord(kData);
    CHECK_ERRNO("new");
    if (p) {
      Bytes r = fixed_record(9000 + i);
      r.resize(65536, 0);
      (void)CT_WriteRecord(kData, p, r.data());
      CHECK_ERRNO("write");
    }
  }
  for (std::uint32_t k = 0; k < 700; k += 41) {
    (void)CT_FreeRecord(kData, 248 + 248 * k);
    CHECK_ERRNO("free");
  }
  return 0;
}

int exercise_variable_data() {
  // Record positions come from the (intact) index.
  std::uint8_t key[4];
  std::vector<std::uint32_t> positions;
  for (std::uint32_t p = CT_FirstKey(kIndex, key); p && positions.size() < 1000;
       p = CT_NextKey(kIndex, key))
    positions.push_back(p);
  CHECK_ERRNO("index walk");
  Bytes buf(2000);
  for (std::uint32_t p : positions) {
    (void)CT_VarRecordLength(kData, p);
    CHECK_ERRNO("length");
    (void)CT_ReadVarRecord(kData, p, buf.data(), static_cast<unsigned>(buf.size()));
    CHECK_ERRNO("read");
  }
  for (std::size_t i = 0; i < positions.size(); i += 17) {
    (void)CT_FreeVarRecord(kData, positions[i]);
    CHECK_ERRNO("free");
  }
  for (std::uint32_t id = 600; id < 640; ++id) {
    Bytes r = variable_record(id);
    std::uint32_t p = CT_NewVarRecord(kData, static_cast<unsigned>(r.size()));
    CHECK_ERRNO("new");
    if (p) {
      (void)CT_WriteVarRecord(kData, p, r.data(), static_cast<unsigned>(r.size()));
      CHECK_ERRNO("write");
    }
  }
  return 0;
}

// One trial: open the pair of files, exercise whatever opened, close.
int trial(const std::string& data, const std::string& index, bool variable) {
  if (CT_Init(3, 132, 4) != 0) return 20;
  bool data_open = CT_OpenFile(kData, data.c_str(), kMode | (variable ? CT_MODE_VARIABLE : 0)) == 0;
  CHECK_ERRNO("open data");
  bool index_open = CT_OpenFile(kIndex, index.c_str(), kMode) == 0;
  CHECK_ERRNO("open index");
  if (index_open) {
    int e = variable ? exercise_index(1, {4}, kVariableRecords)
                     : exercise_index(2, {4, 33}, kFixedRecords);
    if (e) return e;
  }
  if (data_open && (index_open || !variable)) {
    int e = variable ? exercise_variable_data() : exercise_fixed_data();
    if (e) return e;
  }
  if (index_open) (void)CT_CloseFile(kIndex);
  CHECK_ERRNO("close index");
  if (data_open) (void)CT_CloseFile(kData);
  CHECK_ERRNO("close data");
  return 0;
}

struct Target {
  const char* name;
  bool variable;
  bool damage_index;  // else the data file
};

class DamagedFiles : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    const Target t = GetParam();
    ChildOutcome built = run_child([&] {
      return t.variable ? build_variable_sample(home_.path()) : build_fixed_sample(home_.path());
    });
    ASSERT_TRUE(built.exited && built.status == 0) << built.describe();
    data_ = home_.sub(t.variable ? "v.dat" : "f.dat");
    index_ = home_.sub(t.variable ? "v.idx" : "f.idx");
    good_data_ = read_bytes(data_);
    good_index_ = read_bytes(index_);
    ASSERT_FALSE(good_data_.empty());
    ASSERT_FALSE(good_index_.empty());
  }

  // Runs one trial with the target file replaced by `damaged`; records a
  // failure with its description.
  void run(const Bytes& damaged, const std::string& what) {
    const Target t = GetParam();
    write_bytes(data_, t.damage_index ? good_data_ : damaged);
    write_bytes(index_, t.damage_index ? damaged : good_index_);
    ChildOutcome o = run_child([&] { return trial(data_, index_, t.variable); }, 30);
    ++trials_;
    if (o.exited && (o.status == 0 || is_fatal_number(o.status))) {
      if (o.status) ++fatal_;
      return;
    }
    ADD_FAILURE() << what << ": " << o.describe();
  }

  const Bytes& good() const { return GetParam().damage_index ? good_index_ : good_data_; }

  qv::testing::ScopedHome home_;
  std::string data_, index_;
  Bytes good_data_, good_index_;
  int trials_ = 0, fatal_ = 0;
};

TEST_P(DamagedFiles, UndamagedSampleWorks) {
  run(good(), "undamaged");
  EXPECT_EQ(fatal_, 0);
}

TEST_P(DamagedFiles, SeededByteChanges) {
  std::mt19937 rng(1234);
  const Bytes& g = good();
  std::uniform_int_distribution<std::size_t> at(0, g.size() - 1);
  std::uniform_int_distribution<int> value(0, 255), count(1, 4);
  for (int round = 0; round < 60; ++round) {
    Bytes bad = g;
    std::string what = "bytes";
    for (int i = count(rng); i > 0; --i) {
      std::size_t p = at(rng);
      bad[p] = static_cast<std::uint8_t>(value(rng));
      what += " " + std::to_string(p) + "=" + std::to_string(bad[p]);
    }
    run(bad, what);
  }
}

TEST_P(DamagedFiles, NodeAndHeaderFieldsAtExtremes) {
  // Every 2-byte field of the header area and of the first nodes, set to
  // values that reach the edges of its range.
  const Bytes& g = good();
  std::mt19937 rng(99);
  std::vector<std::size_t> offsets;
  for (std::size_t off = 0; off < 128; off += 2) offsets.push_back(off);
  for (int i = 0; i < 24; ++i)
    offsets.push_back(std::uniform_int_distribution<std::size_t>(64, g.size() / 2 - 1)(rng) * 2);
  for (std::size_t off : offsets) {
    if (off + 1 >= g.size()) continue;
    for (std::uint16_t v : {0x0000, 0x7FFF, 0xFFFF}) {
      Bytes bad = g;
      bad[off] = static_cast<std::uint8_t>(v);
      bad[off + 1] = static_cast<std::uint8_t>(v >> 8);
      run(bad, "u16 at " + std::to_string(off) + " = " + std::to_string(v));
    }
  }
}

TEST_P(DamagedFiles, CutShort) {
  const Bytes& g = good();
  std::mt19937 rng(5);
  std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 127, 128, 511, 512, 513};
  for (int i = 0; i < 25; ++i)
    sizes.push_back(std::uniform_int_distribution<std::size_t>(0, g.size() - 1)(rng));
  for (std::size_t size : sizes) {
    if (size >= g.size()) continue;
    run(Bytes(g.begin(), g.begin() + static_cast<long>(size)), "cut at " + std::to_string(size));
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedFiles,
                         ::testing::Values(Target{"fixed_data", false, false},
                                           Target{"fixed_index", false, true},
                                           Target{"variable_data", true, false},
                                           Target{"variable_index", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

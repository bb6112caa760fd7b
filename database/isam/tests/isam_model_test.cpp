// Long seeded random sequences of key and record operations, checked after
// every step against an in-memory model.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "database/isam/tests/isam_fixture.h"
#include "platform/testing/child_process.h"

namespace {

using Key = std::vector<std::uint8_t>;

// Drives the engine with random operations and keeps a std::map of what the files should hold.
// KeyModel does this for trees, RecordModel for fixed and variable records, and ScanModel for
// walks through an index while a child process changes the files. A step works out the expected
// result from the map, compares it with the engine's and then brings the map up to date. The test
// parameter seeds one generator per case, so a failing sequence can be repeated; an extra rng()
// call anywhere shifts what follows it.
struct TreeSpec {
  int k, key_type, dups;
};

// Orders keys as the engine does: type 0 from the first byte, type 1 from
// the last.
struct KeyLess {
  int type;
  // Both keys must have the same length, which holds within one tree. {1, 2} sorts before {2, 1}
  // for type 0, but after it for type 1, where the last bytes 2 and 1 decide.
  bool operator()(const Key& a, const Key& b) const {
    if (type == 0) return a < b;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index doesn't wrap inside it.
    for (std::size_t i = a.size(); i-- > 0;)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }
};

// The model of one tree: stored key (with the position suffix in a
// duplicate tree) to record position.
struct Tree {
  int file;
  TreeSpec spec;
  std::map<Key, std::uint32_t, KeyLess> keys;
  // The comparator has to be handed over here: a map built without it would order the keys of a
  // type 1 tree as type 0.
  explicit Tree(int f, TreeSpec s) : file(f), spec(s), keys(KeyLess{s.key_type}) {}

  // Gives the key under which the engine files an entry. In a duplicate tree the last 4 bytes are
  // overwritten, so k must be at least 4; with k = 8 and position 0x500, bytes 4 to 7 become 0, 0,
  // 5, 0. In a unique tree the key comes back unchanged.
  Key stored(Key k, std::uint32_t pos) const {
    if (spec.dups) qv::put_be32(k.data() + spec.k - 4, pos);
    return k;
  }
};

// Keys drawn from a small domain so that they repeat; 0 gives all 0xFF (equal
// to the rightmost high key), 1 all zero.
Key make_key(int k, unsigned v) {
  Key key(static_cast<std::size_t>(k));
  if (v == 0) return Key(static_cast<std::size_t>(k), 0xFF);
  if (v == 1) return Key(static_cast<std::size_t>(k), 0x00);
  // Seeding with v makes the key a function of k and v, so drawing the same v again repeats the
  // key. The bytes are multiples of 37 up to 222, so the all-0xFF key arises from v = 0 alone.
  std::mt19937 r(v);
  for (auto& b : key) b = static_cast<std::uint8_t>(r() % 7 * 37);
  return key;
}

class KeyModel : public IsamTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::vector<Tree> trees;

  // The first spec is the file's own tree and the others become its members, so specs must not be
  // empty. Member m of file 0 is then addressed as file number m, which is what Tree::file holds.
  void create(const std::vector<TreeSpec>& specs) {
    const TreeSpec& h = specs[0];
    int members = static_cast<int>(specs.size()) - 1;
    ASSERT_EQ(CT_CreateIndexFile(0, path("m.idx").c_str(), h.k, h.key_type, h.dups, members, 1048,
                                 kWriteMode),
              0);
    for (int m = 1; m <= members; ++m) {
      const TreeSpec& s = specs[static_cast<std::size_t>(m)];
      ASSERT_EQ(CT_CreateMember(0, s.k, s.key_type, s.dups, m), 0);
    }
    for (int m = 0; m <= members; ++m) trees.emplace_back(m, specs[static_cast<std::size_t>(m)]);
  }

  // Result of a search or step as a stored key and position, or none.
  static ::testing::AssertionResult same(
      const Tree& t, std::uint32_t pos, const Key& out,
      const std::map<Key, std::uint32_t, KeyLess>::const_iterator& it) {
    // The end iterator stands for "no such key". The engine must then return 0 with CT_Errno 0,
    // since an error also gives no position; out is not looked at.
    if (it == t.keys.end()) {
      if (pos != 0)
        return ::testing::AssertionFailure() << "engine found " << pos << ", model none";
      if (CT_Errno != 0) return ::testing::AssertionFailure() << "CT_Errno " << CT_Errno;
      return ::testing::AssertionSuccess();
    }
    if (pos != it->second)
      return ::testing::AssertionFailure() << "engine " << pos << ", model " << it->second;
    if (out != it->first) return ::testing::AssertionFailure() << "key differs";
    return ::testing::AssertionSuccess();
  }

  // Visits the whole tree both ways. pos is always one engine call ahead of the check, so after
  // the loop it holds the result of stepping past the last key, or of the first call if the tree
  // is empty.
  void full_scan(const Tree& t) {
    Key out(static_cast<std::size_t>(t.spec.k));
    std::uint32_t pos = CT_FirstKey(t.file, out.data());
    for (auto it = t.keys.begin(); it != t.keys.end(); ++it) {
      ASSERT_TRUE(same(t, pos, out, it)) << "forward scan, tree " << t.file;
      pos = CT_NextKey(t.file, out.data());
    }
    ASSERT_EQ(pos, 0u);
    ASSERT_EQ(CT_Errno, 0);
    pos = CT_LastKey(t.file, out.data());
    for (auto it = t.keys.rbegin(); it != t.keys.rend(); ++it) {
      // base() points one element past the one the reverse iterator stands for, so std::prev leads
      // to the same element as the plain iterator that same() takes.
      ASSERT_TRUE(same(t, pos, out, std::prev(it.base()))) << "backward scan, tree " << t.file;
      pos = CT_PrevKey(t.file, out.data());
    }
    ASSERT_EQ(pos, 0u);
    ASSERT_EQ(CT_Errno, 0);
  }

  // A few steps either way from a search result, against the model.
  void walk(const Tree& t, std::map<Key, std::uint32_t, KeyLess>::const_iterator it,
            std::mt19937& rng) {
    Key out(static_cast<std::size_t>(t.spec.k));
    // Relies on the engine's current position being at it, so no other call on this tree may come
    // between the search and the walk. It ends after four steps, or once a step has run off the
    // end.
    for (int i = 0; i < 4 && it != t.keys.end(); ++i) {
      if (rng() % 2) {
        ++it;
        // out is passed by reference, so same() reads the key that CT_NextKey has just written,
        // whatever the order in which the arguments are evaluated.
        ASSERT_TRUE(same(t, CT_NextKey(t.file, out.data()), out, it)) << "next";
      } else {
        // There is no model entry before the first, so the engine must return 0, and the walk
        // stops as it has no place to go on from.
        if (it == t.keys.begin()) {
          ASSERT_EQ(CT_PrevKey(t.file, out.data()), 0u);
          return;
        }
        --it;
        ASSERT_TRUE(same(t, CT_PrevKey(t.file, out.data()), out, it)) << "prev";
      }
    }
  }

  // One random operation on one tree: 45 in 100 insert, 20 delete, 10 search for an exact key, 20
  // search a range and 5 go to an end. Inserts outnumber deletes, so the trees grow.
  void step(Tree& t, std::mt19937& rng, unsigned domain) {
    const int k = t.spec.k;
    Key key = make_key(k, rng() % domain);
    // Starts at 1, because position 0 is the engine's answer for "not found".
    std::uint32_t pos = 1 + rng() % 5000;
    Key out(static_cast<std::size_t>(k));
    unsigned op = rng() % 100;
    if (op < 45) {  // insert
      Key s = t.stored(key, pos);
      // In a duplicate tree the key may repeat with another position, so key and position together
      // decide; in a unique tree the key alone does, and the old position stays.
      bool present = t.spec.dups ? t.keys.count(s) > 0 : t.keys.count(key) > 0;
      int rc = CT_AddKey(t.file, key.data(), pos, 0);
      ASSERT_EQ(rc, present ? CT_KEY_EXISTS : 0);
      if (!present) t.keys.emplace(s, pos);
    } else if (op < 65) {  // delete
      // Three times in four an existing entry is chosen; a freshly drawn key and position would
      // seldom match one. The rest test deletion of what may not be there.
      if (!t.keys.empty() && rng() % 4 != 0) {
        auto it = t.keys.begin();
        std::advance(it, static_cast<long>(rng() % t.keys.size()));
        key = it->first;
        pos = it->second;
      }
      Key s = t.stored(key, pos);
      auto it = t.keys.find(s);
      // Deleting by key alone is tried on unique trees only, where it can mean just one entry.
      if (!t.spec.dups && rng() % 2) {
        std::uint32_t got = CT_DeleteKey(t.file, key.data());
        if (it == t.keys.end()) {
          ASSERT_EQ(got, 0u);
          ASSERT_EQ(CT_Errno, CT_KEY_NOT_FOUND);
        } else {
          ASSERT_EQ(got, it->second);
          t.keys.erase(it);
        }
      } else {
        int rc = CT_DeleteKeyAt(t.file, key.data(), pos);
        if (it == t.keys.end()) {
          ASSERT_EQ(rc, CT_KEY_NOT_FOUND);
        } else if (it->second != pos) {
          // The key exists but belongs to another record, so nothing may be deleted. This arises
          // in unique trees only: in a duplicate tree the position is part of the key that was
          // looked up.
          ASSERT_EQ(rc, CT_KEY_OTHER_RECORD);
        } else {
          ASSERT_EQ(rc, 0);
          t.keys.erase(it);
        }
      }
    } else if (op < 75) {  // exact
      // An exact search in a duplicate tree needs the position suffix too, which a drawn key would
      // hardly hit, so half the time a stored key is taken.
      if (t.spec.dups && !t.keys.empty() && rng() % 2) {
        auto it = t.keys.begin();
        std::advance(it, static_cast<long>(rng() % t.keys.size()));
        key = it->first;
      }
      auto it = t.keys.find(key);
      std::uint32_t got = CT_FindKey(t.file, key.data());
      ASSERT_EQ(got, it == t.keys.end() ? 0u : it->second);
      // A search that finds nothing is no error, unlike CT_DeleteKey, which sets CT_KEY_NOT_FOUND.
      ASSERT_EQ(CT_Errno, 0);
      if (it != t.keys.end()) walk(t, it, rng);
    } else if (op < 95) {  // range searches
      // With keys 10, 20, 30 and a search for 20, lb is 20 and ub is 30. So GE gives lb (20), GT
      // gives ub (30), LE the entry before ub (20) and LT the entry before lb (10).
      auto lb = t.keys.lower_bound(key);
      auto ub = t.keys.upper_bound(key);
      std::map<Key, std::uint32_t, KeyLess>::const_iterator want;
      std::uint32_t got;
      switch (op % 4) {
        case 0:
          got = CT_FindKeyGE(t.file, key.data(), out.data());
          want = lb;
          break;
        case 1:
          got = CT_FindKeyGT(t.file, key.data(), out.data());
          want = ub;
          break;
        case 2:
          got = CT_FindKeyLE(t.file, key.data(), out.data());
          // If ub is the first entry no key is low enough, and stepping back from it would be
          // undefined, so the end iterator says "none".
          want = ub == t.keys.begin() ? t.keys.cend() : std::prev(ub);
          break;
        default:
          got = CT_FindKeyLT(t.file, key.data(), out.data());
          want = lb == t.keys.begin() ? t.keys.cend() : std::prev(lb);
          break;
      }
      ASSERT_TRUE(same(t, got, out, want)) << "range op " << op % 4;
      if (want != t.keys.end()) walk(t, want, rng);
    } else {  // ends
      auto want = t.keys.empty() ? t.keys.cend() : t.keys.cbegin();
      bool first = rng() % 2;
      if (!first && !t.keys.empty()) want = std::prev(t.keys.cend());
      std::uint32_t got = first ? CT_FirstKey(t.file, out.data()) : CT_LastKey(t.file, out.data());
      ASSERT_TRUE(same(t, got, out, want));
      if (want != t.keys.end()) walk(t, want, rng);
    }
  }

  void run(const std::vector<TreeSpec>& specs, int steps, unsigned domain) {
    // A failed ASSERT in a helper returns from that helper alone; the macro around the call makes
    // the caller stop as well.
    ASSERT_NO_FATAL_FAILURE(create(specs));
    std::mt19937 rng(GetParam());
    for (int i = 1; i <= steps; ++i) {
      Tree& t = trees[rng() % trees.size()];
      ASSERT_NO_FATAL_FAILURE(step(t, rng, domain)) << "step " << i << " tree " << t.file;
      // Closing file 0 and opening it again covers the members too, so the file numbers in trees
      // stay valid.
      if (i % 1500 == 0) {
        for (const Tree& x : trees) ASSERT_NO_FATAL_FAILURE(full_scan(x));
        // Reopen: nothing depends on what the process kept.
        ASSERT_EQ(CT_CloseFile(0), 0);
        ASSERT_EQ(CT_OpenFile(0, path("m.idx").c_str(), kWriteMode), 0);
      }
    }
    for (const Tree& x : trees) ASSERT_NO_FATAL_FAILURE(full_scan(x));
  }
};

TEST_P(KeyModel, MembersOfMixedKinds) {
  // The four trees cover both key types, with and without duplicates, in one file.
  run({{4, 0, 0}, {8, 0, 1}, {12, 1, 1}, {6, 1, 0}}, 6000, 1500);
}

// Long keys: 6 entries a leaf, 7 a node, so the trees grow several levels.
TEST_P(KeyModel, DeepTrees) { run({{64, 0, 0}, {64, 1, 1}}, 5000, 2500); }

INSTANTIATE_TEST_SUITE_P(Seeds, KeyModel, ::testing::Values(1u, 2u, 3u));

// Fixed records against a model of live records and their contents.
class RecordModel : public IsamTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RecordModel, FixedRecords) {
  const std::uint32_t R = 37;
  ASSERT_EQ(CT_CreateDataFile(0, path("f.dat").c_str(), R, 1048, kWriteMode), 0);
  std::mt19937 rng(GetParam());
  std::map<std::uint32_t, std::vector<std::uint8_t>> live;
  std::set<std::uint32_t> freed;
  for (int i = 0; i < 4000; ++i) {
    unsigned op = rng() % 10;
    // Also taken when nothing is live, so that the branches below can pick a record: rng() %
    // live.size() needs a size above 0.
    if (op < 5 || live.empty()) {
      std::uint32_t p = CT_NewRecord(0);
      ASSERT_NE(p, 0u) << CT_Errno;
      ASSERT_EQ(live.count(p), 0u);
      // A deleted position may be handed out again; left in freed, it would later be expected to
      // fail as already deleted.
      freed.erase(p);
      std::vector<std::uint8_t> data(R);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      if (rng() % 8 == 0) data[0] = 0xFF;  // a live record may start like a deleted one
      ASSERT_EQ(CT_WriteRecord(0, p, data.data()), 0);
      live[p] = data;
    } else if (op < 8) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(CT_FreeRecord(0, it->first), 0);
      freed.insert(it->first);
      live.erase(it);
    } else if (op == 8 && !freed.empty()) {
      auto it = freed.begin();
      std::advance(it, static_cast<long>(rng() % freed.size()));
      // The refused second deletion must not change the record count, which is checked after every
      // step.
      ASSERT_EQ(CT_FreeRecord(0, *it), CT_ALREADY_DELETED);
    } else {
      // Reached for op 9, and for op 8 as long as no record has been freed.
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      std::vector<std::uint8_t> got(R);
      ASSERT_EQ(CT_ReadRecord(0, it->first, got.data()), 0);
      ASSERT_EQ(got, it->second);
    }
    ASSERT_EQ(CT_RecordCount(0), static_cast<std::int32_t>(live.size()));
  }
  for (auto& [p, data] : live) {
    std::vector<std::uint8_t> got(R);
    ASSERT_EQ(CT_ReadRecord(0, p, got.data()), 0);
    ASSERT_EQ(got, data);
  }
}

TEST_P(RecordModel, VariableRecords) {
  ASSERT_EQ(CT_CreateDataFile(0, path("v.dat").c_str(), 24, 1048, kVarWriteMode), 0);
  std::mt19937 rng(GetParam());
  std::map<std::uint32_t, std::vector<std::uint8_t>> live;
  for (int i = 0; i < 3000; ++i) {
    unsigned op = rng() % 10;
    if (op < 5 || live.empty()) {
      // A quarter of the lengths go up to 3000, far beyond the extension of 1048, and the rest up
      // to 200. Length 0 does not occur.
      unsigned len = 1 + (rng() % 4 == 0 ? rng() % 3000 : rng() % 200);
      std::uint32_t p = CT_NewVarRecord(0, len);
      ASSERT_NE(p, 0u) << CT_Errno;
      ASSERT_EQ(live.count(p), 0u);
      std::vector<std::uint8_t> data(len);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      ASSERT_EQ(CT_WriteVarRecord(0, p, data.data(), len), 0) << len;
      live[p] = data;
    } else if (op < 8) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(CT_FreeVarRecord(0, it->first), 0);
      live.erase(it);
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(CT_VarRecordLength(0, it->first), it->second.size());
      std::vector<std::uint8_t> got(it->second.size());
      ASSERT_EQ(CT_ReadVarRecord(0, it->first, got.data(), static_cast<unsigned>(got.size())), 0);
      ASSERT_EQ(got, it->second);
    }
  }
  // Every live record is intact, no two overlap, and every listed free block
  // is free and overlaps none.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (auto& [p, data] : live) {
    std::vector<std::uint8_t> got(data.size());
    ASSERT_EQ(CT_ReadVarRecord(0, p, got.data(), static_cast<unsigned>(got.size())), 0);
    ASSERT_EQ(got, data);
    // A span runs from the 6-byte block header up to, but not including, the byte after the data.
    spans.emplace_back(p - 6, p + static_cast<std::uint32_t>(data.size()));
  }
  auto f = bytes("v.dat");
  std::uint8_t key[6];
  // The key calls on the data file's number go through its space index, which lists the free
  // blocks.
  for (std::uint32_t p = CT_FirstKey(0, key); p; p = CT_NextKey(0, key)) {
    ASSERT_EQ(qv::get_be32(key + 2), p);
    // Must hold before the next lines index into f.
    ASSERT_LT(p, f.size());
    EXPECT_EQ(qv::get_le16(&f[p - 6]), 0xFDFD);
    // The size is little-endian in the block header and big-endian in the key, where it has to
    // sort by value.
    EXPECT_EQ(qv::get_le16(&f[p - 4]), qv::get_be16(key));
    spans.emplace_back(p - 6, p + qv::get_be16(key));
  }
  std::sort(spans.begin(), spans.end());
  // After sorting by start, comparing neighbours is enough. Equality is allowed, as blocks may
  // touch.
  for (std::size_t i = 1; i < spans.size(); ++i) ASSERT_LE(spans[i - 1].second, spans[i].first);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RecordModel, ::testing::Values(11u, 12u));

// Walks through the keys of an index, reading the record of every key from
// a data file, while another process inserts and deletes keys with their
// records and rewrites records between the steps, mostly just ahead of the
// walk (where the steps read ahead): every step gives the next key of the
// files as they are now, and its record as last written.
class ScanModel : public IsamTest,
                  public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {
 protected:
  static constexpr int kIndex = 0, kData = 1, kK = 32, kFixed = 40;
  // The walking process and the forked children work on the same open files, so these can't have
  // the mode of the other tests.
  static constexpr int kShared = CT_MODE_SHARED | CT_MODE_PERMANENT;
  bool variable = false;
  // Holds the contents of the records and not their positions, since rewrite() may move a record.
  std::map<Key, std::vector<std::uint8_t>> model;

  std::vector<std::uint8_t> content(std::mt19937& rng) const {
    // At least one byte, because read() returns an empty vector for a failed read and that must
    // not equal a record.
    std::vector<std::uint8_t> r(variable ? 1 + rng() % 300 : kFixed);
    for (auto& b : r) b = static_cast<std::uint8_t>(rng());
    return r;
  }
  static Key random_key(std::mt19937& rng) {
    Key k(kK);
    for (auto& b : k) b = static_cast<std::uint8_t>(rng() % 4 * 64);
    return k;
  }

  // The engine calls of one change, as the writing process makes them.
  int store(const std::vector<std::uint8_t>& rec, std::uint32_t* pos) const {
    // Here and in the next four methods 0 means success and the numbers 1 to 9 name the call that
    // failed, so the child's exit code shows how far a change got.
    const auto n = static_cast<unsigned>(rec.size());
    *pos = variable ? CT_NewVarRecord(kData, n) : CT_NewRecord(kData);
    if (*pos == 0) return 1;
    return (variable ? CT_WriteVarRecord(kData, *pos, rec.data(), n)
                     : CT_WriteRecord(kData, *pos, rec.data())) == 0
               ? 0
               : 2;
  }
  int drop(std::uint32_t pos) const {
    return (variable ? CT_FreeVarRecord(kData, pos) : CT_FreeRecord(kData, pos)) == 0 ? 0 : 3;
  }
  int insert(const Key& key, const std::vector<std::uint8_t>& rec) const {
    std::uint32_t pos = 0;
    // The record is written before its key is added, so a key in the index has a complete record
    // behind it.
    if (int rc = store(rec, &pos)) return rc;
    return CT_AddKey(kIndex, key.data(), pos, 0) == 0 ? 0 : 4;
  }
  int erase(const Key& key) const {
    const std::uint32_t pos = CT_DeleteKey(kIndex, key.data());
    // The reverse order of insert(): the key goes first, and its record is freed once nothing
    // leads to it.
    return pos == 0 ? 5 : drop(pos);
  }
  // In place when it fits (a fixed record, or a variable one no longer than
  // before), else into a new record the key is moved to.
  int rewrite(const Key& key, const std::vector<std::uint8_t>& rec) const {
    const std::uint32_t pos = CT_FindKey(kIndex, key.data());
    if (pos == 0) return 6;
    const auto n = static_cast<unsigned>(rec.size());
    if (!variable) return CT_WriteRecord(kData, pos, rec.data()) == 0 ? 0 : 7;
    if (n <= CT_VarRecordLength(kData, pos))
      return CT_WriteVarRecord(kData, pos, rec.data(), n) == 0 ? 0 : 8;
    std::uint32_t moved = 0;
    // A longer record is stored first, then the key is moved to it, and the old record is freed
    // last. At no point does the key lead to a freed record.
    if (int rc = store(rec, &moved)) return rc;
    if (CT_DeleteKeyAt(kIndex, key.data(), pos) != 0 ||
        CT_AddKey(kIndex, key.data(), moved, 0) != 0)
      return 9;
    return drop(pos);
  }

  // One change near the walk (or anywhere), made by a child process and
  // then applied to the model.
  void change(const Key& at, bool forward, std::mt19937& rng) {
    // A key up to 6 entries ahead of the walk, or any.
    auto it = forward ? model.upper_bound(at) : model.lower_bound(at);
    const int skip = static_cast<int>(rng() % 7);
    // Stops at either end of the map, so neither ++ nor -- leaves it.
    for (int i = 0; i < skip && it != model.end() && it != model.begin(); ++i)
      forward ? ++it : --it;
    // Going backward, lower_bound gave the walk's own key, so one more step is needed to get ahead
    // of it. With keys A to E, the walk at D and skip 1, the loop leads to C and this line to B.
    if (!forward && it != model.begin()) --it;
    // One change in five falls anywhere in the index. The modulo needs a model that isn't empty,
    // which holds because entries are erased only while there are more than two.
    if (it == model.end() || rng() % 5 == 0) {
      it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
    }
    // A copy, since erasing the entry would leave it pointing at nothing.
    const Key near = it->first;
    const unsigned what = rng() % 3;
    Key fresh = random_key(rng);
    const std::vector<std::uint8_t> rec = content(rng);
    // All random choices are made before the fork, so parent and child agree on the change. If
    // fresh already exists, add is false and both sides treat the change as a rewrite of near.
    const bool add = what == 0 && model.count(fresh) == 0;
    qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&]() -> int {
      if (add) return insert(fresh, rec);
      if (what == 1 && model.size() > 2) return erase(near);
      return rewrite(near, rec);
    });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.exit_code(), 0) << "change " << what;
    // The tests must stay the same as in the child above, or the model would drift from the files.
    if (add)
      model[fresh] = rec;
    else if (what == 1 && model.size() > 2)
      model.erase(near);
    else
      model[near] = rec;
  }

  std::vector<std::uint8_t> read(std::uint32_t pos) const {
    std::vector<std::uint8_t> got;
    if (variable) {
      const unsigned n = CT_VarRecordLength(kData, pos);
      got.resize(n);
      // A length of 0 means that no record could be found there; the empty result then fails the
      // comparison in walk().
      if (n == 0 || CT_ReadVarRecord(kData, pos, got.data(), n) != 0) got.clear();
    } else {
      got.resize(kFixed);
      if (CT_ReadRecord(kData, pos, got.data()) != 0) got.clear();
    }
    return got;
  }

  void walk(bool forward, std::mt19937& rng) {
    Key out(kK);
    std::uint32_t pos = forward ? CT_FirstKey(kIndex, out.data()) : CT_LastKey(kIndex, out.data());
    // Needs at least one key, which the model keeps throughout.
    auto want = forward ? model.begin() : std::prev(model.end());
    for (int steps = 0;; ++steps) {
      // Reaching end() means "past the last key" in both directions; a backward walk sets it by
      // hand below.
      if (want == model.end()) {
        ASSERT_EQ(pos, 0u) << "step " << steps;
        ASSERT_EQ(CT_Errno, 0);
        return;
      }
      ASSERT_NE(pos, 0u) << "step " << steps << " CT-" << CT_Errno;
      ASSERT_EQ(out, want->first) << "step " << steps;
      ASSERT_EQ(read(pos), want->second) << "step " << steps << " CT-" << CT_Errno;
      // Copied because change() may erase the entry that want points to.
      const Key at = want->first;
      if (rng() % 4 == 0) {
        ASSERT_NO_FATAL_FAILURE(change(at, forward, rng));
      }
      pos = forward ? CT_NextKey(kIndex, out.data()) : CT_PrevKey(kIndex, out.data());
      if (forward) {
        // Looked up afresh instead of stepping want, as the change may have removed the current
        // key or put a new one right behind it. The engine's step must likewise give the neighbour
        // of at in the files as they are now.
        want = model.upper_bound(at);
      } else {
        auto lb = model.lower_bound(at);
        want = lb == model.begin() ? model.end() : std::prev(lb);
      }
    }
  }
};

TEST_P(ScanModel, WalksSeeTheChangesOfAnotherProcessBetweenSteps) {
  const auto [seed, var] = GetParam();
  // Has to be set before the first call of content(), store() or read(), which choose between
  // fixed and variable records by it.
  variable = var;
  ASSERT_EQ(CT_CreateIndexFile(kIndex, path("s.idx").c_str(), kK, 0, 0, 0, 1048, kShared), 0);
  ASSERT_EQ(CT_CreateDataFile(kData, path("s.dat").c_str(), variable ? 24 : kFixed, 1048,
                              variable ? kShared | CT_MODE_VARIABLE : kShared),
            0);
  std::mt19937 rng(seed);
  // The loop counts distinct keys, so a repeated one is skipped and the walks start with exactly
  // 200.
  while (model.size() < 200) {
    Key k = random_key(rng);
    if (model.count(k)) continue;
    model[k] = content(rng);
    ASSERT_EQ(insert(k, model[k]), 0);
  }
  // The counter belongs to the whole process and may not start at 0 here, so the test compares it
  // with its value before the walks.
  const long ahead = qv::isam::detail::g.records_ahead;
  // The second and third walks start from the files and model as the changes of the one before
  // left them.
  for (bool forward : {true, false, true}) ASSERT_NO_FATAL_FAILURE(walk(forward, rng));
  // The walks read ahead.
  EXPECT_GT(qv::isam::detail::g.records_ahead, ahead);
}

// Both seeds run with fixed and with variable records, four cases in total.
INSTANTIATE_TEST_SUITE_P(Seeds, ScanModel,
                         ::testing::Combine(::testing::Values(21u, 22u), ::testing::Bool()));

}  // namespace

// Files built by the engine, judged by the independent inspector: they must
// be well formed, and hold exactly the keys and records that were left in them.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/scoped_home.h"
#include "tests/system/isam/engine_support.h"
#include "tools/isam-inspect/inspector.h"

namespace {

using namespace qv::isam_system;
namespace ins = qv::isam_inspect;

// Puts each finding on its own line as check name and text, so a failed expectation shows what the
// inspector objected to; a report without findings gives an empty string.
std::string findings(const ins::Report& r) {
  std::string s;
  for (const auto& f : r.findings)
    s += std::string(ins::check_name(f.check)) + ": " + f.text + "\n";
  return s;
}

// Used where a test walks `key_list` or counts a tree's keys; the fixed data file is inspected
// with default options, since only its record counts matter.
ins::Report inspect_keys(const std::string& path) {
  ins::Options o;
  o.collect_keys = true;
  return ins::inspect_file(path, o);
}

TEST(EngineFiles, FixedSampleIsWellFormed) {
  qv::testing::ScopedHome home;
  ChildOutcome built = run_child([&] { return build_fixed_sample(home.path()); });
  ASSERT_TRUE(built.exited && built.status == 0) << built.describe();

  // The predicate counts as 1 for a live id and 0 for a deleted one, so the sum is the number of
  // records that must remain.
  std::uint32_t live = 0;
  for (std::uint32_t id = 0; id < kFixedRecords; ++id) live += fixed_sample_live(id);

  ins::Report data = ins::inspect_file(home.sub("f.dat"));
  EXPECT_TRUE(data.clean()) << findings(data);
  EXPECT_EQ(data.warning_count, 0u) << findings(data);
  EXPECT_EQ(data.record_slots, kFixedRecords);
  // Deleting a record leaves its slot in the file: the slot count stays at `kFixedRecords`, and
  // live and deleted slots together make it up.
  EXPECT_EQ(data.deleted_records, kFixedRecords - live);
  ASSERT_FALSE(data.headers.empty());
  EXPECT_EQ(data.headers[0].active_count, static_cast<std::int32_t>(live));

  ins::Report index = inspect_keys(home.sub("f.idx"));
  EXPECT_TRUE(index.clean()) << findings(index);
  EXPECT_EQ(index.warning_count, 0u) << findings(index);
  ASSERT_EQ(index.trees.size(), 2u);
  // Host: the live ids in order, each naming a record slot.
  std::vector<std::uint32_t> ids;
  // Keys hold the id with the high byte first, so byte order equals numeric order: 00 00 01 02 is
  // 256 + 2 = 258.
  for (const auto& k : index.trees[0].key_list)
    ids.push_back((k.key[0] << 24) | (k.key[1] << 16) | (k.key[2] << 8) | k.key[3]);
  // Built in ascending order, so the comparison fails on a missing, extra, repeated or misplaced
  // key.
  std::vector<std::uint32_t> want;
  for (std::uint32_t id = 0; id < kFixedRecords; ++id)
    if (fixed_sample_live(id)) want.push_back(id);
  EXPECT_EQ(ids, want);
  // The records the keys name hold their ids.
  qv::isam_system::Bytes bytes = read_bytes(home.sub("f.dat"));
  for (const auto& k : index.trees[0].key_list) {
    // Stops the test before the comparison below could read past the end of the file; 248 is the
    // length of a fixed record.
    ASSERT_LE(k.position + 248, bytes.size());
    EXPECT_TRUE(std::equal(k.key.begin(), k.key.end(), bytes.begin() + k.position));
  }
  // Member: one key per live record, the position suffix naming it.
  EXPECT_EQ(index.trees[1].keys, live);
  EXPECT_GE(index.trees[0].level_nodes.size(), 2u);
}

TEST(EngineFiles, VariableSampleIsWellFormed) {
  qv::testing::ScopedHome home;
  ChildOutcome built = run_child([&] { return build_variable_sample(home.path()); });
  ASSERT_TRUE(built.exited && built.status == 0) << built.describe();

  std::uint32_t live = 0;
  for (std::uint32_t id = 0; id < kVariableRecords; ++id) live += variable_sample_live(id);

  ins::Report data = inspect_keys(home.sub("v.dat"));
  EXPECT_TRUE(data.clean()) << findings(data);
  EXPECT_EQ(data.warning_count, 0u) << findings(data);
  EXPECT_EQ(data.record_blocks, live);
  ASSERT_EQ(data.trees.size(), 1u);
  // The variable data file carries a tree of its own, with one key for each free block.
  EXPECT_EQ(data.trees[0].keys, data.free_blocks);

  ins::Report index = inspect_keys(home.sub("v.idx"));
  EXPECT_TRUE(index.clean()) << findings(index);
  ASSERT_EQ(index.trees.size(), 1u);
  EXPECT_EQ(index.trees[0].keys, live);
  qv::isam_system::Bytes bytes = read_bytes(home.sub("v.dat"));
  for (const auto& k : index.trees[0].key_list) {
    std::uint32_t id = (k.key[0] << 24) | (k.key[1] << 16) | (k.key[2] << 8) | k.key[3];
    qv::isam_system::Bytes want = variable_record(id);
    // Record lengths differ, so the expected record is rebuilt from the id in the key and its size
    // gives the bound.
    ASSERT_LE(k.position + want.size(), bytes.size());
    // Block header: record marker and the record's length.
    EXPECT_EQ(bytes[k.position - 6], 0xFA);
    // The length is stored low byte first in the two bytes just before the record: 2C 01 is 44 +
    // 256 = 300.
    EXPECT_EQ(bytes[k.position - 2] | (bytes[k.position - 1] << 8), static_cast<int>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bytes.begin() + k.position)) << id;
  }
}

}  // namespace

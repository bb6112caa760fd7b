// Damaged input: every byte flip and every truncation of well-formed files
// gives a report and ends; under the sanitizers any read outside the file
// fails the test. Also the program's exit status.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "platform/testing/scoped_home.h"
#include "tools/isam-inspect/inspector.h"
#include "tools/isam-inspect/tests/fixture_support.h"

namespace {

using namespace qv::isam_inspect;
namespace fx = qv::isam_fixture;

// Puts the host tree and member 1 in one image, both drawing their nodes from the same f.alloc().
// Each root has to be stored in f.roots before finish() completes the image.
fx::Bytes index_sample() {
  fx::IndexFile f({fx::Shape{512, 2, false}, fx::Shape{512, 33, true}});
  f.roots[0] = fx::build_tree(f.img, f.shapes[0], 0, fx::numbered_keys(1, 200), 30, 3, [&] {
                 return f.alloc();
               }).root;
  std::vector<std::pair<std::uint32_t, fx::Key>> dup;
  for (std::uint32_t i = 1; i <= 30; ++i) {
    fx::Key k(33, 'k');
    // Only the last of the 33 bytes changes, from 1 to 30, so the first 32 bytes tie and the key
    // order rests on the final byte alone. Counting i upwards keeps the list ascending.
    k[32] = static_cast<std::uint8_t>(i);
    dup.emplace_back(0, k);
  }
  f.roots[1] = fx::build_tree(f.img, f.shapes[1], 1, dup, 8, 3, [&] { return f.alloc(); }).root;
  f.finish();
  return f.img.bytes;
}

fx::Bytes variable_sample() {
  fx::VariableFile v;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> listed;
  for (int i = 0; i < 120; ++i) {
    v.add_record(fx::Bytes(static_cast<std::size_t>(10 + i), 'v'),
                 static_cast<std::uint16_t>(10 + i));
    // Spaces cycle through 20 to 28, so 120 free blocks share nine values and their keys differ
    // only by position within one space. The position from add_free has to be kept, since
    // index_free needs it.
    std::uint16_t space = static_cast<std::uint16_t>(20 + i % 9);
    listed.emplace_back(space, v.add_free(space));
  }
  v.index_free(listed, 20, 3);
  v.finish();
  return v.img.bytes;
}

// The deleted slots are given out of order, so the chain jumps back and forth through the file
// instead of following the record sequence.
fx::Bytes fixed_sample() {
  std::vector<fx::Bytes> recs(60, fx::Bytes(24, 'f'));
  return fx::fixed_file(24, recs, {3, 50, 7, 22, 9}).bytes;
}

// Holds a builder function, not an image, so each test makes its own undamaged copy when it runs.
struct Sample {
  const char* name;
  fx::Bytes (*make)();
};

class DamagedInput : public ::testing::TestWithParam<Sample> {};

// The damage tests below mean something only if the untouched sample has no violation of its own.
TEST_P(DamagedInput, SampleIsClean) { EXPECT_TRUE(inspect(GetParam().make()).clean()); }

TEST_P(DamagedInput, EveryTruncationGivesAReport) {
  const fx::Bytes good = GetParam().make();
  std::size_t flagged = 0;
  // Sizes rise in steps of 7 from the empty file and stop before the full length, so the undamaged
  // image is never among them.
  for (std::size_t size = 0; size < good.size(); size += 7) {
    fx::Bytes cut(good.begin(), good.begin() + static_cast<long>(size));
    Report r = inspect(cut);
    // A warning counts as noticed too, because a file that ends before its physical end may still
    // have no violation.
    if (!r.clean() || r.warning_count) ++flagged;
  }
  // Cutting a file short is always noticed.
  EXPECT_EQ(flagged, (good.size() + 6) / 7);
}

TEST_P(DamagedInput, SeededByteDamageGivesAReport) {
  const fx::Bytes good = GetParam().make();
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may map the same generator output differently in another one.
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> how_many(1, 8);
  for (int round = 0; round < 1500; ++round) {
    fx::Bytes bad = good;
    int n = how_many(rng);
    // An offset can be drawn twice and a byte can be replaced by its own value, so a round may
    // leave the file valid. That is why only the cap on kept findings is checked, not that
    // something was found.
    for (int i = 0; i < n; ++i) bad[at(rng)] = static_cast<std::uint8_t>(byte(rng));
    Report r = inspect(bad);
    EXPECT_LE(r.findings.size(), Options{}.max_findings);
  }
}

TEST_P(DamagedInput, HeaderFieldsSetToExtremes) {
  const fx::Bytes good = GetParam().make();
  // Overwrites each of the 32 header words in turn, low byte first, with values around zero and
  // around the 16-bit sign change. Nothing is asserted about the report; the inspection only has
  // to return.
  for (std::size_t off = 0; off < 64; off += 2) {
    for (std::uint16_t v : {0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF}) {
      fx::Bytes bad = good;
      bad[off] = static_cast<std::uint8_t>(v);
      bad[off + 1] = static_cast<std::uint8_t>(v >> 8);
      (void)inspect(bad);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, DamagedInput,
                         ::testing::Values(Sample{"index", index_sample},
                                           Sample{"variable", variable_sample},
                                           Sample{"fixed", fixed_sample}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, ExitStatusFollowsTheFindings) {
  qv::testing::ScopedHome home;
  std::string good = fx::write_file(home.sub("good.idx"), index_sample());
  fx::Bytes damaged = index_sample();
  // Clears the low byte of the marker, which must be 97.
  damaged[0] = 0;
  std::string bad = fx::write_file(home.sub("bad.idx"), damaged);
  // Takes the arguments by value so that a.data() is writable and stays valid until run_cli
  // returns. Both streams are joined in text, so an empty text proves that neither was written to.
  auto run = [](std::vector<std::string> args, std::string& text) {
    std::vector<char*> argv;
    static char name[] = "isam-inspect";
    argv.push_back(name);
    for (std::string& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
    text = out.str() + err.str();
    return status;
  };
  std::string text;
  EXPECT_EQ(run({good}, text), 0);
  EXPECT_NE(text.find("index file"), std::string::npos);
  EXPECT_NE(text.find("result: 0 violations"), std::string::npos);
  EXPECT_EQ(run({"--quiet", good}, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(run({good, bad}, text), 1);
  EXPECT_NE(text.find("violation header_marker"), std::string::npos);
  // A file that cannot be read counts as a violation, so the status is 1; status 2 is kept for bad
  // usage, such as no file or an unknown option.
  EXPECT_EQ(run({home.sub("missing")}, text), 1);
  EXPECT_NE(text.find("file_unreadable"), std::string::npos);
  EXPECT_EQ(run({"--keys", good}, text), 0);
  EXPECT_NE(text.find("0001 -> 1010"), std::string::npos);
  EXPECT_EQ(run({}, text), 2);
  EXPECT_EQ(run({"--bogus", good}, text), 2);
}

}  // namespace

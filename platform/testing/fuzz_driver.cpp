// The plain driver of a fuzz target, for compilers without libFuzzer and
// for ctest: runs the target's seeds, the files (or the files of the
// directories) named on the command line, and seeded random changes of
// them. A crash, a sanitizer report or a failed check of the target fails
// the run.
//
// Usage: <target>_driver [--runs N] [--seed S] [--write-corpus DIR] [PATH...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/fuzz_seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives no bytes, just as an empty file does.
Bytes slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Values that sit at the edges of sizes and lengths, little-endian.
const std::uint64_t kEdges[] = {0,
                                1,
                                0x7F,
                                0x80,
                                0xFF,
                                0x100,
                                0x7FFF,
                                0x8000,
                                0xFFFF,
                                0x10000,
                                0x7FFFFFFF,
                                0x80000000,
                                0xFFFFFFFF,
                                0x100000000ull,
                                0x7FFFFFFFFFFFFFFFull,
                                0xFFFFFFFFFFFFFFF0ull,
                                0xFFFFFFFFFFFFFFFFull};

// Works on a copy of pool[index], so the pool stays as it was and changes never pile up from one
// run to the next. All choices come from rng: the same seed, pool and number of runs give the same
// inputs again.
Bytes mutate(const std::vector<Bytes>& pool, std::size_t index, std::mt19937_64& rng) {
  Bytes b = pool[index];
  // An index below n; 0 for n == 0, which keeps the remainder from dividing by zero.
  auto pick = [&](std::size_t n) { return n ? static_cast<std::size_t>(rng() % n) : 0; };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    // Each step works on what the step before left. One that does not fit the current bytes (most
    // cases need at least one) is used up without a change.
    switch (rng() % 8) {
      case 0:  // a bit flipped
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // a byte replaced
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 2: {  // an edge value written over 1, 2, 4 or 8 bytes
        const std::size_t width = std::size_t{1} << (rng() % 4);
        if (b.size() < width) break;
        // The + 1 lets the value end at the last byte: 10 bytes and a width of 4 give positions 0
        // to 6.
        const std::size_t at = pick(b.size() - width + 1);
        const std::uint64_t v = kEdges[pick(std::size(kEdges))];
        // Low byte first; a narrow width keeps only the low bytes, so 0x100 becomes 00 in one byte
        // and 00 01 in two.
        for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        break;
      }
      case 3:  // cut short
        // Any length from 0 to the present one, so the input may become empty or stay whole.
        b.resize(pick(b.size() + 1));
        break;
      case 4: {  // a range removed
        if (b.empty()) break;
        const std::size_t at = pick(b.size());
        // Bounded by what follows at, so that at + n stays within b: with 100 bytes and at = 90, n
        // is 1 to 10.
        const std::size_t n = 1 + pick(std::min<std::size_t>(64, b.size() - at));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // a range repeated
        // An input already over 1 MiB is not made longer by repeating.
        if (b.empty() || b.size() > (1u << 20)) break;
        const std::size_t at = pick(b.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(256, b.size() - at));
        // Copied out first, because a vector must not insert a range of its own elements.
        Bytes part(b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), part.begin(),
                 part.end());
        break;
      }
      case 6: {  // random bytes put in
        const std::size_t n = 1 + pick(16);
        Bytes part(n);
        for (auto& x : part) x = static_cast<std::uint8_t>(rng());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), part.begin(),
                 part.end());
        break;
      }
      default: {  // spliced with another input
        // This may be the entry b was copied from; the bytes still come from the pool and not from
        // b, so the insert below does not read what it changes.
        const Bytes& other = pool[pick(pool.size())];
        if (other.empty()) break;
        const std::size_t from = pick(other.size());
        // Keeps a random head of b and adds a tail of the other input: 4 bytes kept, and 8 bytes
        // taken from position 5, give 7.
        b.resize(pick(b.size() + 1));
        b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 3000;
  std::uint64_t seed_value = 20261227;
  std::string corpus_out;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that comes last without its value fails this test and ends in the usage message
    // below.
    if (a == "--runs" && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed_value = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--write-corpus" && i + 1 < argc) {
      corpus_out = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: %s [--runs N] [--seed S] [--write-corpus DIR] [PATH...]\n",
                   argv[0]);
      return 2;
    } else {
      paths.push_back(a);
    }
  }
  std::vector<Bytes> pool = qv_fuzz_seeds();
  // Done before the paths are read, so the directory gets the target's own seeds alone (seed-0,
  // seed-1, ...) and no input is run.
  if (!corpus_out.empty()) {
    std::filesystem::create_directories(corpus_out);
    for (std::size_t i = 0; i < pool.size(); ++i) {
      std::ofstream out(std::filesystem::path(corpus_out) / ("seed-" + std::to_string(i)),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(pool[i].data()),
                static_cast<std::streamsize>(pool[i].size()));
    }
    std::printf("%zu seeds written to %s\n", pool.size(), corpus_out.c_str());
    return 0;
  }
  for (const std::string& p : paths) {
    if (std::filesystem::is_directory(p)) {
      // Subdirectories are not entered. The order of the entries is unspecified, and it decides
      // which one a change starts from, so a seed repeats a run only with the same order.
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) pool.push_back(slurp(e.path()));
    } else {
      pool.push_back(slurp(p));
    }
  }
  // The changes below take r modulo the pool's size, so there must be at least one entry; an empty
  // one can still grow by the random bytes put in.
  if (pool.empty()) pool.emplace_back();
  // Every input runs unchanged first. The target's return value is not looked at: a failed check
  // has to end the process to fail the run.
  for (const Bytes& s : pool) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937_64 rng(seed_value);
  for (long r = 0; r < runs; ++r) {
    // Takes the entries in turn: with 3 of them, runs 0, 1, 2 and 3 start from entries 0, 1, 2 and
    // 0.
    const Bytes m = mutate(pool, static_cast<std::size_t>(r) % pool.size(), rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
  std::printf("%s: %zu inputs and %ld changed ones ran\n", argv[0], pool.size(), runs);
  return 0;
}

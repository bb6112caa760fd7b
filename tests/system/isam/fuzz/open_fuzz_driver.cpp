// Plain driver for the engine fuzz targets, for compilers without libFuzzer:
// builds seed files with the engine, then runs the seeds, any files named on
// the command line, and seeded random changes of the seeds through the
// target. A crash or a sanitizer report fails the run.
//
// Usage: isam_open_fuzz_driver [--runs N] [--seed S] [--write-corpus DIR] [FILE...]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "platform/byte_codec.h"

// The fuzz target linked with this driver defines this function; C linkage lets the names match.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty input, which still goes through the target as a
// seed.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Small files of each kind, made by the engine.
std::vector<Bytes> make_seeds(const std::string& dir) {
  const int mode = CT_MODE_SHARED | CT_MODE_PERMANENT;
  if (CT_Init(3, 132, 4) != 0) std::abort();
  std::string fixed = dir + "/s.dat", index = dir + "/s.idx", var = dir + "/s.var";
  // The index takes number 1 and its two members 2 and 3, so the variable file has to start at 4.
  // The chain stops at the first call that fails.
  bool ok = CT_CreateDataFile(0, fixed.c_str(), 40, 1048, mode) == 0 &&
            CT_CreateIndexFile(1, index.c_str(), 4, 0, 0, 2, 1048, mode) == 0 &&
            CT_CreateMember(1, 12, 1, 0, 1) == 0 && CT_CreateMember(1, 8, 0, 1, 2) == 0 &&
            CT_CreateDataFile(4, var.c_str(), 10, 1048, mode | CT_MODE_VARIABLE) == 0;
  if (!ok) std::abort();
  std::uint8_t rec[40] = {};
  std::vector<std::uint32_t> vars;
  for (std::uint32_t i = 0; i < 300; ++i) {
    std::uint32_t p = CT_NewRecord(0);
    qv::put_be32(rec, i);
    (void)CT_WriteRecord(0, p, rec);
    std::uint8_t k4[4], k12[12] = {}, k8[8] = {};
    // The odd multiplier scatters the keys without making two alike. The product wraps at 32 bits:
    // i = 2 gives 1013904226, which sorts before the 2654435761 of i = 1.
    qv::put_be32(k4, i * 2654435761u);
    qv::put_le32(k12, i);
    // Five values for 300 records give 60 duplicates of each key.
    k8[0] = static_cast<std::uint8_t>(i % 5);
    (void)CT_AddKey(1, k4, p, 0);
    (void)CT_AddKey(2, k12, p, 0);
    (void)CT_AddKey(3, k8, p, 0);
    // Frees the slot one record length, 40 bytes, before the new one, so the seed also holds
    // deleted records.
    if (i % 4 == 3) (void)CT_FreeRecord(0, p - 40);
    // Lengths run from 20 to 319, for i = 10 it is 20 + 370 % 300 = 90, so the 20 bytes written
    // below fit in each.
    std::uint32_t v = CT_NewVarRecord(4, 20 + (i * 37) % 300);
    (void)CT_WriteVarRecord(4, v, rec, 20);
    vars.push_back(v);
    // Frees the record of the step before: i = 2 frees record 1, i = 5 frees record 4, between
    // neighbours that stay.
    if (i % 3 == 2) (void)CT_FreeVarRecord(4, vars[i - 1]);
  }
  CT_CloseFile(0);
  CT_CloseFile(1);
  CT_CloseFile(4);
  // The engine is released here because the target calls CT_Init again in this same process.
  CT_Free();
  return {slurp(fixed), slurp(index), slurp(var)};
}

// One change in ten cuts the file short, one in ten sets a header word, and the other eight
// overwrite single bytes. The seed itself stays as it was.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes b = seed;
  int kind = std::uniform_int_distribution<int>(0, 9)(rng);
  // The distribution below needs at least one byte, or its upper bound would wrap round.
  if (b.empty()) return b;
  std::uniform_int_distribution<std::size_t> at(0, b.size() - 1);
  if (kind == 0) {
    // The new size is below the old one and may be 0.
    b.resize(at(rng));
  } else if (kind == 1) {
    // A header word set to an edge value.
    std::size_t off = std::uniform_int_distribution<std::size_t>(0, 31)(rng) * 2;
    static const std::uint16_t edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 97, 512};
    std::uint16_t v = edges[std::uniform_int_distribution<int>(0, 6)(rng)];
    if (off + 1 < b.size()) qv::put_le16(b.data() + off, v);
  } else {
    // Positions may repeat and a byte may draw its old value, so fewer bytes than n can differ.
    int n = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < n; ++i)
      b[at(rng)] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  unsigned seed = 20261222;
  std::string corpus_out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--seed" && i + 1 < argc)
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--write-corpus" && i + 1 < argc)
      corpus_out = argv[++i];
    else
      files.push_back(a);
  }
  std::string templ = std::filesystem::temp_directory_path().string() + "/isam_fuzz_seeds.XXXXXX";
  // mkdtemp replaces the X's in place, so templ names the new directory afterwards.
  if (!mkdtemp(templ.data())) return 1;
  std::vector<Bytes> seeds = make_seeds(templ);
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing; the seeds are already in memory.
  std::filesystem::remove_all(templ, ec);
  if (!corpus_out.empty()) {
    std::filesystem::create_directories(corpus_out);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream out(corpus_out + "/seed" + std::to_string(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()),
                static_cast<std::streamsize>(seeds[i].size()));
    }
    // Writing the corpus is a run of its own: the target is not called.
    return 0;
  }
  for (const std::string& f : files) {
    Bytes b = slurp(f);
    // Named files join the seeds, so they are changed at random as well as run as they are.
    seeds.push_back(b);
  }
  for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(seed);
  for (long r = 0; r < runs; ++r) {
    // Takes the seeds in turn. The three made by the engine are present in any case, so the modulo
    // never divides by 0.
    const Bytes& s = seeds[static_cast<std::size_t>(r) % seeds.size()];
    Bytes m = mutate(s, rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
  std::printf("isam_open_fuzz_driver: %zu seeds and %ld changed inputs ran\n", seeds.size(), runs);
  return 0;
}

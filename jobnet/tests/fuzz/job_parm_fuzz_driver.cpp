// Plain driver for the parameter-file fuzz target, for compilers without
// libFuzzer: runs built-in seeds, any files named on the command line, and
// seeded random changes of the seeds through the target. A crash, a
// sanitizer report or a failed round trip fails the run.
//
// Usage: job_parm_fuzz_driver [--runs N] [--seed S] [--write-corpus DIR] [FILE...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds the fuzz target without a fuzzing engine. Inputs are a kind byte followed by the text of a
// parameter file. The seeds and the files named on the command line run unchanged first, then each
// round picks the next seed in turn, changes a copy and runs that. The target ends the process
// when a check fails, so reaching the last message means that every input passed. One random
// generator drives all changes, so the same seed value, files and number of runs repeat the same
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes seed(std::uint8_t kind, const std::string& text) {
  Bytes b{kind};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// The first byte picks the set that the target makes: 0 restore, 1 backup, 2 migration, 3 base.
// The texts mix line endings, name spaces, date ranges and resource lines, so that random changes
// start from input that gets deep into the parser.
std::vector<Bytes> make_seeds() {
  return {
      seed(0,
           "/OP=RRA\n/Q\n/#SO\n/#P-5\n/TS\n/W\n/UOperator\n/L{Blank}Weekly-1\n/SNDOS\n"
           "/RNNFS\n/RRSRV/VOL:\n/RP/x/y\n/I\n/D\"Year end\"\n/PO\n/VN\n\nSRV/DATA:\n"
           "/FS+Y\\DIR{03-01-95@00:00:00,03-31-95@23:59:59}\n/FW+\\*.TXT\n/F+\\\n"
           "/FS-N\\TMP\n/FW-\\*.BAK\n"),
      seed(0,
           "/OP=RF\r\n/SNOS\r\n/FS+Y\\A{01-01-95,}\r\n/FS+Y\\B{01-01-95@12:00}\r\n"
           "/FS+N\\C{X}\r\n/F+\\D{A.BCD}\r\n/FS+Y\\E{,02-01-95}\r\n"),
      seed(1,
           "/OP=BF\n/MN=AX\n/B=N\n/E\n/K\n/R\n/VC\n/PDU=OFF\n/L{SIDF}TAPE\n\nSRV/VOL:\n"
           "SRV/SYS:\n/SNMAC\n/FS+NVOL:Dir\n"),
      seed(1, "/OP=DV\n/D\n/V\n/#SC\n/L{CLEAN}C1\n/OP=0x110A\n"),
      seed(2, "/OP=HPM\n/Q\n/#P7\n/#N\n\nSRV/VOL:\n\\\\SRV\\SHARE\n"),
      seed(3, "/OP=0x0037\n/SNNDS\n/F+CN.OU.O\n/FW-*.X\nC:\n"),
  };
}

const char* const kFragments[] = {
    "\n",  "\r\n",     "/",   "/OP=", "{",       "}",        ",",     "@",        "/FS+Y", "/FW+",
    "/F-", "/SN",      "/RN", "/RP",  "/RR",     "/L",       "/L{",   "/D\"",     "\"",    "/#P",
    "/#S", "/C",       "/!",  "\t",   " ",       "01-01-95", "12:00", "SRV/VOL:", "\\",    "/MM=",
    "/B=", "/PDU=OFF", "/V",  "/U",   "{CLEAN}", "\xC3\xA9", "\0",
};

// Makes one to four random changes on a copy, so the seed stays as it was for later rounds.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
  Bytes b = seed;
  const int steps = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int s = 0; s < steps; ++s) {
    const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
    // Positions start at 1, so byte 0, which holds the kind, is changed only by the last branch.
    // The bounds are taken anew at each step because earlier steps change the length.
    std::uniform_int_distribution<std::size_t> at(1, b.size() > 1 ? b.size() - 1 : 1);
    if (b.size() <= 1) b.push_back('/');
    if (kind == 0) {
      // Cuts the input short but keeps at least the kind byte.
      b.resize(at(rng));
    } else if (kind == 1) {
      b[at(rng)] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    } else if (kind == 2) {
      const char* f =
          kFragments[std::uniform_int_distribution<std::size_t>(0, std::size(kFragments) - 1)(rng)];
      // The "\0" fragment looks empty as a C string, so it is turned into a string of one zero
      // byte; otherwise nothing would be inserted.
      const std::string frag = *f ? std::string(f) : std::string(1, '\0');
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(rng)), frag.begin(), frag.end());
    } else if (kind == 3) {
      // A line repeated.
      const std::size_t from = at(rng),
                        length = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
      // The piece is copied out before it is inserted, since a vector may not insert a range of
      // its own elements. It is cut off at the end of the input.
      Bytes part(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + length)));
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(rng)), part.begin(), part.end());
    } else if (kind == 4) {
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(at(rng)));
    } else {
      b[0] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
    }
  }
  return b;
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 4000;
  unsigned seed_value = 20261226;
  std::string corpus_out;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--seed" && i + 1 < argc)
      seed_value = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--write-corpus" && i + 1 < argc)
      corpus_out = argv[++i];
    else
      files.push_back(a);
  }
  std::vector<Bytes> seeds = make_seeds();
  // Writing the corpus is a mode of its own: the built-in seeds are saved as seed0, seed1 and so
  // on, and the program ends without running the target.
  if (!corpus_out.empty()) {
    std::filesystem::create_directories(corpus_out);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream out(corpus_out + "/seed" + std::to_string(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()),
                static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
  }
  for (const std::string& f : files) seeds.push_back(slurp(f));
  for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  std::mt19937 rng(seed_value);
  for (long r = 0; r < runs; ++r) {
    // The remainder walks through the seeds in order: with six seeds and no files, round 7 uses
    // seed 1 again.
    const Bytes m = mutate(seeds[static_cast<std::size_t>(r) % seeds.size()], rng);
    LLVMFuzzerTestOneInput(m.data(), m.size());
  }
  std::printf("job_parm_fuzz_driver: %zu seeds and %ld changed inputs ran\n", seeds.size(), runs);
  return 0;
}

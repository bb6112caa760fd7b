// A fixed-seed driver for the fuzz target, for builds without libFuzzer: it
// mutates every seed script in a directory (bit flips, cut, repeated and
// inserted spans, tokens of the script language) a given number of times and
// feeds each result to the target. The same seeds and count give the same
// inputs on every run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const char* const kTokens[] = {
    "BEGIN",
    "END",
    "{",
    "}",
    ",",
    "|",
    "(",
    ")",
    "\"",
    "\"\"",
    "\\",
    "MENU",
    "POPUP",
    "MENUITEM",
    "SEPARATOR",
    "DIALOG",
    "CONTROL",
    "STRINGTABLE",
    "ACCELERATORS",
    "VIRTKEY",
    "CONTROL",
    "NOT",
    "WS_TABSTOP",
    "0xFFFFFFFF",
    "4294967296",
    "-1",
    "65535",
    "65536",
    "#include \"x.rc\"\n",
    "#define A 1\n",
    "#pragma no_prompt(1)\n",
    "/*",
    "*/",
    "//",
    "\n",
    "VERSIONINFO",
    "BLOCK",
    "VALUE",
    "DLGINIT",
    "BITMAP",
    "\"a.png\"",
    "^",
    "\"^A\"",
    "LTEXT",
    "EDITTEXT",
    "ICON",
    "FONT 8, \"x\"",
    "STYLE",
    "CAPTION",
    "\0",
    "\xff",
};

std::string Mutate(std::string s, std::mt19937& rng) {
  auto pick = [&](std::size_t n) {
    return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0;
  };
  int steps = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < steps; ++i) {
    switch (pick(6)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: {  // cut a span
        if (s.empty()) break;
        std::size_t at = pick(s.size());
        s.erase(at, pick(std::min<std::size_t>(64, s.size() - at) + 1));
        break;
      }
      case 2: {  // repeat a span
        if (s.empty()) break;
        std::size_t at = pick(s.size());
        std::string span = s.substr(at, pick(64) + 1);
        s.insert(pick(s.size() + 1), span);
        break;
      }
      case 3: {  // insert a token
        const char* t = kTokens[pick(std::size(kTokens))];
        s.insert(pick(s.size() + 1), std::string(t, t[0] ? std::char_traits<char>::length(t) : 1));
        break;
      }
      case 4:  // truncate
        s.resize(pick(s.size() + 1));
        break;
      default: {  // nest deeply
        std::string open = pick(2) ? "POPUP \"p\" BEGIN " : "(";
        std::string many;
        for (std::size_t k = pick(40); k > 0; --k) many += open;
        s.insert(pick(s.size() + 1), many);
        break;
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SEED-DIR ITERATIONS\n", argv[0]);
    return 2;
  }
  std::vector<std::string> seeds;
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", argv[1]);
    return 2;
  }
  long iterations = std::atol(argv[2]);
  std::mt19937 rng(20261226);
  for (const std::string& s : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  for (long i = 0; i < iterations; ++i) {
    std::string input = Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  std::printf("%ld mutated scripts read: 0 crashes\n", iterations);
  return 0;
}

// The LZ calls against files compressed by an independent SZDD compressor
// (mscompress), made by each test in its own directory.
#include "platform/lz/lz_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next call opens it. A file already there is replaced.
void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty data also
// proves that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The same size and seed give the same bytes on every run. The pattern repeats every 2048 bytes: 0
// to 1023 hold the letters a to h, 1024 to 2047 hold noise. So 4095 bytes have two stretches of
// each kind, while 17 bytes are text only.
std::string Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Half text, half noise: both the copy and the literal paths of LZSS.
  for (std::size_t i = 0; i < n; ++i)
    s[i] = i % 2048 < 1024 ? static_cast<char>("abcdefgh"[gen() % 8]) : static_cast<char>(gen());
  return s;
}

class LzFile : public ::testing::Test {
 protected:
  std::string Dir() const { return home_.path(); }
  // Compresses `data` as `name` with mscompress and gives its "@" name.
  std::string Compressed(const std::string& name, const std::string& data) {
    std::string plain = Dir() + "/" + name;
    Write(plain, data);
    // An EXPECT, because ASSERT needs a function that returns void. If the tool failed and left no
    // output, the rename below throws and ends the test.
    EXPECT_EQ(qv::testing::run({"mscompress", plain}, Dir() + "/mscompress.log"), 0)
        << "mscompress (Debian package mscompress) is needed: " << Read(Dir() + "/mscompress.log");
    // The tool's output is picked up under the plain name plus "_" and then renamed: welkdat.rsf
    // gives welkdat.rsf_, which becomes welkdat.rs@.
    std::string at = plain;
    at.back() = '@';
    fs::rename(plain + "_", at);
    fs::remove(plain);
    return at;
  }
  // Counts a file as a temporary target left behind when its name has ".lz" anywhere, so no test
  // may use such a name for its own files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir()))
      if (e.path().filename().string().find(".lz") != std::string::npos)
        names.push_back(e.path().filename().string());
    return names;
  }
  qv::testing::ScopedHome home_;
};

TEST_F(LzFile, ExpandsWhatAnIndependentCompressorWrote) {
  // (mscompress itself writes wrong data for inputs under 17 bytes.)
  for (std::size_t size : {std::size_t{17}, std::size_t{4095}, std::size_t{300000}}) {
    // The size doubles as the seed, so each size has its own data.
    std::string data = Random(size, static_cast<unsigned>(size));
    std::string source = Compressed("welkdat.rsf", data);
    ASSERT_TRUE(qv::lz::IsCompressed(source));
    std::string target = Dir() + "/out.rsf";
    // The round before left its result here; without the removal, the check below that the target
    // does not exist yet would fail from the second size on.
    fs::remove(target);
    int in = LZOpenFileA(source, kLzRead);
    int out = LZOpenFileA(target, kLzCreate);
    ASSERT_GT(in, 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(LZCopy(in, out), static_cast<long>(size));
    EXPECT_FALSE(fs::exists(target)) << "the target appears only once it is closed";
    LZClose(in);
    LZClose(out);
    EXPECT_EQ(Read(target), data) << size;
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(LzFile, AnEmptyCompressedFileExpandsToNothing) {
  // The length 14 is given because the bytes hold NULs: 8 of signature, the method, the missing
  // character and 4 of a zero length. The literal is split so that "A", itself a hex digit, is not
  // read as part of the escape \x33.
  Write(Dir() + "/empty.rs@", std::string("SZDD\x88\xF0\x27\x33"
                                          "A\0\0\0\0\0",
                                          14));
  // Old content makes the test notice an expansion that reports success but does not replace the
  // target.
  Write(Dir() + "/empty.rsf", "old");
  EXPECT_EQ(qv::lz::CopyFile(Dir() + "/empty.rs@", Dir() + "/empty.rsf"), 0);
  EXPECT_EQ(Read(Dir() + "/empty.rsf"), "");
}

TEST_F(LzFile, CopiesAPlainFileAsItIs) {
  std::string data = Random(70000, 7);
  Write(Dir() + "/plain.dll", data);
  ASSERT_FALSE(qv::lz::IsCompressed(Dir() + "/plain.dll"));
  EXPECT_EQ(qv::lz::CopyFile(Dir() + "/plain.dll", Dir() + "/copy.dll"), 0);
  EXPECT_EQ(Read(Dir() + "/copy.dll"), data);
}

// A compressed file cut short or with a damaged header never leaves a file
// under the target's name, and an older target stays as it was.
TEST_F(LzFile, DamagedOrCutShortSourcesAreErrorsAndLeaveTheTarget) {
  std::string data = Random(50000, 3);
  std::string source = Compressed("welkndx.rsf", data);
  // Kept in memory, since each case below overwrites the source file with its own damaged bytes.
  std::string whole = Read(source);
  struct Case {
    const char* what;
    std::string bytes;
    long want;
  };
  // Index 8 is the byte right after the 8-byte signature, the method. Of the cuts below, 10 bytes
  // end before the length field, and 14 bytes are a whole header without data.
  std::string bad_method = whole;
  bad_method[8] = 'B';
  std::vector<Case> cases = {
      {"cut in the header", whole.substr(0, 10), kLzErrorRead},
      {"cut after the header", whole.substr(0, 14), kLzErrorRead},
      {"cut half-way", whole.substr(0, whole.size() / 2), kLzErrorRead},
      {"last byte missing", whole.substr(0, whole.size() - 1), kLzErrorRead},
      {"unknown method", bad_method, kLzErrorUnknownAlg},
  };
  for (const auto& c : cases) {
    Write(source, c.bytes);
    std::string target = Dir() + "/target.rsf";
    Write(target, "the earlier copy");
    EXPECT_EQ(qv::lz::CopyFile(source, target), c.want) << c.what;
    EXPECT_EQ(Read(target), "the earlier copy") << c.what;
    EXPECT_TRUE(Leftovers().empty()) << c.what;
  }
}

TEST_F(LzFile, OpenErrors) {
  EXPECT_EQ(LZOpenFileA(Dir() + "/missing", kLzRead), kLzErrorBadInHandle);
  EXPECT_EQ(LZOpenFileA(Dir(), kLzRead), kLzErrorBadInHandle) << "a directory is no source";
  EXPECT_EQ(LZOpenFileA(Dir() + "/no/such/dir/file", kLzCreate), kLzErrorBadOutHandle);
  EXPECT_EQ(LZOpenFileA(Dir() + "/x", 0x7), kLzErrorBadValue);
  // Neither number is an open handle; the result shows that the source is judged before the
  // target.
  EXPECT_EQ(LZCopy(12345, 12346), kLzErrorBadInHandle);
  Write(Dir() + "/a", "a");
  int in = LZOpenFileA(Dir() + "/a", kLzRead);
  EXPECT_EQ(LZCopy(in, in), kLzErrorBadOutHandle) << "a source is no target";
  LZClose(in);
  // A target opened and closed without a copy leaves nothing.
  LZClose(LZOpenFileA(Dir() + "/never", kLzCreate));
  EXPECT_FALSE(fs::exists(Dir() + "/never"));
  EXPECT_TRUE(Leftovers().empty());
}

}  // namespace

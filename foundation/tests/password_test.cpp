/*
 * Checks how passwords are turned into fixed-size blocks and back, using a key kept in a file. The
 * fixture gives each test a scoped home and unsets the variable that can move the key file, so
 * tests start without a key. A test makes a block with encode, which also creates the key on first
 * use, then changes the key file or the block and reads the resulting error code through
 * decode_error. The order matters: decoding does not create a key, so a test that needs one must
 * encode first.
 */
#include "foundation/password.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/testing/scoped_home.h"

namespace {

namespace fs = std::filesystem;
using Block = std::array<std::uint8_t, PWD_BLOCK_SIZE>;

class PasswordTest : public ::testing::Test {
 protected:
  // A value inherited from the shell would send the key outside the scoped home, so it is dropped
  // before each test, and again afterwards because one test sets it for the whole process.
  void SetUp() override { unsetenv("QUORVANDEL_PASSWORD_KEY"); }
  void TearDown() override { unsetenv("QUORVANDEL_PASSWORD_KEY"); }

  // Success shows as the block's own address coming back. EXPECT_EQ only records a failure, so the
  // caller still receives a block and runs on.
  static Block encode(const std::string& plain) {
    Block b{};
    EXPECT_EQ(PWD_Encode(plain.c_str(), b.data()), b.data()) << plain;
    return b;
  }
  // The buffer is filled with 'x' first, so an empty string afterwards proves that the failing
  // decoder wrote the terminator itself.
  static std::uint32_t decode_error(const Block& b) {
    char out[PWD_TEXT_SIZE];
    std::memset(out, 'x', sizeof out);
    const std::uint32_t code = EH_Consume(qv::pwd_decode(b.data(), out));
    EXPECT_STREQ(out, "");  // nothing of the block leaks into the buffer
    return code;
  }
  qv::testing::ScopedHome home_;
};

TEST_F(PasswordTest, RoundTripOfEveryLengthUpToTheMaximum) {
  for (std::size_t n = 0; n <= PWD_MAX_LENGTH; ++n) {
    std::string plain;
    // Steps of 7 modulo 90 from '!' stay within codes 33 to 122, so neighbours differ and no NUL
    // can end the text early: '!', '(', '/' and so on.
    for (std::size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>('!' + (i * 7) % 90));
    const Block b = encode(plain);
    char out[PWD_TEXT_SIZE];
    ASSERT_EQ(PWD_Decode(b.data(), out), out) << n;
    EXPECT_EQ(std::string(out), plain);
  }
}

TEST_F(PasswordTest, TheBlockHoldsNoPlainTextAndDiffersEachTime) {
  const std::string plain = "SECRET-PASSWORD";
  const Block a = encode(plain);
  const Block b = encode(plain);
  EXPECT_NE(a, b);  // a new nonce for each encoding
  const std::string bytes(a.begin(), a.end());
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
  EXPECT_EQ(a[0], 0x01);
}

TEST_F(PasswordTest, ALongerPasswordIsRefusedNotCut) {
  const std::string plain(PWD_MAX_LENGTH + 1, 'p');
  Block b{};
  b.fill(0xEE);
  qv::ErrPtr error(qv::pwd_encode(plain.c_str(), b.data()));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, PWD_ERR_TOO_LONG);
  // The error carries two numbers: the length that was given, then the largest one allowed.
  ASSERT_EQ(error->packedCount, 2);
  EXPECT_EQ(error->packedArgs[0].i, static_cast<std::int64_t>(PWD_MAX_LENGTH + 1));
  EXPECT_EQ(error->packedArgs[1].i, static_cast<std::int64_t>(PWD_MAX_LENGTH));
  EXPECT_EQ(b[0], 0xEE);  // the caller's block is left as it was
  EXPECT_EQ(PWD_Encode(std::string(200, 'q').c_str(), b.data()), nullptr);
}

TEST_F(PasswordTest, KeyFileIsMadeOnFirstUseWithMode0600UnderTheHome) {
  const std::string path = home_.sub("keys/password.key");
  EXPECT_EQ(qv::pwd_key_path(), path);
  EXPECT_FALSE(fs::exists(path));
  // Asking for the path above created nothing; this first encoding makes both the directory and
  // the key file, whose modes are checked below.
  encode("x");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(home_.sub("keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary files stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.sub("keys")), fs::directory_iterator()), 1);
}

TEST_F(PasswordTest, TheSettingNamesTheKeyFile) {
  const std::string path = home_.sub("elsewhere/site.key");
  setenv("QUORVANDEL_PASSWORD_KEY", path.c_str(), 1);
  EXPECT_EQ(qv::pwd_key_path(), path);
  const Block b = encode("abc");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(home_.sub("keys/password.key")));
  char out[PWD_TEXT_SIZE];
  ASSERT_NE(PWD_Decode(b.data(), out), nullptr);
  EXPECT_STREQ(out, "abc");
}

TEST_F(PasswordTest, WithoutTheKeyTheBlockCannotBeRead) {
  const Block b = encode("hunter2");
  fs::remove(qv::pwd_key_path());
  EXPECT_EQ(decode_error(b), PWD_ERR_NO_KEY);
  EXPECT_FALSE(fs::exists(qv::pwd_key_path()));  // decoding makes no key
  char out[PWD_TEXT_SIZE];
  EXPECT_EQ(PWD_Decode(b.data(), out), nullptr);
}

TEST_F(PasswordTest, AWrongKeyGivesAnErrorNotGarbage) {
  const Block b = encode("hunter2");
  fs::remove(qv::pwd_key_path());
  // With the old file gone, this encoding creates a fresh key, so the first block fails as a bad
  // block and not for lack of a key.
  encode("other");  // a new installation key
  EXPECT_EQ(decode_error(b), PWD_ERR_BAD_BLOCK);
}

TEST_F(PasswordTest, AnAlteredBlockIsRefused) {
  const Block good = encode("hunter2");
  // Index 0 turns the leading 0x01 into 0x00. That must still be refused, because only a block of
  // zeros throughout counts as the empty password.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{30}, PWD_BLOCK_SIZE - 1}) {
    Block bad = good;
    bad[at] ^= 0x01;
    EXPECT_EQ(decode_error(bad), PWD_ERR_BAD_BLOCK) << at;
  }
}

TEST_F(PasswordTest, AClearedFieldIsTheEmptyPassword) {
  // Nothing has been encoded in this test, so no key exists yet and a zero block must decode
  // without one.
  const Block zero{};
  char out[PWD_TEXT_SIZE] = "junk";
  EXPECT_EQ(PWD_Decode(zero.data(), out), out);
  EXPECT_STREQ(out, "");
}

TEST_F(PasswordTest, AKeyFileOthersCanReadIsRefused) {
  const Block b = encode("hunter2");
  ::chmod(qv::pwd_key_path().c_str(), 0644);
  EXPECT_EQ(decode_error(b), PWD_ERR_KEY_UNSAFE);
  Block c{};
  EXPECT_EQ(EH_Consume(qv::pwd_encode("x", c.data())), PWD_ERR_KEY_UNSAFE);
}

TEST_F(PasswordTest, AKeyFileOfAnotherSizeIsRefused) {
  const std::string path = qv::pwd_key_path();
  // No encoding has run, so the directory has to be made by hand before the file can be written.
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream f(path, std::ios::binary);
    f << "short";
  }
  ::chmod(path.c_str(), 0600);
  // The mode was set to 0600 so that the permission check passes and the five-byte size is what
  // gets refused.
  Block b{};
  EXPECT_EQ(EH_Consume(qv::pwd_encode("x", b.data())), PWD_ERR_KEY_FILE);
}

TEST_F(PasswordTest, ThreadsStartingTogetherAgreeOnOneKey) {
  constexpr int kThreads = 8;
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so the test needs no lock.
  std::vector<Block> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&blocks, i] { PWD_Encode("same", blocks[i].data()); });
  for (auto& t : threads) t.join();
  // Decoding uses the one key file that remains. A thread that had sealed its block under a key
  // later replaced by another thread would fail here.
  for (const Block& b : blocks) {
    char out[PWD_TEXT_SIZE];
    ASSERT_NE(PWD_Decode(b.data(), out), nullptr);
    EXPECT_STREQ(out, "same");
  }
}

TEST_F(PasswordTest, NullPointersGiveNull) {
  Block b{};
  char out[PWD_TEXT_SIZE];
  EXPECT_EQ(PWD_Encode(nullptr, b.data()), nullptr);
  EXPECT_EQ(PWD_Encode("x", nullptr), nullptr);
  EXPECT_EQ(PWD_Decode(nullptr, out), nullptr);
  // The zero block is itself a valid empty password, so null can only come from the missing output
  // buffer.
  EXPECT_EQ(PWD_Decode(b.data(), nullptr), nullptr);
}

}  // namespace

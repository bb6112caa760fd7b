/*
 * Pins down how agent names are matched, which resource names are accepted, how secrets are hashed
 * and checked, and how the sync setting is read from the configuration file. The first three call
 * plain functions on literals; the last writes a file and loads it back.
 */
#include "platform/sms/tsa_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/scoped_home.h"

namespace {

using namespace qv::sms;

TEST(TsaNames, PatternsAndShortNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "HOST.QVTSA", true},          {"host*", "HOST.QVTSA", true},
      {"HOST", "HOST.QVTSA", true},       {"HOST", "HOSTILE.QVTSA", false},
      {"HOST.QVTSA", "host.qvtsa", true}, {"H?ST.*", "HOST.QVTSA", true},
      {"OTHER", "HOST.QVTSA", false},     {"HOST.Q", "HOST.QVTSA", false},
  };
  // A pattern without a dot is held against the part before the name's dot, so HOST matches;
  // HOST.Q has one and must fit the whole name.
  for (const Case& c : cases)
    EXPECT_EQ(tsa_pattern_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(TsaNames, ResourceNames) {
  for (const char* good : {"HOME", "SYS:", "Data 1", "a.b-c_$"})
    EXPECT_TRUE(valid_resource_name(good));
  // The last name has 31 characters and fails on length alone.
  for (const char* bad : {"", ":", "A/B", "A\\B", "A:B", "1234567890123456789012345678901"})
    EXPECT_FALSE(valid_resource_name(bad)) << bad;
}

TEST(TsaSecrets, HashVerifies) {
  std::string hash;
  ASSERT_EQ(hash_secret("pw", &hash, true), 0);
  EXPECT_TRUE(verify_secret(hash, "pw"));
  EXPECT_FALSE(verify_secret(hash, "pW"));
  EXPECT_FALSE(verify_secret(hash, ""));
  EXPECT_FALSE(verify_secret("pw", "pw")) << "a clear text is no hash";
}

TEST(TsaSettings, FilesAreSyncedUnlessTheSettingSaysNo) {
  const struct {
    const char* line;  // in [agent]
    bool sync;
  } cases[] = {{"", true}, {"sync = no\n", false}, {"sync = yes\n", true}, {"sync = off\n", true}};
  for (const auto& c : cases) {
    // A new home for each case keeps one case's file from reaching the next.
    qv::testing::ScopedHome home;
    std::filesystem::create_directories(home.sub("config"));
    std::ofstream(tsa_config_path()) << "[agent]\nname = HOST.QVTSA\n" << c.line;
    TsaConfig config;
    ASSERT_EQ(load_tsa_config(&config), 0) << c.line;
    EXPECT_EQ(config.sync_files, c.sync) << c.line;
  }
}

}  // namespace

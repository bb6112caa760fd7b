// The job's secrets: held once, handed over by a move without a second copy
// of their bytes, and never copied with the records that carry them.
#include "jobproc/job_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "jobproc/connection_cache.h"
#include "jobproc/job_logins.h"

namespace {

// Copying is ruled out at compile time; the tests below then check at run time what a move does.
// They compare the address Get() returned before a move with the one after it, since equal text
// alone would not rule out a second copy.
static_assert(!std::is_copy_constructible_v<VQ_SECRET> && !std::is_copy_assignable_v<VQ_SECRET>);
static_assert(std::is_nothrow_move_constructible_v<VQ_SECRET>);
// What carries a secret is moved, never copied.
static_assert(!std::is_copy_constructible_v<VQ_VOLUME_RECORD>);
static_assert(!std::is_copy_constructible_v<VQ_TS_RECORD>);
static_assert(!std::is_copy_constructible_v<VQ_LOGIN_CACHE_ENTRY>);
// The record has no copy to fall back on, so a move that could throw would leave a growing vector
// with no way to undo a half-finished reallocation.
static_assert(std::is_nothrow_move_constructible_v<VQ_VOLUME_RECORD>);

TEST(JobSecret, HoldsWhatItIsGiven) {
  struct Case {
    const char* given;
    bool held;
  };
  const std::string long_one(300, 'k');
  // Null means no secret, while an empty string is a secret that is held.
  const Case cases[] = {{nullptr, false}, {"", true}, {"pw", true}, {long_one.c_str(), true}};
  for (const Case& c : cases) {
    VQ_SECRET s;
    // An earlier value makes the null case prove that Set drops what was there.
    s.Set("before");
    s.Set(c.given);
    EXPECT_EQ(s.Given(), c.held);
    if (c.held)
      EXPECT_STREQ(s.Get(), c.given);
    else
      EXPECT_EQ(s.Get(), nullptr);
    s.Clear();
    EXPECT_EQ(s.Get(), nullptr);
  }
}

TEST(JobSecret, AMoveHandsTheSameBytesOverAndLeavesNothingBehind) {
  VQ_SECRET a;
  a.Set("short");  // short enough for a string's inline buffer
  const char* held = a.Get();
  VQ_SECRET b(std::move(a));
  EXPECT_EQ(b.Get(), held) << "no copy of the bytes was made";
  EXPECT_STREQ(b.Get(), "short");
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_FALSE(a.Given());

  VQ_SECRET c;
  // The target already holds a secret, so the assignment has to replace it.
  c.Set("another");
  c = std::move(b);
  EXPECT_EQ(c.Get(), held);
  EXPECT_EQ(b.Get(), nullptr);
}

TEST(JobSecret, RecordsKeepTheirSecretsWhileTheirListGrows) {
  std::vector<VQ_VOLUME_RECORD> records;
  std::vector<const char*> blocks;
  // Without a reserve, 40 appends force the vector to reallocate several times, moving records
  // whose addresses were already noted.
  for (int i = 0; i < 40; ++i) {
    records.emplace_back();
    records.back().password.Set(("pw" + std::to_string(i)).c_str());
    blocks.push_back(records.back().password.Get());
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_STREQ(records[i].password.Get(), ("pw" + std::to_string(i)).c_str());
    EXPECT_EQ(records[i].password.Get(), blocks[i]) << "moved, not copied";
  }
}

TEST(JobSecret, TheConnectionCacheHoldsItsLoginAsASecret) {
  NATV* cache = NATV_New();
  cache->SetLogin("backup", "secret");
  EXPECT_STREQ(cache->password.Get(), "secret");
  // A null password must clear the earlier one even though the name is unchanged.
  cache->SetLogin("backup", nullptr);
  EXPECT_EQ(cache->password.Get(), nullptr);
  NATV_Delete(cache);
}

}  // namespace

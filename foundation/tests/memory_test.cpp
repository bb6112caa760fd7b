/*
 * Tests the allocation functions with raw allocators that fail on demand. limited refuses sizes
 * above g_limit and failing refuses a set number of calls, while counting_handler records how
 * often the out-of-memory handler ran. The fixture starts each test without a handler and
 * afterwards puts back the allocator and the earlier handler, since both are global.
 */
#include "foundation/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// A run time that has only so much memory, or none for a number of calls.
std::size_t g_limit = 0;
// Not reset by the fixture; a test sets it before installing failing.
int g_failures_left = 0;
int g_handler_calls = 0;

void* limited(std::size_t size) { return size <= g_limit ? std::malloc(size) : nullptr; }
void* failing(std::size_t size) {
  if (g_failures_left > 0) {
    --g_failures_left;
    return nullptr;
  }
  return std::malloc(size);
}
void counting_handler() { ++g_handler_calls; }
void other_handler() {}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_handler_calls = 0;
    old_handler_ = MEM_SetOutOfMemoryHandler(nullptr);
  }
  void TearDown() override {
    // Must not be skipped, or later tests would go on allocating through limited or failing.
    qv::mem_set_raw_allocator(nullptr);
    MEM_SetOutOfMemoryHandler(old_handler_);
  }
  MEM_OUT_OF_MEMORY_HANDLER old_handler_ = nullptr;
};

TEST_F(MemoryTest, SetHandlerReturnsThePreviousOneAndNoneAtStart) {
  EXPECT_EQ(old_handler_, nullptr);
  EXPECT_EQ(MEM_SetOutOfMemoryHandler(&counting_handler), nullptr);
  EXPECT_EQ(MEM_SetOutOfMemoryHandler(&other_handler), &counting_handler);
  EXPECT_EQ(MEM_SetOutOfMemoryHandler(nullptr), &other_handler);
}

TEST_F(MemoryTest, AllocCallsTheHandlerUntilMemoryComes) {
  MEM_SetOutOfMemoryHandler(&counting_handler);
  // Three refusals mean three handler calls; the fourth attempt gets the memory.
  g_failures_left = 3;
  qv::mem_set_raw_allocator(&failing);
  void* p = MEM_Alloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_handler_calls, 3);
  std::memset(p, 0xAB, 100);
  MEM_Free(p);
}

TEST_F(MemoryTest, TryAllocReportsTheFailureWithoutTheHandler) {
  MEM_SetOutOfMemoryHandler(&counting_handler);
  g_failures_left = 1;
  qv::mem_set_raw_allocator(&failing);
  EXPECT_EQ(MEM_TryAlloc(10), nullptr);
  EXPECT_EQ(g_handler_calls, 0);
}

TEST_F(MemoryTest, FreeOfNullDoesNothing) { MEM_Free(nullptr); }

TEST_F(MemoryTest, ZeroSizeIsAValidBlock) {
  void* p = MEM_Alloc(0);
  EXPECT_NE(p, nullptr);
  MEM_Free(p);
}

TEST_F(MemoryTest, AllocWithoutHandlerEndsTheProcessInsteadOfReturningNull) {
  // In this style the child process runs the test binary afresh instead of continuing from a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        qv::mem_set_raw_allocator(+[](std::size_t) -> void* { return nullptr; });
        void* p = MEM_Alloc(16);
        std::printf("%p\n", p);
      },
      "Out of memory");
}

struct AdaptiveCase {
  std::size_t limit, wanted, minimum, step, expected;
};

class AdaptiveTest : public MemoryTest, public ::testing::WithParamInterface<AdaptiveCase> {};

TEST_P(AdaptiveTest, SettlesForTheFirstSizeThatCanBeHad) {
  const AdaptiveCase& c = GetParam();
  g_limit = c.limit;
  qv::mem_set_raw_allocator(&limited);
  std::size_t obtained = 0;
  void* p = MEM_AllocAdaptive(c.wanted, c.minimum, c.step, &obtained);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(obtained, c.expected);
  std::memset(p, 0, obtained);
  MEM_Free(p);
}

// Sizes tried, case by case: under a limit of 10000, 32768 and 16384 fail and 8192 fits. With step
// 5000 the tries are 32768, 27768 and 22768. A step of 30000 would land at 2768, below the
// minimum, so 10000 is tried instead. A request already under the minimum is tried as it stands.
INSTANTIATE_TEST_SUITE_P(
    Sizes, AdaptiveTest,
    ::testing::Values(AdaptiveCase{10000, 32768, 512, 0, 8192},         // halving
                      AdaptiveCase{100000, 32768, 512, 0, 32768},       // first try
                      AdaptiveCase{600, 32768, 512, 0, 512},            // down to the minimum
                      AdaptiveCase{25000, 32768, 512, 5000, 22768},     // by steps
                      AdaptiveCase{20000, 32768, 10000, 30000, 10000},  // step too large
                      AdaptiveCase{3000, 5000, 1000, 0, 2500},
                      AdaptiveCase{100000, 100, 512, 0, 100}));  // less than the minimum asked

TEST_F(MemoryTest, AdaptiveBelowTheMinimumWaitsLikeAlloc) {
  // A lambda turned into a plain function pointer cannot capture, so it works through the globals.
  MEM_SetOutOfMemoryHandler(+[] {
    ++g_handler_calls;
    g_limit = 1 << 20;  // the handler frees memory
  });
  g_limit = 100;
  qv::mem_set_raw_allocator(&limited);
  std::size_t obtained = 0;
  void* p = MEM_AllocAdaptive(4096, 1024, 0, &obtained);
  ASSERT_NE(p, nullptr);
  // 4096, 2048 and 1024 all exceed the limit of 100. After the handler raises it, the minimum is
  // what gets allocated, although 4096 would now fit.
  EXPECT_EQ(obtained, 1024u);
  EXPECT_EQ(g_handler_calls, 1);
  MEM_Free(p);
}

TEST_F(MemoryTest, StrdupCopies) {
  char* c = qv::mem_strdup("abc");
  EXPECT_STREQ(c, "abc");
  MEM_Free(c);
  // A null text gives null back rather than an empty copy.
  EXPECT_EQ(qv::mem_try_strdup(nullptr), nullptr);
}

}  // namespace

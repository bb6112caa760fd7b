// The media data stream's read-ahead under ThreadSanitizer: the worker
// fills buffers and corrects the count of queued bytes while the job's
// thread adds to it, takes results and seeks. Built only in the tsan tree
// (run_tsan.cmake), with the stream's own sources.
#include <gtest/gtest.h>

#include <memory>

#include "jobproc/media_data_stream.h"
#include "jobproc/tests/media_test_support.h"

namespace qv {
// The stream reports failures of its queue through this; here nothing may fail.
void fdm_report_worker_error(ERRREC* chain) {
  ADD_FAILURE() << "read-ahead queue failure " << qv::testing::codes(chain);
  EH_Delete(chain);
}
}  // namespace qv

namespace {

using qv::testing::MemoryPart;
using qv::testing::pattern;
using qv::testing::test_header;
using qv::testing::write_part;
using qv::testing::WrittenSet;

TEST(MediaStreamTsan, ReadAheadCountsQueuedBytesAcrossThreads) {
  std::vector<WrittenSet> sets;
  for (std::uint32_t i = 0; i < 40; ++i)
    sets.push_back(WrittenSet{0, 0, test_header(i), pattern(i * 997, i)});
  std::vector<std::uint8_t> part = write_part(sets, 4096, 512);
  // A short last fill makes the worker correct the count as well.
  MemoryPart source(part, 512);
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 8, 1536, MX_RESTORE_LIMIT), MX_Delete);
  ASSERT_EQ(MX_AllocBuffers(pool.get()), nullptr);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(source.OpenPart(2), nullptr);
    ERRREC* e = nullptr;
    FDM* s = FDM_New(&source, pool.get(), 0, &e);
    ASSERT_EQ(e, nullptr);
    for (std::size_t i = 0; i < sets.size(); ++i) {
      const WrittenSet& w = sets[(i * 7 + static_cast<std::size_t>(round)) % sets.size()];
      if (round % 2) {
        ASSERT_EQ(FDM_SeekDataSet(s, w.block, w.offset, 1), nullptr);
        std::vector<std::uint8_t> got(w.body.size() + 10);
        std::uint64_t n = 0;
        EH_Delete(FDM_Read(s, got.size(), got.data(), &n));
        ASSERT_EQ(n, w.body.size());
        ASSERT_TRUE(std::equal(w.body.begin(), w.body.end(), got.begin()));
      } else {
        ASSERT_EQ(FDM_SkipDataSet(s), nullptr);
        std::uint64_t n = 0;
        EH_Delete(FDM_Read(s, UINT64_MAX, nullptr, &n));
        ASSERT_EQ(n, sets[i].header.size() + sets[i].body.size());
      }
      ASSERT_GE(s->queuedBytes.load(), 0);
    }
    FDM_Delete(s);
    ASSERT_EQ(MX_FreeCount(pool.get()), 8u);
  }
}

}  // namespace

/*
 * Drives record buffers through write, read, delete and copy against a test database, and checks
 * what each leaves in loaded, locked and position. Buffers come from the fixture, which owns them
 * until teardown. Failures are injected through an engine hook that sees the name of each call and
 * returns 0 to let it go ahead or an error code to make it fail. Errors come back as linked chains
 * with the cause first and the buffer's own code after it, so the tests compare whole code lists.
 */
#include "database/db_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/tests/record_support.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"

namespace {

using qv::testing::consume;
using qv::testing::FaultyEngine;
using qv::testing::kFixedFile;
using qv::testing::kRecordLength;
using qv::testing::kVarFile;

class Buffers : public qv::testing::RecordDatabase {
 protected:
  DBBUF* fixed() { return keep(DBBUF_New(db_, 0, kFixedFile, kRecordLength)); }
  DBBUF* variable(int capacity) { return keep(DBBUF_New(db_, 1, kVarFile, capacity)); }
  // Hands ownership to the fixture: tests never free a buffer themselves, even when an ASSERT ends
  // them early.
  DBBUF* keep(DBBUF* b) {
    bufs_.push_back(b);
    return b;
  }
  // The hook must go first. One test installs a lambda holding a reference to a local vector,
  // which is already destroyed here, and freeing a buffer may call the engine.
  void TearDown() override {
    FaultyEngine::Reset();
    for (DBBUF* b : bufs_) DBBUF_Free(b);
    RecordDatabase::TearDown();
  }
  // A new fixed record whose bytes all hold the value.
  std::uint32_t new_fixed(std::uint8_t value) {
    DBBUF* b = fixed();
    DBBUF_Fill(b, value);
    // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(consume(DBBUF_Write(b)), 0u);
    return b->position;
  }
  // Consumes the chain: it is deleted here, so a caller must not touch it afterwards. Codes are
  // listed from the head on.
  std::vector<std::uint32_t> codes(ERRREC* chain) {
    std::vector<std::uint32_t> out;
    for (ERRREC* r = chain; r; r = r->next) out.push_back(r->code);
    EH_Delete(chain);
    return out;
  }
  std::vector<DBBUF*> bufs_;
};

TEST_F(Buffers, AVariableRecordIsWrittenAndRewrittenInItsBlock) {
  DBBUF* b = variable(181);
  DBBUF_Fill(b, 'x');
  ASSERT_EQ(consume(DBBUF_Write(b)), 0u);
  EXPECT_TRUE(b->loaded);
  const std::uint32_t position = b->position;
  EXPECT_NE(position, 0u);
  // The buffer already has a position, so the second write must reuse that block instead of
  // allocating another.
  std::memset(b->data, 'y', 181);
  ASSERT_EQ(consume(DBBUF_Write(b)), 0u);
  EXPECT_EQ(b->position, position);

  DBBUF* r = variable(181);
  ASSERT_EQ(consume(DBBUF_Read(r, position)), 0u);
  EXPECT_TRUE(r->loaded);
  EXPECT_EQ(r->length, 181u);
  EXPECT_FALSE(DBBUF_Differs(r, b));
}

TEST_F(Buffers, AVariableRecordLongerThanTheBufferIsRefused) {
  DBBUF* big = variable(300);
  DBBUF_Fill(big, 'z');
  ASSERT_EQ(consume(DBBUF_Write(big)), 0u);
  DBBUF* small = variable(181);
  EXPECT_EQ(codes(DBBUF_Read(small, big->position)),
            (std::vector<std::uint32_t>{DB_ERR_TOO_LONG, DB_ERR_READ}));
  EXPECT_FALSE(small->loaded);
}

TEST_F(Buffers, DeletedFixedRecordsAreNotReadAsLiveAndNotFreedTwice) {
  const std::uint32_t a = new_fixed('a');
  const std::uint32_t b = new_fixed('b');
  const std::uint32_t c = new_fixed(0xFF);  // a live record that begins with the mark
  DBBUF* buf = fixed();
  ASSERT_EQ(consume(DBBUF_Read(buf, c)), 0u);
  EXPECT_EQ(buf->data[0], 0xFF);

  ASSERT_EQ(consume(DBBUF_Read(buf, a)), 0u);
  ASSERT_EQ(consume(DBBUF_Delete(buf)), 0u);
  EXPECT_FALSE(buf->loaded);
  DBBUF* other = fixed();
  ASSERT_EQ(consume(DBBUF_Read(other, b)), 0u);
  ASSERT_EQ(consume(DBBUF_Delete(other)), 0u);
  // a is now behind b on the deleted chain: the engine would free it again.
  EXPECT_EQ(codes(DBBUF_Read(buf, a)),
            (std::vector<std::uint32_t>{DB_ERR_DELETED_RECORD, DB_ERR_READ}));
  buf->position = a;
  EXPECT_EQ(consume(DBBUF_Delete(buf)), 0u);  // already deleted: no error
  other->position = b;
  EXPECT_EQ(consume(DBBUF_Delete(other)), 0u);  // the head: no error either

  // The chain is still b, a: two allocations give them back, then a new one.
  EXPECT_EQ(new_fixed('1'), b);
  // Deleted records come back last in, first out: b was deleted after a, so b is reused first. The
  // third allocation finds the chain empty and has to yield a new position.
  EXPECT_EQ(new_fixed('2'), a);
  const std::uint32_t fresh = new_fixed('3');
  EXPECT_NE(fresh, a);
  EXPECT_NE(fresh, b);
  EXPECT_NE(fresh, c);
}

TEST_F(Buffers, CopyIntoABufferWithALockedRecordUnlocksItFirst) {
  const std::uint32_t position = new_fixed('q');
  std::vector<std::string> calls;
  // The fragment without its first letters matches both lockRecord and unlockRecord, so one test
  // records the two in call order.
  FaultyEngine::Install([&calls](const char* call, int) {
    if (std::strstr(call, "ockRecord")) calls.push_back(call);
    return 0;
  });
  DBBUF* target = fixed();
  // Has to be set before the read, since the read is what takes the lock.
  target->lockMode = DBBUF_LOCK_WHILE_LOADED;
  ASSERT_EQ(consume(DBBUF_Read(target, position)), 0u);
  EXPECT_TRUE(target->locked);
  DBBUF* source = fixed();
  DBBUF_Copy(source, target);
  EXPECT_EQ(calls, (std::vector<std::string>{"lockRecord", "unlockRecord"}));
  EXPECT_FALSE(target->locked);
  EXPECT_FALSE(target->loaded);
}

TEST_F(Buffers, FailedAllocationAndWriteLeaveTheBufferNotLoaded) {
  DBBUF* b = fixed();
  // strcmp gives nonzero for other names, so those calls get 0 and go ahead; newRecord alone
  // fails.
  FaultyEngine::Install(
      [](const char* call, int) { return std::strcmp(call, "newRecord") ? 0 : CT_SHORT_WRITE; });
  EXPECT_EQ(codes(DBBUF_Write(b)),
            (std::vector<std::uint32_t>{qv::db_ct_code(CT_SHORT_WRITE), DB_ERR_ALLOCATE}));
  EXPECT_FALSE(b->loaded);
  EXPECT_EQ(b->position, 0u);
  FaultyEngine::Install(
      [](const char* call, int) { return std::strcmp(call, "writeRecord") ? 0 : CT_SHORT_WRITE; });
  EXPECT_EQ(codes(DBBUF_Write(b)),
            (std::vector<std::uint32_t>{qv::db_ct_code(CT_SHORT_WRITE), DB_ERR_WRITE}));
  EXPECT_FALSE(b->loaded);
  // Allocation succeeded this time, so the position is kept although the write failed; loaded is
  // what tells that there is no usable record.
  EXPECT_NE(b->position, 0u);
}

TEST_F(Buffers, AnIoErrorOnReadIsReportedWithThePosition) {
  const std::uint32_t position = new_fixed('r');
  FaultyEngine::Install(
      [](const char* call, int) { return std::strcmp(call, "readRecord") ? 0 : CT_SEEK_FAILED; });
  DBBUF* b = fixed();
  ERRREC* err = DBBUF_Read(b, position);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, qv::db_ct_code(CT_SEEK_FAILED));
  ASSERT_NE(err->next, nullptr);
  EXPECT_EQ(err->next->code, DB_ERR_READ);
  ASSERT_GE(err->next->packedCount, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(err->next->packedArgs[0].i), position);
  EH_Delete(err);
  EXPECT_FALSE(b->loaded);
}

TEST(BufferLayout, TheDeletedRecordLayout) {
  // | 0 | u8 | 0xFF mark | 1 | u32 LE | next deleted record |
  std::uint8_t record[16] = {};
  record[0] = 0xFF;
  // The bytes become FF 30 02 00 00: one for the mark and four for the link, hence the header size
  // of 5.
  qv::put_le32(record + 1, 0x00000230);
  EXPECT_TRUE(qv::dbbuf_has_deleted_mark(record));
  EXPECT_EQ(qv::dbbuf_deleted_next(record), 0x230u);
  EXPECT_EQ(qv::kDeletedMarkOffset, 0u);
  EXPECT_EQ(qv::kDeletedNextOffset, 1u);
  EXPECT_EQ(qv::kDeletedHeaderSize, 5u);
  record[0] = 0xFE;
  EXPECT_FALSE(qv::dbbuf_has_deleted_mark(record));
}

}  // namespace

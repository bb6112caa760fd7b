// The media driver library against emulated tape drives: labels, sessions
// written and read back in the layout of docs/media-format.md, positioning,
// incomplete and removed sessions, damaged media, and the ordinal table.
#include "drivers/fenmoth/media_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"

using namespace qv::fenmoth;
using qv::fenmoth::testing::EmulatedMedia;

namespace {

// Reduces an error chain to its code for comparison. A test that needs the record's text as well
// keeps the record and calls EH_Delete itself.
std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// Repeatable pseudo-random bytes: the same size and seed give the same data, so a test regenerates
// what it expects instead of keeping it. The bytes come from bits 16 to 23 because the low bits of
// such a generator repeat after short periods.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// One emulated drive with the tape file "t0" loaded. Tests write through the volume from open(),
// then call reopen() to check what reached the tape rather than what the driver still remembers.
class MediaDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "t0");
    media_.add_drives();
    drive_ = media_.drive(0);
    ASSERT_NE(drive_, nullptr);
  }

  MEDIA_VOLUME* open() {
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(drive_, 1, &e);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    // A failed open is recorded here, but the caller still gets the pointer.
    EXPECT_EQ(e, nullptr);
    return m;
  }

  // Releases the medium so that the next open reads everything afresh.
  MEDIA_VOLUME* reopen() {
    // The volume pointer held before this call is given up, so callers must replace it with the
    // result.
    MD_ReleaseDriveMedium(drive_);
    return open();
  }

  // Writes an SIDF session: part 2 in buffers of 64 KiB, part 1 an index.
  void write_sidf_session(MEDIA_VOLUME* m, const char* name, int buffers, std::size_t index_bytes,
                          std::uint32_t seed) {
    // A failing ASSERT in this helper leaves only the helper; the calling test carries on.
    MEDIA_DATASET* s = nullptr;
    ASSERT_EQ(MD_CreateSidfSession(m, name, "first", "NETWARE", "SRV/SYS:", nullptr, nullptr,
                                   nullptr, &s),
              nullptr);
    MD_SetSessionMode(s, 1);  // keep the CRCs
    for (int i = 0; i < buffers; ++i) {
      ASSERT_EQ(MD_PrepareBuffer(s, 0x10000), nullptr);
      // The counter already includes the buffer just prepared: with 4,096-byte blocks a 64 KiB
      // buffer is 16 records, so it reads 16, 32, 48.
      EXPECT_EQ(MD_SessionBlockCounter(s),
                (i + 1) * std::uint64_t{0x10000 / MD_MediumBlockSize(m)});
      // Buffer i uses seed + i and the index seed + 1000. Tests that read the session back rely on
      // this numbering, so change both together.
      auto data = pattern(0x10000, seed + i);
      ASSERT_EQ(MD_WriteBuffer(s, data.data(), data.size()), nullptr);
    }
    ASSERT_EQ(MD_OpenSessionPart(s, 1), nullptr);
    auto index = pattern(index_bytes, seed + 1000);
    ASSERT_EQ(MD_WriteBuffer(s, index.data(), index.size()), nullptr);
    // Set before the close. After reopening, the values set as 17 and 16 are read back as header
    // values 4 and 3.
    MD_SetHeaderValue(s, 17, 42);
    MD_SetHeaderValue(s, 16, 2);
    ASSERT_EQ(MD_CloseSession(s), nullptr);
    MD_ReleaseSession(s);
  }

  EmulatedMedia media_{1};
  MEDIA_DRIVE* drive_ = nullptr;
};

}  // namespace

// Follows one tape from blank to labelled, checking the volume's answers and the drive's view of
// its medium.
TEST_F(MediaDriver, BlankThenLabelledMedium) {
  MEDIA_VOLUME* m = open();
  ASSERT_NE(m, nullptr);
  char label[64];
  EXPECT_EQ(code_of(MD_ReadMediumLabel(m, label)), MD_ERR_BLANK);
  EXPECT_TRUE(MD_DriveBlank(drive_));
  std::uint32_t needs = 0;
  ASSERT_EQ(MD_MediumNeedsLabel(m, &needs), nullptr);
  EXPECT_EQ(needs, 1u);

  // 32,768 differs from kDefaultBlockSize, so reading it back shows that the size came from the
  // label and not from the default.
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}MONDAY", kFormatSidf, 32768), nullptr);
  m = reopen();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(MD_ReadMediumLabel(m, label), nullptr);
  EXPECT_STREQ(label, "{SIDNA}MONDAY");
  EXPECT_EQ(MD_MediumBlockSize(m), 32768u);
  EXPECT_EQ(MD_MediumFormatKind(m), kFormatSidf);
  EXPECT_TRUE(MD_DriveHasMedium(drive_, 0, 0));
  EXPECT_TRUE(MD_DriveFormatted(drive_));
  char text[64];
  MD_DriveLabelText(drive_, text);
  EXPECT_STREQ(text, "{SIDNA}MONDAY");
  // The tape holds the label record and its file mark.
  ASSERT_TRUE(media_.tapes_[0]->has_medium());
  EXPECT_EQ(media_.tapes_[0]->medium()->object_count(), 2u);
  // The label record keeps its fixed 4,096 bytes although the medium's block size is 32,768.
  EXPECT_EQ(media_.tapes_[0]->medium()->record(0).length, kControlBlockSize);
}

// Writes an SIDF and a raw session, then checks names, header values, sequential reads,
// positioning and the end of each part after a reopen.
TEST_F(MediaDriver, SessionsAreWrittenListedAndReadBack) {
  MEDIA_VOLUME* m = open();
  // With 4,096-byte blocks each 64 KiB buffer takes 16 records, and the block numbers used for
  // positioning below depend on that.
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}TUESDAY", kFormatSidf, 4096), nullptr);
  write_sidf_session(m, "SM1", 3, 1000, 1);
  // A raw session written in pieces of odd sizes.
  MEDIA_DATASET* raw = nullptr;
  ASSERT_EQ(MD_CreateRawSession(m, "DC1", &raw), nullptr);
  auto data = pattern(10001, 77);
  // 10,001 bytes make 30 pieces of 333 and a last one of 11, so the pieces do not line up with the
  // 4,096-byte records; std::min keeps the last one inside the data.
  for (std::size_t at = 0; at < data.size(); at += 333)
    ASSERT_EQ(MD_WriteBuffer(raw, data.data() + at, std::min<std::size_t>(333, data.size() - at)),
              nullptr);
  ASSERT_EQ(MD_CloseSession(raw), nullptr);
  MD_ReleaseSession(raw);

  m = reopen();
  EXPECT_EQ(qv::fenmoth::testing::session_names(m), (std::vector<std::string>{"SM1", "DC1"}));

  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(MD_SessionByName(m, "SM1", &s), nullptr);
  EXPECT_EQ(s->number, 0u);
  EXPECT_STREQ(MD_SessionResource(s), "SRV/SYS:");
  // Value 31 is the size in bytes of the part given as the last argument: 196,608 for part 2 and
  // 1,000 for part 1.
  EXPECT_EQ(MD_HeaderValue(s, 31, 2), 3u * 0x10000);
  EXPECT_EQ(MD_HeaderValue(s, 31, 1), 1000u);
  EXPECT_EQ(MD_HeaderValue(s, 4), 42u);
  EXPECT_EQ(MD_HeaderValue(s, 3), 2u);
  EXPECT_EQ(MD_HeaderValue(s, 30, 1), 1u);
  // Seed 1001 is the session's seed 1 plus the helper's 1000 for the index.
  auto index = pattern(1000, 1001);
  EXPECT_EQ(MD_HeaderValue(s, 29, 1), MD_Checksum(index.size(), index.data()));

  // Part 2 in buffers of 64 KiB, then positioned at the second buffer.
  ASSERT_EQ(MD_OpenSessionPart(s, 2), nullptr);
  std::vector<std::uint8_t> buf(0x10000);
  std::uint32_t filled = 0;
  for (int i = 0; i < 3; ++i) {
    ERRREC* e = MD_FillBuffer(s, buf.data(), 0x10000, &filled);
    ASSERT_EQ(e, nullptr);
    EXPECT_EQ(filled, 0x10000u);
    EXPECT_EQ(buf, pattern(0x10000, 1 + i)) << i;
  }
  // The end is reported as soon as the third buffer has taken the last byte, before any read has
  // failed. The next fill then gives the end-of-data code and no bytes.
  EXPECT_TRUE(MD_SessionAtEnd(s));
  EXPECT_EQ(code_of(MD_FillBuffer(s, buf.data(), 0x10000, &filled)), MD_ERR_END_OF_DATA);
  EXPECT_EQ(filled, 0u);
  ASSERT_EQ(MD_PositionSession(s, 16), nullptr);  // 16 blocks of 4 KiB: the second buffer
  EXPECT_FALSE(MD_SessionAtEnd(s));
  // A fill of 100 bytes, far less than a record, must still deliver the start of the second
  // buffer, which was written with seed 2.
  ASSERT_EQ(MD_FillBuffer(s, buf.data(), 100, &filled), nullptr);
  const auto second = pattern(0x10000, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 100),
            std::vector<std::uint8_t>(second.begin(), second.begin() + 100));
  // Part 2 has 196,608 / 4,096 = 48 records, numbered 0 to 47, so 49 lies beyond even the position
  // just after the last one.
  EXPECT_EQ(code_of(MD_PositionSession(s, 49)), MD_ERR_DAMAGED);

  // Part 1: exactly its bytes, then the end of data.
  ASSERT_EQ(MD_OpenSessionPart(s, 1), nullptr);
  std::vector<std::uint8_t> back(4096);
  // A short read returns an error and data together: 4,096 bytes are asked for, 1,000 arrive, and
  // filled counts them although the result is not null.
  ERRREC* e = MD_ReadSession(s, back.data(), 4096, &filled);
  EXPECT_EQ(code_of(e), MD_ERR_END_OF_DATA);
  ASSERT_EQ(filled, 1000u);
  back.resize(1000);
  EXPECT_EQ(back, index);
  MD_ReleaseSession(s);

  ASSERT_EQ(MD_SessionByNumber(m, 1, &s), nullptr);
  ASSERT_EQ(MD_OpenSession(s), nullptr);
  std::vector<std::uint8_t> raw_back(20000);
  EXPECT_EQ(code_of(MD_ReadSession(s, raw_back.data(), 20000, &filled)), MD_ERR_END_OF_DATA);
  ASSERT_EQ(filled, data.size());
  raw_back.resize(filled);
  EXPECT_EQ(raw_back, data);
  MD_ReleaseSession(s);
  // Sessions are numbered from 0, so with two on the tape number 2 is the first that does not
  // exist.
  EXPECT_EQ(code_of(MD_SessionByNumber(m, 2, &s)), MD_ERR_NO_SESSION);
  EXPECT_EQ(code_of(MD_SessionByName(m, "XX9", &s)), MD_ERR_NO_SESSION);
}

// A session without a trailer does not count: the next one written takes its number. The second
// half checks which sessions may be removed.
TEST_F(MediaDriver, AnUnclosedSessionIsNotListedAndIsWrittenOver) {
  MEDIA_VOLUME* m = open();
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}W", kFormatSidf, 4096), nullptr);
  write_sidf_session(m, "SM1", 1, 10, 5);
  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(
      MD_CreateSidfSession(m, "SM2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &s),
      nullptr);
  auto data = pattern(8192, 9);
  ASSERT_EQ(MD_WriteBuffer(s, data.data(), data.size()), nullptr);
  // The writer stops: no trailer.
  m = reopen();
  std::uint32_t count = 0;
  ASSERT_EQ(MD_EachSession(
                m,
                [](void* d, MEDIA_DATASET*) -> ERRREC* {
                  ++*static_cast<std::uint32_t*>(d);
                  return nullptr;
                },
                &count),
            nullptr);
  // Only SM1 is listed; the 8,192 bytes written for SM2 do not make it a session.
  EXPECT_EQ(count, 1u);
  write_sidf_session(m, "SM3", 1, 10, 6);
  m = reopen();
  // SM3 has number 1, the one SM2 would have had, which shows that it was written in its place.
  ASSERT_EQ(MD_SessionByNumber(m, 1, &s), nullptr);
  char t[256];
  MD_SessionText(s, t);
  EXPECT_STREQ(t, "SM3");
  MD_ReleaseSession(s);

  // Only the last session can be removed.
  ASSERT_EQ(MD_SessionByNumber(m, 0, &s), nullptr);
  // Session 0 still has session 1 behind it, so its removal is refused.
  EXPECT_EQ(code_of(MD_RemoveSession(m, s)), MD_ERR_BAD_STATE);
  MD_ReleaseSession(s);
  ASSERT_EQ(MD_SessionByNumber(m, 1, &s), nullptr);
  ASSERT_EQ(MD_RemoveSession(m, s), nullptr);
  MD_ReleaseSession(s);
  // Reopening shows that the removal changed the tape and not just the list in memory, and that
  // session 0 survived it.
  m = reopen();
  EXPECT_EQ(code_of(MD_SessionByNumber(m, 1, &s)), MD_ERR_NO_SESSION);
  ASSERT_EQ(MD_SessionByNumber(m, 0, &s), nullptr);
  MD_ReleaseSession(s);
}

// Covers three kinds of bad media: a part shorter than its trailer says, a first record that is no
// label, and a label with a changed byte.
TEST_F(MediaDriver, DamagedMediaAreErrorsThatSayWhere) {
  MEDIA_VOLUME* m = open();
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}D", kFormatSidf, 4096), nullptr);
  // A session by hand: a trailer that claims three records of part 2 where
  // the file holds two.
  TapeIo* io = drive_->io.get();
  std::vector<std::uint8_t> block(kControlBlockSize);
  SessionHeaderBlock h;
  h.name = "BAD";
  ASSERT_EQ(encode_session_header(h, block.data()), nullptr);
  // Lands where the label write left the tape, at the start of file 1. Nothing that moves the tape
  // may come between the two.
  ASSERT_EQ(io->write_record(block.data(), kControlBlockSize), nullptr);
  ASSERT_EQ(io->write_filemark(), nullptr);
  std::vector<std::uint8_t> rec(4096, 0x5A);
  ASSERT_EQ(io->write_record(rec.data(), 4096), nullptr);
  ASSERT_EQ(io->write_record(rec.data(), 4096), nullptr);
  ASSERT_EQ(io->write_filemark(), nullptr);
  // The second mark in a row closes an empty part 1 file. Without it the trailer would sit in the
  // file where part 1 belongs.
  ASSERT_EQ(io->write_filemark(), nullptr);
  SessionTrailerBlock t;
  // Index 1 is part 2: 12,288 bytes claimed against 8,192 recorded. No CRC is set, so the missing
  // length is the only disagreement.
  t.part_size[1] = 3 * 4096;
  ASSERT_EQ(encode_session_trailer(t, block.data()), nullptr);
  ASSERT_EQ(io->write_record(block.data(), kControlBlockSize), nullptr);
  ASSERT_EQ(io->write_filemark(), nullptr);

  m = reopen();
  MEDIA_DATASET* s = nullptr;
  ASSERT_EQ(MD_SessionByNumber(m, 0, &s), nullptr);
  ASSERT_EQ(MD_OpenSessionPart(s, 2), nullptr);
  std::vector<std::uint8_t> buf(0x10000);
  std::uint32_t filled = 0;
  // Finding and opening the session succeed; the shortage shows only when the data is read.
  ERRREC* e = MD_FillBuffer(s, buf.data(), 0x10000, &filled);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, MD_ERR_DAMAGED);
  // Checked before packedArgs[0] is used, which needs at least one argument to be present.
  ASSERT_GT(e->packedCount, 0);
  EXPECT_NE(std::string(e->packedArgs[0].s).find("session 0 part 2: the part ends at byte 8192"),
            std::string::npos)
      << e->packedArgs[0].s;
  EH_Delete(e);
  MD_ReleaseSession(s);

  // A label record that is something else: unformatted; a changed byte of a
  // label: damaged.
  ASSERT_EQ(io->rewind(), nullptr);
  std::vector<std::uint8_t> junk(512, 0x41);
  ASSERT_EQ(io->write_record(junk.data(), 512), nullptr);
  // The open itself succeeds on an unformatted tape; only reading the label gives the error.
  m = reopen();
  char label[64];
  EXPECT_EQ(code_of(MD_ReadMediumLabel(m, label)), MD_ERR_UNFORMATTED);
  EXPECT_FALSE(MD_DriveFormatted(drive_));
  LabelBlock l;
  l.label_text = "{SIDNA}D";
  ASSERT_EQ(encode_label_block(l, block.data()), nullptr);
  // The flipped bit lies behind the sync field and block kind that open the record, so it still
  // counts as a label and is reported as damaged, not unformatted.
  block[30] ^= 1;
  ASSERT_EQ(io->rewind(), nullptr);
  ASSERT_EQ(io->write_record(block.data(), kControlBlockSize), nullptr);
  // reopen() cannot be used here, because open() expects success and this open must fail with no
  // volume returned.
  MD_ReleaseDriveMedium(drive_);
  ERRREC* open_error = nullptr;
  EXPECT_EQ(MD_OpenDriveMedium(drive_, 1, &open_error), nullptr);
  EXPECT_EQ(code_of(open_error), MD_ERR_DAMAGED);
}

// Takes the figures of an empty labelled medium first, as the baseline that the free space after
// two sessions is compared with.
TEST_F(MediaDriver, StatisticsCountTheSessionsBytesAndTheFreeSpace) {
  MEDIA_VOLUME* m = open();
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}STATS", kFormatSidf, 4096), nullptr);
  MD_MEDIUM_STATISTICS empty;
  std::uint32_t taken = 0;
  ASSERT_EQ(MD_MediumStatistics(m, &empty, &taken), nullptr);
  EXPECT_EQ(empty.saved, 0.0);
  EXPECT_EQ(empty.checkpoint, 0.0);
  EXPECT_GT(taken, 0u);
  write_sidf_session(m, "S1", 2, 1000, 3);
  write_sidf_session(m, "S2", 1, 500, 4);
  m = reopen();
  MD_MEDIUM_STATISTICS f;
  ASSERT_EQ(MD_MediumStatistics(m, &f, &taken), nullptr);
  // Each session's two parts: 2 and 1 buffers of 64 KiB, and the indexes.
  EXPECT_EQ(f.saved, 3.0 * 0x10000 + 1000 + 500);
  EXPECT_LT(f.free, empty.free);
  EXPECT_GE(f.total, f.saved + f.free);
  const std::uint32_t capacity = MD_MediumCapacity(m);
  // The exact check of total is left out when the capacity reads 0xFFFFFFFF. Otherwise it is in
  // KB, and multiplying by 1024.0 keeps the product in double, since a 32-bit one would wrap from
  // 4 GB on.
  if (capacity != 0xFFFFFFFF) {
    EXPECT_EQ(f.total, std::max(capacity * 1024.0, f.saved + f.free));
  }
}

TEST_F(MediaDriver, ARestoredSessionIsKeptWithItsMediumOnce) {
  MEDIA_VOLUME* m = open();
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}RESTORED", kFormatSidf, 4096), nullptr);
  write_sidf_session(m, "S1", 1, 100, 5);
  write_sidf_session(m, "S2", 1, 100, 6);
  m = reopen();
  // Restoring 1, 0 and 1 again must leave {1, 0}: the order of first restoring is kept, not
  // sorted, and the repeat adds nothing. Each round uses a new session handle, so the entry
  // outlives the handle.
  for (std::uint32_t n : {1u, 0u, 1u}) {
    MEDIA_DATASET* s = nullptr;
    ASSERT_EQ(MD_SessionByNumber(m, n, &s), nullptr);
    MD_SessionRestored(m, s);
    MD_ReleaseSession(s);
  }
  EXPECT_EQ(m->restored, (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(MediaDriver, CancelledListStopsMediaCalls) {
  MEDIA_VOLUME* m = open();
  ASSERT_EQ(MD_WriteMediumLabel(m, "{SIDNA}C", kFormatSidf, 4096), nullptr);
  // The label is written before this, so the cancelled list is what stops the next call.
  MD_CancelDriveList(media_.list_);
  MEDIA_DATASET* s = nullptr;
  EXPECT_EQ(code_of(MD_CreateRawSession(m, "X", &s)), MD_ERR_CANCELLED);
}

// Checks the two number tables for duplicates and for the entries that must be there. Further
// entries are allowed, since the lists below are only looked up.
TEST(MediaDriverTable, OrdinalsAreUniqueAndCoverTheCalls) {
  std::set<int> seen;
  for (const auto& e : kMediaDriverOrdinals) {
    // insert().second is false for a number already in the set, which makes a duplicate fail and
    // prints it.
    EXPECT_TRUE(seen.insert(e.ordinal).second) << e.ordinal;
    EXPECT_NE(std::string(e.operation), "");
  }
  for (int ordinal :
       {3,   4,   5,   7,   9,   11,  13,  14,  20,  21,  22,  23,  24,  27,  50,  51, 52,
        54,  57,  58,  59,  60,  61,  62,  63,  66,  90,  91,  92,  93,  95,  96,  97, 99,
        100, 101, 102, 103, 104, 105, 109, 111, 113, 114, 116, 117, 118, 119, 120, 121})
    EXPECT_TRUE(seen.count(ordinal)) << ordinal;
  // Object slots: 100 + drive slot, 200 + medium slot, 300 + session slot.
  std::set<int> slots;
  // Slots get a set of their own because their numbers may equal ordinals: 103 and 113, for
  // example, are in both lists.
  for (const auto& e : kMediaDriverSlots) EXPECT_TRUE(slots.insert(e.ordinal).second) << e.ordinal;
  for (int slot : {103, 106, 110, 113, 116, 119, 200, 201, 203, 206, 207, 208, 210,
                   211, 216, 217, 218, 221, 300, 303, 305, 306, 309, 310, 311})
    EXPECT_TRUE(slots.count(slot)) << slot;
}

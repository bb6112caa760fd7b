// Media verify of raw sessions on an emulated tape: a good medium, one with
// a flipped byte in a file's data, one with a block the drive cannot read,
// and a cancelled verify that reads and
// reports no later session; the progress counts by directory and by blocks,
// each session announced, and the unload at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "drivers/fenmoth/media_driver.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "emulators/scsi/faults.h"
#include "emulators/scsi/tape_drive.h"
#include "emulators/scsi/tape_medium.h"
#include "foundation/error_record.h"
#include "jobproc/job_app.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_verify.h"
#include "mediajob/session_directory.h"
#include "mediajob/tests/raw_sessions.h"
#include "platform/byte_codec.h"

namespace {

using qv::fenmoth::testing::EmulatedMedia;
using qv::mediajob::testing::File;
using qv::mediajob::testing::write_raw_session;

class MediaVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "t0");
    media_.add_drives();
    drive_ = media_.drive(0);
    ASSERT_NE(drive_, nullptr);
    medium_ = open();
    ASSERT_EQ(MD_WriteMediumLabel(medium_, "{SIDNA}RAW", qv::fenmoth::kFormatRaw, 4096), nullptr);
  }
  MEDIA_VOLUME* open() {
    ERRREC* e = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(drive_, 1, &e);
    EXPECT_EQ(e, nullptr);
    EH_Delete(e);
    return m;
  }
  MEDIA_VOLUME* reopen() {
    MD_ReleaseDriveMedium(drive_);
    return open();
  }

  // Runs the verify; the outcome of each session and the codes reported.
  ERRREC* verify(int cancel_after_checks = -1, VQUT_VERIFY_HOOKS hooks = {}) {
    int checks = 0;
    hooks.checkCancel = [&]() -> ERRREC* {
      if (cancel_after_checks >= 0 && checks++ >= cancel_after_checks)
        return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
      return nullptr;
    };
    hooks.report = [this](ERRREC* chain) {
      for (ERRREC* e = chain; e; e = e->next) {
        reported_.push_back(e->code);
        if (e->code == VQUT_ERR_FILE_CRC) paths_.push_back(e->packedArgs[0].s);
      }
      EH_Delete(chain);
    };
    hooks.sessionDone = [this](const std::string& s, const char* outcome) {
      outcomes_.emplace_back(s, outcome);
    };
    hooks.sessionStart = [this](const char* resource, const std::string& session) {
      started_.emplace_back(resource ? resource : "-", session);
    };
    hooks.postScheduled = [this](double items, double bytes) {
      scheduled_.push_back({items, bytes});
      remaining_.emplace_back();
    };
    hooks.postRemaining = [this](double items, double bytes) {
      if (!remaining_.empty()) remaining_.back().push_back({items, bytes});
    };
    return VQUT_VerifyMedium(reopen(), hooks);
  }

  void UnreadableBlock(bool checksums, std::uint32_t session_code);

  struct Counts {
    double items, bytes;
    bool operator==(const Counts&) const = default;
  };

  EmulatedMedia media_;
  MEDIA_DRIVE* drive_ = nullptr;
  MEDIA_VOLUME* medium_ = nullptr;
  std::vector<std::pair<std::string, std::string>> outcomes_;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> paths_;
  std::vector<std::pair<std::string, std::string>> started_;
  std::vector<Counts> scheduled_;
  std::vector<std::vector<Counts>> remaining_;  // per session, from its start
};

const std::vector<File> kFiles = {
    {"a.txt", "alpha"}, {"b.bin", std::string(70000, 'b')}, {"c.txt", "gamma and more"}};

using Outcomes = std::vector<std::pair<std::string, std::string>>;

TEST_F(MediaVerify, GoodMedium) {
  write_raw_session(medium_, "S0", kFiles);
  write_raw_session(medium_, "S1", kFiles);
  ERRREC* err = verify();
  EXPECT_EQ(err, nullptr);
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"S0", "Ok"}, {"S1", "Ok"}}));
  EXPECT_EQ(reported_,
            (std::vector<std::uint32_t>{VQUT_ERR_DIRECTORY_GOOD, VQUT_ERR_DIRECTORY_GOOD}));
}

TEST_F(MediaVerify, FlippedByteNamesTheFileAndTheRestIsRead) {
  write_raw_session(medium_, "S0", kFiles, 1);
  write_raw_session(medium_, "S1", kFiles);
  ERRREC* err = verify();
  // The verify fails, naming the session that did not verify.
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_SESSION_BAD);
  EXPECT_STREQ(err->packedArgs[0].s, "S0");
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"S0", "Error"}, {"S1", "Ok"}}));
  EXPECT_EQ(paths_, (std::vector<std::string>{"\\b.bin"}));
  EXPECT_EQ(reported_, (std::vector<std::uint32_t>{VQUT_ERR_FILE_CRC, VQUT_ERR_SESSION_BAD,
                                                   VQUT_ERR_DIRECTORY_GOOD}));
}

TEST_F(MediaVerify, CancelEndsTheVerify) {
  write_raw_session(medium_, "S0", kFiles);
  write_raw_session(medium_, "S1", kFiles);
  write_raw_session(medium_, "S2", kFiles);
  // Cancelled while the first session is checked.
  ERRREC* err = verify(2);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(EH_Contains(err, VQ_ERR_CANCELLED));
  EH_Delete(err);
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(reported_.empty());
}

// A block of the medium that the drive cannot read (a medium error) fails
// its session, read by directory or by blocks, and the verify names that
// session; the sessions before and after it still verify.
void MediaVerify::UnreadableBlock(bool checksums, std::uint32_t session_code) {
  const std::vector<File> big = {{"a.txt", "alpha"}, {"big.bin", std::string(200000, 'x')}};
  write_raw_session(medium_, "S0", kFiles);
  const std::size_t before = media_.tapes_[0]->medium()->object_count();
  write_raw_session(medium_, "S1", big, -1, 0, -1, checksums);
  const std::size_t after = media_.tapes_[0]->medium()->object_count();
  write_raw_session(medium_, "S2", kFiles);
  // A block well inside the session's data part (4 KiB blocks).
  ASSERT_GT(after, before + 40);
  std::string error;
  auto f = qv::emul::parse_fault(
      "opcode=0x08 times=-1 action=medium-error block=" + std::to_string(before + 30), &error);
  ASSERT_TRUE(f) << error;
  media_.emulator_->add_fault(*f);
  ERRREC* err = verify();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, VQUT_ERR_SESSION_BAD);
  EXPECT_STREQ(err->packedArgs[0].s, "S1");
  EH_Delete(err);
  EXPECT_EQ(outcomes_, (Outcomes{{"S0", "Ok"}, {"S1", "Error"}, {"S2", "Ok"}}));
  EXPECT_NE(std::find(reported_.begin(), reported_.end(), session_code), reported_.end());
}

TEST_F(MediaVerify, AnUnreadableBlockFailsItsSessionReadByDirectory) {
  UnreadableBlock(true, VQUT_ERR_SESSION_BAD);
}

TEST_F(MediaVerify, AnUnreadableBlockFailsItsSessionReadByBlocks) {
  UnreadableBlock(false, VQUT_ERR_BLOCKS_BAD);
}

// The counts of a session checked by directory: its items and data part,
// less each file and its data; zero at the end. The first session (number
// 0) counts two items and its part without the lead.
TEST_F(MediaVerify, CountsByDirectory) {
  write_raw_session(medium_, "S0", kFiles);
  write_raw_session(medium_, "S1", kFiles);
  ASSERT_EQ(verify(), nullptr);
  EXPECT_EQ(started_, (Outcomes{{"-", "S0"}, {"-", "S1"}}));
  ASSERT_EQ(scheduled_.size(), 2u);
  const double size = scheduled_[1].bytes;
  EXPECT_EQ(scheduled_[0], (Counts{2, size}));  // the same files after the lead
  EXPECT_EQ(scheduled_[1].items, 3);
  const std::vector<Counts>& r = remaining_[1];
  ASSERT_EQ(r.size(), 5u);  // the start, one per file, the end
  EXPECT_EQ(r[0], (Counts{3, size}));
  EXPECT_EQ(r[1], (Counts{2, size - 5}));
  EXPECT_EQ(r[2], (Counts{1, size - 5 - 70000}));
  EXPECT_EQ(r[3].items, 0);
  EXPECT_EQ(r[4], (Counts{0, 0}));
}

// Without data-part checksums the part is read in as many pieces as the
// session has items (two when it names none), and a shorter rest.
TEST_F(MediaVerify, CountsByBlocks) {
  write_raw_session(medium_, "S0", kFiles);
  const int items[] = {3, 0, 7};
  for (int n : items) write_raw_session(medium_, "S", kFiles, -1, 0, n, false);
  ASSERT_EQ(verify(), nullptr);
  ASSERT_EQ(scheduled_.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(items[k]);
    const Counts& start = scheduled_[k + 1];
    const double q = items[k] == 0 ? 2 : items[k];
    EXPECT_EQ(start.items, q);
    const auto piece = static_cast<std::uint64_t>(start.bytes) / static_cast<std::uint64_t>(q);
    const std::size_t reads = (static_cast<std::uint64_t>(start.bytes) + piece - 1) / piece;
    const std::vector<Counts>& r = remaining_[k + 1];
    ASSERT_EQ(r.size(), 1 + reads);
    EXPECT_EQ(r[1], (Counts{q - 1, start.bytes - static_cast<double>(piece)}));
    EXPECT_EQ(r.back(), (Counts{0, 0}));
  }
  EXPECT_EQ(reported_, (std::vector<std::uint32_t>{VQUT_ERR_DIRECTORY_GOOD, VQUT_ERR_BLOCKS_GOOD,
                                                   VQUT_ERR_BLOCKS_GOOD, VQUT_ERR_BLOCKS_GOOD}));
}

// The verify of its own operation unloads the medium it leaves loaded; the
// caller hears of it. Without the hook (the copy's verify) it stays.
TEST_F(MediaVerify, UnloadAfterwards) {
  write_raw_session(medium_, "S0", kFiles);
  for (bool unload : {false, true}) {
    SCOPED_TRACE(unload);
    int unloaded = 0;
    VQUT_VERIFY_HOOKS hooks;
    if (unload) hooks.unloaded = [&] { ++unloaded; };
    ERRREC* err = verify(-1, hooks);
    EXPECT_EQ(err, nullptr);
    EH_Delete(err);
    EXPECT_EQ(unloaded, unload ? 1 : 0);
    EXPECT_EQ(drive_->medium == nullptr, unload);
  }
}

}  // namespace

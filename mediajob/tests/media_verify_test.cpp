// Media verify of raw sessions on an emulated tape: a good medium, one with
// a flipped byte in a file's data, and a cancelled verify that reads and
// reports no later session.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/job_app.h"
#include "mediajob/media_codes.h"
#include "mediajob/media_verify.h"
#include "mediajob/session_directory.h"
#include "mediajob/tests/raw_sessions.h"
#include "platform/byte_codec.h"
#include "platform/fenmoth/media_driver.h"
#include "platform/fenmoth/tests/emulated_media.h"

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
  ERRREC* verify(int cancel_after_checks = -1) {
    int checks = 0;
    VQUT_VERIFY_HOOKS hooks;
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
    return VQUT_VerifyMedium(reopen(), hooks);
  }

  EmulatedMedia media_;
  MEDIA_DRIVE* drive_ = nullptr;
  MEDIA_VOLUME* medium_ = nullptr;
  std::vector<std::pair<std::string, std::string>> outcomes_;
  std::vector<std::uint32_t> reported_;
  std::vector<std::string> paths_;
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
  EXPECT_EQ(err, nullptr);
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

}  // namespace

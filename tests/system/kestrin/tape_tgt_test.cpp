// kestrin's tape models against tgt's tape LUN, a second, independent tape
// peer: tgt answers INQUIRY with a model's names, the scan builds that
// model from the device table, and the model writes, marks, spaces and
// reads back through its own operations. tgt's tape has no LOCATE (Illegal
// Request) and keeps no block position, so positioning is tested against
// the emulator only. The test skips when tgtd cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"
#include "scsi/kestrin_errors.h"
#include "scsi/tape_address.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_pool.h"

namespace {

const char* kIqn = "iqn.2026-12.org.quorvandel:tapes";

struct Model {
  const char* vendor;
  const char* product;
  const char* code;  // the technology code of the model the table builds
};

class TapeTgt : public ::testing::TestWithParam<Model> {
 protected:
  void SetUp() override {
    tgt_ = std::make_unique<qv::testing::Tgt>(home_.path());
    std::string why;
    if (!tgt_->start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(tgt_->add_target(kIqn), 0);
  }
  void TearDown() override {
    if (pool_) TDP_Delete(pool_);
    SHA_Delete(sha_);
    qv::scsiport::install_port(nullptr);
  }
  // A tape LUN of tgt with the model's identity, and the pool over it.
  void OpenTape(const Model& m) {
    const std::string tape = home_.sub("tape.img");
    ASSERT_EQ(qv::testing::run({"tgtimg", "--op", "new", "--device-type", "tape", "--barcode",
                                "QV000001", "--size", "8", "--type", "data", "--file", tape},
                               home_.sub("tgtimg.log")),
              0);
    ASSERT_EQ(tgt_->add_lun(1, "tape", tape, "ssc"), 0);
    ASSERT_EQ(tgt_->update_lun(1, std::string("vendor_id=") + m.vendor +
                                      ",product_id=" + m.product + ",product_rev=0100"),
              0);
    qv::os::make_dirs(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = iscsi\nportal = 127.0.0.1:" << tgt_->port() << "\n"
        << "target.0 = " << kIqn << "@1\n";
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
    pool_ = TDP_New();
    ASSERT_EQ(TDP_AddAll(pool_, TDRV_c_SupportedDrives(), sha_), 0u);
  }

  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::testing::Tgt> tgt_;
  SHA* sha_ = nullptr;
  TDP* pool_ = nullptr;
};

TEST_P(TapeTgt, ModelOfTheInquiryWritesPositionsAndReads) {
  const Model m = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenTape(m));
  ASSERT_EQ(pool_->count, 1u);
  TDRV* d = nullptr;
  ASSERT_EQ(CL_Get(pool_, 0, &d), nullptr);
  EXPECT_STREQ(d->TechnologyCode(), m.code);
  for (int i = 0; i < 5 && SDEV_IsReady(d) != 0; ++i) {
  }
  ASSERT_EQ(SDEV_IsReady(d), 0u);
  ASSERT_EQ(d->Rewind(0), 0u);

  std::vector<std::uint8_t> a(3000, 0xA1), b(1000, 0xB2), back(4096);
  ASSERT_EQ(d->Write(a.data(), 3000), 0u);
  ASSERT_EQ(d->Write(a.data(), 3000), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(d, 1), 0u);
  ASSERT_EQ(d->Write(b.data(), 1000), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(d, 1), 0u);
  ASSERT_EQ(d->Rewind(0), 0u);
  ASSERT_EQ(d->SpaceBlocks(1), 0u);
  ASSERT_EQ(d->Read(back.data(), 3000), 0u);
  EXPECT_EQ(back[2999], 0xA1);
  EXPECT_EQ(d->Read(back.data(), 3000), TD_ERR_FILEMARK);
  ASSERT_EQ(d->Read(back.data(), 1000), 0u);
  EXPECT_EQ(back[0], 0xB2);
  ASSERT_EQ(d->Rewind(0), 0u);
  ASSERT_EQ(TDRV_SpaceFileMark(d, 2), 0u);
  EXPECT_EQ(d->Read(back.data(), 1000), TD_ERR_BLANK_CHECK);
}

// What tgt's tape lacks is refused with the device's own answer (Illegal
// Request), never taken as done: LOCATE, ERASE and LOG SENSE. Its READ
// POSITION answers "block position unknown" with zero addresses, which the
// models report as the position unknown, not as block 0 (docs/kestrin.md).
TEST_P(TapeTgt, WhatTgtsTapeLacksIsRefusedWithTheDevicesAnswer) {
  const Model m = GetParam();
  ASSERT_NO_FATAL_FAILURE(OpenTape(m));
  TDRV* d = nullptr;
  ASSERT_EQ(CL_Get(pool_, 0, &d), nullptr);
  for (int i = 0; i < 5 && SDEV_IsReady(d) != 0; ++i) {
  }
  ASSERT_EQ(d->Rewind(0), 0u);
  std::vector<std::uint8_t> a(3000, 0xA1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(d->Write(a.data(), 3000), 0u);
  TAD where{};
  EXPECT_EQ(d->ReadPosition(&where), TD_ERR_POSITION_UNKNOWN)
      << "tgt now keeps the block position: update the docs";
  TAD block_2{};
  TAD_LoadBinary(&block_2, 0, 2, 4);
  EXPECT_EQ(d->Locate(&block_2), SD_ERR_ILLEGAL_REQUEST);
  TDRV_STATISTICS statistics{};
  EXPECT_EQ(d->GetStatistics(&statistics), SD_ERR_ILLEGAL_REQUEST);
  EXPECT_EQ(TDRV_Erase(d, 1), SD_ERR_ILLEGAL_REQUEST);
  // What was written is still there.
  ASSERT_EQ(d->Rewind(0), 0u);
  std::vector<std::uint8_t> back(3000);
  ASSERT_EQ(d->Read(back.data(), 3000), 0u);
  EXPECT_EQ(back[0], 0xA1);
}

INSTANTIATE_TEST_SUITE_P(Models, TapeTgt,
                         ::testing::Values(Model{"HP", "C1533A", "hb"},
                                           Model{"DEC", "DLT2000", "hi"},
                                           Model{"EXABYTE", "EXB-8505", "ha"},
                                           Model{"ARCHIVE", "ANCDA 2800", "sc"}),
                         [](const ::testing::TestParamInfo<Model>& info) {
                           std::string name = std::string(info.param.vendor) + info.param.product;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

// kestrin's media changer and direct-access device against tgt: a changer
// LUN whose data transfer element is tgt's own tape LUN, with tapes that
// carry bar codes, and a disk LUN. The test skips when tgtd cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/home.h"
#include "platform/scsiport/scsi_port.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"
#include "scsi/changer_models.h"
#include "scsi/direct_access.h"
#include "scsi/media_changer.h"
#include "scsi/scratch_memory.h"
#include "scsi/tape_drive.h"

namespace {

// Starts a tgt daemon for each test, shapes its LUNs into the devices wanted, and reaches them
// over iSCSI on loopback through the project's own SCSI layer. The order is fixed: the target
// first, then its LUNs and their parameters, then Adapter(), which writes the configuration and
// opens the host adapter, and only then the device objects built on that adapter. The changer test
// moves a tape into the drive and uses it there; the disk test checks capacity and block
// transfers.
const char* kIqn = "iqn.2026-12.org.quorvandel:kestrin";

// Owns the daemon, the adapter and up to one device of each kind. TearDown runs after a skip or an
// early failure too, so the pointers start as null and a test sets just those it needs.
class KestrinTgt : public ::testing::Test {
 protected:
  void SetUp() override {
    tgt_ = std::make_unique<qv::testing::Tgt>(home_.path());
    std::string why;
    if (!tgt_->start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(tgt_->add_target(kIqn), 0);
  }

  // The devices were built on the adapter and go before it; the installed port is dropped last.
  void TearDown() override {
    MC_Delete(mc_);
    TDRV_Delete(tape_);
    DAD_Delete(dad_);
    SHA_Delete(sha_);
    SMEM_Detach();
    qv::scsiport::install_port(nullptr);
  }

  int params(int n, const std::string& p) { return tgt_->update_lun(n, p); }

  // Each line of targets maps an adapter target number to a LUN of the tgt target, written as
  // name@LUN. The file must be complete before SHA_New, and error starts at 1 so that a call that
  // left it untouched would fail the check.
  void Adapter(const std::string& targets) {
    qv::os::make_dirs(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = iscsi\nportal = 127.0.0.1:" << tgt_->port() << "\n"
        << targets;
    std::uint32_t error = 1;
    sha_ = SHA_New(&error, 0);
    ASSERT_EQ(error, 0u);
  }

  // TEST UNIT READY until the attentions of a new session are taken.
  static void settle(SDEV* device) {
    for (int i = 0; i < 5; ++i)
      if (SDEV_IsReady(device) == 0) return;
    FAIL() << "the unit never became ready";
  }

  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::testing::Tgt> tgt_;
  SHA* sha_ = nullptr;
  MC* mc_ = nullptr;
  TDRV* tape_ = nullptr;
  DAD* dad_ = nullptr;
};

TEST_F(KestrinTgt, ChangerMovesABarCodedTapeIntoItsDriveWhereItIsWrittenAndRead) {
  const std::string media = home_.sub("media");
  qv::os::make_dirs(media);
  for (const char* code : {"QV000001", "QV000002"})
    ASSERT_EQ(qv::testing::run({"tgtimg", "--op", "new", "--device-type", "tape", "--barcode", code,
                                "--size", "8", "--type", "data", "--file", media + "/" + code},
                               home_.sub("tgtimg.log")),
              0);
  {
    // The inner block closes the file, so its 1024 bytes are written before tgt is given it as the
    // changer's backing store.
    std::ofstream smc(home_.sub("smc"), std::ios::binary);
    smc << std::string(1024, '\0');
  }
  // LUN 1 the drive (empty until the changer loads it), LUN 2 the changer.
  ASSERT_EQ(tgt_->add_lun(1, "tape", media + "/QV000001", "ssc"), 0);
  // The model tables are matched against the INQUIRY answer, so tgt has to present the names of a
  // supported device.
  ASSERT_EQ(params(1, "vendor_id=EXABYTE,product_id=EXB-8200,product_rev=0100"), 0);
  ASSERT_EQ(params(1, "online=0"), 0);
  ASSERT_EQ(tgt_->add_lun(2, "changer", home_.sub("smc")), 0);
  ASSERT_EQ(params(2, "vendor_id=AIWA,product_id=AL-17D,product_rev=0100"), 0);
  ASSERT_EQ(params(2, "media_home=" + media), 0);
  // The element addresses laid out here are the ones used below: 1 is the drive, 2 the transport,
  // and 3 and 4 the storage slots. The next line ties element 1 to the tape LUN, and the bar codes
  // are also the names of the tape files in media_home.
  ASSERT_EQ(params(2, "element_type=4,start_address=1,quantity=1"), 0);
  ASSERT_EQ(params(2, "element_type=4,address=1,tid=1,lun=1"), 0);
  ASSERT_EQ(params(2, "element_type=1,start_address=2,quantity=1"), 0);
  ASSERT_EQ(params(2, "element_type=2,start_address=3,quantity=2"), 0);
  ASSERT_EQ(params(2, "element_type=2,address=3,barcode=QV000001,sides=1"), 0);
  ASSERT_EQ(params(2, "element_type=2,address=4,barcode=QV000002,sides=1"), 0);
  // The numbering is swapped: adapter target 0 is LUN 2, the changer, and target 1 is LUN 1, the
  // drive.
  Adapter(std::string("target.0 = ") + kIqn + "@2\ntarget.1 = " + kIqn + "@1\n");

  // The changer table chooses the model by tgt's INQUIRY answer.
  std::uint8_t inquiry[SDEV::kInquiryLength] = {};
  // A plain device is enough to fetch the INQUIRY data, and it is deleted before the changer
  // object is built at the same address.
  SDEV* probe = SDEV_New(0, 0, sha_);
  ASSERT_EQ(SDEV_GetInquiryInfo(probe, inquiry), 0u);
  SDEV_Delete(probe);
  const SUPPORTED_DEVICE* row = SHA_c_MatchDevice(MC_c_SupportedChangers(), inquiry);
  ASSERT_TRUE(row && !row->is_end());
  mc_ = static_cast<MC*>(row->constructor(0, 0, sha_));
  EXPECT_EQ(mc_->first_storage, 3u);
  EXPECT_EQ(mc_->storage_count, 2u);
  EXPECT_EQ(mc_->first_data_transfer, 1u);
  EXPECT_EQ(mc_->data_transfer_count, 1u);
  EXPECT_EQ(mc_->first_transport, 2u);
  ASSERT_NE(mc_->tag_table, nullptr);

  char tag[33] = {};
  std::uint32_t sequence = 0;
  ASSERT_EQ(MC_ReadTagFromStatus(mc_, 4, tag, &sequence, 1), 0u);
  EXPECT_STREQ(tag, "QV000002");
  std::uint32_t full = 0;
  ASSERT_EQ(mc_->IsFull(3, &full), 0u);
  EXPECT_EQ(full, 1u);
  ASSERT_EQ(mc_->IsFull(1, &full), 0u);
  EXPECT_EQ(full, 0u);
  ASSERT_EQ(mc_->SetVolumeTag(3, tag, 0, 1), 0u);

  // The destination comes first and the source second: the tape from slot 4 goes into drive 1, and
  // its bar code is then reported there.
  ASSERT_EQ(mc_->MoveMedium(1, 4, 0), 0u);
  ASSERT_EQ(mc_->IsFull(1, &full), 0u);
  EXPECT_EQ(full, 1u);
  ASSERT_EQ(MC_ReadTagFromStatus(mc_, 1, tag, &sequence, 1), 0u);
  EXPECT_STREQ(tag, "QV000002");
  // tgt keeps no source address for a loaded drive.
  std::uint32_t home = 0;
  EXPECT_EQ(mc_->GetSourceElement(1, &home), MC_ERR_NO_SOURCE);

  // The drive object is made once a tape is loaded, and settle() takes the attentions before the
  // first write.
  tape_ = TDRVexb8200_New(1, 0, sha_);
  settle(tape_);
  std::vector<std::uint8_t> data(2048), back(2048);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
  ASSERT_EQ(tape_->Write(data.data(), 2048), 0u);
  ASSERT_EQ(TDRV_WriteFileMark(tape_, 1), 0u);
  ASSERT_EQ(tape_->Rewind(0), 0u);
  ASSERT_EQ(tape_->Read(back.data(), 2048), 0u);
  EXPECT_EQ(back, data);

  ASSERT_EQ(mc_->MoveMedium(4, 1, 0), 0u);
  ASSERT_EQ(mc_->IsFull(4, &full), 0u);
  EXPECT_EQ(full, 1u);
  // Slot 3 still holds QV000001, which was never moved, so it cannot receive the tape from slot 4.
  EXPECT_EQ(mc_->MoveMedium(3, 4, 0), MC_ERR_DESTINATION_FULL);
}

TEST_F(KestrinTgt, DiskIsWrittenAndReadThroughTheDirectAccessOperations) {
  const std::string img = home_.sub("disk.img");
  {
    std::ofstream f(img, std::ios::binary);
    // Writing one byte at the last offset gives the file its full length of 1 MiB.
    f.seekp((1 << 20) - 1);
    f.put('\0');
  }
  ASSERT_EQ(tgt_->add_lun(1, "disk", img), 0);
  Adapter(std::string("target.0 = ") + kIqn + "@1\n");
  // The first row of the table is used directly, without matching the INQUIRY answer as the
  // changer test does.
  const SUPPORTED_DEVICE* row = DAD_c_SupportedDrives();
  dad_ = static_cast<DAD*>(row->constructor(0, 0, sha_));
  settle(dad_);
  std::uint32_t last = 0, length = 0;
  ASSERT_EQ(DAD_Capacity(dad_, &last, &length), 0u);
  EXPECT_EQ(length, 512u);
  // Capacity gives the address of the last block, not the number of blocks: 1048576 / 512 is 2048
  // blocks, so the last is 2047.
  EXPECT_EQ(last, (1u << 20) / 512 - 1);
  std::vector<std::uint8_t> out(1024), back(1024);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 3);
  // The byte length and the block count have to agree: 1024 bytes are two blocks of 512, here
  // blocks 300 and 301.
  ASSERT_EQ(dad_->Write(out.data(), 1024, 300, 2, 1), 0u);
  ASSERT_EQ(dad_->Read(back.data(), 1024, 300, 2), 0u);
  EXPECT_EQ(back, out);
  ASSERT_EQ(dad_->Write(out.data(), 512, 9, 1, 0), 0u);
  ASSERT_EQ(dad_->Read(back.data(), 512, 9, 1), 0u);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, out.begin()));
  // wp starts at 9, so the 0 expected below can only come from the call.
  std::uint32_t wp = 9, type = 9;
  ASSERT_EQ(DAD_IsWriteProtected(dad_, &wp), 0u);
  EXPECT_EQ(wp, 0u);
  ASSERT_EQ(dad_->GetMediumType(&type), 0u);
}

}  // namespace

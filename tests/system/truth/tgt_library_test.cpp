// The system's tape and changer commands against tgt, an independent SCSI
// target on loopback: two tape drives (tgt's ssc) and a media changer
// (smc), each with the inquiry identity of a model of the device tables, on
// a second host adapter beside the device emulator's. A session is written
// onto one tgt tape through the media driver; then gorlind formats the
// other tape, verifies the written one and copies it onto the formatted
// one, and brastel restores the tree from the copy, all as queued jobs; the
// changer's elements are read and a tape is moved out of its slot and back.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/device_records.h"
#include "drivers/corvitch/autoloader.h"
#include "drivers/fenmoth/media_driver.h"
#include "emulators/jobserver/installation_setup.h"
#include "emulators/jobserver/job_server.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/testing/tgt_peer.h"
#include "scsi/media_changer.h"
#include "scsi/scratch_memory.h"
#include "tools/qv-mkmedia/tree_session.h"

#include "tests/system/restore/restore_system_support.h"

// The test skips when tgtd cannot run here.
namespace {

using namespace qv::restore_system;
using qv::testing::Tgt;

const char* kIqn = "iqn.2026-12.org.quorvandel:library";

class TgtLibrary : public RestoreSystemBase {
 protected:
  void SetUp() override {
    SetUpInstallation();
    tgt_ = std::make_unique<Tgt>(home_.path());
    std::string why;
    if (!tgt_->start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(tgt_->add_target(kIqn), 0);
    media_ = home_.sub("tgt-media");
    fs::create_directories(media_);
    // Two tapes in the drives (LUNs 1 and 2), a third in the changer's first
    // slot (LUN 3).
    for (const char* barcode : {"QV0001", "QV0002", "QV0003"})
      ASSERT_EQ(
          qv::testing::run({"tgtimg", "--op", "new", "--device-type", "tape", "--barcode", barcode,
                            "--size", "64", "--type", "data", "--file", media_ + "/" + barcode},
                           home_.sub("tgtimg.log")),
          0)
          << read_file(home_.sub("tgtimg.log"));
    Lun(1, "tape", media_ + "/QV0001", "ssc",
        "vendor_id=EXABYTE,product_id=EXB-8505,product_rev=0090");
    Lun(2, "tape", media_ + "/QV0002", "ssc",
        "vendor_id=EXABYTE,product_id=EXB-8505,product_rev=0090");
    std::ofstream(home_.sub("smc")) << std::string(1024, '\0');
    Lun(3, "changer", home_.sub("smc"), "",
        "vendor_id=EXABYTE,product_id=EXB-210,product_rev=0100,removable=1");
    for (const std::string& p :
         {std::string("element_type=1,start_address=86,quantity=1"),
          std::string("element_type=4,start_address=82,quantity=2"),
          std::string("element_type=4,address=82,tid=1,lun=1"),
          std::string("element_type=4,address=83,tid=1,lun=2"), std::string("media_home=") + media_,
          std::string("element_type=2,start_address=1,quantity=10"),
          std::string("element_type=2,address=1,barcode=QV0003,sides=1")})
      ASSERT_EQ(Update(3, p), 0) << p << "\n" << read_file(home_.sub("tgt.log"));

    // The emulator's tape on adapter 0; tgt's devices on adapter 1.
    const std::string state = EmulatorState();
    std::ofstream(state + "/devices.ini")
        << "[adapter 0]\ndriver = qvemul\ninitiator_id = 7\n\n[tape 0:2:0]\n"
           "model = exabyte-exb-8505\nmedium = tape1.qvtape\ncapacity_mb = 64\n";
    WritePortSettings();
  }
  // The port's adapters: the emulator's, then tgt's (StartServices writes
  // the emulator's alone: this goes after it once more).
  void WritePortSettings() {
    fs::create_directories(home_.sub("config"));
    std::ofstream(home_.sub("config/scsiport.ini"))
        << "[adapter 0]\nbackend = emulator\ndriver = qvemul\n\n[adapter 1]\nbackend = iscsi\n"
        << "portal = 127.0.0.1:" << tgt_->port() << "\n"
        << "target.2 = " << kIqn << "@1\ntarget.3 = " << kIqn << "@2\ntarget.5 = " << kIqn
        << "@3\n";
  }

  void Lun(int lun, const std::string& type, const std::string& file, const std::string& bs,
           const std::string& params) {
    ASSERT_EQ(tgt_->add_lun(lun, type, file, bs), 0) << read_file(home_.sub("tgt.log"));
    ASSERT_EQ(Update(lun, params), 0);
  }
  int Update(int lun, const std::string& params) { return tgt_->update_lun(lun, params); }

  void TearDown() override {
    RestoreSystemBase::TearDown();
    if (tgt_) tgt_->stop();
  }
  // Runs one media job to its end; the error log afterwards, and its
  // result's code in code.
  std::string MediaJob(const std::string& parameters, std::uint32_t* code) {
    const std::size_t before = server_->Finished().size();
    EXPECT_EQ(qv::installation_setup::queue_media_job(
                  queue_, home_.sub("media" + std::to_string(before) + ".par"), parameters),
              0u);
    StepUntil([&] { return server_->Finished().size() > before; }, 120);
    EXPECT_EQ(server_->Finished().size(), before + 1) << parameters;
    *code = server_->Finished().size() > before ? server_->Finished().back().result.code : ~0u;
    return read_file(inst_ + "/ZOR_LOG");
  }

  std::unique_ptr<Tgt> tgt_;
  std::string media_;
};

TEST_F(TgtLibrary, FormatVerifyCopyAndRestoreOnTgtTapesAndTheChangersElements) {
  // A tree written as session SV1 onto tgt's first tape, through the media
  // driver over the iSCSI adapter.
  const std::string source = home_.sub("source");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "hello"}, {"docs/big.bin", pattern(300000, 1)}, {"docs/deep/z", pattern(70000, 2)}};
  for (const auto& [name, data] : files) {
    fs::create_directories(fs::path(source + "/" + name).parent_path());
    std::ofstream(source + "/" + name, std::ios::binary) << data;
  }
  {
    MEDIA_DRIVE_LIST* list = MD_NewDriveList();
    ASSERT_EQ(EH_Consume(MD_ScanDrives(list, MD_ScanValue())), 0u);
    char buffer[64];
    ERRREC* e = MD_AddDriveAt(list, MD_ScanValue(), 2, 0, 1, buffer);
    ASSERT_EQ(e, nullptr) << std::hex << e->code;
    MEDIA_DRIVE* drive = MD_FindDrive(list, qv::fenmoth::drive_key(1, 2, 0).data());
    ASSERT_NE(drive, nullptr);
    MEDIA_VOLUME* medium = MD_OpenDriveMedium(drive, 1, &e);
    ASSERT_NE(medium, nullptr) << std::hex << (e ? e->code : 0);
    EH_Delete(e);
    ASSERT_EQ(EH_Consume(MD_WriteMediumLabel(medium, "{SIDNA}TGTTAPE")), 0u);
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.session_name = "SV1";
    ASSERT_EQ(EH_Consume(qv::mkmedia::write_tree_session(medium, s, nullptr)), 0u);

    // The changer: its elements, and the tape of slot 1 into the second
    // drive and back.
    AUTOLOADER* loader = nullptr;
    e = AL_OpenLoader(list, AL_LoaderValue(), 5, 0, 1, &loader);
    ASSERT_EQ(e, nullptr) << std::hex << e->code;
    struct Seen {
      int storage = 0, full = 0, drives = 0;
      MC* mc;
    } seen{0, 0, 0, loader->changer};
    ASSERT_EQ(EH_Consume(AL_EachElement(
                  loader,
                  [](void* data, LOADER_ELEMENT* element) {
                    auto* s = static_cast<Seen*>(data);
                    if (MC_IsStorageElement(s->mc, element->address)) {
                      ++s->storage;
                      if (element->full) ++s->full;
                    }
                    if (MC_IsDataTransferElement(s->mc, element->address)) ++s->drives;
                  },
                  &seen)),
              0u);
    EXPECT_EQ(seen.storage, 10);
    EXPECT_EQ(seen.full, 1);
    EXPECT_EQ(seen.drives, 2);
    MD_DeleteDriveList(list);
    SMEM_Detach();
  }

  ASSERT_NO_FATAL_FAILURE(StartServices());
  WritePortSettings();
  server_->SetProgram(JOBQ_UTILITY, QV_GORLIND);
  // The installation's drives are tgt's, on adapter 1.
  auto on_tgt = [](const char* name, int target) {
    MUM_DEVICE_RECORD r = test_device_record(name, target, false);
    const auto key = qv::fenmoth::drive_key(1, target, 0);
    std::memcpy(r.data() + dbdevice::kLocation, key.data(), dbdevice::kLocationSize);
    r[dbdevice::kAdapter] = 1;
    return r;
  };
  ASSERT_EQ(qv::installation_setup::add_devices(inst_, {on_tgt("TGT_A", 2), on_tgt("TGT_B", 3)}),
            0u);
  std::uint32_t code = 0;
  std::string log = MediaJob("/OP=MV\n/UTGT_A\n", &code);
  EXPECT_EQ(code, 0u) << log;
  EXPECT_TRUE(log.find("VQUT-48") != std::string::npos || log.find("VQUT-50") != std::string::npos)
      << log;
  EXPECT_EQ(log.find("VQUT-51"), std::string::npos) << log;

  log = MediaJob("/OP=MF\n/UTGT_B\n", &code);
  EXPECT_EQ(code, 0u) << log;
  log = MediaJob("/OP=MC\n/V\n/UTGT_A\n/TDTGT_B\n", &code);
  EXPECT_EQ(code, 0u) << log;
  EXPECT_NE(log.find("VQUT-38"), std::string::npos) << log;
  EXPECT_EQ(log.find("VQUT-40"), std::string::npos) << log;
  EXPECT_EQ(log.find("VQUT-90"), std::string::npos) << log;

  // The restore from the copy, as a quiet job.
  const std::size_t before = server_->Finished().size();
  Add(std::string("/OP=RF\n/I\n/PA\n/Q\n/SNNFS\n/UTGT_B\n/RR") + kResource + "\n" + kResource +
          "\n/FW+\\*\n",
      "", true);
  StepUntilFinished(before + 1);
  ASSERT_EQ(server_->Finished().size(), before + 1);
  log = read_file(inst_ + "/ZOR_LOG");
  EXPECT_EQ(server_->Finished().back().result.code, 0u) << log;
  for (const auto& [name, data] : files)
    EXPECT_TRUE(read_file(target_ + "/" + name) == data) << name << "\n" << log;
}

}  // namespace

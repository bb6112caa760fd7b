// The restore's media through the media manager, over two emulated drives:
// the medium the set names is the one read even when another drive holds a
// readable medium; a wanted medium no drive holds is asked for, and read
// once the operator has mounted it; a job that never gets it ends without
// reading the wrong one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "platform/byte_codec.h"
#include "restore/restore_codes.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_operation.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

// A device store held in memory. The manager reads the drives from records, which the fixture
// fills; a written record is appended and does not replace an earlier one. Both media lookups say
// no, so the store knows of no medium.
class Store : public MumDeviceStore {
 public:
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    *out = records;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD& r) override {
    records.push_back(r);
    return nullptr;
  }
  bool media_has_name(const char*) override { return false; }
  bool media_by_bar_code(const char*, MEDIA_LABEL*) override { return false; }
  std::vector<MUM_DEVICE_RECORD> records;
};

// Builds one drive's record from zeroes. The target number goes in twice, inside the location key
// and in its own field, and the two must agree.
MUM_DEVICE_RECORD drive_record(const char* name, int target) {
  MUM_DEVICE_RECORD r{};
  qv::put_record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
  auto key = qv::fenmoth::drive_key(0, target, 0);
  std::memcpy(r.data() + dbdevice::kLocation, key.data(), 5);
  r[dbdevice::kRestorePriority] = 1;
  r[dbdevice::kTarget] = static_cast<std::uint8_t>(target);
  r[dbdevice::kDrive] = 255;
  r[dbdevice::kIsSequential] = 1;
  return r;
}

// The operator: every question is recorded; the first one that asks for a
// medium to be mounted mounts it (when the test gives one) and answers.
struct Operator {
  // The code at the head of each question's chain, 0 when a question comes without one.
  std::vector<std::uint32_t> asked;
  EmulatedMedia* media = nullptr;
  // The drive that gets mountTape when a question comes; -1 means there is nothing to mount.
  int mountInto = -1;
  std::string mountTape;
  std::uint16_t reply = 4;
};

class Mount : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.label_tape("mon", "{SIDNA}MONDAY");
    media_.label_tape("tue", "{SIDNA}TUESDAY");
    progress_ = SPUI_New();
    SPUI_SetQuiet(progress_);
    auto store = std::make_unique<Store>();
    store->records = {drive_record("DRIVE_A", 2), drive_record("DRIVE_B", 3)};
    MUM* manager = MUM_New(media_.list_, progress_, 0x1200, std::move(store));
    // Ends the wait after a second, so that the test whose medium does not come finishes with an
    // error and does not hang.
    manager->quiet_wait_limit_s = 1;
    operator_.media = &media_;
    manager->ask_data = &operator_;
    manager->ask = [](void* data, ERRREC* chain, std::uint32_t) -> std::uint16_t {
      auto* op = static_cast<Operator*>(data);
      // The code is read first because the chain is freed in the next step.
      op->asked.push_back(chain ? chain->code : 0);
      EH_Delete(chain);
      // Any question triggers the mount, whatever its code. Setting the drive to -1 afterwards
      // keeps a second question from inserting the tape again.
      if (op->mountInto >= 0) {
        op->media->insert(op->mountInto, op->mountTape);
        op->mountInto = -1;
      }
      return op->reply;
    };
    media = std::make_unique<RestoreManagedMedia>(manager);
    // Short against the limit of one second, so a medium mounted by the operator is found well
    // before the wait gives up.
    media->deviceRetryMs = 10;
  }
  // The medium the wait gives (null on an error, which fails the test).
  RestoreMedium* Wait() {
    RestoreMedium* medium = nullptr;
    ERRREC* e = media->WaitForMedium(&medium);
    // The streamed e->code is evaluated only when the check fails, thus when e is not null.
    EXPECT_EQ(e, nullptr) << e->code;
    const bool ok = e == nullptr;
    EH_Delete(e);
    return ok ? medium : nullptr;
  }
  void TearDown() override {
    // The manager was given progress_, so the media go first and the progress after them.
    media.reset();
    SPUI_Delete(progress_);
  }

  EmulatedMedia media_{2};
  SPUI* progress_ = nullptr;
  Operator operator_;
  std::unique_ptr<RestoreManagedMedia> media;
};

constexpr std::uint32_t kMountMedium = 0x2D004A;

TEST_F(Mount, TheNamedMediumIsReadNotTheFirstDriveWithAMedium) {
  media_.insert(0, "mon");
  media_.insert(1, "tue");
  // The label is given as tag and name, and the medium's own name is the two joined. Drive 0 holds
  // a readable tape, so taking the first one found would give MONDAY.
  ASSERT_EQ(media->SetWanted(RESTORE_OP_RF, "{SIDNA}", "TUESDAY"), nullptr);
  RestoreMedium* medium = Wait();
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->name, "{SIDNA}TUESDAY");
  EXPECT_TRUE(operator_.asked.empty());
  EXPECT_EQ(media->Manager()->operation, RESTORE_OP_RF);
}

TEST_F(Mount, WithoutALabelAnyMediumOfTheRestoresKindsIsRead) {
  media_.insert(1, "mon");
  // No SetWanted call came before, and the first drive is empty: the search has to go on to the
  // second.
  RestoreMedium* medium = Wait();
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->name, "{SIDNA}MONDAY");
}

TEST_F(Mount, AWantedMediumNoDriveHoldsIsAskedForAndReadOnceMounted) {
  media_.insert(0, "mon");
  operator_.mountInto = 1;
  operator_.mountTape = "tue";
  ASSERT_EQ(media->SetWanted(RESTORE_OP_RF, "{SIDNA}", "TUESDAY"), nullptr);
  RestoreMedium* medium = Wait();
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->name, "{SIDNA}TUESDAY");
  ASSERT_FALSE(operator_.asked.empty());
  // Only the first question is compared; further ones may follow until the new tape is noticed.
  EXPECT_EQ(operator_.asked.front(), kMountMedium);
}

TEST_F(Mount, AWantedMediumThatNeverComesEndsTheWaitAndTheOtherIsNotRead) {
  media_.insert(0, "mon");
  operator_.reply = 5;  // look again
  ASSERT_EQ(media->SetWanted(RESTORE_OP_RF, "{SIDNA}", "TUESDAY"), nullptr);
  RestoreMedium* medium = nullptr;
  // Called directly and not through Wait(), which would count the expected error as a failure. The
  // reply changes nothing in the drives, so only the time limit ends this.
  ERRREC* e = media->WaitForMedium(&medium);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_WAIT_LIMIT)) << e->code;
  EH_Delete(e);
  EXPECT_EQ(medium, nullptr);
  EXPECT_FALSE(operator_.asked.empty());
}

TEST_F(Mount, TheSetsDeviceIsTheOnlyOneRead) {
  media_.insert(0, "mon");
  media_.insert(1, "tue");
  // The name is stored as DRIVE_B, so the comparison must ignore case. No label is wanted here:
  // the device alone keeps MONDAY from being read.
  ASSERT_EQ(media->SelectDevice(true, "drive_b"), nullptr);
  // The first argument of SelectDevice arrives here.
  EXPECT_EQ(media->Manager()->driver_trace, 1u);
  RestoreMedium* medium = Wait();
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->name, "{SIDNA}TUESDAY") << "the first drive's medium is not read";
}

TEST_F(Mount, ADeviceTheInstallationDoesNotKnowIsRefused) {
  ERRREC* e = media->SelectDevice(false, "DRIVE_C");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, VQBU_ERR_NO_DEVICE)) << std::hex << e->code;
  EH_Delete(e);
  // A refused device leaves the manager as it was, with no trace and no restriction, so the same
  // object can still be used below.
  EXPECT_EQ(media->Manager()->driver_trace, 0u);
  EXPECT_FALSE(media->Manager()->device_restriction.has_value());
  // Without a device every drive serves.
  EXPECT_EQ(media->SelectDevice(false, ""), nullptr);
  media_.insert(0, "mon");
  RestoreMedium* medium = Wait();
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->name, "{SIDNA}MONDAY");
}

}  // namespace

// Two jobs' media managers over the same two emulated drives, and a quiet
// wait on a drive that never becomes ready: a drive another job has
// claimed is left out of a scan (its medium neither read nor released) and
// waited for; a wait that finds nothing looks again at a bounded rate on
// the one clock and ends at its limit with what the drive answered.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/db_key.h"
#include "database/device_records.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "foundation/error_record.h"
#include "foundation/tests/fake_time.h"
#include "jobproc/drive_claim.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"

using qv::fenmoth::testing::EmulatedMedia;

namespace {

class Store : public MumDeviceStore {
 public:
  explicit Store(std::vector<MUM_DEVICE_RECORD> records) : records_(std::move(records)) {}
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    *out = records_;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD&) override { return nullptr; }
  bool media_has_name(const char*) override { return true; }
  bool media_by_bar_code(const char*, MEDIA_LABEL*) override { return false; }

 private:
  std::vector<MUM_DEVICE_RECORD> records_;
};

// A clock that every tenth reading moves on by a millisecond, so that a
// wait that never sleeps still comes to its limit.
class TickingTime : public qv::testing::FakeTime {
 public:
  std::uint64_t monotonic_ms() override {
    if (++readings % 10 == 0) advance(1);
    return now();
  }
  std::uint64_t readings = 0;
};

struct Reports {
  std::vector<std::uint32_t> codes;
};

// A quiet job's media manager over both drives.
MUM* new_manager(EmulatedMedia* media, SPUI* progress, Reports* reports) {
  MUM* m = MUM_New(
      media->list_, progress, 0x1200,
      std::make_unique<Store>(std::vector<MUM_DEVICE_RECORD>{
          test_device_record("DRIVE_A", 2, false), test_device_record("DRIVE_B", 3, false)}));
  // A quiet job's questions get their default: look again.
  m->ask = [](void*, ERRREC* chain, std::uint32_t) -> std::uint16_t {
    EH_Delete(chain);
    return 5;
  };
  m->report_data = reports;
  m->report = [](void* data, ERRREC* chain) {
    for (ERRREC* r = chain; r; r = r->next) static_cast<Reports*>(data)->codes.push_back(r->code);
    EH_Delete(chain);
  };
  return m;
}

std::array<std::uint8_t, dbmedia::kSize> wanted(const char* name) {
  std::array<std::uint8_t, dbmedia::kSize> record{};
  qv::put_record_text(record.data(), dbmedia::kPrefix, 8, "{SIDNA}");
  qv::put_record_text(record.data(), dbmedia::kLabel, 36, name);
  return record;
}

ERRREC* mount(MUM* m, const char* name) {
  auto record = wanted(name);
  ERRREC* e = MUM_ScanDevices(m);
  if (!e) e = MUM_SetWanted(m, record.data());
  if (!e) e = MUM_ScanMedia(m);
  if (!e) e = MUM_WaitForMedium(m);
  if (!e) MUM_ReleaseDrives(m);
  return e;
}

class TwoJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.add_drives();
    media_.label_tape("a", "{SIDNA}FIRST", 0);
    media_.label_tape("b", "{SIDNA}SECOND", 1);
    media_.insert(0, "a");
    media_.insert(1, "b");
    SPUI_SetQuiet(progress_a_);
    SPUI_SetQuiet(progress_b_);
    a_ = new_manager(&media_, progress_a_, &reports_);
    b_ = new_manager(&media_, progress_b_, &reports_);
    a_->quiet_wait_limit_s = b_->quiet_wait_limit_s = 20;
  }
  void TearDown() override {
    MUM_Delete(a_);
    MUM_Delete(b_);
    SPUI_Delete(progress_a_);
    SPUI_Delete(progress_b_);
  }

  EmulatedMedia media_{2};
  // After the media: the clock in force over theirs.
  qv::testing::FakeTime time_;
  SPUI* progress_a_ = SPUI_New();
  SPUI* progress_b_ = SPUI_New();
  Reports reports_;
  MUM* a_ = nullptr;
  MUM* b_ = nullptr;
};

}  // namespace

TEST_F(TwoJobs, ADriveAnotherJobUsesIsNeitherReadNorReleased) {
  // The second job has its medium; the first one's scan leaves that drive
  // alone and takes its own medium from the other drive.
  ASSERT_EQ(EH_Consume(mount(b_, "SECOND")), 0u);
  ASSERT_NE(b_->current, nullptr);
  MEDIA_VOLUME* in_use = MUM_OpenDrive(b_->current);
  ASSERT_NE(in_use, nullptr);
  ASSERT_EQ(MUM_ReadyMedium(b_), nullptr);
  MEDIA_DRIVE* drive_b = b_->current->drive;

  ASSERT_EQ(EH_Consume(mount(a_, "FIRST")), 0u);
  ASSERT_NE(a_->current, nullptr);
  EXPECT_NE(a_->current->drive, drive_b);
  EXPECT_EQ(a_->devices_in_use, 1u);
  for (const MOUNTREQ& r : a_->candidates) EXPECT_NE(r.drive, drive_b);
  // The second job's medium is still the one it opened, ready where it was.
  EXPECT_EQ(drive_b->medium, in_use);
  EXPECT_EQ(in_use->state, 4u);
}

TEST_F(TwoJobs, AMediumInADriveInUseIsWaitedForUntilTheDriveIsFree) {
  ASSERT_EQ(EH_Consume(mount(b_, "SECOND")), 0u);
  // The first job wants the medium the second one is using: it waits (its
  // limit comes, in a quiet job), and the drive is never touched.
  MEDIA_DRIVE* drive_b = b_->current->drive;
  MEDIA_VOLUME* in_use = MUM_OpenDrive(b_->current);
  ERRREC* e = mount(a_, "SECOND");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_WAIT_LIMIT)) << std::hex << e->code;
  EH_Delete(e);
  EXPECT_EQ(drive_b->medium, in_use);
  // Once the second job is done, the first one gets it.
  MUM_Delete(b_);
  b_ = nullptr;
  ASSERT_EQ(EH_Consume(mount(a_, "SECOND")), 0u);
  EXPECT_EQ(a_->current->drive, drive_b);
}

// The device records of an installation that two jobs share. A job that
// read them before the other one wrote sees none; a second record of a
// name is refused as the database refuses a key it holds.
struct SharedDevices {
  std::vector<MUM_DEVICE_RECORD> records;
};
class RacingStore : public Store {
 public:
  explicit RacingStore(SharedDevices* shared) : Store({}), shared_(shared) {}
  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* out) override {
    if (stale_)
      out->clear();
    else
      *out = shared_->records;
    stale_ = false;
    return nullptr;
  }
  ERRREC* write_device(const MUM_DEVICE_RECORD& r) override {
    for (const auto& d : shared_->records)
      if (!std::memcmp(d.data() + dbdevice::kLogicalName, r.data() + dbdevice::kLogicalName,
                       dbdevice::kLogicalNameSize))
        return EH_New(DB_ERR_KEY_ADD, nullptr, "%hu%s%s", 80, "System Control Database", "");
    shared_->records.push_back(r);
    return nullptr;
  }

 private:
  SharedDevices* shared_;
  bool stale_ = true;
};

TEST_F(TwoJobs, TwoJobsThatFindNoDevicesBothConfigureTheDrivesAndEachRecordIsWrittenOnce) {
  SharedDevices shared;
  MUM* first = MUM_New(media_.list_, progress_a_, 0x1200, std::make_unique<RacingStore>(&shared));
  MUM* second = MUM_New(media_.list_, progress_b_, 0x1200, std::make_unique<RacingStore>(&shared));
  // Both read the empty table; the first one writes the drives' records,
  // then the second one finds them there.
  std::vector<MUM_DEVICE_RECORD> seen;
  ASSERT_EQ(EH_Consume(second->store->read_devices(&seen)), 0u);
  ASSERT_TRUE(seen.empty());
  ASSERT_EQ(EH_Consume(MUM_AutoConfigure(first)), 0u);
  EXPECT_EQ(shared.records.size(), 2u);
  ERRREC* e = MUM_AutoConfigure(second);
  EXPECT_EQ(e, nullptr) << std::hex << (e ? e->code : 0);
  EH_Delete(e);
  EXPECT_EQ(shared.records.size(), 2u);
  // A write that fails while no other job wrote the record still fails.
  struct RefusingStore : Store {
    RefusingStore() : Store({}) {}
    ERRREC* write_device(const MUM_DEVICE_RECORD&) override {
      return EH_New(DB_ERR_KEY_ADD, nullptr, "%hu%s%s", 80, "System Control Database", "");
    }
  };
  MUM* third = MUM_New(media_.list_, progress_a_, 0x1200, std::make_unique<RefusingStore>());
  e = MUM_AutoConfigure(third);
  EXPECT_TRUE(EH_Contains(e, DB_ERR_KEY_ADD)) << std::hex << (e ? e->code : 0);
  EH_Delete(e);
  MUM_Delete(first);
  MUM_Delete(second);
  MUM_Delete(third);
}

TEST(DriveClaimsTest, OneJobAtATimeAndFreeAgainWhenReleased) {
  qv::testing::ScopedHome home;
  qv::DriveClaims first, second;
  EXPECT_TRUE(first.claim("0020"));
  EXPECT_TRUE(first.claim("0020")) << "claimed already";
  EXPECT_FALSE(second.claim("0020"));
  EXPECT_TRUE(second.claim("0030")) << "another drive";
  first.release("0020");
  EXPECT_TRUE(second.claim("0020"));
  EXPECT_NE(qv::DriveClaims::lock_path("0020").find("/run/drives/30303230.lock"),
            std::string::npos);
}

TEST(NeverReady, AQuietWaitLooksAgainAtABoundedRateAndEndsWithTheDrivesAnswer) {
  EmulatedMedia media(1);
  TickingTime time;  // over the media's clock
  media.add_drives();
  media.insert(0, "tape");
  // The drive answers every TEST UNIT READY with Not Ready, manual
  // intervention required (02/04/03).
  std::string error;
  auto fault = qv::emul::parse_fault("opcode=0x00 times=-1 sense=2/04/03", &error);
  ASSERT_TRUE(fault) << error;
  media.emulator_->add_fault(*fault);
  SPUI* progress = SPUI_New();
  SPUI_SetQuiet(progress);
  Reports reports;
  MUM* m = MUM_New(media.list_, progress, 0x1200,
                   std::make_unique<Store>(std::vector<MUM_DEVICE_RECORD>{
                       test_device_record("NEVER_READY", 2, false)}));
  m->report_data = &reports;
  m->report = [](void* data, ERRREC* chain) {
    for (ERRREC* r = chain; r; r = r->next) static_cast<Reports*>(data)->codes.push_back(r->code);
    EH_Delete(chain);
  };
  m->quiet_wait_limit_s = 60;
  ERRREC* e = MUM_ScanDevices(m);
  if (!e) e = MUM_SetWanted(m, nullptr);
  if (!e) e = MUM_ScanMedia(m);
  if (!e) e = MUM_WaitForMedium(m);
  ASSERT_NE(e, nullptr);
  // Ended at its limit, with the drive's own answer and the drive named.
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_WAIT_LIMIT));
  EXPECT_TRUE(EH_Contains(e, SD_ERR_NOT_READY)) << e->code;
  EXPECT_TRUE(EH_Contains(e, MUM_ERR_NOT_READY));
  EH_Delete(e);
  // The minute went by in the wait's pauses between its looks, not in
  // looking.
  std::uint64_t slept = 0;
  for (std::uint32_t ms : time.sleeps()) slept += ms;
  EXPECT_GE(slept, 50000u);
  // The answer was reported when it first came, not at every look.
  std::size_t told = 0;
  for (std::uint32_t code : reports.codes) told += code == MUM_ERR_NOT_READY;
  EXPECT_EQ(told, 1u);
  MUM_Delete(m);
  SPUI_Delete(progress);
}

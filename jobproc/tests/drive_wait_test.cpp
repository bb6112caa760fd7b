// Two jobs' media managers over the same two emulated drives, and a quiet
// wait on a drive that never becomes ready: a drive another job has
// claimed is left out of a scan (its medium neither read nor released) and
// waited for; a wait that finds nothing looks again at a bounded rate on
// the one clock and ends at its limit with what the drive answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "database/db_key.h"
#include "database/device_records.h"
#include "drivers/fenmoth/tests/emulated_media.h"
#include "emulators/scsi/faults.h"
#include "foundation/error_record.h"
#include "foundation/tests/fake_time.h"
#include "jobproc/drive_claim.h"
#include "jobproc/media_manager.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/progress.h"
#include "jobproc/tests/media_device_record.h"
#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"
#include "services/error_manager.h"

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

namespace {

// A job waiting for the tape "{SIDNA}WANTED", which lies outside the drives
// (both empty) until put_in.
struct WaitingJob {
  explicit WaitingJob(bool attended) {
    media.add_drives();
    media.label_tape("tape", "{SIDNA}WANTED", 1);
    if (attended)
      SPUI_SetAttended(progress);
    else
      SPUI_SetQuiet(progress);
    m = new_manager(&media, progress, &reports);
  }
  ~WaitingJob() {
    MUM_Delete(m);
    SPUI_Delete(progress);
  }
  // Into the first drive, which answers the next `becoming_ready` TEST UNIT
  // READYs with Not Ready, becoming ready (02/04/01).
  void put_in(int becoming_ready) {
    media.insert(0, "tape");
    if (!becoming_ready) return;
    std::string error;
    auto fault = qv::emul::parse_fault(
        "opcode=0x00 times=" + std::to_string(becoming_ready) + " sense=2/04/01", &error);
    ASSERT_TRUE(fault) << error;
    media.emulator_->add_fault(*fault);
  }

  EmulatedMedia media{2};
  // After the media: the clock in force over theirs.
  qv::testing::FakeTime time;
  SPUI* progress = SPUI_New();
  Reports reports;
  MUM* m = nullptr;
};

}  // namespace

// A tape put into the empty drive while a quiet job waits is taken at the
// next look: the drive answers medium changed first and is becoming ready
// for a while, then it is read and mounted.
TEST(EmptyDrive, ATapePutInWhileTheJobWaitsIsTakenAtTheNextLook) {
  struct Case {
    const char* name;
    int becoming_ready;  // TEST UNIT READYs answered 02/04/01 after the insertion
  };
  for (const Case& c : {Case{"ready at once", 0}, Case{"becoming ready", 3}}) {
    SCOPED_TRACE(c.name);
    WaitingJob job(false);
    job.m->quiet_wait_limit_s = 600;
    const std::uint64_t start = job.time.now();
    std::uint64_t put_in = 0;
    job.time.on_sleep([&](std::uint32_t) {
      if (put_in || job.time.now() - start < 5000) return;
      put_in = job.time.now();
      job.put_in(c.becoming_ready);
    });
    ASSERT_EQ(EH_Consume(mount(job.m, "WANTED")), 0u);
    job.time.on_sleep(nullptr);
    ASSERT_NE(job.m->current, nullptr);
    EXPECT_EQ(job.m->current->drive, job.media.drive(0));
    ASSERT_NE(put_in, 0u);
    // Taken within the looks the drive needed to become ready.
    EXPECT_LE(job.time.now() - put_in, (c.becoming_ready + 2) * std::uint64_t{job.m->rescan_ms});
  }
}

namespace {

// The job's error manager as the media manager's report reaches it: how
// often a report was put to the operator (the print routine, which in an
// attended job asks through the status link and waits for the answer) and
// how often it was written down (the status hook).
struct Told {
  int prompted = 0;
  int written = 0;
};
Told* g_told = nullptr;

EHMGR* counting_manager(Told* told) {
  g_told = told;
  EHMGR* manager = EHMGR_New(nullptr, nullptr, [](EHMGR*, ERRREC*, std::uint32_t) {
    ++g_told->prompted;
    return 0;
  });
  manager->printThroughCallback = 1;
  manager->statusEnabled = 1;
  manager->statusHook = [](EHMGR*, ERRREC*) { ++g_told->written; };
  return manager;
}

}  // namespace

// What a drive that is not ready answered is written down in every job; a
// quiet job also prints it, an attended one does not put it to the
// operator (that would hold the wait until someone answered).
TEST(EmptyDrive, TheDrivesAnswerIsWrittenDownAndPutToNoOperator) {
  for (const bool attended : {false, true}) {
    SCOPED_TRACE(attended ? "attended" : "quiet");
    WaitingJob job(attended);
    MUM* m = job.m;
    Told told;
    EHMGR* manager = counting_manager(&told);
    MUM_UseJobPrompts(m, manager);
    ASSERT_EQ(EH_Consume(MUM_ScanDevices(m)), 0u);
    ASSERT_EQ(EH_Consume(MUM_SetWanted(m, nullptr)), 0u);
    ASSERT_EQ(EH_Consume(MUM_ScanMedia(m)), 0u);
    EXPECT_TRUE(EH_Contains(m->not_ready, MUM_ERR_NOT_READY));
    EXPECT_EQ(told.written, 1);
    EXPECT_EQ(told.prompted, attended ? 0 : 1);
    EXPECT_EQ(manager->printEnabled, 1) << "printing is on again";
    EHMGR_Delete(manager);
  }
}

namespace {

// The operator of an attended job: answers every question "look again"
// (keeping what it was asked), puts the tape in once the media prompt is
// first shown (the drive then becoming ready for a few looks) and presses
// Scan at every prompt.
struct AttendedOperator {
  WaitingJob* job = nullptr;
  std::vector<std::vector<std::uint32_t>> asked;
  int shown = 0, scanned = 0;
};
AttendedOperator* g_operator = nullptr;

}  // namespace

TEST(EmptyDrive, AnAttendedJobTakesTheTapePutInOnceTheOperatorScans) {
  WaitingJob job(true);
  MUM* m = job.m;
  AttendedOperator op;
  op.job = &job;
  g_operator = &op;
  m->ask = [](void*, ERRREC* chain, std::uint32_t) -> std::uint16_t {
    std::vector<std::uint32_t> codes;
    for (ERRREC* r = chain; r; r = r->next) codes.push_back(r->code);
    g_operator->asked.push_back(codes);
    EH_Delete(chain);
    return 5;
  };
  m->hooks.mediaSender = [](bool, const std::vector<std::array<std::uint8_t, 166>>&) {
    if (g_operator->shown++ == 0) g_operator->job->put_in(2);
  };
  m->hooks.answerPoll = [](JSL_ANSWER* answer) -> ERRREC* {
    *answer = JSL_ANSWER{};
    if (g_operator->scanned < g_operator->shown) {
      ++g_operator->scanned;
      answer->commandPresent = 1;
      answer->command = 'S';
    }
    return nullptr;
  };
  m->hooks.promptEnd = []() -> ERRREC* { return nullptr; };
  ASSERT_EQ(EH_Consume(mount(m, "WANTED")), 0u);
  ASSERT_NE(m->current, nullptr);
  EXPECT_EQ(m->current->drive, job.media.drive(0));
  // Each scan after the tape went in looked at it again: taken at the
  // third, once the drive was ready.
  EXPECT_LE(op.scanned, 4);
  // The question about the missing medium said why nothing was found.
  ASSERT_FALSE(op.asked.empty());
  const std::vector<std::uint32_t>& first = op.asked.front();
  EXPECT_EQ(first.front(), 0x2D004Au) << "not found";
  EXPECT_NE(std::find(first.begin(), first.end(), MUM_ERR_NOT_READY), first.end());
  g_operator = nullptr;
}

// The Last Automatic Job window's data over a real System Control
// Database: the job of the current media library, one line per active
// resource and automatic operation in the order maintenance, archive,
// backup, and the session an operation wrote (the later of two, none for a
// failed operation or a deleted-files check).
#include "console/last_job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "consoledata/console_records.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/time_record.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "platform/testing/scoped_home.h"
#include "services/date_format.h"
#include "services/message_catalog.h"

namespace {

using qv::put_le16;
using qv::put_le32;

// Builds a small installation, writes library, volume, agent, session and medium records into its
// control database, and checks what ZQLastJob makes of them. SetUp leaves the database current and
// locked for the writing helpers; each test calls Done() to give both up before Load() reads
// through the same session. Load() supplies the job texts and the operation lines, LoadDetails()
// then finds the session belonging to one line, and DetailTexts() turns that line into six
// strings. Records are tied together by number: volume to agent, session to volume, medium and
// job.
constexpr std::uint16_t kBackup = 0x1101, kArchive = 0x1102, kCheckDeleted = 0x110D;

class LastJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are clock times, so the zone is fixed: 1041480306 is 04:05:06 on 2
    // January 2003 in UTC and would read differently elsewhere.
    setenv("TZ", "UTC", 1);
    tzset();
    DATEFMT_DefaultCountry();
    std::string why;
    module_ = qv::gui::ResourceModule::Open(QV_VENMARCH_PATH, &why);
    ASSERT_NE(module_, nullptr) << why;
    qv::gui::SetCurrentResources(module_.get());
    catalog_ = RSC_New(qv::testing::dir_path(QV_CATALOG_DIR), "4.0a");
    // The result of opening the catalog is released without being checked.
    EH_Delete(RSC_Open(catalog_));
    RSC_SetCurrent(catalog_);
    dir_ = home_.sub("inst");
    ASSERT_EQ(qv::testing::make_installation(dir_), 0u);
    session_ = std::make_unique<qv::DirectSession>(dir_.c_str());
    // The session is made current before its database is fetched and locked. Done() undoes the two
    // steps in the opposite order.
    ASSERT_EQ(EH_Consume(session_->MakeCurrent(1, 0)), 0u);
    db_ = session_->GetControlDatabase();
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
  }
  void TearDown() override {
    // The session goes while the catalog and resources are still in place. Both are then unset as
    // current before they are destroyed, the module last, with the fixture.
    session_.reset();
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
    qv::gui::SetCurrentResources(nullptr);
  }
  // The writes are done; the window reads through its own activation.
  void Done() {
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
    ASSERT_EQ(EH_Consume(session_->ReleaseCurrent()), 0u);
  }
  void Library(std::uint32_t job, std::uint32_t submitted, bool rotated) {
    qv::RecordPtr<DBMEDIA_LIB> lib(DBMEDIA_LIB_New(db_, CDB_KEY_LIBRARY));
    std::memcpy(lib->current->data, "MAIN", 4);
    // The "MAIN" record must already be in the new installation. Finding it first means that the
    // write below changes that record and keeps its other fields.
    ASSERT_EQ(EH_Consume(DBREC_Search(lib.get(), DBKEY_Find, nullptr)), 0u);
    JOBID id{};
    PTM time{};
    PTM_Init(&time);
    PTM_SetTime(&time, submitted);
    JOBID_Set(&id, job, &time);
    // The job id takes two 32-bit values side by side, the number and then the creation time, four
    // bytes further on.
    put_le32(lib->current->data + dbmedia_lib::kAutoJob, id.number);
    put_le32(lib->current->data + dbmedia_lib::kAutoJob + 4, id.created);
    // This flag decides between "Automatic Rotation" and "Automatic Backup" as the operation's
    // name.
    lib->current->data[dbmedia_lib::kAutoRotated] = rotated ? 1 : 0;
    ASSERT_EQ(EH_Consume(DBREC_Write(lib.get())), 0u);
  }
  // The slots are pairs of operation code and result, in the order maintenance, archive, backup;
  // an operation of 0 means nothing was done. There is room for three, so no more may be passed.
  void Volume(std::uint16_t id, bool active,
              std::vector<std::pair<std::uint16_t, std::uint32_t>> slots) {
    qv::RecordPtr<DBVOLUME> v(DBVOLUME_New(db_, CDB_KEY_VOLUME_ID));
    std::uint8_t* d = v->current->data;
    std::memset(d, 0, dbvolume::kSize);
    put_le16(d + dbvolume::kSequence, id);
    put_le16(d + dbvolume::kId, id);
    d[dbvolume::kIsActive] = active ? 1 : 0;
    // Ties the volume to the agent record with id 1, which Agent() writes.
    put_le32(d + dbvolume::kTsId, 1);
    std::snprintf(reinterpret_cast<char*>(d + dbvolume::kResourceName), 31, "VOL%u", id);
    const std::size_t at[] = {dbvolume::kLastMaintenance, dbvolume::kLastArchive,
                              dbvolume::kLastBackup};
    // The result lies at the same distance from the start of each slot, so one loop can fill all
    // three.
    for (std::size_t i = 0; i < slots.size(); ++i) {
      put_le16(d + at[i], slots[i].first);
      put_le32(d + at[i] + dbvolume::kAutoResult, slots[i].second);
    }
    ASSERT_EQ(EH_Consume(DBREC_Write(v.get())), 0u);
  }
  void Agent() {
    qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
    std::memset(ts->current->data, 0, dbts::kSize);
    put_le32(ts->current->data + dbts::kId, 1);
    std::strcpy(reinterpret_cast<char*>(ts->current->data + dbts::kTsaName), "HOST.QVTSA");
    std::strcpy(reinterpret_cast<char*>(ts->current->data + dbts::kTsName), "HOST");
    ASSERT_EQ(EH_Consume(DBREC_Write(ts.get())), 0u);
  }
  // The test chooses job, volume and operation so that a session does or does not match a line.
  // The start and end are the same for every session, 60 seconds apart.
  void Session(std::uint16_t id, std::uint16_t media, std::uint16_t volume, std::uint32_t job,
               std::uint16_t op, std::uint32_t files) {
    qv::RecordPtr<DBSESSION> s(DBSESSION_New(db_, CDB_KEY_SESSION));
    std::uint8_t* d = s->current->data;
    std::memset(d, 0, dbsession::kSize);
    put_le16(d + dbsession::kId, id);
    put_le16(d + dbsession::kMediaId, media);
    put_le16(d + dbsession::kVolumeId, volume);
    std::snprintf(reinterpret_cast<char*>(d + dbsession::kLabel), 46, "SESSION %u", id);
    put_le32(d + dbsession::kOperation, job);
    put_le16(d + dbsession::kOpCode, op);
    put_le32(d + dbsession::kFiles, files);
    const double size = 2048;
    // The size is a floating-point value, so its eight bytes are copied whole and not written as
    // an integer.
    std::memcpy(d + dbsession::kBytes, &size, sizeof size);
    put_le32(d + dbsession::kStart, 1041480306);
    put_le32(d + dbsession::kEnd, 1041480366);
    ASSERT_EQ(EH_Consume(DBREC_Write(s.get())), 0u);
  }
  void Medium(std::uint16_t id, const char* label) {
    qv::RecordPtr<DBMEDIA> m(DBMEDIA_New(db_, CDB_KEY_MEDIA_ID));
    std::memset(m->current->data, 0, dbmedia::kSize);
    put_le16(m->current->data + dbmedia::kId, id);
    std::strcpy(reinterpret_cast<char*>(m->current->data + dbmedia::kLabel), label);
    ASSERT_EQ(EH_Consume(DBREC_Write(m.get())), 0u);
  }
  // Cuts n leading fields off each tab-separated line and returns the next: with n = 2, "a\tb\tc"
  // gives "c". The last column has no tab after it, so the rest of the text is taken. The cast is
  // there because Lines() is not const; the lines are just read.
  std::vector<std::string> Column(const ZQLastJob& job, int n) const {
    std::vector<std::string> out;
    for (const ZQLastOperationLine& l : const_cast<ZQLastJob&>(job).Lines()) {
      std::string t = l.text;
      for (int i = 0; i < n; ++i) t = t.substr(t.find('\t') + 1);
      out.push_back(t.substr(0, t.find('\t')));
    }
    return out;
  }

  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::gui::ResourceModule> module_;
  RSC* catalog_ = nullptr;
  std::string dir_;
  std::unique_ptr<qv::DirectSession> session_;
  // Obtained from session_ and not freed here; it is of no use once the session is reset.
  DATABASE* db_ = nullptr;
};

TEST_F(LastJob, EachActiveResourceGivesALinePerAutomaticOperation) {
  Library(42, 1041480306, false);
  Agent();
  Volume(1, true, {{0, 0}, {0, 0}, {0, 0}});  // nothing done: no line
  Volume(2, true, {{kCheckDeleted, 0}, {kArchive, 0}, {kBackup, 2}});
  Volume(3, false, {{0, 0}, {0, 0}, {kBackup, 0}});  // not active
  Volume(4, true, {{0, 0}, {0, 0}, {kBackup, 0}});
  // An ASSERT inside a helper ends just that helper. This wrapper ends the test too, and it also
  // notices fatal failures inside Done().
  ASSERT_NO_FATAL_FAILURE(Done());
  ZQLastJob job;
  job.Load(session_.get());
  EXPECT_EQ(job.JobText(), "42");
  EXPECT_EQ(job.OperationText(), "Automatic Backup");
  EXPECT_EQ(job.SubmitText(), "01-02-03 04:05am");
  // Three lines come from volume 2 and one from volume 4. Volume 1 has no operations and volume 3
  // is not active.
  ASSERT_EQ(job.Lines().size(), 4u);
  const auto resources = Column(job, 0);
  EXPECT_EQ(resources[0], resources[1]);
  EXPECT_NE(resources[0].find("VOL2"), std::string::npos) << resources[0];
  EXPECT_NE(resources[3].find("VOL4"), std::string::npos) << resources[3];
  const auto results = Column(job, 2);
  EXPECT_NE(results[2], results[3]) << "a failed backup has its own result text";
  EXPECT_FALSE(results[2].empty());
  EXPECT_EQ(job.Lines()[0].operation, kCheckDeleted);
  EXPECT_EQ(job.Lines()[1].operation, kArchive);
  EXPECT_EQ(job.Lines()[2].operation, kBackup);
}

// Sessions 10 and 11 both match volume 4's backup in job 42. Their times are equal, so the times
// do not make 11 the later one; its 9 files show which was taken. Session 12 has another job
// number. Session 13 matches volume 2's backup in volume, job and operation, yet is not used
// because that backup has result 2.
TEST_F(LastJob, TheDetailsAreTheLaterMatchingSessionAndNoneForAFailureOrACheck) {
  Library(42, 1041480306, true);
  Volume(2, true, {{kCheckDeleted, 0}, {kArchive, 0}, {kBackup, 2}});
  Volume(4, true, {{0, 0}, {0, 0}, {kBackup, 0}});
  Session(10, 5, 4, 42, kBackup, 7);
  Session(11, 5, 4, 42, kBackup, 9);  // the later one
  Session(12, 5, 4, 41, kBackup, 3);  // another job
  Session(13, 5, 2, 42, kBackup, 1);  // the failed backup's resource
  Medium(5, "TAPE-5");
  ASSERT_NO_FATAL_FAILURE(Done());
  ZQLastJob job;
  job.Load(session_.get());
  EXPECT_EQ(job.OperationText(), "Automatic Rotation");
  ASSERT_EQ(job.Lines().size(), 4u);
  // LoadDetails() writes into the job's own line, which is why the loop takes a reference and the
  // checks below can read the lines again.
  for (auto& line : job.Lines()) job.LoadDetails(session_.get(), &line);
  EXPECT_FALSE(job.Lines()[0].found) << "history check for deleted files";
  EXPECT_FALSE(job.Lines()[1].found) << "no session of the archive";
  EXPECT_FALSE(job.Lines()[2].found) << "the backup failed";
  ASSERT_TRUE(job.Lines()[3].found);
  // The order is medium, session label, start, end, size and number of files. Comparing details[4]
  // with itself leaves the wording of the size open; the check after it just asks for some text.
  const auto details = ZQLastJob::DetailTexts(job.Lines()[3]);
  EXPECT_EQ(details, (std::vector<std::string>{"TAPE-5", "SESSION 11", "01-02-03 04:05:06am",
                                               "01-02-03 04:06:06am", details[4], "9"}));
  EXPECT_FALSE(details[4].empty());
  // A line without a session still gives six strings, all empty, so each field has a value to
  // show.
  EXPECT_EQ(ZQLastJob::DetailTexts(job.Lines()[0]), std::vector<std::string>(6));
}

TEST_F(LastJob, NoLibraryRecordLeavesTheJobFieldsEmptyAndTheLinesListed) {
  // The library record stays in place with job number 0 and time 0, and that leaves all three job
  // texts empty. The line for volume 4 comes from the volume's own record and is still listed.
  Library(0, 0, false);
  Volume(4, true, {{0, 0}, {0, 0}, {kBackup, 0}});
  ASSERT_NO_FATAL_FAILURE(Done());
  ZQLastJob job;
  job.Load(session_.get());
  EXPECT_EQ(job.JobText(), "");
  EXPECT_EQ(job.OperationText(), "");
  EXPECT_EQ(job.SubmitText(), "");
  EXPECT_EQ(job.Lines().size(), 1u);
}

}  // namespace

// The Scheduling Options dialog over a job of a System Control Database:
// what it opens with, its commands, what OK writes, and its picture.
#include "guifw/scheduling_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "database/job_records.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

// Monday 2026-12-28 09:30 UTC.
constexpr std::uint32_t kMonday0930 = 1798450200;

// Drives the Scheduling Options dialog over job records in a real database and checks its controls
// and the bytes it puts back into the record. A test writes one or two jobs through Job, builds
// the dialog over the first, and calls Create before looking controls up by numeric id through
// Item. Input comes as mouse clicks or direct changes to the controls, and the outcome is read
// from the controls, from Schedule or from the record's buffer. Message boxes are answered by a
// responder that keeps their text in messages_, so a refusal can be checked without blocking.
class SchedulingDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog shows the next time as a time of day, so the zone is fixed: 1798450200 leaves
    // 34200 seconds after whole days, which is 09:30 in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    std::filesystem::create_directories(home_.sub("inst"));
    db_ = CDB_New(qv::testing::dir_path(home_.sub("inst")), "4.0a", -1, ".KVB");
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(EH_Consume(CDB_Create(db_)), 0u);
    ASSERT_EQ(EH_Consume(db_->OpenTables()), 0u);
    // Returning 1 answers the box at once. The lambda holds this fixture, so TearDown has to
    // remove it before the fixture goes.
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      messages_.push_back(text);
      return 1;
    });
  }
  void TearDown() override {
    qv::gui::SetMessageBoxResponder(nullptr);
    // Unlock and close both need the handle, so DB_Free comes last.
    EH_Delete(DB_Unlock(db_));
    EH_Delete(db_->Close());
    DB_Free(db_);
  }
  // Fills the record's buffer by hand and writes it. The buffer is zeroed first, so what is not
  // set here, such as the excluded days, starts as 0. Numbers are stored little-endian.
  DBJOB* Job(std::uint32_t id, const char* label, std::uint8_t type, std::uint32_t interval) {
    DBJOB* r = DBJOB_New(db_, CDB_KEY_JOB_ID);
    std::uint8_t* d = r->current->data;
    std::memset(d, 0, dbjob::kSize);
    qv::put_le32(d + dbjob::kId, id);
    // The terminator is not copied; the zeroed buffer supplies it, provided the label is shorter
    // than its field.
    std::memcpy(d + dbjob::kLabel, label, std::strlen(label));
    d[dbjob::kPeriod] = type;
    qv::put_le32(d + dbjob::kInterval, interval);
    qv::put_le32(d + dbjob::kNextTime, kMonday0930);
    r->current->length = static_cast<std::uint16_t>(dbjob::kSize);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(EH_Consume(DBREC_Write(r)), 0u);
    return r;
  }
  template <typename T>
  T* Item(ZQSchedulingOptionsDialog& d, std::uint16_t id) {
    return d.ItemAs<T>(id);
  }
  // Outlives the database inside it: TearDown closes db_ before the members are destroyed.
  qv::testing::ScopedHome home_;
  CDB* db_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(SchedulingDialog, OpensWithTheJobsScheduleAndItsPicture) {
  qv::RecordPtr<DBJOB> job(Job(1, "Nightly", 1, 7200));
  qv::RecordPtr<DBJOB> other(Job(2, "Weekly", 1, 604800));
  ZQSchedulingOptionsDialog d(job.get());
  ASSERT_TRUE(d.valid());
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.windowTitle(), "Scheduling Options");
  EXPECT_TRUE(Item<QAbstractButton>(d, 116)->isChecked()) << "Periodically";
  // 7200 seconds is 2 x 3600, so the interval is shown as 2 with the unit Hour(s).
  EXPECT_EQ(d.CountEdit()->text(), "2");
  EXPECT_EQ(Item<QComboBox>(d, 101)->currentText(), "Hour(s)");
  EXPECT_EQ(Item<QLabel>(d, 117)->text(), "") << "two hours: no description";
  auto* jobs = Item<QListWidget>(d, 120);
  ASSERT_EQ(jobs->count(), 1) << "every other job";
  EXPECT_EQ(jobs->item(0)->text(), "Weekly");
  EXPECT_FALSE(jobs->isEnabled());
  EXPECT_EQ(Item<QLineEdit>(d, 103)->text(), "Nightly");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "scheduling_options_17301"), "");
  d.close();
}

TEST_F(SchedulingDialog, PeriodicallyAndTheDescriptionFollowingTheControls) {
  qv::RecordPtr<DBJOB> job(Job(1, "Once", 0, 0));
  ZQSchedulingOptionsDialog d(job.get());
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(Item<QAbstractButton>(d, 115)->isChecked());
  EXPECT_FALSE(Item<QComboBox>(d, 101)->isEnabled());
  QTest::mouseClick(Item<QAbstractButton>(d, 116), Qt::LeftButton);
  // The job had an interval of 0; choosing the periodic button replaces it with one day, 86400
  // seconds.
  EXPECT_EQ(d.Schedule().Interval(), 86400u);
  EXPECT_EQ(d.CountEdit()->text(), "1");
  EXPECT_EQ(Item<QComboBox>(d, 101)->currentText(), "Day(s)");
  EXPECT_EQ(Item<QLabel>(d, 117)->text(), "at 09:30 AM");
  EXPECT_TRUE(Item<QAbstractButton>(d, 105)->isEnabled()) << "weekdays for a periodic job";
  d.TimeControl()->SetTimeOfDay(14 * 3600 + 15 * 60);
  // The timer message is delivered by hand, so the label can be read without waiting. 14 * 3600 +
  // 15 * 60 is 51300 seconds, or 02:15 PM.
  d.OnTimer(ZQ_SCHEDULING_TIMER);
  EXPECT_EQ(Item<QLabel>(d, 117)->text(), "at 02:15 PM");
  d.close();
}

TEST_F(SchedulingDialog, AfterJobWithoutOtherJobsKeepsTheSchedule) {
  qv::RecordPtr<DBJOB> job(Job(1, "Alone", 1, 7200));
  ZQSchedulingOptionsDialog d(job.get());
  ASSERT_TRUE(d.Create());
  QTest::mouseClick(Item<QAbstractButton>(d, 119), Qt::LeftButton);
  EXPECT_FALSE(d.Schedule().AfterJob());
  EXPECT_EQ(d.Schedule().Interval(), 7200u);
  d.close();
}

TEST_F(SchedulingDialog, OkWritesTheRecordAndRefusesAllDaysExcluded) {
  qv::RecordPtr<DBJOB> job(Job(1, "Nightly", 1, 7200));
  ZQSchedulingOptionsDialog d(job.get());
  ASSERT_TRUE(d.Create());
  for (std::uint16_t id = 104; id <= 110; ++id) Item<QAbstractButton>(d, id)->setChecked(true);
  QTest::mouseClick(Item<QAbstractButton>(d, 1), Qt::LeftButton);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "At least one day must be usable.");
  EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
  // Ids 104 to 110 match bits 0 to 6 of the excluded days. Clearing the first and the last leaves
  // bits 1 to 5, which is 0x3E.
  Item<QAbstractButton>(d, 104)->setChecked(false);
  Item<QAbstractButton>(d, 110)->setChecked(false);
  Item<QLineEdit>(d, 103)->setText("Renamed");
  QTest::mouseClick(Item<QAbstractButton>(d, 1), Qt::LeftButton);
  EXPECT_EQ(d.result(), qv::gui::kIdOk);
  const std::uint8_t* r = job->current->data;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + dbjob::kLabel)), "Renamed");
  EXPECT_EQ(r[dbjob::kBadDays], 0x3E) << "Monday to Friday excluded";
  EXPECT_EQ(qv::get_le32(r + dbjob::kInterval), 7200u);
  EXPECT_EQ(qv::get_le32(r + dbjob::kNextTime), kMonday0930);
  EXPECT_EQ(r[dbjob::kPeriod], 1);
}

}  // namespace

/*
 * Connects the controls of the Scheduling Options dialog to a ZQScheduleOptions object that holds
 * the schedule being edited. Commands change that object first, and the Refresh methods then set
 * the controls from it. The description line is built from the start shown in the date and time
 * controls, so ShowStart has to run before RefreshAll when the start changes. The excluded days,
 * the description text, the count and the start are read back from the controls in OnOK, whose
 * call of Apply is the only write to the job's record image.
 */
#include "guifw/scheduling_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <ctime>

#include "database/db_key.h"
#include "database/db_record.h"
#include "database/job_records.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kDescription = 103, kOnce = 115, kPeriodically = 116, kAfterJob = 119,
                        kTimeHolder = 111, kDateHolder = 112, kTimeId = 113, kDateId = 114,
                        kStartGroup = 124, kTimeLabel = 125, kDateLabel = 126, kRepeatLabel = 123,
                        kCount = 102, kUnits = 101, kLine = 117, kDaysGroup = 122, kJobGroup = 121,
                        kJobs = 120, kDefault = 118;
// Weekday boxes by bit: Sunday (bit 0) to Saturday (bit 6).
constexpr std::uint16_t kDayBoxes[7] = {104, 105, 106, 107, 108, 109, 110};

}  // namespace

// The job's record is read here and written again in OnOK, so it must outlive the dialog.
ZQSchedulingOptionsDialog::ZQSchedulingOptionsDialog(DBREC* job, QWidget* parent)
    : qv::gui::Dialog(ZQ_SCHEDULING_DIALOG, parent),
      job_(job),
      schedule_(std::make_unique<ZQScheduleOptions>(job->current->data)) {
  // ShowStart puts the new start into the controls before RefreshAll reads it back for the
  // description line. clearSelection leaves the list's current row as it is, so it does not
  // trigger SelectJob.
  OnCommand(kDefault, [this] {
    schedule_->Default(static_cast<std::time_t>(qv::wall_seconds()));
    ShowStart();
    if (auto* list = ItemAs<QListWidget>(kJobs)) list->clearSelection();
    RefreshAll();
    RefreshWeekdays(false);
  });
  OnCommand(kOnce, [this] {
    if (schedule_->Type() == ZQ_SCHED_ONCE && !schedule_->AfterJob()) return;
    schedule_->Once();
    if (auto* list = ItemAs<QListWidget>(kJobs)) list->clearSelection();
    RefreshAll();
    RefreshWeekdays(false);
  });
  OnCommand(kPeriodically, [this] {
    if (schedule_->Type() != ZQ_SCHED_ONCE && !schedule_->AfterJob()) return;
    schedule_->Periodically();
    if (auto* list = ItemAs<QListWidget>(kJobs)) list->clearSelection();
    RefreshAll();
    RefreshWeekdays(true);
  });
  OnCommand(kAfterJob, [this] {
    if (schedule_->AfterJob()) return;
    auto* list = ItemAs<QListWidget>(kJobs);
    // setCurrentRow signals only a change of row, and row 0 may still be current after an earlier
    // clearSelection. The direct call makes sure the job is taken over in that case too.
    if (list && list->count() > 0) {
      list->setCurrentRow(0);
      SelectJob(0);
    } else {
      RefreshAll();  // nothing to run after: the schedule stays
    }
  });
}

ZQSchedulingOptionsDialog::~ZQSchedulingOptionsDialog() = default;

std::string ZQSchedulingOptionsDialog::Text(std::uint32_t id) const {
  return qv::gui::LoadStringResource(static_cast<std::uint16_t>(id)).value_or("");
}

void ZQSchedulingOptionsDialog::Message(std::uint32_t id) {
  qv::gui::MessageBox(this, Text(id), "", 0);
}

// Needs both edit controls, so it must not be called before OnInitDialog has made them.
std::int64_t ZQSchedulingOptionsDialog::ShownStart() {
  return static_cast<std::int64_t>(date_->GetDate()) + time_->GetTimeOfDay();
}

void ZQSchedulingOptionsDialog::ShowStart() {
  const auto start = static_cast<std::time_t>(schedule_->Start());
  date_->SetDate(start);
  time_->SetTime(start);
}

bool ZQSchedulingOptionsDialog::OnInitDialog() {
  auto* description = ItemAs<QLineEdit>(kDescription);
  description->setText(QString::fromStdString(schedule_->GetDescription()));
  // Qt cuts a text that is already longer than the limit, so a label of 30 characters is shown,
  // and saved by OK, as its first 25.
  description->setMaxLength(static_cast<int>(ZQ_SCHED_DESCRIPTION_EDIT_LIMIT));

  date_ = new ZQDateEdit(this);
  date_->setObjectName(QString::number(kDateId));
  date_->setGeometry(Item(kDateHolder)->geometry());
  date_->show();
  time_ = new ZQTimeEdit(false, true, true, this);
  time_->setObjectName(QString::number(kTimeId));
  time_->setGeometry(Item(kTimeHolder)->geometry());
  time_->show();
  ShowStart();

  // The predecessor is tested first, because a schedule after another job carries that job's type
  // and could pass for a periodic one.
  const std::uint16_t radio = schedule_->AfterJob()                ? kAfterJob
                              : schedule_->Type() != ZQ_SCHED_ONCE ? kPeriodically
                                                                   : kOnce;
  ItemAs<QAbstractButton>(radio)->setChecked(true);

  count_ = new ZQNumericEdit(this);
  SubclassItem(kCount, count_);
  count_->SetValue(1, 3);
  count_->SetRange(999, 0);
  auto* units = ItemAs<QComboBox>(kUnits);
  units->clear();
  // The seven strings have consecutive ids in the order of the unit selections, so the index in
  // the box is the selection itself.
  for (std::uint32_t id = ZQ_SCHED_STR_UNITS; id < ZQ_SCHED_STR_UNITS + 7; ++id) {
    units->addItem(QString::fromStdString(Text(id)));
  }
  // activated is emitted for the user's choice only, so RefreshRepeat can set the index without
  // coming back here. The refresh may change the unit just chosen: 7 with days gives 604800
  // seconds and is then shown as 1 week.
  QObject::connect(units, QOverload<int>::of(&QComboBox::activated), this, [this](int selection) {
    schedule_->SelectUnit(selection, count_->GetValue());
    RefreshRepeat();
    RefreshDescription();
  });
  FillJobList();
  RefreshAll();
  // The boxes are set before RefreshWeekdays, which unchecks them again for a job that runs once
  // on its own schedule.
  const std::uint8_t days = schedule_->ExcludedDays();
  for (int bit = 0; bit < 7; ++bit) {
    ItemAs<QAbstractButton>(kDayBoxes[bit])->setChecked((days >> bit) & 1);
  }
  RefreshWeekdays(schedule_->WeekdaysEnabled());
  // Default makes the schedule run once, which Apply refuses for an automatic job.
  if (schedule_->IsAutomatic()) Item(kDefault)->hide();
  SetTimer(ZQ_SCHEDULING_TIMER, 1000);
  return true;
}

// Walks the job records on a clone, so that job_ keeps the record being edited. The loop ends when
// DBREC_Search returns an error chain, which is deleted afterwards.
void ZQSchedulingOptionsDialog::FillJobList() {
  auto* list = ItemAs<QListWidget>(kJobs);
  list->clear();
  const std::uint32_t self = qv::get_le32(job_->current->data + dbjob::kId);
  DBREC* scan = DBREC_Clone(job_);
  ERRREC* err = DBREC_Search(scan, DBKEY_First, nullptr);
  while (!err) {
    const std::uint8_t* r = scan->current->data;
    const std::uint32_t id = qv::get_le32(r + dbjob::kId);
    // The job itself is left out, so it cannot be chosen as its own predecessor.
    if (id != self) {
      const char* label = reinterpret_cast<const char*>(r + dbjob::kLabel);
      auto* item = new QListWidgetItem(
          QString::fromStdString(std::string(label, strnlen(label, dbjob::kLabelSize))), list);
      item->setData(Qt::UserRole, static_cast<qulonglong>(id));
      if (schedule_->AfterJob() && id == schedule_->Predecessor()) list->setCurrentItem(item);
    }
    err = DBREC_Search(scan, DBKEY_Next, nullptr);
  }
  EH_Delete(err);
  DBREC_Free(scan);
  // Connected only after the list is filled: marking the stored predecessor above would otherwise
  // call SelectJob and replace the schedule just read. A second call of this method would connect
  // the signal twice.
  QObject::connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) SelectJob(row);
  });
}

// Looks the job up by the id kept in the list item, since the list shows only labels. If the
// record is not found, schedule and controls stay as they are.
void ZQSchedulingOptionsDialog::SelectJob(int row) {
  auto* list = ItemAs<QListWidget>(kJobs);
  QListWidgetItem* item = list->item(row);
  if (!item) return;
  const auto id = static_cast<std::uint32_t>(item->data(Qt::UserRole).toULongLong());
  DBREC* other = DBREC_Clone(job_);
  qv::put_le32(other->current->data + dbjob::kId, id);
  ERRREC* err = DBREC_Search(other, DBKEY_Find, nullptr);
  if (!err) {
    schedule_->SelectJob(other->current->data);
    ShowStart();
    const std::uint8_t days = schedule_->ExcludedDays();
    for (int bit = 0; bit < 7; ++bit) {
      ItemAs<QAbstractButton>(kDayBoxes[bit])->setChecked((days >> bit) & 1);
    }
    // Runs after the schedule has its predecessor, so the boxes are disabled but keep showing the
    // other job's excluded days.
    RefreshWeekdays(false);
    ItemAs<QAbstractButton>(kAfterJob)->setChecked(true);
    RefreshAll();
  }
  EH_Delete(err);
  DBREC_Free(other);
}

void ZQSchedulingOptionsDialog::RefreshWeekdays(bool enabled) {
  Item(kDaysGroup)->setEnabled(enabled);
  for (std::uint16_t id : kDayBoxes) {
    auto* box = ItemAs<QAbstractButton>(id);
    box->setEnabled(enabled);
    if (!enabled && !schedule_->AfterJob()) box->setChecked(false);
  }
}

void ZQSchedulingOptionsDialog::RefreshRepeat() {
  const bool after = schedule_->AfterJob();
  auto* units = ItemAs<QComboBox>(kUnits);
  const int selection = schedule_->UnitSelection();
  if (schedule_->Type() == ZQ_SCHED_ONCE) {
    // With no unit selected, OnOK passes -1 to Apply, which then leaves the interval unchanged.
    units->setCurrentIndex(-1);
    units->setEnabled(false);
    count_->hide();
    count_->SetValue(1, 3);
    Item(kRepeatLabel)->setEnabled(false);
    return;
  }
  units->setCurrentIndex(selection);
  units->setEnabled(!after);
  Item(kRepeatLabel)->setEnabled(!after);
  if (schedule_->Type() == ZQ_SCHED_INTERVAL) {
    count_->setEnabled(!after);
    count_->show();
    count_->SetValue(schedule_->Count(), 3);
  } else {
    count_->hide();
    // The hidden count is still read when a unit is chosen, so changing from months to weeks
    // starts at 1 week.
    count_->SetValue(1, 3);
  }
}

void ZQSchedulingOptionsDialog::RefreshDescription() {
  const std::int64_t start = ShownStart();
  auto* line = ItemAs<QLabel>(kLine);
  line->setText(QString::fromStdString(schedule_->Description(
      static_cast<std::time_t>(start), [this](std::uint32_t id) { return Text(id); })));
  line->setEnabled(!schedule_->AfterJob());
  // Remembered so that OnTimer rebuilds the line only when the shown start differs.
  startShown_ = start;
}

void ZQSchedulingOptionsDialog::RefreshAll() {
  const bool after = schedule_->AfterJob();
  for (std::uint16_t id : {kStartGroup, kTimeLabel, kDateLabel}) Item(id)->setEnabled(!after);
  date_->setEnabled(!after);
  time_->setEnabled(!after);
  Item(kJobs)->setEnabled(after);
  Item(kJobGroup)->setEnabled(after);
  RefreshRepeat();
  RefreshDescription();
}

// Polls once a second for edits in the date and time controls, which are not connected to a
// handler here.
void ZQSchedulingOptionsDialog::OnTimer(std::uint16_t id) {
  if (id != ZQ_SCHEDULING_TIMER) return;
  if (ShownStart() != startShown_) RefreshDescription();
}

// The boxes are read even when disabled, so a schedule after another job keeps the days taken from
// it. When Apply returns a message id, the record is unchanged and the dialog stays open with its
// timer running.
void ZQSchedulingOptionsDialog::OnOK() {
  count_->Validate();
  std::uint8_t days = 0;
  for (int bit = 0; bit < 7; ++bit) {
    if (ItemAs<QAbstractButton>(kDayBoxes[bit])->isChecked()) days |= 1u << bit;
  }
  schedule_->SetExcludedDays(days);
  schedule_->SetDescription(ItemAs<QLineEdit>(kDescription)->text().toStdString());
  const int selection = ItemAs<QComboBox>(kUnits)->currentIndex();
  if (std::uint32_t message =
          schedule_->Apply(job_->current->data, selection, count_->GetValue(), ShownStart())) {
    Message(message);
    return;
  }
  KillTimer(ZQ_SCHEDULING_TIMER);
  EndDialog(qv::gui::kIdOk);
}

void ZQSchedulingOptionsDialog::OnCancel() {
  KillTimer(ZQ_SCHEDULING_TIMER);
  EndDialog(qv::gui::kIdCancel);
}

// The three planner windows on the offscreen platform over a Tower of Hanoi
// installation and the emulated device server: what each shows against its
// golden picture, the messages after a refresh, the combo box's switch, a
// fill of Future Media Rotations (and More), and Close during a fill.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/planner_windows.h"
#include "console/tests/test_session.h"
#include "console/tests/widgets/console_test_app.h"
#include "consoledata/tests/rotation_support.h"
#include "emulators/devserver/device_server.h"
#include "foundation/path.h"
#include "foundation/tests/fake_time.h"
#include "jobnet/job_queue.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/net/net_settings.h"
#include "services/date_format.h"

namespace {

using qv::testing::Plan;

// Drives the three planner windows with a time that moves only as the test lets it and an emulated
// device server run on the test's own thread. SetUp builds the database, clock, server, queue and
// session in that order, because each later part uses an earlier one. A test opens a window by its
// template index, calls Start on its document with the session, and then reads the window's
// controls by number. Message boxes are caught in messages_, so no window waits for a user.
class PlannerWindowsShown : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    DATEFMT_DefaultCountry();
    // The clock counts in milliseconds, and the seconds are widened to 64 bits before multiplying
    // because the product would not fit in 32. The time is half an hour past the 18:00 rotation,
    // which is why that rotation is due in the tests.
    clock_ = std::make_unique<qv::testing::FakeTime>(std::uint64_t{local(2027, 3, 1, 18, 30).time} *
                                                     1000);
    // Nothing else runs the server while the console waits for it. Each sleep on the fake clock
    // therefore gives the server one step, so a reply can arrive within the wait.
    clock_->on_sleep([this](std::uint32_t) { dev_.Step(0); });
    const std::string inst = home_.sub("inst");
    // The server must be open before its address is read for the queue below.
    ASSERT_EQ(EH_Consume(dev_.Open()), 0u);
    queue_ = qv::testing::make_console_queue(inst, dev_.AddressText(), "");
    ASSERT_NE(queue_, nullptr);
    session_ = std::make_unique<qv::testing::TestSession>(db_, inst);
    std::strcpy(db_->currentMediaLibrary, "LIB");
    // Four sets, A and B on site; A was used last on 28 February, C on the
    // 27th and B on the 26th; B's medium is in the drive.
    Plan plan;
    plan.active_sets = 4;
    // The lead is in seconds: 3 * 86400 = 259200, three days.
    plan.vault_lead = 3 * 86400;
    write_plan(plan);
    add_set(1, local(2027, 2, 28, 18, 0).time, "LIB:A", local(2027, 2, 28, 18, 0).time);
    add_set(2, local(2027, 2, 26, 18, 0).time, "LIB:B", local(2027, 2, 26, 18, 0).time);
    add_set(3, local(2027, 2, 27, 18, 0).time, "LIB:C", local(2027, 2, 27, 18, 0).time);
    set_library(1, 101, local(2027, 2, 28, 18, 0).time);
    // Medium n belongs to set 100 + n and takes the n-th letter, so n = 3 gives set 103 and
    // "LIB:C:1". D gets a medium here although no add_set call is made for it.
    for (std::uint16_t n = 1; n <= 4; ++n)
      add_medium(n, static_cast<std::uint16_t>(100 + n),
                 (std::string("LIB:") + char('A' + n - 1) + ":1").c_str());
    devices_.inventory.media = {{false, "LIB:B:1", "Drive 2", "EXABYTE EXB-8505"}};
    // Each box is answered with 1 at once and its text kept in order, so tests can compare both
    // the wording and the sequence.
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      messages_.push_back(text);
      return 1;
    });
    frame_.resize(900, 700);
    // The templates keep the order in which they are made, and Open depends on it: 0 is the next
    // required media, 1 the future rotations, 2 the off-site advisor.
    for (auto& t : MakePlannerTemplates()) templates_.push_back(std::move(t));
  }
  // The responder refers to this fixture, so it goes first. The windows are deleted while the
  // server, queue and clock they may still use exist, and the database is taken down last.
  void TearDown() override {
    qv::gui::SetMessageBoxResponder(nullptr);
    for (QMdiSubWindow* w : frame_.mdi()->subWindowList()) delete w;
    dev_.Close();
    JOBQ_FreeQueue(queue_);
    clock_.reset();
    RotationDb::TearDown();
  }
  // EXPECT is used because ASSERT cannot return from a function that gives a value. The window is
  // shown here, but it has no data until the test calls Start on its document.
  qv::gui::ChildFrame* Open(int index) {
    qv::gui::ChildFrame* child = templates_[static_cast<std::size_t>(index)]->OpenNew(frame_);
    EXPECT_NE(child, nullptr);
    if (child) child->show();
    return child;
  }
  // A null list gives an empty vector, so a missing control shows up as a failed comparison.
  static std::vector<std::string> Lines(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->count(); ++i)
      out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // Gives null when the view is not a form view; otherwise the form looks up the control by its
  // number.
  template <typename T>
  static T* Item(qv::gui::ChildFrame* child, std::uint16_t id) {
    auto* form = dynamic_cast<qv::gui::FormView*>(child->view());
    return form ? form->ItemAs<T>(id) : nullptr;
  }

  // Members are built in this order and destroyed in reverse, so the application exists before the
  // frame and outlives it, as Qt requires of widgets.
  qv::testing::TestConsoleApp app_;
  qv::gui::MainFrame frame_;
  std::vector<std::unique_ptr<qv::gui::DocTemplate>> templates_;
  std::unique_ptr<qv::testing::FakeTime> clock_;
  JOBQ* queue_ = nullptr;
  qv::devserver::FixedSource devices_;
  // Holds the address of devices_, which must therefore be declared before it.
  qv::devserver::DeviceServer dev_{&devices_};
  std::unique_ptr<qv::testing::TestSession> session_;
  std::vector<std::string> messages_;
};

TEST_F(PlannerWindowsShown, NextRequiredMediaShowsTheMountedMediumAndTheDueRotation) {
  qv::gui::ChildFrame* child = Open(0);
  auto* doc = dynamic_cast<ZQWhatNextDocument*>(child->document());
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  // The first line is the medium wanted and the second a blank one for the same label. Columns are
  // separated by tabs, and the last one is empty here.
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23901)),
            (std::vector<std::string>{"LIB:B:1\tEXABYTE EXB-8505\t",
                                      "BLANK to become LIB:B:1\tNot Mounted\t"}));
  EXPECT_EQ(Item<QLabel>(child, 23960)->text().toStdString(), "LIB:B:1");
  // B's medium is in the drive, so there is no message about missing media, only the one about the
  // rotation.
  EXPECT_EQ(messages_, std::vector<std::string>{"Rotation is DUE!"});
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*child, "next_required_media"), "");
  // The next scheduled rotation: the same set, tonight.
  auto* combo = Item<QComboBox>(child, 23902);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  combo->setCurrentIndex(1);
  dynamic_cast<ZQWhatNextView*>(child->view())->ShowList(1);
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23901)).size(), 2u);
}

TEST_F(PlannerWindowsShown, WithoutTheDeviceServerNothingIsMounted) {
  // The queue still holds the server's address, but the server is closed before Start tries it.
  // Start must succeed all the same.
  dev_.Close();
  qv::gui::ChildFrame* child = Open(0);
  auto* doc = dynamic_cast<ZQWhatNextDocument*>(child->document());
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  EXPECT_FALSE(doc->Plan()->HasDeviceChannel());
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23901)).front(), "LIB:B:1\tNot Mounted\t");
  EXPECT_EQ(messages_, (std::vector<std::string>{
                           "Media needed for the next scheduled operation is NOT mounted!",
                           "Rotation is DUE!"}));
}

TEST_F(PlannerWindowsShown, FutureMediaRotationsFillsTwentyAndMoreAddsTwenty) {
  qv::gui::ChildFrame* child = Open(1);
  auto* doc = dynamic_cast<ZQNextRotationsDocument*>(child->document());
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  // Start returns only when the first fill is over, so the lines can be read without pumping
  // events.
  const std::vector<std::string> lines = Lines(Item<QListWidget>(child, 23922));
  ASSERT_EQ(lines.size(), 20u);
  // Tonight's rotation first: B, then the ruler of four sets.
  const std::string sets = "BACABADABACABADABACA";
  // The first six characters are the label and its tab, such as "LIB:B\t". In the ruler A takes
  // every second place, C comes at 2, 10 and 18, and D at 6 and 14.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, 6), std::string("LIB:") + sets[i] + "\t") << i;
  EXPECT_EQ(lines[0], "LIB:B\tMonday March 01, 27 06:00pm");
  EXPECT_EQ(lines[19], "LIB:A\tSaturday March 20, 27 06:00pm");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*child, "future_media_rotations"), "");
  Item<QPushButton>(child, 23923)->click();
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23922)).size(), 40u);
  EXPECT_TRUE(Item<QPushButton>(child, 23923)->isEnabled());
}

TEST_F(PlannerWindowsShown, CloseDuringAFillClosesAfterTheStep) {
  qv::gui::ChildFrame* child = Open(1);
  auto* doc = dynamic_cast<ZQNextRotationsDocument*>(child->document());
  auto* view = dynamic_cast<ZQNextRotationsView*>(child->view());
  // Close is pressed while the first step's events run.
  bool pressed = false;
  // The first inserted row is the sign that the fill has begun. Later rows return at once, so
  // Close is pressed only once.
  QObject::connect(Item<QListWidget>(child, 23922)->model(), &QAbstractItemModel::rowsInserted,
                   [&] {
                     if (pressed) return;
                     pressed = true;
                     // The click is queued instead of made here, so it runs when the fill next
                     // handles events and not inside the list's insertion.
                     QTimer::singleShot(0, [&] { Item<QPushButton>(child, 23752)->click(); });
                   });
  // The window may be deleted by its own closing, and this pointer then becomes null.
  QPointer<qv::gui::ChildFrame> alive(child);
  // A fill cut short by Close is not an error, so Start still gives 0.
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  EXPECT_TRUE(view->CloseRequested());
  EXPECT_FALSE(view->Busy());
  EXPECT_LT(Lines(Item<QListWidget>(child, 23922)).size(), 20u);
  // Closing may finish in later events. The loop is limited to 20 rounds, and a window either
  // deleted or hidden counts as closed.
  for (int i = 0; i < 20 && alive; ++i) QApplication::processEvents();
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());
}

TEST_F(PlannerWindowsShown, OffSiteMediaAdvisorShowsItsFourLists) {
  qv::gui::ChildFrame* child = Open(2);
  auto* doc = dynamic_cast<ZQVaultListDocument*>(child->document());
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  // A is the scheduled set; B stays on site; C is an off-site set used on
  // 27 February (within the three days' lead); D has never been used.
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23928)),
            (std::vector<std::string>{"LIB:A:1\tNo\t", "LIB:B:1\tYes\t"}));
  // The second column is Yes only for B, the one medium in the emulated drive.
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23930)), std::vector<std::string>{"LIB:C:1\tNo\t"});
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23929)), std::vector<std::string>{"LIB:C:1\tNo\t"});
  // The next three days rotate B A C: C comes back.
  EXPECT_EQ(Lines(Item<QListWidget>(child, 23931)), std::vector<std::string>{"LIB:C:1\tNo\t"});
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*child, "off_site_media_advisor"), "");
}

}  // namespace

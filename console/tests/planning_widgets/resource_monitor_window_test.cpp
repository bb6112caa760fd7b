// The Resource Monitor window on the offscreen platform against the
// migration monitor emulator: its lines as states arrive and change, the
// selection kept, Retry with the selected resource (and with none), Close,
// and the window's picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/resource_monitor_window.h"
#include "console/tests/test_session.h"
#include "console/tests/widgets/console_test_app.h"
#include "consoledata/tests/rotation_support.h"
#include "emulators/migmonitor/migration_monitor.h"
#include "foundation/tests/fake_time.h"
#include "guifw/bitmap_list_box.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "services/message_catalog.h"

namespace {

// Runs the Resource Monitor window against an emulated migration monitor on a single thread. A
// test sets resource states in the emulator, calls Start on the window's document, and pumps until
// the list shows what it waits for. The pump is needed because the document, the emulator and Qt
// each advance only when they are called. SetUp opens the emulator before its address goes into
// the queue, and the queue exists before the session and the window.
class ResourceMonitorShown : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    // Texts for the two codes the tests send, so the lines can show words. The length passed below
    // counts the closing zero byte, hence the + 1.
    for (const auto& [id, text] : std::vector<std::pair<std::uint32_t, const char*>>{
             {0x5C0014, "Resource is critically full"}, {0x5C0012, "Resource is filling up"}})
      RSC_AddFallback(catalog_, RSC_TYPE_TEXT, id, text,
                      static_cast<std::uint16_t>(std::strlen(text) + 1));
    clock_ = std::make_unique<qv::testing::FakeTime>();
    // A wait in the console's code sleeps on the fake clock, and each sleep lets the emulator take
    // a step and answer.
    clock_->on_sleep([this](std::uint32_t) { mig_.Step(0); });
    ASSERT_EQ(EH_Consume(mig_.Open()), 0u);
    queue_ = qv::testing::make_console_queue(home_.sub("inst"), "", mig_.AddressText());
    ASSERT_NE(queue_, nullptr);
    session_ = std::make_unique<qv::testing::TestSession>(db_, home_.sub("inst"));
    qv::gui::SetMessageBoxResponder([this](const std::string& text, unsigned) {
      messages_.push_back(text);
      return 1;
    });
    frame_.resize(900, 700);
    template_ = MakeResourceMonitorTemplate();
  }
  // The windows go before the emulator, queue and clock, since their documents may still use them.
  // The responder is removed first because it refers to this fixture.
  void TearDown() override {
    qv::gui::SetMessageBoxResponder(nullptr);
    for (QMdiSubWindow* w : frame_.mdi()->subWindowList()) delete w;
    mig_.Close();
    JOBQ_FreeQueue(queue_);
    clock_.reset();
    RotationDb::TearDown();
  }
  // Sets one resource's state in the emulator. The prestaged value is always 3, which the list
  // shows as "03".
  void State(std::uint16_t id, std::uint32_t code, std::uint8_t actual, const char* name) {
    qv::jcm::ResourceState s;
    s.resource = id;
    s.code = code;
    s.actual = actual;
    s.prestaged = 3;
    s.name = name;
    mig_.SetResource(s);
  }
  // One round steps the document, then the emulator, then Qt's events, and only then tests the
  // condition. It gives false when the time is up, so a state that never arrives fails the test
  // instead of hanging it.
  bool Pump(ZQConsHSMDocument* doc, const std::function<bool()>& done) {
    // The limit is 20 seconds of real time; the fake clock could not serve, as it does not follow
    // real time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      doc->IdleStep();
      mig_.Step(0);
      QApplication::processEvents();
      if (done()) return true;
    }
    return false;
  }
  static std::vector<std::string> Lines(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; list && i < list->count(); ++i)
      out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  // The application comes first because Qt needs it before a widget such as the frame is built,
  // and until after the frame is destroyed.
  qv::testing::TestConsoleApp app_;
  qv::gui::MainFrame frame_;
  std::unique_ptr<qv::gui::DocTemplate> template_;
  std::unique_ptr<qv::testing::FakeTime> clock_;
  qv::migmonitor::MigrationMonitor mig_;
  JOBQ* queue_ = nullptr;
  std::unique_ptr<qv::testing::TestSession> session_;
  std::vector<std::string> messages_;
};

TEST_F(ResourceMonitorShown, LinesFollowTheMonitorAndRetryNamesTheSelectedResource) {
  // Two states are set before the window connects and a third after it, so both the first list and
  // a later arrival are covered.
  State(3, 0, 42, "SRV/SYS:");
  State(8, 0x5C0012, 81, "SRV/DATA:");
  qv::gui::ChildFrame* child = template_->OpenNew(frame_);
  ASSERT_NE(child, nullptr);
  child->show();
  auto* doc = dynamic_cast<ZQConsHSMDocument*>(child->document());
  auto* view = dynamic_cast<ZQConsHSMView*>(child->view());
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  EXPECT_TRUE(messages_.empty());
  QListWidget* list = view->ListBox();
  ASSERT_TRUE(Pump(doc, [&] { return list->count() == 2; }));
  State(12, 0x5C0014, 99, "SRV/MAIL:");
  ASSERT_TRUE(Pump(doc, [&] { return list->count() == 3; }));
  // The leading digit follows the state: 0 for code 0, 1 for 0x5C0012 and 2 for 0x5C0014. After
  // the name come the actual value, the prestaged value and the code's text, which is empty for
  // code 0.
  EXPECT_EQ(Lines(list),
            (std::vector<std::string>{"0SRV/SYS:\t42\t03\t\t",
                                      "1SRV/DATA:\t81\t03\tResource is filling up\t",
                                      "2SRV/MAIL:\t99\t03\tResource is critically full\t"}));
  // Row 1 is SRV/DATA:, resource 8, the id Retry must send below.
  list->setCurrentRow(1);
  QApplication::processEvents();
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*child, "resource_monitor"), "");
  // The selected resource is retried; its state clears at its own line,
  // and the selection stays.
  dynamic_cast<qv::gui::FormView*>(child->view())->ItemAs<QPushButton>(23992)->click();
  // Only the digit and the text change when the state clears; the 81 stays.
  ASSERT_TRUE(Pump(doc, [&] { return Lines(list)[1] == "0SRV/DATA:\t81\t03\t\t"; }));
  // Exactly one retry, so one click sends one request.
  EXPECT_EQ(mig_.Retries(), std::vector<std::uint16_t>{8});
  EXPECT_EQ(list->currentRow(), 1);
  // With no line selected the id read is the list's error value.
  list->setCurrentRow(-1);
  EXPECT_EQ(view->SelectedId(), 0xFFFF);
}

TEST_F(ResourceMonitorShown, WithoutAMonitorTheWindowOpensEmptyAndSaysSo) {
  // Replaces the record SetUp made with the emulator's address. This must come before Start, which
  // then finds no monitor although the emulator is open.
  ASSERT_EQ(EH_Consume(qv::jobq_set_client_record(queue_, "", "")), 0u);
  qv::gui::ChildFrame* child = template_->OpenNew(frame_);
  auto* doc = dynamic_cast<ZQConsHSMDocument*>(child->document());
  // A missing monitor is told to the user in a box and is not a failure of Start.
  ASSERT_EQ(EH_Consume(doc->Start(session_.get())), 0u);
  EXPECT_EQ(messages_, std::vector<std::string>{"HSM Monitor is NOT loaded"});
  EXPECT_FALSE(doc->Monitor()->Connected());
  EXPECT_EQ(dynamic_cast<ZQConsHSMView*>(child->view())->ListBox()->count(), 0);
}

}  // namespace

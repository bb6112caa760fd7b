// The drive test on an emulated tape drive (with injected recovered and
// medium errors) and the loader exercise over an emulated changer and over a
// table of element errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulators/scsi/faults.h"
#include "foundation/error_record.h"
#include "mediajob/ops_drive_test.h"
#include "mediajob/ops_loader_exercise.h"
#include "mediajob/tests/ops_support.h"
#include "scsi/kestrin_errors.h"
#include "scsi/media_changer.h"
#include "scsi/tape_drive.h"

namespace {

using qv::mediajob::testing::arg_text;
using qv::mediajob::testing::EmulatedMedia;
using qv::mediajob::testing::OpsFixture;

// Reduces a result to its code, so that a test can compare it in one expression; the record must
// not be used afterwards.
std::uint32_t code_of(ERRREC* e) { return EH_Consume(e); }

// Holds the code and the first two arguments of a reported record as copies, because the report
// hook deletes the chain before the test looks at them.
struct Reported {
  std::uint32_t code;
  std::string bytes;
  std::string rate;
};

// Sets up a drive with a tape, a manager that lists the drive, and hooks that collect what is
// shown and reported. The tests call the operations directly and then compare the collected lists.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_.insert(0, "blank");
    media_.add_drives();
    drive_ = media_.drive(0);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use drive_
    // without checking it again.
    ASSERT_NE(drive_, nullptr);
    manager_ = MUM_New(media_.list_, nullptr, 0x130E, nullptr);
    MUM_DEVICE device;
    device.drive = drive_;
    // The list takes a copy of device; a test that wants to change the entry has to do so through
    // manager_->devices.
    manager_->devices.push_back(device);
    ops_.manager = manager_;
    ops_.show = [this](const char* text) { shown_.push_back(text); };
    ops_.report = [this](ERRREC* chain) {
      // Records are kept in chain order. The hook owns the chain it is given and deletes it after
      // the loop.
      for (ERRREC* r = chain; r; r = r->next)
        reported_.push_back({r->code, arg_text(r, 0), arg_text(r, 1)});
      EH_Delete(chain);
    };
  }
  // The fixture made the manager and releases it here, while media_ and its drives still exist;
  // members are destroyed after TearDown.
  void TearDown() override { MUM_Delete(manager_); }

  // Adds a fault written as text. A line that does not parse fails the test with the parser's
  // message, but the assertion leaves only this helper, not the calling test.
  void fault(const std::string& line) {
    std::string error;
    auto f = qv::emul::parse_fault(line, &error);
    ASSERT_TRUE(f) << error;
    media_.emulator_->add_fault(*f);
  }

  EmulatedMedia media_{1};
  MEDIA_DRIVE* drive_ = nullptr;
  MUM* manager_ = nullptr;
  VQUT_OPS ops_;
  std::vector<std::string> shown_;
  std::vector<Reported> reported_;
};

}  // namespace

// The rate is a whole number of hundredths of a percent, so 1234 gives 12.34% and 2 is padded to
// 0.02%. In the example, 5 x 10,000 / 20,000 is 2.5, and the fraction is dropped.
TEST(DriveTestFigures, Rates) {
  EXPECT_EQ(VQUT_FormatRate(1234), "12.34%");
  EXPECT_EQ(VQUT_FormatRate(2), "0.02%");  // 5 errors in 20,000 units
  EXPECT_EQ(VQUT_FormatRate(0), "0.00%");
}

TEST_F(DriveTest, AGoodDrivePassesAndLeavesTheTapeFormattedAndUnloaded) {
  // Recovered errors while writing (WRITE is opcode 0x0A) count in the
  // write rate; the data still compare.
  for (int block : {10, 100, 300})
    fault("target=2 opcode=0x0A block=" + std::to_string(block) + " action=recovered");
  // The size of 20 means 20 pieces of 32,768 bytes, 655,360 in all. That is 1,280 blocks of 512
  // bytes, so the faults at 10, 100 and 300 all fall inside the pattern.
  ERRREC* result = VQUT_DriveTest(&ops_, 20, drive_);
  ASSERT_EQ(result, nullptr) << arg_text(result, 0) << " " << arg_text(result, 1);
  EXPECT_EQ(shown_, std::vector<std::string>{"Done"});
  ASSERT_EQ(reported_.size(), 2u);
  EXPECT_EQ(reported_[0].code, VQUT_ERR_WRITE_RATE);
  EXPECT_EQ(reported_[0].bytes, std::to_string(20 * 32768));
  // 3 errors in 640 KB (512-byte blocks): 3 x 10,000 / 640 = 46.
  EXPECT_EQ(reported_[0].rate, "0.46%");
  EXPECT_EQ(reported_[1].code, VQUT_ERR_READ_RATE);
  // The faults name the write opcode alone, so reading the same blocks back counts no errors.
  EXPECT_EQ(reported_[1].rate, "0.00%");
  EXPECT_EQ(drive_->medium, nullptr);  // unloaded
  // The pattern was formatted away: the tape reads as blank.
  media_.insert(0, "blank");
  ERRREC* e = nullptr;
  // The drive test left the drive empty, which is why the tape was put in again before this open.
  MEDIA_VOLUME* m = MD_OpenDriveMedium(drive_, 1, &e);
  ASSERT_NE(m, nullptr);
  char label[64];
  // The error is the proof here: a tape still holding the pattern would not answer as blank.
  EXPECT_EQ(code_of(MD_ReadMediumLabel(m, label)), MD_ERR_BLANK);
}

TEST_F(DriveTest, AReadErrorFailsTheTestAndReturnsIt) {
  // Block 100 of the pattern cannot be read back (READ is opcode 0x08).
  fault("target=2 opcode=0x08 block=100 times=-1 action=medium-error");
  ERRREC* e = VQUT_DriveTest(&ops_, 20, drive_);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, VQUT_ERR_DRIVE_TEST);
  // The first argument names the phase that failed, which tells a read failure from a write
  // failure under the same code.
  EXPECT_EQ(arg_text(e, 0), "read");
  EH_Delete(e);
  EXPECT_EQ(shown_, std::vector<std::string>{"Failed"});
  // The write phase was reported, the failed read phase is not.
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].code, VQUT_ERR_WRITE_RATE);
}

// The hook raises its error at the third check only, so the test has to stop at that answer. It is
// early enough that no rate has been reported yet.
TEST_F(DriveTest, ACancelEndsTheTestWithVq6) {
  int calls = 0;
  ops_.checkCancel = [&calls]() -> ERRREC* {
    return ++calls == 3 ? EH_New(0x17000F, nullptr, nullptr) : nullptr;
  };
  EXPECT_EQ(code_of(VQUT_DriveTest(&ops_, 20, drive_)), VQ_ERR_OPERATOR_CANCEL);
  // A cancel shows neither "Done" nor "Failed", which sets it apart from a failed test.
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(reported_.empty());
  // The medium has to be out of the drive after a cancel too, as after a full run.
  EXPECT_EQ(drive_->medium, nullptr);
}

// Takes away a little more each time: first a loader operation without a loader, then a device
// entry without a drive, then no device at all. The same code answers all three, so the order of
// the steps matters.
TEST_F(DriveTest, DriveOperationsNeedADriveAndALoader) {
  EXPECT_EQ(code_of(VQUT_DriveOperation(&ops_, 0x1310)), SHA_ERR_NO_DRIVE_FOR_TEST);  // no loader
  manager_->devices[0].drive = nullptr;
  EXPECT_EQ(code_of(VQUT_DriveOperation(&ops_, 0x130E)), SHA_ERR_NO_DRIVE_FOR_TEST);
  manager_->devices.clear();
  EXPECT_EQ(code_of(VQUT_DriveOperation(&ops_, 0x130F)), SHA_ERR_NO_DRIVE_FOR_TEST);
}

namespace {

struct Step {
  std::uint32_t index;
  int primary;
};

// A loader exercise over a table: the error each element answers.
struct ExerciseCase {
  const char* name;
  int passes;
  bool alternate;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> errors;  // element, code
  // Left empty, the elements are not compared one by one, only the number of calls.
  std::vector<std::uint32_t> steps;                             // elements worked
  std::vector<std::uint32_t> returned;                          // codes of the result
  const char* shown;
};

}  // namespace

TEST(LoaderExercise, ElementsWorkedAndErrorsKept) {
  // Elements 0 to 9 without 2, which the test makes the default drive element.
  const std::vector<std::uint32_t> all = {0, 1, 3, 4, 5, 6, 7, 8, 9};
  // The end-of-pass row shows the difference between a pass and the exercise: element 3 ends each
  // of the two passes, giving 0, 1, 3 twice, and the result is still "Done". Other failing
  // elements do not stop the pass, and their errors come back in the order they occurred.
  const ExerciseCase cases[] = {
      {"every element but the default drive element", 1, false, {}, all, {}, "Done"},
      {"five passes without errors", 5, false, {}, {}, {}, "Done"},
      {"MD-33 is no error", 1, false, {{4, MD_ERR_ELEMENT_SKIPPED}}, all, {}, "Done"},
      {"CL-7 ends the pass, not the exercise",
       2,
       false,
       {{3, CL_ERR_END_OF_PASS}},
       {0, 1, 3, 0, 1, 3},
       {},
       "Done"},
      {"an earlier failing element is kept",
       1,
       false,
       {{1, MC_ERR_EXCEPTION}},
       all,
       {MC_ERR_EXCEPTION},
       "Failed"},
      {"two failing elements are both kept",
       1,
       false,
       {{1, MC_ERR_EXCEPTION}, {8, MC_ERR_ELEMENT_EMPTY}},
       all,
       {MC_ERR_EXCEPTION, MC_ERR_ELEMENT_EMPTY},
       "Failed"},
  };
  for (const ExerciseCase& c : cases) {
    SCOPED_TRACE(c.name);
    AUTOLOADER loader;
    loader.default_drive_element = 2;
    std::vector<Step> worked;
    // Stands in for the real work on an element: it notes the call and answers with the error the
    // row lists for that element, or with none.
    auto step = [&](AUTOLOADER*, std::uint32_t* state, std::uint32_t index,
                    int primary) -> ERRREC* {
      ++*state;
      worked.push_back({index, primary});
      for (const auto& [element, code] : c.errors)
        if (element == index) return EH_New(code, nullptr, nullptr);
      return nullptr;
    };
    std::vector<std::string> shown;
    VQUT_OPS ops;
    ops.show = [&shown](const char* t) { shown.push_back(t); };
    ERRREC* result = VQUT_LoaderExercise(&ops, &loader, c.passes, 10, c.alternate, step);
    // The codes are copied out first, because the chain is deleted before the comparisons.
    std::vector<std::uint32_t> codes;
    for (ERRREC* r = result; r; r = r->next) codes.push_back(r->code);
    EH_Delete(result);
    EXPECT_EQ(codes, c.returned);
    EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    if (!c.steps.empty()) {
      std::vector<std::uint32_t> indexes;
      for (const Step& s : worked) indexes.push_back(s.index);
      EXPECT_EQ(indexes, c.steps);
    } else {
      // Nine of the ten elements are worked in each pass, so five passes make 45 calls.
      EXPECT_EQ(worked.size(), static_cast<std::size_t>(c.passes) * 9);
    }
  }
}

// With alternate tags each element is worked twice, with primary 1 and then 0. Of three elements,
// number 0 is the default drive element, so elements 1 and 2 make four calls.
TEST(LoaderExercise, BothSidesWithAlternateTags) {
  AUTOLOADER loader;
  loader.default_drive_element = 0;
  std::vector<Step> worked;
  auto step = [&](AUTOLOADER*, std::uint32_t*, std::uint32_t index, int primary) -> ERRREC* {
    worked.push_back({index, primary});
    return nullptr;
  };
  VQUT_OPS ops;
  EXPECT_EQ(VQUT_LoaderExercise(&ops, &loader, 1, 3, true, step), nullptr);
  ASSERT_EQ(worked.size(), 4u);
  EXPECT_EQ(worked[0].index, 1u);
  EXPECT_EQ(worked[0].primary, 1);
  EXPECT_EQ(worked[1].primary, 0);
  EXPECT_EQ(worked[3].index, 2u);
}

// Element 0 fails first and its error is kept; the third check then cancels. The cancel has to
// head the result, with the kept error still in it.
TEST(LoaderExercise, ACancelIsReturnedBeforeTheKeptErrors) {
  AUTOLOADER loader;
  int tests = 0;
  auto step = [](AUTOLOADER*, std::uint32_t*, std::uint32_t index, int) -> ERRREC* {
    return index == 0 ? EH_New(MC_ERR_EXCEPTION, nullptr, nullptr) : nullptr;
  };
  VQUT_OPS ops;
  ops.checkCancel = [&tests]() -> ERRREC* {
    return ++tests == 3 ? EH_New(0x17000F, nullptr, nullptr) : nullptr;
  };
  ERRREC* result = VQUT_LoaderExercise(&ops, &loader, 1, 5, false, step);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->code, 0x17000Fu);
  EXPECT_TRUE(EH_Contains(result, MC_ERR_EXCEPTION));
  EH_Delete(result);
}

namespace {
// Adds nothing to the fixture; it gives the changer test a suite name of its own.
class ChangerExercise : public OpsFixture {};
}  // namespace

TEST_F(ChangerExercise, OneFailingElementOnTheEmulatedChanger) {
  // The second MOVE MEDIUM (opcode 0xA5) fails: the element carried then
  // (slot 0's medium on its way back) is the one error of the exercise, and
  // the later elements are still worked.
  std::string error;
  // One move is let through, the next fails, and the fault is then used up, so the rest of this
  // run and the second run meet a working changer.
  auto f =
      qv::emul::parse_fault("target=5 opcode=0xA5 after=1 times=1 action=hardware-error", &error);
  ASSERT_TRUE(f) << error;
  media_.emulator_->add_fault(*f);
  ERRREC* result = VQUT_DriveOperation(&ops_, 0x1310);
  ASSERT_NE(result, nullptr);
  // The failure must appear once, with no further errors from the elements worked after it.
  EXPECT_EQ(result->next, nullptr);
  EH_Delete(result);
  EXPECT_EQ(shown_, std::vector<std::string>{"Failed"});
  // Slot 3's medium was carried out and back after the failure.
  EXPECT_NE(media_.changer_->held(EmulatedMedia::kSlot0 + 3), nullptr);
  shown_.clear();
  // A second run without errors shows that the failed move left the changer and its media in a
  // usable state.
  ERRREC* again = VQUT_DriveOperation(&ops_, 0x1310);
  EXPECT_EQ(again, nullptr);
  EH_Delete(again);
}

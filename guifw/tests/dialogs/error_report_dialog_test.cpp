// The error report dialog and the error display over a chain of three
// records and a catalog of the test's own: the records newest first, the
// choices of the catalog's prompt list, the answer handed back, the display
// switches, and chains whose texts are missing or whose records are damaged.
#include "guifw/error_report_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <string>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/error_display.h"
#include "platform/byte_codec.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

constexpr std::uint32_t kClass = 5;
constexpr std::uint32_t kPrompt = 0x2D0900;
// The dialog titles show the low 16 bits of a code in decimal: 0x2D0901 has 0x0901 there, which is
// 2305, so the three codes appear as MUM-2305, MUM-2306 and MUM-2307.
constexpr std::uint32_t kFirst = 0x2D0901, kSecond = 0x2D0902, kThird = 0x2D0903;
// Appears in the expected texts in two forms: the whole value is 2951543 in decimal, and its low
// 16 bits, 0x0977, give MUM-2423.
constexpr std::uint32_t kUnknown = 0x2D0977;  // nothing in the catalog

// Builds the catalog entry by entry, with small helpers that lay out the binary records, and then
// a chain and an error manager on top of it. Tests that need other records or damaged ones add to
// the same catalog and make their own chains.
class ErrorDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    // The catalog is made current because the dialog is not given one: its constructor takes only
    // the manager, the chain, the prompt and a print switch.
    RSC_SetCurrent(catalog_);
    AddClass(kClass, 4, 0x106, 0x106, 0);
    AddText(RSC_TYPE_NAME, kClass, "ERROR");
    AddError(kFirst, "The tape in drive <%s> could not be read.", "Clean the drive.");
    AddError(kSecond, "The media job stopped after %d sessions.", "Run the job again.");
    AddError(kThird, "The operator's answer is needed.", nullptr);
    // Three choices: Retry (1), Skip (4), Abort (9).
    AddChoice(kPrompt, 0x2D0910, "&Retry the operation", 1, kPrompt + 1);
    // The entries form a list through their last field: 0x2D0900 leads to 0x2D0901, that to
    // 0x2D0902, and the 0 there ends it. The ids 0x2D0901 and 0x2D0902 are error codes too; the
    // entry type keeps the two uses apart.
    AddChoice(kPrompt + 1, 0x2D0911, "&Skip this file", 4, kPrompt + 2);
    AddChoice(kPrompt + 2, 0x2D0912, "&Abort the job", 9, 0);
    // The records are appended from oldest to newest, so kThird, at the end, is the one the dialog
    // opens with. The arguments are stored with the record and put into the catalog's message when
    // it is shown, as in <TAPE0>.
    chain_ = EH_New(kFirst, nullptr, "%s", "TAPE0");
    EH_Append(&chain_, EH_New(kSecond, nullptr, "%d", 3));
    EH_Append(&chain_, EH_New(kThird, nullptr, nullptr));
    // A fixed time keeps the records the same from run to run, which the comparison with a golden
    // picture needs.
    for (ERRREC* r = chain_; r; r = r->next) r->time = 0;
    // The dialog function is the manager's display callback, so EHMGR_Report reaches the same
    // dialog that the tests call directly.
    manager_ = EHMGR_New(nullptr, nullptr, WAPP_ShowErrorDialog);
    // Both switches have to be on for the dialog to appear; the test of the display switches turns
    // them off one at a time.
    manager_->printEnabled = 1;
    manager_->printThroughCallback = 1;
  }
  // The chain and the manager go while the catalog is still there, and the catalog is taken out of
  // use before it is deleted.
  void TearDown() override {
    EH_Delete(chain_);
    EHMGR_Delete(manager_);
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }
  // The stored size includes the terminating zero, hence the 1 added to strlen.
  void AddText(std::uint16_t type, std::uint32_t id, const char* text) {
    RSC_AddFallback(catalog_, type, id, text, static_cast<std::uint16_t>(std::strlen(text) + 1));
  }
  // Lays out a class record of 20 bytes, little-endian: the id at 0, the 16-bit severity at 4 and
  // the three remaining words at 8, 12 and 16. Bytes 6 and 7 are not written and stay zero.
  void AddClass(std::uint32_t id, std::uint16_t severity, std::uint32_t k0, std::uint32_t k1,
                std::uint32_t k2) {
    std::uint8_t data[20] = {};
    qv::put_le32(data, id);
    qv::put_le16(data + 4, severity);
    qv::put_le32(data + 8, k0);
    qv::put_le32(data + 12, k1);
    qv::put_le32(data + 16, k2);
    RSC_AddFallback(catalog_, RSC_TYPE_CLASS, id, data, sizeof data);
  }
  // Lays out an error entry of four 32-bit words: the class twice, then the code twice, and files
  // the texts under that same code. With a null recommendation no text is stored, and the dialog
  // then shows an empty field.
  void AddError(std::uint32_t code, const char* message, const char* recommendation) {
    std::uint8_t data[16];
    qv::put_le32(data, kClass);
    qv::put_le32(data + 4, kClass);
    qv::put_le32(data + 8, code);
    qv::put_le32(data + 12, code);
    RSC_AddFallback(catalog_, RSC_TYPE_ERROR, code, data, sizeof data);
    AddText(RSC_TYPE_MESSAGE, code, message);
    if (recommendation) AddText(RSC_TYPE_RECOMMENDATION, code, recommendation);
  }
  // Lays out a prompt entry of 28 bytes: the id of the button's text at 0, the 16-bit answer at 10
  // and the id of the next entry at 24, where 0 ends the list. The caption is a separate text
  // entry, so a choice can exist without one.
  void AddChoice(std::uint32_t id, std::uint32_t text_id, const char* text, std::uint16_t value,
                 std::uint32_t next) {
    std::uint8_t entry[28] = {};
    qv::put_le32(entry, text_id);
    qv::put_le16(entry + 10, value);
    qv::put_le32(entry + 24, next);
    RSC_AddFallback(catalog_, RSC_TYPE_PROMPT, id, entry, sizeof entry);
    AddText(RSC_TYPE_TEXT, text_id, text);
  }
  static std::string Text(ZQErrorReportDialog& d, std::uint16_t id) {
    if (auto* l = d.ItemAs<QLabel>(id)) return l->text().toStdString();
    if (auto* e = d.ItemAs<QPlainTextEdit>(id)) return e->toPlainText().toStdString();
    // Matches none of the expected texts, so a missing control or one of another kind fails the
    // comparison instead of passing as empty.
    return "?";
  }
  static bool Enabled(ZQErrorReportDialog& d, std::uint16_t id) { return d.Item(id)->isEnabled(); }
  static void Click(ZQErrorReportDialog& d, std::uint16_t id) {
    QTest::mouseClick(d.ItemAs<QAbstractButton>(id), Qt::LeftButton, {}, QPoint(4, 4));
  }
  // Runs `act` on the modal error dialog once it is up.
  static void WhenShown(std::function<void(ZQErrorReportDialog&)> act) {
    // A timer of zero length fires when an event loop next runs, which here is the dialog's own
    // modal loop. WhenShown must therefore be called before the blocking call. The action is
    // captured by value because this function has returned by the time it runs.
    QTimer::singleShot(0, [act] {
      auto* d = dynamic_cast<ZQErrorReportDialog*>(QApplication::activeModalWidget());
      // The early return reports the failure without touching a null dialog.
      if (!d) {
        ADD_FAILURE() << "no error dialog shown";
        return;
      }
      act(*d);
    });
  }

  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
  EHMGR* manager_ = nullptr;
  ERRREC* chain_ = nullptr;
};

TEST_F(ErrorDialogTest, ShowsTheNewestRecordFirstAndWalksTheChain) {
  // The last argument allows printing; the print button is enabled here and disabled in the test
  // that passes 0.
  ZQErrorReportDialog d(manager_, chain_, kPrompt, 1);
  ASSERT_TRUE(d.Create());
  struct Step {
    const char* action;
    const char* position;
    const char* title;
    const char* description;
    const char* recommendation;
    bool next, previous;
  };
  // "Next" goes towards older records, so the numbers fall from 2307 to 2305. The repeated "next"
  // at 3 of 3 and the repeated "previous" at 1 of 3 must leave the display as it is.
  const Step steps[] = {
      {"start", "1 of 3", "ERROR: MUM-2307", "The operator's answer is needed.", "", true, false},
      {"next", "2 of 3", "ERROR: MUM-2306", "The media job stopped after 3 sessions.",
       "Run the job again.", true, true},
      {"next", "3 of 3", "ERROR: MUM-2305", "The tape in drive <TAPE0> could not be read.",
       "Clean the drive.", false, true},
      {"next", "3 of 3", "ERROR: MUM-2305", "The tape in drive <TAPE0> could not be read.",
       "Clean the drive.", false, true},
      {"previous", "2 of 3", "ERROR: MUM-2306", "The media job stopped after 3 sessions.",
       "Run the job again.", true, true},
      {"previous", "1 of 3", "ERROR: MUM-2307", "The operator's answer is needed.", "", true,
       false},
      {"previous", "1 of 3", "ERROR: MUM-2307", "The operator's answer is needed.", "", true,
       false},
  };
  for (const Step& s : steps) {
    // The handlers are called directly because the buttons are disabled at the ends of the chain
    // and a click there would do nothing; this way the handlers' own limits are tested.
    if (std::string(s.action) == "next") d.OnNext();
    if (std::string(s.action) == "previous") d.OnPrevious();
    SCOPED_TRACE(std::string(s.action) + " to " + s.position);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_POSITION), s.position);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_TITLE), s.title);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_DESCRIPTION), s.description);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_RECOMMENDATION), s.recommendation);
    EXPECT_EQ(Enabled(d, ZQ_EHDIALOG_NEXT), s.next);
    EXPECT_EQ(Enabled(d, ZQ_EHDIALOG_PREVIOUS), s.previous);
  }
  EXPECT_TRUE(d.ItemAs<QPlainTextEdit>(ZQ_EHDIALOG_DESCRIPTION)->isReadOnly());
  EXPECT_TRUE(Enabled(d, ZQ_EHDIALOG_PRINT));
  EXPECT_FALSE(Enabled(d, ZQ_EHDIALOG_HELP)) << "the manager offers no help";
}

TEST_F(ErrorDialogTest, TheChoicesComeFromTheCatalogsPromptList) {
  ZQErrorReportDialog d(manager_, chain_, kPrompt, 1);
  ASSERT_TRUE(d.Create());
  const char* texts[] = {"&Retry the operation", "&Skip this file", "&Abort the job"};
  for (int i = 0; i < 3; ++i) {
    // The radio buttons have consecutive ids, so button i shows the i-th entry of the prompt list.
    auto* b = d.ItemAs<QRadioButton>(ZQ_EHDIALOG_FIRST_CHOICE + i);
    EXPECT_TRUE(b->isVisible()) << i;
    EXPECT_EQ(b->text().toStdString(), texts[i]);
    EXPECT_EQ(b->isChecked(), i == 0);
  }
  // The list has three entries, so the fourth button is left without a choice and hidden.
  EXPECT_FALSE(d.Item(ZQ_EHDIALOG_FIRST_CHOICE + 3)->isVisible());
  EXPECT_TRUE(d.ChoicesComplete());
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(d, "error_report_dialog"), "");
}

TEST_F(ErrorDialogTest, TheChosenAnswerIsReturnedToTheErrorManager) {
  struct Case {
    int choose;  // radio button to click; -1 none
    int answer;
  };
  // The answer is the value stored in the catalog and not the button's position: button 1 gives 4
  // and button 2 gives 9. With -1 only OK is clicked, and the first choice, checked from the
  // start, gives 1.
  const Case cases[] = {{-1, 1}, {0, 1}, {1, 4}, {2, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choose);
    WhenShown([c](ZQErrorReportDialog& d) {
      // Indexes count from 1, and 1 is the newest record.
      EXPECT_EQ(d.Index(), 1);
      if (c.choose >= 0) Click(d, static_cast<std::uint16_t>(ZQ_EHDIALOG_FIRST_CHOICE + c.choose));
      Click(d, qv::gui::kIdOk);
    });
    EXPECT_EQ(WAPP_ShowErrorDialog(manager_, chain_, kPrompt), c.answer);
  }
  // Through the error manager's report: its display callback is the dialog.
  int shown = 0;
  // Capturing the counter by reference works because the dialog is modal: the action has run by
  // the time EHMGR_Report returns. A chain of three records must bring up one dialog, not three.
  WhenShown([&shown](ZQErrorReportDialog& d) {
    ++shown;
    Click(d, qv::gui::kIdOk);
  });
  EHMGR_Report(manager_, chain_);
  EXPECT_EQ(shown, 1);
}

TEST_F(ErrorDialogTest, TheDisplaySwitchesDecideWhetherTheDialogIsShown) {
  // The default reply of a prompt is its first choice's value (1).
  AddClass(6, 1, 0, 0x106, 0);  // a class that is never displayed
  AddText(RSC_TYPE_NAME, 6, "NOTE");
  struct Case {
    const char* what;
    int print, through;
    std::uint32_t class_id;
    bool shown;
    int answer;
  };
  // The script picks the third choice, whose value 9 differs from the default 1, so the answer
  // alone tells whether it came from the dialog or from the catalog.
  const Case cases[] = {
      {"shown, answer of the dialog", 1, 1, kClass, true, 9},
      {"display off: the catalog's default", 0, 1, kClass, false, 1},
      {"not through the callback: printed, then the default", 1, 0, kClass, false, 1},
      {"class not for display: the default", 1, 1, 6, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager_->printEnabled = static_cast<std::uint8_t>(c.print);
    manager_->printThroughCallback = static_cast<std::uint8_t>(c.through);
    // The entry of kThird, the newest record of the chain below, is written again for each row.
    // Only its first class word changes, so the last row shows that this word, and not the second,
    // decides about the display.
    std::uint8_t entry[16];
    qv::put_le32(entry, c.class_id);
    qv::put_le32(entry + 4, kClass);
    qv::put_le32(entry + 8, kThird);
    qv::put_le32(entry + 12, kThird);
    RSC_AddFallback(catalog_, RSC_TYPE_ERROR, kThird, entry, sizeof entry);
    ERRREC* chain = EH_New(kSecond, nullptr, "%d", 1);
    EH_Append(&chain, EH_New(kThird, nullptr, nullptr));
    bool shown = false;
    // WhenShown would report a missing dialog as a failure, but three of the rows expect none, so
    // this timer only notes whether one was there.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&shown] {
      if (auto* d = dynamic_cast<ZQErrorReportDialog*>(QApplication::activeModalWidget())) {
        shown = true;
        Click(*d, ZQ_EHDIALOG_FIRST_CHOICE + 2);
        Click(*d, qv::gui::kIdOk);
      }
    });
    timer.start(0);
    EXPECT_EQ(WAPP_ShowErrorDialog(manager_, chain, kPrompt), c.answer);
    // Where no dialog came up, no event loop has run and the timer is still waiting. It is let off
    // here, while the flag and the timer still exist, and finds no dialog.
    QApplication::processEvents();
    EXPECT_EQ(shown, c.shown);
    EH_Delete(chain);
  }
  EXPECT_EQ(WAPP_DisplayErrorChain(manager_, nullptr, kPrompt, nullptr), 0) << "no chain";
}

TEST_F(ErrorDialogTest, AChainWithoutCatalogTextsStillShowsItsCodeAndWhatIsMissing) {
  struct Case {
    const char* what;
    bool entry;  // the catalog has an error entry of a class without a name
    const char* title;
    const char* description;
  };
  // The order matters: the second row adds an entry for kUnknown that stays in the catalog, so the
  // row without an entry has to come first. There the argument "lost" is still shown, in angle
  // brackets, although no message exists to put it into.
  const Case cases[] = {
      {"no entry: the built-in class and notice", false, "WARNING: MUM-2423",
       "ID: 2951543 TYPE: 16 not found.\n\n<lost> "},
      {"no name or message: the catalog's notice", true, "UNKNOWN: MUM-2423",
       "Entry 2951543 of type 48 is not in the catalog."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.entry) {
      // No name text is stored for class 7, which is why the title begins with UNKNOWN.
      AddClass(7, 4, 0x106, 0x106, 0);
      std::uint8_t data[16];
      qv::put_le32(data, 7);
      qv::put_le32(data + 4, 7);
      qv::put_le32(data + 8, kUnknown);
      qv::put_le32(data + 12, 0);
      RSC_AddFallback(catalog_, RSC_TYPE_ERROR, kUnknown, data, sizeof data);
      // The buffer is used again with one word changed, so the catalog's own "not found" error
      // gets an entry of the same class. Its message takes the id and the type that were looked
      // up: 2951543 and 48.
      qv::put_le32(data + 8, RSC_ERR_NOT_FOUND);
      RSC_AddFallback(catalog_, RSC_TYPE_ERROR, RSC_ERR_NOT_FOUND, data, sizeof data);
      AddText(RSC_TYPE_MESSAGE, RSC_ERR_NOT_FOUND, "Entry %lu of type %hu is not in the catalog.");
    }
    ERRREC* chain = EH_New(kUnknown, nullptr, c.entry ? nullptr : "%s", "lost");
    // A prompt of 0 means no choices, so the four radio buttons stay hidden.
    ZQErrorReportDialog d(manager_, chain, 0, 0);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_TITLE), c.title);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_DESCRIPTION), c.description);
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_POSITION), "1 of 1");
    EXPECT_FALSE(Enabled(d, ZQ_EHDIALOG_NEXT));
    EXPECT_FALSE(Enabled(d, ZQ_EHDIALOG_PREVIOUS));
    EXPECT_FALSE(Enabled(d, ZQ_EHDIALOG_PRINT)) << "print not allowed";
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.Item(ZQ_EHDIALOG_FIRST_CHOICE + i)->isVisible());
    d.done(0);
    EH_Delete(chain);
  }
}

TEST_F(ErrorDialogTest, DamagedRecordsAndBrokenChoiceListsStillShow) {
  // A record whose arguments do not fit the catalog's message, one that
  // arrived damaged from a peer, and a prompt list whose second text is
  // missing.
  AddError(0x2D0904, "Drive %d of %d failed.", nullptr);
  const std::uint8_t garbage[] = {0x01, 0x02, 0x03};
  // The message wants two numbers, but the record carries one string. After OnNext the test asks
  // only that the word "Drive" is still there, not for a particular text in place of the numbers.
  ERRREC* chain = EH_New(0x2D0904, nullptr, "%s", "not a number");
  // Three bytes are too few to be a whole record, yet a record must result: the position below
  // reads "1 of 2", and this one, the newest, is shown first with a description that is not empty.
  EH_Append(&chain, EH_Deserialize(garbage, sizeof garbage));
  // The list leads on to 0x2D0921, whose text id is not in the catalog. The first choice must
  // still be offered, the others stay hidden, and ChoicesComplete reports that something is
  // missing.
  AddChoice(0x2D0920, 0x2D0930, "&Go on", 2, 0x2D0921);
  std::uint8_t entry[28] = {};
  qv::put_le32(entry, 0x2D0931);  // no such text
  RSC_AddFallback(catalog_, RSC_TYPE_PROMPT, 0x2D0921, entry, sizeof entry);
  ZQErrorReportDialog d(manager_, chain, 0x2D0920, 1);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(Text(d, ZQ_EHDIALOG_POSITION), "1 of 2");
  EXPECT_FALSE(Text(d, ZQ_EHDIALOG_DESCRIPTION).empty());
  d.OnNext();
  EXPECT_NE(Text(d, ZQ_EHDIALOG_DESCRIPTION).find("Drive"), std::string::npos)
      << Text(d, ZQ_EHDIALOG_DESCRIPTION);
  EXPECT_TRUE(d.Item(ZQ_EHDIALOG_FIRST_CHOICE)->isVisible());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(d.Item(ZQ_EHDIALOG_FIRST_CHOICE + i)->isVisible());
  EXPECT_FALSE(d.ChoicesComplete());
  d.done(0);
  EH_Delete(chain);
}

TEST_F(ErrorDialogTest, ALoopInTheChainIsCountedOnce) {
  ERRREC* a = EH_New(kFirst, nullptr, "%s", "A");
  ERRREC* b = EH_New(kSecond, nullptr, "%d", 2);
  // The links are set by hand because the loop cannot be built by appending.
  a->next = b;
  b->prev = a;
  b->next = a;  // damaged: the chain runs back to its start
  // Following next until null would not end here. The count stops when the chain comes back to a
  // record already seen: a, b, then a again gives 2, and b is the last one.
  EXPECT_EQ(qv::chain_count_from(a), 2);
  EXPECT_EQ(qv::chain_last_from(a), b);
  {
    // The inner block destroys the dialog before the chain it shows is changed and freed.
    ZQErrorReportDialog d(manager_, a, 0, 1);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(Text(d, ZQ_EHDIALOG_POSITION), "1 of 2");
    d.done(0);
  }
  // Cuts the loop, so that EH_Delete gets a plain chain of two records.
  b->next = nullptr;
  EH_Delete(a);
}

}  // namespace

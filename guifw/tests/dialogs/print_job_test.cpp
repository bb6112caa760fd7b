// Printing reports into PDF files, read back with pdftotext: a system
// messages report of two pages, the page range, the error dialog's Print,
// and prints that fail (no room, no such directory) or are cancelled.
#include "guifw/print_job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/error_report_dialog.h"
#include "guifw/report.h"
#include "guifw/report_print.h"
#include "guifw/tests/support/spool_fault.h"
#include "platform/byte_codec.h"
#include "platform/os/home.h"
#include "platform/testing/scoped_home.h"
#include "services/error_manager.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;

// Class id shared by the catalog's class entry and the three error entries, which must agree on
// it.
constexpr std::uint32_t kClass = 5;

// Runs pdftotext on the file; its pages (split at form feeds), or nothing
// when it fails or outlasts its time.
std::vector<std::string> PdfPages(const std::string& pdf, const std::string& txt) {
  // The child turns into pdftotext. If that cannot be started it leaves through _exit(127), which
  // skips the exit handlers and buffered output copied from the test process; the parent then sees
  // a non-zero status.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("pdftotext", "pdftotext", "-layout", pdf.c_str(), txt.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return {};
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // With WNOHANG, waitpid returns 0 as long as the child runs, so the loop looks every 10 ms until
  // the status is in.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // A child that overruns is killed and then waited for, since a killed process stays a zombie
    // until it is reaped.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "pdftotext did not finish";
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The exit code means something only after a normal exit, so an end by signal is ruled out
  // first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "pdftotext failed";
    return {};
  }
  std::ifstream in(txt);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> pages;
  std::string text = all.str();
  std::size_t start = 0;
  // Each form feed closes a page and the search goes on behind it: "A\fB\f" gives "A" and "B", and
  // start ends at the text's size. A page without text still counts, which keeps the page numbers
  // right.
  for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(text.substr(start, ff - start));
  // Text after the last form feed is a page only if it holds more than blanks and line ends.
  if (start < text.size() && text.find_first_not_of(" \n", start) != std::string::npos)
    pages.push_back(text.substr(start));
  return pages;
}

// A system messages report whose spool file can no longer be emptied once
// it wrote `writable` sections.
class SpoolLosingReport : public ZQSystemMessagesReport {
 public:
  SpoolLosingReport(ERRREC* chain, int writable, std::string read_only)
      : ZQSystemMessagesReport("DejaVu Sans", 0xE000, chain),
        writable_(writable),
        read_only_(std::move(read_only)) {}
  bool OpenNextSection() override {
    // The count is taken before the next section is written. With writable_ 1, the first call
    // finds 0 and writes normally; the second finds 1, makes the spool read-only, and the base
    // class then fails to rewrite it.
    if (SectionsWritten() == writable_) qv::testing::MakeSpoolReadOnly(SpoolStream(), read_only_);
    return ZQSystemMessagesReport::OpenNextSection();
  }

 private:
  int writable_;
  std::string read_only_;
};

// Gives each test its own catalog, a chain of three error records and a replacement for the print
// dialog. The fixture owns chain and catalog; reports only borrow the chain, which is why one test
// can print it several times.
class PrintJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_ = RSC_New(qv::testing::dir_path(home_.sub("catalog")), "4.0a");
    RSC_SetCurrent(catalog_);
    // Zeroed first because the fields set below leave gaps: bytes 6 to 7 and 16 to 19 stay 0.
    std::uint8_t cls[20] = {};
    qv::put_le32(cls, kClass);
    qv::put_le16(cls + 4, 4);
    qv::put_le32(cls + 8, 0x106);
    qv::put_le32(cls + 12, 0x10E);
    RSC_AddFallback(catalog_, RSC_TYPE_CLASS, kClass, cls, sizeof cls);
    AddText(RSC_TYPE_NAME, kClass, "ERROR");
    std::string words;
    // The 120 words come to 850 characters, enough for three such messages to need two pages.
    // "word119" is the last word of each message, so finding it shows that a text was printed to
    // its end.
    for (int i = 0; i < 120; ++i) words += "word" + std::to_string(i) + " ";
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const std::uint32_t code = 0x2D0A00 + n;
      // Needs no zeroing: the four 32-bit values fill all 16 bytes.
      std::uint8_t e[16];
      qv::put_le32(e, kClass);
      qv::put_le32(e + 4, kClass);
      qv::put_le32(e + 8, code);
      qv::put_le32(e + 12, code);
      RSC_AddFallback(catalog_, RSC_TYPE_ERROR, code, e, sizeof e);
      const std::string message = "Record number " + std::to_string(n) + " of the chain. " + words;
      AddText(RSC_TYPE_MESSAGE, code, message.c_str());
      // The records go in as 1, 2, 3, while the report prints the newest first, so record 3 is
      // expected at the top. The head's address is passed because the chain starts out null.
      EH_Append(&chain_, EH_New(code, nullptr, nullptr));
    }
    pdf_ = home_.sub("report.pdf");
    // Stands in for the user's choices. The lambda reads the members when the dialog is asked for,
    // so a test can still change file, range or answer after SetUp. It holds this, and TearDown
    // therefore has to remove it.
    ZQPrintJob::SetDialog([this](QPrinter& printer, ZQPrintInfo& info) {
      ++dialogs_;
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf_));
      info.from_page = from_;
      info.to_page = to_;
      return answer_;
    });
  }
  void TearDown() override {
    ZQPrintJob::SetDialog(nullptr);
    EH_Delete(chain_);
    // The catalog stops being the current one before it is deleted, so no lookup can reach a freed
    // catalog.
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog_);
  }
  void AddText(std::uint16_t type, std::uint32_t id, const char* text) {
    // The length includes the terminating zero. It has to fit 16 bits; the longest text here has
    // 881 bytes with its zero.
    RSC_AddFallback(catalog_, type, id, text, static_cast<std::uint16_t>(std::strlen(text) + 1));
  }
  std::vector<std::string> Pages() { return PdfPages(pdf_, home_.sub("report.txt")); }
  static std::size_t At(const std::string& page, const std::string& what) {
    return page.find(what);
  }

  qv::testing::ScopedHome home_;
  RSC* catalog_ = nullptr;
  ERRREC* chain_ = nullptr;
  std::string pdf_;
  int from_ = 1, to_ = 0xFFFF;
  bool answer_ = true;
  int dialogs_ = 0;
};

TEST_F(PrintJobTest, ASystemMessagesReportOfTwoPages) {
  const std::uint32_t subtitle = 14008;
  ERRREC* err =
      WAPP_PrintSystemMessages("DejaVu Sans", 0xE000, &subtitle, "Main site", chain_, nullptr);
  // The streamed part is evaluated only when the assertion fails, so EH_Consume does not touch the
  // null of a good print.
  ASSERT_EQ(err, nullptr) << EH_Consume(err);
  const std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 2u);
  const std::string& one = pages[0];
  const std::string& two = pages[1];
  EXPECT_NE(At(one, "Hollowmere 4.0 - System Messages Report"), std::string::npos) << one;
  EXPECT_NE(At(one, "System Messages for Installation"), std::string::npos) << one;
  EXPECT_NE(At(one, "Main site"), std::string::npos) << one;
  EXPECT_NE(At(one, "Page 1"), std::string::npos) << one;
  EXPECT_NE(At(two, "Page 2"), std::string::npos) << two;
  // The label stands at the start of the report and is not repeated on later pages, unlike the
  // page number.
  EXPECT_EQ(At(two, "System Messages for Installation"), std::string::npos) << two;
  // The newest record first; the first record's section ends the report.
  const std::string all = one + two;
  // A text not found gives npos, the largest value. The two comparisons and the check of r1
  // against npos therefore belong together: r3 < r2 < r1 with r1 found means that all three were
  // found, in that order.
  const std::size_t r3 = At(all, "Record number 3"), r2 = At(all, "Record number 2"),
                    r1 = At(all, "Record number 1");
  EXPECT_LT(r3, r2);
  EXPECT_LT(r2, r1);
  EXPECT_NE(r1, std::string::npos) << all;
  // The numbering follows the printed order, not the order in the chain: "(1 of 3)" heads record
  // 3.
  EXPECT_LT(At(all, "(1 of 3)"), At(all, "(3 of 3)"));
  EXPECT_LT(At(all, "(1 of 3)"), r3) << "each section opens with its title line";
  EXPECT_NE(At(two, "word119"), std::string::npos) << "the first record ends the report";
  EXPECT_TRUE(fs::is_empty(qv::os::runtime_dir())) << "the spool file is gone";
}

TEST_F(PrintJobTest, OnlyTheChosenPagesArePrinted) {
  struct Case {
    int from, to;
    std::vector<std::string> pages;  // a text each printed sheet shows
  };
  // 0xFFFF as the last page means up to the end: the first case gives both sheets, the last one
  // only the second.
  const Case cases[] = {{1, 0xFFFF, {"Page 1", "Page 2"}},
                        {2, 2, {"Page 2"}},
                        {1, 1, {"Page 1"}},
                        {2, 0xFFFF, {"Page 2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    from_ = c.from;
    to_ = c.to;
    ZQSystemMessagesReport report("DejaVu Sans", 0xE000, chain_);
    ZQPrintJob job(&report, nullptr);
    ASSERT_EQ(job.Run(), nullptr);
    const std::vector<std::string> pages = Pages();
    ASSERT_EQ(pages.size(), c.pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i)
      EXPECT_NE(At(pages[i], c.pages[i]), std::string::npos) << pages[i];
    // A range that starts at 2 must show the real second page. Page 1 therefore has to be laid out
    // without being printed: the first sheet lacks the opening of record 3 but holds the end of a
    // message.
    if (c.from == 2) {
      EXPECT_EQ(At(pages[0], "Record number 3"), std::string::npos) << "page 1's text";
      EXPECT_NE(At(pages[0], "word119"), std::string::npos) << pages[0];
    }
  }
}

TEST_F(PrintJobTest, APrintThatFailsIsAnErrorChain) {
  fs::create_directories(home_.sub(""));
  struct Case {
    const char* what;
    std::string file;
    const char* reason;
  };
  // The cases fail at different moments: /dev/full can be opened but refuses every write for lack
  // of space, while a path in a missing directory cannot be opened at all.
  const Case cases[] = {
      {"disk full", "/dev/full", "No space left on device"},
      {"no such directory", home_.sub("missing/report.pdf"), "No such file or directory"},
      {"no file", "", "no file was chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pdf_ = c.file;
    ZQSystemMessagesReport report("DejaVu Sans", 0xE000, chain_);
    ZQPrintJob job(&report, nullptr);
    ERRREC* err = job.Run();
    ASSERT_NE(err, nullptr);
    // The code is the same for all the causes; only the description tells them apart, so the
    // reason is looked for in its text.
    EXPECT_EQ(err->code, WAPP_ERR_PRINT_FAILED);
    char text[EH_DESCRIPTION_SIZE] = {};
    EH_GetDescription(err, text);
    EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
    EH_Delete(err);
    // The spool must leave no file behind after a failed print either.
    EXPECT_TRUE(fs::is_empty(qv::os::runtime_dir()));
  }
}

// A section that cannot be written ends the print as a failure: a report
// cut short is never a print done.
TEST_F(PrintJobTest, ASectionThatCannotBeWrittenFailsThePrint) {
  // In the first case the spool is lost only after the third section, when no record is left to
  // write, so the print still succeeds. In the last one section 1 is written and section 2 fails:
  // the count stays at 1 and the print ends with the spool error.
  struct Case {
    const char* what;
    int writable;  // sections written before the spool file is lost
    std::uint32_t code;
    int sections;
  } cases[] = {
      {"every section written: the end of the records", 3, 0, 3},
      {"the first section cannot be written", 0, WAPP_ERR_SPOOL_FILE, 0},
      {"the second section cannot be written", 1, WAPP_ERR_SPOOL_FILE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves a PDF behind, which would spoil the check further down that a failed
    // print has none. Removing a file that is not there is no error.
    fs::remove(pdf_);
    SpoolLosingReport report(chain_, c.writable, home_.sub("read-only"));
    ZQPrintJob job(&report, nullptr);
    ERRREC* err = job.Run();
    EXPECT_EQ(report.SectionsWritten(), c.sections);
    if (c.code == 0) {
      ASSERT_EQ(err, nullptr) << EH_Consume(err);
      EXPECT_EQ(report.Done(), 1);
      std::string all;
      for (const std::string& p : Pages()) all += p;
      EXPECT_NE(At(all, "Record number 1"), std::string::npos) << all;
      continue;
    }
    // Recorded without ending the test, so the remaining cases still run and the null is not
    // dereferenced below.
    if (!err) {
      ADD_FAILURE() << "printed as done";
      continue;
    }
    EXPECT_EQ(err->code, c.code);
    EH_Delete(err);
    EXPECT_EQ(report.Done(), 0) << "the report did not end";
    EXPECT_FALSE(fs::exists(pdf_)) << "no file of a print cut short";
  }
}

TEST_F(PrintJobTest, APrinterThatIsNotThereIsAnError) {
  // Only where the system's print service is reachable can a printer be
  // named at all; elsewhere the printing system offers PDF files only.
  bool service = true;
  ZQPrintJob::SetDialog([&service](QPrinter& printer, ZQPrintInfo&) {
    printer.setOutputFormat(QPrinter::NativeFormat);
    printer.setPrinterName("QV_NO_SUCH_PRINTER");
    // The format is read back because the printer may not accept the native one. The answer then
    // becomes false, which cancels the print before the unknown printer matters.
    service = printer.outputFormat() == QPrinter::NativeFormat;
    return service;
  });
  ZQSystemMessagesReport report("DejaVu Sans", 0xE000, chain_);
  ZQPrintJob job(&report, nullptr);
  ERRREC* err = job.Run();
  // Comes before the assertions: a cancelled print returns null, which would look like a missing
  // error.
  if (!service) GTEST_SKIP() << "no print service on this machine";
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, WAPP_ERR_PRINT_FAILED);
  char text[EH_DESCRIPTION_SIZE] = {};
  EH_GetDescription(err, text);
  EXPECT_NE(std::string(text).find("QV_NO_SUCH_PRINTER"), std::string::npos) << text;
  EH_Delete(err);
  EXPECT_TRUE(fs::is_empty(qv::os::runtime_dir()));
}

TEST_F(PrintJobTest, ACancelledDialogPrintsNothingAndIsNoError) {
  answer_ = false;
  ZQSystemMessagesReport report("DejaVu Sans", 0xE000, chain_);
  ZQPrintJob job(&report, nullptr);
  // Null is also what a finished print returns, so the dialog count and the absent file are what
  // show that the user was asked and nothing was printed.
  EXPECT_EQ(job.Run(), nullptr);
  EXPECT_EQ(dialogs_, 1);
  EXPECT_FALSE(fs::exists(pdf_));
}

TEST_F(PrintJobTest, TheErrorDialogPrintsTheWholeChainWhicheverRecordItShows) {
  EHMGR* manager = EHMGR_New(nullptr, nullptr, nullptr);
  ZQErrorReportDialog d(manager, chain_, 0, 1);
  ASSERT_TRUE(d.Create());
  d.OnNext();
  ASSERT_EQ(d.Index(), 2);
  // The click runs the whole print through the fixture's dialog before it returns, so the PDF can
  // be read right after it.
  QTest::mouseClick(d.ItemAs<QAbstractButton>(ZQ_EHDIALOG_PRINT), Qt::LeftButton, {}, QPoint(4, 4));
  std::string all;
  for (const std::string& p : Pages()) all += p;
  EXPECT_NE(At(all, "Quorvandel"), std::string::npos) << all;
  for (const char* r : {"Record number 3", "Record number 2", "Record number 1"})
    EXPECT_NE(At(all, r), std::string::npos) << r;
  d.done(0);
  EHMGR_Delete(manager);
}

}  // namespace

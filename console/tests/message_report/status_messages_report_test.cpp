// The System Messages listing printed to PDF through the print job and read
// back with pdftotext, over a Status Database written by the error manager:
// the title, the installation's heading, every record the window's filter
// lets through once (each numbered in its chain), in the window's order.
#include "console/status_messages_report.h"

#include <gtest/gtest.h>

#include <QPrinter>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "console/message_list.h"
#include "console/tests/status_fixture.h"
#include "consoledata/status_database.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "guifw/print_job.h"
#include "platform/testing/child_process.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/x_display.h"
#include "services/date_format.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

namespace fs = std::filesystem;

class StatusMessagesReport : public qv::testing::StatusFixture {
 protected:
  void TearDown() override {
    ZQPrintJob::SetDialog(nullptr);
    StatusFixture::TearDown();
  }
  // The listing as the window would print it, as text: one line a string,
  // runs of blanks made one.
  std::vector<std::string> Print(bool ascending, int* chunks = nullptr) {
    const std::string pdf = home_.sub("messages.pdf");
    ZQPrintJob::SetDialog([&](QPrinter& printer, ZQPrintInfo&) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      return true;
    });
    ZQStatusMessagesReport report("DejaVu Sans", 14008, reader_.Database(),
                                  listing_->DetailRecord(), ascending);
    report.SetHeading("Main Site");
    ZQPrintJob job(&report, nullptr);
    EXPECT_EQ(EH_Consume(job.Run()), 0u);
    if (chunks) *chunks = report.Chunks();
    if (const char* keep = std::getenv("QV_REPORT_PDF_DIR"))
      fs::copy_file(pdf, std::string(keep) + "/system_messages.pdf",
                    fs::copy_options::overwrite_existing);
    const std::string tool = qv::testing::find_program("pdftotext");
    EXPECT_FALSE(tool.empty()) << "pdftotext (Debian package poppler-utils) is needed";
    const std::string txt = home_.sub("messages.txt");
    EXPECT_EQ(qv::testing::run_program({tool, "-layout", pdf, txt}), 0);
    std::ifstream in(txt);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      line = std::regex_replace(line, std::regex("[\\s\f]+"), " ");
      line = std::regex_replace(line, std::regex("^ | $"), "");
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  static std::string Text(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

// The sections of a printed listing: "(k of n) CODE" of each, in order.
std::vector<std::string> Sections(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  const std::regex section("^[A-Z]+: \\((\\d+ of \\d+)\\) ([A-Z]+-\\d+).*");
  std::smatch m;
  for (const std::string& l : lines)
    if (std::regex_match(l, m, section)) out.push_back(m[1].str() + " " + m[2].str());
  return out;
}

TEST_F(StatusMessagesReport, PrintsWhatTheWindowListsOnceEachRecordInItsOrder) {
  // Chains from the first cause to the outermost message: in the Status
  // Database the outermost is the primary record (link 0).
  Report("BRASTEL", 17, {0x80001, 0x80002, 0x80003});
  Report("GORLIND", 18, {0x80005});
  Report("BRASTEL", 19, {0x80006, 0x80007});
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Case {
    const char* name;
    bool ascending;
    std::function<void(ZQMessageFilter&)> filter;
    std::vector<std::string> sections;
  } cases[] = {
      {"newest first, every record",
       false,
       {},
       {"2 of 2 DB-6", "1 of 2 DB-7", "1 of 1 DB-5", "3 of 3 DB-1", "2 of 3 DB-2", "1 of 3 DB-3"}},
      {"oldest first, every record",
       true,
       {},
       {"1 of 3 DB-3", "2 of 3 DB-2", "3 of 3 DB-1", "1 of 1 DB-5", "1 of 2 DB-7", "2 of 2 DB-6"}},
      {"one job",
       false,
       [](ZQMessageFilter& f) {
         f.jobOn = true;
         f.job = 17;
       },
       {"3 of 3 DB-1", "2 of 3 DB-2", "1 of 3 DB-3"}},
      {"primary messages only: the primary records themselves",
       false,
       [](ZQMessageFilter& f) { f.primaryOnly = true; },
       {"1 of 2 DB-7", "1 of 1 DB-5", "1 of 3 DB-3"}},
      {"errors only: of a chain, the records that are errors",
       false,
       [](ZQMessageFilter& f) {
         f.severityOn = true;
         f.severity = 4;
       },
       {"2 of 3 DB-2"}},
      {"one application",
       true,
       [](ZQMessageFilter& f) {
         f.applicationOn = true;
         f.application = "GORLIND";
       },
       {"1 of 1 DB-5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listing_->Filter() = ZQMessageFilter{};
    if (c.filter) c.filter(listing_->Filter());
    listing_->ApplyFilter();
    int chunks = 0;
    const std::vector<std::string> lines = Print(c.ascending, &chunks);
    EXPECT_EQ(Sections(lines), c.sections) << Text(lines);
    EXPECT_EQ(chunks, static_cast<int>(c.sections.size()));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Hollowmere 4.0 - System Messages Report");
    EXPECT_EQ(lines[2], "System Messages for Installation");
    EXPECT_EQ(lines[3], "Main Site");
    EXPECT_EQ(lines.back(), "Page 1");
  }
}

TEST_F(StatusMessagesReport, NoRecordPrintsTheHeadingAlone) {
  Report("BRASTEL", 17, {0x80001});
  ASSERT_NO_FATAL_FAILURE(Open());
  listing_->SetJobFilter(99);
  const std::vector<std::string> lines = Print(false);
  EXPECT_TRUE(Sections(lines).empty()) << Text(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "System Messages for Installation"), lines.end());
}

}  // namespace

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
#include "database/db_engine.h"
#include "database/db_key.h"
#include "database/isam/isam.h"
#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/path.h"
#include "guifw/print_job.h"
#include "guifw/report_print.h"
#include "guifw/tests/support/spool_fault.h"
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
    if (chunks) *chunks = report.SectionsWritten();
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

// The listing with what can go wrong under it: the key's steps back
// through the records fail (a read error) from the `failing_step`-th on,
// and the spool file can no longer be emptied once `writable` sections
// were written. 0 of either: nothing fails.
class FailingReport : public ZQStatusMessagesReport {
 public:
  FailingReport(STATUSDB* db, DBSTATUS* record, int failing_step, int writable,
                std::string read_only)
      : ZQStatusMessagesReport("DejaVu Sans", 14008, db, record, false),
        writable_(writable),
        read_only_(std::move(read_only)) {
    steps_ = 0;
    failing_step_ = failing_step;
    engine_ = qv::db_real_engine();
    engine_.findKeyLT = [](int file, const void* key, void* out) -> std::uint32_t {
      if (failing_step_ && ++steps_ >= failing_step_) {
        CT_Errno = CT_SHORT_READ;
        return 0;
      }
      return qv::db_real_engine().findKeyLT(file, key, out);
    };
    qv::db_set_engine(&engine_);
  }
  ~FailingReport() override { qv::db_set_engine(nullptr); }
  bool OpenNextSection() override {
    if (writable_ && SectionsWritten() == writable_)
      qv::testing::MakeSpoolReadOnly(SpoolStream(), read_only_);
    return ZQStatusMessagesReport::OpenNextSection();
  }

 private:
  static inline int steps_ = 0;
  static inline int failing_step_ = 0;
  qv::DbEngine engine_;
  int writable_;
  std::string read_only_;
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

// A listing cut short is a print that failed, never one done: only the
// end of the records ends it as printed.
TEST_F(StatusMessagesReport, AListingCutShortFailsThePrint) {
  Report("BRASTEL", 17, {0x80001, 0x80002, 0x80003});
  Report("GORLIND", 18, {0x80005});
  ASSERT_NO_FATAL_FAILURE(Open());
  struct Case {
    const char* name;
    int failing_step, writable;
    std::uint32_t code;  // the first of the print's chain; 0: printed
    std::uint32_t also;  // another code the chain holds
    int chunks;
  } cases[] = {
      {"the end of the records", 0, 0, 0, 0, 4},
      {"a step back through the records fails after two of them", 2, 0,
       qv::db_ct_code(CT_SHORT_READ), DB_ERR_KEY_FIND, 2},
      {"the spool file cannot be emptied for the third record", 0, 2, WAPP_ERR_SPOOL_FILE, 0, 2},
  };
  const std::string pdf = home_.sub("messages.pdf");
  ZQPrintJob::SetDialog([&](QPrinter& printer, ZQPrintInfo&) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pdf);
    ERRREC* err = nullptr;
    int chunks = 0;
    {
      FailingReport report(reader_.Database(), listing_->DetailRecord(), c.failing_step, c.writable,
                           home_.sub("read-only"));
      report.SetHeading("Main Site");
      ZQPrintJob job(&report, nullptr);
      err = job.Run();
      chunks = report.SectionsWritten();
    }
    EXPECT_EQ(chunks, c.chunks);
    if (c.code == 0) {
      EXPECT_EQ(err, nullptr) << EH_Consume(err);
      EXPECT_TRUE(fs::exists(pdf));
      continue;
    }
    if (!err) {
      ADD_FAILURE() << "printed as done";
      continue;
    }
    EXPECT_EQ(err->code, c.code);
    if (c.also) {
      EXPECT_TRUE(EH_Contains(err, c.also));
    }
    EH_Delete(err);
    EXPECT_FALSE(fs::exists(pdf)) << "no file of a listing cut short";
  }
}

}  // namespace

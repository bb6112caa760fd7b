// The console's reports printed to PDF through the print job and read back
// with pdftotext: each report's title line, labels, headings and the lines
// of a small installation (two devices, three resources, a library with its
// sets, media and sessions, a grandfather-father-son plan), and the
// reports' page counts. With QV_REPORT_PDF_DIR set the PDFs are kept there
// (the pictures of docs/quendar.md are made from them).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "console/console_reports.h"
#include "console/console_summaries.h"
#include "console/tests/test_session.h"
#include "consoledata/console_records.h"
#include "consoledata/media_planner.h"
#include "consoledata/rotation_record.h"
#include "consoledata/tests/rotation_support.h"
#include "database/device_records.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "guifw/print_job.h"
#include "jobnet/console_messages.h"
#include "platform/byte_codec.h"
#include "platform/testing/child_process.h"
#include "platform/testing/x_display.h"
#include "services/date_format.h"

namespace {

using qv::testing::Plan;

// Checks the reports as a reader would see them. A test writes raw records into the database,
// builds a report on inst_, and passes it to Print, which runs the print job into a PDF and turns
// that back into pages of lines. Has then looks for whole lines, and Text supplies the page for a
// failure message. Records must be written before the report is printed, and inst_ needs the
// session made in SetUp.
class Reports : public qv::testing::RotationDb {
 protected:
  void SetUp() override {
    RotationDb::SetUp();
    DATEFMT_DefaultCountry();
    // The current library's name is also the start of the labels the media tests use, such as
    // "LIB:A:1".
    std::strcpy(db_->currentMediaLibrary, "LIB");
    session_ = std::make_unique<qv::testing::TestSession>(db_, home_.sub("inst"));
    inst_.session = session_.get();
    inst_.name = "Head Office";
    // The edition selects the title prefix and the columns of the device report. Tests run with 1
    // unless they change it.
    inst_.edition = 1;
  }
  void TearDown() override {
    // The handler set by Print refers to variables of that call, so it must not be used after it.
    // Each Print sets a fresh one, and the last is removed here.
    ZQPrintJob::SetDialog(nullptr);
    RotationDb::TearDown();
  }
  // Writes one record: make opens it on the given key, edit fills its bytes, and the write is done
  // between lock and unlock. A failed step ends this function but not the test that called it.
  template <typename T, typename New, typename Edit>
  void Write(New make, int key, Edit edit) {
    qv::CdbRecordPtr r(make(db_, key));
    ASSERT_EQ(EH_Consume(DB_Lock(db_)), 0u);
    // The whole buffer is cleared first, so a field that edit leaves alone is zero. The device
    // report shows this as adapter 0 and LUN 0.
    std::memset(r->current->data, 0, r->current->capacity);
    edit(r->current->data);
    ASSERT_EQ(EH_Consume(DBREC_Write(r.get())), 0u);
    ASSERT_EQ(EH_Consume(DB_Unlock(db_)), 0u);
  }
  // Mind the order of the priorities: archive, backup, restore. A priority of 0 is printed as N/A.
  void Device(const char* name, std::uint8_t target, std::uint8_t archive, std::uint8_t backup,
              std::uint8_t restore) {
    Write<DBDEVICE>(DBDEVICE_New, CDB_KEY_DEVICE_NAME, [&](std::uint8_t* d) {
      qv::put_record_text(d, dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
      qv::put_record_text(d, dbdevice::kDescription, dbdevice::kDescriptionSize,
                          "EXABYTE EXB-8505");
      d[dbdevice::kTarget] = target;
      d[dbdevice::kArchivePriority] = archive;
      d[dbdevice::kBackupPriority] = backup;
      d[dbdevice::kRestorePriority] = restore;
      // The second device is the near-line one, cleaned at the end of June.
      if (target == 5) {
        // This flag is what the first edition's report prints as Yes under Nearline; the other
        // device keeps 0 and prints No.
        d[dbdevice::kSetRestrict] = 1;
        // A device without this time shows a dash under Last Cleaned.
        qv::put_le32(d + dbdevice::kLastClean,
                     static_cast<std::uint32_t>(local(2027, 6, 30, 18, 0).time));
      }
    });
  }
  // The id and the sequence are separate: the id is the record's key, and the sequence decides the
  // place in the report.
  void Resource(std::uint16_t id, std::uint16_t seq, const char* name, std::uint32_t size,
                bool volume) {
    Write<DBVOLUME>(DBVOLUME_New, CDB_KEY_VOLUME_ID, [&](std::uint8_t* d) {
      qv::put_le16(d + dbvolume::kId, id);
      qv::put_le16(d + dbvolume::kSequence, seq);
      qv::put_record_text(d, dbvolume::kResourceName, dbvolume::kResourceNameSize, name);
      qv::put_le32(d + dbvolume::kResourceSize, size);
      // Ties the resource to the record Agent writes, whose id is also 1.
      qv::put_le32(d + dbvolume::kTsId, 1);
      d[dbvolume::kIsVolume] = volume ? 1 : 0;
      d[dbvolume::kIsActive] = 1;
    });
  }
  // Writes the one target service record, id 1, that the resources refer to.
  void Agent() {
    Write<DBTS>(DBTS_New, CDB_KEY_TS_ID, [&](std::uint8_t* d) {
      qv::put_le32(d + dbts::kId, 1);
      qv::put_record_text(d, dbts::kTsaName, dbts::kTsaNameSize, "AGENT");
      qv::put_record_text(d, dbts::kTsName, dbts::kTsNameSize, "SERVER1");
    });
  }
  // Prints a report into a PDF and gives its text, one string per page,
  // each line with its runs of blanks made one.
  std::vector<std::vector<std::string>> Print(ZQReport* report, const std::string& name) {
    // Each name gives its own PDF in the test's home directory, so two prints in one test need
    // different names.
    const std::string pdf = home_.sub(name + ".pdf");
    // Takes the place of the print dialog: it directs the printer to a PDF file, and true stands
    // for a user who accepts.
    ZQPrintJob::SetDialog([&](QPrinter& printer, ZQPrintInfo&) {
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      return true;
    });
    ZQPrintJob job(report, nullptr);
    // The job has finished when Run returns, so the PDF can be read straight after.
    EXPECT_EQ(EH_Consume(job.Run()), 0u);
    // The folder must already exist, since copy_file does not make it. A copy from an earlier run
    // is overwritten.
    if (const char* keep = std::getenv("QV_REPORT_PDF_DIR"))
      std::filesystem::copy_file(pdf, std::string(keep) + "/" + name + ".pdf",
                                 std::filesystem::copy_options::overwrite_existing);
    const std::string tool = qv::testing::find_program("pdftotext");
    EXPECT_FALSE(tool.empty()) << "pdftotext (Debian package poppler-utils) is needed";
    // Done for each report printed, so a column that runs past the paper's edge fails even when
    // the test does not look at that column.
    EXPECT_EQ(OffThePage(tool, pdf), "") << name;
    const std::string txt = home_.sub(name + ".txt");
    // With -layout the columns of a table row stay on one text line, which lets the tests compare
    // a row as one string.
    EXPECT_EQ(qv::testing::run_program({tool, "-layout", pdf, txt}), 0);
    std::ifstream in(txt);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    // Starts with one page, so the first lines have somewhere to go before a form feed is seen.
    std::vector<std::vector<std::string>> pages(1);
    std::string line;
    for (char c : all) {
      // pdftotext ends each page with a form feed, so the last one opens a page that stays empty.
      // The loop at the end drops such empty pages, which keeps the page counts true.
      if (c == '\f') {
        pages.emplace_back();
        continue;
      }
      if (c != '\n') {
        line += c;
        continue;
      }
      // The PDF's ligatures as letters.
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"\uFB03", "ffi"},
                                     {"\uFB01", "fi"},
                                     {"\uFB02", "fl"},
                                     {"\uFB00", "ff"}})
        for (std::size_t at; (at = line.find(from)) != std::string::npos;)
          line.replace(at, from.size(), to);
      // Runs of blanks become one before the ends are trimmed, so at most one blank is left at
      // each end. A row like "  TAPE0    0   4" becomes "TAPE0 0 4".
      line = std::regex_replace(line, std::regex("\\s+"), " ");
      line = std::regex_replace(line, std::regex("^ | $"), "");
      // Blank lines are dropped, so the position of a line in its page says nothing about the
      // spacing on paper.
      if (!line.empty()) pages.back().push_back(line);
      line.clear();
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
  }
  // The words of a PDF (their boxes as pdftotext finds them) that do not
  // lie wholly inside their page, one a line with its box.
  std::string OffThePage(const std::string& tool, const std::string& pdf) {
    // With -bbox the tool writes each page's size and each word's box as markup, which the
    // patterns below read.
    const std::string html = home_.sub("words.html");
    EXPECT_EQ(qv::testing::run_program({tool, "-bbox", pdf, html}), 0);
    std::ifstream in(html);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    const std::regex page("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">");
    // Groups 1 to 4 are the box's left, top, right and bottom, and group 5 is the word. A minus
    // sign is allowed so that a word beyond the left or top edge is still matched.
    const std::regex word(
        "<word xMin=\"([0-9.-]+)\" yMin=\"([0-9.-]+)\" xMax=\"([0-9.-]+)\" "
        "yMax=\"([0-9.-]+)\">([^<]*)</word>");
    std::string out;
    double width = 0, height = 0;
    int words = 0;
    // Pages and words are matched by one pattern to keep them in file order; a word is then
    // measured against the page that came before it.
    const std::regex either("<page [^>]*>|<word [^>]*>[^<]*</word>");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), either);
         it != std::sregex_iterator(); ++it) {
      const std::string item = it->str();
      std::smatch m;
      if (std::regex_match(item, m, page)) {
        width = std::stod(m[1]);
        height = std::stod(m[2]);
      } else if (std::regex_match(item, m, word)) {
        ++words;
        const double x0 = std::stod(m[1]), y0 = std::stod(m[2]), x1 = std::stod(m[3]),
                     y1 = std::stod(m[4]);
        // A box that just touches the edge is accepted. On a page 612 wide, a right side of 612
        // passes and 612.5 is reported.
        if (x0 < 0 || y0 < 0 || x1 > width || y1 > height)
          out += m[5].str() + " " + m[1].str() + "," + m[2].str() + "-" + m[3].str() + "," +
                 m[4].str() + "\n";
      }
    }
    // Without this a PDF with no words, or markup the patterns do not match, would give an empty
    // result and look like success.
    EXPECT_GT(words, 0) << pdf;
    return out;
  }
  // The whole line must be equal, after Print has cleaned it, so expected lines are written with
  // single blanks and none at the ends.
  static bool Has(const std::vector<std::string>& page, const std::string& line) {
    return std::find(page.begin(), page.end(), line) != page.end();
  }
  static std::string Text(const std::vector<std::string>& page) {
    std::string out;
    for (const std::string& l : page) out += l + "\n";
    return out;
  }

  std::unique_ptr<qv::testing::TestSession> session_;
  // Holds a plain pointer to the session, which session_ owns.
  qv::console::ReportInstallation inst_;
};

TEST_F(Reports, DeviceSummaryListsEveryDeviceWithItsPriorities) {
  Device("TAPE0", 4, 0, 1, 2);
  Device("TAPE1", 5, 3, 0, 4);
  // Both editions are printed from the same two records, so the differences come from the edition
  // alone.
  for (int edition : {1, 0}) {
    SCOPED_TRACE(edition);
    inst_.edition = edition;
    ZQDeviceSummaryReport report("DejaVu Sans", inst_);
    // The second name keeps the first edition's PDF from replacing the other when they are kept.
    const auto pages = Print(&report, edition ? "device_summary" : "device_summary_first");
    ASSERT_EQ(pages.size(), 1u);
    const auto& p = pages[0];
    EXPECT_TRUE(Has(p, edition ? "Hollowmere 4.0 - Device Summary Report"
                               : "Cindermoor 4.0 - Device Summary Report"))
        << Text(p);
    EXPECT_TRUE(Has(p, "Configured Devices for Installation")) << Text(p);
    EXPECT_TRUE(Has(p, "Head Office")) << Text(p);
    // Every column up to the last cleaned time is on the page (the
    // positions shrink to fit the headings at these fonts).
    if (edition) {
      EXPECT_TRUE(Has(p, "Logical Name Adpt ID LUN Device Name Backup Restore Last Cleaned"))
          << Text(p);
      // Adapter 0, target 4 and LUN 0, then backup 1 and restore 2. The archive priority has no
      // column in this edition.
      EXPECT_TRUE(Has(p, "TAPE0 0 4 0 EXABYTE EXB-8505 1 2 -")) << Text(p);
      EXPECT_TRUE(Has(p, "TAPE1 0 5 0 EXABYTE EXB-8505 N/A 4 06-30-27 06:00pm")) << Text(p);
    } else {
      // The first edition adds the archive priority and the near-line
      // flag (its column names fill the page's width: the first two touch).
      EXPECT_NE(Text(p).find("Adpt ID LUN Device Name Archive Backup Restore Nearline "
                             "Last Cleaned"),
                std::string::npos)
          << Text(p);
      // TAPE0 was written with archive 0, backup 1 and restore 2, so N/A comes first here; TAPE1
      // has backup 0 and shows N/A in the middle.
      EXPECT_TRUE(Has(p, "TAPE0 0 4 0 EXABYTE EXB-8505 N/A 1 2 No -")) << Text(p);
      EXPECT_TRUE(Has(p, "TAPE1 0 5 0 EXABYTE EXB-8505 3 N/A 4 Yes 06-30-27 06:00pm")) << Text(p);
    }
  }
}

TEST_F(Reports, ProtectedResourcesSummaryListsTheResourcesInSequence) {
  Agent();
  // The resources are written in the order 2, 1, 3 and with ids that differ from the sequence, so
  // the sorted report cannot come from the order of writing.
  Resource(20, 2, "DATA:", 0, false);
  Resource(10, 1, "SYS:", 2048, true);
  Resource(30, 3, "MAIL:", 512, true);
  ZQProtectedResourcesReport report("DejaVu Sans", inst_);
  const auto pages = Print(&report, "protected_resources");
  ASSERT_EQ(pages.size(), 1u);
  const auto& p = pages[0];
  EXPECT_TRUE(Has(p, "Hollowmere 4.0 - Protected Resources Summary Report")) << Text(p);
  EXPECT_TRUE(Has(p, "Protected Resources for Installation")) << Text(p);
  std::vector<std::string> lines;
  // A resource's row is known by its sequence number and a blank at the start, which sets it apart
  // from titles and headings.
  for (const std::string& l : p)
    if (l.size() > 2 && (l[0] == '1' || l[0] == '2' || l[0] == '3') && l[1] == ' ')
      lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u) << Text(p);
  EXPECT_EQ(lines[0].substr(0, 2), "1 ");
  EXPECT_NE(lines[0].find("SYS: Yes 2048"), std::string::npos) << lines[0];
  // DATA: was written with size 0 and not as a volume, and its size appears as a dash.
  EXPECT_NE(lines[1].find("DATA: Yes -"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("MAIL: Yes 512"), std::string::npos) << lines[2];
}

TEST_F(Reports, FutureRotationSummaryListsTheRotationsThatFit) {
  CL* list = CL_New(PLANNER_LIST_LIMIT, 10, sizeof(PLANNER_ENTRY));
  for (int i = 0; i < 3; ++i) {
    // Cleared first, so fields other than the label and time are zero.
    PLANNER_ENTRY e{};
    std::snprintf(e.label, sizeof e.label, "LIB:%c", 'A' + i);
    // Entry i falls on day 1 + i: LIB:A on 1 March, LIB:B on the 2nd and LIB:C on the 3rd.
    e.time = local(2027, 3, 1 + i, 18, 0).time;
    ASSERT_EQ(EH_Consume(CL_Append(list, &e)), 0u);
  }
  ZQFutureRotationReport report("DejaVu Sans", inst_, list);
  const auto pages = Print(&report, "future_rotations");
  // The report was given this list, so it is deleted only after printing.
  CL_Delete(list);
  ASSERT_EQ(pages.size(), 1u);
  const auto& p = pages[0];
  EXPECT_TRUE(Has(p, "Hollowmere 4.0 - Future Rotation Summary Report")) << Text(p);
  EXPECT_TRUE(Has(p, "Future Rotations for Installation")) << Text(p);
  EXPECT_TRUE(Has(p, "Date of Rotation Media Set Label")) << Text(p);
  EXPECT_TRUE(Has(p, "Monday March 01, 27 06:00pm LIB:A")) << Text(p);
  EXPECT_TRUE(Has(p, "Wednesday March 03, 27 06:00pm LIB:C")) << Text(p);
}

TEST_F(Reports, ResourceMonitorReportPagesItsResources) {
  std::vector<qv::console::ResourceEntry> resources;
  for (std::uint16_t i = 0; i < 2; ++i) {
    qv::jcm::ResourceState s;
    s.resource = i;
    s.actual = static_cast<std::uint8_t>(40 + i);
    s.prestaged = 7;
    s.lowWater = 60;
    s.highWater = 90;
    s.name = i ? "SRV/DATA:" : "SRV/SYS:";
    std::uint8_t m[JCM_RESOURCE_STATE_SIZE] = {};
    // The state is laid out as the monitor's message first, because the report reads its entries
    // in that form.
    qv::jcm::build_resource_state(m, s);
    qv::console::ResourceEntry e{};
    // Only as many bytes as an entry holds are taken from the message, so an entry must not be
    // larger than the message buffer.
    std::memcpy(e.data(), m, e.size());
    resources.push_back(e);
  }
  ZQResourceMonitorReport report("DejaVu Sans", inst_, &resources);
  const auto pages = Print(&report, "resource_monitor");
  ASSERT_EQ(pages.size(), 1u);
  const auto& p = pages[0];
  // The monitor's report carries the first edition's prefix.
  EXPECT_TRUE(Has(p, "Cindermoor 4.0 - Resource Monitor Report")) << Text(p);
  EXPECT_TRUE(Has(p, "Resource Status for Installation")) << Text(p);
  // The columns are low water 60, high water 90, actual 40 and prestaged 7. The second resource
  // differs only in its name and its actual value of 41.
  EXPECT_TRUE(Has(p, "SRV/SYS: 60 90 40 7")) << Text(p);
  EXPECT_TRUE(Has(p, "SRV/DATA: 60 90 41 7")) << Text(p);
}

TEST_F(Reports, MediaSummaryHasItsLibrariesSetsAndMediaPages) {
  write_plan(Plan{});
  add_set(1, local(2027, 3, 1, 18, 0).time, "LIB:A");
  add_set(2, local(2027, 3, 2, 18, 0).time, "LIB:B");
  add_medium(1, 101, "LIB:A:1");
  add_medium(2, 102, "LIB:B:1");
  // This medium belongs to set 102, but its label does not start with the library's name. It
  // therefore appears on the media page but is left out of the library's count.
  add_medium(3, 102, "OTHER:1");
  ZQMediaSummaryReport report("DejaVu Sans", inst_, false);
  const auto pages = Print(&report, "media_summary");
  // Page 1 the libraries, page 2 the sets, page 3 the media.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(Has(pages[0], "Hollowmere 4.0 - Media Summary Report")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[0], "Libraries")) << Text(pages[0]);
  // The library counts the media whose labels begin with its name.
  bool library = false;
  // Three media exist and two have the library's prefix, hence the 2. Only the start of the row is
  // compared, so the columns after the count are not checked.
  for (const std::string& l : pages[0]) library = library || l.rfind("LIB TOH Yes 2 ", 0) == 0;
  EXPECT_TRUE(library) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[1], "Media Sets")) << Text(pages[1]);
  bool set_a = false, set_b = false;
  for (const std::string& l : pages[1]) {
    set_a = set_a || l.rfind("LIB:A ", 0) == 0;
    set_b = set_b || l.rfind("LIB:B ", 0) == 0;
  }
  EXPECT_TRUE(set_a && set_b) << Text(pages[1]);
  EXPECT_TRUE(Has(pages[2], "Media")) << Text(pages[2]);
  // Each label is looked for at the start of a line, together with its Yes. The total must be
  // exactly 3, so a missing or repeated row fails.
  int media = 0;
  for (const std::string& l : pages[2])
    for (const char* label : {"LIB:A:1 Yes", "LIB:B:1 Yes", "OTHER:1 Yes"})
      if (l.rfind(label, 0) == 0) ++media;
  EXPECT_EQ(media, 3) << Text(pages[2]);
}

TEST_F(Reports, SystemConfigurationHasItsThreePages) {
  // The plan's default values are what the third page prints: Tower of Hanoi, 18:00 and four sets.
  write_plan(Plan{});
  Write<DBSYSTEM>(DBSYSTEM_New, CDB_KEY_TYPED, [](std::uint8_t* d) {
    // These fields are set by their plain offsets in the record: the text at 4 appears as the
    // login name, byte 390 as the limit on backup operations and byte 393 as the limit on jobs.
    qv::put_record_text(d, 4, 257, "backup-operator");
    d[390] = 3;
    d[393] = 5;
  });
  ZQSystemConfigReport report("DejaVu Sans", inst_);
  const auto pages = Print(&report, "system_configuration");
  // The second page is only counted; the checks below read the first and the third.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(Has(pages[0], "Hollowmere 4.0 - System Configuration Report")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[0], "System Configuration for Installation")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[0], "AutoLogin Name: backup-operator")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[0], "Maximum Concurrent Backup Operations: 3")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[0], "Maximum Concurrent Jobs: 5")) << Text(pages[0]);
  EXPECT_TRUE(Has(pages[2], "Tower of Hanoi (TOH)")) << Text(pages[2]);
  EXPECT_TRUE(Has(pages[2], "Rotation Time: 18:00")) << Text(pages[2]);
  EXPECT_TRUE(Has(pages[2], "Number of Media Sets: 4")) << Text(pages[2]);
}

}  // namespace

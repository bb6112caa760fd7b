// Pictures of the shared dialogs as the user sees them, filled with sample
// content, compared with their goldens; docs/gui-dialogs.md shows these
// goldens. A report's first page is drawn into a picture too.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <cstdlib>
#include <ctime>
#include <string>

#include "database/testing/db_testing.h"
#include "foundation/error_record.h"
#include "guifw/autologin_dialog.h"
#include "guifw/installation_dialogs.h"
#include "guifw/print_job.h"
#include "guifw/report.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "services/date_format.h"
#include "services/message_catalog.h"

namespace {

using qv::gui::testing::CompareWithGolden;

// Tries the id as a label and as an edit field, and ItemAs gives null for the kind that does not
// fit. An id that is neither is passed over silently, so a wrong one shows only as a difference in
// the picture.
void Fill(qv::gui::Dialog& d, std::uint16_t id, const char* text) {
  if (auto* l = d.ItemAs<QLabel>(id)) l->setText(text);
  if (auto* e = d.ItemAs<QLineEdit>(id)) e->setText(text);
}

TEST(DialogPictures, InstallationConfiguration) {
  // Without a manager and a connection table there is no database to list from, so the test puts
  // the sample lines in itself.
  ZQInstallationConfigDialog d(nullptr, nullptr);
  ASSERT_TRUE(d.Create());
  auto* list = d.ItemAs<QListWidget>(100);
  list->addItems({"Branch office", "Main site"});
  list->setCurrentRow(1);
  // Written after the row is selected, so this text is the one in the picture even if a change of
  // row sets the label too.
  Fill(d, 101, "\\\\MAINSRV\\SYS\\QUORVANDEL");
  // CompareWithGolden answers with an empty string when the picture matches; any other text is
  // printed by the failed expectation.
  EXPECT_EQ(CompareWithGolden(d, "installation_config"), "");
}

TEST(DialogPictures, NewInstallation) {
  ZQNewInstallationDialog d(nullptr, nullptr);
  ASSERT_TRUE(d.Create());
  Fill(d, 104, "MAINSRV");
  d.ItemAs<QComboBox>(101)->addItem("\\\\MAINSRV\\SYS\\QUORVANDEL");
  Fill(d, 103, "Main site");
  EXPECT_EQ(CompareWithGolden(d, "new_installation"), "");
}

TEST(DialogPictures, InstallationDelete) {
  // This dialog takes its name and location through the constructor, so nothing has to be filled
  // in after Create.
  ZQInstallationDeleteDialog d(ZQ_INSTALLATION_DELETE_QUEUE_TEMPLATE, "Main site",
                               "\\\\MAINSRV\\SYS\\QUORVANDEL");
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(CompareWithGolden(d, "installation_delete"), "");
}

TEST(DialogPictures, DefaultLogin) {
  ZQDefaultLoginDialog d(nullptr, nullptr);
  ASSERT_TRUE(d.Create());
  Fill(d, 200, "BACKUP");
  Fill(d, 201, "SECRET");
  Fill(d, 202, "SECRET");
  EXPECT_EQ(CompareWithGolden(d, "default_login"), "");
}

TEST(DialogPictures, DataBaseLocation) {
  // The plain Dialog class is used on the template, so no code of the location dialog runs and the
  // controls hold just what is added here. The AutoLogin and server chooser pictures work the same
  // way.
  qv::gui::Dialog d(ZQ_DATABASE_LOCATION_TEMPLATE, nullptr);
  ASSERT_TRUE(d.Create());
  d.ItemAs<QComboBox>(100)->addItems({"C$", "SYS"});
  d.ItemAs<QComboBox>(100)->setCurrentIndex(1);
  Fill(d, 101, "\\QUORVANDEL");
  EXPECT_EQ(CompareWithGolden(d, "database_location"), "");
}

TEST(DialogPictures, AutoLoginUser) {
  qv::gui::Dialog d(ZQ_AUTOLOGIN_TEMPLATE, nullptr);
  ASSERT_TRUE(d.Create());
  d.ItemAs<QComboBox>(100)->addItems({"MAINSRV", "CORP"});
  d.ItemAs<QListWidget>(101)->addItems({"alice", "root"});
  d.ItemAs<QListWidget>(101)->setCurrentRow(0);
  EXPECT_EQ(CompareWithGolden(d, "autologin_user"), "");
}

TEST(DialogPictures, ServerChooser) {
  qv::gui::Dialog d(qv::gui::ResourceName("SERVERBROWSE"), nullptr);
  ASSERT_TRUE(d.Create());
  d.ItemAs<QListWidget>(100)->addItems({"BRANCH", "MAINSRV"});
  d.ItemAs<QListWidget>(100)->setCurrentRow(1);
  EXPECT_EQ(CompareWithGolden(d, "server_chooser"), "");
}

// A report of a few lines, for the picture of its first page.
class SampleReport : public ZQTextReport {
 public:
  SampleReport() : ZQTextReport("DejaVu Sans", 14008) {}
  // Writes one section per call and returns false when there is none left. The count goes up
  // before the text is written, so the first call prints "(1 of 2)" with MUM-2301, the second "(2
  // of 2)" with MUM-2302, and the third returns false.
  bool OpenNextSection() override {
    // The count is tested first, so the spool is not rewritten once both sections are out. A
    // failed rewrite ends the report as well and leaves the count as it was.
    if (sections_written_ >= 2 || !RewriteSpool()) return false;
    ++sections_written_;
    std::fprintf(spool_, "\nERROR:          (%d of 2)   MUM-%d       ERROR\n", sections_written_,
                 2300 + sections_written_);
    std::fprintf(spool_, "DESCRIPTION:    The tape in drive TAPE0 could not be read.\n");
    std::fprintf(spool_, "RECOMMENDATION: Clean the drive.\n");
    return true;
  }
};

TEST(DialogPictures, AReportPage) {
  qv::testing::ScopedHome home;
  // The print time below is midnight UTC on 1 January 2026; in a zone west of Greenwich the same
  // value would fall on 31 December and the picture would differ. tzset makes the C library take
  // up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  // The names of the date line's day (1 January 2026, a Thursday).
  RSC* catalog = RSC_New(qv::testing::dir_path(home.sub("catalog")), "4.0a");
  RSC_SetCurrent(catalog);
  // The sizes count the terminating zero: "January" has 7 letters and is stored as 8 bytes,
  // "Thursday" has 8 and is stored as 9.
  RSC_AddFallback(catalog, RSC_TYPE_TEXT, 0x690001, "January", 8);
  RSC_AddFallback(catalog, RSC_TYPE_TEXT, 0x690014, "Thursday", 9);
  DATEFMT_DefaultCountry();
  QImage page(850, 1100, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter painter(&page);
  // The device draws through the painter into the page image, so the painter has to stay active
  // until PrintPage has returned.
  ZQPainterReportDevice device(painter, page.width(), page.height(), false);
  SampleReport report;
  report.SetHeading("Main site");
  report.SetPrintTime(1767225600);
  ZQPrintInfo info;
  // BeginPrinting comes first and gets the same info record that PrintPage reads; the page number
  // and the drawing area are set between the two calls.
  report.BeginPrinting(&device, &info);
  info.current_page = 1;
  info.draw = {0, 0, page.width(), page.height()};
  EXPECT_EQ(EH_Consume(report.PrintPage(&device, &info)), 0u);
  // Ends the drawing before the image is converted into a pixmap.
  painter.end();
  // The comparison works on a widget, so a label of exactly the page's size carries the image.
  QLabel shown;
  shown.setPixmap(QPixmap::fromImage(page));
  shown.resize(page.size());
  EXPECT_EQ(CompareWithGolden(shown, "report_page"), "");
  // The catalog is taken out of use before it is deleted, so the current catalog does not point to
  // freed memory.
  RSC_SetCurrent(nullptr);
  RSC_Delete(catalog);
}

}  // namespace

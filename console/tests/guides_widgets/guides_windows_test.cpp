// The wait box and the text file viewer on the offscreen platform, with the
// built resource module: their behaviour and their golden pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/text_viewer.h"
#include "console/wait_box.h"
#include "guifw/print_job.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"
#include "platform/testing/tgt_peer.h"

namespace {

// Runs the wait box and the text viewer as real widgets and reads back their labels, scroll state,
// pictures and printed pages. The viewer tests share a fixture whose Open() writes a file, opens
// it in a child of the main frame and returns the view; keys are then sent straight to that view.
// Message boxes and the print dialog are answered by functions set for one test and taken away at
// its end, so nothing waits for a user. Golden pictures depend on the fixed window sizes.
std::string LabelText(PleaseWaitDialog& box) {
  auto* label = qobject_cast<QLabel*>(box.Item(100));
  return label ? label->text().toStdString() : "<no label>";
}

TEST(WaitBox, ShowsOnlyTheMessageSetForIt) {
  PleaseWaitDialog box(false);
  ASSERT_TRUE(box.Show(nullptr));
  QApplication::processEvents();
  EXPECT_EQ(box.windowTitle().toStdString(), "Please Wait");
  EXPECT_EQ(LabelText(box), "") << "without a message the text is empty, not the template's";
  // A number is looked up as a string resource, while the other SetMessage calls pass the text
  // itself.
  box.SetMessage(23231);
  EXPECT_EQ(LabelText(box), "Opening Attached Error File");
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(box, "wait_box"), "");
  // Esc leaves it open.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the key at once; the loop run after it gives a close queued by the key the
  // chance to happen before the check.
  QApplication::sendEvent(&box, &esc);
  QApplication::processEvents();
  EXPECT_TRUE(box.isVisible());
  box.Close();
  EXPECT_FALSE(box.isVisible());
  box.SetMessage("after the close");
  // The label can still be read, so Close() hides the box and keeps its items.
  EXPECT_EQ(LabelText(box), "Opening Attached Error File") << "a closed box changes nothing";

  // A message given before the box has a label must be kept and put in when Show() builds it.
  PleaseWaitDialog early(true);
  early.SetMessage("set before it opens");
  ASSERT_TRUE(early.Show(nullptr));
  EXPECT_EQ(LabelText(early), "set before it opens");
  early.Close();
}

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<qv::gui::MainFrame>();
    // Fixed sizes here and in Open() settle how many lines fit and what the golden picture shows.
    frame_->resize(520, 360);
    frame_->show();
    tmpl_ = qv::console::MakeViewerTemplate();
  }
  // Returns null when no window was opened, so tests assert on the result before using it. The
  // data goes in as a string with its own length, and zero bytes are therefore written too.
  ZQViewerView* Open(const std::string& data) {
    std::string path = home_.sub("attached.txt");
    std::ofstream(path, std::ios::binary) << data;
    qv::gui::ChildFrame* child = qv::console::OpenTextViewer(*frame_, *tmpl_, path);
    if (!child) return nullptr;
    child->resize(360, 200);
    QApplication::processEvents();
    auto* view = dynamic_cast<ZQViewerView*>(child->view());
    // repaint() paints at once instead of queueing, so the scroll state and pictures are read
    // after a finished paint.
    view->repaint();
    return view;
  }
  qv::testing::ScopedHome home_;
  std::unique_ptr<qv::gui::MainFrame> frame_;
  std::unique_ptr<qv::gui::DocTemplate> tmpl_;
};

TEST_F(Viewer, AnEmptyFileIsWhiteWithoutBars) {
  ZQViewerView* view = Open("");
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->scroll().vertical_bar());
  EXPECT_FALSE(view->scroll().horizontal_bar());
  QImage picture = view->grab().toImage();
  EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::white));
}

TEST_F(Viewer, ALongFileScrollsByLineAndPage) {
  std::string data;
  for (int i = 1; i <= 60; ++i)
    data +=
        "line " + std::to_string(i) + (i == 3 ? std::string(100, '=') : std::string()) + "\tend\n";
  ZQViewerView* view = Open(data);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->scroll().vertical_bar());
  EXPECT_TRUE(view->scroll().horizontal_bar()) << "line 3 is wider than the window";
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*view, "viewer_top"), "");
  QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(view, &down);
  view->repaint();
  EXPECT_EQ(view->scroll().top_line(), view->scroll().lines_per_page());
  // Read before the key is sent, because the expected top is 60 less the page size in force when
  // End arrives. With 11 lines a page, for example, it would be 49.
  int per_page = view->scroll().lines_per_page();
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
  QApplication::sendEvent(view, &end);
  view->repaint();
  EXPECT_EQ(view->scroll().top_line(), 60 - per_page);
  EXPECT_FALSE(view->scroll().horizontal_bar()) << "the wide line is out of view";
}

TEST_F(Viewer, ABinaryFileShowsItsBytes) {
  // Thirteen bytes: two letters, six bytes that are not text and the five of " text". The length
  // must be given, as the literal has zero bytes in the middle.
  ZQViewerView* view = Open(std::string("PK\x03\x04\x00\x00\xFF\xFE text", 13));
  ASSERT_NE(view, nullptr);
  auto* doc = dynamic_cast<ZQViewerDoc*>(view->document());
  std::string line;
  ASSERT_TRUE(doc->GetLine(0, &line));
  // The escapes are already in the document's line, not added while painting.
  EXPECT_EQ(line, "PK\\x03\\x04\\x00\\x00\\xFF\\xFE text");
}

TEST_F(Viewer, RefusedAndMissingFilesOpenNoWindow) {
  std::vector<std::string> boxes;
  // Stands in for the message box: it keeps the text and answers 1. It refers to the local list,
  // so it must be removed before that list goes out of scope.
  qv::gui::SetMessageBoxResponder([&](const std::string& text, unsigned) {
    boxes.push_back(text);
    return 1;
  });
  EXPECT_EQ(qv::console::OpenTextViewer(*frame_, *tmpl_, home_.sub("missing.txt")), nullptr);
  EXPECT_TRUE(boxes.empty()) << "a missing file opens nothing, without a message";
  // A directory is refused with a message, unlike the missing file before it.
  EXPECT_EQ(qv::console::OpenTextViewer(*frame_, *tmpl_, home_.path()), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("only files can be viewed"), std::string::npos);
  std::string big = home_.sub("big.txt");
  std::ofstream(big) << "x";
  std::filesystem::resize_file(big, qv::console::kViewerMaxFileBytes + 1);
  EXPECT_EQ(qv::console::OpenTextViewer(*frame_, *tmpl_, big), nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find("too large to view"), std::string::npos);
  qv::gui::SetMessageBoxResponder(nullptr);
}

}  // namespace

namespace {

// The viewer's Print through the text file printout into a PDF file, read
// back with pdftotext: a form feed on the third line ends page 1 after two
// lines; tabs go to the columns.
TEST_F(Viewer, PrintsTheFileWithItsFormFeeds) {
  ZQViewerView* view = Open("alpha\tline\nsecond line\n\fthe feed line\nthird line\n");
  ASSERT_NE(view, nullptr);
  std::string pdf = home_.sub("printout.pdf");
  // Takes the place of the print dialog, sends the output to a PDF file and returns true to let
  // the printing go on. It refers to local variables and is taken away right after Print().
  ZQPrintJob::SetDialog([&](QPrinter& printer, ZQPrintInfo&) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    return true;
  });
  view->Print();
  ZQPrintJob::SetDialog(nullptr);
  std::string txt = home_.sub("printout.txt");
  ASSERT_EQ(qv::testing::run({"pdftotext", "-layout", pdf, txt}, home_.sub("pdftotext.log")), 0)
      << "pdftotext (Debian package poppler-utils) is needed";
  std::ifstream in(txt);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> pages;
  std::size_t start = 0;
  // pdftotext ends each page with a form feed, so every feed closes one piece: "p1\fp2\f" gives
  // two pages, with nothing left over to count.
  for (std::size_t ff; (ff = all.find('\f', start)) != std::string::npos; start = ff + 1)
    pages.push_back(all.substr(start, ff - start));
  ASSERT_EQ(pages.size(), 2u) << all;
  EXPECT_NE(pages[0].find("alpha"), std::string::npos) << all;
  EXPECT_NE(pages[0].find("second line"), std::string::npos) << pages[0];
  EXPECT_EQ(pages[0].find("third line"), std::string::npos) << pages[0];
  // Searched in the whole output, since the line must be missing from both pages and not just
  // moved to the second.
  EXPECT_EQ(all.find("the feed line"), std::string::npos)
      << "the line with the feed is not printed";
  EXPECT_NE(pages[1].find("third line"), std::string::npos) << pages[1];
  EXPECT_NE(pages[0].find("attached.txt"), std::string::npos) << "the caption is the title";
  EXPECT_NE(pages[1].find("Page 2"), std::string::npos) << pages[1];
}

}  // namespace

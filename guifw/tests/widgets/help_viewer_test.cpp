// The help viewer over the suite's help file built from the resource
// scripts: the page of each context the Help commands give, the contents
// for a context without a page, one window for every request, and a clear
// message when the help file cannot be read.
#include "guifw/help_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBrowser>

#include <string>
#include <vector>

#include "platform/gui/frame_window.h"
#include "platform/gui/tests/widgets/widget_support.h"
#include "platform/testing/scoped_home.h"

namespace {

TEST(HelpAnchor, TheContextsPageOrTheContents) {
  const std::string text =
      "<a name=\"index\"></a><a name=\"context-17222\"></a><a name=\"context-37020\"></a>";
  struct Case {
    unsigned context;
    const char* anchor;
  };
  for (const Case& c : {Case{0, "index"}, Case{17222, "context-17222"},
                        Case{37020, "context-37020"}, Case{17226, "index"}, Case{1722, "index"}}) {
    EXPECT_EQ(qv::help::HelpAnchor(text, c.context), c.anchor) << c.context;
  }
}

class HelpViewer : public ::testing::Test {
 protected:
  void TearDown() override {
    ZQHelpViewer::Close();
    qv::gui::SetMessageBoxResponder(nullptr);
  }
  // The position the viewer scrolled to for a context.
  int ScrolledTo(unsigned context) {
    EXPECT_TRUE(ZQHelpViewer::Show(nullptr, QV_HELP_FILE, context));
    QApplication::processEvents();
    return ZQHelpViewer::Browser()->verticalScrollBar()->value();
  }
};

TEST_F(HelpViewer, EachContextShowsItsPageOfTheBuiltHelpFile) {
  ASSERT_TRUE(ZQHelpViewer::Show(nullptr, QV_HELP_FILE, 0));
  QTextBrowser* browser = ZQHelpViewer::Browser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->isVisible());
  const std::string text = browser->toPlainText().toStdString();
  // The pages are the resource scripts' menus with their prompts.
  for (const char* expected : {"Resource Manager", "Control Console", "Open Installation",
                               "Quorvandel Support", "Quorvandel Products"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  EXPECT_NE(text.find("Select a Quorvandel Installation"),
            std::string::npos);  // a status-bar prompt
  // The contents at the top; each page further down the longer the file
  // before it, and the same window for every request.
  const int contents = ScrolledTo(0);
  const int tolvane = ScrolledTo(17222);
  const int quendar = ScrolledTo(17226);
  const int products = ScrolledTo(37021);
  EXPECT_GT(tolvane, contents);
  EXPECT_GT(quendar, tolvane);
  EXPECT_GE(products, quendar);
  EXPECT_EQ(ZQHelpViewer::Browser(), browser);
  // A context without a page shows the contents.
  EXPECT_EQ(ScrolledTo(17229), contents);
  ScrolledTo(17222);
  EXPECT_EQ(qv::gui::testing::CompareWithGolden(*browser, "help_viewer_17222"), "");
}

TEST_F(HelpViewer, AHelpFileThatCannotBeReadIsSaidSo) {
  std::vector<std::string> said;
  qv::gui::SetMessageBoxResponder([&](const std::string& text, unsigned) {
    said.push_back(text);
    return 1;
  });
  qv::testing::ScopedHome home;
  const std::string missing = home.sub("ZORWIN.HLP");
  EXPECT_FALSE(ZQHelpViewer::Show(nullptr, missing, 17222));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find(missing), std::string::npos) << said[0];
  EXPECT_EQ(ZQHelpViewer::Browser(), nullptr);
}

}  // namespace

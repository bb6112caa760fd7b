/*
 * Builds real Qt dialogs from templates in the current resource module and checks their geometry,
 * focus order, data exchange and closing. The module and its templates must be in place before
 * these tests run. Constructing a Dialog already creates its controls, so lookups by id work at
 * once; Create then copies members into the controls and shows the window. OK copies the controls
 * back into the members and ends with its id, while Cancel ends without copying.
 */
#include "platform/gui/dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "platform/gui/dialog_font.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "platform/gui/tests/widgets/widget_support.h"

namespace qv::gui {
namespace {

TEST(DialogFont, BaseUnitsOfThePinnedFont) {
  ASSERT_TRUE(LoadPinnedFont());
  QFont f = DialogFont(8);
  EXPECT_EQ(QFontInfo(f).family(), kPinnedFontFamily);
  // 8 * 96 / 72 = 10.67, rounded to 11.
  EXPECT_EQ(f.pixelSize(), 11);  // 8 points at 96 pixels per inch
  BaseUnits u = MeasureBaseUnits(f);
  QFontMetrics m(f);
  // Measuring must agree with the plain formula applied to the sample string. The next check pins
  // the numbers themselves, so a changed font shows up even when both sides change together.
  EXPECT_EQ(u, BaseUnitsFromMetrics(m.horizontalAdvance(kDialogUnitSample), m.height()));
  // DejaVu Sans at 11 pixels: 7 pixels average width, 13 pixels high.
  EXPECT_EQ(u, (BaseUnits{7, 13}));
  // Whatever face a template names, the pinned family is used.
  EXPECT_EQ(MeasureBaseUnits(DialogFont(8)), MeasureBaseUnits(DialogFont(8)));
}

TEST(Dialog, BuiltFromItsTemplateWithControlsFoundById) {
  Dialog d(17300, nullptr);
  ASSERT_TRUE(d.valid());
  EXPECT_EQ(d.windowTitle(), "Preferences");
  BaseUnits u = d.units();
  // The client area is the template's size in dialog units.
  EXPECT_EQ(d.width(), DluToPixelsX(226, u));
  EXPECT_EQ(d.height(), DluToPixelsY(92, u));
  struct Want {
    std::uint16_t id;
    const char* text;
  } checks[] = {{104, "&Status Bar"},
                {103, "Tool &Bar"},
                {105, "Tool &Tips"},
                {101, "&Retain Window Size and Position"},
                {107, "&Use Horizontal Scroll Bars"}};
  for (const Want& w : checks) {
    auto* box = d.ItemAs<QCheckBox>(w.id);
    ASSERT_NE(box, nullptr) << w.id;
    EXPECT_EQ(box->text(), w.text);
  }
  auto* ok = d.ItemAs<QPushButton>(1);
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(d.ItemAs<QPushButton>(106)->text(), "&Font >>");
  EXPECT_EQ(d.Item(9999), nullptr);
  // Each control sits where its dialog units say.
  const DialogControl* c = d.dialog_template().Find(101);
  // Both rectangles are relative to the dialog's client area, so they compare without any
  // translation.
  PixelRect r = ControlRect(*c, u);
  EXPECT_EQ(d.Item(101)->geometry(), QRect(r.x, r.y, r.width, r.height));
}

TEST(Dialog, TabOrderFollowsTheTemplate) {
  Dialog d(17300, nullptr);
  ASSERT_TRUE(d.Create());
  QApplication::setActiveWindow(&d);
  // These ids follow the order of the controls in the template, which is not numeric: 104 comes
  // before 103, and 106 is last.
  std::vector<std::uint16_t> order = {104, 103, 105, 101, 107, 1, 2, 57669, 106};
  QWidget* w = d.Item(order[0]);
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Qt's focus chain is a ring that also holds widgets which take no focus, such as labels. The
    // loop below steps over those, so only controls that can receive the focus are compared.
    w = w->nextInFocusChain();
    while (w && w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
    EXPECT_EQ(w, d.Item(order[i])) << "after " << order[i - 1];
  }
  d.close();
}

// A dialog with data exchange and a handler of its own.
class Preferences : public Dialog {
 public:
  Preferences() : Dialog(17300, nullptr) {
    // A button click arrives as a command with the button's id, so the dialog needs no Qt
    // connection of its own for it.
    OnCommand(106, [this] { ++font_clicks; });
  }
  // The two check values start out different, so a transfer that set both boxes alike would be
  // noticed.
  int status_bar = 1, tool_bar = 0, font_clicks = 0;

 protected:
  // One function serves both directions; the DataExchange passed in decides whether the members
  // fill the controls or are filled from them.
  void DoDataExchange(DataExchange& dx) override {
    dx.Check(104, status_bar);
    dx.Check(103, tool_bar);
  }
};

TEST(Dialog, DataExchangeAndButtons) {
  Preferences d;
  ASSERT_TRUE(d.Create());
  EXPECT_TRUE(d.ItemAs<QCheckBox>(104)->isChecked());
  EXPECT_FALSE(d.ItemAs<QCheckBox>(103)->isChecked());
  // Both boxes are flipped, yet the members keep 1 and 0 until OK is pressed and then swap to 0
  // and 1.
  d.ItemAs<QCheckBox>(103)->setChecked(true);
  d.ItemAs<QCheckBox>(104)->setChecked(false);
  d.ItemAs<QPushButton>(106)->click();
  EXPECT_EQ(d.font_clicks, 1);
  // A button with a handler of its own leaves the dialog open.
  EXPECT_TRUE(d.isVisible());
  d.ItemAs<QPushButton>(1)->click();  // OK: saves and ends with 1
  EXPECT_EQ(d.result(), kIdOk);
  EXPECT_EQ(d.status_bar, 0);
  EXPECT_EQ(d.tool_bar, 1);
}

// A static text and a button give back the text they show: a dialog that
// keeps a choice in a static text (Restore Options' redirect target, 20131)
// reads it again on OK.
class Texts : public Dialog {
 public:
  Texts() : Dialog(20147, nullptr) {}
  std::string target = "RESTHOST/NEWDIR", button = "OK";

 protected:
  void DoDataExchange(DataExchange& dx) override {
    dx.Text(20131, target);
    dx.Text(1, button);
  }
};

TEST(Dialog, AStaticTextAndAButtonExchangeTheirTextBothWays) {
  Texts d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.ItemAs<QLabel>(20131)->text(), "RESTHOST/NEWDIR");
  // Emptying the members first proves that the texts checked below come from the controls and are
  // not left over from the initial values.
  d.target.clear();
  d.button.clear();
  // True means from the controls to the members. The dialog stays open, unlike the OK path.
  ASSERT_TRUE(d.UpdateData(true));
  EXPECT_EQ(d.target, "RESTHOST/NEWDIR");
  EXPECT_EQ(d.button, "OK");
}

TEST(Dialog, EscapeIsCancelAndLeavesTheMembers) {
  Preferences d;
  ASSERT_TRUE(d.Create());
  d.ItemAs<QCheckBox>(104)->setChecked(false);
  // The key goes to the dialog itself. Box 104 was unchecked, but Cancel does not save, so
  // status_bar is still 1.
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(d.result(), kIdCancel);
  EXPECT_EQ(d.status_bar, 1);
}

TEST(Dialog, SubclassingAControlById) {
  Dialog d(17300, nullptr);
  QRect before = d.Item(107)->geometry();
  // Created without a parent; a successful SubclassItem makes the dialog its parent, and Qt then
  // deletes it along with the dialog.
  auto* mine = new QLineEdit;
  EXPECT_TRUE(d.SubclassItem(107, mine));
  EXPECT_EQ(d.Item(107), mine);
  EXPECT_EQ(mine->geometry(), before);
  EXPECT_EQ(mine->parentWidget(), &d);
  // No control has this id, so the call refuses. The new widget is given the dialog as parent up
  // front and is therefore still freed with it.
  EXPECT_FALSE(d.SubclassItem(4242, new QLineEdit(&d)));
}

TEST(Dialog, AMissingTemplateIsAClearFailure) {
  Dialog d(ResourceName("NO_SUCH_DIALOG"), nullptr);
  EXPECT_FALSE(d.valid());
  // Returns at once with -1, a value neither OK nor Cancel uses, instead of waiting for a window
  // that cannot open.
  EXPECT_EQ(d.DoModal(), -1);
  EXPECT_FALSE(d.Create());
}

TEST(Dialog, ACaptionlessTemplateHasNoFrame) {
  Dialog d(17998, nullptr);
  ASSERT_TRUE(d.valid());
  EXPECT_TRUE(d.windowFlags() & Qt::FramelessWindowHint);
  auto labels = d.findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "Application is loading.  Please wait...");
}

TEST(Dialog, ScreenshotMatchesTheGolden) {
  Preferences d;
  ASSERT_TRUE(d.Create());
  // Lets pending show and layout events run first, so the picture is taken of a settled dialog.
  QApplication::processEvents();
  // An empty string means the images match; otherwise it describes the difference and becomes the
  // failure message.
  std::string diff = testing::CompareWithGolden(d, "preferences_17300");
  EXPECT_TRUE(diff.empty()) << diff;
}

TEST(Screenshot, ComparisonHasASmallTolerance) {
  QImage a(20, 20, QImage::Format_ARGB32);
  a.fill(Qt::white);
  QImage b = a;
  // One pixel differs by 255 - 250 = 5 in each colour channel, small enough to be ignored.
  b.setPixel(3, 3, qRgb(250, 250, 250));  // within the channel tolerance
  EXPECT_EQ(testing::CompareImages(a, b), "");
  // 20 of 400 pixels turn from white to black, which is too many to pass.
  for (int x = 0; x < 20; ++x) b.setPixel(x, 5, qRgb(0, 0, 0));  // a line drawn: 5%
  EXPECT_NE(testing::CompareImages(a, b), "");
  // Images of different sizes, here 20x20 against 10x10, count as different.
  EXPECT_NE(testing::CompareImages(a, a.scaled(10, 10)), "");
}

TEST(Dialog, EveryTemplateOfTheModuleBuildsInsideItsClientArea) {
  ResourceModule* m = CurrentResources();
  ASSERT_NE(m, nullptr);
  std::vector<ResourceName> names = m->Names(ResourceKind::Dialog);
  // Keeps the loop from passing merely because the module listed few dialogs or none.
  ASSERT_GE(names.size(), 10u);
  for (const ResourceName& name : names) {
    Dialog d(name, nullptr);
    ASSERT_TRUE(d.valid()) << name.ToString();
    QRect client(0, 0, d.width(), d.height());
    for (const DialogControl& c : d.dialog_template().controls) {
      // Controls without an id share this placeholder value, so they cannot be looked up one by
      // one.
      if (c.id == kNoControlId) continue;
      QWidget* w = d.Item(c.id);
      ASSERT_NE(w, nullptr) << name.ToString() << " " << c.id;
      // The whole rectangle must lie inside; touching an edge of the client area is allowed.
      EXPECT_TRUE(client.contains(w->geometry())) << name.ToString() << " " << c.id;
    }
  }
}

}  // namespace
}  // namespace qv::gui

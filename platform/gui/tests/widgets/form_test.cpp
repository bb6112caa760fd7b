// Dialog-init blocks, owner-drawn button pictures and form views, over a
// small module held in memory.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include "platform/gui/dialog.h"
#include "platform/gui/resource_module.h"

namespace qv::gui {
namespace {

// A one-pixel PNG is all a button picture needs here.
std::vector<std::uint8_t> TinyPng() {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
          0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
          0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
          0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
          0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

// Makes a small module current for the length of one test and puts the former one back afterwards.
// Each test gets a newly built module, so none depends on what another did to it.
class InMemoryModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered before anything can fail, because TearDown runs even when an assertion below
    // stops SetUp.
    saved_ = CurrentResources();
    std::map<ResourceKey, std::vector<std::uint8_t>> e;
    DialogTemplate d;
    d.cx = 200;
    d.cy = 120;
    d.font_size = 8;
    namespace st = style;
    const std::uint32_t v = st::kWsChild | st::kWsVisible | st::kWsTabStop;
    d.controls = {
        DialogControl{"COMBOBOX", "", 23709, v | st::kCbsDropDownList, 0, 5, 5, 80, 60},
        DialogControl{"COMBOBOX", "", 23710, v | st::kCbsDropDownList | st::kCbsSort, 0, 90, 5, 80,
                      60},
        DialogControl{"BUTTON", "CONSQUE", 23935, v | st::kBsOwnerDraw, 0, 5, 30, 48, 48},
        DialogControl{"BUTTON", "NOPAIR", 23936, v | st::kBsOwnerDraw, 0, 60, 30, 48, 48},
        DialogControl{"BUTTON", "Refresh", 300, v, 0, 120, 30, 50, 14},
    };
    // The dialog and its init block carry the same number, which is how the dialog finds the items
    // for its combo boxes.
    e[{ResourceKind::Dialog, 23818}] = EncodeDialog(d);
    DialogInit init;
    for (const char* s : {"ALL", "NOTE", "WARNING"}) init.items.push_back({23709, s});
    // Given out of order and in mixed case. A plain byte comparison would put "Note" and "WARNING"
    // before "all", so the expected "all", "Note", "WARNING" shows that case is ignored.
    for (const char* s : {"WARNING", "all", "Note"}) init.items.push_back({23710, s});
    e[{ResourceKind::DialogInit, 23818}] = EncodeDialogInit(init);
    Picture up;
    up.width = up.height = 1;
    up.png = TinyPng();
    // The name is the caption CONSQUE with a "u" added, in lower case to exercise the case-blind
    // lookup. Nothing is stored for NOPAIR, so that button has no picture to find.
    e[{ResourceKind::Bitmap, ResourceName("consqueu")}] = EncodePicture(up);
    std::string why;
    module_ = ResourceModule::FromBlob(EncodeBlob(e), &why);
    ASSERT_TRUE(module_) << why;
    // The module stays owned by module_; only its address is shared.
    SetCurrentResources(module_.get());
  }
  // Runs before the fixture's members are destroyed, so the shared pointer is moved off module_
  // while that still exists.
  void TearDown() override { SetCurrentResources(saved_); }
  ResourceModule* saved_ = nullptr;
  std::unique_ptr<ResourceModule> module_;
};

TEST_F(InMemoryModule, DialogInitItemsFillTheirBoxesWhenTheDialogOpens) {
  Dialog d(23818, nullptr);
  ASSERT_TRUE(d.valid());
  // The items are there straight after construction, without a call to Create.
  auto* box = d.ItemAs<QComboBox>(23709);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "ALL");
  EXPECT_EQ(box->itemText(2), "WARNING");
}

TEST_F(InMemoryModule, ASortedComboBoxSortsWhatTheTemplateAndTheCodeAdd) {
  Dialog d(23818, nullptr);
  auto* sorted = d.ItemAs<QComboBox>(23710);
  auto* plain = d.ItemAs<QComboBox>(23709);
  ASSERT_TRUE(sorted && plain);
  const auto texts = [](QComboBox* box) {
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
  };
  EXPECT_EQ(texts(sorted), (std::vector<std::string>{"all", "Note", "WARNING"}));
  // The selection is made before anything is added, so every insertion that lands above it moves
  // its index: after "Error" goes in, "Note" is at 2 instead of 1.
  sorted->setCurrentIndex(1);  // "Note"
  struct Case {
    const char* add;
    std::vector<std::string> then;
  } cases[] = {
      {"Error", {"all", "Error", "Note", "WARNING"}},
      {"zone", {"all", "Error", "Note", "WARNING", "zone"}},
      {"ALL", {"all", "ALL", "Error", "Note", "WARNING", "zone"}},  // equal texts in turn
      {"", {"", "all", "ALL", "Error", "Note", "WARNING", "zone"}},
  };
  // The cases build on one another, each expecting the list left by the one before plus its own
  // text, so their order matters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add);
    // addItem asks for the last place, but the box moves the text to its sorted position: "Error"
    // ends up second and the empty text first.
    sorted->addItem(QString::fromUtf8(c.add));
    EXPECT_EQ(texts(sorted), c.then);
    EXPECT_EQ(sorted->currentText(), "Note");  // the selection stays with its item
  }
  // Inserted at a place, or several at once: sorted all the same.
  sorted->insertItem(0, "Mid");
  // "beta" and "Alpha" arrive in the wrong order and with different case, yet "Alpha" must come
  // first.
  sorted->addItems({"beta", "Alpha"});
  EXPECT_EQ(texts(sorted), (std::vector<std::string>{"", "all", "ALL", "Alpha", "beta", "Error",
                                                     "Mid", "Note", "WARNING", "zone"}));
  // A box without the style keeps the order the code gives.
  plain->addItem("ABC");
  // "ABC" would sort between the others, so finding it last shows that this box was left unsorted.
  EXPECT_EQ(texts(plain), (std::vector<std::string>{"ALL", "NOTE", "WARNING", "ABC"}));
}

TEST_F(InMemoryModule, OwnerDrawnButtonsTakeThePictureNamedAfterTheirCaption) {
  Dialog d(23818, nullptr);
  auto* with = d.ItemAs<QPushButton>(23935);
  auto* without = d.ItemAs<QPushButton>(23936);
  ASSERT_TRUE(with && without);
  EXPECT_FALSE(with->icon().isNull());
  // The caption served as the picture's name, so it is not shown beside the picture.
  EXPECT_EQ(with->text(), "");
  // A caption with no pair of that name keeps its text and has no picture.
  EXPECT_TRUE(without->icon().isNull());
  EXPECT_EQ(without->text(), "NOPAIR");
}

TEST_F(InMemoryModule, FormViewsHoldTheTemplatesControls) {
  // A form view is filled from the same template and init block as the dialog and is usable
  // without being shown.
  FormView form(23818);
  ASSERT_TRUE(form.valid());
  EXPECT_EQ(form.ItemAs<QComboBox>(23709)->count(), 3);
  int refreshed = 0;
  std::vector<std::uint16_t> passed_on;
  form.OnCommand(300, [&] { ++refreshed; });
  // Receives the ids of clicked buttons that have no command handler. Button 300 has one and must
  // not appear here, so the list holds 23936 alone.
  form.on_unhandled_click = [&](std::uint16_t id) { passed_on.push_back(id); };
  form.ItemAs<QPushButton>(300)->click();
  form.ItemAs<QPushButton>(23936)->click();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(passed_on, (std::vector<std::uint16_t>{23936}));
  // A missing template leaves an object that can be asked about its state; callers have to check
  // valid() before using its controls.
  FormView missing(ResourceName("NONE"));
  EXPECT_FALSE(missing.valid());
}

}  // namespace
}  // namespace qv::gui

/*
 * The dialog works on its own copies of the settings: OnInitDialog loads them from the profile,
 * the font command changes only the copies, and OnOK reads the check boxes, stores the switches
 * and then applies them to the application. Nothing reaches the profile or the program before
 * OnOK. The profile may be null; the dialog then starts with the switches off and a default font.
 */
#include "guifw/preferences_dialog.h"

#include <QCheckBox>
#include <QFontDialog>
#include <algorithm>
#include <cstdlib>

#include "guifw/timed_dialog.h"
#include "platform/gui/resource_module.h"

namespace {

constexpr std::uint16_t kSaveFrames = 101, kToolBar = 103, kStatusBar = 104, kToolTips = 105,
                        kFont = 106, kScrollBars = 107;
constexpr std::uint32_t kDefaultFontName = 17150;

}  // namespace

ZQPreferencesDialog::ZQPreferencesDialog(ZQAppProfile* profile, std::uint16_t template_id,
                                         QWidget* parent)
    : qv::gui::Dialog(template_id, parent), profile_(profile) {
  choose_font = [](QFont* font, QWidget* owner) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, *font, owner);
    // The font is written back only on acceptance, so a cancelled chooser leaves the caller's font
    // untouched.
    if (ok) *font = chosen;
    return ok;
  };
  OnCommand(kFont, [this] { OnFont(); });
  OnCommand(kToolBar, [this] { OnToolBarClicked(); });
}

bool ZQPreferencesDialog::Checked(std::uint16_t id) const {
  auto* box = ItemAs<QCheckBox>(id);
  // A template without this check box counts as unticked, and OK then stores the switch as off.
  return box && box->isChecked();
}

void ZQPreferencesDialog::SetChecked(std::uint16_t id, bool on) {
  if (auto* box = ItemAs<QCheckBox>(id)) box->setChecked(on);
}

bool ZQPreferencesDialog::OnInitDialog() {
  ZQ_CentreOnParent(*this);
  if (profile_) {
    status_bar_ = profile_->GetStatusBar();
    tool_bar_ = profile_->GetToolBar();
    tool_tips_ = profile_->GetToolTips();
    save_child_frame_ = profile_->GetSaveChildFrame();
    save_frame_ = profile_->GetSaveFrame();
    horz_scroll_bars_ = profile_->GetHorzScrollBars();
    const ZQProfileFont font = profile_->GetFont();
    font_name_ = font.name;
    font_height_ = font.size;
    font_weight_ = font.weight;
  }
  if (font_name_.empty())
    font_name_ = qv::gui::LoadStringResource(kDefaultFontName).value_or("MS Sans Serif");
  if (font_height_ == 0) font_height_ = -16;
  SetChecked(kStatusBar, status_bar_);
  SetChecked(kToolBar, tool_bar_);
  SetChecked(kToolTips, tool_tips_);
  SetChecked(kSaveFrames, save_frame_);
  SetChecked(kScrollBars, horz_scroll_bars_);
  // Brings the tips box in line with the tool bar tick just loaded.
  OnToolBarClicked();
  const bool focus = qv::gui::Dialog::OnInitDialog();
  if (focus) OnInitExtra();
  return focus;
}

void ZQPreferencesDialog::OnToolBarClicked() {
  if (QWidget* tips = Item(kToolTips)) tips->setEnabled(Checked(kToolBar));
}

void ZQPreferencesDialog::OnFont() {
  QFont font(QString::fromStdString(font_name_));
  // The height is held as a negative number, while QFont needs a positive pixel size: -16 becomes
  // 16. A weight of 0 is replaced by 400.
  font.setPixelSize(std::max(1, std::abs(font_height_)));
  font.setWeight(
      static_cast<QFont::Weight>(std::clamp(font_weight_ ? font_weight_ : 400, 100, 900)));
  if (!choose_font || !choose_font(&font, this)) return;
  font_changed_ = 1;
  chosen_ = font;
  // A font set in points has no pixel size, so it is converted at 96 dots per inch with rounding:
  // 11 points give (1056 + 36) / 72 = 15 pixels, kept as -15.
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : (font.pointSize() * 96 + 36) / 72;
  font_height_ = -pixels;
  font_weight_ = font.weight();
  font_name_ = font.family().toStdString();
}

void ZQPreferencesDialog::OnOK() {
  status_bar_ = Checked(kStatusBar);
  tool_bar_ = Checked(kToolBar);
  tool_tips_ = Checked(kToolTips);
  // One check box drives both settings, so OK makes them equal even if the profile held different
  // values.
  save_child_frame_ = save_frame_ = Checked(kSaveFrames);
  horz_scroll_bars_ = Checked(kScrollBars);
  if (profile_) {
    profile_->SetStatusBar(status_bar_);
    profile_->SetToolBar(tool_bar_);
    profile_->SetToolTips(tool_tips_);
    profile_->SetSaveChildFrame(save_child_frame_);
    profile_->SetSaveFrame(save_frame_);
    profile_->SetHorzScrollBars(horz_scroll_bars_);
  }
  OnApplyExtra();
  // The cast gives null without an application as well as for one that takes no preferences; then
  // the switches are stored but nothing is applied, and a changed font is not stored either.
  if (auto* app = dynamic_cast<ZQPreferencesTarget*>(qv::gui::Application::Current())) {
    if (app->HasToolBar()) {
      app->SetToolTips(tool_tips_);
      app->ShowToolBar(tool_bar_);
    }
    if (app->HasStatusBar()) app->ShowStatusBar(status_bar_);
    if (font_changed_) {
      if (profile_) profile_->SetFont({font_name_, font_height_, font_weight_});
      // The font change is announced only if the new font could be made.
      if (app->SetApplicationFont(chosen_)) app->NotifyFontChanged();
    }
    app->NotifyScrollBarsChanged();
    // Comes last, since showing or hiding the bars changes the room left in the frame.
    app->RecalcLayout();
  }
  EndDialog(qv::gui::kIdOk);
}

int ZQWindowProfile::RunPreferences() {
  qv::gui::Application* app = qv::gui::Application::Current();
  ZQPreferencesDialog dialog(this, ZQ_PREFERENCES_TEMPLATE, app ? app->main_frame() : nullptr);
  return dialog.DoModal() == qv::gui::kIdOk ? 1 : 0;
}

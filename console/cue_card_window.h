// The cue card window: a small always-on-top window that shows one page of
// the cue-card tables (cue_card_pages.h) at a time, with Close, Contents and
// Back across its top and the page's items in one column below its title.
// Links open another page (kept in the window's history), command buttons
// post their command to the application's main window, texts do nothing.
// At most one window exists: opening a page while one is open replaces it
// at the same place.
//
// Thread rules: the user-interface thread only.
#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QWidget>
#include <optional>
#include <vector>

#include "console/cue_card_pages.h"

class QPushButton;
class ZQCueCardWindow;

// One item's window: owner-drawn, found by its text id.
class ZQCueCardControl : public QAbstractButton {
 public:
  ZQCueCardControl(const qv::console::CueCardItem& item, ZQCueCardWindow* window);
  const qv::console::CueCardItem& item() const { return item_; }
  // The item's action; a link makes its page the window's next page.
  virtual void Click() {}
  // Places the control below the running rectangle and shows it; returns
  // its rectangle.
  qv::gui::PixelRect Layout(const qv::gui::PixelRect& running);
  virtual bool IsButton() const { return true; }

 protected:
  void paintEvent(class QPaintEvent* event) override;
  virtual void DrawFace(class QPainter& p);
  virtual void DrawGlyph(class QPainter& p, const QRect& inner);
  void DrawLabel(class QPainter& p);
  ZQCueCardWindow* window_;

 private:
  const qv::console::CueCardItem& item_;
};

class ZQCueCardText : public ZQCueCardControl {
 public:
  using ZQCueCardControl::ZQCueCardControl;
  bool IsButton() const override { return false; }
  std::uint16_t GetBitmapId() const { return item().bitmap; }

 protected:
  void paintEvent(class QPaintEvent* event) override;
};

class ZQCueCardLinkButton : public ZQCueCardControl {
 public:
  using ZQCueCardControl::ZQCueCardControl;
  void Click() override;
};

class ZQCueCardCommandButton : public ZQCueCardControl {
 public:
  using ZQCueCardControl::ZQCueCardControl;
  void Click() override;
};

class ZQCueCardWindow : public QWidget {
 public:
  // Opens the window at `page` (the Control Panel's topic), replacing one
  // that is open at its place; else at `saved` (the profile's "Cue Card
  // Pos"); else at the default place. Null when the page is unknown.
  static ZQCueCardWindow* Open(std::uint32_t page, const std::optional<qv::gui::PixelRect>& saved,
                               QWidget* owner);
  // The window open now, or null.
  static ZQCueCardWindow* Current();

  ~ZQCueCardWindow() override;

  const qv::console::CueCardPage* page() const { return history_.current(); }
  const qv::console::CueCardHistory& history() const { return history_; }
  QPushButton* button(int id) const;
  ZQCueCardControl* control(std::uint32_t text_id) const;
  // The command buttons' clicks and the three buttons (2 Close, 6 Back, 7 Contents).
  void OnCommand(int id);
  void SetNextPage(const qv::console::CueCardPage* page) { next_ = page; }
  const QFont& normal_font() const { return normal_; }
  int scale_y(int v) const;

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  ZQCueCardWindow(const qv::console::CueCardPage* page, QWidget* owner);
  void ShowPage(const qv::console::CueCardPage* page);
  void CreateControls();
  void EnableButtons();
  qv::console::CueCardHistory history_;
  const qv::console::CueCardPage* next_ = nullptr;
  QFont normal_, bold_;
  int char_height_ = 13, char_width_ = 6;
  std::vector<ZQCueCardControl*> controls_;
  QPushButton* close_ = nullptr;
  QPushButton* contents_ = nullptr;
  QPushButton* back_ = nullptr;
};

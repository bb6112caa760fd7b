// The floating palettes of the Control Panel: ZQPaletteBar, a small
// top-level tool window that stays above the other windows, never takes the
// focus and cannot be closed by the window system, with a caption strip to
// drag it by and a grid of buttons drawn from one bitmap strip (geometry in
// palette_layout.h); ZQAlertPalette, whose buttons are lit (enabled) while
// their alert is on.
//
// A press on an enabled button holds it; it shows pressed while the cursor
// is over it, and a release over it sends its command to the owner (after
// the main window is restored or shown). A press on a disabled button or
// beside the buttons does nothing. A press on the caption strip drags the
// palette: it moves to the release point (the window system draws no
// rubber frame for a window of another program here, so the palette
// follows only on release). The tip of a button is its command's string,
// shown when the cursor rests on it for 250 ms.
//
// Threads: the user-interface thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/palette_layout.h"
#include "guifw/image_strip.h"

class ZQConsStupidDocument;

class ZQPaletteBar : public QWidget {
 public:
  // Button styles (the bits of the class library's toolbar).
  static constexpr int kDisabled = 1, kPressed = 2;

  ZQPaletteBar();
  ~ZQPaletteBar() override;

  // Hidden, at (x, y), size 0 x 0; commands go to `commands`, status
  // prompts to `prompts` (string id; 57345 the idle prompt).
  bool Create(int x, int y, std::function<void(std::uint16_t)> commands,
              std::function<void(std::uint16_t)> prompts);
  bool LoadBitmap(std::uint16_t id);
  void SetSizes(int button_width, int button_height, int image_width, int image_height,
                int columns);
  void SetButtons(const std::vector<std::uint16_t>& ids, int columns);
  void Resize(int count);

  int ButtonCount() const { return static_cast<int>(ids_.size()); }
  std::uint16_t ButtonId(int index) const { return ids_[static_cast<std::size_t>(index)]; }
  int ButtonStyle(int index) const { return styles_[static_cast<std::size_t>(index)]; }
  bool IsButtonEnabled(int index) const { return !(ButtonStyle(index) & kDisabled); }
  // Stores the style and repaints the button; an equal style changes
  // nothing. Answers whether it changed.
  bool SetButtonStyle(int index, int style);
  QRect ButtonRect(int index) const;
  int HitTest(const QPoint& point) const;
  const ZQPaletteGeometry& Geometry() const { return geometry_; }
  // Hides the tip when the cursor has left the bar.
  void CheckCursorLeft();
  int HeldButton() const { return held_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void CancelPress();
  void ShowTip();

  ZQPaletteGeometry geometry_;
  ZQImageStrip strip_;
  int imageWidth_ = 32, imageHeight_ = 30;
  std::vector<std::uint16_t> ids_;
  std::vector<int> styles_;
  std::function<void(std::uint16_t)> commands_, prompts_;
  bool dragging_ = false;
  QPoint dragOffset_;
  int held_ = -1;
  bool mouseDown_ = false;
  QTimer tipTimer_;
  int tipButton_ = -1;
  QPoint tipPoint_;
};

class ZQAlertPalette : public ZQPaletteBar {
 public:
  // Created at its default place (the main window's lower left corner) or
  // at a saved point; every button disabled, the palette hidden.
  bool CreateDocked(bool hsm, std::function<void(std::uint16_t)> commands,
                    std::function<void(std::uint16_t)> prompts);
  bool CreateAt(bool hsm, int x, int y, std::function<void(std::uint16_t)> commands,
                std::function<void(std::uint16_t)> prompts);
  void SetDocument(ZQConsStupidDocument* document) { document_ = document; }
  bool SetButtonEnabled(int index, bool on);
  // Lights each button as its alert is; repaints when any changed. Every
  // change is written to the trace log ("alert palette: ID on|off").
  void UpdateAlertButtons();
  // The same for a set of flags.
  void UpdateFrom(const ZQAlertFlags& flags);

 private:
  bool Make(bool hsm, int x, int y, std::function<void(std::uint16_t)> commands,
            std::function<void(std::uint16_t)> prompts);
  ZQConsStupidDocument* document_ = nullptr;
};

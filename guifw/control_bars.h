// The control bars of the main frame: a toolbar whose buttons show a small
// yellow tip window with the command's text when the cursor rests on them
// (or, with tips off, the command's prompt in the status line), and a status
// bar whose panes have a sunken border, one of which can show its text on a
// coloured background or turn into a segmented progress gauge.
//
// ZQToolBarBase draws its buttons itself from one bitmap strip of the
// resources (cell i is the image of the i-th button that is not a
// separator); a click on an enabled button sends its command along the
// main frame's route. Button states come from the route's update handlers
// (UpdateButtons, run from the application's idle processing).
//
// ZQTipToolBar's hover logic: a mouse move onto another button hides the
// tip and arms the hover timer (250 ms unless changed) at the cursor point;
// when the timer fires with the cursor still exactly there, the main window
// active and no button held, the tip shows the string resource of the
// button's command. The tip is placed by ZQPlaceTip (bar_layout.h).
//
// ZQStatusBar's panes are given by indicator ids: pane 0 (id 0) is the
// message pane and stretches over the free width; every other id names a
// string resource whose text sets the pane's width (an id without a string
// fails SetIndicators). ZQProgressBar turns one pane into the gauge laid
// out by ZQLayoutProgress/ZQProgressSpans.
//
// Threads: the user-interface thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "guifw/bar_layout.h"

namespace qv::gui {
class MainFrame;
}

class ZQTipToolBar;

class ZQToolBarBase : public QToolBar {
 public:
  explicit ZQToolBarBase(QWidget* parent = nullptr);
  ~ZQToolBarBase() override;

  // The image strip of the buttons; false when the resources have no
  // bitmap of that id.
  bool LoadBitmap(std::uint16_t id);
  void SetSizes(int button_width, int button_height, int image_width, int image_height);
  void SetHeight(int height);
  // Command ids of the buttons; 0 is a separator.
  bool SetButtons(const std::uint16_t* ids, int count);
  void EnablePrompts(bool on) { prompts_enabled_ = on; }
  bool ArePromptsEnabled() const { return prompts_enabled_; }

  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  std::uint16_t ButtonId(int index) const;
  // The button's rectangle in the bar's coordinates.
  QRect ButtonRect(int index) const;
  bool IsButtonEnabled(int index) const;
  // The index of the button (not a separator) under a point of the bar;
  // -1 when none.
  int HitTest(const QPoint& point) const;
  // Asks the main frame's route about every button.
  void UpdateButtons();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  qv::gui::MainFrame* Frame() const;
  // The base's move handling: the hovered button's prompt in the status
  // line while prompts are on and no button is held. True when it ran.
  bool PromptMove(const QPoint& point);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

  int pressed_ = -1;  // the button holding the mouse

 private:
  struct Button {
    std::uint16_t id = 0;
    int image = -1;
    bool enabled = true;
  };
  void Relayout();
  bool prompts_enabled_ = true;
  QImage strip_;
  int button_width_ = 23, button_height_ = 22, image_width_ = 16, image_height_ = 15;
  int height_ = 0;
  std::vector<Button> buttons_;
  std::vector<QRect> rects_;
};

// The tip window: one line of text centred on a pale yellow ground.
class ZQToolTipWnd : public QWidget {
 public:
  explicit ZQToolTipWnd(ZQTipToolBar* owner);
  ~ZQToolTipWnd() override;
  // screen_x: where the tip starts on the screen.
  void Show(int tool_id, const std::string& text, int screen_x);
  void Hide();
  void SetTipFont(const QFont& font);
  int CurrentTool() const { return current_; }
  const std::string& Text() const { return text_; }
  int margin = 5;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQTipToolBar* owner_;
  std::string text_;
  int current_ = 0;
};

class ZQTipToolBar : public ZQToolBarBase {
 public:
  explicit ZQTipToolBar(QWidget* parent = nullptr);
  ~ZQTipToolBar() override;
  // Creates the tip window; tips are enabled once it exists.
  bool Create();
  void EnableTips(bool on) { tips_enabled_ = on; }
  bool AreTipsEnabled() const { return tips_enabled_; }
  void SetHoverDelay(int ms) { hover_delay_ = ms; }
  int GetHoverDelay() const { return hover_delay_; }
  void SetTipMargin(int pixels);
  int GetTipMargin() const;
  int SetTipFont(const QFont& font);
  ZQToolTipWnd* TipWindow() const { return tip_; }
  // The string resource of the command; false when there is none.
  virtual bool GetTipText(std::uint16_t id, std::string* text);
  // Hides the tip when the cursor left the bar or the main window is not
  // active (run from the idle update).
  void IdleUpdate();
  // The hover timer's work (public so that the idle update and tests can
  // reach it).
  void OnHoverTimer();
  bool HoverArmed() const { return hover_.isActive(); }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void HideTip();
  bool MainWindowActive() const;
  ZQToolTipWnd* tip_ = nullptr;
  int current_tool_ = 0;
  int armed_screen_x_ = 0;
  int hover_delay_ = 250;
  QPoint armed_;
  bool left_down_ = false;
  bool tips_enabled_ = false;
  QTimer hover_;
};

// Pane styles.
inline constexpr unsigned SBPS_NORMAL = 0x0000;
inline constexpr unsigned SBPS_NOBORDERS = 0x0100;
inline constexpr unsigned SBPS_POPOUT = 0x0200;
inline constexpr unsigned SBPS_DISABLED = 0x04000000;
inline constexpr unsigned SBPS_STRETCH = 0x08000000;

class ZQStatusBar : public QStatusBar {
 public:
  explicit ZQStatusBar(QWidget* parent = nullptr);
  ~ZQStatusBar() override;

  bool SetIndicators(const std::uint16_t* ids, int count);
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  // The pane of an indicator id; -1 when none.
  int CommandToIndex(std::uint16_t id) const;
  std::uint16_t PaneId(int index) const;
  unsigned PaneStyle(int index) const;
  void SetPaneStyle(int index, unsigned style);
  std::string PaneText(int index) const;
  // The pane's rectangle in the bar's coordinates.
  QRect PaneRect(int index) const;
  // Ends the colouring when the pane is the coloured one.
  bool SetPaneText(int index, const std::string& text, bool update = true);
  // An index outside the panes ends the colouring. Returns 1.
  int SetPaneTextColored(int index, const std::string& text, QColor colour, bool redraw);
  int ColoredPane() const { return colored_; }
  QColor ColoredBackground() const { return colour_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Paints the bar, leaving out pane `skip` (-1: none) and the coloured
  // pane, which PaintColored draws (unless it is `skip`).
  void PaintPanes(QPainter& p, int skip);
  void PaintColored(QPainter& p, int skip);
  void DrawPaneBorder(QPainter& p, int index);
  // The pane rectangle less its border: twice the border width at the
  // sides, once at top and bottom.
  QRect InnerRect(int index) const;
  void RepaintPane(int index, bool redraw);

 private:
  struct Pane {
    std::uint16_t id = 0;
    int width = 0;
    unsigned style = SBPS_NORMAL;
    std::string text;
  };
  std::vector<Pane> panes_;
  std::string colored_text_;
  int colored_ = -1;
  QColor colour_;
};

class ZQProgressBar : public ZQStatusBar {
 public:
  explicit ZQProgressBar(QWidget* parent = nullptr);
  // An index outside the panes ends the gauge. Returns 1.
  int SetProgress(int index, const std::string& label, QColor remaining, QColor done,
                  std::uint16_t count, bool redraw);
  void StepIt(bool redraw);
  void StepBack(bool redraw);
  void Complete(bool redraw);
  void SetPos(int n, bool redraw);
  const ZQProgressState& State() const { return state_; }
  const std::string& Label() const { return label_; }
  // The layout of the gauge as it is drawn (computed when empty).
  ZQProgressLayout Layout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Changed(bool changed, bool redraw);
  std::string label_;
  ZQProgressState state_;
  QColor remaining_, done_;
  bool layout_valid_ = false;
  ZQProgressLayout layout_;
};

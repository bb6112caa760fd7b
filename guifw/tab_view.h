// The tab view: a view that shows one of several page views at a time, under
// a strip of tabs that it draws itself along one side of a notebook frame.
//
// Pages are added with AddTab (a page class, the document, a label with an
// optional "&" mnemonic, the page's border and visibility, the tab's length
// in pixels) before the initial update; the initial update makes page 0 the
// current one. A click on an enabled tab, or the keyboard-menu command with
// the tab's mnemonic letter (OnMnemonicKey, which the owning frame calls
// with every system command), brings its page to the front. Disabled tabs
// are drawn grey and cannot be chosen. Pages get the child ids 0xE901, ...
// in the order added.
//
// Geometry (m margin, T strip thickness, W x H client size):
//   side 0 (top):      page at (m+5, m+T+5), size W-2m-10 x H-2m-T-10;
//   sides 1, 2 (left): page at (m+T+5, m+5), size W-2m-T-10 x H-2m-10;
//   sides 3, 4 (right):page at (m+5, m+5),   size W-2m-T-10 x H-2m-10.
// On top the tabs lie side by side from x = m; on the left (x m..m+T) and
// the right (x W-m-T..W-m) they stack down from y = m (sides 1, 3) or up
// from y = H-m (sides 2, 4). With a side strip the labels lose their
// ampersand (and get it back when the strip returns to the top) and are
// written turned by a quarter turn.
//
// The tab fonts come from the profile ("Tab Font Name", "Tab Font Size",
// "Tab Font Weight") when the application keeps a profile, else "Arial"
// (string 17152), size -13, weight 400; the current tab's label is bold and
// the strip is |size| + 12 pixels deep.
//
// ZQTabViewAsPane is the same view as one pane of a split frame: switching
// pages never touches the frame's active view.
//
// Threads: the user-interface thread only.
#pragma once

#include <QFont>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "guifw/view_frame.h"
#include "platform/gui/frame_window.h"

inline constexpr int ZQ_TAB_FIRST_PAGE_ID = 0xE901;
inline constexpr int ZQ_SC_KEYMENU = 0xF100;

class CTabItem {
 public:
  virtual ~CTabItem() = default;
  int length = 0;
  std::string label;
  qv::gui::View* page = nullptr;
  char mnemonic = 0;
  int enabled = 1;
  int id = 0;             // child id of the page
  bool bordered = false;  // the page has a border
};

class CTabView : public qv::gui::View {
 public:
  CTabView();
  ~CTabView() override;

  // The new page, or null for a null label or a page that cannot be made.
  virtual qv::gui::View* AddTab(const ZQViewClass& page_class, qv::gui::Document* document,
                                const char* label, int with_border, int visible, int length);
  virtual void SetActiveTab(int index);
  virtual qv::gui::View* CreatePage(const ZQViewClass& page_class, qv::gui::Document* document,
                                    QWidget* parent, int with_border, int visible);
  // Called before a page change; the base hands it to OnPageChanging, the
  // name the other programs override.
  virtual void OnTabChanging(qv::gui::View* old_page, qv::gui::View* new_page);
  virtual void OnPageChanging(qv::gui::View* /*old_page*/, qv::gui::View* /*new_page*/) {}
  // The name the other programs know it by.
  qv::gui::View* AddPage(const ZQViewClass& page_class, qv::gui::Document* document,
                         const char* label, int with_border, int visible, int length) {
    return AddTab(page_class, document, label, with_border, visible, length);
  }

  void EnableTab(int index, int enabled);
  void SetRaisedLook(int raised);
  void SetMargin(int margin);
  void SetStripThickness(int thickness);
  void SetPageFrame(int on);
  void SetTabSide(int side);
  // 1 when the system command was a mnemonic of an enabled tab.
  int OnMnemonicKey(unsigned command, long param);

  void OnInitialUpdate() override;
  void OnDraw(qv::gui::DeviceContext& dc) override;

  int GetTabCount() const { return count_; }
  int GetCurrentIndex() const { return current_; }
  qv::gui::View* GetCurrentPage() const { return page_; }
  const CTabItem* GetTab(int index) const;
  int GetStripThickness() const { return thickness_; }
  int GetMargin() const { return margin_; }
  int GetSide() const { return side_; }
  int GetEscapement() const { return escapement_; }
  // The page area for the current client size.
  QRect PageRect() const;
  // The tab's rectangle on the side strip (sides 1-4) or on top.
  QRect TabRect(int index, bool on_side) const;
  void LayoutPages();
  void CreateTabFonts();

 protected:
  // Alt with an enabled tab's letter, typed in the view or a page, chooses
  // the tab (as OnMnemonicKey) before the frame's shortcuts see it.
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void ActivateInFrame(qv::gui::View* view);
  // The first enabled tab with that mnemonic (any case); -1 for none.
  int MnemonicTab(char letter) const;
  // The index of the page being made: its id is 0xE901 plus it.
  int PageSlot() const { return initialised_ ? count_ : current_; }
  // Fonts, layout, tab 0 current and its page shown; false without tabs.
  bool ShowFirstPage();
  void RepaintIfVisible();

  int current_ = -1;
  int count_ = 0;
  int thickness_ = 25;
  std::vector<std::unique_ptr<CTabItem>> tabs_;
  qv::gui::View* page_ = nullptr;
  int raised_ = 1;
  int margin_ = 7;
  int side_ = 0;
  int escapement_ = 0;
  int page_frame_ = 0;
  std::unique_ptr<QFont> normal_, bold_;
  bool initialised_ = false;  // the initial update has run

 private:
  void DrawRaised(QPainter& p);
  void DrawFlat(QPainter& p);
  void DrawLabel(QPainter& p, const CTabItem& tab, const QRect& rect, bool current);
};

class ZQTabViewAsPane : public CTabView {
 public:
  void OnInitialUpdate() override;
  void SetActiveTab(int index) override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

// The resource manager's windows: the MDI main frame ZQResFrame (toolbar,
// three status panes, the About box, closing), one child ZQResFrameWnd per
// open installation with the protected-resource tree on the left and the
// detail panes of the current node on the right, and the About box.
//
// The main frame refuses to close while a channel call is still running;
// while a child is maximized its title shows the installation's name in
// brackets after the program's. Closing with an
// installation current stores its location as the profile's "Initial
// Document", so the next start opens it again.
//
// The child remembers the width of its tree pane (250 pixels until one is
// saved) under the placement key "Child Frame". The right-hand pane holds
// the detail views of the current node; while the program has none of them
// it stays empty.
//
// Threads: the user-interface thread only.
#pragma once

#include <QPointer>
#include <cstdint>

#include "guifw/main_frame.h"
#include "guifw/mdi_child.h"
#include "guifw/multi_view.h"
#include "platform/gui/dialog.h"

class QSplitter;
class ZQResTreeView;

inline constexpr std::uint16_t ID_RES_MAIN_FRAME = 20000;
inline constexpr std::uint16_t ID_RES_ABOUT = 37015;
inline constexpr std::uint16_t ID_RES_ABOUT_DIALOG = 20114;
inline constexpr int ZQRES_TREE_PANE_WIDTH = 250;
inline constexpr const char* ZQRES_CHILD_FRAME_KEY = "Child Frame";

class ZQResFrame : public ZQIPCFrameWnd {
 public:
  ZQResFrame();
  void GetToolBarInfo(int kind, TOOLBARINFO* info) override;
  void GetStatusBarInfo(STATUSBARINFO* info) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class ZQResTabViewBase;

// The right-hand pane: the detail views of the current node, one tab view
// per tree level (resmgr/detail_panes.h).
class ZQResMultiView : public ZQMultiViewAsPane {
 public:
  ZQResMultiView() : ZQMultiViewAsPane(1) {}
  void OnInitialUpdate() override;
  void OnUpdate(qv::gui::View* sender, long hint) override;
  ZQResTabViewBase* TabView(std::int32_t level) const;

 private:
  ZQViewEntry* levels_[5] = {};
};

class ZQResFrameWnd : public ZQPersMDIChildWnd {
 public:
  ZQResFrameWnd(qv::gui::DocTemplate* tmpl, std::unique_ptr<qv::gui::Document> doc,
                qv::gui::View* view);
  // The detail pane leaves the document before the document goes.
  ~ZQResFrameWnd() override;
  ZQResTreeView* GetTreeView() const;
  ZQResMultiView* GetDetailView() const { return detail_; }
  QSplitter* GetSplitter() const { return splitter_; }
  int GetTreePaneWidth() const;

 private:
  // Creates the splitter with the tree and the detail pane.
  bool OnCreateClient();
  QSplitter* splitter_ = nullptr;
  ZQResMultiView* detail_ = nullptr;
  int treeWidth_ = ZQRES_TREE_PANE_WIDTH;
};

class ZQResAboutDialog : public qv::gui::Dialog {
 public:
  explicit ZQResAboutDialog(QWidget* parent);
};

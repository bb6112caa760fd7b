// The right-hand pane of an installation's window: the details of the
// document's current node. ZQResMultiView holds one tab view per tree level
// and shows the one of the current node's level; each tab view holds pages,
// forms on dialog templates of the resource module, that show the node and
// its DBTS or DBVOLUME record and offer the edit dialogs
// (resmgr/list_dialogs.h) through the document.
//
// | level | tab view | tabs | pages (template) |
// |---|---|---|---|
// | 0 installation | ZQResQueueTabView | 20562 | ZQResQueuePage1 (20154) |
// | 1 class | ZQResClassTabView | 20564 | ZQResClassPage1 (20159) |
// | 2 connection manager | ZQResSMDRTabView | 20563 | ZQResSMDRPage1 (20148) |
// | 3 agent | ZQResTSTabView | 20565 | ZQResTSPage1 (20149) |
// | 4 resource | ZQResResTabView | 20566, 20567, 20568 (HSM only) | ZQResResPage1-3 (20150, 20155,
// 20153) |
//
// The panes only show; every change goes through a dialog and the
// document. A page refreshes only for a current node of its own level and
// otherwise keeps what it showed. Missing texts fall back ("N/A", "????").
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/multi_view.h"
#include "guifw/tab_view.h"
#include "platform/gui/dialog.h"

class ZQResDoc;
class ZQResTreeNode;
class ZQResTabViewBase;

class ZQResPageBase : public qv::gui::FormView {
 public:
  ZQResPageBase(std::uint16_t template_id, std::int32_t level);
  void OnInitialUpdate() override;
  void OnUpdate(qv::gui::View* sender, long hint) override;
  // Sets the values of the current node when it has the page's level.
  virtual void Refresh();
  void SetOwner(ZQResTabViewBase* owner) { owner_ = owner; }
  ZQResTabViewBase* GetOwner() const { return owner_; }
  ZQResDoc* Doc() const;
  ZQResTreeNode* GetCurrentNode() const;
  // The text a label shows (tests, screenshots).
  std::string TextOf(std::uint16_t id) const;
  bool CheckOf(std::uint16_t id) const;

 protected:
  // The page's own values of the node (only called for its level).
  virtual void Show(ZQResTreeNode* /*node*/) {}
  void SetText(std::uint16_t id, const std::string& text);
  void SetCheck(std::uint16_t id, bool on);
  void Enable(std::uint16_t id, bool on);

 private:
  std::int32_t level_;
  ZQResTabViewBase* owner_ = nullptr;
};

class ZQResQueuePage1 : public ZQResPageBase {
 public:
  ZQResQueuePage1() : ZQResPageBase(20154, 0) {}

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResClassPage1 : public ZQResPageBase {
 public:
  ZQResClassPage1() : ZQResPageBase(20159, 1) {}

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResSMDRPage1 : public ZQResPageBase {
 public:
  ZQResSMDRPage1() : ZQResPageBase(20148, 2) {}

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResTSPage1 : public ZQResPageBase {
 public:
  ZQResTSPage1();
  // "&Edit Login User...": the agent's login, tested before it is kept.
  void OnEditLoginUser();

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResResPage1 : public ZQResPageBase {
 public:
  ZQResResPage1() : ZQResPageBase(20150, 4) {}

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResResPage2 : public ZQResPageBase {
 public:
  ZQResResPage2();

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResResPage3 : public ZQResPageBase {
 public:
  ZQResResPage3();
  // Refreshed whether shown or not.
  void OnUpdate(qv::gui::View* sender, long hint) override;

 protected:
  void Show(ZQResTreeNode* node) override;
};

class ZQResTabViewBase : public ZQTabViewAsPane {
 public:
  void OnUpdate(qv::gui::View* sender, long hint) override;
  ZQResTreeNode* GetNode() const { return node_; }
  ZQResPageBase* Page(int index) const;

 protected:
  struct PageSpec {
    const char* name;
    std::uint16_t title;
    const char* builtin;
    int length;
    ZQResPageBase* (*make)();
  };
  void AddPages(std::initializer_list<PageSpec> pages);

 private:
  ZQResTreeNode* node_ = nullptr;
};

class ZQResQueueTabView : public ZQResTabViewBase {
 public:
  void OnInitialUpdate() override;
};
class ZQResClassTabView : public ZQResTabViewBase {
 public:
  void OnInitialUpdate() override;
};
class ZQResSMDRTabView : public ZQResTabViewBase {
 public:
  void OnInitialUpdate() override;
};
class ZQResTSTabView : public ZQResTabViewBase {
 public:
  void OnInitialUpdate() override;
};
class ZQResResTabView : public ZQResTabViewBase {
 public:
  void OnInitialUpdate() override;
};

// Registers the five tab views and shows the one of the current node's
// level.
class ZQResDetailViews {
 public:
  // The tab view classes by level, for ZQMultiView::AddView.
  static ZQViewClass ViewClass(std::int32_t level);
};

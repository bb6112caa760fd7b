// The multi view: a view that owns a list of child views and shows exactly
// one of them at a time, filling its client area.
//
// Views are registered by class (AddView, at most 32) and made only when
// first shown, with the child id 0xE900 + their 1-based entry id, the
// owner's document and, except for the very first creation of entry 1
// (whose frame sends it itself), their initial update. A view registered
// without the keep flag is destroyed after it has been hidden, when the
// switch event the multi view posts to itself is handled; shown again before
// that, it survives. ShowView switches without touching the frame's active
// view, ActivateView (and NextView, PrevView) also makes the new view the
// frame's active one. RemoveView forgets an entry and leaves its view window
// as it is.
//
// ZQMultiViewAsPane is the variant for a pane of a split frame: on focus it
// hands the focus to its view without changing the frame's active view, and
// with the erase flag 0 it paints no background at all.
//
// Threads: the user-interface thread only.
#pragma once

#include <QEvent>
#include <cstdint>

#include "foundation/collection.h"
#include "guifw/view_frame.h"
#include "platform/gui/frame_window.h"

inline constexpr int ZQ_MULTIVIEW_FIRST_ID = 0xE900;
// The switch event (the classic WM_USER + 20).
inline constexpr QEvent::Type ZQ_MULTIVIEW_SWITCH = static_cast<QEvent::Type>(QEvent::User + 0x14);

class ZQMultiView;

class ZQViewEntry {
 public:
  qv::gui::View* GetView() const { return view; }

  qv::gui::View* view = nullptr;
  int id = 0;
  ZQMultiView* owner = nullptr;
  ZQViewClass view_class;
  int keep = 0;
  int creations = 0;
  int destroy_pending = 0;
};

class ZQMultiView : public qv::gui::View {
 public:
  static constexpr int kMaxEntries = 32;

  ZQMultiView();
  ~ZQMultiView() override;

  // The new entry; when the collection is full it is returned unregistered
  // (and still owned by the multi view).
  ZQViewEntry* AddView(const ZQViewClass& view_class, int keep);
  int ShowView(ZQViewEntry* entry);
  int ActivateView(ZQViewEntry* entry);
  void NextView();
  void PrevView();
  void RemoveView(ZQViewEntry* entry);
  qv::gui::View* GetCurrentView() const { return current_ ? current_->view : nullptr; }
  ZQViewEntry* GetCurrentEntry() const { return current_; }
  std::uint32_t GetEntryCount() const { return entries_.GetCount(); }
  // Whether the entry is one of this view's registered entries (its index).
  bool IsRegistered(const ZQViewEntry* entry, std::uint32_t* index = nullptr) const;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  qv::gui::View* EnsureView(ZQViewEntry* entry);
  void HideView(ZQViewEntry* entry);
  ZQViewEntry* EntryAt(std::uint32_t index) const;
  bool Switch(ZQViewEntry* entry, bool* switched);

  mutable ZQCollection entries_{kMaxEntries, 8};
  ZQViewEntry* current_ = nullptr;
  std::vector<std::unique_ptr<ZQViewEntry>> unregistered_;
};

class ZQMultiViewAsPane : public ZQMultiView {
 public:
  explicit ZQMultiViewAsPane(int erase = 1);
  void OnDraw(qv::gui::DeviceContext& dc) override;

 protected:
  void focusInEvent(QFocusEvent* event) override;

 private:
  int erase_;
};

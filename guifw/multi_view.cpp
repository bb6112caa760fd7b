/*
 * Entries are registered first and get their views on demand, through EnsureView. Both ways of
 * changing the view run through Switch, which shows the new view, hides the old one and posts an
 * event; the event handler later deletes hidden views that are marked for it. Only the activating
 * route then informs the frame. The entries are owned here through raw pointers in the collection,
 * while the views are Qt children of this widget.
 */
#include "guifw/multi_view.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include "platform/gui/device_context.h"

ZQMultiView::ZQMultiView() { setFocusPolicy(Qt::ClickFocus); }

ZQMultiView::~ZQMultiView() {
  // Taking entries from the end keeps the remaining indexes valid. Only the entries are deleted
  // here; the views go with their Qt parent.
  for (std::uint32_t n = entries_.GetCount(); n > 0; --n) {
    void* element = nullptr;
    if (ERRREC* err = entries_.Remove(n - 1, &element)) {
      EH_Delete(err);
      break;
    }
    delete static_cast<ZQViewEntry*>(element);
  }
}

ZQViewEntry* ZQMultiView::EntryAt(std::uint32_t index) const {
  void* element = nullptr;
  if (ERRREC* err = entries_.Get(index, &element)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<ZQViewEntry*>(element);
}

bool ZQMultiView::IsRegistered(const ZQViewEntry* entry, std::uint32_t* index) const {
  if (!entry) return false;
  for (std::uint32_t i = 0; i < entries_.GetCount(); ++i) {
    if (EntryAt(i) == entry) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

ZQViewEntry* ZQMultiView::AddView(const ZQViewClass& view_class, int keep) {
  auto entry = std::make_unique<ZQViewEntry>();
  entry->id = static_cast<int>(entries_.GetCount()) + 1;
  entry->owner = this;
  entry->view_class = view_class;
  entry->keep = keep;
  // The unique_ptr holds the entry until Append has succeeded; only then is it released to the
  // collection, so neither path leaks it or deletes it twice.
  ZQViewEntry* raw = entry.get();
  if (ERRREC* err = entries_.Append(raw)) {
    EH_Delete(err);
    unregistered_.push_back(std::move(entry));
    return raw;
  }
  entry.release();
  // Only while nothing is current is a view made at once; otherwise the entry waits for its first
  // switch. If no view can be made, current_ stays null and the next AddView tries its own entry.
  if (!current_ && EnsureView(raw)) current_ = raw;
  return raw;
}

qv::gui::View* ZQMultiView::EnsureView(ZQViewEntry* entry) {
  if (!entry->view && entry->view_class.create) {
    qv::gui::View* view = entry->view_class.create();
    if (view) {
      // The view stays hidden while it gets its parent, size and document; it is shown below, once
      // these are set.
      view->hide();
      view->setParent(this);
      view->setObjectName(QString::number(ZQ_MULTIVIEW_FIRST_ID + entry->id));
      view->setGeometry(rect());
      if (document()) view->AttachDocument(document());
      entry->view = view;
      // Entry 1 with creations 0 is skipped; destroyed and shown again it has creations 1 and gets
      // the update, as entry 2 does the first time.
      if (!(entry->id == 1 && entry->creations == 0)) ZQ_SendInitialUpdate(view);
      ++entry->creations;
    }
  }
  if (entry->view) {
    entry->view->show();
    entry->destroy_pending = 0;
  }
  return entry->view;
}

void ZQMultiView::HideView(ZQViewEntry* entry) {
  if (!entry->view) return;
  entry->view->hide();
  // Only a mark: the switch may have been started from a handler of this very view, so it must not
  // be deleted here.
  if (!entry->keep) entry->destroy_pending = 1;
}

bool ZQMultiView::Switch(ZQViewEntry* entry, bool* switched) {
  *switched = false;
  if (!IsRegistered(entry)) return false;
  if (entry == current_) return true;
  EnsureView(entry);
  if (current_) {
    HideView(current_);
    // Qt owns a posted event and delivers it from the event loop, after the current handler has
    // returned.
    QCoreApplication::postEvent(this, new QEvent(ZQ_MULTIVIEW_SWITCH));
  }
  current_ = entry;
  *switched = true;
  return true;
}

int ZQMultiView::ShowView(ZQViewEntry* entry) {
  bool switched = false;
  return Switch(entry, &switched) ? 1 : 0;
}

int ZQMultiView::ActivateView(ZQViewEntry* entry) {
  bool switched = false;
  if (!Switch(entry, &switched)) return 0;
  if (switched && current_->view) {
    if (ZQViewFrame* frame = ZQ_FindParentFrame(this)) frame->SetActiveView(current_->view, true);
  }
  return 1;
}

void ZQMultiView::NextView() {
  std::uint32_t k = 0;
  const std::uint32_t n = entries_.GetCount();
  if (n <= 1 || !IsRegistered(current_, &k)) return;
  // Wraps at the end: with three entries, k = 2 gives 3, which is not below n, so entry 0 follows.
  ActivateView(EntryAt(k + 1 < n ? k + 1 : 0));
}

void ZQMultiView::PrevView() {
  std::uint32_t k = 0;
  const std::uint32_t n = entries_.GetCount();
  if (n <= 1 || !IsRegistered(current_, &k)) return;
  ActivateView(EntryAt(k > 0 ? k - 1 : n - 1));
}

void ZQMultiView::RemoveView(ZQViewEntry* entry) {
  std::uint32_t index = 0;
  if (!IsRegistered(entry, &index)) return;
  void* element = nullptr;
  if (ERRREC* err = entries_.Remove(index, &element)) {
    EH_Delete(err);
    return;
  }
  const bool was_current = entry == current_;
  delete entry;
  if (!was_current) return;
  // Must be cleared before ActivateView, or Switch would pass the deleted entry to HideView.
  current_ = nullptr;
  const std::uint32_t n = entries_.GetCount();
  // Removing index 2 of three leaves n = 2, so entry 0 is chosen; removing index 1 keeps index 1.
  if (n > 0) ActivateView(EntryAt(index < n ? index : 0));
}

bool ZQMultiView::event(QEvent* event) {
  if (event->type() != ZQ_MULTIVIEW_SWITCH) return qv::gui::View::event(event);
  // The event names no entry, so all are scanned. After several quick switches the first event
  // does the work and the later ones find nothing marked.
  for (std::uint32_t i = 0; i < entries_.GetCount(); ++i) {
    ZQViewEntry* entry = EntryAt(i);
    if (entry && entry->destroy_pending && entry->view) {
      delete entry->view;
      entry->view = nullptr;
      entry->destroy_pending = 0;
    }
  }
  return true;
}

void ZQMultiView::resizeEvent(QResizeEvent* event) {
  qv::gui::View::resizeEvent(event);
  // Hidden views are resized too, so that a later switch can show them without setting their size.
  for (std::uint32_t i = 0; i < entries_.GetCount(); ++i) {
    ZQViewEntry* entry = EntryAt(i);
    if (!entry) break;
    if (entry->view) entry->view->resize(event->size());
  }
}

void ZQMultiView::mousePressEvent(QMouseEvent*) {
  if (!current_ || !current_->view) return;
  if (ZQViewFrame* frame = ZQ_FindParentFrame(this)) frame->SetActiveView(current_->view, true);
}

void ZQMultiView::focusInEvent(QFocusEvent* event) {
  qv::gui::View::focusInEvent(event);
  if (!current_ || !current_->view) return;
  current_->view->setFocus();
  if (ZQViewFrame* frame = ZQ_FindParentFrame(this)) frame->SetActiveView(current_->view, true);
}

ZQMultiViewAsPane::ZQMultiViewAsPane(int erase) : erase_(erase) {
  // The attribute tells Qt that the widget paints all its pixels itself, so Qt does not clear the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent, erase_ == 0);
}

void ZQMultiViewAsPane::OnDraw(qv::gui::DeviceContext& dc) {
  if (erase_) dc.painter().fillRect(rect(), palette().color(QPalette::Button));
}

void ZQMultiViewAsPane::focusInEvent(QFocusEvent* event) {
  // Calls the base view's handler and passes over ZQMultiView's, which would change the frame's
  // active view.
  qv::gui::View::focusInEvent(event);
  if (GetCurrentView()) GetCurrentView()->setFocus();
}

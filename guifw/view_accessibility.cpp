/*
 * Exposes tree and tag views to assistive technology through Qt's accessibility interfaces, with
 * the view as a tree or list and each shown line as its child. Qt obtains the view's interface
 * from Factory; child() then creates line interfaces on demand and keeps their ids until the
 * view's interface is destroyed. A line stores only its position and asks the view for fresh facts
 * on each query, so it follows the model without being updated. ZQ_NotifyCurrentLine sends the
 * events that tell listeners about the current line, using the same positions as child numbers.
 */
#include "guifw/view_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <map>
#include <mutex>

#include "guifw/line_facts.h"
#include "guifw/tag_view.h"
#include "guifw/tree_view.h"

namespace {

class LineAccessible;

// The view: a tree or a list of its lines.
class ViewAccessible : public QAccessibleWidget {
 public:
  // The role is settled here from the view's dynamic type, and IsTree later relies on it.
  explicit ViewAccessible(ZQBaseScrollView* view)
      : QAccessibleWidget(view,
                          dynamic_cast<ZQTreeView*>(view) ? QAccessible::Tree : QAccessible::List),
        view_(view) {}
  // The line interfaces hold a plain pointer to this object, so they must be deleted with it.
  ~ViewAccessible() override {
    for (auto& [line, id] : children_) QAccessible::deleteAccessibleInterface(id);
  }

  ZQBaseScrollView* View() const { return view_; }
  bool IsTree() const { return role() == QAccessible::Tree; }

  // Works the facts out anew on each call and caches nothing. A negative line, a destroyed view, a
  // missing model or another kind of view gives default facts.
  ZQLineFacts Facts(int line) const {
    if (line < 0) return {};
    if (auto* tree = dynamic_cast<ZQTreeView*>(view_.data())) {
      ZQTreeListModel* model = tree->GetModel();
      if (!model) return {};
      return ZQ_TreeLineFacts(*model, static_cast<std::uint32_t>(line),
                              [tree](std::int32_t index, std::string* text) {
                                ZQTreeListItem* item = nullptr;
                                std::uint16_t picture = 0;
                                return tree->GetItemInfo(index, &item, text, &picture);
                              });
    }
    if (auto* tags = dynamic_cast<ZQTagView*>(view_.data())) {
      ZQListModel* model = tags->GetModel();
      if (!model) return {};
      return ZQ_ListLineFacts(*model, static_cast<std::uint32_t>(line),
                              [tags](std::int32_t index, std::string* text) {
                                ZQListItem* item = nullptr;
                                std::uint16_t picture = 0;
                                return tags->GetItemInfo(index, &item, text, &picture);
                              });
    }
    return {};
  }

  int childCount() const override { return view_ ? static_cast<int>(view_->GetLineCount()) : 0; }
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  // Tests the lines one by one, so the cost grows with the position of the current line.
  QAccessibleInterface* focusChild() const override {
    for (int line = 0, n = childCount(); line < n; ++line)
      if (Facts(line).current) return child(line);
    return nullptr;
  }

 private:
  // Becomes null when the widget is destroyed, which the methods here check because the interface
  // may still be queried.
  QPointer<ZQBaseScrollView> view_;
  // Keyed by line position, not by item: after an expand or collapse the same interface may
  // describe another item. Mutable because the const child() fills it.
  mutable std::map<int, QAccessible::Id> children_;
};

// One line, known by its position among the shown lines.
class LineAccessible : public QAccessibleInterface {
 public:
  LineAccessible(const ViewAccessible* view, int line) : view_(view), line_(line) {}

  // An interface stays registered after the tree has shrunk; from then on its line is beyond the
  // count and it reports itself invalid.
  bool isValid() const override { return view_->isValid() && line_ < view_->childCount(); }
  // A line has no QObject of its own, which is why child() registers the interface explicitly to
  // get an id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_->window(); }
  QAccessibleInterface* parent() const override { return const_cast<ViewAccessible*>(view_); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return {};
    return QString::fromStdString(view_->Facts(line_).name);
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Spans the full client width in screen coordinates, and is empty for a line that is not on the
  // page. With header 24, line height 20 and row 2, the local top is 64.
  QRect rect() const override {
    const ZQLineFacts facts = view_->Facts(line_);
    ZQBaseScrollView* v = view_->View();
    if (!v || !facts.onPage) return {};
    const QRect local(0, v->GetHeaderHeight() + facts.row * v->GetLineHeight(), v->ClientWidth(),
                      v->GetLineHeight());
    return QRect(v->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override {
    return view_->IsTree() ? QAccessible::TreeItem : QAccessible::ListItem;
  }
  QAccessible::State state() const override {
    const ZQLineFacts facts = view_->Facts(line_);
    QAccessible::State s;
    s.selectable = true;
    s.focusable = true;
    s.selected = facts.current;
    // The current line stays selected without keyboard focus, but counts as focused only while the
    // view has it.
    s.focused = facts.current && view_->View() && view_->View()->hasFocus();
    s.invisible = facts.index < 0;
    s.offscreen = !facts.onPage;
    s.checkable = facts.taggable;
    s.checked = facts.tagged;
    s.checkStateMixed = facts.partlyTagged;
    s.expandable = facts.expandable;
    s.expanded = facts.expanded;
    // A childless line is neither expanded nor collapsed, so the negation alone would not do.
    s.collapsed = facts.expandable && !facts.expanded;
    return s;
  }

 private:
  const ViewAccessible* view_;
  int line_;
};

// Returns the registered interface if this position was asked for before, so a line keeps one
// identity for Qt. The range check comes first, so an old entry beyond the present count is not
// handed out.
QAccessibleInterface* ViewAccessible::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  if (auto found = children_.find(index); found != children_.end())
    return QAccessible::accessibleInterface(found->second);
  auto* line = new LineAccessible(this, index);
  children_[index] = QAccessible::registerAccessibleInterface(line);
  return line;
}

// Finds only lines that child() has already created; any other interface gives -1.
int ViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
  for (const auto& [line, id] : children_)
    if (QAccessible::accessibleInterface(id) == child) return line;
  return -1;
}

// Decides by dynamic type and ignores the class name, so derived views are covered. Null for other
// objects leaves them to Qt's other factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* view = dynamic_cast<ZQBaseScrollView*>(object);
  if (!view || (!dynamic_cast<ZQTreeView*>(view) && !dynamic_cast<ZQTagView*>(view)))
    return nullptr;
  return new ViewAccessible(view);
}

}  // namespace

// Runs from each tree view's constructor; the flag keeps it to a single installation.
void ZQ_InstallViewAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(Factory); });
}

// Does nothing unless accessibility is active, which spares the position lookup on ordinary cursor
// moves. An empty model has no current line to announce.
void ZQ_NotifyCurrentLine(ZQBaseScrollView* view) {
  if (!view || !QAccessible::isActive()) return;
  ZQListModel* model = view->LineModel();
  if (!model || model->GetLineCount() == 0) return;
  const int line = static_cast<int>(model->GetPosition(model->GetCurrentIndex()));
  QAccessibleEvent focus(view, QAccessible::Focus);
  focus.setChild(line);
  QAccessible::updateAccessibility(&focus);
  // These flags name the states that may have changed, not their new values; a listener reads
  // those from the line's state(). Both expanded and collapsed are set because a toggle changes
  // the two together.
  QAccessible::State changed;
  changed.checked = true;
  changed.checkStateMixed = true;
  changed.expanded = true;
  changed.collapsed = true;
  QAccessibleStateChangeEvent state(view, changed);
  state.setChild(line);
  QAccessible::updateAccessibility(&state);
}

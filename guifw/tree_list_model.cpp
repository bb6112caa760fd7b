/*
 * Keeps a tree inside a flat list. Items refer to one another by index, with -1 for none: parent,
 * next sibling, and the previous and next item in depth-first order; item 0 is the root. Inserting
 * maintains these links, while Expand and Collapse change the collapsed flags, and visibleCount_
 * has to move with both. Items below a collapsed one are kept collapsed as well, which lets
 * IsVisible look at the parent alone. The walks are bounded by the item count, so damaged links
 * cannot hang them.
 */
#include "guifw/tree_list_model.h"

#include <vector>

ERRREC* ZQTreeVisitor::Invoke(ZQTreeListModel* model, ZQTreeListItem* item, int* stop) {
  return Visit(model, item, stop);
}

// Leaves the stop flag alone and reports no error, so a walk with this default runs to its end.
ERRREC* ZQTreeVisitor::Visit(ZQTreeListModel*, ZQTreeListItem*, int*) { return nullptr; }

ZQTreeListModel::ZQTreeListModel(ZQ_ITEM_COMPARE comparator) { SetComparator(comparator); }

ZQTreeListModel::~ZQTreeListModel() {
  if (ItemCount() > 0) ZQTreeListModel::RemoveAll();
  visibleCount_ = 0;
}

ERRREC* ZQTreeListModel::GetItemRaw(std::int32_t index, ZQTreeListItem** item) {
  ZQListItem* raw = nullptr;
  ERRREC* err = FetchRaw(index, &raw);
  *item = static_cast<ZQTreeListItem*>(raw);
  return err;
}

// Turns an unreadable index into null and drops the error, for walks that treat it as the end. -1
// is answered first because it is the ordinary end mark.
ZQTreeListItem* ZQTreeListModel::Raw(std::int32_t index) {
  if (index == -1) return nullptr;
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = GetItemRaw(index, &item)) EH_Delete(err);
  return item;
}

std::uint32_t ZQTreeListModel::GetLineCount() { return static_cast<std::uint32_t>(visibleCount_); }

// Walks the shown items from the root until it meets index or the cursor, whichever comes first. A
// hidden index is not met, so the answer for it is false.
bool ZQTreeListModel::IsBeforeCurrent(std::int32_t index) {
  if (current_ == -1 || index == -1 || index == current_) return false;
  std::int32_t x = 0;
  while (x != -1 && x != index && x != current_) x = GetNext(x);
  return x == index;
}

std::int32_t ZQTreeListModel::GetLastIndex() {
  const std::int32_t first = GetFirstIndex();
  const std::int32_t last = GetLastInSubtree(first);
  // GetLastInSubtree gives -1 for an item without children, so a lone root is its own last item.
  return last == -1 ? first : last;
}

std::int32_t ZQTreeListModel::GetRawNext(std::int32_t index) {
  const ZQTreeListItem* item = Raw(index);
  return item ? item->GetNextInOrder() : -1;
}

std::int32_t ZQTreeListModel::GetRawPrev(std::int32_t index) {
  const ZQTreeListItem* item = Raw(index);
  return item ? item->GetPrevInOrder() : -1;
}

// Finds the first item beyond a subtree: the next sibling of the item, or of its nearest ancestor
// that has one. If VOL1 is the last child of SERVER1 and SERVER2 follows SERVER1, the answer for
// VOL1 is SERVER2. For the root it is -1.
std::int32_t ZQTreeListModel::GetAfterSubtree(const ZQTreeListItem* item) {
  // Bounded by the item count: links are ours, but a walk never loops.
  for (std::uint32_t guard = 0; item && guard <= ItemCount(); ++guard) {
    if (item->HasNextSibling()) return item->GetNextSibling();
    item = Raw(item->GetParent());
  }
  return -1;
}

std::int32_t ZQTreeListModel::GetNext(std::int32_t index) {
  std::int32_t x = index;
  for (std::uint32_t guard = 0; x != -1 && guard <= ItemCount(); ++guard) {
    const ZQTreeListItem* item = Raw(x);
    if (!item) return -1;
    // A collapsed item hides its whole subtree, so the walk steps over it. The loop then goes on
    // past items that IsItemShown rejects.
    x = item->IsCollapsed() ? GetAfterSubtree(item) : item->GetNextInOrder();
    if (x == -1) return -1;
    if (IsItemShown(x)) return x;
  }
  return -1;
}

std::int32_t ZQTreeListModel::GetPrev(std::int32_t index) {
  std::int32_t x = index;
  for (std::uint32_t guard = 0; x != -1 && guard <= ItemCount(); ++guard) {
    const ZQTreeListItem* item = Raw(x);
    if (!item) return -1;
    std::int32_t p = item->GetPrevInOrder();
    if (p == -1) return -1;
    // The visible item that stands for the predecessor: the predecessor
    // itself, or the collapsed visible item whose subtree hides it.
    std::int32_t result = p;
    // Climbs while the items are collapsed and remembers the highest one. Going back from SERVER2
    // with SERVER1 closed, the predecessor VOL1 leads up to SERVER1; the open root ends the climb,
    // and SERVER1 is the result.
    for (std::uint32_t up = 0; p != -1 && up <= ItemCount(); ++up) {
      const ZQTreeListItem* at = Raw(p);
      if (!at || !at->IsCollapsed()) break;
      result = p;
      p = at->GetParent();
    }
    if (IsItemShown(result)) return result;
    x = result;
  }
  return -1;
}

void ZQTreeListModel::RemoveAll() {
  ZQListModel::RemoveAll();
  visibleCount_ = 0;
}

// Looks one level up only, which is enough as long as everything below a collapsed item is
// collapsed too.
bool ZQTreeListModel::IsVisible(const ZQTreeListItem* item) {
  if (item->GetIndex() == 0 && item->GetParent() == -1) return true;
  const ZQTreeListItem* parent = Raw(item->GetParent());
  return parent && !parent->IsCollapsed();
}

// No link to the first child is stored. It directly follows its parent in the order, so a
// successor with another parent means there are no children.
std::int32_t ZQTreeListModel::FirstChild(const ZQTreeListItem* item) {
  const std::int32_t next = item->GetNextInOrder();
  const ZQTreeListItem* n = Raw(next);
  return n && n->GetParent() == item->GetIndex() ? next : -1;
}

// The root is reported as childless even when it has children; FirstChild makes no such exception.
bool ZQTreeListModel::HasChildren(ZQTreeListItem* item) {
  if (item->GetIndex() == 0) return false;
  return FirstChild(item) != -1;
}

// Goes to the first child, on to its last sibling, and repeats from there until an item has no
// children. Returns -1, not the item itself, when there is nothing below the start.
std::int32_t ZQTreeListModel::GetLastInSubtree(std::int32_t index) {
  const ZQTreeListItem* item = Raw(index);
  if (!item || FirstChild(item) == -1) return -1;
  std::int32_t x = index;
  for (std::uint32_t guard = 0; guard <= ItemCount(); ++guard) {
    const ZQTreeListItem* at = Raw(x);
    const std::int32_t child = at ? FirstChild(at) : -1;
    if (child == -1) return x;
    x = child;
    for (const ZQTreeListItem* c = Raw(x); c && c->HasNextSibling(); c = Raw(x)) {
      x = c->GetNextSibling();
    }
  }
  return x;
}

ERRREC* ZQTreeListModel::InsertChild(ZQTreeListItem* item, std::int32_t parent,
                                     std::int32_t* index) {
  const auto n = static_cast<std::int32_t>(ItemCount());
  // The index is the position the item is about to take in the list, so it must be set from the
  // count before AppendItem.
  item->SetIndex(n);
  // The first item becomes the root, whatever parent was passed.
  item->SetParent(n == 0 ? -1 : parent);
  if (ERRREC* err = AppendItem(item)) return err;
  if (index) *index = n;
  if (n == 0) {
    item->SetNextInOrder(-1);
    item->SetPrevInOrder(-1);
    item->SetNextSibling(-1);
    visibleCount_ = 1;
    return CursorHome();
  }
  // With no parent the item is stored but not linked, so the walks do not reach it and it is not
  // counted as visible.
  if (parent == -1) return nullptr;
  return LinkChild(item, n, parent);
}

ERRREC* ZQTreeListModel::LinkChild(ZQTreeListItem* item, std::int32_t n, std::int32_t parent) {
  ZQTreeListItem* p = nullptr;
  if (ERRREC* err = GetItemRaw(parent, &p)) return err;
  // An open parent other than the root is closed first. The new child then starts hidden and the
  // count needs no change for it; only a child of the open root adds one below.
  if (parent != 0 && !p->IsCollapsed()) {
    if (ERRREC* err = Collapse(parent)) return err;
  }
  item->SetCollapsed(true);
  if (!p->IsCollapsed()) ++visibleCount_;

  // The parent is the last item of the tree.
  if (p->GetNextInOrder() == -1) {
    p->SetNextInOrder(n);
    item->SetPrevInOrder(parent);
    return nullptr;
  }
  ZQTreeListItem* next = nullptr;
  if (ERRREC* err = GetItemRaw(p->GetNextInOrder(), &next)) return err;
  // No children yet: between the parent and its old successor.
  if (next->GetParent() != parent) {
    item->SetPrevInOrder(parent);
    item->SetNextInOrder(p->GetNextInOrder());
    p->SetNextInOrder(n);
    next->SetPrevInOrder(n);
    return nullptr;
  }
  const ZQ_ITEM_COMPARE compare = GetComparator();
  ZQTreeListItem* previous_sibling = nullptr;
  std::int32_t c_index = p->GetNextInOrder();
  for (std::uint32_t guard = 0; guard <= ItemCount(); ++guard) {
    ZQTreeListItem* c = nullptr;
    if (ERRREC* err = GetItemRaw(c_index, &c)) return err;
    const ZQListItem* a = item;
    const ZQListItem* b = c;
    // A result of exactly 1 puts the new item before c. Equal items give another result, so a
    // duplicate lands after the ones already there, and without a comparator the item goes last.
    if (compare && compare(&a, &b) == 1) {
      // Before c.
      const std::int32_t before = c->GetPrevInOrder();
      item->SetPrevInOrder(before);
      item->SetNextInOrder(c_index);
      item->SetNextSibling(c_index);
      c->SetPrevInOrder(n);
      if (previous_sibling) previous_sibling->SetNextSibling(n);
      // This is the parent when c was the first child, otherwise the last item in the previous
      // sibling's subtree, so it can differ from previous_sibling.
      ZQTreeListItem* prior = nullptr;
      if (ERRREC* err = GetItemRaw(before, &prior)) return err;
      prior->SetNextInOrder(n);
      return nullptr;
    }
    if (!c->HasNextSibling()) {
      // After the last child's whole subtree.
      const std::int32_t last_in = GetLastInSubtree(c_index);
      // A last child without children is itself the end of its subtree.
      const std::int32_t l_index = last_in == -1 ? c_index : last_in;
      ZQTreeListItem* l = nullptr;
      if (ERRREC* err = GetItemRaw(l_index, &l)) return err;
      c->SetNextSibling(n);
      item->SetPrevInOrder(l_index);
      item->SetNextInOrder(l->GetNextInOrder());
      l->SetNextInOrder(n);
      if (item->GetNextInOrder() != -1) {
        ZQTreeListItem* after = nullptr;
        if (ERRREC* err = GetItemRaw(item->GetNextInOrder(), &after)) return err;
        after->SetPrevInOrder(n);
      }
      return nullptr;
    }
    previous_sibling = c;
    c_index = c->GetNextSibling();
  }
  return nullptr;
}

// Adds an item at the very end of the tree without searching or comparing. The caller must add
// items in their final depth-first order and pass the parent's last child, null for a first child,
// and the last item of the whole tree.
ERRREC* ZQTreeListModel::AppendInOrder(ZQTreeListItem* item, ZQTreeListItem* parent,
                                       ZQTreeListItem* last_child, ZQTreeListItem* last_in_order,
                                       bool collapsed, std::int32_t* index) {
  const auto n = static_cast<std::int32_t>(ItemCount());
  if (n == 0 || !parent || !last_in_order) return InsertChild(item, -1, index);
  item->SetIndex(n);
  item->SetParent(parent->GetIndex());
  if (ERRREC* err = AppendItem(item)) return err;
  if (index) *index = n;
  item->SetPrevInOrder(last_in_order->GetIndex());
  item->SetNextInOrder(-1);
  item->SetNextSibling(-1);
  last_in_order->SetNextInOrder(n);
  if (last_child) last_child->SetNextSibling(n);
  const bool root_parent = parent->GetIndex() == 0 && parent->GetParent() == -1;
  // A child under a closed parent is closed too, which keeps the rule IsVisible depends on. The
  // root counts as open here whatever its flag says.
  item->SetCollapsed(collapsed || (!root_parent && parent->IsCollapsed()));
  if (!parent->IsCollapsed() || root_parent) ++visibleCount_;
  return nullptr;
}

ERRREC* ZQTreeListModel::Expand(std::int32_t index, bool whole) {
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = GetItemRaw(index, &item)) return err;
  // The root is normally open already, so opening the whole tree from it needs its own condition
  // to reach the closed items below.
  if (item->IsCollapsed() || (whole && index == 0)) {
    const std::int32_t end = GetAfterSubtree(item);
    // What was visible before any flag changes.
    std::vector<ZQTreeListItem*> walked;
    // IsVisible reads the parent's flag. If it were asked while flags are being cleared, children
    // of an item just opened would look visible already and be left out of the count.
    std::vector<bool> was_visible;
    for (std::int32_t x = item->GetNextInOrder(); x != -1 && x != end;) {
      ZQTreeListItem* c = nullptr;
      if (ERRREC* err = GetItemRaw(x, &c)) return err;
      walked.push_back(c);
      was_visible.push_back(IsVisible(c));
      x = c->GetNextInOrder();
      if (walked.size() > ItemCount()) break;
    }
    for (std::size_t i = 0; i < walked.size(); ++i) {
      ZQTreeListItem* c = walked[i];
      if (!whole && c->GetParent() != index) continue;
      if (!was_visible[i]) ++visibleCount_;
      // Opening one level clears the flag of childless children; those with children stay closed,
      // so their own subtrees remain hidden.
      if (whole || FirstChild(c) == -1) c->SetCollapsed(false);
    }
  }
  item->SetCollapsed(false);
  return nullptr;
}

ERRREC* ZQTreeListModel::Collapse(std::int32_t index) {
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = GetItemRaw(index, &item)) return err;
  if (item->IsCollapsed()) return nullptr;
  const std::int32_t end = GetAfterSubtree(item);
  std::vector<ZQTreeListItem*> walked;
  for (std::int32_t x = item->GetNextInOrder(); x != -1 && x != end;) {
    ZQTreeListItem* c = nullptr;
    if (ERRREC* err = GetItemRaw(x, &c)) return err;
    walked.push_back(c);
    x = c->GetNextInOrder();
    if (walked.size() > ItemCount()) break;
  }
  for (ZQTreeListItem* c : walked) {
    // Counted before any flag changes, for the same reason as in Expand. Children of the root stay
    // visible when the whole tree is closed: with five rows showing, the two volumes go and three
    // remain.
    if (c->GetParent() != 0 && IsVisible(c)) --visibleCount_;
  }
  for (ZQTreeListItem* c : walked) c->SetCollapsed(true);
  if (index != 0) item->SetCollapsed(true);
  return nullptr;
}

// Writes one character for each ancestor below the root, outermost first, then the item's own
// mark. VOL1 as last child of SERVER1, with SERVER2 following, gets a vertical and a corner. The
// buffer needs room for ZQ_TREE_PREFIX_ANCESTORS + 2 characters, with the terminator; deeper
// ancestors are dropped.
ERRREC* ZQTreeListModel::BuildLinePrefix(const ZQTreeListItem* item, char* text) {
  text[0] = '\0';
  if (item->GetParent() == -1) return nullptr;
  // Ancestors below the root, nearest first.
  std::vector<const ZQTreeListItem*> ancestors;
  for (std::int32_t p = item->GetParent(); p != -1;) {
    ZQTreeListItem* at = nullptr;
    if (ERRREC* err = GetItemRaw(p, &at)) return err;
    if (at->GetParent() == -1) break;
    ancestors.push_back(at);
    p = at->GetParent();
    if (ancestors.size() > ItemCount()) break;
  }
  std::size_t length = 0;
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (length >= ZQ_TREE_PREFIX_ANCESTORS) break;
    text[length++] = (*it)->HasNextSibling() ? ZQ_TREE_VERTICAL : ' ';
  }
  text[length++] = item->HasNextSibling() ? ZQ_TREE_TEE : ZQ_TREE_CORNER;
  text[length] = '\0';
  return nullptr;
}

// Looks at hidden items too, but not at the item itself.
bool ZQTreeListModel::IsAnyDescendantTagged(std::int32_t index) {
  const ZQTreeListItem* item = Raw(index);
  if (!item) return false;
  const std::int32_t end = GetAfterSubtree(item);
  std::uint32_t guard = 0;
  for (std::int32_t x = item->GetNextInOrder(); x != -1 && x != end && guard <= ItemCount();
       ++guard) {
    const ZQTreeListItem* c = Raw(x);
    if (!c) return false;
    if (c->IsTagged()) return true;
    x = c->GetNextInOrder();
  }
  return false;
}

ERRREC* ZQTreeListModel::ForEachChild(std::int32_t index, ZQTreeVisitor* visitor) {
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = GetItemRaw(index, &item)) return err;
  std::int32_t x = item->GetNextInOrder();
  for (std::uint32_t guard = 0; x != -1 && guard <= ItemCount(); ++guard) {
    ZQTreeListItem* c = nullptr;
    if (ERRREC* err = GetItemRaw(x, &c)) return err;
    // The successor of a childless item belongs to another parent, so nothing is visited then.
    if (c->GetParent() != index) break;
    int stop = 0;
    if (ERRREC* err = visitor->Invoke(this, c, &stop)) return err;
    if (stop) break;
    // Read after the visit, so the visitor must leave c in the tree.
    x = c->GetNextSibling();
  }
  return nullptr;
}

ERRREC* ZQTreeListModel::ForEachFollowing(std::int32_t index, ZQTreeVisitor* visitor) {
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = GetItemRaw(index, &item)) return err;
  // The walk ends at the item's own next sibling. Without one it runs on to the end of the tree,
  // past the item's subtree: from a last child VOL1 it goes on to SERVER2.
  const std::int32_t end = item->GetNextSibling();
  std::int32_t x = item->GetNextInOrder();
  for (std::uint32_t guard = 0; x != -1 && x != end && guard <= ItemCount(); ++guard) {
    ZQTreeListItem* c = nullptr;
    if (ERRREC* err = GetItemRaw(x, &c)) return err;
    int stop = 0;
    if (ERRREC* err = visitor->Invoke(this, c, &stop)) return err;
    if (stop) break;
    x = c->GetNextInOrder();
  }
  return nullptr;
}

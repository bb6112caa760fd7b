// The tree model behind the tree view: the list model's flat collection of
// items, cursor, top line and page size, with the display lines in tree
// order. The items form one tree rooted at the first item inserted; each
// item links by index to its parent, its next sibling and its neighbours in
// the full order (depth first, parent before children, siblings in the
// comparator's order). A collapsed item hides its whole subtree; the lines
// are the visible items in full order, and the model keeps their count.
//
// Invariants (kept by InsertChild, Expand and Collapse):
// - the root (index 0) is never collapsed and always visible, and so are
//   its children;
// - next-in-order links from the root visit every linked item once;
//   previous-in-order links are the reverse;
// - every item inside the subtree of a collapsed item is itself marked
//   collapsed, so an item is visible exactly when its parent is visible and
//   not collapsed;
// - the visible count equals the number of visible items.
// RemoveItem and AddItem maintain no links: a tree is changed by emptying
// it (RemoveAll) and inserting again.
//
// Line prefixes: BuildLinePrefix writes the box-drawing characters (code
// page 437: 0xB3 vertical, 0xC3 tee, 0xC0 corner, blank) from which the
// view draws the connecting lines: at most 64 for the ancestors and one for
// the item, into a buffer of ZQ_TREE_PREFIX_BUFFER bytes.
//
// Threads: as the list model.
#pragma once

#include <cstdint>

#include "guifw/list_model.h"

inline constexpr std::size_t ZQ_TREE_PREFIX_BUFFER = 100;
inline constexpr std::size_t ZQ_TREE_PREFIX_ANCESTORS = 64;
inline constexpr char ZQ_TREE_VERTICAL = static_cast<char>(0xB3);
inline constexpr char ZQ_TREE_TEE = static_cast<char>(0xC3);
inline constexpr char ZQ_TREE_CORNER = static_cast<char>(0xC0);

class ZQTreeListItem : public ZQListItem {
 public:
  ZQTreeListItem() = default;
  ZQTreeListItem(const ZQTreeListItem&) = default;
  ZQTreeListItem& operator=(const ZQTreeListItem&) = default;

  std::int32_t GetParent() const { return parent_; }
  void SetParent(std::int32_t index) { parent_ = index; }
  std::int32_t GetNextInOrder() const { return nextInOrder_; }
  void SetNextInOrder(std::int32_t index) { nextInOrder_ = index; }
  std::int32_t GetPrevInOrder() const { return prevInOrder_; }
  void SetPrevInOrder(std::int32_t index) { prevInOrder_ = index; }
  std::int32_t GetNextSibling() const { return nextSibling_; }
  void SetNextSibling(std::int32_t index) { nextSibling_ = index; }
  bool HasNextSibling() const { return nextSibling_ != -1; }
  bool IsCollapsed() const { return collapsed_ != 0; }
  void SetCollapsed(bool collapsed) { collapsed_ = collapsed ? 1 : 0; }

 private:
  std::int32_t nextInOrder_ = -1;
  std::int32_t prevInOrder_ = -1;
  std::int32_t parent_ = -1;
  std::int32_t nextSibling_ = -1;
  std::uint8_t collapsed_ = 0;
};

class ZQTreeListModel;

// What ForEachChild and ForEachFollowing call for each item. A walk stops
// when Visit returns an error (the walk returns it) or sets *stop.
class ZQTreeVisitor {
 public:
  [[nodiscard]] virtual ERRREC* Invoke(ZQTreeListModel* model, ZQTreeListItem* item, int* stop);
  [[nodiscard]] virtual ERRREC* Visit(ZQTreeListModel* model, ZQTreeListItem* item, int* stop);
  virtual ~ZQTreeVisitor() = default;
};

class ZQTreeListModel : public ZQListModel {
 public:
  // The comparator orders siblings: InsertChild puts a new item before the
  // first sibling for which comparator(new, sibling) returns exactly 1.
  explicit ZQTreeListModel(ZQ_ITEM_COMPARE comparator);
  ~ZQTreeListModel() override;

  std::uint32_t GetLineCount() override;
  bool IsBeforeCurrent(std::int32_t index) override;
  // The last item in full order, visible or not.
  std::int32_t GetLastIndex() override;
  std::int32_t GetRawNext(std::int32_t index) override;
  // The next (previous) visible and shown item.
  std::int32_t GetNext(std::int32_t index) override;
  std::int32_t GetRawPrev(std::int32_t index) override;
  std::int32_t GetPrev(std::int32_t index) override;
  void RemoveAll() override;

  // Shows the item's children (whole: its whole subtree; Expand(0, true)
  // opens the entire tree). An expanded item other than the root is left
  // as it is.
  [[nodiscard]] virtual ERRREC* Expand(std::int32_t index, bool whole);
  // False for the root; else whether the item has children.
  virtual bool HasChildren(ZQTreeListItem* item);
  // Fetches without writing the item's index; *item null on failure.
  [[nodiscard]] virtual ERRREC* GetItemRaw(std::int32_t index, ZQTreeListItem** item);

  std::int32_t GetVisibleCount() const { return visibleCount_; }
  // Appends the item (the model takes it over) and links it as a child of
  // parent, in sibling order; the first item becomes the root (parent
  // ignored). Inserting under an expanded item other than the root
  // collapses that item first. A parent of -1 (a second root) keeps the
  // item unlinked and never visible. At the limit: CL-2, nothing appended
  // (the caller keeps the item).
  [[nodiscard]] ERRREC* InsertChild(ZQTreeListItem* item, std::int32_t parent,
                                    std::int32_t* index = nullptr);
  // For building a whole tree in tree order in constant time per item:
  // appends the item at the end of the full order as the last child of
  // parent. The caller holds the items it names and guarantees that
  // parent's subtree is the tail of the order, that last_in_order is the
  // last item of the order and last_child parent's last child (null: none).
  // The item is collapsed when asked or when its parent is; it counts as
  // visible when its parent is open. On failure nothing changed (the caller
  // keeps the item). The root is inserted with InsertChild first.
  [[nodiscard]] ERRREC* AppendInOrder(ZQTreeListItem* item, ZQTreeListItem* parent,
                                      ZQTreeListItem* last_child, ZQTreeListItem* last_in_order,
                                      bool collapsed, std::int32_t* index = nullptr);
  // Hides the item's subtree (the root's children stay visible).
  [[nodiscard]] ERRREC* Collapse(std::int32_t index);
  // The item's next sibling, else its nearest ancestor's that has one; -1
  // at the end of the tree.
  std::int32_t GetAfterSubtree(const ZQTreeListItem* item);
  // The last item of the subtree in full order; -1 without children.
  std::int32_t GetLastInSubtree(std::int32_t index);
  // The item's tree-line prefix into text (ZQ_TREE_PREFIX_BUFFER bytes,
  // NUL-terminated).
  [[nodiscard]] ERRREC* BuildLinePrefix(const ZQTreeListItem* item, char* text);
  // Whether an item of the subtree (the item itself excluded) is tagged.
  bool IsAnyDescendantTagged(std::int32_t index);
  [[nodiscard]] ERRREC* ForEachChild(std::int32_t index, ZQTreeVisitor* visitor);
  [[nodiscard]] ERRREC* ForEachFollowing(std::int32_t index, ZQTreeVisitor* visitor);

 private:
  ZQTreeListItem* Raw(std::int32_t index);
  // Whether the item is visible: the root, or its parent is not collapsed.
  bool IsVisible(const ZQTreeListItem* item);
  // The item's first child, or -1.
  std::int32_t FirstChild(const ZQTreeListItem* item);
  [[nodiscard]] ERRREC* LinkChild(ZQTreeListItem* item, std::int32_t n, std::int32_t parent);

  std::int32_t visibleCount_ = 0;
};

// Walks over the items of a tree model that leave it as they found it.
//
// ZQModelIterator steps through a tree model in the visible order (GetNext)
// or, with all items set, in the full order (GetRawNext), moving the
// model's current index as it positions itself; destroyed, it gives the
// model back the current index it had at Attach. ZQDescendantIterator
// limits such a walk to the subtree of one item and, destroyed, puts the
// inner iterator back where it was. Destroy the descendant iterator before
// the inner one.
//
// Threads: as the model.
#pragma once

#include <cstdint>

#include "guifw/tree_list_model.h"

class ZQModelIterator {
 public:
  ZQModelIterator() = default;
  ZQModelIterator(const ZQModelIterator&) = delete;
  ZQModelIterator& operator=(const ZQModelIterator&) = delete;
  virtual ~ZQModelIterator();

  // False when a model is already attached.
  bool Attach(ZQTreeListModel* model);
  void SetAllItems(bool all) { allItems_ = all ? 1 : 0; }
  bool GetAllItems() const { return allItems_ != 0; }
  // None for -1 and for an index the model does not hold.
  ZQTreeListItem* ItemAt(std::int32_t index);
  // The next item, or none at the end (the current item then stays the
  // last one found).
  ZQTreeListItem* Next();
  // The model's current index follows (without scrolling it into view).
  void SetPosition(ZQTreeListItem* item);
  ZQTreeListModel* GetModel() const { return model_; }
  ZQTreeListItem* GetCurrentItem() const { return currentItem_; }

 private:
  ZQTreeListModel* model_ = nullptr;
  ZQTreeListItem* currentItem_ = nullptr;
  std::int32_t currentIndex_ = -1;
  std::int32_t savedCurrent_ = -1;
  std::uint32_t allItems_ = 0;
};

class ZQDescendantIterator {
 public:
  // The inner iterator is borrowed; it walks with all items as given.
  ZQDescendantIterator(ZQModelIterator* inner, ZQTreeListItem* root, bool allItems,
                       bool includeRoot);
  ZQDescendantIterator(const ZQDescendantIterator&) = delete;
  ZQDescendantIterator& operator=(const ZQDescendantIterator&) = delete;
  virtual ~ZQDescendantIterator();

  // The root (include root) or its first descendant; none without one.
  ZQTreeListItem* First();
  // The next item of the subtree, or none after its last.
  ZQTreeListItem* Next();

 private:
  ZQModelIterator* inner_;
  ZQTreeListItem* root_;
  ZQTreeListItem* savedItem_;
  bool savedAllItems_;
  bool allItems_;
  ZQTreeListItem* end_ = nullptr;
  bool includeRoot_;
};

/*
 * A walk keeps two things, the index that drives it and the item last found, and they part at its
 * end, where the index moves on and the item stays. The descendant walk borrows this state: First
 * sets the start and the end mark, so it must run before Next, and the destructor hands the old
 * position back.
 */
#include "guifw/model_iterator.h"

ZQModelIterator::~ZQModelIterator() {
  if (model_) EH_Delete(model_->SetCurrentIndex(savedCurrent_, false));
}

bool ZQModelIterator::Attach(ZQTreeListModel* model) {
  if (model_) return false;
  model_ = model;
  savedCurrent_ = model->GetCurrentIndex();
  return true;
}

ZQTreeListItem* ZQModelIterator::ItemAt(std::int32_t index) {
  if (index == -1 || !model_) return nullptr;
  ZQTreeListItem* item = nullptr;
  if (ERRREC* err = model_->GetItemRaw(index, &item)) {
    EH_Delete(err);
    return nullptr;
  }
  return item;
}

ZQTreeListItem* ZQModelIterator::Next() {
  if (!model_) return nullptr;
  currentIndex_ = allItems_ ? model_->GetRawNext(currentIndex_) : model_->GetNext(currentIndex_);
  ZQTreeListItem* item = ItemAt(currentIndex_);
  if (item) currentItem_ = item;
  return item;
}

void ZQModelIterator::SetPosition(ZQTreeListItem* item) {
  currentItem_ = item;
  if (item) {
    currentIndex_ = item->GetIndex();
    if (model_) EH_Delete(model_->SetCurrentIndex(currentIndex_, false));
  } else {
    currentIndex_ = -1;
  }
}

ZQDescendantIterator::ZQDescendantIterator(ZQModelIterator* inner, ZQTreeListItem* root,
                                           bool allItems, bool includeRoot)
    : inner_(inner),
      root_(root),
      savedItem_(inner->GetCurrentItem()),
      savedAllItems_(inner->GetAllItems()),
      allItems_(allItems),
      includeRoot_(includeRoot) {
  inner_->SetAllItems(allItems_);
}

ZQDescendantIterator::~ZQDescendantIterator() {
  inner_->SetPosition(savedItem_);
  inner_->SetAllItems(savedAllItems_);
}

ZQTreeListItem* ZQDescendantIterator::First() {
  inner_->SetPosition(root_);
  ZQTreeListModel* model = inner_->GetModel();
  // If no item follows the subtree, end_ is null, which the inner Next also returns at the end of
  // the model, so one comparison serves both cases.
  end_ = model ? inner_->ItemAt(model->GetAfterSubtree(root_)) : nullptr;
  if (includeRoot_) return root_;
  return Next();
}

ZQTreeListItem* ZQDescendantIterator::Next() {
  ZQTreeListItem* p = inner_->GetCurrentItem();
  ZQTreeListItem* r = inner_->Next();
  if (r != end_) return r;
  // The inner index already stands past the subtree; going back to p makes a further call give
  // none again.
  inner_->SetPosition(p);
  return nullptr;
}

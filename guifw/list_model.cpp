/*
 * Moves a cursor (current_) and a page top (top_) over the shown items of an indexed collection.
 * GetRawNext and GetRawPrev step by one item, GetNext and GetPrev skip what is not shown, and
 * StepWithin and StepTo repeat those steps for the page moves. The scroll moves change top_ alone;
 * the cursor moves change current_ and let KeepCurrentVisible correct top_, except CursorHome,
 * which sets both. Indexes name items while positions count shown lines, and GetPosition converts
 * by walking from the first shown line, so its cost grows with the list.
 */
#include "guifw/list_model.h"

#include <algorithm>

void ZQListItem::SetShown(bool shown) { flags_ = shown ? flags_ | kShown : flags_ & ~kShown; }

// A request to tag an item that is not taggable is dropped without an error; the caller learns the
// outcome from IsTagged.
void ZQListItem::SetTagged(bool tagged) {
  if (!tagged) {
    flags_ &= ~kTagged;
  } else if (flags_ & kTaggable) {
    flags_ |= kTagged;
  }
}

void ZQListItem::SetTaggable(bool taggable) {
  flags_ = taggable ? flags_ | kTaggable : flags_ & ~kTaggable;
}

ZQListModel::ZQListModel() : items_(ZQ_LIST_MODEL_LIMIT, ZQ_LIST_MODEL_EXPECTED) {}

ZQListModel::~ZQListModel() {
  // Not through the virtual RemoveAll: a subclass is gone by now.
  ZQListModel::RemoveAll();
}

void ZQListModel::UserHook(std::uint32_t) {}

ERRREC* ZQListModel::GetCurrentItem(ZQListItem** item) { return GetItem(current_, item); }

std::uint32_t ZQListModel::GetLineCount() { return ItemCount(); }

ERRREC* ZQListModel::FetchRaw(std::int32_t index, ZQListItem** item) {
  *item = nullptr;
  void* stored = nullptr;
  // An index of -1 becomes 4294967295 in the cast, far above the collection's limit, so it fails
  // like any other index not held.
  if (ERRREC* err = items_.Get(static_cast<std::uint32_t>(index), &stored)) return err;
  *item = static_cast<ZQListItem*>(stored);
  return nullptr;
}

ERRREC* ZQListModel::AppendItem(ZQListItem* item) { return items_.AddTail(item); }

ERRREC* ZQListModel::AddItem(ZQListItem* item) {
  ERRREC* err = sorted_ ? items_.InsertSorted(item) : AppendItem(item);
  if (err) return err;
  // top_ is -1 only until the first placement. The result is dropped because the model already
  // owns the item here, and an error return would tell the caller to keep it.
  if (top_ == -1) EH_Delete(CursorHome());
  return nullptr;
}

bool ZQListModel::IsBeforeCurrent(std::int32_t index) {
  return current_ != -1 && index != -1 && index < current_;
}

ERRREC* ZQListModel::GetItem(std::int32_t index, ZQListItem** item) {
  if (ERRREC* err = FetchRaw(index, item)) return err;
  (*item)->SetIndex(index);
  return nullptr;
}

std::int32_t ZQListModel::GetLastIndex() { return static_cast<std::int32_t>(ItemCount()) - 1; }

ERRREC* ZQListModel::CursorDown() {
  const std::int32_t a = GetNext(current_);
  if (a != -1) {
    current_ = a;
    KeepCurrentVisible();
  }
  return nullptr;
}

ERRREC* ZQListModel::CursorUp() {
  const std::int32_t a = GetPrev(current_);
  if (a != -1) {
    current_ = a;
    KeepCurrentVisible();
  }
  return nullptr;
}

std::int32_t ZQListModel::GetRawNext(std::int32_t index) {
  // Without this test -1 would step to 0 and a finished walk would start again at the first item.
  if (index == -1) return -1;
  const std::int64_t next = std::int64_t{index} + 1;
  return next >= ItemCount() ? -1 : static_cast<std::int32_t>(next);
}

std::int32_t ZQListModel::GetNext(std::int32_t index) {
  for (std::int32_t i = GetRawNext(index); i != -1; i = GetRawNext(i)) {
    if (IsItemShown(i)) return i;
  }
  return -1;
}

// Stops at the edge, unlike StepTo: from index 7 of ten shown items, five steps forward give 9
// here and -1 there.
std::int32_t ZQListModel::StepWithin(std::int32_t index, std::uint32_t steps, bool forward) {
  for (std::uint32_t i = 0; i < steps; ++i) {
    const std::int32_t next = forward ? GetNext(index) : GetPrev(index);
    if (next == -1) break;
    index = next;
  }
  return index;
}

std::int32_t ZQListModel::StepTo(std::int32_t index, std::uint32_t steps, bool forward) {
  for (std::uint32_t i = 0; i < steps && index != -1; ++i) {
    index = forward ? GetNext(index) : GetPrev(index);
  }
  return index;
}

ERRREC* ZQListModel::CursorPageDown() {
  // At least one step is taken, so the cursor still moves while the page size is 0.
  current_ = StepWithin(current_, std::max<std::uint32_t>(1, pageSize_), true);
  KeepCurrentVisible();
  return nullptr;
}

ERRREC* ZQListModel::CursorPageUp() {
  current_ = StepWithin(current_, std::max<std::uint32_t>(1, pageSize_), false);
  KeepCurrentVisible();
  return nullptr;
}

std::int32_t ZQListModel::GetRawPrev(std::int32_t index) { return index <= 0 ? -1 : index - 1; }

std::int32_t ZQListModel::GetPrev(std::int32_t index) {
  for (std::int32_t i = GetRawPrev(index); i != -1; i = GetRawPrev(i)) {
    if (IsItemShown(i)) return i;
  }
  return -1;
}

// Trusts the index stored in the item, so the item must have been fetched with GetItem since the
// last insertion or removal that shifted it. The pointer is dead after success; on failure the
// item is not deleted.
ERRREC* ZQListModel::RemoveItem(ZQListItem* item) {
  void* removed = nullptr;
  if (ERRREC* err = items_.Remove(static_cast<std::uint32_t>(item->GetIndex()), &removed)) {
    return err;
  }
  delete static_cast<ZQListItem*>(removed);
  return nullptr;
}

void ZQListModel::RemoveAll() {
  // With 0 instead of -1 the next item added, which lands at index 0, is current and top without
  // AddItem calling CursorHome.
  current_ = top_ = 0;
  while (items_.GetCount() > 0) {
    void* removed = nullptr;
    if (ERRREC* err = items_.RemoveLast(&removed)) {
      EH_Delete(err);
      // Going on after a failure could loop forever, since the count might never reach 0.
      return;
    }
    delete static_cast<ZQListItem*>(removed);
  }
}

ERRREC* ZQListModel::ScrollToBottom() {
  if (ItemCount() == 0) return nullptr;
  top_ = GetLastIndex();
  // A 16-bit step counter counted down after each step: page size 0 walks
  // up to 65536 steps, as far as there are lines.
  std::uint16_t counter = pageSize_;
  do {
    const std::int32_t prev = GetPrev(top_);
    if (prev == -1) break;
    top_ = prev;
  } while (--counter != 0);
  return nullptr;
}

ERRREC* ZQListModel::ScrollToTop() {
  top_ = GetFirstShown();
  return nullptr;
}

ERRREC* ZQListModel::ScrollLineDown() {
  // Finds the line in the last whole row; the page moves only if a shown line follows it. With 20
  // shown lines and page size 5, top 14 moves to 15, but at top 15 the last row holds 19 and
  // nothing moves. A page that is not full gives -1, which also stays put.
  const std::int32_t last = StepTo(top_, pageSize_ > 0 ? pageSize_ - 1u : 0u, true);
  if (GetNext(last) != -1) top_ = GetNext(top_);
  return nullptr;
}

ERRREC* ZQListModel::ScrollLineUp() {
  const std::int32_t a = GetPrev(top_);
  if (a != -1) top_ = a;
  return nullptr;
}

ERRREC* ZQListModel::ScrollPageDown() {
  const std::int32_t x = StepTo(top_, pageSize_, true);
  if (x == -1) return nullptr;
  const std::uint32_t lines = GetLineCount();
  const std::uint32_t position = GetPosition(x);
  if (std::uint64_t{position} + pageSize_ < std::uint64_t{lines} + 1) {
    top_ = x;
    return nullptr;
  }
  // Pulls the new top back so that the last page is full: with 25 shown lines, page size 10 and
  // top 10, x is at position 20, back is 20 - 15 = 5 and the top becomes 15. The subtraction
  // cannot wrap, because x lies a page below the old top and so there are more lines than the page
  // size.
  const auto back = static_cast<std::uint16_t>(position - (lines - pageSize_));
  top_ = StepWithin(x, back, false);
  return nullptr;
}

ERRREC* ZQListModel::ScrollPageUp() {
  top_ = StepWithin(top_, std::max<std::uint32_t>(1, pageSize_), false);
  return nullptr;
}

ERRREC* ZQListModel::SetTopIndex(std::int32_t index) {
  // The unsigned compare also rejects negative indexes. An index out of range is ignored and still
  // reports success.
  if (static_cast<std::uint32_t>(index) < ItemCount()) top_ = index;
  return nullptr;
}

ERRREC* ZQListModel::SetCurrentIndex(std::int32_t index, bool keepVisible) {
  if (static_cast<std::uint32_t>(index) < ItemCount()) {
    current_ = index;
    if (keepVisible) KeepCurrentVisible();
  }
  return nullptr;
}

std::int32_t ZQListModel::GetFirstIndex() { return ItemCount() == 0 ? -1 : 0; }

// Tests the line count because current_ is 0, not -1, after RemoveAll.
std::int32_t ZQListModel::GetCurrentIndex() { return GetLineCount() == 0 ? -1 : current_; }

std::int32_t ZQListModel::GetTopIndex() { return GetLineCount() == 0 ? -1 : top_; }

std::int32_t ZQListModel::GetFirstShown() {
  if (GetLineCount() == 0 || ItemCount() == 0) return -1;
  if (IsItemShown(0)) return 0;
  // GetNext never returns its starting index, which is why item 0 is tested on its own first.
  return GetNext(0);
}

std::uint32_t ZQListModel::GetPosition(std::int32_t index) {
  std::uint32_t steps = 0;
  // An item that is not shown is never met, so its position comes out as the number of shown
  // lines.
  for (std::int32_t i = GetFirstShown(); i != -1 && i != index; i = GetNext(i)) ++steps;
  return steps;
}

bool ZQListModel::GetRowOfIndex(std::int32_t index, std::uint16_t* row) {
  if (index == -1 || static_cast<std::uint32_t>(index) >= ItemCount()) return false;
  std::int32_t x = top_;
  for (std::uint32_t r = 0; r <= pageSize_ && x != -1; ++r) {
    if (x == index) {
      *row = static_cast<std::uint16_t>(r);
      return true;
    }
    x = GetNext(x);
  }
  return false;
}

std::int32_t ZQListModel::GetIndexAtRow(std::uint32_t row) {
  if (GetLineCount() == 0) return -1;
  return StepTo(top_, row, true);
}

std::int32_t ZQListModel::GetIndexAtPosition(std::uint32_t position) {
  return StepTo(GetFirstShown(), position, true);
}

// Compares positions, not indexes, and moves top_ no further than needed. The order of the tests
// matters: each later one relies on current being at or below the top line.
void ZQListModel::KeepCurrentVisible() {
  const std::uint32_t a = GetPosition(current_);
  const std::uint32_t b = GetPosition(top_);
  if (b > a) {  // current above the page
    top_ = current_;
    return;
  }
  const std::uint32_t lines = GetLineCount();
  if (lines <= pageSize_) {
    top_ = 0;
    return;
  }
  const std::uint32_t max_top = lines - pageSize_;  // top of the last full page
  if (b > max_top) {
    // The page now reaches the last line, so current, which was at or below the old top, is on it
    // and needs no further test.
    top_ = StepWithin(top_, b - max_top, false);
    return;
  }
  // Current below the page: it goes to the last whole row. Computed wide,
  // so that with page size 0 (no layout yet) current becomes the top line.
  if (std::int64_t{pageSize_} + b - 1 < std::int64_t{a}) {
    // With page size 10, top at 5 and current at 15, the last whole row holds 14; nine steps back
    // from current give top 6, which puts current in row 9.
    top_ = StepWithin(current_, pageSize_ > 0 ? pageSize_ - 1u : 0u, false);
  }
}

ERRREC* ZQListModel::CursorHome() {
  current_ = top_ = GetFirstShown();
  return nullptr;
}

ERRREC* ZQListModel::CursorEnd() {
  for (std::int32_t next = GetNext(current_); next != -1; next = GetNext(current_)) {
    current_ = next;
  }
  KeepCurrentVisible();
  return nullptr;
}

std::int32_t ZQListModel::FindNextTagged() {
  if (GetLineCount() == 0) return current_;
  std::int32_t stop = GetPrev(current_);
  if (stop == -1) stop = GetFirstShown();
  std::int32_t x = current_;
  // Every shown line is tested at most once: the walk ends at stop.
  for (std::uint32_t guard = 0; guard <= ItemCount(); ++guard) {
    x = GetNext(x);
    if (x == -1) x = GetFirstShown();
    if (x == -1) return -1;
    if (IsItemTagged(x)) return x;
    if (x == stop) return -1;
  }
  return -1;
}

bool ZQListModel::IsItemShown(std::int32_t index) {
  ZQListItem* item = nullptr;
  // Uses FetchRaw rather than GetItem, so walking over items does not rewrite their stored
  // indexes.
  if (ERRREC* err = FetchRaw(index, &item)) {
    EH_Delete(err);
    return false;
  }
  return item->IsShown();
}

bool ZQListModel::IsItemTagged(std::int32_t index) {
  ZQListItem* item = nullptr;
  if (ERRREC* err = FetchRaw(index, &item)) {
    EH_Delete(err);
    return false;
  }
  return item->IsTagged();
}

void ZQListModel::SetComparator(ZQ_ITEM_COMPARE comparator) {
  comparator_ = comparator;
  // Set together with the comparator, so that AddItem takes the sorted path only while there is an
  // order to insert by.
  sorted_ = comparator ? 1 : 0;
  items_.SetCompare(comparator);
}

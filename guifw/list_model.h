// The models behind the owner-drawn views: items shown as lines, the cursor
// (current item), the top line and the page size, and every cursor and
// scroll move of the views.
//
// ZQListModel holds its items in index order in an owning pointer
// collection (at most ZQ_LIST_MODEL_LIMIT items). An index is an item's
// position from 0; -1 stands for no item in every operation. The model
// knows nothing of windows: the view stores its page size (the whole lines
// below its header) and asks the model for every move. The tag operations
// are left to subclasses. ZQTreeListModel (tree_list_model.h) replaces the
// list order by a tree order with collapsible subtrees.
//
// Items: ZQListItem carries its own index (written by GetItem on every
// fetch) and the flags shown, tagged and taggable; an item can be tagged
// only while it is taggable.
//
// Failures are error record chains (null: success); navigation never fails
// (an item that cannot be fetched counts as neither shown nor tagged).
//
// Threads: a model belongs to the thread of its views.
#pragma once

#include <cstdint>

#include "foundation/collection.h"
#include "foundation/error_record.h"

inline constexpr std::uint32_t ZQ_LIST_MODEL_LIMIT = 50000;
inline constexpr std::uint32_t ZQ_LIST_MODEL_EXPECTED = 128;

class ZQListItem {
 public:
  static constexpr std::uint32_t kShown = 1u << 0;
  static constexpr std::uint32_t kTagged = 1u << 1;
  static constexpr std::uint32_t kTaggable = 1u << 2;

  ZQListItem() = default;
  ZQListItem(const ZQListItem&) = default;
  ZQListItem& operator=(const ZQListItem&) = default;
  virtual ~ZQListItem() = default;

  virtual bool IsShown() const { return (flags_ & kShown) != 0; }
  virtual void SetShown(bool shown);
  virtual bool IsTagged() const { return (flags_ & kTagged) != 0; }
  // true tags the item only while it is taggable; false untags it.
  virtual void SetTagged(bool tagged);

  std::int32_t GetIndex() const { return index_; }
  void SetIndex(std::int32_t index) { index_ = index; }
  bool IsTaggable() const { return (flags_ & kTaggable) != 0; }

 protected:
  // For items that must never be tagged.
  void SetTaggable(bool taggable);

 private:
  std::int32_t index_ = -1;
  std::uint32_t flags_ = kShown | kTaggable;
};

// The order of sorted insertion. It receives pointers to the stored item
// pointers (ZQListItem* const*), as the collection's compare function does.
using ZQ_ITEM_COMPARE = CL_COMPARE;

class ZQListModel {
 public:
  ZQListModel();
  ZQListModel(const ZQListModel&) = delete;
  ZQListModel& operator=(const ZQListModel&) = delete;
  // Deletes every item still held.
  virtual ~ZQListModel();

  // No model gives it a body.
  virtual void UserHook(std::uint32_t value);
  [[nodiscard]] virtual ERRREC* GetCurrentItem(ZQListItem** item);
  virtual std::uint32_t GetLineCount();
  // Appends (or inserts sorted while a comparator is set) and takes the item
  // over; the first item of an empty model becomes current and top. The
  // collection's CL-2 at the limit, the model unchanged (the caller keeps
  // the item).
  [[nodiscard]] virtual ERRREC* AddItem(ZQListItem* item);
  virtual bool IsBeforeCurrent(std::int32_t index);
  // Fetches the item and stores the index in it. On failure (CL-5 for an
  // index the model does not hold) *item is null.
  [[nodiscard]] virtual ERRREC* GetItem(std::int32_t index, ZQListItem** item);
  virtual std::int32_t GetLastIndex();
  [[nodiscard]] virtual ERRREC* CursorDown();
  [[nodiscard]] virtual ERRREC* CursorUp();
  virtual std::int32_t GetRawNext(std::int32_t index);
  // The next (previous) index whose item is shown; -1 at the end (before
  // the first); -1 stays -1.
  virtual std::int32_t GetNext(std::int32_t index);
  [[nodiscard]] virtual ERRREC* CursorPageDown();
  [[nodiscard]] virtual ERRREC* CursorPageUp();
  virtual std::int32_t GetRawPrev(std::int32_t index);
  virtual std::int32_t GetPrev(std::int32_t index);
  // Removes and deletes the item at its stored index; later items move down.
  [[nodiscard]] virtual ERRREC* RemoveItem(ZQListItem* item);
  // Deletes every item; current and top become 0.
  virtual void RemoveAll();
  [[nodiscard]] virtual ERRREC* ScrollToBottom();
  [[nodiscard]] virtual ERRREC* ScrollToTop();
  [[nodiscard]] virtual ERRREC* ScrollLineDown();
  [[nodiscard]] virtual ERRREC* ScrollLineUp();
  [[nodiscard]] virtual ERRREC* ScrollPageDown();
  [[nodiscard]] virtual ERRREC* ScrollPageUp();
  [[nodiscard]] virtual ERRREC* SetTopIndex(std::int32_t index);
  [[nodiscard]] virtual ERRREC* SetCurrentIndex(std::int32_t index, bool keepVisible);
  // After TagItem the item reports IsTagged when the subclass accepts it (an
  // item that is not taggable never does); after UntagItem it does not;
  // after UntagAll no item does.
  virtual void TagItem(ZQListItem* item) = 0;
  virtual void UntagItem(ZQListItem* item) = 0;
  virtual void UntagAll() = 0;

  std::int32_t GetFirstIndex();
  std::int32_t GetCurrentIndex();
  std::int32_t GetTopIndex();
  std::int32_t GetFirstShown();
  // GetNext steps from the first shown item to the index (to the end for an
  // index never reached).
  std::uint32_t GetPosition(std::int32_t index);
  // The row of the index on the page, from the top line; rows 0 to the page
  // size are searched (the partly visible extra row counts).
  bool GetRowOfIndex(std::int32_t index, std::uint16_t* row);
  std::int32_t GetIndexAtRow(std::uint32_t row);
  std::int32_t GetIndexAtPosition(std::uint32_t position);
  void KeepCurrentVisible();
  [[nodiscard]] ERRREC* CursorHome();
  [[nodiscard]] ERRREC* CursorEnd();
  // The next tagged item after the current one, wrapping round (the Tab
  // key); -1 when there is none; the current value when the model is empty.
  std::int32_t FindNextTagged();
  bool IsItemShown(std::int32_t index);
  bool IsItemTagged(std::int32_t index);
  void SetPageSize(std::uint16_t lines) { pageSize_ = lines; }
  std::uint16_t GetPageSize() const { return pageSize_; }
  void SetComparator(ZQ_ITEM_COMPARE comparator);
  ZQ_ITEM_COMPARE GetComparator() const { return comparator_; }
  bool IsSorted() const { return sorted_ != 0; }

 protected:
  // Items in the collection, whatever GetLineCount counts.
  std::uint32_t ItemCount() const { return items_.GetCount(); }
  // Fetches without writing the item's index.
  [[nodiscard]] ERRREC* FetchRaw(std::int32_t index, ZQListItem** item);
  // Appends at the true end of the collection.
  [[nodiscard]] ERRREC* AppendItem(ZQListItem* item);
  // n steps of GetNext (forward) or GetPrev from index; a step that gives -1
  // ends the walk at the last index reached.
  std::int32_t StepWithin(std::int32_t index, std::uint32_t steps, bool forward);
  // n steps; -1 once a step gives -1.
  std::int32_t StepTo(std::int32_t index, std::uint32_t steps, bool forward);

  ZQCollection items_;
  ZQ_ITEM_COMPARE comparator_ = nullptr;
  std::int32_t current_ = -1;
  std::int32_t top_ = -1;
  std::uint16_t pageSize_ = 0;
  std::uint32_t sorted_ = 0;
};

// A tree view over a NamedTree for the view tests: each line shows its
// item's name, without a picture; tagging marks the item (mode 0 tags, 1
// untags, 2 turns the mark over).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"
#include "guifw/tests/support/named_tree.h"
#include "guifw/tree_view.h"

namespace qv::testing {

class NamedTreeView : public ZQTreeView {
 public:
  explicit NamedTreeView(NamedTree* tree) : tree_(tree) {
    EH_Delete(SetBitmaps(12, 12, 18, 16, 16, 16));
  }
  ZQTreeListModel* GetModel() override { return tree_; }
  ERRREC* GetItemInfo(std::int32_t index, ZQTreeListItem** item, std::string* text,
                      std::uint16_t* picture) override {
    if (ERRREC* err = tree_->GetItemRaw(index, item)) return err;
    *text = static_cast<Named*>(*item)->name;
    *picture = 0;
    return nullptr;
  }
  ERRREC* TagItem(std::int32_t index, int mode) override {
    ZQTreeListItem* item = nullptr;
    if (ERRREC* err = tree_->GetItemRaw(index, &item)) return err;
    item->SetTagged(mode == 0 || (mode == 2 && !item->IsTagged()));
    update();
    return nullptr;
  }

 private:
  NamedTree* tree_;
};

}  // namespace qv::testing

// Tree items with a name, in name order, and a tree of them built by name,
// for the model and view tests.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "foundation/error_record.h"

#include "guifw/tree_list_model.h"

namespace qv::testing {

class Named : public ZQTreeListItem {
 public:
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

// 1 when the new item's name sorts before the other's.
inline int by_name(const void* a, const void* b) {
  const auto* x = static_cast<const Named*>(*static_cast<ZQListItem* const*>(a));
  const auto* y = static_cast<const Named*>(*static_cast<ZQListItem* const*>(b));
  return x->name < y->name ? 1 : (x->name == y->name ? 0 : -1);
}

// A tree of named items in name order, built by name: Add("SYS", "SERVER1")
// puts SYS under SERVER1 (no parent: under the root, the first item added).
// Tagging marks the item itself.
class NamedTree : public ZQTreeListModel {
 public:
  NamedTree() : ZQTreeListModel(by_name) {}
  void TagItem(ZQListItem* item) override { item->SetTagged(true); }
  void UntagItem(ZQListItem* item) override { item->SetTagged(false); }
  void UntagAll() override {}
  std::int32_t Add(const std::string& name, const std::string& parent = "") {
    std::int32_t index = -1;
    EH_Delete(InsertChild(new Named(name), parent.empty() ? 0 : at[parent], &index));
    at[name] = index;
    return index;
  }
  std::map<std::string, std::int32_t> at;
};

}  // namespace qv::testing

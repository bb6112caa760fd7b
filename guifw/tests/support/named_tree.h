// Tree items with a name, in name order, for the model and view tests.
#pragma once

#include <string>
#include <utility>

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

}  // namespace qv::testing

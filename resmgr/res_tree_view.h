// The left pane of the resource manager's document window: the
// protected-resource tree of the document drawn by the framework's tree
// view. The operator moves through it, tags resources for the job
// commands (Space, "/", clicks on the tag box, 40005), switches between
// the three tree types (40033 by target service, 40036 by location, 40037
// by type: the choice is kept in the profile's "Tree Type") and rebuilds
// the tree (40090). Status pane 40039 shows "Tagged: " and the number of
// tagged resources that have a target service.
//
// A grouping node works as a switch for its subtree: tagging it tags every
// resource below it unless one of them is tagged already, which clears
// them all instead.
//
// The view holds no state of its own besides its caption: the tree, the
// current item and the tags live in the document's model.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "guifw/tree_view.h"

class ZQResDoc;
class ZQResTreeModel;

namespace zqres_cmd {
constexpr std::uint16_t kSortByTargetService = 40033, kSortByLocation = 40036, kSortByType = 40037,
                        kRefresh = 40090, kTagSubtreeKey = 40005, kAddResource = 40010,
                        kRemoveResource = 40011;
}

class ZQResTreeView : public ZQTreeView {
 public:
  ZQResTreeView();

  void OnInitialUpdate() override;
  ZQTreeListModel* GetModel() override;
  [[nodiscard]] ERRREC* GetItemInfo(std::int32_t index, ZQTreeListItem** item, std::string* text,
                                    std::uint16_t* picture) override;
  [[nodiscard]] ERRREC* TagItem(std::int32_t index, int mode) override;
  [[nodiscard]] ERRREC* TagSubtree(std::int32_t index) override;
  void ClearTags() override { UntagAll(); }
  void UntagAll();
  void OnCurrentChanged() override;
  void OnOtherKeyDown(class QKeyEvent* event) override;

  ZQResDoc* GetDocument() const;
  // The tree-type commands and Refresh the Tree.
  void SetTreeType(std::int32_t tree_type);
  void RefreshTree();

 private:
  void ShowTagCount();
  void Report(ERRREC* chain);
  std::string caption_;
  int shownCount_ = -1;  // the count the pane shows
};

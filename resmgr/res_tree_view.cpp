/*
 * Turns commands, keys and tagging requests into calls on the document and its tree model, then
 * brings the status pane and the other views up to date. Handlers fetch the document anew and do
 * without it, or without its model, when there is none. Tags change in the model first, and the
 * pane and views are told afterwards, so they read the new state. TagItem and GetItemInfo return
 * their error chains to the caller; the other handlers pass theirs to Report.
 */
#include "resmgr/res_tree_view.h"

#include <QKeyEvent>
#include <QTimer>

#include "foundation/error_record.h"
#include "platform/gui/resource_module.h"
#include "resmgr/res_doc.h"

namespace {

constexpr const char* kRemoveQuestion =
    "You are about to remove this Resource from the Protect List!\n"
    "Do you also wish to delete the History Databases associated with it?";

}  // namespace

ZQResTreeView::ZQResTreeView()
    : caption_(qv::gui::LoadStringResource(zqres_pane::kTaggedCaption).value_or("Tagged: ")) {
  struct Type {
    std::uint16_t command;
    std::int32_t tree_type;
  };
  // Each lambda copies t because it runs after the loop has ended. The check mark is read from the
  // document at update time, so it cannot drift from the real tree type.
  for (Type t : {Type{zqres_cmd::kSortByTargetService, ZQRES_TREE_BY_TARGET_SERVICE},
                 Type{zqres_cmd::kSortByLocation, ZQRES_TREE_BY_LOCATION},
                 Type{zqres_cmd::kSortByType, ZQRES_TREE_BY_TYPE}}) {
    OnCommand(t.command, [this, t] { SetTreeType(t.tree_type); });
    CommandTarget::OnUpdate(t.command, [this, t](qv::gui::CommandState& s) {
      s.Enable(true);
      ZQResDoc* doc = GetDocument();
      s.SetCheck(doc && doc->GetTreeType() == t.tree_type ? 1 : 0);
    });
  }
  OnCommand(zqres_cmd::kRefresh, [this] { RefreshTree(); });
  CommandTarget::OnUpdate(zqres_cmd::kRefresh, [](qv::gui::CommandState& s) { s.Enable(true); });
  OnCommand(zqcmd::kClearTags, [this] { UntagAll(); });
  CommandTarget::OnUpdate(zqcmd::kClearTags, [](qv::gui::CommandState& s) { s.Enable(true); });
  OnCommand(zqres_cmd::kTagSubtreeKey, [this] {
    ZQTreeListModel* model = GetModel();
    if (!model) return;
    if (ERRREC* err = TagSubtree(model->GetCurrentIndex()))
      Report(err);
    else if (GetDocument())
      GetDocument()->UpdateAllViews(nullptr, 0);
  });
  CommandTarget::OnUpdate(zqres_cmd::kTagSubtreeKey,
                          [](qv::gui::CommandState& s) { s.Enable(true); });
}

ZQResDoc* ZQResTreeView::GetDocument() const { return dynamic_cast<ZQResDoc*>(document()); }

ZQTreeListModel* ZQResTreeView::GetModel() {
  ZQResDoc* doc = GetDocument();
  return doc ? doc->GetTreeModel() : nullptr;
}

// Takes the chain over. Null means success and is ignored, so callers can pass a result straight
// in.
void ZQResTreeView::Report(ERRREC* chain) {
  if (!chain) return;
  ZQResDoc* doc = GetDocument();
  if (doc && doc->GetHost())
    doc->GetHost()->ReportAndFree(chain);
  else
    ZQBaseScrollView::Report(chain);
}

void ZQResTreeView::OnInitialUpdate() {
  EH_Delete(SetBitmaps(36, 40, 26, 24, 12, 26));
  ZQTreeView::OnInitialUpdate();
  activateWindow();
  setFocus();
}

void ZQResTreeView::ShowTagCount() {
  ZQResDoc* doc = GetDocument();
  if (!doc || !doc->GetHost() || !doc->GetTreeModel()) return;
  // Stored only when the text goes to the pane, since GetItemInfo compares against it. The initial
  // -1 equals no count, so the first line drawn schedules a display.
  shownCount_ = doc->GetTreeModel()->TaggedWithTargetCount();
  doc->GetHost()->SetStatusText(zqres_pane::kTagged, caption_ + std::to_string(shownCount_));
}

// Leaves item, text and picture untouched when there is no model or node.
ERRREC* ZQResTreeView::GetItemInfo(std::int32_t index, ZQTreeListItem** item, std::string* text,
                                   std::uint16_t* picture) {
  ZQResTreeModel* model = GetDocument() ? GetDocument()->GetTreeModel() : nullptr;
  ERRREC* err = nullptr;
  ZQResTreeNode* node = nullptr;
  if (model) err = model->GetNode(index, &node);
  if (node) {
    *item = node;
    *text = node->GetName();
    *picture = node->GetIcon();
    // A resource left out of automatic jobs shows the next cell of the bitmap: icon 7 is drawn as
    // 8, icon 9 as 10.
    if (node->GetLevel() == ZQRES_LEVEL_RESOURCE && !node->IsIncludedInAutomatic()) ++*picture;
  }
  // The counter is refreshed with every line drawn; the pane itself is
  // repainted after this view's paint, never inside it.
  if (model && model->TaggedWithTargetCount() != shownCount_)
    QTimer::singleShot(0, this, [this] { ShowTagCount(); });
  return err;
}

// For a resource, mode 0 tags, mode 2 toggles and any other value untags. For a grouping node the
// mode is ignored.
ERRREC* ZQResTreeView::TagItem(std::int32_t index, int mode) {
  ZQResDoc* doc = GetDocument();
  ZQResTreeModel* model = doc ? doc->GetTreeModel() : nullptr;
  if (!model) return nullptr;
  ZQResTreeNode* node = nullptr;
  ERRREC* err = model->GetNode(index, &node);
  if (!err) {
    if (node->GetLevel() == ZQRES_LEVEL_RESOURCE) {
      if (mode == 0 || (mode == 2 && !node->IsTagged()))
        model->Tag(node);
      else
        model->Untag(node);
    } else {
      // A switch for the whole subtree, collapsed branches included.
      const bool any = model->IsAnyDescendantTagged(index);
      // The tagged state was read before the loop because the loop changes it. With one of three
      // resources tagged, this call clears all three and the next one tags all three.
      const std::int32_t end = model->GetAfterSubtree(node);
      for (std::int32_t i = model->GetRawNext(index); i != -1 && i != end;
           i = model->GetRawNext(i)) {
        ZQResTreeNode* below = nullptr;
        if (ERRREC* e = model->GetNode(i, &below)) {
          err = e;
          break;
        }
        if (below->GetLevel() != ZQRES_LEVEL_RESOURCE) continue;
        if (any)
          model->Untag(below);
        else
          model->Tag(below);
      }
    }
    update();
  }
  // Also reached after an error, since a walk that broke off may already have changed some tags.
  doc->UpdateAllViews(this, 0);
  ShowTagCount();
  return err;
}

ERRREC* ZQResTreeView::TagSubtree(std::int32_t index) { return TagItem(index, 2); }

void ZQResTreeView::UntagAll() {
  ZQResDoc* doc = GetDocument();
  if (!doc || !doc->GetTreeModel()) return;
  doc->GetTreeModel()->UntagAll();
  update();
  ShowTagCount();
  doc->UpdateAllViews(nullptr, 0);
}

void ZQResTreeView::OnCurrentChanged() {
  ZQResDoc* doc = GetDocument();
  if (!doc || !doc->GetTreeModel()) return;
  ZQResTreeNode* node = nullptr;
  if (ERRREC* err = doc->GetTreeModel()->GetCurrentNode(&node)) {
    Report(err);
    return;
  }
  // Views are told only when the node differs, and after the document holds it, so they find the
  // new current node there.
  if (node != doc->GetCurrentNode()) {
    doc->SetCurrentNode(node);
    doc->UpdateAllViews(this, 0);
  }
}

void ZQResTreeView::OnOtherKeyDown(QKeyEvent* event) {
  ZQResDoc* doc = GetDocument();
  if (doc && event->key() == Qt::Key_Insert) {
    Report(doc->AddResource());
    return;
  }
  if (doc && event->key() == Qt::Key_Delete) {
    ZQResTreeNode* node = doc->GetCurrentNode();
    if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE || !doc->GetHost()) return;
    const int answer = doc->GetHost()->AskUser(kRemoveQuestion, 3 | 0x30);
    // Answers 6 and 7 both remove the resource, passing 1 and 0 respectively; any other answer
    // leaves it in place.
    if (answer == 6 || answer == 7) Report(doc->RemoveResource(answer == 6 ? 1 : 0));
    return;
  }
  ZQTreeView::OnOtherKeyDown(event);
}

void ZQResTreeView::SetTreeType(std::int32_t tree_type) {
  ZQResDoc* doc = GetDocument();
  if (!doc || doc->GetTreeType() == tree_type) return;
  // Must come before the refresh, which takes no type and leaves the rebuild to the document.
  doc->SetTreeType(tree_type);
  RefreshTree();
}

void ZQResTreeView::RefreshTree() {
  ZQResDoc* doc = GetDocument();
  if (!doc) return;
  ERRREC* chain = doc->OpenDatabases(0);
  // The tree is built only if the databases opened. Closing is attempted either way, and its own
  // error is dropped so that only the first failure is reported.
  if (!chain) chain = doc->BuildTree();
  Report(chain);
  EH_Delete(doc->CloseDatabases());
  update();
  ShowTagCount();
  doc->UpdateAllViews(nullptr, 0);
}

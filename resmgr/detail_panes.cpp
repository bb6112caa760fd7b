/*
 * Shows the details of the document's current tree node and lets some of them be edited.
 * ZQResMultiView keeps one tab view for each tree level from 0 to 4 and brings forward the one
 * that fits the node; that tab view refreshes its pages when the node has changed, and a page's
 * Refresh checks the level before Show copies data into the controls. The shared state is the
 * ZQResDoc, reached by casting the view's document. Button clicks start the edits: the login is
 * changed here against the control database, the others are handed to the document.
 */
#include "resmgr/detail_panes.h"

#include <QAbstractButton>
#include <QLabel>

#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path_class.h"
#include "foundation/resource_name.h"
#include "foundation/time_record.h"
#include "guifw/win_app.h"
#include "jobnet/operation_names.h"
#include "jobnet/resource_login.h"
#include "jobnet/target_resource.h"
#include "platform/byte_codec.h"
#include "resmgr/dialog_support.h"
#include "resmgr/list_dialogs.h"
#include "resmgr/list_rules.h"
#include "resmgr/res_doc.h"
#include "resmgr/res_frame.h"
#include "resmgr/res_tree.h"
#include "services/date_format.h"
#include "services/message_catalog.h"

namespace {

using qv::resdlg::Report;
using qv::resdlg::String;

std::string na() {
  const std::string text = String(20128);
  return text.empty() ? "N/A" : text;
}

// The built-in text keeps a tab labelled when the string resource is missing or empty.
std::string title(std::uint16_t id, const char* builtin) {
  const std::string text = String(id);
  return text.empty() ? builtin : text;
}

}  // namespace

// ---- pages ----

ZQResPageBase::ZQResPageBase(std::uint16_t template_id, std::int32_t level)
    : qv::gui::FormView(qv::gui::ResourceName(template_id)), level_(level) {}

// Null when the page has no document or one of another type; callers have to test for it.
ZQResDoc* ZQResPageBase::Doc() const { return dynamic_cast<ZQResDoc*>(document()); }

ZQResTreeNode* ZQResPageBase::GetCurrentNode() const {
  ZQResDoc* doc = Doc();
  return doc ? doc->GetCurrentNode() : nullptr;
}

void ZQResPageBase::OnInitialUpdate() { Refresh(); }

void ZQResPageBase::OnUpdate(qv::gui::View*, long) {
  // A hidden page skips the work here; ZQResResPage3 overrides this and refreshes even when
  // hidden.
  if (isVisible()) Refresh();
}

void ZQResPageBase::Refresh() {
  ZQResTreeNode* node = GetCurrentNode();
  // Pages of all levels share one current node, so a page leaves its controls alone when the node
  // belongs to another level. Show can therefore count on a node that is not null and is of its
  // own level.
  if (!node || node->GetLevel() != level_) return;
  Show(node);
}

void ZQResPageBase::SetText(std::uint16_t id, const std::string& text) {
  // An id with no label behind it is ignored, so a template may leave a control out.
  if (auto* label = ItemAs<QLabel>(id)) label->setText(QString::fromStdString(text));
}

std::string ZQResPageBase::TextOf(std::uint16_t id) const {
  auto* label = ItemAs<QLabel>(id);
  return label ? label->text().toStdString() : std::string();
}

void ZQResPageBase::SetCheck(std::uint16_t id, bool on) {
  if (auto* b = ItemAs<QAbstractButton>(id)) b->setChecked(on);
}

bool ZQResPageBase::CheckOf(std::uint16_t id) const {
  auto* b = ItemAs<QAbstractButton>(id);
  // A missing button reads as unchecked.
  return b && b->isChecked();
}

void ZQResPageBase::Enable(std::uint16_t id, bool on) {
  if (QWidget* w = Item(id)) w->setEnabled(on);
}

void ZQResQueuePage1::Show(ZQResTreeNode* node) {
  ZQResDoc* doc = Doc();
  SetText(20147, node->GetName());
  // Without a document the edition is -1, which matches neither known value and leaves the field
  // blank.
  const int edition = doc ? doc->GetSession().GetEdition() : -1;
  SetText(20150, edition == 0 ? String(20001) : edition == 1 ? String(20002) : std::string());
  SetText(20148, doc ? doc->GetVersionText() : std::string());
  SetText(20149, doc ? std::to_string(doc->GetHighestSequence()) : std::string());
}

void ZQResClassPage1::Show(ZQResTreeNode* node) { SetText(20194, node->GetName()); }

// Only the first 120 bytes of the name are shown; a shorter name passes whole.
void ZQResSMDRPage1::Show(ZQResTreeNode* node) { SetText(20032, node->GetName().substr(0, 120)); }

ZQResTSPage1::ZQResTSPage1() : ZQResPageBase(20149, 3) {
  on_unhandled_click = [this](std::uint16_t id) {
    if (id == 20179) OnEditLoginUser();
  };
}

// The labels come from the record held by the node, not from a database read, so an edit shows up
// only once the node has been given a new record.
void ZQResTSPage1::Show(ZQResTreeNode* node) {
  const DBTS* ts = node->GetTargetServiceRecord();
  if (!ts) return;
  const std::uint8_t* t = ts->current->data;
  SetText(20033, qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize));
  SetText(20034, node->GetName());
  SetText(20180, qv::reslist::login_user_text(t, String(20559)));
}

// Changes the login stored for the current target service. The record is read afresh, its old
// login blanked in the database, the new one tried, and the saved record written back if that
// fails. Errors are gathered in one chain and reported at the end, after the databases are closed.
void ZQResTSPage1::OnEditLoginUser() {
  ZQResDoc* doc = Doc();
  ZQResTreeNode* node = GetCurrentNode();
  if (!doc || !node || node->GetLevel() != ZQRES_LEVEL_AGENT || !node->GetTargetServiceRecord())
    return;
  ERRREC* chain = doc->OpenDatabases(1);
  if (chain) {
    // The close is made even after a failed open, and its errors join the same chain.
    EH_Append(&chain, doc->CloseDatabases());
    Report(chain);
    return;
  }
  DATABASE* db = doc->GetControlDatabase();
  ZQMgrApp* app = ZQMgrApp::Current();
  ZQConnectionTable* connections = app ? app->GetConnectionTable() : nullptr;
  qv::RecordPtr<DBTS> record(DBTS_New(db, CDB_KEY_TS_ID));
  // The id is copied into an empty record as the search key, so the edit starts from the stored
  // record and not from the node's copy.
  qv::put_le32(record->current->data + dbts::kId,
               qv::get_le32(node->GetTargetServiceRecord()->current->data + dbts::kId));
  chain = DBREC_Search(record.get(), DBKEY_Find, DBKEY_Next);
  if (!chain) {
    // Cloned before the first change: this is what the rollback restores, and its id serves the
    // later searches.
    qv::RecordPtr<DBTS> saved(static_cast<DBTS*>(DBREC_Clone(record.get())));
    std::uint8_t* t = record->current->data;
    ZQTargetLoginDialog dialog(this);
    dialog.useDefault = t[dbts::kUseDefault] ? 1 : 0;
    // With the default login in force the dialog opens with an empty user name, even if the record
    // holds one.
    dialog.user = dialog.useDefault ? "" : qv::record_text(t, dbts::kUser, dbts::kUserSize);
    if (doc->RunOptionsDialog(dialog) == qv::gui::kIdOk) {
      qv::resdlg::WaitCursor(true);
      std::string password = dialog.TakePassword();
      ZQResourceLogin login(connections);
      if (!dialog.useDefault) login.SetCredentials(dialog.user.c_str(), password.c_str());
      // The password is wiped directly after its only use, and also when the default login was
      // chosen and it was not needed at all.
      qv::wipe(password.data(), password.size());
      ZQTargetResource target(connections, db);
      target.SetTsaName(qv::record_text(t, dbts::kTsaName, dbts::kTsaNameSize).c_str());
      target.SetTargetServiceName(qv::record_text(t, dbts::kTsName, dbts::kTsNameSize).c_str());
      target.CopyFrom(login);
      // The old login out of the way while the new one is tried; it comes
      // back unless the target service takes the new one.
      std::memset(t + dbts::kUser, 0, dbts::kUserSize);
      std::memset(t + dbts::kPassword, 0, dbts::kPasswordSize);
      // The write needs the lock, and the unlock runs only if the lock was obtained. A failed
      // write still unlocks, with both errors kept.
      chain = DB_Lock(db);
      if (!chain) {
        chain = DBREC_Write(record.get());
        EH_Append(&chain, DB_Unlock(db));
      }
      int logged_in = 0;
      if (!chain) chain = target.TestLogin(&logged_in, dialog.useDefault);
      // Covers an error as well as a plain refusal, where chain is null and logged_in is 0. A
      // failed lock or write above also lands here, so the old record is put back whether or not
      // the blanking got through.
      if (chain || !logged_in) {
        ERRREC* back = DB_Lock(db);
        if (!back) {
          // A second record is searched under the lock, so the write goes to the entry as it
          // stands now, after the login attempt.
          qv::RecordPtr<DBTS> now(DBTS_New(db, CDB_KEY_TS_ID));
          qv::put_le32(now->current->data + dbts::kId,
                       qv::get_le32(saved->current->data + dbts::kId));
          back = DBREC_Search(now.get(), DBKEY_Find, DBKEY_Next);
          if (!back) {
            // The whole record is copied, not just user and password, so other fields changed
            // since the clone return to their old values too.
            std::memcpy(now->current->data, saved->current->data, dbts::kSize);
            back = DBREC_Write(now.get());
          }
          EH_Append(&back, DB_Unlock(db));
        }
        EH_Append(&chain, back);
      }
      qv::resdlg::WaitCursor(false);
      // Read again after success and rollback alike, so the node shows what is really stored. If
      // the search fails, its error is dropped and the node keeps the record it had.
      qv::RecordPtr<DBTS> fresh(DBTS_New(db, CDB_KEY_TS_ID));
      qv::put_le32(fresh->current->data + dbts::kId,
                   qv::get_le32(saved->current->data + dbts::kId));
      if (ERRREC* err = DBREC_Search(fresh.get(), DBKEY_Find, DBKEY_Next))
        EH_Delete(err);
      else
        node->SetTargetService(fresh.get());
    }
  }
  // Reached after a cancelled dialog and a failed search as well. The views are updated while the
  // databases are still open.
  doc->UpdateAllViews(nullptr, 0);
  EH_Append(&chain, doc->CloseDatabases());
  Report(chain);
}

void ZQResResPage1::Show(ZQResTreeNode* node) {
  const DBVOLUME* v = node->GetResourceRecord();
  if (!v) return;
  const std::uint8_t* r = v->current->data;
  SetText(20139, node->GetName());
  SetText(20011, qv::reslist::resource_size_text(r, na()));
  SetText(20140, String(r[dbvolume::kIsVolume] ? 20123 : 20124));
  // The sequence is a signed 16-bit number: stored bytes FF FF show as -1, not 65535.
  SetText(20012, std::to_string(static_cast<std::int16_t>(qv::get_le16(r + dbvolume::kSequence))));
  const std::uint32_t when = qv::get_le32(r + dbvolume::kLastOpTime);
  // Time 0 means no operation is on record, so both fields say so and the operation code is not
  // looked up.
  if (when == 0) {
    SetText(20038, na());
    SetText(20037, na());
    return;
  }
  const auto op = static_cast<std::uint16_t>(qv::get_le16(r + dbvolume::kLastOp));
  char* text = nullptr;
  if (RSC* catalog = RSC_GetCurrent()) {
    // A failed lookup is not reported to the user: its error is deleted and the rest of the page
    // is still filled.
    if (ERRREC* err = RSC_GetText(catalog, &text, 1, JOBOP_GetNameId(op))) {
      EH_Delete(err);
    } else if (text) {
      SetText(20038, text);
    }
  }
  // The text handed out by RSC_GetText belongs to this method and is freed once the label has been
  // set.
  if (text) MEM_Free(text);
  PTM time;
  PTM_Init(&time);
  PTM_SetTime(&time, static_cast<std::time_t>(when));
  // The format works on time through a pointer, so it is destroyed first and time after it.
  DATEFMT format{};
  DATEFMT_Init(&format, &time, 0, 0);
  char buffer[DATEFMT_BUFFER_SIZE] = {};
  SetText(20037, DATEFMT_FormatDateTime(&format, buffer, 0));
  DATEFMT_Destroy(&format);
  PTM_Destroy(&time);
}

ZQResResPage2::ZQResResPage2() : ZQResPageBase(20155, 4) {
  on_unhandled_click = [this](std::uint16_t id) {
    if (id != 20149) return;
    // Refreshed whatever the edit's outcome, so the page shows the node's present record.
    if (ZQResDoc* doc = Doc()) doc->EditResourceInfo(GetCurrentNode());
    Refresh();
  };
}

void ZQResResPage2::Show(ZQResTreeNode* node) {
  const DBVOLUME* v = node->GetResourceRecord();
  if (!v) return;
  const std::uint8_t* r = v->current->data;
  // The full name needs the parent: its record gives the first part, its own name the second and
  // this node's name the last. If the parent cannot be fetched or has no record, this field is
  // skipped and the others are still filled.
  if (ZQResDoc* doc = Doc(); doc && doc->GetTreeModel()) {
    ZQResTreeNode* parent = nullptr;
    if (ERRREC* err = doc->GetTreeModel()->GetNode(node->GetParent(), &parent)) {
      EH_Delete(err);
    } else if (parent && parent->GetTargetServiceRecord()) {
      ZQResourceName name;
      name.Set(qv::record_text(parent->GetTargetServiceRecord()->current->data, dbts::kTsaName,
                               dbts::kTsaNameSize)
                   .c_str(),
               parent->GetName().c_str(), node->GetName().c_str(), 6);
      char text[RESNAME_TEXT_SIZE] = {};
      SetText(20148, name.GetDisplayText(text));
    }
  }
  ZQPath location;
  location.SetText(qv::record_text(r, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize).c_str());
  char prefix[182] = {};
  // The location is shown in two fields, the resource part here and the path within it below.
  location.GetResourceText(prefix, sizeof prefix);
  SetText(20152, prefix);
  SetText(20151, location.GetPathText());
  ZQNameSpaceTable table(RSC_GetCurrent());
  ZQNameSpaceInfo info;
  SetText(20150,
          table.Lookup(static_cast<std::int32_t>(qv::get_le32(r + dbvolume::kNameSpace)), &info)
              ? std::string(info.name)
              : "????");
  SetCheck(20009, r[dbvolume::kIsActive] != 0);
}

ZQResResPage3::ZQResResPage3() : ZQResPageBase(20153, 4) {
  on_unhandled_click = [this](std::uint16_t id) {
    if (id != 20160) return;
    if (ZQResDoc* doc = Doc()) doc->OnEditMigrationParameters();
    Refresh();
  };
}

// Drops the visibility test of the base class, so this page also follows updates while another tab
// is in front.
void ZQResResPage3::OnUpdate(qv::gui::View*, long) { Refresh(); }

void ZQResResPage3::Show(ZQResTreeNode* node) {
  const DBVOLUME* v = node->GetResourceRecord();
  if (!v) return;
  ZQResDoc* doc = Doc();
  const DBHSM* hsm = doc ? doc->GetHsmSettings() : nullptr;
  // The page's values come from the resource's record together with the system-wide settings; null
  // is passed for the latter when there is no document or no settings. The cast relies on DBHSM
  // starting with the same layout as DBREC.
  const qv::reslist::MonitorPage p = qv::reslist::monitor_page(
      v->current->data, hsm ? reinterpret_cast<const DBREC*>(hsm)->current->data : nullptr, na());
  SetCheck(20164, p.use_system);
  SetCheck(20155, p.monitor);
  SetCheck(20156, p.migrate);
  SetCheck(20218, p.recall);
  SetText(20220, p.high);
  SetText(20221, p.low);
  Enable(20160, p.edit_enabled);
}

// ---- tab views ----

ZQResPageBase* ZQResTabViewBase::Page(int index) const {
  const CTabItem* tab = GetTab(index);
  // Null for an index without a tab and for a page of another type.
  return tab ? dynamic_cast<ZQResPageBase*>(tab->page) : nullptr;
}

void ZQResTabViewBase::OnUpdate(qv::gui::View*, long) {
  if (!isVisible()) return;
  ZQResDoc* doc = dynamic_cast<ZQResDoc*>(document());
  ZQResTreeNode* node = doc ? doc->GetCurrentNode() : nullptr;
  // Nodes are compared by address. An update that leaves the same node current stops here and does
  // not refresh the pages from this view.
  if (node == node_) return;
  node_ = node;
  for (int i = 0; i < GetTabCount(); ++i)
    if (ZQResPageBase* page = Page(i)) page->Refresh();
}

void ZQResTabViewBase::AddPages(std::initializer_list<PageSpec> pages) {
  for (const PageSpec& p : pages) {
    // Copied out of the list so that the factory does not refer to an element that is gone when
    // the caller's list ends.
    auto make = p.make;
    qv::gui::View* page =
        AddPage(ZQViewClass{p.name, [make]() -> qv::gui::View* { return make(); }}, document(),
                title(p.title, p.builtin).c_str(), 0, 0, p.length);
    if (auto* res = dynamic_cast<ZQResPageBase*>(page)) {
      // The owner is set before the first refresh, and the tab view's own initial update follows
      // once all pages exist.
      res->SetOwner(this);
      res->OnInitialUpdate();
    }
  }
  ZQTabViewAsPane::OnInitialUpdate();
}

void ZQResQueueTabView::OnInitialUpdate() {
  AddPages({{"ZQResQueuePage1", 20562, "&Installation", 100,
             []() -> ZQResPageBase* { return new ZQResQueuePage1; }}});
}

void ZQResClassTabView::OnInitialUpdate() {
  AddPages({{"ZQResClassPage1", 20564, "&Class", 100,
             []() -> ZQResPageBase* { return new ZQResClassPage1; }}});
}

void ZQResSMDRTabView::OnInitialUpdate() {
  AddPages({{"ZQResSMDRPage1", 20563, "&Connection Manager", 200,
             []() -> ZQResPageBase* { return new ZQResSMDRPage1; }}});
}

void ZQResTSTabView::OnInitialUpdate() {
  AddPages({{"ZQResTSPage1", 20565, "&Agent", 100,
             []() -> ZQResPageBase* { return new ZQResTSPage1; }}});
}

void ZQResResTabView::OnInitialUpdate() {
  ZQResDoc* doc = dynamic_cast<ZQResDoc*>(document());
  // The monitor page exists only if HSM is enabled at this moment; a later change does not add or
  // remove the tab.
  if (doc && doc->IsHsmEnabled()) {
    AddPages({{"ZQResResPage1", 20566, "&Resource", 100,
               []() -> ZQResPageBase* { return new ZQResResPage1; }},
              {"ZQResResPage2", 20567, "&Configure", 100,
               []() -> ZQResPageBase* { return new ZQResResPage2; }},
              {"ZQResResPage3", 20568, "&Monitor", 100,
               []() -> ZQResPageBase* { return new ZQResResPage3; }}});
  } else {
    AddPages({{"ZQResResPage1", 20566, "&Resource", 100,
               []() -> ZQResPageBase* { return new ZQResResPage1; }},
              {"ZQResResPage2", 20567, "&Configure", 100,
               []() -> ZQResPageBase* { return new ZQResResPage2; }}});
  }
}

ZQViewClass ZQResDetailViews::ViewClass(std::int32_t level) {
  switch (level) {
    case 0:
      return {"ZQResQueueTabView",
              [] { return static_cast<qv::gui::View*>(new ZQResQueueTabView); }};
    case 1:
      return {"ZQResClassTabView",
              [] { return static_cast<qv::gui::View*>(new ZQResClassTabView); }};
    case 2:
      return {"ZQResSMDRTabView", [] { return static_cast<qv::gui::View*>(new ZQResSMDRTabView); }};
    case 3:
      return {"ZQResTSTabView", [] { return static_cast<qv::gui::View*>(new ZQResTSTabView); }};
    // Level 4 arrives here, and so would any number outside 0 to 3.
    default:
      return {"ZQResResTabView", [] { return static_cast<qv::gui::View*>(new ZQResResTabView); }};
  }
}

// ---- the multi view ----

void ZQResMultiView::OnInitialUpdate() {
  for (std::int32_t level = 0; level < 5; ++level)
    levels_[level] = AddView(ZQResDetailViews::ViewClass(level), 1);
  // The first view is made by AddView without its initial update; the
  // others are made now, so that none joins the document's views while it
  // updates them.
  if (levels_[0] && levels_[0]->view) ZQ_SendInitialUpdate(levels_[0]->view);
  // Showing each level in turn makes its view; the last call then returns to level 0 as the one to
  // start with.
  for (std::int32_t level = 1; level < 5; ++level) ShowView(levels_[level]);
  ShowView(levels_[0]);
}

void ZQResMultiView::OnUpdate(qv::gui::View* sender, long hint) {
  if (!isVisible()) return;
  ZQResDoc* doc = dynamic_cast<ZQResDoc*>(document());
  ZQResTreeNode* node = doc ? doc->GetCurrentNode() : nullptr;
  // levels_ is indexed by the node's level, so anything outside 0 to 4 is refused. Without a node
  // the view now in front stays.
  if (!node || node->GetLevel() < 0 || node->GetLevel() > 4) return;
  ZQViewEntry* entry = levels_[node->GetLevel()];
  if (!entry) return;
  // The view must be shown before it is updated, because ZQResTabViewBase ignores updates while
  // hidden.
  ShowView(entry);
  if (entry->view) entry->view->OnUpdate(sender, hint);
}

ZQResTabViewBase* ZQResMultiView::TabView(std::int32_t level) const {
  if (level < 0 || level > 4 || !levels_[level]) return nullptr;
  // Also null while the level's view has not been made yet, since casting a null pointer gives
  // null.
  return dynamic_cast<ZQResTabViewBase*>(levels_[level]->view);
}

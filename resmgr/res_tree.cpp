/*
 * Turns the database records of target services and resources into the tree the views draw, and
 * keeps that tree afterwards. ZQResTreeBuilder first collects nodes in a private Pending tree,
 * where grouping and duplicates are settled; Finish then sorts the siblings and moves the nodes
 * into ZQResTreeModel in depth-first order. The model keeps byIndex_, a plain vector beside its
 * collection, as a quick way to a node for as long as nodes were only appended. Nodes own copies
 * of their records, so the caller's records may change or go after Add. The visitors search the
 * finished tree by name or identifier.
 */
#include "resmgr/res_tree.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "database/db_record.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path_class.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"

namespace {

// Changes ASCII letters only; other bytes pass unchanged, whatever the locale, which matches the
// folding in compare_folded.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') c = static_cast<char>(u - 'a' + 'A');
  }
  return out;
}

// Case-insensitive order of two names (bytes above 127 compare as they
// stand, so texts in other scripts keep a stable order).
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes above 127 sort after the ASCII letters; as signed characters they
    // could be negative and come first.
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return x < y ? -1 : 1;
  }
  // The common part is equal here, so the shorter name comes first: "ab" against "ABC" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// A test word of the string table: an empty (missing) word matches nothing.
bool has(const std::string& text, std::uint16_t id) {
  const std::string word = ZQResUpperString(id);
  return !word.empty() && text.find(word) != std::string::npos;
}

std::string ts_text(const DBREC* ts, std::size_t offset, std::size_t width) {
  return qv::record_text(ts->current->data, offset, width);
}

// Null stays null. Any other result is a separate record that the node owns and must release with
// DBREC_Free.
template <typename T>
T* clone(const T* record) {
  return record ? static_cast<T*>(DBREC_Clone(record)) : nullptr;
}

}  // namespace

// Returns the upper-cased string, ready for searching in upper-cased names. A missing string is
// cached as empty, so it is looked up only once, and has() then treats it as no match.
std::string ZQResUpperString(std::uint16_t id) {
  // The test words are read for every agent and resource: kept per
  // resource module.
  static const qv::gui::ResourceModule* cached_for = nullptr;
  static std::unordered_map<std::uint16_t, std::string> cache;
  // A change of the resource module can change the text behind an id, so all cached words are
  // dropped.
  if (cached_for != qv::gui::CurrentResources()) {
    cache.clear();
    cached_for = qv::gui::CurrentResources();
  }
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const std::optional<std::string> text = qv::gui::LoadStringResource(id);
  return cache.emplace(id, text ? upper(*text) : std::string()).first->second;
}

// Looks only at the text from the first dot on, so words in the machine part of
// "WORKSTATION1.Agent" do not decide the icon. A name without a dot is searched whole, and null
// counts as empty.
std::int32_t ZQResAgentIcon(const char* tsa_name) {
  std::string_view name(tsa_name ? tsa_name : "");
  const std::size_t dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(dot);
  const std::string text = upper(name);
  using namespace zqres_string;
  // The first match wins, so the order matters: a name holding both the workstation and the server
  // words gets the workstation icon.
  if (has(text, kWorkstation)) return zqres_icon::kWorkstation;
  if (has(text, kDatabase)) return zqres_icon::kDatabase;
  if (has(text, kNfs)) return zqres_icon::kNfs;
  if (has(text, kNetWare) && has(text, kFileSystem)) return zqres_icon::kFileServer;
  if (has(text, kDirectory)) return zqres_icon::kDirectory;
  if (has(text, kWindowsNt) && has(text, kServer)) return zqres_icon::kFileServer;
  return zqres_icon::kOtherAgent;
}

// Searches the whole name, including any part before a dot. Both outputs are set in every case:
// the "other" class is stored first and replaced by the first matching row, so the order of the
// rows is the priority.
void ZQResAgentClass(const char* tsa_name, std::uint16_t* name_string, std::int32_t* icon) {
  const std::string text = upper(tsa_name ? tsa_name : "");
  using namespace zqres_string;
  struct Row {
    bool hit;
    std::uint16_t name;
    std::int32_t icon;
  };
  const Row rows[] = {
      {has(text, kWorkstation), kClassWorkstations, zqres_icon::kClassWorkstations},
      {has(text, kDatabase), kClassDatabases, zqres_icon::kClassDatabases},
      {has(text, kNfs), kClassNfs, zqres_icon::kClassNfs},
      {has(text, kWindowsNtClass) && has(text, kFileSystem), kClassWindowsNt,
       zqres_icon::kClassWindowsNt},
      {has(text, kDirectory), kClassDirectory, zqres_icon::kClassDirectory},
  };
  *name_string = kClassOther;
  *icon = zqres_icon::kClassOther;
  for (const Row& row : rows) {
    if (row.hit) {
      *name_string = row.name;
      *icon = row.icon;
      return;
    }
  }
}

// The record's buffer must hold dbts::kSize bytes. Its identifier stays 0 from the clearing, so
// resources added to the builder with such a record gather under one agent node, because Add finds
// agents by identifier.
void ZQResFillPlaceholderTs(DBREC* ts) {
  std::uint8_t* t = ts->current->data;
  std::memset(t, 0, dbts::kSize);
  ts->current->length = dbts::kSize;
  const std::string agent =
      qv::gui::LoadStringResource(zqres_string::kNeedsTranslation).value_or("");
  qv::put_record_text(t, dbts::kTsaName, dbts::kTsaNameSize, agent.c_str());
  qv::put_record_text(t, dbts::kTsName, dbts::kTsNameSize, "???????");
  t[dbts::kUseDefault] = 1;
}

// ---- ZQResTreeNode ----

ZQResTreeNode::ZQResTreeNode(const ZQResTreeNode& other)
    : ZQTreeListItem(other),
      ts_(clone(other.ts_)),
      volume_(clone(other.volume_)),
      name_(other.name_),
      path_(other.path_),
      level_(other.level_),
      icon_(other.icon_) {}

ZQResTreeNode& ZQResTreeNode::operator=(const ZQResTreeNode& other) {
  // Without this test a self-assignment would free the records and then clone them from freed
  // memory.
  if (this == &other) return *this;
  ZQTreeListItem::operator=(other);
  FreeRecords();
  ts_ = clone(other.ts_);
  volume_ = clone(other.volume_);
  name_ = other.name_;
  path_ = other.path_;
  level_ = other.level_;
  icon_ = other.icon_;
  return *this;
}

ZQResTreeNode::~ZQResTreeNode() { FreeRecords(); }

void ZQResTreeNode::FreeRecords() {
  if (ts_) DBREC_Free(ts_);
  if (volume_) DBREC_Free(volume_);
  ts_ = nullptr;
  volume_ = nullptr;
}

// The record must not be the node's own copy, since that is freed before the new clone is made.
// Name, icon and level all follow from the record, so a node is set up by this one call.
void ZQResTreeNode::SetTargetService(const DBTS* record) {
  if (ts_) DBREC_Free(ts_);
  ts_ = clone(record);
  name_ = ts_text(record, dbts::kTsName, dbts::kTsNameSize);
  icon_ = ZQResAgentIcon(ts_text(record, dbts::kTsaName, dbts::kTsaNameSize).c_str());
  level_ = ZQRES_LEVEL_AGENT;
}

// Replaces only the resource record; a target service record already held stays. As in
// SetTargetService, the argument must not be the node's own copy.
void ZQResTreeNode::SetResource(const DBVOLUME* record) {
  if (volume_) DBREC_Free(volume_);
  volume_ = clone(record);
  name_ = ts_text(record, dbvolume::kResourceName, dbvolume::kResourceNameSize);
  icon_ = record->current->data[dbvolume::kIsVolume] ? zqres_icon::kVolume : zqres_icon::kNonVolume;
  level_ = ZQRES_LEVEL_RESOURCE;
}

// Keeps the part before the first dot: "SRV1.Agent" gives "SRV1", and a name without a dot is
// taken whole. No record is stored, so a fresh grouping node reports 0 as its target service.
void ZQResTreeNode::SetConnectionManager(const DBTS* record) {
  const std::string agent = ts_text(record, dbts::kTsaName, dbts::kTsaNameSize);
  name_ = agent.substr(0, agent.find('.'));
  icon_ = zqres_icon::kConnectionManager;
  level_ = ZQRES_LEVEL_CONNECTION_MANAGER;
}

// Like a connection manager node, a class node keeps no record; agents of one class get the same
// name here, which is what the builder groups them by.
void ZQResTreeNode::SetClass(const DBTS* record) {
  std::uint16_t text = 0;
  std::int32_t icon = 0;
  ZQResAgentClass(ts_text(record, dbts::kTsaName, dbts::kTsaNameSize).c_str(), &text, &icon);
  name_ = qv::gui::LoadStringResource(text).value_or("");
  icon_ = icon;
  level_ = ZQRES_LEVEL_CLASS;
}

// 0 also stands for a node without a record, so callers that must tell the two apart check the
// record first, as the visitors do.
std::uint32_t ZQResTreeNode::TargetServiceId() const {
  return ts_ ? qv::get_le32(ts_->current->data + dbts::kId) : 0;
}

std::int16_t ZQResTreeNode::ResourceId() const {
  return volume_ ? static_cast<std::int16_t>(qv::get_le16(volume_->current->data + dbvolume::kId))
                 : 0;
}

std::uint32_t ZQResTreeNode::ResourceTargetServiceId() const {
  return volume_ ? qv::get_le32(volume_->current->data + dbvolume::kTsId) : 0;
}

bool ZQResTreeNode::IsIncludedInAutomatic() const {
  return volume_ && volume_->current->data[dbvolume::kIsActive] != 0;
}

// ---- ZQResTreeModel ----

ZQResTreeModel::ZQResTreeModel() : ZQTreeListModel(&ZQResTreeModel::CompareNames) {}

ZQResTreeModel::~ZQResTreeModel() { DeleteNodes(); }

// Every node deleted at once through the index, then the collection
// emptied (removing them one by one from its end walks its blocks each
// time).
void ZQResTreeModel::DeleteNodes() {
  // The shortcut is valid only if byIndex_ lists every node. Otherwise nothing is deleted here and
  // the collection stays filled for the base class to handle.
  if (byIndexStale_ || byIndex_.size() != ItemCount()) return;
  for (ZQResTreeNode* node : byIndex_) delete node;
  byIndex_.clear();
  items_.RemoveAll();
}

// The arguments point to item pointers, as in a qsort comparison. The operands are swapped, so the
// sign is the reverse of compare_folded: "A" against "B" gives 1.
int ZQResTreeModel::CompareNames(const void* a, const void* b) {
  const auto* x = static_cast<const ZQResTreeNode*>(*static_cast<const ZQListItem* const*>(a));
  const auto* y = static_cast<const ZQResTreeNode*>(*static_cast<const ZQListItem* const*>(b));
  const int order = compare_folded(y->Name(), x->Name());
  return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

ERRREC* ZQResTreeModel::GetItem(std::int32_t index, ZQListItem** item) {
  // The nodes by index, kept beside the collection while only appends
  // changed it.
  if (!byIndexStale_ && index >= 0 && static_cast<std::size_t>(index) < byIndex_.size() &&
      byIndex_.size() == ItemCount()) {
    *item = byIndex_[static_cast<std::size_t>(index)];
    (*item)->SetIndex(index);
    return nullptr;
  }
  return ZQTreeListModel::GetItem(index, item);
}

// Takes the same shortcut as GetItem but does not write the index into the item.
ERRREC* ZQResTreeModel::GetItemRaw(std::int32_t index, ZQTreeListItem** item) {
  if (!byIndexStale_ && index >= 0 && static_cast<std::size_t>(index) < byIndex_.size() &&
      byIndex_.size() == ItemCount()) {
    *item = byIndex_[static_cast<std::size_t>(index)];
    return nullptr;
  }
  return ZQTreeListModel::GetItemRaw(index, item);
}

ERRREC* ZQResTreeModel::AddItem(ZQListItem* item) {
  // An item may land in the middle and shift the ones after it, so byIndex_ can no longer be
  // relied on. The flag is set before the call and so holds on failure too.
  byIndexStale_ = true;
  return ZQTreeListModel::AddItem(item);
}

ERRREC* ZQResTreeModel::RemoveItem(ZQListItem* item) {
  byIndexStale_ = true;
  return ZQTreeListModel::RemoveItem(item);
}

void ZQResTreeModel::RemoveAll() {
  DeleteNodes();
  ZQTreeListModel::RemoveAll();
  // DeleteNodes may have returned early and left pointers to removed nodes in byIndex_; they must
  // go before the index counts as current again.
  byIndex_.clear();
  byIndexStale_ = false;
}

// On an error the index is not touched and the node is not deleted here, unlike in AddNode.
ERRREC* ZQResTreeModel::AppendInOrder(ZQResTreeNode* node, ZQResTreeNode* parent,
                                      ZQResTreeNode* last_child, ZQResTreeNode* last_in_order,
                                      bool collapsed) {
  std::int32_t at = -1;
  if (ERRREC* err =
          ZQTreeListModel::AppendInOrder(node, parent, last_child, last_in_order, collapsed, &at))
    return err;
  Remember(node, at);
  return nullptr;
}

void ZQResTreeModel::Remember(ZQResTreeNode* node, std::int32_t index) {
  // With five nodes known, index 5 extends the vector. Index 3 means nodes 3 and 4 have moved, so
  // the vector is marked stale and lookups go to the base class until RemoveAll.
  if (static_cast<std::size_t>(index) == byIndex_.size())
    byIndex_.push_back(node);
  else
    byIndexStale_ = true;
}

void ZQResTreeModel::TagItem(ZQListItem* item) { Tag(static_cast<ZQResTreeNode*>(item)); }
void ZQResTreeModel::UntagItem(ZQListItem* item) { Untag(static_cast<ZQResTreeNode*>(item)); }

// Only resource nodes count, and tagging one twice changes nothing, so the counters follow real
// changes. After tagging two resources, one of them with target service 0, tagged_ has grown by 2
// and taggedWithTarget_ by 1.
void ZQResTreeModel::Tag(ZQResTreeNode* node) {
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE || node->IsTagged()) return;
  node->SetTagged(true);
  if (!node->IsTagged()) return;  // not taggable
  if (node->ResourceTargetServiceId() != 0) ++taggedWithTarget_;
  ++tagged_;
}

// Mirrors Tag: it uses the same target service test, so a node's record must not change while it
// is tagged, or the two counters drift apart. Neither counter goes below 0.
void ZQResTreeModel::Untag(ZQResTreeNode* node) {
  if (!node || node->GetLevel() != ZQRES_LEVEL_RESOURCE || !node->IsTagged()) return;
  node->SetTagged(false);
  if (node->ResourceTargetServiceId() != 0 && taggedWithTarget_ > 0) --taggedWithTarget_;
  if (tagged_ > 0) --tagged_;
}

void ZQResTreeModel::UntagAll() {
  for (std::int32_t i = GetFirstIndex(); i != -1; i = GetRawNext(i)) {
    ZQResTreeNode* node = nullptr;
    // An error ends the walk silently, and nodes not yet reached keep their tags.
    if (ERRREC* err = GetNode(i, &node)) {
      EH_Delete(err);
      return;
    }
    if (node->GetLevel() == ZQRES_LEVEL_RESOURCE) Untag(node);
  }
}

// Sets *node to null on an error. The cast relies on the model holding nothing but ZQResTreeNode
// objects.
ERRREC* ZQResTreeModel::GetNode(std::int32_t index, ZQResTreeNode** node) {
  ZQListItem* item = nullptr;
  ERRREC* err = GetItem(index, &item);
  *node = err ? nullptr : static_cast<ZQResTreeNode*>(item);
  return err;
}

ERRREC* ZQResTreeModel::GetCurrentNode(ZQResTreeNode** node) {
  return GetNode(GetCurrentIndex(), node);
}

// Takes ownership of the node at once: on failure it is deleted here and the caller must not use
// it again. The index output is optional and is written only on success.
ERRREC* ZQResTreeModel::AddNode(ZQResTreeNode* node, std::int32_t parent, std::int32_t* index) {
  std::int32_t at = -1;
  if (ERRREC* err = InsertChild(node, parent, &at)) {
    delete node;
    return err;
  }
  node->SetShown(true);
  Remember(node, at);
  if (index) *index = at;
  return nullptr;
}

// ---- visitors ----

ERRREC* ZQResTreeVisitor::Visit(ZQTreeListModel*, ZQTreeListItem*, int*) { return nullptr; }

// Relies on the item's stored index being up to date when the walk reaches it; setting the stop
// flag asks the walk to end at this first match.
void ZQResTreeVisitor::Found(ZQTreeListItem* item, int* stop) {
  foundIndex_ = item->GetIndex();
  found_ = 1;
  *stop = 1;
}

// Compares names without regard to ASCII case, and only on grouping nodes, so an agent or resource
// of the same name is passed over.
ERRREC* ZQResFindByName::Visit(ZQTreeListModel*, ZQTreeListItem* item, int* stop) {
  auto* node = static_cast<ZQResTreeNode*>(item);
  const std::int32_t level = node->GetLevel();
  if ((level == ZQRES_LEVEL_CLASS || level == ZQRES_LEVEL_CONNECTION_MANAGER) &&
      compare_folded(node->Name(), key_) == 0)
    Found(item, stop);
  return nullptr;
}

// The record check matters for key 0: TargetServiceId also returns 0 for a node without a record,
// which would otherwise match.
ERRREC* ZQResFindByTargetService::Visit(ZQTreeListModel*, ZQTreeListItem* item, int* stop) {
  auto* node = static_cast<ZQResTreeNode*>(item);
  if (node->GetLevel() == ZQRES_LEVEL_AGENT && node->GetTargetServiceRecord() &&
      node->TargetServiceId() == key_)
    Found(item, stop);
  return nullptr;
}

ERRREC* ZQResFindByResource::Visit(ZQTreeListModel*, ZQTreeListItem* item, int* stop) {
  auto* node = static_cast<ZQResTreeNode*>(item);
  if (node->GetLevel() == ZQRES_LEVEL_RESOURCE && node->GetResourceRecord() &&
      node->ResourceId() == key_)
    Found(item, stop);
  return nullptr;
}

// ---- builder ----

struct ZQResTreeBuilder::Pending {
  std::unique_ptr<ZQResTreeNode> node;
  // Held by pointer, so the Pending addresses kept in agents_ stay valid while this vector grows.
  std::vector<std::unique_ptr<Pending>> children;
  // Children by grouping name (upper-cased) and by record identifier.
  std::unordered_map<std::string, std::size_t> names;
  // Identifiers of the resources already placed under this agent; Add uses them to drop repeats.
  std::unordered_set<std::int32_t> resources;
};

// Only the location and type trees get a grouping level; with any other tree type the agents hang
// directly under this root.
ZQResTreeBuilder::ZQResTreeBuilder(std::int32_t tree_type, const std::string& installation_name)
    : treeType_(tree_type), root_(std::make_unique<Pending>()) {
  root_->node = std::make_unique<ZQResTreeNode>();
  root_->node->SetName(installation_name);
  root_->node->SetLevel(ZQRES_LEVEL_INSTALLATION);
  root_->node->SetIcon(zqres_icon::kInstallation);
}

ZQResTreeBuilder::~ZQResTreeBuilder() = default;

ZQResTreeBuilder::Pending* ZQResTreeBuilder::Child(Pending* parent,
                                                   std::unique_ptr<ZQResTreeNode> node) {
  auto child = std::make_unique<Pending>();
  child->node = std::move(node);
  parent->children.push_back(std::move(child));
  return parent->children.back().get();
}

// Finds or creates the agent's node, then hangs the resource below it. The same resource may
// appear under different agents but only once under each.
void ZQResTreeBuilder::Add(const DBVOLUME* volume, const DBTS* ts) {
  // An agent lies under one grouping node, fixed by its own record: once
  // placed, it is found by its identifier.
  const std::uint32_t ts_id = qv::get_le32(ts->current->data + dbts::kId);
  Pending* agent = nullptr;
  if (auto it = agents_.find(ts_id); it != agents_.end()) {
    agent = it->second;
  } else {
    Pending* parent = root_.get();
    if (treeType_ == ZQRES_TREE_BY_LOCATION || treeType_ == ZQRES_TREE_BY_TYPE) {
      auto group = std::make_unique<ZQResTreeNode>();
      if (treeType_ == ZQRES_TREE_BY_LOCATION)
        group->SetConnectionManager(ts);
      else
        group->SetClass(ts);
      // The map stores the position the group is about to take, so the size must be read before
      // Child appends. With two groups present, a new "SRV1" is noted as 2 and becomes child 2; a
      // later "srv1" finds it there and its own group node is discarded.
      auto [at, added] = parent->names.try_emplace(upper(group->Name()), parent->children.size());
      parent = added ? Child(parent, std::move(group)) : parent->children[at->second].get();
    }
    auto node = std::make_unique<ZQResTreeNode>();
    node->SetTargetService(ts);
    agent = Child(parent, std::move(node));
    agents_.emplace(ts_id, agent);
  }
  const auto id = static_cast<std::int16_t>(qv::get_le16(volume->current->data + dbvolume::kId));
  // A repeated identifier is ignored and not counted in resources_; the first record wins.
  if (!agent->resources.insert(id).second) return;
  auto node = std::make_unique<ZQResTreeNode>();
  node->SetResource(volume);
  // With a target service the path is built from names: agent "TS1" and resource "SYS" give
  // "TS1/SYS". Without one it is taken from the resource part of the history database location,
  // and stays empty if that text cannot be parsed.
  if (qv::get_le32(volume->current->data + dbvolume::kTsId) != 0) {
    node->SetPath(agent->node->Name() + "/" + node->Name());
  } else {
    ZQPath location;
    const std::string text =
        qv::record_text(volume->current->data, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
    char prefix[348] = {};
    if (location.SetText(text.c_str()) == 0 && location.GetResourceText(prefix, 348) != -1)
      node->SetPath(prefix);
  }
  Child(agent, std::move(node));
  ++resources_;
}

// Returns the first append error, with the nodes added so far left in the model. A second call
// finds no root node and does nothing. When complete is false, the nodes are appended as
// collapsed.
ERRREC* ZQResTreeBuilder::Finish(ZQResTreeModel* model, bool complete) {
  // The collected nodes themselves go into the model (they are the copies
  // the walk made): the builder is spent afterwards.
  if (!root_->node) return nullptr;
  std::int32_t root = -1;
  // Released before the call because AddNode deletes the node itself on failure; keeping it in the
  // unique_ptr would free it twice.
  ZQResTreeNode* root_node = root_->node.release();
  if (ERRREC* err = model->AddNode(root_node, -1, &root)) return err;
  // Depth first, each node's children in sibling order.
  struct Frame {
    Pending* pending;
    ZQResTreeNode* node;
    std::size_t next = 0;
    ZQResTreeNode* last_child = nullptr;
  };
  // An explicit stack takes the place of recursion; each frame remembers the next child to add and
  // the last one added.
  std::vector<Frame> stack{{root_.get(), root_node}};
  ZQResTreeNode* last_in_order = root_node;
  // Ascending without regard to ASCII case. The sort is stable, so siblings with equal names keep
  // the order in which Add created them. Sorting makes the positions in names outdated, so nothing
  // may be added after this.
  auto by_name = [](const std::unique_ptr<Pending>& a, const std::unique_ptr<Pending>& b) {
    return compare_folded(a->node->Name(), b->node->Name()) < 0;
  };
  std::stable_sort(root_->children.begin(), root_->children.end(), by_name);
  ERRREC* chain = nullptr;
  while (!stack.empty() && !chain) {
    Frame& top = stack.back();
    if (top.next == top.pending->children.size()) {
      stack.pop_back();
      continue;
    }
    Pending* child = top.pending->children[top.next++].get();
    ZQResTreeNode* node = child->node.get();
    // The last node in order may lie deeper than the last sibling. For root, A, A1, A2, B,
    // appending B passes root as parent, A as last child and A2 as last in order. The unique_ptr
    // gives the node up only after success.
    chain = model->AppendInOrder(node, top.node, top.last_child, last_in_order, !complete);
    if (chain) break;
    (void)child->node.release();
    node->SetShown(true);
    // Must precede the push_back below, which may move the stack's storage and leave top dangling.
    top.last_child = node;
    last_in_order = node;
    if (!child->children.empty()) {
      std::stable_sort(child->children.begin(), child->children.end(), by_name);
      stack.push_back({child, node});
    }
  }
  // Also runs after a failed append, so the root is made current in a partly filled tree as well.
  // An error of this step is dropped; only the append error is returned.
  EH_Delete(model->SetCurrentIndex(root, true));
  return chain;
}

// The protected-resource tree of the resource manager: the installation at
// the top, optionally a grouping level (the class of the target, or the
// connection manager the agent runs under), the agents (target services)
// and the protected resources at the bottom.
//
// ZQResTreeNode is one line of the tree. Its level says what it stands for
// (0 installation, 1 class, 2 connection manager, 3 agent, 4 resource),
// independently of its depth; agent and resource nodes keep a private copy
// of their DBTS or DBVOLUME record (never shared), copied on copy.
//
// ZQResTreeModel owns the nodes, keeps siblings in ascending
// case-insensitive order of their names (of equal names the first added
// stays first) and counts the tagged resources: all of them, and those that
// have a target-service record. Only resource nodes are ever tagged; the
// counters change only on a change of a node's own tagged bit, so neither
// goes below 0 or above the number of resource nodes.
//
// The search visitors find a child of a given node by grouping name (levels
// 1 and 2), by DBTS identifier (level 3) or by DBVOLUME identifier (level
// 4); they never fail.
//
// ZQResTreeBuilder turns the installation's resources, read in sequence
// order, into the tree of one tree type (0 by target service, 1 by
// location, 2 by type). It gives the same tree as adding every node with
// the visitors and expanding the parent after each step, but in time linear
// in the number of resources: nodes are grouped through hash maps first and
// inserted in tree order once the walk is over.
//
// Texts: the classification of agents reads its test words from the string
// table of the current resources (qv::gui::LoadStringResource); a missing
// word matches nothing.
//
// Failures are the framework's error chains (null: success), unchanged:
// the collection's CL-5 for an index outside the model, CL-2 past the
// model's 50,000 items. Threads: the program's user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "guifw/tree_list_model.h"

struct DBREC;
struct DBTS;
struct DBVOLUME;
struct ERRREC;

// Node levels.
inline constexpr std::int32_t ZQRES_LEVEL_INSTALLATION = 0;
inline constexpr std::int32_t ZQRES_LEVEL_CLASS = 1;
inline constexpr std::int32_t ZQRES_LEVEL_CONNECTION_MANAGER = 2;
inline constexpr std::int32_t ZQRES_LEVEL_AGENT = 3;
inline constexpr std::int32_t ZQRES_LEVEL_RESOURCE = 4;

// Tree types.
inline constexpr std::int32_t ZQRES_TREE_BY_TARGET_SERVICE = 0;
inline constexpr std::int32_t ZQRES_TREE_BY_LOCATION = 1;
inline constexpr std::int32_t ZQRES_TREE_BY_TYPE = 2;

// Icon codes: cells of the tree bitmap 20135.
namespace zqres_icon {
constexpr std::int32_t kInstallation = 0, kFileServer = 1, kWorkstation = 2, kDirectory = 3,
                       kDatabase = 4, kNfs = 5, kOtherAgent = 6, kVolume = 7, kNonVolume = 9,
                       kClassWindowsNt = 11, kClassWorkstations = 12, kClassDirectory = 13,
                       kClassDatabases = 14, kClassNfs = 15, kClassOther = 16,
                       kConnectionManager = 17;
}

// Strings of the string table the tree reads.
namespace zqres_string {
constexpr std::uint16_t kWorkstation = 20114, kWindowsNtClass = 20117, kFileSystem = 20118,
                        kDatabase = 20134, kDirectory = 20135, kNfs = 20136,
                        kClassDirectory = 20138, kClassNfs = 20139, kClassDatabases = 20140,
                        kClassWorkstations = 20141, kClassOther = 20142, kNeedsTranslation = 20150,
                        kServer = 20161, kNetWare = 20162, kWindowsNt = 20163,
                        kClassWindowsNt = 20197;
}

// The text of a string of the current resources, upper-cased; empty when
// the string is missing.
std::string ZQResUpperString(std::uint16_t id);

// Classification of an agent (TSA) name: the icon of its agent node (read
// from the part from the first dot on), and its class node's name string
// and icon (read from the whole name).
std::int32_t ZQResAgentIcon(const char* tsa_name);
void ZQResAgentClass(const char* tsa_name, std::uint16_t* name_string, std::int32_t* icon);

class ZQResTreeNode : public ZQTreeListItem {
 public:
  ZQResTreeNode() = default;
  ZQResTreeNode(const ZQResTreeNode& other);
  ZQResTreeNode& operator=(const ZQResTreeNode& other);
  ~ZQResTreeNode() override;

  // Stores a clone of the record; name, icon and level of an agent node.
  void SetTargetService(const DBTS* record);
  // Stores a clone of the record; name, icon and level of a resource node.
  void SetResource(const DBVOLUME* record);
  // Name: the agent name up to its first dot; icon 17, level 2; no record.
  void SetConnectionManager(const DBTS* record);
  // Class name and icon by the agent name; level 1; no record.
  void SetClass(const DBTS* record);

  void SetName(const std::string& name) { name_ = name; }
  void SetPath(const std::string& path) { path_ = path; }
  void SetLevel(std::int32_t level) { level_ = level; }
  void SetIcon(std::int32_t icon) { icon_ = icon; }
  std::string GetName() const { return name_; }
  std::string GetPath() const { return path_; }
  const std::string& Name() const { return name_; }
  std::int32_t GetLevel() const { return level_; }
  std::uint16_t GetIcon() const { return static_cast<std::uint16_t>(icon_); }
  // Borrowed; null when the node holds none.
  DBTS* GetTargetServiceRecord() const { return ts_; }
  DBVOLUME* GetResourceRecord() const { return volume_; }

  // Fields of the records, 0 or empty without the record.
  std::uint32_t TargetServiceId() const;
  std::int16_t ResourceId() const;
  // The DBVOLUME target-service identifier.
  std::uint32_t ResourceTargetServiceId() const;
  bool IsIncludedInAutomatic() const;

 private:
  void FreeRecords();
  DBTS* ts_ = nullptr;
  DBVOLUME* volume_ = nullptr;
  std::string name_;
  std::string path_;
  std::int32_t level_ = 0;
  std::int32_t icon_ = 0;
};

class ZQResTreeModel : public ZQTreeListModel {
 public:
  ZQResTreeModel();
  ~ZQResTreeModel() override;

  [[nodiscard]] ERRREC* GetItem(std::int32_t index, ZQListItem** item) override;
  [[nodiscard]] ERRREC* GetItemRaw(std::int32_t index, ZQTreeListItem** item) override;
  [[nodiscard]] ERRREC* AddItem(ZQListItem* item) override;
  [[nodiscard]] ERRREC* RemoveItem(ZQListItem* item) override;
  void RemoveAll() override;
  // The base's tagging slots, for the framework's views.
  void TagItem(ZQListItem* item) override;
  void UntagItem(ZQListItem* item) override;
  void UntagAll() override;
  [[nodiscard]] virtual ERRREC* GetCurrentNode(ZQResTreeNode** node);

  // Takes the node over (also on failure the caller must not use it: it is
  // deleted); marks it shown.
  [[nodiscard]] ERRREC* AddNode(ZQResTreeNode* node, std::int32_t parent, std::int32_t* index);
  [[nodiscard]] ERRREC* GetNode(std::int32_t index, ZQResTreeNode** node);

  void Tag(ZQResTreeNode* node);
  void Untag(ZQResTreeNode* node);
  std::uint16_t TaggedWithTargetCount() const { return taggedWithTarget_; }
  std::uint16_t TaggedCount() const { return tagged_; }

  // The siblings' order: 1 when b's name sorts after a's, 0 when equal, -1
  // when before (case-insensitive). Arguments point at the item pointers.
  static int CompareNames(const void* a, const void* b);

  // For the builder: appends a node at the end of the tree order as the
  // last child of its parent (ZQTreeListModel::AppendInOrder); takes the
  // node over on success.
  [[nodiscard]] ERRREC* AppendInOrder(ZQResTreeNode* node, ZQResTreeNode* parent,
                                      ZQResTreeNode* last_child, ZQResTreeNode* last_in_order,
                                      bool collapsed);

 private:
  void Remember(ZQResTreeNode* node, std::int32_t index);
  void DeleteNodes();
  std::uint16_t taggedWithTarget_ = 0;
  std::uint16_t tagged_ = 0;
  // The nodes by index while the collection only grew at its end.
  std::vector<ZQResTreeNode*> byIndex_;
  bool byIndexStale_ = false;
};

// The search visitors over the direct children of a node.
class ZQResTreeVisitor : public ZQTreeVisitor {
 public:
  [[nodiscard]] ERRREC* Visit(ZQTreeListModel* model, ZQTreeListItem* item, int* stop) override;
  bool IsFound() const { return found_ != 0; }
  std::int32_t GetFoundIndex() const { return foundIndex_; }

 protected:
  void Found(ZQTreeListItem* item, int* stop);
  std::int32_t found_ = 0;
  std::int32_t foundIndex_ = -1;
};

class ZQResFindByName : public ZQResTreeVisitor {
 public:
  explicit ZQResFindByName(std::string key = {}) : key_(std::move(key)) {}
  void SetKey(const std::string& key) { key_ = key; }
  [[nodiscard]] ERRREC* Visit(ZQTreeListModel* model, ZQTreeListItem* item, int* stop) override;

 private:
  std::string key_;
};

class ZQResFindByTargetService : public ZQResTreeVisitor {
 public:
  explicit ZQResFindByTargetService(std::uint32_t key = 0) : key_(key) {}
  void SetKey(std::uint32_t key) { key_ = key; }
  [[nodiscard]] ERRREC* Visit(ZQTreeListModel* model, ZQTreeListItem* item, int* stop) override;

 private:
  std::uint32_t key_;
};

class ZQResFindByResource : public ZQResTreeVisitor {
 public:
  explicit ZQResFindByResource(std::int16_t key = 0) : key_(key) {}
  void SetKey(std::int16_t key) { key_ = key; }
  [[nodiscard]] ERRREC* Visit(ZQTreeListModel* model, ZQTreeListItem* item, int* stop) override;

 private:
  std::int16_t key_;
};

// Builds the tree of one tree type from resource records given in sequence
// order. Add keeps copies; Finish puts the nodes into the model.
class ZQResTreeBuilder {
 public:
  ZQResTreeBuilder(std::int32_t tree_type, const std::string& installation_name);
  ~ZQResTreeBuilder();
  ZQResTreeBuilder(const ZQResTreeBuilder&) = delete;
  ZQResTreeBuilder& operator=(const ZQResTreeBuilder&) = delete;

  // One resource with its target-service record (or the placeholder of a
  // resource that has none: identifier 0).
  void Add(const DBVOLUME* volume, const DBTS* ts);
  // Inserts the nodes into the empty model: the root first, then every
  // node in tree order; once only (the nodes move into the model). complete: the walk over the
  // records ended normally; then the whole tree is expanded, else only the root's children show.
  // The root is made current in both cases. The first insertion error
  // stops it and is returned; what was inserted stays.
  [[nodiscard]] ERRREC* Finish(ZQResTreeModel* model, bool complete);
  std::size_t ResourceCount() const { return resources_; }

 private:
  struct Pending;
  Pending* Child(Pending* parent, std::unique_ptr<ZQResTreeNode> node);
  std::int32_t treeType_;
  std::unique_ptr<Pending> root_;
  std::unordered_map<std::uint32_t, Pending*> agents_;
  std::size_t resources_ = 0;
};

// The placeholder target-service record of a resource that has none yet:
// identifier 0, agent "RESOURCE NEEDS TRANSLATION", target service
// "???????", "Use Default Login" set. Fills the record's current image.
void ZQResFillPlaceholderTs(DBREC* ts);

// The protected-resource tree: classification of agents, the order of
// siblings, the tagging counters, the visitors, and the tree of each tree
// type built from a real System Control Database with many resources,
// checked against the node-by-node construction with the visitors.
#include "resmgr/res_tree.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "database/testing/db_testing.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "platform/byte_codec.h"
#include "platform/gui/resource_module.h"
#include "platform/testing/scoped_home.h"
#include "resmgr/testing/resource_installation.h"
#include "resmgr/tests/venmarch_strings.h"

namespace {

using qv::resmgr_testing::Agent;
using qv::resmgr_testing::Resource;

// Record objects over no database: only their images are used.
qv::RecordPtr<DBTS> ts_record(std::uint32_t id, const std::string& tsa, const std::string& ts) {
  // The key argument only has to name a valid index, since no search runs on this object. The
  // image is zeroed before the three fields are set, so the fields left out read as zero or empty
  // text.
  qv::RecordPtr<DBTS> r(DBTS_New(nullptr, CDB_KEY_TS_ID));
  std::memset(r->current->data, 0, dbts::kSize);
  qv::put_le32(r->current->data + dbts::kId, id);
  qv::put_record_text(r->current->data, dbts::kTsaName, dbts::kTsaNameSize, tsa.c_str());
  qv::put_record_text(r->current->data, dbts::kTsName, dbts::kTsNameSize, ts.c_str());
  return r;
}

// Writes the same fields as write_resources does for a stored record, so a node built from this
// image sees the layout that one read from a database would have.
qv::RecordPtr<DBVOLUME> volume_record(const Resource& res) {
  qv::RecordPtr<DBVOLUME> r(DBVOLUME_New(nullptr, CDB_KEY_VOLUME_SEQUENCE));
  std::uint8_t* d = r->current->data;
  std::memset(d, 0, dbvolume::kSize);
  // The signed sequence and identifier go through an unsigned 16-bit cast, which keeps their bits;
  // reading them back with the reverse cast gives the same value.
  qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(res.sequence));
  qv::put_le16(d + dbvolume::kId, static_cast<std::uint16_t>(res.id));
  qv::put_record_text(d, dbvolume::kResourceName, dbvolume::kResourceNameSize, res.name.c_str());
  qv::put_record_text(d, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize,
                      res.hdb_location.c_str());
  qv::put_le32(d + dbvolume::kTsId, res.ts_id);
  d[dbvolume::kIsVolume] = res.volume ? 1 : 0;
  d[dbvolume::kIsActive] = res.active ? 1 : 0;
  return r;
}

// ---- classification ----

struct ClassCase {
  // One agent name and what three different nodes derive from it: icon belongs to the agent node,
  // class_name and class_icon to the grouping node of the by-type tree, and manager to the
  // grouping node of the by-location tree.
  const char* agent;
  std::int32_t icon;
  const char* class_name;
  std::int32_t class_icon;
  const char* manager;
};

// "NFSHOST.NetWare File System" shows the two rules apart: the icon looks at ".NetWare File
// System" and gives 1, while the class looks at the whole name, meets "NFS" in the machine part
// and gives the Unix class. "A.B.NFS" fixes the manager as the text before the first dot, "A". A
// name without a dot, such as "WORKSTATION", serves whole for icon, class and manager, and the
// empty name falls to icon 6 and "Other Targets".
TEST(ResTreeNode, AgentsAreClassifiedByTheirNames) {
  const ClassCase cases[] = {
      // The icon reads from the first dot on, the class the whole name.
      {"FS1.NetWare File System", 1, "Other Targets", 16, "FS1"},
      {"fs1.netware file system", 1, "Other Targets", 16, "fs1"},
      {"PC7.Workstation Agent", 2, "Workstations", 12, "PC7"},
      {"NFSHOST.NetWare File System", 1, "Unix Networked File Systems", 15, "NFSHOST"},
      {"ORA.DATABASE Agent", 4, "Databases", 14, "ORA"},
      {"U1.NFS Agent", 5, "Unix Networked File Systems", 15, "U1"},
      {"TREE.Directory Services", 3, "NetWare Directory Services", 13, "TREE"},
      {"NT4.Windows NT Server", 1, "Other Targets", 16, "NT4"},
      {"NT4.Windows NT File System", 6, "Windows NT Resources", 11, "NT4"},
      {"WORKSTATION", 2, "Workstations", 12, "WORKSTATION"},
      {"Tape.Service", 6, "Other Targets", 16, "Tape"},
      {"RESOURCE NEEDS TRANSLATION", 6, "Other Targets", 16, "RESOURCE NEEDS TRANSLATION"},
      {"A.B.NFS", 5, "Unix Networked File Systems", 15, "A"},
      {"", 6, "Other Targets", 16, ""},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.agent);
    auto ts = ts_record(9, c.agent, "TS");
    // The three nodes are filled from one record, so a setter that changed the record would upset
    // the expectations of the next node.
    ZQResTreeNode agent, group, manager;
    agent.SetTargetService(ts.get());
    group.SetClass(ts.get());
    manager.SetConnectionManager(ts.get());
    EXPECT_EQ(agent.GetIcon(), c.icon);
    EXPECT_EQ(agent.GetLevel(), ZQRES_LEVEL_AGENT);
    EXPECT_EQ(agent.GetName(), "TS");
    // The agent node keeps a target-service record, which the tree later uses to tell agents apart
    // by identifier; the grouping node has none, because it stands for many agents and is told
    // apart by name.
    ASSERT_NE(agent.GetTargetServiceRecord(), nullptr);
    EXPECT_EQ(agent.TargetServiceId(), 9u);
    EXPECT_EQ(group.GetName(), c.class_name);
    EXPECT_EQ(group.GetIcon(), c.class_icon);
    EXPECT_EQ(group.GetLevel(), ZQRES_LEVEL_CLASS);
    EXPECT_EQ(group.GetTargetServiceRecord(), nullptr);
    EXPECT_EQ(manager.GetName(), c.manager);
    EXPECT_EQ(manager.GetIcon(), 17);
    EXPECT_EQ(manager.GetLevel(), ZQRES_LEVEL_CONNECTION_MANAGER);
  }
}

TEST(ResTreeNode, ResourcesAndCopiesKeepTheirOwnRecords) {
  const struct {
    bool volume;
    std::int32_t icon;
  } cases[] = {{true, 7}, {false, 9}};
  for (const auto& c : cases) {
    // Sequence 3, identifier 12 and target service 4 differ on purpose: the later check for 12
    // would fail if the node read one of the other numbers.
    Resource res{3, 12, "SYS", 4, c.volume, true};
    auto v = volume_record(res);
    ZQResTreeNode node;
    node.SetResource(v.get());
    EXPECT_EQ(node.GetIcon(), c.icon);
    EXPECT_EQ(node.GetLevel(), ZQRES_LEVEL_RESOURCE);
    EXPECT_EQ(node.GetName(), "SYS");
    EXPECT_NE(node.GetResourceRecord(), v.get()) << "a private copy";
    // A copy has records of its own: changing the source's leaves it.
    ZQResTreeNode copy(node);
    ASSERT_NE(copy.GetResourceRecord(), nullptr);
    EXPECT_NE(copy.GetResourceRecord(), node.GetResourceRecord());
    // Overwrites the low byte of the little-endian identifier in the source's image, turning 12
    // into 99 there. The copy must still say 12, which it could not do if both nodes shared one
    // image.
    node.GetResourceRecord()->current->data[dbvolume::kId] = 99;
    EXPECT_EQ(copy.ResourceId(), 12);
    ZQResTreeNode assigned;
    assigned = copy;
    // Self-assignment has to leave the node whole: an assignment that released its own records
    // before copying from the right-hand side would lose the 12 and the name checked below.
    assigned = assigned;
    EXPECT_EQ(assigned.ResourceId(), 12);
    EXPECT_EQ(assigned.GetName(), "SYS");
  }
}

// ---- order and tags ----

std::vector<std::string> children_of(ZQResTreeModel& model, std::int32_t parent) {
  std::vector<std::string> names;
  // Collects names in the order ForEachChild presents the children, so the result also shows the
  // sibling order. The downcast relies on the model holding nothing but ZQResTreeNode items, and
  // the null return lets the walk go on to the next child.
  struct Collect : ZQTreeVisitor {
    std::vector<std::string>* out;
    ERRREC* Visit(ZQTreeListModel*, ZQTreeListItem* item, int*) override {
      out->push_back(static_cast<ZQResTreeNode*>(item)->GetName());
      return nullptr;
    }
  } collect;
  collect.out = &names;
  EXPECT_EQ(model.ForEachChild(parent, &collect), nullptr);
  return names;
}

// Makes a bare node without records, for grouping nodes and roots. The node is allocated here and
// handed to AddNode; the tests do not delete it afterwards. The default level matters to
// ZQResFindByName, which passes over agents.
ZQResTreeNode* named(const std::string& name, std::int32_t level = ZQRES_LEVEL_CLASS) {
  auto* node = new ZQResTreeNode;
  node->SetName(name);
  node->SetLevel(level);
  return node;
}

// Names are compared character by character without case, not by number: "sys10" sorts after
// "SYS1" but before "SYS2". Names that differ only in case count as equal and keep the order they
// were added in, so "vol", "VOL", "Vol" stays as it is.
TEST(ResTreeModel, SiblingsKeepCaseInsensitiveOrderAndEqualNamesTheirArrival) {
  const struct {
    std::vector<std::string> added;
    std::vector<std::string> order;
  } cases[] = {
      {{"b", "A", "c"}, {"A", "b", "c"}},
      {{"vol", "VOL", "Vol"}, {"vol", "VOL", "Vol"}},
      {{"SYS2", "sys10", "SYS1"}, {"SYS1", "sys10", "SYS2"}},
      {{"zeta", "Alpha", "alpha", "BETA"}, {"Alpha", "alpha", "BETA", "zeta"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ZQResTreeModel model;
    std::int32_t root = -1;
    // Parent -1 makes the node the root. The index written back is what later calls use as parent;
    // callers that do not need it pass null.
    ASSERT_EQ(model.AddNode(named("Installation", 0), -1, &root), nullptr);
    for (const std::string& name : c.added)
      ASSERT_EQ(model.AddNode(named(name), root, nullptr), nullptr);
    EXPECT_EQ(children_of(model, root), c.order);
  }
}

// A root with one agent holding three resources: R1 and R2 belong to target service 1, OLD has
// target service 0, meaning not translated yet. That difference is what separates the two tagging
// counters.
class Tagging : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(model_.AddNode(named("Installation", 0), -1, &root_), nullptr);
    auto ts = ts_record(1, "A.NetWare File System", "A");
    auto* agent = new ZQResTreeNode;
    agent->SetTargetService(ts.get());
    ASSERT_EQ(model_.AddNode(agent, root_, &agent_), nullptr);
    for (const Resource& r :
         {Resource{1, 1, "R1", 1}, Resource{2, 2, "R2", 1}, Resource{3, 3, "OLD", 0}}) {
      // The record lives only for this round of the loop. The node can outlive it because
      // SetResource takes a private copy.
      auto v = volume_record(r);
      auto* node = new ZQResTreeNode;
      node->SetResource(v.get());
      std::int32_t at = -1;
      ASSERT_EQ(model_.AddNode(node, agent_, &at), nullptr);
      at_[r.name] = at;
    }
  }
  // Uses EXPECT, because an ASSERT cannot be used in a function that returns a value; after a
  // failed lookup the caller gets null.
  ZQResTreeNode* node(std::int32_t index) {
    ZQResTreeNode* n = nullptr;
    EXPECT_EQ(model_.GetNode(index, &n), nullptr);
    return n;
  }
  ZQResTreeModel model_;
  std::int32_t root_ = -1, agent_ = -1;
  std::map<std::string, std::int32_t> at_;
};

// The expected pair follows each step. Tagging R1 gives 1 and 1, and repeating it changes nothing;
// the root and the agent never count. OLD raises only the total, to 1 and 2, as it has no target
// service; R2 then gives 2 and 3. Untagging something not tagged must not count down, and UntagAll
// twice must stay at zero.
TEST_F(Tagging, CountersChangeOnlyWithAResourceNodesOwnBit) {
  enum Op { kTag, kUntag, kUntagAll };
  const struct {
    Op op;
    std::string node;  // "root", "agent" or a resource
    std::uint16_t with_target, all;
  } steps[] = {
      {kTag, "R1", 1, 1},    {kTag, "R1", 1, 1},  // already tagged
      {kTag, "root", 1, 1},  {kTag, "agent", 1, 1}, {kTag, "OLD", 1, 2},     {kTag, "R2", 2, 3},
      {kUntag, "OLD", 2, 2}, {kUntag, "OLD", 2, 2}, {kUntag, "agent", 2, 2}, {kUntagAll, "", 0, 0},
      {kUntagAll, "", 0, 0}, {kTag, "OLD", 0, 1},
  };
  for (const auto& s : steps) {
    // UntagAll needs no node, so its empty name maps to -1, which is never used. Other names must
    // be "root", "agent" or a key that SetUp put into at_.
    const std::int32_t index = s.node == "root"    ? root_
                               : s.node == "agent" ? agent_
                                                   : (s.node.empty() ? -1 : at_[s.node]);
    if (s.op == kTag) model_.Tag(node(index));
    if (s.op == kUntag) model_.Untag(node(index));
    if (s.op == kUntagAll) model_.UntagAll();
    EXPECT_EQ(model_.TaggedWithTargetCount(), s.with_target) << s.node;
    EXPECT_EQ(model_.TaggedCount(), s.all) << s.node;
  }
  EXPECT_FALSE(node(root_)->IsTagged());
  EXPECT_FALSE(node(agent_)->IsTagged());
  // The last step tagged OLD again, so the agent has a tagged descendant although the with-target
  // counter is zero: this query does not depend on a target service.
  EXPECT_TRUE(model_.IsAnyDescendantTagged(agent_));
}

TEST_F(Tagging, VisitorsFindTheirKindOfChildOnly) {
  ZQResFindByTargetService by_ts(1);
  ASSERT_EQ(model_.ForEachChild(root_, &by_ts), nullptr);
  EXPECT_TRUE(by_ts.IsFound());
  EXPECT_EQ(by_ts.GetFoundIndex(), agent_);
  by_ts.SetKey(2);
  ZQResFindByTargetService missing(2);
  ASSERT_EQ(model_.ForEachChild(root_, &missing), nullptr);
  EXPECT_FALSE(missing.IsFound());
  ZQResFindByResource by_res(3);
  ASSERT_EQ(model_.ForEachChild(agent_, &by_res), nullptr);
  EXPECT_EQ(by_res.GetFoundIndex(), at_["OLD"]);
  // An agent is not found by name: only grouping nodes are.
  ZQResFindByName by_name("a");
  ASSERT_EQ(model_.ForEachChild(root_, &by_name), nullptr);
  EXPECT_FALSE(by_name.IsFound());
  std::int32_t group = -1;
  ASSERT_EQ(model_.AddNode(named("Workstations"), root_, &group), nullptr);
  // The key differs from the node's name in case only, so finding it shows that grouping names are
  // matched without case, in line with the sibling order.
  by_name.SetKey("WORKSTATIONS");
  ASSERT_EQ(model_.ForEachChild(root_, &by_name), nullptr);
  EXPECT_EQ(by_name.GetFoundIndex(), group);
  ZQResTreeNode* out = nullptr;
  // An index without a node yields an error record and no node. The error belongs to the caller,
  // who must delete it.
  ERRREC* err = model_.GetNode(1000, &out);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(out, nullptr);
  EH_Delete(err);
}

// ---- the tree of an installation ----

// (depth, level, name, icon) of every node in tree order.
using Line = std::tuple<int, int, std::string, int>;

// Flattens the tree into comparable lines. Node indexes are left out on purpose: two models may
// number their nodes differently and still hold the same tree.
std::vector<Line> lines_of(ZQResTreeModel& model) {
  std::vector<Line> out;
  for (std::int32_t i = model.GetFirstIndex(); i != -1; i = model.GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    EXPECT_EQ(model.GetNode(i, &n), nullptr);
    int depth = 0;
    // Depth is the number of steps up to the root, whose parent is -1, so the root has depth 0.
    // The break on a failed lookup is needed because p would not move on and the loop would never
    // end.
    for (std::int32_t p = n->GetParent(); p != -1;) {
      ZQResTreeNode* up = nullptr;
      EH_Delete(model.GetNode(p, &up));
      if (!up) break;
      ++depth;
      p = up->GetParent();
    }
    out.emplace_back(depth, n->GetLevel(), n->GetName(), n->GetIcon());
  }
  return out;
}

// The node-by-node construction: scratch nodes, a visitor search among the
// parent's children, a copy added when none is found, the parent expanded
// after each step, everything expanded at the end.
void build_step_by_step(ZQResTreeModel& model, std::int32_t tree_type,
                        const std::vector<std::pair<DBVOLUME*, DBTS*>>& records) {
  // Serves as the slow but simple reference for ZQResTreeBuilder. An ASSERT that fails in here
  // ends only this function, not the test that called it.
  ZQResTreeNode root;
  root.SetName("Installation");
  std::int32_t root_index = -1;
  ASSERT_EQ(model.AddNode(new ZQResTreeNode(root), -1, &root_index), nullptr);
  for (auto [volume, ts] : records) {
    std::int32_t parent = root_index;
    // The by-target-service tree has no grouping level, so its agents hang directly under the
    // root. The other two types first find or create a group: by machine for the location tree, by
    // class for the type tree.
    if (tree_type != ZQRES_TREE_BY_TARGET_SERVICE) {
      ZQResTreeNode scratch;
      if (tree_type == ZQRES_TREE_BY_LOCATION)
        scratch.SetConnectionManager(ts);
      else
        scratch.SetClass(ts);
      ZQResFindByName find(scratch.GetName());
      ASSERT_EQ(model.ForEachChild(root_index, &find), nullptr);
      if (find.IsFound()) {
        parent = find.GetFoundIndex();
      } else {
        ASSERT_EQ(model.AddNode(new ZQResTreeNode(scratch), root_index, &parent), nullptr);
      }
      ASSERT_EQ(model.Expand(root_index, false), nullptr);
    }
    ZQResTreeNode agent_scratch;
    agent_scratch.SetTargetService(ts);
    // Agents are matched by identifier and only among the children of the chosen parent. The index
    // fetched next counts only if the search succeeded; otherwise AddNode overwrites it.
    ZQResFindByTargetService find_ts(agent_scratch.TargetServiceId());
    ASSERT_EQ(model.ForEachChild(parent, &find_ts), nullptr);
    std::int32_t agent = find_ts.GetFoundIndex();
    if (!find_ts.IsFound()) {
      ASSERT_EQ(model.AddNode(new ZQResTreeNode(agent_scratch), parent, &agent), nullptr);
    }
    ASSERT_EQ(model.Expand(parent, false), nullptr);
    ZQResTreeNode res;
    res.SetResource(volume);
    // Resources are matched by identifier, not by name, so "sys" and "SYS" under one agent become
    // two nodes, while a repeated record would not add a second one.
    ZQResFindByResource find_res(res.ResourceId());
    ASSERT_EQ(model.ForEachChild(agent, &find_res), nullptr);
    if (!find_res.IsFound()) {
      ASSERT_EQ(model.AddNode(new ZQResTreeNode(res), agent, nullptr), nullptr);
    }
    ASSERT_EQ(model.Expand(agent, false), nullptr);
  }
  ASSERT_EQ(model.Expand(root_index, true), nullptr);
}

class InstallationTree : public ::testing::Test {
 protected:
  static constexpr std::size_t kResources = 640;
  void SetUp() override {
    const std::string dir = home_.sub("inst");
    qv::resmgr_testing::Contents contents;
    // 24 agents make 8 machines with 3 agents each, and the 8 kinds occur three times. Their
    // identifiers run from 1 to 24.
    contents.agents = qv::resmgr_testing::agents_of_every_kind(24);
    contents.resources = qv::resmgr_testing::many_resources(kResources, contents.agents);
    // Untranslated resources (no target service) and one with a name that
    // differs from another only in case, under the same agent.
    for (std::size_t i = 0; i < contents.resources.size(); i += 97) contents.resources[i].ts_id = 0;
    // Both go to agent 5, with numbers above the 640 generated ones so that no sequence or
    // identifier repeats. They are added after the loop that clears target services, so they keep
    // theirs.
    contents.resources.push_back({700, 700, "sys", 5});
    contents.resources.push_back({701, 701, "SYS", 5});
    ASSERT_EQ(qv::resmgr_testing::make_resource_installation(dir, QV_CATALOG_DIR, contents, "Q"),
              0u);
    agents_ = contents.agents;
    // Read back in sequence order, as the document reads them.
    PATH* path = qv::testing::dir_path(dir);
    db_ = CDB_New(path, "4.0a", -1, ".KVB");
    ASSERT_EQ(EH_Consume(CDB_Open(db_)), 0u);
    ASSERT_EQ(EH_Consume(DB_OpenTables(db_)), 0u);
    qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db_, CDB_KEY_VOLUME_SEQUENCE));
    qv::RecordPtr<DBTS> ts(DBTS_New(db_, CDB_KEY_TS_ID));
    // Stands in for the missing target service of each resource whose identifier is 0, so that
    // these resources gather under one agent.
    placeholder_.reset(DBTS_New(db_, CDB_KEY_TS_ID));
    ZQResFillPlaceholderTs(placeholder_.get());
    ERRREC* chain = nullptr;
    for (chain = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next); !chain;
         chain = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next)) {
      // The search object is reused and its image replaced at each step, so each record is cloned
      // to be kept. The clones are held by pointer, so growth of the vector does not move them and
      // the raw pointers in records_ stay valid.
      volumes_.emplace_back(static_cast<DBVOLUME*>(DBREC_Clone(volume.get())));
      const std::uint32_t id = qv::get_le32(volume->current->data + dbvolume::kTsId);
      if (id == 0) {
        records_.emplace_back(volumes_.back().get(), placeholder_.get());
        continue;
      }
      // The key is placed in the record's own image before the search, which looks for the record
      // with that identifier.
      qv::put_le32(ts->current->data + dbts::kId, id);
      ASSERT_EQ(EH_Consume(DBREC_Search(ts.get(), DBKEY_Find, DBKEY_Next)), 0u);
      // Each resource gets its own clone, even where several share an agent. The builder therefore
      // has to merge agents by identifier and cannot rely on equal pointers.
      agents_read_.emplace_back(static_cast<DBTS*>(DBREC_Clone(ts.get())));
      records_.emplace_back(volumes_.back().get(), agents_read_.back().get());
    }
    // The walk must have stopped because the records ran out; another error would mean the list
    // was read only in part.
    EXPECT_TRUE(EH_Contains(chain, DB_ERR_NOT_FOUND));
    EH_Delete(chain);
  }
  // The records were created on db_, so they go before it is closed and freed. Left to the
  // members' destructors, they would be released after the database was gone.
  void TearDown() override {
    volumes_.clear();
    agents_read_.clear();
    placeholder_.reset();
    if (db_) {
      EH_Delete(DB_Close(db_));
      DB_Free(db_);
    }
  }
  // Feeds the records in sequence order, which decides the order of siblings whose names differ
  // only in case. With complete false, Finish is told that the walk over the records ended early.
  void Build(ZQResTreeModel& model, std::int32_t tree_type, bool complete = true) {
    ZQResTreeBuilder builder(tree_type, "Installation");
    for (auto [v, t] : records_) builder.Add(v, t);
    EXPECT_EQ(builder.ResourceCount(), records_.size());
    ASSERT_EQ(builder.Finish(&model, complete), nullptr);
  }

  qv::testing::ScopedHome home_;
  CDB* db_ = nullptr;
  std::vector<Agent> agents_;
  std::vector<qv::RecordPtr<DBVOLUME>> volumes_;
  std::vector<qv::RecordPtr<DBTS>> agents_read_;
  qv::RecordPtr<DBTS> placeholder_;
  std::vector<std::pair<DBVOLUME*, DBTS*>> records_;
};

TEST_F(InstallationTree, EachTreeTypeEqualsTheStepByStepConstruction) {
  ASSERT_EQ(records_.size(), kResources + 2);
  for (std::int32_t type :
       {ZQRES_TREE_BY_TARGET_SERVICE, ZQRES_TREE_BY_LOCATION, ZQRES_TREE_BY_TYPE}) {
    SCOPED_TRACE(type);
    ZQResTreeModel fast, reference;
    Build(fast, type);
    build_step_by_step(reference, type, records_);
    EXPECT_EQ(lines_of(fast), lines_of(reference));
    EXPECT_EQ(fast.GetLineCount(), reference.GetLineCount());
    // The line count covers open branches while lines_of walks the nodes themselves, so the two
    // agree only when nothing is closed.
    EXPECT_EQ(fast.GetLineCount(), static_cast<std::uint32_t>(lines_of(fast).size()))
        << "the whole tree is open";
    EXPECT_EQ(fast.GetCurrentIndex(), 0);
  }
}

// The 8 kinds fall into 6 classes, because "NetWare File System", "Windows NT Server" and "Tape
// Service" share "Other Targets", where the placeholder agent goes too. By location there are 8
// machines and the placeholder's own, 9 groups. Agents number 25 and resources 642 in each tree
// type.
TEST_F(InstallationTree, GroupingLevelsAndCountsPerTreeType) {
  // The levels from the root down, and the number of nodes of each level.
  const struct {
    std::int32_t type;
    std::vector<int> levels_at_depth;  // level of the nodes at depth 1, 2, 3
    std::map<int, std::size_t> nodes_per_level;
  } cases[] = {
      // 24 agents and the one placeholder agent of untranslated resources.
      {ZQRES_TREE_BY_TARGET_SERVICE, {3, 4}, {{0, 1}, {3, 25}, {4, kResources + 2}}},
      // 8 machines, and the placeholder's own connection manager.
      {ZQRES_TREE_BY_LOCATION, {2, 3, 4}, {{0, 1}, {2, 9}, {3, 25}, {4, kResources + 2}}},
      // Every class, and the placeholder agent under "Other Targets".
      {ZQRES_TREE_BY_TYPE, {1, 3, 4}, {{0, 1}, {1, 6}, {3, 25}, {4, kResources + 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ZQResTreeModel model;
    Build(model, c.type);
    std::map<int, std::size_t> per_level;
    for (const Line& line : lines_of(model)) {
      ++per_level[std::get<1>(line)];
      const int depth = std::get<0>(line);
      // The root is left out because levels_at_depth starts at depth 1.
      if (depth > 0) {
        EXPECT_EQ(std::get<1>(line), c.levels_at_depth[depth - 1]) << std::get<2>(line);
      }
    }
    EXPECT_EQ(per_level, c.nodes_per_level);
  }
}

TEST_F(InstallationTree, SiblingsAreSortedAndUntranslatedResourcesShareOneAgent) {
  ZQResTreeModel model;
  Build(model, ZQRES_TREE_BY_TARGET_SERVICE);
  std::vector<std::string> agents = children_of(model, 0);
  std::vector<std::string> sorted = agents;
  // A stable sort leaves names equal without case where the model put them, so this compares only
  // the alphabetical order and not the order of arrival.
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(agents, sorted);
  EXPECT_EQ(std::count(agents.begin(), agents.end(), "???????"), 1);
  for (std::int32_t i = model.GetFirstIndex(); i != -1; i = model.GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    ASSERT_EQ(model.GetNode(i, &n), nullptr);
    if (n->GetLevel() != ZQRES_LEVEL_AGENT) continue;
    const std::vector<std::string> names = children_of(model, i);
    for (std::size_t k = 1; k < names.size(); ++k)
      EXPECT_LE(strcasecmp(names[k - 1].c_str(), names[k].c_str()), 0) << n->GetName();
    if (n->TargetServiceId() == 0) {
      EXPECT_EQ(n->GetIcon(), 6);
      // Indexes 0, 97, 194 and so on up to 582 lost their target service: (640 + 96) / 97 is 7 in
      // whole numbers.
      EXPECT_EQ(names.size(), (kResources + 96) / 97);
    }
    if (n->TargetServiceId() == 5) {
      // "sys" came first, "SYS" second: they stay in that order.
      auto a = std::find(names.begin(), names.end(), "sys");
      auto b = std::find(names.begin(), names.end(), "SYS");
      ASSERT_NE(a, names.end());
      ASSERT_NE(b, names.end());
      EXPECT_EQ(b - a, 1);
    }
  }
}

TEST_F(InstallationTree, ResourcePathsNameTheirAgentOrTheirHistoryLocation) {
  ZQResTreeModel model;
  Build(model, ZQRES_TREE_BY_TARGET_SERVICE);
  std::size_t checked = 0;
  for (std::int32_t i = model.GetFirstIndex(); i != -1; i = model.GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    ASSERT_EQ(model.GetNode(i, &n), nullptr);
    // Untranslated resources are skipped, as they have no real agent to name. The fixture gives no
    // resource a history location, so the agent's name is expected in front.
    if (n->GetLevel() != ZQRES_LEVEL_RESOURCE || n->ResourceTargetServiceId() == 0) continue;
    ZQResTreeNode* agent = nullptr;
    ASSERT_EQ(model.GetNode(n->GetParent(), &agent), nullptr);
    EXPECT_EQ(n->GetPath(), agent->GetName() + "/" + n->GetName());
    ++checked;
  }
  // Guards against a loop that checked nothing: 635 of the 642 resources have a target service,
  // well above 320.
  EXPECT_GT(checked, kResources / 2);
}

TEST_F(InstallationTree, TaggingEveryResourceCountsThoseWithATarget) {
  ZQResTreeModel model;
  Build(model, ZQRES_TREE_BY_TYPE);
  std::uint16_t with_target = 0;
  for (std::int32_t i = model.GetFirstIndex(); i != -1; i = model.GetRawNext(i)) {
    ZQResTreeNode* n = nullptr;
    ASSERT_EQ(model.GetNode(i, &n), nullptr);
    // Groups and agents are tagged as well, which must leave both counters alone. The expected
    // number is counted apart from the model, from each resource's own target service.
    model.Tag(n);
    if (n->GetLevel() == ZQRES_LEVEL_RESOURCE && n->ResourceTargetServiceId() != 0) ++with_target;
  }
  EXPECT_EQ(model.TaggedCount(), kResources + 2);
  EXPECT_EQ(model.TaggedWithTargetCount(), with_target);
  // 642 resources less the 7 without a target service leaves 635.
  EXPECT_EQ(with_target, kResources + 2 - (kResources + 96) / 97);
  model.UntagAll();
  EXPECT_EQ(model.TaggedCount(), 0);
  EXPECT_EQ(model.TaggedWithTargetCount(), 0);
}

TEST_F(InstallationTree, AnIncompleteWalkLeavesOnlyTheTopLevelOpen) {
  ZQResTreeModel model;
  Build(model, ZQRES_TREE_BY_LOCATION, false);
  // The root and its 9 machine groups are the only lines, 10 in all; the agents below exist but
  // stay closed.
  EXPECT_EQ(model.GetLineCount(), 1u + children_of(model, 0).size());
  EXPECT_EQ(model.GetCurrentIndex(), 0);
}

}  // namespace

/*
 * Scans one machine for file-system agents and adds the resources found to a document's protect
 * list. ScanMachine works downwards: the agents that pass the word test, the last target service
 * of each, then that service's resources, collected as ZQTargetResource objects owned by the
 * scanner. Fill runs the whole scan before it adds anything, so a scan error leaves the list as it
 * was. Failures while adding are counted and do not stop the rest.
 */
#include "resmgr/scanner.h"

#include <strings.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "guifw/win_app.h"
#include "jobnet/sms_session.h"
#include "jobnet/target_resource.h"
#include "platform/gui/resource_module.h"
#include "platform/settings/machine_settings.h"

namespace qv::resscan {

namespace {

std::string upper(std::string text) {
  // The cast matters: toupper is undefined for a negative char other than EOF, which a non-ASCII
  // byte can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An empty part must match nothing; without the test, find would report it at position 0 of every
// text.
bool holds(const std::string& text, const std::string& part) {
  return !part.empty() && upper(text).find(upper(part)) != std::string::npos;
}

}  // namespace

Texts Texts::Load() {
  Texts t;
  for (auto [id, text] : {std::pair<std::uint16_t, std::string*>{20117, &t.windowsNt},
                          {20118, &t.fileSystem},
                          {20135, &t.directory},
                          {20116, &t.fullBackup}}) {
    // A missing or empty string leaves the member at the value it was constructed with.
    if (auto loaded = qv::gui::LoadStringResource(id); loaded && !loaded->empty()) *text = *loaded;
  }
  return t;
}

int IsFileSystemAgent(const std::string& agent, const Texts& texts) {
  return holds(agent, texts.windowsNt) &&
                 (holds(agent, texts.fileSystem) || holds(agent, texts.directory))
             ? 1
             : 0;
}

// Only the first entry is compared, ignoring case. If it is the full-backup text, a list of three
// shrinks to that one entry; if that text stands second, all three stay.
std::vector<std::string> ReduceResources(std::vector<std::string> resources, const Texts& texts) {
  if (!resources.empty() && ::strcasecmp(resources.front().c_str(), texts.fullBackup.c_str()) == 0)
    resources.resize(1);
  return resources;
}

}  // namespace qv::resscan

namespace {

// Room for 48 characters and a terminator; GetLastTargetService cuts longer names to 48.
constexpr std::size_t kServiceSize = 49;

}  // namespace

ZQResScanner::ZQResScanner(ZQConnectionTable* table, DATABASE* control_database)
    : results_(CL_NewPtr(ZQRES_SCAN_LIMIT, 16), 1),
      table_(table),
      database_(control_database),
      texts_(qv::resscan::Texts::Load()) {}

ZQResScanner::~ZQResScanner() {
  // The collection holds plain pointers, so the objects are deleted here. Whatever GetResult
  // returned is invalid once the scanner is gone.
  for (std::uint32_t i = 0; i < results_.GetCount(); ++i) delete GetResult(i);
}

ZQTargetResource* ZQResScanner::GetResult(std::uint32_t index) {
  void* p = nullptr;
  if (ERRREC* err = results_.Get(index, &p)) {
    EH_Delete(err);
    return nullptr;
  }
  return static_cast<ZQTargetResource*>(p);
}

ERRREC* ZQResScanner::ListFileSystemAgents(ZQTargetResource* target,
                                           std::vector<std::string>* agents) {
  agents->clear();
  ZQCollection listed;
  ERRREC* chain = target->ListTsas(&listed);
  // No agent at all is the same as no file-system agent.
  if (chain && EH_Contains(chain, XJSM_ERR_NO_TSA)) {
    // The error is swallowed only to be raised again below with the machine's name, so callers see
    // the same code whether no agent exists or none passes the filter.
    EH_Delete(chain);
    chain = nullptr;
  }
  if (chain) return chain;
  for (const std::string& name : ZQ_CollectionTexts(listed))
    if (qv::resscan::IsFileSystemAgent(name, texts_)) agents->push_back(name);
  // Counted after filtering, so other agents do not use up the limit. Exactly the limit passes;
  // one more is an error, not a shortened list.
  if (agents->size() > ZQRES_SCAN_LIST_LIMIT) return EH_New(CL_ERR_FULL, nullptr, nullptr);
  if (agents->empty()) return EH_New(XJSM_ERR_NO_TSA, nullptr, "%s", target->GetSmdrName());
  return nullptr;
}

ERRREC* ZQResScanner::GetLastTargetService(ZQTargetResource* target, std::string* name) {
  ZQCollection listed;
  if (ERRREC* err = target->ListTargetServices(&listed)) return err;
  const std::vector<std::string> names = ZQ_CollectionTexts(listed);
  if (names.empty()) {
    ERRREC* chain = EH_New(CL_ERR_RANGE, nullptr, nullptr);
    EH_Append(&chain, EH_New(XJSM_ERR_NO_TARGET_SERVICE, nullptr, "%s", target->GetTsaName()));
    return chain;
  }
  *name = names.back().substr(0, kServiceSize - 1);
  return nullptr;
}

ERRREC* ZQResScanner::ListResources(ZQTargetResource* target, std::vector<std::string>* resources) {
  resources->clear();
  ZQCollection listed;
  if (ERRREC* err = target->ListResources(&listed)) return err;
  *resources = qv::resscan::ReduceResources(ZQ_CollectionTexts(listed), texts_);
  if (resources->empty())
    return EH_New(XJSM_ERR_NO_RESOURCES, nullptr, "%s%s", target->GetTsaName(),
                  target->GetTargetServiceName());
  return nullptr;
}

// The work object is filled step by step, because each listing depends on the names set before it.
// The first error ends the scan for the remaining agents too; results already appended stay in the
// scanner.
ERRREC* ZQResScanner::ScanMachine(const char* machine) {
  ZQTargetResource work(table_, database_);
  work.SetSmdrName(machine);
  std::vector<std::string> agents;
  if (ERRREC* err = ListFileSystemAgents(&work, &agents)) return err;
  for (const std::string& agent : agents) {
    work.SetTsaName(agent.c_str());
    std::string service;
    if (ERRREC* err = GetLastTargetService(&work, &service)) return err;
    work.SetTargetServiceName(service.c_str());
    std::vector<std::string> resources;
    if (ERRREC* err = ListResources(&work, &resources)) return err;
    for (const std::string& resource : resources) {
      auto found = std::make_unique<ZQTargetResource>(table_, database_);
      found->SetSmdrName(machine);
      found->SetTsaName(agent.c_str());
      found->SetTargetServiceName(service.c_str());
      found->SetResourceName(resource.c_str());
      // The unique_ptr lets go only after a successful append, so a full collection does not leak
      // the object.
      if (ERRREC* err = results_.Append(found.get())) return err;
      found.release();
    }
  }
  return nullptr;
}

// ---- filling an empty list ----

namespace {

// With the built-in text, service "A" and resource "C:" give "<A/C:> Adding to the protect
// list...". A mark absent from a translated text is skipped.
std::string adding_text(const std::string& service, const std::string& resource) {
  std::string text = qv::gui::LoadStringResource(zqres_pane::kAdding)
                         .value_or("<%1/%2> Adding to the protect list...");
  for (auto [mark, value] :
       {std::pair<const char*, const std::string*>{"%1", &service}, {"%2", &resource}}) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, *value);
  }
  return text;
}

struct SessionFree {
  void operator()(SMSESSION* s) const { XJSM_FreeSession(s); }
};

}  // namespace

// A null return means the scan succeeded, not that every resource was added: with five results and
// one refused, added is 4 and failed is 1.
ERRREC* ZQResMachineFiller::Fill(ZQResDoc* doc, const std::string& machine, int* added,
                                 int* failed) {
  *added = 0;
  *failed = 0;
  ZQResDocHost* host = doc->GetHost();
  // An installation on this machine's own directories names no machine.
  const std::string name = machine.empty() ? qv::settings::local_machine_name() : machine;
  ZQConnectionTable* table = table_;
  if (!table && ZQMgrApp::Current()) table = ZQMgrApp::Current()->GetConnectionTable();

  // No return may come before LeaveBusy, so errors are gathered in chain and tested after it.
  if (host) host->EnterBusy();
  ERRREC* chain = nullptr;
  std::unique_ptr<SMSESSION, SessionFree> session(XJSM_NewSession(&chain));
  // The NDS login goes first, then the default one. An absent or empty user is skipped, and the
  // first failure stops further logins and the scan.
  for (auto [user, password] : {std::pair{doc->GetNdsUser(), doc->GetNdsPassword()},
                                {doc->GetDefaultUser(), doc->GetDefaultPassword()}}) {
    if (!chain && session && user && user[0])
      chain = XJSM_AddLogin(session.get(), user, password ? password : "");
  }
  ZQResScanner scanner(table, doc->GetControlDatabase());
  if (!chain) chain = scanner.ScanMachine(name.c_str());
  if (host) host->LeaveBusy();
  if (chain) return chain;

  for (std::uint32_t i = 0; i < scanner.GetResults()->GetCount(); ++i) {
    ZQTargetResource* r = scanner.GetResult(i);
    if (!r) continue;
    if (host)
      host->SetStatusText(zqres_pane::kMessage,
                          adding_text(r->GetTargetServiceName(), r->GetResourceName()));
    ERRREC* err = doc->AddResource(r->GetTsaName(), r->GetTargetServiceName(), r->GetResourceName(),
                                   "", "", session.get());
    if (!err) {
      ++*added;
      continue;
    }
    ++*failed;
    // The chain is released on both paths, so a document without a host loses the message but no
    // memory.
    if (host)
      host->ReportAndFree(err);
    else
      EH_Delete(err);
  }
  return nullptr;
}

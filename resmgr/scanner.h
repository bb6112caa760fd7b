// The machine resource scanner: for one machine, the Windows NT file-system
// (and directory) resources its target service agents offer, as
// ZQTargetResource objects ready to be added to the protect list; and the
// filler that adds them to an installation's empty list
// (ZQResMachineFiller, the document's ZQResListFiller).
//
// A scan lists the machine's agents and keeps those whose name holds
// "Windows NT" and either "File System" or "DIRECTORY" (strings 20117,
// 20118, 20135 of the resource module, compared without regard to case);
// for each kept agent, in list order, it takes the last target service
// the agent lists and that service's resources ("Full Directory Backup",
// string 20116, as the first one stands for all of them). At most 50
// resources are taken: one more ends the scan with CL-2. An agent without
// target services (XJSM-108) or resources (XJSM-109), or a machine without
// such an agent (XJSM-53), ends the scan with that error; what was found
// before stays in the results, and the filler adds nothing then.
//
// Threads: the graphical program's one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/collection.h"
#include "resmgr/res_doc.h"

struct DATABASE;
struct ERRREC;
class ZQConnectionTable;
class ZQTargetResource;

namespace qv::resscan {

// The texts the scan compares with (the resource module's strings).
struct Texts {
  std::string windowsNt = "Windows NT";
  std::string fileSystem = "File System";
  std::string directory = "DIRECTORY";
  std::string fullBackup = "Full Directory Backup";
  // From the current resource module, the defaults where it has none.
  static Texts Load();
};

// 1 when the agent name is one of a Windows NT file system or directory.
int IsFileSystemAgent(const std::string& agent, const Texts& texts);
// The resources a target service contributes: the first alone when it is
// the full-directory entry, else all of them.
std::vector<std::string> ReduceResources(std::vector<std::string> resources, const Texts& texts);

}  // namespace qv::resscan

inline constexpr std::size_t ZQRES_SCAN_LIMIT = 50;
inline constexpr std::size_t ZQRES_SCAN_LIST_LIMIT = 1024;

class ZQResScanner {
 public:
  ZQResScanner(ZQConnectionTable* table, DATABASE* control_database);
  virtual ~ZQResScanner();
  ZQResScanner(const ZQResScanner&) = delete;
  ZQResScanner& operator=(const ZQResScanner&) = delete;

  [[nodiscard]] ERRREC* ScanMachine(const char* machine);
  // Pointers to the ZQTargetResource results, owned by the scanner.
  ZQCollection* GetResults() { return &results_; }
  ZQTargetResource* GetResult(std::uint32_t index);

  // The steps of the scan: the names of the machine's file-system agents
  // (at most ZQRES_SCAN_LIST_LIMIT, one more ends the scan with CL-2), the
  // agent's last target service, the resources that service contributes.
  [[nodiscard]] ERRREC* ListFileSystemAgents(ZQTargetResource* target,
                                             std::vector<std::string>* agents);
  [[nodiscard]] ERRREC* GetLastTargetService(ZQTargetResource* target, std::string* name);
  [[nodiscard]] ERRREC* ListResources(ZQTargetResource* target,
                                      std::vector<std::string>* resources);

 private:
  ZQCollection results_;
  ZQConnectionTable* table_;
  DATABASE* database_;
  qv::resscan::Texts texts_;
};

// Fills an empty list from a machine's scan: the installation's default
// logins go to the session, each resource found is added (a failure of
// one is reported, counted and the next one is tried).
class ZQResMachineFiller : public ZQResListFiller {
 public:
  [[nodiscard]] ERRREC* Fill(ZQResDoc* doc, const std::string& machine, int* added,
                             int* failed) override;
  void SetConnectionTable(ZQConnectionTable* table) { table_ = table; }

 private:
  ZQConnectionTable* table_ = nullptr;
};

// The resource manager's document: one open installation. It holds the
// installation's session (its databases), reads the protected-resource list
// of the System Control Database (one DBVOLUME per protected resource, each
// naming its DBTS target service) into the tree the views draw
// (ZQResTreeModel), and keeps the installation-wide settings its commands
// need (history-database placement, default logins, the HSM switch).
//
// Database discipline: the databases are open only while one command runs.
// Every command opens them at its start (OpenDatabases: for reading, or
// locked for writing when it changes records) and closes them before it
// returns (CloseDatabases); status pane 40044 shows "DB Open", "DB Locked"
// or "DB Closed". A command gathers the errors of its steps into one chain
// and reports it once at its end. A change of the protected-resource list is
// refused with 0x17002C while a job of the installation is being serviced
// (CheckNoJobRunning).
//
// The document talks to its program through ZQResDocHost (the database
// pool, the installation manager, the profile, the status panes, message
// boxes, error reports, the table of open installations, the busy state):
// the application implements it; tests give their own. The host of new
// documents is the process-wide one (ZQResDocHost::SetCurrent).
//
// Filling an empty list from the installation's machine needs the machine
// scanner (ZQResListFiller); while the program has none, the answer Yes is
// reported as RESMGR_ERR_NO_SCANNER and the list stays empty. The offer of
// an automatic backup afterwards comes only when every resource found was
// added (a failed one has been reported on its own).
//
// Threads: the program's user-interface thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guifw/app_profile.h"
#include "jobnet/installation_session.h"
#include "platform/gui/dialog.h"
#include "platform/gui/frame_window.h"
#include "resmgr/job_options.h"
#include "resmgr/res_tree.h"

struct DATABASE;
struct DBHSM;
struct DBJOB;
struct DBTS;
struct DBVOLUME;
struct SMSESSION;
namespace qv::reslist {
struct SequenceItem;
}
using ZQResSequenceEntry = qv::reslist::SequenceItem;
struct ERRREC;
struct JOBPARM;
struct QJOB;
struct RESNAME;
class ZQDatabasePool;
class ZQInstallationManager;
class ZQResDoc;

// Codes the document raises.
inline constexpr std::uint32_t VQ_ERR_JOB_RUNNING = 0x17002C;  // a job is being serviced
inline constexpr std::uint32_t VQ_ERR_SKIP = 0x170006;         // the operator's skip; never shown
inline constexpr std::uint32_t WAPP_ERR_NOT_ADMINISTRATOR = 0x69000D;
// Our own: the program has no machine scanner to fill an empty list
// ("%s": the machine), and none to show a queued job's status window.
inline constexpr std::uint32_t RESMGR_ERR_NO_SCANNER = 0x6900C8;
inline constexpr std::uint32_t RESMGR_ERR_NO_STATUS_WINDOW = 0x6900C9;
// Our own: a list command this program does not carry yet ("%s": the
// command's name).
inline constexpr std::uint32_t RESMGR_ERR_NOT_AVAILABLE = 0x6900CA;

// Status panes and their texts.
namespace zqres_pane {
constexpr std::uint16_t kTagged = 40039, kMessage = 40040, kDatabase = 40044;
constexpr std::uint16_t kTaggedCaption = 40038, kDbLocked = 40045, kDbOpen = 40046,
                        kDbClosed = 40047;
constexpr std::uint16_t kAskFill = 20041, kAskAutomatic = 20042, kAdding = 20130, kScanning = 20151;
}  // namespace zqres_pane

inline constexpr std::uint16_t ID_RES_AUTOMATIC = 40012;

// The program's profile section ("tolvane:Profile") with the tree type.
class ZQResProfile : public ZQAppProfile {
 public:
  explicit ZQResProfile(ZQProfileApp* app);
  // "Tree Type": 1 by target service, 0 by location, 2 by type; default 1.
  int GetTreeType() const;
  int SetTreeType(int value);
};

// Maps between the profile's "Tree Type" and the document's tree type.
std::int32_t ZQResTreeTypeFromProfile(int value);
int ZQResTreeTypeToProfile(std::int32_t tree_type);

// Fills an installation's empty list from its machine (the machine scanner
// and the adding of resources); the program installs one when it has it.
class ZQResListFiller {
 public:
  virtual ~ZQResListFiller() = default;
  // Adds the resources of the machine: the number added goes to *added,
  // the number that could not be added (each reported) to *failed. An
  // error returned ends the fill (the scan itself failed).
  [[nodiscard]] virtual ERRREC* Fill(ZQResDoc* doc, const std::string& machine, int* added,
                                     int* failed) = 0;
};

class ZQAppMessage;

class ZQResDocHost {
 public:
  virtual ~ZQResDocHost() = default;
  static ZQResDocHost* Current();
  static void SetCurrent(ZQResDocHost* host);

  virtual ZQDatabasePool* GetDatabasePool() = 0;
  virtual ZQInstallationManager* GetInstallationManager() = 0;
  virtual ZQProfileApp* GetProfileApp() = 0;
  virtual void SetStatusText(std::uint16_t pane, const std::string& text) = 0;
  // Reports the chain (error dialog and log) and frees it; null is ignored.
  virtual void ReportAndFree(ERRREC* chain) = 0;
  // The classic message box flags; the id of the answer (6 Yes, 7 No).
  virtual int AskUser(const std::string& text, unsigned flags) = 0;
  // Installation name -> the document that shows it.
  virtual std::map<std::string, ZQResDoc*>& GetOpenInstallations() = 0;
  virtual void EnterBusy() {}
  virtual void LeaveBusy() {}
  virtual ZQResListFiller* GetListFiller() { return nullptr; }
  // Opens the status window of a queued job; an error chain when the
  // program cannot.
  [[nodiscard]] virtual ERRREC* OpenJobStatus(QJOB* job, ZQInstallationSession* session);
  // Sends a message to another program of the suite (1 the file manager),
  // which is started when it does not run; a failure is shown to the
  // operator. 0 when it was delivered.
  virtual int SendToProgram(std::uint16_t program, const ZQAppMessage& message);
  // Posts a command to the document's first view (Automatic after a fill).
  virtual void PostCommand(ZQResDoc* /*doc*/, std::uint16_t /*command*/) {}
};

class ZQResDoc : public qv::gui::Document {
 public:
  ZQResDoc();
  explicit ZQResDoc(ZQResDocHost* host);
  ~ZQResDoc() override;

  // The class library's hooks: a new document of a template opens the
  // current installation.
  void DeleteContents() {}
  bool OnNewDocument() override;
  // The path name is not used.
  bool OnOpenDocument(const char* path);

  // Services for the commands.
  [[nodiscard]] ERRREC* OpenDatabases(int for_write);
  [[nodiscard]] ERRREC* CloseDatabases();
  [[nodiscard]] ERRREC* CheckNoJobRunning(const ZQPathBase& installation_directory);
  [[nodiscard]] ERRREC* SubmitJob(JOBPARM* set, DBJOB* schedule, int open_status);
  // Runs an option or chooser dialog modally with every top-level item of
  // the main frame's menu greyed; the dialog's result.
  int RunOptionsDialog(qv::gui::Dialog& dialog);
  [[nodiscard]] ERRREC* AddTaggedResources(JOBPARM* set);
  [[nodiscard]] ERRREC* BuildTree();
  [[nodiscard]] ERRREC* WriteInstallationOptions(int distribute, const std::string& volume);
  // The list commands the Insert and Delete keys run (adding from the
  // current node, removing the current resource and, when asked, its
  // history databases).
  [[nodiscard]] virtual ERRREC* AddResource();
  [[nodiscard]] virtual ERRREC* RemoveResource(int delete_histories);

  // The protected-resource list (resmgr/list_commands.h). The callers hold
  // the databases open locked.
  [[nodiscard]] ERRREC* RemoveResourceNode(ZQResTreeNode* node, int delete_history);
  [[nodiscard]] ERRREC* AddResource(const char* agent, const char* target_service,
                                    const char* resource, const char* user, const char* password,
                                    SMSESSION* session);
  [[nodiscard]] ERRREC* FindOrAddTargetService(DBTS* ts, const char* agent,
                                               const char* target_service, const char* user,
                                               const char* password);
  [[nodiscard]] ERRREC* CreateHistoryDatabase(DBVOLUME* record, int create, ZQPathBase& location);
  [[nodiscard]] ERRREC* DeleteHistoryDatabase(DBVOLUME* record);
  // Makes the history database in target (a location text) this resource's.
  [[nodiscard]] ERRREC* TranslateHistoryDatabase(DBVOLUME* record, const std::string& resource,
                                                 const std::string& target);
  [[nodiscard]] ERRREC* NotifyHsmServer();
  [[nodiscard]] ERRREC* SendHsmRequest(const std::string& address_list);
  [[nodiscard]] ERRREC* ReadSequenceList(std::vector<ZQResSequenceEntry>* entries);
  [[nodiscard]] ERRREC* ApplySequence(const std::vector<ZQResSequenceEntry>& entries);
  static int IsOnNtFileSystem(DBVOLUME* record);
  void OnAddResource();
  // Managers > File: the file manager on the current resource, or without
  // one on any other node.
  void OnManagersFile();
  void OnRemoveResource();
  void OnEditResourceInfo();
  void EditResourceInfo(ZQResTreeNode* node);
  void OnEditMigrationParameters();
  void OnChangeSequence();
  void OnHistoryDatabaseLocation();
  ZQResTreeNode* FindResourceNode(std::int16_t id, std::int32_t* index = nullptr) const;
  // The bound of each wait for the migration monitor (tests shorten it).
  void SetMonitorWait(std::chrono::milliseconds bound) { monitorWait_ = bound; }
  ZQResTreeNode* GetCurrentNode() const { return currentNode_; }
  void SetCurrentNode(ZQResTreeNode* node);
  // Stores the tree type (and the profile's value); does not rebuild.
  void SetTreeType(std::int32_t tree_type);

  std::int32_t GetTreeType() const { return treeType_; }
  ZQResTreeModel* GetTreeModel() const { return treeModel_.get(); }
  ZQTreeListModel* GetActiveModel() const { return activeModel_; }
  void MakeTreeModelActive() { activeModel_ = treeModel_.get(); }
  DATABASE* GetControlDatabase() const { return controlDatabase_; }
  DBHSM* GetHsmSettings() const { return hsm_; }
  ZQResDocHost* GetHost() const { return host_; }
  int IsHsmEnabled() const { return hsmEnabled_; }
  int GetDistribute() const { return distribute_; }
  void SetDistribute(int on) { distribute_ = on; }
  const std::string& GetDefaultVolume() const { return defaultVolume_; }
  void SetDefaultVolume(const std::string& volume);
  const std::string& GetInstallationName() const { return installationName_; }
  void SetInstallationName(const std::string& name) { installationName_ = name; }
  const std::string& GetVersionText() const { return versionText_; }
  std::int16_t GetHighestSequence() const { return highestSequence_; }
  void SetHighestSequence(std::int16_t sequence) { highestSequence_ = sequence; }
  const char* GetDefaultUser() const { return defaultUser_; }
  const char* GetDefaultPassword() const { return defaultPassword_; }
  const char* GetNdsUser() const { return ndsUser_; }
  const char* GetNdsPassword() const { return ndsPassword_; }
  ZQInstallationSession& GetSession() { return session_; }

  // 1 when the agent name names a workstation ("Windows NT" wins over
  // "WORKSTATION").
  static int IsWorkstation(const DBTS* record);
  static int IsBinderyName(const char* text);
  static int IsDirectoryName(const char* text);
  static int IsRegistryName(const char* text);

  // The Operations menu (resmgr/job_commands.h).
  void OnAutomatic();
  void OnBackup();
  void OnArchive();
  void OnMigrate();
  void OnHistoryDatabaseMaintenance();
  void OnRestoreFullResource();
  void OnRestoreDirectoryStructure();
  void OnRestoreData();
  void OnRestoreHistoryDatabase();
  void RunRestore(std::uint16_t code);
  void OnUpdateAutomatic(qv::gui::CommandState& state);
  void OnUpdateTaggedJob(qv::gui::CommandState& state);
  void OnUpdateArchive(qv::gui::CommandState& state);
  void OnUpdateMigrate(qv::gui::CommandState& state);
  void OnUpdateRestore(qv::gui::CommandState& state);
  void OnUpdateRestoreDirectoryStructure(qv::gui::CommandState& state);
  qv::resjob::EnableState JobEnableState();
  // The tagged resources in restore order: system areas first.
  [[nodiscard]] ERRREC* BuildRestoreOrder(std::vector<RESNAME>* order);
  // Runs an option dialog modally with the main menu greyed; its result.
  int RunOptionsDialog(class QDialog& dialog);

 private:
  void MapJobCommands();
  void MapListCommands();
  // Opens the databases locked and checks that no job runs; closes them
  // again on a refusal.
  [[nodiscard]] ERRREC* BeginListChange();
  // Reports a command's chain (the operator's skip alone is dropped).
  void Report(ERRREC* chain);
  void RunTaggedJob(std::uint16_t command);
  [[nodiscard]] ERRREC* ReadDefaultLogins();
  [[nodiscard]] ERRREC* ReadHsmSettings();
  [[nodiscard]] ERRREC* ReadInstallationOptions();
  [[nodiscard]] ERRREC* ReadVersionText();
  // Keeps the stored "Restrict Concurrency" flag equal to the workstation
  // test; reopens the databases for reading afterwards.
  [[nodiscard]] ERRREC* KeepRestrictFlag(DBTS* ts);
  void FillEmptyList(const ZQInstallation& installation);
  // The history database's operator question and its action
  // (resmgr/history_database.cpp); source: the database being moved.
  [[nodiscard]] ERRREC* AskExistingHistoryDatabase(DBVOLUME* record, const std::string& resource,
                                                   const std::string& target, int create,
                                                   const std::string& source, ERRREC* found);
  [[nodiscard]] ERRREC* RemoveHistoryFiles(const std::string& resource, const std::string& local);
  void ClearLogins();

  ZQResDocHost* host_;
  int distribute_ = 0;
  int hsmEnabled_ = 0;
  DATABASE* controlDatabase_ = nullptr;
  std::string versionText_;
  std::string defaultVolume_;
  std::string installationName_;
  DBHSM* hsm_ = nullptr;
  std::unique_ptr<ZQResTreeModel> treeModel_;
  ZQResTreeNode* currentNode_ = nullptr;
  ZQTreeListModel* activeModel_ = nullptr;
  ZQInstallationSession session_;
  std::int32_t treeType_ = ZQRES_TREE_BY_TARGET_SERVICE;
  char* defaultUser_;
  char* defaultPassword_;
  char* ndsUser_;
  char* ndsPassword_;
  std::int16_t highestSequence_ = 0;
  bool inMap_ = false;
  std::chrono::milliseconds monitorWait_{10000};
};

// The restores that choose from the file history of the source resource:
// the selection restore (RF, RR, RO, RL without /I and /D) and the shared
// part of the latest-session restore (RQ, list_restore.h).
//
// Selection restore. Before any medium is read it turns the include and
// exclude specifications into a Restore List (restore_list.h) over the
// resource's file history, walks the directories of its wildcard entries,
// and chooses for every listed file the version its time window asks for
// (RestoreSel_ChooseVersion); every copy of that version (medium, session)
// goes into a Selected File Database (selected_file_db.h). Then it asks
// for the media in the order that needs the fewest, reads only the data
// sets that hold a chosen version, restores only the chosen items, and at
// the end lists in the job's report what it did not find ("Skipped files").
//
// Version windows (from, to) of a specification, over a file's versions
// newest first: versions newer than to are passed over; the first version
// at or after from is taken with every further copy of the same backup
// time (at most 9); the walk stops at the first other time. A window whose
// end is the time floor (or 0) has no end: the newest version is taken,
// whatever its time.
//
// Working files. The Restore List Database and the Selected File Database
// lie in a directory of the job's own below the history database's
// directory, named by the job's identity (RestoreOperation::jobTag), so
// that two restores of one installation never meet; the directory goes
// with them at the end.
//
// Media. BuildMediaList puts one mount request per medium still needed,
// in the media order, into the media manager's wanted list. A medium that
// brings none of the wanted copies ends the media passes (the media
// manager mounted another than was asked for); what is left is reported
// as skipped.
//
// The skipped-files prompt (VQRS-18): a quiet job answers 10 without
// asking. On 10 the versions not restored become the set's include list
// (the job hands back the rewritten parameter file); on any other answer
// they are not handed back. Either way they are listed in the report.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/file_spec.h"
#include "restore/restore_list.h"
#include "restore/restore_operation.h"
#include "restore/selected_file_db.h"

struct CL;
struct DBDATA_SET;
struct HDB;
struct HDB_LIST;
struct JOBPARM_FILESPEC;
struct JOBPARM_RESTORE;

inline constexpr std::uint32_t VQRS_ERR_WALK_DIRECTORY = 0x22000A;  // "%s"
inline constexpr std::uint32_t VQRS_ASK_SKIPPED = 0x220012;
inline constexpr std::uint32_t VQRS_ERR_SPEC_DIRECTORY = 0x220017;    // "%s"
inline constexpr std::uint32_t VQRS_ERR_NOTHING_SELECTED = 0x220019;  // "%s"
inline constexpr std::uint32_t VQRS_ERR_NOT_IN_HISTORY = 0x220024;    // "%s"
inline constexpr std::uint32_t VQRS_PHASE_SKIPPED = 0x220028;
inline constexpr std::uint32_t VQRS_ERR_NO_SESSION = 0x22003E;      // "%s"
inline constexpr std::uint32_t VQRS_ERR_DIRECTORY_TIME = 0x220044;  // "%s"
inline constexpr std::uint32_t VQRS_REPLY_SKIPPED = 0x22004B;
inline constexpr std::uint32_t VQRS_ERR_OTHER_MEDIUM = 0x22004C;  // "%s" medium name
inline constexpr int VQRS_ANSWER_LIST = 10;

// What the restore reads of the System Control Database: media and
// sessions.
struct RESTORE_MEDIUM_INFO {
  std::uint16_t id = 0;
  std::uint16_t kind = 0;  // media type word
  std::string labelClass;  // 7 characters
  std::string name;        // 44 characters
  std::string tag;         // 33 characters
};
struct RESTORE_SESSION_INFO {
  std::uint16_t session = 0;
  std::uint16_t medium = 0;
  std::uint16_t opCode = 0;
  std::uint32_t time = 0;
  std::uint32_t nameSpace = 0;
};
class RestoreCatalog {
 public:
  virtual ~RestoreCatalog() = default;
  [[nodiscard]] virtual ERRREC* FindMedium(std::uint16_t id, RESTORE_MEDIUM_INFO* info,
                                           bool* found) = 0;
  [[nodiscard]] virtual ERRREC* FindSession(std::uint16_t session, std::uint16_t medium,
                                            RESTORE_SESSION_INFO* info, bool* found) = 0;
  // The medium record whose label (with or without its class tag) is the
  // name a mounted medium shows.
  [[nodiscard]] virtual ERRREC* FindMediumByLabel(const std::string& name,
                                                  RESTORE_MEDIUM_INFO* info, bool* found) = 0;
  // The sessions of the volume with that id.
  [[nodiscard]] virtual ERRREC* VolumeSessions(std::uint16_t volume_id,
                                               std::vector<RESTORE_SESSION_INFO>* sessions) = 0;
};
// Over the process's current System Control Database (CDB_GetCurrent).
RestoreCatalog* RestoreCatalog_Control();

// One entry of a file's history as the version choice sees it.
struct RESTORE_VERSION {
  std::uint16_t session = 0;
  std::uint16_t medium = 0;  // bit 15 is a flag
  std::uint32_t time = 0;
  std::uint32_t size = 0;
};
// The versions the window takes from a history given newest first (empty
// entries, session 0, are passed over).
std::vector<RESTORE_VERSION> RestoreSel_ChooseVersion(const std::vector<RESTORE_VERSION>& history,
                                                      std::uint32_t from, std::uint32_t to);
// The include specification of a version left over: the file's path, from
// the time floor to the version's backup time.
JOBPARM_FILESPEC RestoreSel_LeftOverSpec(const char* path, std::uint32_t time);
// Whether a window end means "no end".
bool RestoreSel_NoEnd(std::uint32_t to);

// The version queries over a name record of the current history database.
// The version record at a position of a chain; records that name neither
// a session nor a size are passed over along their next links (a zeroed
// version when none is found).
[[nodiscard]] ERRREC* RestoreOp_FirstVersion(DBDATA_SET* names, std::uint32_t position,
                                             RESTORE_VERSION* version);
// Both version chains of the name record, newest first, through the
// version window: the session numbers and medium ids taken, each list ended
// by 0, and the first version taken in *first (zeroed when none).
[[nodiscard]] ERRREC* RestoreOp_QueryVersions(DBDATA_SET* names, std::uint32_t from,
                                              std::uint32_t to, RESTORE_VERSION* first,
                                              std::vector<std::uint16_t>* sessions,
                                              std::vector<std::uint16_t>* media);

// The shared part of the classes that choose from the file history.
class RestoreHistoryOperation : public RestoreOperation {
 public:
  ~RestoreHistoryOperation() override;
  [[nodiscard]] ERRREC* Prepare() override;
  [[nodiscard]] ERRREC* Finish() override;
  [[nodiscard]] ERRREC* SelectNamedItem(const char* name, const PTM* from, const PTM* to) override;
  // Forward from the start; a medium that does not know its id is found
  // by its label among the installation's media.
  [[nodiscard]] ERRREC* StartOfMedium() override;

  CL* includes = nullptr;  // JOBPARM_FILESPEC
  CL* excludes = nullptr;
  // Handed back to the set at the end (the versions not restored).
  CL* leftOver = nullptr;
  JOBPARM_RESTORE* handBack = nullptr;  // the set the left-over list goes back to
  HDB_LIST* historyList = nullptr;      // default: VQ_CurrentHistoryList()
  RestoreCatalog* catalog = nullptr;    // default: RestoreCatalog_Control()

 protected:
  // The run's list of history databases (the given one, the process's,
  // or the operation's own over the installation's directory); VQ-8
  // without any.
  [[nodiscard]] ERRREC* UseHistoryList(HDB_LIST** out);
  // Opens the source resource's history, makes the job's working
  // directory and the Restore List objects.
  [[nodiscard]] ERRREC* OpenHistory(const char* resource);
  // The Restore List Database in the directory and the cursors on it and
  // on the current history.
  [[nodiscard]] ERRREC* OpenListObjects(const std::string& dir);
  [[nodiscard]] ERRREC* CloseHistory();
  // Builds the Restore List from the include and exclude lists.
  [[nodiscard]] ERRREC* BuildList(bool find_or_add);
  // The directory of the path (components) made the work directory:
  // located in the history's path table; false when it is not there.
  [[nodiscard]] ERRREC* LocateDirectory(const std::vector<std::string>& dir, bool* found);
  // The name record of the name in the work directory.
  [[nodiscard]] ERRREC* LocateName(const char* name, bool* found);
  // Whether the target lets the version in (modes /PN and /PO).
  [[nodiscard]] ERRREC* TargetAllows(const std::vector<std::string>& dir, const char* name,
                                     std::uint32_t version_time, bool* allowed);
  std::vector<RESTORE_VERSION> History();
  // Whether the Restore List includes something in or below the directory.
  bool ListNamesBelow(const std::vector<std::string>& dir) const;
  std::string DirectoryKey(const std::vector<std::string>& dir) const;
  std::string WorkPathText(const char* name) const;

  HDB* history_ = nullptr;
  bool scratch_ = false;  // history_ is a scratch database: removed at the end
  HDB_LIST* ownList_ = nullptr;
  std::string workDirectory_;  // the job's own directory (Linux path)
  PATH* workDirectoryPath_ = nullptr;
  LISTDB* listDb_ = nullptr;
  DBRESTORE_LIST* list_ = nullptr;
  DBPATH* paths_ = nullptr;
  DBDATA_SET* names_ = nullptr;
  LIST_RESOLVER resolver_;
  std::vector<std::string> workDir_;  // components of the work directory
  bool haveWorkDir_ = false;
  std::uint32_t workIndex_ = 0;
  std::set<std::string> listedDirs_;  // DirectoryKey of each way to an include
};

class SelectionRestore : public RestoreHistoryOperation {
 public:
  ~SelectionRestore() override;
  [[nodiscard]] ERRREC* BuildMediaList() override;
  [[nodiscard]] ERRREC* Finish() override;
  [[nodiscard]] ERRREC* Start() override;
  int NeedsMoreMedia() override;
  [[nodiscard]] ERRREC* ItemRestored(int is_file, const char* path, const PTM* time) override;
  [[nodiscard]] ERRREC* EndOfMedium() override;
  [[nodiscard]] ERRREC* DataSetDone(RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* SelectNamedItem(const char* name, const PTM* from, const PTM* to) override;
  [[nodiscard]] ERRREC* BeforeMediaPasses() override;
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;

  double selectedCount = 0;
  double selectedBytes = 0;
  std::uint16_t currentSession = 0;
  SFDB* selected = nullptr;

 private:
  [[nodiscard]] ERRREC* SelectVersions(bool named, std::uint32_t from, std::uint32_t to,
                                       const char* name);
  [[nodiscard]] ERRREC* WalkDirectory(const std::vector<std::string>& dir);
  [[nodiscard]] ERRREC* ItemName(const char* path, bool* found);
  [[nodiscard]] ERRREC* ReportSkipped();
  std::uint32_t mediaBefore_ = 0;
  bool stopMedia_ = false;
  std::set<std::string> containers_;  // directories leading to chosen versions
  std::vector<std::string> skipped_;
};

// The selection restore for the set (RF, RR, RO, RL without /I and /D).
[[nodiscard]] ERRREC* RestoreOp_NewSelection(JOBPARM_RESTORE* set, std::uint16_t code,
                                             std::unique_ptr<RestoreOperation>* out);

// The name of a job's own working directory: "TMPRS" and the letters and
// digits of the job's identity (the process id when it has none).
std::string RestoreSel_JobDirectoryName(const std::string& tag);

// Splits a path text at "/" and "\" (empty components dropped); a leading
// resource prefix ("VOL:") is dropped unless keep_resource is set (a caller
// that confines the components to a directory keeps every one).
std::vector<std::string> RestoreSel_Components(const std::string& text, bool keep_resource = false);

// Splits item paths as RestoreSel_Components does (the resource prefix
// dropped) into the components of the item's directory and its name. The
// items of a walk come directory by directory: a path whose directory text
// is that of the last one split keeps the components it gave, so that a
// directory is split once, not once per item.
class RestoreSel_ItemPath {
 public:
  // False when the path names the root (it has no component).
  bool Split(const char* path);
  const std::vector<std::string>& directory() const { return dir_; }
  const std::string& name() const { return name_; }

 private:
  std::string dirText_;  // the text before the name, separators included
  bool dirKnown_ = false;
  std::vector<std::string> dir_;
  std::string name_;
};
// The session number of a data set: the number in its text after the two
// kind letters ("SV12": 12), else the one the medium gave.
std::uint16_t RestoreSel_SessionOf(const RestoreDataSet* data_set);
// The rooted path of components (the caller deletes it).
PATH* RestoreSel_Path(const std::vector<std::string>& comps);

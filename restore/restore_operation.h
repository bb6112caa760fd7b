// The restore operation object: one object per run request, of one of the
// restore's operation classes, driven by the media pass and the restore
// writer only through its table of 15 operations and its base fields.
//
// Table (slot: name, caller, contract):
//  0 BuildMediaList    media pass, before each medium, when the operation
//                      uses history and no label was given
//  1 Finish            end of the run; releases what the operation holds
//  2 Prepare           dispatch, once; resolves and checks source and target
//  3 Start             after the start phase; opens the databases it needs
//  4 NeedsMoreMedia    before each medium; 1 while another is to be read
//  5 ItemRestored      writer, after an item was written; errors reported
//  6 EndOfMedium       after the last data set of a medium
//  7 DataSetDone       after a data set was restored without error
//  8 SelectNamedItem   building of the restore list
//  9 BeforeMediaPasses after the first medium, before the media loop
// 10 StartOfMedium     start of each medium: walk direction and position
// 11 ShowsItem         writer, per item: 1 when shown and recorded
// 12 WantsItem         writer, per item: wanted 1 to restore it
// 13 AcceptDataSet     data-set enumeration: accepted 1 to restore it
// 14 FetchDataSet      next data set, when a description was given
//
// The classes are built beside this file (list_restore.h,
// selection_restore.h, directory_restore.h, catalog_recovery.h,
// recovery_planner.h); RestoreOp_New dispatches to them.
//
// Default exclusions: the installation's own database files ("*.kvb" in
// the System Control Database's directory) are never restored, whether or
// not the source volume can be listed; they are counted as skipped with
// RW_SKIPPED_EXCLUDED.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/time_record.h"
#include "restore/restore_media.h"
#include "restore/restore_tsa.h"

struct CL;
struct JOBPARM_RESTORE;

inline constexpr std::uint16_t RESTORE_OP_RC = 0x1201;
inline constexpr std::uint16_t RESTORE_OP_RH = 0x1202;
inline constexpr std::uint16_t RESTORE_OP_RD = 0x1204;
inline constexpr std::uint16_t RESTORE_OP_RF = 0x1205;
inline constexpr std::uint16_t RESTORE_OP_RR = 0x1206;
inline constexpr std::uint16_t RESTORE_OP_RO = 0x1207;
inline constexpr std::uint16_t RESTORE_OP_RQ = 0x1208;
inline constexpr std::uint16_t RESTORE_OP_RRA = 0x1209;
inline constexpr std::uint16_t RESTORE_OP_RRD = 0x120A;
inline constexpr std::uint16_t RESTORE_OP_RRF = 0x120B;
inline constexpr std::uint16_t RESTORE_OP_RL = 0x120C;

// Overwrite modes of the operation.
enum : std::int32_t {
  RESTORE_OVERWRITE_NONE = 0,  // neither the set nor the settings give one
  RESTORE_OVERWRITE_ALWAYS = 1,
  RESTORE_OVERWRITE_PROMPT = 2,
  RESTORE_OVERWRITE_OLDER = 3,
  RESTORE_OVERWRITE_NEVER = 4,
};

class RestoreOperation {
 public:
  RestoreOperation() = default;
  RestoreOperation(const RestoreOperation&) = delete;
  RestoreOperation& operator=(const RestoreOperation&) = delete;
  virtual ~RestoreOperation();

  [[nodiscard]] virtual ERRREC* BuildMediaList() { return nullptr; }
  [[nodiscard]] virtual ERRREC* Finish();
  [[nodiscard]] virtual ERRREC* Prepare() { return nullptr; }
  [[nodiscard]] virtual ERRREC* Start() { return nullptr; }
  virtual int NeedsMoreMedia();
  [[nodiscard]] virtual ERRREC* ItemRestored(int /*is_file*/, const char* /*path*/,
                                             const PTM* /*time*/) {
    return nullptr;
  }
  [[nodiscard]] virtual ERRREC* EndOfMedium() { return nullptr; }
  [[nodiscard]] virtual ERRREC* DataSetDone(RestoreDataSet* /*data_set*/) { return nullptr; }
  [[nodiscard]] virtual ERRREC* SelectNamedItem(const char* /*name*/, const PTM* /*from*/,
                                                const PTM* /*to*/) {
    return nullptr;
  }
  [[nodiscard]] virtual ERRREC* BeforeMediaPasses() { return nullptr; }
  [[nodiscard]] virtual ERRREC* StartOfMedium();
  virtual int ShowsItem(int is_file);
  [[nodiscard]] virtual ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                          int* wanted);
  [[nodiscard]] virtual ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set);
  [[nodiscard]] virtual ERRREC* FetchDataSet(RestoreMedium* medium,
                                             std::unique_ptr<RestoreDataSet>* data_set, int* found);

  // Base fields.
  RestoreMedia* media = nullptr;
  RestoreProgress* progress = nullptr;
  RESNAME* sourceResource = nullptr;
  RESNAME* restoreResource = nullptr;
  PATH* sourcePath = nullptr;
  PATH* restorePath = nullptr;
  std::string description;
  std::int32_t sessionNumber = -1;
  std::int32_t position = -1;
  std::int32_t classValue = 0;
  std::int32_t overwriteMode = RESTORE_OVERWRITE_NONE;
  std::int32_t verifyLevel = 1;
  std::int32_t direction = 1;
  std::int32_t moreDataSets = 1;
  std::int32_t firstMedium = 1;
  std::int32_t dataSetRestored = 0;
  std::int32_t deviceRestricted = 0;
  std::int32_t labelGiven = 0;
  // The medium the set names (/L): class tag and name.
  std::string labelTag;
  std::string labelName;
  std::int32_t byDescription = 0;
  std::int32_t useHistory = 1;
  std::int32_t redirected = 0;
  std::int32_t flat = 0;
  std::int32_t sessionOption = 1;
  std::int32_t noParentNames = 0;
  std::int32_t nameSpace = -3;
  RTSA_TARGET* target = nullptr;
  std::int32_t namesUnknown = 0;
  std::int32_t nameSpaceWarningOff = 0;
  std::int32_t redirectedAtStart = 0;
  std::int32_t placeholderCheck = 0;
  std::uint16_t operationCode = 0;
  // The request's queue of further job lines (the recovery plans add to it).
  std::deque<std::string>* jobLines = nullptr;
  // Set by the media pass: the medium being read and the request's report
  // file (null: none). The job's identity names the operation's working
  // files.
  std::uint16_t mediumId = 0;
  std::FILE* reportFile = nullptr;
  std::string jobTag;
  // The medium the pass is reading (set before StartOfMedium).
  RestoreMedium* medium = nullptr;
  // Connects the target of a restore-to path chosen after Prepare (set by
  // the media pass).
  std::function<ERRREC*(RestoreOperation*)> connectTarget;

  // The default exclusion: the directory of the installation's System
  // Control Database and the root directory of the target resource on this
  // machine (both empty when unknown: then no target item can be it).
  std::string controlDirectory;
  std::string targetRoot;
  // The item at the target path (relative to the restore-to path's
  // resource) is one of the installation's own database files.
  bool IsInstallationDatabase(const std::string& target_relative) const;
};

// The operation object for the set's code (the class table), filled from
// the set. VQRS-0x26 for a code without a restore operation; VQ-48 for the
// operations whose classes are not built yet. The set keeps what it owns;
// the include and exclude lists are taken over.
[[nodiscard]] ERRREC* RestoreOp_New(JOBPARM_RESTORE* set, std::uint16_t code,
                                    std::unique_ptr<RestoreOperation>* out);

// The data set's resource text names the resource's volume (an empty text,
// or a resource without a volume, matches any).
bool RestoreOp_SameVolume(const RESNAME* resource, const std::string& data_set_resource);

// The base fields of an operation from the set: source resource,
// description, redirection, restore-to path and resource, name space,
// overwrite mode and verification.
[[nodiscard]] ERRREC* RestoreOp_FillFromSet(JOBPARM_RESTORE* set, std::uint16_t code,
                                            RestoreOperation* op);

// The source path (the root when none is given) and the target of a
// restore of the source resource: the source itself when not redirected,
// else the restore-to resource and path (its root when none is given).
// VQRS-0x33 without a source resource, VQRS-0x34 for a redirected restore
// without a target resource. A restore of a described data set (/D) may
// name no resource: the data set's, when it is fetched (FetchDataSet), is
// the source and, unless redirected, the target.
[[nodiscard]] ERRREC* RestoreOp_PrepareSourceAndTarget(RestoreOperation* op);

// A name of a server and volume as the installation's protected resource
// records it (with its target service's tree); unchanged when no DBVOLUME
// record of the current System Control Database holds it.
void RestoreOp_NameOfRecord(RESNAME* name);

// A data set's resource text (none: the source stays) as the source
// resource, resolved to its full form first when asked (completed, then
// the installation's protected resource of its volume); the source path
// the root when there is none; and, without a restore-to path yet, the
// source as the target, connected. VQRS-0x33 when no source results.
[[nodiscard]] ERRREC* RestoreOp_TakeDataSetResource(RestoreOperation* op,
                                                    const std::string& resource_text, bool resolve);

// Makes the name space the operation's: the current history database's
// (its case rule), the source path's and, with a target connection and a
// restore-to path, the connection's, the restore-to path then named as the
// target names it in that name space. A failure on the target keeps the
// old name space (dropped: the restore goes on in it).
void RestoreOp_SelectNameSpace(RestoreOperation* op, std::int32_t name_space);

// The target is a registry (its registry flag, or a resource named
// "Registry" when the flag is clear).
bool RestoreOp_RegistryTarget(const RTSA_TARGET* target);

// The operation's name as the progress shows it (normal, redirected).
std::uint32_t RestoreOp_NameId(std::uint16_t code, int redirected);

// Name-component check of a name from a medium: the components of the
// name's path below its resource, or false with the reason when it would
// leave the restore-to path.
bool RestoreOp_SplitItemName(const std::string& text, std::vector<std::string>* components,
                             bool* directory, std::string* reason);

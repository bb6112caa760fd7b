// The media manager (MUM): the job's drives and loaders, what media they
// hold, and the sorted list of media candidates from which the job chooses
// and mounts the medium it needs (mount_request.cpp: the wait, the operator
// prompt, the loader commands and the moves into drives).
//
// Devices come from DBDEVICE records (database/device_records.h layout, 184
// bytes) through the manager's device store; when there are none the
// manager configures itself from the removable SCSI devices it finds and
// writes one record per drive. The store also answers the DBMEDIA lookups
// of the found rules (by label name and by bar code); the job program gives
// the store over its System Control Database, tests their own.
//
// Operator questions go through the manager's ask routine (the error
// manager's VQ_AskOperator in the job programs); the media-request prompt
// through the three hooks that the status link installs
// (JSL_HookMediaManager).
//
// Results are error chains (null = success), codes of module 45 (MUM).
//
// Threads: the job's main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvitch/autoloader.h"
#include "drivers/fenmoth/media_driver.h"
#include "jobnet/media_label.h"
#include "jobproc/drive_claim.h"
#include "jobproc/job_app.h"  // VQ_ERR_OPERATOR_CANCEL
#include "jobproc/operator_prompt.h"

struct SPUI;
struct LOGFILE;
struct PATH;
struct EHMGR;
struct MUM;

inline constexpr std::uint32_t MUM_ERR_OPEN_FAILED = 0x2D0008;  // "%s%s" label, drive
inline constexpr std::uint32_t MUM_ERR_ENUMERATION = 0x2D0009;  // "%s" device
inline constexpr std::uint32_t MUM_ERR_NO_CURRENT = 0x2D000D;
inline constexpr std::uint32_t MUM_ERR_NO_DRIVE = 0x2D000E;
inline constexpr std::uint32_t MUM_ERR_NO_DEVICE = 0x2D0012;
inline constexpr std::uint32_t MUM_ERR_WRONG_MEDIUM = 0x2D0020;  // "%s%s" wanted, found
inline constexpr std::uint32_t MUM_ERR_NO_MEDIUM = 0x2D0025;     // "%s" label
inline constexpr std::uint32_t MUM_ERR_LOADER_COMMAND = 0x2D0047;
inline constexpr std::uint32_t MUM_ERR_CLEANED = 0x2D0051;      // "%s" device
inline constexpr std::uint32_t MUM_ERR_STILL_DIRTY = 0x2D0052;  // "%s" device
inline constexpr std::uint32_t MUM_ERR_REJECTED = 0x2D0054;
inline constexpr std::uint32_t MUM_ERR_NO_USABLE_DRIVE = 0x2D0056;
inline constexpr std::uint32_t MUM_ERR_MOVE_FAILED = 0x2D0058;       // "%s%s" label, drive
inline constexpr std::uint32_t MUM_ERR_NO_DRIVE_FOR_OP = 0x2D0059;   // "%s" operation
inline constexpr std::uint32_t MUM_ERR_WAIT_LIMIT = 0x2D00C8;        // "%lu" seconds (our own)
inline constexpr std::uint32_t MUM_ERR_TRACE_FILE = 0x2D00C9;        // "%s" directory (our own)
inline constexpr std::uint32_t MUM_ERR_NO_DEVICE_RECORD = 0x2D00CA;  // "%s" drive (our own)
// Follows the device's own answer when a drive is not ready (our own).
inline constexpr std::uint32_t MUM_ERR_NOT_READY = 0x2D00CB;     // "%s" device
inline constexpr std::uint32_t MUM_ERR_MISSING_DRIVE = 0x80005;  // "%s%s" name, key

// Condition word bits.
inline constexpr std::uint32_t MUM_C_OPEN_KIND = 1u << 2;
inline constexpr std::uint32_t MUM_C_NO_DRIVE = 1u << 18;
inline constexpr std::uint32_t MUM_C_FOUND_SPECIFIC = 1u << 24;
inline constexpr std::uint32_t MUM_C_NOT_SIDF = 1u << 25;
inline constexpr std::uint32_t MUM_C_FOUND_ANY = 1u << 26;
inline constexpr std::uint32_t MUM_C_NO_RECORD = 1u << 27;
inline constexpr std::uint32_t MUM_C_CLEANING = 0x10000000;
inline constexpr std::uint32_t MUM_C_SET_MISMATCH = 1u << 29;
inline constexpr std::uint32_t MUM_C_UNUSABLE = 1u << 31;

struct MUM_DEVICE {
  MEDIA_DRIVE* drive = nullptr;
  char name[32] = {};
  std::uint8_t backup_priority = 0;
  std::uint8_t second_backup_priority = 0;
  std::uint8_t restore_priority = 0;
  std::uint8_t archive_priority = 0;
  char key[5] = {};
  std::uint8_t clean_at_start = 0;
  std::uint8_t reserved[2] = {};
};

struct MOUNTREQ {
  MUM* owner = nullptr;
  MEDIA_LABEL label{};
  std::uint32_t wildcard = 0;
  std::uint16_t media_type = 0;
  std::uint16_t operation = 0;
  std::uint32_t condition = 0;
  std::uint16_t medium_id = 0;
  std::uint16_t set_id = 0;
  std::uint8_t planning[12] = {};
  double figures[2] = {0, 0};
  MEDIA_DRIVE* drive = nullptr;
  char drive_name[32] = {};
  MEDIA_DRIVE* target = nullptr;
  char target_name[32] = {};
  MEDIA_VOLUME* medium = nullptr;
  AUTOLOADER* loader = nullptr;
  std::uint32_t element_valid = 0;
  LOADER_ELEMENT element{};
  std::uint32_t found = 0;
  char volume_tag[33] = {};
  std::uint8_t rank = 0;
};

void MOUNTREQ_Clear(MOUNTREQ* request);

using MUM_DEVICE_RECORD = std::array<std::uint8_t, 184>;

// Where the manager's DBDEVICE records live and the DBMEDIA lookups.
class MumDeviceStore {
 public:
  virtual ~MumDeviceStore() = default;
  [[nodiscard]] virtual ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* records) = 0;
  [[nodiscard]] virtual ERRREC* write_device(const MUM_DEVICE_RECORD& record) = 0;
  // A DBMEDIA record with this label name (36 characters) / bar code.
  virtual bool media_has_name(const char* name) = 0;
  virtual bool media_by_bar_code(const char* tag, MEDIA_LABEL* label) = 0;
  // Rewrites the DBDEVICE record of the record's name in place (a store
  // that cannot answers MUM-202).
  [[nodiscard]] virtual ERRREC* rewrite_device(const MUM_DEVICE_RECORD& record);
  // The DBMEDIA record (248 bytes) with this label name; false when none.
  virtual bool media_record(const char* name, std::uint8_t* record);
};

// The operator question of the job: the chain with a reply set; the answer.
using MUM_ASK_FN = std::uint16_t (*)(void* data, ERRREC* chain, std::uint32_t reply_set);
// A slot that judges or mounts a candidate (slots 4 and 7): the verdict.
using MUM_CANDIDATE_FN = ERRREC* (*)(MUM* manager, MOUNTREQ* candidate, std::uint32_t* verdict);

struct MUM {
  MEDIA_DRIVE_LIST* drives = nullptr;
  SPUI* progress = nullptr;
  std::uint32_t operation = 0;
  std::vector<MUM_DEVICE> devices;
  std::vector<MOUNTREQ> candidates;
  const std::uint8_t* wanted_record = nullptr;  // a DBMEDIA record (248 bytes), or null
  std::uint32_t scanned = 0;
  std::uint32_t loader_asks_inventory = 0;
  std::uint32_t loader_status_unknown = 0;
  MOUNTREQ* current = nullptr;  // owned
  std::int32_t position = -1;
  std::uint32_t driver_trace = 0;
  std::uint32_t scan_loaders = 1;
  std::uint32_t explain_and_confirm = 1;
  std::uint32_t loaders_present = 0;
  std::uint32_t rule_flag = 1;
  std::uint32_t mount_into_drive = 1;
  std::uint32_t single_drive = 0;
  std::uint32_t default_codes[2] = {0x4B0025, 0x4B000E};
  ERRREC* pending_reply_error = nullptr;
  std::uint32_t pending_reply_done = 0;
  MOUNTREQ* reply_target = nullptr;
  JSL_MEDIA_HOOKS hooks;
  std::uint32_t accepted_conditions = 0;
  std::uint16_t prompt_filter = 7;
  // Our own: the store, the ask routine, and the bound of the waits of a
  // quiet job (the wait itself has none): 0 = none.
  std::unique_ptr<MumDeviceStore> store;
  MUM_ASK_FN ask = nullptr;
  void* ask_data = nullptr;
  std::uint32_t quiet_wait_limit_s = 3600;
  // A job program's own slots 4 and 7, which the wait calls in place of
  // MUM_AskAboutMedium and MUM_MountCandidate (null: those).
  MUM_CANDIDATE_FN ask_about_slot = nullptr;
  MUM_CANDIDATE_FN mount_slot = nullptr;
  // The device restriction: when set, the scan of an empty device list
  // builds its one entry from this DBDEVICE record only.
  std::optional<MUM_DEVICE_RECORD> device_restriction;
  // A drive whose medium the job keeps open while it mounts another one
  // (the source of a copy): the scans leave it out, so that its medium is
  // neither released nor offered.
  MEDIA_DRIVE* held_drive = nullptr;
  // The job's driver trace file: with the driver-trace flag, the first
  // device scan of the job makes it in trace_directory and keeps it in the
  // job's holder (JOBAPP's driverTrace), which owns it; every drive and
  // loader of a scan traces into it. Null holder: no trace file.
  LOGFILE** trace_holder = nullptr;
  const PATH* trace_directory = nullptr;
  // The drives this job has claimed (jobproc/drive_claim.h): a drive that
  // another job holds is left out of the scans, so that its medium is
  // neither read, prepared nor released here. The current request's
  // drive and the held drive stay claimed until the manager goes.
  qv::DriveClaims claims;
  // Devices of the last scan that another job was using.
  std::uint32_t devices_in_use = 0;
  // What the drives that were not ready answered at the last media scan
  // (each device's error followed by MUM_ERR_NOT_READY naming it; owned),
  // and the codes of the answers last reported.
  ERRREC* not_ready = nullptr;
  std::string not_ready_reported;
  // The pause between two scans of a wait that finds nothing (the one
  // clock's milliseconds).
  std::uint32_t rescan_ms = 1000;
  // Where the manager's own reports go (the job's error manager; null:
  // they are dropped). The routine frees the chain.
  void (*report)(void* data, ERRREC* chain) = nullptr;
  void* report_data = nullptr;
};

[[nodiscard]] MUM* MUM_New(MEDIA_DRIVE_LIST* drives, SPUI* progress, std::uint32_t operation,
                           std::unique_ptr<MumDeviceStore> store);
void MUM_Delete(MUM* manager);
void MUM_ReleaseDrives(MUM* manager);
MEDIA_VOLUME* MUM_OpenDrive(MOUNTREQ* request);
bool MUM_LabelMatches(const MOUNTREQ* entry, const MEDIA_LABEL* found);
void MUM_FormatRequestLabel(const MOUNTREQ* request, char* text);
std::uint8_t MUM_DriveRank(const MUM_DEVICE* device, const MOUNTREQ* request);

// The 12 slots.
[[nodiscard]] ERRREC* MUM_ScanDevices(MUM* manager);                                  // 0
[[nodiscard]] ERRREC* MUM_SetWanted(MUM* manager, const std::uint8_t* media_record);  // 1
void MUM_Destroy(MUM* manager);                                                       // 2
[[nodiscard]] ERRREC* MUM_ReleaseMedium(MUM* manager);                                // 3
[[nodiscard]] ERRREC* MUM_AskAboutMedium(MUM* manager, MOUNTREQ* candidate,
                                         std::uint32_t* verdict);              // 4
[[nodiscard]] ERRREC* MUM_AskForMedium(MUM* manager, std::uint32_t* verdict);  // 5
[[nodiscard]] ERRREC* MUM_NoOp(MUM* manager);                                  // 6
[[nodiscard]] ERRREC* MUM_MountCandidate(MUM* manager, MOUNTREQ* candidate,
                                         std::uint32_t* verdict);        // 7
[[nodiscard]] ERRREC* MUM_ScanMedia(MUM* manager);                       // 8
[[nodiscard]] ERRREC* MUM_ReadyMedium(MUM* manager);                     // 9
[[nodiscard]] ERRREC* MUM_WaitForMedium(MUM* manager);                   // 10
[[nodiscard]] ERRREC* MUM_PromptForMedium(MUM* manager, MOUNTREQ* out);  // 11

// The operator's answer to a question (the manager's ask routine; 0 when
// there is none). The question is the routine's to free.
std::uint16_t MUM_Ask(MUM* manager, ERRREC* chain, std::uint32_t reply_set);
namespace qv {
// A copy of a chain's codes and first texts, to put to the operator while the
// caller keeps the chain.
[[nodiscard]] ERRREC* mum_copy_chain(const ERRREC* chain);
}  // namespace qv

// The manager's records and files (media_manager_records.cpp).
// The driver trace of the scan (step 5): the trace file made once per job,
// every drive's trace callback and its loader's SCSI trace.
[[nodiscard]] ERRREC* MUM_StartDriverTrace(MUM* manager);
// The cleaning fields of the drive's DBDEVICE record: last clean now, the
// figures since cleaning zero, one cleaning more.
[[nodiscard]] ERRREC* MUM_RecordCleaning(MUM* manager, MEDIA_DRIVE* drive);
// After a wait: the current drive takes the usage block of its DBDEVICE
// record, or is marked as having none.
void MUM_TakeDeviceUsage(MUM* manager);
// Before a medium is readied: its DBMEDIA record's identifier and bytes.
void MUM_GiveMediumRecord(MUM* manager, MEDIA_VOLUME* medium);
// A DBDEVICE record names the drive: its drive key, or the drive letter and
// ":" when the record has a drive letter.
bool MUM_RecordMatchesDrive(const MUM_DEVICE_RECORD& record, MEDIA_DRIVE* drive);
bool MUM_DeviceRecordOfDrive(MUM* manager, MEDIA_DRIVE* drive, MUM_DEVICE_RECORD* out);
bool MUM_IsBackupOperation(std::uint32_t operation);
// The label text of the other side of a loader element's medium (changers
// with alternate tags); false when there is none or it cannot be read.
bool MUM_AlternateLabel(const MOUNTREQ* request, char* text);
// Bit 29 of a found entry of a backup operation: a blank SIDF medium whose
// other side is unknown to the installation or of another media set.
bool MUM_MediaSetMismatch(MUM* manager, const MOUNTREQ* request);

// Helpers shared by the slots.
[[nodiscard]] ERRREC* MUM_AutoConfigure(MUM* manager);
void MUM_WriteDefaultDevice(MUM_DEVICE_RECORD* record, MEDIA_DRIVE* drive, AUTOLOADER* loader);
[[nodiscard]] ERRREC* MUM_CleanDrive(MUM* manager, MUM_DEVICE* device);
void MUM_ChooseBest(MUM* manager, MOUNTREQ* out);
bool MUM_SameMedium(const MOUNTREQ* a, const MOUNTREQ* b);
[[nodiscard]] ERRREC* MUM_LoadIntoDrive(MUM* manager, MOUNTREQ* candidate);
[[nodiscard]] ERRREC* MUM_LoaderCommand(MUM* manager, MOUNTREQ* candidate, char command);
[[nodiscard]] ERRREC* MUM_InventoryLoaders(MUM* manager, std::uint32_t* verdict);
// The operator's confirmation of a candidate (explained when its conditions
// need it); *done true when it is taken.
[[nodiscard]] ERRREC* MUM_ConfirmCandidate(MUM* manager, MOUNTREQ* candidate, bool* done);
// The explanation of a candidate's conditions (null when none) and its
// reply set.
[[nodiscard]] ERRREC* MUM_ExplainCandidate(const MOUNTREQ* candidate, std::uint32_t* reply_set);

// Media-request descriptions (the 166-byte list records of the prompt):
// fills the candidate's fields of record; *listed false when the prompt
// filter leaves it out.
void MUM_PromptEntry(MUM* manager, std::uint32_t index, std::uint8_t* record, bool* listed);
// The location text of a candidate (40 bytes).
void MUM_LocationText(MUM* manager, const MOUNTREQ* candidate, char* text);
// The computer's own name as a server name (49 bytes): the machine name,
// cut to the field.
void JOB_GetComputerName(char* field);

// The job's own prompts: questions through the error manager
// (VQ_AskOperator), the media-request prompt through the status link's hooks
// (JSL_HookMediaManager), and the manager's reports through the error
// manager (in an attended job written down without asking the operator).
void MUM_UseJobPrompts(MUM* manager, EHMGR* error_manager);

// The store over an open System Control Database (which outlives it).
struct CDB;
std::unique_ptr<MumDeviceStore> MUM_ControlStore(CDB* db);

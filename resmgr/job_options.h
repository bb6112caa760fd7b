// What the Operations commands of the resource manager put into a job
// parameter set, free of the widget toolkit: when each command is enabled,
// the operation code each dialog choice gives, and the changes every
// option dialog makes to the set on its way to OK. The dialogs
// (resmgr/job_dialogs.h) and the document's commands (resmgr/res_doc.h)
// call these, so the tests check the sets a command builds without a
// screen.
//
// The set's fields these functions write (jobnet/job_parm.h,
// jobnet/job_parm_kinds.h):
//
// | item | field |
// |---|---|
// | options-set flag | quietGiven |
// | quiet (the prompt box left off) | op->quiet |
// | device trace, its presence | op->wFlag, wGiven |
// | device name, its presence | op->user, uGiven |
// | media label, its presence | op->label, lGiven |
// | media options given | mGiven (backup) |
// | managed media | options byte BACKUP_OPT_MM_FORM (1 /MM=, 0 /MN=) |
// | /MM= letters | BACKUP_OPT_MM_FIRST, BACKUP_OPT_MM_SECOND |
// | /MN= letters | BACKUP_OPT_MN_FIRST (A), BACKUP_OPT_MN_SECOND (T) |
// | clear archive bits, its presence | BACKUP_OPT_B, bGiven |
// | maintenance | BACKUP_OPT_D, dGiven |
// | overwrite policy, its presence | switches->pMode, pGiven (restore) |
// | redirect resource | restoreResource (restore) |
//
// Texts the operator chooses or types reach the set only when the
// parameter file can hold them as they are (the writers refuse anything
// else): the checks below name the message a dialog shows instead.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CL;
struct JOBPARM;
struct JOBPARM_BACKUP;
struct JOBPARM_MIGRATION;
struct JOBPARM_RESTORE;
struct RESNAME;

// Commands of the Operations menu.
namespace zqres_job {
constexpr std::uint16_t kAutomatic = 40012, kBackup = 40014, kArchive = 40015, kMigrate = 40016,
                        kMaintenance = 40019, kRestoreFull = 40027, kRestoreDirectory = 40028,
                        kRestoreData = 40029, kRestoreHistory = 40030;

// Operation codes.
constexpr std::uint16_t kOpFull = 0x1106, kOpIncremental = 0x1107, kOpDifferential = 0x1108,
                        kOpArchive = 0x1102, kOpMigrate = 0x1601, kOpPrestage = 0x1602,
                        kOpPrestageMigrate = 0x1603, kOpVerify = 0x110E, kOpDeleted = 0x110D,
                        kOpRestoreAll = 0x1209, kOpRestoreDirectory = 0x120A,
                        kOpRestoreData = 0x120B, kOpRestoreHistory = 0x1202;

// Controls of the option dialogs.
constexpr std::uint16_t kFull = 20087, kIncremental = 20088, kDifferential = 20089;
constexpr std::uint16_t kPrompt = 20099, kMedia = 20003, kDevices = 20004, kSchedule = 20005,
                        kTitle = 20214;
constexpr std::uint16_t kPerformMigration = 20219, kBuildPrestage = 20220,
                        kPrestageAndMigrate = 20221, kOnlyTagged = 20223, kAllActive = 20224;
constexpr std::uint16_t kVerify = 20115, kCheckDeleted = 20116;
constexpr std::uint16_t kOriginal = 20125, kRedirected = 20126, kRestorePrompt = 20127,
                        kAlways = 20128, kNever = 20129, kOlder = 20130, kRedirectText = 20131,
                        kPromptOverwrite = 20132, kRestoreDevices = 20133;

// Templates, titles and schedule labels.
constexpr std::uint16_t kBackupTemplate = 20140, kArchiveTemplate = 20143, kMigrateTemplate = 20144,
                        kMaintenanceTemplate = 20145, kRestoreTemplate = 20147,
                        kMediaTemplate = 17983, kDeviceTemplate = 20142, kTargetTemplate = 17985;
constexpr std::uint16_t kBackupTitle = 20043, kArchiveTitle = 20045, kMigrateTitle = 20047,
                        kRestoreTitle = 20049;
constexpr std::uint16_t kScheduledBackup = 20549, kScheduledArchive = 20548,
                        kScheduledMaintenance = 20558, kScheduledMigrate = 20547,
                        kScheduledRestore = 20553;
constexpr std::uint16_t kAskAttended = 20545, kAskResubmit = 20546;

// Strings of the media and device dialogs.
constexpr std::uint16_t kAllowedLabelChars = 104, kLabelRequired = 17984, kBlankEntry = 17985;
// Our own messages: a device name or a redirect target that a parameter
// file cannot hold, and Automatic without an automatic job.
constexpr std::uint16_t kBadDevice = 20590, kBadRedirect = 20591, kNoAutomaticJob = 20592;

// Restore kinds.
constexpr int kKindFull = 1, kKindData = 2, kKindDirectory = 3, kKindHistory = 4;
}  // namespace zqres_job

namespace qv::resjob {

// What the update handlers read.
struct EnableState {
  std::int16_t highest_sequence = 0;
  std::uint16_t tagged = 0;
  std::uint16_t tagged_with_target = 0;
  int edition = 0;
  // The first tagged resource from the top has its is-volume byte set.
  int first_tagged_is_volume = 0;
};
// Whether the command is enabled; false for a command that is not one of
// the Operations menu's.
bool command_enabled(std::uint16_t command, const EnableState& state);

// Operation codes of the dialogs' radio buttons; 0 for any other id.
std::uint16_t backup_code(int radio);
std::uint16_t migrate_code(int radio);
// The restore kind of a restore operation code; 0 for any other code.
int restore_kind(std::uint16_t code);

// Backup and Archive before their dialog: managed media given (Backup);
// the archive operation code (Archive).
void begin_backup(JOBPARM_BACKUP* set);
void begin_archive(JOBPARM_BACKUP* set);
// Backup Options opening: append and track on, clear bits on and given.
void backup_dialog_defaults(JOBPARM_BACKUP* set);
// Backup Options OK with the checked type: Differential forces /B=N;
// managed Full and Incremental write no /B.
void backup_dialog_ok(JOBPARM_BACKUP* set, int type_radio);
// After OK: the /MM= letters by edition, the operation code by radio.
// false when the radio names no backup type (the command cancels).
bool finish_backup(JOBPARM_BACKUP* set, int edition, int type_radio);
bool finish_migrate(JOBPARM_MIGRATION* set, int op_radio);
void finish_maintenance(JOBPARM_BACKUP* set, int type_radio);
// Every command after OK: quiet unless the prompt box was on; options set.
void finish_options(JOBPARM* set, int prompt);

// The media list of Media Options: 40-byte entries {32-bit kind; 36-byte
// label name}, kind 0 a managed candidate, kind 1 an existing medium.
inline constexpr std::size_t kMediaEntrySize = 40;
inline constexpr std::size_t kMediaNameSize = 36;
struct MediaEntry {
  std::int32_t kind = 0;
  std::string name;
};
void encode_media_entry(const MediaEntry& entry, std::uint8_t out[kMediaEntrySize]);
MediaEntry decode_media_entry(const std::uint8_t in[kMediaEntrySize]);
// The entries of a list (null: none).
std::vector<MediaEntry> media_entries(const CL* list);

// The state of Media Options.
struct MediaChoice {
  bool managed = true;
  bool user_selected = false;
  std::string user_text;  // of combo box 105
  bool label_new = true;
  std::string new_name;  // edit 109
  std::string existing;  // combo box 110
  int track = 0, append = 0, clear_bits = 0;
};
// What the dialog shows on opening for the set (its managed flag, label
// and letters).
MediaChoice media_initial(const JOBPARM_BACKUP* set, bool is_backup, bool clear_allowed);
// The label edit's text after typing: every character outside the allowed
// set removed, at most 35 kept.
std::string filter_label_text(const std::string& text, const std::string& allowed);
// Media Options OK: 0 when the choice went into the set, else the id of the
// message to show (the dialog stays open).
std::uint16_t apply_media_choice(JOBPARM_BACKUP* set, const MediaChoice& choice);

// Device Options OK: 0 when the choice went into the set, else the id of
// the message to show (a device name the job cannot take).
std::uint16_t apply_device_choice(JOBPARM* set, bool user_selected, const std::string& device,
                                  int trace);
// Whether a device name can go to a job: 3 to 22 characters that a
// parameter line keeps.
bool device_name_usable(const std::string& device);

// The overwrite radios of Restore Options, in the order Always, Never,
// Older, Prompt (20128, 20129, 20130, 20132).
struct RestoreRadios {
  bool enabled[4] = {};
  int checked = -1;  // index or -1
  bool target_enabled = false;
};
inline constexpr std::uint16_t kOverwriteIds[4] = {zqres_job::kAlways, zqres_job::kNever,
                                                   zqres_job::kOlder, zqres_job::kPromptOverwrite};
RestoreRadios restore_initial(int kind, int target_allowed);
// The prompt box changed: an unattended data restore cannot prompt.
void restore_prompt_changed(int kind, bool prompt_on, RestoreRadios* radios);
// Whether a redirect target can go into a parameter file: its text reads
// back to the same resource.
bool redirect_usable(const RESNAME* name);
// Restore Options OK: the policy of the checked radio (a full restore
// always Older), and the redirect target when one is given.
void apply_restore(JOBPARM_RESTORE* set, int kind, RestoreRadios radios, const RESNAME* redirect);

}  // namespace qv::resjob

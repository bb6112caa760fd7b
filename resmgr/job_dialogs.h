// The option dialogs of the resource manager's job commands, on their
// templates in the resource module: Backup Options (20140), Archive
// Options (20143), Migrate Options (20144), Database Maintenance Options
// (20145), Restore Options (20147), Media Options (17983), Device Options
// (20142) and the Target dialog (17985). They change the command's job
// parameter set through resmgr/job_options.h, where their rules are, and
// attach a schedule record through the Scheduling Options dialog.
//
// A value the parameter file cannot hold as it is (a device name outside
// 3 to 22 characters, a redirect target whose name would not read back)
// is refused in the dialog with a message; nothing half-formed reaches the
// set.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/path_class.h"
#include "platform/gui/dialog.h"
#include "resmgr/job_commands.h"
#include "resmgr/job_options.h"

struct CL;
struct DATABASE;
struct DBJOB;
struct JOBPARM;
struct JOBPARM_BACKUP;
struct JOBPARM_RESTORE;
class ZQConnectionTable;
class ZQTargetResource;

// What every job option dialog shares: the prompt box (data exchange), the
// title label 20214 and the Schedule... button.
class ZQResOptionsDialog : public qv::gui::Dialog {
 public:
  ZQResOptionsDialog(std::uint16_t templ, DATABASE* database, DBJOB** schedule,
                     std::uint16_t prompt_id, std::uint16_t title_id, std::uint16_t schedule_label,
                     std::int32_t service_type, QWidget* parent);
  int prompt = 1;
  // Runs the Scheduling Options dialog over the schedule record (made on
  // the first click; freed again when that click's dialog is cancelled).
  void OnSchedule();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qv::gui::DataExchange& dx) override;
  bool Checked(std::uint16_t id) const;
  void SetChecked(std::uint16_t id, bool on);
  void Enable(std::uint16_t id, bool on);
  // The first checked radio among the ids, or 0.
  int CheckedOf(std::initializer_list<std::uint16_t> ids) const;

  DATABASE* database_;
  DBJOB** schedule_;
  std::uint16_t promptId_;
  std::string title_;
  bool hasTitle_;
  std::uint16_t scheduleLabel_;
  std::int32_t serviceType_;
};

class ZQBackupOptionsDialog : public ZQResOptionsDialog {
 public:
  ZQBackupOptionsDialog(JOBPARM_BACKUP* set, DATABASE* database, CL* media, DBJOB** schedule,
                        QWidget* parent = nullptr);
  int backupType = 0;  // the checked radio after OK

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  JOBPARM_BACKUP* set_;
  CL* media_;
};

class ZQArchiveOptionsDialog : public ZQResOptionsDialog {
 public:
  ZQArchiveOptionsDialog(JOBPARM_BACKUP* set, DATABASE* database, CL* media, DBJOB** schedule,
                         QWidget* parent = nullptr);

 private:
  JOBPARM_BACKUP* set_;
  CL* media_;
};

class ZQMigrateOptionsDialog : public ZQResOptionsDialog {
 public:
  ZQMigrateOptionsDialog(DATABASE* database, DBJOB** schedule, QWidget* parent = nullptr);
  int taggedExist = 0;
  int operation = zqres_job::kPrestageAndMigrate;
  int resources = zqres_job::kAllActive;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQMaintenanceOptionsDialog : public ZQResOptionsDialog {
 public:
  ZQMaintenanceOptionsDialog(DATABASE* database, DBJOB** schedule, QWidget* parent = nullptr);
  int maintenanceType = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQRestoreOptionsDialog : public ZQResOptionsDialog {
 public:
  ZQRestoreOptionsDialog(JOBPARM_RESTORE* set, DATABASE* database, DBJOB** schedule,
                         ZQConnectionTable* connections, QWidget* parent = nullptr);
  int restoreKind = 0;
  int targetAllowed = 1;
  const std::string& RedirectText() const { return redirectText_; }
  // Redirected To: the Target dialog over a new target resource.
  void OnRedirected();
  void OnPromptChanged();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(qv::gui::DataExchange& dx) override;
  void OnOK() override;

 private:
  qv::resjob::RestoreRadios Radios() const;
  void ShowRadios(const qv::resjob::RestoreRadios& radios);

  JOBPARM_RESTORE* set_;
  ZQConnectionTable* connections_;
  ZQResourceName redirect_;
  std::string redirectText_;
};

class ZQMediaOptionsDialog : public qv::gui::Dialog {
 public:
  ZQMediaOptionsDialog(JOBPARM_BACKUP* set, CL* media, int is_backup, int clear_allowed,
                       QWidget* parent = nullptr);
  // The state of the controls as OK would take it.
  qv::resjob::MediaChoice Choice() const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  bool Checked(std::uint16_t id) const;
  void SetChecked(std::uint16_t id, bool on);
  void Enable(std::uint16_t id, bool on);
  void OnManaged();
  void OnCurrentSet();
  void OnUserSelected();
  void OnNonManaged();
  void OnLabelNew();
  void OnExisting();
  void OnLabelEdited();
  void SaveUserSelection();
  void SaveExisting();
  void SaveNewLabel();

  JOBPARM_BACKUP* set_;
  CL* media_;
  int isBackup_, clearAllowed_;
  bool initialised_ = false;
  int savedTrack_ = 0, savedAppend_ = 0, savedClear_ = 0;
  std::string savedUser_, savedNew_, savedExisting_;
  std::string allowed_;
};

class ZQDeviceOptionsDialog : public qv::gui::Dialog {
 public:
  explicit ZQDeviceOptionsDialog(QWidget* parent = nullptr);
  DATABASE* database = nullptr;
  JOBPARM* set = nullptr;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class ZQTargetDialog : public qv::gui::Dialog {
 public:
  ZQTargetDialog(ZQTargetResource* target, int auto_drop_down, QWidget* parent = nullptr);
  void OnChooseManager();
  void OnAgentChanged();
  void OnTargetChanged();
  void OnResourceChanged();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  int autoDropDown_;
  ZQTargetResource* target_;
};

// Runs Media Options over the set and the list; 1 for OK. Nothing and 0
// when either is null.
int RESMGR_RunMediaOptions(JOBPARM_BACKUP* set, CL* media, int is_backup, int clear_allowed);
// Runs the Target dialog on the target resource (nothing and 0 when it is
// null); 1 for OK.
int RESMGR_RunTargetDialog(ZQTargetResource* target, int auto_drop_down);

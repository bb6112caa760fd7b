// The Operations menu of the resource manager: the commands that turn the
// tagged resources of the tree into jobs (ZQResDoc::OnBackup and the
// others, resmgr/res_doc.h). Each command builds a job parameter set, lets
// the operator complete it in its option dialog, adds the tagged resources
// and hands the set to the job submitter, which enters a queue job (and the
// job's status window opens) or, for a job scheduled for later, writes a
// deferred job file. A restore submits one job per tagged resource, system
// areas (bindery, registry, directory) first; only the first job's window
// opens.
//
// The option dialogs are reached through ZQResJobDialogs, so that the
// commands run without a screen in the tests; the program's own is the one
// of resmgr/job_dialogs.h.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>

struct CL;
struct DATABASE;
struct DBJOB;
struct ERRREC;
struct JOBPARM;
class ZQCollection;
class ZQConnectionTable;
class ZQResDoc;

// Fills the collection (replaced by a new one of 40-byte entries) with the
// media Media Options offers: kind 0 for the managed candidates of the
// current media library (not retired, labelled, native label), kind 1 for
// the exported media.
[[nodiscard]] ERRREC* RESMGR_BuildMediaList(DATABASE* database, ZQCollection* list);

// One run of a command's option dialog.
struct ZQResJobDialogRequest {
  std::uint16_t command = 0;  // the Operations command
  JOBPARM* set = nullptr;
  DATABASE* database = nullptr;
  CL* media = nullptr;  // Backup and Archive
  DBJOB** schedule = nullptr;
  int tagged_exist = 0;    // Migrate: tagged resources with a target exist
  int restore_kind = 0;    // Restore: 1 full, 2 data, 3 directory structure, 4 history
  int target_allowed = 0;  // Restore: exactly one tagged resource with a target
  ZQConnectionTable* connections = nullptr;
  ZQResDoc* doc = nullptr;
};
struct ZQResJobDialogAnswer {
  int ok = 0;
  int prompt = 1;           // the prompt box
  int radio = 0;            // the checked type or operation radio
  int resources_radio = 0;  // Migrate: 20223 or 20224
};

class ZQResJobDialogs;
// The program's own dialogs (resmgr/job_dialogs.cpp).
ZQResJobDialogs* ZQResProgramJobDialogs();

class ZQResJobDialogs {
 public:
  virtual ~ZQResJobDialogs() = default;
  // The dialogs the commands run; the program's own when none was set.
  static ZQResJobDialogs* Current();
  // Returns the previous one (tests restore it).
  static ZQResJobDialogs* SetCurrent(ZQResJobDialogs* dialogs);

  // Runs the option dialog of the request's command over its set (which
  // the dialog changes) and gives back its choices.
  virtual ZQResJobDialogAnswer Run(const ZQResJobDialogRequest& request) = 0;
  // Automatic: 6 Yes (attended), 7 No, 2 Cancel; and whether a job in the
  // queue is to be resubmitted.
  virtual int AskAttended() = 0;
  virtual bool AskResubmit() = 0;
};

/*
 * Turns the tagged resources of the tree into backup, archive, migration, maintenance and restore
 * jobs, and submits the automatic job on request. For a job built from the tree, a command runs
 * its option dialog through ZQResJobDialogs over a fresh parameter set while the databases are
 * open, completes the set from the answers, closes the databases and only then calls SubmitJob.
 * Errors travel as one ERRREC chain, which goes to the host for reporting or is deleted when there
 * is no host. The schedule record a dialog may create belongs to the running command, which frees
 * it on return. Menu states come from JobEnableState, gathered anew at each update.
 */
#include "resmgr/job_commands.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/device_records.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "database/volume_records.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/resource_name.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/scheduled_jobs.h"
#include "platform/gui/resource_module.h"
#include "resmgr/job_options.h"
#include "resmgr/res_doc.h"

namespace {

// Not owned: whoever sets it keeps the object alive while commands may run. Null means that
// Current has to fetch the program's own.
ZQResJobDialogs* g_dialogs = nullptr;

std::string String(std::uint16_t id) { return qv::gui::LoadStringResource(id).value_or(""); }

// Called by DBREC_ForEach for each medium: args[0] is the collection and args[1] points to the
// kind, in the order RESMGR_BuildMediaList passes them. The name is a fixed field of 36 bytes at
// offset 80 of the record.
ERRREC* add_medium(DBREC* record, void* const* args) {
  auto* list = static_cast<ZQCollection*>(args[0]);
  const std::int32_t kind = *static_cast<const std::int32_t*>(args[1]);
  qv::resjob::MediaEntry entry;
  entry.kind = kind;
  entry.name = qv::record_text(record->current->data, 80, 36);
  std::uint8_t raw[qv::resjob::kMediaEntrySize];
  qv::resjob::encode_media_entry(entry, raw);
  return list->Append(raw);
}

// Frees a schedule record on every path out of a command.
struct ScheduleHolder {
  // The dialog gets the address of this pointer and may store a new record in it, or free one and
  // reset it to null.
  DBJOB* record = nullptr;
  ~ScheduleHolder() {
    if (record) DBREC_Free(record);
  }
};

}  // namespace

// Setting null is allowed: the next call of Current then goes back to the program's own dialogs.
ZQResJobDialogs* ZQResJobDialogs::SetCurrent(ZQResJobDialogs* dialogs) {
  ZQResJobDialogs* previous = g_dialogs;
  g_dialogs = dialogs;
  return previous;
}

ZQResJobDialogs* ZQResJobDialogs::Current() {
  if (!g_dialogs) g_dialogs = ZQResProgramJobDialogs();
  return g_dialogs;
}

// Walks the media twice with one record object, first for kind 0 and then for kind 1. An error in
// either walk is returned at once, with the entries appended so far left in the list.
ERRREC* RESMGR_BuildMediaList(DATABASE* database, ZQCollection* list) {
  list->Attach(CL_New(CL_NO_LIMIT, 16, static_cast<std::uint32_t>(qv::resjob::kMediaEntrySize)), 1);
  qv::CdbRecordPtr media(DBMEDIA_New(database, 11));
  if (!media) return EH_New(EH_ErrnoCode(ENOMEM), nullptr, "");
  // A database that is not a CDB gives an empty library name. The length is bounded with strnlen
  // because a name that fills the field may have no terminator.
  auto* cdb = dynamic_cast<CDB*>(database);
  const std::string library =
      cdb ? std::string(cdb->currentMediaLibrary,
                        strnlen(cdb->currentMediaLibrary, sizeof cdb->currentMediaLibrary))
          : std::string();
  DBMEDIA_AddNotRetiredFilter(media.get());
  DBMEDIA_AddSetLabelFilter(media.get(), library.c_str());
  DBMEDIA_AddLabelledFilter(media.get());
  DBMEDIA_AddSidnaFilter(media.get());
  // add_medium reads the kind through its address at each record, so it must stay unchanged until
  // the walk is over.
  std::int32_t kind = 0;
  if (ERRREC* err = DBREC_ForEach(media.get(), DBREC_FROM_FIRST, add_medium, 2, list, &kind))
    return err;
  // Without this the library and label filters of the first walk would still hold in the second
  // one.
  DBREC_ClearFilters(media.get());
  DBMEDIA_AddNotRetiredFilter(media.get());
  DBMEDIA_AddSidxpFilter(media.get());
  kind = 1;
  return DBREC_ForEach(media.get(), DBREC_FROM_FIRST, add_medium, 2, list, &kind);
}

// The document's part.

void ZQResDoc::MapJobCommands() {
  using namespace zqres_job;
  OnCommand(kAutomatic, [this] { OnAutomatic(); });
  OnCommand(kBackup, [this] { OnBackup(); });
  OnCommand(kArchive, [this] { OnArchive(); });
  OnCommand(kMigrate, [this] { OnMigrate(); });
  OnCommand(kMaintenance, [this] { OnHistoryDatabaseMaintenance(); });
  OnCommand(kRestoreFull, [this] { OnRestoreFullResource(); });
  OnCommand(kRestoreDirectory, [this] { OnRestoreDirectoryStructure(); });
  OnCommand(kRestoreData, [this] { OnRestoreData(); });
  OnCommand(kRestoreHistory, [this] { OnRestoreHistoryDatabase(); });
  OnUpdate(kAutomatic, [this](qv::gui::CommandState& s) { OnUpdateAutomatic(s); });
  OnUpdate(kBackup, [this](qv::gui::CommandState& s) { OnUpdateTaggedJob(s); });
  // Maintenance shares the handler of Backup, so the two are enabled under the same condition.
  OnUpdate(kMaintenance, [this](qv::gui::CommandState& s) { OnUpdateTaggedJob(s); });
  OnUpdate(kArchive, [this](qv::gui::CommandState& s) { OnUpdateArchive(s); });
  OnUpdate(kMigrate, [this](qv::gui::CommandState& s) { OnUpdateMigrate(s); });
  // These three share one condition; the directory structure restore is asked about separately.
  for (std::uint16_t id : {kRestoreFull, kRestoreData, kRestoreHistory})
    OnUpdate(id, [this](qv::gui::CommandState& s) { OnUpdateRestore(s); });
  OnUpdate(kRestoreDirectory,
           [this](qv::gui::CommandState& s) { OnUpdateRestoreDirectoryStructure(s); });
}

// Collects what command_enabled judges by. Without a tree only the sequence and the edition are
// filled and the other fields keep their defaults.
qv::resjob::EnableState ZQResDoc::JobEnableState() {
  qv::resjob::EnableState s;
  s.highest_sequence = highestSequence_;
  s.edition = session_.GetEdition();
  if (!treeModel_) return s;
  s.tagged = treeModel_->TaggedCount();
  s.tagged_with_target = treeModel_->TaggedWithTargetCount();
  for (std::int32_t i = treeModel_->GetFirstIndex(); i != -1; i = treeModel_->GetRawNext(i)) {
    ZQResTreeNode* node = nullptr;
    // An unreadable node ends the search without a report: first_tagged_is_volume keeps its
    // default and the counts taken above stay.
    if (ERRREC* err = treeModel_->GetNode(i, &node)) {
      EH_Delete(err);
      break;
    }
    // Tagged nodes of other levels are passed over; the first tagged resource decides and ends the
    // walk.
    if (!node->IsTagged() || node->GetLevel() != ZQRES_LEVEL_RESOURCE) continue;
    const DBVOLUME* v = node->GetResourceRecord();
    s.first_tagged_is_volume = v && v->current->data[dbvolume::kIsVolume] ? 1 : 0;
    break;
  }
  return s;
}

void ZQResDoc::OnUpdateAutomatic(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kAutomatic, JobEnableState()));
}
void ZQResDoc::OnUpdateTaggedJob(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kBackup, JobEnableState()));
}
void ZQResDoc::OnUpdateArchive(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kArchive, JobEnableState()));
}
void ZQResDoc::OnUpdateMigrate(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kMigrate, JobEnableState()));
}
void ZQResDoc::OnUpdateRestore(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kRestoreFull, JobEnableState()));
}
void ZQResDoc::OnUpdateRestoreDirectoryStructure(qv::gui::CommandState& s) {
  s.Enable(qv::resjob::command_enabled(zqres_job::kRestoreDirectory, JobEnableState()));
}

void ZQResDoc::OnBackup() { RunTaggedJob(zqres_job::kBackup); }
void ZQResDoc::OnArchive() { RunTaggedJob(zqres_job::kArchive); }
void ZQResDoc::OnMigrate() { RunTaggedJob(zqres_job::kMigrate); }
void ZQResDoc::OnHistoryDatabaseMaintenance() { RunTaggedJob(zqres_job::kMaintenance); }
void ZQResDoc::OnRestoreFullResource() { RunRestore(zqres_job::kOpRestoreAll); }
void ZQResDoc::OnRestoreDirectoryStructure() { RunRestore(zqres_job::kOpRestoreDirectory); }
void ZQResDoc::OnRestoreData() { RunRestore(zqres_job::kOpRestoreData); }
void ZQResDoc::OnRestoreHistoryDatabase() { RunRestore(zqres_job::kOpRestoreHistory); }

// Serves Backup, Archive, Migrate and Maintenance. A cancelled dialog leaves answer.ok at 0 and
// the chain null, so nothing is submitted or reported.
void ZQResDoc::RunTaggedJob(std::uint16_t command) {
  using namespace zqres_job;
  const bool migrate = command == kMigrate;
  // Maintenance works on a backup parameter set too, but gets no media list.
  const bool uses_media = command == kBackup || command == kArchive;
  // Just one of the two holders is filled. set is a borrowed pointer to its content and must not
  // be freed on its own.
  std::unique_ptr<JOBPARM_BACKUP, void (*)(JOBPARM_BACKUP*)> backup(nullptr, CMD_FreeBackupParams);
  std::unique_ptr<JOBPARM_MIGRATION, void (*)(JOBPARM_MIGRATION*)> migration(
      nullptr, CMD_FreeMigrationParams);
  JOBPARM* set = nullptr;
  if (migrate) {
    migration.reset(CMD_NewMigrationParams());
    set = migration.get();
  } else {
    backup.reset(CMD_NewBackupParams());
    set = backup.get();
    if (command == kArchive) qv::resjob::begin_archive(backup.get());
    if (command == kBackup) qv::resjob::begin_backup(backup.get());
  }
  ScheduleHolder schedule;
  ZQCollection media;
  ZQResJobDialogAnswer answer;
  ERRREC* chain = OpenDatabases(0);
  if (!chain && uses_media) chain = RESMGR_BuildMediaList(controlDatabase_, &media);
  if (!chain) {
    ZQResJobDialogRequest request;
    request.command = command;
    request.set = set;
    request.database = controlDatabase_;
    request.media = uses_media ? media.GetCL() : nullptr;
    request.schedule = &schedule.record;
    request.tagged_exist = treeModel_ && treeModel_->TaggedWithTargetCount() != 0 ? 1 : 0;
    request.doc = this;
    answer = ZQResJobDialogs::Current()->Run(request);
    // finish_backup and finish_migrate can turn the operator's OK into a refusal; the command then
    // ends without a job and without an error of its own. Archive needs no step here.
    if (answer.ok) {
      if (command == kBackup)
        answer.ok = qv::resjob::finish_backup(backup.get(), session_.GetEdition(), answer.radio);
      else if (migrate)
        answer.ok = qv::resjob::finish_migrate(migration.get(), answer.radio);
      else if (command == kMaintenance)
        qv::resjob::finish_maintenance(backup.get(), answer.radio);
    }
    if (answer.ok) {
      qv::resjob::finish_options(set, answer.prompt);
      // A migration of all active resources goes out with no resource list; in the other cases the
      // tagged resources are added while the databases are still open.
      if (!migrate || answer.resources_radio == kOnlyTagged) chain = AddTaggedResources(set);
    }
  }
  // Runs after a failure or a cancel as well, so the databases do not stay open. An error in
  // closing joins the chain and stops the submission below.
  EH_Append(&chain, CloseDatabases());
  if (!chain && answer.ok) chain = SubmitJob(set, schedule.record, 1);
  if (chain && host_)
    host_->ReportAndFree(chain);
  else
    EH_Delete(chain);
}

// One parameter set serves all the jobs of the restore; only its resource list changes from job to
// job.
void ZQResDoc::RunRestore(std::uint16_t code) {
  using namespace zqres_job;
  std::unique_ptr<JOBPARM_RESTORE, void (*)(JOBPARM_RESTORE*)> set(CMD_NewRestoreParams(),
                                                                   CMD_FreeRestoreParams);
  set->op->opCode = code;
  ScheduleHolder schedule;
  ERRREC* chain = OpenDatabases(1);
  ZQResJobDialogAnswer answer;
  if (!chain) {
    ZQResJobDialogRequest request;
    // A code that is none of the three named here is treated as a history restore.
    request.command = code == kOpRestoreAll         ? kRestoreFull
                      : code == kOpRestoreDirectory ? kRestoreDirectory
                      : code == kOpRestoreData      ? kRestoreData
                                                    : kRestoreHistory;
    request.set = set.get();
    request.database = controlDatabase_;
    request.schedule = &schedule.record;
    request.restore_kind = qv::resjob::restore_kind(code);
    // A redirected target makes sense for one resource only: a count of 1 gives 1, while 0 or 2
    // gives 0.
    request.target_allowed = treeModel_ && treeModel_->TaggedWithTargetCount() == 1 ? 1 : 0;
    request.doc = this;
    answer = ZQResJobDialogs::Current()->Run(request);
  }
  if (!chain && answer.ok) {
    qv::resjob::finish_options(set.get(), answer.prompt);
    std::vector<RESNAME> order;
    chain = BuildRestoreOrder(&order);
    for (std::size_t i = 0; i < order.size() && !chain; ++i) {
      // Created in the first round and emptied after each submission, so each job carries exactly
      // one resource.
      if (!set->resources) set->resources = CL_New(CL_NO_LIMIT, 16, sizeof(RESNAME));
      chain = CL_Append(set->resources, &order[i]);
      if (chain) break;
      // The databases are closed for each submission and opened again after it. A failure ends the
      // loop, but jobs already submitted stay submitted.
      chain = CloseDatabases();
      // The last argument is 1 for the first job only, which is the one whose status window opens.
      // The jobs share one schedule record.
      if (!chain) chain = SubmitJob(set.get(), schedule.record, i == 0 ? 1 : 0);
      CL_RemoveAll(set->resources);
      if (!chain) chain = OpenDatabases(0);
    }
  }
  EH_Append(&chain, CloseDatabases());
  if (chain && host_)
    host_->ReportAndFree(chain);
  else
    EH_Delete(chain);
}

// Puts system areas in front of the other resources. Without a tree the order is empty, which the
// caller takes as success with no job to submit.
ERRREC* ZQResDoc::BuildRestoreOrder(std::vector<RESNAME>* order) {
  order->clear();
  if (!treeModel_) return nullptr;
  for (std::int32_t i = treeModel_->GetFirstIndex(); i != -1; i = treeModel_->GetRawNext(i)) {
    ZQResTreeNode* node = nullptr;
    if (ERRREC* err = treeModel_->GetNode(i, &node)) return err;
    if (!node->IsTagged() || node->GetLevel() != ZQRES_LEVEL_RESOURCE) continue;
    DBVOLUME* v = node->GetResourceRecord();
    // A tagged resource without a record is left out silently.
    if (!v) continue;
    RESNAME name{};
    DBVOLUME_GetResourceName(v, &name);
    const std::string text =
        qv::record_text(v->current->data, dbvolume::kResourceName, dbvolume::kResourceNameSize);
    char tree[RESNAME_TREE_SIZE];
    RESNAME_GetTree(&name, tree);
    // Bindery and registry are recognised by the stored name text, the directory by the tree part
    // of the parsed name.
    const bool system_area =
        IsBinderyName(text.c_str()) || IsRegistryName(text.c_str()) || IsDirectoryName(tree);
    // Inserting at the front reverses the system areas among themselves while the rest keep tree
    // order: volume V1, area A, volume V2, area B gives B, A, V1, V2.
    if (system_area)
      order->insert(order->begin(), name);
    else
      order->push_back(name);
  }
  return nullptr;
}

namespace {

// Callback for SubmitNow; 1 means that the operator agrees to resubmit.
int confirm_resubmit(DBJOB*, void*) { return ZQResJobDialogs::Current()->AskResubmit() ? 1 : 0; }

}  // namespace

// Submits the scheduled automatic job now instead of building a set from the tree, so tags play no
// part.
void ZQResDoc::OnAutomatic() {
  ZQScheduledJobList list;
  ERRREC* chain = list.Load(&session_);
  DBJOB* job = nullptr;
  if (!chain && !list.FindJob(&job)) {
    // Only the automatic job may run here, never another scheduled one.
    if (host_) host_->AskUser(String(zqres_job::kNoAutomaticJob), 0x40);
    return;
  }
  if (!chain) {
    const int answer = ZQResJobDialogs::Current()->AskAttended();
    // Cancel leaves before anything is submitted; the chain is null here, so there is nothing to
    // free.
    if (answer == 2) return;
    // The question is whether the run is attended, so No (7) gives 1 and Yes (6) gives 0.
    const std::uint8_t unattended = answer == 7 ? 1 : 0;
    QJOB* queued = nullptr;
    chain = list.SubmitNow(job, unattended, confirm_resubmit, nullptr, &queued);
    if (!chain && queued && host_) chain = host_->OpenJobStatus(queued, &session_);
    // The queue job is freed here even when its status window could not be opened.
    if (queued) JOBQ_FreeJob(queued);
  }
  if (chain && host_)
    host_->ReportAndFree(chain);
  else
    EH_Delete(chain);
}

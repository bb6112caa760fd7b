/*
 * Builds the console's media lists by asking the rotation engine which set is needed when, then
 * scanning the media records of that set. One of the Open calls must come first: it stores the
 * session, loads the schedule and creates the lists that its kind of plan fills. Live planning
 * reads the current database, while vault and future plans run simulated rotations against a
 * private file copy. Each plan step activates the session, restarts the schedule at a chosen time,
 * fills its lists and then undoes the activation. The schedule, the current-database setting and
 * the mounted flags are shared state, so the opening and closing steps must stay paired.
 */
#include "consoledata/media_planner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/job_schedule.h"
#include "consoledata/media_candidates.h"
#include "consoledata/rotation_engine.h"
#include "consoledata/rotation_record.h"
#include "database/db_path.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/table_file.h"
#include "database/volume_records.h"
#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/os/file_copy.h"
#include "platform/settings/machine_settings.h"
#include "services/error_manager.h"

namespace {

namespace mset = dbmedia_set;

// Byte positions in a device media entry. The last text ends at 151 + 37 = 188, which is
// PLANNER_DEVICE_ENTRY_SIZE, so a change here must keep within the buffer that Mounted reads into.
constexpr std::size_t kDeviceBlank = 24, kDeviceLabel = 27, kDeviceLocation1 = 111,
                      kDeviceLocation2 = 151, kDeviceLabelSize = 84, kDeviceLocation1Size = 40,
                      kDeviceLocation2Size = 37;
// Retrieve planning simulates at most this many rotations.
constexpr int kMaxSimulated = 100000;

// Media scans of a set: every medium, the retired ones, the ones in use.
constexpr int kAllMedia = 0, kRetiredMedia = 1, kLiveMedia = 2;

CL* new_list() { return CL_New(PLANNER_LIST_LIMIT, 10, sizeof(PLANNER_ENTRY)); }

// Takes the pointer by reference and clears it, so a list that was never created or is already
// freed can be passed again.
void free_list(CL*& list) {
  if (list) CL_Delete(list);
  list = nullptr;
}

void put_text(char* field, std::size_t width, const std::string& text) {
  qv::put_record_text(reinterpret_cast<std::uint8_t*>(field), 0, width, text.c_str());
}

std::string device_text(const std::uint8_t* entry, std::size_t at, std::size_t width) {
  return qv::record_text(entry, at, width);
}

// Whole seconds, rounded down: 1999 ms gives 1. The 32-bit result matches the time fields of the
// records and of PTM.
std::uint32_t now_seconds() { return static_cast<std::uint32_t>(qv::wall_ms() / 1000); }

PTM time_of(std::uint32_t seconds) {
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, seconds);
  return t;
}

// Consumes the error only when its chain holds DB_ERR_NOT_FOUND, the normal end of a scan. Any
// other error stays in *err, still owned by the caller, who must return or delete it.
bool not_found(ERRREC** err) {
  if (*err && EH_Contains(*err, DB_ERR_NOT_FOUND)) {
    EH_Delete(*err);
    *err = nullptr;
    return true;
  }
  return false;
}

// Starts the schedule at a time, and again from its next rotation time when
// no rotation is due there.
void start_at(RMSCHED* s, const PTM* t) {
  // The error is dropped because rotationsDue, tested next, decides how to go on.
  EH_Delete(RM_Start(s, t, RM_OP_ROTATION, 0, 0, ""));
  if (s->rotationsDue == 0) {
    // A copy is passed so that the argument is not a field of the very schedule being started.
    const PTM next = s->nextRotationTime;
    EH_Delete(RM_Start(s, &next, RM_OP_ROTATION, 0, 0, ""));
  }
}

// Runs one rotation of the simulation.
ERRREC* simulate_rotation(RMSCHED* s) {
  // Writes one rotation into the schedule's database, so it must run only while the work copy is
  // open. The schedule is restarted at its reference time even after an error, and the error is
  // still returned.
  ERRREC* chain = s->BeginOperation(nullptr, s->NextSet());
  if (!chain) chain = RM_RecordAutoResult(s, 1);
  const PTM at = s->referenceTime;
  start_at(s, &at);
  return chain;
}

// The session of a step: activated for its duration.
struct Active {
  // There is no destructor to deactivate: after a successful construction each return must pass
  // through end(), while a caller that finds error set returns it directly.
  qv::PlannerSession* session;
  ERRREC* error;
  explicit Active(qv::PlannerSession* s) : session(s), error(s->Activate()) {}
  ERRREC* end(ERRREC* chain) {
    EH_Append(&chain, session->Deactivate());
    return chain;
  }
};

// The copy as the current database with its tables open, for one step.
struct OnCopy {
  // Construction makes the copy current and opens its tables. Callers run end() even when opening
  // failed, because the current database has already been switched and must go back to the live
  // one. The caller seeds its chain with error, so end() returns that too.
  CDB* copy;
  CDB* live;
  ERRREC* error;
  OnCopy(CDB* c, CDB* l) : copy(c), live(l) {
    CDB_SetCurrent(copy);
    error = copy->OpenTables();
  }
  ERRREC* end(ERRREC* chain) {
    EH_Append(&chain, copy->Close());
    CDB_SetCurrent(live);
    return chain;
  }
};

// Copies every table file of the live database into the copy's, each made
// as a new file of this process alone (O_EXCL, no link followed, 0600): a
// name that something else put there first is refused, never written
// through. A failure removes what was made of the copy.
ERRREC* copy_exclusive(DATABASE* source, DATABASE* target) {
  // Holds only files that this call created. A name refused by O_EXCL never enters it, so the
  // cleanup cannot delete somebody else's file.
  std::vector<std::string> made;
  ERRREC* chain = nullptr;
  // Both table arrays end with a null pointer and are walked in step, so the two databases must
  // list their tables in the same order.
  DBFILE** s = source->tables;
  DBFILE** t = target->tables;
  for (; s && t && *s && *t && !chain; ++s, ++t) {
    std::string from, to;
    if (qv::dbfile_linux_path(*s, &from) != 0 || qv::dbfile_linux_path(*t, &to) != 0) {
      chain = EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, nullptr);
    } else {
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      int err = fd < 0 ? errno : 0;
      if (fd >= 0) {
        // Noted before the data is copied, so that a half-written file is removed as well.
        made.push_back(to);
        err = qv::os::copy_file_into(from, fd);
        // A write error can surface only at close, so its result counts, but it does not replace
        // an earlier error.
        if (::close(fd) != 0 && err == 0) err = errno;
      }
      if (err != 0) chain = EH_New(EH_ErrnoCode(err), nullptr, nullptr);
    }
    if (chain) {
      EH_Append(&chain,
                EH_New(DB_ERR_COPY, nullptr, "%s%s%s", source->name, from.c_str(), to.c_str()));
    }
  }
  if (chain) {
    for (const std::string& f : made) ::unlink(f.c_str());
  }
  return chain;
}

// Whether a process of this machine still runs.
bool process_alive(long pid) {
  // Zero and negative numbers would make kill address process groups instead of one process.
  // Signal 0 sends nothing and only tests for existence; EPERM means that the process exists but
  // belongs to another user.
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

namespace qv {

std::string planner_identity() {
  return "-" + qv::settings::local_machine_name() + "-" + std::to_string(::getpid());
}

// Parses from the right, since the part before the machine name is free. For "CTL-HOST-1234-2.VLT"
// the dot is at 15 and the dashes used are at 13, 8 and 3, which gives machine "HOST" and process
// 1234. The outputs are written only when the whole name fits.
bool planner_copy_owner(const std::string& name, std::string* machine, long* pid) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot);
  if (ext != ".VLT" && ext != ".WHT") return false;
  const std::string stem = name.substr(0, dot);
  const std::size_t counter = stem.rfind('-');
  // At least one digit must follow the last dash.
  if (counter == std::string::npos || counter + 1 == stem.size()) return false;
  for (std::size_t i = counter + 1; i < stem.size(); ++i)
    if (stem[i] < '0' || stem[i] > '9') return false;
  // With the dash at position 0, counter - 1 would wrap round and rfind would search the whole
  // name, hence the separate case. The same guard is used for the host below.
  const std::size_t process = counter == 0 ? std::string::npos : stem.rfind('-', counter - 1);
  if (process == std::string::npos || process + 1 == counter) return false;
  const std::string digits = stem.substr(process + 1, counter - process - 1);
  // At most nine digits, so the largest value, 999999999, fits a 32-bit long. With the checks for
  // an empty or non-digit text, std::stol cannot throw.
  if (digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const std::size_t host = process == 0 ? std::string::npos : stem.rfind('-', process - 1);
  if (host == std::string::npos) return false;
  *machine = stem.substr(host + 1, process - host - 1);
  *pid = std::stol(digits);
  return true;
}

int planner_remove_stale_copies(const std::string& directory) {
  DIR* d = ::opendir(directory.c_str());
  // A directory that cannot be opened counts as nothing removed, not as an error.
  if (!d) return 0;
  const std::string machine = qv::settings::local_machine_name();
  int removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    std::string owner;
    long pid = 0;
    // A process number means something only on its own machine, so copies that name another one
    // are passed over before the process test.
    if (!planner_copy_owner(name, &owner, &pid) || owner != machine) continue;
    // This process counts as running too, so the copies of other planners in the same console
    // stay.
    if (process_alive(pid)) continue;
    if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace qv

ZQMediaPlanner::ZQMediaPlanner()
    : nextOperationTime_(PTM_New()), nextRotationTime_(PTM_New()), simulationTime_(PTM_New()) {}

// The order matters: the schedule goes before the database it was loaded from, and the copy's
// tables are closed before its files are removed and its object is freed. The live database
// becomes current again at the end. The device media list is left alone, since the caller owns it.
ZQMediaPlanner::~ZQMediaPlanner() {
  for (CL** list : {&nextOperation_, &nextRotation_, &spare_, &offSite_, &onSite_, &takeOffSite_,
                    &retrieve_, &future_}) {
    free_list(*list);
  }
  PTM_Delete(nextOperationTime_);
  PTM_Delete(nextRotationTime_);
  PTM_Delete(simulationTime_);
  RM_Delete(schedule_);
  schedule_ = nullptr;
  if (copy_) {
    EH_Delete(copy_->Close());
    if (workCopyMade_) {
      // A destructor cannot return an error chain, so it goes to the error manager, which also
      // frees it.
      if (ERRREC* err = RemoveCopy()) EHMGR_ReportAndFree(EHMGR_Get(), err);
    }
    DB_Free(copy_);
    copy_ = nullptr;
  }
  if (session_) CDB_SetCurrent(session_->GetControlDatabase());
}

// Needs copy_ to be set. It carries on after a failure and chains the errors, so one stubborn file
// does not keep the rest. OpenCopy uses it before copying and the destructor uses it at the end.
ERRREC* ZQMediaPlanner::RemoveCopy() {
  // Every file of the copy goes; one that is not there is what we want.
  ERRREC* chain = nullptr;
  for (DBFILE** t = copy_->tables; t && *t; ++t) {
    std::string path;
    if (qv::dbfile_linux_path(*t, &path) != 0) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      EH_Append(&chain, EH_New(EH_ErrnoCode(errno), nullptr, nullptr));
      EH_Append(&chain, EH_New(DB_ERR_REMOVE, nullptr, "%s%s", copy_->name, path.c_str()));
    }
  }
  // The lock file is closed before it is unlinked. It is not one of the tables, so the loop above
  // does not cover it.
  DB_CloseLockFile(copy_);
  std::string lock;
  if (copy_->lockPath && qv::db_path_resolve(copy_->lockPath.get(), &lock) == 0)
    ::unlink(lock.c_str());
  return chain;
}

// Common part of the two copy plans; kind is both the end of the file extension and the choice of
// lists. On an error the planner may be half built, and its destructor cleans up what was set.
ERRREC* ZQMediaPlanner::OpenCopy(qv::PlannerSession* session, const char* kind) {
  session_ = session;
  Active active(session);
  if (active.error) return active.error;
  CDB* live = session->GetControlDatabase();
  ERRREC* chain = nullptr;
  // A process may hold several planners: each copy gets its own number.
  static unsigned copies = 0;
  // The number is raised before use, so the first planner of process 1234 on HOST gets
  // "-HOST-1234-1.VLT" and the next one ends in "-2".
  extension_ = qv::planner_identity() + "-" + std::to_string(++copies) + kind;
  copy_ = CDB_New(PATH_Clone(live->directory), live->expectedVersion, -1, extension_.c_str());
  if (!copy_) return active.end(EH_New(DB_ERR_NO_OPERATION, nullptr, "%s%s", live->name, "copy"));
  // Copies that a console of this machine left when it died go first.
  std::string directory;
  if (qv::db_path_resolve_dir(live->directory, &directory) == 0)
    qv::planner_remove_stale_copies(directory);
  // Clears files that already bear this copy's names, because copy_exclusive refuses existing
  // ones. The error can be dropped: a file that is still there makes the exclusive open fail and
  // report it.
  EH_Delete(RemoveCopy());
  // The live files are copied while no writer can be halfway through.
  chain = CDB_Lock(live);
  if (!chain) {
    chain = copy_exclusive(live, copy_);
    // Unlocks after a failed copy too, and keeps both errors. A failed CDB_Lock never gets here.
    EH_Append(&chain, CDB_Unlock(live));
  }
  if (!chain) chain = copy_->Verify();
  // Set only once the copy is verified. From here on GetWorkCopy hands it out and the destructor
  // removes its files.
  if (!chain) workCopyMade_ = 1;
  if (!chain) {
    // The media and set scans read through database_, so this turns them from the live records to
    // the copy.
    database_ = copy_;
    OnCopy on(copy_, live);
    chain = on.error;
    if (!chain) {
      // Which lists exist also records which plan this is: PlanVaultMoves needs offSite_ and
      // PlanFutureRotations needs future_, and each does nothing without its own.
      if (std::strcmp(kind, ".VLT") == 0) {
        offSite_ = new_list();
        onSite_ = new_list();
        takeOffSite_ = new_list();
        retrieve_ = new_list();
      } else {
        future_ = new_list();
      }
      chain = RM_Load(copy_, &schedule_);
      // Only the future plan is started here, as its steps continue from one call to the next. The
      // vault plan starts its schedule afresh in PlanVaultMoves.
      if (!chain && schedule_ && future_) {
        PTM_SetTime(simulationTime_, now_seconds());
        EH_Delete(RM_Start(schedule_, simulationTime_, RM_OP_ROTATION, 0, 0, ""));
        // Nothing is due now, so the simulation begins at the first rotation time, which
        // simulationTime_ then holds.
        if (schedule_->rotationsDue == 0) {
          *simulationTime_ = schedule_->nextRotationTime;
          EH_Delete(RM_Start(schedule_, simulationTime_, RM_OP_ROTATION, 0, 0, ""));
        }
      }
    }
    chain = on.end(chain);
  }
  return active.end(chain);
}

ERRREC* ZQMediaPlanner::OpenVaultCopy(qv::PlannerSession* session, CL* device_media) {
  deviceMedia_ = device_media;
  return OpenCopy(session, ".VLT");
}

ERRREC* ZQMediaPlanner::OpenRotationCopy(qv::PlannerSession* session) {
  return OpenCopy(session, ".WHT");
}

// Plans directly on the live database. copy_ stays null, so GetWorkCopy returns null and the two
// simulating plans return at once without touching real records.
ERRREC* ZQMediaPlanner::OpenLive(qv::PlannerSession* session, CL* device_media) {
  session_ = session;
  Active active(session);
  if (active.error) return active.error;
  CDB* live = session->GetControlDatabase();
  database_ = live;
  CDB_SetCurrent(live);
  nextOperation_ = new_list();
  nextRotation_ = new_list();
  spare_ = new_list();
  future_ = new_list();
  deviceMedia_ = device_media;
  return active.end(RM_Load(live, &schedule_));
}

// Reports whether the next automatic job can be determined. A busy job is still a valid answer, so
// that error is turned into success.
ERRREC* ZQMediaPlanner::CheckNextAutomaticJob() {
  qv::RecordPtr<DBJOB> job(DBJOB_New(database_, CDB_KEY_JOB_ID));
  ERRREC* err = DBJOB_FindNextAutomatic(job.get(), now_seconds());
  if (err && err->code == DB_ERR_AUTO_JOB_BUSY) {
    EH_Delete(err);
    err = nullptr;
  }
  return err;
}

// Fills in the two locations only on a match; the first matching device entry wins. Without a
// device list nothing is mounted, and an entry that cannot be read is skipped.
bool ZQMediaPlanner::Mounted(PLANNER_ENTRY* entry) {
  if (!deviceMedia_) return false;
  std::uint8_t device[PLANNER_DEVICE_ENTRY_SIZE];
  for (std::uint32_t i = 0; i < deviceMedia_->count; ++i) {
    if (EH_Consume(CL_Get(deviceMedia_, i, device)) != 0) continue;
    // Blank media are matched by the blank flag alone, so one blank medium in a device satisfies
    // every blank entry. Labelled media need the whole label to be equal.
    const bool match = entry->blank
                           ? device[kDeviceBlank] == 1
                           : device_text(device, kDeviceLabel, kDeviceLabelSize) == entry->label;
    if (!match) continue;
    put_text(entry->location1, sizeof entry->location1,
             device_text(device, kDeviceLocation1, kDeviceLocation1Size));
    put_text(entry->location2, sizeof entry->location2,
             device_text(device, kDeviceLocation2, kDeviceLocation2Size));
    return true;
  }
  return false;
}

ERRREC* ZQMediaPlanner::CollectSetMedia(CL* list, std::uint16_t set, bool next_operation) {
  if (ERRREC* err = session_->Activate()) return err;
  planning_ = MUM_NewPlanning(schedule_);
  planning_->wantedSet = set;
  planning_->Scan();
  // The list is replaced, not extended, so planning again does not duplicate entries.
  CL_RemoveAll(list);
  ERRREC* chain = nullptr;
  MOUNTREQ c;
  for (std::uint32_t i = 0; !chain && MUM_GetCandidate(planning_, i, &c); ++i) {
    // Only flag words 0 and 1 pass, which is stricter than the usable limit: a word of 0x10 & ~1
    // is 0x10 and stops the loop. Stopping is enough because the candidates are sorted by flag
    // word, so the rest are no better.
    if (c.flags & ~1u) break;
    PLANNER_ENTRY e{};
    put_text(e.label, sizeof e.label, c.labelName);
    e.blank = std::strncmp(c.labelTag, "{SIDBL}", 7) == 0;
    // A blank medium has no record lookup and keeps time 0. A labelled one whose record cannot be
    // read is still listed, also with time 0.
    if (!e.blank) {
      qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(database_, CDB_KEY_MEDIA_ID));
      qv::put_le16(medium->current->data + dbmedia::kId, c.mediaId);
      if (ERRREC* err = DBREC_Search(medium.get(), DBKEY_Find, nullptr)) {
        EH_Delete(err);
      } else {
        e.time = qv::get_le32(medium->current->data + dbmedia::kUpdateTime);
      }
    }
    if (Mounted(&e)) {
      e.mounted = 1;
      if (next_operation) neededMounted_ = 1;
    }
    chain = CL_Append(list, &e);
  }
  // Reached after an append error as well. It must follow the loop, which reads the manager's
  // candidates, and the destructor does not free planning_.
  MUM_DeletePlanning(planning_);
  planning_ = nullptr;
  return chain;
}

// Finds the time of the next operation first, since the schedule must be started at that time
// before it can name the current and the next set. Without a schedule it succeeds and leaves the
// lists as they were.
ERRREC* ZQMediaPlanner::PlanNext(bool rotation_too) {
  if (!schedule_) return nullptr;
  Active active(session_);
  if (active.error) return active.error;
  neededMounted_ = 0;
  const std::uint32_t now = now_seconds();
  qv::RecordPtr<DBJOB> job(DBJOB_New(database_, CDB_KEY_JOB_ID));
  ERRREC* found = DBJOB_FindNextAutomatic(job.get(), now);
  // A found or busy job supplies its own next time. Any other outcome, such as no automatic job,
  // plans from now.
  if (!found || found->code == DB_ERR_AUTO_JOB_BUSY) {
    PTM_SetTime(nextOperationTime_, qv::get_le32(job->current->data + dbjob::kNextTime));
  } else {
    PTM_SetTime(nextOperationTime_, now);
  }
  EH_Delete(found);
  EH_Delete(RM_Start(schedule_, nextOperationTime_, RM_OP_ROTATION, 0, 0, ""));
  ERRREC* chain = CollectSetMedia(nextOperation_, RM_CurrentMediaSet(schedule_), true);
  if (!chain && rotation_too) {
    chain = CollectSetMedia(nextRotation_, schedule_->nextSet, false);
    *nextRotationTime_ = schedule_->nextRotationTime;
    // The rotation is not shown earlier than the operation: with an operation at 1000 and a
    // rotation at 900, the rotation time becomes 1000.
    if (nextOperationTime_->time > nextRotationTime_->time)
      *nextRotationTime_ = *nextOperationTime_;
  }
  return active.end(chain);
}

ERRREC* ZQMediaPlanner::PlanNextMedia() { return PlanNext(true); }
ERRREC* ZQMediaPlanner::PlanNextOperationMedia() { return PlanNext(false); }

// Appends without clearing, so several sets can share one list. mounted_counts is true for the
// lists of media that belong off site, where a mounted medium must raise the flag behind
// OffSiteMediumMounted.
void ZQMediaPlanner::AddSetMedia(CL* list, std::uint16_t set, int filter, bool mounted_counts) {
  qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(database_, CDB_KEY_MEDIA_LABEL));
  DBMEDIA_AddMediaSetFilter(medium.get(), set);
  if (filter == kRetiredMedia) DBMEDIA_AddRetiredFilter(medium.get());
  if (filter == kLiveMedia) DBMEDIA_AddNotRetiredFilter(medium.get());
  ERRREC* err = DBREC_Search(medium.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    PLANNER_ENTRY e{};
    put_text(e.label, sizeof e.label,
             qv::record_text(medium->current->data, dbmedia::kLabel, dbmedia::kLabelSize));
    if (Mounted(&e)) {
      e.mounted = 1;
      if (mounted_counts) offSiteMounted_ = 1;
    }
    if ((err = CL_Append(list, &e))) break;
    err = DBREC_Search(medium.get(), DBKEY_Next, DBKEY_Next);
  }
  // A missing record ends a scan; other errors end it too (the lists are
  // advice and show what was found).
  EH_Delete(err);
}

// Expects the copy to be open and the schedule started at the present time. The first three lists
// only read; the retrieve list comes last because it moves the schedule and the copy's records
// forward.
ERRREC* ZQMediaPlanner::VaultLists() {
  RMSCHED* s = schedule_;
  const auto rotated = [](DBREC* set) {
    return qv::get_le32(set->current->data + mset::kLastRotation) != 0;
  };
  const auto id_of = [](DBREC* set) { return qv::get_le16(set->current->data + mset::kId); };

  // Should be off site, in identifier order.
  std::uint16_t scheduled = RM_ScheduledMediaSet(s);
  qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(database_, CDB_KEY_SET_ID));
  ERRREC* err = DBREC_Search(set.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint16_t id = id_of(set.get());
    // A rotated off-site set other than the scheduled one belongs away with all its media. Every
    // other set contributes just its retired media, which go off site in any case.
    const bool away = rotated(set.get()) && id != scheduled && s->IsOffSiteSet(id);
    AddSetMedia(offSite_, id, away ? kAllMedia : kRetiredMedia, true);
    err = DBREC_Search(set.get(), DBKEY_Next, DBKEY_Next);
  }
  // Running out of sets is the normal end of the loop; a real error ends the plan.
  if (!not_found(&err)) return err;

  // Should be on site, in sequence order.
  scheduled = RM_ScheduledMediaSet(s);
  DBREC_SelectKey(set.get(), CDB_KEY_SET_SEQUENCE);
  err = DBREC_Search(set.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint16_t id = id_of(set.get());
    // The counterpart of the test above: the scheduled set stays on site even when it is an
    // off-site set. Sets that were never rotated are left out.
    if (rotated(set.get()) && (id == scheduled || !s->IsOffSiteSet(id))) {
      AddSetMedia(onSite_, id, kLiveMedia, false);
    }
    err = DBREC_Search(set.get(), DBKEY_Next, DBKEY_Next);
  }
  if (!not_found(&err)) return err;

  // The vault lead time of the library's plan.
  std::uint32_t lead = 0;
  {
    qv::RecordPtr<DBROTATION> plan(DBROTATION_New(database_, CDB_KEY_LIBRARY));
    std::memcpy(plan->current->data + dbrotation::kName,
                s->library->current->data + dbmedia_lib::kName, CDB_LIBRARY_NAME_SIZE);
    // Without a readable plan the lead time stays 0, and the two windows below shrink to the
    // reference time itself.
    if (ERRREC* missing = DBREC_Search(plan.get(), DBKEY_Find, nullptr)) {
      EH_Delete(missing);
    } else {
      lead = qv::get_le32(plan->current->data + dbrotation::kVaultLead);
    }
  }

  // Take off site: the sets used since the lead time, oldest first, up to
  // the scheduled one.
  scheduled = RM_ScheduledMediaSet(s);
  // Guards the unsigned subtraction: reference 100000 and lead 86400 give 13600, but a lead above
  // the reference gives 0 instead of wrapping to a huge time.
  std::uint32_t threshold = s->referenceTime.time > lead ? s->referenceTime.time - lead : 0;
  for (;;) {
    qv::RecordPtr<DBMEDIA_SET> scan(DBMEDIA_SET_New(database_, CDB_KEY_SET_ID));
    DBREC* kept = nullptr;
    ERRREC* scan_err = DBREC_ForEach(scan.get(), DBREC_FROM_FIRST, DBMEDIA_SET_FindNextByAutoTime,
                                     2, &threshold, &kept);
    // Takes ownership before the error test, so that a kept record is freed on each way out.
    qv::RecordPtr<> next(kept);
    if (scan_err) return scan_err;
    if (!next || id_of(next.get()) == scheduled) break;
    if (rotated(next.get()) && s->IsOffSiteSet(id_of(next.get()))) {
      AddSetMedia(takeOffSite_, id_of(next.get()), kLiveMedia, true);
    }
    // The set just handled becomes the new starting point, which is what moves the loop on to the
    // following set.
    threshold = qv::get_le32(next->current->data + mset::kLastAutomatic);
  }

  // Retrieve: the off-site sets the rotation needs before the lead time
  // ends, each once. This runs the schedule forward in the copy.
  scheduled = RM_ScheduledMediaSet(s);
  // Added in 64 bits, because a reference time near the 32-bit limit plus the lead would wrap and
  // end the loop below at once. It is computed before the restart below, so the window is measured
  // from the original reference.
  const std::uint64_t end = static_cast<std::uint64_t>(s->referenceTime.time) + lead;
  if (s->rotationsDue == 0) {
    const PTM next = s->nextRotationTime;
    EH_Delete(RM_Start(s, &next, RM_OP_ROTATION, 0, 0, ""));
  }
  // One bit for each set index. The index must lie within 0 to 32, as operator[] does not check
  // it.
  std::bitset<33> listed;
  ERRREC* chain = nullptr;
  // The end is exclusive: with reference 100000 and lead 86400 a rotation at 180000 is looked at,
  // one at 186400 is not. The step limit bounds plans with a very long lead time.
  for (int step = 0; !chain && step < kMaxSimulated && s->nextRotationTime.time < end; ++step) {
    const std::uint32_t before = s->nextRotationTime.time;
    const std::uint16_t n = s->NextSet();
    const int number = RM_IndexFromSetId(s, n);
    if (n != scheduled && !listed[static_cast<std::size_t>(number)]) {
      qv::RecordPtr<DBMEDIA_SET> record(DBMEDIA_SET_New(database_, CDB_KEY_SET_ID));
      qv::put_le16(record->current->data + mset::kId, n);
      ERRREC* missing = DBREC_Search(record.get(), DBKEY_Find, nullptr);
      // The bit is set only when the set is really listed, so one that does not qualify yet is
      // looked up again when its turn comes round.
      if (!missing && rotated(record.get()) && s->IsOffSiteSet(n)) {
        listed.set(static_cast<std::size_t>(number));
        AddSetMedia(retrieve_, n, kLiveMedia, false);
      }
      EH_Delete(missing);
    }
    chain = simulate_rotation(s);
    // A schedule that cannot move on ends the plan.
    if (s->nextRotationTime.time <= before) break;
  }
  return chain;
}

ERRREC* ZQMediaPlanner::PlanVaultMoves() {
  if (!copy_ || !offSite_ || !schedule_) return nullptr;
  Active active(session_);
  if (active.error) return active.error;
  offSiteMounted_ = 0;
  for (CL* list : {offSite_, onSite_, takeOffSite_, retrieve_}) CL_RemoveAll(list);
  // Made after the activation, since the live database is available only while the session is
  // active. The return below undoes the two in reverse order.
  OnCopy on(copy_, session_->GetControlDatabase());
  ERRREC* chain = on.error;
  if (!chain) {
    const PTM now = time_of(now_seconds());
    EH_Delete(RM_Start(schedule_, &now, RM_OP_ROTATION, 0, 0, ""));
    chain = VaultLists();
  }
  return active.end(on.end(chain));
}

// Adds to future_ without clearing it and continues from where the schedule stands, so a call for
// 10 rotations and then one for 5 leave 15 entries when nothing fails.
ERRREC* ZQMediaPlanner::PlanFutureRotations(int count) {
  if (!copy_ || !future_ || !schedule_) return nullptr;
  Active active(session_);
  if (active.error) return active.error;
  OnCopy on(copy_, session_->GetControlDatabase());
  ERRREC* chain = on.error;
  // One lock on the copy covers the whole run. Errors inside the loop leave it by break or by its
  // condition, so the unlock below is still reached.
  if (!chain) chain = CDB_Lock(copy_);
  if (!chain) {
    for (int i = 0; !chain && i < count; ++i) {
      chain = schedule_->BeginOperation(nullptr, schedule_->NextSet());
      if (!chain) chain = RM_RecordAutoResult(schedule_, 1);
      if (chain) break;
      PLANNER_ENTRY e{};
      qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(copy_, CDB_KEY_SET_ID));
      // The set is read from the library record after the rotation is recorded, so the label is
      // that of the set now current. If its record cannot be read, the entry is added with an
      // empty label.
      qv::put_le16(set->current->data + mset::kId,
                   qv::get_le16(schedule_->library->current->data + dbmedia_lib::kCurrentSet));
      if (ERRREC* missing = DBREC_Search(set.get(), DBKEY_Find, nullptr)) {
        EH_Delete(missing);
      } else {
        put_text(e.label, sizeof e.label,
                 qv::record_text(set->current->data, mset::kLabel, mset::kLabelSize));
      }
      // Read before start_at, which may move the schedule's next rotation time.
      e.time = schedule_->nextRotationTime.time;
      chain = CL_Append(future_, &e);
      *simulationTime_ = schedule_->referenceTime;
      start_at(schedule_, simulationTime_);
    }
    EH_Delete(CDB_Unlock(copy_));
  }
  return active.end(on.end(chain));
}

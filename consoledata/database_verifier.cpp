#include "consoledata/database_verifier.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/rotation_record.h"
#include "database/db_check.h"
#include "database/db_engine.h"
#include "database/device_records.h"
#include "database/isam/isam.h"
#include "database/isam/isam_format.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/table_file.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"

namespace {

constexpr std::uint16_t kModuleCt = 2;
constexpr std::uint32_t kPollEvery = 20;
constexpr std::uint32_t kPhaseTextBase = 0x210070;

DATABASE* checked(const DBCHECK_VERIFIER* v) {
  return v->mode == DBCHECK_MODE_HISTORY ? v->history : v->control;
}

std::string display_name(const DBCHECK_VERIFIER* v) {
  const DATABASE* db = checked(v);
  std::string name = db && db->name ? db->name : "";
  if (v->mode == DBCHECK_MODE_HISTORY) name += " (" + v->resourceName + ")";
  return name;
}

ERRREC* ct_error(int rc) { return EH_New(qv::db_ct_code(rc), nullptr, nullptr); }

struct Unlock {
  DATABASE* db;
  ~Unlock() { EH_Delete(DB_Unlock(db)); }
};

bool end_of_data(ERRREC** err) {
  if (*err && EH_Contains(*err, DB_ERR_NOT_FOUND)) {
    EH_Delete(*err);
    *err = nullptr;
    return true;
  }
  return false;
}

// Keys of equal layout compared as the index orders them.
int compare_keys(const DBKEY* a, const DBKEY* b) {
  const std::size_t n = a->keyLength + (a->allowsDups ? DBKEY_SUFFIX_SIZE : 0);
  return std::memcmp(a->data, b->data, n);
}

// The record-changed handler while a type is walked: a key that referred to
// no valid record and was removed by the engine is a corrected problem.
ERRREC* record_changed(void* data, ERRREC* chain, DBREC* record, DBKEY* key) {
  auto* v = static_cast<DBCHECK_VERIFIER*>(data);
  ERRREC* err = nullptr;
  if (EH_Contains(chain, DB_ERR_KEY_REPAIRED)) {
    DBCHECK* r = v->report;
    DBCHECK_BeginProblem(r, 2);
    DBCHECK_WriteText(r, DBCHECK_TEXT_KEY_REMOVED, {{qv::FormatArg(qv::dbrec_type_name(record))}});
    if (r->output) std::fputs("\n", r->output);
    DBCHECK_WriteText(r, DBCHECK_TEXT_REMOVED_KEY);
    if (r->output && key) DBKEY_Dump(key, r->output);
    if (r->output) std::fputs("\n", r->output);
    err = DBCHECK_CountCorrected(r, 2);
    DBCHECK_EndProblem(r);
  }
  EH_Delete(chain);
  EH_Delete(err);
  return nullptr;
}

// A deleted record of a fixed data file: readable, marked, and its next
// position 0 or a valid record position.
bool good_deleted(int file, std::uint32_t position, std::vector<std::uint8_t>* record,
                  std::uint32_t* next) {
  if (CT_FileIO(file, 0, position, record->data(), 0) != 0) return false;
  if (!qv::dbbuf_has_deleted_mark(record->data())) return false;
  *next = qv::dbbuf_deleted_next(record->data());
  return *next == 0 || CT_CheckPosition(file, *next) == 0;
}

ERRREC* check_free_chain(DBCHECK_VERIFIER* v, DBFILE* table) {
  const int file = DBFILE_Number(table);
  std::uint8_t header[qv::isam::kFileHeaderSize];
  if (const int rc = CT_GetHeader(file, header)) return ct_error(rc);
  const std::uint32_t head = qv::get_le32(header + qv::isam::hdr::kDeletedHead);
  if (head == 0) return nullptr;
  std::vector<std::uint8_t> record(qv::get_le16(header + qv::isam::hdr::kRecordLength) + 8u);
  std::uint32_t next = 0;
  if (!good_deleted(file, head, &record, &next)) {
    ERRREC* chain = DBCHECK_Problem16(v->report, file);
    qv::put_le32(header + qv::isam::hdr::kDeletedHead, 0);
    if (const int rc = CT_PutHeader(file, header)) EH_Append(&chain, ct_error(rc));
    return chain;
  }
  std::set<std::uint32_t> seen{head};
  std::uint32_t last = head;
  while (next != 0) {
    std::uint32_t after = 0;
    // A chain that comes back to a record it passed is cut there too.
    if (seen.count(next) || !good_deleted(file, next, &record, &after)) {
      ERRREC* chain = DBCHECK_Problem16(v->report, file);
      if (const int rc = CT_FileIO(file, 0, last, record.data(), 0)) {
        EH_Append(&chain, ct_error(rc));
        return chain;
      }
      qv::put_le32(record.data() + qv::kDeletedNextOffset, 0);
      if (const int rc = CT_FileIO(file, 1, last, record.data(), 0))
        EH_Append(&chain, ct_error(rc));
      return chain;
    }
    seen.insert(next);
    last = next;
    next = after;
  }
  return nullptr;
}

bool fixed_data(const DBFILE* table) {
  return table->def->kind == DBFILE_KIND_DATA && (table->def->mode & 0x0004) == 0;
}

ERRREC* walk_records(DBCHECK_VERIFIER* v, DBREC* record, std::uint32_t* walked,
                     std::uint32_t* corrected, std::uint32_t* removed_count) {
  DBCHECK* r = v->report;
  const DBKEY_STEP next = record->reverse ? DBKEY_Prev : DBKEY_Next;
  ERRREC* step = DBREC_Search(record, record->reverse ? DBKEY_Last : DBKEY_First, next);
  while (!step) {
    ++*walked;
    std::unique_ptr<DBBUF, void (*)(DBBUF*)> image(DBBUF_Clone(record->current), DBBUF_Free);
    std::unique_ptr<DBKEY, void (*)(DBKEY*)> before(DBKEY_Clone(record->currentKey), DBKEY_Free);
    const std::int32_t counted = r->corrected;
    int removed = 0;
    // A failure of the check ends the walk (and is no end of the records).
    if (ERRREC* failed = record->Check(r, &removed)) return failed;
    const bool fixed = removed != 0 || r->corrected > counted;
    bool changed = false;
    if (fixed) {
      ++*corrected;
      if (removed) ++*removed_count;
    } else {
      std::unique_ptr<DBKEY, void (*)(DBKEY*)> now(DBKEY_Clone(record->currentKey), DBKEY_Free);
      record->ExtractKey(now.get(), record->current);
      changed = compare_keys(now.get(), before.get()) != 0;
    }
    DBBUF_Copy(image.get(), record->current);
    if (ERRREC* stopped = DBCHECK_Step(v)) return stopped;
    step = DBREC_Search(record, next, next);
    if (!step && !fixed && !changed) {
      const int order = compare_keys(record->currentKey, before.get());
      if (record->reverse ? order >= 0 : order <= 0) {
        ERRREC* chain = nullptr;
        DBCHECK_KeyConflict(r, before.get(), record->currentKey, &chain);
        return chain;
      }
    }
  }
  end_of_data(&step);
  return step;
}

using RecordFactory = std::function<DBREC*(DATABASE*, int)>;

template <typename T, typename New>
RecordFactory factory(New make) {
  return [make](DATABASE* db, int key) -> DBREC* { return make(db, key); };
}

struct TypeRule {
  RecordFactory make;
  std::vector<int> keys;
  bool allowed;
  bool required;
};

}  // namespace

DBCHECK_VERIFIER* DBCHECK_New(int mode, DATABASE* control, DATABASE* history) {
  auto* v = new DBCHECK_VERIFIER;
  v->mode = mode;
  v->control = control;
  v->history = history;
  v->report = DBCHECK_New(mode == DBCHECK_MODE_HISTORY ? history : control, nullptr);
  if (mode == DBCHECK_MODE_HISTORY) {
    v->report->about = DBCHECK_ABOUT_HISTORY;
    v->report->history = history;
  }
  return v;
}

ERRREC* DBCHECK_OpenLog(DBCHECK_VERIFIER* v) {
  v->logPath = PATH_Clone(v->control->directory);
  int fd = -1;
  if (qv::create_temp_file(v->logPath, nullptr, &fd) != 0 || !(v->log = fdopen(fd, "w"))) {
    if (fd >= 0) ::close(fd);
    return EH_New(DBCHECK_ERR_LOG, nullptr, "%s", qv::path_full_text(v->logPath));
  }
  v->report->output = v->log;
  if (v->mode == DBCHECK_MODE_HISTORY) {
    v->sessions.assign(DBCHECK_SESSION_BITMAP_SIZE, 0);
    return DB_VerifyAndOpen(v->history);
  }
  return nullptr;
}

void DBCHECK_Free(DBCHECK_VERIFIER* v) {
  if (!v) return;
  if (v->log) {
    std::fclose(v->log);
    std::string path;
    if (qv::path_to_linux(v->logPath, &path) == 0) ::unlink(path.c_str());
  }
  if (v->logPath) PATH_Delete(v->logPath);
  if (v->mode == DBCHECK_MODE_HISTORY && v->history) EH_Delete(v->history->Close());
  DBCHECK_Free(v->report);
  delete v;
}

void DBCHECK_SetPhase(DBCHECK_VERIFIER* v, int phase) {
  v->phaseRecords = 0;
  if (v->phase) v->phase(v->phaseArgument, phase, 0);
}

ERRREC* DBCHECK_Step(DBCHECK_VERIFIER* v) {
  ++v->phaseRecords;
  if (v->progress) v->progress(v->progressArgument, v->phaseRecords);
  if (v->poll && v->phaseRecords % kPollEvery == 0) return v->poll(v->pollArgument);
  return nullptr;
}

std::uint32_t DBCHECK_PhaseTextId(int phase) {
  return phase >= 0 && phase <= DBCHECK_PHASE_FAILED
             ? kPhaseTextBase + static_cast<std::uint32_t>(phase)
             : 0;
}

ERRREC* DBCHECK_CheckTableFiles(DBCHECK_VERIFIER* v, DATABASE* db) {
  DBCHECK_SetPhase(v, DBCHECK_PHASE_TABLES);
  for (DBFILE** t = db->tables; t && *t; ++t) {
    if (ERRREC* err = DBCHECK_Step(v)) return err;
    if (ERRREC* err = DBFILE_LockWait(*t)) return err;
    ERRREC* chain = fixed_data(*t) ? check_free_chain(v, *t) : nullptr;
    EH_Append(&chain, DBFILE_Unlock(*t));
    if (chain) return chain;
  }
  return nullptr;
}

ERRREC* DBCHECK_CheckRecords(DBCHECK_VERIFIER* v, DBREC* record, bool allowed, bool required) {
  DATABASE* db = record->currentKey->database;
  if (ERRREC* err = DB_Lock(db)) return err;
  std::uint32_t walked = 0;
  std::uint32_t corrected = 0;
  std::uint32_t removed = 0;
  ERRREC* chain = nullptr;
  {
    Unlock unlock{db};
    record->changeHandler = record_changed;
    record->changeData = v;
    chain = walk_records(v, record, &walked, &corrected, &removed);
  }
  // A type whose records may not be corrected, or one that must keep a
  // record and has none left (none at all, in particular).
  if (!chain && ((!allowed && corrected > 0) || (required && removed == walked))) {
    DBCHECK_RecordTypeProblem(v->report, record, &chain);
  }
  return chain;
}

ERRREC* DBCHECK_RenumberVolumes(DBCHECK_VERIFIER* v) {
  DATABASE* db = v->control;
  if (ERRREC* err = DB_Lock(db)) return err;
  Unlock unlock{db};
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_SEQUENCE));
  std::int32_t counter = 1;
  std::int32_t shift = 0;
  ERRREC* err = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    std::uint8_t* d = volume->current->data;
    const std::int32_t d_value =
        static_cast<std::int16_t>(qv::get_le16(d + dbvolume::kSequence)) - counter;
    if (d_value > 0) {
      qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(counter));
      if ((err = DBREC_Write(volume.get()))) return err;
      if (d_value != shift) {
        EH_Delete(DBCHECK_Renumbered(v->report, static_cast<std::int16_t>(shift + counter)));
        shift = d_value;
      }
    }
    ++counter;
    err = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next);
  }
  end_of_data(&err);
  return err;
}

ERRREC* DBCHECK_CheckControlDatabase(DBCHECK_VERIFIER* v) {
  DATABASE* db = v->control;
  DBCHECK_SetPhase(v, DBCHECK_PHASE_RECORDS);
  ERRREC* chain = DB_VerifyAndOpen(db);
  if (chain) {
    DBCHECK_Problem6(v->report, &chain);
    return chain;
  }
  if (ERRREC* err = db->ReadVersion()) {
    chain = err;
    DBCHECK_VersionUnreadable(v->report, &chain);
    EH_Delete(db->Close());
    return chain;
  }
  const TypeRule rules[] = {
      {factory<DBMEDIA_LIB>(DBMEDIA_LIB_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBDEVICE>(DBDEVICE_New), {CDB_KEY_DEVICE_NAME}, true, false},
      {factory<DBROTATION>(DBROTATION_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBBACKUP>(DBBACKUP_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBARCHIVE>(DBARCHIVE_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBRESTORE>(DBRESTORE_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBHSM>(DBHSM_New), {CDB_KEY_LIBRARY}, false, true},
      {factory<DBCENTRAL>(DBCENTRAL_New), {CDB_KEY_TYPED}, false, true},
      {factory<DBJOB>(DBJOB_New), {CDB_KEY_JOB_ID}, true, true},
      {factory<DBMEDIA_SET>(DBMEDIA_SET_New), {CDB_KEY_SET_ID, CDB_KEY_SET_SEQUENCE}, false, false},
      {factory<DBMEDIA>(DBMEDIA_New),
       {CDB_KEY_MEDIA_ID, CDB_KEY_MEDIA_LABEL, CDB_KEY_BAR_CODE},
       true,
       false},
      {factory<DBMAIL_VOLUME>(DBMAIL_VOLUME_New), {CDB_KEY_TYPED}, true, false},
      {factory<DBNOTIFY>(DBNOTIFY_New), {CDB_KEY_TYPED}, true, true},
      {factory<DBSYSTEM>(DBSYSTEM_New), {CDB_KEY_TYPED}, false, true},
      {factory<DBTS>(DBTS_New), {CDB_KEY_TS_ID}, true, false},
      {factory<DBVOLUME>(DBVOLUME_New), {CDB_KEY_VOLUME_ID, CDB_KEY_VOLUME_SEQUENCE}, true, false},
  };
  for (const TypeRule& rule : rules) {
    for (int key : rule.keys) {
      qv::RecordPtr<> record(rule.make(db, key));
      if ((chain = DBCHECK_CheckRecords(v, record.get(), rule.allowed, rule.required))) break;
    }
    if (chain) break;
  }
  if (!chain) chain = DBCHECK_RenumberVolumes(v);
  if (!chain) {
    DBCHECK_SetPhase(v, DBCHECK_PHASE_SESSIONS);
    for (int key : {CDB_KEY_SESSION, CDB_KEY_SESSION_2}) {
      qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, key));
      if ((chain = DBCHECK_CheckRecords(v, session.get(), true, false))) break;
    }
  }
  EH_Append(&chain, db->Close());
  return chain;
}

void DBCHECK_MarkSession(DBCHECK_VERIFIER* v, std::uint16_t id) {
  if (v->sessions.size() < DBCHECK_SESSION_BITMAP_SIZE) {
    v->sessions.assign(DBCHECK_SESSION_BITMAP_SIZE, 0);
  }
  v->sessions[id / 8] = static_cast<std::uint8_t>(v->sessions[id / 8] | 1u << (id % 8));
}

ERRREC* DBCHECK_CheckSessions(DBCHECK_VERIFIER* v) {
  DBCHECK_SetPhase(v, DBCHECK_PHASE_RESOURCE_SESSIONS);
  DATABASE* db = v->control;
  if (ERRREC* err = DB_Lock(db)) return err;
  Unlock unlock{db};
  qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, CDB_KEY_SESSION));
  DBSESSION_AddVolumeFilter(session.get(), v->volumeId);
  ERRREC* err = DBREC_Search(session.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint8_t* s = session->current->data;
    const std::uint16_t id = qv::get_le16(s + dbsession::kId);
    const bool referenced =
        v->sessions.size() == DBCHECK_SESSION_BITMAP_SIZE && (v->sessions[id / 8] >> (id % 8) & 1u);
    if (!referenced) {
      const std::string label = qv::record_text(s, dbsession::kLabel, dbsession::kLabelSize);
      if ((err = DBREC_Delete(session.get()))) return err;
      // The session is gone: a correction, counted like every other.
      EH_Delete(DBCHECK_ReportCorrected(v->report, 15, DBCHECK_TEXT_UNREFERENCED,
                                        {{qv::FormatArg(label)}}));
    }
    if ((err = DBCHECK_Step(v))) return err;
    err = DBREC_Search(session.get(), DBKEY_Next, DBKEY_Next);
  }
  end_of_data(&err);
  return err;
}

ERRREC* DBCHECK_Run(DBCHECK_VERIFIER* v) {
  v->ran = true;
  const std::string name = display_name(v);
  DBCHECK_WriteHeader(v->report);
  ERRREC* chain = nullptr;
  if (v->mode == DBCHECK_MODE_HISTORY) {
    // Without the data sets every session would look unreferenced: nothing
    // is checked or changed.
    chain = EH_New(DBCHECK_ERR_NO_DATA_SETS, nullptr, "%s", name.c_str());
  } else {
    chain = DBCHECK_CheckTableFiles(v, v->control);
    if (!chain) chain = DBCHECK_CheckControlDatabase(v);
  }
  ERRREC* result = nullptr;
  if (!chain) {
    const bool corrected = v->report->corrected > 0;
    DBCHECK_SetPhase(v, corrected ? DBCHECK_PHASE_CORRECTED : DBCHECK_PHASE_CLEAN);
    result =
        EH_New(corrected ? DBCHECK_MSG_CORRECTED : DBCHECK_MSG_CLEAN, nullptr, "%s", name.c_str());
  } else {
    DBCHECK_SetPhase(v, DBCHECK_PHASE_FAILED);
    if (!EH_Contains(chain, DBCHECK_ERR_FATAL)) {
      if (EH_HasModule(chain, kModuleCt)) {
        DBCHECK_Problem17(v->report, &chain);
      } else {
        EH_Append(&chain, EH_New(DBCHECK_ERR_FAILED, nullptr, "%s", name.c_str()));
      }
    }
    result = chain;
  }
  DBCHECK_WriteFooter(v->report);
  if (v->log) {
    std::fclose(v->log);
    v->log = nullptr;
    v->report->output = nullptr;
    EH_SetAttachment(result, v->logPath);
  }
  return result;
}

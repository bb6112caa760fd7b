/*
 * Checks either the System Control Database or one File History Database, repairs what it can and
 * writes a report to a temporary log. DBCHECK_Run goes through the free chains of the fixed data
 * files, then the record types by way of DBCHECK_CheckRecords, and ends with a result message. In
 * history mode the data-set walk marks referenced sessions in the bitmap v->sessions, and
 * DBCHECK_CheckSessions later deletes the volume's unmarked ones, so the walk must come first.
 * Errors travel as ERRREC chains: null means go on, anything else ends the run. Callers use
 * DBCHECK_New, DBCHECK_OpenLog, DBCHECK_Run and DBCHECK_Free in that order.
 */
#include "consoledata/database_verifier.h"

#include <unistd.h>

#include <strings.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/data_set.h"
#include "consoledata/rotation_record.h"
#include "database/db_check.h"
#include "database/db_engine.h"
#include "database/device_records.h"
#include "database/file_history.h"
#include "database/isam/isam.h"
#include "database/isam/isam_format.h"
#include "database/job_records.h"
#include "database/path_table.h"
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
#include "services/message_catalog.h"

namespace {

// DBCHECK_Run looks for this module in a failed chain to report problem 17 instead of the general
// failure.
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

// Callers test for zero first; the code passed here is that of a failed call.
ERRREC* ct_error(int rc) { return EH_New(qv::db_ct_code(rc), nullptr, nullptr); }

// Create it only after DB_Lock has succeeded. It gives the lock back on early returns too; an
// error of the unlock is dropped because a destructor cannot return it.
struct Unlock {
  DATABASE* db;
  ~Unlock() { EH_Delete(DB_Unlock(db)); }
};

// Turns the not-found error that ends a search loop into success by deleting it and clearing the
// pointer. Another error stays in place for the caller to return.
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
  // Keys that allow duplicates are compared with their suffix. Without it two records of equal key
  // value would compare as 0, and walk_records would take them for a conflict.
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
  } else if (EH_Contains(chain, DB_ERR_BROKEN_HISTORY)) {
    // A data set's history chain was cut: its path, then its dump.
    DBCHECK* r = v->report;
    // Stays empty when the record is no data set or its path cannot be built; the problem is
    // reported and counted all the same.
    std::string path;
    if (auto* data_set = dynamic_cast<DBDATA_SET*>(record)) {
      qv::PathPtr full(PATH_New(PATH_DEFAULT_CAPACITY));
      if (ERRREC* failed = DBDATA_SET_SetPathName(data_set, full.get())) {
        EH_Delete(failed);
      } else {
        path = qv::path_full_text(full.get());
      }
    }
    DBCHECK_BeginProblem(r, 10);
    DBCHECK_WriteText(r, DBCHECK_TEXT_BROKEN_HISTORY, {{qv::FormatArg(path)}});
    if (r->output) {
      std::fputs("\n", r->output);
      record->Dump(r->output);
      std::fputs("\n", r->output);
    }
    err = DBCHECK_CountCorrected(r, 10);
    DBCHECK_EndProblem(r);
  }
  // The handler disposes of the chain it was given. Null goes back even if counting the correction
  // failed, so this event does not itself stop the walk.
  EH_Delete(chain);
  EH_Delete(err);
  return nullptr;
}

// A deleted record of a fixed data file: readable, marked, and its next
// position 0 or a valid record position.
bool good_deleted(int file, std::uint32_t position, std::vector<std::uint8_t>* record,
                  std::uint32_t* next) {
  if (CT_FileIO(file, 0, position, record->data(), 0) != 0) return false;
  // A record without the mark is not on the free list, so its bytes must not be followed as a
  // link.
  if (!qv::dbbuf_has_deleted_mark(record->data())) return false;
  *next = qv::dbbuf_deleted_next(record->data());
  return *next == 0 || CT_CheckPosition(file, *next) == 0;
}

// Follows the list of deleted records and cuts it before the first bad link. With 100 -> 200 ->
// 300 and no deleted record at 300, record 200 gets next 0 and the list keeps 100 and 200. The
// caller holds the file's lock.
ERRREC* check_free_chain(DBCHECK_VERIFIER* v, DBFILE* table) {
  const int file = DBFILE_Number(table);
  std::uint8_t header[qv::isam::kFileHeaderSize];
  if (const int rc = CT_GetHeader(file, header)) return ct_error(rc);
  const std::uint32_t head = qv::get_le32(header + qv::isam::hdr::kDeletedHead);
  if (head == 0) return nullptr;
  std::vector<std::uint8_t> record(qv::get_le16(header + qv::isam::hdr::kRecordLength) + 8u);
  std::uint32_t next = 0;
  // A bad head has no record before it that could be cut, so the header's head becomes 0 and the
  // list is empty.
  if (!good_deleted(file, head, &record, &next)) {
    ERRREC* chain = DBCHECK_Problem16(v->report, file);
    qv::put_le32(header + qv::isam::hdr::kDeletedHead, 0);
    if (const int rc = CT_PutHeader(file, header)) EH_Append(&chain, ct_error(rc));
    return chain;
  }
  // Positions already passed; without them a chain that loops back would be followed forever.
  std::set<std::uint32_t> seen{head};
  std::uint32_t last = head;
  while (next != 0) {
    std::uint32_t after = 0;
    // A chain that comes back to a record it passed is cut there too.
    if (seen.count(next) || !good_deleted(file, next, &record, &after)) {
      ERRREC* chain = DBCHECK_Problem16(v->report, file);
      // The buffer may already hold the bad record, so the last good one is read again before its
      // link is changed and written back.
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

// Walks one type in key order, backwards when record->reverse is set, and returns null at the end
// of the records. The three counters belong to the caller and are raised as the walk goes, so they
// hold partial counts after a failure.
ERRREC* walk_records(DBCHECK_VERIFIER* v, DBREC* record, std::uint32_t* walked,
                     std::uint32_t* corrected, std::uint32_t* removed_count) {
  DBCHECK* r = v->report;
  const DBKEY_STEP next = record->reverse ? DBKEY_Prev : DBKEY_Next;
  ERRREC* step = DBREC_Search(record, record->reverse ? DBKEY_Last : DBKEY_First, next);
  while (!step) {
    ++*walked;
    std::unique_ptr<DBBUF, void (*)(DBBUF*)> image(DBBUF_Clone(record->current), DBBUF_Free);
    // The next search replaces currentKey, so this record's key is kept for the order test below.
    std::unique_ptr<DBKEY, void (*)(DBKEY*)> before(DBKEY_Clone(record->currentKey), DBKEY_Free);
    // Check may repair a record without removing it; a rise of this count is then the sole sign of
    // it.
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
      // The key is built again from the record's contents. If it differs from the key the walk
      // arrived by, the order test is skipped, as the two no longer describe the same place in the
      // index.
      std::unique_ptr<DBKEY, void (*)(DBKEY*)> now(DBKEY_Clone(record->currentKey), DBKEY_Free);
      record->ExtractKey(now.get(), record->current);
      changed = compare_keys(now.get(), before.get()) != 0;
    }
    DBBUF_Copy(image.get(), record->current);
    if (ERRREC* stopped = DBCHECK_Step(v)) return stopped;
    step = DBREC_Search(record, next, next);
    if (!step && !fixed && !changed) {
      const int order = compare_keys(record->currentKey, before.get());
      // Keys must rise strictly going forward and fall strictly in reverse. Going forward, 5
      // followed by 5 or by 4 is a conflict and ends the walk.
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

// Wraps a typed constructor such as DBJOB_New so that it returns a DBREC*, which lets one table
// hold different record types.
template <typename T, typename New>
RecordFactory factory(New make) {
  return [make](DATABASE* db, int key) -> DBREC* { return make(db, key); };
}

// How DBCHECK_CheckControlDatabase treats one record type.
struct TypeRule {
  RecordFactory make;
  // The type is walked once per key, so each listed index gets its own order test.
  std::vector<int> keys;
  // When false, a single corrected record already makes the type a problem and ends the check.
  bool allowed;
  // When true, at least one record must be left after the walk.
  bool required;
};

}  // namespace

// The inner call is the other overload, which makes the report. Nothing is opened here: the
// history database is opened by DBCHECK_OpenLog, the control database by
// DBCHECK_CheckControlDatabase.
DBCHECK_VERIFIER* DBCHECK_New(int mode, DATABASE* control, DATABASE* history) {
  auto* v = new DBCHECK_VERIFIER;
  v->mode = mode;
  v->control = control;
  v->history = history;
  v->report = DBCHECK_New(mode == DBCHECK_MODE_HISTORY ? history : control, nullptr);
  if (mode == DBCHECK_MODE_HISTORY) {
    v->report->about = DBCHECK_ABOUT_HISTORY;
    v->report->history = history;
    if (const auto* hdb = dynamic_cast<const HDB*>(history)) v->resourceName = hdb->resourceName;
  }
  return v;
}

ERRREC* DBCHECK_OpenLog(DBCHECK_VERIFIER* v) {
  v->logPath = PATH_Clone(v->control->directory);
  int fd = -1;
  if (qv::create_temp_file(v->logPath, nullptr, &fd) != 0 || !(v->log = fdopen(fd, "w"))) {
    // The descriptor is still ours if fdopen failed; after a success it belongs to the stream and
    // is closed with it.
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
  // The log is still open if DBCHECK_Run did not get to its end. Nobody has been given the file
  // then, so it is deleted; after a finished run v->log is null and the file stays for the
  // result's attachment.
  if (v->log) {
    std::fclose(v->log);
    std::string path;
    if (qv::path_to_linux(v->logPath, &path) == 0) ::unlink(path.c_str());
  }
  if (v->logPath) PATH_Delete(v->logPath);
  // The control database is not closed here, since DBCHECK_CheckControlDatabase closes it itself.
  if (v->mode == DBCHECK_MODE_HISTORY && v->history) EH_Delete(v->history->Close());
  DBCHECK_Free(v->report);
  delete v;
}

void DBCHECK_SetPhase(DBCHECK_VERIFIER* v, int phase) {
  v->phaseRecords = 0;
  if (v->phase) v->phase(v->phaseArgument, phase, 0);
}

// Counts one record or table of the current phase. Progress is told at each step, the poll is
// asked at steps 20, 40, 60 and so on, and a non-null answer from it goes up the callers and ends
// the check.
ERRREC* DBCHECK_Step(DBCHECK_VERIFIER* v) {
  ++v->phaseRecords;
  if (v->progress) v->progress(v->progressArgument, v->phaseRecords);
  if (v->poll && v->phaseRecords % kPollEvery == 0) return v->poll(v->pollArgument);
  return nullptr;
}

// Phase 2 gives 0x210072; a number outside 0 to DBCHECK_PHASE_FAILED gives 0.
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
    // The unlock comes before the chain is tested, so a problem found in the file does not leave
    // it locked.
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
    // The inner block ends the lock before a type problem is reported below.
    Unlock unlock{db};
    // Lets record_changed see keys and history chains that are repaired during the walk; it gets
    // the verifier back through changeData.
    record->changeHandler = record_changed;
    record->changeData = v;
    chain = walk_records(v, record, &walked, &corrected, &removed);
  }
  // A type whose records may not be corrected, or one that must keep a
  // record and has none left (none at all, in particular).
  if (!chain && ((!allowed && corrected > 0) || (required && removed == walked))) {
    // For a required type, 3 walked and 1 removed passes, 3 walked and 3 removed is a problem, and
    // so is 0 walked, as 0 equals 0.
    DBCHECK_RecordTypeProblem(v->report, record, &chain);
  }
  return chain;
}

// Closes gaps in the volume sequence numbers. 1, 2, 5, 6, 9 becomes 1, 2, 3, 4, 5. One report is
// made per gap, with the first number missing in the old sequence: shift 0 + counter 3 gives 3,
// and later shift 2 + counter 5 gives 7.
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
      // The new number lies above those of the records before it and below its own old one, so the
      // record keeps its place in the index and the walk can go on from it.
      qv::put_le16(d + dbvolume::kSequence, static_cast<std::uint16_t>(counter));
      if ((err = DBREC_Write(volume.get()))) return err;
      // An unchanged difference means the record follows its predecessor without a new gap, so it
      // is renumbered without a report.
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
    // The version error is the result; a failure of this close is dropped.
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
      // Leaves the key loop only; the test after that loop ends the walk over the types.
      if ((chain = DBCHECK_CheckRecords(v, record.get(), rule.allowed, rule.required))) break;
    }
    if (chain) break;
  }
  // Follows the DBVOLUME walk, whose check may remove records and so open gaps in the sequence.
  if (!chain) chain = DBCHECK_RenumberVolumes(v);
  if (!chain) {
    DBCHECK_SetPhase(v, DBCHECK_PHASE_SESSIONS);
    for (int key : {CDB_KEY_SESSION, CDB_KEY_SESSION_2}) {
      qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, key));
      if ((chain = DBCHECK_CheckRecords(v, session.get(), true, false))) break;
    }
  }
  // Reached after success and failure alike, so the database opened above is closed in both cases.
  EH_Append(&chain, db->Close());
  return chain;
}

namespace {

// Fits DBCHECK_MarkSession to the callback type; the argument is the verifier handed over with the
// marker. It returns null, so marking does not stop a history check.
ERRREC* mark_session(void* argument, std::uint16_t session) {
  DBCHECK_MarkSession(static_cast<DBCHECK_VERIFIER*>(argument), session);
  return nullptr;
}

// The resource's volume id from its name among the DBVOLUME records; 0
// when there is none.
std::int16_t find_volume(DBCHECK_VERIFIER* v) {
  if (v->volumeId != 0) return v->volumeId;
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(v->control, CDB_KEY_VOLUME_ID));
  ERRREC* err = DBREC_Search(volume.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint8_t* d = volume->current->data;
    // Letter case is ignored, and the first match in volume id order wins.
    if (strcasecmp(qv::record_text(d, dbvolume::kResourceName, dbvolume::kResourceNameSize).c_str(),
                   v->resourceName.c_str()) == 0) {
      return static_cast<std::int16_t>(qv::get_le16(d + dbvolume::kId));
    }
    err = DBREC_Search(volume.get(), DBKEY_Next, DBKEY_Next);
  }
  // A read error also ends as 0, "no volume", which makes DBCHECK_CheckHistoryDatabase skip the
  // deletion of sessions.
  EH_Delete(err);
  return 0;
}

}  // namespace

namespace {

// The text of an age (seconds) in a default rule's report.
std::string age_text(std::int32_t age) {
  std::uint32_t id = 0;
  std::string amount;
  if (age == -1) {
    id = 0x4D0011;
  } else if (age == 0x7FFFFFFD) {
    id = 0x4D0012;
  } else if (age == 0) {
    id = 0x4D0013;
  } else if (age == 0x7FFFFFFF) {
    id = 0x4D0014;
  } else {
    id = age > 0 ? 0x4D0015 : 0x4D0016;
    // Widened before the sign is changed, because the smallest 32-bit value has no positive
    // counterpart in 32 bits.
    const std::uint64_t n = age > 0 ? static_cast<std::uint64_t>(age)
                                    : static_cast<std::uint64_t>(-static_cast<std::int64_t>(age));
    // The largest fitting unit is used and the rest is cut off: 864000 seconds (10 days) gives 1w,
    // 172800 gives 2d, 5400 gives 1h and 1800 gives 0h.
    if (n >= 604800) {
      amount = std::to_string(n / 604800) + "w";
    } else if (n < 86400) {
      amount = std::to_string(n / 3600) + "h";
    } else {
      amount = std::to_string(n / 86400) + "d";
    }
  }
  char* text = qv::rsc_text(RSC_TYPE_TEXT, id);
  if (!text) return "<Unknown: " + std::to_string(id) + ">";
  std::string out = qv::format_text(text, {{qv::FormatArg(amount)}});
  MEM_Free(text);
  return out;
}

std::string ages_text(std::int32_t checkpoint, std::int32_t save, std::int32_t migrate) {
  char* text = qv::rsc_text(RSC_TYPE_TEXT, 0x4D0010);
  if (!text) return "<Unknown: " + std::to_string(0x4D0010) + ">";
  const std::string c = age_text(checkpoint);
  const std::string s = age_text(save);
  const std::string m = age_text(migrate);
  std::string out = qv::format_text(text, {{qv::FormatArg(c), qv::FormatArg(s), qv::FormatArg(m)}});
  MEM_Free(text);
  return out;
}

}  // namespace

// Takes the default rows of each kind the resource is classified as. A missing rule is added and
// counted as corrected, differing ages are reported without a change, and an existing rule lacking
// the default mark gets it. A history that is not an HDB is passed over.
ERRREC* DBCHECK_CheckDefaultRules(DBCHECK_VERIFIER* v) {
  auto* hdb = dynamic_cast<HDB*>(v->history);
  if (!hdb) return nullptr;
  DATABASE* db = v->history;
  if (ERRREC* err = DB_Lock(db)) return err;
  Unlock unlock{db};
  std::uint32_t mask = 0;
  if (ERRREC* err = HDB_ClassifyResource(hdb, &mask)) return err;
  // The rows below the base name paths under the installation's directory
  // (the System Control Database's), as the history's creation adds them.
  qv::PathPtr base_dir(PATH_Clone(v->control->directory));
  const std::string base = PATH_GetPathText(base_dir.get());
  for (std::uint32_t kind : HDB_KindOrder) {
    if (!(mask & kind)) continue;
    // A row of kind 0 ends the table.
    for (const HDB_DEFAULT_RULE* row = HDB_DefaultRules; row->kind != 0; ++row) {
      if (row->kind != kind) continue;
      std::string text = row->flags & HDB_RULE_BASE ? base : std::string();
      // Keeps a base ending in a backslash and a row path starting with one from producing two in
      // a row.
      if (!text.empty() && text.back() == '\\' && row->path[0] == '\\') text.pop_back();
      text += row->path;
      qv::PathPtr dir_path(PATH_New(PATH_DEFAULT_CAPACITY));
      // An empty text stands for the root directory; the comma expression yields 0, so this branch
      // counts as success.
      if (text.empty() ? (PATH_SetRoot(dir_path.get()), 0)
                       : PATH_SetPath(dir_path.get(), text.c_str())) {
        return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", text.c_str());
      }
      qv::RecordPtr<DBPATH> dir(DBPATH_New(db, HDB_KEY_PATH));
      // The directory comes first because the rule is looked up by its Path Index together with
      // the name.
      if (ERRREC* err = DBPATH_FindOrAdd(dir.get(), dir_path.get())) return err;
      qv::RecordPtr<DBBACKUP_RULE> rule(DBBACKUP_RULE_New(db, HDB_KEY_RULE));
      std::memset(rule->current->data, 0, rule->current->capacity);
      rule->SetPathIndex(dir->GetIndex());
      rule->SetName(row->name);
      ERRREC* err = DBREC_HashLocate(rule.get(), false);
      const std::string defaults = ages_text(row->checkpointAge, row->saveAge, row->migrateAge);
      if (!err) {
        if (rule->GetCheckpointAge() != row->checkpointAge || rule->GetSaveAge() != row->saveAge ||
            rule->GetMigrateAge() != row->migrateAge) {
          // Written, not corrected: the operator may have chosen the ages.
          DBCHECK_BeginProblem(v->report, 14);
          DBCHECK_WriteText(
              v->report, DBCHECK_TEXT_RULE_AGES,
              {{qv::FormatArg(text), qv::FormatArg(row->name), qv::FormatArg(defaults),
                qv::FormatArg(ages_text(rule->GetCheckpointAge(), rule->GetSaveAge(),
                                        rule->GetMigrateAge()))}});
          if (v->report->output) std::fputs("\n", v->report->output);
          DBCHECK_EndProblem(v->report);
        }
        if (!rule->GetDefaultRule()) {
          rule->SetDeletable(false);
          rule->SetDefaultRule(true);
          if ((err = DBREC_Write(rule.get()))) return err;
        }
        continue;
      }
      // Not found means the rule has to be added; another error is a real failure and ends the
      // check.
      if (!EH_Contains(err, DB_ERR_NOT_FOUND)) return err;
      EH_Delete(err);
      // This also wipes the index and name set for the lookup, so the full path passed to
      // DBBACKUP_RULE_AddForPath below has to identify the rule again.
      std::memset(rule->current->data, 0, rule->current->capacity);
      DBBUF_Release(rule->current);
      DBBUF_Release(rule->stored);
      // A wildcard row turns both settings on, an exact row turns both off, and a row with neither
      // flag leaves them untouched.
      if (row->flags & (HDB_RULE_WILDCARD | HDB_RULE_EXACT)) {
        rule->SetWildcard((row->flags & HDB_RULE_WILDCARD) != 0);
        rule->SetInherited((row->flags & HDB_RULE_WILDCARD) != 0);
      }
      rule->SetAges(row->checkpointAge, row->saveAge, row->migrateAge);
      rule->SetDeletable(false);
      rule->SetDefaultRule(true);
      qv::PathPtr full(PATH_Clone(dir_path.get()));
      if (PATH_Append(full.get(), row->name) != 0) {
        return EH_New(DB_ERR_PATH_TOO_LONG, nullptr, "%s", text.c_str());
      }
      if ((err = DBBACKUP_RULE_AddForPath(rule.get(), full.get()))) return err;
      EH_Delete(DBCHECK_ReportCorrected(
          v->report, 13, DBCHECK_TEXT_RULE_ADDED,
          {{qv::FormatArg(text), qv::FormatArg(row->name), qv::FormatArg(defaults)}}));
    }
  }
  return nullptr;
}

ERRREC* DBCHECK_CheckHistoryDatabase(DBCHECK_VERIFIER* v) {
  // The database was verified and opened with the log (DBCHECK_OpenLog).
  DATABASE* db = v->history;
  if (v->sessions.size() != DBCHECK_SESSION_BITMAP_SIZE) {
    v->sessions.assign(DBCHECK_SESSION_BITMAP_SIZE, 0);
  }
  DBCHECK_SetPhase(v, DBCHECK_PHASE_DIRECTORIES);
  for (int key : {HDB_KEY_PATH, HDB_KEY_PARENT}) {
    qv::RecordPtr<DBPATH> paths(DBPATH_New(db, key));
    if (ERRREC* err = DBCHECK_CheckRecords(v, paths.get(), true, false)) return err;
  }
  DBCHECK_SetPhase(v, DBCHECK_PHASE_DATA_SETS);
  {
    qv::RecordPtr<DBDATA_SET> data_sets(DBDATA_SET_New(db, HDB_KEY_DATA_SET));
    // The marker is shared state outside the verifier. It is set for this walk alone and put back
    // before the error is tested, so a failed walk leaves no pointer to v behind.
    const DBDATA_SET_SESSION_MARK old = qv::dbdata_set_session_marker(mark_session, v);
    ERRREC* err = DBCHECK_CheckRecords(v, data_sets.get(), true, false);
    qv::dbdata_set_session_marker(old, nullptr);
    if (err) return err;
  }
  DBCHECK_SetPhase(v, DBCHECK_PHASE_RULES);
  {
    qv::RecordPtr<DBBACKUP_RULE> rules(DBBACKUP_RULE_New(db, HDB_KEY_RULE));
    if (ERRREC* err = DBCHECK_CheckRecords(v, rules.get(), true, false)) return err;
  }
  // Comes after the rule walk, so the defaults are compared with rules that have already been
  // checked.
  if (ERRREC* err = DBCHECK_CheckDefaultRules(v)) return err;
  v->volumeId = find_volume(v);
  if (v->volumeId == 0) return nullptr;  // no resource: no session is judged
  return DBCHECK_CheckSessions(v);
}

void DBCHECK_MarkSession(DBCHECK_VERIFIER* v, std::uint16_t id) {
  if (v->sessions.size() < DBCHECK_SESSION_BITMAP_SIZE) {
    v->sessions.assign(DBCHECK_SESSION_BITMAP_SIZE, 0);
  }
  // One bit per session id: id 10 is bit 2 of byte 1, and the largest id, 65535, needs byte 8191.
  v->sessions[id / 8] = static_cast<std::uint8_t>(v->sessions[id / 8] | 1u << (id % 8));
}

// Deletes the sessions of this volume that no history entry named. It relies on a completed
// data-set walk, since a session not yet marked counts as unreferenced.
ERRREC* DBCHECK_CheckSessions(DBCHECK_VERIFIER* v) {
  DBCHECK_SetPhase(v, DBCHECK_PHASE_RESOURCE_SESSIONS);
  DATABASE* db = v->control;
  if (ERRREC* err = DB_Lock(db)) return err;
  Unlock unlock{db};
  qv::RecordPtr<DBSESSION> session(DBSESSION_New(db, CDB_KEY_SESSION));
  // Sessions of other volumes are kept out, because this history's marks say nothing about them.
  DBSESSION_AddVolumeFilter(session.get(), v->volumeId);
  ERRREC* err = DBREC_Search(session.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint8_t* s = session->current->data;
    const std::uint16_t id = qv::get_le16(s + dbsession::kId);
    const bool referenced =
        v->sessions.size() == DBCHECK_SESSION_BITMAP_SIZE && (v->sessions[id / 8] >> (id % 8) & 1u);
    if (!referenced) {
      // Copied before the deletion, as the report needs the label afterwards.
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

// Returns a non-null record in each case: the clean or corrected message after success, or the
// error chain after a failure. The footer is written and the log closed either way.
ERRREC* DBCHECK_Run(DBCHECK_VERIFIER* v) {
  v->ran = true;
  const std::string name = display_name(v);
  v->report->resourceName = v->resourceName;
  DBCHECK_WriteHeader(v->report);
  ERRREC* chain = nullptr;
  chain = DBCHECK_CheckTableFiles(v, checked(v));
  if (!chain) {
    chain = v->mode == DBCHECK_MODE_HISTORY ? DBCHECK_CheckHistoryDatabase(v)
                                            : DBCHECK_CheckControlDatabase(v);
  }
  ERRREC* result = nullptr;
  if (!chain) {
    const bool corrected = v->report->corrected > 0;
    DBCHECK_SetPhase(v, corrected ? DBCHECK_PHASE_CORRECTED : DBCHECK_PHASE_CLEAN);
    result =
        EH_New(corrected ? DBCHECK_MSG_CORRECTED : DBCHECK_MSG_CLEAN, nullptr, "%s", name.c_str());
  } else {
    DBCHECK_SetPhase(v, DBCHECK_PHASE_FAILED);
    // A chain that already holds the fatal error is passed on without a further problem or
    // message.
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
    // Closing writes out what is buffered before the file is attached to the result. Clearing
    // v->log keeps DBCHECK_Free from deleting the file, and clearing the report's output keeps it
    // from writing to a closed stream.
    std::fclose(v->log);
    v->log = nullptr;
    v->report->output = nullptr;
    EH_SetAttachment(result, v->logPath);
  }
  return result;
}

/*
 * Writes the report of a database check to a stream and repairs the index entries of one record at
 * a time. The caller creates a DBCHECK, writes the header, lets the problem writers run and writes
 * the footer last, because it prints the counters and the sorted kind list they have filled.
 * DBREC_Check searches for the record again if need be, compares its keys with the index, and
 * reports what it repairs through the same writers. The text lookup is one process-wide pointer;
 * while it is null the catalog texts drop out, but counting and dumps go on.
 */
#include "database/db_check.h"

#include <cstring>
#include <string>

#include "database/db_key.h"
#include "database/db_path.h"
#include "database/db_record.h"
#include "database/isam/isam.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/memory.h"

namespace {

qv::DbTextLookup g_lookup = nullptr;

constexpr std::size_t kNameTextSize = 144;
constexpr const char* kFatalLine = "\nFATAL ERROR. This type of error cannot be corrected.\n";

// Gives the kinds list its ascending order. The values are copied out with memcpy, so the element
// addresses need no alignment.
int compare_kinds(const void* a, const void* b) {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

// Writes a catalog text with its arguments through the checking formatter;
// a text that cannot be looked up is left out.
void write_text(DBCHECK* report, std::uint32_t id, qv::FormatArgs args = {}) {
  if (!g_lookup || !report->output) return;
  char* text = g_lookup(DBCHECK_CATALOG_TYPE, id);
  if (!text) return;
  qv::format_print(report->output, text, args);
  MEM_Free(text);
}

void write_raw(DBCHECK* report, const char* text) {
  if (report->output) std::fputs(text, report->output);
}

void write_type_name(DBCHECK* report, DBREC* record, std::uint32_t id) {
  const std::string name = qv::dbrec_type_name(record);
  write_text(report, id, {{qv::FormatArg(name)}});
  write_raw(report, "\n");
}

void write_key(DBCHECK* report, std::uint32_t id, const DBKEY* key, const char* after) {
  write_text(report, id);
  if (report->output) DBKEY_Dump(key, report->output);
  write_raw(report, after);
}

// The description text of a kind (none for kinds 14 and 15 and beyond 19).
std::uint32_t kind_description(std::uint16_t kind) {
  // Kinds 1 to 13 have consecutive texts right after DBCHECK_TEXT_LAST: kind 4 gives 0x80081 + 4 =
  // 0x80085. The later ids are not consecutive and are listed one by one; the 0 for the rest makes
  // the footer print no description.
  if (kind >= 1 && kind <= 13) return DBCHECK_TEXT_LAST + kind;
  switch (kind) {
    case 16:
      return 0x80091;
    case 17:
      return 0x80093;
    case 18:
      return 0x80095;
    case 19:
      return 0x80097;
    default:
      return 0;
  }
}

// A problem that is not corrected: one text line, then the fatal line.
void uncorrected(DBCHECK* report, std::uint16_t kind, std::uint32_t id, qv::FormatArgs args,
                 ERRREC** chain) {
  DBCHECK_BeginProblem(report, kind);
  write_text(report, id, args);
  write_raw(report, "\n");
  DBCHECK_Uncorrectable(report, kind, chain);
  DBCHECK_EndProblem(report);
}

// A corrected problem of one text line.
ERRREC* corrected(DBCHECK* report, std::uint16_t kind, std::uint32_t id, qv::FormatArgs args) {
  DBCHECK_BeginProblem(report, kind);
  write_text(report, id, args);
  write_raw(report, "\n");
  ERRREC* err = DBCHECK_CountCorrected(report, kind);
  DBCHECK_EndProblem(report);
  return err;
}

std::string directory_of(const DATABASE* db) {
  return db && db->directory ? qv::db_path_text(db->directory) : std::string();
}

// The same test by which DBKEY_Add declines to store a key. Without it DBREC_CheckOtherKeys would
// find such a key missing at every check and report as added an entry that was not written.
bool never_stored(const DBKEY* key) { return !key->writeZeros && DBKEY_IsZero(key); }

}  // namespace

namespace qv {

DbTextLookup dbcheck_set_text_lookup(DbTextLookup lookup) {
  DbTextLookup old = g_lookup;
  g_lookup = lookup;
  return old;
}

}  // namespace qv

// The output may be null: problems are still counted and their kinds noted, but nothing is
// written. The report starts out about the database; for a history database the caller sets about,
// history and resourceName before the header.
DBCHECK* DBCHECK_New(DATABASE* database, std::FILE* output) {
  auto* report = new DBCHECK;
  report->database = database;
  report->output = output;
  report->kinds = CL_New(CL_NO_LIMIT, 16, sizeof(std::uint16_t));
  CL_SetCompare(report->kinds, compare_kinds);
  return report;
}

void DBCHECK_Free(DBCHECK* report) {
  if (!report) return;
  CL_Delete(report->kinds);
  delete report;
}

const char* DBCHECK_DatabaseName(const DBCHECK* report) {
  if (report->about == DBCHECK_ABOUT_DATABASE) {
    return report->database ? report->database->name : nullptr;
  }
  if (report->about == DBCHECK_ABOUT_HISTORY) {
    return report->history ? report->history->name : nullptr;
  }
  return nullptr;
}

void DBCHECK_WriteHeader(DBCHECK* report) {
  write_text(report, DBCHECK_TEXT_TITLE);
  if (report->about == DBCHECK_ABOUT_HISTORY) {
    const std::string dir = directory_of(report->history);
    write_text(report, DBCHECK_TEXT_HISTORY,
               {{qv::FormatArg(dir), qv::FormatArg(report->resourceName)}});
  } else {
    const std::string dir = directory_of(report->database);
    write_text(report, DBCHECK_TEXT_DATABASE, {{qv::FormatArg(dir)}});
  }
  write_text(report, DBCHECK_TEXT_HEADER_END);
}

void DBCHECK_BeginProblem(DBCHECK* report, std::uint16_t kind) {
  write_text(report, DBCHECK_TEXT_BEGIN, {{qv::FormatArg(kind)}});
}

void DBCHECK_EndProblem(DBCHECK* report) { write_text(report, DBCHECK_TEXT_END); }

// An error from CL_Find is taken to mean that the kind is not in the list yet; it is dropped and
// the kind is inserted. A kind found again changes nothing, so noting 5, 3 and 5 leaves 3, 5.
ERRREC* DBCHECK_NoteKind(DBCHECK* report, std::uint16_t kind) {
  std::uint32_t index = 0;
  if (ERRREC* absent = CL_Find(report->kinds, &kind, &index)) {
    EH_Delete(absent);
    return CL_InsertSorted(report->kinds, &kind);
  }
  return nullptr;
}

std::uint32_t DBCHECK_KindCount(const DBCHECK* report) { return report->kinds->count; }

// An error of CL_Get is dropped, so the caller cannot see a bad index; keep it below
// DBCHECK_KindCount.
std::uint16_t DBCHECK_KindAt(const DBCHECK* report, std::uint32_t index) {
  std::uint16_t kind = 0;
  EH_Delete(CL_Get(report->kinds, index, &kind));
  return kind;
}

ERRREC* DBCHECK_CountCorrected(DBCHECK* report, std::uint16_t kind) {
  ++report->problems;
  ++report->corrected;
  return DBCHECK_NoteKind(report, kind);
}

// With a null chain the DB-56 record is left out, but the problem is still counted. Since
// corrected is not raised here, it falls behind problems, which is how the footer knows that
// something is left.
void DBCHECK_Uncorrectable(DBCHECK* report, std::uint16_t kind, ERRREC** chain) {
  const char* name = DBCHECK_DatabaseName(report);
  char text[kNameTextSize + 1] = {};
  if (report->about == DBCHECK_ABOUT_HISTORY) {
    qv::format_into(text, sizeof text, "%s (%s)",
                    {{qv::FormatArg(name ? name : ""), qv::FormatArg(report->resourceName)}});
  } else {
    qv::format_into(text, sizeof text, "%s", {{qv::FormatArg(name ? name : "")}});
  }
  if (chain) EH_Append(chain, EH_New(DB_ERR_UNCORRECTABLE, nullptr, "%s", text));
  ++report->problems;
  EH_Delete(DBCHECK_NoteKind(report, kind));
  write_raw(report, kFatalLine);
}

void DBCHECK_WriteFooter(DBCHECK* report) {
  write_text(report, DBCHECK_TEXT_FOOTER);
  write_text(report, DBCHECK_TEXT_COUNTS,
             {{qv::FormatArg(report->problems), qv::FormatArg(report->corrected)}});
  // With 5 problems and 3 corrected, 2 are left and the text is written.
  if (report->problems - report->corrected != 0) {
    write_text(report, DBCHECK_TEXT_NOT_ALL_CORRECTED);
  }
  write_raw(report, "\n\n");
  const std::uint32_t count = DBCHECK_KindCount(report);
  if (count == 0) return;
  write_text(report, DBCHECK_TEXT_KINDS);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t kind = DBCHECK_KindAt(report, i);
    write_text(report, DBCHECK_TEXT_KIND, {{qv::FormatArg(kind)}});
    if (const std::uint32_t description = kind_description(kind)) {
      write_text(report, description);
    }
  }
  write_raw(report, "\n\n");
  write_text(report, report->corrected >= report->problems ? DBCHECK_TEXT_ALL_CORRECTED
                                                           : DBCHECK_TEXT_SOME_LEFT);
  write_text(report, DBCHECK_TEXT_LAST);
}

void DBCHECK_RecordTypeProblem(DBCHECK* report, DBREC* record, ERRREC** chain) {
  DBCHECK_BeginProblem(report, 1);
  write_text(report, DBCHECK_TEXT_RECORD_TYPE);
  if (report->output) record->TypeName(report->output);
  write_raw(report, "\n");
  DBCHECK_Uncorrectable(report, 1, chain);
  DBCHECK_EndProblem(report);
}

void DBCHECK_VersionUnreadable(DBCHECK* report, ERRREC** chain) {
  uncorrected(report, 1, DBCHECK_TEXT_VERSION, {}, chain);
}

ERRREC* DBCHECK_Renumbered(DBCHECK* report, std::int16_t number) {
  return corrected(report, 3, DBCHECK_TEXT_RENUMBERED, {{qv::FormatArg(number)}});
}

// Must be called before the entry is repaired, so that the key dump shows the entry as found,
// beside the record it disagrees with.
ERRREC* DBCHECK_KeyMismatch(DBCHECK* report, DBREC* record, const DBKEY* key) {
  DBCHECK_BeginProblem(report, 4);
  write_type_name(report, record, DBCHECK_TEXT_KEY_MISMATCH);
  write_key(report, DBCHECK_TEXT_MISMATCH_KEY, key, "\n");
  write_text(report, DBCHECK_TEXT_MISMATCH_RECORD);
  if (report->output) record->Dump(report->output);
  write_raw(report, "\n");
  ERRREC* err = DBCHECK_CountCorrected(report, 4);
  DBCHECK_EndProblem(report);
  return err;
}

ERRREC* DBCHECK_KeyAdded(DBCHECK* report, DBREC* record, const DBKEY* key) {
  DBCHECK_BeginProblem(report, 5);
  write_type_name(report, record, DBCHECK_TEXT_KEY_ADDED);
  write_key(report, DBCHECK_TEXT_ADDED_KEY, key, "\n");
  ERRREC* err = DBCHECK_CountCorrected(report, 5);
  DBCHECK_EndProblem(report);
  return err;
}

void DBCHECK_Problem6(DBCHECK* report, ERRREC** chain) {
  uncorrected(report, 6, DBCHECK_TEXT_PROBLEM_6, {}, chain);
}

void DBCHECK_KeyConflict(DBCHECK* report, const DBKEY* first, const DBKEY* second, ERRREC** chain) {
  DBCHECK_BeginProblem(report, 7);
  write_key(report, DBCHECK_TEXT_CONFLICT_FIRST, first, "\n\n");
  write_key(report, DBCHECK_TEXT_CONFLICT_SECOND, second, "\n");
  DBCHECK_Uncorrectable(report, 7, chain);
  DBCHECK_EndProblem(report);
}

void DBCHECK_MissingReference(DBCHECK* report, const char* text, std::int32_t number,
                              ERRREC** chain) {
  uncorrected(report, 12, DBCHECK_TEXT_MISSING_REFERENCE,
              {{qv::FormatArg(text ? text : ""), qv::FormatArg(number)}}, chain);
}

ERRREC* DBCHECK_ReportCorrected(DBCHECK* report, std::uint16_t kind, std::uint32_t text,
                                qv::FormatArgs args) {
  return corrected(report, kind, text, args);
}

void DBCHECK_WriteText(DBCHECK* report, std::uint32_t text, qv::FormatArgs args) {
  write_text(report, text, args);
}

ERRREC* DBCHECK_ReportMissingParent(DBCHECK* report, const char* parent_path) {
  return corrected(report, 8, DBCHECK_TEXT_MISSING_PARENT,
                   {{qv::FormatArg(parent_path ? parent_path : "")}});
}

ERRREC* DBCHECK_ReportWrongParent(DBCHECK* report, DBREC* parent) {
  return DBCHECK_ReportCorrectedRecord(report, 9, DBCHECK_TEXT_WRONG_PARENT, {}, parent);
}

ERRREC* DBCHECK_ReportCorrectedRecord(DBCHECK* report, std::uint16_t kind, std::uint32_t text,
                                      qv::FormatArgs args, DBREC* record) {
  DBCHECK_BeginProblem(report, kind);
  write_text(report, text, args);
  if (report->output) record->Dump(report->output);
  write_raw(report, "\n");
  ERRREC* err = DBCHECK_CountCorrected(report, kind);
  DBCHECK_EndProblem(report);
  return err;
}

ERRREC* DBCHECK_Problem16(DBCHECK* report, int number) {
  return corrected(report, 16, DBCHECK_TEXT_PROBLEM_16, {{qv::FormatArg(number)}});
}

void DBCHECK_Problem17(DBCHECK* report, ERRREC** chain) {
  uncorrected(report, 17, DBCHECK_TEXT_PROBLEM_17, {}, chain);
}

ERRREC* DBCHECK_RestrictConcurrency(DBCHECK* report, const char* ts_name, const char* tsa_name) {
  return corrected(
      report, 19, DBCHECK_TEXT_RESTRICT_CONCURRENCY,
      {{qv::FormatArg(ts_name ? ts_name : ""), qv::FormatArg(tsa_name ? tsa_name : "")}});
}

ERRREC* DBREC::Check(DBCHECK* report, int* removed) { return DBREC_Check(this, report, removed); }

// A first error ends the check, and repairs already made stay. The current key has its own step
// because DBREC_CheckOtherKeys skips it.
ERRREC* DBREC_Check(DBREC* record, DBCHECK* report, int* removed) {
  if (removed) *removed = 0;
  // The loaded flag is tested first because the bytes of a stored image that is not loaded say
  // nothing about the record, even if they happen to agree.
  if (!record->stored->loaded || DBBUF_Differs(record->stored, record->current)) {
    if (ERRREC* err = DBREC_Search(record, DBKEY_Find, nullptr)) return err;
  }
  if (ERRREC* err = DBREC_CheckCurrentKey(record, report)) return err;
  return DBREC_CheckOtherKeys(record, report);
}

ERRREC* DBREC_CheckCurrentKey(DBREC* record, DBCHECK* report) {
  DBKEY* key = record->currentKey;
  if (!key) return nullptr;
  // The clone takes the file number, flags and position of the current key, so the expected entry
  // can be built from the record while key keeps the bytes it was found with.
  DBKEY* extracted = DBKEY_Clone(key);
  record->ExtractKey(extracted, record->current);
  ERRREC* err = nullptr;
  // Only the keyLength value bytes are compared. The position suffix of a key with duplicates is
  // left out, as DBKEY_Clone does not carry it over.
  if (std::memcmp(extracted->data, key->data, key->keyLength) != 0) {
    // A failure to note the kind does not stop the repair.
    EH_Delete(DBCHECK_KeyMismatch(report, record, key));
    err = DBKEY_Remove(key);
    if (!err) {
      // The clone copied this flag from key; left set, it would make DBKEY_Add return at once
      // without writing.
      extracted->isInDb = false;
      err = DBKEY_Add(extracted);
      if (err && EH_Contains(err, qv::db_ct_code(CT_KEY_EXISTS))) {
        EH_Delete(err);
        err = nullptr;
      }
    }
    if (!err) {
      std::memcpy(key->data, extracted->data,
                  key->keyLength + (key->allowsDups ? DBKEY_SUFFIX_SIZE : 0));
      key->position = extracted->position;
      key->isInDb = true;
    }
  }
  DBKEY_Free(extracted);
  return err;
}

ERRREC* DBREC_CheckOtherKeys(DBREC* record, DBCHECK* report) {
  // The values come from the stored image, the record as last read, not from the one being edited.
  // The loop includes the current key, so its bytes are extracted again too.
  for (DBKEY** k = record->keys; k && *k; ++k) record->ExtractKey(*k, record->stored);
  for (DBKEY** k = record->keys; k && *k; ++k) {
    DBKEY* key = *k;
    if (key == record->currentKey || never_stored(key)) continue;
    // The checks below compare the index with this position, and DBKEY_Add stores it in a new
    // entry.
    key->position = record->stored->position;
    bool missing = false;
    if (key->allowsDups) {
      // The entry of this record itself, not merely one of the same value.
      bool present = false;
      if (ERRREC* err = qv::dbkey_has_entry(key, &present)) return err;
      missing = !present;
    } else {
      // DBKEY_Find clears the position of the key it is given and may set another, so the search
      // uses a clone and key keeps the position to compare with.
      DBKEY* probe = DBKEY_Clone(key);
      ERRREC* err = DBKEY_Find(probe);
      // Only the first code is tested: an engine failure starts with its CT code and a refused key
      // with DB_ERR_REJECTED, so neither is taken for a missing entry.
      if (err && err->code == DB_ERR_NOT_FOUND) {
        EH_Delete(err);
        missing = true;
      } else if (err) {
        DBKEY_Free(probe);
        return err;
      } else if (probe->position != key->position) {
        // The value is in the index but refers to another record. If the entry holds 80 and this
        // record is at 120, the entry for 80 is removed here and one for 120 is added below.
        if ((err = DBKEY_Remove(probe))) {
          DBKEY_Free(probe);
          return err;
        }
        missing = true;
      }
      DBKEY_Free(probe);
    }
    if (!missing) continue;
    // With the flag still set, DBKEY_Add would write nothing.
    key->isInDb = false;
    if (ERRREC* err = DBKEY_Add(key)) return err;
    // Reported once the add has succeeded. A failure to note the kind is dropped, so the remaining
    // keys are still checked.
    EH_Delete(DBCHECK_KeyAdded(report, record, key));
  }
  return nullptr;
}

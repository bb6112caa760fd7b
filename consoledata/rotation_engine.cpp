#include "consoledata/rotation_engine.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "consoledata/rotation_record.h"
#include "database/db_key.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"

namespace {

namespace lib = dbmedia_lib;
namespace rot = dbrotation;
namespace mset = dbmedia_set;

constexpr int kMaxSets = 32;
constexpr int kSearchDays = 8;

std::uint8_t* lib_data(RMSCHED* s) { return s->library->current->data; }
std::uint8_t* rot_data(RMSCHED* s) { return s->rotation->current->data; }

int tod(const PTM* t) { return t->hour * 60 + t->min; }
int point(RMSCHED* s) { return rot_data(s)[rot::kHour] * 60 + rot_data(s)[rot::kMinute]; }

void add_day(PTM* t) { PTM_AddSeconds(t, 86400); }

PTM at(std::uint32_t seconds) {
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, seconds);
  return t;
}

// Days from 1970-01-01 of a local calendar date.
long civil_days(const PTM* t) {
  long y = t->year + 1900;
  const int m = t->mon + 1;
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t->mday - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long calendar_days(const PTM* from, const PTM* to) { return civil_days(to) - civil_days(from); }

bool last_day_of_month(const PTM* t) { return t->mday == PTM_DaysInMonth(t); }
bool last_day_of_year(const PTM* t) { return t->mon == 11 && t->mday == 31; }

std::string time_text(const PTM* t) {
  char text[32];
  PTM_Format(t, text, sizeof text, "%m/%d/%y %H:%M:%S");
  return text;
}

void report(ERRREC* chain) {
  if (chain) EHMGR_ReportAndFree(EHMGR_Get(), chain);
}

std::string library_name(RMSCHED* s) {
  return qv::record_text(lib_data(s), lib::kName, CDB_LIBRARY_NAME_SIZE);
}

ERRREC* reread_library(RMSCHED* s) { return DBREC_Search(s->library, DBKEY_Find, nullptr); }

bool not_found(ERRREC** err) {
  if (*err && EH_Contains(*err, DB_ERR_NOT_FOUND)) {
    EH_Delete(*err);
    *err = nullptr;
    return true;
  }
  return false;
}

struct Unlock {
  DATABASE* db;
  ~Unlock() { EH_Delete(CDB_Unlock(db)); }
};

// A media set record object positioned on the set of an id (key 8) or a
// number (key 7).
ERRREC* read_set(DBREC* set, int key, std::uint16_t value) {
  DBREC_SelectKey(set, key);
  qv::put_le16(set->current->data + (key == CDB_KEY_SET_ID ? mset::kId : mset::kSequence), value);
  return DBREC_Search(set, DBKEY_Find, nullptr);
}

// A word of the message catalog for a GFS label.
ERRREC* catalog_word(std::uint32_t id, std::string* word) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return EH_New(RM_ERR_NO_WORD, nullptr, "%lu", static_cast<unsigned long>(id));
  char* text = nullptr;
  if (ERRREC* err = RSC_GetText(catalog, &text, RSC_TYPE_TEXT, id)) return err;
  *word = text;
  MEM_Free(text);
  return nullptr;
}

void put_label(DBREC* set, const std::string& text) {
  // At most 33 characters of the 36-byte field.
  qv::put_record_text(set->current->data, mset::kLabel, 34, text.c_str());
  std::memset(set->current->data + mset::kLabel + 34, 0, mset::kLabelSize - 34);
}

// --- Tower of Hanoi --------------------------------------------------------------

struct TowerOfHanoi : RMSCHED {
  bool IsRotationDay(const PTM* t) override { return DBROTATION_IsRotationDay(rotation, t->wday); }
  bool IsNearLineSet(std::uint16_t set) override {
    qv::RecordPtr<DBARCHIVE> archive(DBARCHIVE_New(database, CDB_KEY_LIBRARY));
    ERRREC* err = DBREC_Search(archive.get(), DBKEY_First, DBKEY_Next);
    if (err) {
      EH_Delete(err);
      return false;
    }
    const int near_line = archive->current->data[dbarchive::kNearLineSets];
    const int n = RM_IndexFromSetId(this, set);
    return near_line != 0 && n != 0 && n <= near_line;
  }
  bool RetiresMedia(std::uint16_t) override { return false; }
  ERRREC* LabelSet(DBREC* set) override {
    if (fixedSetMode) {
      put_label(set, fixedSetName);
      return nullptr;
    }
    const int n = qv::get_le16(set->current->data + mset::kSequence);
    char text[64];
    const std::string name = library_name(this);
    if (n >= 1 && n <= 26) {
      std::snprintf(text, sizeof text, "%s:%c", name.c_str(), 'A' + (n - 1) % 26);
    } else if (n >= 27 && n <= kMaxSets) {
      std::snprintf(text, sizeof text, "%s:%c%c", name.c_str(), 'A' + (n - 1) / 26,
                    'A' + (n - 1) % 26);
    } else {
      return nullptr;
    }
    put_label(set, text);
    return nullptr;
  }
  std::uint16_t NextSet() override {
    const int planned = rot_data(this)[rot::kPlanned];
    int n = RM_LowestSetBit(qv::get_le32(lib_data(this) + lib::kRotationState) + 1);
    if (n == 0 || n > planned) n = planned;
    return RM_SetIdFromIndex(this, n);
  }
  std::uint32_t RotatedState(std::uint32_t state, int n) override {
    std::uint32_t low = state & 0xFFFF;
    if (n >= 1) {
      low &= ~((1u << n) - 1u);
      low |= 1u << (n - 1);
    }
    const int active = lib_data(this)[lib::kActiveSets];
    low &= active >= 16 ? 0xFFFFu : (1u << active) - 1u;
    if (low == 0) low = 1;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(low)));
  }
};

// --- Grandfather-father-son -------------------------------------------------------

struct Gfs : RMSCHED {
  int W() { return rot_data(this)[rot::kWeeks]; }
  int M() { return rot_data(this)[rot::kMonths]; }
  int Q() { return rot_data(this)[rot::kQuarters]; }
  int Y() { return rot_data(this)[rot::kYears]; }
  int top() { return W() + M() + Q() + Y() + 7; }
  int weekly_day() { return RM_LowestSetBit(rot_data(this)[rot::kDays]) - 1; }

  // The latest last rotation time among the sets numbered above b.
  ERRREC* last(int b, PTM* s) {
    qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(database, CDB_KEY_SET_SEQUENCE));
    std::uint32_t latest = 0;
    for (int n = b + 1; n <= top(); ++n) {
      ERRREC* err = read_set(set.get(), CDB_KEY_SET_SEQUENCE, static_cast<std::uint16_t>(n));
      if (not_found(&err)) continue;
      if (err) return err;
      const std::uint32_t t = qv::get_le32(set->current->data + mset::kLastRotation);
      if (t > latest) latest = t;
    }
    *s = at(latest);
    return nullptr;
  }

  // The least recently rotated set among the numbers e down to b + 1; a
  // missing number wins (it never rotated).
  ERRREC* pick(int b, int e, std::uint16_t* id) {
    qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(database, CDB_KEY_SET_SEQUENCE));
    bool taken = false;
    std::uint32_t taken_time = 0;
    std::uint16_t taken_id = 0;
    for (int n = e; n > b; --n) {
      ERRREC* err = read_set(set.get(), CDB_KEY_SET_SEQUENCE, static_cast<std::uint16_t>(n));
      if (not_found(&err)) {
        taken = true;
        taken_time = 0;
        taken_id = RM_SetIdFromIndex(this, n);
        continue;
      }
      if (err) return err;
      const std::uint32_t t = qv::get_le32(set->current->data + mset::kLastRotation);
      if (!taken || t <= taken_time) {
        taken = true;
        taken_time = t;
        taken_id = qv::get_le16(set->current->data + mset::kId);
      }
    }
    *id = taken_id;
    return nullptr;
  }

  // The next number of a level when the chosen one is the scheduled set.
  std::uint16_t skip(int n, int first, int last_number) {
    std::uint16_t id = RM_SetIdFromIndex(this, n);
    if (id == RM_ScheduledMediaSet(this)) {
      n = n >= last_number ? first : n + 1;
      id = RM_SetIdFromIndex(this, n);
    }
    return id;
  }

  static bool due(long d, bool before, bool after) {
    return d >= 2 || (d == 1 && (before || after)) || (d <= 0 && before && after);
  }

  // Each rule: whether it is due at t; when due and set is given, the set.
  ERRREC* yearly(const PTM* t, bool* is_due, std::uint16_t* set) {
    *is_due = false;
    if (Y() == 0) return nullptr;
    const int b = W() + M() + Q() + 7;
    PTM s;
    if (ERRREC* err = last(b, &s)) return err;
    const int p = point(this);
    const int d_day = qv::get_le16(rot_data(this) + rot::kYearlyDay);
    bool before;
    bool after;
    if (d_day <= 365) {
      before = s.yday + 1 < d_day || (s.yday + 1 == d_day && tod(&s) < p);
      after = t->yday + 1 > d_day || (t->yday + 1 == d_day && tod(t) >= p);
    } else {
      before = !last_day_of_year(&s) || tod(&s) < p;
      after = last_day_of_year(t) && tod(t) >= p;
    }
    *is_due = due(t->year - s.year, before, after);
    if (*is_due && set) return pick(b, b + Y(), set);
    return nullptr;
  }

  ERRREC* quarterly(const PTM* t, bool* is_due, std::uint16_t* set) {
    *is_due = false;
    if (Q() == 0) return nullptr;
    const int b = W() + M() + 7;
    PTM s;
    if (ERRREC* err = last(b, &s)) return err;
    const int p = point(this);
    const int qm = rot_data(this)[rot::kQuarterMonth];
    const int qd = rot_data(this)[rot::kQuarterDay];
    PTM x = *t;
    int month = -1;
    // A quarterly day comes back within a year if it ever does.
    for (int days = 0; days <= 366 && x.time >= s.time + 1; ++days, PTM_AddSeconds(&x, -86400)) {
      const bool in_quarter = ((x.mon - qm % 3) % 3 + 3) % 3 == 0;
      const bool on_day = qd != 0 ? x.mday == qd : last_day_of_month(&x);
      if (!in_quarter || !on_day) continue;
      const int to_t = PTM_CompareDate(&x, t);
      const int to_s = PTM_CompareDate(&x, &s);
      if ((to_s > 0 && to_t < 0) || (to_t == 0 && tod(t) >= p) || (to_s == 0 && tod(&s) < p)) {
        month = x.mon;
        break;
      }
    }
    *is_due = month >= 0;
    if (!*is_due || !set) return nullptr;
    if (Q() == 4) {
      const int first = W() + M() + 8;
      *set = skip(first + ((month - qm + 12) % 12 + 12) % 12 / 3, first, first + 3);
      return nullptr;
    }
    return pick(b, b + Q(), set);
  }

  ERRREC* monthly(const PTM* t, bool* is_due, std::uint16_t* set) {
    *is_due = false;
    if (M() == 0) return nullptr;
    const int b = W() + 7;
    PTM s;
    if (ERRREC* err = last(b, &s)) return err;
    const int p = point(this);
    const int md = rot_data(this)[rot::kMonthlyDay];
    bool before;
    bool after;
    if (md != 0) {
      before = s.mday < md || (s.mday == md && tod(&s) < p);
      after = t->mday > md || (t->mday == md && tod(t) >= p);
    } else {
      before = !last_day_of_month(&s) || tod(&s) < p;
      after = last_day_of_month(t) && tod(t) >= p;
    }
    *is_due = due((t->year - s.year) * 12L + t->mon - s.mon, before, after);
    if (!*is_due || !set) return nullptr;
    const int k = after ? t->mon : (t->mon + 11) % 12;
    const int first = W() + 8;
    if (M() == 12) {
      *set = skip(first + k, first, first + 11);
      return nullptr;
    }
    if (M() == 3 && Q() != 0) {
      const int qm = rot_data(this)[rot::kQuarterMonth];
      // A floor remainder: a quarterly month above k + 3 must not reach
      // below the level.
      *set = skip(first + ((k - qm) % 3 + 3) % 3, first, first + 2);
      return nullptr;
    }
    return pick(b, b + M(), set);
  }

  ERRREC* weekly(const PTM* t, bool* is_due, std::uint16_t* set) {
    *is_due = false;
    if (W() == 0) return nullptr;
    PTM s;
    if (ERRREC* err = last(7, &s)) return err;
    const int p = point(this);
    const int c = weekly_day();
    const long dd = calendar_days(&s, t);
    if (dd / 7 >= 2) {
      *is_due = true;
    } else if (dd / 7 == 1) {
      *is_due = !(s.wday == c && tod(&s) >= p && tod(t) < p);
    } else {
      const bool before = s.wday < c || (s.wday == c && tod(&s) < p);
      const bool after = t->wday > c || (t->wday == c && tod(t) >= p);
      *is_due = (t->wday < s.wday || (t->wday == s.wday && dd > 0)) ? (before || after)
                                                                    : (before && after);
    }
    if (!*is_due || !set) return nullptr;
    if (W() == 5) {
      int f = t->mday;
      const int wd = t->wday;
      const int h = wd + 6 - (f - 1) % 7;
      if ((wd == c && tod(t) < p) || (wd > c && c < h - 7) || (wd < c && c < h)) {
        PTM earlier = *t;
        PTM_AddSeconds(&earlier, -604800);
        f = earlier.mday;
      }
      *set = skip((f - 1) / 7 + 8, 8, 12);
      return nullptr;
    }
    return pick(7, 7 + W(), set);
  }

  ERRREC* daily(const PTM* t, bool* is_due, std::uint16_t* set) {
    PTM s;
    if (ERRREC* err = last(0, &s)) return err;
    const int p = point(this);
    const bool before = tod(&s) < p;
    const bool after = tod(t) >= p;
    *is_due = due(calendar_days(&s, t), before, after);
    if (!*is_due || !set) return nullptr;
    int k = t->wday;
    if (!after) k = (k + 6) % 7;
    *set = skip(k + 1, 1, 7);
    return nullptr;
  }

  using Rule = ERRREC* (Gfs::*)(const PTM*, bool*, std::uint16_t*);
  static constexpr Rule kRules[] = {&Gfs::yearly, &Gfs::quarterly, &Gfs::monthly, &Gfs::weekly,
                                    &Gfs::daily};

  bool IsRotationDay(const PTM* t) override {
    for (Rule rule : kRules) {
      bool is_due = false;
      ERRREC* err = (this->*rule)(t, &is_due, nullptr);
      report(err);
      if (!err && is_due) return true;
    }
    return false;
  }
  bool IsNearLineSet(std::uint16_t) override { return false; }
  bool RetiresMedia(std::uint16_t set) override {
    if (!RM_IsAutomaticOperation(operationCode)) return false;
    const int n = RM_IndexFromSetId(this, set);
    const std::uint8_t* r = rot_data(this);
    if (n > W() + M() + Q() + 7) return r[rot::kRetireYearly] && n <= top();
    if (n > W() + M() + 7) return r[rot::kRetireQuarterly];
    if (n > W() + 7) return r[rot::kRetireMonthly];
    if (n >= 8) return r[rot::kRetireWeekly];
    return false;
  }
  ERRREC* LabelSet(DBREC* set) override {
    if (fixedSetMode) {
      put_label(set, fixedSetName);
      return nullptr;
    }
    const int n = qv::get_le16(set->current->data + mset::kSequence);
    std::uint32_t id = 0;
    int number = -1;  // -1: the word alone
    if (n >= 1 && n <= 7) {
      id = 0x410000 + n;
    } else if (n >= 8 && n <= W() + 7) {
      id = 0x410008;
      number = n - 7;
    } else if (n > W() + 7 && n <= W() + M() + 7) {
      if (M() == 12) {
        id = 0x410002 + (n - W());
      } else {
        id = 0x410009;
        number = n - W() - 7;
      }
    } else if (n > W() + M() + 7 && n <= W() + M() + Q() + 7) {
      id = 0x410016;
      number = n - W() - M() - 7;
    } else if (n > W() + M() + Q() + 7 && n <= top()) {
      id = 0x410017;
      number = n - W() - M() - Q() - 7;
    } else {
      return nullptr;
    }
    std::string word;
    if (ERRREC* err = catalog_word(id, &word)) return err;
    char text[160];
    if (number < 0) {
      std::snprintf(text, sizeof text, "%s:%s", library_name(this).c_str(), word.c_str());
    } else {
      std::snprintf(text, sizeof text, "%s:%s%d", library_name(this).c_str(), word.c_str(), number);
    }
    put_label(set, text);
    return nullptr;
  }
  std::uint16_t NextSet() override {
    std::uint16_t result = RM_SetIdFromIndex(this, 1);
    PTM t = nextRotationTime;
    if (referenceTime.time > t.time) t = referenceTime;
    for (Rule rule : kRules) {
      bool is_due = false;
      std::uint16_t set = 0;
      ERRREC* err = (this->*rule)(&t, &is_due, &set);
      if (err) {
        report(err);
        if (!is_due) continue;
        break;
      }
      if (is_due) {
        if (set != 0) result = set;
        break;
      }
    }
    return result;
  }
  std::uint32_t RotatedState(std::uint32_t, int n) override {
    return n >= 1 && n <= kMaxSets ? 1u << (n - 1) : 0;
  }
  bool TakesRotationList(std::uint16_t set) override {
    const int n = RM_IndexFromSetId(this, set);
    return n < 1 || n > 7;
  }
};

constexpr Gfs::Rule Gfs::kRules[];

// Creates the missing set records from the library's last set id + 1 (or the
// set itself when it lies below) through e.
ERRREC* create_missing_sets(RMSCHED* s, std::uint16_t e) {
  // Id 0 names no set (a plan without sets asks for it): nothing is made,
  // and the caller's read of the set reports it missing.
  if (e == 0) return nullptr;
  const std::uint16_t last_id = qv::get_le16(lib_data(s) + lib::kLastSet);
  std::uint16_t from = static_cast<std::uint16_t>(last_id + 1);
  if (e < from) from = e;
  qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
  for (std::uint32_t id = from; id <= e; ++id) {
    ERRREC* err = read_set(set.get(), CDB_KEY_SET_ID, static_cast<std::uint16_t>(id));
    if (!not_found(&err)) {
      if (err) return err;
      continue;
    }
    std::memset(set->current->data, 0, set->current->capacity);
    qv::put_le16(set->current->data + mset::kId, static_cast<std::uint16_t>(id));
    qv::put_le16(set->current->data + mset::kSequence,
                 static_cast<std::uint16_t>(RM_IndexFromSetId(s, static_cast<std::uint16_t>(id))));
    if (ERRREC* err = s->LabelSet(set.get())) return err;
    if (ERRREC* err = DBMEDIA_SET_WriteNew(set.get())) return err;
    s->lastCreatedSet = static_cast<std::int16_t>(id);
  }
  return nullptr;
}

ERRREC* create_fixed_set(RMSCHED* s, std::uint16_t wanted) {
  std::uint16_t id = wanted;
  if (id == 0) {
    std::uint32_t highest = 0;
    qv::RecordPtr<DBMEDIA_SET> scan(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
    ERRREC* err = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
    while (!err) {
      const std::uint16_t v = qv::get_le16(scan->current->data + mset::kId);
      if (v >= 0x8000 && v > highest) highest = v;
      err = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
    }
    if (!not_found(&err)) return err;
    id = highest == 0 ? 0x8000 : static_cast<std::uint16_t>(highest + 1);
  }
  qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
  std::memset(set->current->data, 0, set->current->capacity);
  qv::put_le16(set->current->data + mset::kId, id);
  put_label(set.get(), s->fixedSetName);
  if (ERRREC* err = DBMEDIA_SET_WriteNew(set.get())) return err;
  s->lastCreatedSet = static_cast<std::int16_t>(id);
  return nullptr;
}

}  // namespace

bool RM_IsAutomaticOperation(std::uint16_t code) {
  return code == 101 || code == 103 || code == 105 || code == RM_OP_ROTATION;
}

RMSCHED::~RMSCHED() { RMSCHED::Destroy(); }

void RMSCHED::Destroy() {
  if (library) DBREC_Free(library);
  if (rotation) DBREC_Free(rotation);
  library = nullptr;
  rotation = nullptr;
}

bool RMSCHED::IsOffSiteSet(std::uint16_t set) {
  const int n = RM_IndexFromSetId(this, set);
  return n == 0 || n > rot_data(this)[rot::kOnSite];
}

std::uint16_t RMSCHED::OperationFor(std::uint16_t set) {
  if (!RM_IsAutomaticOperation(operationCode)) return operationCode;
  const bool pending = RM_IsPendingSet(this, set);
  const bool rotated = lib_data(this)[lib::kAutoRotated] != 0;
  const bool rotation_case = ((pending && rotated) || (operationCode == RM_OP_ROTATION &&
                                                       set != RM_ScheduledMediaSet(this))) &&
                             TakesRotationList(set);
  if (rotation_case) {
    std::uint16_t code = DBROTATION_ListOperation(DBROTATION_DayList(rotation, rot::kRotationList));
    if (pending && rotated) code = RM_ResolveRotationOperation(this, code);
    return code;
  }
  return DBROTATION_ListOperation(DBROTATION_DayList(rotation, referenceTime.wday));
}

ERRREC* RMSCHED::BeginOperation(const JOBID* job, std::uint16_t set) {
  if (ERRREC* err = CDB_Lock(database)) return err;
  Unlock unlock{database};
  if (operationBegun) return nullptr;
  if (ERRREC* err = reread_library(this)) return err;
  operationBegun = 1;
  pendingSet = RM_IsPendingSet(this, set);
  newRotation = operationCode == RM_OP_ROTATION && set != RM_ScheduledMediaSet(this);
  nearLine = IsNearLineSet(set);
  begunOperation = static_cast<std::int16_t>(OperationFor(set));
  std::uint8_t* l = lib_data(this);
  const std::uint16_t last_id = qv::get_le16(l + lib::kLastSet);

  qv::RecordPtr<DBMEDIA_SET> record(DBMEDIA_SET_New(database, CDB_KEY_SET_ID));
  ERRREC* err = read_set(record.get(), CDB_KEY_SET_ID, set);
  if (not_found(&err)) {
    if (fixedSetMode) {
      err = create_fixed_set(this, set);
    } else {
      err = create_missing_sets(this, set);
      if (!err && set > last_id) {
        l[lib::kActiveSets] = static_cast<std::uint8_t>(l[lib::kActiveSets] + (set - last_id));
        qv::put_le16(l + lib::kLastSet, set);
      }
    }
    if (!err) {
      err = read_set(record.get(), CDB_KEY_SET_ID,
                     fixedSetMode && set == 0 ? static_cast<std::uint16_t>(lastCreatedSet) : set);
    }
  }
  if (err) return err;

  std::uint8_t* r = record->current->data;
  const std::uint32_t now = referenceTime.time;
  if (RM_IsAutomaticOperation(operationCode)) {
    qv::put_le32(l + lib::kAutoJob, job ? job->number : 0);
    qv::put_le32(l + lib::kAutoJob + 4, job ? job->created : 0);
    l[lib::kAutoCompleted] = 0;
    if (!newRotation) {
      l[lib::kAutoRotated] = pendingSet && l[lib::kAutoRotated] ? 1 : 0;
      qv::put_le32(r + mset::kLastAutomatic, now);
    } else {
      qv::put_le32(r + mset::kLastRotation, now);
      qv::put_le32(r + mset::kLastAutomatic, now);
      qv::put_le32(l + lib::kRotationState, RotatedState(qv::get_le32(l + lib::kRotationState),
                                                         RM_IndexFromSetId(this, set)));
      qv::put_le16(l + lib::kCurrentSet, set);
      qv::put_le32(l + lib::kLastRotation, now);
      l[lib::kAutoRotated] = 1;
    }
  }
  ERRREC* chain = DBREC_Write(record.get());
  EH_Append(&chain, DBREC_Write(library));
  return chain;
}

ERRREC* RM_Load(DATABASE* db, RMSCHED** schedule) {
  qv::RecordPtr<DBMEDIA_LIB> library(DBMEDIA_LIB_New(db, CDB_KEY_LIBRARY));
  DBMEDIA_LIB_AddActiveFilter(library.get());
  if (ERRREC* err = DBREC_Search(library.get(), DBKEY_First, DBKEY_Next)) return err;
  qv::RecordPtr<DBROTATION> rotation(DBROTATION_New(db, CDB_KEY_LIBRARY));
  if (ERRREC* err = DBREC_Search(rotation.get(), DBKEY_First, DBKEY_Next)) return err;
  RMSCHED* made = nullptr;
  switch (library->current->data[lib::kRotationType]) {
    case RM_TOWER_OF_HANOI:
      if ((rotation->current->data[rot::kDays] & rot::kAllDays) == 0) {
        return EH_New(RM_ERR_NO_ROTATION_DAY, nullptr, "%s",
                      qv::record_text(rotation->current->data, rot::kName, 17).c_str());
      }
      made = new TowerOfHanoi;
      break;
    case RM_GFS:
      made = new Gfs;
      break;
    default:
      return nullptr;
  }
  made->database = db;
  made->library = library.release();
  made->rotation = rotation.release();
  PTM_Init(&made->lastRotationTime);
  PTM_Init(&made->nextRotationTime);
  PTM_Init(&made->referenceTime);
  *schedule = made;
  return nullptr;
}

void RM_Delete(RMSCHED* schedule) {
  if (!schedule) return;
  schedule->Destroy();
  delete schedule;
}

ERRREC* RM_NextRotationTime(RMSCHED* s, PTM* t) {
  const int p = point(s);
  if (tod(t) >= p) add_day(t);
  const std::uint8_t* r = rot_data(s);
  PTM_AddSeconds(t, (r[rot::kHour] - t->hour) * 3600LL);
  PTM_AddSeconds(t, (r[rot::kMinute] - t->min) * 60LL);
  PTM_AddSeconds(t, -t->sec);
  int days = 0;
  while (!s->IsRotationDay(t)) {
    if (++days > kSearchDays) {
      return EH_New(RM_ERR_ENDLESS_SEARCH, nullptr, "%s", library_name(s).c_str());
    }
    add_day(t);
  }
  std::tm tm = PTM_ToTm(t);
  tm.tm_hour = r[rot::kHour];
  tm.tm_min = r[rot::kMinute];
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  PTM_SetTm(t, &tm);
  return nullptr;
}

ERRREC* RM_Start(RMSCHED* s, const PTM* reference, std::uint16_t operation,
                 std::uint32_t force_next, std::uint32_t fixed_set_mode,
                 const char* fixed_set_name) {
  s->nextSet = 0;
  s->operationBegun = 0;
  s->rotationsDue = 0;
  s->operationCode = operation;
  s->forceNext = force_next;
  s->fixedSetMode = fixed_set_mode;
  std::memset(s->fixedSetName, 0, sizeof s->fixedSetName);
  if (fixed_set_name) std::strncpy(s->fixedSetName, fixed_set_name, RM_FIXED_NAME_SIZE - 1);
  s->referenceTime = *reference;
  const std::uint32_t last = qv::get_le32(lib_data(s) + lib::kLastRotation);
  s->lastRotationTime = at(last);
  if (last != 0) {
    PTM t = s->lastRotationTime;
    ERRREC* err = RM_NextRotationTime(s, &t);
    s->nextRotationTime = t;
    if (reference->time < last) {
      report(EH_New(RM_ERR_BEFORE_LAST, nullptr, "%s%s", time_text(&s->lastRotationTime).c_str(),
                    time_text(reference).c_str()));
    } else {
      while (!err && reference->time >= t.time && s->rotationsDue < INT16_MAX) {
        ++s->rotationsDue;
        err = RM_NextRotationTime(s, &t);
      }
    }
    report(err);
  } else {
    s->nextRotationTime = *reference;
    s->rotationsDue = 1;
  }
  s->nextSet = s->NextSet();
  return nullptr;
}

std::uint16_t RM_SetIdFromIndex(RMSCHED* s, int number) {
  if (number < 1 || number > kMaxSets) return 0;
  return static_cast<std::uint16_t>(qv::get_le16(lib_data(s) + lib::kFirstSet) + number);
}

int RM_IndexFromSetId(RMSCHED* s, std::uint16_t id) {
  const auto d = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(id - qv::get_le16(lib_data(s) + lib::kFirstSet)));
  return d < 0 || d > kMaxSets ? 0 : d;
}

int RM_LowestSetBit(std::uint32_t value) {
  for (int bit = 0; bit <= 30; ++bit) {
    if (value & (1u << bit)) return bit + 1;
  }
  return 0;
}

std::uint16_t RM_ScheduledMediaSet(RMSCHED* s) {
  return RM_SetIdFromIndex(s, RM_LowestSetBit(qv::get_le32(lib_data(s) + lib::kRotationState)));
}

bool RM_IsPendingSet(RMSCHED* s, std::uint16_t set) {
  return s->operationCode == RM_OP_ROTATION && lib_data(s)[lib::kAutoCompleted] == 0 &&
         set == qv::get_le16(lib_data(s) + lib::kCurrentSet);
}

std::uint16_t RM_FindFixedSet(RMSCHED* s) {
  qv::RecordPtr<DBMEDIA_SET> scan(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
  ERRREC* err = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint8_t* r = scan->current->data;
    if (qv::record_text(r, mset::kLabel, mset::kLabelSize) == s->fixedSetName) {
      return qv::get_le16(r + mset::kId);
    }
    err = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(err);
  return 0;
}

std::uint16_t RM_CurrentMediaSet(RMSCHED* s) {
  if (s->fixedSetMode) return RM_FindFixedSet(s);
  std::uint16_t result = RM_ScheduledMediaSet(s);
  if (!RM_IsPendingSet(s, result) && RM_IsAutomaticOperation(s->operationCode) &&
      (s->rotationsDue != 0 || s->forceNext != 0)) {
    result = s->nextSet;
  }
  return result == 0 ? RM_SetIdFromIndex(s, 1) : result;
}

std::uint16_t RM_ResolveRotationOperation(RMSCHED* s, std::uint16_t code) {
  qv::RecordPtr<DBVOLUME> scan(DBVOLUME_New(s->database, CDB_KEY_VOLUME_SEQUENCE));
  ERRREC* err = DBREC_Search(scan.get(), DBKEY_First, DBKEY_Next);
  bool stays = false;
  while (!err) {
    const std::uint8_t* v = scan->current->data;
    const std::uint16_t op = qv::get_le16(v + dbvolume::kCurrentAutoOp);
    if (v[dbvolume::kIsActive] && ((v[dbvolume::kFlags] & dbvolume::kAnyMaintenance) || op != 0)) {
      if (op == code) {
        stays = true;
        break;
      }
      if (op == 0x110D && v[dbvolume::kIsVolume]) stays = true;
    }
    err = DBREC_Search(scan.get(), DBKEY_Next, DBKEY_Next);
  }
  EH_Delete(err);
  return stays ? code : RM_OP_FULL_BACKUP;
}

ERRREC* RM_RecordAutoResult(RMSCHED* s, int completed) {
  if (!s->operationBegun || !RM_IsAutomaticOperation(s->operationCode)) return nullptr;
  if (ERRREC* err = CDB_Lock(s->database)) return err;
  Unlock unlock{s->database};
  if (ERRREC* err = reread_library(s)) return err;
  std::uint8_t* l = lib_data(s);
  const std::uint16_t current = qv::get_le16(l + lib::kCurrentSet);
  if (completed && s->RetiresMedia(current)) {
    qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
    if (ERRREC* err = read_set(set.get(), CDB_KEY_SET_ID, current)) return err;
    const std::string label = qv::record_text(set->current->data, mset::kLabel, mset::kLabelSize);
    qv::RecordPtr<DBMEDIA> media(DBMEDIA_New(s->database, CDB_KEY_MEDIA_ID));
    DBMEDIA_AddMediaSetFilter(media.get(), current);
    DBMEDIA_AddNotRetiredFilter(media.get());
    ERRREC* err = DBREC_ForEach(media.get(), DBREC_FROM_FIRST, DBMEDIA_Retire, 0);
    if (err) {
      EH_Append(&err, EH_New(RM_MSG_RETIRE_FAILED, nullptr, "%s", label.c_str()));
    } else {
      err = EH_New(RM_MSG_RETIRED, nullptr, "%s", label.c_str());
    }
    report(err);
  }
  l[lib::kAutoCompleted] = completed ? 1 : 0;
  return DBREC_Write(s->library);
}

ERRREC* RM_MediaLabel(RMSCHED* s, DBREC* medium) {
  std::uint8_t* m = medium->current->data;
  const std::uint16_t set_id = qv::get_le16(m + dbmedia::kSetId);
  qv::RecordPtr<DBMEDIA_SET> set(DBMEDIA_SET_New(s->database, CDB_KEY_SET_ID));
  ERRREC* err = read_set(set.get(), CDB_KEY_SET_ID, set_id);
  if (not_found(&err)) {
    std::memset(set->current->data, 0, set->current->capacity);
    qv::put_le16(set->current->data + mset::kId, set_id);
    qv::put_le16(set->current->data + mset::kSequence,
                 static_cast<std::uint16_t>(RM_IndexFromSetId(s, set_id)));
    err = s->LabelSet(set.get());
  }
  if (err) return err;
  const std::string label = qv::record_text(set->current->data, mset::kLabel, mset::kLabelSize);
  char text[64];
  std::snprintf(text, sizeof text, "%s:%d", label.c_str(),
                static_cast<std::int16_t>(qv::get_le16(set->current->data + mset::kEverInSet)) + 1);
  qv::put_record_text(m, dbmedia::kLabel, dbmedia::kLabelSize, text);
  return nullptr;
}

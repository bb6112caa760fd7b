/*
 * Builds a ranked list of the media that could serve a wanted media set. MUM_PLANNING::Scan reads
 * the stored media of that set, adds any checkpoint space that can be reclaimed, has
 * MUM_ClassifyCandidate express the objections to each medium as flag bits, and inserts it in
 * ascending order of flags. One entry for a blank medium is added at the end of the scan. The
 * schedule and the wanted set must be in place before the scan; MUM_GetCandidate then reads the
 * result by index.
 */
#include "consoledata/media_candidates.h"

#include <cstring>
#include <string>

#include "consoledata/console_records.h"
#include "consoledata/rotation_engine.h"
#include "consoledata/rotation_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"

namespace {

namespace m = dbmedia;

// The two lists share no code. They are matched against the operation planned for a candidate, and
// the second one also against the last operation recorded on a medium.
constexpr std::uint16_t kArchiveGroup[] = {0x1102, 0x1103, 0x110C, 10, 9,
                                           8,      0x1104, 0x1105, 14, 12};
constexpr std::uint16_t kBackupGroup[] = {0x1106, 0x1107, 0x1108, 0x1109, 0x110B,
                                          0x110A, 7,      5,      6,      4};

template <std::size_t N>
bool in_group(const std::uint16_t (&group)[N], std::uint16_t code) {
  for (std::uint16_t c : group) {
    if (c == code) return true;
  }
  return false;
}

double f64(const std::uint8_t* r, std::size_t at) { return qv::get_le_double(r + at); }

bool tag_is(const char* tag, const char* wanted) { return std::strncmp(tag, wanted, 7) == 0; }

int compare_flags(const void* a, const void* b) {
  const auto* x = static_cast<const MOUNTREQ*>(a);
  const auto* y = static_cast<const MOUNTREQ*>(b);
  return (x->flags > y->flags) - (x->flags < y->flags);
}

int compare_full(const void* a, const void* b) {
  if (const int c = compare_flags(a, b)) return c;
  const auto* x = static_cast<const MOUNTREQ*>(a);
  const auto* y = static_cast<const MOUNTREQ*>(b);
  if (x->mediaId != y->mediaId) return x->mediaId < y->mediaId ? -1 : 1;
  return std::strcmp(x->labelName, y->labelName);
}

std::uint16_t operation_for(MUM_PLANNING* manager, std::uint16_t set) {
  return manager->fixedOperation != 0 ? manager->fixedOperation
                                      : manager->schedule->OperationFor(set);
}

void insert(MUM_PLANNING* manager, MOUNTREQ* candidate) {
  candidate->owner = manager;
  candidate->operation = operation_for(manager, candidate->setId);
  candidate->blank = 0;
  // The first candidate below the limit sets the minimum space and switches the order: until then
  // flags alone decide, from here on equal flags are ordered by media identifier and then by label
  // name.
  if (candidate->flags < MUM_USABLE_LIMIT) {
    manager->minimumSpace = MUM_MINIMUM_SPACE;
    CL_SetCompare(manager->candidates, compare_full);
  }
  EH_Delete(CL_InsertSorted(manager->candidates, candidate));
}

// A backup medium whose checkpoint data could be removed.
bool removable_backup(DBREC* medium) {
  const std::uint8_t* r = medium->current->data;
  return static_cast<std::int32_t>(qv::get_le32(r + m::kOverwriteType)) != 4 &&
         DBMEDIA_AllowsMixedUsage(medium) &&
         in_group(kBackupGroup, qv::get_le16(r + m::kLastOperation)) && f64(r, m::kCkptSpace) != 0;
}

// The rotation day of a time: its date, or the day before when it lies
// before the rotation point.
bool other_rotation_day(std::uint32_t cleaned, const PTM* reference, int hour, int minute) {
  // A full day apart is always another rotation day. The first comparison keeps the unsigned
  // difference from wrapping when the cleaning time is later than the reference.
  if (reference->time >= cleaned && reference->time - cleaned >= 86400) return true;
  PTM t{};
  PTM_Init(&t);
  PTM_SetTime(&t, cleaned);
  const int p = hour * 60 + minute;
  const bool t_before = t.hour * 60 + t.min < p;
  const bool r_before = reference->hour * 60 + reference->min < p;
  // The cleaning time is shifted so that plain dates can be compared. With the point at 06:00, a
  // cleaning on Tuesday 05:00 counts as Monday for a reference of Tuesday 07:00, so the days
  // differ; one on Monday 23:00 counts as Tuesday for a reference of Tuesday 05:00, so they match.
  if (t_before && !r_before) PTM_AddSeconds(&t, -86400);
  if (!t_before && r_before) PTM_AddSeconds(&t, 86400);
  return PTM_CompareDate(&t, reference) != 0;
}

}  // namespace

void MOUNTREQ_Clear(MOUNTREQ* entry) { std::memset(entry, 0, sizeof *entry); }

MUM::~MUM() { MUM::Destroy(); }

// Each pointer is cleared once freed, so a repeated call does nothing more; MUM_DeletePlanning
// relies on this, as the destructor calls it again.
void MUM::Destroy() {
  if (candidates) CL_Delete(candidates);
  if (devices) CL_Delete(devices);
  candidates = nullptr;
  devices = nullptr;
  if (current) {
    MOUNTREQ_Clear(current);
    delete current;
    current = nullptr;
  }
  for (DBREC*& r : records) {
    if (r) DBREC_Free(r);
    r = nullptr;
  }
}

void MUM_InitBase(MUM* manager, void* device_source, void* progress) {
  manager->Destroy();
  manager->deviceSource = device_source;
  manager->progress = progress;
  manager->fixedOperation = 0;
  manager->devices = CL_New(255, 3, 48);
  manager->candidates = CL_New(0xFFFF, 2, sizeof(MOUNTREQ));
  CL_SetCompare(manager->candidates, compare_flags);
  manager->minimumSpace = 0;
  manager->currentIndex = -1;
  for (std::int32_t& s : manager->switches) s = 1;
  manager->errorCodes[0] = 0x4B0025;
  manager->errorCodes[1] = 0x4B000E;
  manager->flagWord = 0x7;
  for (std::uint32_t& w : manager->words) w = 0;
}

void MUM_InitPlanning(MUM_PLANNING* manager, RMSCHED* schedule) {
  MUM_InitBase(manager, nullptr, nullptr);
  manager->wantedSet = 0;
  manager->alternativeSet = 0;
  manager->reclaimXp = 0;
  // Borrowed: Destroy forgets the schedule without freeing it, so it must outlive the manager's
  // use of it.
  manager->schedule = schedule;
}

MUM_PLANNING* MUM_NewPlanning(RMSCHED* schedule) {
  auto* manager = new MUM_PLANNING;
  MUM_InitPlanning(manager, schedule);
  return manager;
}

void MUM_DeletePlanning(MUM_PLANNING* manager) {
  if (!manager) return;
  manager->Destroy();
  delete manager;
}

void MUM_PLANNING::Destroy() {
  MUM::Destroy();
  schedule = nullptr;
}

bool MUM_CanReclaimCheckpoint(MUM_PLANNING* manager, DBREC* medium) {
  const std::uint8_t* r = medium->current->data;
  const bool write_once = qv::get_le32(r + m::kOverwriteType) == 1;
  const bool needs_cleaning = r[m::kNeedsCkptClean] != 0;
  const char* tag = reinterpret_cast<const char*>(r + m::kPrefix);
  // For this tag the space, last operation and age are not looked at; a write-once medium is still
  // refused.
  if (tag_is(tag, "{SIDXP}") && (manager->reclaimXp || needs_cleaning)) return !write_once;
  if (f64(r, m::kCkptSpace) <= 0) return false;
  RMSCHED* s = manager->schedule;
  if (!needs_cleaning && !(s->operationCode == RM_OP_ROTATION &&
                           qv::get_le16(r + m::kSetId) != RM_ScheduledMediaSet(s))) {
    return false;
  }
  if (!in_group(kBackupGroup, qv::get_le16(r + m::kLastOperation))) return false;
  const std::uint64_t kept = qv::get_le32(s->rotation->current->data + dbrotation::kDaysKept);
  // The sum is formed in 64 bits so that a long retention cannot wrap. A medium whose time runs
  // out exactly at the reference time is still kept.
  if (kept + qv::get_le32(r + m::kUpdateTime) >= s->referenceTime.time) return false;
  return !write_once;
}

std::uint32_t MUM_ClassifyCandidate(MUM_PLANNING* manager, const MOUNTREQ* candidate,
                                    DBREC* medium) {
  RMSCHED* s = manager->schedule;
  const std::uint8_t* r = medium->current->data;
  // The flags are compared as one number, so a higher bit outweighs all lower ones together: 0x40
  // with 0x10 makes 0x50 and still ranks ahead of 0x80.
  std::uint32_t flags = tag_is(candidate->labelTag, "{SIDBL}") ? 0x1 : 0;
  const bool retired = r[m::kRetired] != 0;
  const std::uint16_t set = candidate->setId;
  if (s->operationCode == RM_OP_ROTATION) {
    if (set != manager->wantedSet) {
      if (set == RM_ScheduledMediaSet(s)) {
        flags |= 0x40;
      } else if (set == manager->alternativeSet) {
        flags |= 0x80;
      } else {
        flags |= 0x100;
      }
    }
    if (retired) flags |= 0x400000;
  } else {
    if (set != RM_CurrentMediaSet(s)) flags |= 0x200;
    if (retired) flags |= 0x400;
  }
  if (r[m::kSuspect]) flags |= 0x200000;
  for (const char* special : {"{_TPA_}", "{_DUP_}", "{XPORT}", "{BLANK}"}) {
    if (tag_is(candidate->labelTag, special)) flags |= 0x40000000;
  }
  // Without a loaded record there are no space figures or times to judge, so the tests below are
  // left out.
  if (!medium->current->loaded) return flags;

  if (candidate->usableSpace < MUM_MINIMUM_SPACE) {
    // The higher bit is for a medium that has a known total but nothing usable. Total 100 with
    // usable 0 gives 0x800000; a total of 0, or a small usable remainder, gives 0x10.
    flags |= (candidate->usableSpace != 0 || f64(r, m::kTotalSpace) == 0) ? 0x10 : 0x800000;
  }
  const bool mixed = DBMEDIA_AllowsMixedUsage(medium) != 0;
  if (in_group(kArchiveGroup, candidate->operation)) {
    // Checkpoint data that cannot be reclaimed counts against an archive. Because removable_backup
    // requires mixed usage, 0x20 arises for mixed media alone, and an unmixed medium that also
    // holds save data gets neither bit.
    if (f64(r, m::kCkptSpace) != 0 && !MUM_CanReclaimCheckpoint(manager, medium)) {
      if (!mixed && f64(r, m::kSaveSpace) == 0) {
        flags |= 0x100000;
      } else if (removable_backup(medium)) {
        flags |= 0x20;
      }
    }
  } else if (in_group(kBackupGroup, candidate->operation)) {
    if (!mixed && f64(r, m::kSaveSpace) != 0) flags |= 0x80000;
  }
  const std::uint8_t* plan = s->rotation->current->data;
  // In a rotation this applies to the scheduled set alone. A medium already marked for cleaning is
  // left out.
  if (plan[dbrotation::kChangeDaily] &&
      (s->operationCode != RM_OP_ROTATION || set == RM_ScheduledMediaSet(s)) &&
      !r[m::kNeedsCkptClean] &&
      other_rotation_day(qv::get_le32(r + m::kCleanTime), &s->referenceTime,
                         plan[dbrotation::kHour], plan[dbrotation::kMinute])) {
    flags |= 0x8;
  }
  return flags;
}

void MUM_PLANNING::Scan() {
  qv::RecordPtr<DBMEDIA> medium(DBMEDIA_New(schedule->database, CDB_KEY_MEDIA_ID));
  DBMEDIA_AddMediaSetFilter(medium.get(), wantedSet);
  ERRREC* err = DBREC_Search(medium.get(), DBKEY_First, DBKEY_Next);
  while (!err) {
    const std::uint8_t* r = medium->current->data;
    MOUNTREQ c;
    MOUNTREQ_Clear(&c);
    c.owner = this;
    std::memcpy(c.labelTag, r + m::kPrefix, 7);
    qv::put_record_text(reinterpret_cast<std::uint8_t*>(c.labelName), 0, sizeof c.labelName,
                        qv::record_text(r, m::kLabel, m::kLabelSize).c_str());
    c.mediaType = qv::get_le16(r + m::kMediaType);
    c.mediaId = qv::get_le16(r + m::kId);
    c.setId = qv::get_le16(r + m::kSetId);
    c.updateTime = qv::get_le32(r + m::kUpdateTime);
    c.usableSpace = f64(r, m::kFreeSpace);
    // Reclaimable space is added before classification, so free space 100 with checkpoint space 50
    // is measured against the minimum as 150.
    if (MUM_CanReclaimCheckpoint(this, medium.get())) c.usableSpace += f64(r, m::kCkptSpace);
    c.operation = operation_for(this, c.setId);
    c.flags = MUM_ClassifyCandidate(this, &c, medium.get());
    insert(this, &c);
    err = DBREC_Search(medium.get(), DBKEY_Next, DBKEY_Next);
  }
  // Errors of the scan end it; the candidates found so far stay.
  EH_Delete(err);

  MOUNTREQ blank;
  MOUNTREQ_Clear(&blank);
  blank.owner = this;
  // The image still holds the last medium read; without clearing it, the blank entry would be
  // labelled and classified from that medium's data.
  std::memset(medium->current->data, 0, medium->current->capacity);
  DBBUF_Release(medium->current);
  DBBUF_Release(medium->stored);
  std::memcpy(blank.labelTag, "{SIDBL}", 7);
  blank.setId = wantedSet;
  qv::put_le16(medium->current->data + m::kSetId, wantedSet);
  // A label that cannot be made leaves the name empty; the blank entry is offered all the same.
  if (ERRREC* label = RM_MediaLabel(schedule, medium.get())) {
    EH_Delete(label);
  } else {
    qv::put_record_text(reinterpret_cast<std::uint8_t*>(blank.labelName), 0, sizeof blank.labelName,
                        qv::record_text(medium->current->data, m::kLabel, m::kLabelSize).c_str());
  }
  blank.operation = schedule->OperationFor(wantedSet);
  blank.blank = 1;
  blank.flags = MUM_ClassifyCandidate(this, &blank, medium.get());
  // Inserted directly because insert would reset the blank mark; the minimum space and the sort
  // order also stay as the stored media left them.
  EH_Delete(CL_InsertSorted(candidates, &blank));
}

bool MUM_GetCandidate(MUM* manager, std::uint32_t index, MOUNTREQ* out) {
  if (!manager->candidates || index >= manager->candidates->count) return false;
  return EH_Consume(CL_Get(manager->candidates, index, out)) == 0;
}

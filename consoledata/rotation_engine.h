// The media rotation engine: for the installation's current media library it
// tells when the next rotation falls and how many rotation times have passed
// since the last one, which media set an automatic operation must use, which
// operation an automatic run performs on a day and set, what sets and media
// are called and which sets stay on site; and it records the start and the
// outcome of an automatic operation in the System Control Database.
//
// Two schemes, by the rotation type of DBMEDIA_LIB: 1 Tower of Hanoi (sets
// 1 .. planned media sets, run 1 2 1 3 1 2 1 4 ..., labelled A, B, ...) and
// 2 grandfather-father-son (GFS). GFS set numbers with W, M, Q, Y weeks,
// months, quarters and years of DBROTATION:
//
// | numbers | level | lower bound B |
// |---|---|---|
// | 1-7 | daily (weekday + 1, 1 Sunday) | 0 |
// | 8 .. W+7 | weekly | 7 |
// | W+8 .. W+M+7 | monthly (M = 12: January .. December) | W+7 |
// | W+M+8 .. W+M+Q+7 | quarterly | W+M+7 |
// | W+M+Q+8 .. W+M+Q+Y+7 | yearly | W+M+Q+7 |
//
// Set id = first media set id of the library + set number (1..32); fixed
// sets take ids from 0x8000 upward and have number 0.
//
// The rotation state word of DBMEDIA_LIB: Tower of Hanoi keeps a counter in
// it (bit n-1 for set n); GFS only the bit of the set rotated last. The
// scheduled set is the set of the lowest set bit.
//
// Times are local (the process's TZ). To add a day is to add 86400 s with
// PTM_AddSeconds, which keeps the wall-clock hour across daylight-saving
// changes. The rotation point is P = rotation hour and minute; a time at or
// after P belongs to that day's rotation.
//
// Choices of this implementation:
// - A rotation time is placed on its date from the broken-down date with its
//   four-digit year (never through a two-digit year text, which would turn
//   2080 into 1980).
// - The GFS daily and weekly rules count calendar days between the last
//   rotation and the time asked about, not 24-hour units, so a rotation
//   point that passed on a calendar day in between is never missed.
// - No rule runs for ever: a Tower of Hanoi plan whose rotation days mask
//   has no day is refused by RM_Load (RM-64), and the search for the next
//   rotation time stops after eight days (RM-65).
//
// Calling order: RM_Load, RM_Start (again whenever the reference time moves),
// queries and NextSet, at most one BeginOperation and one
// RM_RecordAutoResult per start, RM_Delete. BeginOperation and
// RM_RecordAutoResult hold the database lock for their update and re-read
// the library record first, so a schedule can run on the live database
// beside the job programs.
//
// Threads: one thread (the console's main thread).
#pragma once

#include <cstdint>

#include "foundation/time_record.h"

struct DATABASE;
struct DBMEDIA_LIB;
struct DBREC;
struct DBROTATION;
struct ERRREC;
struct JOBID;

// Codes of module RM (65).
constexpr std::uint32_t RM_ERR_BEFORE_LAST = 0x410001;      // "%s%s" last rotation, reference
constexpr std::uint32_t RM_ERR_NO_ROTATION_DAY = 0x410040;  // our own: "%s" library name
constexpr std::uint32_t RM_ERR_ENDLESS_SEARCH = 0x410041;   // our own: "%s" library name
constexpr std::uint32_t RM_ERR_NO_WORD = 0x410042;          // our own: "%lu" catalog id
constexpr std::uint32_t RM_MSG_RETIRE_FAILED = 0x21000B;    // "%s" set label
constexpr std::uint32_t RM_MSG_RETIRED = 0x21000C;          // "%s" set label

constexpr std::uint8_t RM_TOWER_OF_HANOI = 1;
constexpr std::uint8_t RM_GFS = 2;
constexpr std::uint16_t RM_OP_ROTATION = 0x1101;
constexpr std::uint16_t RM_OP_ARCHIVE = 0x1102;
constexpr std::uint16_t RM_OP_MIGRATION = 0x1104;
constexpr std::uint16_t RM_OP_FULL_BACKUP = 0x1106;
constexpr std::size_t RM_FIXED_NAME_SIZE = 34;

bool RM_IsAutomaticOperation(std::uint16_t code);

// One schedule (not persistent). The virtual functions are the nine slots of
// the scheme's operation table, in order.
struct RMSCHED {
  RMSCHED() = default;
  RMSCHED(const RMSCHED&) = delete;
  RMSCHED& operator=(const RMSCHED&) = delete;
  virtual ~RMSCHED();

  virtual void Destroy();                                                             // 0
  [[nodiscard]] virtual ERRREC* BeginOperation(const JOBID* job, std::uint16_t set);  // 1
  virtual bool IsRotationDay(const PTM* t) = 0;                                       // 2
  virtual bool IsNearLineSet(std::uint16_t set) = 0;                                  // 3
  virtual bool RetiresMedia(std::uint16_t set) = 0;                                   // 4
  virtual bool IsOffSiteSet(std::uint16_t set);                                       // 5
  [[nodiscard]] virtual ERRREC* LabelSet(DBREC* set) = 0;                             // 6
  virtual std::uint16_t NextSet() = 0;                                                // 7
  virtual std::uint16_t OperationFor(std::uint16_t set);                              // 8

  // The state update of a rotation onto set number n.
  virtual std::uint32_t RotatedState(std::uint32_t state, int n) = 0;
  // Whether a set takes the rotation list in OperationFor.
  virtual bool TakesRotationList(std::uint16_t) { return true; }

  DATABASE* database = nullptr;    // not owned
  DBMEDIA_LIB* library = nullptr;  // owned
  DBROTATION* rotation = nullptr;  // owned
  PTM lastRotationTime{};
  std::uint16_t nextSet = 0;
  PTM nextRotationTime{};
  std::int16_t rotationsDue = 0;
  std::int32_t operationBegun = 0;
  std::uint32_t pendingSet = 0;
  std::int32_t newRotation = 0;
  std::uint32_t nearLine = 0;
  std::int16_t begunOperation = 0;
  std::uint16_t operationCode = 0;
  PTM referenceTime{};
  std::uint32_t fixedSetMode = 0;
  std::uint32_t forceNext = 0;
  char fixedSetName[RM_FIXED_NAME_SIZE] = {};
  std::int16_t lastCreatedSet = 0;
};

// Reads the active library and the first rotation plan and makes the
// schedule of the library's scheme; another rotation type makes none (and
// *schedule stays untouched) without error.
[[nodiscard]] ERRREC* RM_Load(DATABASE* db, RMSCHED** schedule);
void RM_Delete(RMSCHED* schedule);
[[nodiscard]] ERRREC* RM_Start(RMSCHED* schedule, const PTM* reference, std::uint16_t operation,
                               std::uint32_t force_next, std::uint32_t fixed_set_mode,
                               const char* fixed_set_name);
[[nodiscard]] ERRREC* RM_NextRotationTime(RMSCHED* schedule, PTM* t);
std::uint16_t RM_CurrentMediaSet(RMSCHED* schedule);
std::uint16_t RM_ScheduledMediaSet(RMSCHED* schedule);
bool RM_IsPendingSet(RMSCHED* schedule, std::uint16_t set);
[[nodiscard]] ERRREC* RM_RecordAutoResult(RMSCHED* schedule, int completed);
[[nodiscard]] ERRREC* RM_MediaLabel(RMSCHED* schedule, DBREC* medium);
std::uint16_t RM_SetIdFromIndex(RMSCHED* schedule, int number);
int RM_IndexFromSetId(RMSCHED* schedule, std::uint16_t id);
int RM_LowestSetBit(std::uint32_t value);
std::uint16_t RM_ResolveRotationOperation(RMSCHED* schedule, std::uint16_t code);
// The id of the set whose label is the fixed set name (0 when none).
std::uint16_t RM_FindFixedSet(RMSCHED* schedule);

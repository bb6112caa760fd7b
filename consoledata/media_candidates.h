// Media-candidate classification: which media an automatic operation of the
// rotation would use. A media manager (MUM) keeps a list of media candidates
// (MOUNTREQ entries); its planning variant reads the DBMEDIA records of one
// media set, classifies each medium with a word of flag bits against the
// rotation schedule (RMSCHED) and the rotation plan, adds a blank medium
// that could be labelled for the set, and keeps the list sorted so that the
// best candidate comes first. A smaller flag word is a better candidate; a
// word below 0x20000 marks a usable one.
//
// | bit | set when |
// |---|---|
// | 0x1 | the label tag is "{SIDBL}" (a blank SIDF-labelled medium) |
// | 0x8 | the rotation changes media daily and the medium was cleaned in another rotation day |
// | 0x10 | usable space below 1 MiB, and not 0 or the total space unknown |
// | 0x20 | archive-group operation, checkpoint data kept, a backup medium whose checkpoint data
// could go | | 0x40 | rotation (0x1101): not the wanted set but the scheduled set | | 0x80 |
// rotation: neither wanted nor scheduled set but the alternative set | | 0x100 | rotation: none of
// the three sets | | 0x200 | another operation: not the schedule's current set | | 0x400 | another
// operation: retired | | 0x80000 | backup-group operation, no mixed usage, the medium holds save
// data | | 0x100000 | archive-group operation, checkpoint data kept, no mixed usage, no save data |
// | 0x200000 | suspect |
// | 0x400000 | rotation: retired |
// | 0x800000 | full: usable space 0 and the total space known |
// | 0x40000000 | label tag "{_TPA_}", "{_DUP_}", "{XPORT}" or "{BLANK}" |
//
// The base (MUM_InitBase) and the entries are shared with the job programs'
// media managers. The candidates are in-memory entries, never stored.
//
// Threads: one thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct CL;
struct DBREC;
struct ERRREC;
struct RMSCHED;

constexpr std::uint32_t MUM_USABLE_LIMIT = 0x20000;
constexpr double MUM_MINIMUM_SPACE = 1048576.0;
constexpr std::size_t MOUNTREQ_TAG_SIZE = 8;
constexpr std::size_t MOUNTREQ_NAME_SIZE = 45;

struct MUM;

// A media candidate.
struct MOUNTREQ {
  MUM* owner;                          // the owning media manager
  char labelTag[MOUNTREQ_TAG_SIZE];    // 7 characters and the zero
  char labelName[MOUNTREQ_NAME_SIZE];  // at most 44 characters and the zero
  std::uint32_t blank;                 // 1: the blank medium of the wanted set
  std::uint16_t mediaType;
  std::uint16_t operation;  // the operation the medium would serve
  std::uint32_t flags;      // the classification
  std::uint16_t mediaId;
  std::uint16_t setId;
  std::uint32_t updateTime;  // the medium's last update time
  double usableSpace;        // bytes
};

void MOUNTREQ_Clear(MOUNTREQ* entry);

// The base of every media manager. The virtual functions are the slots of
// the operation table that a variant fills; the others do nothing.
struct MUM {
  MUM() = default;
  MUM(const MUM&) = delete;
  MUM& operator=(const MUM&) = delete;
  virtual ~MUM();
  virtual void Scan() {}   // slot 1
  virtual void Destroy();  // slot 2

  void* deviceSource = nullptr;
  void* progress = nullptr;
  std::uint16_t fixedOperation = 0;
  CL* devices = nullptr;     // 48-byte entries, limit 255
  CL* candidates = nullptr;  // MOUNTREQ by value, limit 0xFFFF, sorted by flag word
  DBREC* records[2] = {};    // owned when present
  double minimumSpace = 0;
  MOUNTREQ* current = nullptr;  // owned when present
  std::int32_t currentIndex = -1;
  std::int32_t switches[4] = {1, 1, 1, 1};
  std::uint32_t errorCodes[2] = {0x4B0025, 0x4B000E};
  std::uint32_t flagWord = 0x7;
  std::uint32_t words[4] = {};
};

void MUM_InitBase(MUM* manager, void* device_source, void* progress);

// The planning variant.
struct MUM_PLANNING : MUM {
  void Scan() override;
  void Destroy() override;

  std::uint16_t wantedSet = 0;
  std::uint16_t alternativeSet = 0;
  RMSCHED* schedule = nullptr;  // not owned
  std::uint32_t reclaimXp = 0;  // "{SIDXP}" media may give up their checkpoint space
};

void MUM_InitPlanning(MUM_PLANNING* manager, RMSCHED* schedule);
[[nodiscard]] MUM_PLANNING* MUM_NewPlanning(RMSCHED* schedule);
void MUM_DeletePlanning(MUM_PLANNING* manager);
// The flag word of a candidate from its medium (the record object; a record
// that is not loaded stops after the label-tag tests).
std::uint32_t MUM_ClassifyCandidate(MUM_PLANNING* manager, const MOUNTREQ* candidate,
                                    DBREC* medium);
// Whether a medium's checkpoint space can be given up.
bool MUM_CanReclaimCheckpoint(MUM_PLANNING* manager, DBREC* medium);
// The candidate at an index of the sorted list (false past its end).
bool MUM_GetCandidate(MUM* manager, std::uint32_t index, MOUNTREQ* out);

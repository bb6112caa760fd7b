// The media planner: turns the rotation engine's answers into the lists the
// console shows: the media that the next automatic operation and the next
// scheduled rotation can use, the vault moves of the Off-Site Media Advisor
// and a run of future rotations.
//
// Plans that only read (next required media) work on the live System
// Control Database. Plans that run the rotation forward (vault moves, future
// rotations) work on a private work copy of it, made from the live files
// when the plan opens and removed when the planner is destroyed, so the
// simulated rotations never reach the real records. The copy lies beside the
// live files; its extension carries the console's identity, the machine and
// the process, and the planner's number in the process
// ("-<MACHINE>-<pid>-<n>.VLT" for vault planning, ".WHT" for future
// rotations), so two consoles never clobber each other's copies, and it is
// copied under the live database's lock, so no writer is halfway through.
// Each file of a copy is made new (exclusively, mode 0600, no link
// followed), and a copy left by a console that died is removed when the
// next copy of that machine is made.
//
// Each planning step activates the installation session for its duration
// (PlannerSession, the narrow part of the console's installation session
// the planner needs).
//
// Device media entries (188 bytes, the device server's) are read through:
// the blank flag (byte 24), the label text (from byte 27, up to byte 110)
// and two location texts (bytes 111-150 and 151-187). A planner
// entry is mounted when a device entry holds the same whole label (a blank
// entry: any blank medium).
//
// Threads: the console's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/time_record.h"

struct CDB;
struct CL;
struct DATABASE;
struct ERRREC;
struct MUM_PLANNING;
struct RMSCHED;

constexpr std::size_t PLANNER_DEVICE_ENTRY_SIZE = 188;
constexpr std::uint32_t PLANNER_LIST_LIMIT = 2000;

// One entry of every result list.
struct PLANNER_ENTRY {
  char label[45];      // medium label, or the set label of a future rotation
  char location1[40];  // from the device server's media entry
  char location2[27];
  std::uint32_t blank;    // 1: a blank SIDF medium ("{SIDBL}")
  std::uint32_t mounted;  // 1: found among the device server's media
  std::uint32_t time;     // last update time, or the rotation time
};

namespace qv {

// What the planner needs of the console's installation session.
class PlannerSession {
 public:
  virtual ~PlannerSession() = default;
  [[nodiscard]] virtual ERRREC* Activate() = 0;
  [[nodiscard]] virtual ERRREC* Deactivate() = 0;
  // The live System Control Database (open while the session is active).
  virtual CDB* GetControlDatabase() = 0;
};

// The identity a console's work copies carry: "-<MACHINE>-<pid>".
std::string planner_identity();
// The machine and process a work copy's file name names (false: not a work
// copy's name).
bool planner_copy_owner(const std::string& name, std::string* machine, long* pid);
// Removes the work copies in a directory that consoles of this machine left
// behind when they ended without removing them (their process is gone);
// returns how many files went. Copies of other machines and of running
// processes stay.
int planner_remove_stale_copies(const std::string& directory);

}  // namespace qv

class ZQMediaPlanner {
 public:
  ZQMediaPlanner();
  virtual ~ZQMediaPlanner();
  ZQMediaPlanner(const ZQMediaPlanner&) = delete;
  ZQMediaPlanner& operator=(const ZQMediaPlanner&) = delete;

  [[nodiscard]] ERRREC* OpenVaultCopy(qv::PlannerSession* session, CL* device_media);
  [[nodiscard]] ERRREC* OpenRotationCopy(qv::PlannerSession* session);
  [[nodiscard]] ERRREC* OpenLive(qv::PlannerSession* session, CL* device_media);

  [[nodiscard]] ERRREC* CheckNextAutomaticJob();
  [[nodiscard]] ERRREC* PlanNextMedia();
  [[nodiscard]] ERRREC* PlanNextOperationMedia();
  [[nodiscard]] ERRREC* PlanVaultMoves();
  [[nodiscard]] ERRREC* PlanFutureRotations(int count);

  CL* GetNextOperationMedia() const { return nextOperation_; }
  CL* GetNextRotationMedia() const { return nextRotation_; }
  CL* GetShouldBeOffSite() const { return offSite_; }
  CL* GetShouldBeOnSite() const { return onSite_; }
  CL* GetTakeOffSite() const { return takeOffSite_; }
  CL* GetRetrieve() const { return retrieve_; }
  CL* GetFutureRotations() const { return future_; }
  RMSCHED* GetSchedule() const { return schedule_; }
  const PTM* GetNextOperationTime() const { return nextOperationTime_; }
  const PTM* GetNextRotationTime() const { return nextRotationTime_; }
  bool NeededMediaMounted() const { return neededMounted_ != 0; }
  bool OffSiteMediumMounted() const { return offSiteMounted_ != 0; }
  // The work copy (null when planning on the live database).
  CDB* GetWorkCopy() const { return workCopyMade_ ? copy_ : nullptr; }

 private:
  ERRREC* OpenCopy(qv::PlannerSession* session, const char* kind);
  ERRREC* PlanNext(bool rotation_too);
  ERRREC* CollectSetMedia(CL* list, std::uint16_t set, bool next_operation);
  ERRREC* VaultLists();
  void AddSetMedia(CL* list, std::uint16_t set, int filter, bool mounted_counts);
  ERRREC* RemoveCopy();
  bool Mounted(PLANNER_ENTRY* entry);

  qv::PlannerSession* session_ = nullptr;
  DATABASE* database_ = nullptr;  // the live database, or the copy
  CDB* copy_ = nullptr;           // owned
  std::string extension_;         // the copy's extension, kept for its object
  RMSCHED* schedule_ = nullptr;   // owned
  MUM_PLANNING* planning_ = nullptr;
  CL* nextOperation_ = nullptr;
  CL* nextRotation_ = nullptr;
  CL* spare_ = nullptr;
  CL* deviceMedia_ = nullptr;  // not owned
  CL* offSite_ = nullptr;
  CL* onSite_ = nullptr;
  CL* takeOffSite_ = nullptr;
  CL* retrieve_ = nullptr;
  CL* future_ = nullptr;
  PTM* nextOperationTime_ = nullptr;
  PTM* nextRotationTime_ = nullptr;
  PTM* simulationTime_ = nullptr;
  std::int32_t neededMounted_ = 0;
  std::int32_t offSiteMounted_ = 0;
  std::int32_t workCopyMade_ = 0;
};

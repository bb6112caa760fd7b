// The mount rules of gorlind: every run request mounts its medium before
// its operation runs (one medium; for MC first the source, then the
// target), through the job's media manager (jobproc/media_manager.h) with
// the media job's own slots 1 (the wanted entries), 4 and 7.
//
// Contract for the operations (VQUT_Dispatch calls VQUT_MountMedia before
// any handler): when the mount succeeded, job->manager is the request's
// manager, its current mount request (manager->current) the mounted medium,
// job->firstMedium that medium opened; for MC job->secondMedium is the
// source and job->firstMedium the target. LI (rule flag 0) and LE (no
// move into a drive) may leave job->firstMedium null. The manager lives
// until VQUT_ReleaseMount (run by VQUT_FinishRequest), which deletes it
// and releases both media; the next mount deletes a manager left over.
//
// Which media a request takes (VQUT_SetWanted, VQUT_MarkWanted):
// - /U names the DBDEVICE record (key 14) of the only drive used; /TD that
//   of the copy's target. A name without a record is the read error with
//   VQUT-44 "%s" naming it.
// - /L names the wanted medium (class tag and name); else each operation
//   takes the label classes of its table, in its order (docs/mediajob.md).
// - The condition word of an entry says how acceptable a medium of its
//   class is (0x2000000 not usable, 0x800 asks first, 4 acceptable).
// - A quiet request that names no medium is refused with MUM-5 unless the
//   system has one drive and no loader (or the operation is LU or 0x130D,
//   or it is the copy's target).
// - No usable drive (MUM-86) is retried every 250 ms until the job is
//   cancelled, except for the copy's target: that fails with VQUT-54.
// - MC's source stays open while the target is mounted: the manager leaves
//   its drive out (held_drive), so the target is always another drive.
// - The writing operations (MC's target, MF, ME, MS) confirm a writable
//   medium with the operator before it is taken (reply 4 takes it, 8 looks
//   again, 10 tries the next medium, any other reply rejects it: MUM-84).
//
// Threads: the job thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "jobproc/media_manager.h"

struct SPUI;
struct VQUT_JOB;

inline constexpr std::uint32_t VQUT_ERR_NO_DEVICE = 0x24002C;         // VQUT-44 "%s" name
inline constexpr std::uint32_t VQUT_ERR_TARGET_MOUNT = 0x240036;      // VQUT-54
inline constexpr std::uint32_t MUM_ERR_QUIET_NEEDS_LABEL = 0x2D0005;  // MUM-5
inline constexpr std::uint32_t MUM_ERR_CONFIRM_REJECTED = 0x2D0054;   // MUM-84
inline constexpr std::uint32_t MUM_ERR_CONFIRM_DRIVE = 0x2D0002;      // MUM-2 "%s%s"
inline constexpr std::uint32_t MUM_ERR_CONFIRM_LOADER = 0x2D0003;     // MUM-3 "%s%s"
inline constexpr std::uint32_t VQUT_PHASE_WAIT_DRIVE = 0x210020;
inline constexpr std::uint32_t VQUT_MOUNT_RETRY_MS = 250;

using VQUT_MEDIA_RECORD = std::array<std::uint8_t, 248>;

// What the mount reads of the System Control Database.
class VqutMountStore {
 public:
  virtual ~VqutMountStore() = default;
  // The DBDEVICE record with this name; an error when there is none.
  [[nodiscard]] virtual ERRREC* find_device(const char* name, MUM_DEVICE_RECORD* record) = 0;
  // Every DBMEDIA record, in label order (key 11).
  [[nodiscard]] virtual ERRREC* each_medium(
      const std::function<void(const VQUT_MEDIA_RECORD&)>& visit) = 0;
  // The device store of a new manager.
  virtual std::unique_ptr<MumDeviceStore> device_store() = 0;
};

// The store over the current System Control Database (open while the
// mount runs).
std::unique_ptr<VqutMountStore> VQUT_ControlMountStore();

// What the mount of a program keeps between requests.
struct VQUT_MOUNT {
  MEDIA_DRIVE_LIST* drives = nullptr;  // the driver context
  SPUI* progress = nullptr;            // the job's progress object (quiet flag, phases)
  VqutMountStore* store = nullptr;
  // Installs the operator prompts in a new manager (the job's, or a test's).
  std::function<void(MUM*)> usePrompts;
  // The job's cancel test (VQ-15 ends the drive wait). The pauses between
  // attempts go through the process's clock (foundation/clock.h).
  std::function<ERRREC*()> checkCancel;
  // Reports a chain (the error manager's report with its prompt flag off).
  std::function<void(ERRREC*)> report;
  // State of the request being mounted.
  MUM* manager = nullptr;
  std::uint32_t sourceMount = 0;
  bool hasWanted = false;
  VQUT_MEDIA_RECORD wanted{};
  MEDIA_LABEL sourceLabel{};  // MC: the source's label while the target is mounted
};

// Mounts the request's media (job->operation, job->set).
[[nodiscard]] ERRREC* VQUT_MountMedia(VQUT_JOB* job, VQUT_MOUNT* mount);
// Deletes the manager and releases the media of the request.
void VQUT_ReleaseMount(VQUT_JOB* job, VQUT_MOUNT* mount);

// The steps, for tests.
void VQUT_SelectMountRule(VQUT_MOUNT* mount);
[[nodiscard]] ERRREC* VQUT_MountOnce(VQUT_MOUNT* mount);
[[nodiscard]] ERRREC* VQUT_SetWanted(VQUT_MOUNT* mount);
// The condition word of an entry of this class for the operation (source:
// MC's source mount).
std::uint32_t VQUT_MarkWanted(std::uint16_t operation, bool source, const char* tag);
[[nodiscard]] ERRREC* VQUT_AskAboutMedium(MUM* manager, MOUNTREQ* candidate,
                                          std::uint32_t* verdict);
[[nodiscard]] ERRREC* VQUT_MountForWriting(MUM* manager, MOUNTREQ* candidate,
                                           std::uint32_t* verdict);
[[nodiscard]] ERRREC* VQUT_ConfirmLoaderMedium(MUM* manager, MOUNTREQ* candidate,
                                               std::uint32_t* verdict);
void VQUT_LogConditions(MUM* manager, const MOUNTREQ* candidate);

// The operation (message id) on the progress display; with a resource name
// the resource is shown too (VQUT_ShowResource) and its display text goes
// to the status record.
struct RESNAME;
void VQUT_ShowOperation(SPUI* progress, std::uint32_t id, const RESNAME* name);
// A resource other than the one shown last: displayed (cut in its middle
// to 41 characters when longer than 42) and written whole to the job log
// while it is open.
void VQUT_ShowResource(SPUI* progress, const RESNAME* name);

// The text cut in its middle to fit n - 1 characters: the first and last
// (n - 3) / 2 characters around "..." (texts under n characters stay).
std::string STR_ShortenMiddle(const std::string& text, std::size_t n);

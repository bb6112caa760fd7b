// The short medium and loader operations of gorlind, on the medium that the
// request's mount left in the media manager (its current mount request gives
// the drive, the loader, the element record and the label):
//
//   MT  tension: the operator confirms (VQUT-2 naming the drive), then the
//       tape is wound to its end and back.
//   MF  format, MS erase: when the medium holds sessions the operator is
//       asked first (MUM-39 / MUM-40 with their count; reply 1 cancels with
//       VQ-6 before the medium is touched). After a format the medium reads
//       as blank, and it is forgotten in the System Control Database: its
//       DBMEDIA record is deleted (DB-39 naming it), its DBSESSION records
//       are deleted and each of their resources (DBVOLUME) is marked "Was
//       Media Forgotten". A forget that fails fails the operation.
//   LU  the medium in a drive goes back to a storage element of its loader
//       (nothing, and no error, without a drive or a loader).
//   LE  export: a medium in a drive first goes back to a storage element;
//       then that storage element's medium goes to an import/export element.
//       A medium found outside the storage elements is not exported: VQUT-83
//       (never shown as done).
//   LI  every loader of the manager's drives is inventoried once.
//
// Each operation shows "Done\n" or "Error\n" (MT shows nothing) and returns
// its error chain.
//
// Threads: the job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/media_label.h"

struct AUTOLOADER;
struct CDB;
struct MEDIA_VOLUME;
struct MUM;
struct MUM_DEVICE;
struct SPUI;

inline constexpr std::uint32_t VQUT_ERR_CONFIRM_TENSION = EH_Code(36, 2);  // "%s" drive
// "%lu" element address: the medium is in no storage element, nothing was
// exported.
inline constexpr std::uint32_t VQUT_ERR_NOT_EXPORTED = EH_Code(36, 83);
inline constexpr std::uint32_t MUM_ERR_FORMAT_SESSIONS = 0x2D0027;     // MUM-39 "%d"
inline constexpr std::uint32_t MUM_ERR_ERASE_SESSIONS = 0x2D0028;      // MUM-40 "%d"
inline constexpr std::uint32_t MUM_ERR_LABEL_AFTER_FORMAT = 0x2D0053;  // MUM-83
inline constexpr std::uint32_t DB_ERR_MEDIUM_FORGOTTEN = 0x80027;      // DB-39 "%s"
inline constexpr std::uint32_t DB_ERR_NO_RECORD = 0x80001;             // DB-1
inline constexpr std::uint32_t SHA_ERR_NO_DRIVE_FOR_TEST = 0xF0004;    // SHA-4

// Reply sets of the operator questions.
inline constexpr std::uint32_t VQUT_REPLY_TENSION = 0x240040;
inline constexpr std::uint32_t VQUT_REPLY_FORMAT = 0x2D003F;
inline constexpr std::uint32_t VQUT_REPLY_ERASE = 0x2D0041;
inline constexpr std::uint16_t VQUT_REPLY_CANCEL = 1;

// Operation texts and phases.
inline constexpr std::uint32_t VQUT_PHASE_TENSION = 0x240009;
inline constexpr std::uint32_t VQUT_PHASE_FORMAT = 0x2D0006;
inline constexpr std::uint32_t VQUT_PHASE_ERASE = 0x2D000A;
inline constexpr std::uint32_t VQUT_TEXT_ERASE = 0x2D0007;
inline constexpr std::uint32_t VQUT_PHASE_UNLOAD = 0x2D000F;
inline constexpr std::uint32_t VQUT_PHASE_EXPORT = 0x2D0027;
inline constexpr std::uint32_t VQUT_PHASE_INVENTORY = 0x2D0028;

// What an operation uses of the job. Null hooks do nothing (ask answers 0).
struct VQUT_OPS {
  MUM* manager = nullptr;          // the request's manager; its current request is the mount
  MEDIA_VOLUME* medium = nullptr;  // the mounted medium; updated when an operation reopens
                                   // or gives it away
  SPUI* progress = nullptr;
  // The operator's reply to a question (the chain is the hook's).
  std::function<std::uint16_t(ERRREC* chain, std::uint32_t reply_set)> ask;
  // Reports a record or chain through the error manager (and frees it).
  std::function<void(ERRREC* chain)> report;
  // The progress text hook ("Done\n", "Error\n", ...).
  std::function<void(const char* text)> show;
  // VQ-15 once the job is to stop.
  std::function<ERRREC*()> checkCancel;
  // Forgets a formatted medium in the System Control Database.
  std::function<ERRREC*(const MEDIA_LABEL& label)> forget;
};

[[nodiscard]] ERRREC* VQUT_DoMT(VQUT_OPS* ops);
[[nodiscard]] ERRREC* VQUT_DoMF(VQUT_OPS* ops);
[[nodiscard]] ERRREC* VQUT_DoMS(VQUT_OPS* ops);
[[nodiscard]] ERRREC* VQUT_DoLU(VQUT_OPS* ops);
[[nodiscard]] ERRREC* VQUT_DoLE(VQUT_OPS* ops);
[[nodiscard]] ERRREC* VQUT_DoLI(VQUT_OPS* ops);
// One device entry of LI: its drive's loader inventoried in full unless it
// is among the done ones (at most 60 are remembered).
[[nodiscard]] ERRREC* VQUT_InventoryLoader(const MUM_DEVICE* device, MUM* manager,
                                           std::vector<AUTOLOADER*>* done);

// Forgets the medium of this label in the database (opened; the lock is
// taken around the changes): no DBMEDIA record of this name and class tag
// (the tag compared without case) is no error.
[[nodiscard]] ERRREC* VQUT_ForgetInDatabase(CDB* db, const MEDIA_LABEL& label,
                                            const std::function<void(ERRREC*)>& report);

// The helpers the other operations share.
namespace qv::mediajob {
void enter_phase(VQUT_OPS* ops, std::uint32_t id);
void set_operation(VQUT_OPS* ops, std::uint32_t id);
void show(VQUT_OPS* ops, const char* text);
void show_outcome(VQUT_OPS* ops, const ERRREC* result);  // "Error\n" or "Done\n"
void report(VQUT_OPS* ops, ERRREC* chain);
std::uint16_t ask(VQUT_OPS* ops, ERRREC* chain, std::uint32_t reply_set);
[[nodiscard]] ERRREC* check_cancel(VQUT_OPS* ops);
}  // namespace qv::mediajob

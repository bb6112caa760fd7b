// Media verify (MV): every session of a mounted medium is read and checked.
// A raw session is checked file by file against the CRC-32 its directory
// keeps (when its data part has checksums), else read through block by
// block. Each session ends "Ok" or "Error"; a failed session is reported
// with VQUT-51 and the next one follows. A medium with a failed session
// fails the verify: it returns VQUT-51 naming the first one, so that the
// job's result is a failure too.
//
// A cancel ends the verify: a chain that holds VQ-6 (an operator's cancel)
// or VQ-15 (a cancel request) is returned at once, and no later session is
// read or reported.
//
// A storage-management session is checked data set by data set: its index
// is built from part 1 and every data set is sought and read through to
// its end. A damaged data set is reported with VQUT-53 naming it and the
// next one follows; the session then ends with VQUT-51. A session whose
// index cannot be read (end of data) is VQUT-51 at once. A good session
// reports VQUT-50 when the driver checked its data part, else VQUT-48.
//
// Progress: each session is announced with its resource and text; the
// scheduled and remaining counts follow the check (a raw session by
// directory: its items and data part, less each file; by blocks: the data
// part read in as many pieces as it has items; a storage-management
// session: its data sets and both parts, less each data set read).
//
// With the unloaded hook a medium still loaded at the end is unloaded (and
// released by the driver: the caller's pointer to it is stale once the
// hook is called).
//
// Threads: the job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/error_record.h"

struct MEDIA_DATASET;
struct MEDIA_VOLUME;

inline constexpr std::uint32_t VQUT_ERR_BLOCKS_GOOD = EH_Code(36, 48);     // "%s%s"
inline constexpr std::uint32_t VQUT_ERR_BLOCKS_BAD = EH_Code(36, 49);      // "%s%s"
inline constexpr std::uint32_t VQUT_ERR_DIRECTORY_GOOD = EH_Code(36, 50);  // "%s%s"
inline constexpr std::uint32_t VQUT_ERR_SESSION_BAD = EH_Code(36, 51);     // "%s%s"
inline constexpr std::uint32_t VQUT_RAW_LEAD = 500;
// The read-ahead of a session's data part read through as its bytes stand
// (no section framing there, so the buffers need not match the written
// ones): 8 buffers of 256 KiB.
inline constexpr std::uint32_t VQUT_PART_BUFFER = 256 * 1024;
inline constexpr std::uint32_t VQUT_PART_BUFFERS = 8;

struct VQUT_VERIFY_HOOKS {
  // VQ-15 (or VQ-6) once the job is cancelled; null: never.
  std::function<ERRREC*()> checkCancel;
  // Takes a record or chain to report (and frees it).
  std::function<void(ERRREC*)> report;
  // The session's outcome as the display shows it: "Ok" or "Error".
  std::function<void(const std::string& session, const char* outcome)> sessionDone;
  // A file's path while it is checked.
  std::function<void(const std::string& path)> showPath;
  // A session is about to be checked: its resource (null when it names
  // none) and its text, for the display.
  std::function<void(const char* resource, const std::string& session)> sessionStart;
  // The progress counts of the session being checked (items, bytes):
  // what it holds at its start, and what is left after each file, data
  // set or piece.
  std::function<void(double items, double bytes)> postScheduled;
  std::function<void(double items, double bytes)> postRemaining;
  // Set by the verify of its own operation (MV): a medium still loaded at
  // the end is unloaded, which releases it, and then this is called. The
  // media copy unloads its media itself and leaves it null.
  std::function<void()> unloaded;
};

[[nodiscard]] ERRREC* VQUT_VerifyMedium(MEDIA_VOLUME* medium, const VQUT_VERIFY_HOOKS& hooks);
[[nodiscard]] ERRREC* VQUT_VerifyRawSession(MEDIA_DATASET* session, const std::string& label,
                                            const VQUT_VERIFY_HOOKS& hooks);
[[nodiscard]] ERRREC* VQUT_VerifySmsSession(MEDIA_DATASET* session, const std::string& label,
                                            const VQUT_VERIFY_HOOKS& hooks);

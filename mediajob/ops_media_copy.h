// Media copy (MC): the sessions of the source medium copied one after the
// other to the target medium of the same kind.
//
// A target that needs a label is labelled as a duplicate of the source
// ("{SIDDP}" and the source's name); a labelled target must carry the
// source's name (VQUT-45). Media of different kinds are refused (VQUT-58).
// Both refusals come before anything is written.
//
// Raw sessions are copied part by part in chunks; the catalog session of a
// raw medium (its session 0, when it holds anything) is copied last under
// the name "QEL_CDB1" (VQUT-39), after a "DC1" session left on the target
// was removed. Session 0 of a raw medium is its catalog session: a raw
// target without sessions first gets an empty one ("DC0"), so that the
// copied sessions keep numbers from 1 and are read (verified, copied again)
// as what they are. Sessions of storage-management data sets are copied data set
// by data set through the media data streams, and the target session gets
// a new SIDF index of its data sets.
//
// Every session copied is reported as VQUT-38; a session whose text is on
// the target already is not copied again (a broken copy can be repeated);
// with /D the copy starts at the session of that text (any case). A session
// larger than the target's estimated free space, or one that meets the end
// of the target, fails with VQUT-40 and its partly written copy is removed.
// A copy that left out a session is never a success: VQUT-40 is the result
// also when the catalog session was copied after it. With the verify
// switch the target is verified afterwards (mediajob/media_verify.h).
// Both media are unloaded at the end.
//
// Threads: the job thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "mediajob/ops_medium.h"

struct MEDIA_DATASET;
struct MX;
struct SI;
struct SI_ENTRY;

inline constexpr std::uint32_t VQUT_ERR_SESSION_COPIED = EH_Code(36, 38);   // "%s" session
inline constexpr std::uint32_t VQUT_ERR_CATALOG_COPIED = EH_Code(36, 39);   // "%s%s"
inline constexpr std::uint32_t VQUT_ERR_SESSION_TOO_BIG = EH_Code(36, 40);  // "%s" session
inline constexpr std::uint32_t VQUT_ERR_COPY_FAILED = EH_Code(36, 42);
inline constexpr std::uint32_t VQUT_ERR_OTHER_NAME = EH_Code(36, 45);
inline constexpr std::uint32_t VQUT_ERR_OTHER_KIND = EH_Code(36, 58);
inline constexpr std::uint32_t VQUT_PHASE_COPY = 0x240003;
inline constexpr std::uint32_t VQUT_TEXT_COPY = 0x24000E;
inline constexpr std::uint32_t VQUT_REPLY_TOO_BIG = 0x24004F;
inline constexpr std::uint32_t VQUT_COPY_RESERVE = 200000;  // bytes kept free per session
inline constexpr const char* VQUT_CATALOG_COPY_NAME = "QEL_CDB1";
inline constexpr const char* VQUT_CATALOG_TARGET_NAME = "DC1";
inline constexpr const char* VQUT_CATALOG_PLACE_NAME = "DC0";  // empty session 0 of a raw copy

// What one copy is asked to do.
struct VQUT_COPY_REQUEST {
  MEDIA_VOLUME* target = nullptr;
  MEDIA_VOLUME* source = nullptr;
  std::uint32_t verifyMode = 0;  // 2 or 3: verify the target afterwards
  bool startGiven = false;       // /D
  std::string startName;
  MX* pool = nullptr;  // the job's buffer pool (storage-management media)
  bool unload = true;  // unload both media at the end
};

// The copy context of one MC request.
struct VQUT_COPY {
  VQUT_OPS* ops = nullptr;
  MEDIA_VOLUME* source = nullptr;
  MEDIA_VOLUME* target = nullptr;
  std::uint32_t firstSession = 0;
  // Raw media: the copy buffer (MEM_AllocAdaptive: 0xFC00 bytes, less down
  // to 0x3F00 when memory is short; freed at the end of the copy) and the
  // chunk, its size cut to a multiple of the larger block size.
  std::uint8_t* buffer = nullptr;
  std::uint32_t bufferSize = 0;
  std::uint32_t chunk = 0;
  MEDIA_DATASET* current = nullptr;
  bool catalogSeen = false;
  bool startGiven = false;
  std::string startName;
  bool started = false;
  double estimate = 0;
  double dataSize = 0;
  double items = 0;
  double itemsPerChunk = 0;
  bool capacityKnown = true;
  MX* pool = nullptr;
  MX* targetPool = nullptr;
  bool verify = false;
  ERRREC* dropped = nullptr;  // VQUT-40 of a session left out
  std::string droppedName;
};

[[nodiscard]] ERRREC* VQUT_CopyMedium(VQUT_OPS* ops, const VQUT_COPY_REQUEST& request);
// Labels the target as the copy of the source, before anything else is
// written to it; the label says how many sessions the finished copy holds
// (copy_sessions), so that a copy cut short never passes for a whole one.
[[nodiscard]] ERRREC* VQUT_LabelDuplicate(VQUT_OPS* ops, MEDIA_VOLUME* target, MEDIA_VOLUME* source,
                                          std::optional<std::uint32_t> copy_sessions = {});
// The number of sessions a copy of the request's source onto a medium
// without sessions leaves there.
[[nodiscard]] ERRREC* VQUT_CopySessionCount(const VQUT_COPY_REQUEST& request, std::uint32_t* count);
[[nodiscard]] ERRREC* VQUT_CopySessions(VQUT_OPS* ops, const VQUT_COPY_REQUEST& request,
                                        bool catalog_done);
[[nodiscard]] ERRREC* VQUT_CopySession(VQUT_COPY* copy, const std::string& name);
[[nodiscard]] ERRREC* VQUT_CopyRawSession(VQUT_COPY* copy, MEDIA_DATASET* target,
                                          MEDIA_DATASET* source);
[[nodiscard]] ERRREC* VQUT_CopySmsSession(VQUT_COPY* copy, MEDIA_DATASET* target,
                                          MEDIA_DATASET* source);

namespace qv::mediajob {
// Entry n of a session index: false at the end (no error) or with *error.
bool next_index_entry(SI* index, std::uint32_t n, SI_ENTRY** entry, ERRREC** error);
}  // namespace qv::mediajob

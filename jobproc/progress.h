// Progress records: what a job program is doing, written to the job log and
// sent to the console monitors over the status link (status_link.h). The
// status record (206) is also the link's latest record, so that a monitor
// that connects late starts with the current picture. The progress object
// is the job's main cancel point (SPUI_CheckCancel).
//
// Messages (head: marker 1, operation id zero, type at 14, reserved zero;
// little-endian; texts NUL-terminated in their fields, longer texts cut):
//
// 206 JCM_JOB_STATUS, 384 bytes:
// | offset | width | content                                        |
// |--------|-------|------------------------------------------------|
// | 22     | u32   | operation message id (catalog kind 1; 0 none)  |
// | 26     | u32   | phase message id (catalog kind 1; 0 none)      |
// | 30     | u32   | state id from the media driver (kind 7)        |
// | 34     | 15    | item count text (not filled by the jobs)       |
// | 49     | 20    | byte count text (not filled by the jobs)       |
// | 69     | 45    | current medium                                 |
// | 114    | 40    | current device                                 |
// | 154    | 45    | current session                                |
// | 199    | 181   | current resource                               |
// | 380    | u32   | start time of the job program (seconds, 1970)  |
// 207 JCM_CURRENT_FILE: 22 the file name; length = text length + 23.
// 208 JCM_CURRENT_PATH: 22 the current directory; length = text length + 23.
// 209 / 210 scheduled / remaining totals, 57 bytes: 22 item count (14
//   characters), 37 byte count (18 characters), NUM_FormatByteCount.
//
// 207 to 210 are sent only while a monitor is connected and never kept; a
// directory that changes while no monitor is connected is sent again before
// the next file.
//
// Threads: the job's main thread; SPUI_OnDriverMessage runs on the thread of
// the driver call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error_record.h"

struct PATH;
struct RESNAME;

inline constexpr std::size_t JCM_JOB_STATUS_SIZE = 384;
inline constexpr std::size_t JCM_PATH_RECORD_SIZE = 1046;
inline constexpr std::size_t JCM_COUNT_RECORD_SIZE = 57;
inline constexpr std::uint32_t VQ_ERR_ATTENDED = 0x17000B;  // VQ-11
inline constexpr std::uint32_t SPUI_CODE_ATTENDED = 0x4B0010;
inline constexpr std::uint32_t SPUI_CODE_MONITOR_CANCEL = 0x4B0012;
inline constexpr std::uint32_t SPUI_CODE_CANCEL = 0x4B0013;

// Offsets of the status record.
namespace spui {
inline constexpr std::size_t kOperation = 22;
inline constexpr std::size_t kPhase = 26;
inline constexpr std::size_t kState = 30;
inline constexpr std::size_t kItems = 34, kItemsSize = 15;
inline constexpr std::size_t kBytes = 49, kBytesSize = 20;
inline constexpr std::size_t kMedia = 69, kMediaSize = 45;
inline constexpr std::size_t kDevice = 114, kDeviceSize = 40;
inline constexpr std::size_t kSession = 154, kSessionSize = 45;
inline constexpr std::size_t kResource = 199, kResourceSize = 181;
inline constexpr std::size_t kStartTime = 380;
inline constexpr std::size_t kCountItems = 22, kCountItemsWidth = 14;
inline constexpr std::size_t kCountBytes = 37, kCountBytesWidth = 18;
}  // namespace spui

struct SPUI {
  std::uint8_t quiet = 1;
  std::uint8_t attended = 0;
  std::uint32_t resultCode = 0;
  std::string currentDirectory;
  std::uint8_t status[JCM_JOB_STATUS_SIZE] = {};
  std::uint8_t pathRecord[JCM_PATH_RECORD_SIZE] = {};
  std::uint8_t countRecord[JCM_COUNT_RECORD_SIZE] = {};
};

[[nodiscard]] SPUI* SPUI_New();
void SPUI_Init(SPUI* object);
void SPUI_Destroy(SPUI* object);
void SPUI_Delete(SPUI* object);
SPUI* SPUI_Current();

void SPUI_SetQuiet(SPUI* object);
void SPUI_SetAttended(SPUI* object);
void SPUI_SetOperation(SPUI* object, std::uint32_t message_id);
void SPUI_EnterPhase(SPUI* object, std::uint32_t message_id, const RESNAME* resource);
void SPUI_SetPhase(SPUI* object, std::uint32_t message_id, const RESNAME* resource);
void SPUI_OnDriverMessage(SPUI* object, std::uint32_t message_id);
void SPUI_SetMedia(SPUI* object, const char* text);
void SPUI_SetDevice(SPUI* object, const char* text);
void SPUI_SetSession(SPUI* object, const char* text);
void SPUI_ResetPath(SPUI* object);
void SPUI_SetPath(SPUI* object, PATH* path);
void SPUI_ShowDirectory(SPUI* object, PATH* path);
void SPUI_ShowPath(SPUI* object, PATH* path, int flag);
void SPUI_PostScheduled(SPUI* object, double items, double bytes);
void SPUI_PostRemaining(SPUI* object, double items, double bytes);
[[nodiscard]] ERRREC* SPUI_PostStatus(SPUI* object);
void SPUI_SetLatestStatus(SPUI* object);
// VQ-15 when the job is to stop (signal, cancel request, a monitor's cancel).
[[nodiscard]] ERRREC* SPUI_CheckCancel(SPUI* object);
[[nodiscard]] ERRREC* SPUI_CancelCallback(SPUI* object);

// Points where a display could be driven; they do nothing.
void SPUI_Refresh(SPUI* object);
void SPUI_ShowText(SPUI* object, const char* text);
void SPUI_Flush(SPUI* object);
void SPUI_FileDone(SPUI* object, ERRREC* result);
void SPUI_ShowCode(SPUI* object, std::uint32_t code);
void SPUI_Finish(SPUI* object);

namespace qv {
// The directory-pending flag (process-wide), for tests.
bool spui_directory_pending();
// The current catalog's text of a kind and id; empty when there is none.
std::string vq_catalog_text(std::uint16_t kind, std::uint32_t id);
}  // namespace qv

/*
 * Keeps a job's status record and sends it, with directory, file and count messages, to the
 * monitors on the current link. A status setter writes its own field and hands the whole record to
 * SPUI_PostStatus, so fields set earlier go out again with each post. Directory, file and count
 * messages are built in separate buffers and broadcast at once. Errors from setters and broadcasts
 * are deleted here; SPUI_PostStatus and the cancel checks return theirs. The current object and
 * the pending flag are process-wide, and SPUI_Init must run before the first post because it
 * writes the status header.
 */
#include "jobproc/progress.h"

#include <cstring>
#include <ctime>

#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "foundation/text_util.h"
#include "jobnet/channel_message.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/status_link.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

// The object initialised last. SPUI_Destroy clears it only if it still points to the object being
// destroyed.
SPUI* g_current = nullptr;
// Set when the directory changes on a link without monitors; cleared once SPUI_SetPath has sent
// the directory, and by SPUI_Init.
bool g_directory_pending = false;

// Clears the whole field first, so a shorter text leaves no tail of a longer one, and copies at
// most size - 1 bytes to keep the last byte zero. With size 45, a text of 60 characters is cut to
// 44. Null empties the field.
void put_text(std::uint8_t* record, std::size_t offset, std::size_t size, const char* text) {
  std::memset(record + offset, 0, size);
  if (!text) return;
  const std::size_t n = strnlen(text, size - 1);
  std::memcpy(record + offset, text, n);
}

// Hands out the link even when the answer is false, so a caller can tell no link from a link
// without monitors; show_directory_text needs that difference.
bool has_monitors(JSL** link) {
  *link = JSL_Current();
  return *link && qv::jsl_monitor_count(*link) > 0;
}

void log_line(const std::string& text) {
  JOBAPP* app = VQ_CurrentJobApp();
  if (app && app->jobLogOpen && !text.empty()) VQ_WriteJobLog(app, text.c_str());
}

void post(SPUI* object) { EH_Delete(SPUI_PostStatus(object)); }

// Sends only the used part of the buffer: 22 header bytes, the text and one terminator byte, so
// "/data" goes out as 28 bytes. As 1046 - 22 leaves 1024 bytes, the text is cut at 1023.
void send_path_record(SPUI* object, JSL* link, std::uint32_t type, const char* text) {
  const std::size_t room = JCM_PATH_RECORD_SIZE - JCM_HEADER_SIZE;
  const std::size_t n = strnlen(text, room - 1);
  qv::jcm::build_header(object->pathRecord, sizeof object->pathRecord, nullptr, type);
  std::memcpy(object->pathRecord + JCM_HEADER_SIZE, text, n);
  EH_Delete(JSL_Broadcast(link, object->pathRecord, JCM_HEADER_SIZE + n + 1));
}

void post_counts(SPUI* object, std::uint32_t type, double items, double bytes) {
  SPUI_Refresh(object);
  JSL* link = nullptr;
  if (!has_monitors(&link)) return;
  qv::jcm::build_header(object->countRecord, sizeof object->countRecord, nullptr, type);
  // One buffer serves both numbers. Its 19 bytes fit the wider byte count, and the item count is
  // held to 15 by the size passed along. The fields then cover 22 to 36 and 37 to 55.
  char text[spui::kCountBytesWidth + 1];
  NUM_FormatByteCount(&items, text, static_cast<int>(spui::kCountItemsWidth) + 1);
  put_text(object->countRecord, spui::kCountItems, spui::kCountItemsWidth + 1, text);
  NUM_FormatByteCount(&bytes, text, static_cast<int>(spui::kCountBytesWidth) + 1);
  put_text(object->countRecord, spui::kCountBytes, spui::kCountBytesWidth + 1, text);
  EH_Delete(JSL_Broadcast(link, object->countRecord, sizeof object->countRecord));
}

// Stores the directory even without a link, because SPUI_SetPath compares against it. A monitor
// gets it at once; a link without monitors only sets the pending flag.
void show_directory_text(SPUI* object, const std::string& text) {
  object->currentDirectory = text;
  JSL* link = nullptr;
  const bool monitors = has_monitors(&link);
  if (!link) return;
  if (monitors) {
    send_path_record(object, link, JCM_CURRENT_PATH, text.c_str());
  } else {
    g_directory_pending = true;
  }
}

}  // namespace

SPUI* SPUI_New() {
  auto* object = new SPUI;
  SPUI_Init(object);
  return object;
}

// The status header is written once here, since the setters change only fields behind it. The path
// and count records get their headers anew on each send.
void SPUI_Init(SPUI* object) {
  object->quiet = 1;
  object->attended = 0;
  object->resultCode = 0;
  object->currentDirectory.clear();
  qv::jcm::build_header(object->status, sizeof object->status, nullptr, JCM_JOB_STATUS);
  std::memset(object->pathRecord, 0, sizeof object->pathRecord);
  std::memset(object->countRecord, 0, sizeof object->countRecord);
  qv::put_le16(object->pathRecord, JCM_MARKER);
  qv::put_le16(object->countRecord, JCM_MARKER);
  g_directory_pending = false;
  g_current = object;
}

// Wiping the object also wipes the status header, so SPUI_Init has to run again before the object
// is reused.
void SPUI_Destroy(SPUI* object) {
  if (g_current == object) g_current = nullptr;
  *object = SPUI{};
}

void SPUI_Delete(SPUI* object) {
  if (!object) return;
  SPUI_Destroy(object);
  delete object;
}

SPUI* SPUI_Current() { return g_current; }

// Does not reset resultCode, so a code left by SPUI_SetAttended remains.
void SPUI_SetQuiet(SPUI* object) {
  object->quiet = 1;
  object->attended = 0;
}

void SPUI_SetAttended(SPUI* object) {
  object->quiet = 0;
  object->attended = 1;
  object->resultCode = VQ_ERR_ATTENDED;
  SPUI_ShowCode(object, SPUI_CODE_ATTENDED);
}

// Stores the record as the latest one before the replay; in the other order connected monitors
// would be served the previous status. Having no link counts as success.
ERRREC* SPUI_PostStatus(SPUI* object) {
  JSL* link = JSL_Current();
  if (!link) return nullptr;
  JOBAPP* app = VQ_CurrentJobApp();
  const std::time_t start = app ? app->startTime : link->startTime;
  qv::put_le32(object->status + spui::kStartTime, static_cast<std::uint32_t>(start));
  if (ERRREC* err = JSL_SetLatest(link, object->status, sizeof object->status)) return err;
  if (qv::jsl_monitor_count(link) > 0) return JSL_ReplayList(link, JSL_LATEST_STATUS);
  return nullptr;
}

void SPUI_SetLatestStatus(SPUI* object) { post(object); }

void SPUI_SetOperation(SPUI* object, std::uint32_t id) {
  log_line(qv::vq_catalog_text(1, id));
  qv::put_le32(object->status + spui::kOperation, id);
  post(object);
}

// A null resource leaves the field as an earlier phase set it, and the log line then ends in a
// blank after the phase text.
void SPUI_SetPhase(SPUI* object, std::uint32_t id, const RESNAME* resource) {
  char display[RESNAME_TEXT_SIZE] = "";
  if (resource) {
    RESNAME_GetDisplayText(resource, display, sizeof display);
    put_text(object->status, spui::kResource, spui::kResourceSize, display);
  }
  JOBAPP* app = VQ_CurrentJobApp();
  if (app && app->jobLogOpen) {
    const std::string line = qv::vq_catalog_text(1, id) + " " + display;
    VQ_WriteJobLog(app, line.c_str());
  }
  qv::put_le32(object->status + spui::kPhase, id);
  post(object);
}

// The path is reset last, so the first file of the new phase finds an empty stored directory and
// sends its own again.
void SPUI_EnterPhase(SPUI* object, std::uint32_t id, const RESNAME* resource) {
  SPUI_Refresh(object);
  SPUI_SetPhase(object, id, resource);
  SPUI_ResetPath(object);
}

void SPUI_OnDriverMessage(SPUI* object, std::uint32_t id) {
  log_line(qv::vq_catalog_text(7, id));
  qv::put_le32(object->status + spui::kState, id);
  post(object);
}

void SPUI_SetMedia(SPUI* object, const char* text) {
  put_text(object->status, spui::kMedia, spui::kMediaSize, text);
  post(object);
}

void SPUI_SetDevice(SPUI* object, const char* text) {
  put_text(object->status, spui::kDevice, spui::kDeviceSize, text);
  post(object);
}

void SPUI_SetSession(SPUI* object, const char* text) {
  put_text(object->status, spui::kSession, spui::kSessionSize, text);
  post(object);
}

void SPUI_ShowDirectory(SPUI* object, PATH* path) {
  const char* text = path ? PATH_GetPathText(path) : "";
  show_directory_text(object, text ? text : "");
}

void SPUI_ResetPath(SPUI* object) { show_directory_text(object, ""); }

void SPUI_SetPath(SPUI* object, PATH* path) {
  char name[PATH_NAME_SIZE] = "";
  PATH_CutLast(path, name, sizeof name);
  const char* directory = PATH_GetPathText(path);
  // Copied while the path is still cut, before PATH_RestoreNext changes it back.
  const std::string dir = directory ? directory : "";
  PATH_RestoreNext(path);
  // Consecutive files of one directory send it only once.
  if (dir != object->currentDirectory) show_directory_text(object, dir);
  JSL* link = nullptr;
  if (!has_monitors(&link)) return;
  // The directory has to reach the monitor before the file name that belongs to it.
  if (g_directory_pending) {
    send_path_record(object, link, JCM_CURRENT_PATH, object->currentDirectory.c_str());
    g_directory_pending = false;
  }
  send_path_record(object, link, JCM_CURRENT_FILE, name);
}

// Without a monitor neither branch runs, so the stored directory stays as it was and a later
// SPUI_SetPath still notices the change.
void SPUI_ShowPath(SPUI* object, PATH* path, int flag) {
  SPUI_Refresh(object);
  JSL* link = nullptr;
  if (!has_monitors(&link)) return;
  if (flag == 1) {
    SPUI_SetPath(object, path);
  } else {
    SPUI_ShowDirectory(object, path);
  }
}

void SPUI_PostScheduled(SPUI* object, double items, double bytes) {
  post_counts(object, JCM_SCHEDULED_TOTALS, items, bytes);
}

void SPUI_PostRemaining(SPUI* object, double items, double bytes) {
  post_counts(object, JCM_REMAINING_TOTALS, items, bytes);
}

// Tests the job's own flag first, which needs no link, and then polls the monitors. Both ways end
// in VQ_ERR_CANCELLED, but a failed poll returns its own error, so not every error means a cancel.
// Null means carry on.
ERRREC* SPUI_CheckCancel(SPUI* object) {
  SPUI_Refresh(object);
  JOBAPP* app = VQ_CurrentJobApp();
  if (app && app->cancel && app->cancel->flag.load()) {
    SPUI_ShowCode(object, SPUI_CODE_CANCEL);
    return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
  }
  JSL* link = JSL_Current();
  if (!link) return nullptr;
  int cancel = 0;
  if (ERRREC* err = JSL_PollMonitors(link, &cancel)) return err;
  if (!cancel) return nullptr;
  SPUI_ShowCode(object, SPUI_CODE_MONITOR_CANCEL);
  return EH_New(VQ_ERR_CANCELLED, nullptr, nullptr);
}

ERRREC* SPUI_CancelCallback(SPUI* object) {
  SPUI_Refresh(object);
  return SPUI_CheckCancel(object);
}

void SPUI_Refresh(SPUI*) {}
void SPUI_ShowText(SPUI*, const char*) {}
void SPUI_Flush(SPUI*) {}
void SPUI_FileDone(SPUI*, ERRREC*) {}
void SPUI_ShowCode(SPUI*, std::uint32_t) {}
void SPUI_Finish(SPUI*) {}

namespace qv {
bool spui_directory_pending() { return g_directory_pending; }

// A failed lookup is treated like a missing text and its error deleted. The catalog's text must be
// freed here, so it is copied into the string first.
std::string vq_catalog_text(std::uint16_t kind, std::uint32_t id) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog || id == 0) return {};
  char* text = nullptr;
  if (ERRREC* err = RSC_GetText(catalog, &text, kind, id)) {
    EH_Delete(err);
    return {};
  }
  std::string out = text ? text : "";
  MEM_Free(text);
  return out;
}
}  // namespace qv

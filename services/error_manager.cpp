/*
 * Carries error chains from the code that raises them to the display, the status hook, the log
 * file, the notification hook and standard output. EHMGR_Report does this work, and the other
 * report functions add freeing the chain and calling the exit program. The current manager is a
 * process-wide pointer. Setting it also connects the error records and the database layer to it,
 * through hooks that look the manager up each time they run. Log files are opened through a use
 * count and written in whole reports.
 */
#include "services/error_manager.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "database/database.h"
#include "database/db_record.h"
#include "database/isam/isam.h"
#include "foundation/catalog_entry.h"
#include "foundation/clock.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

EHMGR* g_manager = nullptr;
qv::ExitProgram g_exit_program = nullptr;

// Sleeps until the next second of the real-time clock has begun.
void wait_next_second() { qv::sleep_ms(static_cast<std::uint32_t>(1000 - qv::wall_ms() % 1000)); }

// New error records reserve their debug files in the directory of the
// process's error manager.
// Reports of the record layer (repaired keys, unknown keys) go to the
// current manager.
void report_record_chain(ERRREC* chain) {
  // The chain is consumed either way: reported and freed with a current manager, or just deleted
  // without one.
  if (EHMGR* m = EHMGR_Get()) {
    EHMGR_ReportAndFree(m, chain);
  } else {
    EH_Delete(chain);
  }
}

// Returns false when there is no current manager, when it has no directory, or when the path
// cannot be converted.
bool manager_debug_directory(std::string* directory) {
  const EHMGR* m = g_manager;
  return m && m->directory && qv::path_to_linux(m->directory, directory) == 0;
}

// The old text is freed before the new one is copied, so text must not point into the slot's own
// string. A null text leaves the slot null.
void replace_text(char*& slot, const char* text) {
  MEM_Free(slot);
  slot = text ? qv::mem_strdup(text) : nullptr;
}

OPID* copy_opid(const OPID* id) {
  if (!id) return nullptr;
  OPID* copy = OPID_New();
  *copy = *id;
  return copy;
}

// Severities 4 and 6 share one counter. Values without a case, such as 0 or 3, count as other.
int counter_slot(std::uint16_t severity) {
  switch (severity) {
    case 1:
      return EHMGR_COUNT_SEVERITY_1;
    case 2:
      return EHMGR_COUNT_SEVERITY_2;
    case 4:
    case 6:
      return EHMGR_COUNT_SEVERITY_4_6;
    case 8:
      return EHMGR_COUNT_SEVERITY_8;
    default:
      return EHMGR_COUNT_OTHER;
  }
}

// Appends text to the open log in one write, under an exclusive lock of the
// file, so that reports of several processes never interleave.
void append_whole(std::FILE* stream, const char* text, std::size_t size) {
  // The write below goes to the descriptor and bypasses the stream's buffer, so anything still
  // buffered must go out first to keep its place.
  std::fflush(stream);
  const int fd = fileno(stream);
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::size_t done = 0;
  // write may take only part of the text. If it takes 4096 of 5000 bytes, the next round sends the
  // remaining 904. An interrupted call is repeated, and any other error ends the loop.
  while (done < size) {
    ssize_t n = write(fd, text + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  flock(fd, LOCK_UN);
}

}  // namespace

namespace qv {

ExitProgram ehmgr_set_exit_program(ExitProgram exit_program) {
  ExitProgram old = g_exit_program;
  g_exit_program = exit_program;
  return old;
}

}  // namespace qv

// The manager takes over directory and frees it in EHMGR_Destroy, while log_file stays with the
// caller and must outlive its use here. The zero fill leaves every hook null and every counter at
// 0.
EHMGR* EHMGR_New(PATH* directory, LOGFILE* log_file, EHMGR_PRINT_CALLBACK print_callback) {
  auto* m = static_cast<EHMGR*>(MEM_Alloc(sizeof(EHMGR)));
  std::memset(m, 0, sizeof *m);
  m->directory = directory;
  m->logFile = log_file;
  m->displayEnabled = 0;
  m->logEnabled = log_file ? 1 : 0;
  m->printEnabled = 1;
  m->printThroughCallback = 0;
  m->notifyEnabled = 0;
  m->statusSetting = 30;
  m->statusRecordLimit = 200;
  m->statusAgeLimit = 14;
  m->exitStatus = EXIT_FAILURE;  // a fatal report ends as a failure unless the program says

  m->printCallback = print_callback;
  return m;
}

// Releases what the manager owns but not the manager itself. Each pointer is cleared after its
// release, so EHMGR_Delete can run this again without freeing anything twice.
void EHMGR_Destroy(EHMGR* m) {
  if (!m) return;
  PATH_Delete(m->directory);
  m->directory = nullptr;
  PATH_Delete(m->secondPath);
  m->secondPath = nullptr;
  DB_Free(m->database);
  m->database = nullptr;
  MEM_Free(m->appName);
  m->appName = nullptr;
  OPID_Delete(m->opId);
  m->opId = nullptr;
  MEM_Free(m->sourceText);
  m->sourceText = nullptr;
}

void EHMGR_Delete(EHMGR* m) {
  if (!m) return;
  EHMGR_Destroy(m);
  // The installed hooks read this pointer later, so it must not keep pointing at a freed manager.
  if (g_manager == m) g_manager = nullptr;
  MEM_Free(m);
}

void EHMGR_Free(EHMGR* m) { EHMGR_Delete(m); }

EHMGR* EHMGR_Get() { return g_manager; }
// A null manager is accepted: the hooks are still installed, and they then find no directory and
// delete the chains they receive.
void EHMGR_Set(EHMGR* m) {
  g_manager = m;
  qv::eh_set_debug_directory_hook(manager_debug_directory);
  qv::db_set_report_hook(report_record_chain);
}
void EHMGR_SetCurrent(EHMGR* m) { EHMGR_Set(m); }

void EHMGR_SetApplicationName(EHMGR* m, const char* name) { replace_text(m->appName, name); }
void EHMGR_SetSourceText(EHMGR* m, const char* text) { replace_text(m->sourceText, text); }
void EHMGR_SetOperationId(EHMGR* m, const OPID* id) {
  // The old id is released before the copy is made, so id must not be the manager's own opId.
  OPID_Delete(m->opId);
  m->opId = copy_opid(id);
}

// Every record gets its own copies, so the chain does not depend on how long the manager's strings
// live. A null manager clears the name and id of each record.
void EHMGR_StampChain(EHMGR* m, ERRREC* chain) {
  for (ERRREC* r = chain; r; r = r->next) {
    replace_text(r->appName, m ? m->appName : nullptr);
    OPID_Delete(r->opId);
    r->opId = copy_opid(m ? m->opId : nullptr);
  }
}

// The caller keeps the chain. The result is the code of the first record, while severity and class
// flags come from the last one. Without a manager the code is returned and nothing is stamped,
// counted or shown.
std::uint32_t EHMGR_Report(EHMGR* m, ERRREC* chain) {
  if (!chain) return 0;
  if (!m) return chain->code;
  EHMGR_StampChain(m, chain);
  for (ERRREC* r = chain; r; r = r->next) EH_LoadCatalogInfo(r);
  ERRREC* last = EH_Last(chain);
  const int slot = counter_slot(EH_Severity(last));
  ++m->counters[slot];
  // During a fatal end, as CT_InFatal tells, the display and status hooks are skipped, but
  // logging, notification and printing still run.
  if (m->displayEnabled && m->displayHook && !CT_InFatal()) m->displayHook(m, chain);
  if (m->statusEnabled && m->statusHook && !CT_InFatal()) m->statusHook(m, chain);
  if (m->logEnabled) EH_WriteToLog(chain, m->logFile);
  if (m->notifyEnabled && m->notifyHook) m->notifyHook(m, chain);
  if (m->printEnabled && EH_ClassFlags(last, 0) != 0) {
    if (m->printThroughCallback && m->printCallback) {
      m->printCallback(m, chain, EHMGR_PROMPT_ID);
    } else {
      EH_WriteChainReport(chain, stdout, 0);
      std::fflush(stdout);
    }
  }
  return chain->code;
}

std::uint32_t EHMGR_ReportAndFree(EHMGR* m, ERRREC* chain) {
  std::uint32_t code = EHMGR_Report(m, chain);
  EH_Delete(chain);
  return code;
}

// An empty chain returns 0 without calling the exit program. Otherwise the chain is reported and
// freed first, because the exit program may not return.
std::uint32_t EHMGR_ReportFreeAndHook(EHMGR* m, ERRREC* chain) {
  if (!chain) return 0;
  std::uint32_t code = EHMGR_ReportAndFree(m, chain);
  if (g_exit_program) g_exit_program(m ? m->exitStatus : EXIT_FAILURE);
  return code;
}

// Returns 0 when there is no current catalog, the lookup fails or the entry is shorter than a
// prompt entry.
std::uint16_t EHMGR_LookupPromptResult(EHMGR*, std::uint32_t prompt_id) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return 0;
  char* raw = nullptr;
  std::size_t length = 0;
  if (qv::ErrPtr err{qv::rsc_get_data(catalog, &raw, &length, RSC_TYPE_PROMPT, prompt_id)})
    return 0;
  qv::MemPtr<char> data(raw);
  return length >= qv::catalog_entry::kPromptSize
             ? qv::catalog_entry::prompt_result(reinterpret_cast<const std::uint8_t*>(data.get()))
             : 0;
}

std::FILE* LOG_Open(LOGFILE* log) {
  if (!log) return nullptr;
  if (!log->stream) {
    std::string path;
    if (qv::path_to_linux(log->path, &path) != 0) return nullptr;
    // The first attempt is immediate, and each of up to five more waits for the next second to
    // begin.
    for (int attempt = 0; attempt < 6 && !log->stream; ++attempt) {
      if (attempt > 0) wait_next_second();
      log->stream = qv::open_installation_log(path);
    }
    if (!log->stream) return nullptr;
  }
  // Counted only on success, so each non-null result needs one LOG_Close. After two opens the
  // first close leaves the stream open and the second closes it.
  ++log->useCount;
  return log->stream;
}

void LOG_Close(LOGFILE* log) {
  if (!log || !log->stream || log->useCount == 0) return;
  if (--log->useCount == 0) {
    std::fclose(log->stream);
    log->stream = nullptr;
  }
}

void EH_WriteToLog(ERRREC* chain, LOGFILE* log) {
  std::FILE* stream = LOG_Open(log);
  if (!stream) return;
  char* text = nullptr;
  std::size_t size = 0;
  if (std::FILE* memory = open_memstream(&text, &size)) {
    EH_WriteChainReport(chain, memory, 1);
    // Closing the memory stream brings text and size up to date, so it must come before they are
    // used. The C library allocated text, hence free and not MEM_Free.
    std::fclose(memory);
    append_whole(stream, text, size);
    std::free(text);
  }
  LOG_Close(log);
}

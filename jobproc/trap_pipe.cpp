#include "jobproc/trap_pipe.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "platform/os/local_pipe.h"
#include "platform/snmp/trap_message.h"
#include "services/error_manager.h"
#include "services/error_report.h"

namespace {

constexpr int kOpenAttempts = 5;
constexpr int kBusyWaitMs = 1000;
// An agent that stops reading never holds the reporting thread longer.
constexpr int kWriteTimeoutMs = 10000;

qv::TrapContext g_context;

// Set while a trap is being sent: the reports of its own failures must not
// raise traps again.
thread_local bool t_sending_trap = false;

char* copy_text(const std::string& text) {
  auto* out = static_cast<char*>(MEM_Alloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

namespace qv {

void nfy_set_trap_context(TrapContext context) { g_context = std::move(context); }

std::uint16_t nfy_class_notify_flags(ERRREC* record) {
  EH_LoadCatalogInfo(record);
  if (!record->catClassEntry) return 0;
  // The class entry's word after the severity holds the notification flags.
  return get_le16(record->catClassEntry + 6);
}

std::uint8_t nfy_trap_severity(std::uint16_t class_type) {
  if (class_type == 0) return 0;
  if (class_type == 1) return 1;
  if (class_type == 2) return 2;
  return 3;
}

}  // namespace qv

void TRAP_Clear(TRAP_REQUEST* request) { std::memset(request, 0, sizeof *request); }

void TRAP_SetEnterprise(TRAP_REQUEST* request, std::initializer_list<std::uint32_t> ids) {
  MEM_Free(request->enterprise);
  std::size_t count = 0;
  for (std::uint32_t id : ids) {
    if (id == 0) break;
    ++count;
  }
  request->enterprise = static_cast<std::uint32_t*>(MEM_Alloc((count + 1) * sizeof(std::uint32_t)));
  std::size_t i = 0;
  for (std::uint32_t id : ids) {
    if (i == count) break;
    request->enterprise[i++] = id;
  }
  request->enterprise[count] = 0;
}

int TRAP_AddVariable(TRAP_REQUEST* request, std::uint32_t index, std::uint32_t length,
                     const void* value) {
  if (request->count >= TRAP_MAX_VARIABLES) return 0;
  request->variables[request->count++] = {index, length, value};
  return 1;
}

void TRAP_Free(TRAP_REQUEST* request) {
  MEM_Free(request->enterprise);
  MEM_Free(request->text);
  TRAP_Clear(request);
}

ERRREC* TRAP_OpenPipe(int* handle, char** name) {
  *handle = -1;
  *name = nullptr;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    int fd = qv::os::pipe_connect(qv::snmp::kTrapPipeName);
    if (fd >= 0) {
      *handle = fd;
      *name = copy_text(qv::os::pipe_path(qv::snmp::kTrapPipeName));
      return nullptr;
    }
    // A pipe that does not exist fails its wait at once; a busy one is
    // waited for before the next attempt. Anything else ends the attempts.
    if (errno == EAGAIN) {
      qv::sleep_ms(kBusyWaitMs);
    } else if (errno != ENOENT && errno != ECONNREFUSED) {
      break;
    }
  }
  return EH_New(NFY_ERR_PIPE_OPEN, nullptr, nullptr);
}

ERRREC* TRAP_WriteBytes(int handle, const void* bytes, std::size_t n) {
  if (qv::os::write_all(handle, bytes, n, kWriteTimeoutMs) != 0)
    return EH_New(NFY_ERR_PIPE_WRITE, nullptr, nullptr);
  return nullptr;
}

void TRAP_ClosePipe(int handle, char* name) {
  if (handle >= 0) ::close(handle);
  MEM_Free(name);
}

ERRREC* TRAP_Write(const TRAP_REQUEST* request) {
  int handle;
  char* name;
  if (ERRREC* err = TRAP_OpenPipe(&handle, &name)) return err;

  std::vector<std::uint32_t> suffix;
  for (const std::uint32_t* id = request->enterprise; id && *id != 0; ++id) suffix.push_back(*id);
  std::vector<qv::snmp::TrapVariableValue> variables;
  for (std::uint8_t i = 0; i < request->count; ++i) {
    const TRAP_VARIABLE& v = request->variables[i];
    variables.push_back(
        {v.index, std::span(static_cast<const std::uint8_t*>(v.value), v.value ? v.length : 0)});
  }
  ERRREC* err = nullptr;
  for (const auto& part : qv::snmp::trap_message_parts(suffix, request->specific, variables)) {
    err = TRAP_WriteBytes(handle, part.data(), part.size());
    if (err) break;
  }
  TRAP_ClosePipe(handle, name);
  return err;
}

void NFY_SendTrap(EHMGR* manager, ERRREC* record, std::uint8_t severity) {
  char code[qv::kEhCodeTextSize];
  EH_FormatCode(record, code);
  code[15] = '\0';  // the code travels from a 16-byte buffer
  char description[EH_DESCRIPTION_SIZE];
  EH_GetDescription(record, description);
  std::string library = g_context.media_library ? g_context.media_library() : std::string();
  std::string history = g_context.history_database ? g_context.history_database() : std::string();
  if (library.size() > 16) library.resize(16);

  TRAP_REQUEST request;
  TRAP_Clear(&request);
  TRAP_SetEnterprise(&request, {1, 0});
  request.specific = severity;
  (void)TRAP_AddVariable(&request, 1, static_cast<std::uint32_t>(std::strlen(code)), code);
  (void)TRAP_AddVariable(&request, 2, static_cast<std::uint32_t>(std::strlen(description)),
                         description);
  // The names go with their terminating zero; without a name nothing is sent.
  (void)TRAP_AddVariable(&request, 3,
                         library.empty() ? 0 : static_cast<std::uint32_t>(library.size() + 1),
                         library.c_str());
  (void)TRAP_AddVariable(&request, 4,
                         history.empty() ? 0 : static_cast<std::uint32_t>(history.size() + 1),
                         history.c_str());
  if (ERRREC* err = TRAP_Write(&request)) EHMGR_ReportAndFree(manager, err);
  TRAP_Free(&request);
}

void NFY_SendTraps(EHMGR* manager, const NFY_TRAP_ENTRY* entry, ERRREC* chain) {
  if (!entry || !chain || t_sending_trap) return;
  t_sending_trap = true;
  for (ERRREC* record = EH_Last(chain); record; record = record->prev) {
    if (!(qv::nfy_class_notify_flags(record) & NFY_FLAG_TRAP)) continue;
    std::uint8_t severity = qv::nfy_trap_severity(EH_Severity(record));
    if (severity == 0) continue;
    // Mask bits: 1 note, 2 warning, 4 error.
    std::uint16_t bit = static_cast<std::uint16_t>(severity == 3 ? 4 : severity);
    if (entry->notifyByMessageMask & bit) NFY_SendTrap(manager, record, severity);
  }
  t_sending_trap = false;
}

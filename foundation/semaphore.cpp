/*
 * Wraps an operating-system counting semaphore in an object whose operations report failure as
 * error records. SEMA_Init builds the object in memory it is given, SEMA_New allocates that memory
 * first, and the free functions check for a null object before they call the virtual operations. A
 * failed creation leaves the handle null, which Wait reports and Release passes over.
 */
#include "foundation/semaphore.h"

#include <memory>
#include <new>

#include "foundation/clock.h"
#include "foundation/memory.h"
#include "platform/os/sema_counting.h"

SEMA::SEMA() = default;
SEMA::~SEMA() = default;

ERRREC* SEMA::Query(std::int32_t* value) {
  if (value) *value = 0;
  return nullptr;
}

ERRREC* SEMA::Wait(std::int32_t milliseconds) {
  if (!handle) return EH_New(SEMA_ERR_CREATE, nullptr, nullptr);
  // Every negative time becomes -1, so -5 waits without limit just as SEMA_INFINITE does.
  if (!handle->wait(milliseconds < 0 ? -1 : milliseconds))
    return EH_New(SEMA_ERR_TIMEOUT, nullptr, nullptr);
  return nullptr;
}

ERRREC* SEMA::Release() {
  if (handle) handle->release();
  return nullptr;
}

void SEMA::Destroy() { handle.reset(); }

void SEMA_Init(SEMA* sema, std::int32_t initial, ERRREC** error) {
  if (error) *error = nullptr;
  if (!sema) return;
  // The memory is raw: construction sets the virtual table and a null handle before the assignment
  // below.
  new (sema) SEMA();
  sema->handle = qv::os::CountingSemaphore::create(initial, SEMA_MAX_COUNT);
  if (!sema->handle && error) *error = EH_New(SEMA_ERR_CREATE, nullptr, nullptr);
}

SEMA* SEMA_New(std::int32_t initial, ERRREC** error) {
  auto* sema = static_cast<SEMA*>(MEM_Alloc(sizeof(SEMA)));
  SEMA_Init(sema, initial, error);
  return sema;
}

void SEMA_Delete(SEMA* sema) {
  if (!sema) return;
  SEMA_Destroy(sema);
  sema->~SEMA();
  MEM_Free(sema);
}

ERRREC* SEMA_Query(SEMA* sema, std::int32_t* value) { return sema ? sema->Query(value) : nullptr; }
ERRREC* SEMA_Wait(SEMA* sema, std::int32_t milliseconds) {
  return sema ? sema->Wait(milliseconds) : EH_New(SEMA_ERR_CREATE, nullptr, nullptr);
}
ERRREC* SEMA_Release(SEMA* sema) { return sema ? sema->Release() : nullptr; }
void SEMA_Destroy(SEMA* sema) {
  if (sema) sema->Destroy();
}

void SEMA_Sleep(std::uint32_t milliseconds) { qv::sleep_ms(milliseconds); }

namespace qv {

std::uint64_t sema_now_ms() { return monotonic_ms(); }

}  // namespace qv

// The system's counting semaphore, SEMA, and its sleep.
//
// A SEMA guards what several threads of a process share (usually created
// with count 1 as a mutual-exclusion lock; the maximum count is 1000). Its
// operations go through its operation table (virtual functions), called
// through SEMA_Query, SEMA_Wait, SEMA_Release and SEMA_Destroy.
//
// SEMA_Sleep suspends the calling thread through the process's clock
// (foundation/clock.h), which tests replace so that waits take no time.
//
// Threads: a SEMA may be shared by the threads of the process; creation and
// deletion belong to its owner. The sleep and clock hooks are process-wide.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/error_record.h"

namespace qv::os {
class CountingSemaphore;
}

constexpr std::uint32_t SEMA_ERR_TIMEOUT = EH_Code(EH_MODULE_SEMA, 1);  // no arguments
constexpr std::uint32_t SEMA_ERR_CREATE = EH_Code(EH_MODULE_SEMA, 5);   // no arguments
constexpr std::int32_t SEMA_MAX_COUNT = 1000;
constexpr std::int32_t SEMA_INFINITE = -1;

class SEMA {
 public:
  SEMA();
  virtual ~SEMA();
  SEMA(const SEMA&) = delete;
  SEMA& operator=(const SEMA&) = delete;

  // Stores 0 and returns no error; the semaphore is not looked at.
  [[nodiscard]] virtual ERRREC* Query(std::int32_t* value);
  // Waits until the count is above 0 and takes one (milliseconds < 0: no
  // time-out). SEMA-1 when the time runs out; SEMA-5 when the object has no
  // semaphore (its creation failed), so that no caller goes on unguarded.
  [[nodiscard]] virtual ERRREC* Wait(std::int32_t milliseconds);
  // Gives one back; never an error (a release beyond the maximum is lost).
  [[nodiscard]] virtual ERRREC* Release();
  // Closes the semaphore when there is one and clears the pointer.
  virtual void Destroy();

  std::uint32_t reserved = 0;
  std::unique_ptr<qv::os::CountingSemaphore> handle;  // null when creation failed
};

// A new object (never null); *error receives null or SEMA-5 when the
// semaphore could not be made (initial count outside 0 to 1000).
[[nodiscard]] SEMA* SEMA_New(std::int32_t initial, ERRREC** error);
// The same on caller memory: clears the object and makes its semaphore.
void SEMA_Init(SEMA* sema, std::int32_t initial, ERRREC** error);
// SEMA_Destroy, then frees an object of SEMA_New.
void SEMA_Delete(SEMA* sema);

[[nodiscard]] ERRREC* SEMA_Query(SEMA* sema, std::int32_t* value);
[[nodiscard]] ERRREC* SEMA_Wait(SEMA* sema, std::int32_t milliseconds);
[[nodiscard]] ERRREC* SEMA_Release(SEMA* sema);
void SEMA_Destroy(SEMA* sema);

// Suspends the calling thread (qv::sleep_ms of foundation/clock.h).
void SEMA_Sleep(std::uint32_t milliseconds);

namespace qv {

// The monotonic clock of retry loops that bound their time (qv::monotonic_ms).
std::uint64_t sema_now_ms();

}  // namespace qv

// kestrin: SCSI devices.
//
// SDEV is the base of every device object of the library (tape drives,
// media changers, direct-access devices). It binds a device to an adapter,
// target and LUN and sends every command through its command path, the
// virtual ExecuteCommand (the one-slot command table): the base path runs
// the command, turns target status and sense data into SD codes, waits out a
// busy target and traces at three levels. Derived classes put their own
// path in front of it and call SDEV_ExecuteCommand.
//
// Objects are made by their class's New (memory from MEM_Alloc), set up by
// its Init and ended by its Delete, which runs its Cleanup. The adapter is
// not owned.
//
// Threads: a device object has no lock; its user sends one command at a
// time. The trace callback runs on the thread that sent the command.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstddef>
#include <cstdint>

#include "scsi/host_adapter.h"
#include "scsi/kestrin_errors.h"
#include "scsi/scsi_command.h"

struct SDEV;

// Receives a trace text, which it then owns (free with MEM_Free).
using SDEV_TRACE_FN = void (*)(std::uintptr_t user, char* text, SDEV* device);

// Page-control bits of LOG SENSE / LOG SELECT, as they stand in CDB byte 2.
inline constexpr std::uint8_t SDEV_PC_THRESHOLD = 0x00;
inline constexpr std::uint8_t SDEV_PC_CUMULATIVE = 0x40;

// The bound on busy waits of one command (each 1000 ms); the command then
// answers SD-6.
inline constexpr int SDEV_MAX_BUSY_WAITS = 30;

struct QV_KESTRIN_API SDEV {
  static constexpr std::size_t kInquiryLength = 66;

  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  SHA* adapter = nullptr;
  SCMD* last_failed = nullptr;  // owned copy of the last Check Condition block
  std::uint32_t unit_attention = 0;
  std::uint32_t unit_attention_code = 0;
  std::uint32_t trace_level = 0;
  std::uint32_t trace_data = 0;
  SDEV_TRACE_FN trace_callback = nullptr;
  std::uintptr_t trace_user = 0;
  char* trace_text = nullptr;  // owned
  std::uint8_t inquiry[kInquiryLength] = {};

  SDEV() = default;
  virtual ~SDEV() = default;
  SDEV(const SDEV&) = delete;
  SDEV& operator=(const SDEV&) = delete;

  // The command table. Every command of every class goes through it.
  [[nodiscard]] virtual std::uint32_t ExecuteCommand(SCMD* block);
};

QV_KESTRIN_API SDEV* SDEV_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API SDEV* SDEV_Init(SDEV* device, int target, int lun, SHA* adapter);
QV_KESTRIN_API SDEV* SDEV_Cleanup(SDEV* device);
QV_KESTRIN_API void SDEV_Delete(SDEV* device);
QV_KESTRIN_API int SDEV_IsLocatedAt(const SDEV* device, int target, int lun, const SHA* adapter);
QV_KESTRIN_API void SDEV_SetTraceLevel(SDEV* device, int level, int dumpData,
                                       SDEV_TRACE_FN callback, std::uintptr_t user);
QV_KESTRIN_API void SDEV_TraceThisCommand(SDEV* device, const SCMD* block);
QV_KESTRIN_API char* SDEV_MostRecentTrace(SDEV* device);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_GetInquiryInfo(SDEV* device, std::uint8_t* buffer);
QV_KESTRIN_API int SDEV_IsMediaRemoveable(SDEV* device);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_PeripheralType(SDEV* device, int* type);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_VendorName(SDEV* device, char* buffer);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_ProductName(SDEV* device, char* buffer);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_Version(SDEV* device, char* buffer);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_IsReady(SDEV* device);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_LockMedia(SDEV* device);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_UnlockMedia(SDEV* device);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_EjectMedia(SDEV* device, int wait, int mode);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_Reserve(SDEV* device, const SDEV* other);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_Release(SDEV* device, const SDEV* other);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_GetLogInfo(SDEV* device, int page, void* buffer,
                                                           std::uint32_t length);
QV_KESTRIN_API std::uint32_t SDEV_GetLogParmCode(const std::uint8_t* page, std::uint32_t length,
                                                 std::uint32_t parameter_code);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_SetLogInfo(SDEV* device, int page_control,
                                                           void* buffer, std::uint32_t length,
                                                           int reset);

// Internal operations used by the derived classes.
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_ExecuteCommand(SDEV* device, SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_TranslateStatus(SDEV* device, const SCMD* block,
                                                                std::uint32_t result);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_TranslateSense(SDEV* device, const SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_ModeSense(SDEV* device, int block_descriptors,
                                                          int page, void* buffer,
                                                          std::uint32_t length);
[[nodiscard]] QV_KESTRIN_API std::uint32_t SDEV_ModeSelect(SDEV* device, void* buffer,
                                                           std::uint32_t length, int pf);

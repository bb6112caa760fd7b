// kestrin: tape drives.
//
// TDRV is the tape drive object: an SDEV with the 32 tape operations of its
// model (the virtual members below, in the order of the model table), a
// block mode, read and write counters, and a command path that turns the
// SCSI errors of tape commands into TD codes and sends a positioning command
// that met a medium or hardware error up to three times in all.
//
// The member implementations of TDRV are the base model's (the 8 mm drive
// "EXB-8200", TDRVexb8200_New); a model class overrides the slots in which it
// differs. Models are reached through the tape device table
// (TDRV_c_SupportedDrives), made by their New (memory from MEM_Alloc) and
// ended by TDRV_Delete, which runs the model's Cleanup.
//
// TDRV_STATISTICS, the 64-byte record GetStatistics fills (caller owns it):
//
//   byte  width  field
//   0     4      amount read, KB
//   4     4      amount written, KB
//   8     4      read error count
//   12    4      write error count
//   16    8      model value (double)
//   24    8      model value (double)
//   32    4      model value
//   36    4      model value
//   40    24     model fields, zero in the base model
//
// Threads: a drive has no lock; its user sends one operation at a time.
#pragma once

#include "scsi/kestrin_export.h"

#include <cstdint>

#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"
#include "scsi/scsi_device.h"
#include "scsi/tape_address.h"

struct QV_KESTRIN_API TDRV_STATISTICS {
  static constexpr std::size_t kSize = 64;
  std::uint8_t bytes[kSize];

  std::uint32_t u32(std::size_t at) const { return qv::get_le32(bytes + at); }
  void set_u32(std::size_t at, std::uint32_t v) { qv::put_le32(bytes + at, v); }
  double f64(std::size_t at) const { return qv::get_le_double(bytes + at); }
  void set_f64(std::size_t at, double v) { qv::put_le_double(bytes + at, v); }

  std::uint32_t read_amount() const { return u32(0); }
  std::uint32_t write_amount() const { return u32(4); }
  std::uint32_t read_errors() const { return u32(8); }
  std::uint32_t write_errors() const { return u32(12); }
};

// Counters of one direction. Amounts count KB in fixed-block mode and bytes
// in variable-block mode.
struct QV_KESTRIN_API TDRV_COUNTERS {
  std::uint32_t amount = 0;
  std::uint32_t errors = 0;
  std::uint32_t saved_amount = 0;
  std::uint32_t saved_errors = 0;
  std::uint32_t total_amount = 0;
  std::uint32_t total_errors = 0;
};

struct QV_KESTRIN_API TDRV : SDEV {
  std::uint32_t fixed_block = 0;
  std::uint32_t block_length = 0;
  std::uint32_t eom_reported = 0;
  TDRV_COUNTERS read_counters;
  TDRV_COUNTERS write_counters;
  std::uint32_t last_was_write = 0;
  std::uint32_t prepared = 0;

  // The tape command path.
  [[nodiscard]] std::uint32_t ExecuteCommand(SCMD* block) override;

  // The model's operation table (slots 0 to 31).
  virtual int ModelFlag();
  [[nodiscard]] virtual std::uint32_t GetCapacity(int partition, std::uint32_t* value);
  virtual std::uint32_t Cleanup();
  virtual int IsCompressing();
  [[nodiscard]] virtual std::uint32_t GetCompressionRatio(std::uint32_t* percent);
  virtual int CanCompress();
  [[nodiscard]] virtual std::uint32_t GetMediaKind(std::uint32_t* kind);
  virtual int ModelValue();
  virtual int GetExpectedCompression(std::uint32_t* percent);
  [[nodiscard]] virtual std::uint32_t PrepareMedia();
  [[nodiscard]] virtual std::uint32_t NeedsCleaning(std::uint32_t* flag);
  [[nodiscard]] virtual std::uint32_t GetReadyState(std::uint32_t* state);
  [[nodiscard]] virtual std::uint32_t Locate(const TAD* address);
  virtual const char* TechnologyCode();
  [[nodiscard]] virtual std::uint32_t Partition(std::uint32_t size_kb);
  [[nodiscard]] virtual std::uint32_t GetPartitionCount(std::uint32_t* count);
  [[nodiscard]] virtual std::uint32_t Read(void* buffer, std::uint32_t count);
  [[nodiscard]] virtual std::uint32_t ReadPosition(TAD* address);
  [[nodiscard]] virtual std::uint32_t GetRemainingCapacity(int partition, std::uint32_t* value);
  [[nodiscard]] virtual std::uint32_t ClearCounters();
  [[nodiscard]] virtual std::uint32_t Retension();
  [[nodiscard]] virtual std::uint32_t Rewind(int immediate);
  [[nodiscard]] virtual std::uint32_t SetBlockSize(std::uint32_t size);
  [[nodiscard]] virtual std::uint32_t SetBufferedMode(int flag);
  [[nodiscard]] virtual std::uint32_t SetCompression(int flag);
  [[nodiscard]] virtual std::uint32_t SetDensity(int code);
  [[nodiscard]] virtual std::uint32_t SpaceBlocks(std::int32_t count);
  [[nodiscard]] virtual std::uint32_t SpaceToEndOfData();
  [[nodiscard]] virtual std::uint32_t GetStatistics(TDRV_STATISTICS* statistics);
  // Points *list at the model's media kinds and answers their count.
  virtual int GetMediaKinds(const std::uint32_t** list);
  virtual std::uint32_t TransferRate();
  [[nodiscard]] virtual std::uint32_t Write(const void* buffer, std::uint32_t count);
};

// States of GetReadyState.
inline constexpr std::uint32_t TDRV_NOT_READY = 0;
inline constexpr std::uint32_t TDRV_BECOMING_READY = 1;
inline constexpr std::uint32_t TDRV_READY = 2;

// The largest count of one SPACE command (24-bit signed field).
inline constexpr std::int32_t TDRV_MAX_SPACE = 0x7FFFFF;

QV_KESTRIN_API void TDRV_Init(TDRV* drive, int target, int lun, SHA* adapter);
QV_KESTRIN_API void TDRV_Delete(TDRV* drive);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_BlockLimits(TDRV* drive, std::uint32_t* minimum,
                                                            std::uint32_t* maximum);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_BlockSize(TDRV* drive, std::uint32_t* size);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_IsWriteProtected(TDRV* drive, std::uint32_t* flag);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_MediumType(TDRV* drive, std::uint32_t* type);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_LoadTape(TDRV* drive);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_EjectTape(TDRV* drive, int wait);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_Erase(TDRV* drive, int long_erase);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_WriteFileMark(TDRV* drive, std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_SpaceFileMark(TDRV* drive, std::int32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_ResidualCount(TDRV* drive, std::int32_t* residue);
QV_KESTRIN_API void TDRV_SetTraceLevel(TDRV* drive, int level, int dumpData, SDEV_TRACE_FN callback,
                                       std::uintptr_t user);
QV_KESTRIN_API const SUPPORTED_DEVICE* TDRV_c_SupportedDrives();
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRVh8m_WriteShortFileMark(TDRV* drive,
                                                                      std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRVirwn_PartitionUsage(TDRV* drive, int partition,
                                                                   std::uint32_t* bytes);

// Internal steps shared by the models.
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_ExecuteCommand(TDRV* drive, SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_TranslateError(TDRV* drive, const SCMD* block,
                                                               std::uint32_t result);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_PrepareBase(TDRV* drive);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_SelectDefaults(TDRV* drive);
QV_KESTRIN_API void TDRV_FoldCounters(TDRV* drive);
QV_KESTRIN_API void TDRV_ReadErrorCount(TDRV* drive);
QV_KESTRIN_API void TDRV_AddAmount(TDRV* drive, TDRV_COUNTERS* counters, std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_ReadBlocks(TDRV* drive, void* buffer,
                                                           std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_WriteBlocks(TDRV* drive, const void* buffer,
                                                            std::uint32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_SpaceCommand(TDRV* drive, std::int32_t count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_RewindCommand(TDRV* drive, int immediate);
[[nodiscard]] QV_KESTRIN_API std::uint32_t TDRV_SpaceToEodCommand(TDRV* drive);

// The base model.
struct QV_KESTRIN_API TDRVexb8200 : TDRV {};
QV_KESTRIN_API TDRV* TDRVexb8200_New(int target, int lun, SHA* adapter);
QV_KESTRIN_API void TDRVexb8200_Init(TDRV* drive, int target, int lun, SHA* adapter);

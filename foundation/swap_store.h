// VMEM: the process-wide swap store for large blocks.
//
// Keeps byte blobs of up to 65,535 bytes under 16-bit handles in one
// temporary swap file, reuses freed file space first-fit, and deletes the
// file when the last user lets the store go. The swap file has no header and
// no index: it is the concatenation of the reserved spaces of all entries in
// the order they were first written; the entry table, kept only in memory,
// is the only key to it.
//
// The swap file is made with XJCLIB's temporary-file search ("TMP%5.5d") in
// the store's directory: $TMPDIR (else /tmp) unless the program sets one with
// VMEM_SetDirectory before the first write. It is created exclusively with
// mode 0600, locked against other openers, and used through the descriptor
// that created it; it is never reopened by name.
//
// Threads: the store's lock (a SEMA of count 1) serialises VMEM_Read,
// VMEM_Write and VMEM_Free. VMEM_Acquire, VMEM_Release, VMEM_Shutdown and
// VMEM_SetDirectory are called by the thread that sets up or tears down.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"
#include "foundation/path.h"

struct CL;
class SEMA;

// Error codes of module VMEM (30).
inline constexpr std::uint32_t VMEM_ERR_BAD_HANDLE = 0x1E0001;  // VMEM-1
inline constexpr std::uint32_t VMEM_ERR_TOO_LONG = 0x1E0002;    // VMEM-2
inline constexpr std::uint32_t VMEM_ERR_WRITE = 0x1E0003;       // VMEM-3 "%s" swap file
inline constexpr std::uint32_t VMEM_ERR_READ = 0x1E0004;        // VMEM-4 "%s" swap file
inline constexpr std::uint32_t VMEM_ERR_SEEK = 0x1E0005;        // VMEM-5 "%s" swap file
inline constexpr std::uint32_t VMEM_ERR_OPEN = 0x1E0006;        // VMEM-6 "%s" file or directory
inline constexpr std::uint32_t VMEM_ERR_TABLE_FULL = 0x1E0007;  // VMEM-7

// One blob's place in the swap file (kept only in memory).
struct VMEM_ENTRY {
  std::uint16_t handle;    // 0 = free entry, its space offered to later writes
  std::uint16_t capacity;  // bytes reserved at the offset
  std::uint16_t length;    // bytes of the blob stored now
  std::uint32_t offset;
};

struct VMEM {
  std::uint16_t handleCounter = 0;  // last handle given out
  CL* entries = nullptr;            // VMEM_ENTRY by value, limit 65535
  char swapFilePath[128] = {};      // at most 127 characters
  std::uint16_t open = 0;
  int fd = -1;
  int freedEntries = 0;
  int references = 0;
  qv::PathPtr directory;
  SEMA* lock = nullptr;     // count 1
  bool wrapped = false;     // the handle counter has come round once
  std::uint32_t reads = 0;  // blobs read and written, for diagnostics
  std::uint32_t writes = 0;
};

// The process's store, made on first use; counts one reference. None when
// the store's lock cannot be made.
VMEM* VMEM_Acquire();
// Drops one reference; the last one closes and deletes the swap file and
// frees the store.
void VMEM_Release();
// Ends the store whatever the reference count.
void VMEM_Shutdown();
// Takes ownership of the path: it becomes the store's directory while a
// store exists and its swap file is not yet open; otherwise it is freed. A
// path that resolves to the working or the root directory is freed too.
void VMEM_SetDirectory(PATH* directory);

[[nodiscard]] ERRREC* VMEM_Write(VMEM* store, const void* data, std::uint16_t length,
                                 std::uint16_t* handle);
[[nodiscard]] ERRREC* VMEM_Read(VMEM* store, void* buffer, std::uint16_t bufferSize,
                                std::uint16_t handle);
[[nodiscard]] ERRREC* VMEM_Free(VMEM* store, std::uint16_t* handle);

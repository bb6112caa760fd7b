// kestrin: the scratch memory, one small memory area that every process
// using the library sees at the same time, and the scratch pads of devices
// in it.
//
// The area is the named shared memory "dllmemfilemap" of SMEM_SIZE bytes
// (platform/os/shared_memory.h: private to the user and QUORVANDEL_HOME,
// mode 0600). It is attached at the first use in a process, formatted when
// the attach made it, and detached when the process ends; it goes when the
// last process detaches. It is a chain of blocks that tile it from its first
// byte, each an 8-byte header and its data:
//
//   byte  width  field
//   0     2      key, signed 16 bits little-endian: -1 the free block, else
//                the owner's key
//   2     2      padding
//   4     4      length of the data in bytes, signed 32 bits little-endian
//   8     length data
//
// The block after a block begins 8 + its length bytes after it. The free
// block, if any, is the last; pads are cut from its front and never given
// back. Every header and length read from the area is checked against its
// size: a header that would leave the area, or a length below zero or past
// its end, ends the chain, so that a damaged area answers "no pad" and is
// never read or written outside.
//
// A device's key (SDEV_ScratchPadKey) is adapter number * 256 + target * 8
// + LUN, kept in 16 bits.
//
// Threads and processes: every lookup and every addition takes the area's
// lock, shared by all threads and processes. The data of a pad are its
// owner's: the library does not lock them.
#pragma once

#include <cstdint>

#include "scsi/kestrin_export.h"
#include "scsi/scsi_device.h"

inline constexpr std::uint32_t SMEM_SIZE = 17521;
inline constexpr std::uint32_t SMEM_HEADER = 8;
inline constexpr std::int16_t SMEM_FREE_KEY = -1;
inline constexpr char SMEM_NAME[] = "dllmemfilemap";

QV_KESTRIN_API std::int16_t SDEV_ScratchPadKey(const SDEV* device);
// A new pad of length bytes, cleared, or null when the free block is missing
// or shorter.
QV_KESTRIN_API void* SDEV_AddScratchPad(SDEV* device, std::int32_t length);
// The device's pad and its length, or null (length untouched).
QV_KESTRIN_API void* SDEV_ScratchPad(SDEV* device, std::int32_t* length);
// The device's pad whatever its length, else a new one.
QV_KESTRIN_API void* SDEV_MakeScratchPad(SDEV* device, std::int32_t length);
// Does nothing: pads stay until the scratch memory goes.
QV_KESTRIN_API void SDEV_DeleteScratchPad(SDEV* device, void* pad);

// Internal steps on the attached area. A block is a pointer to its header.
// The caller holds the area's lock (SMEM_Lock) around them.
QV_KESTRIN_API std::uint8_t* SMEM_FindBlock(std::int16_t key);
// The block after block, or null when its header would not lie wholly
// inside the area (or block's own length is damaged).
QV_KESTRIN_API std::uint8_t* SMEM_NextBlock(std::uint8_t* block);
QV_KESTRIN_API void SMEM_Claim(std::uint8_t* block, std::int32_t length, std::int16_t key);
QV_KESTRIN_API void SMEM_Format();
QV_KESTRIN_API std::uint32_t SMEM_Size();
QV_KESTRIN_API std::int16_t SMEM_BlockKey(const std::uint8_t* block);
QV_KESTRIN_API std::int32_t SMEM_BlockLength(const std::uint8_t* block);

// The area of this process: its first byte, or null when it could not be
// attached (every pad operation then answers null). Attaches at the first
// call.
QV_KESTRIN_API std::uint8_t* SMEM_Base();
QV_KESTRIN_API void SMEM_Lock();
QV_KESTRIN_API void SMEM_Unlock();
// Detaches this process (the next use attaches again, under the
// QUORVANDEL_HOME then in force). For tests and orderly shutdown.
QV_KESTRIN_API void SMEM_Detach();

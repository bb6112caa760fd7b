// Files that may be stored compressed: the calls of the install disk.
//
// An install disk holds each file plain or compressed in the SZDD format (the
// format of the classic "compress" tool: an 8-byte signature
// 53 5A 44 44 88 F0 27 33, the method byte 'A', the missing last character of
// the name, the expanded length as u32 little-endian, then LZSS data). The
// expansion itself is libmspack's SZDD decompressor; this layer gives the
// three calls the installer makes on top of it:
//
//   LZOpenFileA(path, kLzRead)    a source, plain or compressed; a handle > 0,
//                                 or a negative LZ error
//   LZOpenFileA(path, kLzCreate)  a target; nothing appears under `path`
//                                 until a copy into it is complete and the
//                                 handle is closed: the data go to a new
//                                 temporary file beside it (mode 0644),
//                                 renamed over `path` by LZClose
//   LZCopy(source, target)        expands a compressed source, copies a plain
//                                 one; the number of bytes written, or a
//                                 negative LZ error
//   LZClose(handle)               closes; a target whose copy failed, or that
//                                 was never copied into, is removed, so a
//                                 damaged or cut-short source never leaves a
//                                 short file under the target's name
//
// A compressed file whose data end before its stated length, or whose header
// is damaged, is kLzErrorRead; one with another method byte is
// kLzErrorUnknownAlg. Handles are never 0, so a caller that closes only
// handles above 0 closes every one it opened.
//
// Thread rules: the calls may be made from any thread; one handle is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>

// Open modes.
inline constexpr int kLzRead = 0x0000;
inline constexpr int kLzCreate = 0x1000;

// The LZ errors (negative results).
inline constexpr int kLzErrorBadInHandle = -1;
inline constexpr int kLzErrorBadOutHandle = -2;
inline constexpr int kLzErrorRead = -3;
inline constexpr int kLzErrorWrite = -4;
inline constexpr int kLzErrorGlobalAlloc = -5;
inline constexpr int kLzErrorBadValue = -7;
inline constexpr int kLzErrorUnknownAlg = -8;

[[nodiscard]] int LZOpenFileA(const std::string& path, int mode);
[[nodiscard]] long LZCopy(int source, int target);
void LZClose(int handle);

namespace qv::lz {

// True when the file at `path` starts with the SZDD signature.
bool IsCompressed(const std::string& path);

// Expands or copies `from` into `to` (made complete or not at all): 0, or a
// negative LZ error.
[[nodiscard]] long CopyFile(const std::string& from, const std::string& to);

}  // namespace qv::lz

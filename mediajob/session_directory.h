// The directory of a raw session (part 1 of the session), as the media
// job reads it to verify a session file by file and to list it; and the
// CRC-32 register of the directory, of each file's data and of the media
// job's read stream.
//
// Entry (little-endian, offsets from its first byte):
//
// | offset | width | meaning |
// |---|---|---|
// | 0 | u8 | L, length of the fixed part (bytes 1 to L); at least 13 |
// | 1 | u8 | flags: 0x80 last entry, 0x40 last of a group (parent-link form), 0x20 directory |
// | 8 | u32 | record length in the data part (header and data) |
// | 12 | u8 | depth (level-stack form; top level 1) |
// | 13 | u8 | extension flags: 0x01 extended, 0x02 kind 4, 0x10 record not read, 0x40 extension
// block / CRC flag | | 14 | u8 | kind (extended entries) | | 15 | u8 | bit 7: an extended directory
// that opens no group | | 16 | u8 | extension block offset (extended, with 0x40) | | 17 | u8 | bit
// 0: CRC present (with 0x40) | | 18, 19 | u8 | non-zero in kind-3 entries that are not extended |
// | 20 | u32 | CRC-32 register of the record's data |
// | L + 1 | u8 | name length, low 5 bits |
// | L + 2 | chars | name |
//
// The next entry follows at L + 2 + name length. A file's record in the
// data part is its header (FSD_EntryHeaderSize bytes) and its data.
//
// Two forms of directory: the level-stack form (each entry's depth gives
// its parent) and the parent-link form (entries in groups, each group the
// contents of one directory in depth-first order, flag 0x40 ends a group).
// The session header's directory-format attribute (3) chooses: 1 level
// stack, else parent links.
//
// Every entry is read whole (up to 288 bytes) and checked against the
// directory's size: an entry that runs past the directory, a fixed part
// shorter than 13 bytes (or than a field the entry's kind needs), a depth
// that skips a level, or a record length shorter than the record's header
// is FSD-5 naming its offset; such a directory does not load. A directory
// whose stored CRC differs is FSD-4 naming the session.
//
// Threads: a directory belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/error_record.h"

struct MEDIA_DATASET;

// The CRC-32 register (reflected polynomial 0xEDB88320, started at
// 0xFFFFFFFF, without the final inversion): "abc" gives 0xCADBBE3D. No
// data leaves crc as it is.
std::uint32_t FDM_Crc32(std::uint64_t length, std::uint32_t crc, const void* data);
inline constexpr std::uint32_t FDM_CRC_START = 0xFFFFFFFF;

namespace qv {
// The register is linear in its start and in the bytes, so pieces can be
// taken apart and joined: the register of crc over bytes A then B is
// crc32_zeros(register of crc over A, length of B) XOR the register of 0
// over B. crc32_zeros(crc, n) is the register after n zero bytes (n of any
// size, in about 2 log2 n steps).
std::uint32_t crc32_zeros(std::uint32_t crc, std::uint64_t n);
// The factor crc32_zeros multiplies by for n bytes, and that product: for a
// shift by one length many times over.
std::uint32_t crc32_zeros_factor(std::uint64_t n);
std::uint32_t crc32_multiply(std::uint32_t factor, std::uint32_t crc);
}  // namespace qv

inline constexpr std::size_t FSD_FIXED_MIN = 13;
inline constexpr std::size_t FSD_ENTRY_MAX = 1 + 255 + 1 + 31;
inline constexpr std::uint32_t FSD_NO_PARENT = 0xFFFFFFFF;

// Flags.
inline constexpr std::uint8_t FSD_LAST = 0x80;
inline constexpr std::uint8_t FSD_GROUP_END = 0x40;
inline constexpr std::uint8_t FSD_IS_DIRECTORY = 0x20;
inline constexpr std::uint8_t FSD_EXT_EXTENDED = 0x01;
inline constexpr std::uint8_t FSD_EXT_KIND4 = 0x02;
inline constexpr std::uint8_t FSD_EXT_NOT_READ = 0x10;
inline constexpr std::uint8_t FSD_EXT_BLOCK = 0x40;

// One entry, read whole.
struct FSD_ENTRY {
  std::uint32_t offset = 0;  // in the directory
  std::vector<std::uint8_t> bytes;

  std::uint8_t fixedLength() const { return bytes[0]; }
  std::uint8_t flags() const { return bytes[1]; }
  std::uint32_t recordLength() const;
  std::uint8_t depth() const { return bytes[12]; }
  std::uint8_t extension() const { return bytes[13]; }
  bool isDirectory() const { return (flags() & FSD_IS_DIRECTORY) != 0; }
  std::string name() const;
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

// The directory's bytes and a walk over them.
struct FSD_STORE {
  std::vector<std::uint8_t> bytes;
  std::uint32_t current = 0;
  std::uint32_t currentSize = 0;
  bool first = true;
};

// Reads up to length bytes of part 1 into data (*read the count); 0 bytes
// with no error is the part's end.
using FSD_READ =
    std::function<ERRREC*(std::uint8_t* data, std::uint32_t length, std::uint32_t* read)>;
// Loads size bytes from read; with a kept CRC (has_crc) the register of the
// bytes must equal stored_crc, else FSD-4 with session_text.
[[nodiscard]] ERRREC* FSD_LoadBytes(FSD_STORE* store, std::uint64_t size, const FSD_READ& read,
                                    bool has_crc, std::uint32_t stored_crc,
                                    const char* session_text);
// Part 1 of a session of the media driver (its size, CRC and text from
// its header).
[[nodiscard]] ERRREC* FSD_LoadDirectory(FSD_STORE* store, MEDIA_DATASET* session);
// FSD-1 at the normal end (an entry with flag 0x80, or the store's end).
[[nodiscard]] ERRREC* FSD_NextEntry(FSD_STORE* store, FSD_ENTRY* entry);
// FSD-2 at or past the store's end, FSD-5 for an entry that does not fit.
[[nodiscard]] ERRREC* FSD_ReadEntry(FSD_STORE* store, std::uint32_t offset, FSD_ENTRY* entry);

std::uint32_t FSD_EntryKind(const FSD_ENTRY& entry);
// Offset of the extension block.
std::uint32_t FSD_EntryExtension(const FSD_ENTRY& entry);
// The data bytes of the entry's record (FSD-5 when the lengths do not fit).
[[nodiscard]] ERRREC* FSD_EntryDataSize(const FSD_ENTRY& entry, const std::string& path,
                                        std::uint64_t* size);
std::uint32_t FSD_EntryHeaderSize(const std::string& path, const FSD_ENTRY& entry);
bool FSD_EntryCrc(const FSD_ENTRY& entry, std::uint32_t* crc);
bool FSD_HasNoGroup(const FSD_ENTRY& entry);
// The length of the path without its last component ("\A\B" of "\A\B\f",
// "\" of "\f").
std::uint32_t FSD_ParentLength(const std::string& path);

struct FSD_ELEMENT {
  std::uint32_t offset;
  std::uint32_t link;
};

// The loaded directory: its entries, their links and paths.
struct FSD_DIRECTORY {
  bool byLevels = false;
  FSD_STORE store;
  std::vector<FSD_ELEMENT> entries;
};

struct FSD_VIEW {
  FSD_ELEMENT element{};
  FSD_ENTRY entry;
  std::string path;
};

FSD_DIRECTORY* FSD_NewByLevels();
FSD_DIRECTORY* FSD_NewByParents();
void FSD_Delete(FSD_DIRECTORY* directory);
// Builds the entry list of a loaded store (the store is taken over).
[[nodiscard]] ERRREC* FSD_Load(FSD_DIRECTORY* directory, FSD_STORE store);
[[nodiscard]] ERRREC* FSD_LoadSession(FSD_DIRECTORY* directory, MEDIA_DATASET* session);
[[nodiscard]] ERRREC* FSD_GetEntry(FSD_DIRECTORY* directory, std::uint32_t index, FSD_VIEW* view);

// The data part as the verify reads it: positioned at an entry's record.
class FSD_RECORD_STREAM {
 public:
  virtual ~FSD_RECORD_STREAM() = default;
  [[nodiscard]] virtual ERRREC* Skip(std::uint64_t count) = 0;
  // Reads count bytes, running the CRC register from FDM_CRC_START over
  // them.
  [[nodiscard]] virtual ERRREC* ReadWithCrc(std::uint64_t count, std::uint32_t* crc) = 0;
};
// Reads past the view's record; VQUT-53 with the path when its data's CRC
// differs from the entry's.
[[nodiscard]] ERRREC* FSD_VerifyEntry(const FSD_VIEW& view, FSD_RECORD_STREAM* stream);

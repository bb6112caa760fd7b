// Packed data-set name lists, name-node chains and string buffers: the
// helpers by which the storage-management client names resources and data
// sets to target service agents and reads the lists they return.
//
// Plain memory and the C run-time heap only; no error records. Every
// operation answers an SMS-style code: 0, or one of NWSM_ERR_* below.
//
// SMNAMELIST, one heap block (little-endian, byte-packed):
// | offset | size | field                                                  |
// |--------|------|--------------------------------------------------------|
// | 0      | 2    | buffer size: bytes of the whole block                  |
// | 2      | 2    | used size: bytes from offset 2 to the end of the last  |
// |        |      | entry, its terminating zero included                   |
// | 4      | 1    | entry count, at most 255                               |
// | 5      | 1    | key-information size k (0 in every list built here)    |
// | 6      | k    | key information                                        |
// | 6 + k  | ...  | entries                                                |
// Each entry:
// | size  | field                                                         |
// |-------|---------------------------------------------------------------|
// | 4     | name-space type                                               |
// | 4     | second type word (written 0, carried through when read)       |
// | 1     | component count n                                             |
// | 2 n   | name positions                                                |
// | 2 n   | separator positions                                           |
// | 2     | name length L (without the terminating zero)                  |
// | L + 1 | the name text and a zero                                      |
//
// Readers check every field against the list's used size (and buffer
// size) before they use it: a list whose entries run past them answers
// NWSM_ERR_INVALID_HANDLE. Builders zero the position arrays before filling
// them, so a reused block never leaks its former bytes into an entry.
//
// Thread rules: a list and its handles belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sms/sms_types.h"

inline constexpr std::int32_t NWSM_ERR_INVALID_HANDLE = -0x40001;
inline constexpr std::int32_t NWSM_ERR_NULL_ARGUMENT = -0x40003;
inline constexpr std::int32_t NWSM_ERR_NO_MORE = -0x40004;
inline constexpr std::int32_t NWSM_ERR_NO_MEMORY = -0x40005;

inline constexpr std::size_t SMNAMELIST_BUFFER_SIZE_OFFSET = 0;
inline constexpr std::size_t SMNAMELIST_USED_SIZE_OFFSET = 2;
inline constexpr std::size_t SMNAMELIST_COUNT_OFFSET = 4;
inline constexpr std::size_t SMNAMELIST_KEY_SIZE_OFFSET = 5;
inline constexpr std::size_t SMNAMELIST_HEADER_SIZE = 6;
inline constexpr std::size_t SMNAMELIST_INITIAL_SIZE = 1024;
inline constexpr std::size_t SMNAMELIST_MAX_ENTRIES = 255;

inline constexpr std::uint32_t SMNAMEHANDLE_VALID = 0x2AAAAAAA;
inline constexpr std::uint32_t SMNAMEHANDLE_CLOSED = 0x15555555;

struct SMNAMEHANDLE {
  std::uint32_t marker;
  SMNAMELIST* list;
  SMNAMELIST* end;  // list + buffer size (builder only)
  std::uint8_t* cursor;
  std::uint16_t entries;  // reader: the list's count; builder: entries written here
  std::uint16_t read;
};

// One entry as read; every pointer points into the list block.
struct SMNAME {
  std::uint32_t name_space;
  std::uint32_t second_type;
  std::uint16_t count;
  const std::uint8_t* name_positions;       // count u16 values, little-endian; null when 0
  const std::uint8_t* separator_positions;  // likewise
  std::uint16_t length;
  const char* name;
};

std::int32_t NWSMPutOneName(SMNAMELIST** list, std::uint32_t name_space, std::uint32_t second_type,
                            std::uint16_t reversed, const char* first_separator,
                            const char* second_separator, const char* name);
std::int32_t NWSM_BuildNameList(SMNAMELIST** list, std::uint32_t name_space,
                                std::uint32_t second_type, std::uint16_t reversed,
                                const char* first_separator, const char* second_separator,
                                const char* name, SMNAMEHANDLE** handle);
std::int32_t NWSM_AppendName(SMNAMELIST** list, SMNAMEHANDLE** handle, std::uint32_t name_space,
                             std::uint32_t second_type, std::uint16_t reversed,
                             const char* first_separator, const char* second_separator,
                             const char* name);
std::int32_t NWSMGetFirstName(SMNAMELIST* list, SMNAME* entry, SMNAMEHANDLE** handle);
std::int32_t NWSMGetNextName(SMNAMEHANDLE** handle, SMNAME* entry);
std::int32_t XJSM_CloseNameHandle(SMNAMEHANDLE** handle);
std::int32_t NWSM_GetFirstNameChecked(SMNAMELIST* list, SMNAME* entry);
std::int32_t NWSMGetDataSetName(SMNAMELIST* list, std::uint32_t name_space, SMNAME* entry);

std::int32_t NWSMFreeNameList(SMNAMENODE** chain);
std::int32_t NWSM_PushNameNode(SMNAMENODE** chain, const char* name);

// String buffers: a block of n + 3 bytes made for n characters holds the
// capacity field n - 2 and the text. Each answers the buffer's text, or null.
char* NWSM_ResizeStringBuffer(SMSTRING** buffer, std::int16_t size);
char* NWSM_SetStringBuffer(SMSTRING** buffer, const char* text, int length);
char* NWSM_AppendStringBuffer(SMSTRING** buffer, const char* text, int length);
char* NWSM_JoinStringBuffer(std::uint8_t count, SMSTRING** buffer, const char* text, ...);
void NWSM_FreePointer(void** pointer);

namespace qv::sms {
// The u16 at index i of a position array of an entry view.
std::uint16_t position(const std::uint8_t* array, std::size_t i);
// The text of a string buffer (null for a null buffer).
char* string_text(SMSTRING* buffer);
std::uint16_t string_capacity(const SMSTRING* buffer);
}  // namespace qv::sms

// The SIDF field walker and the time puts: a walk over fields with a
// callback, and the DOS and ECMA-167 time fields. Results are SMS return
// codes (negative numbers, 0 for success), as the field codec gives them;
// the caller turns a code into an error chain of family SMS naming
// "SMDFGetNextField" (XJSM_MakeError).
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sidf/sidf_field.h"

// The callback of a walk: *stop 0 continues, 1 ends the walk before this
// field (it is not consumed), 2 consumes it and ends the walk. A result
// other than 0 ends the walk with that code (the field is not consumed).
using SMDF_WALK_FN = std::int32_t (*)(void* data, void* out, const SMDF_FIELD* field, int* stop);

// Walks the fields at the start of bytes. With stop_at_repeat the first
// field's id is remembered and meeting it again consumes that field and ends
// the walk (the walk then also goes on while no bytes are left, so that a
// repeat cut off by the end is reported). A field that does not parse or
// whose value is not all there ends the walk with its code (-0x40010, or
// -0x40006 when the missing part is beyond 32 bits). *consumed gets the
// bytes of the fields consumed.
[[nodiscard]] std::int32_t SMDFGetNextField(const std::uint8_t* bytes, std::size_t length,
                                            bool stop_at_repeat, SMDF_WALK_FN callback, void* data,
                                            void* out, std::size_t* consumed);

// 4-byte DOS date and time, as PTM_ToDosDateTime gives it (0 for years
// before 1980).
std::size_t SMDF_PutDosTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                 std::uint32_t dos_date_time);
// 16 bytes: the 12-byte ECMA-167 timestamp (PTM_ToEcmaTimestamp) and 4 zero
// bytes.
constexpr std::size_t SMDF_ECMA_TIMESTAMP_SIZE = 12;
std::size_t SMDF_PutTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                              const std::uint8_t (&ecma_timestamp)[SMDF_ECMA_TIMESTAMP_SIZE]);

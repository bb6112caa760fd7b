// The SIDF field walker and the typed puts that need the foundation: a walk
// over fields with a callback (results as error chains of family SMS that
// name "SMDFGetNextField"), and the time fields.
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/sidf/sidf_field.h"

struct ERRREC;
struct PTM;

// The callback of a walk: *stop 0 continues, 1 ends the walk before this
// field (it is not consumed), 2 consumes it and ends the walk. A non-null
// result ends the walk with it (the field is not consumed).
using SMDF_WALK_FN = ERRREC* (*)(void* data, void* out, const SMDF_FIELD* field, int* stop);

// Walks the fields at the start of bytes. With stop_at_repeat the first
// field's id is remembered and meeting it again consumes that field and ends
// the walk (the walk then also goes on while no bytes are left, so that a
// repeat cut off by the end is reported). A field that does not parse or
// whose value is not all there ends the walk with an SMS error (-0x40010,
// or -0x40006 when the missing part is beyond 32 bits). *consumed gets the
// bytes of the fields consumed.
[[nodiscard]] ERRREC* SMDFGetNextField(const std::uint8_t* bytes, std::size_t length,
                                       bool stop_at_repeat, SMDF_WALK_FN callback, void* data,
                                       void* out, std::size_t* consumed);

// The SMS error of a codec code, naming the call.
[[nodiscard]] ERRREC* SMDF_MakeError(std::int32_t code, const char* call = "SMDFGetNextField");

// 4-byte DOS date and time (0 for years before 1980).
std::size_t SMDF_PutDosTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                 const PTM* time);
// 16 bytes: the 12-byte ECMA-167 timestamp and 4 zero bytes.
std::size_t SMDF_PutTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                              const PTM* time);

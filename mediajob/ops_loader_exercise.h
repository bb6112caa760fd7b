// The loader exercise of gorlind (DMT: 1 pass, DLM: 5 passes): every element
// of the loader's changer but the loader's default drive element is worked
// once per pass (autoloader ordinal 23), on changers with alternate tags for
// both sides.
//
// CL-7 or MD-32 ends the pass (the next pass starts again with element 0);
// MD-33 is no error. Every other element error is kept: the exercise goes on
// with the next element and returns all errors of the elements that failed,
// in order, and shows "Failed"; without one it shows "Done". A cancel ends
// the exercise and is returned before the kept errors.
//
// Threads: the job thread.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/error_record.h"
#include "mediajob/ops_medium.h"

struct AUTOLOADER;

inline constexpr std::uint32_t VQUT_PHASE_LOADER_EXERCISE = 0x240034;
inline constexpr std::uint32_t CL_ERR_END_OF_PASS = 0x1A0007;      // CL-7
inline constexpr std::uint32_t MD_ERR_END_OF_PASS = 0x140020;      // MD-32
inline constexpr std::uint32_t MD_ERR_ELEMENT_SKIPPED = 0x140021;  // MD-33

// One step on an element index and side (1 primary, 0 alternate).
using VQUT_EXERCISE_STEP = std::function<ERRREC*(AUTOLOADER* loader, std::uint32_t* state,
                                                 std::uint32_t index, int primary)>;

[[nodiscard]] ERRREC* VQUT_LoaderExercise(VQUT_OPS* ops, AUTOLOADER* loader, int passes);
// The same over another step (tests).
[[nodiscard]] ERRREC* VQUT_LoaderExercise(VQUT_OPS* ops, AUTOLOADER* loader, int passes,
                                          std::uint32_t element_count, bool alternate_tags,
                                          const VQUT_EXERCISE_STEP& step);

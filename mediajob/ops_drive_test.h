// The drive test of gorlind (DST: 1,000 buffers of 32,768 bytes, DLT:
// 20,000) on the tape drive of the first configured device, and the start
// of the loader exercise (DMT: 1 pass, DLM: 5 passes) on that drive's loader
// (mediajob/ops_loader_exercise.h).
//
// The test writes the buffers with a known pattern from the beginning of
// the tape, reads them back and compares them, then writes a file mark, ten
// more buffers and two file marks, goes back before those buffers (by
// position when the drive can locate, else by file marks) and reads them
// again. The write and read phases report the bytes moved and the drive's
// error rate (errors x 10,000 / amount, in hundredths of a percent):
// VQUT-55 for writing, VQUT-56 for reading. An end of medium while writing
// ends the write phase after that buffer, which still counts.
//
// The result: "Done" and the medium formatted and unloaded; "Failed" for a
// failed phase, and the test's error is returned: VQUT-84 naming the phase
// and the drive's status (the job's reply tells the failure). A cancel
// unloads the medium and returns VQ-6.
//
// Threads: the job thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "mediajob/ops_medium.h"

struct AUTOLOADER;
struct MEDIA_DRIVE;
struct MX_BUFFER;
struct TDRV;

inline constexpr std::uint32_t VQUT_ERR_WRITE_RATE = EH_Code(36, 55);  // "%lu%s" bytes, rate
inline constexpr std::uint32_t VQUT_ERR_READ_RATE = EH_Code(36, 56);   // "%lu%s" bytes, rate
// "%s%lu" phase, drive status: the drive test failed.
inline constexpr std::uint32_t VQUT_ERR_DRIVE_TEST = EH_Code(36, 84);
inline constexpr std::uint32_t VQUT_PHASE_DRIVE_TEST = 0x240033;
inline constexpr std::uint32_t VQUT_TEXT_DST = 0x240030;
inline constexpr std::uint32_t VQUT_TEXT_DLT = 0x240031;
inline constexpr std::uint32_t VQUT_TEXT_LOADER = 0x240032;
inline constexpr std::uint32_t VQUT_TEST_BUFFER = 32768;
inline constexpr std::uint32_t VQUT_DST_BUFFERS = 1000;
inline constexpr std::uint32_t VQUT_DLT_BUFFERS = 20000;

// Result codes of a test.
enum VQUT_TEST_RESULT : int {
  VQUT_TEST_PASSED = 0,
  VQUT_TEST_CANCELLED = 1,
  VQUT_TEST_WRITE_FAILED = 3,
  VQUT_TEST_READ_FAILED = 4,
  VQUT_TEST_DIFFERENT = 5,
  VQUT_TEST_FILE_MARKS_FAILED = 6,
  VQUT_TEST_REWIND_FAILED = 7,
};

// DST, DLT, DMT, DLM (SHA-4 without a first device with a drive, or for DMT
// and DLM without its loader).
[[nodiscard]] ERRREC* VQUT_DriveOperation(VQUT_OPS* ops, std::uint16_t code);
[[nodiscard]] ERRREC* VQUT_DriveTest(VQUT_OPS* ops, std::uint32_t buffers, MEDIA_DRIVE* drive);
// The test on a tape device; *status gets the drive status that ended it.
int VQUT_RunDriveTest(VQUT_OPS* ops, TDRV* tape, MX_BUFFER* buffer, std::uint32_t buffers,
                      std::uint32_t* status);
// Errors x 10,000 / amount of the direction; -1 with the default flag when
// the statistics cannot be read. The counters are cleared.
int VQUT_ErrorRate(TDRV* tape, int default_flag, int read);
std::string VQUT_FormatRate(int rate);  // 1,234 -> "12.34%"
void VQUT_UnloadAfterTest(MEDIA_DRIVE* drive);

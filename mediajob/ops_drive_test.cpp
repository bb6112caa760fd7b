/*
 * Tests a tape drive by writing a numbered pattern, reading it back and then checking the drive's
 * handling of file marks. Control runs from the operation code to the drive test, which lets go of
 * the medium object, runs the phases on the bare tape device and turns their result into a record.
 * Two values travel together through the phases: the drive status and a result code. A cancel or a
 * mismatch leaves the status at 0, so both must be looked at before the next phase starts. The
 * block size must be set before a transfer, because the number of blocks per buffer is worked out
 * from what the drive reports.
 */
#include "mediajob/ops_drive_test.h"

#include <cstdio>
#include <cstring>

#include "drivers/fenmoth/media_driver.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "mediajob/media_streams.h"
#include "mediajob/ops_loader_exercise.h"
#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"
#include "scsi/tape_drive.h"

namespace {

using namespace qv::mediajob;

// Used for both the writing and the rereading behind the file mark, so that the two counts agree.
constexpr std::uint32_t kFileMarkBuffers = 10;

void driver_message(VQUT_OPS* ops, std::uint32_t id) {
  if (ops->progress) SPUI_OnDriverMessage(ops->progress, id);
}

void refresh(VQUT_OPS* ops) {
  if (ops->progress) SPUI_Refresh(ops->progress);
}

void post_scheduled(VQUT_OPS* ops, double bytes) {
  if (ops->progress) SPUI_PostScheduled(ops->progress, 0, bytes);
}

// The test counts bytes alone, so the item count is 0. A negative remainder is shown as 0.
void post_remaining(VQUT_OPS* ops, double bytes) {
  if (ops->progress) SPUI_PostRemaining(ops->progress, 0, bytes < 0 ? 0 : bytes);
}

// Read and Write take a count of blocks, not bytes: 32,768 bytes are 64 blocks of 512 or 32 blocks
// of 1,024. A failed query leaves the length at 1,024.
std::uint32_t blocks_per_buffer(TDRV* tape) {
  std::uint32_t length = 1024;
  std::uint32_t reported = 0;
  // A drive in variable-block mode reports 0: the buffer is then written in
  // blocks of 1,024 bytes as well.
  if (TDRV_BlockSize(tape, &reported) == 0 && reported != 0) length = reported;
  return VQUT_TEST_BUFFER / length;
}

// The bytes are whole buffers times their size: 1,000 buffers give 32,768,000.
void report_rate(VQUT_OPS* ops, std::uint32_t code, std::uint32_t counted, int rate) {
  const std::string text = VQUT_FormatRate(rate);
  report(ops, EH_New(code, nullptr, "%lu%s", static_cast<unsigned long>(VQUT_TEST_BUFFER) * counted,
                     text.c_str()));
}

// Write (reading false) or read phase: the drive status; *result the phase's
// result code.
std::uint32_t test_transfer(VQUT_OPS* ops, TDRV* tape, MX_BUFFER* buffer, std::uint32_t n,
                            bool reading, int* result) {
  const std::uint32_t blocks = blocks_per_buffer(tape);
  const double scheduled = static_cast<double>(n) * VQUT_TEST_BUFFER;
  driver_message(ops, reading ? 64 : 63);
  std::uint32_t status = tape->Rewind(0);
  // The total is posted before the rewind's status is looked at, so the display has it even if the
  // phase ends here.
  post_scheduled(ops, scheduled);
  if (status) {
    *result = VQUT_TEST_REWIND_FAILED;
    return status;
  }
  std::uint32_t counted = 0;
  for (std::uint32_t i = 0; i < n && status == 0; ++i) {
    // The pattern depends on the buffer's number, so the read phase can check buffer i without a
    // copy of what was written.
    if (!reading) FDM_FillTestPattern(buffer, i);
    refresh(ops);
    if (reading) {
      // The tape read fills the memory directly and moves no buffer pointers, so they are set by
      // hand to cover the whole buffer before the check.
      buffer->cursor = buffer->data;
      buffer->fillEnd = buffer->data + buffer->length;
    }
    status = reading ? tape->Read(buffer->data, blocks) : tape->Write(buffer->data, blocks);
    // The cancel is tested after the transfer and goes before its status: even a failed transfer
    // then ends as cancelled with status 0, and no rate is reported.
    if (ERRREC* cancel = check_cancel(ops)) {
      EH_Delete(cancel);
      *result = VQUT_TEST_CANCELLED;
      return 0;
    }
    // The early warning ends the write phase as a success. If it comes at i = 7, eight buffers
    // count and 262,144 bytes are reported.
    if (!reading && status == TD_ERR_EARLY_WARNING) {
      ++counted;  // the buffer that met the end is on the tape
      status = 0;
      post_remaining(ops, scheduled - static_cast<double>(VQUT_TEST_BUFFER) * (i + 1));
      break;
    }
    if (status) {
      *result = reading ? VQUT_TEST_READ_FAILED : VQUT_TEST_WRITE_FAILED;
      return status;
    }
    // A mismatch is no drive error, so the status returned is 0 and the result code alone tells of
    // it.
    if (reading && !FDM_CheckTestPattern(buffer, i)) {
      *result = VQUT_TEST_DIFFERENT;
      return 0;
    }
    ++counted;
    post_remaining(ops, scheduled - static_cast<double>(VQUT_TEST_BUFFER) * (i + 1));
  }
  // A failed, cancelled or differing phase has returned by now, so a rate is reported just for a
  // phase that ended well and moved at least one buffer.
  if (counted) {
    const int rate = VQUT_ErrorRate(tape, 0, reading ? 1 : 0);
    report_rate(ops, reading ? VQUT_ERR_READ_RATE : VQUT_ERR_WRITE_RATE, counted, rate);
  }
  return status;
}

// Starts where the read phase left the tape. Errors up to the last mark count as a write failure;
// errors in going back or rereading count as a file mark failure.
std::uint32_t test_file_marks(TDRV* tape, int* result, bool positioning, MX_BUFFER* buffer) {
  const std::uint32_t blocks = blocks_per_buffer(tape);
  std::uint32_t status = TDRV_WriteFileMark(tape, 1);
  TAD address{};
  if (status == 0) {
    // The position is taken behind the first mark and before the ten buffers, which is where
    // Locate must return to.
    if (positioning) status = tape->ReadPosition(&address);
    for (std::uint32_t i = 0; i < kFileMarkBuffers && status == 0; ++i)
      status = tape->Write(buffer->data, blocks);
    if (status == 0) status = TDRV_WriteFileMark(tape, 1);
    if (status == 0) status = TDRV_WriteFileMark(tape, 0);
  }
  if (status) {
    *result = VQUT_TEST_WRITE_FAILED;
    return status;
  }
  if (positioning) {
    // The return stays in the partition the tape is in, whatever number ReadPosition gave.
    address.partition = TAD_CURRENT_PARTITION;
    status = tape->Locate(&address);
  } else {
    status = TDRV_SpaceFileMark(tape, -2);
    if (status == 0) status = TDRV_SpaceFileMark(tape, 1);
  }
  // These reads are judged by their status alone; the data is not compared with the pattern.
  for (std::uint32_t i = 0; i < kFileMarkBuffers && status == 0; ++i)
    status = tape->Read(buffer->data, blocks);
  if (status) *result = VQUT_TEST_FILE_MARKS_FAILED;
  return status;
}

// Called for failed results only, so the default stands for the rewind code; passed and cancelled
// are handled before.
const char* phase_name(int result) {
  switch (result) {
    case VQUT_TEST_WRITE_FAILED:
      return "write";
    case VQUT_TEST_READ_FAILED:
      return "read";
    case VQUT_TEST_DIFFERENT:
      return "compare";
    case VQUT_TEST_FILE_MARKS_FAILED:
      return "file marks";
    default:
      return "rewind";
  }
}

}  // namespace

// The figures cover the time since the counters were last cleared, and they are cleared here even
// if the statistics could not be read. With an amount of 0 there is no division and the starting
// value, 0 or -1, is returned. The result is cut to a whole number: 3 errors in an amount of
// 20,000 give 1, which is 0.01%.
int VQUT_ErrorRate(TDRV* tape, int default_flag, int read) {
  int rate = default_flag ? -1 : 0;
  TDRV_STATISTICS statistics{};
  if (tape->GetStatistics(&statistics) == 0) {
    const std::uint64_t amount = read ? statistics.read_amount() : statistics.write_amount();
    const std::uint64_t errors = read ? statistics.read_errors() : statistics.write_errors();
    if (amount != 0) rate = static_cast<int>(errors * 10000 / amount);
  }
  (void)tape->ClearCounters();
  return rate;
}

// The fraction is padded to two digits: a rate of 5 becomes "0.05%", not "0.5%".
std::string VQUT_FormatRate(int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d%%", rate / 100, rate % 100);
  return text;
}

int VQUT_RunDriveTest(VQUT_OPS* ops, TDRV* tape, MX_BUFFER* buffer, std::uint32_t buffers,
                      std::uint32_t* status_out) {
  bool positioning = true;
  int result = VQUT_TEST_PASSED;
  std::uint32_t status = tape->Rewind(0);
  if (status == 0) {
    // A trial Locate to the position just read decides how the file mark phase goes back. A
    // failure here is not a failure of the test, so it is kept out of the status.
    TAD address{};
    std::uint32_t moved = tape->ReadPosition(&address);
    if (moved == 0) {
      address.partition = address.partition != 0 ? 0 : TAD_CURRENT_PARTITION;
      driver_message(ops, 66);
      moved = tape->Locate(&address);
    }
    if (moved) positioning = false;  // the drive cannot position: file marks instead
  }
  if (status == 0) {
    const char* code = tape->TechnologyCode();
    const bool kilobyte = code && (std::strcmp(code, "ha") == 0 || std::strcmp(code, "hb") == 0);
    // Set before the transfers, which ask the drive for it: a buffer is then 32 blocks for these
    // two codes and 64 for the others.
    status = tape->SetBlockSize(kilobyte ? 1024 : 512);
  }
  if (status == 0) status = test_transfer(ops, tape, buffer, buffers, false, &result);
  if (status == 0 && result == VQUT_TEST_PASSED)
    status = test_transfer(ops, tape, buffer, buffers, true, &result);
  if (status == 0 && result == VQUT_TEST_PASSED) {
    driver_message(ops, 65);
    status = test_file_marks(tape, &result, positioning, buffer);
  }
  // This also runs after a cancel or a mismatch, whose status is 0. After a drive error the tape
  // stays where it stopped.
  if (status == 0) status = tape->Rewind(1);
  // A status without a result code comes from the first rewind, the block size or the last rewind,
  // and all three are named as a rewind failure. An earlier cancel or mismatch keeps its own code.
  if (status && result == VQUT_TEST_PASSED) result = VQUT_TEST_REWIND_FAILED;
  if (status_out) *status_out = status;
  return result;
}

// The test's outcome is settled by now, so errors from opening, formatting or unloading are
// dropped. If no medium can be opened, nothing is done.
void VQUT_UnloadAfterTest(MEDIA_DRIVE* drive) {
  ERRREC* e = nullptr;
  MEDIA_VOLUME* medium = MD_OpenDriveMedium(drive, 1, &e);
  EH_Delete(e);
  if (!medium) return;
  // The pattern on the tape is formatted away before the tape leaves the
  // drive (the medium object is gone after the unload).
  EH_Delete(MD_FormatMedium(medium, 0));
  EH_Delete(MD_UnloadMedium(medium));
}

ERRREC* VQUT_DriveTest(VQUT_OPS* ops, std::uint32_t buffers, MEDIA_DRIVE* drive) {
  // The test buffer has 32,768 bytes of its own (not taken from a pool).
  std::vector<std::uint8_t> bytes(VQUT_TEST_BUFFER);
  MX_BUFFER buffer;
  buffer.capacity = buffer.length = VQUT_TEST_BUFFER;
  buffer.data = buffer.cursor = bytes.data();
  buffer.fillEnd = buffer.dataEnd = bytes.data() + bytes.size();
  enter_phase(ops, VQUT_PHASE_DRIVE_TEST);
  TDRV* tape = MD_DriveTapeDevice(drive);
  if (!tape) return EH_New(SHA_ERR_NO_DRIVE_FOR_TEST, nullptr, nullptr);
  // The driver's medium object would keep a stale position: it is let go.
  ERRREC* not_ready = nullptr;
  // A missing medium ends the test only when an error comes with it.
  if (!MD_OpenDriveMedium(drive, 1, &not_ready) && not_ready) {
    show(ops, "Failed");
    return not_ready;
  }
  EH_Delete(not_ready);
  MD_ReleaseDriveMedium(drive);
  // Both pointers would otherwise still lead to the medium object just released.
  ops->medium = nullptr;
  if (ops->manager && ops->manager->current) ops->manager->current->medium = nullptr;
  std::uint32_t status = 0;
  const int result = VQUT_RunDriveTest(ops, tape, &buffer, buffers, &status);
  // The media driver reads and writes in variable-block mode.
  (void)tape->SetBlockSize(0);
  ERRREC* outcome = nullptr;
  if (result == VQUT_TEST_PASSED) {
    show(ops, "Done");
    VQUT_UnloadAfterTest(drive);
  } else if (result == VQUT_TEST_CANCELLED) {
    VQUT_UnloadAfterTest(drive);
    outcome = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
  } else {
    // A failed test does not unload, so the tape stays in the drive.
    show(ops, "Failed");
    outcome = EH_New(VQUT_ERR_DRIVE_TEST, nullptr, "%s%lu", phase_name(result),
                     static_cast<unsigned long>(status));
  }
  refresh(ops);
  return outcome;
}

// Only the first device is looked at. Codes other than the two drive tests go to the loader
// exercise, with one pass for 0x1310 and five for the rest.
ERRREC* VQUT_DriveOperation(VQUT_OPS* ops, std::uint16_t code) {
  if (!ops->manager || ops->manager->devices.empty() || !ops->manager->devices[0].drive)
    return EH_New(SHA_ERR_NO_DRIVE_FOR_TEST, nullptr, nullptr);
  MEDIA_DRIVE* drive = ops->manager->devices[0].drive;
  switch (code) {
    case 0x130E:
      set_operation(ops, VQUT_TEXT_DST);
      return VQUT_DriveTest(ops, VQUT_DST_BUFFERS, drive);
    case 0x130F:
      set_operation(ops, VQUT_TEXT_DLT);
      return VQUT_DriveTest(ops, VQUT_DLT_BUFFERS, drive);
    default: {
      AUTOLOADER* loader = MD_DriveLoader(ops->manager->drives, drive);
      if (!loader) return EH_New(SHA_ERR_NO_DRIVE_FOR_TEST, nullptr, nullptr);
      set_operation(ops, VQUT_TEXT_LOADER);
      return VQUT_LoaderExercise(ops, loader, code == 0x1310 ? 1 : 5);
    }
  }
}

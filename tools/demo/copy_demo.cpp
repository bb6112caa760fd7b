// The demo's media copy: gorlind, started by the job server emulator,
// copies the tape that the restore read onto the blank tape of the second
// drive, session by session and data set by data set, and verifies the
// copy.
#include "tools/demo/copy_demo.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "database/device_records.h"
#include "drivers/fenmoth/media_driver.h"
#include "emulators/jobserver/installation_setup.h"
#include "foundation/error_record.h"
#include "jobnet/job_queue.h"
#include "platform/byte_codec.h"

namespace qv::demo {

namespace {

// A drive of adapter 0 of its own, as the console records it.
MUM_DEVICE_RECORD drive_record(const char* name, int target) {
  // Zeroed at the start, so the fields not set below are zero in the record.
  MUM_DEVICE_RECORD r{};
  qv::put_record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
  // The location is a five-byte key built from adapter 0 and the target. The target number is also
  // stored in a field of its own below, so both must come from the same argument.
  const auto key = qv::fenmoth::drive_key(0, target, 0);
  std::memcpy(r.data() + dbdevice::kLocation, key.data(), 5);
  r[dbdevice::kArchivePriority] = r[dbdevice::kBackupPriority] = r[dbdevice::kRestorePriority] = 1;
  r[dbdevice::kTarget] = static_cast<std::uint8_t>(target);
  r[dbdevice::kDrive] = 255;
  r[dbdevice::kIsSequential] = 1;
  return r;
}

// Counts overlapping matches too, as the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace

void media_copy(const std::string& installation, const std::string& work,
                const std::string& gorlind, qv::jobserver::JobServer& server, JOBQ* queue,
                const std::function<void(bool, const std::string&)>& check) {
  // The drives must be recorded before the job runs, since its parameters call them by these
  // names.
  const std::uint32_t recorded = qv::installation_setup::add_devices(
      installation, {drive_record("TAPE-1", 2), drive_record("TAPE-2", 3)});
  check(recorded == 0, "the System Control Database records the drives TAPE-1 and TAPE-2");
  server.SetProgram(JOBQ_UTILITY, gorlind);
  const std::string log_path = installation + "/ZOR_LOG";
  // The log already holds entries of earlier steps. Its present size is kept so that only text
  // added by this job is judged; a log that can't be opened counts as size 0.
  const std::size_t log_start = [&] {
    std::ifstream in(log_path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
  }();
  const std::uint32_t queued = qv::installation_setup::queue_media_job(
      queue, work + "/copy.par", "/OP=MC\n/V\n/UTAPE-1\n/TDTAPE-2\n");
  check(queued == 0, "a media copy job (MC /V, TAPE-1 onto TAPE-2, no operator) is in the queue");
  // The server may have finished jobs before this one, as it has after the restore. The loop
  // therefore waits for the list to grow, not for it to be non-empty, and the new result is the
  // last element.
  const std::size_t before = server.Finished().size();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (server.Finished().size() == before && std::chrono::steady_clock::now() < end)
    server.Step(20);
  const bool finished = server.Finished().size() > before;
  // On a timeout there is no result to read, so a value other than 0 stands in the message.
  const std::uint32_t code = finished ? server.Finished().back().result.code : 0xFFFFFFFF;
  check(finished && code == 0,
        "the job server started gorlind, which copied the tape and answered with result code " +
            std::to_string(code));
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  // substr throws when the start lies beyond the end; the minimum yields an empty string for a log
  // that is now shorter than log_start.
  const std::string log = all.str().substr(std::min(log_start, all.str().size()));
  check(count(log, "VQUT-38") == 1 && log.find("SV1") != std::string::npos,
        "the error log reports the session SV1 copied (VQUT-38) onto the blank tape, labelled as "
        "its duplicate");
  // The sum must be exactly 1, so one of the two messages appears once and the other not at all.
  check(count(log, "VQUT-50") + count(log, "VQUT-48") == 1 && count(log, "VQUT-51") == 0,
        "the verify of the copy read every data set of SV1 back without error");
}

}  // namespace qv::demo

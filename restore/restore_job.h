// The restore job's run of one request: the parameter set named by the
// request, its queue of further job lines (the /! file of a set without an
// operation code), one media pass per set, the report file, the result
// chain and the notifications.
//
// Result: a run without error reports VQRS-0x3F "%lu" (queue job number)
// with the report file attached and returns no error; a failed run returns
// its chain with VQRS-0x40 "%lu" appended and the report file attached to
// it (the job framework reports it and answers message 12 with its first
// code). The report file is a temporary file in the installation
// directory, removed with the record that carries it.
//
// Left-over items: when the run's parameter set ends with a non-empty
// include list (a selection restore hands back there the versions it did
// not restore), VQRS-0x37 is appended and the run fails; the set is then
// written into a new temporary file in the installation directory, which
// the result carries as its path (RESTORE_SERVICES::resultPath and the
// job's JOBAPP::resultPath): run again, it restores what is left.
//
// Notifications, from the request: bit 0 a mail to the mail address (as
// sender and recipient) with the result text as subject and the report file;
// bit 1 a network message to the recipient on the server, only when both
// are given. Result texts: the catalog's texts 0x220036 and 0x220037, else
// "<Restore Job %lu Successful>" and "<Restore Job %lu Not Successful>".
//
// What the run reaches outside (the media, the monitors, the target
// services, mail and messages) comes through RESTORE_SERVICES; a service
// that is not given makes the step that needs it fail with VQ-48 naming
// it, never a silent success.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "jobnet/channel_message.h"
#include "restore/restore_pass.h"

struct JOBAPP;

inline constexpr std::uint32_t VQ_ERR_NO_OPERATION_CODE = EH_Code(23, 0x0C);  // 0x17000C
inline constexpr std::uint32_t VQRS_TEXT_SUCCESS = 0x220036;
inline constexpr std::uint32_t VQRS_TEXT_FAILURE = 0x220037;

struct RESTORE_SERVICES {
  // The media of a run.
  std::function<ERRREC*(std::unique_ptr<RestoreMedia>*)> openMedia;
  // The progress object of the job (null: a quiet one that shows nothing).
  RestoreProgress* progress = nullptr;
  // Connects the operation's target (sets op->target and, for a target on
  // this machine, op->targetRoot).
  std::function<ERRREC*(RestoreOperation*)> connectTarget;
  // Releases what connectTarget made for the operation.
  std::function<void(RestoreOperation*)> releaseTarget;
  std::function<ERRREC*(const std::string& address, const std::string& subject,
                        const std::string& report_file)>
      mail;
  std::function<ERRREC*(const std::string& recipient, const std::string& server,
                        const std::string& text)>
      message;
  // Message 20 to the controller between passes.
  std::function<ERRREC*()> nextPass;
  // The installation has no current media library: only a catalog recovery
  // runs (VQRS-0x3C for every other operation); an RC pass clears it.
  bool catalogRecoveryOnly = false;
  // The totals of the last request, for tests and the job log.
  RESTORE_TOTALS totals;
  // The rewritten parameter file of the last request (empty: none).
  std::string resultPath;
};

struct JOBPARM_RESTORE;
// VQRS-0x37 appended to the chain when the set's include list holds
// something.
void RestoreJob_CheckLeftOver(JOBPARM_RESTORE* set, ERRREC** chain);
// The "Not restored" section of the report: each item, data set and
// medium the run asked for and did not restore.
void RestoreJob_ReportMissing(std::FILE* report, const RESTORE_TOTALS& totals);
// The set written into a new temporary file in the installation directory:
// its path, or empty (no installation directory, or the write failed: its
// error is appended to the chain and no file is left).
std::string RestoreJob_WriteLeftOver(JOBAPP* app, JOBPARM_RESTORE* set, ERRREC** chain);

[[nodiscard]] ERRREC* RestoreJob_Run(JOBAPP* app, const qv::jcm::RunJob& request,
                                     RESTORE_SERVICES* services);
// The notification text of a result.
std::string RestoreJob_ResultText(bool success, std::uint32_t queue_job);
[[nodiscard]] ERRREC* RestoreJob_NotifyResult(const qv::jcm::RunJob& request, bool success,
                                              const std::string& report_file,
                                              RESTORE_SERVICES* services);

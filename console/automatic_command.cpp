/*
 * Finds the automatic job in a freshly loaded schedule, asks the operator once and submits it; a
 * job that was queued is then either handed to the caller or freed here.
 */
#include "console/automatic_command.h"

#include "foundation/error_record.h"
#include "jobnet/job_queue.h"
#include "jobnet/scheduled_jobs.h"

namespace qv::console {

namespace {

int confirm_resubmit(DBJOB*, void* data) {
  const auto* ask = static_cast<const AutomaticAsk*>(data);
  return ask->box(ask->resubmit, 1 | 0x20) == 1 ? 1 : 0;
}

}  // namespace

ERRREC* SubmitAutomatic(ZQSessionAccess* session, const AutomaticAsk& ask,
                        const std::function<void(QJOB*)>& opened) {
  ZQScheduledJobList list;
  ERRREC* chain = list.Load(session);
  DBJOB* job = nullptr;
  if (chain) return chain;
  if (!list.FindJob(&job)) {
    ask.box(ask.none, 0x40);
    return nullptr;
  }
  const int answer = ask.box(ask.question, 3 | 0x20);
  if (answer == 2) return nullptr;
  QJOB* queued = nullptr;
  // Answer 7 (No) passes 1 and 6 (Yes) passes 0; Cancel has already returned above.
  chain = list.SubmitNow(job, answer == 7 ? 1 : 0, confirm_resubmit,
                         const_cast<AutomaticAsk*>(&ask), &queued);
  // A job that comes back together with an error chain is freed, not opened.
  if (queued) {
    if (!chain && opened) {
      opened(queued);
    } else {
      JOBQ_FreeJob(queued);
    }
  }
  return chain;
}

}  // namespace qv::console

/*
 * Moves jobs between queue states for a queue that an operator manages, and reads from the queue's
 * control flags whether jobs may be serviced. The functions share no state but the queue passed
 * in. hold_failed_job hands its error to the caller, who must delete it; accept_resubmitted and
 * queue_services delete theirs and answer false.
 */
#include "emulators/jobserver/server_hold.h"

#include "foundation/collection.h"

namespace qv::jobserver {

bool job_failed(const FinishedJob& job) { return !job.answered || job.result.code != 0; }

ERRREC* hold_failed_job(JOBQ* queue, const QJOB* job) {
  QJOB* held = JOBQ_CopyJob(job);
  ERRREC* err = JOBQ_RequeueJob(queue, held);
  if (!err) {
    // Read back by id, so that the see-also change goes onto the record as the requeue left it.
    QJOB* stored = nullptr;
    err = JOBQ_FindJob(queue, &job->jobId, &stored);
    if (!err) {
      stored->seeAlso = stored->jobId;
      err = JOBQ_UpdateJob(queue, stored);
    }
    if (stored) JOBQ_FreeJob(stored);
  }
  JOBQ_FreeJob(held);
  return err;
}

bool accept_resubmitted(JOBQ* queue) {
  CL* jobs = nullptr;
  if (ERRREC* err = JOBQ_ListJobs(queue, &jobs)) {
    EH_Delete(err);
    return false;
  }
  bool any = false;
  void* element = nullptr;
  for (std::uint32_t i = 0; i < jobs->count; ++i) {
    EH_Delete(CL_Get(jobs, i, &element));
    auto* job = static_cast<QJOB*>(element);
    if (job->state != JOBQ_RESUBMITTED) continue;
    job->state = JOBQ_READY;
    if (ERRREC* err = JOBQ_UpdateJob(queue, job))
      EH_Delete(err);
    else
      any = true;
  }
  JOBQ_FreeJobList(jobs);
  return any;
}

bool queue_services(JOBQ* queue) {
  std::uint16_t flags = 0;
  if (ERRREC* err = JOBQ_GetControlFlags(queue, &flags)) {
    EH_Delete(err);
    return false;
  }
  return (flags & JOBQ_CAN_SERVICE) != 0;
}

}  // namespace qv::jobserver

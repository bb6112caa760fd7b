// The job server's side of a queue that an operator manages (qv-jobserver
// --server-hold): a job that fails stays in the queue on server hold (the
// requeued state) for the operator to look at and resubmit; a resubmitted
// job is taken back as ready for service; and jobs are serviced only while
// the queue's header lets them be (its control flag "jobs are serviced",
// the console's Halt Queue).
//
// Thread rules: the job server's thread, as the queue.
#pragma once

#include "emulators/jobserver/job_server.h"
#include "foundation/error_record.h"
#include "jobnet/job_queue.h"

namespace qv::jobserver {

// A job failed when its program gave no result or a result code other
// than 0.
bool job_failed(const FinishedJob& job);
// Puts the servicing job on server hold (requeued), its see-also id its
// own, so that the console's View finds its system messages.
[[nodiscard]] ERRREC* hold_failed_job(JOBQ* queue, const QJOB* job);
// Takes every resubmitted job back as ready; true when there was one.
bool accept_resubmitted(JOBQ* queue);
// Whether the queue's header lets jobs be serviced (unreadable: no).
bool queue_services(JOBQ* queue);

}  // namespace qv::jobserver

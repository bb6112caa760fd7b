// gorlind's operation handlers over the request's mount (job->manager and
// the job's media, mediajob/media_mount.h): MC, MJ (over the job's status
// link), MT, MF, MS, LU, LE, LI, DST, DLT, DMT and DLM. Each handler gives its operation the job's
// hooks: the operator's questions through the error manager, reports, the
// cancel test, and for MF and MS the job's System Control Database (open
// while the request runs). Media that an operation unloads or gives back
// to its loader are no longer the job's afterwards.
//
// Threads: the job thread.
#pragma once

#include "mediajob/media_job.h"

// Puts the handlers into the program's table.
void VQUT_AddOperations(VQUT_SERVICES* services);

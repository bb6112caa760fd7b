// The demo's media copy after the restore: the restored session's tape
// copied by gorlind onto the blank tape of the second drive and verified.
#pragma once

#include <functional>
#include <string>

#include "emulators/jobserver/job_server.h"
#include "jobnet/job_queue.h"

namespace qv::demo {

void media_copy(const std::string& installation, const std::string& work,
                const std::string& gorlind, qv::jobserver::JobServer& server, JOBQ* queue,
                const std::function<void(bool, const std::string&)>& check);

}  // namespace qv::demo

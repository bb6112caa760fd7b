// Test support for the job server: a server on an installation, running one
// program for one kind of job, and the installation's queue opened beside
// it, as a test's set-up needs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "emulators/jobserver/job_server.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"

namespace qv::jobserver::testing {

// Call with ASSERT_NO_FATAL_FAILURE from a set-up.
inline void start_server(const std::string& inst, std::uint16_t kind, const std::string& program,
                         std::unique_ptr<JobServer>* server, JOBQ* queue) {
  *server = std::make_unique<JobServer>(inst);
  (*server)->SetProgram(kind, program);
  ASSERT_EQ(EH_Consume((*server)->Open()), 0u);
  PATH* path = PATH_New(1024);
  PATH_SetText(path, inst.c_str());
  const std::uint32_t code = EH_Consume(JOBQ_OpenQueue(queue, path));
  PATH_Delete(path);
  ASSERT_EQ(code, 0u);
}

}  // namespace qv::jobserver::testing

// Test fixture: one media pass of an operation over a medium held in memory
// ("TAPE-1") into the file agent's HOME resource, under UTC.
#pragma once

#include <gtest/gtest.h>

#include "foundation/tests/scoped_tz.h"
#include "restore/tests/restore_test_support.h"

namespace qv::restore_testing {

class OnePass : public ::testing::Test {
 protected:
  void SetUp() override { media_.medium.name = "TAPE-1"; }
  ERRREC* run(RestoreOperation* op) { return run_pass(&run_, &media_, &progress_, &target_, op); }

  qv::testing::ScopedTz tz_{"UTC"};
  Target target_;
  MemoryMedia media_;
  RecordingProgress progress_;
  RESTORE_RUN run_;
};

}  // namespace qv::restore_testing

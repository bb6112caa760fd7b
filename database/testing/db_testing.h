// Test support for everything above the ISAM engine: the engine started once
// per test program (including this header registers it) and path objects
// over Linux directories.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "database/isam/isam.h"
#include "foundation/path.h"

namespace qv::testing {

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(CT_Init(3, 132, 4), 0); }
  void TearDown() override { CT_Free(); }
};

inline const ::testing::Environment* const kEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// A new path object holding a Linux directory.
inline PATH* dir_path(const std::string& directory) {
  PATH* path = PATH_New(1024);
  PATH_SetText(path, directory.c_str());
  return path;
}

}  // namespace qv::testing

// Test support for job parameter sets: a catalog with operation names,
// label texts and name spaces, files in the case's own home, and the codes
// of an error chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/job_parm.h"
#include "services/tests/catalog_support.h"

namespace qv::testing {

class JobParmFixture : public CatalogFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  void add_name_space(std::uint32_t entry, std::int32_t id, std::int32_t flag, const char* name);
  // A file below the home with the given contents; its path.
  std::string write_file(const std::string& name, const std::string& contents, int mode = 0600);
  static std::string read_file(const std::string& path);
  // A path object of a Linux path (the caller deletes it).
  static PATH* path_of(const std::string& path);
};

// The codes of a chain, first to last.
std::vector<std::uint32_t> codes(const ERRREC* chain);
// Parses each text with ParseArgument until one is refused; the result of
// the last one.
int parse_all(JOBPARM* set, const std::vector<std::string>& texts);

}  // namespace qv::testing

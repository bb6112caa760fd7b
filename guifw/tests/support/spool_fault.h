// A text report's spool file that can no longer be written or emptied, for
// the tests of what a report does when a section cannot be written: the
// stream's descriptor is made to stand on a file of the test's own, opened
// for reading only (as on a file system turned read-only).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qv::testing {

inline void MakeSpoolReadOnly(std::FILE* spool, const std::string& read_only_file) {
  ASSERT_NE(spool, nullptr);
  std::ofstream(read_only_file, std::ios::app).flush();
  const int fd = ::open(read_only_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << read_only_file;
  EXPECT_GE(::dup2(fd, ::fileno(spool)), 0);
  ::close(fd);
}

}  // namespace qv::testing

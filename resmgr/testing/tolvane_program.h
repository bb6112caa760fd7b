// Test support for the system tests of the real tolvane: its installation
// registered and made current in the program directory it is started
// with, and the program started on an X display with its output and
// errors in a file of the test's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jobnet/installation_manager.h"
#include "platform/testing/child_process.h"
#include "resmgr/testing/resource_installation.h"

namespace qv::resmgr_testing {

// The installation registered under the name in the program directory's
// installation database and made the current one; 0 or the code of the
// failure.
inline std::uint32_t register_current_installation(const std::string& program_dir,
                                                   const std::string& dir, const char* name) {
  std::uint32_t index = 0;
  const std::uint32_t code = register_installation(program_dir, dir, name, &index);
  if (!code) INSTmgr_SetCurrentInstallation(static_cast<int>(index));
  return code;
}

// tolvane (the program file given) started with the program directory,
// the environment given (the display's) and its output and errors written
// to out_path.
inline qv::testing::ChildProcess start_tolvane(const std::string& tolvane,
                                               const std::string& program_dir,
                                               const std::string& out_path,
                                               const std::vector<std::string>& env) {
  qv::testing::ChildProcess::Io io;
  io.out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  io.err = io.out;
  io.close = {io.out};
  io.env = env;
  qv::testing::ChildProcess child =
      qv::testing::ChildProcess::spawn({tolvane, "--program-dir", program_dir}, io);
  if (io.out >= 0) ::close(io.out);
  return child;
}

}  // namespace qv::resmgr_testing

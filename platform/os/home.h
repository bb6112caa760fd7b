// The root of everything the platform stand-ins keep on this machine:
// settings, the runtime directory for named objects, the port registry, the
// service directory and the emulators' state.
//
// QUORVANDEL_HOME names the root; unset, it is $XDG_STATE_HOME/quorvandel or
// ~/.local/state/quorvandel. The value is read on every call, so a test may
// point it at its own temporary directory. Thread-safe.
#pragma once

#include <string>

namespace qv::os {

// The root directory (not created).
std::string home_dir();

// A directory below the root, created with mode 0700 (and its parents) when
// missing. Returns the empty string when it cannot be created; errno tells why.
std::string home_subdir(const std::string& relative);

// The runtime directory for named objects: $QUORVANDEL_HOME/run, mode 0700.
std::string runtime_dir();

// Creates a directory and its parents with the given mode; true when it
// exists afterwards.
bool make_dirs(const std::string& path, unsigned mode = 0700);

}  // namespace qv::os

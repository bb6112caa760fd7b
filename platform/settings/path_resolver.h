// The one place where the system's stored paths become Linux paths.
//
// Records and messages keep Windows- and NetWare-style paths; a file is
// opened through the Linux path this resolver gives for them:
//
//   C:\DIR\FILE          the local machine's drive C (machine.ini [Drives])
//   \\SRV\C$\DIR         drive C of machine SRV (also \\SRV\C:\DIR)
//   \\SRV\DATA\X         share DATA of SRV: its "Path=" item in SRV's registry
//                        (LanmanServer\Shares), then that drive
//   SRV/VOL:\DIR         volume VOL of NetWare server SRV (machine.ini [Volumes])
//   VOL:\DIR             volume VOL of the local machine
//   /linux/path          taken as it is (our own directories: $TMPDIR, home)
//   relative\name        relative to the working directory
//
// Names from outside are normalised before use: "\" and "/" both separate,
// empty and "." components are dropped, ".." steps back but never above the
// root of the drive, share or volume (such a path is refused with EACCES),
// and a symbolic link may not lead out of that root either (nor one whose
// target does not exist yet, which creating the name would make outside).
// Each component is looked up as given and, when no entry of that exact
// name exists, without regard to case (the first match in byte order).
//
// Threads: reads the settings files on every call; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace qv::settings {

// Resolves a system path. Returns 0 and the Linux path, or an errno value:
// ENOENT unknown machine, drive, share or volume; EACCES a path that leaves
// its root; EINVAL a malformed text.
int resolve_path(std::string_view text, std::string* out);

// Joins a relative name below a root directory with the normalisation and
// case-insensitive lookup above. 0, EACCES or EINVAL.
int resolve_below(const std::string& root, std::string_view rest, std::string* out);

}  // namespace qv::settings

// Names from peers and media resolved strictly beneath one root directory.
//
// A name reaches the file system only as a list of components, each checked
// first: an empty component, ".", "..", a NUL or a '/' inside a component,
// a component longer than 255 bytes and more than 255 components are
// refused. Opening then walks the components from the root's descriptor:
// with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has
// it, else with openat and O_NOFOLLOW at every level, so that neither a
// ".." nor a symbolic link planted in the tree (at any level, the last one
// included) can lead outside the root.
//
// Results are the agent's codes (tsa_errors.h): kTsaErrBadName,
// kTsaErrNameTooLong, kTsaErrOutsideRoot (a symbolic link or an escape),
// kTsaErrNoSuchDataSet (missing), kTsaErrAccess, kTsaErrNotParent, kTsaErrIo.
//
// Threads: no state beyond the process-wide choice of walk (set by tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sms {

inline constexpr std::size_t kMaxComponents = 255;
inline constexpr std::size_t kMaxComponentBytes = 255;

// Checks one component.
std::int32_t check_component(std::string_view component);
// Checks a whole component list.
std::int32_t check_components(const std::vector<std::string>& components);

// The agent code for an errno of the file system.
std::int32_t code_for_errno(int err);

// Opens the existing item named by components (all checked) beneath root_fd
// with flags (O_RDONLY, O_WRONLY, O_DIRECTORY; never O_PATH or O_CREAT:
// O_NOFOLLOW and O_CLOEXEC are added). An empty list opens the root itself.
// *fd gets the descriptor.
std::int32_t open_beneath(int root_fd, const std::vector<std::string>& components, int flags,
                          int* fd);

// Opens the parent directory of the last component beneath root_fd;
// components must not be empty. The descriptor may be an O_PATH one: it
// serves as the directory of *at calls only.
std::int32_t open_parent_beneath(int root_fd, const std::vector<std::string>& components, int* fd);

// Test seam: false forces the openat walk even where openat2 works.
void set_use_openat2(bool use);

}  // namespace qv::sms

// What a file agent that no longer runs left in its roots: the agent writes
// each restored file beside its target under a name of its own,
// ".qvtsa-<process id>-<n>.tmp" (or "-l<n>.tmp"), and renames it over the
// target once it is whole; an agent killed meanwhile leaves it there. At its
// start the agent removes, below each of its roots, the regular files of
// that pattern whose process no longer runs. No symbolic link is followed
// and nothing else is touched.
//
// Threads: plain functions; no shared state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sms {

// The process id of an agent's temporary file name; 0 when the name is not
// of that pattern.
pid_t agent_temp_file_pid(std::string_view name);

// Whether a process of the id still runs (one of another user counts).
bool process_runs(pid_t pid);

// Removes the temporary files of agents that no longer run below each root;
// how many went.
std::size_t remove_dead_agents_files(const std::vector<std::string>& roots);

}  // namespace qv::sms

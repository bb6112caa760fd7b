// Scratch files and directories of a job program carry the identity of the
// process that made them (its process id), so that what a killed job left
// behind can be told from what a running job uses. A job's own scratch goes
// at its end; what a job that no longer runs left in the installation
// directory goes at the next start of a job program there.
//
// Names: a working directory "TMPRS<job tag>-<pid>", a temporary file
// "TMP<5 digits>.J<pid>" (qv::create_temp_file with job_scratch_extension()).
//
// Threads: any; the clean-up reads and removes entries of one directory.
#pragma once

#include <string>

namespace qv {

// "J<pid>": the extension of this process's temporary files.
std::string job_scratch_extension();
// "-<pid>": what ends this process's scratch directory names.
std::string job_scratch_suffix();
// The process runs (or runs under another user: it is not ours to judge).
bool job_process_alive(long pid);
// Removes from the directory every scratch directory and temporary file of
// the forms above whose process no longer runs; the number removed.
int remove_dead_job_scratch(const std::string& directory);

}  // namespace qv

// The console's Automatic command (23218, the main window's): submits the
// installation's automatic job now, attended or not as the operator
// answers, and opens its status window. Only the scheduled job marked as
// the automatic one is ever submitted; without one nothing is submitted and
// the operator is told so.
//
// Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <string>

class ZQSessionAccess;
struct ERRREC;
struct QJOB;

namespace qv::console {

// What the command asks the operator: the question with Yes, No and Cancel
// (6, 7, 2), the resubmit confirmation with OK and Cancel (1, 2), and the
// information that there is no automatic job.
struct AutomaticAsk {
  std::function<int(const std::string& text, unsigned flags)> box;
  std::string question;  // 23545 "Do you want to be prompted with questions?"
  std::string resubmit;  // 23546 "This job is currently in the queue. ..."
  std::string none;      // 20592 "This installation has no automatic job to run."
};

// Submits the automatic job of the session's installation; the queued job
// goes to `opened` (which owns it from then on; null: freed here). The
// error chain of the submission is returned.
[[nodiscard]] ERRREC* SubmitAutomatic(ZQSessionAccess* session, const AutomaticAsk& ask,
                                      const std::function<void(QJOB*)>& opened);

}  // namespace qv::console

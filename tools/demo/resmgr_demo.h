// The demo's last step: the installation the restore scenario left, ready
// for the resource manager: registered in an installation database of its
// own with the user listed as an administrator, and made the user's current
// installation in a home of its own; then the command that starts tolvane
// on it.
#pragma once

#include <functional>
#include <string>

namespace qv::demo {

// installation: the restore scenario's installation directory; work: where
// the resource manager's program directory and home go. Returns the
// program and its arguments that start tolvane on it, and in *home the
// QUORVANDEL_HOME it is started with (both empty when the step failed).
std::string resource_manager(const std::string& installation, const std::string& work,
                             const std::string& catalog_dir, const std::string& tolvane,
                             const std::function<void(bool, const std::string&)>& check,
                             std::string* home);

}  // namespace qv::demo

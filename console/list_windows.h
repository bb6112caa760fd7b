// How quendar opens its windows on jobs and messages: at most one System
// Messages, Job Queue and Last Automatic Job window per installation (an
// open one is brought to the front), the Job Queue windows stepped from the
// program's idle calls.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

class ZQConsoleApp;
class ZQInstallationDocument;

namespace qv::console {

// Adds the windows' templates to the program and routes the console's
// "Job Queue", "System Messages" and "Last Automatic Job" commands (menu,
// Control Panel and alert palette) to them.
void RegisterListWindows(ZQConsoleApp& app);

// The System Messages window of an installation, filtered on a job (0:
// none); an open one takes the job filter and lists again.
void OpenSystemMessages(int installation, std::uint32_t job);
void OpenJobQueue(int installation);
void OpenLastJob(int installation);

// Each window's document is listed while it lives.
void RegisterWindow(ZQInstallationDocument* document);
void UnregisterWindow(ZQInstallationDocument* document);

// Closes every one of these windows (another installation opened, the end).
void CloseListWindows();

// One idle step of every Job Queue window.
bool StepListWindows();

}  // namespace qv::console

// The graphical programs' trace log: one text file (the program directory's
// "ZOR.LOG") that lines are appended to while tracing is enabled ([Debug]
// "Trace Log" is "On"). Disabled, nothing is written and no file is made.
// The file is opened for appending only, created private to the user
// (0600), and never through a symbolic link.
//
// Threads: the user-interface thread only.
#pragma once

#include <string>

// Names the file; tracing stays as it was.
void XJtrace_Init(const std::string& path);
void XJtrace_Enable(int on);
int XJtrace_IsEnabled();
// Appends one line with the time in front; 0 when written or disabled,
// else an errno value.
int XJtrace_Write(const std::string& line);
// Closes the file and forgets its name.
void XJtrace_Cleanup();

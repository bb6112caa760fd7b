// quendar, the console (console_app.h); its command line and exit status
// are those of every suite program with a window (guifw/program_main.h).
// The resource module libvenmarch.so is always taken from beside the
// program file.
#include "console/console_app.h"
#include "guifw/program_main.h"

int main(int argc, char** argv) { return ZQ_RunProgram<ZQConsoleApp>(argc, argv, "quendar"); }

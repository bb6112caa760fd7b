// tolvane: the resource manager; its command line and exit status are those
// of every suite program with a window (guifw/program_main.h). The resource
// module libvenmarch.so is always taken from beside the program file. The
// program opens the suite's current installation, or the one it showed
// last.
#include "guifw/program_main.h"
#include "resmgr/res_app.h"

int main(int argc, char** argv) { return ZQ_RunProgram<ZQResApp>(argc, argv, "tolvane"); }

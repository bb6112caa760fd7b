// isam-inspect: checks ISAM files against their on-disk layout and lists
// every violation; exits 1 when any file has one.
#include <iostream>

#include "tools/isam-inspect/inspector.h"

int main(int argc, char** argv) {
  return qv::isam_inspect::run_cli(argc, argv, std::cout, std::cerr);
}

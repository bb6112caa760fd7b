// copy: the installation copier, run from the suite's install disk.
//
//   copy
//
// Installs the shared files of the disk into the suite's program directory,
// copies the message catalog files into the temporary directory and starts
// the suite's installer from the disk. It takes no arguments of its own (the
// widget toolkit's, such as -platform, are taken by it). Exit status: 0 when
// the installer was started, 1 when the install failed or the program does
// not run from the install disk, 2 for arguments it does not know.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "installer/copy_app.h"
#include "platform/gui/resource_module.h"

extern "C" {
extern const std::uint8_t qv_resource_module[];
extern const std::uint32_t qv_resource_module_size;
}

namespace {

std::string ProgramPath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

class CopyProgram : public ZQCopyApp {
 public:
  using ZQCopyApp::ZQCopyApp;
  int ExitInstance() override { return installer_pid() > 0 ? 0 : 1; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  if (argc > 1) {
    std::fprintf(stderr, "usage: copy (run from the install disk; it takes no arguments)\n");
    return 2;
  }
  std::string error;
  auto resources = qv::gui::ResourceModule::FromBlob(
      std::vector<std::uint8_t>(qv_resource_module, qv_resource_module + qv_resource_module_size),
      &error);
  if (!resources) {
    std::fprintf(stderr, "copy: its resources are damaged: %s\n", error.c_str());
    return 1;
  }
  qv::gui::SetCurrentResources(resources.get());
  CopyProgram app(ProgramPath());
  return app.Run();
}

// What the benchmarks of the graphical programs share: their command line
// (--max N, --rounds R), the offscreen platform, a home directory of their
// own (QUORVANDEL_HOME, removed at the end), the widget toolkit's and the
// program's application objects with the built resource module, and the
// ISAM engine.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "database/isam/isam.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace qv::bench {

class GuiBench {
 public:
  // name: the program's name (usage and messages); max: the default of --max.
  GuiBench(int& argc, char** argv, const char* name, std::size_t max) : name_(name), max_(max) {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--max" && i + 1 < argc) {
        max_ = std::strtoul(argv[++i], nullptr, 10);
      } else if (a == "--rounds" && i + 1 < argc) {
        rounds_ = std::max(1, std::atoi(argv[++i]));
      } else {
        std::fprintf(stderr, "usage: %s [--max N] [--rounds R]\n", name);
        status_ = 2;
        return;
      }
    }
    status_ = 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    home_ = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
    if (!mkdtemp(home_.data())) {
      home_.clear();
      return;
    }
    setenv("QUORVANDEL_HOME", home_.c_str(), 1);
    qt_ = std::make_unique<QApplication>(argc, argv);
    app_ = std::make_unique<qv::gui::Application>();
    std::string why;
    module_ = qv::gui::ResourceModule::Open(QV_VENMARCH_PATH, &why);
    if (!module_) {
      std::fprintf(stderr, "%s: %s\n", name, why.c_str());
      return;
    }
    qv::gui::SetCurrentResources(module_.get());
    if (CT_Init(3, 132, 4) != 0) return;
    engine_ = true;
    status_ = 0;
  }
  ~GuiBench() {
    if (engine_) CT_Free();
    qv::gui::SetCurrentResources(nullptr);
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  GuiBench(const GuiBench&) = delete;
  GuiBench& operator=(const GuiBench&) = delete;

  // 0 when ready; else the program's exit status (2: a bad command line).
  int status() const { return status_; }
  const std::string& home() const { return home_; }
  std::size_t max() const { return max_; }
  int rounds() const { return rounds_; }

 private:
  std::string name_;
  std::size_t max_;
  int rounds_ = 3;
  int status_ = 2;
  bool engine_ = false;
  std::string home_;
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<qv::gui::Application> app_;
  std::unique_ptr<qv::gui::ResourceModule> module_;
};

}  // namespace qv::bench

// The console's application for the widget tests: its own profile over the
// test's home, without the start-up (no catalog, no installations).
#pragma once

#include <memory>

#include "console/console_app.h"

namespace qv::testing {

class TestConsoleApp : public ZQConsoleApp {
 public:
  TestConsoleApp() {
    profile_name_ = "ZOR.INI";
    profile_ = std::make_unique<ZQConsoleWindowProfile>(this);
    profile_->SetProgramId(kProgramId);
  }
};

}  // namespace qv::testing

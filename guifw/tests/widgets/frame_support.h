// An application object with a profile of its own for the frame and bar
// tests (the widget test environment's application stays in the
// background), over a temporary home.
#pragma once

#include <memory>

#include "guifw/win_app.h"
#include "platform/testing/scoped_home.h"

namespace qv::testing {

class FrameApp : public ZQWinApp {
 public:
  FrameApp() {
    profile_name_ = "ZOR.INI";
    profile_ = std::make_unique<ZQAppProfile>(this);
    registry_ = std::make_unique<ZQFrameRegistry>(profile_.get());
  }
};

}  // namespace qv::testing

// What tolvane's dialogs share: string-table texts, error reports through
// the program's error manager, the wait cursor.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"
#include "guifw/win_app.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"
#include "services/error_manager.h"

namespace qv::resdlg {

inline std::string String(std::uint16_t id) {
  return qv::gui::LoadStringResource(id).value_or("");
}

// Reports the chain through the program's error manager (dropped when no
// program runs).
inline void Report(ERRREC* err) {
  if (!err) return;
  if (ZQWinApp::Current())
    EHMGR_ReportAndFree(EHMGR_Get(), err);
  else
    EH_Delete(err);
}

inline void WaitCursor(bool on) {
  if (auto* app = qv::gui::Application::Current()) {
    if (on)
      app->BeginWaitCursor();
    else
      app->EndWaitCursor();
  }
}

}  // namespace qv::resdlg

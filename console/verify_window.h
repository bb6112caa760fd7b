// The Verify Installation Database window (template 23828) and the command
// that runs it (23234): a small modeless window that shows the verifier's
// phase and how many records of it were checked. Closing it stops the
// verification at its next poll; after the verification has ended the
// window stays until the operator closes it.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>

#include "console/verify_command.h"
#include "platform/gui/dialog.h"

class ZQVerifyProgressDialog : public qv::gui::Dialog, public qv::console::VerifyProgress {
 public:
  ZQVerifyProgressDialog();
  void PumpOne() override;
  bool IsDone() const override { return done_; }
  // The phase's catalog text (0x210070 + phase for phases 0-9; other
  // phases leave the text as it was); the count goes back to 0.
  void SetPhase(int phase) override;
  void SetItem(std::uint32_t count) override;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  bool done_ = false;
};

namespace qv::console {

// The command: the current installation's (with an open Control Panel),
// else the one the operator chooses; its System Messages windows close
// first (when the operator agrees).
void RunVerifyCommand();

}  // namespace qv::console

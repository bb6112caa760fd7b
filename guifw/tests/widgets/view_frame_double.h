// Test double of the frame that the tab and multi views sit in: it records
// every change of its active view and every layout request.
#pragma once

#include <QWidget>
#include <vector>

#include "guifw/view_frame.h"

namespace qv::testing {

class RecordingFrame : public QWidget, public ZQViewFrame {
 public:
  void SetActiveView(qv::gui::View* view, bool) override {
    active = view;
    activations.push_back(view);
  }
  qv::gui::View* GetActiveView() const override { return active; }
  void RecalcLayout() override { ++layouts; }

  qv::gui::View* active = nullptr;
  std::vector<qv::gui::View*> activations;
  int layouts = 0;
};

// A page that counts its initial updates.
class CountingView : public qv::gui::View {
 public:
  void OnInitialUpdate() override { ++initial_updates; }
  int initial_updates = 0;
};

}  // namespace qv::testing

// Test support: drives nested modal dialogs. Each step waits (polling the
// event loop, at most five seconds) for the modal widget in front to be a
// dialog of its type, then acts on it. A step that does not find its dialog in time fails the test
// and rejects whatever is in front, so no modal loop is left running.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace qv::gui::testing {

class ModalScript {
 public:
  template <typename T>
  ModalScript& Then(std::function<void(T&)> act, std::string what = {}) {
    steps_.push_back({[](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                      [act](QWidget* w) { act(*dynamic_cast<T*>(w)); }, std::move(what)});
    return *this;
  }
  // Starts the steps; they run while a modal loop runs.
  void Start() { Arm(); }
  bool Done() const { return steps_.empty(); }

 private:
  struct Step {
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> act;
    std::string what;
  };
  void Arm() {
    if (steps_.empty()) return;
    started_ = std::chrono::steady_clock::now();
    Poll();
  }
  void Poll() {
    QTimer::singleShot(10, [this] {
      if (steps_.empty()) return;
      QWidget* front = QApplication::activeModalWidget();
      if (front && steps_.front().matches(front)) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // The next step is armed first: acting may run a nested modal loop.
        Arm();
        step.act(front);
        return;
      }
      if (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(5)) {
        ADD_FAILURE() << "no dialog for the step: " << steps_.front().what;
        steps_.clear();
        if (auto* d = dynamic_cast<QDialog*>(front)) d->reject();
        return;
      }
      Poll();
    });
  }
  std::deque<Step> steps_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace qv::gui::testing

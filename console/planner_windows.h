// The console's planner windows: Next Required Media (template 23808),
// Future Media Rotations (23811) and Off-Site Media Advisor (23813), each a
// document of one installation with a form view, in a fixed-size child
// frame. Their work is in console/planner_plans.h; here are the forms, the
// messages and the printing of the future rotations.
//
// A window opens on the current installation through its template
// (MakePlannerTemplates); the application keeps at most one of each per
// installation.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/control_panel.h"
#include "console/planner_plans.h"
#include "platform/gui/dialog.h"

class QListWidget;
class ZQFutureRotationReport;

inline constexpr std::uint16_t kWhatNextTemplate = 23808, kNextRotationsTemplate = 23811,
                               kVaultListTemplate = 23813;

// What the planner documents share: the title, the installation, the
// report of errors, and the close rule of their frame.
class ZQPlannerDocument : public ZQInstallationDocument {
 public:
  // Sets the title (string title_id and the installation's name) and opens
  // the installation; on failure the window closes.
  [[nodiscard]] ERRREC* OpenWindow(std::uint16_t n, std::uint16_t title_id);
  virtual bool CanCloseFrame() { return true; }
  static void Report(ERRREC* chain);
};

class ZQWhatNextDocument : public ZQPlannerDocument {
 public:
  [[nodiscard]] ERRREC* Open(std::uint16_t n);
  // Plans over a session (the installation's, or a test's).
  [[nodiscard]] ERRREC* Start(ZQSessionAccess* session);
  qv::console::NextMediaPlan* Plan() const { return plan_.get(); }
  bool CanCloseFrame() override;

 private:
  std::unique_ptr<qv::console::NextMediaPlan> plan_;
};

class ZQNextRotationsDocument : public ZQPlannerDocument {
 public:
  [[nodiscard]] ERRREC* Open(std::uint16_t n);
  // Plans over a session (the installation's, or a test's).
  [[nodiscard]] ERRREC* Start(ZQSessionAccess* session);
  qv::console::FutureRotationsPlan* Plan() const { return plan_.get(); }
  bool CanCloseFrame() override;

 private:
  std::unique_ptr<qv::console::FutureRotationsPlan> plan_;
};

class ZQVaultListDocument : public ZQPlannerDocument {
 public:
  [[nodiscard]] ERRREC* Open(std::uint16_t n);
  // Plans over a session (the installation's, or a test's).
  [[nodiscard]] ERRREC* Start(ZQSessionAccess* session);
  qv::console::VaultPlan* Plan() const { return plan_.get(); }
  bool CanCloseFrame() override;

 private:
  std::unique_ptr<qv::console::VaultPlan> plan_;
};

// A form of the planner windows: tabbed lists and headings, the frame
// fitted to the form.
class ZQPlannerForm : public qv::gui::FormView {
 public:
  explicit ZQPlannerForm(std::uint16_t template_id);
  // The form's first control in the tab order takes the keyboard focus, as
  // a dialog's does.
  void OnInitialUpdate() override;
  // The list of a control with its tab stops (dialog units).
  QListWidget* List(std::uint16_t id, const std::vector<int>& stops);
  void Heading(std::uint16_t id, std::uint16_t string_id, const std::vector<int>& stops);
  void SetLines(QListWidget* list, const std::vector<std::string>& lines);
  void SetText(std::uint16_t id, const std::string& text);
  void FitFrame();
  void PostClose();
};

class ZQWhatNextView : public ZQPlannerForm {
 public:
  ZQWhatNextView();
  void OnInitialUpdate() override;
  // Plans again and shows the list chosen in the combo box, then the
  // messages.
  void Refresh();
  void ShowList(int selection);

 private:
  ZQWhatNextDocument* Doc() const;
  QListWidget* list_ = nullptr;
};

class ZQNextRotationsView : public ZQPlannerForm {
 public:
  ZQNextRotationsView();
  ~ZQNextRotationsView() override;
  void OnInitialUpdate() override;
  // Up to ten steps of two rotations while no close is asked for.
  void Fill();
  void Print();
  bool Busy() const { return busy_; }
  bool CloseRequested() const { return closeRequested_; }

 private:
  ZQNextRotationsDocument* Doc() const;
  QListWidget* list_ = nullptr;
  std::unique_ptr<ZQFutureRotationReport> report_;
  bool busy_ = false;
  bool closeRequested_ = false;
};

class ZQVaultListView : public ZQPlannerForm {
 public:
  ZQVaultListView();
  void OnInitialUpdate() override;
  void Refresh();

 private:
  ZQVaultListDocument* Doc() const;
};

// A template of a planner window: its frame is of fixed size and asks the
// document before it closes.
std::unique_ptr<qv::gui::DocTemplate> ZQMakePlannerTemplate(
    std::uint16_t id, qv::gui::DocTemplate::DocumentFactory document,
    qv::gui::DocTemplate::ViewFactory view);

// The three templates, for the console's application to add (the frames
// are of fixed size and ask their document before they close).
std::vector<std::unique_ptr<qv::gui::DocTemplate>> MakePlannerTemplates();

// The Resource Monitor window (template 23826): for one installation, the
// state the migration monitor reports for each protected resource, with an
// image for the resources that need attention; Edit, Retry and Print. Its
// work is console/resource_monitor.h; the application steps it from its
// idle calls.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "console/planner_windows.h"
#include "console/resource_monitor.h"

class ZQBitmapListBox;
class ZQResourceMonitorReport;

inline constexpr std::uint16_t kResourceMonitorTemplate = 23826;

class ZQConsHSMDocument : public ZQPlannerDocument {
 public:
  ~ZQConsHSMDocument() override;
  // Title, installation, then the monitor; on failure the window closes.
  [[nodiscard]] ERRREC* OpenMonitor(std::uint16_t n);
  // Connects over a session (the installation's, or a test's).
  [[nodiscard]] ERRREC* Start(ZQSessionAccess* session);
  void IdleStep();
  // Edit of the resource's migration parameters: the records it needs are
  // looked up; the dialog itself is the resource manager's.
  void EditResource(std::uint16_t id);
  void SendRetry(std::uint16_t id);
  bool CanCloseFrame() override;
  qv::console::ResourceMonitor* Monitor() const { return monitor_.get(); }

 private:
  std::unique_ptr<qv::console::ResourceMonitor> monitor_;
  ZQSessionAccess* session_ = nullptr;
};

class ZQConsHSMView : public ZQPlannerForm {
 public:
  ZQConsHSMView();
  ~ZQConsHSMView() override;
  void OnInitialUpdate() override;
  void ShowResource(int index, const qv::console::ResourceEntry& entry);
  // The resource id of the selected line (0xFFFF with none).
  std::uint16_t SelectedId() const;
  void OnEdit();
  void OnRetry();
  void Print();
  ZQBitmapListBox* ListBox() const { return list_; }

 private:
  ZQConsHSMDocument* Doc() const;
  ZQBitmapListBox* list_ = nullptr;
  int selected_ = 0;
  std::unique_ptr<ZQResourceMonitorReport> report_;
};

std::unique_ptr<qv::gui::DocTemplate> MakeResourceMonitorTemplate();

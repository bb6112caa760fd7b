// The Last Automatic Job window: what the last automatic job of an
// installation did to each protected resource, on the form 23809 (caption
// "Last Backup Status"), with the selected operation's session and the
// Messages button that opens the System Messages window on that job
// (console/last_job.h holds the data).
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "console/control_panel.h"
#include "console/last_job.h"
#include "platform/gui/dialog.h"

class QListWidget;
class ZQTabbedStatic;

class ZQWhatLastDocument : public ZQInstallationDocument {
 public:
  ZQWhatLastDocument();
  ~ZQWhatLastDocument() override;
  [[nodiscard]] ERRREC* OpenLastJob(std::uint16_t installation);
  ZQLastJob& Job() { return job_; }
  std::uint16_t GetJobNumber() const { return job_.JobNumber(); }

 private:
  ZQLastJob job_;
};

class ZQWhatLastView : public qv::gui::FormView {
 public:
  ZQWhatLastView();
  void OnInitialUpdate() override;
  ZQWhatLastDocument* Doc() const;
  void Fill();
  void ShowJob();
  void OnSelChange();
  void OnMessages();
  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_ = nullptr;
  ZQTabbedStatic* heading_ = nullptr;
};

std::unique_ptr<qv::gui::DocTemplate> ZQMakeLastJobTemplate();

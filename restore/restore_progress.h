// The restore's progress over the job's progress object (SPUI) and status
// link: phases, paths and counts go to the monitors, questions to the
// operator through the error manager (a quiet request answers the default
// without asking), reports to the error log, and the cancel test is the
// job's and the monitors'.
//
// Threads: the job's main thread.
#pragma once

#include "restore/restore_media.h"

struct JOBAPP;
struct SPUI;

class SpuiProgress : public RestoreProgress {
 public:
  explicit SpuiProgress(JOBAPP* app);
  ~SpuiProgress() override;
  void SetQuiet(bool quiet) override;
  void SetOperation(std::uint32_t message_id) override;
  void SetPhase(std::uint32_t code, const char* text) override;
  void ShowText(const char* text) override;
  void ShowPath(const char* path, bool file) override;
  void PostScheduled(double count, double bytes) override;
  void PostRemaining(double count, double bytes) override;
  bool Quiet() override;
  int Ask(std::uint32_t question, const std::string& text, std::uint32_t reply_set,
          int default_reply) override;
  int AskWith(std::uint32_t question, const std::vector<std::string>& arguments,
              std::uint32_t reply_set, int default_reply) override;
  [[nodiscard]] ERRREC* CheckCancel() override;
  void Report(ERRREC* chain) override;
  SPUI* spui() const { return spui_; }

 private:
  JOBAPP* app_;
  SPUI* spui_;
};

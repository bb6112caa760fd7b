/*
 * Carries the restore's progress calls to an SPUI object, which this class creates and deletes,
 * and to the job's error manager. Phases, paths and counts go straight to SPUI. Questions and
 * reports need the app and its error manager; without them a question gets its default reply and a
 * report is just freed.
 */
#include "restore/restore_progress.h"

#include "foundation/path.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/progress.h"
#include "services/error_manager.h"

SpuiProgress::SpuiProgress(JOBAPP* app) : app_(app), spui_(SPUI_New()) {}

SpuiProgress::~SpuiProgress() { SPUI_Delete(spui_); }

void SpuiProgress::SetQuiet(bool quiet) {
  if (quiet)
    SPUI_SetQuiet(spui_);
  else
    SPUI_SetAttended(spui_);
}

void SpuiProgress::SetOperation(std::uint32_t message_id) { SPUI_SetOperation(spui_, message_id); }

void SpuiProgress::SetPhase(std::uint32_t code, const char* text) {
  SPUI_SetPhase(spui_, code, nullptr);
  // A null or empty text leaves the session name shown so far in place.
  if (text && *text) SPUI_SetSession(spui_, text);
}

void SpuiProgress::ShowText(const char* text) { SPUI_ShowText(spui_, text); }

void SpuiProgress::ShowPath(const char* path, bool file) {
  PATH* p = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(p, 2);
  // A path that PATH_SetPath does not accept is not shown, and no error is raised.
  if (PATH_SetPath(p, path) == 0) SPUI_ShowPath(spui_, p, file ? 1 : 0);
  PATH_Delete(p);
}

void SpuiProgress::PostScheduled(double count, double bytes) {
  SPUI_PostScheduled(spui_, count, bytes);
}

void SpuiProgress::PostRemaining(double count, double bytes) {
  SPUI_PostRemaining(spui_, count, bytes);
}

bool SpuiProgress::Quiet() { return spui_->quiet != 0; }

int SpuiProgress::Ask(std::uint32_t question, const std::string& text, std::uint32_t,
                      int default_reply) {
  // With nobody to ask, the caller's default is the answer, so it must be a reply the caller can
  // act on unattended.
  if (Quiet() || !app_ || !app_->ehmgr) return default_reply;
  ERRREC* chain = EH_New(question, nullptr, "%s", text.c_str());
  std::uint16_t reply = VQ_AskOperator(app_->ehmgr, chain, 0);
  EH_Delete(chain);
  // Reply 0 means no choice was made and turns into the default. The chain belongs to this method
  // and is deleted once the reply is in.
  return reply ? reply : default_reply;
}

int SpuiProgress::AskWith(std::uint32_t question, const std::vector<std::string>& arguments,
                          std::uint32_t reply_set, int default_reply) {
  // EH_New takes its arguments through a format string, so each supported count needs its own
  // call. Two and three are handled here; other counts go to the base class.
  if (arguments.size() != 2 && arguments.size() != 3)
    return RestoreProgress::AskWith(question, arguments, reply_set, default_reply);
  if (Quiet() || !app_ || !app_->ehmgr) return default_reply;
  ERRREC* chain = arguments.size() == 2 ? EH_New(question, nullptr, "%s%s", arguments[0].c_str(),
                                                 arguments[1].c_str())
                                        : EH_New(question, nullptr, "%s%s%s", arguments[0].c_str(),
                                                 arguments[1].c_str(), arguments[2].c_str());
  std::uint16_t reply = VQ_AskOperator(app_->ehmgr, chain, 0);
  EH_Delete(chain);
  return reply ? reply : default_reply;
}

// The job's cancel is tested before the monitors'. The first record found is returned, and the
// caller owns it.
ERRREC* SpuiProgress::CheckCancel() {
  if (ERRREC* e = VQ_CheckCancel(app_)) return e;
  return SPUI_CheckCancel(spui_);
}

// Takes ownership of the chain on both branches; callers must not use or free it afterwards.
void SpuiProgress::Report(ERRREC* chain) {
  if (app_ && app_->ehmgr)
    EHMGR_ReportAndFree(app_->ehmgr, chain);
  else
    EH_Delete(chain);
}

#include "restore/restore_job.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/debug_file.h"
#include "foundation/files.h"
#include "foundation/format.h"
#include "jobnet/file_spec.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/sms_session.h"
#include "jobproc/job_app.h"
#include "jobproc/job_helpers.h"
#include "jobproc/job_scratch.h"
#include "jobproc/parameter_helpers.h"
#include "restore/restore_codes.h"
#include "services/error_manager.h"

namespace {

constexpr std::size_t kJobLineSize = 1029;
constexpr std::size_t kWords = 20;

// A parameter set with the words it was parsed from.
struct ParamSet {
  ParamSet() = default;
  ParamSet(const ParamSet&) = delete;
  ParamSet& operator=(const ParamSet&) = delete;
  ~ParamSet() {
    if (set) CMD_FreeRestoreParams(set);
  }
  JOBPARM_RESTORE* set = nullptr;
  std::vector<char> line;
  std::vector<char*> words;
};

ERRREC* not_given(const char* what) { return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", what); }

// The next valid set of the queue; VQRS-3 when none is left. A line that
// cannot be read is reported with its errors and counted in *skipped.
ERRREC* next_job_line(std::deque<std::string>* queue, std::unique_ptr<ParamSet>* out,
                      RestoreProgress* progress, std::uint32_t* skipped) {
  while (!queue->empty()) {
    auto p = std::make_unique<ParamSet>();
    std::string text = queue->front().substr(0, kJobLineSize - 1);
    queue->pop_front();
    p->line.assign(text.begin(), text.end());
    p->line.push_back('\0');
    p->words.assign(kWords + 1, nullptr);
    int count = 0;
    ARG_Split(p->line.data(), p->words.data(), kWords, &count);
    static char program[] = "brastel";
    p->words[0] = program;
    p->set = CMD_NewRestoreParams(count, p->words.data());
    if (ERRREC* e = CMD_ParseOnce(p->set)) {
      progress->Report(CMD_TakeErrors(p->set));
      (void)e;
      ++*skipped;
      continue;
    }
    *out = std::move(p);
    return nullptr;
  }
  return EH_New(VQRS_ERR_NO_LINE, nullptr, nullptr);
}

// A copy of a list of file specifications (null for none).
CL* copy_specs(CL* from) {
  if (!from) return nullptr;
  CL* to = CL_New(0xFFFF, 16, sizeof(JOBPARM_FILESPEC));
  for (std::uint32_t i = 0; i < from->count; ++i) {
    JOBPARM_FILESPEC spec{};
    ERRREC* e = CL_Get(from, i, &spec);
    if (!e) e = CL_Append(to, &spec);
    EH_Delete(e);
  }
  return to;
}

std::string installation_directory(JOBAPP* app) {
  std::string dir;
  if (app && app->installDir) (void)qv::path_to_linux(app->installDir, &dir);
  return dir;
}

// A new temporary file in the installation directory (empty when none can
// be made: the request then has no report file). A report file carries the
// job's process (it goes with the record that carries it, or, when the job
// is killed, at the next start of a job program); the parameter file of a
// result outlives the job and does not.
std::string new_report_file(JOBAPP* app, bool scratch = true) {
  if (!app || !app->installDir) return std::string();
  PATH* path = PATH_Clone(app->installDir);
  std::string text;
  int fd = -1;
  const std::string extension = qv::job_scratch_extension();
  if (qv::create_temp_file(path, scratch ? extension.c_str() : nullptr, &fd) == 0) {
    (void)qv::path_to_linux(path, &text);
    close(fd);
  }
  PATH_Delete(path);
  return text;
}

}  // namespace

void RestoreJob_ReportMissing(std::FILE* report, const RESTORE_TOTALS& totals) {
  std::fputs("\nNot restored:\n", report);
  for (const std::string& name : totals.missing)
    std::fprintf(report, "          %s\n", name.c_str());
  if (totals.missing.empty())
    std::fputs("          nothing of what the job asked for was found on the media read\n", report);
  std::fflush(report);
}

void RestoreJob_CheckLeftOver(JOBPARM_RESTORE* set, ERRREC** chain) {
  if (set && JOBPARM_HasIncludes(set))
    EH_Append(chain, EH_New(VQRS_ERR_LEFT_OVER, nullptr, nullptr));
}

std::string RestoreJob_WriteLeftOver(JOBAPP* app, JOBPARM_RESTORE* set, ERRREC** chain) {
  const std::string text = new_report_file(app, false);
  if (text.empty() || !set) return text;
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(path, text.c_str());
  ERRREC* e = CMD_WriteRestoreParams(set, path);
  PATH_Delete(path);
  if (!e) return text;
  EH_Append(chain, e);
  unlink(text.c_str());
  return std::string();
}

namespace {

class QuietProgress : public RestoreProgress {
 public:
  explicit QuietProgress(JOBAPP* app) : app_(app) {}
  ERRREC* CheckCancel() override { return VQ_CheckCancel(app_); }
  void Report(ERRREC* chain) override {
    if (app_ && app_->ehmgr)
      EHMGR_ReportAndFree(app_->ehmgr, chain);
    else
      EH_Delete(chain);
  }

 private:
  JOBAPP* app_;
};

ERRREC* prepare_set(JOBAPP* app, JOBPARM_RESTORE* set, const qv::jcm::RunJob& request,
                    bool recovery_only = false) {
  if (ERRREC* e = CMD_ParseOnce(set)) {
    (void)e;
    return CMD_TakeErrors(set);
  }
  if (set->op) set->op->quiet = request.quiet;
  std::uint16_t code = set->op ? set->op->opCode : 0;
  if (recovery_only && code != 0 && code != 0x1201)
    return EH_New(VQRS_ERR_NO_LIBRARY, nullptr, nullptr);
  if (code != 0 && code != 0x1201) {
    if (CDB* db = CDB_GetCurrent()) {
      std::uint8_t settings[VQ_RESTORE_SETTINGS_SIZE] = {};
      // Without the media library's restore settings the set's own options
      // stand (an installation the console has not configured has none).
      if (ERRREC* e = VQ_ReadRestoreSettings(settings, db))
        EH_Delete(e);
      else
        CMD_ApplyRestoreSettings(set, settings);
    }
  }
  (void)app;
  return nullptr;
}

}  // namespace

std::string RestoreJob_ResultText(bool success, std::uint32_t queue_job) {
  std::string format;
  if (!qv::xjsm_catalog_text(success ? VQRS_TEXT_SUCCESS : VQRS_TEXT_FAILURE, &format) ||
      format.empty())
    format = success ? "<Restore Job %lu Successful>" : "<Restore Job %lu Not Successful>";
  return qv::format(format, queue_job);
}

ERRREC* RestoreJob_NotifyResult(const qv::jcm::RunJob& request, bool success,
                                const std::string& report_file, RESTORE_SERVICES* services) {
  const std::string text = RestoreJob_ResultText(success, request.queueJobNumber);
  ERRREC* e = nullptr;
  if ((request.notifyFlags & 1) && !request.mail.empty()) {
    if (!services->mail)
      e = not_given("brastel: mail notifications");
    else
      e = services->mail(request.mail, text, report_file);
  }
  if ((request.notifyFlags & 2) && !request.recipient.empty() && !request.server.empty()) {
    ERRREC* m = services->message ? services->message(request.recipient, request.server, text)
                                  : not_given("brastel: network messages");
    EH_Append(&e, m);
  }
  return e;
}

ERRREC* RestoreJob_Run(JOBAPP* app, const qv::jcm::RunJob& request, RESTORE_SERVICES* services) {
  QuietProgress quiet(app);
  RestoreProgress* progress = services->progress ? services->progress : &quiet;
  services->totals = RESTORE_TOTALS{};
  progress->SetQuiet(request.quiet != 0);

  // The installation's System Control Database is open for the run.
  struct OpenControl {
    JOBAPP* app = nullptr;
    ~OpenControl() {
      if (app) EH_Delete(app->controlDb->Close());
    }
  } control;
  if (app && app->controlDb) {
    ERRREC* e = app->controlDb->Open();
    if (!e && CDB_GetCurrent()) e = CDB_GetCurrent()->OpenTables();
    if (e) {
      EH_Delete(app->controlDb->Close());
      EH_Append(&e, EH_New(VQRS_ERR_JOB, nullptr, "%lu", request.queueJobNumber));
      return e;
    }
    control.app = app;
  }

  auto current = std::make_unique<ParamSet>();
  current->set = CMD_NewRestoreParams();
  std::snprintf(current->set->paramFile, sizeof current->set->paramFile, "%s",
                request.parameterPath.c_str());
  ERRREC* chain = prepare_set(app, current->set, request, services->catalogRecoveryOnly);
  std::uint16_t code = current->set->op ? current->set->op->opCode : 0;
  if (app) app->operationCode = code;

  std::deque<std::string> queue;
  std::uint32_t skipped_lines = 0;  // job lines that could not be read
  // The set of the first pass that left something over (its include list
  // says what), written for a run again.
  std::unique_ptr<ParamSet> left_over;
  std::string report_path;
  std::FILE* report = nullptr;
  if (!chain && (code == 0 || code == 0xFFFF)) {
    CL* names = nullptr;
    if (code == 0 && CMD_TakeRestoreNames(current->set, &names) && names) {
      for (std::uint32_t i = 0; i < names->count; ++i) {
        char line[kJobLineSize] = {};
        if (ERRREC* g = CL_Get(names, i, line)) {
          EH_Delete(g);
          continue;
        }
        line[kJobLineSize - 1] = '\0';
        queue.emplace_back(line);
      }
      CL_Delete(names);
    }
    if (queue.empty()) {
      chain = EH_New(VQ_ERR_NO_OPERATION_CODE, nullptr, nullptr);
    } else {
      chain = next_job_line(&queue, &current, progress, &skipped_lines);
      if (!chain) chain = prepare_set(app, current->set, request, services->catalogRecoveryOnly);
    }
  }
  if (!chain && code != RESTORE_OP_RRA && code != RESTORE_OP_RRF) {
    report_path = new_report_file(app);
    if (!report_path.empty()) report = std::fopen(report_path.c_str(), "a");
  }

  bool driver_trace = false;  // a set asked for the driver trace (/W)
  std::unique_ptr<RestoreMedia> media;
  if (!chain) {
    if (!services->openMedia)
      chain = not_given("brastel: media access");
    else
      chain = services->openMedia(&media);
  }
  const std::string control_dir = installation_directory(app);
  while (!chain) {
    std::uint16_t set_code = current->set->op ? current->set->op->opCode : 0;
    if (app) app->operationCode = set_code;
    std::unique_ptr<RestoreOperation> op;
    // What the set asks for, kept to hand it back when the pass falls short.
    std::unique_ptr<CL, void (*)(CL*)> includes(copy_specs(current->set->includes), CL_Delete);
    std::unique_ptr<CL, void (*)(CL*)> excludes(copy_specs(current->set->excludes), CL_Delete);
    chain = RestoreOp_New(current->set, set_code, &op);
    // The set's driver trace and device go to the media manager.
    if (!chain && current->set->op && current->set->op->wFlag) driver_trace = true;
    if (!chain && current->set->op)
      chain = media->SelectDevice(current->set->op->wFlag != 0,
                                  current->set->uGiven ? current->set->op->user : "");
    if (chain) break;
    op->deviceRestricted = current->set->uGiven ? 1 : 0;
    op->controlDirectory = control_dir;
    op->jobLines = &queue;
    if (app) op->jobTag = app->opidText;
    RESTORE_RUN run;
    run.media = media.get();
    run.progress = progress;
    run.report = report;
    run.reportByte = request.reportLevel;
    run.connectTarget = services->connectTarget;
    if (app)
      run.jobLog = [app](const char* text) {
        if (app->jobLogOpen) VQ_WriteJobLog(app, text);
      };
    chain = RestoreJob_MediaPass(&run, op.get());
    if (services->releaseTarget) services->releaseTarget(op.get());
    op.reset();
    RestoreJob_AddTotals(&services->totals, run.totals);
    // A pass that fell short hands its set back for a run again, unless
    // the operation handed back exactly what it left.
    if (RestoreJob_ShortOf(run.totals) && !JOBPARM_HasIncludes(current->set)) {
      JOBPARM_SetIncludeList(current->set, includes.release());
      if (excludes) {
        CL_Delete(current->set->excludes);
        current->set->excludes = excludes.release();
      }
    }
    if (JOBPARM_HasIncludes(current->set) && !left_over) left_over = std::move(current);
    if (chain && EH_Contains(chain, VQ_ERR_OPERATOR_CANCEL) && !queue.empty()) {
      int reply = progress->Ask(VQRS_ASK_STOP_LINES, "", 0, 1);
      if (reply == 1) break;
      EH_Delete(chain);
      chain = nullptr;
    }
    if (chain) break;
    if (set_code == 0x1201) services->catalogRecoveryOnly = false;
    if (set_code == 0x1201 && services->nextPass) {
      if (ERRREC* n = services->nextPass()) progress->Report(n);
    }
    chain = next_job_line(&queue, &current, progress, &skipped_lines);
    if (!chain) chain = prepare_set(app, current->set, request, services->catalogRecoveryOnly);
  }
  if (!current) current = std::move(left_over);
  if (chain && chain->code == VQRS_ERR_NO_LINE && !chain->next) {
    EH_Delete(chain);
    chain = nullptr;
  }
  // A job line that could not be read was work the job was given and did
  // not do: the others still run, and the job does not end successfully.
  if (skipped_lines)
    EH_Append(&chain, EH_New(VQRS_ERR_LINES_NOT_RUN, nullptr, "%lu", skipped_lines));
  media.reset();
  JOBPARM_RESTORE* left_set = left_over ? left_over->set : current ? current->set : nullptr;
  RestoreJob_CheckLeftOver(left_set, &chain);
  if (RestoreJob_ShortOf(services->totals)) {
    if (!EH_Contains(chain, VQRS_ERR_LEFT_OVER))
      EH_Append(&chain, EH_New(VQRS_ERR_LEFT_OVER, nullptr, nullptr));
    if (report) RestoreJob_ReportMissing(report, services->totals);
  }
  if (report) std::fclose(report);

  const bool success = chain == nullptr;
  if (success && driver_trace) VQ_ReportDriverTrace(app);
  if (ERRREC* n = RestoreJob_NotifyResult(request, success, report_path, services))
    progress->Report(n);
  ERRREC* result = chain;
  if (success)
    result = EH_New(VQRS_DONE, nullptr, "%lu", request.queueJobNumber);
  else
    EH_Append(&result, EH_New(VQRS_ERR_JOB, nullptr, "%lu", request.queueJobNumber));
  services->resultPath.clear();
  if (!success && EH_Contains(result, VQRS_ERR_LEFT_OVER) && left_set &&
      JOBPARM_HasIncludes(left_set))
    services->resultPath = RestoreJob_WriteLeftOver(app, left_set, &result);
  if (app) app->resultPath = services->resultPath;
  if (!report_path.empty()) {
    if (EH_AttachFile(EH_Last(result), report_path.c_str(), 1) != 0) unlink(report_path.c_str());
  }
  if (success) {
    progress->Report(result);
    return nullptr;
  }
  return result;
}

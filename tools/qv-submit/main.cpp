// qv-submit: enters a job into the job queue of an installation, as the
// graphical programs' submission does, for scripts and the demo.
//
//   qv-submit --installation DIR --kind restore|backup|migration FILE
//
// FILE is a job parameter file of that kind; it is read and checked, and
// the set written afresh into the queue (the file itself is left alone).
// The installation's message catalog, when it has one, gives the default
// priorities. On success it prints "qv-submit: job NUMBER queued" and exits
// 0; otherwise it prints the errors and exits 1 (2 for a usage error).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/job_queue.h"
#include "jobnet/job_submission.h"
#include "services/error_report.h"
#include "services/message_catalog.h"

namespace {

int usage() {
  std::fputs("usage: qv-submit --installation DIR --kind restore|backup|migration FILE\n", stderr);
  return 2;
}

JOBPARM* new_set(const std::string& kind) {
  if (kind == "restore") return CMD_NewRestoreParams();
  if (kind == "backup") return CMD_NewBackupParams();
  if (kind == "migration") return CMD_NewMigrationParams();
  return nullptr;
}

int fail(ERRREC* chain) {
  EH_WriteChainReport(chain, stderr, 0);
  EH_Delete(chain);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string installation, kind, file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--installation") == 0 && i + 1 < argc) {
      installation = argv[++i];
    } else if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) {
      kind = argv[++i];
    } else if (argv[i][0] != '-' && file.empty()) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (installation.empty() || file.empty()) return usage();
  std::unique_ptr<JOBPARM> set(new_set(kind));
  if (!set) {
    std::fprintf(stderr, "qv-submit: the kind must be restore, backup or migration, not \"%s\"\n",
                 kind.c_str());
    return usage();
  }
  {
    // A file that holds no option and no resource would queue a job of
    // nothing.
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (!in) {
      std::fprintf(stderr, "qv-submit: %s cannot be read: %s\n", file.c_str(),
                   std::strerror(errno));
      return 1;
    }
    bool any = false;
    for (int c; !any && (c = std::fgetc(in)) != EOF;) any = !std::isspace(c);
    std::fclose(in);
    if (!any) {
      std::fprintf(stderr, "qv-submit: %s holds no parameters\n", file.c_str());
      return 1;
    }
  }
  if (file.size() >= sizeof set->paramFile) {
    std::fprintf(stderr, "qv-submit: the file name is too long: %s\n", file.c_str());
    return 1;
  }
  if (CT_Init(3, 132, 4) != 0) {
    std::fputs("qv-submit: the database engine does not start\n", stderr);
    return 1;
  }
  PATH* dir = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(dir, installation.c_str());
  RSC* catalog = RSC_New(dir, "4.0a");
  if (catalog) {
    RSC_SetCurrent(catalog);
    // Without a catalog the built-in texts and default priorities serve.
    EH_Delete(RSC_Open(catalog));
  }
  std::snprintf(set->paramFile, sizeof set->paramFile, "%s", file.c_str());
  int status = 0;
  if (CMD_IsValid(set.get()) != 1) {
    std::fprintf(stderr, "qv-submit: %s is not a valid %s parameter file\n", file.c_str(),
                 kind.c_str());
    status = fail(CMD_TakeErrors(set.get()));
  } else {
    QJOB* job = nullptr;
    if (ERRREC* err = qv::submit_job_now(installation.c_str(), set.get(), &job)) {
      status = fail(err);
    } else {
      std::printf("qv-submit: job %lu queued\n", static_cast<unsigned long>(job->jobId.number));
      JOBQ_FreeJob(job);
    }
  }
  set.reset();
  if (catalog) {
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog);
  }
  CT_Free();
  return status;
}

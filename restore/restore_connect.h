// The target-service connection of a restore: the restore-to resource's
// login comes from its DBVOLUME record in the installation's System Control
// Database (the target service's stored login, DBVOLUME_GetTsaLogin), the
// resource is opened through the job's SMS session, the restore's name
// space is selected on it (the operation's, else the first the resource
// lists), and a redirected restore is refused (VQRS-0x29) by a target that
// reports both unsupported restore options 8 and 1.
//
// Secrets are wiped and freed as soon as the login has been given.
//
// For a resource served by this machine's own file agent, the operation
// learns the resource's root directory (the default exclusion of the
// installation's databases compares against it).
//
// Threads: the job's main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/sms_session.h"
#include "restore/restore_operation.h"

// The login of a resource: user and secret (false when the resource has
// no protected-resource record). Tests replace the lookup.
using RESTORE_LOGIN_LOOKUP = ERRREC* (*)(const RESNAME* resource, std::string* user,
                                         std::string* secret);
RESTORE_LOGIN_LOOKUP RestoreConnect_SetLoginLookup(RESTORE_LOGIN_LOOKUP lookup);

struct RESTORE_CONNECTOR {
  RESTORE_CONNECTOR();
  ~RESTORE_CONNECTOR();
  RESTORE_CONNECTOR(const RESTORE_CONNECTOR&) = delete;
  RESTORE_CONNECTOR& operator=(const RESTORE_CONNECTOR&) = delete;
  SMSESSION* session = nullptr;
  std::vector<std::unique_ptr<RTSA_TARGET>> targets;
};

[[nodiscard]] ERRREC* RestoreConnect_Target(RESTORE_CONNECTOR* connector, RestoreOperation* op);
void RestoreConnect_Release(RESTORE_CONNECTOR* connector, RestoreOperation* op);
// The root directory of a resource of this machine's file agent, or "".
std::string RestoreConnect_LocalRoot(const char* tsa_name, const char* resource);

/*
 * Connects a job to its controller, sends it the job's messages, and opens the endpoint on which
 * monitors can connect. Registration comes first; opening the status link then listens on the
 * providers, tells the controller their addresses, and starts the link. A waiting connection is
 * found by polling, which stores its provider in the endpoint's connected field, and the accept
 * step takes it from there. Messages are built in fixed-size local buffers and sent over the
 * controller endpoint.
 */
#include "jobproc/controller_link.h"

#include <sys/select.h>

#include <cstring>
#include <vector>

#include "foundation/cleanup.h"
#include "foundation/collection.h"
#include "foundation/memory.h"
#include "jobnet/net_address.h"
#include "jobnet/tli_endpoint.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "jobproc/status_link.h"

namespace {

// The clean-up list holds the raw application pointer, so the application object must live until
// the clean-ups have run.
void free_listening(std::intptr_t data) {
  auto* app = reinterpret_cast<JOBAPP*>(data);
  if (app->listening) NETIPC_Free(app->listening);
  app->listening = nullptr;
}

// Registered after the listening endpoint's clean-up, so it runs first.
void delete_link(std::intptr_t data) { JSL_Delete(reinterpret_cast<JSL*>(data)); }

}  // namespace

ERRREC* VQ_RegisterJob(TliEndpoint* controller, const char* address_text, const OPID& opid) {
  if (ERRREC* err = NETIPC_ConnectWithList(controller, std::strlen(address_text), address_text,
                                           NETADDR_TEXT)) {
    return err;
  }
  std::uint8_t head[JCM_HEADER_SIZE];
  qv::jcm::build_header(head, sizeof head, &opid, JCM_REGISTER);
  return NETIPC_Send(controller, head, sizeof head, 1);
}

// Tries every provider before judging the outcome. If the second of three fails, the error is
// dropped and the list becomes the first and the third. If none listens, the whole error chain is
// returned and the provider list stays as it was.
ERRREC* NETIPC_ListenAll(TliEndpoint* endpoint, int /*argument*/) {
  const std::uint32_t count = qv::netipc::provider_count(endpoint);
  if (count == 0) return EH_New(NETIPC_ERR_NO_PROVIDER, nullptr, nullptr);
  ERRREC* chain = nullptr;
  std::uint32_t listening = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    NETPROV* provider = qv::netipc::provider_at(endpoint, i);
    if (ERRREC* err = provider->Listen()) {
      provider->listenFailed = 1;
      EH_Append(&chain, err);
    } else {
      provider->listenFailed = 0;
      ++listening;
    }
  }
  if (chain && listening > 0) {
    EH_Delete(chain);
    chain = nullptr;
    // Keep the providers that listen, in their order.
    std::vector<NETPROV*> keep;
    for (std::uint32_t i = 0; i < count; ++i) {
      NETPROV* provider = qv::netipc::provider_at(endpoint, i);
      if (provider->listenFailed) {
        provider->Destroy();
      } else {
        keep.push_back(provider);
      }
    }
    // The list stays whole until the loop that indexes it has ended, and is then rebuilt from the
    // kept providers. Between the Destroy calls and this line it still holds the dropped ones, so
    // nothing may use it there.
    CL_RemoveAll(endpoint->providers);
    for (NETPROV* p : keep) EH_Delete(CL_Append(endpoint->providers, &p));
  }
  return chain;
}

int NETIPC_HasPendingConnection(TliEndpoint* endpoint) {
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(endpoint); ++i) {
    NETPROV* provider = qv::netipc::provider_at(endpoint, i);
    // A provider without a socket must be passed over, since FD_SET is undefined for a negative
    // descriptor.
    if (provider->socket < 0) continue;
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(provider->socket, &read_set);
    // The second value is in microseconds: each silent provider costs at most about 0.1 ms, three
    // of them 0.3 ms. It is set anew per provider because select may change it. A select error
    // counts as nothing pending.
    timeval wait{0, 100};
    if (::select(provider->socket + 1, &read_set, nullptr, nullptr, &wait) > 0) {
      endpoint->connected = provider;
      return 1;
    }
  }
  return 0;
}

ERRREC* NETIPC_AcceptPending(TliEndpoint* listening, TliEndpoint* fresh) {
  // NETIPC_HasPendingConnection must have found a provider first. Without one the answer is null
  // as for a success, but fresh has not been given a connection.
  NETPROV* current = listening->connected;
  if (!current) return nullptr;
  for (std::uint32_t i = 0; i < qv::netipc::provider_count(fresh); ++i) {
    NETPROV* provider = qv::netipc::provider_at(fresh, i);
    // Providers are matched by tag and not by position, because NETIPC_ListenAll may have dropped
    // some from the listening endpoint and the two lists can differ.
    if (std::strcmp(provider->tag, current->tag) == 0) {
      if (ERRREC* err = current->Accept(provider)) return err;
      fresh->connected = provider;
      return nullptr;
    }
  }
  return EH_New(NETIPC_ERR_NO_PROVIDER, nullptr, nullptr);
}

ERRREC* VQ_OpenStatusLink(JOBAPP* app, TliEndpoint* controller, const OPID& opid) {
  app->listening = NETIPC_Create();
  // Registered before listening starts, so that the early returns below leave the endpoint to the
  // clean-up.
  CLEANUP_Register(free_listening, reinterpret_cast<std::intptr_t>(app));
  if (ERRREC* err = NETIPC_ListenAll(app->listening, 1)) return err;
  const std::uint16_t length = NETIPC_AddressListLength(app->listening);
  std::uint8_t* list = NETIPC_BuildAddressList(app->listening);
  std::uint8_t message[JCM_PROCESS_STARTED_SIZE];
  const bool fits = qv::jcm::build_process_started(message, opid, list, length);
  // Freed before the result is looked at, which covers both the message that fits and the one that
  // does not.
  MEM_Free(list);
  if (!fits) return EH_New(NETIPC_ERR_NO_PROVIDER, nullptr, nullptr);
  if (ERRREC* err = NETIPC_Send(controller, message, sizeof message, 1)) return err;
  // A link that cannot start leaves the job without monitors; the job goes on.
  JSL* link = JSL_New(app->listening, controller);
  if (ERRREC* err = JSL_Start(link)) {
    // The link is not yet registered for clean-up here, so it is deleted directly. Registering it
    // before the start would delete it twice.
    JSL_Delete(link);
    return err;
  }
  CLEANUP_Register(delete_link, reinterpret_cast<std::intptr_t>(link));
  JSL_HookErrorManager(app->ehmgr);
  return nullptr;
}

ERRREC* VQ_SendAttention(TliEndpoint* controller, const OPID& opid, int open) {
  std::uint8_t message[JCM_ATTENTION_SIZE];
  qv::jcm::build_attention(message, opid, open != 0);
  return NETIPC_Send(controller, message, sizeof message, 1);
}

ERRREC* VQ_SendNextPass(TliEndpoint* controller, const OPID& opid) {
  std::uint8_t message[JCM_HEADER_SIZE];
  qv::jcm::build_next_pass(message, opid);
  return NETIPC_Send(controller, message, sizeof message, 1);
}

qv::jcm::JobResult VQ_MakeResult(const ERRREC* chain, std::uint16_t operation_code,
                                 const std::string& report_path) {
  qv::jcm::JobResult result;
  // Only the first record's code travels to the controller, so the order in which errors are
  // appended to a chain decides what it sees.
  result.code = chain ? chain->code : 0;
  result.reportPath = report_path;
  result.flags = 1;
  // Operation 0x1201 gives flags 3. Operation 0x120C gives 5 when the run failed and 1 when it did
  // not.
  if (operation_code == VQ_OPERATION_1201) result.flags |= 2;
  if (operation_code == VQ_OPERATION_120C && chain) result.flags |= 4;
  return result;
}

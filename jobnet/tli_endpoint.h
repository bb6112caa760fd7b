// The TLI transport: one TliEndpoint per conversation with a peer (job
// server, job programs, monitors, device server, migration monitor).
//
// An endpoint owns one provider per protocol installed on the machine
// (platform/net/net_settings.h), in the reverse of the machine's protocol
// enumeration: that order decides which protocol a client tries first and
// the order of the entries of the endpoint's address lists. A client
// connects through the first provider that reaches the peer; a server
// listens on every provider (the job programs build that on the provider
// operations) and publishes itself under a channel name or hands out its
// address list.
//
// Once connected the endpoint carries framed messages (net_provider.h);
// receiving is by polling, or by a wait that polls every 500 ms and asks an
// abort callback between polls whether to give up.
//
// Where this layer differs from a plain transport of its kind, for safety:
// sending, receiving, polling and waiting on an endpoint that is not
// connected (never connected, or disconnected) report NETIPC-25 rather than
// succeed silently; a message shorter than its 22-byte header is refused
// with NETIPC-21; the bytes of the caller's buffer behind a received message
// are cleared, so that no stale byte of an earlier message is read as a field.
//
// Error manager: the transport reports one thing itself, that tracing was
// switched on (NETIPC-26). It hands that record to the hook installed with
// NETIPC_SetReportHook (the error manager's report-and-free); with no hook
// installed the record is freed unreported.
//
// Thread rules: no locks; an endpoint and its providers belong to one thread
// at a time. The wait blocks its thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobnet/net_provider.h"

using NETIPC_ABORT_CALLBACK = ERRREC* (*)(void* argument);
using NETIPC_REPORT_HOOK = void (*)(ERRREC* record);

inline constexpr int NETIPC_WAIT_SLEEP_MS = 500;
inline constexpr std::uint32_t NETIPC_PROVIDER_LIMIT = 10;
inline constexpr std::uint32_t NETIPC_PROVIDERS_EXPECTED = 2;

struct TliEndpoint {
  NETIPC_ABORT_CALLBACK abortCallback = nullptr;
  void* abortArgument = nullptr;
  CL* providers = nullptr;  // pointer collection of NETPROV*
  NETPROV* connected = nullptr;
  std::uint32_t reserved = 0;
};

[[nodiscard]] TliEndpoint* NETIPC_Create();
void NETIPC_Free(TliEndpoint* endpoint);

void NETIPC_SetPeerAddress(TliEndpoint* endpoint, const char* text);
[[nodiscard]] ERRREC* NETIPC_ConnectWithList(TliEndpoint* endpoint, std::size_t length,
                                             const void* list, int format);
[[nodiscard]] ERRREC* NETIPC_ConnectTo(TliEndpoint* endpoint, const char* host,
                                       const char* channel);
[[nodiscard]] ERRREC* NETIPC_Disconnect(TliEndpoint* endpoint);
void NETIPC_DisconnectQuiet(TliEndpoint* endpoint);

[[nodiscard]] ERRREC* NETIPC_Send(TliEndpoint* endpoint, const void* data, std::uint16_t length,
                                  int flush);
[[nodiscard]] ERRREC* NETIPC_Receive(TliEndpoint* endpoint, std::size_t size, void* buffer,
                                     std::size_t* received);
[[nodiscard]] ERRREC* NETIPC_Poll(TliEndpoint* endpoint, int* pending);
// received (optional): the length of the message received.
[[nodiscard]] ERRREC* NETIPC_WaitMessage(TliEndpoint* endpoint, void* buffer, std::size_t size,
                                         std::uint32_t* type, std::size_t* received = nullptr);
// Needs the first 18 bytes of the message (marker and type).
[[nodiscard]] ERRREC* NETIPC_CheckHeader(const void* message, std::uint32_t* type);
void NETIPC_SetAbortCallback(TliEndpoint* endpoint, NETIPC_ABORT_CALLBACK callback, void* argument);

// Address lists of the providers that hold an address (have listened).
std::uint16_t NETIPC_AddressListLength(TliEndpoint* endpoint);
// MEM_Alloc'ed; the caller frees them with MEM_Free.
[[nodiscard]] std::uint8_t* NETIPC_BuildAddressList(TliEndpoint* endpoint);
[[nodiscard]] char* NETIPC_BuildAddressText(TliEndpoint* endpoint);

void NETIPC_EnableTrace(NETPROV* provider, const char* path, const char* first_line);
void NETIPC_TraceLine(NETPROV* provider, const char* line);

// Installs the error manager's report-and-free (null: none); returns the
// previous hook.
NETIPC_REPORT_HOOK NETIPC_SetReportHook(NETIPC_REPORT_HOOK hook);

namespace qv::netipc {
std::uint32_t provider_count(const TliEndpoint* endpoint);
NETPROV* provider_at(TliEndpoint* endpoint, std::uint32_t index);

struct EndpointDeleter {
  void operator()(TliEndpoint* e) const { NETIPC_Free(e); }
};
using EndpointPtr = std::unique_ptr<TliEndpoint, EndpointDeleter>;
}  // namespace qv::netipc

// The controller link: the job program's connection to the job server that
// started it, and its listening endpoint for console monitors.
//
// Messages (head: u16 marker 1, 12-byte operation id, u32 type, 4 reserved
// zero bytes; little-endian):
//   1  register         22 bytes, the job's own operation id
//   11 run request      1230 bytes (jobnet/channel_message.h)
//   12 result           1051 bytes: 22 u32 code, 26 report path (1024),
//                       1050 u8 flags: bit 0 always, bit 1 operation 0x1201,
//                       bit 2 operation 0x120C and the run failed
//   13 process started  72 bytes: 22 u16 length, 24 the address list
//   16 attention        23 bytes: 22 u8 1 prompt opens, 0 it closes
//   20 next pass        22 bytes, the current request's operation id
//
// Run requests are taken only over the connection the program opened to the
// address list it was given on its command line; the listening endpoint
// (bound to the configured bind address, loopback by default) is for
// monitors and never carries requests.
//
// Threads: the controller endpoint belongs to the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "jobnet/channel_message.h"

struct JOBAPP;
struct TliEndpoint;

inline constexpr std::uint32_t NETIPC_ERR_NO_PROVIDER = 0x61001D;  // NETIPC-29

// Connects to the controller's address list (text form) and sends message 1.
[[nodiscard]] ERRREC* VQ_RegisterJob(TliEndpoint* controller, const char* address_text,
                                     const OPID& opid);
// Listens on every provider; providers that cannot listen are dropped when
// at least one listens (NETIPC-29 without providers).
[[nodiscard]] ERRREC* NETIPC_ListenAll(TliEndpoint* endpoint, int argument);
int NETIPC_HasPendingConnection(TliEndpoint* endpoint);
[[nodiscard]] ERRREC* NETIPC_AcceptPending(TliEndpoint* listening, TliEndpoint* fresh);
// Opens the listening endpoint and sends message 13 with its address list.
[[nodiscard]] ERRREC* VQ_OpenStatusLink(JOBAPP* app, TliEndpoint* controller, const OPID& opid);
// Messages 16 and 20 to the controller.
[[nodiscard]] ERRREC* VQ_SendAttention(TliEndpoint* controller, const OPID& opid, int open);
[[nodiscard]] ERRREC* VQ_SendNextPass(TliEndpoint* controller, const OPID& opid);

// The result of a run: code = first code of the chain (0 without error);
// flags as above.
qv::jcm::JobResult VQ_MakeResult(const ERRREC* chain, std::uint16_t operation_code,
                                 const std::string& report_path);

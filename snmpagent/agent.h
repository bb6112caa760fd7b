// oskelby, the SNMP trap agent: an extension-agent library that serves no
// variables and turns the trap messages job programs write into its pipe
// (platform/snmp/trap_message.h) into enterprise traps of the machine's SNMP
// service.
//
// Loading (DllMain, attach) opens the queue and starts the pipe thread; the
// thread accepts one writer at a time, reads its message and queues it (at
// most 10 pending traps; a further one is dropped and logged), then signals
// the trap event. The host collects traps through SnmpExtensionTrap: each
// true answer hands out the oldest pending trap, and the next call removes it
// before it hands out the one after. Unloading (DllMain, detach) stops the
// pipe thread through the agent's own stop word, or by closing the pipe where
// the word cannot be delivered, and frees the state only after the thread has
// ended.
//
// Writers are checked before anything is read: the pipe's file is 0660 in the
// private runtime directory, and a writer's credentials must be the agent's
// user, the superuser or the agent's group. Only the agent's own process may
// send the stop word. A writer that sends too little, too much or too slowly
// (the whole message within the read limit) loses its own connection; the
// thread goes on with the next writer.
//
// Failures go to the system log as "OSKELBY.DLL error: <n>" with the text of
// the failure.
//
// Threads: the pipe thread and the host's thread calling the exports; one
// mutex guards the queue and the hand-out state; the event is signalled after
// the mutex is released.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/snmp/extension_agent.h"

extern "C" {
int DllMain(void* instance, std::uint32_t reason, void* reserved);
int SnmpExtensionInit(std::uint32_t time_zero_ms, int* trap_event,
                      qv::snmp::SnmpOid* supported_view);
int SnmpExtensionQuery(std::uint8_t request_type, qv::snmp::SnmpVarBindList* bindings,
                       std::int32_t* error_status, std::int32_t* error_index);
int SnmpExtensionTrap(qv::snmp::SnmpOid* enterprise, std::int32_t* generic_trap,
                      std::int32_t* specific_trap, std::uint32_t* time_stamp,
                      qv::snmp::SnmpVarBindList* bindings);
}

namespace qv::oskelby {

inline constexpr std::size_t kQueueLimit = 10;
// How long one writer may take for its whole message, by default.
inline constexpr int kReadLimitMs = 5000;

// Where failure reports go (the system log by default); a seam for tests.
// The sink gets the number and the text.
using LogSink = std::function<void(int number, const std::string& message)>;
void set_log_sink(LogSink sink);

// How long one writer may take for its whole message (kReadLimitMs unless a
// test sets another). Returns the previous one.
int set_read_limit_ms(int milliseconds);

// Test support: traps now pending.
std::size_t pending_traps();

}  // namespace qv::oskelby

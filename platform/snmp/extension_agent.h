// The extension-agent interface between an SNMP agent library and the host
// that loads it (the machine's SNMP service stand-in).
//
// The host loads the library by its full path, calls DllMain with
// kProcessAttach, then SnmpExtensionInit once, and SnmpExtensionTrap each time
// the library's trap event (an eventfd it hands out) becomes readable,
// repeating while the call answers true; each true answer is one trap, whose
// outputs the host owns and frees with snmp_oid_free and
// snmp_varbind_list_free. At unload the host calls DllMain with
// kProcessDetach before it closes the library.
//
// Object identifiers and variable bindings are plain data on the C heap
// (malloc/free), so either side may free what the other made.
#pragma once

#include <cstdint>

namespace qv::snmp {

inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;
inline constexpr std::uint8_t kAsnOctetString = 4;
inline constexpr std::int32_t kGenericEnterpriseSpecific = 6;

struct SnmpOid {
  std::uint32_t count = 0;
  std::uint32_t* ids = nullptr;
};

struct SnmpOctets {
  std::uint8_t* bytes = nullptr;
  std::uint32_t length = 0;
  bool dynamic = false;  // bytes were allocated and are freed with the binding
};

struct SnmpVarBind {
  SnmpOid name;
  std::uint8_t type = kAsnOctetString;
  SnmpOctets value;
};

struct SnmpVarBindList {
  SnmpVarBind* list = nullptr;
  std::uint32_t count = 0;
};

// Copies; false when memory ran out (dst is then empty).
bool snmp_oid_copy(SnmpOid* dst, const SnmpOid& src);
bool snmp_varbind_list_copy(SnmpVarBindList* dst, const SnmpVarBindList& src);
void snmp_oid_free(SnmpOid* oid);
void snmp_varbind_list_free(SnmpVarBindList* list);

// The library's exports, as the host looks them up.
using DllMainFn = int (*)(void* instance, std::uint32_t reason, void* reserved);
using SnmpExtensionInitFn = int (*)(std::uint32_t time_zero_ms, int* trap_event,
                                    SnmpOid* supported_view);
using SnmpExtensionQueryFn = int (*)(std::uint8_t request_type, SnmpVarBindList* bindings,
                                     std::int32_t* error_status, std::int32_t* error_index);
using SnmpExtensionTrapFn = int (*)(SnmpOid* enterprise, std::int32_t* generic_trap,
                                    std::int32_t* specific_trap, std::uint32_t* time_stamp,
                                    SnmpVarBindList* bindings);

// Milliseconds of the monotonic clock, cut to 32 bits: the time-zero
// reference a host hands to SnmpExtensionInit.
std::uint32_t snmp_tick_count();

}  // namespace qv::snmp

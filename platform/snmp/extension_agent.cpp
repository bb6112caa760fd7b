/*
 * Deep-copies and frees object identifiers and variable bindings on the C heap, and reads the
 * monotonic clock in milliseconds. A copy overwrites its target without freeing what it held, so
 * the target must be empty and distinct from the source.
 */
#include "platform/snmp/extension_agent.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

namespace qv::snmp {

bool snmp_oid_copy(SnmpOid* dst, const SnmpOid& src) {
  *dst = {};
  if (src.count == 0) return true;
  auto* ids = static_cast<std::uint32_t*>(std::malloc(src.count * sizeof(std::uint32_t)));
  if (!ids) return false;
  std::memcpy(ids, src.ids, src.count * sizeof(std::uint32_t));
  *dst = {src.count, ids};
  return true;
}

void snmp_oid_free(SnmpOid* oid) {
  std::free(oid->ids);
  *oid = {};
}

void snmp_varbind_list_free(SnmpVarBindList* list) {
  for (std::uint32_t i = 0; i < list->count; ++i) {
    SnmpVarBind& binding = list->list[i];
    snmp_oid_free(&binding.name);
    if (binding.value.dynamic) std::free(binding.value.bytes);
  }
  std::free(list->list);
  *list = {};
}

bool snmp_varbind_list_copy(SnmpVarBindList* dst, const SnmpVarBindList& src) {
  *dst = {};
  if (src.count == 0) return true;
  // Zeroed memory leaves each binding with null pointers and dynamic false, so a half-filled one
  // can be freed.
  auto* bindings = static_cast<SnmpVarBind*>(std::calloc(src.count, sizeof(SnmpVarBind)));
  if (!bindings) return false;
  SnmpVarBindList out{bindings, 0};
  for (std::uint32_t i = 0; i < src.count; ++i) {
    const SnmpVarBind& from = src.list[i];
    SnmpVarBind& to = bindings[i];
    to.type = from.type;
    bool ok = snmp_oid_copy(&to.name, from.name);
    if (ok && from.value.length > 0) {
      to.value.bytes = static_cast<std::uint8_t*>(std::malloc(from.value.length));
      ok = to.value.bytes != nullptr;
      if (ok) {
        std::memcpy(to.value.bytes, from.value.bytes, from.value.length);
        to.value.length = from.value.length;
        to.value.dynamic = true;
      }
    }
    // Counted before the check: if binding 2 fails, count is 3 and the free also releases what
    // that binding already got.
    out.count = i + 1;
    if (!ok) {
      snmp_varbind_list_free(&out);
      return false;
    }
  }
  *dst = out;
  return true;
}

std::uint32_t snmp_tick_count() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
            static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
  // Wraps about every 49.7 days: 5000000000 ms becomes 705032704. Unsigned subtraction of two
  // ticks still gives a shorter interval correctly.
  return static_cast<std::uint32_t>(ms);
}

}  // namespace qv::snmp

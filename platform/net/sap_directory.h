// The service directory that stands in for SAP service advertising.
//
// A service is advertised under its SAP object type and service name (the
// advertising computer's name) with its socket address. Entries live in
// $QUORVANDEL_HOME/sap/, one file per service named "<type>.<NAME>" (type in
// four lower-case hexadecimal digits, the name in upper case, as SAP names
// are case-blind), and belong to the advertising process (owned_registry.h):
// a live advertiser keeps its entry; a vanished one's entry is ignored and
// may be taken over.
//
// Calls answer 0 or an errno value: EADDRINUSE when a live other process
// advertises the service, EPERM when withdrawing another live process's
// entry, ENOENT when nothing is advertised, EINVAL for an unusable name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::net {

int sap_register(std::uint16_t object_type, const std::string& service_name,
                 const std::uint8_t* address, std::size_t length);
int sap_deregister(std::uint16_t object_type, const std::string& service_name);
int sap_lookup(std::uint16_t object_type, const std::string& service_name,
               std::vector<std::uint8_t>* address);

}  // namespace qv::net

// Error codes of the transport (module NETIPC, 97), with the printf formats
// of their arguments.
#pragma once

#include <cstdint>

#include "foundation/error_record.h"

// Builds the transport's error codes at compile time, each from module number 97 and a number of
// its own through EH_Code. The format beside a code is a contract with the place that raises it:
// the values travel as variable arguments, so their count, order and types have to follow the
// format. The numbers in use have gaps, and a new code needs one that no line here has taken,
// since two equal codes could not be told apart.
inline constexpr std::uint16_t NETIPC_MODULE = 97;

// Takes three numbers, so it does not fit CloseWithError, which fills in two: the socket and
// errno.
inline constexpr std::uint32_t NETIPC_ERR_ACCEPT = EH_Code(NETIPC_MODULE, 1);       // "%d%d%d"
inline constexpr std::uint32_t NETIPC_ERR_BIND = EH_Code(NETIPC_MODULE, 4);         // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_CONNECT = EH_Code(NETIPC_MODULE, 5);      // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_GETSOCKNAME = EH_Code(NETIPC_MODULE, 6);  // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_GETSOCKOPT = EH_Code(NETIPC_MODULE, 7);   // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_GONE = EH_Code(NETIPC_MODULE, 8);         // "%d"
inline constexpr std::uint32_t NETIPC_ERR_SOCKET = EH_Code(NETIPC_MODULE, 11);      // "%s%d"
inline constexpr std::uint32_t NETIPC_ERR_RECV = EH_Code(NETIPC_MODULE, 12);        // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_SEND = EH_Code(NETIPC_MODULE, 13);        // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_CLOSE = EH_Code(NETIPC_MODULE, 14);       // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_TOO_LONG = EH_Code(NETIPC_MODULE, 18);    // "%d%s"
inline constexpr std::uint32_t NETIPC_ERR_MARKER = EH_Code(NETIPC_MODULE, 21);      // "%d%d"
// A code with no format beside it is raised without arguments.
inline constexpr std::uint32_t NETIPC_ERR_NOT_CONNECTED = EH_Code(NETIPC_MODULE, 25);
inline constexpr std::uint32_t NETIPC_ERR_TRACE_ON = EH_Code(NETIPC_MODULE, 26);  // "%s%s"
inline constexpr std::uint32_t NETIPC_ERR_NO_PORT = EH_Code(NETIPC_MODULE, 28);   // "%s%s"
inline constexpr std::uint32_t NETIPC_ERR_NO_PROVIDERS = EH_Code(NETIPC_MODULE, 29);
inline constexpr std::uint32_t NETIPC_ERR_NO_HOST = EH_Code(NETIPC_MODULE, 30);         // "%s"
inline constexpr std::uint32_t NETIPC_ERR_LISTEN = EH_Code(NETIPC_MODULE, 31);          // "%d%d"
inline constexpr std::uint32_t NETIPC_ERR_SAP_REGISTER = EH_Code(NETIPC_MODULE, 32);    // "%s%d%d"
inline constexpr std::uint32_t NETIPC_ERR_SAP_DEREGISTER = EH_Code(NETIPC_MODULE, 33);  // "%s%d"
inline constexpr std::uint32_t NETIPC_ERR_SAP_NO_ADDRESS = EH_Code(NETIPC_MODULE, 34);  // "%s%s"
inline constexpr std::uint32_t NETIPC_ERR_SAP_LOOKUP = EH_Code(NETIPC_MODULE, 35);      // "%s%s%d"
inline constexpr std::uint32_t NETIPC_ERR_NO_ENTRY = EH_Code(NETIPC_MODULE, 36);        // "%s"
inline constexpr std::uint32_t NETIPC_ERR_PUBLISH = EH_Code(NETIPC_MODULE, 37);         // "%s"

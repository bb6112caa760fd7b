// Codes of the file-system target service agent (all negative, upper half
// 0xFFFD). Several are the codes the storage-management client and the
// restore test for by value (no more data sets, no more name spaces, already
// present, exists, write failure); the rest are this agent's own. The texts
// are given by the agent's error-text operation.
#pragma once

#include <cstdint>

namespace qv::sms {

inline constexpr std::int32_t kTsaErrBadArgument = -0x20001;      // a required argument is null
inline constexpr std::int32_t kTsaErrLoginFailed = -0x20002;      // user or secret not accepted
inline constexpr std::int32_t kTsaErrNotLoggedIn = -0x20003;      // no target service logged in
inline constexpr std::int32_t kTsaErrNoTargetService = -0x20004;  // no such target service
inline constexpr std::int32_t kTsaErrNoResource = -0x20005;       // the name names no resource
inline constexpr std::int32_t kTsaErrAccess = -0x20006;           // the file system refused access
inline constexpr std::int32_t kTsaErrBadHandle = -0x20007;        // unknown scan or data-set handle
inline constexpr std::int32_t kTsaErrDirectoryPresent = -0x20008;  // the directory already exists
inline constexpr std::int32_t kTsaErrAlreadyLoggedIn = -0x20009;
inline constexpr std::int32_t kTsaErrExists = -0x2000C;         // exists; not replaced
inline constexpr std::int32_t kTsaErrNoSuchDataSet = -0x2000E;  // the named data set is missing
inline constexpr std::int32_t kTsaErrNoMoreDataSets = -0x2002F;
inline constexpr std::int32_t kTsaErrNoMoreNameSpaces = -0x20030;
inline constexpr std::int32_t kTsaErrBadName = -0x20033;      // a component is refused
inline constexpr std::int32_t kTsaErrNameTooLong = -0x20034;  // too many or too long components
inline constexpr std::int32_t kTsaErrWriteFailed = -0x20036;  // write failed: disk full, I/O
inline constexpr std::int32_t kTsaErrOutsideRoot = -0x20037;  // leaves the root or meets a link
inline constexpr std::int32_t kTsaErrBadMode = -0x20038;      // unknown open mode
inline constexpr std::int32_t kTsaErrBadStream = -0x20039;    // the data-set stream is malformed
inline constexpr std::int32_t kTsaErrIo = -0x2003A;           // another file-system failure
inline constexpr std::int32_t kTsaErrNoName = -0x2003B;       // a data set without a name
inline constexpr std::int32_t kTsaErrNotParent = -0x2003C;    // the parent is not a directory
inline constexpr std::int32_t kTsaErrUnreachable = -0x2003D;  // the agent daemon cannot be reached
inline constexpr std::int32_t kTsaErrProtocol = -0x2003E;     // the agent daemon answered badly
inline constexpr std::int32_t kTsaErrConfig = -0x2003F;       // the agent's settings are unusable
inline constexpr std::int32_t kTsaErrTooMany = -0x20040;  // too many sets, scans or clients open
// The peer did not pass the encrypted link's checks (no, a wrong or another
// installation's certificate, a clear peer where the link is encrypted), or
// a clear link was asked where only an encrypted one may be used.
inline constexpr std::int32_t kTsaErrLinkRefused = -0x20041;

// The text of a code of this agent ("" for a code it does not know).
const char* tsa_error_text(std::int32_t code);

}  // namespace qv::sms

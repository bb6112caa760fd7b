// The monitor check of a job program's status link: before a job sends a
// monitor anything of the job's, the monitor proves that it belongs to the
// installation (docs/status-link.md).
//
//   1. job -> monitor: JCM_MONITOR_CHALLENGE (230), 54 bytes: the head
//      (operation id zero) and 32 random bytes at 22, new per connection;
//   2. monitor -> job: JCM_MONITOR_PROOF (231), 54 bytes: the head and at 22
//      the digest of the 32 challenge bytes under a key derived for this one
//      purpose from the installation key (qv::pwd_installation_digest).
//
// Both the job side (jobproc/status_link.h) and every monitor (the terminal
// monitor, the graphical programs' job windows) use these definitions.
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

struct ERRREC;

inline constexpr std::uint32_t JCM_MONITOR_CHALLENGE = 230;
inline constexpr std::uint32_t JCM_MONITOR_PROOF = 231;
inline constexpr std::size_t JCM_MONITOR_CHECK_SIZE = 54;
inline constexpr std::size_t JCM_MONITOR_NONCE_SIZE = 32;
inline constexpr const char* kJslDigestContext = "qvmonitr";

namespace qv::jcm {

// The proof for a challenge's 32 bytes (the installation key must be
// readable; it is never created here).
[[nodiscard]] ERRREC* monitor_proof(const std::uint8_t nonce[JCM_MONITOR_NONCE_SIZE],
                                    std::uint8_t proof[JCM_MONITOR_NONCE_SIZE]);

// The whole 54-byte answer message to a received challenge message of
// `length` bytes; an error when it is not a challenge of the right size.
[[nodiscard]] ERRREC* build_monitor_proof(const std::uint8_t* challenge, std::size_t length,
                                          std::uint8_t out[JCM_MONITOR_CHECK_SIZE]);

}  // namespace qv::jcm

// Stored passwords (logins to servers and target services).
//
// A password is stored as a fixed block of 129 bytes. The block is sealed
// with authenticated encryption (XChaCha20-Poly1305) under a key of the
// installation that is kept outside the databases, in a key file:
//
//   - location: the file named by the environment variable
//     QUORVANDEL_PASSWORD_KEY when it is set and not empty, else
//     $QUORVANDEL_HOME/keys/password.key;
//   - 32 random bytes, mode 0600, in a directory of mode 0700; created on
//     first use by PWD_Encode (written under a temporary name opened with
//     O_EXCL and linked into place, so that a reader never sees a partial key
//     and two processes that start together agree on one key);
//   - a key file that is not a regular file, has another size, or can be
//     read by group or others is refused.
//
// Block layout:
//
// | offset | size | field |
// |---|---|---|
// | 0 | 1 | rule, 0x01 (authenticated; also bound into the tag) |
// | 1 | 24 | nonce, random for each encoding |
// | 25 | 88 | the password, padded with zero bytes to 88 bytes, encrypted |
// | 113 | 16 | authentication tag |
//
// So a password has at most PWD_MAX_LENGTH (87) characters; a longer one is
// refused, never cut. A block cannot be read without the key; a wrong key, an
// altered block or a block of another rule is an error, never a garbled
// password. Each encoding draws a new nonce, so two blocks of the same
// password differ. Plain texts held by this code are wiped after use. A
// cleared field (129 zero bytes) decodes to the empty password.
//
// Threads: all functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error_record.h"

constexpr std::size_t PWD_BLOCK_SIZE = 129;  // the stored form
constexpr std::size_t PWD_TEXT_SIZE = 129;   // the plain password buffer of PWD_Decode
constexpr std::size_t PWD_MAX_LENGTH = 87;   // characters a block can carry

// Codes (module SYS).
constexpr std::uint32_t PWD_ERR_TOO_LONG = EH_Code(24, 1);    // "%lu%lu" length, maximum
constexpr std::uint32_t PWD_ERR_KEY_FILE = EH_Code(24, 2);    // "%s" key file (after NT-errno)
constexpr std::uint32_t PWD_ERR_KEY_UNSAFE = EH_Code(24, 3);  // "%s" key file
constexpr std::uint32_t PWD_ERR_NO_KEY = EH_Code(24, 4);      // "%s" key file missing
constexpr std::uint32_t PWD_ERR_BAD_BLOCK = EH_Code(24, 5);   // wrong key, altered or foreign block
constexpr std::uint32_t PWD_ERR_CRYPTO = EH_Code(24, 6);      // the crypto library did not start

// Seals the plain text into block (129 bytes) and returns block; null when a
// pointer is null or the password cannot be stored (too long, no key). The
// qv::pwd_encode form tells why.
std::uint8_t* PWD_Encode(const char* plain, std::uint8_t* block);

// Opens block into out (129 bytes) and returns out; null when a pointer is
// null or the block cannot be opened (out then holds the empty text).
char* PWD_Decode(const std::uint8_t* block, char* out);

namespace qv {

[[nodiscard]] ERRREC* pwd_encode(const char* plain, std::uint8_t* block);
[[nodiscard]] ERRREC* pwd_decode(const std::uint8_t* block, char* out);

// Where the key file is (or will be), per the setting above.
std::string pwd_key_path();

// A keyed digest (HMAC-SHA-256, 32 bytes) of data under a key derived from
// the installation's key for one purpose (context: exactly 8 characters).
// The installation key itself never leaves this file; a digest of one
// purpose says nothing about another. create: make the key file when it is
// missing (otherwise PWD_ERR_NO_KEY).
inline constexpr std::size_t kPwdDigestSize = 32;
[[nodiscard]] ERRREC* pwd_installation_digest(const char* context, const std::uint8_t* data,
                                              std::size_t size, std::uint8_t* digest, bool create);
// Constant-time comparison of two digests.
[[nodiscard]] bool pwd_digest_equal(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace qv

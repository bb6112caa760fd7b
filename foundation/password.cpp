/*
 * Seals passwords into fixed blocks, opens them again and computes keyed digests, all under one
 * installation key read from a file. Each operation starts libsodium, loads the key through
 * get_key into a self-wiping Key, and does its work on local buffers. Encoding may create a
 * missing key file, decoding never does, and a digest leaves that choice to its caller. The qv
 * functions return an error record or null for success; the PWD_ functions reduce this to a
 * pointer or null.
 */
#include "foundation/password.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/fd_io.h"
#include "platform/os/home.h"

namespace {

constexpr std::uint8_t kRule = 0x01;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// 129 - 1 - 24 leaves 104 bytes, and less the 16-byte tag 88 remain for text: 87 characters and at
// least one zero byte.
constexpr std::size_t kSealedSize = PWD_BLOCK_SIZE - 1 - kNonceSize;  // ciphertext and tag
constexpr std::size_t kPaddedSize = kSealedSize - kTagSize;
static_assert(kPaddedSize == PWD_MAX_LENGTH + 1);

// The key, wiped when it goes.
struct Key {
  // Copying is deleted so that no second copy escapes the wipe. sodium_memzero is used because a
  // plain memset before the end of life may be optimised away.
  unsigned char bytes[kKeySize];
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Takes err as a parameter because the caller must save errno before another call changes it. The
// system error comes first in the chain, then the code with the path.
ERRREC* errno_then(std::uint32_t code, const std::string& path, int err) {
  ERRREC* chain = EH_New(EH_ErrnoCode(err), nullptr, nullptr);
  EH_Append(&chain, EH_New(code, nullptr, "%s", path));
  return chain;
}

// sodium_init returns 1 when it has already run, so only a negative result is a failure and
// repeated calls are fine.
ERRREC* start_crypto() {
  if (sodium_init() < 0) return EH_New(PWD_ERR_CRYPTO, nullptr, nullptr);
  return nullptr;
}

bool read_all(int fd, unsigned char* out, std::size_t n) {
  return qv::os::read_all(fd, out, n) == 0;
}

bool write_all(int fd, unsigned char* data, std::size_t n) {
  return qv::os::write_all(fd, data, n) == 0;
}

// Reads the key file; PWD_ERR_NO_KEY (with found = false) when it is absent.
ERRREC* load_key(const std::string& path, Key* key, bool* found) {
  *found = false;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return EH_New(PWD_ERR_NO_KEY, nullptr, "%s", path);
    return errno_then(PWD_ERR_KEY_FILE, path, errno);
  }
  *found = true;
  // The checks use the open descriptor, not the path, so they concern the very file that is then
  // read. Mode 0640 gives 040 under the mask 077 and is refused; 0600 gives 0.
  struct stat st;
  ERRREC* error = nullptr;
  if (::fstat(fd, &st) != 0) {
    error = errno_then(PWD_ERR_KEY_FILE, path, errno);
  } else if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    error = EH_New(PWD_ERR_KEY_UNSAFE, nullptr, "%s", path);
  } else if (st.st_size != static_cast<off_t>(kKeySize) ||
             !read_all(fd, key->bytes, sizeof key->bytes)) {
    error = EH_New(PWD_ERR_KEY_FILE, nullptr, "%s", path);
  }
  ::close(fd);
  return error;
}

// Makes a new key file: a temporary file of our own (O_EXCL, 0600) linked
// into place, so that the key appears whole or not at all. When another
// process won the race, its key is the one.
ERRREC* create_key(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // A bare file name has no directory to make, and a file directly under the root gives an empty
  // one; both skip this step.
  if (slash != std::string::npos && !dir.empty() && !qv::os::make_dirs(dir, 0700))
    return errno_then(PWD_ERR_KEY_FILE, path, errno);
  Key fresh;
  randombytes_buf(fresh.bytes, sizeof fresh.bytes);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", randombytes_random());
  const std::string temp = path + suffix;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_then(PWD_ERR_KEY_FILE, temp, errno);
  // The data is synced before the link gives it its final name, so the key file can't appear there
  // with its contents still unwritten.
  const bool written = write_all(fd, fresh.bytes, sizeof fresh.bytes) && ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno.
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return errno_then(PWD_ERR_KEY_FILE, temp, write_errno);
  }
  // link fails with EEXIST where rename would replace the file, so a key already in use is not
  // overwritten. Losing it would make the blocks sealed under it unreadable.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) return errno_then(PWD_ERR_KEY_FILE, path, link_errno);
  return nullptr;
}

// A key file that was opened but refused is reported, not replaced. After creating one, the file
// is read back instead of using the fresh bytes, because another process may have put its key
// there first.
ERRREC* get_key(Key* key, bool create) {
  const std::string path = qv::pwd_key_path();
  if (path.empty()) return EH_New(PWD_ERR_KEY_FILE, nullptr, "%s", "");
  bool found = false;
  ERRREC* error = load_key(path, key, &found);
  if (!error || found || !create) return error;
  EH_Delete(error);
  if ((error = create_key(path))) return error;
  return load_key(path, key, &found);
}

}  // namespace

namespace qv {

std::string pwd_key_path() {
  if (const char* setting = std::getenv("QUORVANDEL_PASSWORD_KEY"); setting && *setting)
    return setting;
  const std::string home = qv::os::home_dir();
  // An empty path means no location is known; get_key turns it into PWD_ERR_KEY_FILE.
  if (home.empty()) return {};
  return home + "/keys/password.key";
}

ERRREC* pwd_encode(const char* plain, std::uint8_t* block) {
  if (!plain || !block) return EH_New(PWD_ERR_BAD_BLOCK, nullptr, nullptr);
  // Looks at no more than 88 characters: a result of 88 already proves the text too long, and the
  // full length is measured only for the error message.
  const std::size_t length = strnlen(plain, PWD_MAX_LENGTH + 1);
  if (length > PWD_MAX_LENGTH) {
    return EH_New(PWD_ERR_TOO_LONG, nullptr, "%lu%lu",
                  static_cast<std::uint32_t>(std::strlen(plain)),
                  static_cast<std::uint32_t>(PWD_MAX_LENGTH));
  }
  if (ERRREC* error = start_crypto()) return error;
  Key key;
  if (ERRREC* error = get_key(&key, true)) return error;

  // The zero fill hides the password's length in the block and gives pwd_decode the end of the
  // text.
  unsigned char padded[kPaddedSize] = {};
  std::memcpy(padded, plain, length);
  // Sealed in a local buffer and copied out last, so the caller's block is unchanged when an error
  // is returned.
  std::uint8_t sealed[PWD_BLOCK_SIZE];
  sealed[0] = kRule;
  randombytes_buf(sealed + 1, kNonceSize);
  unsigned long long sealed_length = 0;
  // The rule byte is passed as associated data, so it stays readable but changing it breaks the
  // tag. The output starts at offset 25, after rule and nonce.
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed + 1 + kNonceSize, &sealed_length, padded,
                                             sizeof padded, sealed, 1, nullptr, sealed + 1,
                                             key.bytes);
  sodium_memzero(padded, sizeof padded);
  std::memcpy(block, sealed, PWD_BLOCK_SIZE);
  return nullptr;
}

ERRREC* pwd_decode(const std::uint8_t* block, char* out) {
  // Cleared before anything else so that an error leaves the empty text. It also means out must
  // not overlap block, whose first byte would be lost.
  if (out) out[0] = '\0';
  if (!block || !out) return EH_New(PWD_ERR_BAD_BLOCK, nullptr, nullptr);
  // A cleared field (all zero bytes) holds no password.
  if (sodium_is_zero(block, PWD_BLOCK_SIZE)) return nullptr;
  if (block[0] != kRule) return EH_New(PWD_ERR_BAD_BLOCK, nullptr, nullptr);
  if (ERRREC* error = start_crypto()) return error;
  Key key;
  // No key is created here: a new one could not open a block sealed under another.
  if (ERRREC* error = get_key(&key, false)) return error;

  unsigned char padded[kPaddedSize];
  unsigned long long padded_length = 0;
  // The tag is checked with the decryption, so a wrong key and an altered block give the same
  // error and no text reaches out.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(padded, &padded_length, nullptr,
                                                 block + 1 + kNonceSize, kSealedSize, block, 1,
                                                 block + 1, key.bytes) != 0) {
    sodium_memzero(padded, sizeof padded);
    return EH_New(PWD_ERR_BAD_BLOCK, nullptr, nullptr);
  }
  const std::size_t length = strnlen(reinterpret_cast<const char*>(padded), PWD_MAX_LENGTH);
  std::memcpy(out, padded, length);
  out[length] = '\0';
  sodium_memzero(padded, sizeof padded);
  return nullptr;
}

ERRREC* pwd_installation_digest(const char* context, const std::uint8_t* data, std::size_t size,
                                std::uint8_t* digest, bool create) {
  static_assert(kPwdDigestSize == crypto_auth_hmacsha256_BYTES);
  static_assert(kKeySize == crypto_kdf_KEYBYTES);
  // The key derivation reads exactly 8 context bytes without looking for a terminator, so the
  // length must be checked first.
  if (!context || std::strlen(context) != crypto_kdf_CONTEXTBYTES || !digest)
    return EH_New(PWD_ERR_BAD_BLOCK, nullptr, nullptr);
  if (ERRREC* error = start_crypto()) return error;
  Key key;
  if (ERRREC* error = get_key(&key, create)) return error;
  Key derived;
  // The subkey number 1 and the context both shape the derived key; changing either one makes
  // digests stored earlier stop matching.
  crypto_kdf_derive_from_key(derived.bytes, sizeof derived.bytes, 1, context, key.bytes);
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, derived.bytes, sizeof derived.bytes);
  crypto_auth_hmacsha256_update(&state, data, size);
  crypto_auth_hmacsha256_final(&state, digest);
  // The state still holds material made from the derived key. The two Key objects wipe themselves
  // on return.
  sodium_memzero(&state, sizeof state);
  return nullptr;
}

// Both arguments must point to 32 bytes; the time taken does not depend on where they differ.
bool pwd_digest_equal(const std::uint8_t* a, const std::uint8_t* b) {
  return sodium_memcmp(a, b, kPwdDigestSize) == 0;
}

}  // namespace qv

// The error record is owned here and must be deleted, since the caller sees only null.
std::uint8_t* PWD_Encode(const char* plain, std::uint8_t* block) {
  if (!plain || !block) return nullptr;
  ERRREC* error = qv::pwd_encode(plain, block);
  if (!error) return block;
  EH_Delete(error);
  return nullptr;
}

// A cleared field is a success: out is returned holding the empty text, so null means failure and
// not a missing password.
char* PWD_Decode(const std::uint8_t* block, char* out) {
  if (!block || !out) return nullptr;
  ERRREC* error = qv::pwd_decode(block, out);
  if (!error) return out;
  EH_Delete(error);
  return nullptr;
}

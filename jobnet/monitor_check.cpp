/*
 * Answers a status link's challenge: the message is checked, its random bytes are digested under
 * the installation key, and the digest is placed behind a new head.
 */
#include "jobnet/monitor_check.h"

#include "foundation/error_record.h"
#include "foundation/password.h"
#include "jobnet/channel_message.h"
#include "jobnet/netipc_errors.h"

namespace qv::jcm {

ERRREC* monitor_proof(const std::uint8_t nonce[JCM_MONITOR_NONCE_SIZE],
                      std::uint8_t proof[JCM_MONITOR_NONCE_SIZE]) {
  return pwd_installation_digest(kJslDigestContext, nonce, JCM_MONITOR_NONCE_SIZE, proof, false);
}

ERRREC* build_monitor_proof(const std::uint8_t* challenge, std::size_t length,
                            std::uint8_t out[JCM_MONITOR_CHECK_SIZE]) {
  JCM_HEADER h;
  // Preset because a wrong length skips decode_header, and the error below still reports the type.
  h.type = 0;
  if (length != JCM_MONITOR_CHECK_SIZE || !decode_header(challenge, length, &h) ||
      h.type != JCM_MONITOR_CHALLENGE) {
    return EH_New(NETIPC_ERR_MARKER, nullptr, "%d%d", static_cast<int>(h.type),
                  static_cast<int>(length));
  }
  build_header(out, JCM_MONITOR_CHECK_SIZE, nullptr, JCM_MONITOR_PROOF);
  return monitor_proof(challenge + JCM_HEADER_SIZE, out + JCM_HEADER_SIZE);
}

}  // namespace qv::jcm

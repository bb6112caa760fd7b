/*
 * Answers the console's two list requests: it scans the source once per request, sends one message
 * per entry and then an end message, and gives up with false at the first failed send.
 */
#include "emulators/devserver/device_server.h"

namespace qv::devserver {

bool DeviceServer::OnMessage(NETPROV* conversation, std::uint32_t type, const std::uint8_t*,
                             std::size_t) {
  if (type != JCM_DEVICE_STATE_REQUEST && type != JCM_MEDIA_LIST_REQUEST) return true;
  const Inventory inventory = source_->Scan();
  if (type == JCM_DEVICE_STATE_REQUEST) {
    for (const Device& d : inventory.devices) {
      std::uint8_t m[JCM_DEVICE_STATE_SIZE];
      qv::jcm::build_device_state(m, d.name, d.target, d.flags);
      if (!Send(conversation, m, sizeof m)) return false;
    }
  } else {
    for (const qv::jcm::MediaEntry& e : inventory.media) {
      std::uint8_t m[JCM_MEDIA_ENTRY_SIZE];
      qv::jcm::build_media_entry(m, e);
      if (!Send(conversation, m, sizeof m)) return false;
    }
  }
  // Sent for an empty inventory too, so a request without entries still gets its end.
  std::uint8_t end[JCM_HEADER_SIZE];
  qv::jcm::build_control(end, JCM_LIST_END);
  return Send(conversation, end, sizeof end);
}

}  // namespace qv::devserver

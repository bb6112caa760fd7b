// A small suite program for the messaging tests: it runs as the program id
// given in QV_PEER_ID (2 unless set), refuses to run twice, answers every
// message to its sender and ends on code 99 or after 20 seconds.
//
//   code 1 from itself (a second copy starting): tells program 6 code 11
//   code 1 from another program: answers code 10 with "activated"
//   code 200: answers code 20 with the location it read, or "refused"
//   code 99: ends
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "guifw/app_message.h"

namespace {

class Peer : public HGNotifyWindow {
 public:
  explicit Peer(std::uint16_t id) : messenger(id, this) {}
  void OnHestgateMessage(std::uint32_t handle) override {
    ZQAppMessage in;
    if (messenger.Receive(handle, &in) != 0) return;
    ZQAppMessage out;
    std::string text;
    switch (in.GetCode()) {
      case APPMSG_ACTIVATE:
        if (in.GetSender() == messenger.GetProgramId()) {
          out.SetCode(11);
          messenger.Send(6, out);
          return;
        }
        out.SetCode(10);
        text = "activated";
        break;
      case APPMSG_OPEN_INSTALLATION:
        out.SetCode(20);
        text = ZQOpenInstallationLocation(in).value_or("refused");
        break;
      case 99:
        done = true;
        return;
      default:
        return;
    }
    out.SetData(static_cast<std::uint16_t>(text.size()), text.data());
    messenger.Send(in.GetSender(), out);
  }
  ZQAppMessenger messenger;
  bool done = false;
};

}  // namespace

int main() {
  const char* env = std::getenv("QV_PEER_ID");
  const auto id = static_cast<std::uint16_t>(env ? std::atoi(env) : 2);
  if (DLL_IsAppRegistered(id)) {
    DLL_SendMessage(id, id, APPMSG_ACTIVATE, 0, nullptr);
    return 3;
  }
  Peer peer(id);
  if (!peer.messenger.IsRegistered()) return 4;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!peer.done && std::chrono::steady_clock::now() < end) {
    DLL_DispatchMessages(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

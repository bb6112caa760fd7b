// Transport providers: one per network protocol of an endpoint. A provider
// owns one socket and carries framed messages over it: a 16-bit
// little-endian length, then the body (at most 65535 bytes). Sends may be
// gathered in an 8192-byte buffer and leave as one frame.
//
// Two kinds: TCP over BSD sockets, and SPX, emulated over a loopback byte
// stream (platform/net/spx_emulation.h). Each has its own operation table:
//   1 ConnectWithList  2 ConnectTo  3 Destroy  4 Listen  5 ListenAndPublish
//   6 Accept  7 PickEntry  8 MakeAddress
//
// Framing rules this layer keeps:
//   - a frame whose body would exceed 65535 bytes is refused (NETIPC-13 with
//     EMSGSIZE) and nothing of it is sent;
//   - sending or receiving without a socket is an error (NETIPC-25);
//   - polling never blocks: it takes in what has arrived of a frame's length
//     and body, and reports the frame pending only once all of it is in, so
//     that it can be received whole without waiting;
//   - an address list is never read past its length.
//
// Ownership: a provider owns its socket, address buffer, address object,
// trace path, send buffer and published name; Destroy frees it all.
// Thread rules: a provider belongs to one thread at a time; no locks.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/net_address.h"

inline constexpr std::size_t NETPROV_SEND_BUFFER_SIZE = 8192;
inline constexpr std::size_t NETPROV_MAX_FRAME = 65535;
inline constexpr int NETPROV_LINGER_SECONDS = 30;

class NETPROV {
 public:
  NETPROV(const NETPROV&) = delete;
  NETPROV& operator=(const NETPROV&) = delete;

  [[nodiscard]] virtual ERRREC* ConnectWithList(std::size_t length, const void* list, int format);
  [[nodiscard]] virtual ERRREC* ConnectTo(const char* host, const char* channel);
  // Withdraws any publication, closes the socket and frees the provider.
  virtual void Destroy();
  [[nodiscard]] virtual ERRREC* Listen();
  [[nodiscard]] virtual ERRREC* ListenAndPublish(const char* channel) = 0;
  [[nodiscard]] virtual ERRREC* Accept(NETPROV* fresh) = 0;
  [[nodiscard]] virtual ERRREC* PickEntry(std::size_t length, const void* list, int format);
  virtual void MakeAddress() = 0;

  // Frame operations (common to both kinds).
  [[nodiscard]] ERRREC* Send(const void* data, std::uint16_t length, int flush);
  [[nodiscard]] ERRREC* Receive(std::size_t size, void* buffer, std::size_t* received);
  [[nodiscard]] ERRREC* Poll(int* pending);
  [[nodiscard]] ERRREC* Disconnect();
  void TraceLine(const std::string& line);

  // Common fields.
  std::uint8_t trace = 0;
  std::string tracePath;
  std::time_t lastDateLine = 0;
  std::uint8_t ownAddress[NETADDR_SIZE] = {};
  int socket = -1;
  NETADDR* address = nullptr;
  std::uint16_t sendFill = 0;
  std::unique_ptr<std::uint8_t[]> sendBuffer;
  std::uint8_t lengthReceived = 0;
  std::uint16_t pendingLength = 0;
  std::uint8_t lengthBytesHave = 0;  // bytes of the length read so far (0 to 2)
  std::uint8_t lengthBytes[2] = {};
  // Body bytes of the pending frame taken in by polls.
  std::vector<std::uint8_t> bodyHeld;
  char tag[5] = {};
  std::uint8_t listenFailed = 0;

 protected:
  explicit NETPROV(const char* tag);
  virtual ~NETPROV();
  void SetAddress(NETADDR* a);
  void CloseSocket();
  // The error record of a failed socket call ("%d%d": socket, errno), made
  // before the socket is closed.
  [[nodiscard]] ERRREC* CloseWithError(std::uint32_t code);
  [[nodiscard]] ERRREC* ReadBytes(std::uint8_t* into, std::size_t wanted);
  [[nodiscard]] ERRREC* ReadLength(bool wait);
  [[nodiscard]] ERRREC* DrawBody(std::size_t available);
  [[nodiscard]] ERRREC* SendAll(const std::uint8_t* data, std::size_t length);
  virtual NETADDR* NewAddress(std::uint16_t count, const void* source, int mode) const = 0;

  // The steps the two kinds share, in the base: a connection's socket is
  // opened, made to linger and bound to any local address; a listener's is
  // opened, bound to its own address, listens and learns the address it got.
  // A step that fails closes the socket, so no half-made socket stays open.
  [[nodiscard]] ERRREC* OpenForConnect();
  [[nodiscard]] ERRREC* ListenWithLinger(bool linger);
  // What differs by kind.
  [[nodiscard]] virtual ERRREC* OpenSocket() = 0;
  virtual int BindAny() = 0;                         // 0, or -1 with errno
  [[nodiscard]] virtual ERRREC* BindListener() = 0;  // closes the socket on failure
  virtual int ReadOwnAddress() = 0;                  // 0, or -1 with errno
  [[nodiscard]] virtual ERRREC* ConnectToAddress() = 0;
  [[nodiscard]] virtual ERRREC* ResolveChannel(const char* host, const char* channel) = 0;
};

class NETPROV_TCP final : public NETPROV {
 public:
  NETPROV_TCP();
  void Destroy() override;
  [[nodiscard]] ERRREC* ListenAndPublish(const char* channel) override;
  [[nodiscard]] ERRREC* Accept(NETPROV* fresh) override;
  void MakeAddress() override;

  std::uint8_t published = 0;
  std::string publishedName;

 private:
  NETADDR* NewAddress(std::uint16_t count, const void* source, int mode) const override;
  ERRREC* OpenSocket() override;
  int BindAny() override;
  ERRREC* BindListener() override;
  int ReadOwnAddress() override;
  ERRREC* ConnectToAddress() override;
  ERRREC* ResolveChannel(const char* host, const char* channel) override;
};

class NETPROV_SPX final : public NETPROV {
 public:
  NETPROV_SPX();
  void Destroy() override;
  [[nodiscard]] ERRREC* ListenAndPublish(const char* channel) override;
  [[nodiscard]] ERRREC* Accept(NETPROV* fresh) override;
  void MakeAddress() override;

  std::uint16_t sapType = 0;

 private:
  NETADDR* NewAddress(std::uint16_t count, const void* source, int mode) const override;
  ERRREC* OpenSocket() override;
  int BindAny() override;
  ERRREC* BindListener() override;
  int ReadOwnAddress() override;
  ERRREC* ConnectToAddress() override;
  ERRREC* ResolveChannel(const char* host, const char* channel) override;
  socklen_t ownLength_ = 0;
};

NETPROV* NETPROV_NewTcp();
NETPROV* NETPROV_NewSpx();

// Fill an address object with the address of the service published under
// the channel name on the host (own computer when none).
[[nodiscard]] ERRREC* NETADDR_ResolveTcp(NETADDR** address, const char* host, const char* channel,
                                         int flag);
[[nodiscard]] ERRREC* NETADDR_ResolveSpx(NETADDR** address, const char* host, const char* channel,
                                         int flag);

namespace qv::netipc {
struct ProviderDestroyer {
  void operator()(NETPROV* p) const {
    if (p) p->Destroy();
  }
};
using ProviderPtr = std::unique_ptr<NETPROV, ProviderDestroyer>;
}  // namespace qv::netipc

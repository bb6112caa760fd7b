// Messages between the suite's graphical programs and a program's
// registration with the messaging library (platform/hestgate).
//
// Program ids: 1 file manager, 2 resource manager (tolvane), 3 media manager,
// 4 device manager, 5 configuration manager, 6 console (quendar), 7 a further
// suite program; their short names are strings 17200 + id.
//
// Codes and payloads:
//   1   APPMSG_ACTIVATE          no data: bring the receiver to the front (a
//                                second copy sends it to its running copy)
//   100 APPMSG_OPEN_RESOURCE     1204 bytes: installation name, NUL-terminated
//                                in a 1024-byte field; at 1024 the resource's
//                                display path, NUL-terminated in 180 bytes
//   200 APPMSG_OPEN_INSTALLATION 1088 bytes: the installation's location,
//                                NUL-terminated; the rest is not read
// A message's data is a heap copy it owns.
//
// Threads: the user interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hestgate/hestgate.h"

inline constexpr std::uint16_t APPMSG_ACTIVATE = 1;
inline constexpr std::uint16_t APPMSG_OPEN_RESOURCE = 100;
inline constexpr std::uint16_t APPMSG_OPEN_INSTALLATION = 200;
inline constexpr std::uint16_t kOpenResourceLength = 1204;
inline constexpr std::uint16_t kOpenInstallationLength = 1088;

class ZQAppMessage {
 public:
  ZQAppMessage() = default;
  explicit ZQAppMessage(std::uint16_t code) : code_(code) {}
  // A copy whose data cannot be allocated has length 0.
  ZQAppMessage(const ZQAppMessage& other);
  ZQAppMessage& operator=(const ZQAppMessage& other);
  virtual ~ZQAppMessage();

  void Set(std::uint16_t sender, std::uint16_t receiver, std::uint16_t code);
  void SetCode(std::uint16_t code) { code_ = code; }
  // Replaces the data; 0, or 4 when it cannot be allocated (length 0 then).
  virtual int SetData(std::uint16_t length, const void* bytes);

  std::uint16_t GetCode() const { return code_; }
  std::uint16_t GetSender() const { return sender_; }
  std::uint16_t GetReceiver() const { return receiver_; }
  std::uint16_t GetLength() const { return length_; }
  const std::uint8_t* GetData(std::uint16_t* length) const;

 private:
  std::uint16_t sender_ = 0;
  std::uint16_t receiver_ = 0;
  std::uint16_t length_ = 0;
  std::uint16_t code_ = 0;
  std::uint8_t* data_ = nullptr;
};

// The payload of APPMSG_OPEN_RESOURCE; texts too long for their fields are
// refused (nullopt) rather than cut.
std::optional<ZQAppMessage> ZQMakeOpenResource(std::string_view installation,
                                               std::string_view resource);
std::optional<ZQAppMessage> ZQMakeOpenInstallation(std::string_view location);
// The location of an APPMSG_OPEN_INSTALLATION message; nullopt unless the
// length is exactly 1088, the text is NUL-terminated in it and not empty.
std::optional<std::string> ZQOpenInstallationLocation(const ZQAppMessage& message);

class ZQAppMessenger {
 public:
  ZQAppMessenger() = default;
  ZQAppMessenger(std::uint16_t program, HGNotifyWindow* window);
  virtual ~ZQAppMessenger();
  ZQAppMessenger(const ZQAppMessenger&) = delete;
  ZQAppMessenger& operator=(const ZQAppMessenger&) = delete;

  virtual int Register(std::uint16_t program, HGNotifyWindow* window);
  int IsRegistered() const { return registered_; }
  std::uint16_t GetLastResult() const { return last_result_; }
  std::uint16_t GetProgramId() const { return program_; }
  int ArePending(int argument);
  int Send(std::uint16_t receiver, const ZQAppMessage& message);
  // Reads the message behind a notification's handle into message.
  int Receive(std::uint32_t handle, ZQAppMessage* message);

 private:
  int registered_ = 0;
  std::uint16_t last_result_ = 0;
  std::uint16_t program_ = 0;
};

/*
 * Builds, carries and unpacks the messages that graphical programs exchange through the messaging
 * library's DLL_ calls. The make functions fill a fixed-size zeroed payload and hand over a
 * message only when the texts fit and the copy succeeded. The location reader checks code, length
 * and termination before it returns text. A messenger holds one registration at a time; receiving
 * first queries the sizes, then fetches the data into a temporary buffer that the message copies.
 */
#include "guifw/app_message.h"

#include <cstring>
#include <memory>
#include <new>

ZQAppMessage::ZQAppMessage(const ZQAppMessage& other)
    : sender_(other.sender_), receiver_(other.receiver_), code_(other.code_) {
  SetData(other.length_, other.data_);
}

ZQAppMessage& ZQAppMessage::operator=(const ZQAppMessage& other) {
  // SetData frees the old block before it copies, so without this test a self-assignment would
  // read freed memory.
  if (this == &other) return *this;
  sender_ = other.sender_;
  receiver_ = other.receiver_;
  code_ = other.code_;
  SetData(other.length_, other.data_);
  return *this;
}

ZQAppMessage::~ZQAppMessage() { delete[] data_; }

void ZQAppMessage::Set(std::uint16_t sender, std::uint16_t receiver, std::uint16_t code) {
  sender_ = sender;
  receiver_ = receiver;
  code_ = code;
}

// length_ is set only after the copy, so it is nonzero exactly when data_ holds a block. Zero
// length or null bytes just clears the data and counts as success.
int ZQAppMessage::SetData(std::uint16_t length, const void* bytes) {
  delete[] data_;
  data_ = nullptr;
  length_ = 0;
  if (length == 0 || !bytes) return 0;
  data_ = new (std::nothrow) std::uint8_t[length];
  if (!data_) return 4;
  std::memcpy(data_, bytes, length);
  length_ = length;
  return 0;
}

const std::uint8_t* ZQAppMessage::GetData(std::uint16_t* length) const {
  if (length) *length = length_;
  return data_;
}

namespace {

// Puts a text NUL-terminated into a field; false when it does not fit.
bool put_text(std::uint8_t* field, std::size_t size, std::string_view text) {
  // The text must be shorter than the field, so the caller's zero fill supplies the terminator:
  // 1023 characters fit in 1024 bytes. An embedded NUL is refused because a reader would stop
  // there.
  if (text.size() >= size || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace

std::optional<ZQAppMessage> ZQMakeOpenResource(std::string_view installation,
                                               std::string_view resource) {
  std::uint8_t bytes[kOpenResourceLength] = {};
  if (!put_text(bytes, 1024, installation) || !put_text(bytes + 1024, 180, resource))
    return std::nullopt;
  ZQAppMessage m(APPMSG_OPEN_RESOURCE);
  if (m.SetData(kOpenResourceLength, bytes) != 0) return std::nullopt;
  return m;
}

std::optional<ZQAppMessage> ZQMakeOpenInstallation(std::string_view location) {
  std::uint8_t bytes[kOpenInstallationLength] = {};
  if (location.empty() || !put_text(bytes, kOpenInstallationLength, location)) return std::nullopt;
  ZQAppMessage m(APPMSG_OPEN_INSTALLATION);
  if (m.SetData(kOpenInstallationLength, bytes) != 0) return std::nullopt;
  return m;
}

std::optional<std::string> ZQOpenInstallationLocation(const ZQAppMessage& message) {
  std::uint16_t length = 0;
  const std::uint8_t* data = message.GetData(&length);
  if (message.GetCode() != APPMSG_OPEN_INSTALLATION || length != kOpenInstallationLength || !data)
    return std::nullopt;
  // The search is bounded by the payload length; a NUL at the first byte means an empty location.
  const void* end = std::memchr(data, 0, length);
  if (!end || end == data) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<const std::uint8_t*>(end) - data);
}

ZQAppMessenger::ZQAppMessenger(std::uint16_t program, HGNotifyWindow* window) {
  Register(program, window);
}

ZQAppMessenger::~ZQAppMessenger() {
  if (registered_) DLL_DeregisterApp(program_);
}

int ZQAppMessenger::Register(std::uint16_t program, HGNotifyWindow* window) {
  // The old registration is dropped while program_ still holds its id. If the new one fails,
  // program_ keeps the new id with registered_ at 0.
  if (registered_) DLL_DeregisterApp(program_);
  program_ = program;
  last_result_ = static_cast<std::uint16_t>(DLL_RegisterApp(program, window));
  registered_ = last_result_ == 0 ? 1 : 0;
  return last_result_;
}

int ZQAppMessenger::ArePending(int argument) {
  return registered_ ? DLL_AreMessagesPending(program_, argument) : 0;
}

// The sender passed on is program_; the sender and receiver stored in the message are not used.
int ZQAppMessenger::Send(std::uint16_t receiver, const ZQAppMessage& message) {
  std::uint16_t length = 0;
  const std::uint8_t* data = message.GetData(&length);
  last_result_ = static_cast<std::uint16_t>(
      DLL_SendMessage(program_, receiver, message.GetCode(), length, data));
  return last_result_;
}

int ZQAppMessenger::Receive(std::uint32_t handle, ZQAppMessage* message) {
  std::uint16_t sender = 0, code = 0, length = 0;
  std::uint32_t value = 0;
  last_result_ =
      static_cast<std::uint16_t>(DLL_QueryMessage(handle, &sender, &value, &code, &length));
  if (last_result_ != 0) return last_result_;
  message->Set(sender, program_, code);
  // Old data is dropped before the fetch, so a later failure leaves the new sender and code
  // without data.
  message->SetData(0, nullptr);
  std::unique_ptr<std::uint8_t[]> buffer;
  if (length != 0) {
    buffer.reset(new (std::nothrow) std::uint8_t[length]);
    if (!buffer) {
      last_result_ = HG_NO_MEMORY;
      return last_result_;
    }
  }
  last_result_ = static_cast<std::uint16_t>(
      DLL_RecvMessage(handle, &sender, &value, &code, &length, buffer.get()));
  // The message takes its own copy; a failed allocation there turns the result into 4.
  if (last_result_ == 0 && buffer)
    last_result_ = static_cast<std::uint16_t>(message->SetData(length, buffer.get()));
  return last_result_;
}

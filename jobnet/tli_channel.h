// ZQTliChannel: the graphical programs' channel to a job program, the job
// server, the device server or the migration monitor. It owns one transport
// endpoint and forwards to it, adding a guard against re-entry: the
// graphical programs run everything on one thread from the message loop, so
// a handler that runs while a channel call waits must not start a second
// call on the same channel. The class counts the calls in progress in the
// whole process (the main window refuses to close while any runs), and
// closes a conversation politely with JCM_CLOSE before disconnecting.
//
// Thread rules: one thread; the busy flag and the count protect against
// re-entry from the message loop, not against threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_record.h"
#include "jobnet/tli_endpoint.h"

class ZQTliChannel {
 public:
  ZQTliChannel();
  virtual ~ZQTliChannel();
  ZQTliChannel(const ZQTliChannel&) = delete;
  ZQTliChannel& operator=(const ZQTliChannel&) = delete;

  [[nodiscard]] virtual ERRREC* SetAddress(const char* text);
  [[nodiscard]] virtual ERRREC* ConnectTo(const char* host, const char* channel);
  [[nodiscard]] virtual ERRREC* ConnectWithList(std::size_t length, const void* list, int format);
  [[nodiscard]] virtual ERRREC* Disconnect();
  [[nodiscard]] virtual ERRREC* Send(const void* data, std::uint16_t length, int flush);
  [[nodiscard]] virtual ERRREC* WaitMessage(void* buffer, std::size_t size, std::uint32_t* type);
  [[nodiscard]] virtual ERRREC* Receive(std::size_t size, void* buffer, std::size_t* length);
  [[nodiscard]] virtual ERRREC* Poll(int* pending);
  virtual void SetAbortCallback(NETIPC_ABORT_CALLBACK callback, void* argument);
  virtual void EnterCall();
  virtual void LeaveCall();
  [[nodiscard]] virtual ERRREC* CheckIdle();

  // TRUE when the channel may be dropped; FALSE (after telling the operator)
  // while a call of this channel is in progress.
  int Close();
  [[nodiscard]] ERRREC* SendClose();
  // Writes the whole header (marker, a zero operation id, the type and the
  // zero reserved bytes) into the caller's buffer (at least 22 bytes) and
  // sends length bytes of it; bytes from 22 on are the caller's payload.
  [[nodiscard]] ERRREC* SendControl(void* buffer, std::uint32_t type, std::uint16_t length);
  int IsBusy() const { return busy_; }
  int IsConnected() const { return connected_; }
  TliEndpoint* Endpoint() const { return endpoint_; }

  static int AnyCallInProgress();
  static void ReportCallInProgress();

  // Shows a message to the operator: the graphical framework installs its
  // message box; with none installed the text goes to standard error.
  using MessageBoxHook = void (*)(const char* text);
  static MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

  static constexpr const char* kCallInProgressText = "A TLI call is still in progress.";

 private:
  template <typename F>
  ERRREC* Call(F operation);

  TliEndpoint* endpoint_;
  int busy_ = 0;
  int addressSet_ = 0;
  int connected_ = 0;
  static int callsInProgress_;
};

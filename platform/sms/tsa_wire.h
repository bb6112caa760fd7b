// The messages between a client of a target service agent and the agent
// daemon qv-tsa, over one TCP connection (platform/net socket layer).
//
// Frame: u32 length of what follows (little-endian, at most kMaxFrame),
// then for a request a u16 operation (TsaOp) and its arguments, for a reply
// an i32 code and, on success, its results. Arguments and results are
// little-endian integers, texts (u16 length and bytes, no zero) and blocks
// (u32 length and bytes). A name list travels as the block of its buffer
// size; a name-node chain as a u16 count and its texts; string buffers as
// their texts. The first request of a connection is kHello with the agent's
// name; a daemon answers kTsaErrUnreachable when it is not that agent.
// A daemon that does not know an operation answers kTsaErrProtocol and
// serves on.
//
// Threads: a connection belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sms {

class TsaLink;

inline constexpr std::uint32_t kMaxFrame = 1u << 20;  // data-set writes are cut to fit
inline constexpr std::uint32_t kMaxWriteChunk = kMaxFrame - 64;

enum class TsaOp : std::uint16_t {
  kHello = 1,
  kBuildResourceList,
  kCloseDataSet,
  kConnectToTargetService,
  kGetErrorText,
  kDeleteDataSet,
  kListTSResources,
  kListTargetServices,
  kGetNameSpaceTypeInfo,
  kOpenDataSetForRestore,
  kReleaseTargetService,
  kReturnToParent,
  kScanDataSetBegin,
  kScanDataSetEnd,
  kScanSupportedNameSpaces,
  kScanNextDataSet,
  kPrepareRestore,
  kGetTargetResourceInfo,
  kGetTargetServiceType,
  kGetUnsupportedOptions,
  kWriteDataSet,
  // A data set opened for restore together with its first bytes. Request:
  // parent, names, mode (as kOpenDataSetForRestore), then a block of data
  // (empty: nothing written). The reply's code is the open's; on success
  // kOpenWrite gives the handle and the write's code (the set stays open),
  // kOpenWriteClose the write's and the close's codes (the set is closed
  // whatever the write's code was).
  kOpenWrite,
  kOpenWriteClose,
  // With kLinkClosesLater: closes whose answers the client takes later,
  // as kOpenWriteClose and kCloseDataSet (a handle). Neither is answered in
  // its turn: the agent finishes the set on threads of its own while it
  // serves the next requests, and keeps the code (of kOpenWriteCloseLater
  // the open's failure, else the write's, else the close's).
  kOpenWriteCloseLater,
  kCloseDataSetLater,
  // With kLinkClosesLater. Request: a u16, 1 to wait for every close sent
  // later first. Reply: a u32 count and that many i32 codes: of the closes
  // sent later and not yet answered, the oldest ones that are done, in the
  // order they were sent (with 1, all of them).
  kTakeClosed,
};

// What an agent tells in its answer to kHello: a u32 of these bits after
// the code (an agent that sends none knows none of them).
inline constexpr std::uint32_t kLinkLastOpened = 1;
// With kLinkLastOpened, this handle in kWriteDataSet and kCloseDataSet
// names the set the connection's last open (kOpenDataSetForRestore,
// kOpenWrite, kOpenWriteClose) made, while it is open; after an open that
// failed, or once that set is closed, it names none (kTsaErrBadHandle). A
// client can so write a set whose open it has not yet had answered.
inline constexpr std::uint32_t kLastOpenedHandle = 0xFFFFFFFFu;
// The agent takes kOpenWriteCloseLater, kCloseDataSetLater and kTakeClosed.
inline constexpr std::uint32_t kLinkClosesLater = 2;
// The most closes sent later that one connection leaves unanswered; a
// client that leaves more is dropped.
inline constexpr std::size_t kMaxClosesUnanswered = 1u << 16;

class WireWriter {
 public:
  WireWriter& u16(std::uint16_t v);
  WireWriter& u32(std::uint32_t v);
  WireWriter& text(std::string_view s);
  WireWriter& block(const std::uint8_t* data, std::size_t n);
  // A name list as a block (an empty block for null).
  WireWriter& names(const std::uint8_t* list);
  const std::vector<std::uint8_t>& bytes() const { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

class WireReader {
 public:
  WireReader(const std::uint8_t* data, std::size_t n) : p_(data), n_(n) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && pos_ == n_; }
  std::uint16_t u16();
  std::uint32_t u32();
  std::string text();
  std::vector<std::uint8_t> block();
  // A block's bytes where they stand in the message (null and *n 0 when
  // malformed); valid while the message is.
  const std::uint8_t* block_in_place(std::uint32_t* n);
  // A name list block: empty, or one whose buffer-size field is its length.
  bool names(std::vector<std::uint8_t>* out);

 private:
  const std::uint8_t* take(std::size_t n);
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// 0, or the agent code for a failed send or receive (kTsaErrUnreachable,
// kTsaErrProtocol for a frame over the limit). The frames travel over the
// connection's link, clear or encrypted (tsa_link.h).
std::int32_t send_frame(TsaLink& link, const std::vector<std::uint8_t>& body);
// The same, sent with what follows it (TsaLink::write_later).
std::int32_t send_frame_later(TsaLink& link, const std::vector<std::uint8_t>& body);
// The same for a request whose last argument is a block: head holds the
// request before it (its operation and other arguments); the block's n
// bytes are sent from where they stand, not copied into the frame.
std::int32_t send_block_frame_later(TsaLink& link, const std::vector<std::uint8_t>& head,
                                    const std::uint8_t* data, std::size_t n);
std::int32_t recv_frame(TsaLink& link, std::vector<std::uint8_t>* body,
                        std::uint32_t limit = kMaxFrame);

// The port-registry channel under which the daemon of an agent listens.
std::string tsa_channel(const std::string& tsa_name);

}  // namespace qv::sms

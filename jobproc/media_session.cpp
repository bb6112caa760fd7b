/*
 * Passes the media streams' reads and writes on to one driver session, which both adapters point
 * to and neither frees.
 */
#include "jobproc/media_session.h"

namespace qv {

std::uint32_t SessionSource::BlockSize() const { return MD_MediumBlockSize(session_->medium); }

ERRREC* SessionSource::SetReadMode(int header_mode) {
  MD_SetSessionMode(session_, static_cast<std::uint32_t>(header_mode));
  return nullptr;
}

ERRREC* SessionSource::OpenPart(int part) { return MD_OpenSessionPart(session_, part); }

ERRREC* SessionSource::Fill(MX_BUFFER* buffer) {
  std::uint32_t filled = 0;
  ERRREC* error = MD_FillBuffer(session_, buffer->data, buffer->length, &filled);
  // The driver's count is capped at the buffer's length, so fillEnd cannot pass the buffer. It is
  // set on an error too.
  buffer->fillEnd = buffer->data + std::min(filled, buffer->length);
  return error;
}

bool SessionSource::AtEnd() const { return MD_SessionAtEnd(session_); }

ERRREC* SessionSource::Position(std::uint64_t block) { return MD_PositionSession(session_, block); }

std::uint32_t SessionSink::BlockSize() const { return MD_MediumBlockSize(session_->medium); }

ERRREC* SessionSink::WriteBuffer(const std::uint8_t* data, std::uint64_t count) {
  // A whole buffer is a multiple of the block size; the part's last one is
  // announced by its whole records.
  std::uint32_t block = BlockSize();
  // Rounds up to whole blocks: with 512-byte blocks, 1300 bytes are announced as 1536, while the
  // write below still passes 1300.
  std::uint64_t announced = (count + block - 1) / block * block;
  if (ERRREC* e = MD_PrepareBuffer(session_, static_cast<std::uint32_t>(announced))) return e;
  return MD_WriteBuffer(session_, data, count);
}

}  // namespace qv

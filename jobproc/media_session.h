// The media driver library's sessions as the media streams read and write
// them: a MediaDataSource over a session's open part (for FDM and the
// session index) and a MediaDataSink that writes a session's part (for the
// framed write stream).
//
// Threads: as the driver's: the read-ahead worker fills while the job's
// thread asks the end test; the sink is used on one thread.
#pragma once

#include "drivers/fenmoth/media_driver.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/media_write_stream.h"

namespace qv {

class SessionSource : public MediaDataSource {
 public:
  explicit SessionSource(MEDIA_DATASET* session) : session_(session) {}
  std::uint32_t BlockSize() const override;
  [[nodiscard]] ERRREC* SetReadMode(int header_mode) override;
  [[nodiscard]] ERRREC* OpenPart(int part) override;
  [[nodiscard]] ERRREC* Fill(MX_BUFFER* buffer) override;
  bool AtEnd() const override;
  [[nodiscard]] ERRREC* Position(std::uint64_t block) override;
  MEDIA_DATASET* session() const { return session_; }

 private:
  MEDIA_DATASET* session_;
};

// Each buffer is announced to the driver (its block counter counts it) and
// then written.
class SessionSink : public MediaDataSink {
 public:
  explicit SessionSink(MEDIA_DATASET* session) : session_(session) {}
  std::uint32_t BlockSize() const override;
  [[nodiscard]] ERRREC* WriteBuffer(const std::uint8_t* data, std::uint64_t count) override;

 private:
  MEDIA_DATASET* session_;
};

}  // namespace qv

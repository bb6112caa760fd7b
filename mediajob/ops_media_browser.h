// Media browse (MJ): a console monitor looks into the mounted medium. The
// job waits up to 60 seconds for a monitor on its status link, sends the
// medium's space figures (310) and its sessions (300, 301 each, 302), and
// then answers the monitors: 306 sends the sessions again, 307 lists one
// session's files and directories (311 name space for storage-management
// sessions, 303, 304 batches, 305), 309 ends the browse, 211 cancels it
// (VQ-15). The browse also ends when the last monitor has gone.
//
// Only monitors that the status link accepted (those that answered its
// check) are counted, sent to and read from: a monitor that has not proven
// that it belongs to the installation never sees the medium.
//
// Message head (22 bytes): u16 1, a zero operation id (12 bytes), u32 type
// at 14, 4 zero bytes; little-endian. Layouts in docs/media-ops.md.
//
// Without a monitor after the wait the operation ends without sending
// anything and without error. A session whose contents cannot be listed is
// reported and the browse goes on.
//
// Threads: the job thread; the status link's thread accepts monitors
// meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobnet/channel_message.h"  // JCM_SESSION_LIST_BEGIN, JCM_NAME_SPACE
#include "mediajob/ops_medium.h"

struct JSL;
struct MEDIA_DATASET;

inline constexpr std::uint32_t JCM_SESSION_ENTRY = 301;
inline constexpr std::uint32_t JCM_SESSION_LIST_END = 302;
inline constexpr std::uint32_t JCM_CONTENTS_BEGIN = 303;
inline constexpr std::uint32_t JCM_CONTENTS_BATCH = 304;
inline constexpr std::uint32_t JCM_CONTENTS_END = 305;
inline constexpr std::uint32_t JCM_BROWSE_RESEND = 306;
inline constexpr std::uint32_t JCM_BROWSE_SESSION = 307;
inline constexpr std::uint32_t JCM_BROWSE_DONE = 309;
inline constexpr std::uint32_t JCM_MEDIA_STATISTICS = 310;
inline constexpr std::uint32_t JCM_MONITOR_CANCEL = 211;
inline constexpr std::size_t JCM_BROWSE_HEAD = 22;
inline constexpr std::size_t JCM_MEDIA_STATISTICS_SIZE = 88;
inline constexpr std::size_t JCM_SESSION_ENTRY_SIZE = 274;
inline constexpr std::size_t JCM_NAME_SPACE_SIZE = 26;
inline constexpr std::size_t JCM_CONTENTS_BATCH_SIZE = 24024;
inline constexpr std::size_t JCM_CONTENTS_ENTRY_SIZE = 24;
inline constexpr std::uint32_t VQUT_ERR_BROWSE = EH_Code(36, 42);
inline constexpr std::uint32_t VQUT_PHASE_BROWSE = 0x24000C;
inline constexpr std::uint32_t MD_ERR_NO_SUCH_POSITION = 0x140065;  // MD-101

// The monitors of the job as the browse uses them.
class VqutBrowseChannel {
 public:
  virtual ~VqutBrowseChannel() = default;
  // Accepted monitors attached now.
  virtual std::size_t Monitors() = 0;
  [[nodiscard]] virtual ERRREC* Broadcast(const std::vector<std::uint8_t>& message) = 0;
  // One message a monitor sent; empty when none waits.
  [[nodiscard]] virtual ERRREC* Read(std::vector<std::uint8_t>* message) = 0;
  // True when a monitor asked to cancel (between the entries of a listing).
  // The browse waits and reads the time through the process's clock
  // (foundation/clock.h).
  virtual bool CancelAsked() = 0;
};

// Over the job's status link.
std::unique_ptr<VqutBrowseChannel> VQUT_StatusLinkChannel(JSL* link);

struct MediaBrowser {
  VQUT_OPS* ops = nullptr;
  MEDIA_VOLUME* medium = nullptr;
  VqutBrowseChannel* channel = nullptr;
  std::uint32_t waitSeconds = 60;
};

// The MJ handler's work on the mounted medium; the medium is unloaded at
// the end (unless unload is false).
[[nodiscard]] ERRREC* VQUT_Browse(VQUT_OPS* ops, VqutBrowseChannel* channel, bool unload = true,
                                  std::uint32_t wait_seconds = 60);
[[nodiscard]] ERRREC* MediaBrowser_Run(MediaBrowser* browser);
bool VQUT_WaitForMonitor(MediaBrowser* browser);
[[nodiscard]] ERRREC* VQUT_SendMediaStatistics(MediaBrowser* browser);
[[nodiscard]] ERRREC* VQUT_SendSessionList(MediaBrowser* browser);
[[nodiscard]] ERRREC* VQUT_ServeBrowse(MediaBrowser* browser);
int VQUT_SendSessionContents(MediaBrowser* browser, std::uint32_t position);

// A contents batch being filled (message 304): entries from byte 24, names
// from the end of the message downward.
class VqutContentsBatch {
 public:
  VqutContentsBatch();
  // False when the name does not fit beside the entries any more.
  bool Fits(const std::string& name) const;
  void Add(const std::string& name, std::uint32_t index, std::uint32_t link, std::uint32_t time,
           std::uint32_t size, std::uint16_t depth, std::uint8_t flag60, bool directory);
  std::uint16_t Count() const { return count_; }
  const std::vector<std::uint8_t>& Message() const { return message_; }
  void Clear();

 private:
  std::vector<std::uint8_t> message_;
  std::uint16_t count_ = 0;
  std::size_t nameStart_;
};

// The head of a browse message of this length and type.
std::vector<std::uint8_t> VQUT_BrowseMessage(std::size_t length, std::uint32_t type);

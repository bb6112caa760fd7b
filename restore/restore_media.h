// What the restore needs of the media and of the monitors, as narrow
// interfaces: the media manager (a mounted medium and its enumeration of
// data sets), one data set's stream of items (the media data stream with
// its header reader), and the progress object with its operator questions.
// The job program plugs the real media driver and status link in behind
// them; tests give doubles.
//
// Items. A session's data set holds one SIDF item after the other: a
// header (begin field 0x0A for a file, 0x0C a directory, 0x0E a directory
// stamp, 0x81EFFC the resource root), the name fields 17 (name-space type)
// and 18 (name text) inside section 0x10, times in section 0x13 (0x62 DOS
// date-time, 0x64 ECMA-167 time), attributes (41) and, for a file, data
// fields 0x81EFF0. The writer passes an item's bytes to the target service
// as they stand; it reads only the header (RESTORE_ParseItemHeader).
//
// Threads: the job's main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"

struct MUM;
struct SI;

// One item's header as the writer reads it.
struct RESTORE_ITEM_HEADER {
  std::string name;             // name text as the backup stored it
  std::uint32_t nameSpace = 0;  // field 17
  bool directory = false;
  std::uint32_t dosTime = 0;  // DOS date-time (local time), 0 when none
  std::uint64_t size = 0;     // data bytes of a file
  bool flagged = false;       // field 0xC00060 present
  // The stream refused the name of the header (it would leave its
  // resource): the item is skipped and counted as refused.
  bool refused = false;
};

// Reads the header of the item that starts at bytes (a complete item or at
// least its header). EH-2 "%lu%lu" for bytes that are not SIDF.
[[nodiscard]] ERRREC* RESTORE_ParseItemHeader(const std::uint8_t* bytes, std::size_t length,
                                              RESTORE_ITEM_HEADER* header);

// Where an item's bytes go: the target service's data set.
class RestoreItemSink {
 public:
  virtual ~RestoreItemSink() = default;
  [[nodiscard]] virtual ERRREC* Write(const std::uint8_t* data, std::size_t length) = 0;
};

// One data set's items in medium order (the media data stream).
class RestoreStream {
 public:
  virtual ~RestoreStream() = default;
  // Skips what is left of the current item and reads the next header;
  // *end = true after the last item.
  [[nodiscard]] virtual ERRREC* NextItem(RESTORE_ITEM_HEADER* header, bool* end) = 0;
  // Writes the current item's bytes (header and body) into the sink. An item
  // that the end of the medium cuts off ends with RW_END_OF_MEDIUM.
  [[nodiscard]] virtual ERRREC* CopyItem(RestoreItemSink* sink) = 0;
  // Enters the item whose first section starts at (block, offset) of the
  // data part and steps over its header (an indexed data set's entry); the
  // item is then copied with CopyItem.
  [[nodiscard]] virtual ERRREC* SeekItem(std::uint64_t /*block*/, std::uint64_t /*offset*/) {
    return EH_New(EH_ERR_BAD_STREAM, nullptr, "%lu%lu", 0ul, 0ul);
  }
};

// A data set (backup session) of a mounted medium.
class RestoreDataSet {
 public:
  virtual ~RestoreDataSet() = default;
  std::string text;  // "SV" (or "DH", "DC") and the session number
  std::uint16_t sessionNumber = 0;
  std::string description;   // the session's description
  std::string resourceName;  // the backed-up resource
  bool indexable = false;    // carries a session index: the indexed writer restores it
  // The session's time (seconds since 1970, 0 when the medium gives none)
  // and its kind (the driver's data-set kind: 1 SIDF sessions).
  std::uint32_t time = 0;
  std::uint32_t kind = 1;
  double size = 0;  // bytes of the data set's data part, 0 when not known
  [[nodiscard]] virtual ERRREC* OpenStream(std::unique_ptr<RestoreStream>* out) = 0;
  // Reads the session index of an indexable data set into index.
  [[nodiscard]] virtual ERRREC* BuildIndex(SI* /*index*/) {
    return EH_New(EH_ERR_BAD_STREAM, nullptr, "%lu%lu", 0ul, 0ul);
  }
  // The data set was restored (the medium's statistics).
  virtual void MarkRestored() {}
};

// A mounted medium.
class RestoreMedium {
 public:
  virtual ~RestoreMedium() = default;
  std::string name;
  std::uint16_t id = 0;
  int formatKind = 1;     // 1: SIDF sessions
  int dataSetCount = -1;  // -1: not known
  // The name part of its label (without the class tag), as the medium
  // records keep it; empty when it is the name itself.
  std::string labelName;
  // The medium's identity from its label (zeros when it has none).
  std::array<std::uint8_t, 12> identity{};
  using Filter = std::function<ERRREC*(RestoreDataSet* data_set, int* accepted)>;
  // The first data set from *position on (forward) or back (backward) that
  // the filter accepts; *position becomes its position.
  [[nodiscard]] virtual ERRREC* Enumerate(int* position, bool forward, const Filter& filter,
                                          std::unique_ptr<RestoreDataSet>* out, bool* found) = 0;
  // The data set with this description (or, without one, this session).
  [[nodiscard]] virtual ERRREC* Fetch(const std::string& description, int session,
                                      std::unique_ptr<RestoreDataSet>* out, int* position,
                                      bool* found) = 0;
  // A copy that was cut short: its label says it holds more sessions than
  // it does. False for a medium that is no copy.
  [[nodiscard]] virtual ERRREC* UnfinishedCopy(bool* unfinished, std::uint32_t* present,
                                               std::uint32_t* expected) {
    *unfinished = false;
    *present = *expected = 0;
    return nullptr;
  }
};

// A medium the operation asks for (label class, name and volume tag of its
// medium record; an empty name asks for any medium).
struct RESTORE_MOUNT_REQUEST {
  std::string labelClass;
  std::string labelName;
  std::string volumeTag;
  std::uint16_t kind = 0;
  std::uint16_t mediumId = 0;
  double selected = 0;
  double exclusive = 0;
};

// The media manager as the restore uses it.
class RestoreMedia {
 public:
  virtual ~RestoreMedia() = default;
  // The media wanted next, in the order to ask for them (filled by the
  // operation's BuildMediaList; empty: any medium).
  std::vector<RESTORE_MOUNT_REQUEST> wanted;
  // The medium the next wait asks for, for an operation without a media
  // list: the one with this label (class tag such as "{SIDNA}" and name),
  // or, with an empty name, any medium of the restore's kinds. The
  // operation code goes to the manager with it.
  [[nodiscard]] virtual ERRREC* SetWanted(std::uint16_t /*operation*/, const std::string& /*tag*/,
                                          const std::string& /*name*/) {
    return nullptr;
  }
  // The media manager behind the media (null when there is none).
  virtual MUM* Manager() { return nullptr; }
  // The set's driver trace (/W) and device (/U: the name of the device
  // record the media manager keeps to; empty: every device). Media without
  // a manager cannot keep to a device: VQ-48.
  [[nodiscard]] virtual ERRREC* SelectDevice(bool /*driver_trace*/, const std::string& device) {
    if (device.empty()) return nullptr;
    return EH_New(kNotBuilt, nullptr, "%s", "brastel: a device restriction of these media");
  }
  static constexpr std::uint32_t kNotBuilt = EH_Code(23, 48);  // VQ-48
  // Waits for the next wanted medium and mounts it (the media manager's
  // scan, wait and ready steps).
  [[nodiscard]] virtual ERRREC* WaitForMedium(RestoreMedium** medium) = 0;
  virtual void ReleaseMedium() = 0;
};

// The progress object and the operator, as the restore reaches them.
class RestoreProgress {
 public:
  virtual ~RestoreProgress() = default;
  // Quiet (1) or attended (0) for the request.
  virtual void SetQuiet(bool /*quiet*/) {}
  // The operation's name (catalog id).
  virtual void SetOperation(std::uint32_t /*message_id*/) {}
  virtual void SetPhase(std::uint32_t /*code*/, const char* /*text*/) {}
  virtual void ShowText(const char* /*text*/) {}
  virtual void ShowPath(const char* /*path*/, bool /*file*/) {}
  virtual void PostScheduled(double /*count*/, double /*bytes*/) {}
  virtual void PostRemaining(double /*count*/, double /*bytes*/) {}
  // 0 done, 1 failed, 2 skipped.
  virtual void ItemResult(int /*result*/) {}
  virtual bool Quiet() { return true; }
  // The operator's reply to a question of the reply set; a quiet job
  // answers the default without asking.
  virtual int Ask(std::uint32_t /*question*/, const std::string& /*text*/,
                  std::uint32_t /*reply_set*/, int default_reply) {
    return default_reply;
  }
  // A question whose text takes several arguments ("%s" each, in order);
  // without an override, Ask with the arguments on one line each.
  virtual int AskWith(std::uint32_t question, const std::vector<std::string>& arguments,
                      std::uint32_t reply_set, int default_reply) {
    std::string text;
    for (const std::string& a : arguments) text += (text.empty() ? "" : "\n") + a;
    return Ask(question, text, reply_set, default_reply);
  }
  // VQ-15 once the job is to stop.
  [[nodiscard]] virtual ERRREC* CheckCancel() { return nullptr; }
  // Reports a chain to the error log and frees it.
  virtual void Report(ERRREC* chain) { EH_Delete(chain); }
};

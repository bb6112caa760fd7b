// The history builder: records one data set of a medium in the file history
// database of its resource and in the System Control Database, after a
// history restore has brought back that database from an older data set.
//
// One builder per data set: New (the installation's volume, medium and
// device records of the data set, its text and time), Attach (the history
// database), Start (the session record), one RecordItem per entry of the
// data set's index, Finish (the description blocks), Delete.
//
// Records it writes:
// - the session record (key 10: session number, medium id), when there is
//   none yet: id, medium id, volume id, the text (9 characters) as label,
//   operation code (u16 at 64) 10, or for a "CP" text the volume's last
//   operation (u16 at 26) when that is a checkpoint code, else 6; start time
//   (u32 at 88) the builder's time; name space (u32 at 96). An existing one is
//   kept as it is;
// - per item its directory in the path table and its name record; the name
//   record's flags 0x4, 0x8 and 0x10 and its u16 at 16 are cleared; for an
//   "SV" text a version (session, medium id with bit 15 the flag argument,
//   the item's time, its size) heads the save chain, for a "CP" text the
//   checkpoint chain (a new checkpoint time sets the flag 0x20); other texts
//   record the name only. Directory entries of a volume whose byte 411 is
//   set are not recorded;
// - at the end the 72-byte drive block at byte 112 of the device record, the
//   80-byte medium block at byte 168 of the medium record, and the kind
//   (u32 at 72), size (8 bytes at 80, as the session's size) and 88-byte
//   data-set block (at 104) of the session record. A block not given leaves
//   its record (the session's kind with the data-set block) as it is.
//
// The System Control Database (the volume record's database) is locked
// around Start and Finish; the caller holds the history database's lock.
// Errors of the database layer are returned; the caller stops the data set
// at the first one.
//
// Threads: one thread per builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/error_record.h"
#include "foundation/time_record.h"

struct DBREC;
struct DBPATH;
struct DBDATA_SET;
struct HDB;
struct PATH;
struct RSC;

constexpr std::uint16_t HISTORY_BUILDER_OPERATION = 0x1202;
constexpr std::size_t HISTORY_DATA_SET_BLOCK = 88;
constexpr std::size_t HISTORY_MEDIUM_BLOCK = 80;
constexpr std::size_t HISTORY_DRIVE_BLOCK = 72;

struct HistoryBuilder {
  std::string text;  // "SV" (or "CP", ...) and the session number
  PTM time{};
  std::uint16_t operation = HISTORY_BUILDER_OPERATION;
  std::int32_t nameSpace = 0;
  std::uint16_t session = 0;
  DBREC* volume = nullptr;  // the caller's cursors, loaded
  DBREC* medium = nullptr;
  DBREC* device = nullptr;
  DBREC* sessionRecord = nullptr;  // owned
  HDB* history = nullptr;
  DBPATH* paths = nullptr;      // owned
  DBDATA_SET* names = nullptr;  // owned
  std::string lastDirectory;    // the directory of the last item, when known
  std::uint32_t lastPathIndex = 0;
  bool haveDirectory = false;
};

[[nodiscard]] HistoryBuilder* HistoryBuilder_New(DBREC* volume, DBREC* medium, DBREC* device,
                                                 const char* text, const PTM* time);
void HistoryBuilder_Attach(HistoryBuilder* builder, HDB* history);
void HistoryBuilder_SetNameSpace(HistoryBuilder* builder, RSC* catalog, std::int32_t name_space);
[[nodiscard]] ERRREC* HistoryBuilder_Start(HistoryBuilder* builder);
// The path is the item's full path within its resource; the time its
// modification time.
[[nodiscard]] ERRREC* HistoryBuilder_RecordItem(HistoryBuilder* builder, PATH* path,
                                                std::uint32_t size, const PTM* time, bool flag,
                                                bool directory);
[[nodiscard]] ERRREC* HistoryBuilder_Finish(HistoryBuilder* builder, std::uint32_t kind,
                                            double size, const std::uint8_t* data_set_block,
                                            const std::uint8_t* medium_block,
                                            const std::uint8_t* drive_block);
void HistoryBuilder_Delete(HistoryBuilder* builder);

// --- rebuilding a restored history from the medium ---------------------------

class RestoreOperation;
class RestoreMedium;
class RestoreDataSet;

// Records every data set of the operation's source resource that follows
// the position on the medium (history and catalog data sets excepted) in the
// source's file history database. A data set that cannot be recorded is
// reported with VQRS-43 appended and the next one is taken; the job's cancel
// ends the walk with VQ-15.
[[nodiscard]] ERRREC* RestoreJob_RebuildHistory(RestoreOperation* op, RestoreMedium* medium,
                                                int position);
// Records one data set: the installation's volume record of the source
// resource (VQRS-32 without one) and medium record of the medium by its
// label (VQRS-33 without one), the source's file history database opened
// through the run's history list, one item after the other of the data
// set's stream (directories with size 0), then the session's size. The
// restore's medium does not describe its drive, the data set's kind, time
// or description blocks: the session keeps time 0 and kind 0, and the
// device and medium records are left as they are.
[[nodiscard]] ERRREC* RestoreJob_FeedHistory(RestoreOperation* op, RestoreMedium* medium,
                                             RestoreDataSet* data_set);

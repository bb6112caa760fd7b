// fenmoth, the media driver library: the list of drives, the drives, the
// medium in a drive (MEDIA_VOLUME) and its sessions (MEDIA_DATASET), over
// kestrin's tape devices. The layout written on a medium is
// docs/media-format.md through media_format.h; records go through the
// TapeIo seam (tape_io.h).
//
// The job programs call the library by ordinal; kMediaDriverOrdinals maps
// each ordinal they use to the function of ours that serves it. Object
// slots (a medium's "slot 0", a session's "slot 9") are functions too; their
// table is kMediaDriverSlots.
//
// Ownership: the drive list owns its drives, the tape devices its scans
// found, its adapters and the loaders opened on it (through the loader
// library's deleter). A drive owns the medium opened on it (MD_OpenDriveMedium
// hands out the same object until the medium is released or unloaded). A
// medium owns the sessions handed out on it; MD_ReleaseSession gives one
// back. Sessions are read one at a time per medium: the medium keeps one
// position.
//
// Waits: the library does not wait by itself; a drive that is not ready is
// reported at once. The list's cancel flag (MD_CancelDriveList) makes every
// later call on its media answer VQ-6 (0x170006).
//
// Results are error chains (null = success), codes of module 20 (MD) in
// media_format.h, and the device library's own codes passed through.
//
// Threads: one thread at a time per medium, except that a session being
// read may fill buffers (MD_FillBuffer) on one worker thread while the job
// thread only asks MD_SessionAtEnd; a session being written may take
// MD_WriteBuffer on one worker thread while the job thread calls
// MD_PrepareBuffer and reads MD_SessionBlockCounter.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_format.h"
#include "drivers/fenmoth/tape_io.h"

struct ERRREC;
struct SHA;
struct TDRV;
struct SDEV;
struct CL;
struct AUTOLOADER;  // the autoloader library's (drivers/corvitch)
struct MEDIA_DRIVE;
struct MEDIA_VOLUME;
struct MEDIA_DATASET;

inline constexpr std::uint32_t MD_ERR_NO_DRIVE = 0x140001;     // "%s": no drive with this key
inline constexpr std::uint32_t MD_ERR_NO_DEVICE = 0x140002;    // "%d%d%d": no device there
inline constexpr std::uint32_t MD_ERR_NO_MEDIUM = 0x140003;    // "%s": the drive holds none
inline constexpr std::uint32_t MD_ERR_BAD_STATE = 0x140004;    // "%s": call not allowed now
inline constexpr std::uint32_t MD_ERR_NOT_BUILT = 0x140005;    // "%s": not built here
inline constexpr std::uint32_t MD_ERR_LOADER_OPEN = 0x140007;  // the loader was open already
inline constexpr std::uint32_t MD_ERR_CANCELLED = 0x170006;    // VQ-6, the job's cancel

using MD_MESSAGE_FN = void (*)(void* data, std::uint32_t message_id);
using MD_ERROR_FN = void (*)(void* data, ERRREC* chain);
// Called for each session in medium order; a non-null result ends the walk
// with it.
using MD_SESSION_FN = ERRREC* (*)(void* data, MEDIA_DATASET* session);
// Filter of MD_NextDataSet: true takes the session.
using MD_FILTER_FN = bool (*)(void* data, MEDIA_DATASET* session);
using MD_TRACE_FN = void (*)(std::uintptr_t user, const char* text);

struct MEDIA_DRIVE_LIST {
  std::vector<SHA*> adapters;        // owned
  CL* devices = nullptr;             // tape devices found by scans (a kestrin TDP, owned)
  std::vector<MEDIA_DRIVE*> drives;  // owned
  std::vector<AUTOLOADER*> loaders;  // owned through loader_deleter
  void (*loader_deleter)(AUTOLOADER*) = nullptr;
  MD_MESSAGE_FN message_fn = nullptr;
  void* message_data = nullptr;
  MD_ERROR_FN error_fn = nullptr;
  void* error_data = nullptr;
  std::atomic<bool> cancelled{false};
};

// A 5-byte drive key: adapter (hex digit), target (two hex digits), LUN
// (hex digit), zero. "0020" is adapter 0, target 2, LUN 0.
using MD_DRIVE_KEY = std::array<char, 5>;

struct MEDIA_DRIVE {
  MEDIA_DRIVE_LIST* list = nullptr;
  TDRV* tape = nullptr;  // the kestrin device (owned by the list's devices), or null
  std::unique_ptr<qv::fenmoth::TapeIo> io;
  std::uint8_t adapter = 0, target = 0, lun = 0;
  MD_DRIVE_KEY key{};
  char vendor_product[40] = {};    // vendor (8) and product (16), blank-padded, zero-terminated
  std::uint32_t usable = 1;        // the usable flag: a drive the job may use
  std::uint8_t usage[72] = {};     // usage block copied from the drive's DBDEVICE record
  std::uint32_t no_record = 0;     // no DBDEVICE record was found for the drive
  AUTOLOADER* loader = nullptr;    // the loader the drive belongs to (not owned)
  MEDIA_VOLUME* medium = nullptr;  // owned while open
  // What the driver last learnt of the medium's label.
  bool label_known = false;
  std::uint32_t label_code = 0;  // 0, MD-96 blank, MD-97 unformatted
  std::string label_text;
  std::uint8_t format_kind = qv::fenmoth::kFormatSidf;
  MD_TRACE_FN trace_fn = nullptr;
  std::uintptr_t trace_user = 0;
};

// Where a session lies: its header file on the medium.
struct MD_SESSION_ENTRY {
  qv::fenmoth::SessionHeaderBlock header;
  qv::fenmoth::SessionTrailerBlock trailer;
};

struct MEDIA_VOLUME {
  MEDIA_DRIVE* drive = nullptr;
  std::uint32_t state = 0;       // 4 = loaded: ready with its label read
  std::uint32_t label_code = 0;  // 0, MD-96, MD-97 after the label was read
  qv::fenmoth::LabelBlock label;
  qv::fenmoth::MediumId id{};   // given by the job (MD_SetMediumId)
  std::uint8_t extra[80] = {};  // the media record's bytes the job copies in
  std::vector<MD_SESSION_ENTRY> sessions;
  bool sessions_read = false;
  std::vector<MEDIA_DATASET*> handed_out;  // owned
  MEDIA_DATASET* writing = nullptr;        // the session being written, if any
  // The medium's position: file and record in the file; unknown after a
  // failed command (the next move starts from the beginning).
  bool position_known = false;
  std::uint32_t file = 0;
  std::uint64_t record = 0;
  // Numbers of the sessions restored from this medium (slot 21), in order.
  std::vector<std::uint32_t> restored;
};

struct MEDIA_DATASET {
  std::uint32_t number = 0;
  MEDIA_VOLUME* medium = nullptr;
  qv::fenmoth::SessionHeaderBlock header;
  qv::fenmoth::SessionTrailerBlock trailer;
  bool writing = false;
  int part = 0;            // 0 none open, else 1 or 2
  std::uint32_t mode = 0;  // MD_SetSessionMode: header mode or checksum flag
  // Reading: bytes of the open part consumed, and a record read ahead.
  std::uint64_t consumed = 0;
  std::vector<std::uint8_t> record;
  std::uint32_t record_have = 0, record_at = 0;
  std::atomic<bool> at_end{false};
  // Writing.
  std::uint64_t written[2] = {0, 0};
  std::uint32_t crc[2] = {qv::fenmoth::kCrcStart, qv::fenmoth::kCrcStart};
  bool crc_given[2] = {false, false};  // set by the job (header setter 24)
  std::atomic<std::uint64_t> prepared_blocks{0};
  std::atomic<std::uint64_t> records_written{0};
  ERRREC* write_fault = nullptr;  // first failed write: later writes answer it again
};

// --- drive list ---------------------------------------------------------------
MEDIA_DRIVE_LIST* MD_NewDriveList();                                               // 22
void MD_DeleteDriveList(MEDIA_DRIVE_LIST* list);                                   // 23
void MD_CancelDriveList(MEDIA_DRIVE_LIST* list);                                   // 27
void MD_SetMessageCallback(MEDIA_DRIVE_LIST* list, MD_MESSAGE_FN fn, void* data);  // 20
void MD_SetErrorCallback(MEDIA_DRIVE_LIST* list, MD_ERROR_FN fn, void* data);      // 21
std::uint32_t MD_ScanValue();                                                      // 24
// 7: scans the SCSI adapters for tape devices.
[[nodiscard]] ERRREC* MD_ScanDrives(MEDIA_DRIVE_LIST* list, std::uint32_t value);
// 11: the tape devices the scans found (elements TDRV*).
CL* MD_ScsiDevices(MEDIA_DRIVE_LIST* list, int which);
// 13: the scanned device at an address.
[[nodiscard]] ERRREC* MD_FindScsiDevice(MEDIA_DRIVE_LIST* list, int target, int lun, int adapter,
                                        SDEV** device);
// 4: adds a drive for a scanned device (a drive there already is kept).
[[nodiscard]] ERRREC* MD_AddScsiDrive(MEDIA_DRIVE_LIST* list, SDEV* device, char* buffer);
// 5: scans when needed and adds the drive at an address.
[[nodiscard]] ERRREC* MD_AddDriveAt(MEDIA_DRIVE_LIST* list, std::uint32_t value, int target,
                                    int lun, int adapter, char* buffer);
// 9: the drive with this key, or null.
MEDIA_DRIVE* MD_FindDrive(MEDIA_DRIVE_LIST* list, const char* key);
// 14: the drive's loader, or null.
AUTOLOADER* MD_DriveLoader(MEDIA_DRIVE_LIST* list, MEDIA_DRIVE* drive);

// --- drives -----------------------------------------------------------------
bool MD_DriveUsable(MEDIA_DRIVE* drive);         // 50
void MD_ReleaseDrive(MEDIA_DRIVE* drive);        // 51
void MD_ReleaseDriveMedium(MEDIA_DRIVE* drive);  // 54
// 52: the medium in the drive, opened (ready, its label read) on first use;
// null with *error set when none can be opened.
MEDIA_VOLUME* MD_OpenDriveMedium(MEDIA_DRIVE* drive, int open, ERRREC** error = nullptr);
// 57: (drive, 1, 1) a medium is loaded and ready now; (drive, 0, 0) the
// driver knows the label of the drive's medium.
bool MD_DriveHasMedium(MEDIA_DRIVE* drive, int ask_device, int need_ready);
bool MD_DriveReady(MEDIA_DRIVE* drive);  // 63
// The same test with the device's answer: null when ready, else the error
// the drive gave (no medium, becoming ready, not ready and why).
[[nodiscard]] ERRREC* MD_DriveCheckReady(MEDIA_DRIVE* drive);
bool MD_DriveFormatted(MEDIA_DRIVE* drive);                           // 58
std::uint32_t MD_DriveMediaType(MEDIA_DRIVE* drive);                  // 59
bool MD_DriveBlank(MEDIA_DRIVE* drive);                               // 60
void MD_DriveLabelText(MEDIA_DRIVE* drive, char* buffer);             // 61 (52 bytes)
std::uint8_t MD_DriveFormatKind(MEDIA_DRIVE* drive);                  // 62
bool MD_DriveCanWrite(MEDIA_DRIVE* drive);                            // 66
void MD_DriveName(MEDIA_DRIVE* drive, char* buffer);                  // slot 3 (40 bytes)
const char* MD_DriveKey(MEDIA_DRIVE* drive);                          // slot 6
TDRV* MD_DriveTapeDevice(MEDIA_DRIVE* drive);                         // slot 10
[[nodiscard]] ERRREC* MD_DrivePrepare(MEDIA_DRIVE* drive, int flag);  // slot 13
// Slot 16: the drive traces into fn (null: no trace): a line for each of
// the driver's medium operations, and its tape device's SCSI commands
// (level 3).
void MD_DriveSetTrace(MEDIA_DRIVE* drive, MD_TRACE_FN fn, std::uintptr_t user);  // slot 16
bool MD_DriveIsLetterDevice(MEDIA_DRIVE* drive);                                 // slot 19

// --- media ------------------------------------------------------------------
[[nodiscard]] ERRREC* MD_UnloadMedium(MEDIA_VOLUME* medium);  // 91
// 97: the label text (52 bytes: class tag and name); MD-96 blank, MD-97
// unformatted, MD-200 damaged.
[[nodiscard]] ERRREC* MD_ReadMediumLabel(MEDIA_VOLUME* medium, char* buffer);
// slot 0: labels the medium (every session on it is lost). format_kind 1:
// sessions of SIDF data sets.
// copy_sessions: the medium is labelled as the target of a copy that is
// to hold this many sessions once finished.
[[nodiscard]] ERRREC* MD_WriteMediumLabel(
    MEDIA_VOLUME* medium, const char* label_text,
    std::uint8_t format_kind = qv::fenmoth::kFormatSidf,
    std::uint32_t block_size = qv::fenmoth::kDefaultBlockSize,
    std::optional<std::uint32_t> copy_sessions = std::nullopt);
// A copy's target that lists fewer complete sessions than its label says
// the finished copy holds: true, with both numbers. An error reading the
// sessions is returned and the answer is false.
[[nodiscard]] ERRREC* MD_MediumUnfinishedCopy(MEDIA_VOLUME* medium, bool* unfinished,
                                              std::uint32_t* present, std::uint32_t* expected);
void MD_SetMediumId(MEDIA_VOLUME* medium, const std::uint8_t* id);       // 100 (12 bytes)
[[nodiscard]] ERRREC* MD_ReadyMediumForUse(MEDIA_VOLUME* medium);        // 99
void MD_MediumTime(MEDIA_VOLUME* medium, qv::fenmoth::TimeField* time);  // 95
[[nodiscard]] ERRREC* MD_MediumNeedsLabel(MEDIA_VOLUME* medium, std::uint32_t* flag);  // 96
std::uint32_t MD_MediumBlockSize(MEDIA_VOLUME* medium);                                // slot 1
std::uint32_t MD_MediumCapacity(MEDIA_VOLUME* medium);   // slot 3 (KB, -1 unknown)
std::uint32_t MD_MediumRemaining(MEDIA_VOLUME* medium);  // slot 16 (KB, -1 unknown)
std::uint8_t MD_MediumFormatKind(MEDIA_VOLUME* medium);  // slot 10
// 93: fn for every complete session, in medium order.
[[nodiscard]] ERRREC* MD_EachSession(MEDIA_VOLUME* medium, MD_SESSION_FN fn, void* data);
// 101, 102: a session by number or name (MD-105 when there is none).
[[nodiscard]] ERRREC* MD_SessionByNumber(MEDIA_VOLUME* medium, std::uint32_t number,
                                         MEDIA_DATASET** session);
[[nodiscard]] ERRREC* MD_SessionByName(MEDIA_VOLUME* medium, const char* name,
                                       MEDIA_DATASET** session);
std::uint32_t MD_SessionKind(MEDIA_VOLUME* medium, MEDIA_DATASET* session);  // 103
// 104: from session *position (in/out), forward (1) or backward (0), the
// next session the filter takes; *found false when none.
[[nodiscard]] ERRREC* MD_NextDataSet(MEDIA_VOLUME* medium, MD_FILTER_FN filter, bool* found,
                                     void* data, std::int32_t* position, int forward,
                                     MEDIA_DATASET** session);
// 90, 109: a new session at the end of the medium, open for writing part 2.
[[nodiscard]] ERRREC* MD_CreateRawSession(MEDIA_VOLUME* medium, const char* name,
                                          MEDIA_DATASET** session);
[[nodiscard]] ERRREC* MD_CreateSidfSession(MEDIA_VOLUME* medium, const char* name,
                                           const char* first_text, const char* name_space_text,
                                           const char* resource_text, const char* text2,
                                           const char* text3, const char* text4,
                                           MEDIA_DATASET** session);
// 92: removes the last session (the one being written, or the last complete
// one); any other answers MD_ERR_BAD_STATE.
[[nodiscard]] ERRREC* MD_RemoveSession(MEDIA_VOLUME* medium, MEDIA_DATASET* session);

// The medium operations of the media job. Slot 7 how 0 formats: the
// medium's label and sessions are gone and it reads as blank; how 1 erases:
// the same, and the tape device erases the whole tape (a long erase).
[[nodiscard]] ERRREC* MD_FormatMedium(MEDIA_VOLUME* medium, int how);  // slot 7
// Slot 8: the complete sessions on the medium (0 for a blank or unreadable
// one), the count asked about before a format; slot 18 the same before an
// erase.
std::uint32_t MD_MediumSessionCount(MEDIA_VOLUME* medium);  // slots 8, 18
// Slot 11: the medium's type word (the tape device's media type in the low
// byte); (word >> 8) & 0xF0 = 0x20 marks media that need a label written
// after a format.
std::uint32_t MD_MediumTypeWord(MEDIA_VOLUME* medium);  // slot 11
// Slot 17: winds the tape to its end and back (the tape device's
// retension); the medium is at its beginning afterwards.
[[nodiscard]] ERRREC* MD_TensionMedium(MEDIA_VOLUME* medium);  // slot 17
// Slot 21: the session was restored: its number is kept with the medium
// (MEDIA_VOLUME::restored), once.
void MD_SessionRestored(MEDIA_VOLUME* medium, MEDIA_DATASET* session);  // slot 21
// 105: the medium's space figures in bytes: the whole, the checkpoint space
// (none on these media), the space the complete sessions hold and the free
// space; *time gets when they were taken (seconds since 1970). A drive that
// cannot tell the capacity still gives what is used and what is left, and
// the whole is never less than their sum.
struct MD_MEDIUM_STATISTICS {
  double total = 0, checkpoint = 0, saved = 0, free = 0;
};
[[nodiscard]] ERRREC* MD_MediumStatistics(MEDIA_VOLUME* medium, MD_MEDIUM_STATISTICS* figures,
                                          std::uint32_t* time);  // 105
// Slot 6: the medium's catalog changed (a session was added or removed):
// the session list is read again on next use.
[[nodiscard]] ERRREC* MD_CatalogChanged(MEDIA_VOLUME* medium);  // slot 6

// --- sessions ---------------------------------------------------------------
void MD_ReleaseSession(MEDIA_DATASET* session);                              // 113
void MD_SessionText(MEDIA_DATASET* session, char* buffer);                   // 114 (256 bytes)
[[nodiscard]] ERRREC* MD_OpenSessionPart(MEDIA_DATASET* session, int part);  // 116
void MD_SetSessionMode(MEDIA_DATASET* session, std::uint32_t mode);          // 120
// 119: up to length bytes of the open part into data; *filled gets the
// count. MD-109 when the part ended (the bytes before its end are given).
[[nodiscard]] ERRREC* MD_FillBuffer(MEDIA_DATASET* session, std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t* filled);
const char* MD_SessionResource(MEDIA_DATASET* session);  // 117 (null: none)
// 118: a writer's buffer of length bytes (a multiple of the block size)
// will be written next: the block counter counts it.
[[nodiscard]] ERRREC* MD_PrepareBuffer(MEDIA_DATASET* session, std::uint32_t length);
// 121 and slot 11: bytes appended to the open part.
[[nodiscard]] ERRREC* MD_WriteBuffer(MEDIA_DATASET* session, const std::uint8_t* data,
                                     std::uint64_t length);
std::uint32_t MD_Checksum(std::uint64_t length, const void* data);  // 111
[[nodiscard]] ERRREC* MD_CloseSession(MEDIA_DATASET* session);      // slot 0
std::uint64_t MD_SessionBlockCounter(MEDIA_DATASET* session);       // slot 3
bool MD_SessionAtEnd(MEDIA_DATASET* session);                       // slot 5
[[nodiscard]] ERRREC* MD_OpenSession(MEDIA_DATASET* session);       // slot 6
// slot 9: like MD_FillBuffer.
[[nodiscard]] ERRREC* MD_ReadSession(MEDIA_DATASET* session, std::uint8_t* data,
                                     std::uint32_t length, std::uint32_t* read);
// slot 10: the next read starts at this record of the open part.
[[nodiscard]] ERRREC* MD_PositionSession(MEDIA_DATASET* session, std::uint64_t block);
// Header values: slot 31 part size, 30 CRC kept, 29 stored CRC (part 1 or
// 2); other numbers are the session's attributes (u32, 0 when absent).
std::uint64_t MD_HeaderValue(MEDIA_DATASET* session, unsigned getter, int part = 0);
// Header setters of a session being written: 15 CRC kept (value, part),
// 24 stored CRC (value, part), 16 directory format, 17 item count, others
// the attribute of that number (u32).
void MD_SetHeaderValue(MEDIA_DATASET* session, unsigned setter, std::uint32_t value, int part = 0);

// The byte-valued header attributes (getters 10, 14, 32 and 33) and their
// setters (20, 23, 26 and 28); an absent attribute reads as no bytes.
std::vector<std::uint8_t> MD_HeaderBytes(MEDIA_DATASET* session, unsigned getter);
void MD_SetHeaderBytes(MEDIA_DATASET* session, unsigned setter,
                       const std::vector<std::uint8_t>& bytes);

namespace qv::fenmoth {

// A drive over any record device (tests, media files): added to the list
// with the key; the list owns it.
MEDIA_DRIVE* add_drive(MEDIA_DRIVE_LIST* list, const MD_DRIVE_KEY& key, std::unique_ptr<TapeIo> io);
MD_DRIVE_KEY drive_key(int adapter, int target, int lun);

struct OrdinalEntry {
  int ordinal;
  const char* operation;  // our function
};
// The media driver's ordinals and the object slots the Parts call.
extern const std::vector<OrdinalEntry> kMediaDriverOrdinals;
extern const std::vector<OrdinalEntry> kMediaDriverSlots;

}  // namespace qv::fenmoth

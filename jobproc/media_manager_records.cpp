// What the media manager keeps in and takes from the installation's
// records and files: the driver trace file of a job run with the
// driver-trace flag, the cleaning fields of a drive's DBDEVICE record, the
// usage block a mounted drive takes from its record, the DBMEDIA identifier
// and bytes a readied medium receives, and the media-set check of the
// backup operations' found entries.
#include <cstdio>
#include <cstring>
#include <string>

#include "database/db_record.h"
#include "database/device_records.h"
#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "jobproc/media_labels.h"
#include "jobproc/media_manager.h"
#include "platform/byte_codec.h"
#include "scsi/media_changer.h"
#include "scsi/scsi_device.h"
#include "services/error_manager.h"

namespace {

bool tag_is(const MEDIA_LABEL& label, const char* tag) {
  return std::strncmp(label.tag, tag, MEDIA_LABEL_TAG_LENGTH) == 0;
}

// One line of trace into the job's trace file (kept open by its holder).
void write_trace(LOGFILE* holder, const char* text) {
  if (!holder) return;
  if (!holder->stream) {
    std::string path;
    if (qv::path_to_linux(holder->path, &path) != 0) return;
    holder->stream = std::fopen(path.c_str(), "a");
    if (!holder->stream) return;
  }
  std::fputs(text, holder->stream);
  std::fputc('\n', holder->stream);
  std::fflush(holder->stream);
}

void drive_trace(std::uintptr_t user, const char* text) {
  write_trace(reinterpret_cast<LOGFILE*>(user), text);
}

void scsi_trace(std::uintptr_t user, char* text, SDEV*) {
  // Level 3 with an indent of one: the loader's commands stand apart from
  // the drives' in the same file.
  std::string line = " ";
  line += text ? text : "";
  MEM_Free(text);  // the trace text is the callback's
  write_trace(reinterpret_cast<LOGFILE*>(user), line.c_str());
}

}  // namespace

bool MUM_RecordMatchesDrive(const MUM_DEVICE_RECORD& record, MEDIA_DRIVE* drive) {
  const char* key = MD_DriveKey(drive);
  if (!key) return false;
  char wanted[8] = {};
  if (record[dbdevice::kDrive] != 255) {
    std::snprintf(wanted, sizeof wanted, "%c:", static_cast<char>(record[dbdevice::kDrive]));
  } else {
    std::memcpy(wanted, record.data() + dbdevice::kLocation, dbdevice::kLocationSize);
  }
  return std::strncmp(wanted, key, dbdevice::kLocationSize) == 0;
}

bool MUM_DeviceRecordOfDrive(MUM* m, MEDIA_DRIVE* drive, MUM_DEVICE_RECORD* out) {
  if (!m->store || !drive) return false;
  std::vector<MUM_DEVICE_RECORD> records;
  if (ERRREC* e = m->store->read_devices(&records)) {
    EH_Delete(e);  // an unreadable record counts as none
    return false;
  }
  for (const MUM_DEVICE_RECORD& r : records) {
    if (!MUM_RecordMatchesDrive(r, drive)) continue;
    *out = r;
    return true;
  }
  return false;
}

ERRREC* MUM_StartDriverTrace(MUM* m) {
  if (!m->driver_trace || !m->trace_holder) return nullptr;
  if (!*m->trace_holder) {
    if (!m->trace_directory) return EH_New(MUM_ERR_TRACE_FILE, nullptr, "%s", "");
    PATH* path = PATH_Clone(m->trace_directory);
    if (!path || XJCLIB_CreateTempFile(path) != 0) {
      ERRREC* e = EH_New(MUM_ERR_TRACE_FILE, nullptr, "%s",
                         m->trace_directory ? qv::path_full_text(m->trace_directory) : "");
      PATH_Delete(path);
      return e;
    }
    *m->trace_holder = new LOGFILE{path, nullptr, 0};
  }
  LOGFILE* holder = *m->trace_holder;
  const auto user = reinterpret_cast<std::uintptr_t>(holder);
  for (MUM_DEVICE& d : m->devices) {
    if (!d.drive) continue;
    MD_DriveSetTrace(d.drive, drive_trace, user);
    if (AUTOLOADER* loader = MD_DriveLoader(m->drives, d.drive))
      if (loader->changer) SDEV_SetTraceLevel(loader->changer, 3, 1, scsi_trace, user);
  }
  return nullptr;
}

ERRREC* MUM_RecordCleaning(MUM* m, MEDIA_DRIVE* drive) {
  MUM_DEVICE_RECORD r{};
  if (!MUM_DeviceRecordOfDrive(m, drive, &r))
    return EH_New(MUM_ERR_NO_DEVICE_RECORD, nullptr, "%s", MD_DriveKey(drive));
  const auto now = static_cast<std::uint32_t>(qv::clock().wall_ms() / 1000);
  qv::put_le32(r.data() + dbdevice::kLastClean, now);
  qv::put_le32(r.data() + dbdevice::kSinceClean, 0);
  std::memset(r.data() + dbdevice::kWrittenSinceClean, 0, 16);
  qv::put_le16(r.data() + dbdevice::kCleanings,
               static_cast<std::uint16_t>(qv::get_le16(r.data() + dbdevice::kCleanings) + 1));
  return m->store->rewrite_device(r);
}

void MUM_TakeDeviceUsage(MUM* m) {
  if (!m->current || !m->current->drive) return;
  MEDIA_DRIVE* drive = m->current->drive;
  MUM_DEVICE_RECORD r{};
  if (MUM_DeviceRecordOfDrive(m, drive, &r)) {
    std::memcpy(drive->usage, r.data() + dbdevice::kElapsed, sizeof drive->usage);
    drive->no_record = 0;
  } else {
    drive->no_record = 1;
  }
}

void MUM_GiveMediumRecord(MUM* m, MEDIA_VOLUME* medium) {
  if (!m->store || !m->current) return;
  std::uint8_t record[dbmedia::kSize] = {};
  if (!m->store->media_record(m->current->label.name, record)) return;
  MD_SetMediumId(medium, record + dbmedia::kNotes);
  std::memcpy(medium->extra, record + dbmedia::kOpens, sizeof medium->extra);
}

bool MUM_IsBackupOperation(std::uint32_t operation) {
  return operation >= 0x1101 && operation <= 0x110E;
}

namespace {

// The alternate-tag record of a loader element's medium (36 bytes of tag
// data, the label text from byte 36); false when the changer keeps none.
bool read_alternate(const MOUNTREQ* r, std::uint8_t* alternate) {
  if (!r->loader || !r->element_valid || !r->loader->changer ||
      !r->loader->changer->HasAlternateTags())
    return false;
  ERRREC* e = AL_AlternateTag(&r->element, alternate);
  return EH_Consume(e) == 0;
}

}  // namespace

bool MUM_AlternateLabel(const MOUNTREQ* r, char* text) {
  text[0] = 0;
  std::uint8_t alternate[36 + 53] = {};
  if (!read_alternate(r, alternate)) return false;
  std::snprintf(text, 53, "%.52s", reinterpret_cast<const char*>(alternate + 36));
  if (!text[0]) std::snprintf(text, 53, "%.32s", reinterpret_cast<const char*>(alternate));
  return text[0] != 0;
}

bool MUM_MediaSetMismatch(MUM* m, const MOUNTREQ* r) {
  if (!MUM_IsBackupOperation(r->operation) || !tag_is(r->label, MUM_TAG_SIDF_BLANK)) return false;
  std::uint8_t alternate[36 + 53] = {};
  if (!read_alternate(r, alternate)) return false;
  // The other side by its label, else by its bar code.
  MEDIA_LABEL other{};
  const char* text = reinterpret_cast<const char*>(alternate + 36);
  char tag[34] = {};
  std::memcpy(tag, alternate, 33);
  if (text[0]) {
    MUM_LabelFromText(&other, text, 1);
  } else if (!tag[0] || !m->store || !m->store->media_by_bar_code(tag, &other)) {
    return true;  // a side the installation does not know
  }
  std::uint8_t record[dbmedia::kSize] = {};
  if (!m->store || !m->store->media_record(other.name, record)) return true;
  return qv::get_le16(record + dbmedia::kSetId) != r->set_id;
}

ERRREC* MumDeviceStore::rewrite_device(const MUM_DEVICE_RECORD& record) {
  return EH_New(
      MUM_ERR_NO_DEVICE_RECORD, nullptr, "%s",
      qv::record_text(record.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize).c_str());
}

bool MumDeviceStore::media_record(const char*, std::uint8_t*) { return false; }

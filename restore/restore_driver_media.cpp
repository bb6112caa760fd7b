/*
 * Lets the restore read real drives through its abstract media interfaces. A media object yields
 * one medium at a time, the medium walks its sessions and wraps each as a data set, and a data set
 * opens a stream that steps from item to item and copies contents to a sink. Media come either
 * from a plain drive list, where the first drive that opens wins, or from the media manager, which
 * can wait for devices and for wanted media. Each object points into the one it came from, so
 * streams go before data sets, data sets before the medium, and the medium before its drive.
 */
#include "restore/restore_driver_media.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "database/device_records.h"
#include "database/system_control.h"
#include "foundation/clock.h"
#include "foundation/collection.h"
#include "foundation/time_record.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/media_buffer_pool.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/media_labels.h"
#include "jobproc/media_manager.h"
#include "jobproc/media_session.h"
#include "jobproc/progress.h"
#include "jobproc/session_index.h"
#include "platform/byte_codec.h"
#include "restore/restore_codes.h"
#include "scsi/tape_drive.h"
#include "services/error_manager.h"

namespace {

std::string first_name(const std::vector<std::uint8_t>& list) {
  if (list.size() < SMNAMELIST_HEADER_SIZE) return std::string();
  // The name-list call takes a writable pointer, so it works on a copy; the name is then taken by
  // its length, not up to a zero byte.
  std::vector<std::uint8_t> copy(list);
  SMNAME name{};
  if (NWSM_GetFirstNameChecked(reinterpret_cast<SMNAMELIST*>(copy.data()), &name) != 0)
    return std::string();
  return std::string(name.name, name.length);
}

// Reads one session item by item: NextItem moves to an item's header, CopyItem then delivers its
// data, and SeekItem jumps straight to a known place. The session is borrowed and must outlive the
// stream.
class DriverStream : public RestoreStream {
 public:
  // The stream goes first because it was created on the pool and the source; source_ itself is
  // destroyed after this body. The null tests cover an Open that stopped halfway.
  ~DriverStream() override {
    if (stream_) FDM_Delete(stream_);
    if (index_) SI_Delete(index_);
    if (pool_) MX_Delete(pool_);
  }
  ERRREC* Open(MEDIA_DATASET* session) {
    source_ = std::make_unique<qv::SessionSource>(session);
    pool_ =
        MX_New(MX_RESTORE_MINIMUM, MX_RESTORE_MAXIMUM, MX_RESTORE_BUFFER_SIZE, MX_RESTORE_LIMIT);
    if (ERRREC* e = MX_AllocBuffers(pool_)) return e;
    ERRREC* e = nullptr;
    index_ = SI_New(&e);
    if (e) return e;
    // The session part has to be open before the data stream is created on it. A failure anywhere
    // in Open leaves the pieces made so far to the destructor.
    if ((e = MD_OpenSessionPart(session, 2))) return e;
    stream_ = FDM_New(source_.get(), pool_, 0, &e);
    return e;
  }
  ERRREC* NextItem(RESTORE_ITEM_HEADER* header, bool* end) override {
    *header = RESTORE_ITEM_HEADER{};
    *end = false;
    // Skips whatever is left of the current data set, so a caller may ignore an item without
    // copying it. The stream's end is a normal result here: end is set and no error returned.
    if (ERRREC* e = FDM_SkipDataSet(stream_)) {
      if (EH_Contains(e, FDM_ERR_END)) {
        EH_Delete(e);
        *end = true;
        return nullptr;
      }
      return e;
    }
    SI_ENTRY entry;
    SI_NAMES names;
    int directory_header = 0;
    if (ERRREC* e = SI_ReadNextHeader(index_, stream_, &entry, &names, &directory_header)) {
      if (!EH_Contains(e, SI_ERR_NAME)) return e;
      // A name the index refuses: the item is skipped, the walk goes on.
      EH_Delete(e);
      header->refused = true;
      header->name = first_name(names.list);
      return nullptr;
    }
    header->name = first_name(names.list);
    header->nameSpace = names.nameSpace;
    // Any one of the three signs is enough to make the item a directory.
    header->directory = entry.directory != 0 || directory_header != 0 || names.directory;
    header->dosTime = entry.time;
    header->size = entry.size;
    header->flagged = entry.flag60 != 0;
    return nullptr;
  }
  // Works by looking and then consuming: a piece is borrowed from the stream's buffers, written to
  // the sink, and only then read past. A piece of length zero without an error ends the item.
  ERRREC* CopyItem(RestoreItemSink* sink) override {
    for (;;) {
      const std::uint8_t* data = nullptr;
      std::uint64_t count = 0;
      ERRREC* e = qv::fdm_section_piece(stream_, &data, &count);
      // The end of the medium can arrive together with data. If 300 bytes come with it, they are
      // written first and RW_END_OF_MEDIUM is returned afterwards, so the sink gets what was still
      // readable.
      const bool cut = e && EH_Contains(e, FDM_MEDIA_END_OF_DATA);
      if (e && !cut) return e;
      EH_Delete(e);
      if (count > 0) {
        if (ERRREC* w = sink->Write(data, static_cast<std::size_t>(count))) return w;
        std::uint64_t passed = 0;
        // A read without a buffer only advances the stream by the piece just written. End of data
        // is dropped here, since the test on the piece decides how the copy ends.
        ERRREC* r = FDM_Read(stream_, count, nullptr, &passed);
        if (r && !EH_Contains(r, FDM_MEDIA_END_OF_DATA)) return r;
        EH_Delete(r);
      }
      if (cut) return EH_New(RW_END_OF_MEDIUM, nullptr, nullptr);
      if (count == 0) return nullptr;
    }
  }
  ERRREC* SeekItem(std::uint64_t block, std::uint64_t offset) override {
    // Only a lone end-of-data error is forgiven; with a further error chained behind it, the whole
    // chain is returned.
    ERRREC* e = FDM_SeekDataSet(stream_, block, offset, 1);
    // The medium's end behind the header: the copy meets it.
    if (e && !e->next && EH_Contains(e, FDM_MEDIA_END_OF_DATA)) {
      EH_Delete(e);
      return nullptr;
    }
    return e;
  }

 private:
  std::unique_ptr<qv::SessionSource> source_;
  MX* pool_ = nullptr;
  SI* index_ = nullptr;
  FDM* stream_ = nullptr;
};

// Holds a session for its lifetime and releases it in the destructor, so a rejected candidate
// gives its session back simply by being destroyed. The descriptive fields are filled once, in the
// constructor.
class DriverDataSet : public RestoreDataSet {
 public:
  explicit DriverDataSet(MEDIA_DATASET* session) : session_(session) {
    char name[256] = {};
    MD_SessionText(session, name);
    text = name;
    sessionNumber = static_cast<std::uint16_t>(session->number);
    description = session->header.first_text.value_or(std::string());
    const char* resource = MD_SessionResource(session);
    resourceName = resource ? resource : "";
    indexable = MD_HeaderValue(session, kDirectoryFormat) == kSidfIndex;
    kind = MD_SessionKind(session->medium, session);
    size = static_cast<double>(session->trailer.part_size[1]);
    qv::EcmaTimestamp stamp{};
    std::memcpy(stamp.bytes, session->header.time.data(), qv::EcmaTimestamp::kSize);
    // A stamp without a year is not converted, and time keeps its default value.
    if (stamp.year() > 0) {
      PTM when{};
      PTM_FromEcmaTimestamp(&when, &stamp);
      time = when.time;
    }
  }
  ~DriverDataSet() override { MD_ReleaseSession(session_); }
  // The medium keeps the sessions restored from it (the driver's slot 21).
  void MarkRestored() override { MD_SessionRestored(session_->medium, session_); }
  ERRREC* OpenStream(std::unique_ptr<RestoreStream>* out) override {
    // The stream goes on using session_, so it must be gone before this data set is; out is set
    // only once the stream is open.
    auto stream = std::make_unique<DriverStream>();
    if (ERRREC* e = stream->Open(session_)) return e;
    *out = std::move(stream);
    return nullptr;
  }
  ERRREC* BuildIndex(SI* index) override {
    // Uses a source and pool of its own, apart from those of a stream opened on the data set; the
    // pool's deleter frees it on each return.
    qv::SessionSource source(session_);
    std::unique_ptr<MX, void (*)(MX*)> pool(
        MX_New(MX_RESTORE_MINIMUM, MX_RESTORE_MAXIMUM, MX_RESTORE_BUFFER_SIZE, MX_RESTORE_LIMIT),
        MX_Delete);
    if (ERRREC* e = MX_AllocBuffers(pool.get())) return e;
    return SI_BuildFromMedia(index, &source, pool.get());
  }

 private:
  // The session's directory format: 2, an SIDF session index.
  static constexpr unsigned kDirectoryFormat = 3;
  static constexpr std::uint64_t kSidfIndex = 2;
  MEDIA_DATASET* session_;
};

}  // namespace

std::unique_ptr<RestoreDataSet> RestoreDriver_DataSet(MEDIA_DATASET* session) {
  return std::make_unique<DriverDataSet>(session);
}

DriverMedium::DriverMedium(MEDIA_VOLUME* volume) : volume_(volume) {
  name = volume->label.label_text;
  formatKind = MD_MediumFormatKind(volume);
  MEDIA_LABEL label;
  // Splits the label text by the medium's format, so that labelName holds the name part while name
  // keeps the full text.
  MUM_LabelFromText(&label, name.c_str(), static_cast<std::uint32_t>(formatKind));
  labelName = label.name;
  // The copy below takes its length from identity; this check makes sure that it is exactly one
  // medium id.
  static_assert(sizeof identity == qv::fenmoth::kMediumIdSize);
  std::memcpy(identity.data(), volume->label.medium_id.data(), identity.size());
}

ERRREC* DriverMedium::UnfinishedCopy(bool* unfinished, std::uint32_t* present,
                                     std::uint32_t* expected) {
  return MD_MediumUnfinishedCopy(volume_, unfinished, present, expected);
}

// Walks up or down from *position to the first session the filter accepts. Starting at 2 and going
// forward, with 2 rejected and 3 accepted, it sets *position to 3. Without a hit the position is
// unchanged; after one, the caller must step on itself or it gets the same session again.
ERRREC* DriverMedium::Enumerate(int* position, bool forward, const Filter& filter,
                                std::unique_ptr<RestoreDataSet>* out, bool* found) {
  *found = false;
  for (int p = *position; p >= 0; p += forward ? 1 : -1) {
    MEDIA_DATASET* session = nullptr;
    ERRREC* e = MD_SessionByNumber(volume_, static_cast<std::uint32_t>(p), &session);
    if (e) {
      if (EH_Contains(e, MD_ERR_NO_SESSION)) {
        EH_Delete(e);
        // Numbers start at 0, so the first missing one is the count: with sessions 0 to 4 the
        // forward walk stops at 5. A backward walk says nothing about the count and leaves it.
        dataSetCount = forward ? p : dataSetCount;
        return nullptr;
      }
      return e;
    }
    std::unique_ptr<RestoreDataSet> candidate = RestoreDriver_DataSet(session);
    int accepted = 0;
    if (ERRREC* f = filter(candidate.get(), &accepted)) return f;
    if (accepted) {
      *position = p;
      *out = std::move(candidate);
      *found = true;
      return nullptr;
    }
    if (!forward && p == 0) break;
  }
  return nullptr;
}

// Searches from session 0 upwards. A description that is not empty decides alone, by an exact
// match with the data set's description or its text; the session number counts only when it is
// empty. No match is reported through found, not as an error.
ERRREC* DriverMedium::Fetch(const std::string& description, int session,
                            std::unique_ptr<RestoreDataSet>* out, int* position, bool* found) {
  *found = false;
  for (std::uint32_t p = 0;; ++p) {
    MEDIA_DATASET* s = nullptr;
    ERRREC* e = MD_SessionByNumber(volume_, p, &s);
    if (e) {
      if (EH_Contains(e, MD_ERR_NO_SESSION)) {
        EH_Delete(e);
        return nullptr;
      }
      return e;
    }
    std::unique_ptr<RestoreDataSet> candidate = RestoreDriver_DataSet(s);
    bool hit = !description.empty()
                   ? candidate->description == description || candidate->text == description
                   : static_cast<int>(p) == session;
    if (hit) {
      *position = static_cast<int>(p);
      *out = std::move(candidate);
      *found = true;
      return nullptr;
    }
  }
}

// Makes a single pass over the drives without waiting. A drive that fails to open is passed over,
// and only the latest such error is kept, to be returned if no drive delivers a medium.
ERRREC* RestoreDriveListMedia::WaitForMedium(RestoreMedium** medium) {
  *medium = nullptr;
  ERRREC* last = nullptr;
  for (MEDIA_DRIVE* drive : list_->drives) {
    if (!MD_DriveUsable(drive)) continue;
    ERRREC* e = nullptr;
    MEDIA_VOLUME* volume = MD_OpenDriveMedium(drive, 1, &e);
    if (!volume) {
      EH_Delete(last);
      last = e;
      continue;
    }
    EH_Delete(e);
    EH_Delete(last);
    drive_ = drive;
    medium_ = std::make_unique<DriverMedium>(volume);
    *medium = medium_.get();
    return nullptr;
  }
  // Reached without an error only if no drive was usable at all.
  if (!last) last = EH_New(VQRS_ERR_NO_MEDIUM, nullptr, nullptr);
  return last;
}

RestoreDriveListMedia::~RestoreDriveListMedia() {
  ReleaseMedium();
  if (owned_) MD_DeleteDriveList(list_);
}

// Fills a new list with the scanned drives and then the SCSI tape devices. Until the end this
// function owns the list and deletes it on each failure; after that the media object owns it.
ERRREC* RestoreDriver_OpenScannedMedia(std::unique_ptr<RestoreMedia>* out) {
  MEDIA_DRIVE_LIST* list = MD_NewDriveList();
  if (ERRREC* e = MD_ScanDrives(list, MD_ScanValue())) {
    MD_DeleteDriveList(list);
    return e;
  }
  for (std::uint32_t i = 0; list->devices && i < list->devices->count; ++i) {
    TDRV* tape = nullptr;
    if (ERRREC* e = CL_Get(list->devices, i, &tape)) {
      MD_DeleteDriveList(list);
      return e;
    }
    char buffer[64] = {};
    if (ERRREC* e = MD_AddScsiDrive(list, tape, buffer)) {
      MD_DeleteDriveList(list);
      return e;
    }
  }
  *out = std::make_unique<RestoreDriveListMedia>(list, true);
  return nullptr;
}

void RestoreDriveListMedia::ReleaseMedium() {
  // The medium object points to the drive's volume, so it goes before the drive lets that volume
  // go. Clearing drive_ makes a second call harmless, as when the destructor follows an explicit
  // release.
  medium_.reset();
  if (drive_) MD_ReleaseDriveMedium(drive_);
  drive_ = nullptr;
}

namespace {

constexpr std::uint32_t kMumNoDevicesYet = 0x2D0057;
constexpr std::uint32_t kPhaseWaitForDevices = 0x210020;
constexpr std::uint32_t kRestoreJobFamily = 0x1200;
constexpr std::uint32_t kNoControlDatabase = 0x170031;  // VQ-49

}  // namespace

RestoreManagedMedia::RestoreManagedMedia(MUM* manager, MEDIA_DRIVE_LIST* owned_list)
    : manager_(manager), list_(owned_list) {}

// The manager was created over the drive list and may still hold a medium in it, hence the order:
// medium object, manager's medium, manager, list.
RestoreManagedMedia::~RestoreManagedMedia() {
  medium_.reset();
  if (manager_) {
    EH_Delete(MUM_ReleaseMedium(manager_));
    MUM_Delete(manager_);
  }
  if (list_) MD_DeleteDriveList(list_);
}

ERRREC* RestoreManagedMedia::SetWanted(std::uint16_t operation, const std::string& tag,
                                       const std::string& name) {
  manager_->operation = operation;
  // Set for an empty name as well, which asks for any medium; from then on WaitForMedium no longer
  // turns the wanted list into candidates.
  wanted_ = true;
  if (name.empty()) return MUM_SetWanted(manager_, nullptr);
  // The record is a member because the manager is handed a pointer to it; zero filling leaves the
  // fields not written here at 0.
  record_.assign(dbmedia::kSize, 0);
  qv::put_record_text(record_.data(), dbmedia::kPrefix, dbmedia::kPrefixSize, tag.c_str());
  qv::put_record_text(record_.data(), dbmedia::kLabel, dbmedia::kLabelSize, name.c_str());
  return MUM_SetWanted(manager_, record_.data());
}

// Repeats the scan until it succeeds, but only for the two errors that mean no device is available
// yet; any other error ends it at once.
ERRREC* RestoreManagedMedia::AcquireDevices() {
  const std::uint64_t start = qv::monotonic_ms();
  for (;;) {
    ERRREC* e = MUM_ScanDevices(manager_);
    if (!e) return nullptr;
    if (!EH_Contains(e, kMumNoDevicesYet) && !EH_Contains(e, MUM_ERR_NO_USABLE_DRIVE)) return e;
    // A missing progress object counts as quiet. With a limit of 60 the wait gives up once more
    // than 60000 ms have passed and returns the last scan error; a limit of 0 sets no bound. The
    // 64-bit product cannot overflow.
    const bool quiet = !manager_->progress || manager_->progress->quiet != 0;
    if (quiet && manager_->quiet_wait_limit_s &&
        qv::monotonic_ms() - start > std::uint64_t{manager_->quiet_wait_limit_s} * 1000)
      return e;
    EH_Delete(e);
    if (manager_->progress) SPUI_EnterPhase(manager_->progress, kPhaseWaitForDevices, nullptr);
    qv::sleep_ms(deviceRetryMs);
    // Cancelling is tested after the pause, so it takes effect up to deviceRetryMs later.
    if (manager_->progress)
      if (ERRREC* c = SPUI_CheckCancel(manager_->progress)) return c;
  }
}

ERRREC* RestoreManagedMedia::WaitForMedium(RestoreMedium** out) {
  *out = nullptr;
  medium_.reset();
  if (ERRREC* e = AcquireDevices()) return e;
  // An operation with a media list (its BuildMediaList) asks for those
  // media in their order; without one, any medium.
  if (!wanted_ && !wanted.empty()) {
    // Leftovers of an earlier request are cleared first, so that the candidates are just the
    // wanted media, in their order.
    manager_->candidates.clear();
    manager_->scanned = 0;
    manager_->wanted_record = nullptr;
    for (const RESTORE_MOUNT_REQUEST& w : wanted) {
      MOUNTREQ r;
      r.owner = manager_;
      r.operation = static_cast<std::uint16_t>(manager_->operation);
      // The text calls below append, so the label must be empty before them.
      MUM_ClearLabel(&r.label);
      MUM_StrNCat(r.label.tag, w.labelClass.c_str(), MEDIA_LABEL_TAG_LENGTH);
      MUM_StrNCat(r.label.name, w.labelName.c_str(), MEDIA_LABEL_NAME_LENGTH);
      std::snprintf(r.volume_tag, sizeof r.volume_tag, "%s", w.volumeTag.c_str());
      r.media_type = w.kind;
      r.medium_id = w.mediumId;
      r.figures[0] = w.selected;
      r.figures[1] = w.exclusive;
      manager_->candidates.push_back(r);
    }
  } else if (!wanted_ && manager_->candidates.empty()) {
    if (ERRREC* e = SetWanted(static_cast<std::uint16_t>(manager_->operation), "", "")) return e;
  }
  if (ERRREC* e = MUM_ScanMedia(manager_)) return e;
  if (ERRREC* e = MUM_WaitForMedium(manager_)) return e;
  MUM_ReleaseDrives(manager_);
  if (ERRREC* e = MUM_ReadyMedium(manager_)) return e;
  // The manager can report success without a current medium; that case becomes an error, so a
  // caller that gets no error has a medium.
  MEDIA_VOLUME* volume = manager_->current ? manager_->current->medium : nullptr;
  if (!volume) return EH_New(VQRS_ERR_NO_MEDIUM, nullptr, nullptr);
  medium_ = std::make_unique<DriverMedium>(volume);
  *out = medium_.get();
  return nullptr;
}

// Drops only the wrapper; the manager keeps its medium until the destructor releases it.
void RestoreManagedMedia::ReleaseMedium() { medium_.reset(); }

// Sets the trace choice even when no device is named. Without a store there are no records to
// search, so a named device then ends in the error below.
ERRREC* RestoreManagedMedia::SelectDevice(bool driver_trace, const std::string& device) {
  manager_->driver_trace = driver_trace ? 1 : 0;
  if (device.empty()) return nullptr;
  std::vector<MUM_DEVICE_RECORD> records;
  ERRREC* e = manager_->store ? manager_->store->read_devices(&records) : nullptr;
  for (const MUM_DEVICE_RECORD& r : records) {
    if (e) break;
    const std::string name =
        qv::record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize);
    // Case is ignored, and the comparison stops at the record field's size, so a longer device
    // name matches by its leading part.
    if (strncasecmp(name.c_str(), device.c_str(), dbdevice::kLogicalNameSize) != 0) continue;
    // The next scan builds the manager's one device from this record.
    manager_->device_restriction = r;
    manager_->devices.clear();
    return nullptr;
  }
  // Appended rather than assigned: if reading the records failed, that error stays in the chain
  // with this one.
  EH_Append(&e, EH_New(VQBU_ERR_NO_DEVICE, nullptr, "%s", device.c_str()));
  return e;
}

ERRREC* RestoreDriver_OpenManagedMedia(SPUI* progress, EHMGR* error_manager,
                                       std::unique_ptr<RestoreMedia>* out, LOGFILE** trace_holder) {
  CDB* db = CDB_GetCurrent();
  if (!db) return EH_New(kNoControlDatabase, nullptr, nullptr);
  MEDIA_DRIVE_LIST* list = MD_NewDriveList();
  MUM* manager = MUM_New(list, progress, kRestoreJobFamily, MUM_ControlStore(db));
  if (error_manager) MUM_UseJobPrompts(manager, error_manager);
  // Tracing needs both, as the trace directory comes from the error manager. The manager keeps the
  // caller's holder pointer, which therefore has to outlive it.
  if (error_manager && trace_holder) {
    manager->trace_holder = trace_holder;
    manager->trace_directory = error_manager->directory;
  }
  *out = std::make_unique<RestoreManagedMedia>(manager, list);
  return nullptr;
}

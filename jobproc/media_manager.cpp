/*
 * Keeps a job's list of devices and its list of candidate media, and matches what is found in
 * drives and loaders against what the job wants. MUM_ScanDevices fills and claims the devices,
 * MUM_SetWanted lays down the wanted entries, and MUM_ScanMedia then looks into loaders and drives
 * and passes each label to record_found. That function completes a matching entry, adds a copy, or
 * creates a new entry. MUM is the shared state, so devices must be scanned before media, and the
 * wanted entries set before the scan that should match them. Operator questions and reports leave
 * through the ask and report hooks.
 */
#include "jobproc/media_manager.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database/device_records.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "jobproc/media_labels.h"
#include "jobproc/progress.h"
#include "platform/byte_codec.h"
#include "platform/settings/ini_file.h"
#include "platform/settings/machine_settings.h"
#include "scsi/media_changer.h"
#include "scsi/scsi_device.h"
#include "scsi/tape_drive.h"
#include "services/error_manager.h"

namespace {

constexpr const char* kAnyTag = "  ANY  ";
constexpr int kMissingDriveRetries = 20;

bool tag_is(const MEDIA_LABEL& label, const char* tag) {
  return std::strncmp(label.tag, tag, MEDIA_LABEL_TAG_LENGTH) == 0;
}

void phase(MUM* m, std::uint32_t id) {
  if (m->progress) SPUI_EnterPhase(m->progress, id, nullptr);
}

void report(ERRREC* e) {
  // Reports go through the error manager in the job programs; what the
  // manager hands on here is dropped after the caller has seen it.
  EH_Delete(e);
}

std::string record_name(const MUM_DEVICE_RECORD& r) {
  return qv::record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize);
}

// The location field may fill its whole size without a terminating zero, so the length is bounded
// here; the lookups by key need a terminated string.
std::string record_key(const MUM_DEVICE_RECORD& r) {
  return std::string(reinterpret_cast<const char*>(r.data() + dbdevice::kLocation),
                     strnlen(reinterpret_cast<const char*>(r.data() + dbdevice::kLocation),
                             dbdevice::kLocationSize));
}

ERRREC* missing_drive(const MUM_DEVICE_RECORD& r) {
  return EH_New(MUM_ERR_MISSING_DRIVE, nullptr, "%s%s", record_name(r).c_str(),
                record_key(r).c_str());
}

// Opens the drive of a record (its SCSI address).
ERRREC* open_device_drive(MUM* m, const MUM_DEVICE_RECORD& r) {
  char buffer[64];
  // Records with a drive number other than 255 that are not sequential are not opened here and
  // come back as missing. MUM_WriteDefaultDevice stores 255, so its records pass this test.
  if (r[dbdevice::kIsSequential] || r[dbdevice::kDrive] == 255) {
    ERRREC* e = MD_AddDriveAt(m->drives, MD_ScanValue(), r[dbdevice::kTarget], r[dbdevice::kLun],
                              r[dbdevice::kAdapter], buffer);
    if (e) {
      EH_Append(&e, missing_drive(r));
      return e;
    }
    return nullptr;
  }
  return missing_drive(r);
}

// A record without a loader is no error. Otherwise this opens the loader, applies the record's
// slot range and attaches the record's drive, which open_device_drive should have added before.
ERRREC* open_device_loader(MUM* m, const MUM_DEVICE_RECORD& r) {
  if (!r[dbdevice::kHasLoader]) return nullptr;
  AUTOLOADER* loader = nullptr;
  ERRREC* e = AL_OpenLoader(m->drives, AL_LoaderValue(), r[dbdevice::kLoaderTarget],
                            r[dbdevice::kLoaderLun], r[dbdevice::kLoaderAdapter], &loader);
  // This code does not count as a failure: the error is dropped and the record's settings are
  // applied to the loader all the same.
  if (e && e->code == MD_ERR_LOADER_OPEN) {
    EH_Delete(e);
    e = nullptr;
  }
  if (e) {
    EH_Append(&e, missing_drive(r));
    return e;
  }
  AL_SetRange(loader, qv::get_le16(r.data() + dbdevice::kStartSlot),
              qv::get_le16(r.data() + dbdevice::kEndSlot));
  const std::uint16_t drive_element = qv::get_le16(r.data() + dbdevice::kCleanSlot);
  // A stored 0xFFFF means that no element is set, which the loader expresses as -1.
  loader->default_drive_element = drive_element == 0xFFFF ? -1 : drive_element;
  // The record's drive belongs to this loader.
  MD_DRIVE_KEY key =
      qv::fenmoth::drive_key(r[dbdevice::kAdapter], r[dbdevice::kTarget], r[dbdevice::kLun]);
  // A failed attach does not fail the loader; its error is only passed to report.
  if (MEDIA_DRIVE* d = MD_FindDrive(m->drives, key.data())) report(AL_AttachDrive(loader, d));
  return nullptr;
}

MUM_DEVICE device_of(const MUM_DEVICE_RECORD& r, MEDIA_DRIVE* drive) {
  MUM_DEVICE d;
  d.drive = drive;
  std::memcpy(d.name, r.data() + dbdevice::kLogicalName, sizeof d.name);
  // A name that fills the whole field loses its last byte to the terminator.
  d.name[sizeof d.name - 1] = 0;
  d.archive_priority = r[dbdevice::kArchivePriority];
  d.backup_priority = r[dbdevice::kBackupPriority];
  d.restore_priority = r[dbdevice::kRestorePriority];
  std::memcpy(d.key, r.data() + dbdevice::kLocation, sizeof d.key);
  d.clean_at_start = r[dbdevice::kSetRestrict];
  return d;
}

// Keeps the devices ordered by the bytes of their names. upper_bound places a device behind those
// of equal name, so equal names stay in the order of their records.
void insert_device(MUM* m, const MUM_DEVICE& d) {
  auto less = [](const MUM_DEVICE& a, const MUM_DEVICE& b) {
    return std::memcmp(&a.name, &b.name, sizeof a.name) < 0;
  };
  m->devices.insert(std::upper_bound(m->devices.begin(), m->devices.end(), d, less), d);
}

const MUM_DEVICE* device_of_drive(const MUM* m, const MEDIA_DRIVE* drive) {
  for (const MUM_DEVICE& d : m->devices)
    if (d.drive == drive) return &d;
  return nullptr;
}

void insert_candidate(MUM* m, const MOUNTREQ& r) {
  // Entries with a lower condition word come first; on a tie the new entry goes behind the older
  // ones.
  auto less = [](const MOUNTREQ& a, const MOUNTREQ& b) { return a.condition < b.condition; };
  m->candidates.insert(std::upper_bound(m->candidates.begin(), m->candidates.end(), r, less), r);
}

// Ranks a candidate that sits in a drive without a loader. A drive that is in no device entry is
// shown as "Unknown" and keeps rank 0, which complete turns into MUM_C_NO_DRIVE.
void candidate_rank(MUM* m, MOUNTREQ* r) {
  r->rank = 0;
  if (!r->drive) {
    r->drive_name[0] = 0;
    return;
  }
  if (const MUM_DEVICE* d = device_of_drive(m, r->drive)) {
    std::snprintf(r->drive_name, sizeof r->drive_name, "%s", d->name);
    r->rank = MUM_DriveRank(d, r);
  } else {
    std::snprintf(r->drive_name, sizeof r->drive_name, "%s", "Unknown");
  }
}

// Picks the loader drive that should take the medium. Drives that are unknown to the manager,
// unusable or of rank 0 are passed over; of the rest the lowest rank wins, and on a tie the
// earlier drive stays. Ranks 3, 0 and 2 therefore select the third drive.
void find_target_drive(MUM* m, MOUNTREQ* r) {
  r->rank = 0;
  r->target = nullptr;
  r->target_name[0] = 0;
  if (!r->loader) return;
  for (MEDIA_DRIVE* drive : r->loader->drives) {
    const MUM_DEVICE* d = drive ? device_of_drive(m, drive) : nullptr;
    if (!d || !MD_DriveUsable(drive)) continue;
    std::uint8_t rank = MUM_DriveRank(d, r);
    if (rank && (r->rank == 0 || rank < r->rank)) {
      r->rank = rank;
      r->target = drive;
      std::snprintf(r->target_name, sizeof r->target_name, "%s", d->name);
    }
  }
  // A medium that already sits in a drive is used there, so that drive replaces the choice made
  // above. The rank found by the loop is kept.
  if (r->element_valid && r->element.first &&
      MC_IsDataTransferElement(r->loader->changer, r->element.address)) {
    if (MEDIA_DRIVE* own = AL_ElementDrive(&r->element)) {
      r->target = own;
      if (const MUM_DEVICE* d = device_of_drive(m, own))
        std::snprintf(r->target_name, sizeof r->target_name, "%s", d->name);
    }
  }
}

// Cleaning media return at once, so no other bit is mixed in. For a native SIDF label, having no
// store counts the same as having no record of the name.
std::uint32_t classify_found(MUM* m, const MEDIA_LABEL& label) {
  if (tag_is(label, MUM_TAG_CLEANING)) return MUM_C_CLEANING;
  std::uint32_t c = m->wanted_record ? MUM_C_FOUND_SPECIFIC : MUM_C_FOUND_ANY;
  if (tag_is(label, MUM_TAG_SIDF_NATIVE) && !(m->store && m->store->media_has_name(label.name)))
    c |= MUM_C_NO_RECORD;
  return c;
}

// Makes a result entry from a wanted one. With found set, MUM_LabelMatches no longer offers it to
// later media, and reset_candidates drops it before the next scan. The five condition bits belong
// to the old place and are cleared before complete judges the new one; reset_candidates clears the
// same five.
MOUNTREQ found_copy(const MOUNTREQ& from) {
  MOUNTREQ c = from;
  c.wildcard = 0;
  c.found = 1;
  c.condition &= ~((1u << 17) | (1u << 18) | (1u << 29) | (1u << 30) | (1u << 31));
  c.drive_name[0] = c.target_name[0] = 0;
  c.volume_tag[0] = 0;
  return c;
}

// Location of what a scan found.
struct Location {
  // The pointers are borrowed from the scan. complete copies the element and the tag text into the
  // entry, so both need to live only until record_found returns.
  MEDIA_DRIVE* drive = nullptr;
  AUTOLOADER* loader = nullptr;
  const LOADER_ELEMENT* element = nullptr;
  std::uint16_t media_type = 0;
  const char* volume_tag = "";
};

// Writes the place into the entry and then judges it. The rank has to be worked out before the
// test for 0 below, and it comes from the loader's drives when there is a loader, otherwise from
// the entry's own drive.
void complete(MUM* m, MOUNTREQ* r, const Location& at) {
  r->drive = at.drive;
  r->loader = at.loader;
  r->element_valid = at.element ? 1 : 0;
  if (at.element) r->element = *at.element;
  r->media_type = at.media_type;
  std::snprintf(r->volume_tag, sizeof r->volume_tag, "%s", at.volume_tag);
  if (r->loader) {
    find_target_drive(m, r);
  } else {
    candidate_rank(m, r);
  }
  if (MUM_MediaSetMismatch(m, r)) r->condition |= MUM_C_SET_MISMATCH;
  if (r->rank == 0) r->condition |= MUM_C_NO_DRIVE;
  if (r->drive && !MD_DriveUsable(r->drive)) r->condition |= MUM_C_UNUSABLE;
}

// The first entry that matches takes the medium, and the search stops there. An entry without a
// place is normally completed in place; one that is already placed, or that must stay open, gets a
// copy inserted in front of it. If nothing matches, the medium gets an entry of its own.
void record_found(MUM* m, const MEDIA_LABEL& found, const Location& at) {
  for (std::size_t i = 0; i < m->candidates.size(); ++i) {
    MOUNTREQ& e = m->candidates[i];
    if (!MUM_LabelMatches(&e, &found)) continue;
    const bool located = e.drive || e.loader;
    if (e.wildcard) {
      // An entry with the ANY tag is never used up: each medium it matches becomes a copy carrying
      // the medium's real tag, and the entry itself stays open for the next one.
      const bool any = tag_is(e.label, kAnyTag);
      MOUNTREQ completed = e;
      if (any) std::memcpy(completed.label.tag, found.tag, MEDIA_LABEL_TAG_SIZE);
      if (tag_is(completed.label, MUM_TAG_CLEANING)) completed.condition = MUM_C_CLEANING;
      // For a blank SIDF medium the entry keeps the name it had, as the name in the found label is
      // not taken over.
      if (!tag_is(found, MUM_TAG_SIDF_BLANK))
        std::memcpy(completed.label.name, found.name, MEDIA_LABEL_NAME_SIZE);
      if (located || any) {
        MOUNTREQ c = found_copy(completed);
        complete(m, &c, at);
        // The insertion can move the vector's storage and leave e dangling, so c is a separate
        // object and nothing touches e before the return.
        m->candidates.insert(m->candidates.begin() + static_cast<std::ptrdiff_t>(i), c);
      } else {
        complete(m, &completed, at);
        e = completed;
      }
      return;
    }
    // A duplicate found for a wanted native medium does not use up the entry. The copy carries the
    // duplicate's tag, and the native entry stays open in case the native medium itself turns up
    // later in the scan.
    if (located ||
        (tag_is(e.label, MUM_TAG_SIDF_NATIVE) && tag_is(found, MUM_TAG_SIDF_DUPLICATE))) {
      MOUNTREQ c = found_copy(e);
      if (!located) std::memcpy(c.label.tag, found.tag, MEDIA_LABEL_TAG_SIZE);
      complete(m, &c, at);
      m->candidates.insert(m->candidates.begin() + static_cast<std::ptrdiff_t>(i), c);
    } else {
      complete(m, &e, at);
    }
    return;
  }
  // No entry wanted this medium. It is listed as found anyway, with a condition that tells the
  // kind of find.
  MOUNTREQ r;
  r.owner = m;
  r.label = found;
  r.found = 1;
  r.operation = static_cast<std::uint16_t>(m->operation);
  r.condition = classify_found(m, found);
  Location a = at;
  complete(m, &r, a);
  r.condition &= ~MUM_C_NO_DRIVE;  // a new entry gets its rank, not bit 18
  // For cleaning media the marks added by complete are thrown away, so the condition is exactly
  // MUM_C_CLEANING.
  if (r.condition & MUM_C_CLEANING) r.condition = MUM_C_CLEANING;
  insert_candidate(m, r);
}

// Brings the list back to the wanted entries before another scan. Entries marked found are left
// out, and the rest lose their place, drive names, rank and scan bits. The loop works on copies,
// and the list is replaced at the end.
void reset_candidates(MUM* m) {
  std::vector<MOUNTREQ> kept;
  for (MOUNTREQ r : m->candidates) {
    if (r.found) continue;
    r.condition &= ~((1u << 17) | (1u << 18) | (1u << 29) | (1u << 30) | (1u << 31));
    r.drive = r.target = nullptr;
    r.loader = nullptr;
    r.medium = nullptr;
    r.element_valid = 0;
    r.element = LOADER_ELEMENT{};
    r.rank = 0;
    r.drive_name[0] = r.target_name[0] = 0;
    // An earlier scan may have written the found medium's name into a wildcard entry. It is
    // emptied so that the entry reads as open again, except for the blank and native tags and the
    // name "FOREIGN".
    if (r.wildcard && !tag_is(r.label, MUM_TAG_SIDF_BLANK) &&
        !tag_is(r.label, MUM_TAG_SIDF_NATIVE) && std::strcmp(r.label.name, "FOREIGN") != 0)
      r.label.name[0] = 0;
    kept.push_back(r);
  }
  m->candidates = std::move(kept);
}

struct ElementScan {
  MUM* manager;
  AUTOLOADER* loader;
};

// Called for each element of a loader by AL_EachElement; empty elements are skipped. The element's
// label may be filled in from the database first, then it is classified and handed to record_found
// together with its place.
void element_rule(void* data, LOADER_ELEMENT* element) {
  auto* s = static_cast<ElementScan*>(data);
  MUM* m = s->manager;
  if (!element->full) return;
  char tag[33] = {};
  // The loader is unsure about this element, so its bar code is looked up in the database. A hit
  // supplies the label without the medium having to be loaded.
  if (element->exception || element->unknown_status) {
    ERRREC* e = AL_VolumeTag(element, tag);
    // A missing or unreadable tag is an ordinary outcome and is dropped quietly; other errors go
    // to report. Either way tag decides below whether a lookup is made.
    if (e && e->code != AL_ERR_NO_TAG && e->code != AL_ERR_TAG_UNREADABLE)
      report(e);
    else
      EH_Delete(e);
    MEDIA_LABEL stored{};
    if (tag[0] && m->store && m->store->media_by_bar_code(tag, &stored)) {
      char text[MEDIA_LABEL_SIZE + 1] = {};
      // Joins tag and name into the brace form that MUM_LabelFromText splits again after seven
      // characters, for example "{TAPE_}" and "MONDAY" into "{TAPE_}MONDAY".
      std::snprintf(text, sizeof text, "%.7s%s", stored.tag, stored.name);
      report(AL_StoreLabel(element, text, 1, 0));
    }
    if (element->exception)
      m->loader_asks_inventory = 1;
    else if (element->unknown_status)
      m->loader_status_unknown = 1;
  } else {
    EH_Delete(AL_VolumeTag(element, tag));
  }
  MEDIA_LABEL label{};
  // This has to follow AL_StoreLabel above, so that a label taken from the database can count in
  // the classification.
  MUM_ClassifyElement(&label, element);
  Location at;
  at.loader = s->loader;
  at.element = element;
  at.volume_tag = tag;
  at.media_type = static_cast<std::uint16_t>(s->loader->default_media_type);
  // For a medium that sits in a drive, the type known to the drive replaces the loader's default
  // type.
  if (MC_IsDataTransferElement(s->loader->changer, element->address)) {
    at.drive = AL_ElementDrive(element);
    if (at.drive && MD_DriveHasMedium(at.drive, 1, 1))
      at.media_type = static_cast<std::uint16_t>(MD_DriveMediaType(at.drive));
  }
  record_found(m, label, at);
}

}  // namespace

void MOUNTREQ_Clear(MOUNTREQ* request) { *request = MOUNTREQ{}; }

// Takes over chain in both cases: it is deleted here when there is no ask hook, otherwise the hook
// has to free it. Callers that still need their errors pass a copy made by qv::mum_copy_chain.
std::uint16_t MUM_Ask(MUM* m, ERRREC* chain, std::uint32_t reply_set) {
  if (!m->ask) {
    EH_Delete(chain);
    return 0;  // no operator: the question is not answered
  }
  return m->ask(m->ask_data, chain, reply_set);
}

namespace qv {

// Copies the code of each record and its first argument when that is a text, otherwise an empty
// text; further arguments are lost. The source chain stays with the caller. The text goes in
// through "%s", so percent signs in it are not read as a format.
ERRREC* mum_copy_chain(const ERRREC* chain) {
  ERRREC* out = nullptr;
  for (const ERRREC* r = chain; r; r = r->next) {
    const char* text =
        r->packedCount > 0 && r->packedArgs[0].kind == ArgKind::kText ? r->packedArgs[0].s : "";
    EH_Append(&out, EH_New(r->code, nullptr, "%s", text));
  }
  return out;
}

}  // namespace qv

MUM* MUM_New(MEDIA_DRIVE_LIST* drives, SPUI* progress, std::uint32_t operation,
             std::unique_ptr<MumDeviceStore> store) {
  auto* m = new MUM;
  m->drives = drives;
  m->progress = progress;
  m->operation = operation;
  m->store = std::move(store);
  // Without this bit MUM_PromptEntry leaves wildcard entries that have no place off the list.
  m->prompt_filter &= static_cast<std::uint16_t>(~4u);
  // The installation may bound a quiet job's wait otherwise:
  // $QUORVANDEL_HOME/config/media.ini, [media manager] quiet wait limit
  // (seconds; 0 for no bound).
  if (auto ini = qv::settings::IniFile::load(qv::settings::profile_path("media.ini")))
    if (auto limit = ini->get("media manager", "quiet wait limit")) {
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(limit->c_str(), &end, 10);
      // The whole value must parse as a number of at most 604800 seconds, which is seven days.
      // "90s" stops at the s and is ignored, as is an empty value, and the default limit then
      // stays.
      if (end && *end == '\0' && !limit->empty() && seconds <= 86400 * 7)
        m->quiet_wait_limit_s = static_cast<std::uint32_t>(seconds);
    }
  return m;
}

void MUM_Delete(MUM* manager) {
  if (!manager) return;
  MUM_Destroy(manager);
  delete manager;
}

// Empties the manager without freeing the object itself. Drives are released before the claims are
// given up, so another job cannot claim a drive that this one still has open. Pointers are set to
// null after deletion, so a second call, such as the one from MUM_Delete, does not free them
// twice.
void MUM_Destroy(MUM* m) {
  m->candidates.clear();
  for (MUM_DEVICE& d : m->devices)
    if (d.drive) MD_ReleaseDrive(d.drive);
  m->devices.clear();
  m->claims.release_all();
  EH_Delete(m->not_ready);
  m->not_ready = nullptr;
  delete m->current;
  m->current = nullptr;
  EH_Delete(m->pending_reply_error);
  m->pending_reply_error = nullptr;
  m->position = -1;
}

void MUM_ReleaseDrives(MUM* m) {
  for (MUM_DEVICE& d : m->devices) {
    if (!d.drive) continue;
    // The drive of the medium now in use is kept, and so is its claim.
    if (m->current && m->current->drive == d.drive) continue;
    MD_ReleaseDrive(d.drive);
    // Other jobs may use it now.
    if (d.drive != m->held_drive) m->claims.release(MD_DriveKey(d.drive));
  }
}

// Opens the medium in the entry's drive and remembers it in r->medium. The remembered medium is
// reused only while the drive still holds that same one; after a change it is opened anew. On
// failure the result is null and the cause goes to report under the entry's label and drive name.
MEDIA_VOLUME* MUM_OpenDrive(MOUNTREQ* r) {
  if (!r->drive) return nullptr;
  if (r->medium && r->drive->medium == r->medium) return r->medium;
  ERRREC* e = nullptr;
  r->medium = MD_OpenDriveMedium(r->drive, 1, &e);
  if (!r->medium) {
    char label[MUM_LABEL_TEXT_SIZE];
    MUM_FormatRequestLabel(r, label);
    ERRREC* chain = EH_New(MUM_ERR_OPEN_FAILED, nullptr, "%s%s", static_cast<const char*>(label),
                           static_cast<const char*>(r->drive_name));
    EH_Append(&chain, e);
    report(chain);
  }
  return r->medium;
}

// Decides whether a found medium can serve an entry. Results of earlier finds are out, media of
// the five classes below match by tag alone, wildcards match by tag, and the remaining entries
// need the name as well, ignoring case.
bool MUM_LabelMatches(const MOUNTREQ* entry, const MEDIA_LABEL* found) {
  if (entry->found) return false;
  const MEDIA_LABEL& w = entry->label;
  for (const char* t :
       {MUM_TAG_CLEANING, MUM_TAG_SIDF_BLANK, MUM_TAG_BLANK, MUM_TAG_UNFORMATTED, MUM_TAG_UNKNOWN})
    if (tag_is(w, t) && tag_is(*found, t)) return true;
  // The high byte of the operation gives its family, so 0x1203 would count as a restore. Only
  // there may a medium of a paired tag stand in for the wanted one, and the pairs are listed in
  // both directions.
  const bool restore = (entry->operation >> 8) == 0x12;
  auto paired = [&] {
    static const char* const kPairs[][2] = {{MUM_TAG_SIDF_NATIVE, MUM_TAG_SIDF_DUPLICATE},
                                            {MUM_TAG_SIDF_DUPLICATE, MUM_TAG_SIDF_NATIVE},
                                            {MUM_TAG_SIDF_DUPLICATE, MUM_TAG_SIDF_EXPORT},
                                            {MUM_TAG_SIDF_EXPORT, MUM_TAG_SIDF_DUPLICATE},
                                            {MUM_TAG_DUPLICATE, MUM_TAG_THIRD_PARTY},
                                            {MUM_TAG_THIRD_PARTY, MUM_TAG_DUPLICATE}};
    if (!restore) return false;
    for (const auto& p : kPairs)
      if (tag_is(w, p[0]) && tag_is(*found, p[1])) return true;
    return false;
  };
  const bool same_tag = std::strncmp(w.tag, found->tag, MEDIA_LABEL_TAG_LENGTH) == 0;
  // ANY accepts whatever is left. The name is not compared for wildcards, even if a scan has
  // filled one in.
  if (entry->wildcard) return tag_is(w, kAnyTag) || same_tag || paired();
  return (same_tag || paired()) && strncasecmp(w.name, found->name, MEDIA_LABEL_NAME_LENGTH) == 0;
}

void MUM_FormatRequestLabel(const MOUNTREQ* r, char* text) {
  // An open entry has no name to show, so just its type is written. The five tags below are
  // formatted as ordinary labels even without a name. text needs MUM_LABEL_TEXT_SIZE bytes.
  if (r->wildcard && !r->label.name[0]) {
    bool plain = false;
    for (const char* t : {MUM_TAG_UNFORMATTED, MUM_TAG_CLEANING, MUM_TAG_SIDF_BLANK, MUM_TAG_BLANK,
                          MUM_TAG_UNKNOWN})
      plain = plain || tag_is(r->label, t);
    if (!plain) {
      char type[MUM_LABEL_TEXT_SIZE];
      MUM_FormatLabelType(r->label.tag, type);
      std::snprintf(text, MUM_LABEL_TEXT_SIZE, "%s", type);
      return;
    }
  }
  MUM_FormatLabel(&r->label, text);
}

// A rank of 0 means that the device does not serve the request, and among the others a lower
// number is preferred. Family 0x13 treats the devices alike with 1; a family not handled here gets
// 0, so complete marks its entries MUM_C_NO_DRIVE.
std::uint8_t MUM_DriveRank(const MUM_DEVICE* device, const MOUNTREQ* request) {
  const std::uint32_t family = request->operation >> 8;
  if (family == 0x12) return device->restore_priority;
  if (family == 0x13) return 1;
  return 0;
}

ERRREC* MUM_NoOp(MUM*) { return nullptr; }

namespace {

// Whether the store holds a device record of the record's name.
bool device_recorded(MumDeviceStore* store, const MUM_DEVICE_RECORD& record) {
  std::vector<MUM_DEVICE_RECORD> records;
  // If the records cannot be read, the answer is false, and MUM_AutoConfigure then returns its
  // write error.
  if (ERRREC* e = store->read_devices(&records)) {
    EH_Delete(e);
    return false;
  }
  for (const MUM_DEVICE_RECORD& r : records)
    if (std::memcmp(r.data() + dbdevice::kLogicalName, record.data() + dbdevice::kLogicalName,
                    dbdevice::kLogicalNameSize) == 0)
      return true;
  return false;
}

}  // namespace

// Builds default records when the store has none. Each removable SCSI device is added as a drive
// and its record is written at once. A failure midway returns the error but leaves the records
// written so far, and finding no device at all is an error too.
ERRREC* MUM_AutoConfigure(MUM* m) {
  if (ERRREC* e = MD_ScanDrives(m->drives, MD_ScanValue())) {
    EH_Delete(e);
    return EH_New(MUM_ERR_NO_DEVICE, nullptr, "");
  }
  CL* devices = MD_ScsiDevices(m->drives, 1);
  std::uint32_t added = 0;
  for (std::uint32_t i = 0; devices && i < devices->count; ++i) {
    SDEV* d = nullptr;
    if (ERRREC* e = CL_Get(devices, i, &d)) return e;
    if (!d || !SDEV_IsMediaRemoveable(d)) continue;
    char buffer[64];
    if (ERRREC* e = MD_AddScsiDrive(m->drives, d, buffer)) return e;
    MD_DRIVE_KEY key =
        qv::fenmoth::drive_key(d->adapter ? d->adapter->number : 0, d->target, d->lun);
    // The drive is looked up by the key built from its address, because MD_AddScsiDrive does not
    // return it here.
    MEDIA_DRIVE* drive = MD_FindDrive(m->drives, key.data());
    MUM_DEVICE_RECORD record{};
    MUM_WriteDefaultDevice(&record, drive, MD_DriveLoader(m->drives, drive));
    if (m->store)
      if (ERRREC* e = m->store->write_device(record)) {
        // Another job that found no devices either may have written the
        // same drive's record meanwhile: that record serves this job too.
        if (!device_recorded(m->store.get(), record)) return e;
        EH_Delete(e);
      }
    ++added;
  }
  if (!added) return EH_New(MUM_ERR_NO_DEVICE, nullptr, "");
  return nullptr;
}

void MUM_WriteDefaultDevice(MUM_DEVICE_RECORD* record, MEDIA_DRIVE* drive, AUTOLOADER* loader) {
  MUM_DEVICE_RECORD& r = *record;
  r.fill(0);
  char name[64];
  // Adapter 0 and target 5 give the name "DEFAULT_0_5". The lun is not part of it.
  std::snprintf(name, sizeof name, "%s_%d_%d", "DEFAULT", drive->adapter, drive->target);
  qv::put_record_text(r.data(), dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
  std::memcpy(r.data() + dbdevice::kLocation, MD_DriveKey(drive), dbdevice::kLocationSize);
  char description[40];
  MD_DriveName(drive, description);
  std::memcpy(r.data() + dbdevice::kDescription, description, dbdevice::kDescriptionSize);
  r[dbdevice::kAdapter] = drive->adapter;
  r[dbdevice::kLun] = drive->lun;
  r[dbdevice::kTarget] = drive->target;
  // open_device_drive accepts a record with 255 here even when it is not marked sequential.
  r[dbdevice::kDrive] = 255;
  r[dbdevice::kIsSequential] = MD_DriveIsLetterDevice(drive) ? 0 : 1;
  // Priority 1 lets the drive serve each kind of job. With three zeros MUM_ScanDevices would not
  // list the device.
  r[dbdevice::kArchivePriority] = r[dbdevice::kBackupPriority] = r[dbdevice::kRestorePriority] = 1;
  qv::put_le32(r.data() + 104, 0x10000);
  r[dbdevice::kHasLoader] = loader ? 1 : 0;
  if (loader) {
    r[dbdevice::kLoaderAdapter] = loader->adapter_number;
    r[dbdevice::kLoaderLun] = loader->lun;
    r[dbdevice::kLoaderTarget] = loader->target;
    const std::uint16_t count = static_cast<std::uint16_t>(loader->changer->element_count);
    qv::put_le16(r.data() + dbdevice::kStartSlot, 0);
    // The slot range is inclusive and counts from 0, so a changer with 10 elements gets 0 to 9.
    qv::put_le16(r.data() + dbdevice::kEndSlot, static_cast<std::uint16_t>(count - 1));
    // open_device_loader reads this value back as -1, meaning no default drive element.
    qv::put_le16(r.data() + dbdevice::kCleanSlot, 0xFFFF);
    qv::put_le16(r.data() + dbdevice::kTotalSlots, count);
  } else {
    r[dbdevice::kLoaderAdapter] = r[dbdevice::kLoaderLun] = r[dbdevice::kLoaderTarget] = 255;
    qv::put_le16(r.data() + dbdevice::kCleanSlot, 0xFFFF);
  }
}

// The first call reads the records, opens their drives and loaders, and builds the device list;
// later calls only bind the listed devices to their drives again. Both then claim the drives,
// release old media, prepare the drives and clean those that are due. The order counts: a drive
// must be claimed before its medium is released or the drive is prepared.
ERRREC* MUM_ScanDevices(MUM* m) {
  phase(m, 0x2D0003);
  if (m->devices.empty()) {
    std::vector<MUM_DEVICE_RECORD> records;
    if (!m->store) return EH_New(MUM_ERR_NO_DEVICE, nullptr, "");
    if (ERRREC* e = m->store->read_devices(&records)) return e;
    if (records.empty()) {
      if (ERRREC* e = MUM_AutoConfigure(m)) return e;
      // The records are read again because MUM_AutoConfigure writes to the store and does not hand
      // its records back.
      if (ERRREC* e = m->store->read_devices(&records)) return e;
    }
    for (const auto& r : records) {
      // Errors are not fatal at this point: a drive that did not open is missing in the lookup
      // below, and the operator is asked about it there. This runs for the full set of records,
      // before the restriction to one device is applied.
      report(open_device_drive(m, r));
      report(open_device_loader(m, r));
    }
    if (m->device_restriction) records = {*m->device_restriction};
    bool any_drive = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      MEDIA_DRIVE* drive = MD_FindDrive(m->drives, record_key(r).c_str());
      ERRREC* again = nullptr;
      // The operator decides: cancel (1), retry the device (7), use the
      // entry without its drive (15); any other answer ends the scan. The
      // retries are bounded, so that a default answer of 7 cannot loop.
      for (int retry = 0; !drive; ++retry) {
        ERRREC* question = missing_drive(r);
        EH_Append(&question, again);
        again = nullptr;
        // Going on without the drive is not offered when it would leave the job with none: for a
        // single record, or for the last one when no earlier record has a drive. Then the smaller
        // reply set is used.
        const bool several = records.size() > 1 && !(i + 1 == records.size() && !any_drive);
        const std::uint16_t reply =
            retry < kMissingDriveRetries
                ? MUM_Ask(m, qv::mum_copy_chain(question), several ? 0x2D0003 : 0x2D0001)
                : 0;
        if (reply == 1) {
          EH_Append(&question, EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, ""));
          return question;
        }
        if (reply == 15) {
          EH_Delete(question);
          break;
        }
        if (reply != 7) return question;
        EH_Delete(question);
        // A failed retry is remembered in again and joined to the next question, so the operator
        // sees why it failed.
        again = open_device_drive(m, r);
        EH_Append(&again, open_device_loader(m, r));
        drive = MD_FindDrive(m->drives, record_key(r).c_str());
      }
      EH_Delete(again);
      any_drive = any_drive || drive;
      // A device with three zero priorities serves no kind of job. It has been opened but does not
      // enter the list.
      const bool serves = r[dbdevice::kArchivePriority] || r[dbdevice::kBackupPriority] ||
                          r[dbdevice::kRestorePriority];
      if (serves) {
        insert_device(m, device_of(r, drive));
        if (r[dbdevice::kHasLoader]) m->loaders_present = 1;
      }
    }
  } else {
    // Looks the drives up again by key, which also brings back a device whose drive was set to
    // null because another job had it during the last scan.
    for (MUM_DEVICE& d : m->devices) d.drive = MD_FindDrive(m->drives, d.key);
  }
  if (m->held_drive)
    std::erase_if(m->devices, [m](const MUM_DEVICE& d) { return d.drive == m->held_drive; });
  // A drive another job is using is left alone for this scan.
  m->devices_in_use = 0;
  for (MUM_DEVICE& d : m->devices)
    if (d.drive && !m->claims.claim(MD_DriveKey(d.drive))) {
      // The entry stays in the list with a null drive, so the loops that follow pass it over.
      d.drive = nullptr;
      ++m->devices_in_use;
    }
  for (MUM_DEVICE& d : m->devices)
    if (d.drive) MD_ReleaseDriveMedium(d.drive);
  bool usable = false;
  std::uint32_t with_drive = 0;
  for (MUM_DEVICE& d : m->devices) {
    if (!d.drive) continue;
    ++with_drive;
    usable = usable || MD_DriveUsable(d.drive);
  }
  // One usable drive is enough to go on; drives that are present but unusable do not stop the job.
  if (!usable) return EH_New(MUM_ERR_NO_USABLE_DRIVE, nullptr, "");
  if (ERRREC* e = MUM_StartDriverTrace(m)) return e;
  for (MUM_DEVICE& d : m->devices)
    if (d.drive)
      if (ERRREC* e = MD_DrivePrepare(d.drive, 0)) return e;
  m->single_drive = with_drive == 1;
  for (MUM_DEVICE& d : m->devices)
    if (ERRREC* e = MUM_CleanDrive(m, &d)) return e;
  return nullptr;
}

// Cleans a drive if it asks for it and its loader holds a cleaning cartridge. The many early
// returns are not errors: a drive without loader or tape device, one that serves no job, one that
// is not due, or a loader without a cartridge simply goes uncleaned.
ERRREC* MUM_CleanDrive(MUM* m, MUM_DEVICE* device) {
  MEDIA_DRIVE* drive = device->drive;
  if (!drive || !MD_DriveUsable(drive)) return nullptr;
  AUTOLOADER* loader = MD_DriveLoader(m->drives, drive);
  TDRV* tape = MD_DriveTapeDevice(drive);
  if (!loader || !tape || MD_DriveIsLetterDevice(drive)) return nullptr;
  if (!device->archive_priority && !device->backup_priority && !device->restore_priority)
    return nullptr;
  std::uint32_t due = 0;
  if (tape->NeedsCleaning(&due) != 0 || !due) return nullptr;
  LOADER_ELEMENT* cleaning = nullptr;
  // The callback flags the cleaning elements, and AL_FindElement hands back the match in cleaning,
  // which must be freed with AL_FreeElement below.
  if (ERRREC* e = AL_FindElement(
          loader, [](void*, LOADER_ELEMENT* e, std::uint32_t* flag) { *flag = e->cleaning; },
          nullptr, 0, &cleaning))
    return e;
  if (!cleaning) return nullptr;
  phase(m, 0x2D002A);
  if (m->progress) SPUI_SetDevice(m->progress, device->name);
  ERRREC* e = AL_CleanDrive(loader, drive, cleaning);
  if (!e) {
    // due is reset before asking again, so a failed query reads as not due. The cleaning is
    // recorded only when the drive no longer asks for it.
    due = 0;
    (void)tape->NeedsCleaning(&due);
    if (!due) e = MUM_RecordCleaning(m, drive);
    report(EH_New(due ? MUM_ERR_STILL_DIRTY : MUM_ERR_CLEANED, nullptr, "%s",
                  static_cast<const char*>(device->name)));
  }
  AL_FreeElement(cleaning);
  return e;
}

// Replaces the candidate list with what the job wants: one entry for a given media record, or six
// open entries, one per SIDF kind, when there is none. Whether a record was given also decides
// later how classify_found marks unexpected media.
ERRREC* MUM_SetWanted(MUM* m, const std::uint8_t* media_record) {
  m->candidates.clear();
  phase(m, 0x2D0002);
  // The new list has no scan results yet, so the next MUM_ScanMedia skips the reset.
  m->scanned = 0;
  m->wanted_record = media_record;
  auto add = [m](const char* tag, const char* name) {
    MOUNTREQ r;
    r.owner = m;
    r.operation = static_cast<std::uint16_t>(m->operation);
    MUM_ClearLabel(&r.label);
    MUM_StrNCat(r.label.tag, tag, MEDIA_LABEL_TAG_LENGTH);
    MUM_StrNCat(r.label.name, name, MEDIA_LABEL_NAME_LENGTH);
    // An entry without a name, or for blank SIDF media, accepts a medium by its tag, so it is a
    // wildcard.
    if (!name[0] || std::strcmp(tag, MUM_TAG_SIDF_BLANK) == 0) {
      r.wildcard = 1;
      r.condition |= MUM_C_OPEN_KIND;
    }
    bool sidf = false;
    for (const char* t : {MUM_TAG_SIDF_NATIVE, MUM_TAG_SIDF_DUPLICATE, MUM_TAG_SIDF_EXPORT,
                          MUM_TAG_THIRD_PARTY, MUM_TAG_DUPLICATE, MUM_TAG_SIDF, MUM_TAG_EXPORT})
      sidf = sidf || std::strcmp(tag, t) == 0;
    // This assigns instead of adding, so an open entry of another kind loses the MUM_C_OPEN_KIND
    // bit set above.
    if (!sidf) r.condition = MUM_C_NOT_SIDF;
    m->candidates.push_back(r);
  };
  if (media_record) {
    std::string tag = qv::record_text(media_record, dbmedia::kPrefix, 8);
    std::string name = qv::record_text(media_record, dbmedia::kLabel, 36);
    add(tag.c_str(), name.c_str());
    m->candidates.back().medium_id = qv::get_le16(media_record + dbmedia::kId);
    m->candidates.back().set_id = qv::get_le16(media_record + dbmedia::kSetId);
  } else {
    for (const char* t : {MUM_TAG_SIDF_EXPORT, MUM_TAG_SIDF, MUM_TAG_SIDF_NATIVE,
                          MUM_TAG_THIRD_PARTY, MUM_TAG_EXPORT, MUM_TAG_DUPLICATE})
      add(t, "");
  }
  return nullptr;
}

// Looks through loaders and drives once and updates the candidates. A loader's elements are read
// once even when several of its drives are listed; a drive that no loader scan covered is asked
// directly. Drives that are not ready do not fail the scan: their answers are collected in
// m->not_ready.
ERRREC* MUM_ScanMedia(MUM* m) {
  phase(m, 0x2D0004);
  m->loader_asks_inventory = m->loader_status_unknown = 0;
  if (m->progress)
    if (ERRREC* e = SPUI_CheckCancel(m->progress)) return e;
  // Results of the last scan go first, otherwise media removed since then would still be listed.
  if (m->scanned) reset_candidates(m);
  m->scanned = 1;
  ERRREC* not_ready = nullptr;
  std::vector<AUTOLOADER*> scanned;
  for (MUM_DEVICE& d : m->devices) {
    if (!d.drive) continue;
    AUTOLOADER* loader = MD_DriveLoader(m->drives, d.drive);
    bool loader_done = false;
    if (loader) {
      if (std::find(scanned.begin(), scanned.end(), loader) != scanned.end()) {
        loader_done = true;
      } else if (m->scan_loaders) {
        ElementScan s{m, loader};
        ERRREC* e = AL_EachElement(loader, element_rule, &s);
        // A loader that cannot list its elements is no reason to stop: this drive is then read
        // directly below. Other errors end the scan, and the answers collected so far are freed.
        if (e && e->code == AL_ERR_ENUMERATION) {
          EH_Delete(e);
          report(EH_New(MUM_ERR_ENUMERATION, nullptr, "%s", static_cast<const char*>(d.name)));
        } else if (e) {
          EH_Delete(not_ready);
          return e;
        } else {
          loader_done = true;
        }
        scanned.push_back(loader);
      }
    }
    if (loader_done) continue;
    // The drive's own answer when it is not ready is kept: the wait
    // reports it, and ends with it at its limit.
    if (ERRREC* answer = MD_DriveCheckReady(d.drive)) {
      EH_Append(&answer, EH_New(MUM_ERR_NOT_READY, nullptr, "%s",
                                std::string(d.name, strnlen(d.name, sizeof d.name)).c_str()));
      EH_Append(&not_ready, answer);
      continue;
    }
    {
      MEDIA_LABEL label{};
      if (MUM_LabelOfDrive(&label, d.drive)) {
        Location at;
        at.drive = d.drive;
        at.media_type = static_cast<std::uint16_t>(MD_DriveMediaType(d.drive));
        record_found(m, label, at);
      }
    }
  }
  // The new answers replace the old ones, so a null m->not_ready means that no drive checked in
  // this scan was unready.
  EH_Delete(m->not_ready);
  m->not_ready = not_ready;
  // Reported once for each new set of answers, so that a job that waits
  // says why.
  std::string codes;
  // The codes in drive order serve as a fingerprint, such as "12 15 ". An unchanged one is not
  // reported again; a scan without answers makes it empty, so the same trouble is reported anew if
  // it returns.
  for (const ERRREC* r = not_ready; r; r = r->next) codes += std::to_string(r->code) + " ";
  if (codes != m->not_ready_reported) {
    m->not_ready_reported = codes;
    // The hook consumes its chain, so it gets a copy while m->not_ready keeps the original.
    if (not_ready && m->report) m->report(m->report_data, qv::mum_copy_chain(not_ready));
  }
  return nullptr;
}

// Unloads the medium only if the drive still holds that very one and its state is 4. The current
// request is deleted and the display emptied even when the unload fails; the error goes back to
// the caller.
ERRREC* MUM_ReleaseMedium(MUM* m) {
  ERRREC* e = nullptr;
  if (m->current) {
    MOUNTREQ* r = m->current;
    if (r->medium && r->drive && r->drive->medium == r->medium && r->medium->state == 4)
      e = MD_UnloadMedium(r->medium);
    delete r;
    m->current = nullptr;
    if (m->progress) {
      SPUI_SetMedia(m->progress, "");
      SPUI_SetDevice(m->progress, "");
    }
  }
  return e;
}

// Connects the manager to the job's error manager. The hooks keep plain pointers to m and
// error_manager, so both must outlive their use.
void MUM_UseJobPrompts(MUM* m, EHMGR* error_manager) {
  m->ask_data = error_manager;
  m->ask = [](void* data, ERRREC* chain, std::uint32_t reply_set) -> std::uint16_t {
    const std::uint16_t reply = VQ_AskOperator(static_cast<EHMGR*>(data), chain, reply_set);
    // The hook owns the chain it is given, as MUM_Ask expects, and frees it once the reply is in.
    EH_Delete(chain);
    return reply;
  };
  JSL_HookMediaManager(&m->hooks);
  m->report_data = m;
  m->report = [](void* data, ERRREC* chain) {
    MUM* mum = static_cast<MUM*>(data);
    EHMGR* manager = static_cast<EHMGR*>(mum->ask_data);
    // In an attended job the report is written (log, system messages) but
    // not put to the operator: a report's prompt would hold the wait until
    // someone answered it, and a medium put in meanwhile would stay unseen.
    // The operator learns of it with the question about the missing medium.
    const bool attended = mum->progress && mum->progress->quiet == 0;
    if (!manager || !attended) {
      EHMGR_ReportAndFree(manager, chain);
      return;
    }
    // Printing is switched off for this one report, and the former setting is put back, not simply
    // switched on, in case it was off before.
    const std::uint8_t print = manager->printEnabled;
    manager->printEnabled = 0;
    EHMGR_ReportAndFree(manager, chain);
    manager->printEnabled = print;
  };
}

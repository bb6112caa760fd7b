/*
 * Carries out the operator's short operations on the mounted medium and its loader. Each operation
 * starts from the manager's current mount request, which supplies the drive, loader, element and
 * label. Format and erase share one routine driven by a rule, and unload and export share the step
 * that returns a medium to its slot. The request and the job both point to the medium, so an
 * operation that reopens it or gives it away updates both. The database part finds the medium's
 * record by label, deletes it, then marks the volumes of its sessions and deletes those sessions
 * under one lock.
 */
#include "mediajob/ops_medium.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "consoledata/console_records.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "database/volume_records.h"
#include "drivers/corvitch/autoloader.h"
#include "drivers/fenmoth/media_driver.h"
#include "jobproc/media_manager.h"
#include "jobproc/progress.h"
#include "platform/byte_codec.h"
#include "scsi/media_changer.h"

namespace qv::mediajob {

void enter_phase(VQUT_OPS* ops, std::uint32_t id) {
  if (ops->progress) SPUI_EnterPhase(ops->progress, id, nullptr);
}

void set_operation(VQUT_OPS* ops, std::uint32_t id) {
  if (ops->progress) SPUI_SetOperation(ops->progress, id);
}

void show(VQUT_OPS* ops, const char* text) {
  if (ops->show) ops->show(text);
}

void show_outcome(VQUT_OPS* ops, const ERRREC* result) { show(ops, result ? "Error\n" : "Done\n"); }

// Takes the chain over in every case: the hook frees it, or it is deleted here. The caller must
// not use it afterwards; null is accepted.
void report(VQUT_OPS* ops, ERRREC* chain) {
  if (!chain) return;
  if (ops->report)
    ops->report(chain);
  else
    EH_Delete(chain);
}

// Without a hook the answer is 0, which differs from VQUT_REPLY_CANCEL (1), so a job with nobody
// to ask goes on. The chain is used up either way.
std::uint16_t ask(VQUT_OPS* ops, ERRREC* chain, std::uint32_t reply_set) {
  if (ops->ask) return ops->ask(chain, reply_set);
  EH_Delete(chain);
  return 0;
}

// The job's own hook takes precedence; the progress object is asked only when there is none. Null
// means go on.
ERRREC* check_cancel(VQUT_OPS* ops) {
  if (ops->checkCancel) return ops->checkCancel();
  return ops->progress ? SPUI_CheckCancel(ops->progress) : nullptr;
}

}  // namespace qv::mediajob

namespace {

using namespace qv::mediajob;

constexpr std::size_t kMaxLoaders = 60;

MOUNTREQ* current_request(VQUT_OPS* ops) { return ops->manager ? ops->manager->current : nullptr; }

ERRREC* no_mount() { return EH_New(MUM_ERR_NO_CURRENT, nullptr, nullptr); }

// What separates format from erase: the texts, the question, the mode handed to MD_FormatMedium (0
// for format, 1 for erase) and whether the label note may follow.
struct FormatRule {
  std::uint32_t phase;
  std::uint32_t question;
  std::uint32_t reply_set;
  std::uint32_t operation;
  int how;
  bool label_check;
};

// Nothing is written before the question is answered. A declined question shows "Error\n" itself,
// because it returns ahead of the common outcome text.
ERRREC* format_or_erase(VQUT_OPS* ops, const FormatRule& rule) {
  enter_phase(ops, rule.phase);
  MOUNTREQ* request = current_request(ops);
  if (!request || !ops->medium) return no_mount();
  const std::uint32_t count = MD_MediumSessionCount(ops->medium);
  // A medium without sessions is formatted or erased without asking. Otherwise only reply 1 stops
  // the operation; any other reply lets it go on.
  if (count != 0) {
    ERRREC* question = EH_New(rule.question, nullptr, "%d", static_cast<int>(count));
    if (ask(ops, question, rule.reply_set) == VQUT_REPLY_CANCEL) {
      show(ops, "Error\n");
      return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
    }
  }
  set_operation(ops, rule.operation);
  ERRREC* result = MD_FormatMedium(ops->medium, rule.how);
  if (!result) {
    // The medium object dates from before the format, so the drive's medium is opened again. A
    // request without a drive keeps the object it has.
    ERRREC* open_error = nullptr;
    MEDIA_VOLUME* reopened =
        request->drive ? MD_OpenDriveMedium(request->drive, 1, &open_error) : ops->medium;
    EH_Delete(open_error);
    request->medium = reopened;
    ops->medium = reopened;
    // The request's label is still the one read at the mount, which is the name the database
    // knows. A failure here becomes the result and also suppresses the label note below.
    if (ops->forget) result = ops->forget(request->label);
    // Tests the high four bits of the type word's upper byte: 0x2340 gives 0x23, masked to 0x20,
    // and passes; 0x1240 gives 0x10 and does not. The note is reported apart and leaves the result
    // a success.
    if (!result && rule.label_check && reopened &&
        ((MD_MediumTypeWord(reopened) >> 8) & 0xF0) == 0x20)
      report(ops, EH_New(MUM_ERR_LABEL_AFTER_FORMAT, nullptr, nullptr));
  }
  show_outcome(ops, result);
  return result;
}

// The request's own loader comes first, then the loader that the drive belongs to. Null means that
// the medium is not in a loader as far as the request can tell.
AUTOLOADER* loader_of(VQUT_OPS* ops, MOUNTREQ* request) {
  if (request->loader) return request->loader;
  if (request->drive && ops->manager) return MD_DriveLoader(ops->manager->drives, request->drive);
  return nullptr;
}

// The drive's medium goes back to a storage element: its slot index.
ERRREC* return_to_slot(VQUT_OPS* ops, MOUNTREQ* request, AUTOLOADER* loader, std::int32_t* slot) {
  *slot = -1;
  ERRREC* e = AL_ReturnToSlot(loader, request->drive, slot);
  // The drive's medium object is gone with the medium.
  request->medium = nullptr;
  // Cleared together with the request's pointer, since both named the same object.
  ops->medium = nullptr;
  return e;
}

// --- the database -----------------------------------------------------------

struct MediaCriteria {
  // Neither field needs a terminating zero when it is full, so readers must limit the length with
  // strnlen.
  char tag[8];
  char name[36];
};

// Record filter: the name must match exactly, the class tag without regard to case. The sizes are
// compared first because std::equal takes its length from the first range alone; "ABC" matches
// "abc" but not "abcd".
bool class_and_name(DBREC* record, const void* criteria) {
  const auto* c = static_cast<const MediaCriteria*>(criteria);
  const std::uint8_t* image = record->current->data;
  const std::string tag = qv::record_text(image, dbmedia::kPrefix, 7);
  const std::string name = qv::record_text(image, dbmedia::kLabel, dbmedia::kLabelSize);
  std::string wanted_tag(c->tag, strnlen(c->tag, sizeof c->tag));
  std::string wanted_name(c->name, strnlen(c->name, sizeof c->name));
  if (name != wanted_name || tag.size() != wanted_tag.size()) return false;
  return std::equal(tag.begin(), tag.end(), wanted_tag.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The ids are gathered before anything is changed, so that the walk over the session records is
// finished when their deletion begins.
struct SessionRef {
  std::uint16_t id;
  std::uint16_t volume;
};

// Callback of DBREC_ForEach; args holds the stop flag, the media id and the result list, in the
// order in which forget_medium passes them.
ERRREC* collect_session(DBREC* session, void* const* args) {
  const std::uint8_t* s = session->current->data;
  // The first session of another medium ends the walk. This relies on the key order keeping the
  // sessions of one medium together.
  if (qv::get_le16(s + dbsession::kMediaId) != *static_cast<const std::uint16_t*>(args[1])) {
    *static_cast<int*>(args[0]) = 1;
    return nullptr;
  }
  static_cast<std::vector<SessionRef>*>(args[2])->push_back(
      {qv::get_le16(s + dbsession::kId), qv::get_le16(s + dbsession::kVolumeId)});
  return nullptr;
}

// Marks the volume first and deletes the session last, so a failure to mark leaves the session
// record in place.
ERRREC* forget_session(CDB* db, std::uint16_t media_id, const SessionRef& ref) {
  qv::CdbRecordPtr volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  qv::put_le16(volume->current->data + dbvolume::kId, ref.volume);
  ERRREC* e = DBREC_Search(volume.get(), DBKEY_Find, qv::cdb_no_next);
  if (!e) {
    DBVOLUME_SetFlag(volume.get(), 1, dbvolume::kForgotten);
    if (ERRREC* w = DBREC_Write(volume.get())) return w;
  } else if (EH_Contains(e, DB_ERR_NOT_FOUND)) {
    EH_Delete(e);  // a session of a resource the installation no longer has
  } else {
    return e;
  }
  qv::CdbRecordPtr session(DBSESSION_New(db, CDB_KEY_SESSION));
  qv::put_le16(session->current->data + dbsession::kMediaId, media_id);
  qv::put_le16(session->current->data + dbsession::kId, ref.id);
  // Unlike a missing volume, a session that can no longer be found is an error: it was listed a
  // moment ago under the same lock.
  if (ERRREC* f = DBREC_Search(session.get(), DBKEY_Find, qv::cdb_no_next)) return f;
  return DBREC_Delete(session.get());
}

ERRREC* forget_medium(CDB* db, DBREC* media, const std::function<void(ERRREC*)>& report) {
  const std::uint8_t* m = media->current->data;
  // Id and name are taken out before the delete, because both are needed after the record is gone.
  const std::uint16_t media_id = qv::get_le16(m + dbmedia::kId);
  const std::string name = qv::record_text(m, dbmedia::kLabel, dbmedia::kLabelSize);
  if (ERRREC* e = DBREC_Delete(media)) {
    // A record that is already gone counts as success, but then no note is given and the sessions
    // are not touched.
    if (!EH_Contains(e, DB_ERR_NO_RECORD)) return e;
    EH_Delete(e);
    return nullptr;
  }
  // Reported as soon as the medium's record is deleted, so the operator sees it even if one of the
  // sessions fails afterwards.
  ERRREC* note = EH_New(DB_ERR_MEDIUM_FORGOTTEN, nullptr, "%s", name.c_str());
  if (report)
    report(note);
  else
    EH_Delete(note);
  std::vector<SessionRef> sessions;
  qv::CdbRecordPtr session(DBSESSION_New(db, CDB_KEY_SESSION));
  qv::put_le16(session->current->data + dbsession::kMediaId, media_id);
  // Session id 0 is the lowest possible, so the walk starts ahead of the medium's first session.
  qv::put_le16(session->current->data + dbsession::kId, 0);
  int stop = 0;
  std::uint16_t id = media_id;
  if (ERRREC* e = DBREC_ForEach(session.get(), DBREC_FROM_CURRENT_STOP, collect_session, 3, &stop,
                                &id, &sessions))
    return e;
  for (const SessionRef& ref : sessions)
    if (ERRREC* e = forget_session(db, media_id, ref)) return e;
  return nullptr;
}

}  // namespace

ERRREC* VQUT_ForgetInDatabase(CDB* db, const MEDIA_LABEL& label,
                              const std::function<void(ERRREC*)>& report) {
  qv::CdbRecordPtr media(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
  std::uint8_t* image = media->current->data;
  std::memset(image, 0, dbmedia::kSize);
  // Only the name is put into the search record; the class tag is left to the filter.
  qv::put_record_text(image, dbmedia::kLabel, dbmedia::kLabelSize, label.name);
  MediaCriteria criteria{};
  std::memcpy(criteria.tag, label.tag, strnlen(label.tag, sizeof label.tag));
  std::memcpy(criteria.name, label.name,
              std::min(strnlen(label.name, sizeof label.name), sizeof criteria.name));
  DBREC_AddFilter(media.get(), DBFILTER_New(60, class_and_name, &criteria, sizeof criteria));
  if (ERRREC* e = DBREC_Search(media.get(), DBKEY_Find, DBKEY_Next)) {
    EH_Delete(e);  // a medium that was never recorded
    return nullptr;
  }
  if (ERRREC* e = DB_Lock(db)) return e;
  ERRREC* result = forget_medium(db, media.get(), report);
  // The lock is released after a failure too, and an unlock error joins the chain instead of
  // replacing the first one.
  EH_Append(&result, DB_Unlock(db));
  return result;
}

ERRREC* VQUT_DoMT(VQUT_OPS* ops) {
  enter_phase(ops, VQUT_PHASE_TENSION);
  MOUNTREQ* request = current_request(ops);
  if (!request || !ops->medium) return no_mount();
  ERRREC* question = EH_New(VQUT_ERR_CONFIRM_TENSION, nullptr, "%s", request->drive_name);
  if (ask(ops, question, VQUT_REPLY_TENSION) == VQUT_REPLY_CANCEL)
    return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
  return MD_TensionMedium(ops->medium);
}

ERRREC* VQUT_DoMF(VQUT_OPS* ops) {
  return format_or_erase(ops, {VQUT_PHASE_FORMAT, MUM_ERR_FORMAT_SESSIONS, VQUT_REPLY_FORMAT,
                               VQUT_PHASE_FORMAT, 0, true});
}

ERRREC* VQUT_DoMS(VQUT_OPS* ops) {
  return format_or_erase(
      ops, {VQUT_PHASE_ERASE, MUM_ERR_ERASE_SESSIONS, VQUT_REPLY_ERASE, VQUT_TEXT_ERASE, 1, false});
}

// Both checks come before any text, so a request without a drive or loader shows neither a phase
// nor an outcome.
ERRREC* VQUT_DoLU(VQUT_OPS* ops) {
  MOUNTREQ* request = current_request(ops);
  if (!request || !request->drive) return nullptr;
  AUTOLOADER* loader = loader_of(ops, request);
  if (!loader) return nullptr;
  set_operation(ops, VQUT_PHASE_UNLOAD);
  enter_phase(ops, VQUT_PHASE_UNLOAD);
  std::int32_t slot = -1;
  ERRREC* result = return_to_slot(ops, request, loader, &slot);
  show_outcome(ops, result);
  return result;
}

// Three cases: a medium in a drive is moved to a slot and exported from there, one already in a
// storage element is exported directly, and anything else is refused.
ERRREC* VQUT_DoLE(VQUT_OPS* ops) {
  set_operation(ops, VQUT_PHASE_EXPORT);
  MOUNTREQ* request = current_request(ops);
  ERRREC* result = nullptr;
  AUTOLOADER* loader = request ? loader_of(ops, request) : nullptr;
  if (!request || !loader) {
    result = EH_New(VQUT_ERR_NOT_EXPORTED, nullptr, "%lu", 0UL);
  } else if (request->drive) {
    enter_phase(ops, VQUT_PHASE_UNLOAD);
    std::int32_t slot = -1;
    result = return_to_slot(ops, request, loader, &slot);
    // The export uses the slot that the return step reported, so it must not run when that step
    // failed.
    if (!result) {
      enter_phase(ops, VQUT_PHASE_EXPORT);
      result = AL_ExportSlot(loader, slot);
    }
  } else if (request->element_valid && request->element.changer &&
             MC_IsStorageElement(request->element.changer, request->element.address)) {
    enter_phase(ops, VQUT_PHASE_EXPORT);
    // AL_ExportSlot counts slots, while the request holds the changer's element address; the index
    // is converted here.
    result = AL_ExportSlot(loader, qv::corvitch::slot_index(loader, request->element.address));
  } else {
    // Nothing was moved: never reported as done.
    result = EH_New(VQUT_ERR_NOT_EXPORTED, nullptr, "%lu",
                    static_cast<unsigned long>(request->element.address));
  }
  show_outcome(ops, result);
  return result;
}

// Several drives can share one loader: the first device inventories it, the next finds it in the
// done list and returns at once. Devices without a drive or with a reserved entry set are passed
// over.
ERRREC* VQUT_InventoryLoader(const MUM_DEVICE* device, MUM* manager,
                             std::vector<AUTOLOADER*>* done) {
  if (!device->drive || device->reserved[0] || device->reserved[1]) return nullptr;
  AUTOLOADER* loader = MD_DriveLoader(manager->drives, device->drive);
  if (!loader || std::find(done->begin(), done->end(), loader) != done->end()) return nullptr;
  if (ERRREC* e = AL_InventoryAll(loader, -1)) return e;
  // Added only after a successful inventory. Once the list is full, further loaders are still
  // inventoried but not remembered.
  if (done->size() < kMaxLoaders) done->push_back(loader);
  return nullptr;
}

ERRREC* VQUT_DoLI(VQUT_OPS* ops) {
  set_operation(ops, VQUT_PHASE_INVENTORY);
  enter_phase(ops, VQUT_PHASE_INVENTORY);
  ERRREC* result = nullptr;
  std::vector<AUTOLOADER*> done;
  // The first failing loader ends the loop and its error is the result. Without a manager there is
  // nothing to do and the outcome is "Done\n".
  if (ops->manager)
    for (const MUM_DEVICE& device : ops->manager->devices)
      if ((result = VQUT_InventoryLoader(&device, ops->manager, &done))) break;
  show_outcome(ops, result);
  return result;
}

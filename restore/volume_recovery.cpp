/*
 * Ties restore operations to the records of the current system database and creates the operations
 * for the recovery codes. The volume record of a resource is the starting point: from it come the
 * name space, the medium to ask for, and the check whether a data set on a mounted medium belongs
 * to that volume. Functions return null on success and an error record otherwise; some turn a
 * missing record into a plain negative answer. Creating an operation reads no database here and
 * depends only on the code and the parameter set.
 */
#include "restore/volume_recovery.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "consoledata/console_records.h"
#include "database/db_record.h"
#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/resource_name.h"
#include "jobnet/job_parm_kinds.h"
#include "jobproc/job_app.h"
#include "platform/byte_codec.h"
#include "restore/catalog_recovery.h"
#include "restore/directory_restore.h"
#include "restore/recovery_planner.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"

// The buffer must have room for dbvolume::kSize bytes and is written only on success. A missing
// record becomes HDBLIST_ERR_NO_VOLUME with the resource's text, the code
// RestoreOp_VolumeNameSpace looks for; other database errors go up unchanged.
ERRREC* RestoreOp_ReadVolume(const RESNAME* resource, std::uint8_t* record) {
  CDB* db = CDB_GetCurrent();
  if (!db) return EH_New(VQ_ERR_NO_DATABASE, nullptr, nullptr);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(resource, text);
  qv::RecordPtr<DBVOLUME> volume(DBVOLUME_New(db, CDB_KEY_VOLUME_ID));
  if (ERRREC* e = DBVOLUME_FindByResource(volume.get(), resource)) {
    if (e->code != DB_ERR_NOT_FOUND) return e;
    EH_Delete(e);
    return EH_New(HDBLIST_ERR_NO_VOLUME, nullptr, "%s", text);
  }
  std::memcpy(record, volume->current->data, dbvolume::kSize);
  return nullptr;
}

ERRREC* RestoreOp_VolumeNameSpace(const RESNAME* resource, std::int32_t* name_space, int* found) {
  *found = 0;
  std::uint8_t record[dbvolume::kSize] = {};
  if (ERRREC* e = RestoreOp_ReadVolume(resource, record)) {
    // Having no such volume or no database is an answer here, not a failure: found stays 0,
    // name_space is left untouched and null is returned.
    if (!EH_Contains(e, HDBLIST_ERR_NO_VOLUME) && !EH_Contains(e, VQ_ERR_NO_DATABASE)) return e;
    EH_Delete(e);
    return nullptr;
  }
  *name_space = static_cast<std::int32_t>(qv::get_le32(record + dbvolume::kNameSpace));
  *found = 1;
  return nullptr;
}

// The offset selects which 16-bit media id of the volume record is used. An id of 0 gives the
// error none, and failed is appended to whatever went wrong in the lookups.
ERRREC* RestoreOp_VolumeMediaList(RestoreOperation* op, std::size_t offset, std::uint32_t none,
                                  std::uint32_t failed) {
  if (!op->media) return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel: media to ask for");
  // Cleared before anything can fail, so an error never leaves requests of an earlier call behind.
  op->media->wanted.clear();
  if (!op->sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(op->sourceResource, text);
  std::uint8_t volume[dbvolume::kSize] = {};
  ERRREC* e = RestoreOp_ReadVolume(op->sourceResource, volume);
  const std::uint16_t id = e ? 0 : qv::get_le16(volume + offset);
  if (!e && !id) e = EH_New(none, nullptr, "%s", text);
  if (!e) {
    qv::CdbRecordPtr medium(DBMEDIA_New(CDB_GetCurrent(), CDB_KEY_MEDIA_ID));
    std::uint8_t* m = medium->current->data;
    std::memset(m, 0, dbmedia::kSize);
    // The zeroed record with just the id serves as the search key. The search fills the same
    // buffer, from which the mount request is then built.
    qv::put_le16(m + dbmedia::kId, id);
    e = DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next);
    if (!e) {
      RESTORE_MOUNT_REQUEST r;
      r.labelClass = qv::record_text(m, dbmedia::kPrefix, dbmedia::kPrefixSize);
      r.labelName = qv::record_text(m, dbmedia::kLabel, dbmedia::kLabelSize);
      r.volumeTag = qv::record_text(m, dbmedia::kBarCode, dbmedia::kBarCodeSize);
      r.kind = qv::get_le16(m + dbmedia::kMediaType);
      r.mediumId = id;
      op->media->wanted.push_back(r);
    }
  }
  if (e) EH_Append(&e, EH_New(failed, nullptr, "%s", text));
  return e;
}

// A data set is known if the database has its session on this medium for the source volume. The
// name space is written as soon as the session record is found, even if the volume differs, so
// known has to be checked first.
ERRREC* RestoreOp_KnownSession(RestoreOperation* op, const RestoreDataSet* data_set, bool* known,
                               std::int32_t* name_space) {
  *known = false;
  const std::string& text = data_set->text;
  // The number starts at the third character, so "SV12" gives session 12. Any other text means not
  // known, without an error.
  if (text.size() < 3 || !std::isdigit(static_cast<unsigned char>(text[2]))) return nullptr;
  const auto session = static_cast<std::uint16_t>(std::strtoul(text.c_str() + 2, nullptr, 10));
  if (!op->sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  std::uint8_t volume[dbvolume::kSize] = {};
  if (ERRREC* e = RestoreOp_ReadVolume(op->sourceResource, volume)) return e;
  CDB* db = CDB_GetCurrent();
  std::string label = op->medium ? op->medium->labelName : std::string();
  if (label.empty() && op->medium) label = op->medium->name;
  qv::CdbRecordPtr medium(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
  std::uint8_t* m = medium->current->data;
  std::memset(m, 0, dbmedia::kSize);
  qv::put_record_text(m, dbmedia::kLabel, dbmedia::kLabelSize, label.c_str());
  if (ERRREC* e = DBREC_Search(medium.get(), DBKEY_Find, qv::cdb_no_next)) {
    if (e->code != DB_ERR_NOT_FOUND) return e;
    EH_Delete(e);
    return nullptr;
  }
  qv::RecordPtr<DBSESSION> record(DBSESSION_New(db, CDB_KEY_SESSION));
  std::uint8_t* s = record->current->data;
  std::memset(s, 0, dbsession::kSize);
  qv::put_le16(s + dbsession::kId, session);
  // The medium is part of the key because different media can hold sessions of the same number.
  qv::put_le16(s + dbsession::kMediaId, qv::get_le16(m + dbmedia::kId));
  if (ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next)) {
    if (e->code != DB_ERR_NOT_FOUND) return e;
    EH_Delete(e);
    return nullptr;
  }
  *known = qv::get_le16(s + dbsession::kVolumeId) == qv::get_le16(volume + dbvolume::kId);
  *name_space = static_cast<std::int32_t>(qv::get_le32(s + dbsession::kNameSpace));
  return nullptr;
}

// The caller's pointer is emptied first and set only at the end, so it holds no operation after an
// error.
ERRREC* RestoreOp_NewVolumeRecovery(JOBPARM_RESTORE* set, std::uint16_t code,
                                    std::unique_ptr<RestoreOperation>* out) {
  out->reset();
  std::unique_ptr<RestoreOperation> op;
  switch (code) {
    case RESTORE_OP_RRA:
    case RESTORE_OP_RRD:
    case RESTORE_OP_RRF:
      op = std::make_unique<RecoveryPlanner>();
      break;
    case RESTORE_OP_RD:
      op = std::make_unique<DirectoryRestore>();
      break;
    case RESTORE_OP_RH:
      op = std::make_unique<HistoryRestore>();
      break;
    case RESTORE_OP_RC:
      op = std::make_unique<CatalogRecovery>();
      break;
    default:
      return EH_New(VQRS_ERR_NO_OPERATION, nullptr, nullptr);
  }
  // The mode the operation was constructed with, kept because filling from the set may replace it.
  // RH and RC get it back below.
  const std::int32_t forced = op->overwriteMode;
  if (ERRREC* e = RestoreOp_FillFromSet(set, code, op.get())) return e;
  // RD and RH find their data set through the volume's session records,
  // unless the set describes it or has /I; the others use no history.
  op->useHistory =
      (code == RESTORE_OP_RD || code == RESTORE_OP_RH) && !set->iGiven && !set->dGiven ? 1 : 0;
  if (code == RESTORE_OP_RH || code == RESTORE_OP_RC) op->overwriteMode = forced;
  if (code == RESTORE_OP_RRA || code == RESTORE_OP_RRD || code == RESTORE_OP_RRF) {
    // The plans read no medium and write no target themselves.
    PATH_Delete(op->restorePath);
    // Reset so that the operation does not keep a pointer to the deleted path.
    op->restorePath = nullptr;
  }
  *out = std::move(op);
  return nullptr;
}

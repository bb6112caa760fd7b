// The media manager's device store over the System Control Database: the
// DBDEVICE records (key 14) and the DBMEDIA lookups by label (key 11) and
// bar code (key 12).
#include <cstring>

#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "jobproc/media_manager.h"

namespace {

// Each operation builds its own record object for the key it searches by, so no search position
// carries over from one call to the next. The database handle is borrowed: the class does not
// close it, and it must outlive the store.
class ControlStore : public MumDeviceStore {
 public:
  explicit ControlStore(CDB* db) : db_(db) {}

  ERRREC* read_devices(std::vector<MUM_DEVICE_RECORD>* records) override {
    records->clear();
    qv::CdbRecordPtr record(DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME));
    // The callback captures nothing, so the result vector travels through args[0]. A null return
    // from it lets the walk go on.
    return DBREC_ForEach(
        record.get(), DBREC_FROM_FIRST,
        [](DBREC* r, void* const* args) -> ERRREC* {
          MUM_DEVICE_RECORD out{};
          // A stored record shorter than MUM_DEVICE_RECORD leaves the zeros of out in its tail; a
          // longer one is cut.
          std::memcpy(out.data(), r->current->data,
                      std::min<std::size_t>(out.size(), r->current->length));
          static_cast<std::vector<MUM_DEVICE_RECORD>*>(args[0])->push_back(out);
          return nullptr;
        },
        1, static_cast<void*>(records));
  }

  ERRREC* write_device(const MUM_DEVICE_RECORD& device) override {
    qv::CdbRecordPtr record(DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME));
    std::memcpy(record->current->data, device.data(), dbdevice::kSize);
    if (ERRREC* e = DB_Lock(db_)) return e;
    ERRREC* e = DBREC_Write(record.get());
    // The unlock runs even after a failed write, and its own error joins the write's error in the
    // chain handed back.
    EH_Append(&e, DB_Unlock(db_));
    return e;
  }

  // The search needs just the logical name, so the image is zeroed and given that field alone. If
  // the search fails, nothing is written and its error is returned.
  ERRREC* rewrite_device(const MUM_DEVICE_RECORD& device) override {
    qv::CdbRecordPtr record(DBDEVICE_New(db_, CDB_KEY_DEVICE_NAME));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbdevice::kSize);
    std::memcpy(image + dbdevice::kLogicalName, device.data() + dbdevice::kLogicalName,
                dbdevice::kLogicalNameSize);
    if (ERRREC* e = DB_Lock(db_)) return e;
    // Found, the record's stored image is loaded and the write rewrites it.
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (!e) {
      // The new contents go in after the search, because a successful search has replaced the
      // image.
      std::memcpy(record->current->data, device.data(), dbdevice::kSize);
      e = DBREC_Write(record.get());
    }
    EH_Append(&e, DB_Unlock(db_));
    return e;
  }

  bool media_record(const char* name, std::uint8_t* out) override {
    qv::CdbRecordPtr record(DBMEDIA_New(db_, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia::kSize);
    qv::put_record_text(image, dbmedia::kLabel, 36, name);
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (e) {
      EH_Delete(e);  // a failed read counts as a missing record
      return false;
    }
    // out needs dbmedia::kSize bytes and is left untouched when nothing is found. The copy relies
    // on the search loading the record into the buffer that image points to.
    std::memcpy(out, image, dbmedia::kSize);
    return true;
  }

  bool media_has_name(const char* name) override {
    qv::CdbRecordPtr record(DBMEDIA_New(db_, CDB_KEY_MEDIA_LABEL));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia::kSize);
    qv::put_record_text(image, dbmedia::kLabel, 36, name);
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    // The result is taken before the error is deleted, as e must not be used afterwards.
    const bool found = e == nullptr;
    EH_Delete(e);  // a failed read counts as a missing record
    return found;
  }

  bool media_by_bar_code(const char* tag, MEDIA_LABEL* label) override {
    qv::CdbRecordPtr record(DBMEDIA_New(db_, CDB_KEY_BAR_CODE));
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbmedia::kSize);
    qv::put_record_text(image, dbmedia::kBarCode, 33, tag);
    ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next);
    if (e) {
      EH_Delete(e);
      return false;
    }
    // MUM_StrNCat appends, so the label has to be emptied first. On a failed search the function
    // has already returned and label keeps its old contents.
    MUM_ClearLabel(label);
    MUM_StrNCat(label->tag, qv::record_text(image, dbmedia::kPrefix, 8).c_str(),
                MEDIA_LABEL_TAG_LENGTH);
    MUM_StrNCat(label->name, qv::record_text(image, dbmedia::kLabel, 36).c_str(),
                MEDIA_LABEL_NAME_LENGTH);
    return true;
  }

 private:
  CDB* db_;
};

}  // namespace

// The caller owns the returned store, but not the database behind it.
std::unique_ptr<MumDeviceStore> MUM_ControlStore(CDB* db) {
  return std::make_unique<ControlStore>(db);
}

// The mount's reads of the System Control Database: DBDEVICE records by
// name (key 14), the DBMEDIA records in label order (key 11) and the media
// manager's device store.
#include <algorithm>
#include <cstring>

#include "database/device_records.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "mediajob/media_mount.h"

namespace {

// Each call asks for the current database again, so the store keeps no state of its own. Without a
// database a device search fails with an error, while the media walk succeeds with no visit and
// the device store is null.
class ControlMountStore : public VqutMountStore {
 public:
  ERRREC* find_device(const char* name, MUM_DEVICE_RECORD* out) override {
    CDB* db = CDB_GetCurrent();
    if (!db) return EH_New(MUM_ERR_NO_DEVICE, nullptr, "");
    qv::CdbRecordPtr record(DBDEVICE_New(db, CDB_KEY_DEVICE_NAME));
    // The search key is built in the record's own data buffer, and the result is copied from that
    // same buffer after the search. Zeroing it first keeps stray bytes out of the key.
    std::uint8_t* image = record->current->data;
    std::memset(image, 0, dbdevice::kSize);
    qv::put_record_text(image, dbdevice::kLogicalName, dbdevice::kLogicalNameSize, name);
    if (ERRREC* e = DBREC_Search(record.get(), DBKEY_Find, qv::cdb_no_next)) return e;
    // The caller's record is untouched when the search fails. A stored record shorter than it
    // leaves zeros behind the copied bytes.
    out->fill(0);
    std::memcpy(out->data(), image, std::min<std::size_t>(out->size(), record->current->length));
    return nullptr;
  }

  ERRREC* each_medium(const std::function<void(const VQUT_MEDIA_RECORD&)>& visit) override {
    CDB* db = CDB_GetCurrent();
    if (!db) return nullptr;
    qv::CdbRecordPtr record(DBMEDIA_New(db, CDB_KEY_MEDIA_LABEL));
    // The callback captures nothing, so the visitor's address travels in the argument array. It is
    // cast back to const before the call.
    auto* fn = &visit;
    return DBREC_ForEach(
        record.get(), DBREC_FROM_FIRST,
        [](DBREC* r, void* const* args) -> ERRREC* {
          VQUT_MEDIA_RECORD out{};
          std::memcpy(out.data(), r->current->data,
                      std::min<std::size_t>(out.size(), r->current->length));
          (*static_cast<const std::function<void(const VQUT_MEDIA_RECORD&)>*>(args[0]))(out);
          // The visitor returns nothing, so it cannot end the walk with an error.
          return nullptr;
        },
        1, const_cast<void*>(static_cast<const void*>(fn)));
  }

  std::unique_ptr<MumDeviceStore> device_store() override {
    CDB* db = CDB_GetCurrent();
    return db ? MUM_ControlStore(db) : nullptr;
  }
};

}  // namespace

std::unique_ptr<VqutMountStore> VQUT_ControlMountStore() {
  return std::make_unique<ControlMountStore>();
}

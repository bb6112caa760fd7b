// kestrin: the supported media changer models (contract in changer_models.h).
#include "scsi/changer_models.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "foundation/clock.h"
#include "scsi/kestrin_object.h"
#include "scsi/scsi_opcodes.h"
#include "scsi/tape_models.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

constexpr std::uint32_t kReadyPollPauseMs = 1000;
constexpr std::uint32_t kUnloadPauseMs = 1000;

// The constructor pattern: the object, the SCSI-2 set-up and the constants.
template <class T>
T* make_changer(int target, int lun, SHA* adapter, int model_flag, int reads_tags,
                int alternate_tags) {
  T* mc = qv::kestrin::new_object<T>();
  MC_InitScsi2(mc, target, lun, adapter);
  mc->model_flag = model_flag;
  mc->reads_volume_tags = reads_tags;
  mc->alternate_tags = alternate_tags;
  return mc;
}

// A table made for a fixed number of elements still gets a record for every
// element the changer reports.
void make_sized_table(MC* mc, std::uint32_t fixed) {
  (void)MC_ReadElementMap(mc);
  (void)MC_MakeTagTable(mc, std::max(fixed, mc->element_count));
}

void preset_capabilities(MC* mc) {
  const std::uint8_t matrix[4] = {0x0B, 0x0F, 0x0A, 0x0F};
  std::memcpy(mc->move_matrix, matrix, 4);
  mc->storage_capabilities = 0x0E;
  mc->capabilities_known = 1;
}

std::uint32_t last_sense_code(const SDEV* device) {
  return device->last_failed ? SCMD_SenseCodeQual(device->last_failed) : 0;
}

// Asks the drive until it is no longer becoming ready, at most
// MC_MAX_READY_POLLS times one second apart. Answers the last state asked,
// or SD-3 when the drive was still becoming ready at the end.
std::uint32_t wait_while_becoming_ready(TDRV* drive, std::uint32_t* state) {
  *state = TDRV_NOT_READY;
  for (int i = 0; i < MC_MAX_READY_POLLS; ++i) {
    if (i) qv::sleep_ms(kReadyPollPauseMs);
    const std::uint32_t result = drive->GetReadyState(state);
    if (result != 0) return result;
    if (*state != TDRV_BECOMING_READY) return 0;
  }
  return SD_ERR_BECOMING_READY;
}

// The vendor reinitialisation of single elements (EXB-120, EXB-210, LAGO).
std::uint32_t vendor_reinitialize(MC* mc, std::int32_t element) {
  if (element == -1) return MC_InitElementStatus(mc, -1);
  const auto e = static_cast<std::uint32_t>(element);
  if (MC_IsDataTransferElement(mc, e)) return 0;
  SCMD block;
  SCMD_Init(&block, scsi_op::kVendorInitElement, nullptr, 0);
  block.bytes[23] = 10;
  block.cdb()[1] |= 0x01;
  SCMD_LoadCdbWithValue(&block, e, 2, 2);
  SCMD_LoadCdbWithValue(&block, 1, 6, 2);
  return mc->ExecuteCommand(&block);
}

// TEST UNIT READY of a drive, sent once more when it met a unit attention.
std::uint32_t drive_ready(SDEV* drive) {
  std::uint32_t result = SDEV_IsReady(drive);
  if (result == SD_ERR_UNIT_ATTENTION || result == SD_ERR_POWER_ON_RESET)
    result = SDEV_IsReady(drive);
  return result;
}

// Device objects for the changer's drives, by the SCSI ids the changer
// reports.
void make_drive_objects(MC* mc, SDEV** drives, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n && i < mc->data_transfer_count; ++i) {
    std::uint8_t id = 0;
    if (mc->GetDriveScsiId(mc->first_data_transfer + i, &id) == 0)
      drives[i] = SDEV_New(id, 0, mc->adapter);
  }
}

// The device object of a data transfer element, or null.
template <std::size_t N>
SDEV* drive_of(const MC* mc, SDEV* const (&drives)[N], std::uint32_t element) {
  if (!MC_IsDataTransferElement(mc, element)) return nullptr;
  const std::uint32_t i = element - mc->first_data_transfer;
  return i < N ? drives[i] : nullptr;
}

}  // namespace

// ---- ADIC DAT AutoChanger ----------------------------------------------------

std::uint32_t MCadic::IsFull(std::uint32_t element, std::uint32_t* flag) {
  const std::uint32_t result = MC::IsFull(element, flag);
  if (result == MC_ERR_EXCEPTION && element == first_data_transfer) {
    *flag = 0;
    return 0;
  }
  return result;
}

std::uint32_t MCadic::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  if (MC_IsDataTransferElement(this, source) && MC_IsDataTransferElement(this, destination)) {
    std::uint32_t home = 0;
    std::uint32_t result = GetSourceElement(source, &home);
    if (result != 0) return result;
    result = MoveMedium(home, source, invert);
    if (result != 0) return result;
    return MC::MoveMedium(destination, home, 0);
  }
  return MC::MoveMedium(destination, source, invert);
}

std::uint32_t MCadic::Inventory() {
  in_inventory = 1;
  (void)IsReady();
  if (MC_ReadElementMap(this) == 0) {
    import_export_count = 0;
    element_count -= 1;
  }
  std::uint32_t result = 0;
  std::uint32_t full = 0;
  if (unit_attention) {
    unit_attention = 0;
    if (IsFull(first_import_export, &full) != 0 && drive) {
      std::uint32_t state = 0;
      result = wait_while_becoming_ready(drive, &state);
      (void)TDRV_EjectTape(drive, 1);
      (void)MC_RezeroUnit(this);
    }
    (void)MC_SetAllVolTagsQuestionable(this);
  }
  full = 0;
  if (IsFull(first_import_export, &full) == 0 && full)
    result = MoveMedium(first_transport, first_import_export, 0);
  in_inventory = 0;
  return result;
}

std::uint32_t MCadic::Reinitialize(std::int32_t element) {
  if (element >= 0 && static_cast<std::uint32_t>(element) == first_import_export) return 0;
  return MC::Reinitialize(element);
}

MC* MCadic_New(int target, int lun, SHA* adapter, TDRV* drive) {
  MCadic* mc = make_changer<MCadic>(target, lun, adapter, 1, 0, 0);
  mc->drive = drive;
  make_sized_table(mc, 15);
  (void)mc->Inventory();
  return mc;
}

// ---- ADIC VLS --------------------------------------------------------------

namespace {

thread_local const MCadicVls* t_lock_holder = nullptr;

// "Empty" only when the drive says no medium is present.
bool vls_drive_empty(SDEV* drive) {
  const std::uint32_t result = drive_ready(drive);
  return result == SD_ERR_NOT_READY && last_sense_code(drive) == 0x3A00;
}

std::uint32_t vls_unload(MCadicVls* mc, std::uint32_t drive_element, std::uint32_t storage) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kVendorPrepareUnload, nullptr, 0);
  block.bytes[23] = 12;
  SCMD_LoadCdbWithValue(&block, drive_element, 4, 2);
  SCMD_LoadCdbWithValue(&block, storage, 6, 2);
  std::uint32_t result = mc->ExecuteCommand(&block);
  if (result != 0) return result;
  SDEV* drive = drive_of(mc, mc->drives, drive_element);
  if (drive) {
    int type = 0;
    (void)SDEV_PeripheralType(drive, &type);
    result = SDEV_EjectMedia(drive, 1, type);
    if (result != 0) {
      (void)SDEV_IsReady(drive);
      result = SDEV_EjectMedia(drive, 1, type);
    }
    if (result == SD_ERR_NOT_READY) result = 0;
  }
  qv::sleep_ms(kUnloadPauseMs);
  return result;
}

// Storage to drive: the move, then the wait for the drive, which also finds
// a cleaning cartridge (the drive stays not ready and the changer's sense
// shows it) and sends it back.
std::uint32_t vls_load(MCadicVls* mc, std::uint32_t destination, std::uint32_t source, int invert) {
  std::uint32_t result = mc->MC::MoveMedium(destination, source, invert);
  SDEV* drive = drive_of(mc, mc->drives, destination);
  if (result != 0 || !drive) return result;
  for (int round = 0; round < MC_VLS_DRIVE_ROUNDS; ++round) {
    qv::sleep_ms(MC_VLS_DRIVE_PAUSE_MS);
    const std::uint32_t ready = drive_ready(drive);
    if (ready != SD_ERR_NOT_READY) return 0;
    std::uint8_t sense[29] = {};
    SCMD block;
    SCMD_Init(&block, scsi_op::kRequestSense, sense, sizeof sense);
    block.cdb()[4] = sizeof sense;
    if (mc->ExecuteCommand(&block) == 0 && (sense[18] & 0x04)) {
      result = mc->MC::MoveMedium(source, destination, 0);
      return result != 0 ? result : MC_ERR_CLEANING_CARTRIDGE;
    }
  }
  // The drive never became ready within the bound.
  return SD_ERR_NOT_READY;
}

}  // namespace

void MCadicVls::Cleanup() {
  for (SDEV*& d : drives) {
    SDEV_Delete(d);
    d = nullptr;
  }
  MC_Cleanup(this);
}

std::uint32_t MCadicVls::IsFull(std::uint32_t element, std::uint32_t* flag) {
  const std::uint32_t result = MC::IsFull(element, flag);
  if (result == MC_ERR_EXCEPTION && MC_IsDataTransferElement(this, element)) {
    SDEV* drive = drive_of(this, drives, element);
    *flag = drive && !vls_drive_empty(drive) ? 1 : 0;
    return 0;
  }
  return result;
}

std::uint32_t MCadicVls::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  // The move lock: a move that runs inside another of this object's moves on
  // the same thread (an inventory after a unit attention) already holds it.
  bool taken = false;
  if (t_lock_holder != this) {
    for (int round = 0;; ++round) {
      int expected = 0;
      if (move_lock.compare_exchange_strong(expected, 1)) {
        taken = true;
        break;
      }
      // Still held by another move after every round: give up, and leave
      // the lock to the move that holds it.
      if (round == MC_VLS_LOCK_ROUNDS) return SD_ERR_BUSY;
      qv::sleep_ms(MC_VLS_LOCK_PAUSE_MS);
    }
    t_lock_holder = this;
  }
  std::uint32_t result;
  const bool from_drive = MC_IsDataTransferElement(this, source);
  const bool to_drive = MC_IsDataTransferElement(this, destination);
  if (from_drive && MC_IsStorageElement(this, destination)) {
    result = vls_unload(this, source, destination);
    if (result == 0) result = MC::MoveMedium(destination, source, invert);
  } else if (from_drive && to_drive) {
    std::uint32_t home = 0;
    result = GetSourceElement(source, &home);
    if (result == 0) result = vls_unload(this, source, home);
    if (result == 0) result = MC::MoveMedium(home, source, invert);
    if (result == 0) result = MC::MoveMedium(destination, home, 0);
  } else if (MC_IsStorageElement(this, source) && to_drive) {
    result = vls_load(this, destination, source, invert);
  } else {
    result = MC_ERR_NOT_SUPPORTED;
  }
  if (taken) {
    t_lock_holder = nullptr;
    move_lock.store(0);
  }
  return result;
}

std::uint32_t MCadicVls::Inventory() {
  in_inventory = 1;
  (void)IsReady();
  if (MC_ReadElementMap(this) == 0) {
    import_export_count = 0;
    element_count -= 1;
  }
  if (!tag_table) (void)MC_MakeTagTable(this, element_count);
  if (!drives[0]) make_drive_objects(this, drives, 2);
  std::uint32_t result = 0;
  if (unit_attention) {
    unit_attention = 0;
    (void)MC_RezeroUnit(this);
    // Put what the drives hold into empty slots, never the last one, each
    // search going on from where the previous one stopped.
    std::uint32_t slot = first_storage;
    const std::uint32_t end = first_storage + (storage_count ? storage_count - 1 : 0);
    for (std::uint32_t i = 0; i < 2 && i < data_transfer_count; ++i) {
      if (!drives[i] || vls_drive_empty(drives[i])) continue;
      for (; slot < end; ++slot) {
        std::uint32_t full = 1;
        if (MC::IsFull(slot, &full) != 0 || full) continue;
        if (MoveMedium(slot, first_data_transfer + i, 0) != 0) (void)MC_RezeroUnit(this);
        ++slot;
        break;
      }
    }
    (void)MC_SetAllVolTagsQuestionable(this);
  }
  std::uint32_t full = 0;
  if (IsFull(first_import_export, &full) == 0 && full)
    result = MC_MoveCommand(this, first_transport, first_import_export, 0);
  in_inventory = 0;
  return result;
}

std::uint32_t MCadicVls::Reinitialize(std::int32_t element) {
  if (element >= 0) {
    const auto e = static_cast<std::uint32_t>(element);
    if (e == first_import_export || MC_IsDataTransferElement(this, e)) return 0;
  }
  return MC::Reinitialize(element);
}

std::uint32_t MCadicVls::MapException(const std::uint8_t* descriptor) {
  return MC_IsDataTransferElement(this, qv::get_be16(descriptor)) ? 0 : MC_ERR_EXCEPTION;
}

MC* MCadicVls_New(int target, int lun, SHA* adapter) {
  MCadicVls* mc = make_changer<MCadicVls>(target, lun, adapter, 0, 0, 0);
  (void)mc->Inventory();
  return mc;
}

// ---- models with few replacements --------------------------------------------

MC* MCaiwa17d_New(int target, int lun, SHA* adapter) {
  MCmodel* mc = make_changer<MCmodel>(target, lun, adapter, 1, 0, 0);
  (void)mc->Inventory();
  return mc;
}

MC* MCciph_New(int target, int lun, SHA* adapter) {
  MCmodel* mc = make_changer<MCmodel>(target, lun, adapter, 0, 0, 0);
  (void)mc->Inventory();
  return mc;
}

MC* MCdilog_New(int target, int lun, SHA* adapter, std::uint32_t value) {
  MCdilog* mc = make_changer<MCdilog>(target, lun, adapter, 1, 0, 0);
  mc->value = value;
  (void)mc->Inventory();
  return mc;
}

std::uint32_t MCacl::ReadDeviceVolumeTag(std::uint32_t element, char* tag) {
  return MC_ReadTagFromStatus(this, element, tag, nullptr, 1);
}

std::uint32_t MCacl::Reinitialize(std::int32_t) { return 0; }

MC* MCacl_New(int target, int lun, SHA* adapter) {
  MCacl* mc = make_changer<MCacl>(target, lun, adapter, 1, 1, 0);
  (void)mc->Inventory();
  return mc;
}

// ---- ARCHIVE Python ------------------------------------------------------------

std::uint32_t MCpytld::IsReady() {
  std::uint32_t full = 0;
  const std::uint32_t result = IsFull(first_storage, &full);
  if (result != 0) (void)Inventory();
  return result;
}

std::uint32_t MCpytld::Inventory() {
  in_inventory = 1;
  (void)SDEV_IsReady(this);
  if (MC_ReadElementMap(this) == 0) element_count += 1;
  std::uint32_t result = 0;
  if (unit_attention || (drive && drive->unit_attention)) {
    unit_attention = 0;
    result = Reinitialize(-1);
    if (MC_ReadElementMap(this) == 0) element_count += 1;
    (void)MC_SetAllVolTagsQuestionable(this);
  }
  in_inventory = 0;
  return result;
}

MC* MCpytld_New(int target, int lun, SHA* adapter, TDRV* drive) {
  MCpytld* mc = make_changer<MCpytld>(target, lun, adapter, 0, 0, 0);
  mc->drive = drive;
  make_sized_table(mc, 14);
  (void)mc->Inventory();
  return mc;
}

// ---- EXABYTE EXB-120 and EXB-210 -----------------------------------------------

std::uint32_t MCex120::ReadDeviceVolumeTag(std::uint32_t element, char* tag) {
  if (!ReadsVolumeTags()) return MC_ERR_NOT_SUPPORTED;
  return MC_ReadTagFromStatus(this, element, tag, nullptr, 1);
}

std::uint32_t MCex120::IsFull(std::uint32_t element, std::uint32_t* flag) {
  const std::uint32_t result = MC::IsFull(element, flag);
  if ((result == MC_ERR_EXCEPTION || result == MC_ERR_VENDOR_14 || result == MC_ERR_VENDOR_15) &&
      MC_IsDataTransferElement(this, element)) {
    *flag = 1;
    return 0;
  }
  return result;
}

std::uint32_t MCex120::Reinitialize(std::int32_t element) {
  return vendor_reinitialize(this, element);
}

std::uint32_t MCex120::MapException(const std::uint8_t* descriptor) {
  return MC_MapVendorException(descriptor);
}

MC* MCex120_New(int target, int lun, SHA* adapter) {
  MCex120* mc = make_changer<MCex120>(target, lun, adapter, 1, 1, 0);
  (void)mc->Inventory();
  return mc;
}

void MCex210::Cleanup() {
  for (SDEV*& d : drives) {
    SDEV_Delete(d);
    d = nullptr;
  }
  MC_Cleanup(this);
}

std::uint32_t MCex210::IsFull(std::uint32_t element, std::uint32_t* flag) {
  const std::uint32_t result = MC::IsFull(element, flag);
  if ((result == MC_ERR_EXCEPTION || result == MC_ERR_VENDOR_14 || result == MC_ERR_VENDOR_15) &&
      MC_IsDataTransferElement(this, element)) {
    SDEV* drive = drive_of(this, drives, element);
    const std::uint32_t ready = drive ? SDEV_IsReady(drive) : SD_ERR_NOT_READY;
    *flag = ready == 0 || ready == SD_ERR_BECOMING_READY ? 1 : 0;
    return 0;
  }
  return result;
}

int MCex210::ReadsVolumeTags() {
  if (bar_codes == 2) {
    std::uint8_t inquiry[SDEV::kInquiryLength] = {};
    if (SDEV_GetInquiryInfo(this, inquiry) != 0) return 0;
    bar_codes = inquiry[55] & 0x01;
  }
  return bar_codes != 0 ? 1 : 0;
}

MC* MCex210_New(int target, int lun, SHA* adapter) {
  MCex210* mc = make_changer<MCex210>(target, lun, adapter, 1, 0, 0);
  (void)mc->Inventory();
  make_drive_objects(mc, mc->drives, 4);
  return mc;
}

// ---- EXABYTE EXB-10i -------------------------------------------------------------

std::uint32_t MCex10i::IsFull(std::uint32_t element, std::uint32_t* flag) {
  const std::uint32_t result = MC::IsFull(element, flag);
  if ((result == MC_ERR_EXCEPTION || result == MC_ERR_VENDOR_14 || result == MC_ERR_VENDOR_15) &&
      element == first_data_transfer) {
    *flag = 1;
    return 0;
  }
  return result;
}

std::uint32_t MCex10i::Inventory() {
  in_inventory = 1;
  (void)IsReady();
  (void)MC_ReadElementMap(this);
  std::uint32_t result = 0;
  if (unit_attention) {
    unit_attention = 0;
    if (drive) {
      std::uint32_t state = TDRV_NOT_READY;
      result = wait_while_becoming_ready(drive, &state);
      if (result == 0 && state == TDRV_NOT_READY) (void)TDRV_EjectTape(drive, 1);
    }
    // Put away what the transport holds.
    for (std::uint32_t slot = first_storage; slot < first_storage + storage_count; ++slot) {
      const std::uint32_t moved = MoveMedium(slot, first_transport, 0);
      if (moved != MC_ERR_DESTINATION_FULL) break;
    }
    (void)Reinitialize(-1);
    (void)MC_SetAllVolTagsQuestionable(this);
  }
  in_inventory = 0;
  return result;
}

std::uint32_t MCex10i::Reinitialize(std::int32_t element) {
  if (element >= 0 && MC_IsDataTransferElement(this, static_cast<std::uint32_t>(element))) return 0;
  return MC::Reinitialize(element);
}

std::uint32_t MCex10i::MapException(const std::uint8_t* descriptor) {
  if (descriptor[4] != 0x90) return MC_ERR_VENDOR_18;
  switch (descriptor[5]) {
    case 2:
      return MC_ERR_VENDOR_13;
    case 3:
      return MC_ERR_VENDOR_14;
    case 4:
      return MC_ERR_VENDOR_15;
    default:
      return MC_ERR_VENDOR_18;
  }
}

MC* MCex10i_New(int target, int lun, SHA* adapter, TDRV* drive) {
  MCex10i* mc = make_changer<MCex10i>(target, lun, adapter, 1, 0, 0);
  mc->drive = drive;
  make_sized_table(mc, 12);
  (void)mc->Inventory();
  return mc;
}

// ---- HP C17, NKK N-520, HP C1553 -------------------------------------------------

std::uint32_t MChpc17::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  const std::uint32_t result = MC::MoveMedium(destination, source, invert);
  if (result == 0 && MC_IsImportExpElement(this, destination)) {
    (void)SetVolumeTag(first_import_export, nullptr, 0, 1);
    (void)SetVolumeTag(first_import_export, nullptr, 0, 0);
  }
  return result;
}

MC* MChpc17_New(int target, int lun, SHA* adapter) {
  MChpc17* mc = make_changer<MChpc17>(target, lun, adapter, 0, 0, 1);
  preset_capabilities(mc);
  (void)mc->Inventory();
  return mc;
}

MC* MCnkk520_New(int target, int lun, SHA* adapter) {
  MChpc17* mc = make_changer<MChpc17>(target, lun, adapter, 1, 0, 1);
  (void)mc->Inventory();
  return mc;
}

std::uint32_t MChpc15::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  const std::uint32_t result = MC::MoveMedium(destination, source, invert);
  if (result == SD_ERR_MEDIUM && last_sense_code(this) == 0x3003) return MC_ERR_CLEANING_CARTRIDGE;
  return result;
}

MC* MChpc15_New(int target, int lun, SHA* adapter, TDRV* drive) {
  MChpc15* mc = make_changer<MChpc15>(target, lun, adapter, 0, 0, 0);
  mc->drive = drive;
  (void)mc->Inventory();
  // The drive saw the changer's medium change: no tag is sure any more.
  std::uint32_t* changed = drive ? TDRVc1533_MediaChangedFlag(drive) : nullptr;
  if (changed && *changed) {
    (void)MC_SetAllVolTagsQuestionable(mc);
    *changed = 0;
  }
  return mc;
}

// ---- IDE and the optical jukeboxes ----------------------------------------------

std::uint32_t MCide::CanMove(std::uint32_t destination, std::uint32_t source, std::uint32_t* flag) {
  *flag = 0;
  if (!MC_ElementIsValid(this, destination) || !MC_ElementIsValid(this, source))
    return MC_ERR_INVALID_ELEMENT;
  const bool transport =
      MC_IsMediaTransportElement(this, source) || MC_IsMediaTransportElement(this, destination);
  const bool both_ie =
      MC_IsImportExpElement(this, source) && MC_IsImportExpElement(this, destination);
  *flag = transport || both_ie ? 0 : 1;
  return 0;
}

std::uint32_t MCide::CanStore(std::uint32_t element, std::uint32_t* flag) {
  *flag = 0;
  if (!MC_ElementIsValid(this, element)) return MC_ERR_INVALID_ELEMENT;
  if (MC_IsStorageElement(this, element) || MC_IsDataTransferElement(this, element))
    *flag = 1;
  else if (MC_IsImportExpElement(this, element))
    *flag = two_drives ? 1 : 0;
  return 0;
}

std::uint32_t MCide::SetVolumeTag(std::uint32_t element, const char* tag, std::uint32_t sequence,
                                  int primary) {
  return MC_SendVolumeTag(this, element, tag, sequence, primary);
}

std::uint32_t MCide::ReadVolumeTag(std::uint32_t element, char* tag, std::uint32_t* sequence,
                                   int primary) {
  return MC_ReadTagFromStatus(this, element, tag, sequence, primary);
}

MC* MCide_New(int target, int lun, SHA* adapter) {
  MCide* mc = make_changer<MCide>(target, lun, adapter, 0, 0, 1);
  (void)mc->Inventory();
  mc->two_drives = mc->data_transfer_count >= 2 ? 1 : 0;
  return mc;
}

// ---- LAGO ----------------------------------------------------------------------

std::uint32_t MClago::ReadDeviceVolumeTag(std::uint32_t element, char* tag) {
  return MC_ReadTagFromStatus(this, element, tag, nullptr, 1);
}

std::uint32_t MClago::Reinitialize(std::int32_t element) {
  return vendor_reinitialize(this, element);
}

std::uint32_t MClago::MapException(const std::uint8_t* descriptor) {
  return MC_MapVendorException(descriptor);
}

MC* MClago_New(int target, int lun, SHA* adapter) {
  MClago* mc = make_changer<MClago>(target, lun, adapter, 1, 1, 0);
  (void)mc->Inventory();
  return mc;
}

// ---- SONY OSL ----------------------------------------------------------------------

std::uint32_t MCsonyOsl::Inventory() { return MC_GenericInventory(this, 0x2800, false); }

MC* MCsonyOsl_New(int target, int lun, SHA* adapter) {
  MCsonyOsl* mc = make_changer<MCsonyOsl>(target, lun, adapter, 0, 0, 1);
  preset_capabilities(mc);
  (void)mc->Inventory();
  return mc;
}

// ---- SPECTRA -----------------------------------------------------------------------

namespace {
bool sl8_moving_code(std::uint32_t code) { return code >= 0x8603 && code <= 0x8605; }
}  // namespace

std::uint32_t MCsl8::ReadDeviceVolumeTag(std::uint32_t element, char* tag) {
  return MC_ReadTagFromStatus(this, element, tag, nullptr, 1);
}

std::uint32_t MCsl8::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  bool cleaning = false;
  if (MC_IsDataTransferElement(this, destination)) {
    char tag[MC_TAG_RECORD::kTagField + 1] = {};
    cleaning = ReadDeviceVolumeTag(source, tag) == 0 && std::strncmp(tag, "CLEAN", 5) == 0;
  }
  std::uint32_t result = MC_MoveCommand(this, destination, source, 0, cleaning ? 0x40 : 0);
  if (result == SD_ERR_UNIT_ATTENTION && sl8_moving_code(last_sense_code(this))) result = 0;
  if (result != 0) return result;
  if (cleaning) return MC_ERR_CLEANING_CARTRIDGE;
  (void)MC_MoveTagRecords(this, destination, source, invert);
  return 0;
}

std::uint32_t MCsl8::Inventory() {
  const std::uint32_t code = last_sense_code(this);
  if (sl8_moving_code(code)) return code;
  return MC_GenericInventory(this, 0x2801, true);
}

std::uint32_t MCsl8::Reinitialize(std::int32_t element) {
  return element == -1 ? MC_InitElementStatus(this, -1) : 0;
}

std::uint32_t MCsl8::MapException(const std::uint8_t* descriptor) {
  return MC_MapVendorException(descriptor);
}

MC* MCsl8_New(int target, int lun, SHA* adapter) {
  MCsl8* mc = make_changer<MCsl8>(target, lun, adapter, 0, 1, 0);
  (void)mc->Inventory();
  return mc;
}

// ---- TAPEWRKS MINICHANGER, WangDAT LD4 -----------------------------------------------

std::uint32_t MCtwMini::Inventory() {
  in_inventory = 1;
  (void)IsReady();
  std::uint32_t result = 0;
  if (unit_attention && unit_attention_code != 0x2900) {
    unit_attention = 0;
    result = Reinitialize(-1);
    (void)MC_SetAllVolTagsQuestionable(this);
  }
  (void)MC_ReadElementMap(this);
  in_inventory = 0;
  return result;
}

MC* MCtwMini_New(int target, int lun, SHA* adapter, TDRV* drive) {
  MCtwMini* mc = make_changer<MCtwMini>(target, lun, adapter, 1, 0, 0);
  mc->drive = drive;
  make_sized_table(mc, 10);
  (void)mc->Inventory();
  return mc;
}

std::uint32_t MCld4::CanStore(std::uint32_t element, std::uint32_t* flag) {
  *flag = MC_IsStorageElement(this, element) || MC_IsDataTransferElement(this, element) ? 1 : 0;
  return 0;
}

MC* MCld4_New(int target, int lun, SHA* adapter) {
  MCld4* mc = make_changer<MCld4>(target, lun, adapter, 1, 0, 0);
  make_sized_table(mc, 10);
  (void)mc->Inventory();
  return mc;
}

// ---- the changer device table ----------------------------------------------------------

namespace {

SDEV* row_adic(int t, int l, SHA* a) { return MCadic_New(t, l, a, nullptr); }
SDEV* row_adic_vls(int t, int l, SHA* a) { return MCadicVls_New(t, l, a); }
SDEV* row_aiwa(int t, int l, SHA* a) { return MCaiwa17d_New(t, l, a); }
SDEV* row_acl(int t, int l, SHA* a) { return MCacl_New(t, l, a); }
SDEV* row_python(int t, int l, SHA* a) { return MCpytld_New(t, l, a, nullptr); }
SDEV* row_ex120(int t, int l, SHA* a) { return MCex120_New(t, l, a); }
SDEV* row_cipher(int t, int l, SHA* a) { return MCciph_New(t, l, a); }
SDEV* row_dilog(int t, int l, SHA* a) { return MCdilog_New(t, l, a, 0); }
SDEV* row_ex10i(int t, int l, SHA* a) { return MCex10i_New(t, l, a, nullptr); }
SDEV* row_ex210(int t, int l, SHA* a) { return MCex210_New(t, l, a); }
SDEV* row_hpc17(int t, int l, SHA* a) { return MChpc17_New(t, l, a); }
SDEV* row_hpc15(int t, int l, SHA* a) { return MChpc15_New(t, l, a, nullptr); }
SDEV* row_ide(int t, int l, SHA* a) { return MCide_New(t, l, a); }
SDEV* row_lago(int t, int l, SHA* a) { return MClago_New(t, l, a); }
SDEV* row_nkk(int t, int l, SHA* a) { return MCnkk520_New(t, l, a); }
SDEV* row_sony(int t, int l, SHA* a) { return MCsonyOsl_New(t, l, a); }
SDEV* row_sl8(int t, int l, SHA* a) { return MCsl8_New(t, l, a); }
SDEV* row_twmini(int t, int l, SHA* a) { return MCtwMini_New(t, l, a, nullptr); }
SDEV* row_ld4(int t, int l, SHA* a) { return MCld4_New(t, l, a); }

using qv::kestrin::device_row;
constexpr SUPPORTED_DEVICE kChangers[] = {
    device_row("ADIC", "DAT AutoChanger", nullptr, row_adic),
    device_row("ADIC", "VLS", nullptr, row_adic_vls),
    device_row("AIWA", "AL-17D", nullptr, row_aiwa),
    device_row("ATL", "ACL", nullptr, row_acl),
    device_row("ARCHIVE", "Python", nullptr, row_python),
    device_row("ARCHIVE", "4586", nullptr, row_python),
    device_row("BHTi", "Quad", nullptr, row_ex120),
    device_row("CIPHER", "TZ Media Changer", nullptr, row_cipher),
    device_row("DEC", "TLZ6", nullptr, row_python),
    device_row("DEC", "TLZ7", nullptr, row_python),
    device_row("DEC", "TZ Media Changer", nullptr, row_cipher),
    device_row("DILOG", "SA100", nullptr, row_dilog),
    device_row("EXABYTE", "EXB-10e", nullptr, row_ex10i),
    device_row("EXABYTE", "EXB-10i", nullptr, row_ex10i),
    device_row("EXABYTE", "EXB-120", nullptr, row_ex120),
    device_row("EXABYTE", "EXB-60", nullptr, row_ex120),
    device_row("EXABYTE", "EXB-210", nullptr, row_ex210),
    device_row("EXABYTE", "EXB-218", nullptr, row_ex210),
    device_row("EXABYTE", "EXB-440", nullptr, row_ex210),
    device_row("EXABYTE", "EXB-480", nullptr, row_ex210),
    device_row("HP", "C17", nullptr, row_hpc17),
    device_row("HP", "C1553", nullptr, row_hpc15),
    device_row("IDE", "IDE", nullptr, row_ide),
    device_row("IDE", "MULTI", nullptr, row_ide),
    device_row("LAGO SYS", "LS-340L", nullptr, row_lago),
    device_row("LAGO SYS", "LS-380L", nullptr, row_lago),
    device_row("Maxoptix", "MaxLyb", nullptr, row_ide),
    device_row("MDI", "LB Library 5-5", nullptr, row_ide),
    device_row("MDI", "LB Library 5-10", nullptr, row_ide),
    device_row("MDI", "LB Library 5-11", nullptr, row_ide),
    device_row("MDI", "LB Library 5-25", nullptr, row_ide),
    device_row("MDI", "LB Library 5-16", nullptr, row_hpc17),
    device_row("MDI", "LB Library 5-32", nullptr, row_hpc17),
    device_row("MDI", "LB Library 5-88", nullptr, row_hpc17),
    device_row("MDI", "LB Library 5-144", nullptr, row_hpc17),
    device_row("MDI", "SE2000DC", nullptr, row_hpc15),
    device_row("MDI", "SEL20DX", nullptr, row_hpc17),
    device_row("MDI", "SEL20MX", nullptr, row_hpc17),
    device_row("MDI", "SEL41MX", nullptr, row_hpc17),
    device_row("MDI", "SEL114MX", nullptr, row_hpc17),
    device_row("MDI", "SEL187MX", nullptr, row_hpc17),
    device_row("NKK", "N-520", nullptr, row_nkk),
    device_row("PINNACLE", "PMO-10GB", nullptr, row_hpc17),
    device_row("PINNACLE", "PMO-20GB", nullptr, row_hpc17),
    device_row("PINNACLE", "PMO-60GB", nullptr, row_hpc17),
    device_row("PINNACLE", "PMO-94GB", nullptr, row_hpc17),
    device_row("PINNACLE", "ALTA", nullptr, row_hpc17),
    device_row("PINNACLE", "ASPEN", nullptr, row_hpc17),
    device_row("PINNACLE", "ALPINE", nullptr, row_hpc17),
    device_row("PINNACLE", "MAMMOTH", nullptr, row_hpc17),
    device_row("QUALSTAR", "TLS-4", nullptr, row_ex210),
    device_row("Q", "TZ Media Changer", nullptr, row_cipher),
    device_row("REFLECTN", "RF10J", nullptr, row_ide),
    device_row("REFLECTN", "RF11JM", nullptr, row_ide),
    device_row("REFLECTN", "RF20JM", nullptr, row_ide),
    device_row("REFLECTN", "RF25JM", nullptr, row_ide),
    device_row("SONY", "OSL-", nullptr, row_sony),
    device_row("SPECTRA", "STL-", nullptr, row_sl8),
    device_row("SPECTRA", "4000", nullptr, row_sl8),
    device_row("STK", "TZ Media Changer", nullptr, row_cipher),
    device_row("TAPEWRKS", "MINICHANGER", nullptr, row_twmini),
    device_row("WangDAT", "MODEL LD4", nullptr, row_ld4),
    qv::kestrin::end_row(),
};
static_assert(sizeof kChangers / sizeof kChangers[0] == 63);

}  // namespace

const SUPPORTED_DEVICE* MC_c_SupportedChangers() { return kChangers; }

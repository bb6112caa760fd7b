// kestrin: media changers.
//
// MC is the media changer object: an SDEV for a SCSI-2 medium changer
// (autoloader, tape or optical library). It knows the changer's element map
// (storage slots, drives = data transfer elements, import/export slots,
// transport arms), keeps a volume-tag table (the label believed to be in each
// element) in the device's scratch pad of the library's shared memory, so
// that every process using the same changer sees the same table, and carries
// the model's operation table (the 16 virtual operations below, in table
// order) and its recovery table (Reinitialize, MapException).
//
// The member implementations of MC are the generic SCSI-2 ones: READ ELEMENT
// STATUS, MOVE MEDIUM, INITIALIZE ELEMENT STATUS, REZERO UNIT, SEND VOLUME
// TAG and MODE SENSE of the element address page (0x1D) and the device
// capabilities page (0x1F). A model (scsi/changer_models.h) overrides what
// its hardware needs.
//
// Command paths: MC_Init installs the base changer path, MC_InitScsi2 the
// SCSI-2 path in front of it. The base path runs the model's Inventory
// whenever a command meets a unit attention outside an inventory (the unit
// attention code is still answered) and turns a recovered error into 0; the
// SCSI-2 path maps the changer's ASC/ASCQ to MC codes and sends a command
// that met 0x2801 (import/export element accessed) once more.
//
// Volume-tag table: 44-byte records (MC_TAG_RECORD) in the scratch pad, one
// per element, or two (primary at 2i, alternate at 2i + 1) when the model
// HasAlternateTags. Element index i counts storage elements first, then data
// transfer, import/export and transport elements, each in address order. The
// pad keeps the size its first maker gave it; every record access is checked
// against the pad's length, so a table made for fewer elements answers
// MC-22 for the elements it has no room for instead of reaching past it.
//
// Threads: a changer object has no lock; its user sends one operation at a
// time. The tag records live in memory shared between processes and are read
// and written without a lock, as the library always did.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_codec.h"
#include "scsi/kestrin_errors.h"
#include "scsi/kestrin_export.h"
#include "scsi/scsi_device.h"

// Media changer codes (MC-n).
inline constexpr std::uint32_t MC_ERR_INVALID_ELEMENT = qv::kestrin::code(18, 1);
inline constexpr std::uint32_t MC_ERR_ELEMENT_EMPTY = qv::kestrin::code(18, 2);
inline constexpr std::uint32_t MC_ERR_DESTINATION_FULL = qv::kestrin::code(18, 3);
inline constexpr std::uint32_t MC_ERR_VENDOR_3B83 = qv::kestrin::code(18, 4);
inline constexpr std::uint32_t MC_ERR_NO_VOLUME_TAG = qv::kestrin::code(18, 6);
inline constexpr std::uint32_t MC_ERR_EXCEPTION = qv::kestrin::code(18, 7);
inline constexpr std::uint32_t MC_ERR_NO_SCSI_ID = qv::kestrin::code(18, 8);
inline constexpr std::uint32_t MC_ERR_NOT_SUPPORTED = qv::kestrin::code(18, 10);
// Vendor exception classes MC-11 to MC-18.
inline constexpr std::uint32_t MC_ERR_VENDOR_11 = qv::kestrin::code(18, 11);
inline constexpr std::uint32_t MC_ERR_VENDOR_12 = qv::kestrin::code(18, 12);
inline constexpr std::uint32_t MC_ERR_VENDOR_13 = qv::kestrin::code(18, 13);
inline constexpr std::uint32_t MC_ERR_VENDOR_14 = qv::kestrin::code(18, 14);
inline constexpr std::uint32_t MC_ERR_VENDOR_15 = qv::kestrin::code(18, 15);
inline constexpr std::uint32_t MC_ERR_VENDOR_16 = qv::kestrin::code(18, 16);
inline constexpr std::uint32_t MC_ERR_VENDOR_17 = qv::kestrin::code(18, 17);
inline constexpr std::uint32_t MC_ERR_VENDOR_18 = qv::kestrin::code(18, 18);
inline constexpr std::uint32_t MC_ERR_TAG_QUESTIONABLE = qv::kestrin::code(18, 19);
// The changer's reply (element status, a mode page) does not hold what its
// own headers promise: too short to carry the element's descriptor, or the
// wrong page.
inline constexpr std::uint32_t MC_ERR_SHORT_REPLY = qv::kestrin::code(18, 20);
inline constexpr std::uint32_t MC_ERR_NO_SCRATCH_PAD = qv::kestrin::code(18, 21);
inline constexpr std::uint32_t MC_ERR_NO_TAG_TABLE = qv::kestrin::code(18, 22);
inline constexpr std::uint32_t MC_ERR_NO_SOURCE = qv::kestrin::code(18, 23);
inline constexpr std::uint32_t MC_ERR_CLEANING_CARTRIDGE = qv::kestrin::code(18, 24);

// SCSI-2 element type codes.
inline constexpr std::uint32_t MC_TYPE_ALL = 0;
inline constexpr std::uint32_t MC_TYPE_TRANSPORT = 1;
inline constexpr std::uint32_t MC_TYPE_STORAGE = 2;
inline constexpr std::uint32_t MC_TYPE_IMPORT_EXPORT = 3;
inline constexpr std::uint32_t MC_TYPE_DATA_TRANSFER = 4;

// One record of the volume-tag table:
//
//   byte  width  field
//   0     1      defined: 1 when a tag is recorded
//   1     33     tag text, zero-terminated when shorter than 33 bytes
//   34    2      unused
//   36    4      sequence number (little-endian)
//   40    1      questionable: 1 when the tag may no longer be right
//   41    3      unused
struct MC_TAG_RECORD {
  static constexpr std::size_t kSize = 44;
  static constexpr std::size_t kTagOffset = 1;
  static constexpr std::size_t kTagField = 33;
  std::uint8_t bytes[kSize] = {};

  bool defined() const { return bytes[0] != 0; }
  void set_defined(bool v) { bytes[0] = v ? 1 : 0; }
  const char* tag() const { return reinterpret_cast<const char*>(bytes + kTagOffset); }
  // Copies at most 32 characters, so that the field always ends with a zero.
  void set_tag(const char* text);
  std::uint32_t sequence() const { return qv::get_le32(bytes + 36); }
  void set_sequence(std::uint32_t v) { qv::put_le32(bytes + 36, v); }
  bool questionable() const { return bytes[40] != 0; }
  void set_questionable(bool v) { bytes[40] = v ? 1 : 0; }
};

// The answer of MC_FindVolumeTag (8 bytes).
struct MC_FOUND_TAG {
  std::uint32_t element = 0xFFFFFFFF;  // 0xFFFFFFFF: not found
  std::uint8_t primary = 0;            // 1 found in the primary set
  std::uint8_t questionable = 0;       // 1 the matching tag is questionable
  std::uint8_t unused[2] = {};
};
static_assert(sizeof(MC_FOUND_TAG) == 8);

// The element status data read for one element (READ ELEMENT STATUS with an
// allocation length of 105):
//
//   byte    use
//   0-7     element status header: first address, count, report byte count (5-7)
//   8-15    element status page header: type, 9 bit 7 primary tag / bit 6
//           alternate tag present, descriptor length (10-11), byte count (13-15)
//   16-27   the element status descriptor (passed to MapException)
//   18      bit 0 full, bit 2 exception      20, 21  ASC, ASCQ of an exception
//   22      bit 5 SCSI id valid              23      SCSI id of the drive
//   25      bit 7 source valid, bit 6 inverted        26-27 source address
//   28-63   primary volume tag: 32 text bytes, 2 bytes, sequence at 62-63
//   64-99   alternate volume tag, same layout
inline constexpr std::uint32_t MC_ELEMENT_STATUS_LENGTH = 105;

struct MC;
using MC_EACH_FN = void (*)(MC* mc, std::uint32_t element, std::uintptr_t user);
using MC_TEST_FN = std::uint32_t (*)(MC* mc, std::uint32_t element, std::uintptr_t user);
using MC_COMMAND_PATH = std::uint32_t (*)(MC* mc, SCMD* block);

struct QV_KESTRIN_API MC : SDEV {
  MC_COMMAND_PATH command_path = nullptr;
  std::uint32_t element_count = 0;
  std::uint32_t first_storage = 0;
  std::uint32_t first_import_export = 0;
  std::uint32_t first_data_transfer = 0;
  std::uint32_t first_transport = 0;
  std::uint32_t storage_count = 0;
  std::uint32_t import_export_count = 0;
  std::uint32_t data_transfer_count = 0;
  std::uint32_t transport_count = 0;
  std::uint8_t* tag_table = nullptr;   // the scratch pad's data, not owned
  std::uint32_t tag_table_length = 0;  // bytes of the pad
  std::uint32_t in_inventory = 0;
  std::uint32_t capabilities_known = 0;
  // For sources transport, storage, import/export, data transfer: the
  // allowed destinations (bit 0 transport, 1 storage, 2 import/export, 3
  // data transfer).
  std::uint8_t move_matrix[4] = {};
  // Bit per element type as above: elements of that type may hold a medium.
  std::uint8_t storage_capabilities = 0;

  // The command table.
  [[nodiscard]] std::uint32_t ExecuteCommand(SCMD* block) override;

  // The model's operation table (slots 0 to 15).
  [[nodiscard]] virtual std::uint32_t CanMove(std::uint32_t destination, std::uint32_t source,
                                              std::uint32_t* flag);
  [[nodiscard]] virtual std::uint32_t CanStore(std::uint32_t element, std::uint32_t* flag);
  virtual std::uint32_t SetVolumeTag(std::uint32_t element, const char* tag, std::uint32_t sequence,
                                     int primary);
  // tag: 33 bytes.
  [[nodiscard]] virtual std::uint32_t ReadDeviceVolumeTag(std::uint32_t element, char* tag);
  virtual void Cleanup();
  [[nodiscard]] virtual std::uint32_t GetDriveScsiId(std::uint32_t element, std::uint8_t* id);
  [[nodiscard]] virtual std::uint32_t IsFull(std::uint32_t element, std::uint32_t* flag);
  virtual int ReadsVolumeTags();
  [[nodiscard]] virtual std::uint32_t IsReady();
  [[nodiscard]] virtual std::uint32_t IsInverted(std::uint32_t element, std::uint32_t* flag);
  [[nodiscard]] virtual std::uint32_t MoveMedium(std::uint32_t destination, std::uint32_t source,
                                                 int invert);
  virtual std::uint32_t Inventory();
  [[nodiscard]] virtual std::uint32_t GetSourceElement(std::uint32_t element,
                                                       std::uint32_t* source);
  virtual int ModelFlag();
  virtual int HasAlternateTags();
  // tag: 33 bytes.
  [[nodiscard]] virtual std::uint32_t ReadVolumeTag(std::uint32_t element, char* tag,
                                                    std::uint32_t* sequence, int primary);

  // The model's recovery table. element -1: all elements.
  [[nodiscard]] virtual std::uint32_t Reinitialize(std::int32_t element);
  [[nodiscard]] virtual std::uint32_t MapException(const std::uint8_t* descriptor);
};

// Base (element map, ranges, volume-tag table).
QV_KESTRIN_API MC* MC_Init(MC* mc, int target, int lun, SHA* adapter);
QV_KESTRIN_API void MC_Delete(MC* mc);
QV_KESTRIN_API int MC_IsStorageElement(const MC* mc, std::uint32_t element);
QV_KESTRIN_API int MC_IsImportExpElement(const MC* mc, std::uint32_t element);
QV_KESTRIN_API int MC_IsDataTransferElement(const MC* mc, std::uint32_t element);
QV_KESTRIN_API int MC_IsMediaTransportElement(const MC* mc, std::uint32_t element);
QV_KESTRIN_API int MC_ElementIsValid(const MC* mc, std::uint32_t element);
QV_KESTRIN_API std::uint32_t MCs2_ElementType(const MC* mc, std::uint32_t element);
QV_KESTRIN_API void MC_EachElementDo(MC* mc, MC_EACH_FN fn, std::uintptr_t user);
QV_KESTRIN_API std::uint32_t MC_DetectElement(MC* mc, MC_TEST_FN test, std::uintptr_t user,
                                              std::uint32_t* element);
QV_KESTRIN_API MC_FOUND_TAG MC_FindVolumeTag(MC* mc, std::uint32_t lowest, const char* tag,
                                             std::uint32_t sequence);
QV_KESTRIN_API std::uint32_t MC_SetAllVolTagsQuestionable(MC* mc);
QV_KESTRIN_API std::uint32_t MC_SetVolTagQuestionable(MC* mc, std::uint32_t element);
QV_KESTRIN_API std::uint32_t MC_UndefineAllTags(MC* mc);
QV_KESTRIN_API std::uint32_t MC_UndefineVolumeTag(MC* mc, std::uint32_t element, int primary);
QV_KESTRIN_API const SUPPORTED_DEVICE* MC_c_SupportedChangers();

// Tag records. Index of the element's record in the table (primary set, or
// the alternate set when the model keeps one and primary is 0); -1 when the
// element is not valid.
QV_KESTRIN_API std::int64_t MC_TagIndex(const MC* mc, std::uint32_t element, int primary);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_ReadTagRecord(MC* mc, std::uint32_t element,
                                                            int primary, MC_TAG_RECORD* record);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_WriteTagRecord(MC* mc, std::uint32_t element,
                                                             int primary,
                                                             const MC_TAG_RECORD* record);

// SCSI-2 operations.
QV_KESTRIN_API MC* MC_InitScsi2(MC* mc, int target, int lun, SHA* adapter);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_ExecuteCommand(MC* mc, SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_Scsi2ExecuteCommand(MC* mc, SCMD* block);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_ReadElementStatus(MC* mc, std::uint32_t element,
                                                                std::uint8_t* buffer, int tags);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_ReadElementStatusRecovering(MC* mc,
                                                                          std::uint32_t element,
                                                                          std::uint8_t* buffer,
                                                                          int tags);
QV_KESTRIN_API std::uint32_t MC_ReadElementMap(MC* mc);
QV_KESTRIN_API std::uint32_t MC_ReadCapabilities(MC* mc);
QV_KESTRIN_API std::uint32_t MC_MakeTagTable(MC* mc, std::uint32_t element_count);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_RezeroUnit(MC* mc);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_InitElementStatus(MC* mc, std::int32_t element);
QV_KESTRIN_API std::uint32_t MC_SendVolumeTag(MC* mc, std::uint32_t element, const char* tag,
                                              std::uint32_t sequence, int primary);
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_ReadTagFromStatus(MC* mc, std::uint32_t element,
                                                                char* tag, std::uint32_t* sequence,
                                                                int primary);
QV_KESTRIN_API std::uint32_t MC_MapVendorException(const std::uint8_t* descriptor);
QV_KESTRIN_API std::uint32_t MC_MoveTagRecords(MC* mc, std::uint32_t destination,
                                               std::uint32_t source, int invert);
QV_KESTRIN_API void MC_Cleanup(MC* mc);
// The generic inventory (the MC member's body), for models that run it and
// add their own steps. single_code is the unit-attention code that takes the
// single-element recovery; with ie_test, only when the changer has
// import/export elements.
QV_KESTRIN_API std::uint32_t MC_GenericInventory(MC* mc, std::uint32_t single_code, bool ie_test);
// The generic MOVE MEDIUM command alone (no tag records); cdb11 goes into
// CDB byte 11.
[[nodiscard]] QV_KESTRIN_API std::uint32_t MC_MoveCommand(MC* mc, std::uint32_t destination,
                                                          std::uint32_t source, int invert,
                                                          std::uint8_t cdb11 = 0);

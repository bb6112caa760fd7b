// corvitch, the autoloader driver library: one AUTOLOADER per media changer
// (a kestrin MC), the drives it serves (media driver drives), and
// LOADER_ELEMENT records that describe one element and what is known of the
// medium in it.
//
// What the library knows of the media in its elements: a cleaning cartridge
// (the changer's element status), the changer's volume tag (bar code), and
// a label: the label text read from the medium when it was last in one of
// the loader's drives (AL_MoveIntoDrive and AL_Inventory read it), or one
// stored by the job (AL_StoreLabel). Labels move with their media. They are
// kept in the AUTOLOADER object, so another process starts without them:
// its elements report an unknown status until an inventory.
//
// Every wait is the device library's (bounded, on its clock); the drive
// list's cancel flag ends an inventory between elements with VQ-6.
//
// Results are error chains; the device library's codes pass through as
// records of their own modules; AL_ERR_* below are of module 20 (MD), as the
// media driver's, where the library has something to add.
//
// Threads: one thread at a time per loader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"

struct MC;

inline constexpr std::uint32_t AL_ERR_ENUMERATION = 0x14002A;  // element status failed
inline constexpr std::uint32_t AL_ERR_NO_TAG = 0x12000A;       // no volume tag
inline constexpr std::uint32_t AL_ERR_TAG_UNREADABLE = 0x12000C;
inline constexpr std::uint32_t AL_ERR_NOT_LOADER_DRIVE = 0x1400CA;  // "%s": drive not in loader
inline constexpr std::uint32_t AL_ERR_NO_EMPTY_SLOT = 0x1400CB;     // no empty storage slot
inline constexpr std::uint32_t AL_ERR_EMPTY_ELEMENT = 0x1400CC;     // "%lu": element is empty

struct LOADER_ELEMENT {
  AUTOLOADER* loader = nullptr;
  MC* changer = nullptr;
  std::uint32_t address = 0;
  // A data-transfer element: 1 when a medium is loaded; with alternate
  // tags, side "A" when set.
  std::uint32_t first = 0;
  std::uint32_t exception = 0;
  std::uint32_t blank = 0;
  std::uint32_t label_known = 0;
  std::uint32_t unknown_status = 0;
  std::uint32_t cleaning = 0;
  std::uint32_t full = 0;    // the element holds a medium
  char label_text[53] = {};  // 7-character class tag, then the name
};

struct AL_LABEL {
  std::string text;  // empty for a blank medium
  bool blank = false;
  std::uint8_t format_kind = 1;
};

struct AUTOLOADER {
  MEDIA_DRIVE_LIST* list = nullptr;
  MC* changer = nullptr;   // owned
  SHA* adapter = nullptr;  // not owned (the list's)
  std::uint8_t adapter_number = 0, target = 0, lun = 0;
  std::uint32_t default_media_type = 0;
  std::int32_t default_drive_element = -1;                     // set by the caller
  std::vector<MEDIA_DRIVE*> drives;                            // by data transfer element order
  std::uint32_t first_element = 0, last_element = 0xFFFFFFFF;  // range (AL_SetRange)
  std::map<std::uint32_t, AL_LABEL> labels;                    // by element address
};

using AL_ELEMENT_FN = void (*)(void* data, LOADER_ELEMENT* element);
using AL_TEST_FN = void (*)(void* data, LOADER_ELEMENT* element, std::uint32_t* flag);
// Per medium of an inventory: *stop = 1 ends it.
using AL_INVENTORY_FN = void (*)(void* data, std::uint32_t* stop, MEDIA_VOLUME* medium);

std::uint32_t AL_LoaderValue();  // 40
// Media driver #3: opens the changer at an address (0x140007 when it was
// open on the list already; *loader is then that one).
[[nodiscard]] ERRREC* AL_OpenLoader(MEDIA_DRIVE_LIST* list, std::uint32_t value, int target,
                                    int lun, int adapter, AUTOLOADER** loader);
void AL_SetRange(AUTOLOADER* loader, std::uint32_t first, std::uint32_t last);  // 18
// 22: the drive is a data transfer element of the loader (the one whose SCSI
// id the changer reports, else the next one without a drive).
[[nodiscard]] ERRREC* AL_AttachDrive(AUTOLOADER* loader, MEDIA_DRIVE* drive);
void AL_FreeElement(LOADER_ELEMENT* element);                                            // 60
[[nodiscard]] ERRREC* AL_EachElement(AUTOLOADER* loader, AL_ELEMENT_FN fn, void* data);  // 4
// 5: the first element for which fn sets *flag (null when none).
[[nodiscard]] ERRREC* AL_FindElement(AUTOLOADER* loader, AL_TEST_FN fn, void* data, int,
                                     LOADER_ELEMENT** element);
// 1: cleans the drive with the cleaning cartridge of element, which goes
// back to its slot.
[[nodiscard]] ERRREC* AL_CleanDrive(AUTOLOADER* loader, MEDIA_DRIVE* drive,
                                    const LOADER_ELEMENT* element);
// 11: moves the element's medium into *drive (null: the default drive, else
// the first empty one); *drive gets the drive used. A medium already in
// that drive goes back to a slot first. The label is read from the medium.
[[nodiscard]] ERRREC* AL_MoveIntoDrive(AUTOLOADER* loader, MEDIA_DRIVE** drive,
                                       const LOADER_ELEMENT* element);
// 19: the drive's medium back to a storage slot (*slot -1: its home slot or
// any empty one); *slot gets the slot index used.
[[nodiscard]] ERRREC* AL_ReturnToSlot(AUTOLOADER* loader, MEDIA_DRIVE* drive, std::int32_t* slot);
// 6: exports the slot's medium to an empty import/export element.
[[nodiscard]] ERRREC* AL_ExportSlot(AUTOLOADER* loader, std::int32_t slot);
[[nodiscard]] ERRREC* AL_OperatorCommandC(AUTOLOADER* loader);                    // 7
[[nodiscard]] ERRREC* AL_InventoryAll(AUTOLOADER* loader, std::int32_t element);  // 9
// 10: loads every medium of the storage slots (from element, 0 = all) into
// a drive, reads its label, calls fn, and puts it back.
[[nodiscard]] ERRREC* AL_Inventory(AUTOLOADER* loader, std::uint32_t element, std::uint32_t state,
                                   int, AL_INVENTORY_FN fn, void* data);
// 14: the element record of the drive's data transfer element.
[[nodiscard]] ERRREC* AL_DriveElement(AUTOLOADER* loader, MEDIA_DRIVE* drive,
                                      LOADER_ELEMENT** element);
// 21: the element record of a storage slot (slot index from 0).
[[nodiscard]] ERRREC* AL_SlotElement(AUTOLOADER* loader, std::int32_t slot, int,
                                     LOADER_ELEMENT** element);
MEDIA_DRIVE* AL_ElementDrive(const LOADER_ELEMENT* element);  // 61
// 62: the changer's volume tag (33 bytes); AL_ERR_NO_TAG when none.
[[nodiscard]] ERRREC* AL_VolumeTag(const LOADER_ELEMENT* element, char* tag);
// 63: the alternate-tag record: 36 bytes of tag data, label text from byte 36.
[[nodiscard]] ERRREC* AL_AlternateTag(const LOADER_ELEMENT* element, std::uint8_t* record);
// 64: stores a label for the element's medium.
[[nodiscard]] ERRREC* AL_StoreLabel(LOADER_ELEMENT* element, const char* label_text, int, int);
// 23: one step of the loader exercise on the element of this index
// (storage elements first, then data transfer, import/export and transport
// elements): a stored medium is carried into an empty drive and back (turned
// over when primary is 0); other elements have their status read. *state
// counts the elements worked.
[[nodiscard]] ERRREC* AL_ExerciseStep(AUTOLOADER* loader, std::uint32_t* state,
                                      std::uint32_t element, int primary);  // 23

namespace qv::corvitch {
// The autoloader library's ordinals.
extern const std::vector<qv::fenmoth::OrdinalEntry> kAutoloaderOrdinals;
// The slot index (from 0) of a storage element.
std::int32_t slot_index(const AUTOLOADER* loader, std::uint32_t address);
}  // namespace qv::corvitch

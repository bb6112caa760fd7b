/*
 * Drives a media changer: it opens the device, describes its elements, moves media between slots
 * and drives, and remembers the label of each medium by element address. AL_OpenLoader has to come
 * first, and AL_AttachDrive must then fill the drive table before a medium can be loaded through
 * AL_MoveIntoDrive or AL_Inventory. The element records come from describe, which joins the
 * changer's live status with the remembered labels. Loading runs through AL_MoveIntoDrive, which
 * empties the drive if needed, moves the medium, waits for the drive and reads the label.
 * AL_ReturnToSlot is the way back. The label map stays true only while each lasting change of
 * place goes through move.
 */
#include "drivers/corvitch/autoloader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "scsi/host_adapter.h"
#include "scsi/media_changer.h"

using qv::fenmoth::kestrin_error;

namespace {

constexpr std::size_t kStatusFlags = 18;  // element status descriptor: bit 0 full, bit 2 exception
constexpr int kReadyTries = 120;          // a drive becoming ready: asked once a second
constexpr std::uint32_t kReadyPauseMs = 1000;

// Deletes the changer, which the loader owns, before the loader itself. The adapter belongs to the
// list and the drives are only referenced, so neither is touched here.
void delete_loader(AUTOLOADER* loader) {
  if (!loader) return;
  if (loader->changer) MC_Delete(loader->changer);
  delete loader;
}

// A loader without a list counts as not cancelled.
bool cancelled(const AUTOLOADER* loader) { return loader->list && loader->list->cancelled.load(); }

// Element addresses in the library's order: storage, data transfer,
// import/export (transport elements hold no media to list).
std::vector<std::uint32_t> element_addresses(const AUTOLOADER* loader) {
  const MC* mc = loader->changer;
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < mc->storage_count; ++i) out.push_back(mc->first_storage + i);
  for (std::uint32_t i = 0; i < mc->data_transfer_count; ++i)
    out.push_back(mc->first_data_transfer + i);
  for (std::uint32_t i = 0; i < mc->import_export_count; ++i)
    out.push_back(mc->first_import_export + i);
  return out;
}

// The position in loader->drives is also the offset from first_data_transfer, so the result can go
// straight to drive_element. Returns -1 for a drive that is not attached.
std::int32_t drive_index(const AUTOLOADER* loader, const MEDIA_DRIVE* drive) {
  for (std::size_t i = 0; i < loader->drives.size(); ++i)
    if (loader->drives[i] == drive) return static_cast<std::int32_t>(i);
  return -1;
}

ERRREC* not_loader_drive(const MEDIA_DRIVE* drive) {
  return EH_New(AL_ERR_NOT_LOADER_DRIVE, nullptr, "%s", drive ? drive->key.data() : "");
}

bool is_cleaning_tag(const char* tag) { return std::strncmp(tag, "CLN", 3) == 0; }

// Fills an element record from the changer's element status and what the
// library knows of the medium.
ERRREC* describe(AUTOLOADER* loader, std::uint32_t address, LOADER_ELEMENT* e) {
  // The record is reset first, so a failed status read leaves just the loader, changer and address
  // set.
  MC* mc = loader->changer;
  *e = LOADER_ELEMENT{};
  e->loader = loader;
  e->changer = mc;
  e->address = address;
  std::uint8_t status[MC_ELEMENT_STATUS_LENGTH] = {};
  // Tags are requested only from a changer that can read them; the same flag later decides whether
  // the status is searched for a cleaning tag.
  const int tags = mc->ReadsVolumeTags() ? 1 : 0;
  if (std::uint32_t code = MC_ReadElementStatus(mc, address, status, tags)) {
    // The enumeration error heads the chain and the changer's own code follows it, so a caller can
    // test for AL_ERR_ENUMERATION and still see the cause.
    ERRREC* chain = EH_New(AL_ERR_ENUMERATION, nullptr, "");
    EH_Append(&chain, kestrin_error(code));
    return chain;
  }
  e->full = status[kStatusFlags] & 0x01;
  e->exception = (status[kStatusFlags] & 0x04) ? 1 : 0;
  if (MC_IsDataTransferElement(mc, address)) {
    e->first = e->full;
  } else {
    e->first = 1;  // side A: the changers here keep one side
  }
  // A tag that cannot be read is no error here: cleaning simply stays 0 and the medium is judged
  // by its label.
  char tag[33] = {};
  if (tags && e->full && MC_ReadTagFromStatus(mc, address, tag, nullptr, 1) == 0 &&
      is_cleaning_tag(tag))
    e->cleaning = 1;
  // The label is looked up by address, and only for a full element, so an entry left for an
  // emptied address is not reported as that of a present medium.
  auto it = loader->labels.find(address);
  if (e->full && it != loader->labels.end()) {
    e->label_known = 1;
    e->blank = it->second.blank ? 1 : 0;
    std::snprintf(e->label_text, sizeof e->label_text, "%s", it->second.text.c_str());
    // A medium can also count as cleaning by its stored label, which covers changers that read no
    // tags. The 7 characters compared are the class tag at the front of the label text.
    if (std::strncmp(e->label_text, "{CLEAN}", 7) == 0) e->cleaning = 1;
  }
  // Unknown means full with neither a label nor a cleaning mark. A full slot tagged CLN012 gets
  // cleaning 1 and unknown_status 0; one tagged ABC001 without a stored label gets unknown_status
  // 1.
  if (e->full && !e->label_known && !e->cleaning) e->unknown_status = 1;
  return nullptr;
}

// Waits (bounded, with the cancel test) until the drive has a ready medium.
ERRREC* wait_ready(AUTOLOADER* loader, MEDIA_DRIVE* drive) {
  // 120 tries with a pause of 1000 ms give about two minutes, plus the time the ready tests take.
  // The cancel flag is tested before each try, so a cancel is noticed after at most one pause and
  // one test.
  for (int i = 0; i < kReadyTries; ++i) {
    if (cancelled(loader)) return EH_New(MD_ERR_CANCELLED, nullptr, "");
    if (MD_DriveReady(drive)) return nullptr;
    qv::sleep_ms(kReadyPauseMs);
  }
  return EH_New(MD_ERR_NO_MEDIUM, nullptr, "%s", drive->key.data());
}

// Reads the label of the medium now in the drive into the element's entry.
void learn_label(AUTOLOADER* loader, MEDIA_DRIVE* drive, std::uint32_t address) {
  // The old entry goes first, so a medium that cannot be opened, or whose label gives another
  // code, ends up unknown instead of keeping the label of an earlier medium.
  loader->labels.erase(address);
  ERRREC* e = nullptr;
  MEDIA_VOLUME* m = MD_OpenDriveMedium(drive, 1, &e);
  if (!m) {
    EH_Delete(e);
    return;
  }
  if (m->label_code == MD_ERR_BLANK) {
    // A blank medium is recorded as well, with empty text, so describe reports it as label_known
    // and blank, not as unknown.
    loader->labels[address] = AL_LABEL{"", true, m->label.format_kind};
  } else if (m->label_code == 0) {
    loader->labels[address] = AL_LABEL{m->label.label_text, false, m->label.format_kind};
  }
}

std::uint32_t drive_element(const AUTOLOADER* loader, std::int32_t index) {
  return loader->changer->first_data_transfer + static_cast<std::uint32_t>(index);
}

// Moves a medium and its remembered label together. The map is changed only after the changer has
// reported success, so a failed move leaves the labels as they were.
ERRREC* move(AUTOLOADER* loader, std::uint32_t destination, std::uint32_t source) {
  if (std::uint32_t code = loader->changer->MoveMedium(destination, source, 0))
    return kestrin_error(code);
  auto it = loader->labels.find(source);
  if (it != loader->labels.end()) {
    AL_LABEL label = it->second;
    loader->labels.erase(it);
    loader->labels[destination] = label;
  } else {
    // The moved medium has no known label, so whatever was noted for the destination must go;
    // otherwise the medium would take on the label of the one that was there before.
    loader->labels.erase(destination);
  }
  return nullptr;
}

// Takes the lowest empty address in the range. The first status failure ends the search, and a
// count of 0 gives AL_ERR_NO_EMPTY_SLOT. The same code is returned for import/export elements and
// drives when those are searched.
ERRREC* first_empty(AUTOLOADER* loader, std::uint32_t first, std::uint32_t count,
                    std::uint32_t* address) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t full = 1;
    if (std::uint32_t code = loader->changer->IsFull(first + i, &full)) return kestrin_error(code);
    if (!full) {
      *address = first + i;
      return nullptr;
    }
  }
  return EH_New(AL_ERR_NO_EMPTY_SLOT, nullptr, "");
}

}  // namespace

std::uint32_t AL_LoaderValue() { return 1; }

ERRREC* AL_OpenLoader(MEDIA_DRIVE_LIST* list, std::uint32_t, int target, int lun, int adapter,
                      AUTOLOADER** loader) {
  *loader = nullptr;
  for (AUTOLOADER* l : list->loaders)
    if (l->target == target && l->lun == lun && l->adapter_number == adapter) {
      *loader = l;
      return EH_New(MD_ERR_LOADER_OPEN, nullptr, "");
    }
  SHA* sha = nullptr;
  for (SHA* a : list->adapters)
    if (a->number == adapter) sha = a;
  if (!sha) {
    std::uint32_t code = 0;
    sha = SHA_New(&code, adapter);
    if (!sha || code) {
      if (sha) SHA_Delete(sha);
      return kestrin_error(code ? code : SHA_ERR_BAD_ADAPTER);
    }
    // From here the list holds the adapter, so later failures in this function return without
    // deleting it, and the next open on the same number reuses it.
    list->adapters.push_back(sha);
  }
  // The callback has no captures, so the matching table row comes back through the user pointer.
  struct Found {
    const SUPPORTED_DEVICE* row = nullptr;
  } found;
  std::uint8_t inquiry[SDEV::kInquiryLength] = {};
  std::uint32_t code = SHA_LookForDevice(
      sha, MC_c_SupportedChangers(),
      [](void* user, const SUPPORTED_DEVICE* row, SHA*, int, int, const std::uint8_t*) {
        static_cast<Found*>(user)->row = row;
      },
      &found, target, lun, inquiry);
  // Three cases count as no device: the search failed, the callback was not called, or the row is
  // the one that ends the table.
  if (code || !found.row || found.row->is_end()) {
    ERRREC* e = EH_New(MD_ERR_NO_DEVICE, nullptr, "%d%d%d", adapter, target, lun);
    EH_Append(&e, kestrin_error(code));
    return e;
  }
  auto* mc = static_cast<MC*>(found.row->constructor(target, lun, sha));
  if (!mc) return EH_New(MD_ERR_NO_DEVICE, nullptr, "%d%d%d", adapter, target, lun);
  // The element map is read only if the constructor left it empty. The counts must be in place
  // before the drive table is sized from data_transfer_count below.
  if (mc->element_count == 0) (void)MC_ReadElementMap(mc);
  auto* l = new AUTOLOADER;
  l->list = list;
  l->changer = mc;
  l->adapter = sha;
  l->adapter_number = static_cast<std::uint8_t>(adapter);
  l->target = static_cast<std::uint8_t>(target);
  l->lun = static_cast<std::uint8_t>(lun);
  // One null entry per data transfer element; AL_AttachDrive fills them in. The size stays fixed
  // from here on, so an index always stands for the same element.
  l->drives.assign(mc->data_transfer_count, nullptr);
  list->loaders.push_back(l);
  // The list gets the deleter that belongs to its loaders, because deleting one also means
  // deleting its changer.
  list->loader_deleter = delete_loader;
  *loader = l;
  return nullptr;
}

// Both limits are inclusive and count positions in the order of element_addresses, not element
// addresses. With 10 storage elements and 2 drives, first 10 and last 11 select just the drives. A
// first above last selects nothing.
void AL_SetRange(AUTOLOADER* loader, std::uint32_t first, std::uint32_t last) {
  loader->first_element = first;
  loader->last_element = last;
}

ERRREC* AL_AttachDrive(AUTOLOADER* loader, MEDIA_DRIVE* drive) {
  // Null must be turned away before drive_index, which compares pointers and would match an entry
  // that has no drive yet.
  if (!drive) return not_loader_drive(drive);
  // Attaching the same drive twice is harmless: it keeps its element.
  if (drive_index(loader, drive) >= 0) return nullptr;
  MC* mc = loader->changer;
  std::int32_t free_index = -1;
  for (std::uint32_t i = 0; i < mc->data_transfer_count; ++i) {
    std::uint8_t id = 0;
    // A matching SCSI id wins over the fallback below. If two free elements report ids 3 and 4 and
    // the drive has target 4, the first pass notes index 0 as fallback and the second replaces it
    // with 1. An id that cannot be read just counts as no match.
    if (mc->GetDriveScsiId(mc->first_data_transfer + i, &id) == 0 && id == drive->target &&
        !loader->drives[i]) {
      free_index = static_cast<std::int32_t>(i);
      break;
    }
    if (free_index < 0 && !loader->drives[i]) free_index = static_cast<std::int32_t>(i);
  }
  if (free_index < 0) return not_loader_drive(drive);
  loader->drives[static_cast<std::size_t>(free_index)] = drive;
  drive->loader = loader;
  return nullptr;
}

// For records handed out by AL_FindElement, AL_DriveElement and AL_SlotElement. The record passed
// to the callback of AL_EachElement lives on the stack and must not come here.
void AL_FreeElement(LOADER_ELEMENT* element) { delete element; }

ERRREC* AL_EachElement(AUTOLOADER* loader, AL_ELEMENT_FN fn, void* data) {
  const auto addresses = element_addresses(loader);
  for (std::uint32_t i = 0; i < addresses.size(); ++i) {
    if (i < loader->first_element || i > loader->last_element) continue;
    if (cancelled(loader)) return EH_New(MD_ERR_CANCELLED, nullptr, "");
    // The record lasts for one call of fn, so a callback that wants to keep it has to copy it.
    LOADER_ELEMENT e;
    if (ERRREC* err = describe(loader, addresses[i], &e)) return err;
    fn(data, &e);
  }
  return nullptr;
}

// Searches all listed elements; the range of AL_SetRange does not apply. The match is copied to
// the heap and belongs to the caller. No match is a success with *element null.
ERRREC* AL_FindElement(AUTOLOADER* loader, AL_TEST_FN fn, void* data, int,
                       LOADER_ELEMENT** element) {
  *element = nullptr;
  for (std::uint32_t address : element_addresses(loader)) {
    LOADER_ELEMENT e;
    if (ERRREC* err = describe(loader, address, &e)) return err;
    std::uint32_t flag = 0;
    fn(data, &e, &flag);
    if (flag) {
      *element = new LOADER_ELEMENT(e);
      return nullptr;
    }
  }
  return nullptr;
}

ERRREC* AL_CleanDrive(AUTOLOADER* loader, MEDIA_DRIVE* drive, const LOADER_ELEMENT* element) {
  const std::int32_t index = drive_index(loader, drive);
  if (index < 0) return not_loader_drive(drive);
  const std::uint32_t target = drive_element(loader, index);
  MD_ReleaseDriveMedium(drive);
  // The changer is called directly instead of through move: the cartridge returns to the address
  // it came from, so a label stored under that address still fits.
  std::uint32_t code = loader->changer->MoveMedium(target, element->address, 0);
  // Changers that clean on the move answer 30/03 and keep the cartridge.
  if (code == MC_ERR_CLEANING_CARTRIDGE) return nullptr;
  if (code) return kestrin_error(code);
  return kestrin_error(loader->changer->MoveMedium(element->address, target, 0));
}

ERRREC* AL_MoveIntoDrive(AUTOLOADER* loader, MEDIA_DRIVE** drive, const LOADER_ELEMENT* element) {
  MC* mc = loader->changer;
  std::int32_t index = *drive ? drive_index(loader, *drive) : -1;
  if (*drive && index < 0) return not_loader_drive(*drive);
  // The default is an element address, so it is turned into an index: element 82 with
  // first_data_transfer 80 gives 2. One below the first drive gives a negative index and leads to
  // the search below.
  if (index < 0 && loader->default_drive_element >= 0)
    index = loader->default_drive_element - static_cast<std::int32_t>(mc->first_data_transfer);
  if (index < 0 || index >= static_cast<std::int32_t>(loader->drives.size()) ||
      !loader->drives[static_cast<std::size_t>(index)]) {
    index = -1;
    for (std::size_t i = 0; i < loader->drives.size() && index < 0; ++i) {
      // Preset to full, and a failed query also counts as not empty, so this pass picks only a
      // drive the changer has reported as empty.
      std::uint32_t full = 1;
      if (loader->drives[i] &&
          mc->IsFull(drive_element(loader, static_cast<std::int32_t>(i)), &full) == 0 && !full)
        index = static_cast<std::int32_t>(i);
    }
    // No attached drive is empty, so the first attached one is taken, and its medium is put away
    // further down.
    for (std::size_t i = 0; i < loader->drives.size() && index < 0; ++i)
      if (loader->drives[i]) index = static_cast<std::int32_t>(i);
  }
  if (index < 0) return not_loader_drive(nullptr);
  MEDIA_DRIVE* d = loader->drives[static_cast<std::size_t>(index)];
  const std::uint32_t target = drive_element(loader, index);
  if (target == element->address) {
    *drive = d;
    return nullptr;  // already there
  }
  std::uint32_t full = 0;
  // The source is checked before anything moves, so an empty element does not cost the drive its
  // present medium.
  if (std::uint32_t code = mc->IsFull(element->address, &full)) return kestrin_error(code);
  if (!full)
    return EH_New(AL_ERR_EMPTY_ELEMENT, nullptr, "%lu",
                  static_cast<std::uint32_t>(element->address));
  if (std::uint32_t code = mc->IsFull(target, &full)) return kestrin_error(code);
  if (full) {
    // -1 asks for the home slot or any empty one. The medium to be loaded still occupies its own
    // element, so the outgoing one cannot go there: with every storage slot full this ends in
    // AL_ERR_NO_EMPTY_SLOT.
    std::int32_t slot = -1;
    if (ERRREC* e = AL_ReturnToSlot(loader, d, &slot)) return e;
  }
  // The driver lets go of its medium before the changer moves another one in. The label can be
  // read only once wait_ready has succeeded, and *drive is set last, so it is unchanged on an
  // error.
  MD_ReleaseDriveMedium(d);
  if (ERRREC* e = move(loader, target, element->address)) return e;
  if (ERRREC* e = wait_ready(loader, d)) return e;
  learn_label(loader, d, target);
  *drive = d;
  return nullptr;
}

ERRREC* AL_ReturnToSlot(AUTOLOADER* loader, MEDIA_DRIVE* drive, std::int32_t* slot) {
  MC* mc = loader->changer;
  const std::int32_t index = drive_index(loader, drive);
  if (index < 0) return not_loader_drive(drive);
  const std::uint32_t source = drive_element(loader, index);
  std::uint32_t destination = 0;
  // A slot of 0 or more is taken as given, without asking whether it is empty. A negative one
  // starts the search below.
  if (*slot >= 0) {
    destination = mc->first_storage + static_cast<std::uint32_t>(*slot);
  } else {
    std::uint32_t home = 0, full = 1;
    // The home slot is used only if the changer knows it, it is a storage element and it is
    // reported empty. If one of these tests fails, the first empty slot is taken instead.
    if (mc->GetSourceElement(source, &home) == 0 && MC_IsStorageElement(mc, home) &&
        mc->IsFull(home, &full) == 0 && !full) {
      destination = home;
    } else if (ERRREC* e =
                   first_empty(loader, mc->first_storage, mc->storage_count, &destination)) {
      return e;
    }
  }
  MD_ReleaseDriveMedium(drive);
  // What the drive knew of its label belongs to the medium that is leaving.
  drive->label_known = false;
  if (ERRREC* e = move(loader, destination, source)) return e;
  *slot = static_cast<std::int32_t>(destination - mc->first_storage);
  return nullptr;
}

ERRREC* AL_ExportSlot(AUTOLOADER* loader, std::int32_t slot) {
  MC* mc = loader->changer;
  std::uint32_t destination = 0;
  if (ERRREC* e =
          first_empty(loader, mc->first_import_export, mc->import_export_count, &destination))
    return e;
  // Going through move takes the remembered label along to the import/export element.
  return move(loader, destination, mc->first_storage + static_cast<std::uint32_t>(slot));
}

ERRREC* AL_OperatorCommandC(AUTOLOADER* loader) {
  return kestrin_error(loader->changer->Reinitialize(-1));
}

// Runs the changer's own inventory. No label is read and loader->labels stays as it is, unlike in
// AL_Inventory.
ERRREC* AL_InventoryAll(AUTOLOADER* loader, std::int32_t) {
  return kestrin_error(loader->changer->Inventory());
}

ERRREC* AL_Inventory(AUTOLOADER* loader, std::uint32_t element, std::uint32_t, int,
                     AL_INVENTORY_FN fn, void* data) {
  MC* mc = loader->changer;
  for (std::uint32_t i = 0; i < mc->storage_count; ++i) {
    const std::uint32_t address = mc->first_storage + i;
    // A nonzero element is the address of the one storage element to work on, not a slot index; 0
    // takes them all.
    if (element && address != element) continue;
    if (cancelled(loader)) return EH_New(MD_ERR_CANCELLED, nullptr, "");
    LOADER_ELEMENT e;
    if (ERRREC* err = describe(loader, address, &e)) return err;
    // Cleaning cartridges must not be loaded as media, so they are passed over, as are empty
    // slots.
    if (!e.full || e.cleaning) continue;
    // Null lets AL_MoveIntoDrive choose the drive anew for each medium.
    MEDIA_DRIVE* d = nullptr;
    if (ERRREC* err = AL_MoveIntoDrive(loader, &d, &e)) return err;
    std::uint32_t stop = 0;
    ERRREC* open_error = nullptr;
    MEDIA_VOLUME* m = MD_OpenDriveMedium(d, 1, &open_error);
    // A medium that cannot be opened does not end the inventory: the error is dropped and fn is
    // called with a null medium, which it must expect.
    EH_Delete(open_error);
    if (fn) fn(data, &stop, m);
    // The slot is named instead of passing -1, so each medium goes back exactly where it was. The
    // stop request is looked at only after that, so no medium stays in the drive because of it.
    std::int32_t slot = static_cast<std::int32_t>(i);
    if (ERRREC* err = AL_ReturnToSlot(loader, d, &slot)) return err;
    if (stop) break;
  }
  return nullptr;
}

// On success the caller owns the record and releases it with AL_FreeElement; on an error *element
// stays null.
ERRREC* AL_DriveElement(AUTOLOADER* loader, MEDIA_DRIVE* drive, LOADER_ELEMENT** element) {
  *element = nullptr;
  const std::int32_t index = drive_index(loader, drive);
  if (index < 0) return not_loader_drive(drive);
  auto* e = new LOADER_ELEMENT;
  if (ERRREC* err = describe(loader, drive_element(loader, index), e)) {
    delete e;
    return err;
  }
  *element = e;
  return nullptr;
}

ERRREC* AL_SlotElement(AUTOLOADER* loader, std::int32_t slot, int, LOADER_ELEMENT** element) {
  *element = nullptr;
  MC* mc = loader->changer;
  // The sign is tested before the cast, since a negative slot would turn into a large unsigned
  // number.
  if (slot < 0 || static_cast<std::uint32_t>(slot) >= mc->storage_count)
    return kestrin_error(MC_ERR_INVALID_ELEMENT);
  auto* e = new LOADER_ELEMENT;
  if (ERRREC* err = describe(loader, mc->first_storage + static_cast<std::uint32_t>(slot), e)) {
    delete e;
    return err;
  }
  *element = e;
  return nullptr;
}

MEDIA_DRIVE* AL_ElementDrive(const LOADER_ELEMENT* element) {
  const AUTOLOADER* l = element->loader;
  if (!l || !MC_IsDataTransferElement(l->changer, element->address)) return nullptr;
  const std::uint32_t i = element->address - l->changer->first_data_transfer;
  // Null also when the element is a drive position to which no drive has been attached.
  return i < l->drives.size() ? l->drives[i] : nullptr;
}

ERRREC* AL_VolumeTag(const LOADER_ELEMENT* element, char* tag) {
  // The caller's buffer is made an empty string before the first return, so it can be read even
  // when the changer reads no tags.
  tag[0] = 0;
  MC* mc = element->changer;
  if (!mc->ReadsVolumeTags()) return EH_New(AL_ERR_NO_TAG, nullptr, "");
  std::uint32_t code = MC_ReadTagFromStatus(mc, element->address, tag, nullptr, 1);
  // A medium without a tag and a tag that could not be read are kept apart; only the second
  // carries the changer's code in its chain.
  if (code == MC_ERR_NO_VOLUME_TAG) return EH_New(AL_ERR_NO_TAG, nullptr, "");
  if (code) {
    ERRREC* e = EH_New(AL_ERR_TAG_UNREADABLE, nullptr, "");
    EH_Append(&e, kestrin_error(code));
    return e;
  }
  return nullptr;
}

ERRREC* AL_AlternateTag(const LOADER_ELEMENT* element, std::uint8_t* record) {
  // The record is 89 bytes: 36 of tag data and 53 of label text. Only the first 33 are filled
  // below, so the text from byte 36 stays an empty string.
  std::memset(record, 0, 36 + 53);
  if (!element->changer->HasAlternateTags()) return EH_New(AL_ERR_NO_TAG, nullptr, "");
  char tag[33] = {};
  std::uint32_t code = MC_ReadTagFromStatus(element->changer, element->address, tag, nullptr, 0);
  if (code) return EH_New(AL_ERR_NO_TAG, nullptr, "");
  std::memcpy(record, tag, 33);
  return nullptr;
}

ERRREC* AL_StoreLabel(LOADER_ELEMENT* element, const char* label_text, int, int) {
  AUTOLOADER* l = element->loader;
  // The map and the caller's record are both updated, so this record agrees with what describe
  // will report next. Null text is stored as an empty one. The record cuts the text at 52
  // characters while the map keeps it whole.
  l->labels[element->address] = AL_LABEL{label_text ? label_text : "", false, 1};
  element->label_known = 1;
  element->unknown_status = 0;
  std::snprintf(element->label_text, sizeof element->label_text, "%s",
                label_text ? label_text : "");
  return nullptr;
}

ERRREC* AL_ExerciseStep(AUTOLOADER* loader, std::uint32_t* state, std::uint32_t index,
                        int primary) {
  MC* mc = loader->changer;
  // The element of this index: storage, data transfer, import/export and
  // transport elements, each in address order.
  std::uint32_t address = 0;
  // Each group's count is taken off only when the index lies beyond that group, so the subtraction
  // cannot wrap. With 10 storage elements and 2 drives, index 11 fails the first test, becomes 1,
  // and gives first_data_transfer + 1.
  std::uint32_t at = index;
  if (at < mc->storage_count) {
    address = mc->first_storage + at;
  } else if ((at -= mc->storage_count) < mc->data_transfer_count) {
    address = mc->first_data_transfer + at;
  } else if ((at -= mc->data_transfer_count) < mc->import_export_count) {
    address = mc->first_import_export + at;
  } else if ((at -= mc->import_export_count) < mc->transport_count) {
    address = mc->first_transport + at;
  } else {
    return kestrin_error(MC_ERR_INVALID_ELEMENT);
  }
  if (cancelled(loader)) return EH_New(MD_ERR_CANCELLED, nullptr, "");
  LOADER_ELEMENT e;
  if (ERRREC* err = describe(loader, address, &e)) return err;
  // Counted once the status is read, so a step whose moves then fail is included.
  ++*state;
  // A stored medium is carried into an empty drive and back (turned over
  // for its other side); other elements are only asked for their status.
  if (!MC_IsStorageElement(mc, address) || !e.full || e.cleaning) return nullptr;
  std::uint32_t drive = 0;
  if (ERRREC* err = first_empty(loader, mc->first_data_transfer, mc->data_transfer_count, &drive))
    return err;
  // Both moves go straight to the changer. The medium ends at the address it left, so its entry in
  // labels needs no change. The turn for primary 0 is made on the way back.
  if (std::uint32_t code = mc->MoveMedium(drive, address, 0)) return kestrin_error(code);
  if (std::uint32_t code = mc->MoveMedium(address, drive, primary ? 0 : 1))
    return kestrin_error(code);
  return nullptr;
}

namespace qv::corvitch {

// The reverse of first_storage + slot. The arithmetic is signed, so an address below the storage
// range gives a negative result: 998 with first_storage 1000 gives -2.
std::int32_t slot_index(const AUTOLOADER* loader, std::uint32_t address) {
  return static_cast<std::int32_t>(address) -
         static_cast<std::int32_t>(loader->changer->first_storage);
}

// The numbers have to agree with those noted at the declarations in the header. AL_OpenLoader has
// no entry because it is listed there as number 3 of the media driver.
const std::vector<qv::fenmoth::OrdinalEntry> kAutoloaderOrdinals = {
    {1, "AL_CleanDrive"},    {4, "AL_EachElement"},      {5, "AL_FindElement"},
    {6, "AL_ExportSlot"},    {7, "AL_OperatorCommandC"}, {9, "AL_InventoryAll"},
    {10, "AL_Inventory"},    {11, "AL_MoveIntoDrive"},   {14, "AL_DriveElement"},
    {18, "AL_SetRange"},     {19, "AL_ReturnToSlot"},    {21, "AL_SlotElement"},
    {22, "AL_AttachDrive"},  {23, "AL_ExerciseStep"},    {40, "AL_LoaderValue"},
    {60, "AL_FreeElement"},  {61, "AL_ElementDrive"},    {62, "AL_VolumeTag"},
    {63, "AL_AlternateTag"}, {64, "AL_StoreLabel"},
};

}  // namespace qv::corvitch

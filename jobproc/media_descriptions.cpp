// Device, slot and media descriptions of the media-request prompt (the
// candidate fields of the 166-byte list records), and the computer's own
// name as a server name.
#include <cstdio>
#include <cstring>
#include <string>

#include "jobproc/media_manager.h"
#include "platform/byte_codec.h"
#include "platform/settings/machine_settings.h"
#include "scsi/media_changer.h"

namespace {

constexpr std::size_t kServerNameField = 49;

// The text cut to width - 1 bytes, zero-filled to width.
void put_text(std::uint8_t* record, std::size_t at, std::size_t width, const char* text) {
  std::memset(record + at, 0, width);
  // Reads at most width - 1 bytes of text, so the field keeps a zero at its end; a null text
  // leaves it zero-filled.
  if (text) std::memcpy(record + at, text, strnlen(text, width - 1));
}

// The first test that fits decides, and bit 0 has no say: a word of 1 gives 0x2D0041. Bit 18 may
// come with bits 0 to 16, so 0x40002 gives 0x2D004A, but 0x60000 has bit 17 as well and falls
// through to 0x2D0043.
std::uint32_t condition_text(std::uint32_t word) {
  const std::uint32_t bits1to16 = word & 0x1FFFE;
  if (!bits1to16 && word < 0x20000) return 0x2D0041;
  if (bits1to16 && word < 0x20000) return 0x2D0042;
  if ((word & (1u << 18)) && !(word & ~(0x1FFFFu | (1u << 18)))) return 0x2D004A;
  if ((word & (1u << 17)) && word < 0x40000) return 0x2D0049;
  return 0x2D0043;
}

std::uint32_t location_kind(const MOUNTREQ& r) {
  // An entry with a drive gets 0 even when its loader is known too.
  if (r.drive || !r.loader || !r.element_valid) return 0;
  MC* mc = r.loader->changer;
  if (MC_IsImportExpElement(mc, r.element.address)) return 0x2D0044;
  if (MC_IsDataTransferElement(mc, r.element.address)) return 0x2D0045;
  return 0x2D0046;
}

}  // namespace

// text needs room for 40 bytes. It is emptied first, so an entry without a place, or one whose
// element is not a storage element, yields an empty text.
void MUM_LocationText(MUM* m, const MOUNTREQ* r, char* text) {
  text[0] = 0;
  if (r->drive) {
    std::snprintf(text, 40, "%s", r->drive_name);
    return;
  }
  if (!r->loader || !r->element_valid) return;
  MC* mc = r->loader->changer;
  if (!MC_IsStorageElement(mc, r->element.address)) return;
  // A slot_index of 4 is shown as 5, or with alternate tags as 5A when element.first is set and 5B
  // when it is not.
  std::string out = std::to_string(qv::corvitch::slot_index(r->loader, r->element.address) + 1);
  if (mc->HasAlternateTags()) out += r->element.first ? "A" : "B";
  // With two or more loaders a slot number alone is ambiguous, so the device name of the loader's
  // first non-null drive follows it, provided that drive is in m->devices.
  if (m->drives->loaders.size() >= 2) {
    MEDIA_DRIVE* first = nullptr;
    for (MEDIA_DRIVE* d : r->loader->drives)
      if (d && !first) first = d;
    for (const MUM_DEVICE& d : m->devices)
      if (first && d.drive == first) {
        out += "  (";
        out += d.name;
        out += ")";
        break;
      }
  }
  std::snprintf(text, 40, "%s", out.c_str());
}

void MUM_PromptEntry(MUM* m, std::uint32_t index, std::uint8_t* record, bool* listed) {
  *listed = false;
  if (index >= m->candidates.size()) return;
  const MOUNTREQ& r = m->candidates[index];
  const bool at_place = r.drive || r.loader;
  bool list = false;
  // Filter bit value 2 lists entries with a place, 1 lists those not marked found. A wildcard
  // without a place needs 1 and 4 together: filter 1 drops it, filter 5 keeps it.
  if ((m->prompt_filter & 2) && at_place) list = true;
  if ((m->prompt_filter & 1) && !r.found) list = true;
  if (r.wildcard && !at_place && !((m->prompt_filter & 1) && (m->prompt_filter & 4))) list = false;
  if (!list) return;
  *listed = true;
  record[22] = r.loader && r.element_valid && (r.element.exception || r.element.unknown_status);
  record[23] = 0;
  // Byte 24 is set when the entry's drive belongs to a loader; byte 25 is also set when the entry
  // itself names a loader.
  record[24] = r.drive && MD_DriveLoader(m->drives, r.drive) ? 1 : 0;
  record[25] = r.loader || (r.drive && MD_DriveLoader(m->drives, r.drive)) ? 1 : 0;
  qv::put_le32(record + 26, index);
  qv::put_le16(record + 30, static_cast<std::uint16_t>(r.condition));
  qv::put_le32(record + 32, condition_text(r.condition));
  qv::put_le32(record + 36, location_kind(r));
  qv::put_le32(record + 40, static_cast<std::uint32_t>(static_cast<std::int32_t>(r.figures[0])));
  qv::put_le32(record + 44, static_cast<std::uint32_t>(static_cast<std::int32_t>(r.figures[1])));
  char label[MUM_LABEL_TEXT_SIZE];
  MUM_FormatRequestLabel(&r, label);
  put_text(record, 48, 45, label);
  char tag[9] = {};
  if (m->loaders_present) std::snprintf(tag, sizeof tag, "%.8s", r.volume_tag);
  put_text(record, 93, 33, tag);
  char location[40];
  MUM_LocationText(m, &r, location);
  put_text(record, 126, 40, location);
}

void JOB_GetComputerName(char* field) {
  // The machine name (at most 15 characters, upper case) always fits; it is
  // cut to the field all the same, never left unset.
  const std::string name = qv::settings::local_machine_name();
  std::snprintf(field, kServerNameField, "%s", name.c_str());
}

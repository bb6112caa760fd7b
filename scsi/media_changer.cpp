// kestrin: media changers, the base and the generic SCSI-2 operations
// (contract in media_changer.h).
#include "scsi/media_changer.h"

#include <algorithm>
#include <cstring>

#include "scsi/kestrin_object.h"
#include "scsi/scratch_memory.h"
#include "scsi/scsi_opcodes.h"

namespace scsi_op = qv::kestrin::scsi_op;

namespace {

constexpr int kElementMapPage = 0x1D;
// The four-byte mode header and the 20-byte page; the last field read, the data transfer count,
// ends at byte 21.
constexpr std::uint32_t kElementMapLength = 24;
constexpr int kCapabilitiesPage = 0x1F;
constexpr std::uint32_t kCapabilitiesLength = 20;

// Offsets in the element status data of one element.
constexpr std::size_t kReportBytes = 5;
// Bit 0x80 says that a primary tag is present, bit 0x40 an alternate one.
constexpr std::size_t kTagFlags = 9;
constexpr std::size_t kDescriptorLength = 10;
constexpr std::size_t kPageBytes = 13;
// The element's descriptor follows the eight-byte report header and the eight-byte page header.
// Offsets above 16 are counted from the start of the reply, so kFlags is byte 2 of the descriptor.
constexpr std::size_t kDescriptor = 16;
constexpr std::size_t kFlags = 18;
constexpr std::size_t kIdFlags = 22;
constexpr std::size_t kScsiId = 23;
constexpr std::size_t kSourceFlags = 25;
constexpr std::size_t kSource = 26;
constexpr std::size_t kPrimaryTag = 28;
constexpr std::size_t kAlternateTag = 64;
constexpr std::size_t kTagLength = 36;

// Type bit of the move matrix and the storage capability byte.
std::uint8_t type_bit(std::uint32_t type) {
  switch (type) {
    case MC_TYPE_TRANSPORT:
      return 0x01;
    case MC_TYPE_STORAGE:
      return 0x02;
    case MC_TYPE_IMPORT_EXPORT:
      return 0x04;
    // Data transfer elements end here, as does a type that is none of the three above.
    default:
      return 0x08;
  }
}

// Matrix byte of a source type: transport 0, storage 1, import/export 2,
// data transfer 3.
std::size_t matrix_index(std::uint32_t type) {
  switch (type) {
    case MC_TYPE_TRANSPORT:
      return 0;
    case MC_TYPE_STORAGE:
      return 1;
    case MC_TYPE_IMPORT_EXPORT:
      return 2;
    default:
      return 3;
  }
}

bool in_range(std::uint32_t element, std::uint32_t first, std::uint32_t count) {
  // Subtracting avoids first + count, which could overflow. With first 1000 and count 10, element
  // 1009 gives 9 and is in, 1010 gives 10 and is out. Below first the difference wraps round,
  // which the second test catches. A count of 0 admits nothing.
  return element - first < count && element >= first;
}

// Keeps only what the changer's headers vouch for: bytes past the report's
// own byte counts are cleared, and a tag whose field lies beyond them is not
// taken as present. Answers MC-20 when the element's descriptor did not
// arrive whole.
std::uint32_t trim_element_status(std::uint8_t* data) {
  // The smallest of four limits wins: the buffer, the report's byte count after its 8 header
  // bytes, the page's byte count and the descriptor length, both counted from byte 16.
  std::size_t valid = MC_ELEMENT_STATUS_LENGTH;
  valid = std::min<std::size_t>(valid, 8 + qv::get_be24(data + kReportBytes));
  valid = std::min<std::size_t>(valid, kDescriptor + qv::get_be24(data + kPageBytes));
  valid = std::min<std::size_t>(valid, kDescriptor + qv::get_be16(data + kDescriptorLength));
  // A reply that lists no element, or ends before the tags begin at byte 28, cannot answer for
  // flags, SCSI id and source. Past this test those fields can be read without another length
  // check.
  if (qv::get_be16(data + 2) == 0 || valid < kPrimaryTag) return MC_ERR_SHORT_REPLY;
  std::memset(data + valid, 0, MC_ELEMENT_STATUS_LENGTH - valid);
  // The primary tag ends at byte 64 and the alternate one at byte 100. A descriptor of 52 bytes
  // gives a limit of 68 if nothing else is smaller: the primary flag stays, the alternate flag is
  // cleared.
  if (valid < kPrimaryTag + kTagLength) data[kTagFlags] &= 0x7F;
  if (valid < kAlternateTag + kTagLength) data[kTagFlags] &= 0xBF;
  return 0;
}

std::uint32_t send_no_data(MC* mc, std::uint8_t opcode) {
  SCMD block;
  SCMD_Init(&block, opcode, nullptr, 0);
  return mc->ExecuteCommand(&block);
}

// Reads a mode page of the changer: without block descriptors first, with
// them when that is refused.
std::uint32_t changer_mode_sense(MC* mc, int page, std::uint8_t* data, std::uint32_t length) {
  // Zeroing first means that a reply which did not arrive leaves a length byte of 0 and fails the
  // check below. That byte does not count itself, hence the + 1: for the 24 bytes of the element
  // map it must be at least 23.
  std::memset(data, 0, length);
  std::uint32_t result = SDEV_ModeSense(mc, 0, page, data, length);
  if (result == SD_ERR_ILLEGAL_REQUEST) {
    std::memset(data, 0, length);
    result = SDEV_ModeSense(mc, 1, page, data, length);
  }
  if (result != 0) return result;
  // The page must be the one asked for and reach as far as it is read.
  if ((data[4] & 0x3F) != page || static_cast<std::uint32_t>(data[0]) + 1 < length)
    return MC_ERR_SHORT_REPLY;
  return 0;
}

}  // namespace

// ---- tag records ---------------------------------------------------------

void MC_TAG_RECORD::set_tag(const char* text) {
  // The whole field is cleared first, so no end of a longer old tag remains. At most kTagField - 1
  // characters are copied, which leaves a closing zero; a null text gives an empty tag.
  std::memset(bytes + kTagOffset, 0, kTagField);
  if (!text) return;
  const std::size_t n = strnlen(text, kTagField - 1);
  std::memcpy(bytes + kTagOffset, text, n);
}

// Records lie in the order storage, data transfer, import/export, transport, whatever the element
// addresses are. With 20 storage elements and drives from 500, element 501 has index 1 + 20 = 21.
// The index follows the current counts, so a changed element map moves the records of the later
// groups.
std::int64_t MC_TagIndex(const MC* mc, std::uint32_t element, int primary) {
  std::int64_t i;
  if (MC_IsStorageElement(mc, element)) {
    i = element - mc->first_storage;
  } else if (MC_IsDataTransferElement(mc, element)) {
    i = static_cast<std::int64_t>(element - mc->first_data_transfer) + mc->storage_count;
  } else if (MC_IsImportExpElement(mc, element)) {
    i = static_cast<std::int64_t>(element - mc->first_import_export) + mc->storage_count +
        mc->data_transfer_count;
  } else if (MC_IsMediaTransportElement(mc, element)) {
    i = static_cast<std::int64_t>(element - mc->first_transport) + mc->storage_count +
        mc->data_transfer_count + mc->import_export_count;
  } else {
    return -1;
  }
  // With alternate tags an element owns two neighbouring records: index 21 becomes 42 for the
  // primary and 43 for the alternate. Without them the primary argument has no effect. The cast is
  // there because the virtual function is not const.
  if (const_cast<MC*>(mc)->HasAlternateTags()) i = 2 * i + (primary ? 0 : 1);
  return i;
}

namespace {
// The record's bytes in the table, or the code why there is none. A record
// that would not lie wholly inside the pad is not there.
std::uint32_t tag_slot(MC* mc, std::uint32_t element, int primary, std::uint8_t** slot) {
  if (!mc->tag_table) return MC_ERR_NO_TAG_TABLE;
  const std::int64_t i = MC_TagIndex(mc, element, primary);
  if (i < 0) return MC_ERR_INVALID_ELEMENT;
  // Worked out in 64 bits, so that a high index cannot wrap and pass the length test.
  const std::uint64_t end = (static_cast<std::uint64_t>(i) + 1) * MC_TAG_RECORD::kSize;
  if (end > mc->tag_table_length) return MC_ERR_NO_TAG_TABLE;
  *slot = mc->tag_table + static_cast<std::size_t>(i) * MC_TAG_RECORD::kSize;
  return 0;
}
}  // namespace

std::uint32_t MC_ReadTagRecord(MC* mc, std::uint32_t element, int primary, MC_TAG_RECORD* record) {
  std::uint8_t* slot = nullptr;
  const std::uint32_t result = tag_slot(mc, element, primary, &slot);
  // On failure the caller's record is left as it was.
  if (result == 0) std::memcpy(record->bytes, slot, MC_TAG_RECORD::kSize);
  return result;
}

std::uint32_t MC_WriteTagRecord(MC* mc, std::uint32_t element, int primary,
                                const MC_TAG_RECORD* record) {
  std::uint8_t* slot = nullptr;
  const std::uint32_t result = tag_slot(mc, element, primary, &slot);
  if (result == 0) std::memcpy(slot, record->bytes, MC_TAG_RECORD::kSize);
  return result;
}

std::uint32_t MC_MakeTagTable(MC* mc, std::uint32_t element_count) {
  // The size must agree with the doubling in MC_TagIndex, so HasAlternateTags has to give the same
  // answer for as long as the table lives.
  const std::uint64_t per =
      mc->HasAlternateTags() ? 2 * MC_TAG_RECORD::kSize : MC_TAG_RECORD::kSize;
  const std::uint64_t wanted = per * element_count;
  // The scratch pad's size is passed as a signed 32-bit number.
  if (wanted > 0x7FFFFFFF) return MC_ERR_NO_SCRATCH_PAD;
  void* pad = SDEV_MakeScratchPad(mc, static_cast<std::int32_t>(wanted));
  if (!pad) return MC_ERR_NO_SCRATCH_PAD;
  // The pad may be older and of another size: its own length bounds the table.
  std::int32_t length = 0;
  // If no usable length can be had the table counts as 0 bytes long, and tag_slot then refuses all
  // records instead of reaching outside the pad.
  if (!SDEV_ScratchPad(mc, &length) || length < 0) length = 0;
  mc->tag_table = static_cast<std::uint8_t*>(pad);
  mc->tag_table_length = static_cast<std::uint32_t>(length);
  return 0;
}

// ---- base ----------------------------------------------------------------

std::uint32_t MC::ExecuteCommand(SCMD* block) {
  // An object without a path of its own still gets the basic handling of unit attentions and
  // recovered errors.
  return command_path ? command_path(this, block) : MC_ExecuteCommand(this, block);
}

MC* MC_Init(MC* mc, int target, int lun, SHA* adapter) {
  SDEV_Init(mc, target, lun, adapter);
  mc->command_path = MC_ExecuteCommand;
  mc->element_count = 0;
  // With the counts at 0 no element is valid, so the start addresses need no value until
  // MC_ReadElementMap has filled them.
  mc->storage_count = mc->import_export_count = mc->data_transfer_count = mc->transport_count = 0;
  mc->tag_table = nullptr;
  mc->tag_table_length = 0;
  mc->in_inventory = 0;
  return mc;
}

void MC_Delete(MC* mc) {
  if (!mc) return;
  // The virtual Cleanup runs while the object is still whole, so that an override is reached; the
  // destructor and the release of the memory come after it.
  mc->Cleanup();
  qv::kestrin::free_object(mc);
}

int MC_IsStorageElement(const MC* mc, std::uint32_t e) {
  return in_range(e, mc->first_storage, mc->storage_count) ? 1 : 0;
}
int MC_IsImportExpElement(const MC* mc, std::uint32_t e) {
  return in_range(e, mc->first_import_export, mc->import_export_count) ? 1 : 0;
}
int MC_IsDataTransferElement(const MC* mc, std::uint32_t e) {
  return in_range(e, mc->first_data_transfer, mc->data_transfer_count) ? 1 : 0;
}
int MC_IsMediaTransportElement(const MC* mc, std::uint32_t e) {
  return in_range(e, mc->first_transport, mc->transport_count) ? 1 : 0;
}
int MC_ElementIsValid(const MC* mc, std::uint32_t e) {
  return MC_IsStorageElement(mc, e) || MC_IsImportExpElement(mc, e) ||
                 MC_IsDataTransferElement(mc, e) || MC_IsMediaTransportElement(mc, e)
             ? 1
             : 0;
}

std::uint32_t MCs2_ElementType(const MC* mc, std::uint32_t e) {
  if (MC_IsStorageElement(mc, e)) return MC_TYPE_STORAGE;
  if (MC_IsMediaTransportElement(mc, e)) return MC_TYPE_TRANSPORT;
  if (MC_IsDataTransferElement(mc, e)) return MC_TYPE_DATA_TRANSFER;
  // An element outside all four ranges also ends here. Callers that care must ask
  // MC_ElementIsValid first.
  return MC_TYPE_IMPORT_EXPORT;
}

void MC_EachElementDo(MC* mc, MC_EACH_FN fn, std::uintptr_t user) {
  // The ranges are copied before the first call, so a callback that sends commands and thereby
  // causes the element map to be read again does not disturb the walk.
  const std::uint32_t firsts[4] = {mc->first_storage, mc->first_data_transfer, mc->first_transport,
                                   mc->first_import_export};
  const std::uint32_t counts[4] = {mc->storage_count, mc->data_transfer_count, mc->transport_count,
                                   mc->import_export_count};
  for (int g = 0; g < 4; ++g)
    for (std::uint32_t i = 0; i < counts[g]; ++i) fn(mc, firsts[g] + i, user);
}

std::uint32_t MC_DetectElement(MC* mc, MC_TEST_FN test, std::uintptr_t user,
                               std::uint32_t* element) {
  // Ranges in the order they are tried: storage, data transfer,
  // import/export, transport (the last three only when not empty).
  const std::uint32_t firsts[4] = {mc->first_storage, mc->first_data_transfer,
                                   mc->first_import_export, mc->first_transport};
  const std::uint32_t counts[4] = {mc->storage_count, mc->data_transfer_count,
                                   mc->import_export_count, mc->transport_count};
  // On entry *element is where the search starts, on a hit it is the element found. The 64-bit
  // counter can stand one past the highest 32-bit address without wrapping to 0.
  std::uint64_t v = *element;
  for (;;) {
    int range = -1;
    for (int g = 0; g < 4 && range < 0; ++g)
      if ((g == 0 || counts[g] != 0) && v >= firsts[g] && v < std::uint64_t{firsts[g]} + counts[g])
        range = g;
    if (range < 0) {
      // Continue at the lowest range that begins above v.
      for (int g = 0; g < 4; ++g) {
        // A range that begins exactly at v was already caught above, so just those beyond v count
        // here. With drives at 500 to 501 and storage from 1000, a start at 0 goes to 500, and
        // after 501 on to 1000.
        if (counts[g] == 0 || firsts[g] <= v) continue;
        if (range < 0 || firsts[g] < firsts[range]) range = g;
      }
      // Nothing is left above v: the answer is 0 and *element keeps its starting value.
      if (range < 0) return 0;
      v = firsts[range];
    }
    const std::uint64_t end = std::uint64_t{firsts[range]} + counts[range];
    for (; v < end; ++v) {
      const std::uint32_t answer = test(mc, static_cast<std::uint32_t>(v), user);
      // The first nonzero answer of the test ends the search and is handed on unchanged.
      if (answer != 0) {
        *element = static_cast<std::uint32_t>(v);
        return answer;
      }
    }
  }
}

MC_FOUND_TAG MC_FindVolumeTag(MC* mc, std::uint32_t lowest, const char* tag,
                              std::uint32_t sequence) {
  MC_FOUND_TAG found;
  // Drives are searched before storage, so where a tag is recorded twice the one in a drive is
  // found. This order differs from that of the table and of MC_DetectElement.
  const std::uint32_t firsts[4] = {mc->first_data_transfer, mc->first_storage, mc->first_transport,
                                   mc->first_import_export};
  const std::uint32_t counts[4] = {mc->data_transfer_count, mc->storage_count, mc->transport_count,
                                   mc->import_export_count};
  const int sets = mc->HasAlternateTags() ? 2 : 1;
  for (int g = 0; g < 4; ++g) {
    for (std::uint32_t i = 0; i < counts[g]; ++i) {
      const std::uint32_t e = firsts[g] + i;
      // The limit applies to the element's address, not to its place in the search order, so it
      // can cut elements out of several ranges.
      if (e < lowest) continue;
      for (int s = 0; s < sets; ++s) {
        const int primary = s == 0 ? 1 : 0;
        char text[MC_TAG_RECORD::kTagField + 1] = {};
        std::uint32_t seq = 0;
        const std::uint32_t r = mc->ReadVolumeTag(e, text, &seq, primary);
        // A questionable tag still counts as a match, and the result says so. Both the whole text
        // and the sequence number must agree.
        if ((r == 0 || r == MC_ERR_TAG_QUESTIONABLE) && std::strcmp(text, tag) == 0 &&
            seq == sequence) {
          found.element = e;
          found.primary = static_cast<std::uint8_t>(primary);
          found.questionable = r == MC_ERR_TAG_QUESTIONABLE ? 1 : 0;
          return found;
        }
      }
    }
  }
  return found;
}

namespace {
void mark_questionable(MC* mc, std::uint32_t element, std::uintptr_t) {
  const int sets = mc->HasAlternateTags() ? 2 : 1;
  for (int s = 0; s < sets; ++s) {
    const int primary = s == 0 ? 1 : 0;
    MC_TAG_RECORD record;
    if (MC_ReadTagRecord(mc, element, primary, &record) != 0) continue;
    // Full is assumed in advance: MC::IsFull leaves the flag alone when it fails, and a record
    // should then become questionable rather than be dropped. An element known to be empty loses
    // its record's defined mark.
    std::uint32_t full = 1;
    (void)mc->IsFull(element, &full);
    if (full) {
      record.set_questionable(true);
    } else {
      record.set_defined(false);
    }
    (void)MC_WriteTagRecord(mc, element, primary, &record);
  }
}

// A null tag asks SetVolumeTag to undefine. Its result is ignored, so that one failing element
// does not stop the walk over the rest.
void undefine_element(MC* mc, std::uint32_t element, std::uintptr_t) {
  (void)mc->SetVolumeTag(element, nullptr, 0, 1);
  if (mc->HasAlternateTags()) (void)mc->SetVolumeTag(element, nullptr, 0, 0);
}
}  // namespace

std::uint32_t MC_SetAllVolTagsQuestionable(MC* mc) {
  if (!mc->tag_table) return MC_ERR_NO_TAG_TABLE;
  MC_EachElementDo(mc, mark_questionable, 0);
  return 0;
}

std::uint32_t MC_SetVolTagQuestionable(MC* mc, std::uint32_t element) {
  if (!mc->tag_table) return MC_ERR_NO_TAG_TABLE;
  mark_questionable(mc, element, 0);
  return 0;
}

std::uint32_t MC_UndefineAllTags(MC* mc) {
  // No table is asked for here, as SetVolumeTag is virtual and an override may keep its tags
  // elsewhere. The answer is 0 even if single elements could not be undefined.
  MC_EachElementDo(mc, undefine_element, 0);
  return 0;
}

std::uint32_t MC_UndefineVolumeTag(MC* mc, std::uint32_t element, int primary) {
  (void)mc->SetVolumeTag(element, nullptr, 0, primary);
  return 0;
}

// ---- command paths -------------------------------------------------------

std::uint32_t MC_ExecuteCommand(MC* mc, SCMD* block) {
  const std::uint32_t result = SDEV_ExecuteCommand(mc, block);
  // The changer's contents may have changed, so an inventory is taken at once. The inventory sends
  // commands itself, and in_inventory keeps their own unit attentions from starting another. The
  // code is still returned, because the caller's command was not carried out.
  if (result == SD_ERR_POWER_ON_RESET || result == SD_ERR_UNIT_ATTENTION) {
    if (!mc->in_inventory) (void)mc->Inventory();
    return result;
  }
  // A recovered error means that the command did its work, so callers see success.
  return result == SD_ERR_RECOVERED ? 0 : result;
}

std::uint32_t MC_Scsi2ExecuteCommand(MC* mc, SCMD* block) {
  const std::uint32_t result = MC_ExecuteCommand(mc, block);
  // Sense data is looked at for a check condition alone; other failures keep their code.
  if (result == 0 || block->target_status() != SCMD_TS_CHECK_CONDITION) return result;
  // The sense code is the high byte and its qualifier the low one: 0x3B0D is code 3B with
  // qualifier 0D.
  switch (SCMD_SenseCodeQual(block)) {
    case 0x2480:
      return MC_ERR_INVALID_ELEMENT;
    case 0x2801:
      // The command is sent once more, after the inventory that the first attempt may have
      // started. It goes through the basic path, so a second failure comes back untranslated and
      // there is no third attempt.
      return MC_ExecuteCommand(mc, block);
    case 0x3B0D:
      return MC_ERR_DESTINATION_FULL;
    case 0x3B0E:
    case 0x3B3E:
      return MC_ERR_ELEMENT_EMPTY;
    case 0x3B83:
    case 0x3B84:
      return MC_ERR_VENDOR_3B83;
    default:
      return result;
  }
}

MC* MC_InitScsi2(MC* mc, int target, int lun, SHA* adapter) {
  MC_Init(mc, target, lun, adapter);
  // This must follow MC_Init, which sets the basic path.
  mc->command_path = MC_Scsi2ExecuteCommand;
  // The first CanMove or CanStore then reads the capabilities page.
  mc->capabilities_known = 0;
  return mc;
}

// ---- SCSI-2 commands -----------------------------------------------------

std::uint32_t MC_ReadElementStatus(MC* mc, std::uint32_t element, std::uint8_t* buffer, int tags) {
  std::memset(buffer, 0, MC_ELEMENT_STATUS_LENGTH);
  SCMD block;
  SCMD_Init(&block, scsi_op::kReadElementStatus, buffer, MC_ELEMENT_STATUS_LENGTH);
  // Bit 0x10 asks for volume tags along with the status. The start address, a count of one element
  // and the buffer length follow in bytes 2, 4 and 7.
  block.cdb()[1] = static_cast<std::uint8_t>(MCs2_ElementType(mc, element) | (tags ? 0x10 : 0));
  SCMD_LoadCdbWithValue(&block, element, 2, 2);
  SCMD_LoadCdbWithValue(&block, 1, 4, 2);
  SCMD_LoadCdbWithValue(&block, MC_ELEMENT_STATUS_LENGTH, 7, 3);
  std::uint32_t result = mc->ExecuteCommand(&block);
  if (result == SD_ERR_ILLEGAL_REQUEST) {
    // Some changers want the element type left open (all types).
    std::memset(buffer, 0, MC_ELEMENT_STATUS_LENGTH);
    // This clears the type and keeps the tag request; the address, count and length already in the
    // block are used again.
    block.cdb()[1] &= 0x10;
    result = mc->ExecuteCommand(&block);
  }
  if (result != 0) return result;
  result = trim_element_status(buffer);
  if (result != 0) return result;
  // Bit 0x04 marks an element in an exceptional state. The buffer is already filled and trimmed at
  // this point, which lets IsFull use it in spite of some of these codes.
  if (buffer[kFlags] & 0x04) return mc->MapException(buffer + kDescriptor);
  return 0;
}

std::uint32_t MC_ReadElementStatusRecovering(MC* mc, std::uint32_t element, std::uint8_t* buffer,
                                             int tags) {
  const std::uint32_t result = MC_ReadElementStatus(mc, element, buffer, tags);
  if (result != MC_ERR_EXCEPTION && result != MC_ERR_VENDOR_11 && result != MC_ERR_VENDOR_14)
    return result;
  // These exceptions may be cured by a new element status scan. It is tried once; if it fails, its
  // code replaces the exception, otherwise the second read decides.
  const std::uint32_t recovered = mc->Reinitialize(static_cast<std::int32_t>(element));
  if (recovered != 0) return recovered;
  return MC_ReadElementStatus(mc, element, buffer, tags);
}

std::uint32_t MC_ReadElementMap(MC* mc) {
  std::uint8_t data[kElementMapLength];
  const std::uint32_t result = changer_mode_sense(mc, kElementMapPage, data, sizeof data);
  if (result != 0) return result;
  // The page's fields begin at byte 6, after the four-byte header and the page's own two bytes, as
  // pairs of first address and count. They are stored only after a good read, so a failure keeps
  // the old map.
  mc->first_transport = qv::get_be16(data + 6);
  mc->transport_count = qv::get_be16(data + 8);
  mc->first_storage = qv::get_be16(data + 10);
  mc->storage_count = qv::get_be16(data + 12);
  mc->first_import_export = qv::get_be16(data + 14);
  mc->import_export_count = qv::get_be16(data + 16);
  mc->first_data_transfer = qv::get_be16(data + 18);
  mc->data_transfer_count = qv::get_be16(data + 20);
  mc->element_count =
      mc->data_transfer_count + mc->transport_count + mc->storage_count + mc->import_export_count;
  return 0;
}

std::uint32_t MC_ReadCapabilities(MC* mc) {
  std::uint8_t data[kCapabilitiesLength];
  const std::uint32_t result = changer_mode_sense(mc, kCapabilitiesPage, data, sizeof data);
  if (result != 0) return result;
  // One byte for each source type, in the order that matrix_index gives; its bits are the
  // permitted destinations.
  std::memcpy(mc->move_matrix, data + 8, 4);
  mc->storage_capabilities = data[6];
  mc->capabilities_known = 1;
  return 0;
}

std::uint32_t MC_RezeroUnit(MC* mc) { return send_no_data(mc, scsi_op::kRezeroUnit); }

// The element is ignored, as this command has no field for it and covers the whole changer.
std::uint32_t MC_InitElementStatus(MC* mc, std::int32_t) {
  return send_no_data(mc, scsi_op::kInitElementStatus);
}

std::uint32_t MC_SendVolumeTag(MC* mc, std::uint32_t element, const char* tag,
                               std::uint32_t sequence, int primary) {
  std::uint8_t data[40] = {};
  SCMD block;
  if (tag) {
    // Up to 32 characters are sent, with zeros behind a shorter tag and no closing zero for a full
    // one. The sequence number is cut to 16 bits: 65537 goes out as 1.
    std::memcpy(data, tag, strnlen(tag, 32));
    qv::put_be16(data + 34, static_cast<std::uint16_t>(sequence));
    SCMD_Init(&block, scsi_op::kSendVolumeTag, data, sizeof data);
    block.cdb()[5] = primary ? 0x0A : 0x0B;
    SCMD_LoadCdbWithValue(&block, sizeof data, 8, 2);
  } else {
    // Undefining a tag needs no data; the action code in byte 5 also says which of the two tags is
    // meant.
    SCMD_Init(&block, scsi_op::kSendVolumeTag, nullptr, 0);
    block.cdb()[5] = primary ? 0x0C : 0x0D;
  }
  SCMD_LoadCdbWithValue(&block, element, 2, 2);
  return mc->ExecuteCommand(&block);
}

std::uint32_t MC_ReadTagFromStatus(MC* mc, std::uint32_t element, char* tag,
                                   std::uint32_t* sequence, int primary) {
  std::uint8_t data[MC_ELEMENT_STATUS_LENGTH];
  const std::uint32_t result = MC_ReadElementStatusRecovering(mc, element, data, 1);
  if (result != 0) return result;
  // The flag may have been cleared by trim_element_status, so a tag that was cut off is reported
  // as missing.
  const std::uint8_t bit = primary ? 0x80 : 0x40;
  if (!(data[kTagFlags] & bit)) return MC_ERR_NO_VOLUME_TAG;
  const std::uint8_t* field = data + (primary ? kPrimaryTag : kAlternateTag);
  // The tag is a fixed field of 32 characters. Blanks and zeros at its end are dropped, so the
  // caller's buffer needs 33 bytes for the longest tag and its closing zero.
  std::size_t n = 32;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  std::memcpy(tag, field, n);
  tag[n] = '\0';
  if (sequence) *sequence = qv::get_be16(field + 34);
  return 0;
}

std::uint32_t MC_MapVendorException(const std::uint8_t* descriptor) {
  // Bytes 4 and 5 are the sense code and qualifier of the element's exception. The choice of code
  // has effects elsewhere: 11 and 14 make the recovering read reinitialize, IsFull accepts 11 and
  // 12, and it turns 18 into the plain exception.
  if (descriptor[4] != 0x83) return MC_ERR_VENDOR_18;
  switch (descriptor[5]) {
    case 0:
      return MC_ERR_VENDOR_11;
    case 2:
      return MC_ERR_VENDOR_13;
    case 3:
    case 7:
      return MC_ERR_VENDOR_14;
    case 4:
      return MC_ERR_VENDOR_15;
    case 5:
      return MC_ERR_VENDOR_16;
    case 6:
      return MC_ERR_VENDOR_17;
    case 1:
    case 8:
    case 9:
      return MC_ERR_VENDOR_12;
    default:
      return MC_ERR_VENDOR_18;
  }
}

std::uint32_t MC_MoveTagRecords(MC* mc, std::uint32_t destination, std::uint32_t source,
                                int invert) {
  if (!mc->tag_table) return MC_ERR_NO_TAG_TABLE;
  if (destination == source && !invert) return 0;
  const bool alternate = mc->HasAlternateTags() != 0;
  // Both records are read before either is written. When a cartridge is turned over in place,
  // source and destination are the same, and the first write would otherwise destroy the second
  // record.
  MC_TAG_RECORD primary_record, alternate_record;
  const bool have_primary = MC_ReadTagRecord(mc, source, 1, &primary_record) == 0;
  const bool have_alternate = alternate && MC_ReadTagRecord(mc, source, 0, &alternate_record) == 0;
  // Only records that were read go anywhere: a record that could not be read
  // never overwrites the destination's.
  if (have_primary) (void)MC_WriteTagRecord(mc, destination, invert ? 0 : 1, &primary_record);
  // An inverted move exchanges the two sides: the primary record becomes the alternate one and the
  // other way round. Without alternate tags the side is ignored, so the primary record still
  // reaches the one slot there is.
  if (have_alternate) (void)MC_WriteTagRecord(mc, destination, invert ? 1 : 0, &alternate_record);
  // The source is now empty, so its records lose their defined mark. For a turn in place this
  // would wipe out what was just written.
  if (destination != source) {
    MC_TAG_RECORD record;
    if (MC_ReadTagRecord(mc, source, 1, &record) == 0) {
      record.set_defined(false);
      (void)MC_WriteTagRecord(mc, source, 1, &record);
    }
    if (alternate && MC_ReadTagRecord(mc, source, 0, &record) == 0) {
      record.set_defined(false);
      (void)MC_WriteTagRecord(mc, source, 0, &record);
    }
  }
  return 0;
}

void MC_Cleanup(MC* mc) {
  // The table is the scratch pad itself, so it goes back through the pad's own function. Clearing
  // the pointer makes the other tag functions answer that there is no table.
  if (mc->tag_table) SDEV_DeleteScratchPad(mc, mc->tag_table);
  mc->tag_table = nullptr;
  mc->tag_table_length = 0;
  SDEV_Cleanup(mc);
}

std::uint32_t MC_MoveCommand(MC* mc, std::uint32_t destination, std::uint32_t source, int invert,
                             std::uint8_t cdb11) {
  SCMD block;
  SCMD_Init(&block, scsi_op::kMoveMedium, nullptr, 0);
  // The first transport element is used for all moves. Source and destination follow in bytes 4
  // and 6, and bit 0 of byte 10 asks for the medium to be turned over.
  SCMD_LoadCdbWithValue(&block, mc->first_transport, 2, 2);
  SCMD_LoadCdbWithValue(&block, source, 4, 2);
  SCMD_LoadCdbWithValue(&block, destination, 6, 2);
  if (invert) block.cdb()[10] |= 0x01;
  block.cdb()[11] = cdb11;
  return mc->ExecuteCommand(&block);
}

std::uint32_t MC_GenericInventory(MC* mc, std::uint32_t single_code, bool ie_test) {
  // This is set before the first command, since IsReady may itself meet the unit attention that
  // would start another inventory.
  mc->in_inventory = 1;
  (void)mc->IsReady();
  (void)MC_ReadElementMap(mc);
  // The element map is read first because its count gives the table's size. An existing table is
  // kept with its tags.
  if (!mc->tag_table) (void)MC_MakeTagTable(mc, mc->element_count);
  std::uint32_t result = 0;
  if (mc->unit_attention) {
    mc->unit_attention = 0;
    // If the code is the one given by the caller, just the first import/export element is scanned
    // and its tag doubted. With ie_test set, a changer without such elements takes the full path
    // instead.
    if (mc->unit_attention_code == single_code && (!ie_test || mc->import_export_count != 0)) {
      result = mc->Reinitialize(static_cast<std::int32_t>(mc->first_import_export));
      (void)MC_SetVolTagQuestionable(mc, mc->first_import_export);
    } else {
      // Anything may have been moved, so the whole changer is scanned and all tags become
      // questionable; the -1 stands for no single element.
      result = mc->Reinitialize(-1);
      (void)MC_SetAllVolTagsQuestionable(mc);
    }
  }
  // From here on a unit attention starts an inventory again. The result is that of the scan, or 0
  // if none was needed.
  mc->in_inventory = 0;
  return result;
}

// ---- the generic operation table ------------------------------------------

std::uint32_t MC::CanMove(std::uint32_t destination, std::uint32_t source, std::uint32_t* flag) {
  *flag = 0;
  if (!MC_ElementIsValid(this, destination) || !MC_ElementIsValid(this, source))
    return MC_ERR_INVALID_ELEMENT;
  std::uint32_t result = 0;
  if (!capabilities_known) result = MC_ReadCapabilities(this);
  // The source type picks the byte, the destination type the bit: storage to data transfer is byte
  // 1, bit 0x08. A failed capabilities read is returned although the flag is still worked out, so
  // callers must look at the result first.
  const std::uint8_t allowed = move_matrix[matrix_index(MCs2_ElementType(this, source))];
  *flag = (allowed & type_bit(MCs2_ElementType(this, destination))) ? 1 : 0;
  return result;
}

std::uint32_t MC::CanStore(std::uint32_t element, std::uint32_t* flag) {
  *flag = 0;
  if (!MC_ElementIsValid(this, element)) return MC_ERR_INVALID_ELEMENT;
  std::uint32_t result = 0;
  if (!capabilities_known) result = MC_ReadCapabilities(this);
  *flag = (storage_capabilities & type_bit(MCs2_ElementType(this, element))) ? 1 : 0;
  return result;
}

std::uint32_t MC::SetVolumeTag(std::uint32_t element, const char* tag, std::uint32_t sequence,
                               int primary) {
  if (!MC_ElementIsValid(this, element)) return MC_ERR_INVALID_ELEMENT;
  MC_TAG_RECORD record;
  if (tag) {
    // A tag belongs to a cartridge, so an empty element cannot be given one. This asks the device,
    // and its failure leaves the old record in place.
    std::uint32_t full = 0;
    const std::uint32_t result = IsFull(element, &full);
    if (result != 0) return result;
    if (!full) return MC_ERR_ELEMENT_EMPTY;
    record.set_defined(true);
    record.set_tag(tag);
    record.set_sequence(sequence);
    record.set_questionable(false);
    return MC_WriteTagRecord(this, element, primary, &record);
  }
  // For a null tag the old record is read and loses just its defined mark; the text stays in the
  // table.
  const std::uint32_t result = MC_ReadTagRecord(this, element, primary, &record);
  if (result != 0) return result;
  record.set_defined(false);
  return MC_WriteTagRecord(this, element, primary, &record);
}

std::uint32_t MC::ReadDeviceVolumeTag(std::uint32_t, char*) { return MC_ERR_NOT_SUPPORTED; }

void MC::Cleanup() { MC_Cleanup(this); }

std::uint32_t MC::GetDriveScsiId(std::uint32_t element, std::uint8_t* id) {
  if (!MC_IsDataTransferElement(this, element)) return MC_ERR_INVALID_ELEMENT;
  std::uint8_t data[MC_ELEMENT_STATUS_LENGTH];
  // The plain read is used here, so an exception is returned without a scan being started. The id
  // counts only if bit 0x20 declares it valid.
  const std::uint32_t result = MC_ReadElementStatus(this, element, data, 0);
  if (result != 0) return result;
  if (!(data[kIdFlags] & 0x20)) return MC_ERR_NO_SCSI_ID;
  *id = data[kScsiId];
  return 0;
}

std::uint32_t MC::IsFull(std::uint32_t element, std::uint32_t* flag) {
  std::uint8_t data[MC_ELEMENT_STATUS_LENGTH];
  std::uint32_t result = MC_ReadElementStatusRecovering(this, element, data, 0);
  // The element's status arrived together with these two exceptions, so its full bit can still be
  // used.
  if (result == MC_ERR_VENDOR_11 || result == MC_ERR_VENDOR_12) result = 0;
  if (result == 0) *flag = data[kFlags] & 0x01;
  return result == MC_ERR_VENDOR_18 ? MC_ERR_EXCEPTION : result;
}

int MC::ReadsVolumeTags() { return 0; }

std::uint32_t MC::IsReady() { return SDEV_IsReady(this); }

std::uint32_t MC::IsInverted(std::uint32_t element, std::uint32_t* flag) {
  std::uint8_t data[MC_ELEMENT_STATUS_LENGTH];
  const std::uint32_t result = MC_ReadElementStatusRecovering(this, element, data, 0);
  if (result == 0) *flag = (data[kSourceFlags] & 0x40) ? 1 : 0;
  return result;
}

std::uint32_t MC::MoveMedium(std::uint32_t destination, std::uint32_t source, int invert) {
  const std::uint32_t result = MC_MoveCommand(this, destination, source, invert);
  // The records follow the cartridge only after the device has reported success. Trouble with the
  // table does not turn a completed move into a failure.
  if (result == 0) (void)MC_MoveTagRecords(this, destination, source, invert);
  return result;
}

std::uint32_t MC::Inventory() { return MC_GenericInventory(this, 0x2801, true); }

std::uint32_t MC::GetSourceElement(std::uint32_t element, std::uint32_t* source) {
  std::uint8_t data[MC_ELEMENT_STATUS_LENGTH];
  const std::uint32_t result = MC_ReadElementStatusRecovering(this, element, data, 0);
  // A failed read and an unset valid bit look the same to the caller, and *source stays untouched
  // in both cases.
  if (result != 0 || !(data[kSourceFlags] & 0x80)) return MC_ERR_NO_SOURCE;
  *source = qv::get_be16(data + kSource);
  return 0;
}

int MC::ModelFlag() { return 1; }

int MC::HasAlternateTags() { return 0; }

std::uint32_t MC::ReadVolumeTag(std::uint32_t element, char* tag, std::uint32_t* sequence,
                                int primary) {
  if (!MC_ElementIsValid(this, element)) return MC_ERR_INVALID_ELEMENT;
  MC_TAG_RECORD record;
  const std::uint32_t result = MC_ReadTagRecord(this, element, primary, &record);
  if (result != 0) return result;
  if (!record.defined()) return MC_ERR_NO_VOLUME_TAG;
  // The caller's buffer must hold kTagField bytes, and the last one is forced to zero. For a
  // questionable record the text and sequence are filled in as well, so that code is a warning
  // rather than a failure.
  std::memcpy(tag, record.tag(), MC_TAG_RECORD::kTagField);
  tag[MC_TAG_RECORD::kTagField - 1] = '\0';
  if (sequence) *sequence = record.sequence();
  return record.questionable() ? MC_ERR_TAG_QUESTIONABLE : 0;
}

std::uint32_t MC::Reinitialize(std::int32_t element) { return MC_InitElementStatus(this, element); }

std::uint32_t MC::MapException(const std::uint8_t*) { return MC_ERR_EXCEPTION; }

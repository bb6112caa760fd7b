// The header reader of one item of a session's data set.
#include <cstring>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"
#include "restore/restore_media.h"

namespace {

constexpr std::uint32_t kFileHeader = 0x0A;
constexpr std::uint32_t kDirectoryHeader = 0x0C;
constexpr std::uint32_t kStampHeader = 0x0E;
constexpr std::uint32_t kRootHeader = 0x81EFFC;
constexpr std::uint32_t kDataField = 0x81EFF0;
constexpr std::uint32_t kFlaggedField = 0xC00060;

ERRREC* bad(std::size_t offset, std::size_t length) {
  return EH_New(EH_ERR_BAD_STREAM, nullptr, "%lu%lu", static_cast<unsigned long>(offset),
                static_cast<unsigned long>(length));
}

}  // namespace

// Reads fields up to the data field or the end of the bytes; an item without a data field is
// accepted with size 0.
ERRREC* RESTORE_ParseItemHeader(const std::uint8_t* bytes, std::size_t length,
                                RESTORE_ITEM_HEADER* header) {
  *header = RESTORE_ITEM_HEADER{};
  std::size_t pos = 0;
  bool first = true;
  bool named = false;
  while (pos < length) {
    SMDF_FIELD f{};
    // A field with total 0 would leave pos where it is, and the loop would not end.
    if (SMDF_ParseField(bytes + pos, length - pos, &f) != 0 || f.total == 0)
      return bad(pos, length);
    if (first) {
      if (f.id == kDirectoryHeader || f.id == kStampHeader || f.id == kRootHeader)
        header->directory = true;
      else if (f.id != kFileHeader)
        return bad(pos, length);
      first = false;
    }
    if (f.id == kDataField) {
      // The body begins; the header ends here. A file's data may come in
      // several fields, the first of which gives at least its start.
      header->size += f.size;
      pos += static_cast<std::size_t>(f.header);
      break;
    }
    // Tested after the data field's branch, so a body that runs on past these bytes is no error;
    // any other cut field is, since its value may be read below.
    if (f.missing) return bad(pos, length);
    const std::uint8_t* v = f.value;
    switch (f.id) {
      // The first name fixes the name space too: fields 17 = 0, 18 = A, 17 = 4, 18 = B give name
      // space 0 and name A.
      case 17:
        if (!named && f.size >= 4) header->nameSpace = qv::get_le32(v);
        break;
      case 18:
        if (!named) {
          header->name.assign(reinterpret_cast<const char*>(v), static_cast<std::size_t>(f.size));
          // One closing zero byte is dropped: the 4 bytes A, B, C, 0 give ABC.
          if (!header->name.empty() && header->name.back() == '\0') header->name.pop_back();
          named = true;
        }
        break;
      case 0x50:
      case 0x81F0FD:
        // A zero value does not take back the directory flag the first field set.
        if (f.size >= 1 && v[0] != 0) header->directory = true;
        break;
      case 0x62:
      case 0x81F2F7:
        if (f.size >= 4) header->dosTime = qv::get_le32(v);
        break;
      case kFlaggedField:
        header->flagged = true;
        break;
      default:
        break;
    }
    pos += static_cast<std::size_t>(f.total);
  }
  // The first field either returns or clears the flag, so it is still set only when length is 0.
  if (first) return bad(0, length);
  return nullptr;
}

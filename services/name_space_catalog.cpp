/*
 * Looks up name spaces by entry number, by name and by id, reading the message catalog afresh on
 * each call and keeping nothing in between. One helper decodes a name-space record from a given
 * catalog, another fetches a text from the current one, and CMD_GetNameSpaceEntry joins the two.
 * The name searches walk the entry numbers upward through that function, while
 * CMD_FindNameSpaceEntry walks the bare records. Failures travel back as error records that the
 * caller must free.
 */
#include "services/name_space_catalog.h"

#include <cstring>
#include <string_view>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

ERRREC* not_found(std::uint16_t type, std::uint32_t id) {
  return EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", id, type);
}

// The first word of a catalog text, cut to size - 1 characters.
void first_word(const char* text, char* out, std::size_t size) {
  // A size of zero has no room even for the terminator, so out is left alone. Otherwise the last
  // byte is kept for it: with size 4, "LONG names" becomes "LON".
  if (!size) return;
  std::size_t n = 0;
  while (text[n] && text[n] != ' ' && n + 1 < size) ++n;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Folds only ASCII a to z, so the locale has no influence and bytes above 127 must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace qv {

ERRREC* rsc_current_text(std::uint16_t type, std::uint32_t id, char** text) {
  *text = nullptr;
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return not_found(type, id);
  return RSC_GetText(catalog, text, type, id);
}

ERRREC* rsc_name_space_record(RSC* catalog, std::uint32_t entry, CMD_NAME_SPACE_ENTRY* record) {
  if (!catalog) return not_found(RSC_TYPE_NAME_SPACE, entry);
  char* data = nullptr;
  std::size_t length = 0;
  if (ERRREC* err = rsc_get_data(catalog, &data, &length, RSC_TYPE_NAME_SPACE, entry)) return err;
  ERRREC* err = nullptr;
  // The length is checked before decoding because the last field reads bytes 8 to 11. On a
  // mismatch *record stays untouched, and data is freed on both branches.
  if (length != CMD_NAME_SPACE_RECORD_SIZE) {
    err = not_found(RSC_TYPE_NAME_SPACE, entry);
  } else {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    record->nameSpaceId = static_cast<std::int32_t>(get_le32(bytes));
    record->selectionFlag = static_cast<std::int32_t>(get_le32(bytes + 4));
    record->textId = static_cast<std::int32_t>(get_le32(bytes + 8));
  }
  MEM_Free(data);
  return err;
}

}  // namespace qv

ERRREC* CMD_GetNameSpaceEntry(std::uint32_t entry, char* name, std::int32_t* id,
                              std::size_t name_size) {
  CMD_NAME_SPACE_ENTRY record{};
  if (ERRREC* err = qv::rsc_name_space_record(RSC_GetCurrent(), entry, &record)) return err;
  char* text = nullptr;
  if (ERRREC* err =
          qv::rsc_current_text(RSC_TYPE_TEXT, static_cast<std::uint32_t>(record.textId), &text))
    return err;
  // Both lookups have succeeded by now, so a failing call changes neither name nor *id.
  first_word(text, name, name_size);
  MEM_Free(text);
  *id = record.nameSpaceId;
  return nullptr;
}

ERRREC* CMD_FindNameSpaceId(const char* name, std::int32_t* id) {
  const std::string_view wanted(name);
  bool have_prefix = false;
  std::int32_t prefix_id = 0;
  for (std::uint32_t n = 0; n < CMD_NAME_SPACE_MAX_ENTRIES; ++n) {
    char entry_name[CMD_NAME_SPACE_NAME_SIZE];
    std::int32_t entry_id = 0;
    if (ERRREC* err =
            CMD_GetNameSpaceEntry(CMD_NAME_SPACE_FIRST_ENTRY + n, entry_name, &entry_id)) {
      // Any lookup error ends the walk, including the one from running past the last entry. A
      // prefix match found earlier then becomes the answer and the error is freed; without one the
      // caller gets the error.
      if (!have_prefix) return err;
      EH_Delete(err);
      *id = prefix_id;
      return nullptr;
    }
    const std::string_view candidate(entry_name);
    if (equal_ignoring_case(candidate, wanted)) {
      *id = entry_id;
      return nullptr;
    }
    // Only the first prefix match is kept, and the walk goes on because a later exact match wins.
    // With entries "ABCD" and then "AB", the text "AB" gives the id of the second.
    if (!have_prefix && candidate.size() >= wanted.size() &&
        equal_ignoring_case(candidate.substr(0, wanted.size()), wanted)) {
      have_prefix = true;
      prefix_id = entry_id;
    }
  }
  if (have_prefix) {
    *id = prefix_id;
    return nullptr;
  }
  // Reached only when all 1024 entries could be read without a match. The error names entry 82 +
  // 1024 = 1106, the first one not tried.
  return not_found(RSC_TYPE_NAME_SPACE, CMD_NAME_SPACE_FIRST_ENTRY + CMD_NAME_SPACE_MAX_ENTRIES);
}

ERRREC* CMD_GetNameSpaceName(std::int32_t id, char* name, std::size_t name_size) {
  for (std::uint32_t n = 0; n < CMD_NAME_SPACE_MAX_ENTRIES; ++n) {
    char entry_name[CMD_NAME_SPACE_NAME_SIZE];
    std::int32_t entry_id = 0;
    if (ERRREC* err = CMD_GetNameSpaceEntry(CMD_NAME_SPACE_FIRST_ENTRY + n, entry_name, &entry_id))
      return err;
    if (entry_id == id) {
      // entry_name is already a single word, so this call serves as a bounded copy that cuts it to
      // the caller's name_size.
      first_word(entry_name, name, name_size);
      return nullptr;
    }
  }
  return not_found(RSC_TYPE_NAME_SPACE, CMD_NAME_SPACE_FIRST_ENTRY + CMD_NAME_SPACE_MAX_ENTRIES);
}

// Reads no name texts, so an entry whose text is missing can still be found here, although it
// would stop the walks that go by name.
ERRREC* CMD_FindNameSpaceEntry(RSC* catalog, std::int32_t id, CMD_NAME_SPACE_ENTRY* entry) {
  for (std::uint32_t n = 0; n < CMD_NAME_SPACE_MAX_ENTRIES; ++n) {
    CMD_NAME_SPACE_ENTRY record{};
    if (ERRREC* err = qv::rsc_name_space_record(catalog, CMD_NAME_SPACE_FIRST_ENTRY + n, &record))
      return err;
    if (record.nameSpaceId == id) {
      *entry = record;
      return nullptr;
    }
  }
  return not_found(RSC_TYPE_NAME_SPACE, CMD_NAME_SPACE_FIRST_ENTRY + CMD_NAME_SPACE_MAX_ENTRIES);
}

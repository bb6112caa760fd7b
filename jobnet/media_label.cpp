/*
 * Converts media labels between their stored form, a tag and a name, and the text a person sees.
 * Formatting looks the tag up in one table, fetches its catalog text and appends the name. Parsing
 * splits the text at the first "}" and compares the part before it with the catalog texts of a
 * second table. The setters zero a field before filling it, which leaves no bytes of a former
 * value behind. Catalog texts are fetched anew on each call and freed here.
 */
#include "jobnet/media_label.h"

#include <cstring>
#include <iterator>
#include <string>

#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "services/error_manager.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace {

// In kTags an entry's position is the index that mum_tag_index returns, so reordering that table
// renumbers the tags. In kParseTexts a tag may stand twice, because two texts can lead to it.
struct TagText {
  const char* tag;
  std::uint32_t textId;
};

// Tags and their display texts, in the formatter's table.
constexpr TagText kTags[] = {
    {MUM_TAG_SIDF_NATIVE, 0x2D002B}, {MUM_TAG_SIDF_BLANK, 0x2D002C},
    {MUM_TAG_CLEANING, 0x2D002D},    {MUM_TAG_SIDF_DUPLICATE, 0x2D002E},
    {MUM_TAG_SIDF_EXPORT, 0x2D002F}, {MUM_TAG_UNFORMATTED, 0x2D0030},
    {MUM_TAG_UNKNOWN, 0x2D0031},     {MUM_TAG_THIRD_PARTY, 0x2D0033},
    {MUM_TAG_BLANK, 0x2D0034},       {MUM_TAG_DUPLICATE, 0x2D0035},
    {MUM_TAG_EXPORT, 0x2D0036},      {MUM_TAG_SIDF, 0x2D0037},
};

// The texts the parser accepts, in the order they are tried (the cleaning
// text is not among them).
constexpr TagText kParseTexts[] = {
    {MUM_TAG_SIDF_NATIVE, 0x2D002B},    {MUM_TAG_SIDF_NATIVE, 0x2D0039},
    {MUM_TAG_SIDF_BLANK, 0x2D002C},     {MUM_TAG_SIDF_BLANK, 0x2D0038},
    {MUM_TAG_SIDF_DUPLICATE, 0x2D002E}, {MUM_TAG_SIDF_DUPLICATE, 0x2D003A},
    {MUM_TAG_SIDF_EXPORT, 0x2D002F},    {MUM_TAG_SIDF_EXPORT, 0x2D003B},
    {MUM_TAG_UNFORMATTED, 0x2D0030},    {MUM_TAG_UNKNOWN, 0x2D0031},
    {MUM_TAG_THIRD_PARTY, 0x2D0033},    {MUM_TAG_BLANK, 0x2D0034},
    {MUM_TAG_DUPLICATE, 0x2D0035},      {MUM_TAG_EXPORT, 0x2D0036},
    {MUM_TAG_SIDF, 0x2D0037},
};

// Bounded copy into out (size bytes, terminated).
void copy_text(char* out, std::size_t size, const char* text, std::size_t length) {
  // With no room even for the terminating zero nothing is written; size - 1 below would wrap
  // around.
  if (!size) return;
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// Copies 7 characters into the zeroed 8-byte field; the last byte stays zero, which mum_tag_index
// requires for a match.
void set_tag(MEDIA_LABEL* label, const char* tag) {
  std::memset(label->tag, 0, sizeof label->tag);
  std::memcpy(label->tag, tag, MEDIA_LABEL_TAG_LENGTH);
}

// Zeroing gives MUM_StrNCat an empty string to append to, and its limit of 44 leaves the last byte
// for the zero.
void set_name(MEDIA_LABEL* label, const char* name) {
  std::memset(label->name, 0, sizeof label->name);
  MUM_StrNCat(label->name, name, MEDIA_LABEL_NAME_LENGTH);
}

// The first text points into a longer string and has no zero of its own, hence its length. Equal
// lengths are required first, so the loop stays inside both. Only ASCII letters are folded; other
// bytes must match exactly.
bool equal_texts(const char* a, std::size_t a_length, const char* b, bool ignore_case) {
  if (std::strlen(b) != a_length) return false;
  for (std::size_t i = 0; i < a_length; ++i) {
    char x = a[i], y = b[i];
    if (ignore_case) {
      if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
      if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    }
    if (x != y) return false;
  }
  return true;
}

// Length of the tag field's text (at most the 7 characters of a tag).
std::size_t tag_length(const char* tag) {
  std::size_t n = 0;
  while (n < MEDIA_LABEL_TAG_LENGTH && tag[n]) ++n;
  return n;
}

}  // namespace

void MUM_ClearLabel(MEDIA_LABEL* label) { std::memset(label, 0, sizeof *label); }

// n limits the bytes appended, not the size of the target.
void MUM_StrNCat(char* target, const char* source, std::size_t n) {
  std::size_t length = std::strlen(source);
  if (length > n) {
    // source[length] is the first byte left out; if it is a continuation byte (10xxxxxx), the cut
    // falls inside a character. For the bytes 61 C3 A9 and n = 2, A9 moves the cut back to 1, and
    // only 61 is copied.
    length = n;
    // Step back over the first bytes of a character that does not fit whole.
    while (length > 0 && (static_cast<unsigned char>(source[length]) & 0xC0) == 0x80) --length;
  }
  const std::size_t end = std::strlen(target);
  std::memcpy(target + end, source, length);
  target[end + length] = '\0';
}

void MUM_FormatLabelType(const char* tag, char* out, std::size_t size) {
  const int index = qv::mum_tag_index(tag);
  if (index < 0) {
    // The tag field of a cleared label has length 0 and so gives an empty text.
    copy_text(out, size, tag, tag_length(tag));
    return;
  }
  char* text = nullptr;
  if (ERRREC* err = qv::rsc_current_text(RSC_TYPE_TEXT, kTags[index].textId, &text)) {
    EHMGR_ReportAndFree(EHMGR_Get(), err);
    copy_text(out, size, tag, MEDIA_LABEL_TAG_LENGTH);
    return;
  }
  // An empty catalog text is shown without braces.
  if (!*text) {
    copy_text(out, size, "", 0);
  } else {
    std::string braced = std::string("{") + text + "}";
    copy_text(out, size, braced.data(), braced.size());
  }
  MEM_Free(text);
}

void MUM_FormatLabel(const MEDIA_LABEL* label, char* out, std::size_t size) {
  MUM_FormatLabelType(label->tag, out, size);
  const std::size_t used = std::strlen(out);
  // Stops when only the terminating zero fits: with size 10 and 9 characters used, 9 + 1 >= 10.
  if (used + 1 >= size) return;
  std::size_t name_length = 0;
  while (name_length < MEDIA_LABEL_NAME_LENGTH && label->name[name_length]) ++name_length;
  // The copy supplies the terminating zero that MUM_StrNCat needs, even if the name field has
  // none.
  std::string name(label->name, name_length);
  MUM_StrNCat(out, name.c_str(), size - used - 1);
}

ERRREC* MUM_ParseLabel(MEDIA_LABEL* label, const char* text) {
  return qv::mum_parse_label(label, text, false);
}

namespace qv {

// The eighth byte must be zero, so "{BLANK}X" yields -1 although it begins with a tag.
int mum_tag_index(const char* tag) {
  for (std::size_t i = 0; i < std::size(kTags); ++i)
    if (std::memcmp(tag, kTags[i].tag, MEDIA_LABEL_TAG_LENGTH) == 0 &&
        tag[MEDIA_LABEL_TAG_LENGTH] == '\0')
      return static_cast<int>(i);
  return -1;
}

// The index is not checked; a caller must first rule out the -1 of mum_tag_index.
const char* mum_tag_text(int index) { return kTags[index].tag; }

std::uint32_t mum_display_text_id(int index) { return kTags[index].textId; }

ERRREC* mum_parse_label(MEDIA_LABEL* label, const char* text, bool ignore_case) {
  const char* close = std::strchr(text, '}');
  if (!close) {
    // Without a "}" the whole text is the name.
    set_tag(label, MUM_TAG_SIDF_NATIVE);
    set_name(label, text);
    return nullptr;
  }
  // The name is stored before the type is known. If no text matches, the label holds the new name
  // and its former tag; if the catalog fails, it is cleared.
  set_name(label, close + 1);
  // The type part stands between the first character, whatever it is, and
  // the first "}".
  const char* type = *text && text + 1 <= close ? text + 1 : close;
  // For "{Blank}Tape 1" the type part is "Blank", length 5, and the name "Tape 1". A text that
  // begins with "}" has a type part of length 0.
  const std::size_t type_length = static_cast<std::size_t>(close - type);
  // The first match wins, so the table's order decides if two catalog texts are equal.
  for (const TagText& candidate : kParseTexts) {
    char* catalog_text = nullptr;
    if (ERRREC* err = rsc_current_text(RSC_TYPE_TEXT, candidate.textId, &catalog_text)) {
      MUM_ClearLabel(label);
      return err;
    }
    const bool match = equal_texts(type, type_length, catalog_text, ignore_case);
    MEM_Free(catalog_text);
    if (match) {
      set_tag(label, candidate.tag);
      return nullptr;
    }
  }
  // The type part is followed by "}" and not by a zero, so "%s" needs a terminated copy.
  const std::string type_text(type, type_length);
  return EH_New(MUM_ERR_UNKNOWN_TYPE, nullptr, "%s", type_text.c_str());
}

// Works without the catalog and also accepts the cleaning tag. The length test keeps the
// comparison inside the text.
bool mum_parse_tag_form(MEDIA_LABEL* label, const char* text) {
  if (std::strlen(text) < MEDIA_LABEL_TAG_LENGTH) return false;
  for (const TagText& t : kTags) {
    if (std::memcmp(text, t.tag, MEDIA_LABEL_TAG_LENGTH) == 0) {
      set_tag(label, t.tag);
      set_name(label, text + MEDIA_LABEL_TAG_LENGTH);
      return true;
    }
  }
  return false;
}

}  // namespace qv

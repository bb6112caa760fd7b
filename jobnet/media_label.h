// Media labels: the type tag and the name of a tape or optical medium.
//
// A label (MEDIA_LABEL, 53 bytes) is an 8-byte type tag field (one of the
// twelve 7-character tags below and a zero; all zero in a cleared label) and
// a 45-byte name field (at most 44 bytes and a zero). Media records, mount
// requests, media lists and the /L option of job parameter sets all carry
// the same record.
//
// | offset | size | field |
// |---|---|---|
// | 0 | 8 | type tag, e.g. "{BLANK}" and a zero |
// | 8 | 45 | name |
//
// What a person sees is the display text: the tag's catalog text (type 1,
// module MUM) in braces, followed directly by the name. Formatting never
// fails: a tag outside the table, or one whose catalog text is missing,
// shows as the tag itself (a missing text is also reported to the error
// manager). Parsing a display text compares its type part exactly with the
// catalog texts the parser accepts; the cleaning tag's text is not among
// them.
//
// Names are cut without splitting a multibyte (UTF-8) character.
//
// Threads: reads the current catalog; one thread at a time, as the catalog.
#pragma once

#include <cstddef>
#include <cstdint>

struct ERRREC;

inline constexpr std::size_t MEDIA_LABEL_TAG_SIZE = 8;
inline constexpr std::size_t MEDIA_LABEL_NAME_SIZE = 45;
inline constexpr std::size_t MEDIA_LABEL_SIZE = MEDIA_LABEL_TAG_SIZE + MEDIA_LABEL_NAME_SIZE;
inline constexpr std::size_t MEDIA_LABEL_TAG_LENGTH = 7;
inline constexpr std::size_t MEDIA_LABEL_NAME_LENGTH = 44;
// A buffer that holds any display text the formatters make (longer catalog
// texts are cut).
inline constexpr std::size_t MUM_LABEL_TEXT_SIZE = 256;

struct MEDIA_LABEL {
  char tag[MEDIA_LABEL_TAG_SIZE];
  char name[MEDIA_LABEL_NAME_SIZE];
};
static_assert(sizeof(MEDIA_LABEL) == MEDIA_LABEL_SIZE);

// Codes of module MUM (45).
inline constexpr std::uint16_t MUM_MODULE = 45;
inline constexpr std::uint32_t MUM_ERR_UNKNOWN_TYPE = 0x2D004E;  // "%s" type text

// The type tags.
inline constexpr const char* MUM_TAG_SIDF_NATIVE = "{SIDNA}";
inline constexpr const char* MUM_TAG_SIDF_BLANK = "{SIDBL}";
inline constexpr const char* MUM_TAG_CLEANING = "{CLEAN}";
inline constexpr const char* MUM_TAG_SIDF_DUPLICATE = "{SIDDP}";
inline constexpr const char* MUM_TAG_SIDF_EXPORT = "{SIDXP}";
inline constexpr const char* MUM_TAG_UNFORMATTED = "{UNFMT}";
inline constexpr const char* MUM_TAG_UNKNOWN = "{UNKWN}";
inline constexpr const char* MUM_TAG_THIRD_PARTY = "{_TPA_}";
inline constexpr const char* MUM_TAG_BLANK = "{BLANK}";
inline constexpr const char* MUM_TAG_DUPLICATE = "{_DUP_}";
inline constexpr const char* MUM_TAG_EXPORT = "{XPORT}";
inline constexpr const char* MUM_TAG_SIDF = "{SIDF_}";

void MUM_ClearLabel(MEDIA_LABEL* label);
// The display form of a tag text into out (size bytes, always terminated).
void MUM_FormatLabelType(const char* tag, char* out, std::size_t size = MUM_LABEL_TEXT_SIZE);
// The display form of the tag followed directly by the name.
void MUM_FormatLabel(const MEDIA_LABEL* label, char* out, std::size_t size = MUM_LABEL_TEXT_SIZE);
// A display text read back into a label; the text is not changed.
[[nodiscard]] ERRREC* MUM_ParseLabel(MEDIA_LABEL* label, const char* text);
// Appends at most n bytes of source to target, never the first bytes of a
// character whose last bytes do not fit. target must have room for them and
// the terminating zero.
void MUM_StrNCat(char* target, const char* source, std::size_t n);

namespace qv {

// The index (0 to 11) of a tag field holding one of the twelve tags, or -1.
int mum_tag_index(const char* tag);
// The tag text of an index 0 to 11.
const char* mum_tag_text(int index);
// The catalog id of the display text of a tag index.
std::uint32_t mum_display_text_id(int index);
// MUM_ParseLabel, with the type part compared without regard to case when
// ignore_case is set.
[[nodiscard]] ERRREC* mum_parse_label(MEDIA_LABEL* label, const char* text, bool ignore_case);
// The stored form of a label as parameter files may also carry it: one of
// the twelve tags itself followed by the name. true and the label filled
// when the text begins with a tag; false and the label unchanged otherwise.
bool mum_parse_tag_form(MEDIA_LABEL* label, const char* text);

}  // namespace qv

// Reading an error record from the byte stream in which the job programs
// send their records to the monitors (all numbers little-endian):
//
// clang-format off
// | #  | field                   | size             | notes                                   |
// |----|-------------------------|------------------|-----------------------------------------|
// | 1  | application name length | u16 n            | 0: no application name                  |
// | 2  | application name        | n + 1 when n > 0 | text and its zero byte                  |
// | 3  | operation id            | 12               | kept when its job id's date reads back  |
// |    |                         |                  | as 1980 or later                        |
// | 4  | code                    | u32              |                                         |
// | 5  | family                  | u16              |                                         |
// | 6  | system error            | i16              | sign-extended                           |
// | 7  | time                    | u32              | as sent, no floor                       |
// | 8  | address                 | u32              |                                         |
// | 9  | format length           | u16 n            | 0: no format; the stream ends here      |
// | 10 | format                  | n + 1            | text and zero                           |
// | 11 | arguments               | variable         | per "%": c 1 (signed), d 2 (signed),    |
// |    |                         |                  | h 2 (signed), l 4, g 8, s u16 n and     |
// |    |                         |                  | n + 1 when n > 0; other letters: none   |
// clang-format on
//
// Only the character right after each "%" is looked at, and the search for
// the next "%" starts at that character (so "%%d" has a d field).
// A `d` travels as its low 16 bits, as the peers write it.
// The stream carries no total length; the caller says how many bytes
// arrived, and nothing beyond them is read.
#include <cstring>

#include "foundation/error_record.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"

namespace {

// A text field: u16 length n, then n characters and a zero byte when n > 0.
// Returns false when the bytes are not there; *text is null for n = 0. The
// copy stops at the first zero byte inside the field and is always
// terminated, whatever the peer put in the terminator's place.
bool read_text(qv::ByteReader& in, std::uint16_t n, char** text) {
  *text = nullptr;
  if (n == 0) return true;
  const std::uint8_t* p = in.take(static_cast<std::size_t>(n) + 1);
  if (!p) return false;
  const std::size_t len = strnlen(reinterpret_cast<const char*>(p), n);
  *text = static_cast<char*>(MEM_Alloc(len + 1));
  std::memcpy(*text, p, len);
  (*text)[len] = '\0';
  return true;
}

bool year_from_1980(const OPID& id) {
  PTM* t = JOBID_GetTime(&id.job);
  const bool ok = t->year >= 80;
  PTM_Delete(t);
  return ok;
}

bool is_packed_letter(char c) {
  return c == 'c' || c == 'd' || c == 'g' || c == 'h' || c == 'l' || c == 's';
}

// Reads the argument fields of the format into new slots of the record.
bool read_arguments(qv::ByteReader& in, ERRREC* r) {
  std::size_t slots = 0;
  bool only_known = true;
  for (const char* p = std::strchr(r->format, '%'); p; p = std::strchr(p, '%')) {
    ++p;
    if (is_packed_letter(*p))
      ++slots;
    else
      only_known = false;
    if (!*p) break;
  }
  r->notPacked = only_known ? 0 : 1;
  if (slots == 0) return true;
  if (slots > 0xFFFF) return false;  // cannot come from a format of at most 65535 characters
  r->packedArgs = static_cast<qv::FormatArg*>(MEM_Alloc(slots * sizeof(qv::FormatArg)));
  for (std::size_t i = 0; i < slots; ++i) new (&r->packedArgs[i]) qv::FormatArg();
  r->packedCount = static_cast<std::uint16_t>(slots);
  std::size_t i = 0;
  for (const char* p = std::strchr(r->format, '%'); p; p = std::strchr(p, '%')) {
    ++p;
    qv::FormatArg& slot = r->packedArgs[i];
    switch (*p) {
      case 'c':
        slot = qv::FormatArg::int32(static_cast<std::int8_t>(in.u8()));
        break;
      case 'd':
      case 'h':
        slot = qv::FormatArg::int32(static_cast<std::int16_t>(in.le16()));
        break;
      case 'l':
        slot = qv::FormatArg(in.le32());
        break;
      case 'g': {
        const std::uint8_t* b = in.take(8);
        slot = qv::FormatArg::real(b ? qv::get_le_double(b) : 0.0);
        break;
      }
      case 's': {
        char* text = nullptr;
        if (!read_text(in, in.le16(), &text)) return false;
        slot = qv::FormatArg::text(text ? text : qv::mem_strdup(" "));
        break;
      }
      case '\0':
        return in.ok();
      default:
        continue;
    }
    if (!in.ok()) return false;
    ++i;
  }
  return in.ok();
}

}  // namespace

ERRREC* EH_Deserialize(const std::uint8_t* bytes, std::size_t size, std::size_t* consumed) {
  if (consumed) *consumed = 0;
  ERRREC* r = EH_New(0, nullptr, nullptr);
  qv::ByteReader in(bytes, bytes ? size : 0);
  bool ok = read_text(in, in.le16(), &r->appName);
  if (const std::uint8_t* op = ok ? in.take(OPID_SIZE) : nullptr) {
    const OPID id = qv::OPID_Decode(op);
    if (year_from_1980(id)) {
      r->opId = OPID_New();
      *r->opId = id;
    }
  }
  r->code = in.le32();
  r->family = in.le16();
  r->sysError = static_cast<std::int16_t>(in.le16());
  r->time = in.le32();
  r->address = in.le32();
  const std::uint16_t format_length = in.le16();
  ok = ok && in.ok();
  if (ok && format_length > 0) {
    ok = read_text(in, format_length, &r->format) && read_arguments(in, r);
  }
  if (!ok || !in.ok()) {
    const auto at = static_cast<std::uint32_t>(in.offset());
    EH_Delete(r);
    return EH_New(EH_ERR_BAD_STREAM, nullptr, "%lu%lu", at, static_cast<std::uint32_t>(size));
  }
  if (consumed) *consumed = in.offset();
  return r;
}

/*
 * Steps through a buffer field by field, handing each whole field to a callback, and writes time
 * values through the codec's put functions. The position moves on only once a field is accepted,
 * so after an error the consumed count ends at the last accepted field.
 */
#include "platform/sidf/sidf_walk.h"

#include <cstring>

std::int32_t SMDFGetNextField(const std::uint8_t* bytes, std::size_t length, bool stop_at_repeat,
                              SMDF_WALK_FN callback, void* data, void* out, std::size_t* consumed) {
  std::size_t pos = 0;
  if (consumed) *consumed = 0;
  if (!bytes && length) return SMDF_ERR_NO_ROOM;
  bool have_first = false;
  std::uint32_t first = 0;
  std::int32_t result = 0;
  int stop = 0;
  while (!result && stop == 0 && (pos < length || stop_at_repeat)) {
    SMDF_FIELD f;
    std::int32_t rc = SMDF_ParseField(bytes + pos, length - pos, &f);
    // The parser returns 0 for a cut value, so it becomes an error here, before the callback could
    // read past the buffer.
    if (rc == 0 && f.missing) rc = (f.missing >> 32) ? SMDF_ERR_TOO_LARGE : SMDF_ERR_INCOMPLETE;
    if (rc != 0) {
      result = rc;
      break;
    }
    if (stop_at_repeat && have_first && f.id == first) {
      pos += static_cast<std::size_t>(f.total);
      stop = 2;
      break;
    }
    if (!have_first) {
      have_first = true;
      first = f.id;
    }
    if (callback) result = callback(data, out, &f, &stop);
    // A stop of 2 passes this line, so the field is counted before the loop condition ends the
    // walk.
    if (result || stop == 1) break;
    pos += static_cast<std::size_t>(f.total);
  }
  if (consumed) *consumed = pos;
  return result;
}

std::size_t SMDF_PutDosTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                                 std::uint32_t dos_date_time) {
  return SMDF_PutUInt32Field(cursor, remaining, id, dos_date_time);
}

std::size_t SMDF_PutTimeField(std::uint8_t** cursor, std::size_t* remaining, std::uint32_t id,
                              const std::uint8_t (&ecma_timestamp)[SMDF_ECMA_TIMESTAMP_SIZE]) {
  std::uint8_t v[16] = {};
  std::memcpy(v, ecma_timestamp, SMDF_ECMA_TIMESTAMP_SIZE);
  return SMDF_PutField(cursor, remaining, id, sizeof v, v);
}

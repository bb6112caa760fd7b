#include "jobproc/media_data_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_codec.h"
#include "platform/sidf/sidf_field.h"

namespace {

// A section header is a handful of fields; anything longer is damage.
constexpr std::size_t kSectionHeaderMax = 64;
constexpr int kSectionHeaderFields = 8;

bool is_plain_end(const ERRREC* chain) {
  return chain && chain->code == FDM_MEDIA_END_OF_DATA && chain->next == nullptr;
}

ERRREC* end_of_data() { return EH_New(FDM_MEDIA_END_OF_DATA, nullptr, ""); }

ERRREC* bad_section(const FDM* s) {
  std::uint64_t offset =
      s->current ? static_cast<std::uint64_t>(s->current->cursor - s->current->data) : 0;
  return EH_New(FDM_ERR_BAD_SECTION, nullptr, "%lu%lu",
                static_cast<std::uint32_t>(std::min<std::uint64_t>(s->currentBlock, UINT32_MAX)),
                static_cast<std::uint32_t>(offset));
}

ERRREC* read_task(void* argument, void* data) {
  auto* s = static_cast<FDM*>(argument);
  auto* buffer = static_cast<MX_BUFFER*>(data);
  ERRREC* result = s->dataSet->Fill(buffer);
  if (buffer->fillEnd < buffer->data || buffer->fillEnd > buffer->dataEnd)
    buffer->fillEnd = buffer->data;
  s->queuedBytes.fetch_sub(buffer->dataEnd - buffer->fillEnd, std::memory_order_relaxed);
  return result;
}

void give_back_current(FDM* s) {
  if (!s->current) return;
  std::uint64_t filled = s->current->Filled();
  s->position += filled;
  std::uint32_t block_size = s->dataSet->BlockSize();
  if (block_size) s->currentBlock += filled / block_size;
  MX_ReleaseBuffer(s->pool, s->current);
  s->current = nullptr;
}

// Collects one read result; the buffer goes back to the pool.
void drop_one_result(FDM* s) {
  TQ_FUNCTION fn = nullptr;
  void* argument = nullptr;
  void* data = nullptr;
  ERRREC* result = nullptr;
  ERRREC* error = TQ_GetResult(&s->readAhead, &fn, &argument, &data, &result, 0);
  --s->outstanding;
  EH_Delete(error);
  EH_Delete(result);
  if (data) {
    auto* buffer = static_cast<MX_BUFFER*>(data);
    s->queuedBytes.fetch_sub(static_cast<std::int64_t>(buffer->Filled()),
                             std::memory_order_relaxed);
    MX_ReleaseBuffer(s->pool, buffer);
  }
}

// Read-ahead: queue fills up to the wanted count plus the read-ahead, then
// make the next filled buffer current when there is none.
ERRREC* fill(FDM* s, std::uint64_t wanted) {
  if (s->current && s->current->cursor >= s->current->fillEnd) give_back_current(s);
  ERRREC* error = nullptr;
  const std::int64_t goal =
      static_cast<std::int64_t>(std::min<std::uint64_t>(wanted, INT64_MAX / 2) + FDM_READ_AHEAD);
  while (!s->failed && !s->shutDown && MX_FreeCount(s->pool) > 0 &&
         s->queuedBytes.load(std::memory_order_relaxed) < goal && !s->dataSet->AtEnd()) {
    if (s->fillCallback) {
      error = s->fillCallback(s->fillData);
      if (error) break;
    }
    MX_BUFFER* buffer = nullptr;
    error = MX_TakeBuffer(s->pool, &buffer);
    if (error) break;
    s->queuedBytes.fetch_add(buffer->length, std::memory_order_relaxed);
    error = TQ_AddTask(&s->readAhead, read_task, s, buffer);
    if (error) {
      s->queuedBytes.fetch_sub(buffer->length, std::memory_order_relaxed);
      MX_ReleaseBuffer(s->pool, buffer);
      break;
    }
    ++s->outstanding;
  }
  if (error) {
    s->failed = 1;
    return error;
  }
  if (s->current) return nullptr;
  if (s->outstanding == 0) return EH_New(FDM_ERR_END, nullptr, "");
  TQ_FUNCTION fn = nullptr;
  void* argument = nullptr;
  void* data = nullptr;
  ERRREC* result = nullptr;
  error = TQ_GetResult(&s->readAhead, &fn, &argument, &data, &result, 0);
  if (error || !data) {
    EH_Delete(result);
    s->failed = 1;
    return error ? error : EH_New(FDM_ERR_END, nullptr, "");
  }
  --s->outstanding;
  s->current = static_cast<MX_BUFFER*>(data);
  s->queuedBytes.fetch_sub(static_cast<std::int64_t>(s->current->Filled()),
                           std::memory_order_relaxed);
  std::uint64_t adjust = std::min<std::uint64_t>(s->pendingAdjustment, s->current->Filled());
  s->current->cursor += adjust;
  s->pendingAdjustment -= adjust;
  if (result && !is_plain_end(result)) s->failed = 1;
  return result;
}

// Makes sure a buffer with unread bytes is current. MD-109 (end pending)
// may come with unread bytes; FDM-4 when nothing is left.
ERRREC* next_buffer(FDM* s, std::uint64_t wanted) {
  if (s->endPending && s->current && s->current->Unread() > 0) return end_of_data();
  s->endPending = 0;
  for (;;) {
    ERRREC* error = fill(s, wanted);
    if (error) {
      if (is_plain_end(error)) s->endPending = 1;
      return error;
    }
    if (s->current && s->current->Unread() > 0) return nullptr;
  }
}

// As next_buffer, where the medium's end of data only matters once the
// bytes run out (a data set cut short then learns it as MD-109, see
// truncated_to_end): a plain end with bytes left is passed over, and one
// without goes on to FDM-4. kept stays for a caller that wants it.
ERRREC* next_buffer_keeping(FDM* s, std::uint64_t wanted, ERRREC** kept) {
  (void)kept;
  for (;;) {
    ERRREC* error = next_buffer(s, wanted);
    if (!error) return nullptr;
    if (!is_plain_end(error)) return error;
    EH_Delete(error);
    if (s->current && s->current->Unread() > 0) return nullptr;
  }
}

// UINT64_MAX for a field of another size.
std::uint64_t field_value(const SMDF_FIELD& f) {
  std::uint64_t v = 0;
  return SMDF_UnsignedValue(&f, &v) ? v : UINT64_MAX;
}

// Parses a section header of id 9 or 0x8001 at the start of bytes.
// 1: parsed; 0: incomplete; -1: damaged.
int parse_section_header(const std::uint8_t* bytes, std::size_t length, std::uint64_t* remaining,
                         std::size_t* consumed) {
  SMDF_FIELD f;
  std::int32_t rc = SMDF_ParseField(bytes, length, &f);
  if (rc == SMDF_ERR_INCOMPLETE || (rc == 0 && f.missing)) return 0;
  if (rc != 0) return -1;
  const std::uint32_t id = f.id;
  if ((id != FDM_SECTION_FIRST && id != FDM_SECTION_NEXT) || f.size != 2 ||
      qv::get_le16(f.value) != SMDF_SYNC_VALUE) {
    return -1;
  }
  std::size_t offset = f.total;
  bool have_length = false;
  for (int i = 0; i < kSectionHeaderFields; ++i) {
    rc = SMDF_ParseField(bytes + offset, length - offset, &f);
    if (rc == SMDF_ERR_INCOMPLETE || (rc == 0 && f.missing)) return 0;
    if (rc != 0) return -1;
    offset += f.total;
    if (f.id == id) {
      if (f.size != 0 || !have_length) return -1;
      *consumed = offset;
      return 1;
    }
    if (f.id == FDM_SECTION_LENGTH) {
      std::uint64_t value = field_value(f);
      if (value == UINT64_MAX) return -1;
      *remaining = value;
      have_length = true;
    }
  }
  return -1;
}

// Reads the section header at the cursor (which may run on into the next
// buffer when the stream's buffers are shorter than the written ones).
ERRREC* read_section_header(FDM* s, ERRREC** kept) {
  std::uint64_t remaining = 0;
  std::size_t consumed = 0;
  int rc = parse_section_header(s->current->cursor, s->current->Unread(), &remaining, &consumed);
  if (rc == 0) {
    std::uint8_t area[kSectionHeaderMax * 2];
    std::size_t carried = static_cast<std::size_t>(s->current->Unread());
    if (carried >= kSectionHeaderMax) return bad_section(s);
    std::memcpy(area, s->current->cursor, carried);
    s->current->cursor = s->current->fillEnd;
    ERRREC* error = next_buffer_keeping(s, FDM_SCAN_WANT, kept);
    if (error) return error;
    std::size_t more =
        static_cast<std::size_t>(std::min<std::uint64_t>(s->current->Unread(), kSectionHeaderMax));
    std::memcpy(area + carried, s->current->cursor, more);
    rc = parse_section_header(area, carried + more, &remaining, &consumed);
    if (rc == 1) {
      if (consumed < carried) return bad_section(s);
      s->current->cursor += consumed - carried;
    }
  } else if (rc == 1) {
    s->current->cursor += consumed;
  }
  if (rc != 1) return bad_section(s);
  s->sectionRemaining = remaining;
  s->inSection = 1;
  s->atDataSetEnd = 0;
  return nullptr;
}

// The section scan at the cursor: a continuation enters its section, the
// next data set's first section ends the data set, fill bytes are skipped.
ERRREC* section_scan(FDM* s, int* end, ERRREC** kept) {
  *end = 0;
  s->inSection = 0;
  for (;;) {
    if (!s->current || s->current->cursor >= s->current->fillEnd) {
      ERRREC* error = next_buffer_keeping(s, FDM_SCAN_WANT, kept);
      if (error) {
        if (EH_Contains(error, FDM_ERR_END)) {
          *end = 1;
          s->atDataSetEnd = 1;
        }
        return error;
      }
    }
    const std::uint8_t* c = s->current->cursor;
    std::size_t left = static_cast<std::size_t>(s->current->Unread());
    if (*c == 0) {
      s->current->cursor = s->current->fillEnd;
      continue;
    }
    SMDF_FIELD f;
    std::int32_t rc = SMDF_ParseField(c, left, &f);
    if (rc == SMDF_ERR_INCOMPLETE) {
      // A header cut off at the end of the stream's buffer: the header
      // reader joins it with the next one.
      if (c[0] == 0x80) return read_section_header(s, kept);
      if (c[0] == FDM_SECTION_FIRST) {
        *end = 1;
        s->atDataSetEnd = 1;
        return nullptr;
      }
      return bad_section(s);
    }
    if (rc != 0) return bad_section(s);
    if (f.id == FDM_SECTION_NEXT) return read_section_header(s, kept);
    if (f.id == FDM_SECTION_FIRST) {
      *end = 1;
      s->atDataSetEnd = 1;
      return nullptr;
    }
    if (f.id == FDM_FILL_FIELD) {
      s->current->cursor = s->current->fillEnd;
      continue;
    }
    return bad_section(s);
  }
}

// The data ran out inside a section: the data set is cut off by the end of
// the medium's data, which is what the caller learns.
void truncated_to_end(const FDM* s, ERRREC** error) {
  if (*error && (*error)->code == FDM_ERR_END && !(*error)->next && s->inSection &&
      s->sectionRemaining > 0) {
    EH_Delete(*error);
    *error = end_of_data();
  }
}

void append_kept(ERRREC** result, ERRREC* kept) {
  if (!kept) return;
  if (*result && EH_Contains(*result, FDM_MEDIA_END_OF_DATA)) {
    EH_Delete(kept);
    return;
  }
  EH_Append(result, kept);
}

std::size_t id_length(std::uint32_t id) {
  if (id > 0xFFFFFF) return 4;
  if (id > 0xFFFF) return 3;
  if (id > 0xFF) return 2;
  return 1;
}

// Steps over (copy null) or reads the data-set header at the cursor: its
// first field opens it, field 1 gives the length of what follows field 1 up
// to the closing field (the first field's id with size 0). Stepping over
// copies only the two leading fields; the rest is read past in place.
ERRREC* take_header(FDM* s, std::vector<std::uint8_t>* copy) {
  std::uint8_t head[48];
  std::size_t have = 0;
  auto read_more = [&](std::uint64_t n) -> ERRREC* {
    // n comes from the medium: compared with the room left, never added.
    if (n > sizeof head - have) return bad_section(s);
    std::uint64_t got = 0;
    ERRREC* error = FDM_Read(s, n, head + have, &got);
    have += static_cast<std::size_t>(got);
    if (error && !is_plain_end(error)) return error;
    EH_Delete(error);
    return got < n ? bad_section(s) : nullptr;
  };
  auto parse = [&](std::size_t at, SMDF_FIELD* f) -> ERRREC* {
    for (;;) {
      std::int32_t rc = SMDF_ParseField(head + at, have - at, f);
      if (rc == 0 && f->missing == 0) return nullptr;
      ERRREC* error = nullptr;
      if (rc == 0) {
        error = read_more(f->missing);
      } else if (rc == SMDF_ERR_INCOMPLETE) {
        error = read_more(1);
      } else {
        error = bad_section(s);
      }
      if (error) return error;
    }
  };
  SMDF_FIELD first;
  SMDF_FIELD length_field;
  ERRREC* error = parse(0, &first);
  if (!error) error = parse(static_cast<std::size_t>(first.total), &length_field);
  if (error) return error;
  if (length_field.id != FDM_HEADER_LENGTH_FIELD) return bad_section(s);
  std::uint64_t length = field_value(length_field);
  if (length == UINT64_MAX || length > FDM_HEADER_LIMIT) {
    return EH_New(FDM_ERR_HEADER, nullptr, "%lu",
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX)));
  }
  const std::uint64_t rest = length + id_length(first.id) + 1;
  std::uint64_t skipped = 0;
  std::uint8_t* into = nullptr;
  if (copy) {
    copy->assign(head, head + have);
    copy->resize(have + rest);
    into = copy->data() + have;
  }
  error = FDM_Read(s, rest, into, &skipped);
  if (error && !is_plain_end(error)) return error;
  if (skipped != rest) {
    EH_Delete(error);
    return bad_section(s);
  }
  return error;
}

}  // namespace

FDM* FDM_New(qv::MediaDataSource* data_set, MX* pool, int header_mode, ERRREC** error) {
  *error = nullptr;
  auto* s = new FDM;
  s->dataSet = data_set;
  s->pool = pool;
  s->headerMode = header_mode ? 1 : 0;
  TQ_Init(&s->readAhead, std::max<std::uint32_t>(pool->allocated, 1), 1, 1,
          qv::fdm_report_worker_error);
  *error = data_set->SetReadMode(s->headerMode);
  if (*error) {
    TQ_Shutdown(&s->readAhead);
    delete s;
    return nullptr;
  }
  return s;
}

void FDM_Delete(FDM* s) {
  if (!s) return;
  if (!s->shutDown) {
    if (s->current) MX_ReleaseBuffer(s->pool, s->current);
    s->current = nullptr;
    while (s->outstanding > 0) drop_one_result(s);
    TQ_Shutdown(&s->readAhead);
  }
  delete s;
}

void FDM_Abandon(FDM* s) {
  if (!s || s->shutDown) return;
  if (s->current) MX_ReleaseBuffer(s->pool, s->current);
  s->current = nullptr;
  s->shutDown = 1;
  TQ_Shutdown(&s->readAhead);
}

void FDM_AbandonCallback(std::intptr_t stream) { FDM_Abandon(reinterpret_cast<FDM*>(stream)); }

void FDM_SetFillCallback(FDM* s, FDM_FILL_CALLBACK function, void* data) {
  s->fillCallback = function;
  s->fillData = data;
}

namespace {

// FDM_Read with each piece of the bytes read handed to take(bytes, n) where
// it lies in the stream's buffer.
template <typename Take>
ERRREC* read_through(FDM* s, std::uint64_t count, Take&& take, std::uint64_t* read) {
  std::uint64_t done = 0;
  ERRREC* kept = nullptr;
  ERRREC* error = nullptr;
  bool media_end = false;
  while (done < count && !s->atDataSetEnd) {
    if (!s->current || s->current->Unread() == 0) {
      error = next_buffer(s, count - done);
      if (is_plain_end(error)) {
        EH_Delete(error);
        error = nullptr;
        media_end = true;
        if (!s->current || s->current->Unread() == 0) break;
      } else if (error) {
        break;
      }
    }
    std::uint64_t n = std::min(count - done, s->current->Unread());
    if (s->inSection) n = std::min(n, s->sectionRemaining);
    if (n) take(s->current->cursor, n);
    s->current->cursor += n;
    done += n;
    if (s->inSection) {
      s->sectionRemaining -= n;
      if (s->sectionRemaining == 0) {
        int end = 0;
        error = section_scan(s, &end, &kept);
        if (end) {
          EH_Delete(error);
          error = nullptr;
          break;
        }
        if (error) break;
      }
    }
  }
  if (read) *read = done;
  if (!error && media_end && done < count && !s->atDataSetEnd) error = end_of_data();
  truncated_to_end(s, &error);
  append_kept(&error, kept);
  return error;
}

}  // namespace

ERRREC* FDM_Read(FDM* s, std::uint64_t count, void* destination, std::uint64_t* read) {
  auto* out = static_cast<std::uint8_t*>(destination);
  if (!out)
    return read_through(
        s, count, [](const std::uint8_t*, std::uint64_t) {}, read);
  return read_through(
      s, count,
      [&out](const std::uint8_t* p, std::uint64_t n) {
        std::memcpy(out, p, n);
        out += n;
      },
      read);
}

ERRREC* FDM_ReadVisit(FDM* s, std::uint64_t count, FDM_VISITOR visit, void* data,
                      std::uint64_t* read) {
  return read_through(
      s, count, [visit, data](const std::uint8_t* p, std::uint64_t n) { visit(data, p, n); }, read);
}

ERRREC* FDM_NextSection(FDM* s, int* end_of_data_set) {
  ERRREC* kept = nullptr;
  ERRREC* error = section_scan(s, end_of_data_set, &kept);
  append_kept(&error, kept);
  return error;
}

ERRREC* FDM_SeekDataSet(FDM* s, std::uint64_t block, std::uint64_t offset, int read_header) {
  // Drain what was read ahead while the wanted block lies further on.
  while (block > s->currentBlock && (s->outstanding > 0 || s->current)) {
    if (s->current) {
      give_back_current(s);
      if (block == s->currentBlock) break;
    }
    if (s->outstanding == 0) break;
    ERRREC* error = fill(s, 0);
    if (error && !is_plain_end(error)) return error;
    EH_Delete(error);
  }
  if (block != s->currentBlock || (!s->current && s->outstanding == 0 && s->dataSet->AtEnd())) {
    if (s->current) MX_ReleaseBuffer(s->pool, s->current);
    s->current = nullptr;
    while (s->outstanding > 0) drop_one_result(s);
    s->queuedBytes.store(0, std::memory_order_relaxed);
    ERRREC* error = s->dataSet->Position(block);
    if (error) return error;
    s->position = block * s->dataSet->BlockSize();
    s->currentBlock = block;
  }
  s->failed = 0;
  s->endPending = 0;
  s->inSection = 0;
  s->atDataSetEnd = 0;
  s->pendingAdjustment = 0;
  ERRREC* kept = nullptr;
  ERRREC* error = nullptr;
  if (s->current) s->current->cursor = s->current->data;
  // The offset counts from the block's first byte, which may lie several of
  // the stream's buffers on.
  for (;;) {
    error = next_buffer_keeping(s, FDM_SCAN_WANT, &kept);
    if (error) break;
    std::uint64_t filled = s->current->Filled();
    if (offset < filled) {
      s->current->cursor = s->current->data + offset;
      break;
    }
    offset -= filled;
    s->current->cursor = s->current->fillEnd;
  }
  if (!error) error = read_section_header(s, &kept);
  if (!error && read_header) error = take_header(s, nullptr);
  // The end of the medium's data behind the data set is no failure of the
  // seek; a read that runs into it reports it.
  if (!error) {
    EH_Delete(kept);
    kept = nullptr;
  }
  append_kept(&error, kept);
  return error;
}

ERRREC* FDM_SkipDataSet(FDM* s) {
  ERRREC* kept = nullptr;
  ERRREC* error = nullptr;
  while (s->inSection) {
    std::uint64_t skipped = 0;
    error = FDM_Read(s, UINT64_MAX, nullptr, &skipped);
    if (error) {
      if (!is_plain_end(error)) break;
      EH_Delete(kept);
      kept = error;
      error = nullptr;
      if (!s->current || s->current->Unread() == 0) break;
    }
  }
  if (!error) {
    s->inSection = 0;
    s->atDataSetEnd = 0;
    error = next_buffer_keeping(s, FDM_SCAN_WANT, &kept);
    // Fill bytes may stand between the end of one data set and the next.
    while (!error) {
      const std::uint8_t* c = s->current->cursor;
      if (*c == 0 || SMDF_FieldIs(c, s->current->Unread(), FDM_FILL_FIELD)) {
        s->current->cursor = s->current->fillEnd;
        error = next_buffer_keeping(s, FDM_SCAN_WANT, &kept);
        continue;
      }
      if (c[0] != FDM_SECTION_FIRST) {
        error = bad_section(s);
        break;
      }
      error = read_section_header(s, &kept);
      break;
    }
  }
  if (!error || EH_Contains(error, FDM_ERR_END)) {
    EH_Delete(kept);
    kept = nullptr;
  }
  append_kept(&error, kept);
  return error;
}

namespace qv {

ERRREC* fdm_read_header(FDM* s, std::vector<std::uint8_t>* header) {
  return take_header(s, header);
}

ERRREC* fdm_section_piece(FDM* s, const std::uint8_t** data, std::uint64_t* count) {
  *data = nullptr;
  *count = 0;
  ERRREC* kept = nullptr;
  while (s->inSection && !s->atDataSetEnd) {
    if (s->sectionRemaining == 0) {
      int end = 0;
      ERRREC* error = section_scan(s, &end, &kept);
      if (error || end) {
        append_kept(&error, kept);
        return error;
      }
      continue;
    }
    if (!s->current || s->current->Unread() == 0) {
      ERRREC* error = next_buffer_keeping(s, UINT64_MAX / 4, &kept);
      if (error) {
        truncated_to_end(s, &error);
        append_kept(&error, kept);
        return error;
      }
    }
    *data = s->current->cursor;
    *count = std::min(s->current->Unread(), s->sectionRemaining);
    break;
  }
  return kept;
}

}  // namespace qv

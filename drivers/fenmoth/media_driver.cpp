/*
 * Keeps numbered sessions on a tape behind a label and hands them out for reading and writing. A
 * drive list owns drives, a drive owns its open medium, and a medium owns the session objects it
 * hands out, so releasing a medium ends its sessions. The label is file 0; a session then takes
 * four files in the order header, part 2, part 1, trailer, and counts as complete once its trailer
 * can be read. Tape movement goes through the file and record counters in the medium, which must
 * be dropped whenever the real position is in doubt. Functions that can fail return an error
 * record, null for success, which passes to the caller.
 */
#include "drivers/fenmoth/media_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/clock.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"
#include "scsi/scsi_device.h"
#include "scsi/tape_drive.h"
#include "scsi/tape_pool.h"

namespace {

// The user word is the drive pointer that MD_DriveSetTrace registered. The text is freed even when
// the drive has no trace function, since nobody else would do it.
void scsi_trace_to_drive(std::uintptr_t user, char* text, SDEV*) {
  auto* drive = reinterpret_cast<MEDIA_DRIVE*>(user);
  if (drive->trace_fn) drive->trace_fn(drive->trace_user, text ? text : "");
  MEM_Free(text);  // the trace text is the callback's
}

// Does nothing without a trace function, so callers need not test for one. A line longer than 95
// characters is cut by snprintf.
void trace(MEDIA_DRIVE* drive, const char* what) {
  if (!drive || !drive->trace_fn) return;
  char line[96];
  std::snprintf(line, sizeof line, "drive %s: %s", drive->key.data(), what);
  drive->trace_fn(drive->trace_user, line);
}

}  // namespace

using namespace qv::fenmoth;

namespace {

// The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
ERRREC* error(std::uint32_t code, const char* text) { return EH_New(code, nullptr, "%s", text); }

// Puts the session number and the open part before the message, so s->part must still name the
// part that was read.
ERRREC* damaged(const MEDIA_DATASET* s, const char* what) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "session %u part %d: %s", static_cast<unsigned>(s->number),
                s->part, what);
  return error(MD_ERR_DAMAGED, buf);
}

// A medium without a drive, or a drive without a list, counts as not cancelled. The positioning,
// reading and writing helpers ask this before they touch the tape, so a cancel takes effect
// between two tape operations, not within one.
bool cancelled(const MEDIA_VOLUME* m) {
  return m && m->drive && m->drive->list && m->drive->list->cancelled.load();
}

ERRREC* cancel_error() { return EH_New(MD_ERR_CANCELLED, nullptr, ""); }

TapeIo* io_of(MEDIA_VOLUME* m) { return m->drive ? m->drive->io.get() : nullptr; }

// The field is cleared first, so bytes that the timestamp does not cover are zero on the tape.
void now_time(TimeField* t) {
  t->fill(0);
  PTM now;
  PTM_SetTime(&now, qv::wall_seconds());
  qv::EcmaTimestamp ts;
  PTM_ToEcmaTimestamp(&now, &ts);
  std::memcpy(t->data(), ts.bytes, qv::EcmaTimestamp::kSize);
}

// --- positioning ------------------------------------------------------------

void lose_position(MEDIA_VOLUME* m) { m->position_known = false; }

// Moves to record `record` of file `file` (file 0 is the label).
ERRREC* go_to(MEDIA_VOLUME* m, std::uint32_t file, std::uint64_t record = 0) {
  TapeIo* io = io_of(m);
  if (!io) return error(MD_ERR_NO_MEDIUM, "no drive");
  if (cancelled(m)) return cancel_error();
  // The tape is spaced forward only, so a target behind the current position, or an unknown
  // position, costs a rewind. From file 5 record 2, going to file 5 record 0 rewinds and then
  // passes five file marks; going to file 5 record 4 just spaces two records.
  if (!m->position_known || file < m->file || (file == m->file && record < m->record)) {
    if (ERRREC* e = io->rewind()) {
      lose_position(m);
      return e;
    }
    m->position_known = true;
    m->file = 0;
    m->record = 0;
  }
  bool end = false;
  if (file > m->file) {
    // Passing a file mark leaves the tape at the first record of the next file, so the difference
    // of the file numbers is the number of marks to pass.
    if (ERRREC* e = io->space_filemarks(static_cast<std::int32_t>(file - m->file), &end)) {
      lose_position(m);
      return e;
    }
    // The end of data came before the last mark, and how many marks were passed is not known.
    // Callers such as read_sessions take this code as the normal end of the recording.
    if (end) {
      lose_position(m);
      return error(MD_ERR_END_OF_DATA, "file not recorded");
    }
    m->file = file;
    m->record = 0;
  }
  // One space command covers at most TDRV_MAX_SPACE records, so a long way is split. The counter
  // moves on after a step has succeeded in full.
  while (m->record < record) {
    std::uint64_t step = std::min<std::uint64_t>(record - m->record, TDRV_MAX_SPACE);
    if (ERRREC* e = io->space_records(static_cast<std::int32_t>(step), &end)) {
      lose_position(m);
      return e;
    }
    if (end) {
      lose_position(m);
      return error(MD_ERR_END_OF_DATA, "record not recorded");
    }
    m->record += step;
  }
  return nullptr;
}

// Reads the record at the current position; the position follows it.
ERRREC* read_at(MEDIA_VOLUME* m, std::uint8_t* buffer, std::uint32_t room, std::uint32_t* length,
                ReadResult* what) {
  if (cancelled(m)) return cancel_error();
  if (ERRREC* e = io_of(m)->read_record(buffer, room, length, what)) {
    lose_position(m);
    return e;
  }
  // A record too long for the buffer has still been passed by the tape, so it counts like one that
  // was read whole.
  if (*what == ReadResult::kRecord || *what == ReadResult::kTooLong) {
    ++m->record;
  } else if (*what == ReadResult::kFilemark) {
    // Reading a file mark crosses it: the tape now stands at record 0 of the next file.
    ++m->file;
    m->record = 0;
  } else {
    // At the end of data the counters would no longer be reliable, so the next go_to starts with a
    // rewind.
    lose_position(m);
  }
  return nullptr;
}

// An end of medium comes back as an error record although the block is on the tape. Callers must
// tell it from a real failure by its code, and delete it when they go on.
ERRREC* write_at(MEDIA_VOLUME* m, const std::uint8_t* data, std::uint32_t length) {
  if (cancelled(m)) return cancel_error();
  ERRREC* e = io_of(m)->write_record(data, length);
  if (e && e->code != MD_ERR_END_OF_MEDIUM) {
    lose_position(m);
    return e;
  }
  ++m->record;
  return e;  // end of medium: written, and said
}

// Treats the end of medium as write_at does: the mark is written, the counters move on and the
// record still comes back. The cancel flag is not tested here.
ERRREC* filemark_at(MEDIA_VOLUME* m) {
  ERRREC* e = io_of(m)->write_filemark();
  if (e && e->code != MD_ERR_END_OF_MEDIUM) {
    lose_position(m);
    return e;
  }
  ++m->file;
  m->record = 0;
  return e;
}

// --- label and sessions -----------------------------------------------------

ERRREC* read_label(MEDIA_VOLUME* m) {
  // The drive is asked first, so an absent medium is reported before the tape is moved.
  if (ERRREC* e = io_of(m)->ready()) return e;
  if (ERRREC* e = go_to(m, 0)) return e;
  std::vector<std::uint8_t> block(kControlBlockSize);
  std::uint32_t length = 0;
  ReadResult what;
  if (ERRREC* e = read_at(m, block.data(), kControlBlockSize, &length, &what)) return e;
  // What was known of sessions belongs to the label read earlier and may not fit the medium now in
  // the drive.
  m->sessions.clear();
  m->sessions_read = false;
  m->label = LabelBlock{};
  // A file mark or the end of data where the label should be means a blank medium. MD_FormatMedium
  // produces this state by writing a file mark at the start.
  if (what == ReadResult::kFilemark || what == ReadResult::kEndOfData) {
    m->label_code = MD_ERR_BLANK;
  } else if (what == ReadResult::kTooLong) {
    // A first record larger than a control block cannot be a label of this format.
    m->label_code = MD_ERR_UNFORMATTED;
  } else {
    // An unformatted medium is a finding, not a failure: its code is kept in label_code and the
    // function still returns null. Other decoding errors are returned, and state 0 makes the next
    // need_label read the tape again.
    ERRREC* e = decode_label_block(block.data(), length, &m->label);
    m->label_code = e ? e->code : 0;
    if (e && e->code != MD_ERR_UNFORMATTED) {
      m->state = 0;
      return e;
    }
    EH_Delete(e);
  }
  // State 4 means that the label has been looked at, including a blank or unformatted result;
  // whether there is a usable one is in label_code.
  m->state = 4;
  // The drive keeps a copy, so MD_DriveBlank, MD_DriveLabelText and their like can answer without
  // moving the tape.
  if (MEDIA_DRIVE* d = m->drive) {
    d->label_known = true;
    d->label_code = m->label_code;
    d->label_text = m->label_code ? "" : m->label.label_text;
    d->format_kind = m->label.format_kind;
  }
  return nullptr;
}

// Asks for a usable label, where read_label is content with a blank or unformatted medium. The
// tape is read only if the label is not known yet; otherwise the kept code is turned into a new
// error record.
ERRREC* need_label(MEDIA_VOLUME* m) {
  if (m->state != 4) {
    if (ERRREC* e = read_label(m)) return e;
  }
  if (m->label_code) return EH_New(m->label_code, nullptr, "");
  return nullptr;
}

// Lists the complete sessions. A session without its trailer ends the list
// (the next session is written over it).
ERRREC* read_sessions(MEDIA_VOLUME* m) {
  // The list is kept until something clears sessions_read, because building it means passing over
  // the whole recording.
  if (m->sessions_read) return nullptr;
  if (ERRREC* e = need_label(m)) return e;
  m->sessions.clear();
  std::vector<std::uint8_t> block(kControlBlockSize);
  // Session k is looked for by its place on the tape. The walk stops at the first one that is
  // absent or incomplete, so the index in the list equals the session number.
  for (std::uint32_t k = 0;; ++k) {
    ERRREC* e = go_to(m, session_file_number(k, SessionFile::kHeader));
    if (e && e->code == MD_ERR_END_OF_DATA) {
      EH_Delete(e);
      break;
    }
    if (e) return e;
    std::uint32_t length = 0;
    ReadResult what;
    if (ERRREC* r = read_at(m, block.data(), kControlBlockSize, &length, &what)) return r;
    // An empty header file ends the list as well. MD_RemoveSession relies on this: it writes a
    // file mark where the header was.
    if (what == ReadResult::kFilemark || what == ReadResult::kEndOfData) break;
    MD_SESSION_ENTRY entry;
    // The decoder is given a length one above the control block size, so the excess is not hidden
    // from it. The buffer itself holds no more than the block.
    if (what == ReadResult::kTooLong) length = kControlBlockSize + 1;
    if (ERRREC* r = decode_session_header(block.data(), length, k, &entry.header)) return r;
    // Goes from the header straight to the trailer over the file marks, without reading the parts
    // between them.
    e = go_to(m, session_file_number(k, SessionFile::kTrailer));
    if (e && e->code == MD_ERR_END_OF_DATA) {
      EH_Delete(e);
      break;  // incomplete
    }
    if (e) return e;
    if (ERRREC* r = read_at(m, block.data(), kControlBlockSize, &length, &what)) return r;
    if (what == ReadResult::kFilemark || what == ReadResult::kEndOfData) break;  // incomplete
    if (what == ReadResult::kTooLong) length = kControlBlockSize + 1;
    if (ERRREC* r = decode_session_trailer(block.data(), length, k, &entry.trailer)) return r;
    m->sessions.push_back(std::move(entry));
  }
  // Set only after a full walk. After an error it stays false, and the next call clears the
  // partial list and begins anew.
  m->sessions_read = true;
  return nullptr;
}

// Copies the header and trailer of a listed session into a new object. start_session passes a
// number just past the list and gets an object with default blocks to fill. The medium records the
// object, so it is freed by MD_ReleaseSession or, failing that, together with the medium.
MEDIA_DATASET* hand_out(MEDIA_VOLUME* m, std::uint32_t number) {
  auto* s = new MEDIA_DATASET;
  s->number = number;
  s->medium = m;
  if (number < m->sessions.size()) {
    s->header = m->sessions[number].header;
    s->trailer = m->sessions[number].trailer;
  }
  m->handed_out.push_back(s);
  return s;
}

// Pointers that callers still hold to these sessions are invalid afterwards. The writing pointer
// refers to one of them, so it is cleared too.
void free_sessions(MEDIA_VOLUME* m) {
  for (MEDIA_DATASET* s : m->handed_out) {
    EH_Delete(s->write_fault);
    delete s;
  }
  m->handed_out.clear();
  m->writing = nullptr;
}

std::uint32_t block_size_of(const MEDIA_DATASET* s) { return s->medium->label.block_size; }

// --- writing ----------------------------------------------------------------

ERRREC* write_fault(MEDIA_DATASET* s, ERRREC* e) {
  // Keeps its own record with the code of the first failure; later ones do not replace it. The
  // caller still owns e, and null passes through, so a call can be wrapped in this directly.
  if (e && !s->write_fault) {
    s->write_fault = EH_New(e->code, nullptr, "");
  }
  return e;
}

// Writes whole records from the staged record and from data.
ERRREC* write_bytes(MEDIA_DATASET* s, const std::uint8_t* data, std::uint64_t length) {
  // Bytes that do not fill a block wait in s->record until more come or end_part pads them. With a
  // block size of 1000, 300 bytes staged and 2900 coming in, 700 complete the staged record, two
  // records go out straight from the caller's data and 200 are staged.
  MEDIA_VOLUME* m = s->medium;
  const std::uint32_t b = block_size_of(s);
  const int p = s->part - 1;
  // The checksum and the byte count cover the data as given, before staging and without the
  // padding that end_part adds.
  if (s->mode & 1) s->crc[p] = crc32_register(s->crc[p], data, static_cast<std::size_t>(length));
  s->written[p] += length;
  // Holds the first end of medium warning while the rest of the data is still written. It is
  // returned at the end, so the caller learns of it although nothing was lost.
  ERRREC* eom = nullptr;
  auto put = [&](const std::uint8_t* rec) -> ERRREC* {
    ERRREC* e = write_at(m, rec, b);
    if (e && e->code == MD_ERR_END_OF_MEDIUM) {
      if (!eom)
        eom = e;
      else
        EH_Delete(e);
      e = nullptr;
    }
    if (!e) s->records_written.fetch_add(1);
    return e;
  };
  if (s->record.size() != b) s->record.assign(b, 0);
  while (length > 0) {
    // Direct writing is allowed only while nothing is staged; otherwise these bytes would reach
    // the tape before earlier ones.
    if (s->record_have == 0 && length >= b) {
      if (ERRREC* e = put(data)) {
        // One error can be returned, and the real failure outweighs the warning kept so far.
        EH_Delete(eom);
        return e;
      }
      data += b;
      length -= b;
      continue;
    }
    std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(b - s->record_have, length));
    std::memcpy(s->record.data() + s->record_have, data, n);
    s->record_have += n;
    data += n;
    length -= n;
    if (s->record_have == b) {
      s->record_have = 0;
      if (ERRREC* e = put(s->record.data())) {
        EH_Delete(eom);
        return e;
      }
    }
  }
  return eom;
}

// Ends the part being written: the staged bytes padded to a record, and
// the part's file mark.
ERRREC* end_part(MEDIA_DATASET* s) {
  MEDIA_VOLUME* m = s->medium;
  // With nothing staged no padding record is written, so an empty part consists of its file mark
  // alone.
  if (s->record_have) {
    // The padding is not counted in s->written. A part of 2500 bytes with blocks of 1000 takes
    // three records, and its recorded size of 2500 tells the reader where to stop.
    std::memset(s->record.data() + s->record_have, 0, s->record.size() - s->record_have);
    s->record_have = 0;
    ERRREC* e = write_at(m, s->record.data(), static_cast<std::uint32_t>(s->record.size()));
    if (e && e->code != MD_ERR_END_OF_MEDIUM) return e;
    EH_Delete(e);
    s->records_written.fetch_add(1);
  }
  ERRREC* e = filemark_at(m);
  // The mark is on the tape, so the end of medium does not fail the part.
  if (e && e->code == MD_ERR_END_OF_MEDIUM) {
    EH_Delete(e);
    e = nullptr;
  }
  return e;
}

ERRREC* start_session(MEDIA_VOLUME* m, SessionHeaderBlock header, MEDIA_DATASET** session) {
  *session = nullptr;
  // The medium has one position and one end of recording, so two sessions cannot grow at the same
  // time.
  if (m->writing) return error(MD_ERR_BAD_STATE, "a session is being written on the medium");
  if (ERRREC* e = read_sessions(m)) return e;
  // Numbers start at 0, so the count of complete sessions is the next number: with two listed,
  // this one becomes session 2. An incomplete session at the end is not counted and gets
  // overwritten.
  const std::uint32_t k = static_cast<std::uint32_t>(m->sessions.size());
  header.number = k;
  header.format_kind = m->label.format_kind;
  now_time(&header.time);
  std::vector<std::uint8_t> block(kControlBlockSize);
  // Encoding comes before any tape movement, so a header that cannot be represented leaves the
  // medium as it was.
  if (ERRREC* e = encode_session_header(header, block.data())) return e;
  // The end of the sessions: the start of session k's file, or where its
  // incomplete predecessor wrote over.
  ERRREC* e = go_to(m, session_file_number(k, SessionFile::kHeader));
  if (e) return e;
  m->sessions_read = false;  // what lies here is being replaced
  // At this point an end of medium does fail the call, unlike in end_part. No session object
  // exists yet that would have to be undone.
  if ((e = write_at(m, block.data(), kControlBlockSize)) != nullptr) return e;
  if ((e = filemark_at(m)) != nullptr) return e;
  MEDIA_DATASET* s = hand_out(m, k);
  s->header = std::move(header);
  s->trailer.number = k;
  s->writing = true;
  // Part 2 comes first on the tape; MD_OpenSessionPart or MD_CloseSession moves on to part 1.
  s->part = 2;
  m->writing = s;
  m->sessions_read = true;  // the complete ones are still m->sessions
  *session = s;
  return nullptr;
}

// --- reading ----------------------------------------------------------------

ERRREC* open_read_part(MEDIA_DATASET* s, int part) {
  MEDIA_VOLUME* m = s->medium;
  // The part is entered at its first record, so opening it again starts reading from the
  // beginning.
  if (ERRREC* e = go_to(m, session_file_number(s->number, part_file(part)))) return e;
  s->part = part;
  s->consumed = 0;
  s->record_have = s->record_at = 0;
  // An empty part is at its end at once, before a read has been tried.
  s->at_end.store(s->trailer.part_size[part - 1] == 0);
  return nullptr;
}

// Reads the next record of the open part into dst (exactly b bytes room).
ERRREC* next_record(MEDIA_DATASET* s, std::uint8_t* dst) {
  // A part's records all have the block size, since the last one is padded when written. A shorter
  // or longer record, or a mark that comes early, therefore means a damaged session, and the
  // message gives the byte reached.
  MEDIA_VOLUME* m = s->medium;
  const std::uint32_t b = block_size_of(s);
  std::uint32_t length = 0;
  ReadResult what;
  if (ERRREC* e = read_at(m, dst, b, &length, &what)) return e;
  if (what != ReadResult::kRecord || length != b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s at byte %llu of %llu",
                  what == ReadResult::kRecord    ? "a record shorter than the block size"
                  : what == ReadResult::kTooLong ? "a record longer than the block size"
                                                 : "the part ends",
                  static_cast<unsigned long long>(s->consumed),
                  static_cast<unsigned long long>(s->trailer.part_size[s->part - 1]));
    return damaged(s, buf);
  }
  return nullptr;
}

// Returns up to length bytes and counts them in done. With a part of 2500 bytes, blocks of 1000
// and a request for 4000, two records go straight to the caller, the third is staged and gives 500
// bytes. The result is then done = 2500 together with the end of data code, so done must be looked
// at even when an error comes back.
ERRREC* read_bytes(MEDIA_DATASET* s, std::uint8_t* data, std::uint32_t length,
                   std::uint32_t* done) {
  *done = 0;
  if (s->writing || s->part == 0) return error(MD_ERR_BAD_STATE, "no part is open for reading");
  const std::uint32_t b = block_size_of(s);
  const std::uint64_t size = s->trailer.part_size[s->part - 1];
  if (s->record.size() != b) s->record.assign(b, 0);
  while (*done < length) {
    const std::uint64_t left = size - s->consumed;
    if (left == 0) break;
    std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - *done, left));
    // Bytes left from a staged record come before the next record on the tape; reading on first
    // would break their order.
    if (s->record_have > s->record_at) {
      std::uint32_t n = std::min(want, s->record_have - s->record_at);
      std::memcpy(data + *done, s->record.data() + s->record_at, n);
      s->record_at += n;
      *done += n;
      s->consumed += n;
      continue;
    }
    // A whole record goes direct only if both the caller's room and the rest of the part can take
    // it. The last, padded record fails the second test and is staged, so its padding does not
    // reach the caller.
    if (want >= b && left >= b) {
      // Whole records straight into the caller's buffer.
      if (ERRREC* e = next_record(s, data + *done)) return e;
      *done += b;
      s->consumed += b;
      continue;
    }
    if (ERRREC* e = next_record(s, s->record.data())) return e;
    s->record_have = b;
    s->record_at = 0;
  }
  if (s->consumed == size) {
    s->at_end.store(true);
    // A request that ends exactly with the part succeeds; the end is then seen in at_end, and the
    // next read reports it.
    if (*done < length) return EH_New(MD_ERR_END_OF_DATA, nullptr, "");
  }
  return nullptr;
}

const char* text_or_empty(const char* t) { return t ? t : ""; }

}  // namespace

// === drive list =============================================================

MEDIA_DRIVE_LIST* MD_NewDriveList() { return new MEDIA_DRIVE_LIST; }

// The order follows the references. Drives go first, because their tape access uses the devices;
// the devices point to their adapters, so the adapters go last.
void MD_DeleteDriveList(MEDIA_DRIVE_LIST* list) {
  if (!list) return;
  for (MEDIA_DRIVE* d : list->drives) {
    MD_ReleaseDrive(d);
    delete d;
  }
  // Loaders are deleted through a function kept in the list, so this code needs no knowledge of
  // how a loader is built.
  for (AUTOLOADER* l : list->loaders)
    if (list->loader_deleter) list->loader_deleter(l);
  if (list->devices) TDP_Delete(list->devices);
  for (SHA* a : list->adapters) SHA_Delete(a);
  delete list;
}

// Sets a flag that running operations poll; it does not wait for them to stop. No function in this
// file clears it, so later tape work on the list ends with the cancel code as well.
void MD_CancelDriveList(MEDIA_DRIVE_LIST* list) {
  if (list) list->cancelled.store(true);
}

void MD_SetMessageCallback(MEDIA_DRIVE_LIST* list, MD_MESSAGE_FN fn, void* data) {
  list->message_fn = fn;
  list->message_data = data;
}

void MD_SetErrorCallback(MEDIA_DRIVE_LIST* list, MD_ERROR_FN fn, void* data) {
  list->error_fn = fn;
  list->error_data = data;
}

std::uint32_t MD_ScanValue() { return 1; }

// The first scan opens the host adapters, and later scans use the same ones. The second argument
// is not read.
ERRREC* MD_ScanDrives(MEDIA_DRIVE_LIST* list, std::uint32_t) {
  if (!list->devices) list->devices = TDP_New();
  if (list->adapters.empty()) {
    std::uint32_t code = 0;
    SHA* a = SHA_New(&code, 0);
    // Adapter 0 is required: without it the scan fails, with a fallback code if no reason was
    // given. Further adapters that fail to open are just left out.
    if (!a) return qv::fenmoth::kestrin_error(code ? code : SHA_ERR_BAD_ADAPTER);
    if (code) {
      SHA_Delete(a);
      return qv::fenmoth::kestrin_error(code);
    }
    list->adapters.push_back(a);
    // Every host adapter the port has: a drive on a second one (an iSCSI
    // target beside the device emulator) is found as well.
    const int count = SHA_Count(a);
    for (int n = 1; n < count; ++n) {
      std::uint32_t c = 0;
      SHA* more = SHA_New(&c, n);
      if (more && c == 0)
        list->adapters.push_back(more);
      else
        SHA_Delete(more);
    }
  }
  // The scan succeeds if at least one adapter answers without an error. When none does, the result
  // is the no match code, not the code of a single adapter.
  std::uint32_t found = SHA_ERR_NO_MATCH;
  for (SHA* a : list->adapters) {
    std::uint32_t code = TDP_AddAll(list->devices, TDRV_c_SupportedDrives(), a);
    if (code == 0) found = 0;
  }
  return found == 0 ? nullptr : qv::fenmoth::kestrin_error(found);
}

// The collection is made by the first MD_ScanDrives; before that this is null.
CL* MD_ScsiDevices(MEDIA_DRIVE_LIST* list, int) { return list->devices; }

ERRREC* MD_FindScsiDevice(MEDIA_DRIVE_LIST* list, int target, int lun, int adapter, SDEV** device) {
  *device = nullptr;
  if (list->devices) {
    for (std::uint32_t i = 0; i < list->devices->count; ++i) {
      TDRV* t = nullptr;
      if (ERRREC* e = CL_Get(list->devices, i, &t)) return e;
      // Target and unit numbers repeat from one adapter to the next, so the adapter number has to
      // match too.
      if (t && t->target == target && t->lun == lun && t->adapter &&
          t->adapter->number == adapter) {
        *device = t;
        return nullptr;
      }
    }
  }
  return EH_New(MD_ERR_NO_DEVICE, nullptr, "%d%d%d", adapter, target, lun);
}

// The device must be a tape device, since it is cast without a check. Adding one that is already
// in the list succeeds and changes nothing, so callers may repeat it.
ERRREC* MD_AddScsiDrive(MEDIA_DRIVE_LIST* list, SDEV* device, char*) {
  auto* tape = static_cast<TDRV*>(device);
  const int adapter = tape->adapter ? tape->adapter->number : 0;
  MD_DRIVE_KEY key = drive_key(adapter, tape->target, tape->lun);
  if (MD_FindDrive(list, key.data())) return nullptr;
  MEDIA_DRIVE* d = add_drive(list, key, std::make_unique<KestrinTapeIo>(tape));
  d->tape = tape;
  d->adapter = static_cast<std::uint8_t>(adapter);
  d->target = tape->target;
  d->lun = tape->lun;
  // The names hold 8 and 16 characters and a terminating zero. The arrays start zeroed, so a query
  // that writes nothing gives an empty name, and its failure does not stop the drive from being
  // added.
  char vendor[9] = {}, product[17] = {};
  (void)SDEV_VendorName(tape, vendor);
  (void)SDEV_ProductName(tape, product);
  // Both names are padded with spaces, so the product begins at character 8 whatever the vendor's
  // length.
  std::snprintf(d->vendor_product, sizeof d->vendor_product, "%-8s%-16s", vendor, product);
  return nullptr;
}

ERRREC* MD_AddDriveAt(MEDIA_DRIVE_LIST* list, std::uint32_t value, int target, int lun, int adapter,
                      char* buffer) {
  SDEV* device = nullptr;
  ERRREC* e = MD_FindScsiDevice(list, target, lun, adapter, &device);
  if (e) {
    // A device not known yet is no failure: the first error is dropped, the bus is scanned once
    // and the search repeated. A second miss is returned.
    EH_Delete(e);
    if ((e = MD_ScanDrives(list, value)) != nullptr) return e;
    if ((e = MD_FindScsiDevice(list, target, lun, adapter, &device)) != nullptr) return e;
  }
  return MD_AddScsiDrive(list, device, buffer);
}

// The key arrays end in a zero, where strncmp stops, so a given key must match in full and not
// just in its first characters.
MEDIA_DRIVE* MD_FindDrive(MEDIA_DRIVE_LIST* list, const char* key) {
  if (!list || !key) return nullptr;
  for (MEDIA_DRIVE* d : list->drives)
    if (std::strncmp(d->key.data(), key, d->key.size()) == 0) return d;
  return nullptr;
}

AUTOLOADER* MD_DriveLoader(MEDIA_DRIVE_LIST*, MEDIA_DRIVE* drive) {
  return drive ? drive->loader : nullptr;
}

// === drives =================================================================

bool MD_DriveUsable(MEDIA_DRIVE* drive) { return drive && drive->usable != 0; }

// Releases the medium but not the drive record, which belongs to the list and can be used again.
void MD_ReleaseDrive(MEDIA_DRIVE* drive) { MD_ReleaseDriveMedium(drive); }

void MD_ReleaseDriveMedium(MEDIA_DRIVE* drive) {
  if (!drive || !drive->medium) return;
  MEDIA_VOLUME* m = drive->medium;
  if (m->writing) {
    // A session left open is not complete: it is not listed.
    m->writing = nullptr;
  }
  // The session objects refer to the medium, so they go before it. Pointers to either are invalid
  // after this.
  free_sessions(m);
  delete m;
  drive->medium = nullptr;
}

MEDIA_VOLUME* MD_OpenDriveMedium(MEDIA_DRIVE* drive, int, ERRREC** error_out) {
  if (error_out) *error_out = nullptr;
  if (!drive || !drive->io) {
    if (error_out) *error_out = error(MD_ERR_NO_MEDIUM, "no drive");
    return nullptr;
  }
  // A drive has one medium object at a time: opening again returns the same one without reading
  // the tape.
  if (drive->medium) return drive->medium;
  auto* m = new MEDIA_VOLUME;
  m->drive = drive;
  // A blank or unformatted medium opens too, since read_label reports those in label_code. It has
  // to, because MD_WriteMediumLabel needs a medium to write on.
  ERRREC* e = read_label(m);
  if (e) {
    delete m;
    // The error passes to the caller if there is a place for it; otherwise it is deleted here.
    if (error_out)
      *error_out = e;
    else
      EH_Delete(e);
    drive->label_known = false;
    return nullptr;
  }
  drive->medium = m;
  trace(drive, "medium opened");
  return m;
}

// With ask_device zero the answer is what was last known of the label. Otherwise the device is
// asked, and if it is not ready the open medium is released along the way.
bool MD_DriveHasMedium(MEDIA_DRIVE* drive, int ask_device, int) {
  if (!drive) return false;
  if (!ask_device) return drive->label_known;
  return MD_DriveReady(drive);
}

// A drive that is not ready is taken to have lost its medium, so the remembered label and the
// medium object are dropped. Callers must not use medium or session pointers from before a failed
// check.
ERRREC* MD_DriveCheckReady(MEDIA_DRIVE* drive) {
  if (!drive || !drive->io) return error(MD_ERR_NO_DRIVE, "");
  ERRREC* e = drive->io->ready();
  if (e) {
    drive->label_known = false;
    if (drive->medium) MD_ReleaseDriveMedium(drive);
  }
  return e;
}

// Has the same effect on the open medium as MD_DriveCheckReady; just the reason is lost.
bool MD_DriveReady(MEDIA_DRIVE* drive) {
  ERRREC* e = MD_DriveCheckReady(drive);
  const bool ready = e == nullptr;
  EH_Delete(e);
  return ready;
}

// A blank medium also gives true here, because its code differs from the unformatted one. Use
// MD_DriveBlank to tell it apart.
bool MD_DriveFormatted(MEDIA_DRIVE* drive) {
  return drive && drive->label_known && drive->label_code != MD_ERR_UNFORMATTED;
}

// Zero stands for no drive, no tape device or a failed query alike.
std::uint32_t MD_DriveMediaType(MEDIA_DRIVE* drive) {
  std::uint32_t type = 0;
  if (drive && drive->tape && TDRV_MediumType(drive->tape, &type) != 0) type = 0;
  return type;
}

bool MD_DriveBlank(MEDIA_DRIVE* drive) {
  return drive && drive->label_known && drive->label_code == MD_ERR_BLANK;
}

// The buffer needs room for kMaxLabelTextLength characters and a zero. It is emptied first, so an
// unknown label reads as an empty text.
void MD_DriveLabelText(MEDIA_DRIVE* drive, char* buffer) {
  buffer[0] = 0;
  if (!drive || !drive->label_known) return;
  std::snprintf(buffer, kMaxLabelTextLength + 1, "%s", drive->label_text.c_str());
}

std::uint8_t MD_DriveFormatKind(MEDIA_DRIVE* drive) {
  return drive ? drive->format_kind : kFormatSidf;
}

// Without a tape device, having an access object is enough. With one, a failed query counts as not
// writable, just as a set write protection does.
bool MD_DriveCanWrite(MEDIA_DRIVE* drive) {
  if (!drive || !drive->tape) return drive && drive->io;
  std::uint32_t wp = 0;
  return TDRV_IsWriteProtected(drive->tape, &wp) == 0 && wp == 0;
}

// The caller's buffer must hold 40 bytes.
void MD_DriveName(MEDIA_DRIVE* drive, char* buffer) {
  std::snprintf(buffer, 40, "%s", drive ? drive->vendor_product : "");
}

const char* MD_DriveKey(MEDIA_DRIVE* drive) { return drive ? drive->key.data() : ""; }

TDRV* MD_DriveTapeDevice(MEDIA_DRIVE* drive) { return drive ? drive->tape : nullptr; }

ERRREC* MD_DrivePrepare(MEDIA_DRIVE* drive, int) {
  if (!drive || !drive->tape) return nullptr;
  std::uint32_t code = drive->tape->PrepareMedia();
  // These codes just say that no medium is in place or that the unit was reset, so they count as
  // success here.
  if (code == SD_ERR_NOT_READY || code == SD_ERR_UNIT_ATTENTION || code == SD_ERR_POWER_ON_RESET)
    code = 0;  // no medium yet: nothing to prepare
  return qv::fenmoth::kestrin_error(code);
}

// A null function turns tracing off, also in the device. The device keeps the drive pointer as its
// user word, so the drive must stay alive while tracing is on.
void MD_DriveSetTrace(MEDIA_DRIVE* drive, MD_TRACE_FN fn, std::uintptr_t user) {
  drive->trace_fn = fn;
  drive->trace_user = user;
  if (drive->tape)
    SDEV_SetTraceLevel(drive->tape, fn ? 3 : 0, 0, fn ? scsi_trace_to_drive : nullptr,
                       fn ? reinterpret_cast<std::uintptr_t>(drive) : 0);
  trace(drive, "trace on");
}

bool MD_DriveIsLetterDevice(MEDIA_DRIVE*) { return false; }

// === media ==================================================================

ERRREC* MD_UnloadMedium(MEDIA_VOLUME* medium) {
  // The medium object is deleted below whether or not the unload succeeds, so the caller's pointer
  // and its sessions are invalid after this call. The drive is fetched first because it is still
  // needed then.
  MEDIA_DRIVE* d = medium->drive;
  trace(d, "unload");
  ERRREC* e = io_of(medium) ? io_of(medium)->unload() : nullptr;
  d->label_known = false;
  MD_ReleaseDriveMedium(d);
  return e;
}

ERRREC* MD_ReadMediumLabel(MEDIA_VOLUME* medium, char* buffer) {
  buffer[0] = 0;
  if (ERRREC* e = need_label(medium)) return e;
  std::snprintf(buffer, kMaxLabelTextLength + 1, "%s", medium->label.label_text.c_str());
  return nullptr;
}

ERRREC* MD_WriteMediumLabel(MEDIA_VOLUME* medium, const char* label_text, std::uint8_t format_kind,
                            std::uint32_t block_size, std::optional<std::uint32_t> copy_sessions) {
  // A new label makes the sessions behind it unreachable, so it is refused while one is being
  // written.
  if (medium->writing) return error(MD_ERR_BAD_STATE, "a session is being written");
  if (ERRREC* e = io_of(medium)->ready()) return e;
  LabelBlock label;
  label.label_text = text_or_empty(label_text);
  label.format_kind = format_kind;
  label.block_size = block_size;
  label.medium_id = medium->id;
  label.copy_sessions = copy_sessions;
  now_time(&label.time);
  std::vector<std::uint8_t> block(kControlBlockSize);
  // Encoding and positioning come before the sessions are dropped. If either fails, the session
  // objects and the list are still there.
  if (ERRREC* e = encode_label_block(label, block.data())) return e;
  if (ERRREC* e = go_to(medium, 0)) return e;
  free_sessions(medium);
  medium->sessions.clear();
  medium->sessions_read = false;
  ERRREC* e = write_at(medium, block.data(), kControlBlockSize);
  if (!e) e = filemark_at(medium);
  // Even an end of medium fails the label. State 0 then makes the next use read what is really on
  // the tape.
  if (e) {
    medium->state = 0;
    return e;
  }
  // The new label becomes known without reading it back. The tape now stands in file 1, where
  // session 0's header goes, so a session can follow without a rewind.
  medium->label = label;
  medium->label_code = 0;
  medium->sessions_read = true;  // none
  medium->state = 4;
  if (MEDIA_DRIVE* d = medium->drive) {
    d->label_known = true;
    d->label_code = 0;
    d->label_text = label.label_text;
    d->format_kind = format_kind;
  }
  return nullptr;
}

ERRREC* MD_FormatMedium(MEDIA_VOLUME* medium, int how) {
  if (medium->writing) return error(MD_ERR_BAD_STATE, "a session is being written");
  TapeIo* io = io_of(medium);
  if (!io) return error(MD_ERR_NO_MEDIUM, "format");
  if (cancelled(medium)) return cancel_error();
  if (ERRREC* e = io->ready()) return e;
  free_sessions(medium);
  medium->sessions.clear();
  medium->sessions_read = false;
  // What was known is dropped before the tape is changed, so a failure further down cannot leave
  // the old label in force.
  medium->state = 0;
  if (MEDIA_DRIVE* d = medium->drive) d->label_known = false;
  ERRREC* e = go_to(medium, 0);
  // A file mark at the start is enough to make the medium read as blank. The erase below is extra,
  // for how = 1 on a real tape device.
  if (!e) e = filemark_at(medium);
  TDRV* tape = medium->drive ? medium->drive->tape : nullptr;
  if (!e && how == 1 && tape) {
    e = io->rewind();
    if (!e) e = kestrin_error(TDRV_Erase(tape, 1));
    if (!e) e = io->rewind();
  }
  // The rewinds and the erase above went past the position counters, so these must not be trusted.
  lose_position(medium);
  if (e) return e;
  // Reading the label again sets it to blank in the medium and in the drive.
  return read_label(medium);
}

std::uint32_t MD_MediumSessionCount(MEDIA_VOLUME* medium) {
  // An unreadable or unlabelled medium gives 0 as well, so 0 does not prove that an empty label
  // was found.
  if (ERRREC* e = read_sessions(medium)) {
    EH_Delete(e);
    return 0;
  }
  return static_cast<std::uint32_t>(medium->sessions.size());
}

std::uint32_t MD_MediumTypeWord(MEDIA_VOLUME* medium) {
  // Keeps the low byte of the type: 0x184 becomes 0x84.
  return medium->drive ? MD_DriveMediaType(medium->drive) & 0xFF : 0;
}

ERRREC* MD_TensionMedium(MEDIA_VOLUME* medium) {
  TapeIo* io = io_of(medium);
  if (!io) return error(MD_ERR_NO_MEDIUM, "tension");
  if (cancelled(medium)) return cancel_error();
  if (ERRREC* e = io->ready()) return e;
  // The drive winds the tape by itself from here on. The counters stay unknown afterwards, and the
  // next go_to rewinds again.
  lose_position(medium);
  if (TDRV* tape = medium->drive->tape) {
    if (ERRREC* e = kestrin_error(tape->Retension())) return e;
  }
  return io->rewind();
}

// Reads nothing itself: the next call that needs the session list walks the tape again. Sessions
// already handed out keep their own copies.
ERRREC* MD_CatalogChanged(MEDIA_VOLUME* medium) {
  if (medium->writing) return error(MD_ERR_BAD_STATE, "a session is being written");
  medium->sessions_read = false;
  return nullptr;
}

// Takes kMediumIdSize bytes from id. They reach the tape with the next MD_WriteMediumLabel.
void MD_SetMediumId(MEDIA_VOLUME* medium, const std::uint8_t* id) {
  std::memcpy(medium->id.data(), id, kMediumIdSize);
}

// Reads the label even if it is known already, then returns to the start of the tape. A blank
// medium is no error here.
ERRREC* MD_ReadyMediumForUse(MEDIA_VOLUME* medium) {
  if (ERRREC* e = read_label(medium)) return e;
  return go_to(medium, 0);
}

void MD_MediumTime(MEDIA_VOLUME* medium, TimeField* time) { *time = medium->label.time; }

ERRREC* MD_MediumUnfinishedCopy(MEDIA_VOLUME* medium, bool* unfinished, std::uint32_t* present,
                                std::uint32_t* expected) {
  *unfinished = false;
  *present = *expected = 0;
  if (medium->state != 4)
    if (ERRREC* e = read_label(medium)) return e;
  // Without a label, or with one that states no number of sessions, the medium is not a copy that
  // could be unfinished.
  if (medium->label_code != 0 || !medium->label.copy_sessions) return nullptr;
  // Only complete sessions are counted. If the label expects 5 and the fourth broke off, present
  // is 3, expected is 5 and unfinished is true.
  if (ERRREC* e = read_sessions(medium)) return e;
  *present = static_cast<std::uint32_t>(medium->sessions.size());
  *expected = *medium->label.copy_sessions;
  *unfinished = *present < *expected;
  return nullptr;
}

// Blank and unformatted media set the flag instead of returning an error, unlike in need_label. An
// error means that the label could not be read.
ERRREC* MD_MediumNeedsLabel(MEDIA_VOLUME* medium, std::uint32_t* flag) {
  *flag = 0;
  if (medium->state != 4)
    if (ERRREC* e = read_label(medium)) return e;
  *flag = medium->label_code != 0;
  return nullptr;
}

std::uint32_t MD_MediumBlockSize(MEDIA_VOLUME* medium) { return medium->label.block_size; }

std::uint32_t MD_MediumCapacity(MEDIA_VOLUME* medium) {
  std::uint32_t total = 0, remaining = 0;
  // The largest 32-bit value means unknown, so callers must test for it before they calculate;
  // MD_MediumStatistics does.
  if (!io_of(medium) || !io_of(medium)->capacity_kb(&total, &remaining)) return 0xFFFFFFFF;
  return total;
}

std::uint32_t MD_MediumRemaining(MEDIA_VOLUME* medium) {
  std::uint32_t total = 0, remaining = 0;
  if (!io_of(medium) || !io_of(medium)->capacity_kb(&total, &remaining)) return 0xFFFFFFFF;
  return remaining;
}

std::uint8_t MD_MediumFormatKind(MEDIA_VOLUME* medium) { return medium->label.format_kind; }

void MD_SessionRestored(MEDIA_VOLUME* medium, MEDIA_DATASET* session) {
  if (!medium || !session) return;
  // A session is noted and traced once, however often it is restored.
  for (std::uint32_t n : medium->restored)
    if (n == session->number) return;
  medium->restored.push_back(session->number);
  char line[64];
  std::snprintf(line, sizeof line, "session %u restored", session->number);
  trace(medium->drive, line);
}

ERRREC* MD_MediumStatistics(MEDIA_VOLUME* medium, MD_MEDIUM_STATISTICS* figures,
                            std::uint32_t* time) {
  *figures = MD_MEDIUM_STATISTICS{};
  *time = static_cast<std::uint32_t>(qv::clock().wall_ms() / 1000);
  const std::uint32_t capacity = MD_MediumCapacity(medium);
  const std::uint32_t remaining = MD_MediumRemaining(medium);
  double saved = 0;
  ERRREC* e = MD_EachSession(
      medium,
      [](void* data, MEDIA_DATASET* s) -> ERRREC* {
        *static_cast<double*>(data) +=
            static_cast<double>(MD_HeaderValue(s, 31, 1) + MD_HeaderValue(s, 31, 2));
        return nullptr;
      },
      &saved);
  if (e) return e;
  figures->saved = saved;
  // The drive reports kilobytes and the figures are bytes. An unknown value becomes 0, not four
  // billion kilobytes.
  figures->free = remaining == 0xFFFFFFFF ? 0 : remaining * 1024.0;
  const double reported = capacity == 0xFFFFFFFF ? 0 : capacity * 1024.0;
  // The total is not allowed below the sum of its pieces. With the capacity unknown, 100 kilobytes
  // free and 51200 bytes saved, it is 102400 + 51200 = 153600.
  figures->total = std::max(reported, figures->free + figures->saved + figures->checkpoint);
  return nullptr;
}

ERRREC* MD_EachSession(MEDIA_VOLUME* medium, MD_SESSION_FN fn, void* data) {
  if (ERRREC* e = read_sessions(medium)) return e;
  const std::size_t count = medium->sessions.size();
  for (std::uint32_t k = 0; k < count; ++k) {
    if (cancelled(medium)) return cancel_error();
    // The session lives for one call of fn and is released right after it, so fn must neither keep
    // nor release the pointer. An error from fn ends the walk and is returned.
    MEDIA_DATASET* s = hand_out(medium, k);
    ERRREC* e = fn(data, s);
    MD_ReleaseSession(s);
    if (e) return e;
  }
  return nullptr;
}

ERRREC* MD_SessionByNumber(MEDIA_VOLUME* medium, std::uint32_t number, MEDIA_DATASET** session) {
  *session = nullptr;
  if (ERRREC* e = read_sessions(medium)) return e;
  // Numbers run from 0 to one below the count. On success the caller gets a new object and gives
  // it back with MD_ReleaseSession.
  if (number >= medium->sessions.size())
    return EH_New(MD_ERR_NO_SESSION, nullptr, "%lu", static_cast<std::uint32_t>(number));
  *session = hand_out(medium, number);
  return nullptr;
}

ERRREC* MD_SessionByName(MEDIA_VOLUME* medium, const char* name, MEDIA_DATASET** session) {
  *session = nullptr;
  if (ERRREC* e = read_sessions(medium)) return e;
  // If several sessions share a name, the one written first is found. A null name matches a
  // session whose name is empty.
  for (std::uint32_t k = 0; k < medium->sessions.size(); ++k)
    if (medium->sessions[k].header.name == text_or_empty(name)) {
      *session = hand_out(medium, k);
      return nullptr;
    }
  return EH_New(MD_ERR_NO_SESSION, nullptr, "%s", text_or_empty(name));
}

std::uint32_t MD_SessionKind(MEDIA_VOLUME*, MEDIA_DATASET* session) {
  return session->header.format_kind;
}

ERRREC* MD_NextDataSet(MEDIA_VOLUME* medium, MD_FILTER_FN filter, bool* found, void* data,
                       std::int32_t* position, int forward, MEDIA_DATASET** session) {
  *found = false;
  *session = nullptr;
  if (ERRREC* e = read_sessions(medium)) return e;
  const std::int32_t count = static_cast<std::int32_t>(medium->sessions.size());
  // The search begins at *position itself, so a caller that wants the next match must move it by
  // one first. With three sessions, position 2 and forward 0, it tries 2, 1 and 0. Finding nothing
  // is no error: found stays false and the position is unchanged.
  for (std::int32_t k = *position; k >= 0 && k < count; k += forward ? 1 : -1) {
    MEDIA_DATASET* s = hand_out(medium, static_cast<std::uint32_t>(k));
    if (!filter || filter(data, s)) {
      *found = true;
      *session = s;
      *position = k;
      return nullptr;
    }
    MD_ReleaseSession(s);
  }
  return nullptr;
}

ERRREC* MD_CreateRawSession(MEDIA_VOLUME* medium, const char* name, MEDIA_DATASET** session) {
  SessionHeaderBlock h;
  h.name = text_or_empty(name);
  // A medium without a usable label is refused here with its label code, before a session is
  // begun.
  if (ERRREC* e = need_label(medium)) return e;
  return start_session(medium, std::move(h), session);
}

ERRREC* MD_CreateSidfSession(MEDIA_VOLUME* medium, const char* name, const char* first_text,
                             const char* name_space_text, const char* resource_text,
                             const char* text2, const char* text3, const char* text4,
                             MEDIA_DATASET** session) {
  SessionHeaderBlock h;
  h.name = text_or_empty(name);
  // Keeps a null text apart from an empty one: null leaves the field absent, while "" records an
  // empty text.
  auto opt = [](const char* t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return std::string(t);
  };
  h.first_text = opt(first_text);
  h.name_space_text = opt(name_space_text);
  h.resource_text = opt(resource_text);
  h.further_texts = {opt(text2), opt(text3), opt(text4)};
  if (ERRREC* e = need_label(medium)) return e;
  return start_session(medium, std::move(h), session);
}

ERRREC* MD_RemoveSession(MEDIA_VOLUME* medium, MEDIA_DATASET* session) {
  if (ERRREC* e = read_sessions(medium)) return e;
  const bool is_writing = medium->writing == session;
  // Removal cuts the recording at the session's header, so what lies behind it would be lost too.
  // A session being written is at the end by nature and is not in the list yet.
  if (!is_writing && session->number + 1 != medium->sessions.size())
    return error(MD_ERR_BAD_STATE, "only the last session can be removed");
  if (ERRREC* e = go_to(medium, session_file_number(session->number, SessionFile::kHeader)))
    return e;
  // Nothing is erased. The mark leaves an empty file where the header was, and read_sessions ends
  // its list there.
  ERRREC* e = filemark_at(medium);
  if (e && e->code == MD_ERR_END_OF_MEDIUM) {
    EH_Delete(e);
    e = nullptr;
  }
  if (e) return e;
  if (is_writing) {
    // The session object outlives the removal and still has to be released by its holder.
    medium->writing = nullptr;
    session->writing = false;
    session->part = 0;
  } else {
    medium->sessions.pop_back();
  }
  medium->sessions_read = true;
  return nullptr;
}

// === sessions ===============================================================

void MD_ReleaseSession(MEDIA_DATASET* session) {
  if (!session) return;
  MEDIA_VOLUME* m = session->medium;
  auto& list = m->handed_out;
  // It must leave the medium's list before it is deleted, or free_sessions would delete it a
  // second time.
  list.erase(std::remove(list.begin(), list.end(), session), list.end());
  if (m->writing == session) m->writing = nullptr;  // not closed: not complete
  EH_Delete(session->write_fault);
  delete session;
}

void MD_SessionText(MEDIA_DATASET* session, char* buffer) {
  std::snprintf(buffer, kMaxTextLength + 1, "%s", session->header.name.c_str());
}

ERRREC* MD_OpenSessionPart(MEDIA_DATASET* session, int part) {
  if (part != 1 && part != 2) return error(MD_ERR_BAD_STATE, "parts are 1 and 2");
  // For reading, the parts can be opened in either order and repeatedly; for writing, the tape
  // fixes the order.
  if (!session->writing) return open_read_part(session, part);
  if (part == session->part) return nullptr;
  if (part == 2) return error(MD_ERR_BAD_STATE, "part 2 is written before part 1");
  // Part 2 ends here; part 1 follows.
  if (ERRREC* e = write_fault(session, end_part(session))) return e;
  session->part = 1;
  return nullptr;
}

// Bit 0 turns on the running checksum. It must be set before the first byte is written, since
// earlier bytes are not made up for.
void MD_SetSessionMode(MEDIA_DATASET* session, std::uint32_t mode) { session->mode = mode; }

ERRREC* MD_FillBuffer(MEDIA_DATASET* session, std::uint8_t* data, std::uint32_t length,
                      std::uint32_t* filled) {
  return read_bytes(session, data, length, filled);
}

const char* MD_SessionResource(MEDIA_DATASET* session) {
  // The pointer lies within the session object and ends with it. Null means that the header has no
  // such text.
  return session->header.resource_text ? session->header.resource_text->c_str() : nullptr;
}

ERRREC* MD_PrepareBuffer(MEDIA_DATASET* session, std::uint32_t length) {
  if (!session->writing) return error(MD_ERR_BAD_STATE, "the session is not being written");
  const std::uint32_t b = block_size_of(session);
  // With a block size of 1000, a buffer of 3000 announces 3 blocks and one of 2500 is refused.
  // Nothing is written here; the number feeds MD_SessionBlockCounter.
  if (length % b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "a buffer of %u bytes is not a multiple of the block size %u",
                  length, b);
    return error(MD_ERR_NOT_REPRESENTABLE, buf);
  }
  session->prepared_blocks.fetch_add(length / b);
  return nullptr;
}

ERRREC* MD_WriteBuffer(MEDIA_DATASET* session, const std::uint8_t* data, std::uint64_t length) {
  if (!session->writing || session->part == 0)
    return error(MD_ERR_BAD_STATE, "the session is not being written");
  // After a failure the session stays failed: later writes return the same code without touching
  // the tape, so no data can follow a gap.
  if (session->write_fault) return EH_New(session->write_fault->code, nullptr, "");
  ERRREC* e = write_bytes(session, data, length);
  // An end of medium is passed on but not kept as a fault, because the data was taken and the
  // session can still be closed.
  if (e && e->code != MD_ERR_END_OF_MEDIUM) write_fault(session, e);
  return e;
}

std::uint32_t MD_Checksum(std::uint64_t length, const void* data) {
  return crc32_register(kCrcStart, data, static_cast<std::size_t>(length));
}

ERRREC* MD_CloseSession(MEDIA_DATASET* session) {
  // A session opened for reading just closes its part; the tape is not moved.
  if (!session->writing) {
    session->part = 0;
    return nullptr;
  }
  MEDIA_VOLUME* m = session->medium;
  if (session->write_fault) return EH_New(session->write_fault->code, nullptr, "");
  ERRREC* e = nullptr;
  // If part 1 was not opened, its file is still written, empty. The trailer is then in its usual
  // place, where read_sessions looks for it.
  if (session->part == 2) {
    e = end_part(session);
    if (!e) session->part = 1;
  }
  if (!e) e = end_part(session);  // part 1
  SessionTrailerBlock& t = session->trailer;
  t.number = session->number;
  t.part_size[0] = session->written[0];
  t.part_size[1] = session->written[1];
  // A checksum set or removed through MD_SetHeaderValue takes precedence over the one computed
  // while writing.
  for (int p = 0; p < 2; ++p)
    if ((session->mode & 1) && !session->crc_given[p]) t.part_crc[p] = session->crc[p];
  std::vector<std::uint8_t> block(kControlBlockSize);
  if (!e) e = encode_session_trailer(t, block.data());
  if (!e) {
    e = write_at(m, block.data(), kControlBlockSize);
    if (e && e->code == MD_ERR_END_OF_MEDIUM) {
      EH_Delete(e);
      e = nullptr;
    }
  }
  if (!e) e = filemark_at(m);
  if (e && e->code == MD_ERR_END_OF_MEDIUM) {
    EH_Delete(e);
    e = nullptr;
  }
  // Without a readable trailer the session does not count as complete, and the kept fault makes
  // another close fail too.
  if (e) return write_fault(session, e);
  session->writing = false;
  session->part = 0;
  m->writing = nullptr;
  // The session enters the list only now, with its trailer and final mark on the tape. The object
  // itself still belongs to its holder.
  m->sessions.push_back(MD_SESSION_ENTRY{session->header, t});
  return nullptr;
}

std::uint64_t MD_SessionBlockCounter(MEDIA_DATASET* session) {
  // Announced blocks can run ahead of the written ones, and writing without announcement leaves
  // the first counter behind, so the larger of the two is given.
  return std::max(session->prepared_blocks.load(), session->records_written.load());
}

bool MD_SessionAtEnd(MEDIA_DATASET* session) { return session->at_end.load(); }

// Reading starts with part 2, the first one on the tape. A session being written already has its
// part open.
ERRREC* MD_OpenSession(MEDIA_DATASET* session) {
  if (session->writing) return nullptr;
  return open_read_part(session, 2);
}

ERRREC* MD_ReadSession(MEDIA_DATASET* session, std::uint8_t* data, std::uint32_t length,
                       std::uint32_t* read) {
  return read_bytes(session, data, length, read);
}

ERRREC* MD_PositionSession(MEDIA_DATASET* session, std::uint64_t block) {
  if (session->writing || session->part == 0)
    return error(MD_ERR_BAD_STATE, "no part is open for reading");
  const std::uint32_t b = block_size_of(session);
  const std::uint64_t size = session->trailer.part_size[session->part - 1];
  const std::uint64_t records = part_record_count(size, b);
  if (block > records) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "block %llu lies past the part's %llu blocks",
                  static_cast<unsigned long long>(block), static_cast<unsigned long long>(records));
    return damaged(session, buf);
  }
  if (ERRREC* e = go_to(session->medium,
                        session_file_number(session->number, part_file(session->part)), block))
    return e;
  session->consumed = block * b;
  // Bytes staged before the move belong to the old position and must not be served next.
  session->record_have = session->record_at = 0;
  session->at_end.store(session->consumed >= size);
  return nullptr;
}

std::uint64_t MD_HeaderValue(MEDIA_DATASET* session, unsigned getter, int part) {
  const SessionTrailerBlock& t = session->trailer;
  const int p = part == 1 ? 0 : 1;
  switch (getter) {
    case 31:
      // While writing, the size is the bytes taken so far; the trailer gets its sizes when the
      // session is closed.
      return session->writing ? session->written[p] : t.part_size[p];
    case 30:
      return t.part_crc[p].has_value() ? 1 : 0;
    case 29:
      // An absent checksum and one of value 0 both read as 0 here; getter 30 tells them apart.
      return t.part_crc[p].value_or(0);
    default:
      return t.attribute_u32(getter, 0);
  }
}

void MD_SetHeaderValue(MEDIA_DATASET* session, unsigned setter, std::uint32_t value, int part) {
  SessionTrailerBlock& t = session->trailer;
  const int p = part == 1 ? 0 : 1;
  switch (setter) {
    case 15:
      // Zero removes the checksum, and crc_given keeps MD_CloseSession from putting the computed
      // one back. Any other value creates an entry of 0 but does not mark it as given, so the
      // computed checksum can still replace it.
      if (!value) {
        t.part_crc[p].reset();
        session->crc_given[p] = true;
      } else if (!t.part_crc[p]) {
        t.part_crc[p] = 0;
      }
      return;
    case 24:
      t.part_crc[p] = value;
      session->crc_given[p] = true;
      return;
    case 27:
      // Stored inverted: a value of 0 sets attribute 1 to 1, and any other value sets it to 0.
      // Setter 22 does the same with attribute 13.
      t.set_attribute_u32(1, value ? 0 : 1);
      return;
    case 22:
      t.set_attribute_u32(13, value ? 0 : 1);
      return;
    default: {
      // Setters of the values that getters read under another number.
      static const std::pair<unsigned, unsigned> kMap[] = {
          {16, kAttributeDirectoryFormat}, {17, kAttributeItemCount}, {18, 6}, {19, 9}, {21, 11}};
      // A value set under 19 is stored as attribute 9 and read back with getter 9. Setters without
      // an entry store under their own number.
      for (const auto& [s, g] : kMap)
        if (s == setter) {
          t.set_attribute_u32(g, value);
          return;
        }
      t.set_attribute_u32(setter, value);
    }
  }
}

std::vector<std::uint8_t> MD_HeaderBytes(MEDIA_DATASET* session, unsigned getter) {
  const auto& a = session->trailer.attributes;
  const auto it = a.find(getter);
  // An absent attribute and an empty one look the same to the caller, which fits MD_SetHeaderBytes
  // removing an attribute that is set to no bytes.
  return it == a.end() ? std::vector<std::uint8_t>{} : it->second;
}

void MD_SetHeaderBytes(MEDIA_DATASET* session, unsigned setter,
                       const std::vector<std::uint8_t>& bytes) {
  // Maps setter numbers to the numbers they are read under: bytes set under 20 come back from
  // MD_HeaderBytes with 10.
  static const std::pair<unsigned, unsigned> kMap[] = {{20, 10}, {23, 14}, {26, 32}, {28, 33}};
  unsigned number = setter;
  for (const auto& [s, g] : kMap)
    if (s == setter) number = g;
  if (bytes.empty())
    session->trailer.attributes.erase(number);
  else
    session->trailer.attributes[number] = bytes;
}

// === helpers ================================================================

namespace qv::fenmoth {

// One digit for the adapter, two for the target and one for the unit, ended by a zero: adapter 0,
// target 4, unit 0 gives "0040". The fixed length keeps different addresses from running together.
MD_DRIVE_KEY drive_key(int adapter, int target, int lun) {
  MD_DRIVE_KEY key{};
  key[0] = qv::hex_char(static_cast<unsigned>(adapter), true);
  key[1] = qv::hex_char(static_cast<unsigned>(target) >> 4, true);
  key[2] = qv::hex_char(static_cast<unsigned>(target), true);
  key[3] = qv::hex_char(static_cast<unsigned>(lun), true);
  key[4] = 0;
  return key;
}

// The list owns the new drive and the drive owns io; both go in MD_DeleteDriveList. Keys are not
// tested for duplicates, so a caller has to look with MD_FindDrive first, as MD_AddScsiDrive does.
MEDIA_DRIVE* add_drive(MEDIA_DRIVE_LIST* list, const MD_DRIVE_KEY& key,
                       std::unique_ptr<TapeIo> io) {
  auto* d = new MEDIA_DRIVE;
  d->list = list;
  d->key = key;
  d->io = std::move(io);
  list->drives.push_back(d);
  return d;
}

// Pairs ordinal numbers with function names as text, so the compiler does not check a name against
// its function and a renamed function must be changed here by hand.
const std::vector<OrdinalEntry> kMediaDriverOrdinals = {
    {3, "AL_OpenLoader (drivers/corvitch)"},
    {4, "MD_AddScsiDrive"},
    {5, "MD_AddDriveAt"},
    {7, "MD_ScanDrives"},
    {9, "MD_FindDrive"},
    {11, "MD_ScsiDevices"},
    {13, "MD_FindScsiDevice"},
    {14, "MD_DriveLoader"},
    {20, "MD_SetMessageCallback"},
    {21, "MD_SetErrorCallback"},
    {22, "MD_NewDriveList"},
    {23, "MD_DeleteDriveList"},
    {24, "MD_ScanValue"},
    {27, "MD_CancelDriveList"},
    {50, "MD_DriveUsable"},
    {51, "MD_ReleaseDrive"},
    {52, "MD_OpenDriveMedium"},
    {54, "MD_ReleaseDriveMedium"},
    {57, "MD_DriveHasMedium"},
    {58, "MD_DriveFormatted"},
    {59, "MD_DriveMediaType"},
    {60, "MD_DriveBlank"},
    {61, "MD_DriveLabelText"},
    {62, "MD_DriveFormatKind"},
    {63, "MD_DriveReady"},
    {66, "MD_DriveCanWrite"},
    {90, "MD_CreateRawSession"},
    {91, "MD_UnloadMedium"},
    {92, "MD_RemoveSession"},
    {93, "MD_EachSession"},
    {95, "MD_MediumTime"},
    {96, "MD_MediumNeedsLabel"},
    {97, "MD_ReadMediumLabel"},
    {99, "MD_ReadyMediumForUse"},
    {100, "MD_SetMediumId"},
    {101, "MD_SessionByNumber"},
    {102, "MD_SessionByName"},
    {103, "MD_SessionKind"},
    {104, "MD_NextDataSet"},
    {105, "MD_MediumStatistics"},
    {109, "MD_CreateSidfSession"},
    {111, "MD_Checksum"},
    {113, "MD_ReleaseSession"},
    {114, "MD_SessionText"},
    {116, "MD_OpenSessionPart"},
    {117, "MD_SessionResource"},
    {118, "MD_PrepareBuffer"},
    {119, "MD_FillBuffer"},
    {120, "MD_SetSessionMode"},
    {121, "MD_WriteBuffer"},
};

// The hundreds tell the kind of object and the rest is the slot, so 216 is slot 16 of a medium. A
// function may serve more than one number: MD_MediumSessionCount stands at 208 and 218, and
// MD_WriteBuffer is in the ordinal table as well.
const std::vector<OrdinalEntry> kMediaDriverSlots = {
    // drive slots (100 + slot)
    {103, "MD_DriveName"},
    {106, "MD_DriveKey"},
    {110, "MD_DriveTapeDevice"},
    {113, "MD_DrivePrepare"},
    {116, "MD_DriveSetTrace"},
    {119, "MD_DriveIsLetterDevice"},
    // medium slots (200 + slot)
    {200, "MD_WriteMediumLabel"},
    {206, "MD_CatalogChanged"},
    {207, "MD_FormatMedium"},
    {208, "MD_MediumSessionCount"},
    {211, "MD_MediumTypeWord"},
    {217, "MD_TensionMedium"},
    {218, "MD_MediumSessionCount"},
    {221, "MD_SessionRestored"},
    {201, "MD_MediumBlockSize"},
    {203, "MD_MediumCapacity"},
    {210, "MD_MediumFormatKind"},
    {216, "MD_MediumRemaining"},
    // session slots (300 + slot)
    {300, "MD_CloseSession"},
    {303, "MD_SessionBlockCounter"},
    {305, "MD_SessionAtEnd"},
    {306, "MD_OpenSession"},
    {309, "MD_ReadSession"},
    {310, "MD_PositionSession"},
    {311, "MD_WriteBuffer"},
};

}  // namespace qv::fenmoth

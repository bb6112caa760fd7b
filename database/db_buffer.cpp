/*
 * Moves single records, of fixed or variable length, between a memory buffer and an ISAM table
 * file. The loaded flag links the operations: a read sets it, and a write then rewrites the record
 * at the buffer's position, while a write with the flag clear first allocates a new record. Record
 * locks are taken and released only in the mode DBBUF_LOCK_WHILE_LOADED, and they use the buffer's
 * position, so unlocking has to come before the position changes. Failures come back as a chain
 * that starts with the failing check's or engine's record, to which the operation's own record is
 * appended.
 */
#include "database/db_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/db_engine.h"
#include "database/db_path.h"
#include "database/isam/isam.h"
#include "database/isam/isam_format.h"
#include "foundation/debug_file.h"
#include "foundation/error_record.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "platform/byte_codec.h"

namespace {

const char* db_name(const DBBUF* b) {
  return b->database && b->database->name ? b->database->name : "";
}
std::string db_dir(const DBBUF* b) {
  return b->database ? qv::db_path_text(b->database->directory) : std::string();
}
std::uint16_t file_number(const DBBUF* b) {
  return static_cast<std::uint16_t>(DBBUF_FileNumber(b));
}

// The buffer's fields, as a text block for the engine's record.
EH_EXTRA_DATA* fields_block(const DBBUF* b) {
  const std::string text = qv::format(
      "variable %lu, file %hd, position %lu, length %hu, capacity %hu, loaded %d, locked %d, "
      "lock mode %lu",
      b->variable, b->fileNumber, b->position, b->length, b->capacity, b->loaded ? 1 : 0,
      b->locked ? 1 : 0, b->lockMode);
  EH_EXTRA_DATA* block = EH_NewExtraData(text.c_str(), text.size() + 1);
  block->dumpKind = EH_DUMP_TEXT;
  return block;
}

// A failed call that left the error number at 0 is reported as CT_SHORT_READ, so the record has a
// nonzero engine number.
ERRREC* engine_record(int number, const DBBUF* fields) {
  return EH_NewWithDebugFile(qv::db_ct_code(number ? number : CT_SHORT_READ),
                             fields ? fields_block(fields) : nullptr, nullptr);
}

ERRREC* position_record(const DBBUF* b, std::uint32_t code, std::uint32_t position) {
  const std::string dir = db_dir(b);
  return EH_New(code, nullptr, "%lu%hu%s%s", position, file_number(b), db_name(b), dir.c_str());
}

ERRREC* file_record(const DBBUF* b, std::uint32_t code) {
  const std::string dir = db_dir(b);
  return EH_New(code, nullptr, "%hu%s%s", file_number(b), db_name(b), dir.c_str());
}

// Frees a block of the buffer's file at a position.
int free_at(const DBBUF* b, std::uint32_t position) {
  const qv::DbEngine& ct = qv::db_engine();
  return b->variable ? ct.freeVarRecord(DBBUF_FileNumber(b), position)
                     : ct.freeRecord(DBBUF_FileNumber(b), position);
}

}  // namespace

// Adds the database's base to the buffer's relative number: base 70 and file 3 give 73. Without a
// database the relative number is used as it stands.
int DBBUF_FileNumber(const DBBUF* buffer) {
  return (buffer->database ? buffer->database->baseFileNumber : 0) + buffer->fileNumber;
}

DBBUF* DBBUF_New(DATABASE* database, std::uint32_t variable, int file_number, int capacity) {
  auto* buffer = static_cast<DBBUF*>(MEM_Alloc(sizeof(DBBUF)));
  DBBUF_Init(buffer, database, variable, file_number, capacity);
  return buffer;
}

void DBBUF_Init(DBBUF* buffer, DATABASE* database, std::uint32_t variable, int file_number,
                int capacity) {
  buffer->variable = variable ? 1 : 0;
  buffer->fileNumber = static_cast<std::int16_t>(file_number);
  buffer->position = 0;
  // Capacity and length are 16-bit fields, so a request for 70000 bytes becomes 65535 and a
  // negative one becomes 0.
  buffer->capacity = static_cast<std::uint16_t>(std::clamp(capacity, 0, 0xFFFF));
  buffer->data = static_cast<std::uint8_t*>(MEM_Alloc(buffer->capacity ? buffer->capacity : 1));
  std::memset(buffer->data, 0, buffer->capacity);
  // The length starts at the full capacity, so a new variable record is written at that size
  // unless the caller shortens it first.
  buffer->length = buffer->capacity;
  buffer->loaded = false;
  buffer->database = database;
  buffer->locked = false;
  buffer->lockMode = 0;
}

// Frees what the buffer holds but not the buffer itself, which suits one set up in place by
// DBBUF_Init; DBBUF_Free is for those from DBBUF_New. An unlock error is dropped because there is
// no way to return it.
void DBBUF_Destroy(DBBUF* buffer) {
  if (!buffer) return;
  if (buffer->locked) EH_Delete(DBBUF_UnlockRecord(buffer));
  MEM_Free(buffer->data);
  buffer->data = nullptr;
}

void DBBUF_Free(DBBUF* buffer) {
  if (!buffer) return;
  DBBUF_Destroy(buffer);
  MEM_Free(buffer);
}

DBBUF* DBBUF_Clone(const DBBUF* buffer) {
  DBBUF* copy = DBBUF_New(buffer->database, buffer->variable, buffer->fileNumber, buffer->capacity);
  // DBBUF_Copy carries over the locked flag but not the mode, and without the mode
  // DBBUF_UnlockRecord would do nothing for the copy.
  copy->lockMode = buffer->lockMode;
  DBBUF_Copy(buffer, copy);
  return copy;
}

void DBBUF_Copy(const DBBUF* source, DBBUF* target) {
  // Releasing the target would otherwise clear the source's own position and loaded flag before
  // they are copied.
  if (source == target) return;
  DBBUF_Release(target);
  target->position = source->position;
  // A source longer than the target is cut: length 300 into capacity 200 copies 200 bytes.
  target->length = std::min(source->length, target->capacity);
  std::memcpy(target->data, source->data, target->length);
  target->loaded = source->loaded;
  target->locked = source->locked;
}

// The bytes and the length stay, but the next DBBUF_Write stores them as a new record.
void DBBUF_Release(DBBUF* buffer) {
  if (buffer->loaded) EH_Delete(DBBUF_UnlockRecord(buffer));
  buffer->loaded = false;
  buffer->position = 0;
}

void DBBUF_Fill(DBBUF* buffer, std::uint8_t byte) {
  std::memset(buffer->data, byte, buffer->length);
  buffer->loaded = false;
}

// Compares over b's length and ignores a's. If b's length exceeds either capacity, n comes out
// smaller and the buffers differ without a byte compare: length 100 against a capacity of 80 gives
// n = 80.
bool DBBUF_Differs(const DBBUF* a, const DBBUF* b) {
  const std::uint16_t n = std::min({b->length, a->capacity, b->capacity});
  return n != b->length || std::memcmp(a->data, b->data, n) != 0;
}

ERRREC* DBBUF_Read(DBBUF* buffer, std::uint32_t position) {
  // The old record must be unlocked while position still names it. Reading the same position again
  // keeps the lock.
  if (buffer->loaded && buffer->position != position) {
    EH_Delete(DBBUF_UnlockRecord(buffer));
  }
  buffer->position = position;
  buffer->loaded = false;
  ERRREC* chain = nullptr;
  if (buffer->lockMode == DBBUF_LOCK_WHILE_LOADED) chain = DBBUF_LockRecord(buffer);
  const qv::DbEngine& ct = qv::db_engine();
  const int file = DBBUF_FileNumber(buffer);
  if (!chain && buffer->variable) {
    // The call returns a length, not a status, so failure shows only in CT_Errno.
    const unsigned length = ct.varRecordLength(file, position);
    if (CT_Errno != 0) {
      chain = engine_record(CT_Errno, nullptr);
    } else if (length > buffer->capacity) {
      chain = EH_NewWithDebugFile(DB_ERR_TOO_LONG, nullptr, "%hu%s%hu%hu", file_number(buffer),
                                  db_name(buffer), static_cast<std::uint16_t>(length),
                                  buffer->capacity);
    } else if (ct.readVarRecord(file, position, buffer->data, buffer->capacity) != 0) {
      chain = engine_record(CT_Errno, nullptr);
    } else {
      buffer->length = static_cast<std::uint16_t>(length);
    }
  } else if (!chain) {
    // This call passes no size, so the buffer's capacity must cover the file's record length. The
    // buffer's length is left as it was.
    if (ct.readRecord(file, position, buffer->data) != 0) {
      // A live record may hold the same byte at that offset, so the mark alone proves nothing; the
      // record counts as deleted only if the file's deleted chain reaches it.
      chain = engine_record(CT_Errno, nullptr);
    } else if (qv::dbbuf_has_deleted_mark(buffer->data)) {
      bool deleted = false;
      chain = qv::dbbuf_on_deleted_chain(buffer, position, &deleted);
      if (!chain && deleted) chain = position_record(buffer, DB_ERR_DELETED_RECORD, position);
    }
  }
  if (chain) {
    EH_Append(&chain, position_record(buffer, DB_ERR_READ, position));
    if (buffer->locked) EH_Delete(DBBUF_UnlockRecord(buffer));
    return chain;
  }
  buffer->loaded = true;
  return nullptr;
}

ERRREC* DBBUF_Write(DBBUF* buffer) {
  const qv::DbEngine& ct = qv::db_engine();
  const int file = DBBUF_FileNumber(buffer);
  if (!buffer->loaded) {
    const std::uint32_t position =
        buffer->variable ? ct.newVarRecord(file, buffer->length) : ct.newRecord(file);
    // Position 0 means that no record was allocated; the buffer then keeps its old position.
    if (position == 0) {
      ERRREC* chain = engine_record(CT_Errno, buffer);
      const std::string dir = db_dir(buffer);
      EH_Append(&chain, EH_New(DB_ERR_ALLOCATE, nullptr, "%hu%hu%s%s", buffer->length,
                               file_number(buffer), db_name(buffer), dir.c_str()));
      return chain;
    }
    buffer->position = position;
  }
  const int rc = buffer->variable
                     ? ct.writeVarRecord(file, buffer->position, buffer->data, buffer->length)
                     : ct.writeRecord(file, buffer->position, buffer->data);
  if (rc != 0) {
    // With the flag clear, another write allocates a fresh record instead of reusing this
    // position.
    buffer->loaded = false;
    ERRREC* chain = engine_record(CT_Errno, buffer);
    EH_Append(&chain, position_record(buffer, DB_ERR_WRITE, buffer->position));
    return chain;
  }
  buffer->loaded = true;
  return nullptr;
}

// Works on the buffer's position whether or not the record is loaded. A record that is already
// deleted counts as success.
ERRREC* DBBUF_Delete(DBBUF* buffer) {
  EH_Delete(DBBUF_UnlockRecord(buffer));
  ERRREC* chain = nullptr;
  bool already = false;
  if (!buffer->variable) {
    // A record already on the deleted chain is not freed a second time: the
    // engine only recognises the chain head, and freeing a deeper one again
    // would link the chain into a loop.
    std::uint8_t head[qv::kDeletedHeaderSize];
    // A failed read of the header is not reported here; the free below is then attempted anyway.
    if (qv::db_engine().fileIO(DBBUF_FileNumber(buffer), 0, buffer->position, head, sizeof head) ==
            0 &&
        qv::dbbuf_has_deleted_mark(head)) {
      chain = qv::dbbuf_on_deleted_chain(buffer, buffer->position, &already);
    }
  }
  if (!chain && !already && free_at(buffer, buffer->position) != 0 &&
      CT_Errno != CT_ALREADY_DELETED) {
    chain = engine_record(CT_Errno, buffer);
  }
  if (chain) {
    EH_Append(&chain, position_record(buffer, DB_ERR_DELETE, buffer->position));
    return chain;
  }
  buffer->loaded = false;
  return nullptr;
}

ERRREC* DBBUF_LockRecord(DBBUF* buffer) {
  if (buffer->lockMode != DBBUF_LOCK_WHILE_LOADED) return nullptr;
  if (qv::db_engine().lockRecord(DBBUF_FileNumber(buffer), 1, buffer->position) != 0 &&
      CT_Errno != CT_RECORD_LOCK_FAILED) {
    ERRREC* chain = engine_record(CT_Errno, nullptr);
    EH_Append(&chain, file_record(buffer, DB_ERR_LOCK_RECORD));
    buffer->locked = false;
    return chain;
  }
  buffer->locked = true;
  return nullptr;
}

ERRREC* DBBUF_UnlockRecord(DBBUF* buffer) {
  if (!buffer->locked || buffer->lockMode != DBBUF_LOCK_WHILE_LOADED) return nullptr;
  // After any other engine error the locked flag stays set, so a later unlock tries again.
  if (qv::db_engine().lockRecord(DBBUF_FileNumber(buffer), 0, buffer->position) != 0 &&
      CT_Errno != CT_RECORD_UNLOCK_FAILED) {
    ERRREC* chain = engine_record(CT_Errno, nullptr);
    EH_Append(&chain, file_record(buffer, DB_ERR_UNLOCK_RECORD));
    return chain;
  }
  buffer->locked = false;
  return nullptr;
}

namespace qv {

bool dbbuf_has_deleted_mark(const std::uint8_t* record) {
  return record[kDeletedMarkOffset] == DBBUF_DELETED_MARK;
}

std::uint32_t dbbuf_deleted_next(const std::uint8_t* record) {
  return get_le32(record + kDeletedNextOffset);
}

// Follows the links from the file header's deleted head until it meets the position, a zero link
// or a record without the mark. The flag stays false when the walk ends without a match or with an
// error.
ERRREC* dbbuf_on_deleted_chain(const DBBUF* buffer, std::uint32_t position, bool* deleted) {
  *deleted = false;
  const DbEngine& ct = db_engine();
  const int file = DBBUF_FileNumber(buffer);
  qv::isam::FileHeader header;
  if (ct.getHeader(file, header.b.data()) != 0) return engine_record(CT_Errno, nullptr);
  // A sound chain visits each record slot at most once; a longer walk is a
  // loop in a damaged file and ends.
  const std::uint32_t record_length = header.record_length();
  // A logical end of 1000 with records of 100 bytes allows 11 steps. A record length of 0 allows
  // none, which also avoids dividing by zero.
  std::uint32_t limit = record_length ? header.logical_end() / record_length + 1 : 0;
  std::uint32_t link = header.deleted_head();
  while (link != 0 && limit-- > 0) {
    if (link == position) {
      *deleted = true;
      return nullptr;
    }
    std::uint8_t head[kDeletedHeaderSize];
    if (ct.fileIO(file, 0, link, head, sizeof head) != 0) return engine_record(CT_Errno, nullptr);
    if (!dbbuf_has_deleted_mark(head)) break;
    link = dbbuf_deleted_next(head);
  }
  return nullptr;
}

}  // namespace qv

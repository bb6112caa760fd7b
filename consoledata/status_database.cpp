/*
 * Keeps reported error chains in a status database and turns them back into error records.
 * EHMGR_OpenStatusDatabase prepares the database and installs STATUSDB_ReportHook, which for a
 * chain takes the lock, deletes old chains to make room, writes one DBSTATUS record per error and
 * unlocks. A chain is held together by its key of chain time, chain id and link number, where link
 * 0 is the last error of the list. The number of records lives in recordCount and in a header
 * record; it is read again under each lock and written back before the unlock, so processes
 * sharing the files agree on it. Dumps, stack files and attachments lie as separate files in the
 * ATTACH directory, and a record holds only their names.
 */
#include "consoledata/status_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "consoledata/console_helpers.h"
#include "consoledata/console_records.h"
#include "database/db_engine.h"
#include "database/system_control.h"
#include "database/system_records.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "platform/os/fd_io.h"
#include "platform/os/file_copy.h"
#include "platform/os/home.h"
#include "services/error_manager.h"
#include "services/error_report.h"

namespace {

namespace st = dbstatus;

const DBMEMBERDEF kMembers[] = {
    {2, 0, 0, 1},
    {0, 0, 0, 0},
};

// STATUSDB_KEY_LINK is the index of the 7-byte keys that DBSTATUS_GetKey builds. The data file
// holds the status records and also the 14-byte header.
const DBFILEDEF kLayout[] = {
    {DBFILE_KIND_INDEX, STATUSDB_KEY_LINK, "STNX", 7, 1048, 0x13, 0, 0, 1, kMembers},
    {DBFILE_KIND_DATA, STATUSDB_DATA_FILE, "STDT", 96, 1048, 0x17, 0, 0, 0, nullptr},
    {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
};

using StatusPtr = qv::RecordPtr<DBSTATUS>;

std::uint8_t* bytes(DBREC* r) { return r->current->data; }
STATUSDB* owner(DBREC* r) { return static_cast<STATUSDB*>(r->current->database); }

// A path that cannot be converted gives an empty string, which the attachment code tests for
// before it builds a file name.
std::string linux_path(const PATH* path) {
  std::string out;
  return qv::path_to_linux(path, &out) == 0 ? out : std::string();
}

std::string attach_dir(STATUSDB* db) { return linux_path(db->attachDir); }

// The conversions of a format, in order, as the stored argument packing
// takes them.
std::string conversions(const char* format) {
  // Takes just the one character after each percent sign: "%lu%s" gives "ls", and the u passes as
  // plain text. A percent sign at the very end is ignored. Writer, reader and dump all walk this
  // same string, which keeps arguments and conversions in step.
  std::string out;
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') continue;
    if (!p[1]) break;
    out.push_back(*++p);
  }
  return out;
}

const char* severity_word(std::uint16_t severity) {
  static const char* const kWords[] = {" (NONE)",       " (NOTE)",      " (WARNING)",
                                       " (AV_ERROR)",   " (BIGERROR)",  " (LOG_ERR)",
                                       " (SCREEN_ERR)", " (NOLOG_ERR)", " (INTERNAL_ERR)"};
  // Severities from 9 up have no word, and the dump then shows the number alone.
  return severity < 9 ? kWords[severity] : "";
}

std::string time_text(std::uint32_t seconds) {
  std::time_t t = seconds;
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S %m/%d/%y", &local);
  return text;
}

// Names the record by its position in the data file and by the directory of its database.
ERRREC* damaged(DBREC* record) {
  return EH_New(STATUSDB_ERR_DAMAGED, nullptr, "%lu%s", record->current->position,
                qv::path_full_text(record->current->database->directory));
}

// The arguments stored in a record, as packing slots; false when the lengths
// do not fit the record's bytes.
bool stored_arguments(DBREC* record, std::string* format, std::vector<qv::FormatArg>* args,
                      std::vector<std::string>* texts) {
  const std::uint8_t* r = bytes(record);
  const std::size_t length = record->current->length;
  const std::size_t n = r[st::kFormatLength];
  const std::size_t m = qv::get_le16(r + st::kArgLength);
  // No argument data is a valid record, not a damaged one; the format stays empty.
  if (m == 0) return true;
  // The format, its zero byte and the argument data must all lie inside the record's length. With
  // n = 5 and m = 10 the record needs at least kFormat + 16 bytes.
  if (st::kFormat + n + 1 + m > length || r[st::kFormat + n] != 0) return false;
  format->assign(reinterpret_cast<const char*>(r + st::kFormat), n);
  const std::uint8_t* p = r + st::kFormat + n + 1;
  const std::uint8_t* end = p + m;
  // args keeps pointers into these strings. Without the reserve a growing vector would move them,
  // and the pointers to short texts would be left dangling.
  texts->reserve(conversions(format->c_str()).size());
  for (char c : conversions(format->c_str())) {
    auto need = [&](std::size_t k) { return static_cast<std::size_t>(end - p) >= k; };
    // DBSTATUS_SetMessage stops at the first argument that does not fit, so fewer arguments than
    // conversions is normal.
    if (p == end) break;  // the packing stopped here
    switch (c) {
      case 'c':
        if (!need(1)) return false;
        args->emplace_back(static_cast<std::int32_t>(*p));
        p += 1;
        break;
      case 'd':
      case 'h':
        if (!need(2)) return false;
        // Stored in 16 bits and sign-extended on the way back: 0xFFFF is read as -1.
        args->emplace_back(static_cast<std::int32_t>(static_cast<std::int16_t>(qv::get_le16(p))));
        p += 2;
        break;
      case 'l':
        if (!need(4)) return false;
        args->emplace_back(static_cast<std::int32_t>(qv::get_le32(p)));
        p += 4;
        break;
      case 'g':
        if (!need(8)) return false;
        args->emplace_back(qv::get_le_double(p));
        p += 8;
        break;
      case 's': {
        // A text is a 2-byte length, the characters and a zero byte, so "abc" takes 6 bytes. The
        // length is checked before it is used, then the whole item and its zero byte.
        if (!need(2)) return false;
        std::size_t k = qv::get_le16(p);
        if (!need(2 + k + 1) || p[2 + k] != 0) return false;
        texts->emplace_back(reinterpret_cast<const char*>(p + 2), k);
        args->emplace_back(texts->back().c_str());
        p += 2 + k + 1;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

// --- The record type ---------------------------------------------------------

void DBSTATUS::TypeName(std::FILE* out) { std::fputs("DBSTATUS", out); }

void DBSTATUS::Dump(std::FILE* out) {
  const std::uint8_t* r = bytes(this);
  OPID opid = qv::OPID_Decode(r + st::kOperation);
  char opid_text[OPID_TEXT_MAX_SIZE];
  OPID_Format(&opid, opid_text, sizeof opid_text);
  // EH_FormatCode works on an error record, so a temporary one carries the code and family.
  ERRREC probe{};
  probe.code = qv::get_le32(r + st::kCode);
  probe.family = qv::get_le16(r + st::kFamily);
  char code[qv::kEhCodeTextSize];
  EH_FormatCode(&probe, code);
  const std::uint32_t chain_time = qv::get_le32(r + st::kChainTime);
  const std::uint32_t created = qv::get_le32(r + st::kCreated);
  const std::uint16_t severity = qv::get_le16(r + st::kSeverity);
  std::fprintf(out, "\n\n  Chain ID         :  %u", qv::get_le16(r + st::kChainId));
  std::fprintf(out, "\n  Chain Time       :  %s (%lu)", time_text(chain_time).c_str(),
               static_cast<unsigned long>(chain_time));
  std::fprintf(out, "\n  Link Value       :  %u", r[st::kLink]);
  std::fprintf(out, "\n  Application ID   :  %s",
               qv::record_text(r, st::kApplication, st::kApplicationSize).c_str());
  std::fprintf(out, "\n  Operation ID     :  %s", opid_text);
  std::fprintf(out, "\n  Status code:     :  %lu (%s)", static_cast<unsigned long>(probe.code),
               code);
  std::fprintf(out, "\n  Type of status   :  %u", qv::get_le16(r + st::kFamily));
  std::fprintf(out, "\n  OS status        :  %d",
               static_cast<std::int16_t>(qv::get_le16(r + st::kOsStatus)));
  std::fprintf(out, "\n  Time created     :  %s (%lu)", time_text(created).c_str(),
               static_cast<unsigned long>(created));
  std::fprintf(out, "\n  Address          :  %lu",
               static_cast<unsigned long>(qv::get_le32(r + st::kAddress)));
  std::fprintf(out, "\n  Severity         :  %u%s", severity, severity_word(severity));
  std::fprintf(out, "\n  Memory Dump File :  %s",
               qv::record_text(r, st::kDump, st::kNameSize).c_str());
  std::fprintf(out, "\n  Stack File       :  %s",
               qv::record_text(r, st::kStack, st::kNameSize).c_str());
  std::fprintf(out, "\n  Attached File    :  %s",
               qv::record_text(r, st::kAttached, st::kNameSize).c_str());
  std::fprintf(out, "\n  Arg. String  Len :  %u", r[st::kFormatLength]);
  std::fprintf(out, "\n  Arg. Data Len    :  %u", qv::get_le16(r + st::kArgLength));
  std::fputs("\n  Arguments:", out);
  std::string format;
  std::vector<qv::FormatArg> args;
  std::vector<std::string> texts;
  // Without a format, or with lengths that do not fit, the dump ends after the heading.
  if (r[st::kFormatLength] == 0 || !stored_arguments(this, &format, &args, &texts)) return;
  std::size_t next = 0;
  for (char c : conversions(format.c_str())) {
    if (next >= args.size()) break;
    const qv::FormatArg& a = args[next];
    switch (c) {
      case 'c':
        std::fprintf(out, "\n       Character:  %c", static_cast<char>(a.i));
        break;
      case 'd':
        std::fprintf(out, "\n      Normal Int:  %d", static_cast<int>(a.i));
        break;
      case 'h':
        std::fprintf(out, "\n       Short Int:  %hd", static_cast<short>(a.i));
        break;
      case 'l':
        std::fprintf(out, "\n        Long Int:  %ld", static_cast<long>(a.i));
        break;
      case 'g':
        std::fprintf(out, "\n          Double:  %g", a.g);
        break;
      case 's':
        std::fprintf(out, "\n     String(%03u):  %s", static_cast<unsigned>(std::strlen(a.s)), a.s);
        break;
      default:
        // An unknown conversion has no stored argument, so the argument index must not move on.
        continue;
    }
    ++next;
  }
}

// The parts are big-endian so that comparing bytes sorts by time, then id. The link is inverted,
// which puts the highest link of a chain first and link 0 last: links 0, 1, 2 get the bytes 0xFF,
// 0xFE, 0xFD. The first key is therefore in the oldest chain, and stepping back from link 0
// reaches link 1. STATUSDB_DeleteChain and STATUSDB_MakeRoom depend on this order.
void DBSTATUS_GetKey(std::uint8_t key[7], const std::uint8_t* image) {
  qv::put_be32(key, qv::get_le32(image + st::kChainTime));
  qv::put_be16(key + 4, qv::get_le16(image + st::kChainId));
  key[6] = static_cast<std::uint8_t>(~image[st::kLink]);
}

// The inverse of DBSTATUS_GetKey; both must change together. It sets only the three key fields of
// the current image.
void DBSTATUS_SetKey(DBSTATUS* record, const std::uint8_t key[7]) {
  std::uint8_t* r = bytes(record);
  qv::put_le32(r + st::kChainTime, qv::get_be32(key));
  qv::put_le16(r + st::kChainId, qv::get_be16(key + 4));
  r[st::kLink] = static_cast<std::uint8_t>(~key[6]);
}

void DBSTATUS::ExtractKey(DBKEY* key, const DBBUF* image) {
  DBSTATUS_GetKey(key->data, image->data);
  key->position = image->position;
  key->isInDb = image->loaded;
}

DBREC* DBSTATUS::NewInstance() const { return new DBSTATUS; }

void DBSTATUS_Init(DBSTATUS* record, DATABASE* database, int key_number) {
  DBKEY** keys = DBREC_NewKeys({DBKEY_New(database, STATUSDB_KEY_LINK, 7, false, false)});
  // The buffer has room for the longest record, but a new record starts at the fixed size until
  // DBSTATUS_SetMessage adds arguments.
  DBBUF* buffer = DBBUF_New(database, 1, STATUSDB_DATA_FILE, DBSTATUS_MAX_SIZE);
  buffer->length = DBSTATUS_FIXED_SIZE;
  DBREC_Init(record, keys, buffer, key_number);
}

DBSTATUS* DBSTATUS_New(DATABASE* database, int key_number) {
  auto* record = new DBSTATUS;
  DBSTATUS_Init(record, database, key_number);
  return record;
}

// Stores the format and its arguments behind the fixed part and sets the record length to match.
// Returns 1 when arguments had to be left out for lack of room, else 0. For "%lu%s" with 7 and
// "abc" the format takes 5 bytes and the data 4 + 6 = 10, so the record grows by 15 bytes.
int DBSTATUS_SetMessage(DBSTATUS* record, const ERRREC* error) {
  std::uint8_t* r = bytes(record);
  // Clears what an earlier message left, so that a record used again carries no old text or
  // lengths.
  std::memset(r + st::kFormat, 0, DBSTATUS_MAX_SIZE - st::kFormat);
  r[st::kFormatLength] = 0;
  qv::put_le16(r + st::kArgLength, 0);
  record->current->length = DBSTATUS_FIXED_SIZE;
  const char* format = error ? error->format : nullptr;
  // Without packed arguments not even the format is stored, and the record keeps its fixed size.
  if (!format || error->notPacked || error->packedCount == 0) return 0;
  // The format length is stored in one byte, so longer formats are cut at 255 characters. The
  // conversions are then taken from the cut text, which is what the reader will see.
  const std::size_t n = std::strlen(format) < 255 ? std::strlen(format) : 255;
  std::vector<std::uint8_t> packed;
  int cut = 0;
  std::size_t slot = 0;
  for (char c : conversions(std::string(format, n).c_str())) {
    if (slot >= error->packedCount) break;
    const qv::FormatArg& a = error->packedArgs[slot];
    std::vector<std::uint8_t> item;
    switch (c) {
      case 'c':
        item.push_back(static_cast<std::uint8_t>(a.i));
        break;
      case 'd':
      case 'h':
        item.resize(2);
        qv::put_le16(item.data(), static_cast<std::uint16_t>(a.i));
        break;
      case 'l':
        item.resize(4);
        qv::put_le32(item.data(), static_cast<std::uint32_t>(a.i));
        break;
      case 'g':
        item.resize(8);
        qv::put_le_double(item.data(), a.g);
        break;
      case 's': {
        const char* text = a.s ? a.s : "";
        std::size_t k = std::strlen(text);
        if (k > 0xFFFF) k = 0xFFFF;
        // The resize fills with zeros, which supplies the closing zero byte behind the copied
        // text.
        item.resize(2 + k + 1);
        qv::put_le16(item.data(), static_cast<std::uint16_t>(k));
        std::memcpy(item.data() + 2, text, k);
        break;
      }
      default:
        continue;
    }
    ++slot;
    // The first item that would pass the limit ends the packing. Later and shorter items are not
    // tried, because the reader matches arguments to conversions by order alone.
    if (n + packed.size() + item.size() > DBSTATUS_VARIABLE_LIMIT) {
      cut = 1;
      break;
    }
    packed.insert(packed.end(), item.begin(), item.end());
  }
  if (packed.empty()) return cut;
  r[st::kFormatLength] = static_cast<std::uint8_t>(n);
  std::memcpy(r + st::kFormat, format, n);
  r[st::kFormat + n] = 0;
  std::memcpy(r + st::kFormat + n + 1, packed.data(), packed.size());
  qv::put_le16(r + st::kArgLength, static_cast<std::uint16_t>(packed.size()));
  // The fixed size has to include the format's zero byte: stored_arguments demands kFormat + n + 1
  // + m bytes within this length.
  record->current->length = static_cast<std::uint16_t>(DBSTATUS_FIXED_SIZE + n + packed.size());
  return cut;
}

namespace {

// The first four bytes of the stored operation id are the job number.
bool job_filter(DBREC* r, const void* c) {
  return qv::get_le32(bytes(r) + st::kOperation) ==
         qv::get_le32(static_cast<const std::uint8_t*>(c));
}
// The module is the upper half of the status code: 0x410001 belongs to module 0x41.
bool module_filter(DBREC* r, const void* c) {
  return (qv::get_le32(bytes(r) + st::kCode) >> 16) ==
         qv::get_le16(static_cast<const std::uint8_t*>(c));
}
bool application_filter(DBREC* r, const void* c) {
  return qv::record_text(bytes(r), st::kApplication, st::kApplicationSize) ==
         static_cast<const char*>(c);
}
bool severity_filter(DBREC* r, const void* c) {
  return qv::get_le16(bytes(r) + st::kSeverity) ==
         qv::get_le16(static_cast<const std::uint8_t*>(c));
}
// Link 0 stands for its chain, so this filter shows a chain once instead of once per error.
bool primary_filter(DBREC* r, const void*) { return bytes(r)[st::kLink] == 0; }

}  // namespace

void DBSTATUS_AddJobFilter(DBSTATUS* record, std::uint32_t job_number) {
  std::uint8_t v[4];
  qv::put_le32(v, job_number);
  DBREC_AddFilter(record, DBFILTER_New(50, job_filter, v, 4));
}
void DBSTATUS_AddModuleFilter(DBSTATUS* record, std::uint16_t module) {
  std::uint8_t v[2];
  qv::put_le16(v, module);
  DBREC_AddFilter(record, DBFILTER_New(20, module_filter, v, 2));
}
void DBSTATUS_AddApplicationFilter(DBSTATUS* record, const char* application) {
  // A null application is compared as an empty text and so matches records that carry no
  // application name.
  std::string text = application ? application : "";
  DBREC_AddFilter(record, DBFILTER_New(30, application_filter, text.c_str(),
                                       static_cast<std::uint16_t>(text.size() + 1)));
}
void DBSTATUS_AddSeverityFilter(DBSTATUS* record, std::uint16_t severity) {
  qv::add_u16_filter(record, 10, severity_filter, severity);
}
void DBSTATUS_AddPrimaryFilter(DBSTATUS* record) {
  DBREC_AddFilter(record, DBFILTER_New(60, primary_filter, nullptr, 0));
}

// --- The database ------------------------------------------------------------

const DBFILEDEF* STATUSDB::Layout() { return kLayout; }

ERRREC* STATUSDB::Destroy() {
  PATH_Delete(attachDir);
  attachDir = nullptr;
  return DB_Destroy(this);
}

// The header goes out before DB_Close, while the tables are still open. A failed header write does
// not keep the database from closing; both errors are returned in one chain.
ERRREC* STATUSDB::Close() {
  ERRREC* chain = nullptr;
  // Writing needs the lock: without it the header written by the last
  // holder of the lock stands.
  if (headerChanged && lockCount > 0) {
    std::uint8_t header[14] = {};
    qv::put_le32(header, recordCount);
    chain = STATUSDB_WriteHeader(this, header);
    headerChanged = false;
  }
  EH_Append(&chain, DB_Close(this));
  return chain;
}

ERRREC* STATUSDB::OpenTables() {
  if (ERRREC* err = DB_OpenTables(this)) return err;
  std::uint8_t header[14] = {};
  // A header that cannot be read is not an opening error; the count then starts at 0.
  if (ERRREC* err = STATUSDB_ReadHeader(this, header)) {
    EH_Delete(err);
    recordCount = 0;
    return nullptr;
  }
  recordCount = qv::get_le32(header);
  return nullptr;
}

STATUSDB* STATUSDB_New(PATH* directory, const char* expected_version, int base_file_number,
                       const char* extension) {
  auto* db = new STATUSDB;
  // Cloned before DB_Construct receives the directory, so that the attachment path has a copy of
  // its own. When construction fails both the clone and the object are freed and the result is
  // null. The ATTACH directory itself is made only when create_attachment first needs it.
  PATH* attach = PATH_Clone(directory);
  if (!DB_Construct(db, directory, expected_version, base_file_number, extension, "Status Database",
                    "TMPSD")) {
    PATH_Delete(attach);
    delete db;
    return nullptr;
  }
  PATH_Append(attach, "ATTACH");
  db->attachDir = attach;
  return db;
}

namespace {

// Hands out the key whether or not the search finds it, so the caller must free it in either case.
// The header has its own key number and never appears among the status records.
ERRREC* header_key(STATUSDB* db, DBKEY** key) {
  *key = DBKEY_New(db, STATUSDB_KEY_HEADER, 2, true, false);
  (*key)->data[0] = 2;  // the number 2 as stored, not swapped
  (*key)->data[1] = 0;
  return DBKEY_Find(*key);
}

}  // namespace

ERRREC* STATUSDB_ReadHeader(STATUSDB* db, std::uint8_t header[14]) {
  DBKEY* key = nullptr;
  ERRREC* chain = header_key(db, &key);
  // On failure the caller's header bytes stay as they were; the callers here pass zeroed ones.
  if (!chain) {
    DBBUF* buffer = DBBUF_New(db, 1, STATUSDB_DATA_FILE, 14);
    chain = DBBUF_Read(buffer, key->position);
    if (!chain) std::memcpy(header, buffer->data, 14);
    DBBUF_Free(buffer);
  }
  DBKEY_Free(key);
  return chain;
}

ERRREC* STATUSDB_WriteHeader(STATUSDB* db, const std::uint8_t header[14]) {
  DBKEY* key = nullptr;
  ERRREC* chain = header_key(db, &key);
  DBBUF* buffer = DBBUF_New(db, 1, STATUSDB_DATA_FILE, 14);
  std::memcpy(buffer->data, header, 14);
  if (!chain) {
    // An existing header is written over at its own position.
    buffer->position = key->position;
    buffer->loaded = true;
    chain = DBBUF_Write(buffer);
  } else if (EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    // With no header yet, the data is written first because the new key needs the position that
    // the write gives. Other search errors go back to the caller without a write.
    EH_Delete(chain);
    chain = DBBUF_Write(buffer);
    if (!chain) {
      key->position = buffer->position;
      key->isInDb = false;
      chain = DBKEY_Add(key);
    }
  }
  DBBUF_Free(buffer);
  DBKEY_Free(key);
  return chain;
}

// Creates the files, opens them and stores a header with a count of 0. On success the lock is
// still held: STATUSDB_Lock relies on that, and EHMGR_OpenStatusDatabase calls DB_Unlock
// afterwards.
ERRREC* STATUSDB_Create(STATUSDB* db) {
  ERRREC* chain = DB_Create(db);
  if (!chain) chain = DB_OpenTables(db);
  if (!chain) {
    std::uint8_t header[14] = {};
    chain = STATUSDB_WriteHeader(db, header);
  }
  // A half-made database is closed and removed, so the next attempt finds it missing and can
  // create it again. Errors of this cleanup are dropped in favour of the first one.
  if (chain) {
    db->verified = false;
    EH_Delete(DB_Close(db));
    EH_Delete(DB_Remove(db));
    return chain;
  }
  db->recordCount = 0;
  db->headerChanged = true;
  return nullptr;
}

ERRREC* STATUSDB_Lock(STATUSDB* db) {
  ERRREC* chain = DB_Lock(db);
  // A missing database is created on the spot, so a report can be stored even after the files were
  // deleted.
  if (chain && EH_Contains(chain, DB_ERR_MISSING)) {
    EH_Delete(chain);
    chain = STATUSDB_Create(db);
  }
  if (chain) return chain;
  db->headerChanged = true;
  std::uint8_t header[14] = {};
  // Another process may have written since the last lock, so the count in memory is replaced by
  // the stored one. An unreadable header counts as 0 and does not fail the lock.
  if (ERRREC* err = STATUSDB_ReadHeader(db, header)) {
    EH_Delete(err);
    db->recordCount = 0;
  } else {
    db->recordCount = qv::get_le32(header);
  }
  return nullptr;
}

ERRREC* STATUSDB_Unlock(STATUSDB* db) {
  std::uint8_t header[14] = {};
  qv::put_le32(header, db->recordCount);
  // The count must be written while the lock is held; after DB_Unlock another holder could read
  // the old one. The unlock takes place even when the header write failed.
  ERRREC* chain = STATUSDB_WriteHeader(db, header);
  EH_Append(&chain, DB_Unlock(db));
  db->headerChanged = false;
  return chain;
}

ERRREC* STATUSDB_WriteRecord(DBSTATUS* record) {
  // Noted before the write. Only a new record that was really stored raises the count, so writing
  // one again does not count it twice.
  const bool fresh = !record->stored->loaded;
  ERRREC* chain = DBREC_Write(record);
  if (!chain && fresh) ++owner(record)->recordCount;
  return chain;
}

ERRREC* STATUSDB_DeleteRecord(DBSTATUS* record) {
  STATUSDB* db = owner(record);
  // The file names are copied out first, since the record is gone by the time they are needed. The
  // files go only after the record was deleted, so a failed delete leaves no record pointing at
  // missing files.
  std::string names[3] = {qv::record_text(bytes(record), st::kAttached, st::kNameSize),
                          qv::record_text(bytes(record), st::kStack, st::kNameSize),
                          qv::record_text(bytes(record), st::kDump, st::kNameSize)};
  if (ERRREC* chain = DBREC_Delete(record)) return chain;
  const std::string dir = attach_dir(db);
  for (const std::string& name : names) {
    // Only plain names of the directory are ours to remove.
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
        !dir.empty()) {
      ::unlink((dir + "/" + name).c_str());
    }
  }
  if (db->recordCount > 0) --db->recordCount;
  return nullptr;
}

// Deletes all links of the chain that record belongs to, whichever link it is. The work copy drops
// the filters, because a filtered search would pass over links and leave them behind.
ERRREC* STATUSDB_DeleteChain(DBSTATUS* record) {
  StatusPtr work(static_cast<DBSTATUS*>(DBREC_Clone(record)));
  DBREC_ClearFilters(work.get());
  const std::uint32_t time = qv::get_le32(bytes(record) + st::kChainTime);
  const std::uint16_t id = qv::get_le16(bytes(record) + st::kChainId);
  bytes(work.get())[st::kLink] = 0;
  ERRREC* chain = DBREC_Search(work.get(), DBKEY_Find, nullptr);
  if (chain && EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    // Link 0 is missing, so the key is set up again and the search goes to the nearest key before
    // it, which is the lowest link left if the chain has any.
    qv::put_le32(bytes(work.get()) + st::kChainTime, time);
    qv::put_le16(bytes(work.get()) + st::kChainId, id);
    bytes(work.get())[st::kLink] = 0;
    chain = DBREC_Search(work.get(), DBKEY_Prev, nullptr);
  }
  // Stepping back goes from link 0 to link 1 and so on, and stops at the first record with another
  // time or id.
  while (!chain && qv::get_le32(bytes(work.get()) + st::kChainTime) == time &&
         qv::get_le16(bytes(work.get()) + st::kChainId) == id) {
    chain = STATUSDB_DeleteRecord(work.get());
    if (!chain) chain = DBREC_Search(work.get(), DBKEY_Prev, nullptr);
  }
  // Running out of earlier records is the normal end when this was the oldest chain.
  if (chain && EH_Contains(chain, DB_ERR_NOT_FOUND)) {
    EH_Delete(chain);
    chain = nullptr;
  }
  // The caller's record may be one of those just deleted, so its images are released and it must
  // be searched again before use.
  DBBUF_Release(record->current);
  DBBUF_Release(record->stored);
  return chain;
}

// Builds a name of six job digits, a two-digit counter and an extension of up to three characters.
// Job 1234567 with "DMP" gives 23456700.DMP, then 23456701.DMP if that exists. The result is empty
// once all 100 counters are taken. Nothing is reserved; create_attachment claims the name.
std::string STATUSDB_AttachName(DBSTATUS* record, const char* extension) {
  const std::uint32_t job = qv::get_le32(bytes(record) + st::kOperation) % 1000000;
  std::string ext = extension ? extension : "";
  std::string suffix;
  if (!ext.empty() && ext[0] == '.') {
    suffix = ext.substr(0, 4);
  } else if (!ext.empty()) {
    suffix = "." + ext.substr(0, 3);
  }
  const std::string dir = attach_dir(owner(record));
  for (unsigned counter = 0; counter < 100; ++counter) {
    char name[16];
    std::snprintf(name, sizeof name, "%06lu%02u", static_cast<unsigned long>(job), counter);
    std::string candidate = name + suffix;
    struct stat st;
    if (::stat((dir + "/" + candidate).c_str(), &st) != 0) return candidate;
  }
  return {};
}

namespace {

// Creates an attachment file (exclusively, owner read and write) under the
// name for the extension, or a new temporary name; *name gets the name.
int create_attachment(DBSTATUS* record, const char* extension, std::string* name) {
  STATUSDB* db = owner(record);
  std::string dir = attach_dir(db);
  if (dir.empty() || !qv::os::make_dirs(dir, 0700)) return -1;
  *name = STATUSDB_AttachName(record, extension);
  if (!name->empty()) {
    // O_EXCL makes the open fail if another process took the name after the check; the temporary
    // name below then steps in.
    int fd = ::open((dir + "/" + *name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
  }
  PATH* path = PATH_Clone(db->attachDir);
  int fd = -1;
  if (qv::create_temp_file(path, nullptr, &fd) == 0) *name = PATH_FileName(path);
  PATH_Delete(path);
  return fd;
}

ERRREC* save_dump(DBSTATUS* record, const EH_EXTRA_DATA* extra) {
  std::string name;
  int fd = create_attachment(record, "DMP", &name);
  if (fd < 0) {
    return EH_New(DB_ERR_OPEN, nullptr, "%s%s", owner(record)->name,
                  qv::path_full_text(owner(record)->attachDir));
  }
  // The kind goes into the first byte of the file, ahead of the data. STATUSDB_ReadRecord splits
  // them the same way.
  std::vector<std::uint8_t> data(1 + extra->length);
  data[0] = static_cast<std::uint8_t>(extra->dumpKind);
  if (extra->length && extra->data) std::memcpy(data.data() + 1, extra->data, extra->length);
  int err = qv::os::write_all(fd, data.data(), data.size());
  // An error on close can mean that data was not stored, so it counts as a failure unless the
  // write already gave one.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err) return EH_New(EH_ErrnoCode(err == EIO ? ENOSPC : err), nullptr, nullptr);
  // The name enters the record only after the file is complete.
  qv::put_record_text(bytes(record), st::kDump, st::kNameSize, name.c_str());
  return nullptr;
}

ERRREC* copy_attachment(DBSTATUS* record, const PATH* source, const char* extension,
                        std::size_t field) {
  std::string from;
  if (qv::path_to_linux(source, &from) != 0) return EH_New(EH_ErrnoCode(ENOENT), nullptr, nullptr);
  std::string name;
  int fd = create_attachment(record, extension, &name);
  // A failure that left no errno is reported as EACCES, so the code never stands for success.
  if (fd < 0) return EH_New(EH_ErrnoCode(errno ? errno : EACCES), nullptr, nullptr);
  ERRREC* chain = nullptr;
  if (int err = qv::os::copy_file_into(from, fd))
    chain = EH_New(EH_ErrnoCode(err), nullptr, nullptr);
  ::close(fd);
  // An incomplete copy is removed, and the record's field stays empty.
  if (chain) {
    ::unlink((attach_dir(owner(record)) + "/" + name).c_str());
    return chain;
  }
  qv::put_record_text(bytes(record), field, st::kNameSize, name.c_str());
  return nullptr;
}

// What cannot be stored reaches the text log.
void log_error(EHMGR* m, ERRREC* chain) {
  // Takes over the chain and frees it, whether or not there is a log file to write to.
  if (!chain) return;
  EHMGR_StampChain(m, chain);
  for (ERRREC* r = chain; r; r = r->next) EH_LoadCatalogInfo(r);
  if (m->logFile) EH_WriteToLog(chain, m->logFile);
  EH_Delete(chain);
}

// Fills in all but the chain time, chain id and link, which STATUSDB_WriteChain sets. An error
// manager without an application name or operation id leaves those fields as a new record has
// them.
DBSTATUS* build_record(EHMGR* m, STATUSDB* db, ERRREC* error) {
  DBSTATUS* record = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  std::uint8_t* r = bytes(record);
  if (m->appName) qv::put_record_text(r, st::kApplication, st::kApplicationSize, m->appName);
  if (m->opId) qv::OPID_Encode(*m->opId, r + st::kOperation);
  qv::put_le32(r + st::kCode, error->code);
  qv::put_le16(r + st::kFamily, static_cast<std::uint16_t>(error->family));
  qv::put_le16(r + st::kOsStatus, static_cast<std::uint16_t>(error->sysError));
  qv::put_le32(r + st::kCreated, error->time);
  qv::put_le32(r + st::kAddress, error->address);
  qv::put_le16(r + st::kSeverity, EH_Severity(error));
  (void)DBSTATUS_SetMessage(record, error);
  return record;
}

ERRREC* write_link(EHMGR* m, ERRREC* error, DBSTATUS* record) {
  // The files come first because their names are part of the record. A file that cannot be saved
  // is only logged, and the record is written without it.
  if (error->extraData) log_error(m, save_dump(record, error->extraData));
  if (error->debugFile) log_error(m, copy_attachment(record, error->debugFile, "STK", st::kStack));
  if (error->attachment) {
    log_error(m, copy_attachment(record, error->attachment, "ATT", st::kAttached));
  }
  ERRREC* chain = STATUSDB_WriteRecord(record);
  // Every chain starts with id 1, so two chains of the same second would get the same key. For
  // link 0 the id is raised until the write succeeds: 1, then 2, and so on up to 0xFFFF without
  // wrapping. Later links must keep the id that link 0 was stored under, so they are not moved.
  while (chain && EH_Contains(chain, qv::db_ct_code(2)) && bytes(record)[st::kLink] == 0) {
    std::uint16_t id = qv::get_le16(bytes(record) + st::kChainId);
    if (id == 0xFFFF) break;
    EH_Delete(chain);
    qv::put_le16(bytes(record) + st::kChainId, static_cast<std::uint16_t>(id + 1));
    chain = STATUSDB_WriteRecord(record);
  }
  return chain;
}

std::size_t chain_length(const ERRREC* chain) {
  std::size_t n = 0;
  for (const ERRREC* r = chain; r; r = r->next) ++n;
  return n;
}

}  // namespace

// Walks from the last error to the first and numbers the links from 0. Errors met on the way go to
// the text log, and the result is null in each case. The caller must hold the lock.
ERRREC* STATUSDB_WriteChain(EHMGR* m, STATUSDB* db, ERRREC* chain) {
  std::uint32_t chain_time = 0;
  std::uint16_t chain_id = 1;
  std::uint8_t link = 0;
  for (ERRREC* error = EH_Last(chain); error; error = error->prev) {
    StatusPtr record(build_record(m, db, error));
    std::uint8_t* r = bytes(record.get());
    // The time is taken again for as long as link 0 is not stored. If the last error cannot be
    // written, the one before it becomes link 0 and gives the chain its time.
    if (link == 0) chain_time = error->time;
    qv::put_le32(r + st::kChainTime, chain_time);
    qv::put_le16(r + st::kChainId, chain_id);
    r[st::kLink] = link;
    if (ERRREC* err = write_link(m, error, record.get())) {
      log_error(m, err);
      continue;  // the next record keeps this link value
    }
    // write_link may have raised the id; the remaining links must follow it.
    if (link == 0) chain_id = qv::get_le16(r + st::kChainId);
    std::memset(m->lastStatusKey, 0, sizeof m->lastStatusKey);
    // Remembers the key of the record written most recently, which after a whole chain is that of
    // its highest link.
    DBSTATUS_GetKey(m->lastStatusKey, r);
    // The link is one byte. Going on would wrap to 0, so a chain keeps at most 256 records.
    if (link == 0xFF) break;
    ++link;
  }
  return nullptr;
}

// Deletes the oldest chains, whole ones only, until the new chain fits the limit. With a limit of
// 500, 498 records and 3 to come, 501 is too many; if the oldest chain has 4 records, 494 remain.
// The caller must hold the lock, as the count is only current then.
ERRREC* STATUSDB_MakeRoom(EHMGR* m, STATUSDB* db, ERRREC* chain) {
  const std::size_t n = chain_length(chain);
  if (m->statusRecordLimit >= db->recordCount + n) return nullptr;
  StatusPtr oldest(DBSTATUS_New(db, STATUSDB_KEY_LINK));
  ERRREC* err = DBREC_Search(oldest.get(), DBKEY_First, nullptr);
  while (!err && m->statusRecordLimit < db->recordCount + n) {
    err = STATUSDB_DeleteChain(oldest.get());
    if (!err) err = DBREC_Search(oldest.get(), DBKEY_First, nullptr);
  }
  // The database is empty, which happens when the new chain alone is longer than the limit. The
  // chain is still written.
  if (err && EH_Contains(err, DB_ERR_NOT_FOUND)) {
    EH_Delete(err);
    err = nullptr;
  }
  return err;
}

namespace {

// Keeps a damaged database aside: ".BAD" copies replace an older generation.
ERRREC* set_aside(STATUSDB* db) {
  // This second object serves only to remove the files of an earlier ".BAD" generation, which
  // would be in the way of the rename.
  STATUSDB* bad = STATUSDB_New(PATH_Clone(db->directory), "4.0a", -1, ".BAD");
  if (!bad) return EH_New(DB_ERR_REMOVE, nullptr, "%s%s", db->name, ".BAD");
  EH_Delete(DB_Remove(bad));  // what is not there need not go
  DB_Free(bad);
  const char* kvb = db->extension;
  ERRREC* chain = DB_RenameTables(db, ".BAD");
  // Put back after the rename, so that the STATUSDB_Create that follows makes its files under the
  // normal extension.
  db->extension = kvb;
  return chain;
}

}  // namespace

namespace {

// The limits of the installation's DBSYSTEM record, read from the process's
// System Control Database when it has one.
ERRREC* read_system_limits(EHMGR* m, CDB* cdb) {
  if (!cdb->verified) {
    if (ERRREC* err = cdb->Verify()) return err;
  }
  if (ERRREC* err = cdb->OpenTables()) return err;
  qv::CdbRecordPtr system(DBSYSTEM_New(cdb, CDB_KEY_TYPED));
  ERRREC* err = DBREC_Search(system.get(), DBKEY_Find, qv::cdb_no_next);
  if (!err) {
    const std::uint8_t* r = system->current->data;
    m->statusRecordLimit = qv::get_le16(r + dbsystem::kMaxExceptions);
    m->statusAgeLimit = qv::get_le16(r + dbsystem::kMaxExceptionAge);
    // The text log is on only when the system record does not disable it and a log file is set.
    m->logEnabled = r[dbsystem::kDisableTextLog] == 0 && m->logFile ? 1 : 0;
    EHMGR_SetSourceText(
        m, qv::cdb_text(r, dbsystem::kQueueDescription, dbsystem::kDescriptionSize).c_str());
  }
  // Closed after a failed search as well; an error on closing joins the result.
  EH_Append(&err, cdb->Close());
  return err;
}

}  // namespace

ERRREC* EHMGR_OpenStatusDatabase(EHMGR* m, const PATH* directory) {
  if (CDB* cdb = CDB_GetCurrent()) {
    // This comes before the test for an open database, so calling again refreshes the limits. If
    // the system record cannot be read the defaults apply, and the directory serves as source
    // text.
    if (ERRREC* err = read_system_limits(m, cdb)) {
      EH_Delete(err);
      m->statusRecordLimit = EHMGR_DEFAULT_STATUS_RECORDS;
      m->statusAgeLimit = EHMGR_DEFAULT_STATUS_AGE;
      EHMGR_SetSourceText(m, qv::cdb_directory_text(cdb).c_str());
    }
  }
  if (m->database) return nullptr;
  STATUSDB* db = STATUSDB_New(PATH_Clone(directory), "4.0a", 0, ".KVB");
  if (!db)
    return EH_New(DB_ERR_OPEN, nullptr, "%s%s", "Status Database", qv::path_full_text(directory));
  bool renamed = false;
  ERRREC* chain = db->Verify();
  if (chain && EH_Contains(chain, DB_ERR_MISSING)) {
    EH_Delete(chain);
    chain = STATUSDB_Create(db);
    // STATUSDB_Create leaves the lock held, and it must not be kept between reports.
    if (!chain) chain = DB_Unlock(db);
  } else if (chain && !EH_Contains(chain, DB_ERR_LOCKED)) {
    // Damage: the files are kept aside for inspection and a new database
    // starts. A database another process holds locked is never replaced.
    if (ERRREC* aside = set_aside(db)) {
      // The damaged files could not be moved, so nothing is created over them and the first error
      // is returned.
      EH_Delete(aside);
    } else {
      EH_Delete(chain);
      chain = STATUSDB_Create(db);
      if (!chain) chain = DB_Unlock(db);
      renamed = chain == nullptr;
    }
  }
  if (chain) {
    DB_Free(db);
    return chain;
  }
  // The files do not stay open between reports; the hook locks the database anew for each chain.
  EH_Delete(db->Close());
  m->database = db;
  m->statusEnabled = 1;
  m->statusHook = STATUSDB_ReportHook;
  // Reported only now, with the hook in place, so that the message can go into the new database
  // itself.
  if (renamed) {
    EHMGR_ReportAndFree(m, EH_New(EHMGR_ERR_STATUS_RENAMED, nullptr, "%s%s",
                                  qv::path_full_text(directory), ".BAD"));
  }
  return nullptr;
}

void EHMGR_CloseStatusDatabase(EHMGR* m) {
  if (m->database) {
    EH_Delete(m->database->Close());
    DB_Free(m->database);
  }
  m->database = nullptr;
  m->statusEnabled = 0;
  m->statusHook = nullptr;
}

// Stores a reported chain but does not free it. Errors of the single steps are dropped, since
// reporting them would lead back into this hook.
void STATUSDB_ReportHook(EHMGR* m, ERRREC* chain) {
  auto* db = static_cast<STATUSDB*>(m->database);
  if (!db || !chain) return;
  ERRREC* err = STATUSDB_Lock(db);
  if (err) {
    // A database that is only locked by another process is left alone; the
    // chain goes to the text log.
    log_error(m, err);
    // With the text log switched off the chain would be lost, so it is written there all the same
    // if a log file is set.
    if (!m->logEnabled && m->logFile) EH_WriteToLog(chain, m->logFile);
    return;
  }
  EH_Delete(STATUSDB_MakeRoom(m, db, chain));
  EH_Delete(STATUSDB_WriteChain(m, db, chain));
  EH_Delete(STATUSDB_Unlock(db));
}

// --- Reading back --------------------------------------------------------------

ERRREC* STATUSDB_ReadRecord(STATUSDB* db, DBSTATUS* record, ERRREC** error) {
  *error = nullptr;
  // The fixed part as stored: a record shorter than it gives the fields it
  // does not hold as absent, never the bytes an earlier record left in the
  // buffer.
  const std::size_t length = record->current->length;
  std::uint8_t fixed[DBSTATUS_FIXED_SIZE] = {};
  std::memcpy(fixed, bytes(record), std::min(length, DBSTATUS_FIXED_SIZE));
  const std::uint8_t* r = fixed;
  std::string format;
  std::vector<qv::FormatArg> args;
  std::vector<std::string> texts;
  ERRREC* problem = nullptr;
  // Damage does not end the reading. The caller gets an error record from the fixed fields,
  // without format and arguments, and the damage report as the result.
  if (length < DBSTATUS_FIXED_SIZE || !stored_arguments(record, &format, &args, &texts)) {
    problem = damaged(record);
    format.clear();
    args.clear();
  }
  ERRREC* e = qv::eh_new_record(qv::get_le32(r + st::kCode), nullptr,
                                format.empty() ? nullptr : format.c_str(), args);
  e->family = qv::get_le16(r + st::kFamily);
  e->sysError = static_cast<std::int16_t>(qv::get_le16(r + st::kOsStatus));
  e->time = qv::get_le32(r + st::kCreated);
  e->address = qv::get_le32(r + st::kAddress);
  std::string app = qv::record_text(r, st::kApplication, st::kApplicationSize);
  if (!app.empty()) {
    e->appName = static_cast<char*>(MEM_Alloc(app.size() + 1));
    std::memcpy(e->appName, app.c_str(), app.size() + 1);
  }
  OPID stored = qv::OPID_Decode(r + st::kOperation);
  // An operation id of zero means that none was stored, so the error gets none.
  if (stored.job.number != 0 || stored.job.created != 0) {
    e->opId = OPID_New();
    *e->opId = stored;
  }
  const std::string dir = attach_dir(db);
  // Gives a name only if it is a plain one and the file is still there; a deleted attachment reads
  // as if there had been none.
  auto existing = [&](std::size_t field) {
    std::string name = qv::record_text(r, field, st::kNameSize);
    struct stat s;
    if (name.empty() || name.find('/') != std::string::npos || dir.empty() ||
        ::stat((dir + "/" + name).c_str(), &s) != 0) {
      return std::string();
    }
    return name;
  };
  if (std::string name = existing(st::kDump); !name.empty()) {
    std::FILE* in = std::fopen((dir + "/" + name).c_str(), "rb");
    if (in) {
      std::vector<std::uint8_t> data(0x10000 + 1);
      std::size_t n = std::fread(data.data(), 1, data.size(), in);
      std::fclose(in);
      // The first byte is the dump kind, and the data begins after it.
      if (n >= 1) {
        e->extraData = EH_NewExtraData(data.data() + 1, (n - 1) & 0xFFFF);
        e->extraData->dumpKind = data[0];
      }
    }
  }
  auto attach = [&](std::size_t field) -> PATH* {
    std::string name = existing(field);
    if (name.empty()) return nullptr;
    PATH* p = PATH_Clone(db->attachDir);
    PATH_Append(p, name.c_str());
    return p;
  };
  if (PATH* p = attach(st::kStack)) {
    e->debugFile = p;
    // The file stays part of the database, so the error record is marked to leave it in place; the
    // same holds for the attachment below.
    e->keepDebugFile = 1;
  }
  if (PATH* p = attach(st::kAttached)) {
    e->attachment = p;
    e->deleteAttachment = 0;
  }
  EH_LoadCatalogInfo(e);
  *error = e;
  return problem;
}

ERRREC* STATUSDB_ReadChain(STATUSDB* db, DBSTATUS* record, ERRREC** chain) {
  *chain = nullptr;
  // Works on an unfiltered copy, so links that the caller's filters would hide are read too and
  // the caller's position is kept.
  StatusPtr work(static_cast<DBSTATUS*>(DBREC_Clone(record)));
  DBREC_ClearFilters(work.get());
  const std::uint32_t time = qv::get_le32(bytes(record) + st::kChainTime);
  const std::uint16_t id = qv::get_le16(bytes(record) + st::kChainId);
  const std::uint8_t given = bytes(record)[st::kLink];
  // Sets all three key fields on each call, because a search can leave another record's values in
  // the work copy.
  auto position = [&](std::uint8_t link) {
    qv::put_le32(bytes(work.get()) + st::kChainTime, time);
    qv::put_le16(bytes(work.get()) + st::kChainId, id);
    bytes(work.get())[st::kLink] = link;
    return DBREC_Search(work.get(), DBKEY_Find, nullptr);
  };
  // The lowest link there is, up to the given one.
  std::uint8_t link = given;
  bool found = false;
  // The caller may stand on any link. From link 2 the links 0 and 1 are tried in turn, and reading
  // starts at the first one that exists.
  for (std::uint8_t l = 0; l < given && !found; ++l) {
    ERRREC* err = position(l);
    if (!err) {
      link = l;
      found = true;
    } else if (!EH_Contains(err, DB_ERR_NOT_FOUND)) {
      return err;
    } else {
      EH_Delete(err);
    }
  }
  // No lower link exists, so the given record is the start and its images are taken over without a
  // search.
  if (!found) {
    DBBUF_Copy(record->current, work->current);
    DBBUF_Copy(record->stored, work->stored);
  }
  ERRREC* result = nullptr;
  ERRREC* problems = nullptr;
  for (;;) {
    ERRREC* error = nullptr;
    // A damaged record adds to the problems but still yields an error, so the rest of the chain is
    // read.
    EH_Append(&problems, STATUSDB_ReadRecord(db, work.get(), &error));
    // Higher links are earlier causes: each goes ahead of what was read.
    if (result) EH_Append(&error, result);
    result = error;
    if (link == 0xFF) break;
    ERRREC* err = position(++link);
    if (err) {
      // A missing link ends the chain normally. Any other error discards what was read, and the
      // caller's chain stays null.
      if (!EH_Contains(err, DB_ERR_NOT_FOUND)) {
        EH_Delete(result);
        EH_Delete(problems);
        return err;
      }
      EH_Delete(err);
      break;
    }
  }
  *chain = result;
  return problems;
}

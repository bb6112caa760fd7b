/*
 * Finds texts and binary entries by resource type and id, and holds the current catalog. A lookup
 * tries the catalog's cache list, then the database, then a list of built-in entries, so that
 * common errors can still be worded when the database cannot be opened. Data is copied out, so
 * callers hold no pointers into the lists. A database read opens and closes the tables around
 * itself, and a write runs under the database lock. Creating a catalog fills the built-in list;
 * making it current also installs the text hooks of other modules.
 */
#include "services/message_catalog.h"

#include <cstring>
#include <string>

#include "database/db_check.h"
#include "database/isam/isam.h"
#include "foundation/catalog_entry.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/byte_codec.h"
#include "services/file_history_services.h"

namespace {

// Not owned: setting another catalog deletes nothing, and RSC_Delete clears this when it deletes
// the current one.
RSC* g_current = nullptr;

constexpr std::uint32_t kCtModule = 2;
constexpr std::uint32_t kDbModule = 8;
constexpr std::uint32_t kDosModule = 4;
constexpr std::uint32_t kVqModule = 23;

// The module fills the high 16 bits and the number the low ones: module 8, number 24 gives
// 0x00080018.
constexpr std::uint32_t code(std::uint32_t module, std::uint32_t number) {
  return module << 16 | number;
}

ERRREC* not_found(std::uint16_t type, std::uint32_t id) {
  // The id comes before the type, as in the built-in message "ID: %lu TYPE: %hu not found."; with
  // the order changed on one side only, the report's format check would fail.
  return EH_New(RSC_ERR_NOT_FOUND, nullptr, "%lu%hu", id, type);
}

ERRREC* engine_error() {
  // When CT_Errno is 0 the short-read number stands in, so the code still names an error. Call
  // this before any further engine call, which could change CT_Errno.
  int n = CT_Errno ? CT_Errno : CT_SHORT_READ;
  return EH_New(code(kCtModule, static_cast<std::uint32_t>(n)), nullptr, nullptr);
}

// The 8 key bytes equal the start of a stored record: type, two zero bytes, id, low byte first.
// Type 3 with id 0x00080018 gives 03 00 00 00 18 00 08 00.
void make_key(std::uint8_t key[RSC_KEY_LENGTH], std::uint16_t type, std::uint32_t id) {
  qv::put_le16(key, type);
  qv::put_le16(key + 2, 0);
  qv::put_le32(key + 4, id);
}

RSC_NODE* find_node(RSC_NODE* list, std::uint16_t type, std::uint32_t id) {
  for (RSC_NODE* n = list; n; n = n->next) {
    if (n->type == type && n->id == id) return n;
  }
  return nullptr;
}

void free_node(RSC_NODE* node) {
  MEM_Free(node->record);
  MEM_Free(node);
}

void free_list(RSC_NODE*& list) {
  while (list) {
    RSC_NODE* next = list->next;
    free_node(list);
    list = next;
  }
}

int file_number(const RSC* catalog, std::uint16_t relative) {
  return catalog->database->baseFileNumber + relative;
}

// The class entry {name id, severity, flags of kinds 0, 1 and 2}.
void add_class(RSC* catalog, std::uint32_t id, std::uint16_t severity, std::uint32_t k0,
               std::uint32_t k1, std::uint32_t k2) {
  const auto data = qv::catalog_entry::bytes(qv::catalog_entry::Class{id, severity, {k0, k1, k2}});
  RSC_AddFallback(catalog, RSC_TYPE_CLASS, id, data.data(), data.size());
}

void add_text(RSC* catalog, std::uint16_t type, std::uint32_t id, const char* text) {
  // The length counts the terminating zero and has 16 bits, so a text may have at most 65534
  // characters.
  RSC_AddFallback(catalog, type, id, text, static_cast<std::uint16_t>(std::strlen(text) + 1));
}

// An error entry whose class is ERROR, named by the module's general code,
// with the message (and recommendation id) of its own code, and its text.
void add_error(RSC* catalog, std::uint32_t module, std::uint32_t number, const char* message) {
  // Module 8 with number 24 gives the entry {5, 0x00080000, 0x00080018, 0x00080018} and a message
  // under 0x00080018. No recommendation text is added.
  const std::uint32_t id = code(module, number);
  const auto data = qv::catalog_entry::bytes(qv::catalog_entry::Error{5, code(module, 0), id, id});
  RSC_AddFallback(catalog, RSC_TYPE_ERROR, id, data.data(), data.size());
  add_text(catalog, RSC_TYPE_MESSAGE, id, message);
}

void add_fallbacks(RSC* c) {
  // 0x7FFF selects every named report section. The notification word 0xC4F lacks the 0x100 bit, so
  // such a report covers the last record of a chain and does not go on to earlier ones.
  add_class(c, 6, 8, 0x106, 0x7FFF, 0xC4F);
  add_text(c, RSC_TYPE_NAME, 6, "INTERNAL");
  add_class(c, 5, 4, 0x106, 0x1B47, 0xC4F);
  add_text(c, RSC_TYPE_NAME, 5, "ERROR");
  add_class(c, 3, 2, 0x106, 0x1B47, 0xC4F);
  add_text(c, RSC_TYPE_NAME, 3, "WARNING");
  add_text(c, RSC_TYPE_NAME, code(RSC_MODULE, 0), "Resource File Error");
  add_error(c, RSC_MODULE, 1, "ID: %lu TYPE: %hu not found.");
  add_text(c, RSC_TYPE_NAME, code(kDbModule, 0), "Database Error");
  add_error(c, kDbModule, 24, "The <%s> located in <%s> does not exist.");
  add_error(c, kDbModule, 26,
            "The version of the <%s> located in <%s> is not the proper one to use with this "
            "application. Version <%s> was found but version <%s> is required.");
  add_error(c, kDbModule, 25, "The <%s> located in <%s> is locked by another user.");
  add_error(c, kDbModule, 21, "An attempt to open the <%s> file <%s> has failed. ");
  add_text(c, RSC_TYPE_NAME, code(kDosModule, 0), "DOS Operating System Error");
  add_error(c, kDosModule, 13, "Permission to use the resource has been denied.");
  add_error(c, kDosModule, 2, "The specified file or directory does not exist.");
  add_text(c, RSC_TYPE_NAME, code(kVqModule, 0), "Application Startup Exception");
  add_error(c, kVqModule, 9,
            "Resources required to run this application are not found. If the volume containing "
            "the installation directory is inaccessible, recover your installation volume. Refer "
            "to the User's Guide for instructions.");
  add_error(c, kVqModule, 10,
            "Missing resource name: <%s>.Ensure that the server has a version of the specified "
            "NLM running. This is required in order to service your request.");
  add_error(c, kVqModule, 42,
            "Unable to locate application's resource files.  File <%s> could not be opened. Make "
            "sure this file exists (create it if necessary) and contains a path to your Marrowind "
            "installation directory.");
  add_error(c, kVqModule, 43,
            "Unable to read file <%s>. Be sure this file is accessible and that it contains a "
            "path to to the application's resource files.");
  add_error(c, kVqModule, 32, "No Quorvandel job queues were found on this server.");
}

// Looks in the cache, then the database, then the built-in entries. On
// success *node_data points at data the caller copies out and *owned is the
// database record to free afterwards (null for list hits).
ERRREC* lookup(RSC* catalog, std::uint16_t type, std::uint32_t id, const std::uint8_t** data,
               std::size_t* length, std::uint8_t** owned) {
  *owned = nullptr;
  if (RSC_NODE* hit = find_node(catalog->cache, type, id); hit && hit->record) {
    *data = hit->record + RSC_ENTRY_HEADER;
    *length = hit->length;
    return nullptr;
  }
  std::uint8_t* entry = nullptr;
  std::size_t size = 0;
  ERRREC* err = RSC_Find(catalog, &entry, &size, type, id);
  if (!err) {
    *owned = entry;
    *data = entry + RSC_ENTRY_HEADER;
    *length = qv::get_le16(entry + 8);
    return nullptr;
  }
  // Reached for any failure of the search, including tables that cannot be opened. A stored entry
  // thus wins over a built-in one, and the database's error is returned only when there is no
  // built-in entry either.
  if (RSC_NODE* hit = find_node(catalog->fallback, type, id); hit && hit->record) {
    EH_Delete(err);
    *data = hit->record + RSC_ENTRY_HEADER;
    *length = hit->length;
    return nullptr;
  }
  return err;
}

}  // namespace

const DBFILEDEF* RFDB::Layout() {
  static const DBFILEDEF layout[] = {
      {DBFILE_KIND_INDEX, RSC_INDEX_FILE, "WELKNDX", 8, 1048, 0x13, 0, 0, 0, nullptr},
      {DBFILE_KIND_DATA, RSC_DATA_FILE, "WELKDAT", 4, 1048, 0x17, 0, 0, 0, nullptr},
      {0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr},
  };
  return layout;
}

ERRREC* RFDB::ReadVersion() {
  char* text = nullptr;
  ERRREC* err = RSC_GetText(catalog, &text, RSC_TYPE_VERSION, 1);
  if (err) {
    storedVersion[0] = '\0';
    return err;
  }
  std::size_t i = 0;
  for (; i < DB_VERSION_SIZE - 1 && text[i]; ++i) storedVersion[i] = text[i];
  storedVersion[i] = '\0';
  MEM_Free(text);
  return nullptr;
}

ERRREC* RFDB::WriteVersion() {
  // The node only carries the data to RSC_WriteEntry, which keeps no pointer to it, so the record
  // is released right after the write.
  RSC_NODE node{};
  node.type = RSC_TYPE_VERSION;
  node.id = 1;
  node.length = static_cast<std::uint16_t>(std::strlen(storedVersion) + 1);
  node.record = qv::rsc_make_record(node.type, node.id, storedVersion, node.length);
  ERRREC* err = RSC_WriteEntry(catalog, &node);
  MEM_Free(node.record);
  return err;
}

RFDB* RFDB_New(PATH* directory, const char* expected_version, int base_file_number,
               const char* extension, RSC* catalog) {
  auto* db = new RFDB();
  // Set before DB_Construct runs, because ReadVersion and WriteVersion reach their entry through
  // this pointer.
  db->catalog = catalog;
  DB_Construct(db, directory, expected_version, base_file_number, extension, "Resource File",
               "TMPRD");
  return db;
}

RSC* RSC_New(PATH* directory, const char* expected_version) {
  auto* catalog = static_cast<RSC*>(MEM_Alloc(sizeof(RSC)));
  // The zeroed block gives empty cache and fallback lists, which add_fallbacks relies on when it
  // links its first node.
  std::memset(catalog, 0, sizeof *catalog);
  catalog->database = RFDB_New(directory, expected_version, 0, ".RSF", catalog);
  catalog->indexFile = RSC_INDEX_FILE;
  catalog->dataFile = RSC_DATA_FILE;
  add_fallbacks(catalog);
  return catalog;
}

void RSC_Delete(RSC* catalog) {
  if (!catalog) return;
  DB_Free(catalog->database);
  free_list(catalog->cache);
  free_list(catalog->fallback);
  if (g_current == catalog) g_current = nullptr;
  MEM_Free(catalog);
}

ERRREC* RSC_Open(RSC* catalog) { return catalog->database->Verify(); }
ERRREC* RSC_OpenDatabase(RSC* catalog) { return catalog->database->OpenTables(); }
ERRREC* RSC_Close(RSC* catalog) { return catalog->database->Close(); }

bool RSC_TablesOpen(RSC* catalog) {
  for (DBFILE** t = catalog->database->tables; t && *t; ++t) {
    if ((*t)->openCount == 0) return false;
  }
  return true;
}

ERRREC* RSC_Find(RSC* catalog, std::uint8_t** entry, std::size_t* size, std::uint16_t type,
                 std::uint32_t id) {
  *entry = nullptr;
  *size = 0;
  // Once the tables are open, each path below leads to the Close at the end, so the two calls stay
  // paired.
  if (ERRREC* err = catalog->database->OpenTables()) return err;
  std::uint8_t key[RSC_KEY_LENGTH];
  make_key(key, type, id);
  ERRREC* err = nullptr;
  std::uint32_t position = CT_FindKey(file_number(catalog, catalog->indexFile), key);
  if (position == 0) {
    // Position 0 means no key was found. An engine error other than key-not-found is passed on as
    // such; otherwise the catalog's own not-found error is made.
    err = CT_Errno && CT_Errno != CT_KEY_NOT_FOUND ? engine_error() : not_found(type, id);
  } else {
    const int data_file = file_number(catalog, catalog->dataFile);
    unsigned length = CT_VarRecordLength(data_file, position);
    if (length == 0) {
      err = engine_error();
    } else {
      auto* record = static_cast<std::uint8_t*>(MEM_Alloc(length));
      // After the read, the record's length is tested against the header size before the
      // subtraction, which is unsigned and would wrap round to a huge value for a shorter record.
      if (CT_ReadVarRecord(data_file, position, record, length) != 0) {
        err = engine_error();
        MEM_Free(record);
      } else if (length < RSC_ENTRY_HEADER ||
                 qv::get_le16(record + 8) > length - RSC_ENTRY_HEADER) {
        // A record shorter than the length it claims is no entry.
        err = not_found(type, id);
        MEM_Free(record);
      } else {
        *entry = record;
        *size = length;
      }
    }
  }
  // A failure to close is dropped, so the result of the lookup stands.
  if (ERRREC* close_err = catalog->database->Close()) EH_Delete(close_err);
  return err;
}

namespace qv {

std::uint8_t* rsc_make_record(std::uint16_t type, std::uint32_t id, const void* data,
                              std::uint16_t length) {
  auto* record = static_cast<std::uint8_t*>(MEM_Alloc(RSC_ENTRY_HEADER + length));
  // Clearing the header first makes the bytes between its fields zero. The type is at byte 0, the
  // id at 4 and the data length at 8; the data follows the header.
  std::memset(record, 0, RSC_ENTRY_HEADER);
  put_le16(record, type);
  put_le32(record + 4, id);
  put_le16(record + 8, length);
  if (length) std::memcpy(record + RSC_ENTRY_HEADER, data, length);
  return record;
}

ERRREC* rsc_get_data(RSC* catalog, char** text, std::size_t* length, std::uint16_t type,
                     std::uint32_t id) {
  const std::uint8_t* data = nullptr;
  std::size_t n = 0;
  std::uint8_t* owned = nullptr;
  if (ERRREC* err = lookup(catalog, type, id, &data, &n, &owned)) return err;
  // One byte more than the data, always zero, so that a text stored without
  // its terminating zero still ends.
  auto* copy = static_cast<char*>(MEM_Alloc(n + 1));
  if (n) std::memcpy(copy, data, n);
  copy[n] = '\0';
  // Released only after the copy, because the data may lie inside this block. It is null when the
  // entry came from a list.
  MEM_Free(owned);
  *text = copy;
  if (length) *length = n;
  return nullptr;
}

char* rsc_text(std::uint16_t type, std::uint32_t id) {
  RSC* catalog = RSC_GetCurrent();
  if (!catalog) return nullptr;
  char* text = nullptr;
  // Callers see a missing entry and a missing catalog alike, as null. A text that is returned is
  // theirs to free.
  if (ERRREC* err = RSC_GetText(catalog, &text, type, id)) {
    EH_Delete(err);
    return nullptr;
  }
  return text;
}

}  // namespace qv

ERRREC* RSC_GetText(RSC* catalog, char** text, std::uint16_t type, std::uint32_t id) {
  return qv::rsc_get_data(catalog, text, nullptr, type, id);
}

ERRREC* RSC_GetRecord(RSC* catalog, void* buffer, std::size_t capacity, std::uint16_t type,
                      std::uint32_t id) {
  const std::uint8_t* data = nullptr;
  std::size_t n = 0;
  std::uint8_t* owned = nullptr;
  if (ERRREC* err = lookup(catalog, type, id, &data, &n, &owned)) return err;
  ERRREC* err = nullptr;
  // An entry too long for the buffer is reported as not found and nothing is copied. A shorter one
  // fills only its own bytes, and its length is not passed back.
  if (n > capacity) {
    err = not_found(type, id);
  } else if (n) {
    std::memcpy(buffer, data, n);
  }
  MEM_Free(owned);
  return err;
}

ERRREC* RSC_WriteEntry(RSC* catalog, const RSC_NODE* node) {
  DATABASE* db = catalog->database;
  if (ERRREC* err = DB_Lock(db)) return err;
  ERRREC* err = nullptr;
  if (!node->record) {
    err = not_found(node->type, node->id);
  } else {
    const int data_file = file_number(catalog, catalog->dataFile);
    const unsigned size = static_cast<unsigned>(node->length) + RSC_ENTRY_HEADER;
    std::uint32_t position = CT_NewVarRecord(data_file, size);
    if (position == 0) {
      err = engine_error();
    } else if (CT_WriteVarRecord(data_file, position, node->record, size) != 0) {
      err = engine_error();
      CT_FreeVarRecord(data_file, position);
    } else {
      // The key is added last, so the index does not point at a record not yet written. If that
      // fails, the space is given back; the error is taken first because releasing could change
      // CT_Errno.
      std::uint8_t key[RSC_KEY_LENGTH];
      make_key(key, node->type, node->id);
      if (CT_AddKey(file_number(catalog, catalog->indexFile), key, position, 0) != 0) {
        err = engine_error();
        CT_FreeVarRecord(data_file, position);
      }
    }
  }
  // Runs on every path once the lock is held, and an unlock error is added to an earlier one.
  EH_Append(&err, DB_Unlock(db));
  return err;
}

void RSC_AddFallback(RSC* catalog, std::uint16_t type, std::uint32_t id, const void* data,
                     std::uint16_t length) {
  auto* node = static_cast<RSC_NODE*>(MEM_Alloc(sizeof(RSC_NODE)));
  node->prev = nullptr;
  node->next = catalog->fallback;
  node->type = type;
  node->id = id;
  node->length = length;
  node->record = qv::rsc_make_record(type, id, data, length);
  // New nodes go to the front, so a later entry with the same type and id hides the earlier one.
  if (catalog->fallback) catalog->fallback->prev = node;
  catalog->fallback = node;
}

void RSC_FlushCache(RSC* catalog, std::uint16_t type, std::uint32_t id) {
  RSC_NODE* n = catalog->cache;
  while (n) {
    // Read before the node is freed. Type 0 and id 0 match everything: (0, 0) empties the cache,
    // (type, 0) drops one type. The built-in list is not touched.
    RSC_NODE* next = n->next;
    if ((type == 0 || n->type == type) && (id == 0 || n->id == id)) {
      if (n->prev) n->prev->next = n->next;
      if (n->next) n->next->prev = n->prev;
      if (catalog->cache == n) catalog->cache = n->next;
      free_node(n);
    }
    n = next;
  }
}

RSC* RSC_GetCurrent() { return g_current; }
void RSC_SetCurrent(RSC* catalog) {
  // The text hook installed below asks for the current catalog on each call, so it follows later
  // changes.
  g_current = catalog;
  // The database check report takes its texts from the current catalog.
  qv::dbcheck_set_text_lookup(qv::rsc_text);
  qv::hdb_install_services();
}

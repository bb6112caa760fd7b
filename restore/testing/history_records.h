// Test support: a protected resource's file history as a backup leaves it,
// written through the history database (the files it names, each with its
// versions: session, medium and time).
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "consoledata/data_set.h"
#include "database/file_history.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "platform/byte_codec.h"

namespace qv::restore_testing {

struct HistoryVersion {
  std::uint16_t session;
  std::time_t time;
};

struct HistoryFile {
  std::string directory;  // below the resource's root, "/" between levels
  std::string name;
  std::vector<HistoryVersion> versions;
};

namespace history_detail {

struct Installation : qv::HdbInstallation {
  ERRREC* DirectoryText(std::string* text) override {
    *text = "/inst";
    return nullptr;
  }
  ERRREC* FindVolume(const char*, bool* is_volume) override {
    *is_volume = true;
    return nullptr;
  }
};

inline char* no_pattern(std::uint16_t, std::uint32_t) {
  char* text = static_cast<char*>(MEM_Alloc(8));
  std::strcpy(text, "*NONE*");
  return text;
}

}  // namespace history_detail

// The history database of `resource` (its text, e.g. "[AGENT]TS/VOL") in
// the directory `dir` with the files given, their versions on the medium
// `medium_id`. 0, or the code of the first failure.
inline std::uint32_t write_file_history(const std::string& dir, const char* resource,
                                        std::uint16_t medium_id,
                                        const std::vector<HistoryFile>& files) {
  history_detail::Installation installation;
  qv::HdbInstallation* old_installation = qv::hdb_set_installation(&installation);
  qv::DbTextLookup old_texts = qv::hdb_set_text_lookup(history_detail::no_pattern);
  RESNAME* name = RESNAME_New();
  RESNAME_Parse(name, resource);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(name, text);
  RESNAME_Delete(name);
  PATH* path_of_dir = PATH_New(1024);
  PATH_SetText(path_of_dir, dir.c_str());
  HDB* db = HDB_New(path_of_dir, text, "4.0a", -1, ".KVB");
  std::uint32_t code = db ? EH_Consume(HDB_Create(db)) : 1;
  if (!code) code = EH_Consume(DB_OpenTables(db));
  for (const HistoryFile& f : files) {
    if (code) break;
    qv::RecordPtr<DBPATH> path(DBPATH_New(db, HDB_KEY_PATH));
    PATH* p = PATH_New(1024);
    PATH_SetRoot(p);
    std::size_t start = 0;
    while (start < f.directory.size()) {
      std::size_t slash = f.directory.find('/', start);
      if (slash == std::string::npos) slash = f.directory.size();
      if (slash > start) PATH_Append(p, f.directory.substr(start, slash - start).c_str());
      start = slash + 1;
    }
    code = EH_Consume(DBPATH_FindOrAdd(path.get(), p));
    PATH_Delete(p);
    if (code) break;
    qv::RecordPtr<DBDATA_SET> n(DBDATA_SET_New(db, HDB_KEY_DATA_SET));
    std::memset(n->current->data, 0, n->current->capacity);
    n->SetPathIndex(path->GetIndex());
    n->SetName(f.name.c_str());
    code = EH_Consume(DBREC_AddHashed(n.get()));
    for (const HistoryVersion& v : f.versions) {
      if (code) break;
      std::uint8_t entry[16] = {};
      qv::put_le16(entry + dbhistory::kSession, v.session);
      qv::put_le16(entry + dbhistory::kMediaId, medium_id);
      qv::put_le32(entry + dbhistory::kTime, static_cast<std::uint32_t>(v.time));
      qv::put_le32(entry + dbhistory::kValue, 5);
      code = EH_Consume(DBDATA_SET_PrependHistory(n.get(), dbdata_set::kFirstSave, entry));
    }
  }
  if (db) {
    while (db->lockCount > 0) EH_Delete(DB_Unlock(db));
    EH_Delete(DB_Close(db));
    DB_Free(db);
  }
  qv::hdb_set_text_lookup(old_texts);
  qv::hdb_set_installation(old_installation);
  return code;
}

}  // namespace qv::restore_testing

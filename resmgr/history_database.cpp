/*
 * Makes, moves and adopts the history database of a DBVOLUME record, leaving the file work to
 * history_store and conflicts to the operator. Both modes of CreateHistoryDatabase check the
 * volume, build the directory text and resolve it to a local path. From there the error chain of
 * probe steers the work: null means a usable database, the kinds in is_found_kind lead to
 * AskExistingHistoryDatabase, which may call TranslateHistoryDatabase, and DB_ERR_MISSING leads to
 * creation. The location text in the record's buffer is the state these steps share.
 */
#include "resmgr/history_database.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/file_history.h"
#include "database/volume_records.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/path_class.h"
#include "foundation/resource_name.h"
#include "jobnet/installation_session.h"
#include "platform/byte_codec.h"
#include "platform/settings/path_resolver.h"
#include "resmgr/history_store.h"
#include "resmgr/list_commands.h"
#include "resmgr/res_doc.h"

namespace fs = std::filesystem;
using qv::reshist::kHistoryVersion;

namespace {

using qv::reshist::DatabasePtr;

RESNAME resource_name_of(DBVOLUME* record) {
  RESNAME name;
  RESNAME_Init(&name);
  DBVOLUME_GetResourceName(record, &name);
  return name;
}

std::string resource_text(DBVOLUME* record) {
  RESNAME name = resource_name_of(record);
  char text[RESNAME_TEXT_SIZE] = {};
  RESNAME_GetText(&name, text);
  return text;
}

// The resource itself as a location (its machine and volume).
void set_on_resource(DBVOLUME* record, ZQPathBase* path) {
  RESNAME name = resource_name_of(record);
  PATH_SetResource(path->GetPath(), &name);
}

ERRREC* local_of(const std::string& text, std::string* local) {
  if (int e = qv::settings::resolve_path(text, local))
    return EH_New(EH_ErrnoCode(e), nullptr, "%s", text.c_str());
  return nullptr;
}

// Whether a history database of the resource is in the directory (a
// location text): null when one verifies, else why not.
ERRREC* probe(const std::string& text, const std::string& resource) {
  std::string local;
  if (ERRREC* err = local_of(text, &local)) return err;
  // An interrupted copy must be finished or thrown away first, or Verify would judge a
  // half-installed directory.
  if (ERRREC* err = qv::reshist::RecoverHistoryDirectory(local)) return err;
  DatabasePtr db(qv::reshist::HistoryAt(text, resource));
  if (!db) return EH_New(DB_ERR_CREATE, nullptr, "%s%s", resource.c_str(), text.c_str());
  return db->Verify();
}

// These kinds mean that a database is in the place, so the operator can choose what happens to it.
bool is_found_kind(const ERRREC* chain) {
  return EH_Contains(chain, VQ_ERR_HISTORY_EXISTS) || EH_Contains(chain, DB_ERR_VERSION) ||
         EH_Contains(chain, DB_ERR_OTHER_RESOURCE);
}

void store_location(DBVOLUME* record, const std::string& text) {
  qv::put_record_text(record->current->data, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize,
                      text.c_str());
}

}  // namespace

// A nonzero create makes a database, zero moves the one the record names. Null means success;
// otherwise the caller owns the chain, and VQ_ERR_SKIP in it is the operator's Cancel, not a
// failure.
ERRREC* ZQResDoc::CreateHistoryDatabase(DBVOLUME* record, int create, ZQPathBase& location) {
  std::uint8_t* v = record->current->data;
  // The identifier is signed: bytes 0C 00 give the directory "12", FF FF would give "-1".
  const auto id = static_cast<std::int16_t>(qv::get_le16(v + dbvolume::kId));
  const std::string resource = resource_text(record);

  // The location must be the resource's own volume or the history volume.
  ZQPath own, history_volume;
  set_on_resource(record, &own);
  if (!defaultVolume_.empty()) history_volume.SetText(defaultVolume_.c_str());
  if (!qv::reshist::IsAllowedHistoryLocation(location, own, history_volume))
    return EH_New(RESMGR_ERR_HISTORY_LOCATION, nullptr, "%s%s", location.GetText(),
                  resource.c_str());

  // The location's resource prefix, the installation directory's path, then
  // "DB" and the identifier.
  ZQPath installation;
  session_.GetLocation(installation);
  ZQPath dir(location);
  // The steps stop at the first failure. The text may have at most kHdbLocationSize - 1
  // characters, which leaves room for a terminator in the record's field.
  if (dir.SetPath(installation.GetPathText()) != 0 || dir.Append("DB") != 0 ||
      dir.Append(std::to_string(id).c_str()) != 0 ||
      dir.GetTextLength() >= dbvolume::kHdbLocationSize) {
    return EH_New(RESMGR_ERR_FOREIGN_HISTORY_DIRECTORY, nullptr, "%s", location.GetText());
  }
  const std::string dir_text = dir.GetText();
  const std::string stored = qv::record_text(v, dbvolume::kHdbLocation, dbvolume::kHdbLocationSize);
  // A move to the place already recorded has nothing to do. Going on would ask about the
  // database's own files and then remove them as the old copy.
  if (!create && stored == dir_text) return nullptr;

  std::string local;
  if (ERRREC* err = local_of(dir_text, &local)) return err;

  if (!create) {
    // Moving: the database where the record names it must be usable.
    if (ERRREC* err = probe(stored, resource)) return err;
    std::string old_local;
    if (ERRREC* err = local_of(stored, &old_local)) return err;
    // Recovery has to precede HasHistoryFiles: it may install the files of an interrupted copy,
    // and the target would then no longer be empty.
    if (ERRREC* err = qv::reshist::RecoverHistoryDirectory(local)) return err;
    ERRREC* chain = nullptr;
    if (!qv::reshist::HasHistoryFiles(local)) {
      chain = qv::reshist::CopyHistory(old_local, resource, local, "");
    } else {
      chain = probe(dir_text, resource);
      if (!chain) chain = EH_New(VQ_ERR_HISTORY_EXISTS, nullptr, "%s", resource.c_str());
      if (is_found_kind(chain))
        chain = AskExistingHistoryDatabase(record, resource, dir_text, 0, stored, chain);
    }
    if (chain) return chain;
    // The record names the new place before the old database goes: a stop
    // in between leaves two usable copies, never none.
    store_location(record, dir_text);
    if ((chain = DBREC_Write(record))) {
      // The buffer goes back to the old location, which still holds the database. The new copy
      // stays, so a later try finds it there and asks.
      store_location(record, stored);
      return chain;
    }
    // The move is already complete, so a failed removal is reported, or freed without a host, but
    // does not fail the call.
    if (ERRREC* old = qv::reshist::RemoveHistory(old_local, resource)) {
      if (host_)
        host_->ReportAndFree(old);
      else
        EH_Delete(old);
    }
    return nullptr;
  }

  // Creating. First the older place: the installation directory's path on
  // the resource itself.
  ZQPath older;
  set_on_resource(record, &older);
  ERRREC* chain = nullptr;
  bool older_held = false;
  if (older.SetPath(installation.GetPathText()) == 0 &&
      older.GetTextLength() < dbvolume::kHdbLocationSize) {
    const std::string older_text = older.GetText();
    if (older_text != dir_text) {
      // Set ahead of the probe, so that keeping the database there needs no further change; the
      // assignment at the end replaces it when the new directory is used.
      store_location(record, older_text);
      ERRREC* found = probe(older_text, resource);
      if (!found) {
        older_held = true;
        chain = AskExistingHistoryDatabase(
            record, resource, older_text, 1, "",
            EH_New(VQ_ERR_HISTORY_EXISTS, nullptr, "%s", resource.c_str()));
        // The database stays where it is: the record names the older place.
        if (!chain) return nullptr;
        // Only the operator's Cancel ends the call here. Another failure at the older place is
        // dropped below and the new directory is tried.
        if (EH_Contains(chain, VQ_ERR_SKIP)) return chain;
      } else {
        // Only a database that verifies is offered at the older place; one of another version or
        // resource is passed over.
        EH_Delete(found);
      }
    }
  }
  if (older_held) {
    EH_Delete(chain);
    chain = nullptr;
  }

  std::error_code ec;
  fs::create_directories(local, ec);
  if (ec) return EH_New(EH_ErrnoCode(ec.value()), nullptr, "%s", local.c_str());
  chain = probe(dir_text, resource);
  if (!chain) chain = EH_New(VQ_ERR_HISTORY_EXISTS, nullptr, "%s", resource.c_str());
  if (is_found_kind(chain)) {
    chain = AskExistingHistoryDatabase(record, resource, dir_text, 1, "", chain);
  } else if (EH_Contains(chain, DB_ERR_MISSING)) {
    EH_Delete(chain);
    chain = nullptr;
    ZQDatabasePool* pool = ZQDatabasePool::Get();
    if (!pool) return EH_New(VOLUME_ERR_NOT_CACHED, nullptr, nullptr);
    ZQDatabaseHandle handle;
    chain = pool->HistoryCache().CreateHistory(dir, &handle, resource.c_str(), kHistoryVersion);
    if (handle.GetDatabase()) pool->HistoryCache().Release(&handle);
  }
  // Unlike the move, creation does not call DBREC_Write: the location reaches only the buffer, and
  // writing the record is left to the caller.
  if (!chain) store_location(record, dir_text);
  return chain;
}

// Takes over found and frees it. Null lets the caller go on with the database in target; source is
// read only when create is zero.
ERRREC* ZQResDoc::AskExistingHistoryDatabase(DBVOLUME* record, const std::string& resource,
                                             const std::string& target, int create,
                                             const std::string& source, ERRREC* found) {
  const bool usable = EH_Contains(found, VQ_ERR_HISTORY_EXISTS);
  EH_Delete(found);
  const std::string text =
      (usable
           ? "A history database of <" + resource + "> already exists in " + target +
                 ".\nYes keeps it for this resource, No replaces it with " +
                 (create ? "a new one" : "the one being moved") + ", Cancel skips the resource."
           : "The history database in " + target +
                 " belongs to another resource or version.\nYes adopts it for this "
                 "resource, No replaces it with " +
                 (create ? "a new one" : "the one being moved") + ", Cancel skips the resource.");
  // Yes translates (adopts), No replaces, Cancel skips.
  const int answer = host_ ? host_->AskUser(text, 3 | 0x30) : 2;
  // Without a host the answer is 2, so the resource is skipped and nothing is replaced. 6 adopts
  // and 7 replaces.
  if (answer == 2) return EH_New(VQ_ERR_SKIP, nullptr, nullptr);
  if (answer == 6) return TranslateHistoryDatabase(record, resource, target);
  if (answer != 7) return nullptr;

  std::string local;
  if (ERRREC* err = local_of(target, &local)) return err;
  if (!create) {
    // The database being moved takes the place of what is there.
    std::string from;
    if (ERRREC* err = local_of(source, &from)) return err;
    // Removal comes first because the copy replaces only files of the same name: an old ".MIG"
    // database would stay if the source has none.
    if (ERRREC* err = qv::reshist::RemoveHistory(local, resource)) return err;
    return qv::reshist::CopyHistory(from, resource, local, "");
  }
  if (ERRREC* err = qv::reshist::RemoveHistory(local, resource)) return err;
  ZQDatabasePool* pool = ZQDatabasePool::Get();
  if (!pool) return EH_New(VOLUME_ERR_NOT_CACHED, nullptr, nullptr);
  ZQPath dir;
  dir.SetText(target.c_str());
  ZQDatabaseHandle handle;
  ERRREC* chain =
      pool->HistoryCache().CreateHistory(dir, &handle, resource.c_str(), kHistoryVersion);
  if (handle.GetDatabase()) pool->HistoryCache().Release(&handle);
  return chain;
}

ERRREC* ZQResDoc::TranslateHistoryDatabase(DBVOLUME* record, const std::string& resource,
                                           const std::string& target) {
  (void)record;
  std::string local;
  if (ERRREC* err = local_of(target, &local)) return err;
  if (ERRREC* err = qv::reshist::RecoverHistoryDirectory(local)) return err;
  DatabasePtr db(qv::reshist::HistoryAt(target, resource));
  if (!db) return EH_New(DB_ERR_CREATE, nullptr, "%s%s", resource.c_str(), target.c_str());
  auto* hdb = static_cast<HDB*>(db.get());
  ERRREC* chain = hdb->Verify();
  // Both texts are copied out after Verify, since db.reset() frees the object. strnlen stops at
  // the field's end when no terminator is stored.
  const std::string stored_name(hdb->storedResourceName,
                                strnlen(hdb->storedResourceName, HDB_RESOURCE_SIZE));
  const std::string stored_version(hdb->storedVersion,
                                   strnlen(hdb->storedVersion, sizeof hdb->storedVersion));
  db.reset();
  // Both versions must compare as "3.0s" or later for the name to be rewritten. An empty stored
  // version does not qualify.
  const bool current = DB_CompareVersion(nullptr, kHistoryVersion, "3.0s") >= 0 &&
                       !stored_version.empty() &&
                       DB_CompareVersion(nullptr, stored_version.c_str(), "3.0s") >= 0;
  if (!chain || EH_Contains(chain, DB_ERR_OTHER_RESOURCE)) {
    EH_Delete(chain);
    if (!current || stored_name == resource) return nullptr;
    // The database takes this resource's name in a checked copy that then
    // replaces it.
    return qv::reshist::CopyHistory(local, stored_name, local, resource);
  }
  if (EH_Contains(chain, DB_ERR_VERSION)) {
    // A database of another version is not this program's to rewrite: it
    // stays as it is, and the resource does not take it.
    EH_Delete(chain);
    return EH_New(VQ_ERR_HISTORY_VERSION, nullptr, "%s%s", kHistoryVersion, stored_version.c_str());
  }
  return chain;
}

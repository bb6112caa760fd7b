/*
 * Reads the Status Database for the message window and turns its records into tab-separated lines.
 * ZQStatusReader opens the database; ZQMessageListing walks its link key in batches through
 * ZQStepListing, which skips what the filters reject, and Store puts each line in display order.
 * An entry keeps only its key and text, so showing a message later searches the record again
 * through a second cursor. The rest converts between the filter and the dialog's controls, walks
 * an error chain and checks attachment paths.
 */
#include "console/message_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "consoledata/status_database.h"
#include "database/db_buffer.h"
#include "database/db_key.h"
#include "database/db_record.h"
#include "foundation/error_record.h"
#include "foundation/files.h"
#include "foundation/job_id.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "platform/byte_codec.h"
#include "services/date_format.h"
#include "services/error_report.h"

namespace {

std::string cut(std::string text) {
  // The size counts a terminating zero, so a line holds at most ZQ_MESSAGE_LINE_SIZE - 1 bytes.
  if (text.size() >= ZQ_MESSAGE_LINE_SIZE) text.resize(ZQ_MESSAGE_LINE_SIZE - 1);
  return text;
}

std::string code_text(const ERRREC* record) {
  char code[qv::kEhCodeTextSize + 8] = {};
  EH_FormatCode(record, code);
  return code;
}

std::string class_label(ERRREC* record) {
  qv::MemPtr<char> name{EH_GetClassName(record)};
  return name ? std::string(name.get()) + ": " : std::string("UNKNOWN: ");
}

std::uint32_t job_number(const ERRREC* record) {
  // A record without an operation id counts as job 0.
  return record->opId ? record->opId->job.number : 0;
}

// The key steps of a listing, by direction.
DBKEY_STEP first_step(bool recent_first) { return recent_first ? DBKEY_Last : DBKEY_First; }
DBKEY_STEP next_step(bool recent_first) { return recent_first ? DBKEY_Prev : DBKEY_Next; }

}  // namespace

// There are three outcomes. A returned chain means that the key could not step, and the listing
// stops. Null with *problem set means that the key stands on a record that could not be read; the
// filters cannot judge it, so it is reported whatever they say. Null without a problem means that
// the current record passes the filters.
ERRREC* ZQStepListing(DBSTATUS* record, bool first, bool recent_first, ERRREC** problem) {
  *problem = nullptr;
  DBKEY* key = record->currentKey;
  // first is cleared after one round, so a rejected first record is followed by a normal step and
  // not by another jump to the start.
  for (;; first = false) {
    if (ERRREC* step = first ? first_step(recent_first)(key) : next_step(recent_first)(key))
      return step;
    if ((*problem = DBBUF_Read(record->stored, key->position))) return nullptr;
    // The filters are tested only after the record just read has been copied to current.
    DBBUF_Copy(record->stored, record->current);
    if (DBREC_PassesFilters(record)) return nullptr;
  }
}

std::string ZQMessageTime(std::uint32_t seconds, bool with_seconds) {
  PTM time{};
  PTM_Init(&time);
  PTM_SetTime(&time, static_cast<std::time_t>(seconds));
  DATEFMT format{};
  DATEFMT_Init(&format, &time, 0, with_seconds ? 1 : 0);
  // The markers are set after the format is initialised and before it is used.
  std::snprintf(format.morning, sizeof format.morning, "am");
  std::snprintf(format.afternoon, sizeof format.afternoon, "pm");
  char buffer[DATEFMT_BUFFER_SIZE] = {};
  DATEFMT_FormatDateTime(&format, buffer, 0);
  DATEFMT_Destroy(&format);
  PTM_Destroy(&time);
  return buffer;
}

std::string ZQMessageLine(ERRREC* record, bool primary, ZQLineCache* cache) {
  // A record that is not primary is indented by three spaces, which sets it off below its primary
  // record.
  std::string line = primary ? "" : "   ";
  if (cache) {
    // The class name depends on family and code together, so both form the cache key: family 2
    // with code 5 gives 0x200000005.
    const std::uint64_t code = std::uint64_t{record->family} << 32 | record->code;
    auto it = cache->classes.find(code);
    if (it == cache->classes.end()) it = cache->classes.emplace(code, class_label(record)).first;
    line += it->second;
  } else {
    line += class_label(record);
  }
  line += '\t';
  line += record->appName && *record->appName ? record->appName : "<Unknown>";
  line += '\t';
  line += code_text(record);
  line += '\t';
  if (cache) {
    // Only the last time is cached, which is enough for neighbouring records of the same second.
    // The test for an empty text covers the first call, when cache->time may happen to equal the
    // record's time.
    if (cache->timeText.empty() || cache->time != record->time) {
      cache->time = record->time;
      cache->timeText = ZQMessageTime(record->time);
    }
    line += cache->timeText;
  } else {
    line += ZQMessageTime(record->time);
  }
  line += '\t';
  line += std::to_string(job_number(record));
  return cut(line);
}

std::string ZQDamagedMessageLine(const std::uint8_t key[7], const ERRREC* problem) {
  std::string line = "DAMAGED: \tRecord cannot be read\t";
  line += problem ? code_text(problem) : std::string();
  line += '\t';
  // The key begins with the time as four big-endian bytes, so a time can be shown even though the
  // record is unreadable: 00 00 0E 10 is 3600 seconds. The job is not known, and its column stays
  // empty.
  line += ZQMessageTime(qv::get_be32(key));
  line += '\t';
  return cut(line);
}

// --- ZQMessageListing ---------------------------------------------------------

ZQMessageListing::ZQMessageListing(STATUSDB* db) : db_(db) {
  // list_ holds the place of the running listing and detail_ serves single lookups. With one
  // record for both, opening a message would move the point where the next batch goes on.
  list_ = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  detail_ = DBSTATUS_New(db, STATUSDB_KEY_LINK);
}

ZQMessageListing::~ZQMessageListing() {
  DBREC_Free(list_);
  DBREC_Free(detail_);
}

void ZQMessageListing::SetJobFilter(std::uint32_t job) {
  // Every condition returns to its default, but jobFixed is carried over.
  const bool fixed = filter_.jobFixed;
  filter_ = ZQMessageFilter{};
  filter_.jobFixed = fixed;
  if (job != 0) {
    filter_.jobOn = true;
    filter_.jobFixed = true;
    filter_.job = static_cast<std::uint16_t>(job);
  }
  ApplyFilter();
}

void ZQMessageListing::ApplyFilter() {
  // Both cursors get the same conditions. The old ones are cleared first, as they would otherwise
  // add up. The entries already read stay until ResetRead is called.
  for (DBSTATUS* r : {list_, detail_}) {
    DBREC_ClearFilters(r);
    if (filter_.primaryOnly) DBSTATUS_AddPrimaryFilter(r);
    if (filter_.severityOn) DBSTATUS_AddSeverityFilter(r, filter_.severity);
    if (filter_.applicationOn) DBSTATUS_AddApplicationFilter(r, filter_.application.c_str());
    if (filter_.moduleOn) DBSTATUS_AddModuleFilter(r, filter_.module);
    if (filter_.jobOn) DBSTATUS_AddJobFilter(r, filter_.job);
  }
}

void ZQMessageListing::ClearFilter() {
  for (DBSTATUS* r : {list_, detail_}) {
    DBREC_ClearFilters(r);
    // Only the cursors lose their conditions: filter_ itself is unchanged, so a later ApplyFilter
    // brings them back. The opener's fixed job stays in force here too.
    if (filter_.jobOn && filter_.jobFixed) DBSTATUS_AddJobFilter(r, filter_.job);
  }
}

void ZQMessageListing::ResetRead() {
  entries_.clear();
  // With firstRead_ set, the next batch starts from the end of the key that suits the direction.
  // Call this after a change of filter or order, or the old and new listings would mix.
  firstRead_ = true;
  more_ = true;
  insertAt_ = 0;
  waiting_ = 0;
}

void ZQMessageListing::Store(ZQMessageEntry entry, bool primary) {
  if (recentFirst_) {
    entries_.push_back(std::move(entry));
    return;
  }
  // Oldest first: a chain's records arrive from its highest link down to
  // its primary record, which goes in front of them.
  if (!primary) {
    // Example with one entry P in the list: link c arrives and is appended at insertAt_ 1, giving
    // P c. Link b goes to 2 - 1 = 1, giving P b c. The primary A then goes to insertAt_ 1, giving
    // P A b c. Both counters are members, so a chain may be split between two batches; an index
    // kept from before the second batch can then name a different entry.
    if (waiting_ > 0) {
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - waiting_),
                      std::move(entry));
    } else {
      insertAt_ = entries_.size();
      entries_.push_back(std::move(entry));
    }
    ++waiting_;
    return;
  }
  if (waiting_ > 0)
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(insertAt_), std::move(entry));
  else
    entries_.push_back(std::move(entry));
  waiting_ = 0;
}

ERRREC* ZQMessageListing::ReadBatch(int* more) {
  if (!more_) {
    *more = 0;
    return nullptr;
  }
  ERRREC* chain = nullptr;
  // The batch counts the lines stored, damaged ones included. Records rejected by the filters are
  // skipped inside ZQStepListing and do not count, so a strict filter can make one batch read far
  // more records.
  for (int read = 0; read < ZQ_MESSAGE_BATCH; ++read) {
    // A record that cannot be read is passed over as one line and the
    // listing goes on.
    ERRREC* problem = nullptr;
    chain = ZQStepListing(list_, firstRead_, recentFirst_, &problem);
    firstRead_ = false;
    if (chain) break;
    ZQMessageEntry entry;
    std::memcpy(entry.key, list_->currentKey->data, sizeof entry.key);
    // The last key byte is 0xFF for a primary record. It is taken from the key, so a damaged
    // record is placed in its chain like the others.
    const bool primary = entry.key[6] == 0xFF;
    if (!problem) {
      ERRREC* record = nullptr;
      problem = STATUSDB_ReadRecord(db_, list_, &record);
      if (problem && !EH_Contains(problem, STATUSDB_ERR_DAMAGED)) {
        // Only an attachment failed: the message itself is whole.
        EH_Delete(problem);
        problem = nullptr;
      }
      if (!problem && record) entry.line = ZQMessageLine(record, primary, &lineCache_);
      // The entry has taken over the text by now, so the record can be freed.
      EH_Delete(record);
    }
    if (problem) {
      entry.damaged = true;
      entry.line = ZQDamagedMessageLine(entry.key, problem);
      EH_Delete(problem);
    }
    Store(std::move(entry), primary);
  }
  // A chain from the step ends the listing until ResetRead, and later calls return at once. The
  // entries stored before it remain, and the caller owns the chain.
  if (chain) more_ = false;
  *more = more_ ? 1 : 0;
  return chain;
}

ERRREC* ZQMessageListing::Position(std::size_t index) {
  // An index past the end gives the same kind of error as a record that is not found.
  if (index >= entries_.size())
    return EH_New(DB_ERR_NOT_FOUND, nullptr, "%hu%s%s", std::uint16_t{STATUSDB_KEY_LINK}, "", "");
  DBSTATUS_SetKey(detail_, entries_[index].key);
  // The search is for the exact key, so it fails if the record has been removed since it was
  // listed.
  return DBREC_Search(detail_, DBKEY_Find, nullptr);
}

ERRREC* ZQMessageListing::ReadEntry(std::size_t index, ERRREC** record) {
  *record = nullptr;
  if (ERRREC* err = Position(index)) return err;
  ERRREC* err = STATUSDB_ReadRecord(db_, detail_, record);
  // An error without STATUSDB_ERR_DAMAGED is dropped here as in ReadBatch, so a message whose
  // attachment failed can still be opened. The caller owns the record.
  if (err && !EH_Contains(err, STATUSDB_ERR_DAMAGED)) {
    EH_Delete(err);
    err = nullptr;
  }
  return err;
}

ERRREC* ZQMessageListing::ReadEntryChain(std::size_t index, ERRREC** chain) {
  *chain = nullptr;
  if (ERRREC* err = Position(index)) return err;
  return STATUSDB_ReadChain(db_, detail_, chain);
}

// --- ZQStatusReader -----------------------------------------------------------

ZQStatusReader::~ZQStatusReader() { Close(); }

ERRREC* ZQStatusReader::Open(const char* location) {
  // An object that is already open is closed first, so Open can be used to change the location.
  Close();
  PATH* path = PATH_New(1024);
  PATH_SetText(path, location);
  db_ = STATUSDB_New(path, "4.0a", -1, ".KVB");
  if (!db_) return EH_New(DB_ERR_OPEN, nullptr, "%s%s", "Status Database", location);
  ERRREC* chain = db_->Verify();
  // A missing database is created and then unlocked, and an error from either step ends the call
  // below. Errors other than missing or locked are kept as they are.
  if (chain && EH_Contains(chain, DB_ERR_MISSING)) {
    EH_Delete(chain);
    chain = STATUSDB_Create(db_);
    if (!chain) chain = DB_Unlock(db_);
  } else if (chain && EH_Contains(chain, DB_ERR_LOCKED)) {
    // A writer holds it for one chain: its tables are read all the same.
    EH_Delete(chain);
    chain = nullptr;
  }
  if (!chain) chain = db_->OpenTables();
  if (chain) {
    DB_Free(db_);
    // After a failure db_ is null again, so Close has nothing to do and Reopen reports an error.
    db_ = nullptr;
    return chain;
  }
  tablesOpen_ = true;
  return nullptr;
}

ERRREC* ZQStatusReader::Reopen() {
  if (!db_) return EH_New(DB_ERR_OPEN, nullptr, "%s%s", "Status Database", "");
  if (tablesOpen_) EH_Delete(db_->Close());
  // The flag is cleared before the new attempt. If OpenTables fails, db_ stays, Close does not
  // close the tables a second time, and Reopen may be tried again.
  tablesOpen_ = false;
  ERRREC* chain = db_->OpenTables();
  tablesOpen_ = chain == nullptr;
  return chain;
}

void ZQStatusReader::Close() {
  if (!db_) return;
  // Open tables are closed before the database is freed. A second call returns at the top.
  if (tablesOpen_) EH_Delete(db_->Close());
  tablesOpen_ = false;
  DB_Free(db_);
  db_ = nullptr;
}

// --- The filter dialog's choices ---------------------------------------------

namespace qv::console {

namespace {
// The position in this table is the index in the dialog's severity box, so the two must keep the
// same order.
constexpr std::uint16_t kSeverities[] = {0, ZQ_SEVERITY_NOTE, ZQ_SEVERITY_WARNING,
                                         ZQ_SEVERITY_ERROR, ZQ_SEVERITY_INTERNAL};
}

int SeverityIndex(const ZQMessageFilter& filter) {
  if (!filter.severityOn) return 0;
  for (int i = 1; i < 5; ++i)
    if (kSeverities[i] == filter.severity) return i;
  // A severity that is not in the table is shown as no condition.
  return 0;
}

std::uint16_t SeverityValue(int index) { return index > 0 && index < 5 ? kSeverities[index] : 0; }

int ApplicationIndex(const ZQMessageFilter& filter, const std::vector<std::string>& entries) {
  if (!filter.applicationOn || filter.application.empty()) return 0;
  auto lower = [](std::string s) {
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string wanted = lower(filter.application);
  // The match is by prefix and ignores case, so "Con" finds an entry "CONSOLE"; the first match
  // wins. Entry 0 means no condition and is not compared.
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (lower(entries[i]).rfind(wanted, 0) == 0) return static_cast<int>(i);
  return 0;
}

std::vector<std::pair<std::string, std::uint16_t>> ErrorModuleEntries() {
  std::vector<std::pair<std::string, std::uint16_t>> out{{"ALL", 0}};
  for (std::uint16_t m = 1; m <= 136; ++m) {
    char tag[qv::kEhModuleTagSize + 2] = {};
    // Numbers without a tag are left out, so an entry's position is not its module number, and
    // each tag has to carry its number with it.
    if (EH_ModuleTag(m, tag)) out.emplace_back(tag, m);
  }
  return out;
}

std::string JobText(const ZQMessageFilter& filter) {
  return filter.jobOn ? std::to_string(filter.job) : std::string();
}

bool SetJobText(ZQMessageFilter* filter, const std::string& text) {
  if (text.empty()) {
    filter->jobOn = false;
    return true;
  }
  // At most five digits are accepted, so stoul can neither throw nor overflow. "00012" gives 12
  // and 65535 is the highest value; "65536", "-1" and " 7" are refused and leave the filter
  // unchanged.
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      }))
    return false;
  const unsigned long value = std::stoul(text);
  if (value > 0xFFFF) return false;
  filter->jobOn = true;
  filter->job = static_cast<std::uint16_t>(value);
  return true;
}

ChainWalk::ChainWalk(ERRREC* chain) {
  // The chain runs from the first cause to the primary record: position 1
  // is its last record.
  for (ERRREC* e = chain; e; e = e->next) records_.push_back(e);
  // A chain of cause, middle, primary becomes primary, middle, cause, so Next moves towards the
  // cause. The pointers are borrowed from the chain.
  std::reverse(records_.begin(), records_.end());
}

std::string ChainWalk::Heading() const {
  ERRREC* r = Current();
  if (!r) return "";
  EH_LoadCatalogInfo(r);
  return class_label(r) + code_text(r);
}

std::string ChainWalk::PositionText() const {
  // The primary record of a chain of three shows "1 of 3".
  return std::to_string(position_) + " of " + std::to_string(Count());
}

std::string AttachmentPath(const STATUSDB* db, const ERRREC* record) {
  if (!db || !record || !record->attachment || !db->attachDir) return "";
  std::string file, dir;
  if (qv::path_to_linux(record->attachment, &file) != 0) return "";
  if (qv::path_to_linux(db->attachDir, &dir) != 0) return "";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const auto slash = file.rfind('/');
  // The directory must match exactly: with /a/b as the attachment directory, /a/b/x passes, while
  // /a/b/c/x and /a/b/../x do not. Trailing slashes were removed above so that they do not spoil
  // the comparison.
  if (slash == std::string::npos || file.substr(0, slash) != dir) return "";
  const std::string name = file.substr(slash + 1);
  // "ABCDEFGH.TXT" has 12 characters and just passes.
  if (name.empty() || name == "." || name == ".." || name.size() > 12) return "";
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is refused here even when it points to a
  // regular file.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return file;
}

std::string AttachmentTitle(const ERRREC* record) {
  char title[160];
  // A longer title is cut to fit the buffer. Without a record the name and code are empty and the
  // job is 0.
  std::snprintf(title, sizeof title, "   %s  Code:%s  Job ID:%lu",
                record && record->appName ? record->appName : "",
                record ? code_text(record).c_str() : "",
                static_cast<unsigned long>(record ? job_number(record) : 0));
  return title;
}

}  // namespace qv::console

// The System Messages window's data: the message filter, the listing read
// from an installation's Status Database in batches (newest chains first
// unless asked otherwise) and the texts of its lines, the filter dialog's
// choices, and the walk along one chain that the System Message dialog
// shows. Nothing here needs a window system.
//
// A listing holds for each line only the record's 7-byte key image and its
// text; the records are read as the lines are wanted (ReadBatch reads at most
// 50 a call), so a database of any size opens as fast as a small one.
//
// A record that cannot be read (its data damaged, its index entry leading
// nowhere, its lengths not fitting its bytes) becomes one line that says so,
// and the listing goes on past it.
//
// Threads: the user-interface thread only, as the database layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct DBSTATUS;
struct ERRREC;
struct STATUSDB;
struct PATH;

// Severities of the filter.
constexpr std::uint16_t ZQ_SEVERITY_NOTE = 1, ZQ_SEVERITY_WARNING = 2, ZQ_SEVERITY_ERROR = 4,
                        ZQ_SEVERITY_INTERNAL = 8;
constexpr int ZQ_MESSAGE_BATCH = 50;
constexpr std::size_t ZQ_MESSAGE_LINE_SIZE = 100;
constexpr std::size_t ZQ_FILTER_APPLICATION_SIZE = 19;

struct ZQMessageFilter {
  bool primaryOnly = false;
  bool severityOn = false;
  std::uint16_t severity = 0;
  bool moduleOn = false;  // the error module of the status code (1..136)
  std::uint16_t module = 0;
  bool applicationOn = false;
  std::string application;  // at most 19 characters
  bool jobOn = false;
  bool jobFixed = false;  // set by the window's opener; the dialog keeps it
  std::uint16_t job = 0;
};

struct ZQMessageEntry {
  std::uint8_t key[7] = {};
  std::string line;  // at most 99 characters
  bool damaged = false;
};

// What the lines of a listing look up again and again: the class label of
// each code (the catalog does not change while the program runs) and the
// text of the last time formatted (the records of a chain share theirs).
struct ZQLineCache {
  std::unordered_map<std::uint64_t, std::string> classes;  // family << 32 | code
  std::uint32_t time = 0;
  std::string timeText;
};

// The line of one record: "%s\t%s\t%s\t%s\t%lu" (class name and ": ",
// application, code, date and time, job number), three blanks before a
// follow-up record's. Without a cache (or on its first sight of the code)
// the record's catalog entries are attached.
std::string ZQMessageLine(ERRREC* record, bool primary, ZQLineCache* cache = nullptr);
// The line of a record that cannot be read: its chain's time from the key,
// the code of what went wrong.
std::string ZQDamagedMessageLine(const std::uint8_t key[7], const ERRREC* problem);
// Short date and time with seconds, two-digit year, "am" and "pm".
std::string ZQMessageTime(std::uint32_t seconds, bool with_seconds = true);
// One step of a listing along a record object's key, the key stepped on its
// own so that a record that cannot be read stops nothing: from the last key
// (newest first) or the first (oldest first) when `first`, else on in that
// direction, past the records the object's filters keep out. Returns the
// step's error chain (DB-1 at the end of the records); otherwise the key
// stands on the next record, which the object holds, or *problem says why
// that record cannot be read.
[[nodiscard]] ERRREC* ZQStepListing(DBSTATUS* record, bool first, bool recent_first,
                                    ERRREC** problem);

// The listing of one window over a Status Database (not owned).
class ZQMessageListing {
 public:
  explicit ZQMessageListing(STATUSDB* db);
  ~ZQMessageListing();
  ZQMessageListing(const ZQMessageListing&) = delete;
  ZQMessageListing& operator=(const ZQMessageListing&) = delete;

  // Clears every condition but the opener's job (which a job number other
  // than 0 sets and fixes), then applies the filter.
  void SetJobFilter(std::uint32_t job);
  // The filter's conditions whose flags are on, on both record objects.
  void ApplyFilter();
  // No condition but the opener's job; the filter keeps its settings.
  void ClearFilter();
  void ResetRead();
  // Up to 50 more records into the entries; *more 0 once the end (or a
  // step that fails) is reached. The error chain is the step's.
  [[nodiscard]] ERRREC* ReadBatch(int* more);
  void ToggleOrder() { recentFirst_ = !recentFirst_; }
  bool MostRecentFirst() const { return recentFirst_; }
  bool More() const { return more_; }

  const std::vector<ZQMessageEntry>& Entries() const { return entries_; }
  ZQMessageFilter& Filter() { return filter_; }
  DBSTATUS* DetailRecord() const { return detail_; }

  // The entry's record (the detail record object positioned on it).
  [[nodiscard]] ERRREC* ReadEntry(std::size_t index, ERRREC** record);
  // The whole chain of the entry's record, first cause first.
  [[nodiscard]] ERRREC* ReadEntryChain(std::size_t index, ERRREC** chain);

 private:
  [[nodiscard]] ERRREC* Position(std::size_t index);
  void Store(ZQMessageEntry entry, bool primary);
  STATUSDB* db_;
  DBSTATUS* list_ = nullptr;
  DBSTATUS* detail_ = nullptr;
  ZQMessageFilter filter_;
  std::vector<ZQMessageEntry> entries_;
  bool recentFirst_ = true;
  bool firstRead_ = true;
  bool more_ = true;
  std::size_t insertAt_ = 0;
  std::size_t waiting_ = 0;
  ZQLineCache lineCache_;
};

// The window's own reader of an installation's Status Database: opened
// for reading beside whatever the error manager holds (created when its
// files are missing; a damaged one is left to the writers' recovery and
// its error returned).
class ZQStatusReader {
 public:
  ~ZQStatusReader();
  [[nodiscard]] ERRREC* Open(const char* location);
  // Closes and opens the tables again, so that what others wrote since shows.
  [[nodiscard]] ERRREC* Reopen();
  void Close();
  STATUSDB* Database() const { return db_; }

 private:
  STATUSDB* db_ = nullptr;
  bool tablesOpen_ = false;
};

// The System Message Filters dialog's choices.
namespace qv::console {
// The severity list's entries "ALL", "NOTE", "WARNING", "ERROR", "INTERNAL".
int SeverityIndex(const ZQMessageFilter& filter);
std::uint16_t SeverityValue(int index);  // 0 for "ALL"
// The entry to select in the module list (texts in list order, "ALL"
// first): the first after "ALL" that begins with the filter's application
// text, compared without case, else "ALL" (0).
int ApplicationIndex(const ZQMessageFilter& filter, const std::vector<std::string>& entries);
// "ALL" and the tags of error modules 1 to 136, each with its number.
std::vector<std::pair<std::string, std::uint16_t>> ErrorModuleEntries();
// The job field as the dialog shows it: "%d" of the 16-bit number, or empty.
std::string JobText(const ZQMessageFilter& filter);
// OK: the job field read back. Empty turns the condition off; otherwise the
// decimal value of the whole field (false when it is not a number from 0
// to 65535, and the filter is left alone).
bool SetJobText(ZQMessageFilter* filter, const std::string& text);

// One chain as the System Message dialog walks it: position 1 the primary
// record (the chain's last), n the first cause.
class ChainWalk {
 public:
  explicit ChainWalk(ERRREC* chain);  // not owned
  int Count() const { return static_cast<int>(records_.size()); }
  int Position() const { return position_; }
  ERRREC* Current() const { return records_.empty() ? nullptr : records_[position_ - 1]; }
  bool HasNext() const { return position_ < Count(); }
  bool HasPrevious() const { return position_ > 1; }
  void Next() {
    if (HasNext()) ++position_;
  }
  void Previous() {
    if (HasPrevious()) --position_;
  }
  // "ERROR: DB-35" (or "UNKNOWN: ...") and "2 of 3".
  std::string Heading() const;
  std::string PositionText() const;

 private:
  std::vector<ERRREC*> records_;
  int position_ = 1;
};

// The attached file of a record, by its plain name inside the Status
// Database's attachment directory only: empty when the record has none,
// when its name is not one plain name, or when it is not a regular file
// there.
std::string AttachmentPath(const STATUSDB* db, const ERRREC* record);
// The viewer's title for an attached file: "   %s  Code:%s  Job ID:%lu".
std::string AttachmentTitle(const ERRREC* record);
}  // namespace qv::console

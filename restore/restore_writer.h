// The restore writer: restores one data set (backup session) of a mounted
// medium into the target service. It reads the data set's items through
// the media data stream, asks the restore operation which to restore and
// how to show them, writes each into the target (open for restore, the
// item's bytes, close), keeps directories open while their contents are
// written so that their times are set last, applies the overwrite rules,
// translates target failures into restore messages, keeps the counts the
// progress records show and writes the report lines.
//
// Open modes of the target (its table: 1 replace, 2 create only, 3 open or
// create, 4 replace when older), from the operation's overwrite mode:
// | overwrite | open mode |
// |---|---|
// | 1 always (/PA) | 1 |
// | 2 prompt (/PP) | 1 when nothing exists, else the operator decides (RW_AskOverwrite) |
// | 3 older (/PO) | 4: an existing item that is not older is kept and reported skipped |
// | 4 never (/PN) | 2 |
// | 0 none (also the "rename" setting) | 2: an existing item is kept, the restored one is
//   not written and the item is reported skipped; nothing is ever overwritten without a mode |
// A directory opens with 3; a placeholder left by an earlier restore (only
// with the operation's placeholder check) opens with 1.
//
// Names from the medium are checked before anything is opened: ".", ".."
// and empty components, absolute or rooted names and separators inside a
// component are refused, reported (RW_ERR_UNSAFE_NAME) and counted as
// skipped; the target service confines what it writes as well.
//
// An item that the end of the medium cuts off (RW_END_OF_MEDIUM) is not
// restored: the target keeps what it had, the item is reported in the
// report's medium-end group and counted as pending, the data set is not
// marked restored, so it is asked for again or listed as skipped.
//
// Two kinds. The streaming writer reads the items one after the other and
// decides each as it comes. The indexed writer (a data set that carries a
// session index) first reads the index and selects the wanted entries (a
// wanted entry's directories are selected with it, so that they are
// restored with their own times, unless the restore is flat), then seeks
// to each selected entry in medium order; a directory that fails takes its
// contents with it. Nothing selected: VQRS-0x2E; fewer selected than the
// operation's minimum item count (its class value): VQRS-0x2F, nothing
// written. Before the selection the name spaces of the session's names
// are checked against the target's: names the target cannot take are put
// to the operator (RW_ASK_NAME_SPACES, also reported in a quiet job). With
// no name space chosen for the restore, the selection runs once in each
// name space of the session's names. An index that refuses a name (SI-3) is reported and the data
// set is read item by item instead, so that only the refused item is skipped.
//
// Report file (may be null): per directory "\n\n%s", per group
// "\n%s-> %s" (group text, name) and further names ", %s", wrapped before
// column 80 with "\n          %s".
//
// Threads: the job's main thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "jobproc/session_index.h"
#include "restore/restore_media.h"
#include "restore/restore_operation.h"

struct RESTORE_WRITER_COUNTS {
  double scheduledCount = 0, scheduledBytes = 0;
  double remainingCount = 0, remainingBytes = 0;
  double restoredCount = 0, restoredBytes = 0;
  std::uint32_t skipped = 0;   // kept by the overwrite rules
  std::uint32_t refused = 0;   // unsafe names
  std::uint32_t excluded = 0;  // the installation's own databases
  std::uint32_t failed = 0;
  std::uint32_t pending = 0;  // cut off by the end of the medium
};

class RestoreWriter {
 public:
  enum class Kind { kStreaming, kIndexed };
  RestoreWriter(RestoreDataSet* data_set, RestoreOperation* operation, RestoreProgress* progress,
                Kind kind = Kind::kStreaming);
  ~RestoreWriter();
  RestoreWriter(const RestoreWriter&) = delete;
  RestoreWriter& operator=(const RestoreWriter&) = delete;

  // Slot 1: the run of the writer's kind.
  [[nodiscard]] ERRREC* Run();
  Kind kind() const { return kind_; }

  RESTORE_WRITER_COUNTS counts;
  // The items that failed or were cut off, by their target path.
  std::vector<std::string> missing;
  int notes = 0;
  std::uint8_t reportByte = 0;
  std::FILE* report = nullptr;  // not owned

  // The text of the report group (1 done, 2 medium end, 3 skipped,
  // 4 failed); tests may replace it.
  static const char* GroupText(int group);

  struct OpenDirectory {
    std::size_t depth = 0;
    std::uint32_t handle = 0;
    // The directory as "/" and its components below the resource (empty
    // for a level of the restore-to path).
    std::string relative;
    // As the item shows and reports it, its size and its ticket.
    std::string shown, reportDirectory, name;
    std::uint64_t size = 0;
    std::uint64_t ticket = 0;
  };

 private:
  // An item's checked name: its components below the resource.
  struct Chosen {
    std::vector<std::string> comps;
    bool directory = false;
    int isFile = 1;
    std::string relative;  // "/" and the components
    PTM time{};
  };
  [[nodiscard]] ERRREC* CommonStart();
  [[nodiscard]] ERRREC* RunStreaming();
  [[nodiscard]] ERRREC* RunIndexed();
  // The name spaces of the session's names (those of its first entry).
  [[nodiscard]] ERRREC* RootNameSpaces(std::vector<std::uint32_t>* spaces);
  [[nodiscard]] ERRREC* CheckNameSpaces();
  [[nodiscard]] ERRREC* SelectIndexed();
  // A flat restore into a connection with the registry flag: it selects and
  // restores the root entry too (onto the restore-to path).
  bool RegistryFlat() const;
  [[nodiscard]] ERRREC* SelectRegistryRoot();
  [[nodiscard]] ERRREC* RestoreRegistryRoot(const RESTORE_ITEM_HEADER& header,
                                            const SI_ENTRY* entry);
  [[nodiscard]] ERRREC* RestoreSelected();
  [[nodiscard]] ERRREC* RestoreStream();
  // The checked name of an item; false (reported and counted) for a name
  // that would leave the restore-to path, and for the resource root.
  bool Check(const RESTORE_ITEM_HEADER& header, Chosen* chosen, bool count);
  [[nodiscard]] ERRREC* ItemStep(const RESTORE_ITEM_HEADER& header);
  // The operation's WantsItem failed for the item: reported, counted and
  // named as failed.
  void Undecided(const Chosen& chosen, ERRREC* why);
  // Writes a wanted item (seeking to the entry first when one is given);
  // *failed_directory when a directory could not be restored.
  [[nodiscard]] ERRREC* WriteChosen(const RESTORE_ITEM_HEADER& header, const Chosen& chosen,
                                    const SI_ENTRY* entry, bool* failed_directory);
  // What is done with an item once its result is known.
  struct Done {
    // An item that is not written (refused, or beneath a directory that
    // could not be made): what is done with it, in its turn.
    std::function<void()> action;
    bool entry = false;  // an entry of the index
    // The selection wanted it (else it came as the directory of one).
    bool wanted = true;
    int isFile = 1;
    bool directory = false;
    std::string relative;  // "/" and the components
    PTM time{};
    int shows = 0;
    std::uint64_t size = 0;
    std::string reportDirectory, name, shown;
    std::uint64_t ticket = 0;  // of its close answered later
    // Answered when written: its result (owned).
    bool answered = false;
    ERRREC* result = nullptr;
    // A directory the writer holds open for its contents.
    bool opened = false;
    // The close of a directory whose contents are written: a refusal fails
    // the directory (itemTicket: the directory's item; restored: it was
    // counted as restored when made).
    bool directoryClose = false;
    std::uint64_t itemTicket = 0;
    bool restored = false;
  };
  // A directory that could not be made, whose contents go with it: failed
  // with it, else kept out with it (something else is in its place).
  struct Without {
    bool active = false;
    bool failed = false;
    std::string relative;  // "/" and the components
    // Whether the item given as "/" and its components lies beneath.
    bool Holds(const std::string& item) const;
  };
  // f now when nothing written before waits to be finished, else in its
  // turn after those items.
  void InTurn(std::function<void()> f);
  // The item beneath the directory that could not be made: counted and
  // reported with it.
  void WithDirectory(const Without& without, const std::string& relative, bool directory);
  // parent: the open directory that holds the item, or 0 (the target path
  // names it from the resource). later: a file whose bytes are all written
  // is closed with its answer to come later under this ticket (0: now);
  // *deferred then tells that it was.
  [[nodiscard]] ERRREC* RestoreItem(const RESTORE_ITEM_HEADER& header, PATH* target_path,
                                    const std::string& shown, const SI_ENTRY* entry,
                                    std::uint32_t parent, const std::string& relative,
                                    std::uint64_t later, bool* deferred);
  // Counts, shows, reports and records the item by its result e (taken);
  // an error that ends the walk is returned.
  [[nodiscard]] ERRREC* AfterItem(const Done& done, ERRREC* e, bool* failed_directory);
  // AfterItem, noting for a directory held open whether it was counted as
  // restored.
  [[nodiscard]] ERRREC* FinishItem(const Done& done, ERRREC* e, bool* failed_directory);
  // Finishes the items whose closes have been answered (wait: every item
  // still waiting, after the answers have come), in the order they were
  // written; the first error that ends the walk is returned.
  [[nodiscard]] ERRREC* Collect(bool wait);
  // e, once every item still waiting for its close's answer is finished.
  [[nodiscard]] ERRREC* Settle(ERRREC* e);
  [[nodiscard]] ERRREC* SelectedItems();
  [[nodiscard]] ERRREC* StreamItems();
  // The open directory whose item the relative name ("/" and components)
  // is directly in, or 0.
  std::uint32_t OpenParent(const std::string& relative) const;
  [[nodiscard]] ERRREC* OpenMode(bool directory, PATH* target_path,
                                 const RESTORE_ITEM_HEADER& header, std::uint32_t* mode,
                                 const std::string& shown);
  [[nodiscard]] ERRREC* AskOverwrite(RTSA_SCANNED* existing, const RESTORE_ITEM_HEADER& header,
                                     const std::string& shown, bool* overwrite);
  // Closes the open directories at depth and below with their answers to
  // come later: Collect counts a refused close as a failed item.
  void CloseDirectoriesLater(std::size_t depth);
  // Closes every open directory and finishes every item still waiting.
  [[nodiscard]] ERRREC* CloseAll();
  // The directory whose close was refused (code): reported, failed.
  void DirectoryNotClosed(const Done& done, std::int32_t code);
  ERRREC* Translate(std::int32_t code, ERRREC* chain, const std::string& shown);
  void ReportLine(int group, const std::string& directory, const std::string& name);
  // A report line for an item given as "/" and its components.
  void ReportItem(int group, const std::string& relative);
  std::string ResourceText() const;

  RestoreDataSet* dataSet_;
  RestoreOperation* op_;
  RestoreProgress* progress_;
  Kind kind_;
  std::unique_ptr<SI, void (*)(SI*)> index_{nullptr, SI_Delete};
  int selectRuns_ = 0;
  // By entry number: the operation wanted the entry when the index was
  // selected (asked once: what it answers later may differ, the item being
  // written by then).
  std::vector<bool> wantedEntries_;
  // The restore-to path's text and its components joined with "/", as the
  // items' target names begin.
  bool baseKnown_ = false;
  char baseSeparator_ = 0;
  std::string baseText_, baseRelative_;
  // The last DOS date-times converted.
  struct KnownTime {
    std::uint32_t dos = 0;
    PTM time{};
  };
  std::array<KnownTime, 8> times_{};
  std::size_t timesKnown_ = 0, timeNext_ = 0;
  std::unique_ptr<::RestoreStream> stream_;
  std::vector<OpenDirectory> open_;
  // Items written that are still to be finished, oldest first: those whose
  // closes are still to be answered, and those answered when written that
  // wait behind them; and the closes of directories.
  std::deque<Done> pending_;
  std::size_t pendingItems_ = 0;  // of pending_, the items
  // Directories held open, by their items' tickets: counted as restored.
  std::map<std::uint64_t, bool> madeDirectories_;
  // The last directory that could not be made: what the walk does not write
  // beneath it (the indexed kind), and what is finished with it.
  Without skip_, failedDir_;
  std::uint64_t nextTicket_ = 1;
  int reportColumn_ = 0;
  int reportGroup_ = 0;
  std::string reportDirectory_;
  std::size_t currentDepth_ = 0;
};

// An item's name as messages and the report show it: the name, or a text
// saying that the data set gives none.
std::string RW_ShownName(const std::string& name);

// The times of a DOS date-time word (local time) as a time record.
void RW_TimeOfDos(std::uint32_t dos, PTM* time);

// The header of an index entry: its name in the name space (the first name
// when the list has none in it), directory flag, time, size and flag.
RESTORE_ITEM_HEADER RW_HeaderOfEntry(const SI_ENTRY& entry, std::int32_t name_space);

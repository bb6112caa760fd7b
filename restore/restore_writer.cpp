/*
 * Restores the items of one backup data set onto a target, either choosing them from an index
 * first or deciding one by one as the stream delivers them. Both ways lead to WriteChosen, which
 * opens the item on the target, copies its data and queues a Done record. Collect later matches
 * the target's close answers to those records by ticket, and FinishItem and AfterItem do the
 * counting and reporting. The pending_ queue keeps everything in the order of the walk, although
 * answers arrive late. Directories stay on the open_ stack until the walk leaves them, so their
 * contents are written before they are closed. A returned error chain ends the walk; one handed to
 * progress_ concerns a single item or is only a note.
 */
#include "restore/restore_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/collection.h"
#include "foundation/memory.h"
#include "jobnet/sms_interface.h"
#include "jobnet/sms_name_list.h"
#include "jobproc/job_app.h"
#include "jobproc/operator_prompt.h"
#include "platform/sms/tsa_errors.h"
#include "restore/restore_codes.h"
#include "services/message_catalog.h"
#include "services/name_space_catalog.h"

namespace {

// Answer codes of the target that Translate turns into the writer's own errors. kDirectoryPresent
// has a second use: TargetSink takes it as success when a write returns it.
constexpr std::int32_t kExists = -0x2000C;
constexpr std::int32_t kDirectoryPresent = -0x20008;
constexpr std::int32_t kBadName = -0x20033;
constexpr std::int32_t kNameTooLong = -0x20034;
constexpr std::int32_t kAccess = -0x20006;
constexpr std::int32_t kWriteFailed = -0x20036;
// Combined with the value OpenMode picks, so a mode of 1 goes to the target as 0x81 and 4 as 0x84.
// OpenMode's values must therefore stay clear of this bit.
constexpr std::uint32_t kModeOpenForRestore = 0x80;

// Replies of the overwrite question and of the new-mode question.
constexpr int kReplyCancel = 1;
constexpr int kReplyOverwrite = 3;
constexpr int kReplyNewMode = 4;
constexpr int kReplyKeep = 5;
// Replies of the name-space question.
constexpr int kReplyGoOn = 2;
constexpr int kReplyNoMoreWarnings = 3;
// The catalog's text for a name space it has no name of.
constexpr std::uint32_t kUnknownNameSpace = 0x520080;

// The release call takes a void**, so the pointer goes through a local copy. The caller's pointer
// is cleared here, which keeps it from being used or freed a second time.
void free_list(SMNAMELIST** list) {
  void* p = *list;
  NWSM_FreePointer(&p);
  *list = nullptr;
}

std::string format_time(const PTM* t) {
  char buffer[32] = {};
  std::tm tm = PTM_ToTm(t);
  std::strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &tm);
  return buffer;
}

// Hands an item's data to an open data set of the target in pieces of at most 0x100000 bytes:
// 0x280000 bytes go out as two full pieces and one of 0x80000. The answer that the directory is
// already there does not stop the copy; it is only remembered in present, so that RestoreItem can
// tell a directory it made from one it found.
class TargetSink : public RestoreItemSink {
 public:
  TargetSink(SMTSA* tsa, std::uint32_t handle) : tsa_(tsa), handle_(handle) {}
  ERRREC* Write(const std::uint8_t* data, std::size_t length) override {
    while (length > 0) {
      std::uint32_t n = length > 0x100000 ? 0x100000u : static_cast<std::uint32_t>(length);
      std::int32_t rc = XJSM_TsaWriteDataSet(tsa_, handle_, n, data);
      if (rc == kDirectoryPresent) {
        present = true;
        rc = 0;
      }
      if (rc) {
        code = rc;
        return XJSM_MakeError(tsa_, rc, "NWSMTSWriteDataSet");
      }
      data += n;
      length -= n;
    }
    return nullptr;
  }
  // The code of the failed write, kept beside the chain so that RestoreItem can translate it
  // directly. It stays 0 when the copy failed for a reason other than a write to the target.
  std::int32_t code = 0;
  bool present = false;  // the target had the directory already

 private:
  SMTSA* tsa_;
  std::uint32_t handle_;
};

// A chain reported later, freed if it never is.
class HeldChain {
 public:
  explicit HeldChain(ERRREC* chain) : chain_(chain) {}
  ~HeldChain() {
    if (chain_) EH_Delete(chain_);
  }
  HeldChain(const HeldChain&) = delete;
  HeldChain& operator=(const HeldChain&) = delete;
  // Passes ownership to the caller and leaves null behind, so the destructor does not free a chain
  // that has been reported.
  ERRREC* Take() { return std::exchange(chain_, nullptr); }

 private:
  ERRREC* chain_;
};

// The code of the first storage-management record in the chain, or 0 when there is none. Translate
// gives a 0 its general restore error.
std::int32_t sms_code(const ERRREC* chain) {
  for (const ERRREC* r = chain; r; r = r->next)
    if (r->family == EH_FAMILY_SMS) return static_cast<std::int32_t>(r->code);
  return 0;
}

}  // namespace

// A DOS value of 0 means no time is recorded: the result then stays as PTM_Init leaves it instead
// of being converted.
void RW_TimeOfDos(std::uint32_t dos, PTM* time) {
  PTM_Init(time);
  if (dos) PTM_FromDosDateTime(time, dos);
}

// Heading of a report group. A number without a heading gives null, for which ReportLine has a
// separate layout.
const char* RestoreWriter::GroupText(int group) {
  switch (group) {
    case 1:
      return "Restored";
    case 2:
      return "Medium end";
    case 3:
      return "Skipped";
    case 4:
      return "Failed";
    default:
      return nullptr;
  }
}

RestoreWriter::RestoreWriter(RestoreDataSet* data_set, RestoreOperation* operation,
                             RestoreProgress* progress, Kind kind)
    : dataSet_(data_set), op_(operation), progress_(progress), kind_(kind) {}

// Directories may still be open and answers outstanding when the writer goes away, so both are
// settled here. That uses op_, its target and progress_, which must therefore outlive the writer.
RestoreWriter::~RestoreWriter() {
  if (ERRREC* e = CloseAll()) progress_->Report(e);
  stream_.reset();
}

std::string RestoreWriter::ResourceText() const {
  char text[RESNAME_TEXT_SIZE] = {};
  if (op_->restoreResource) RESNAME_GetDisplayText(op_->restoreResource, text);
  return text;
}

// Creates the restore-to path before any item is written. This is needed only when the restore is
// redirected or flat and the path names something below the root; otherwise there is nothing to
// create.
ERRREC* RestoreWriter::CommonStart() {
  if ((op_->redirected || op_->flat) && op_->restorePath && !PATH_IsRoot(op_->restorePath) &&
      PATH_Depth(op_->restorePath) > 0)
    return RTSA_CreatePath(op_->target, op_->restorePath);
  return nullptr;
}

// Runs the chosen kind of restore and then closes what it left open, also after an error, because
// the target still holds those directories. A failure of the closing is appended to the first
// error, not put in its place. After an error, further data sets are asked for unless the restore
// goes by description.
ERRREC* RestoreWriter::Run() {
  ERRREC* e = CommonStart();
  if (!e) e = kind_ == Kind::kIndexed ? RunIndexed() : RunStreaming();
  if (ERRREC* c = CloseAll()) EH_Append(&e, c);
  if (e) {
    op_->moreDataSets = op_->byDescription ? 0 : 1;
    return e;
  }
  if (counts.pending) {
    // Items cut off by the end of the medium: the data set is still wanted.
    op_->moreDataSets = op_->byDescription ? 0 : 1;
    notes = 1;
    op_->dataSetRestored = 0;
  }
  return nullptr;
}

// Without an index the totals are not known beforehand, so the display starts at zero and
// StreamItems raises it with each header. The data set counts as restored when the walk reaches
// its end, even if single items failed and were reported.
ERRREC* RestoreWriter::RunStreaming() {
  op_->sessionOption = 1;
  progress_->PostRemaining(0, 0);
  ERRREC* e = RestoreStream();
  if (!e) op_->dataSetRestored = 1;
  return e;
}

// Builds the index, marks the wanted entries in it, and only then opens the stream and writes the
// marked ones. Scheduling nothing, or fewer items than classValue asks for, is reported and
// returned as success with notes set, so the caller sees no error chain in these cases.
ERRREC* RestoreWriter::RunIndexed() {
  ERRREC* e = nullptr;
  index_.reset(SI_New(&e));
  if (e) return e;
  e = dataSet_->BuildIndex(index_.get());
  if (e && EH_Contains(e, SI_ERR_NAME)) {
    // A name the index refuses: item by item, only that item is skipped.
    progress_->Report(e);
    notes = 1;
    index_.reset();
    kind_ = Kind::kStreaming;
    return RunStreaming();
  }
  if (e) return e;
  op_->sessionOption = static_cast<std::int32_t>(index_->optionA);
  if ((e = CheckNameSpaces())) return e;
  if (op_->namesUnknown) {
    // Once in the name space of each of the session's names, then in the
    // first one's again.
    std::vector<std::uint32_t> spaces;
    if ((e = RootNameSpaces(&spaces))) return e;
    // The marks add up over these passes, since SelectIndexed schedules only entries not yet
    // marked. An item that matches in two name spaces is therefore written and counted once.
    for (std::uint32_t name_space : spaces) {
      RestoreOp_SelectNameSpace(op_, static_cast<std::int32_t>(name_space));
      if ((e = SelectIndexed())) return e;
    }
    if (!spaces.empty()) RestoreOp_SelectNameSpace(op_, static_cast<std::int32_t>(spaces.front()));
    // A root entry without names gives no space to go through, so a single pass is made with the
    // operation's setting as it stands.
    if (spaces.empty() && (e = SelectIndexed())) return e;
  } else if ((e = SelectIndexed())) {
    return e;
  }
  if (counts.scheduledCount <= 0) {
    progress_->Report(EH_New(VQRS_ERR_NOTHING_SCHEDULED, nullptr, "%s", dataSet_->text.c_str()));
    op_->moreDataSets = op_->byDescription ? 0 : 1;
    notes = 1;
    return nullptr;
  }
  counts.remainingCount = counts.scheduledCount;
  counts.remainingBytes = counts.scheduledBytes;
  progress_->PostRemaining(counts.remainingCount, counts.remainingBytes);
  if ((e = dataSet_->OpenStream(&stream_))) return e;
  // Checked before anything is written: with a classValue of 5 and 3 items scheduled, the 3 are
  // not restored either. The report names both numbers and the data set stays wanted.
  if (op_->classValue > counts.scheduledCount) {
    progress_->Report(EH_New(VQRS_ERR_TOO_FEW_ITEMS, nullptr, "%g%lu%s", counts.scheduledCount,
                             static_cast<unsigned long>(op_->classValue), dataSet_->text.c_str()));
    op_->moreDataSets = op_->byDescription ? 0 : 1;
    notes = 1;
    return nullptr;
  }
  if ((e = RestoreSelected())) return e;
  // Items can still fail after enough were scheduled. With a classValue of 5 and only 4 of 5
  // restored, further data sets are asked for unless the restore goes by description, and this one
  // is not marked restored.
  if (op_->classValue > 0 && op_->classValue > counts.restoredCount)
    op_->moreDataSets = op_->byDescription ? 0 : 1;
  else
    op_->dataSetRestored = 1;
  return nullptr;
}

// Collects the name-space types from the name list of entry 0, the root. An empty index is no
// error and leaves the list empty, which callers must expect. The list belongs to the entry copy,
// so hold has to keep that copy until the names have been walked.
ERRREC* RestoreWriter::RootNameSpaces(std::vector<std::uint32_t>* spaces) {
  spaces->clear();
  SI_ENTRY root;
  std::unique_ptr<SI_ENTRY, void (*)(SI_ENTRY*)> hold(&root, SI_ReleaseEntry);
  ERRREC* e = SI_GetEntryCopy(index_.get(), &root, 0);
  if (e) {
    if (!EH_Contains(e, SI_ERR_END)) return e;
    EH_Delete(e);
    return nullptr;
  }
  RTSA_NAMES names;
  names.list = reinterpret_cast<SMNAMELIST*>(root.names);
  std::uint32_t name_space = 0;
  PATH* path = nullptr;
  for (e = RTSA_GetFirstName(&names, &name_space, &path); !e;
       e = RTSA_GetNextName(&names, &name_space, &path))
    spaces->push_back(name_space);
  RTSA_EndNames(&names, &path);
  // The loop can end only with a chain set, so the end-of-names marker is the successful outcome
  // here and is dropped. Any other chain is a real failure and goes to the caller.
  if (!EH_Contains(e, RTSA_END_OF_NAMES)) return e;
  EH_Delete(e);
  return nullptr;
}

// Compares the name spaces of the backup with those the target lists and asks the operator when
// some are missing. It runs before selection, so a cancel leaves the target without any item
// written. Without an open resource there is nothing to compare, and the check passes.
ERRREC* RestoreWriter::CheckNameSpaces() {
  if (op_->nameSpaceWarningOff || !op_->target || !op_->target->resource) return nullptr;
  std::vector<std::uint32_t> spaces;
  ERRREC* e = RootNameSpaces(&spaces);
  if (e || spaces.empty()) return e;
  CL* list = nullptr;
  e = XJSM_ListNameSpaces(op_->target->resource, &list);
  std::vector<std::uint32_t> supported;
  for (std::uint32_t i = 0; !e && list && i < list->count; ++i) {
    XJSM_NAME_SPACE ns{};
    e = CL_Get(list, i, &ns);
    if (!e) supported.push_back(ns.type);
  }
  CL_Delete(list);
  if (e) return e;
  std::string lines;
  for (std::uint32_t name_space : spaces) {
    if (std::find(supported.begin(), supported.end(), name_space) != supported.end()) continue;
    char name[CMD_NAME_SPACE_NAME_SIZE] = {};
    // A name space the catalog cannot name is still listed: its type number stands in the row
    // beside the catalog's text for an unknown one, or beside an empty name if even that text
    // cannot be had.
    if (ERRREC* n = CMD_GetNameSpaceName(static_cast<std::int32_t>(name_space), name)) {
      EH_Delete(n);
      char* text = nullptr;
      if (ERRREC* t = qv::rsc_current_text(RSC_TYPE_MESSAGE, kUnknownNameSpace, &text))
        EH_Delete(t);
      std::snprintf(name, sizeof name, "%s", text ? text : "");
      MEM_Free(text);
    }
    char line[80];
    std::snprintf(line, sizeof line, "\t\t %8X      %-40.40s\n", name_space, name);
    lines += line;
  }
  if (lines.empty()) return nullptr;
  const std::string medium = op_->medium ? op_->medium->name : std::string();
  const std::string text = dataSet_->text + "\n" + medium + "\n" + ResourceText() + "\n" + lines;
  // In the quiet case the same text also goes to the report, because the question alone would
  // leave no record of the missing name spaces. Ask is called either way.
  if (progress_->Quiet())
    progress_->Report(EH_New(RW_ASK_NAME_SPACES, nullptr, "%s", text.c_str()));
  notes = 1;
  switch (progress_->Ask(RW_ASK_NAME_SPACES, text, RW_REPLY_NAME_SPACES, kReplyGoOn)) {
    case kReplyCancel:
      return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
    case kReplyNoMoreWarnings:
      // The flag is kept in the operation, not in this writer, so later data sets of the same
      // operation are not asked about again.
      op_->nameSpaceWarningOff = 1;
      return nullptr;
    default:
      return nullptr;
  }
}

// Builds from an index entry the kind of header the stream gives, so both ways of restoring share
// Check and WriteChosen. The name in the requested space is tried first, then the first name of
// the list; a negative name_space goes straight to the first. If the list is absent or shorter
// than its own header, the name stays empty.
RESTORE_ITEM_HEADER RW_HeaderOfEntry(const SI_ENTRY& entry, std::int32_t name_space) {
  RESTORE_ITEM_HEADER header;
  auto* list = reinterpret_cast<SMNAMELIST*>(entry.names);
  SMNAME name{};
  if (list && entry.nameLength >= SMNAMELIST_HEADER_SIZE &&
      ((name_space >= 0 &&
        NWSMGetDataSetName(list, static_cast<std::uint32_t>(name_space), &name) == 0) ||
       NWSM_GetFirstNameChecked(list, &name) == 0)) {
    header.name.assign(name.name, name.length);
    header.nameSpace = name.name_space;
  }
  header.directory = entry.directory != 0;
  header.dosTime = entry.time;
  header.size = entry.size;
  header.flagged = entry.flag60 != 0;
  return header;
}

// Walks the whole index once and marks what the operation wants. The parents stack holds the
// directories above the current entry, which works because a directory comes before its contents.
// Marking a wanted item also marks those directories, as they must exist before it can be written.
ERRREC* RestoreWriter::SelectIndexed() {
  struct Parent {
    std::uint32_t index;
    std::size_t depth;
    bool selected;
  };
  std::vector<Parent> parents;
  // Only the first pass reports refused and undecided items. Later passes for further name spaces
  // meet the same entries and would report and count them again.
  const bool count = selectRuns_++ == 0;
  for (std::uint32_t n = 0;; ++n) {
    SI_ENTRY* entry = nullptr;
    ERRREC* e = SI_GetEntry(index_.get(), &entry, n);
    if (e) {
      if (EH_Contains(e, SI_ERR_END)) {
        EH_Delete(e);
        return SelectRegistryRoot();
      }
      return e;
    }
    const RESTORE_ITEM_HEADER header = RW_HeaderOfEntry(*entry, op_->nameSpace);
    const bool directory = entry->directory != 0;
    const bool was_selected = entry->selected != 0;
    Chosen chosen;
    const bool named = Check(header, &chosen, count);
    // Directories at this depth or deeper cannot contain the entry and are dropped. With /a (depth
    // 1) and /a/b (depth 2) on the stack, /a/d has depth 2 and drops /a/b, while /c has depth 1
    // and drops both.
    const std::size_t depth = chosen.comps.size();
    while (!parents.empty() && parents.back().depth >= depth) parents.pop_back();
    bool selected = was_selected;
    // A directory already marked is looked at again because it may have been marked only for the
    // sake of something beneath it. If it is wanted itself, that has to be noted in
    // wantedEntries_, which decides whether AfterItem counts it.
    if (named && (!was_selected || directory)) {
      int wanted = 0;
      if (ERRREC* w =
              op_->WantsItem(chosen.isFile, chosen.relative.c_str(), &chosen.time, &wanted)) {
        if (count)
          Undecided(chosen, w);
        else
          EH_Delete(w);
        wanted = 0;
      }
      if (wanted) {
        // Grown on demand, so an entry beyond the end counts as not wanted. WriteChosen checks the
        // size before it looks an entry up.
        if (wantedEntries_.size() <= n) wantedEntries_.resize(n + 1);
        wantedEntries_[n] = true;
      }
      if (wanted && !was_selected) {
        if ((e = SI_MarkSelected(index_.get(), n))) return e;
        selected = true;
        if (!op_->flat) {
          // Goes from the innermost directory outwards and stops at the first one marked, since
          // those above it were marked along with it. The first wanted file in /a/b marks /a/b and
          // /a; the next one there stops at once. These directories are not added to the scheduled
          // count.
          for (auto it = parents.rbegin(); it != parents.rend() && !it->selected; ++it) {
            it->selected = true;
            if ((e = SI_MarkSelected(index_.get(), it->index))) return e;
          }
        }
        counts.scheduledCount += 1;
        counts.scheduledBytes += static_cast<double>(header.size);
        progress_->PostScheduled(counts.scheduledCount, counts.scheduledBytes);
      }
    }
    // Pushed even when not selected: an entry further on may be wanted and will then need this
    // directory marked.
    if (!op_->flat && named && chosen.directory) parents.push_back(Parent{n, depth, selected});
    if (ERRREC* c = progress_->CheckCancel()) {
      ERRREC* stop = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&stop, c);
      return stop;
    }
  }
}

bool RestoreWriter::RegistryFlat() const {
  return op_->flat && op_->target && op_->target->registryFlag == 1;
}

ERRREC* RestoreWriter::SelectRegistryRoot() {
  // A flat restore into the registry restores its root entry as well: the
  // keys come back into the hive they were taken from.
  if (!RegistryFlat() || counts.scheduledCount <= 0) return nullptr;
  // Entry 0 is marked without being added to the scheduled count, so the totals shown and the
  // comparison with classValue cover only the items chosen.
  return SI_MarkSelected(index_.get(), 0);
}

ERRREC* RestoreWriter::RestoreRegistryRoot(const RESTORE_ITEM_HEADER& header,
                                           const SI_ENTRY* entry) {
  // Only a flat restore into the registry selects the root entry: it is
  // restored onto the restore-to path, and a failure is reported.
  PATH* path = PATH_Clone(op_->restorePath);
  std::unique_ptr<PATH, void (*)(PATH*)> hold(path, PATH_Delete);
  if (!path) return nullptr;
  // A ticket of 0 makes RestoreItem close a data set itself instead of leaving the answer for
  // later, so the null deferred pointer is not written through. A parent of 0 has the item opened
  // from the resource.
  ERRREC* e = RestoreItem(header, path, "/", entry, 0, std::string(), 0, nullptr);
  if (e && EH_Contains(e, VQ_ERR_OPERATOR_CANCEL)) return e;
  if (e) {
    counts.failed += 1;
    notes = 1;
    progress_->Report(e);
    return nullptr;
  }
  PTM time{};
  RW_TimeOfDos(header.dosTime, &time);
  if (ERRREC* r = op_->ItemRestored(0, "/", &time)) progress_->Report(r);
  return nullptr;
}

// The target has to be prepared before the first item is opened. Settle then waits for outstanding
// closes whether or not the walk failed, so the counts are final when RunIndexed compares them
// with classValue.
ERRREC* RestoreWriter::RestoreSelected() {
  if (std::int32_t rc = XJSM_TsaPrepareRestore(RTSA_Tsa(op_->target), 0, 1, 0))
    return RTSA_Error(op_->target, rc, "NWSMTSPrepareRestore");
  return Settle(SelectedItems());
}

ERRREC* RestoreWriter::SelectedItems() {
  for (std::uint32_t n = 0;; ++n) {
    // The scheduled count falls as items are finished: those still waiting
    // for their answers may be the last ones.
    if (counts.scheduledCount <= static_cast<double>(pendingItems_)) {
      if (ERRREC* e = Collect(true)) return e;
      if (counts.scheduledCount <= 0) break;
    }
    SI_ENTRY entry;
    ERRREC* e = SI_GetEntryCopy(index_.get(), &entry, n);
    std::unique_ptr<SI_ENTRY, void (*)(SI_ENTRY*)> hold(&entry, SI_ReleaseEntry);
    if (e) {
      if (EH_Contains(e, SI_ERR_END)) {
        EH_Delete(e);
        return nullptr;
      }
      return e;
    }
    if (!entry.selected) continue;
    const RESTORE_ITEM_HEADER header = RW_HeaderOfEntry(entry, op_->nameSpace);
    if (n == 0 && RegistryFlat()) {
      if ((e = RestoreRegistryRoot(header, &entry))) return e;
      continue;
    }
    Chosen chosen;
    // Refusals were already reported during selection, so this call passes false and only rebuilds
    // the path parts and the time.
    if (!Check(header, &chosen, false)) continue;
    // Entries beneath a failed directory follow it directly in the index. They are settled without
    // touching the target until the first entry outside the directory, which switches the skipping
    // off. The queued action takes its own copy of skip_, which may have changed by the time the
    // action runs.
    if (skip_.active && skip_.Holds(chosen.relative)) {
      // Below a directory that could not be made: not restored either,
      // kept out with the directory or failed with it.
      InTurn([this, without = skip_, relative = std::move(chosen.relative),
              directory = chosen.directory] { WithDirectory(without, relative, directory); });
      continue;
    }
    skip_.active = false;
    bool failed_directory = false;
    if ((e = WriteChosen(header, chosen, &entry, &failed_directory))) return e;
    if (ERRREC* c = progress_->CheckCancel()) {
      ERRREC* stop = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&stop, c);
      return stop;
    }
  }
  return nullptr;
}

ERRREC* RestoreWriter::RestoreStream() {
  if (ERRREC* e = dataSet_->OpenStream(&stream_)) return e;
  if (std::int32_t rc = XJSM_TsaPrepareRestore(RTSA_Tsa(op_->target), 0, 1, 0))
    return RTSA_Error(op_->target, rc, "NWSMTSPrepareRestore");
  return Settle(StreamItems());
}

// The walk ends normally in two ways, by the end-of-data error or by the end flag; other errors go
// to the caller. The remaining totals count upwards here, as each header is the first news of its
// item.
ERRREC* RestoreWriter::StreamItems() {
  for (;;) {
    RESTORE_ITEM_HEADER header;
    bool end = false;
    ERRREC* e = stream_->NextItem(&header, &end);
    if (e) {
      if (EH_Contains(e, FDM_END_OF_DATA)) {
        EH_Delete(e);
        return nullptr;
      }
      return e;
    }
    if (end) return nullptr;
    counts.remainingCount += 1;
    counts.remainingBytes += static_cast<double>(header.size);
    progress_->PostRemaining(counts.remainingCount, counts.remainingBytes);
    if (ERRREC* s = ItemStep(header)) return s;
    if (ERRREC* c = progress_->CheckCancel()) {
      ERRREC* stop = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&stop, c);
      return stop;
    }
  }
}

void RestoreWriter::CloseDirectoriesLater(std::size_t depth) {
  // Their times are set once their contents are written: the target does
  // the calls in order. A failure is reported when its answer comes.
  while (!open_.empty() && open_.back().depth >= depth) {
    OpenDirectory dir = std::move(open_.back());
    open_.pop_back();
    std::uint32_t handle = dir.handle;
    Done done;
    done.directoryClose = true;
    done.shown = std::move(dir.shown);
    done.reportDirectory = std::move(dir.reportDirectory);
    done.name = std::move(dir.name);
    done.itemTicket = dir.ticket;
    done.size = dir.size;
    done.ticket = nextTicket_++;
    RTSA_Tsa(op_->target)->CloseDataSetLater(&handle, done.ticket);
    pending_.push_back(std::move(done));
  }
}

ERRREC* RestoreWriter::CloseAll() {
  CloseDirectoriesLater(0);
  return Collect(true);
}

// A directory's item is finished before its close is answered, so it may already count as
// restored. That is taken back here: of 10 restored, 9 remain and one failure is added. The root
// entry of a flat registry restore has no shown text and no name, hence the "/" and the missing
// report line.
void RestoreWriter::DirectoryNotClosed(const Done& done, std::int32_t code) {
  // The directory is there with its contents, but not as the medium has
  // it (its times, its attributes): a failed item, named with the others.
  ERRREC* e = RTSA_Error(op_->target, code, "NWSMTSCloseDataSet");
  const std::string shown = done.shown.empty() ? std::string("/") : done.shown;
  EH_Append(&e, EH_New(code == kAccess ? RW_ERR_ACCESS : RW_ERR_RESTORE, nullptr, "%s%s",
                       ResourceText().c_str(), shown.c_str()));
  progress_->Report(e);
  if (done.restored) {
    counts.restoredCount -= 1;
    counts.restoredBytes -= static_cast<double>(done.size);
  }
  counts.failed += 1;
  missing.push_back(shown);
  notes = 1;
  if (!done.name.empty()) ReportLine(4, done.reportDirectory, done.name);
}

// Splits the item's name into components and fills chosen. False means there is nothing to write:
// the name was refused, or the item is the resource root. The count argument says whether a
// refusal is reported, so that it appears once although entries are checked several times.
bool RestoreWriter::Check(const RESTORE_ITEM_HEADER& header, Chosen* chosen, bool count) {
  bool dir_by_name = false;
  std::string reason;
  if (header.refused) reason = "a name the medium's index refuses";
  if (header.refused ||
      !RestoreOp_SplitItemName(header.name, &chosen->comps, &dir_by_name, &reason)) {
    chosen->comps.clear();
    if (count) {
      // The item as the medium names it (a name it does not give is said
      // so), then where it was to go.
      InTurn([this, name = RW_ShownName(header.name), reason = std::move(reason)] {
        progress_->Report(
            EH_New(RW_ERR_UNSAFE_NAME, nullptr, "%s%s", name.c_str(), ResourceText().c_str()));
        counts.refused += 1;
        notes = 1;
        ReportLine(3, "(" + reason + ")", name);
        progress_->ItemResult(2);
      });
    }
    return false;
  }
  // Either source is enough to make it a directory: the header's flag or the form of the name.
  chosen->directory = header.directory || dir_by_name;
  // The resource root: the restore-to path stands for it.
  if (chosen->comps.empty()) return false;
  chosen->isFile = chosen->directory ? 0 : 1;
  chosen->relative.clear();
  // Every component gets a leading slash, so a and b become /a/b. Without::Holds and OpenParent
  // rely on this form when they compare paths.
  for (const std::string& c : chosen->comps) {
    chosen->relative += '/';
    chosen->relative += c;
  }
  // The local-time conversion is costly; items of one session often share
  // a few times (a directory's and its files').
  const PTM* known = nullptr;
  for (std::size_t i = 0; i < timesKnown_ && !known; ++i)
    if (times_[i].dos == header.dosTime) known = &times_[i].time;
  if (!known) {
    // The cache is a ring: once all slots are filled, the oldest one is overwritten. Only the
    // first timesKnown_ slots hold valid times, which is why the search stops there.
    KnownTime& k = times_[timeNext_];
    RW_TimeOfDos(header.dosTime, &k.time);
    k.dos = header.dosTime;
    timeNext_ = (timeNext_ + 1) % times_.size();
    timesKnown_ = std::min(timesKnown_ + 1, times_.size());
    known = &k.time;
  }
  chosen->time = *known;
  return true;
}

// Takes ownership of the chain and settles the item as failed in its turn. The walk goes on
// afterwards.
void RestoreWriter::Undecided(const Chosen& chosen, ERRREC* why) {
  // The operation could not tell whether the item is wanted (a limit it
  // keeps, a database it cannot read): the item is not restored, and that
  // is a failure, named in the report.
  EH_Append(&why, EH_New(RW_ERR_RESTORE, nullptr, "%s%s", ResourceText().c_str(),
                         chosen.relative.c_str()));
  // The queued action is a std::function, which must be copyable, while HeldChain is not. The
  // shared pointer lets copies of the action refer to one chain, and the chain is freed even if
  // the action never runs.
  auto held = std::make_shared<HeldChain>(why);
  InTurn([this, held, relative = chosen.relative] {
    progress_->Report(held->Take());
    counts.failed += 1;
    missing.push_back(relative);
    notes = 1;
    ReportItem(4, relative);
    progress_->ItemResult(1);
  });
}

// Selects and writes an item of the stream in one step, so the scheduled totals grow while the
// restore is under way. The directory flag is not used afterwards: without an index, the contents
// of a failed directory are each tried on their own.
ERRREC* RestoreWriter::ItemStep(const RESTORE_ITEM_HEADER& header) {
  Chosen chosen;
  if (!Check(header, &chosen, true)) return nullptr;
  int wanted = 0;
  if (ERRREC* e = op_->WantsItem(chosen.isFile, chosen.relative.c_str(), &chosen.time, &wanted)) {
    Undecided(chosen, e);
    return nullptr;
  }
  if (!wanted) return nullptr;
  counts.scheduledCount += 1;
  counts.scheduledBytes += static_cast<double>(header.size);
  progress_->PostScheduled(counts.scheduledCount, counts.scheduledBytes);
  bool failed_directory = false;
  return WriteChosen(header, chosen, nullptr, &failed_directory);
}

// Takes one chosen item from target path to queued result. A non-null return means the walk must
// end; an ordinary item failure is reported through the queue and returns null. The steps depend
// on their order: directories the walk has left are closed first, then the item is opened, and its
// Done is queued last.
ERRREC* RestoreWriter::WriteChosen(const RESTORE_ITEM_HEADER& header, const Chosen& chosen,
                                   const SI_ENTRY* entry, bool* failed_directory) {
  *failed_directory = false;
  const std::vector<std::string>& comps = chosen.comps;
  const int is_file = chosen.isFile;
  PATH* path = PATH_Clone(op_->restorePath);
  std::unique_ptr<PATH, void (*)(PATH*)> hold(path, PATH_Delete);
  if (op_->flat) {
    // A flat restore keeps only the last component, so a/b/f.txt goes directly below the
    // restore-to path. A null path merely marks the failure; hold still owns the clone and frees
    // it.
    if (PATH_Append(path, comps.back().c_str()) != 0) path = nullptr;
  } else {
    for (const std::string& c : comps)
      if (PATH_Append(path, c.c_str()) != 0) {
        path = nullptr;
        break;
      }
  }
  if (!path) {
    InTurn([this, name = header.name, relative = chosen.relative] {
      progress_->Report(EH_New(RW_ERR_NAME, nullptr, "%s%s", ResourceText().c_str(), name.c_str()));
      counts.failed += 1;
      missing.push_back(relative);
      notes = 1;
    });
    *failed_directory = chosen.directory;
    // Its contents fail with it.
    if (chosen.directory && kind_ == Kind::kIndexed) skip_ = Without{true, true, chosen.relative};
    return nullptr;
  }
  // The target as shown and reported: "/" and the components, whatever
  // separator the restore-to path's name space has.
  std::string target_relative;
  {
    // The restore-to path's part, taken again only when its text changes.
    const char* base = PATH_GetPathText(op_->restorePath);
    const char sep = op_->restorePath->separator ? op_->restorePath->separator : '/';
    // Rebuilds the slash-separated form of the restore-to path by splitting at its own separator
    // and at both kinds of slash, dropping empty parts. With the separator ":", VOL:dir//sub
    // becomes VOL/dir/sub.
    if (!baseKnown_ || baseSeparator_ != sep || baseText_ != (base ? base : "")) {
      baseText_ = base ? base : "";
      baseSeparator_ = sep;
      baseKnown_ = true;
      baseRelative_.clear();
      std::string part;
      for (const char c : baseText_) {
        if (c == sep || c == '/' || c == '\\') {
          if (!part.empty()) baseRelative_ += (baseRelative_.empty() ? "" : "/") + part;
          part.clear();
        } else {
          part += c;
        }
      }
      if (!part.empty()) baseRelative_ += (baseRelative_.empty() ? "" : "/") + part;
    }
    target_relative.reserve(baseRelative_.size() + chosen.relative.size() + 1);
    target_relative = baseRelative_;
    // With a base of VOL/dir and the components a and f.txt, the result is VOL/dir/a/f.txt, or
    // VOL/dir/f.txt in a flat restore.
    const std::size_t from = op_->flat ? comps.size() - 1 : 0;
    for (std::size_t i = from; i < comps.size(); ++i) {
      if (!target_relative.empty()) target_relative += '/';
      target_relative += comps[i];
    }
  }
  const std::string shown = "/" + target_relative;
  const std::size_t last = shown.rfind('/');
  // An item directly below the root has its only slash at position 0, and cutting there would
  // leave an empty directory name.
  const std::string report_dir = last == 0 ? std::string("/") : shown.substr(0, last);
  const std::string& name = comps.back();

  int shows = op_->ShowsItem(is_file);
  if (shows) progress_->ShowPath(shown.c_str(), is_file != 0);

  // The installation's own database is kept out before the target is touched. The report is
  // queued, so it appears after the items written before it.
  if (op_->IsInstallationDatabase(target_relative)) {
    InTurn([this, shown, shows, report_dir, name] {
      progress_->Report(
          EH_New(RW_SKIPPED_EXCLUDED, nullptr, "%s%s", ResourceText().c_str(), shown.c_str()));
      counts.excluded += 1;
      notes = 1;
      if (shows) {
        progress_->ItemResult(2);
        ReportLine(3, report_dir, name);
      }
    });
    return nullptr;
  }
  // Only a note: the item is still restored below.
  if (header.flagged) {
    InTurn([this, shown] {
      progress_->Report(
          EH_New(RW_ERR_FLAGGED, nullptr, "%s%s", ResourceText().c_str(), shown.c_str()));
      notes = 1;
    });
  }
  // Must come before RestoreItem. Once the finished directories are off the stack, the innermost
  // one left is the only candidate OpenParent has to test.
  if (!op_->flat) CloseDirectoriesLater(comps.size());
  // RestoreItem stores this depth with a directory it leaves open; CloseDirectoriesLater uses it
  // to decide when the walk has left that directory.
  currentDepth_ = op_->flat ? 1 : comps.size();

  Done done;
  done.entry = entry != nullptr;
  // An item from the stream was asked for directly and is always wanted. An index entry may be
  // here only as the parent of another one.
  done.wanted = !entry || (entry->index < wantedEntries_.size() && wantedEntries_[entry->index]);
  done.isFile = is_file;
  done.directory = chosen.directory;
  done.relative = chosen.relative;
  done.time = chosen.time;
  done.shows = shows;
  done.size = header.size;
  done.reportDirectory = report_dir;
  done.name = name;
  done.shown = shown;
  done.ticket = nextTicket_++;
  bool deferred = false;
  // RestoreItem does not say whether it left a directory open; the growth of the stack does.
  const std::size_t open_before = open_.size();
  ERRREC* e = RestoreItem(header, path, shown, entry, op_->flat ? 0 : OpenParent(chosen.relative),
                          chosen.relative, done.ticket, &deferred);
  if (e && EH_Contains(e, VQ_ERR_OPERATOR_CANCEL)) return e;
  done.opened = open_.size() > open_before;
  if (done.opened) {
    // The directory stays open for its contents: what its close is to
    // tell about it.
    OpenDirectory& dir = open_.back();
    dir.shown = shown;
    dir.reportDirectory = done.reportDirectory;
    dir.name = done.name;
    dir.size = done.size;
    dir.ticket = done.ticket;
  }
  const bool ends_walk =
      e && (EH_Contains(e, RW_ERR_END_OF_MEDIUM) || EH_Contains(e, RW_ERR_WRITE) ||
            VQ_ChainMatchesEntry(e, RW_CLASS_ENDS_JOB, 0));
  const bool directory_not_there = done.directory && e && !ends_walk;
  if (!deferred && (ends_walk || directory_not_there)) {
    // Finished in place, after the items written before it: an item that
    // ends the walk (nothing more is written), or a directory that is not
    // there, which takes its contents with it (they are reported as the walk
    // comes to them, so it must come before them).
    ERRREC* stop = Collect(true);
    ERRREC* mine = FinishItem(done, e, failed_directory);
    if (directory_not_there) *failed_directory = true;
    // Only one chain can be returned. The one from the earlier items takes precedence, and this
    // item's own is reported so that it is not lost.
    if (!stop) return mine;
    if (mine) progress_->Report(mine);
    return stop;
  }
  if (!deferred) {
    // Answered at once (a directory, an item refused or kept): finished in
    // its turn after the items written before it, while its contents are
    // written.
    done.answered = true;
    done.result = e;
  }
  // Its answer may come later; the next item is written meanwhile.
  pending_.push_back(std::move(done));
  ++pendingItems_;
  // Finishes whatever has been answered so far without insisting on the rest, so the queue and the
  // display keep pace with the writing.
  return Collect(false);
}

// Settles one item whose result is known and takes ownership of e. While failedDir_ is active,
// items beneath that directory are settled with it; the first item outside switches it off.
// failedDir_ covers items already written, skip_ those the walk has not reached.
ERRREC* RestoreWriter::FinishItem(const Done& done, ERRREC* e, bool* failed_directory) {
  if (failedDir_.active) {
    if (failedDir_.Holds(done.relative)) {
      // Written before its directory was known not to be there: it goes
      // with the directory, whatever its own answer. (A directory's answer
      // comes at once today, before anything is written beneath it, so only
      // an agent that answers directories later brings items here.)
      if (e) EH_Delete(e);
      if (done.opened) madeDirectories_[done.ticket] = false;
      WithDirectory(failedDir_, done.relative, done.directory);
      return nullptr;
    }
    failedDir_.active = false;
  }
  const bool kept = e && EH_Contains(e, RW_SKIPPED_EXISTS);
  const double restored_before = counts.restoredCount;
  ERRREC* end = AfterItem(done, e, failed_directory);
  // Records whether the item raised the restored count, so that a failed close knows whether to
  // take it back. A directory restored only as a parent is not counted and gives false.
  if (done.opened) madeDirectories_[done.ticket] = counts.restoredCount > restored_before;
  if (*failed_directory && done.directory && kind_ == Kind::kIndexed) {
    // Its contents are neither written nor finished on their own.
    failedDir_ = Without{true, !kept, done.relative};
    skip_ = failedDir_;
  }
  return end;
}

// True only for paths strictly below the directory. For /a/b, the item /a/b/c is held, but /a/bc
// is not, as the character after the prefix is no slash, and neither is /a/b itself. The length
// test comes first and keeps the index in range.
bool RestoreWriter::Without::Holds(const std::string& item) const {
  return item.size() > relative.size() && item[relative.size()] == '/' &&
         item.compare(0, relative.size(), relative) == 0;
}

// Runs the action at once when nothing is outstanding, otherwise queues it behind the items
// written before it. It may run long after the caller has returned, so actions must capture what
// they need by value.
void RestoreWriter::InTurn(std::function<void()> f) {
  if (pending_.empty()) return f();
  Done done;
  done.action = std::move(f);
  pending_.push_back(std::move(done));
}

// A failed item is counted and named as missing whether it is a directory or a file. Of the
// kept-out ones only files are counted, though directories get a report line too.
void RestoreWriter::WithDirectory(const Without& without, const std::string& relative,
                                  bool directory) {
  if (without.failed) {
    counts.failed += 1;
    missing.push_back(relative);
  } else if (!directory) {
    counts.skipped += 1;
  }
  ReportItem(without.failed ? 4 : 3, relative);
}

// Does the counting and reporting for one finished item and takes ownership of e. Null lets the
// walk go on; a returned chain ends it. Exactly one of three outcomes applies: restored or
// skipped, cut off by the end of the medium, or failed.
ERRREC* RestoreWriter::AfterItem(const Done& done, ERRREC* e, bool* failed_directory) {
  const int is_file = done.isFile;
  const int shows = done.shows;
  const std::string& report_dir = done.reportDirectory;
  const std::string& name = done.name;
  const std::string& shown = done.shown;
  const bool skipped = e && EH_Contains(e, RW_SKIPPED_EXISTS);
  const bool cut = e && EH_Contains(e, RW_ERR_END_OF_MEDIUM);
  // An entry selected only as the directory of a wanted one is restored
  // but neither counted nor shown.
  const bool counted = !done.entry || RestoreOp_RegistryTarget(op_->target) || done.wanted;
  // SelectedItems ends its walk early by this count, so it must fall once for each scheduled item
  // that is shown and not for parents that were never scheduled.
  if (shows && counted) {
    counts.scheduledCount -= 1;
    counts.scheduledBytes -= static_cast<double>(done.size);
    if (counts.scheduledBytes < 0) counts.scheduledBytes = 0;
    progress_->PostRemaining(counts.scheduledCount, counts.scheduledBytes);
    progress_->ItemResult(!e ? 0 : skipped ? 2 : 1);
    ReportLine(!e ? 1 : skipped ? 3 : cut ? 2 : 4, report_dir, name);
  }
  if (!e || skipped) {
    // Something else in a directory's place: nothing below it can be made.
    if (skipped) {
      notes = 1;
      *failed_directory = done.directory;
    }
    if (counted && !e) {
      counts.restoredCount += 1;
      counts.restoredBytes += static_cast<double>(done.size);
    } else if (counted) {
      counts.skipped += 1;
    }
    // Told to the operation for skipped items as well as restored ones. If the operation fails to
    // note it, that is reported, but the item's counts stay.
    if (ERRREC* r = op_->ItemRestored(is_file, done.relative.c_str(), &done.time))
      progress_->Report(r);
    EH_Delete(e);
    return nullptr;
  }
  if (cut) {
    // Not restored: reported, and the data set stays wanted.
    counts.pending += 1;
    missing.push_back(shown);
    notes = 1;
    progress_->Report(e);
    // The details have just been reported, so the walk is ended with a bare end-of-medium error
    // that does not repeat them.
    return EH_New(RW_END_OF_MEDIUM, nullptr, nullptr);
  }
  counts.failed += 1;
  missing.push_back(shown);
  notes = 1;
  *failed_directory = done.directory;
  // A full target fails every further item as well: the walk ends, as it
  // does for every error the catalog marks as ending the job.
  if (EH_Contains(e, RW_ERR_WRITE) || VQ_ChainMatchesEntry(e, RW_CLASS_ENDS_JOB, 0)) return e;
  progress_->Report(e);
  return nullptr;
}

// Takes the target's answers and finishes queue entries from the front for as long as their
// results are known. An entry answered at once still waits behind an unanswered one, which keeps
// counts and report lines in the order of the walk. With wait set, the queue is empty afterwards.
ERRREC* RestoreWriter::Collect(bool wait) {
  if (pending_.empty()) return nullptr;
  std::vector<qv::sms::ClosedSet> answers;
  RTSA_Tsa(op_->target)->TakeClosed(wait, &answers);
  ERRREC* stop = nullptr;
  // done's result: e (taken), or the answer code of its close.
  const auto finish = [&](Done& done, ERRREC* e, std::int32_t code) {
    if (done.directoryClose) {
      // A directory's own item stands before its close in the queue, so its result has been
      // recorded by now if it has one. It is removed here because the ticket is not looked up
      // again.
      const auto made = madeDirectories_.find(done.itemTicket);
      done.restored = made != madeDirectories_.end() && made->second;
      if (made != madeDirectories_.end()) madeDirectories_.erase(made);
      if (code) DirectoryNotClosed(done, code);
      return;
    }
    --pendingItems_;
    if (code) e = Translate(code, RTSA_Error(op_->target, code, "NWSMTSCloseDataSet"), done.shown);
    bool failed_directory = false;
    ERRREC* end = FinishItem(done, e, &failed_directory);
    if (!end) return;
    // Only the first chain that ends the walk is returned; later ones are reported so that they
    // are neither lost nor leaked.
    if (stop)
      progress_->Report(end);
    else
      stop = end;
  };
  std::size_t next = 0;
  while (!pending_.empty()) {
    Done done = std::move(pending_.front());
    if (done.action) {
      pending_.pop_front();
      done.action();
      continue;
    }
    if (done.answered) {
      pending_.pop_front();
      finish(done, done.result, 0);
      continue;
    }
    // The answers come in order; one the target never gave for its item
    // (wait) means the item is not known to be there.
    while (next < answers.size() && answers[next].ticket != done.ticket) ++next;
    if (next == answers.size() && !wait) {
      // The entry was moved out of the queue above, so it has to be put back before the loop
      // stops. If tickets 7 and 9 are waiting and only 7 is answered, 9 stays at the front for the
      // next call.
      pending_.front() = std::move(done);
      break;
    }
    pending_.pop_front();
    finish(done, nullptr, next < answers.size() ? answers[next++].code : qv::sms::kTsaErrProtocol);
  }
  return stop;
}

// Collects all outstanding answers after a walk. The walk's own error stays first in the chain,
// and one found while collecting is appended to it.
ERRREC* RestoreWriter::Settle(ERRREC* e) {
  ERRREC* stop = Collect(true);
  if (!e) return stop;
  EH_Append(&e, stop);
  return e;
}

// Decides what the target does about an existing item. File-system directories are settled first,
// then placeholders, which may be overwritten in any mode, then the overwrite setting, and only in
// prompt mode the operator. The value 1 is used wherever the item is to be written over what is
// there or nothing is there.
ERRREC* RestoreWriter::OpenMode(bool directory, PATH* target_path,
                                const RESTORE_ITEM_HEADER& header, std::uint32_t* mode,
                                const std::string& shown) {
  if (directory && op_->target->modeFlag == 1) {
    *mode = op_->noParentNames ? 1 : 3;
    return nullptr;
  }
  if (op_->placeholderCheck) {
    RTSA_SCANNED* existing = nullptr;
    ERRREC* e = RTSA_ScanDataSetBegin(op_->target, target_path, &existing);
    bool placeholder = !e && RTSA_IsPlaceholder(existing);
    EH_Delete(e);
    // The target keeps one open scan and returns it to the next caller as it is. Left open, it
    // would answer the prompt's scan below, or the next item's, with this data set.
    if (ERRREC* end = RTSA_ScanDataSetEnd(op_->target)) EH_Delete(end);
    if (placeholder) {
      *mode = 1;
      return nullptr;
    }
  }
  switch (op_->overwriteMode) {
    case RESTORE_OVERWRITE_ALWAYS:
      *mode = 1;
      return nullptr;
    case RESTORE_OVERWRITE_OLDER:
      *mode = 4;
      return nullptr;
    case RESTORE_OVERWRITE_PROMPT:
      break;
    case RESTORE_OVERWRITE_NEVER:
    default:
      *mode = 2;
      return nullptr;
  }
  RTSA_SCANNED* existing = nullptr;
  ERRREC* e = RTSA_ScanDataSetBegin(op_->target, target_path, &existing);
  if (e) {
    bool missing = EH_Contains(e, RTSA_ERR_NO_DATA_SET);
    EH_Delete(e);
    if (missing) {
      *mode = 1;
      return nullptr;
    }
    // What cannot be looked at is not overwritten.
    *mode = 2;
    return nullptr;
  }
  bool overwrite = false;
  e = AskOverwrite(existing, header, shown, &overwrite);
  if (ERRREC* end = RTSA_ScanDataSetEnd(op_->target)) EH_Delete(end);
  if (e) return e;
  if (overwrite) {
    *mode = 1;
    return nullptr;
  }
  // Built without names, since RestoreItem recognizes it by its code and replaces it with one that
  // names the resource and the item.
  return EH_New(RW_SKIPPED_EXISTS, nullptr, "%s%s", "", "");
}

// Shows the existing item's time and size beside those of the backup and asks. The existing item
// is kept unless a reply clearly says otherwise; only a cancel returns an error.
ERRREC* RestoreWriter::AskOverwrite(RTSA_SCANNED* existing, const RESTORE_ITEM_HEADER& header,
                                    const std::string& shown, bool* overwrite) {
  *overwrite = false;
  PTM old_time{}, backup_time{};
  RW_TimeOfDos(header.dosTime, &backup_time);
  bool has_time = RTSA_DataSetTime(existing, &old_time) != 0;
  char text[1400];
  // The strings from format_time live until the end of this statement, so their text may be used
  // only inside this call. A text too long for the buffer is cut off, not overrun.
  std::snprintf(text, sizeof text, "%s  %s  %lu  %s  %lu", shown.c_str(),
                has_time ? format_time(&old_time).c_str() : "",
                static_cast<unsigned long>(RTSA_DataSetSize(existing)),
                format_time(&backup_time).c_str(), static_cast<unsigned long>(header.size));
  int reply = progress_->Ask(VQRS_ASK_OVERWRITE, text, VQRS_REPLY_OVERWRITE, kReplyKeep);
  if (reply == kReplyCancel) return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
  if (reply == kReplyOverwrite) {
    *overwrite = true;
    return nullptr;
  }
  if (reply == kReplyNewMode) {
    int m = progress_->Ask(VQRS_ASK_NEW_MODE, shown, VQRS_REPLY_NEW_MODE, 18);
    switch (m) {
      case 1:
        return EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      case 12:
        op_->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
        break;
      case 13:
        op_->overwriteMode = RESTORE_OVERWRITE_NEVER;
        break;
      case 14:
        op_->overwriteMode = RESTORE_OVERWRITE_OLDER;
        break;
      case 18:
        op_->overwriteMode = RESTORE_OVERWRITE_PROMPT;
        break;
      default:
        break;
    }
    // The new mode is kept for later items and decides this one too. For the older mode, an
    // existing time of 09:00 against a backup of 10:00 is overwritten; equal times or an unknown
    // existing time keep the item, as do the never and prompt modes.
    if (op_->overwriteMode == RESTORE_OVERWRITE_ALWAYS) *overwrite = true;
    if (op_->overwriteMode == RESTORE_OVERWRITE_OLDER)
      *overwrite = has_time && old_time.time < backup_time.time;
  }
  return nullptr;
}

// Gives the innermost open directory's handle if the item lies directly in it, otherwise 0, which
// opens the item from the resource. With /a/b open, /a/b/c gets its handle, while /a/b/c/d and
// /a/bc/x get 0. Directories this restore did not make have no relative path and also give 0.
std::uint32_t RestoreWriter::OpenParent(const std::string& relative) const {
  if (open_.empty() || open_.back().relative.empty()) return 0;
  const std::string& dir = open_.back().relative;
  return relative.size() > dir.size() + 1 && relative.compare(0, dir.size(), dir) == 0 &&
                 relative[dir.size()] == '/' &&
                 relative.find('/', dir.size() + 1) == std::string::npos
             ? open_.back().handle
             : 0;
}

// Opens one item on the target, copies its data and ends in one of three ways: a directory stays
// open on open_, an item with a ticket is closed later and sets deferred, and anything else is
// closed here. A medium failure while seeking comes before the open and leaves the target as it
// was.
ERRREC* RestoreWriter::RestoreItem(const RESTORE_ITEM_HEADER& header, PATH* target_path,
                                   const std::string& shown, const SI_ENTRY* entry,
                                   std::uint32_t parent, const std::string& relative,
                                   std::uint64_t later, bool* deferred) {
  const bool directory = header.directory || (!header.name.empty() && header.name.back() == '/');
  std::uint32_t mode = 0;
  if (ERRREC* e = OpenMode(directory, target_path, header, &mode, shown)) {
    if (EH_Contains(e, RW_SKIPPED_EXISTS)) {
      EH_Delete(e);
      return EH_New(RW_SKIPPED_EXISTS, nullptr, "%s%s", ResourceText().c_str(), shown.c_str());
    }
    return e;
  }
  // The entry's data set on the medium, before the target is touched.
  if (entry) {
    if (ERRREC* e = stream_->SeekItem(entry->block, entry->offset)) {
      EH_Append(&e, EH_New(RW_ERR_RESTORE, nullptr, "%s%s", ResourceText().c_str(), shown.c_str()));
      return e;
    }
  }
  SMNAMELIST* list = nullptr;
  if (ERRREC* e = XJSM_PutOneName(op_->target->resource, target_path, 1, &list)) {
    free_list(&list);
    // Whatever keeps the path from being packed into a name list is treated as a bad name, so the
    // item fails with the name error.
    return Translate(kBadName, e, shown);
  }
  SMTSA* tsa = RTSA_Tsa(op_->target);
  std::uint32_t handle = 0;
  // In a directory the writer holds open, the item is made through its
  // handle: the target needs not find the directory again from the
  // resource for each of its items.
  std::int32_t rc =
      XJSM_TsaOpenDataSetForRestore(tsa, parent, list, mode | kModeOpenForRestore, &handle);
  free_list(&list);
  if (rc) return Translate(rc, RTSA_Error(op_->target, rc, "NWSMTSOpenDataSetForRestore"), shown);
  TargetSink sink(tsa, handle);
  ERRREC* e = stream_->CopyItem(&sink);
  std::int32_t code = sink.code;
  // A directory stays open so that its contents can be made through its handle and its own close
  // comes after them. If copying it failed, it is not kept and is closed below like a file.
  if (directory && (!e || code == kDirectoryPresent)) {
    // A directory that was there already (in create-only mode) is not made
    // by this set: its items name it from the resource.
    const bool made = !e && !sink.present && code != kDirectoryPresent;
    OpenDirectory dir;
    dir.depth = currentDepth_;
    dir.handle = handle;
    if (!op_->flat && made) dir.relative = relative;
    open_.push_back(std::move(dir));
    return e ? Translate(code, e, shown) : nullptr;
  }
  if (later && !e) {
    // The handle is given up here, and the result reaches Collect under this ticket. Only complete
    // copies go this way; a failed one is closed at once below, so its error is known immediately.
    tsa->CloseDataSetLater(&handle, later);
    *deferred = true;
    return nullptr;
  }
  // Closed even after a failed copy, so the handle does not stay open on the target. The copy's
  // error takes precedence, and the close code counts only when the copy succeeded.
  std::int32_t close_rc = XJSM_TsaCloseDataSet(tsa, &handle);
  if (e && EH_Contains(e, RW_END_OF_MEDIUM)) {
    // The target refuses the incomplete item at its close and keeps what it had.
    return Translate(static_cast<std::int32_t>(RW_END_OF_MEDIUM), e, shown);
  }
  if (!e && close_rc) {
    e = RTSA_Error(op_->target, close_rc, "NWSMTSCloseDataSet");
    code = close_rc;
  }
  if (!e) return nullptr;
  if (!code) code = sms_code(e);
  return Translate(code, e, shown);
}

// Adds the writer's own error to the chain, by which WriteChosen and AfterItem later tell a skip,
// a full target or the end of the medium from an ordinary failure. It takes over the chain passed
// in; for an existing item that chain is dropped and replaced.
ERRREC* RestoreWriter::Translate(std::int32_t code, ERRREC* chain, const std::string& shown) {
  const std::string res = ResourceText();
  switch (code) {
    case kExists:
    case kDirectoryPresent:
      EH_Delete(chain);
      return EH_New(RW_SKIPPED_EXISTS, nullptr, "%s%s", res.c_str(), shown.c_str());
    case kBadName:
    case kNameTooLong:
      EH_Append(&chain, EH_New(RW_ERR_NAME, nullptr, "%s%s", res.c_str(), shown.c_str()));
      return chain;
    case kAccess:
      EH_Append(&chain, EH_New(RW_ERR_ACCESS, nullptr, "%s%s", res.c_str(), shown.c_str()));
      return chain;
    case kWriteFailed:
      // The target keeps what it had: the agent writes beside the item and
      // renames only a complete one, so nothing is deleted here.
      EH_Append(&chain, EH_New(RW_ERR_WRITE, nullptr, "%s%s", res.c_str(), shown.c_str()));
      return chain;
    default:
      // The end of the medium is not a target code. RestoreItem passes it through the signed
      // parameter, so it is converted back to unsigned for the comparison.
      if (static_cast<std::uint32_t>(code) == RW_END_OF_MEDIUM) {
        EH_Append(&chain,
                  EH_New(RW_ERR_END_OF_MEDIUM, nullptr, "%s%s", res.c_str(), shown.c_str()));
        return chain;
      }
      EH_Append(&chain, EH_New(RW_ERR_RESTORE, nullptr, "%s%s", res.c_str(), shown.c_str()));
      return chain;
  }
}

std::string RW_ShownName(const std::string& name) {
  return name.empty() ? std::string("(no name in the data set)") : name;
}

// Splits a path at its last slash for the report: /a/b.txt becomes directory /a and name b.txt,
// while /b.txt and b.txt both go under "/".
void RestoreWriter::ReportItem(int group, const std::string& relative) {
  const std::size_t cut = relative.rfind('/');
  if (cut == std::string::npos || cut == 0)
    ReportLine(group, "/", cut == 0 ? relative.substr(1) : relative);
  else
    ReportLine(group, relative.substr(0, cut), relative.substr(cut + 1));
}

// Writes the report as one block per directory with a run of names per group, and does nothing
// without a report file. The last directory, group and column are remembered between calls, so
// names come out grouped only if items arrive in the order of the walk. A new directory resets the
// group, which forces a new heading.
void RestoreWriter::ReportLine(int group, const std::string& directory, const std::string& name) {
  if (!report) return;
  bool changed = directory != reportDirectory_;
  if (changed) {
    std::fprintf(report, "\n\n%s", directory.c_str());
    reportDirectory_ = directory;
    reportColumn_ = 0;
    reportGroup_ = 0;
  }
  if (group != reportGroup_) {
    const char* text = GroupText(group);
    if (!changed) std::fputc('\n', report);
    if (text) {
      std::fprintf(report, "\n%s-> %s", text, name.c_str());
      // The 3 stands for the arrow and its blank: "Restored" and a name of 5 characters leave the
      // column at 16. The layout without a heading uses 10 characters before the name.
      reportColumn_ = static_cast<int>(std::strlen(text) + 3 + name.size());
    } else {
      std::fprintf(report, "\n\n   ?   -> %s", name.c_str());
      reportColumn_ = static_cast<int>(10 + name.size());
    }
    reportGroup_ = group;
    return;
  }
  // The 2 covers the comma and blank. At column 60 a name of 17 characters ends at 79 and stays on
  // the line, while one of 18 reaches 80 and starts a new line indented by 10.
  if (reportColumn_ + 2 + static_cast<int>(name.size()) >= 80) {
    std::fprintf(report, "\n          %s", name.c_str());
    reportColumn_ = 10 + static_cast<int>(name.size());
  } else {
    std::fprintf(report, ", %s", name.c_str());
    reportColumn_ += 2 + static_cast<int>(name.size());
  }
}

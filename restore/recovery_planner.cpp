/*
 * Turns one recovery request into job lines for the restores that carry it out; it reads no medium
 * itself. Prepare checks and quotes the names and reads the volume flag, Start finds out whether
 * the history can be opened, and BeforeMediaPasses builds the plan and appends it to jobLines.
 * They must run in that order, since the plan rests on source_, target_, volumeFlag and
 * historyMissing.
 */
#include "restore/recovery_planner.h"

#include <cstring>

#include "foundation/path.h"
#include "foundation/resource_name.h"
#include "jobproc/job_app.h"
#include "restore/restore_codes.h"
#include "restore/restore_history.h"
#include "restore/volume_recovery.h"

namespace {

constexpr std::size_t kJobLineLimit = 1028;  // a job line of 1029 bytes with its zero

// The whole text, with the tree of a kind-6 name.
std::string resource_text(const RESNAME* name) {
  // The length is bounded because the text may fill its array without a closing zero.
  return name ? std::string(name->text, strnlen(name->text, RESNAME_TEXT_SIZE)) : std::string();
}

char mode_letter(std::int32_t mode) {
  switch (mode) {
    case RESTORE_OVERWRITE_PROMPT:
      return 'P';
    case RESTORE_OVERWRITE_OLDER:
      return 'O';
    case RESTORE_OVERWRITE_NEVER:
      return 'N';
    default:
      return 'A';
  }
}

ERRREC* queue_line(std::deque<std::string>* lines, std::string line) {
  // A line of 1028 characters passes and one of 1029 is refused, not cut: a cut line could lose
  // its target or file pattern.
  if (line.size() > kJobLineLimit)
    return EH_New(VQRS_ERR_PLAN_LINE_TOO_LONG, nullptr, "%s", line.c_str());
  lines->push_back(std::move(line));
  return nullptr;
}

ERRREC* default_volume_flag(const RESNAME* resource, std::uint8_t* flag) {
  std::uint8_t record[dbvolume::kSize] = {};
  if (ERRREC* e = RestoreOp_ReadVolume(resource, record)) return e;
  *flag = record[dbvolume::kIsVolume];
  return nullptr;
}

ERRREC* default_probe(const std::string& control_directory, const RESNAME* resource) {
  HDB_LIST* list = VQ_CurrentHistoryList();
  HDB_LIST* own = nullptr;
  // The run's own list is borrowed when there is one. Only a list made here is set in own and
  // freed at the end.
  if (!list) {
    PATH* directory = PATH_New(PATH_DEFAULT_CAPACITY);
    PATH_SetText(directory, control_directory.c_str());
    list = own = HDBLIST_New(directory, ".KVB");
  }
  const std::string text = resource_text(resource);
  ERRREC* e = HDBLIST_Open(list, text.c_str(), HDBLIST_VerifyAndOpen, DB_Close);
  if (!e) e = HDBLIST_Close(list, HDBLIST_First(list));
  HDBLIST_Free(own);
  return e;
}

}  // namespace

ERRREC* RestorePlan_Quote(const std::string& name, std::string* quoted) {
  // A leading slash could be read as a switch, and a quote inside would end the quoted name early.
  // The bytes are compared unsigned, so those above 0x7F pass.
  bool unsafe = !name.empty() && name[0] == '/';
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7F) unsafe = true;
  if (unsafe) return EH_New(VQRS_ERR_UNSAFE_PLAN_NAME, nullptr, "%s", name.c_str());
  *quoted = "\"" + name + "\"";
  return nullptr;
}

ERRREC* RecoveryPlanner::Prepare() {
  if (!sourceResource) return EH_New(VQRS_ERR_NO_SOURCE, nullptr, nullptr);
  if (redirected && !restoreResource) return EH_New(VQRS_ERR_NO_TARGET, nullptr, nullptr);
  std::uint8_t flag = 0;
  ERRREC* e = readVolumeFlag ? readVolumeFlag(sourceResource, &flag)
                             : default_volume_flag(sourceResource, &flag);
  if (e) return e;
  volumeFlag = flag;
  // This operation always rebuilds the history: Start then skips its probe and the plan begins
  // with the RH line.
  if (operationCode == RESTORE_OP_RRA) historyMissing = 1;
  // The names are checked before anything is planned.
  if ((e = RestorePlan_Quote(resource_text(sourceResource), &source_))) return e;
  if (redirected && (e = RestorePlan_Quote(resource_text(restoreResource), &target_))) return e;
  return nullptr;
}

ERRREC* RecoveryPlanner::Start() {
  if (historyMissing) return nullptr;
  ERRREC* e =
      probeHistory ? probeHistory(sourceResource) : default_probe(controlDirectory, sourceResource);
  // Any failure to open the history counts as a missing history and leads to its restore instead
  // of ending the job.
  if (e) {
    EH_Delete(e);
    historyMissing = 1;
  }
  return nullptr;
}

ERRREC* RecoveryPlanner::BeforeMediaPasses() {
  if (!jobLines) return EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel: job-line queue");
  // The plan is queued whole or not at all.
  std::deque<std::string> planned;
  // Planning into a local queue means that an error at the third line leaves jobLines without the
  // first two.
  if (ERRREC* e = Plan(&planned)) return e;
  for (std::string& line : planned) jobLines->push_back(std::move(line));
  return nullptr;
}

ERRREC* RecoveryPlanner::HistoryLine(std::deque<std::string>* lines) {
  if (!historyMissing) return nullptr;
  // Cleared so that the line is queued once, although the RRA plan comes here a second time
  // through DirectoryLine.
  historyMissing = 0;
  std::string line = "/OP=RH " + source_;
  if (redirected) line += " /RR" + target_;
  return queue_line(lines, line);
}

ERRREC* RecoveryPlanner::DirectoryLine(std::deque<std::string>* lines, bool never_overwrite) {
  if (!redirected)
    if (ERRREC* e = HistoryLine(lines)) return e;
  // A resource that is not a volume gets no directory line, and that is no error.
  if (!volumeFlag) return nullptr;
  // N needs both the caller's wish and a mode other than always; RRA passes false and so gets A.
  const char letter = never_overwrite && overwriteMode != RESTORE_OVERWRITE_ALWAYS ? 'N' : 'A';
  std::string line = "/OP=RD " + source_ + " /P" + letter;
  if (redirected) line += " /RR" + target_;
  return queue_line(lines, line);
}

ERRREC* RecoveryPlanner::FileLine(std::deque<std::string>* lines, const char* op, char letter,
                                  const std::string& resource, bool with_target) {
  // For a resource SRC with op RO and letter A the line reads /OP=RO /PA "SRC" /fw+"*".
  std::string line = std::string("/OP=") + op + " /P" + letter + " " + resource;
  if (with_target) line += " /RR" + target_;
  line += " /fw+\"*\"";
  return queue_line(lines, line);
}

ERRREC* RecoveryPlanner::Plan(std::deque<std::string>* lines) {
  switch (operationCode) {
    case RESTORE_OP_RRD:
      return DirectoryLine(lines, true);
    case RESTORE_OP_RRF: {
      if (!redirected)
        if (ERRREC* e = HistoryLine(lines)) return e;
      // The overwrite mode counts only for volumes; other resources always get A.
      const char letter = volumeFlag ? mode_letter(overwriteMode) : 'A';
      return redirected ? FileLine(lines, "RR", letter, source_, true)
                        : FileLine(lines, "RO", letter, source_, false);
    }
    // For a volume restored in place the lines are RH, RD with /PA, RQ with /PO and RO with /PO.
    // Without the volume flag only RH and RO with /PA remain.
    case RESTORE_OP_RRA: {
      if (ERRREC* e = HistoryLine(lines)) return e;
      if (ERRREC* e = DirectoryLine(lines, false)) return e;
      const char letter = volumeFlag ? 'O' : 'A';
      if (volumeFlag)
        if (ERRREC* e = FileLine(lines, "RQ", letter, source_, redirected != 0)) return e;
      // When redirected, the last line names the target as its resource and so carries no /RR.
      return FileLine(lines, "RO", letter, redirected ? target_ : source_, false);
    }
    default:
      return EH_New(VQRS_ERR_NO_OPERATION, nullptr, nullptr);
  }
}

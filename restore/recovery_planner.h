// The recovery planner (RRA 0x1209, RRD 0x120A, RRF 0x120B): it reads no
// medium; it appends job lines to the request's queue, which the run then
// executes one after the other as ordinary restores: the file history
// database when it is missing (RH), the directories (RD), the latest
// backup session (RQ) for a volume whose record asks for it, and all files
// (RO, or RR when redirected).
//
// The volume flag is byte 411 of the source's volume record; 0 plans no RD
// and no RQ line and restores the files with /PA.
//
// Lines (S the source resource's text, T the restore-to resource's):
//   RH  /OP=RH "S"                       (+ /RR"T" when redirected)
//   RD  /OP=RD "S" /P<letter>            (+ /RR"T" when redirected)
//   RR  /OP=RR /P<letter> "S" /RR"T" /fw+"*"
//   RO  /OP=RO /P<letter> "R" /fw+"*"    (R is S, or T on a redirected RRA)
//   RQ  /OP=RQ /P<letter> "S" /fw+"*"    (redirected: as RR with RQ)
//
// Quoting: the job-line parser splits at blanks and takes a quoted part as
// one word, without any escape, and any word that begins with "/" is an
// option. Every name is therefore written between quotation marks, and a
// name that holds a quotation mark, begins with "/" or holds a control
// character is refused (VQRS_ERR_UNSAFE_PLAN_NAME) before any line is
// queued: a name can never add options (/RR, /C, /!) to a planned restore.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "foundation/error_record.h"
#include "restore/restore_operation.h"

struct RESNAME;

// "%s" the name: it would change the options of a planned job line.
inline constexpr std::uint32_t VQRS_ERR_UNSAFE_PLAN_NAME = 0x220060;
// "%s" the line: longer than a job line can be.
inline constexpr std::uint32_t VQRS_ERR_PLAN_LINE_TOO_LONG = 0x220061;

class RecoveryPlanner : public RestoreOperation {
 public:
  [[nodiscard]] ERRREC* Prepare() override;
  [[nodiscard]] ERRREC* Start() override;
  int NeedsMoreMedia() override { return 0; }
  [[nodiscard]] ERRREC* BeforeMediaPasses() override;

  std::int32_t volumeFlag = 1;
  std::int32_t historyMissing = 0;

  // The volume record's byte 411 of a resource (default: the System
  // Control Database's record).
  std::function<ERRREC*(const RESNAME*, std::uint8_t*)> readVolumeFlag;
  // Opens the resource's file history database without creating it, and
  // closes it again (default: the run's list of history databases).
  std::function<ERRREC*(const RESNAME*)> probeHistory;

 private:
  [[nodiscard]] ERRREC* Plan(std::deque<std::string>* lines);
  [[nodiscard]] ERRREC* HistoryLine(std::deque<std::string>* lines);
  [[nodiscard]] ERRREC* DirectoryLine(std::deque<std::string>* lines, bool never_overwrite);
  [[nodiscard]] ERRREC* FileLine(std::deque<std::string>* lines, const char* op, char letter,
                                 const std::string& resource, bool with_target);
  std::string source_;
  std::string target_;
};

// The name between quotation marks, or VQRS_ERR_UNSAFE_PLAN_NAME.
[[nodiscard]] ERRREC* RestorePlan_Quote(const std::string& name, std::string* quoted);

// The latest-session restore (RQ): from the newest backup session of the
// source volume (the System Control Database's sessions of the volume with
// the backup operation codes 0x1106, 0x1107, 0x1108, 4 or 5, the latest
// time first), those files of the Restore List whose time on the medium is
// the newest time the file history knows for them. One medium: the one
// that holds that session (any medium when the installation no longer
// knows it).
//
// Per item the Restore List entry is found by the list resolver along the
// item's directory chain in the history's path table (never added to);
// a deleted file or a directory entry of the history is not restored, and
// the target's rule (/PN, /PO) is asked as in the selection restore.
// Directories are restored when the list names something in or below
// them.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "restore/selection_restore.h"

class LatestSessionRestore : public RestoreHistoryOperation {
 public:
  [[nodiscard]] ERRREC* BuildMediaList() override;
  [[nodiscard]] ERRREC* Start() override;
  [[nodiscard]] ERRREC* DataSetDone(RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* SelectNamedItem(const char* name, const PTM* from, const PTM* to) override;
  [[nodiscard]] ERRREC* BeforeMediaPasses() override;
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;

  RESTORE_SESSION_INFO latest;  // the session BuildMediaList chose

 private:
  std::vector<RESTORE_SESSION_INFO> sessions_;
  std::vector<std::string> resolverDir_;
  bool resolverBuilt_ = false;
};

// The backup operations whose sessions the latest-session restore takes.
bool RestoreQ_IsBackupSession(std::uint16_t op_code);

// The latest-session restore for the set (RQ).
[[nodiscard]] ERRREC* RestoreOp_NewLatestSession(JOBPARM_RESTORE* set, std::uint16_t code,
                                                 std::unique_ptr<RestoreOperation>* out);

// The list restore (RF, RR, RO, RL with /I or a description /D): every
// item of the data sets read is matched against the Restore List alone;
// no file history is needed. Its path table is a scratch history
// database (extension ".IMP", empty resource name) made fresh at Start in
// a directory of the job's own beside the installation's databases (named
// by the job's identity, so that two restores of one installation never
// meet), with the Restore List Database beside it; both go at Finish.
//
// The Restore List is built with the directories of the specifications
// added to the scratch path table. Per item the list resolver follows the
// item's directory chain (added as it comes) and finds the entry that
// applies (the exact name, else the best wildcard; among equals an
// exclusion). A file is restored when its entry includes it and its time
// lies in the entry's window (RestoreList_InWindow); a directory when its
// entry includes it or a specification names something in or below it,
// unless its own entry excludes it. Data sets of other resources and the
// history and catalog data sets ("DH", "DC") are passed over.
//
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
#include <string>
#include <vector>

#include "restore/selection_restore.h"

// Whether an item time lies in the window of a Restore List entry: with
// no end (the time floor, or 0) an entry without a start takes every time
// and one with a start exactly that time; otherwise start <= t <= end.
bool RestoreList_InWindow(std::uint32_t start, std::uint32_t end, std::uint32_t t);

class ListRestore : public RestoreHistoryOperation {
 public:
  [[nodiscard]] ERRREC* Start() override;
  [[nodiscard]] ERRREC* DataSetDone(RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* SelectNamedItem(const char* name, const PTM* from, const PTM* to) override;
  [[nodiscard]] ERRREC* BeforeMediaPasses() override;
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;
  // Forward from the start; the medium's id is not needed.
  [[nodiscard]] ERRREC* StartOfMedium() override { return RestoreOperation::StartOfMedium(); }

  // The scratch history while the operation runs (null: none).
  HDB* Scratch() const { return history_; }

 private:
  RestoreSel_ItemPath itemPath_;
  std::vector<std::string> resolverDir_;
  bool resolverBuilt_ = false;
};

// The list restore for the set (RF, RR, RO, RL with /I or /D).
[[nodiscard]] ERRREC* RestoreOp_NewList(JOBPARM_RESTORE* set, std::uint16_t code,
                                        std::unique_ptr<RestoreOperation>* out);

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
  RestoreSel_ItemPath itemPath_;
  std::vector<std::string> resolverDir_;
  bool resolverBuilt_ = false;
};

// The backup operations whose sessions the latest-session restore takes.
bool RestoreQ_IsBackupSession(std::uint16_t op_code);

// The latest-session restore for the set (RQ).
[[nodiscard]] ERRREC* RestoreOp_NewLatestSession(JOBPARM_RESTORE* set, std::uint16_t code,
                                                 std::unique_ptr<RestoreOperation>* out);

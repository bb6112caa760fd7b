// The catalog recovery (RC, 0x1201): the operator chooses a data set of the
// System Control Database's files ("DC") from the end of a medium; its
// files are restored; the System Control Database is then reopened where
// they were restored and the medium is entered in it: its record's use
// count and last session, and the current media library's last automatic
// operation marked completed.
//
// Choice (question VQRS-0x31 per data set, from the last one back): 15
// takes the data set, 16 skips the rest of the medium, 1 stops the job
// (VQ-6); any other answer passes the data set over. A quiet job cannot
// choose and is refused (VQRS-0x38).
//
// Where the database is reopened: only inside the restore-to path, on this
// machine. The directory is the restore-to path's directory below the
// target's root, with the directory of the last restored file appended
// when the restore is not flat; its real path (links resolved) must lie
// inside the restore-to path's, or nothing is reopened and the data set's
// registration fails with VQRS_ERR_CATALOG_OUTSIDE. A name on the medium
// can therefore never choose where the installation's database is opened.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"
#include "restore/restore_operation.h"

struct CDB;

inline constexpr std::uint32_t VQRS_ASK_CATALOG = 0x220031;  // "%s%s%s"
inline constexpr std::uint32_t VQRS_REPLY_CATALOG = 0x220055;
inline constexpr std::uint32_t VQRS_ERR_MEDIUM_SKIPPED = 0x220032;
inline constexpr std::uint32_t VQRS_ERR_NONE_CHOSEN = 0x220036;  // "%s" medium name
inline constexpr std::uint32_t VQRS_ERR_QUIET_CATALOG = 0x220038;
// "%s" the directory: it is not inside the restore-to path on this machine.
inline constexpr std::uint32_t VQRS_ERR_CATALOG_OUTSIDE = 0x220062;

class CatalogRecovery : public RestoreOperation {
 public:
  CatalogRecovery();
  ~CatalogRecovery() override;
  [[nodiscard]] ERRREC* Prepare() override;
  int NeedsMoreMedia() override;
  [[nodiscard]] ERRREC* StartOfMedium() override;
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* DataSetDone(RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* Finish() override;

  // The medium's drives: with one drive and no loader a skipped medium is
  // released for the operator to change.
  int singleDrive = 1;
  int loaders = 0;

  std::string lastRestoredFile;  // "/dir/file" below the restore-to path
  std::int32_t skipMedium = 0;
  std::int32_t restoredAny = 0;
  std::int32_t acceptedOnMedium = 0;
  std::string mediumName;
  std::string mediumLabel;  // the name part of its label
  // The reopened database (owned) and its directory.
  CDB* recovered = nullptr;
  std::string recoveredDirectory;

 private:
  [[nodiscard]] ERRREC* Register(CDB* db, std::uint16_t session);
  [[nodiscard]] ERRREC* EnterSession(CDB* db, std::uint16_t medium_id);
};

// A data set's time as the operator's prompt shows it ("%m/%d/%y
// %H:%M:%S", local time; empty when the medium gives none).
std::string RestoreOp_TimeText(std::uint32_t time);

// The local directory where the restored database lies: the target root,
// the restore-to path, and (unless flat) the last restored file's
// directory; VQRS_ERR_CATALOG_OUTSIDE when its real path is not inside the
// restore-to path's real path.
[[nodiscard]] ERRREC* RestoreOp_CatalogDirectory(const std::string& target_root,
                                                 const std::string& restore_path,
                                                 const std::string& last_file, bool flat,
                                                 std::string* directory);

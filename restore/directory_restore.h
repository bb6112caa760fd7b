// The restores that take one data set from the end of a medium: the
// directory restore (RD, 0x1204) restores only the directory entries of the
// volume's last backup data set; the history restore (RH, 0x1202) restores
// the file history database files ("KH??.KVB") of the newest history data
// set ("DH") into the database location that the volume's record names.
// Both walk the medium backward from its last data set and stop once a
// data set was accepted.
//
// With the use-history flag (no /D, no /I) they ask for the medium that the
// volume's record names (its last, or its newest history, medium) and take
// a data set only when it is one of the volume's sessions on that medium in
// the installation's session records. Without it a data set is the
// volume's when its resource text names the source resource's volume.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"
#include "restore/restore_operation.h"

inline constexpr std::uint32_t VQRS_ERR_MODE_REFUSED = 0x22003D;        // RD with /PO or /PP
inline constexpr std::uint32_t VQRS_ERR_NO_LOCATION_VOLUME = 0x22003B;  // "%s" resource
inline constexpr std::uint32_t VQRS_ERR_NO_FETCHED_VOLUME = 0x220039;   // "%s" resource
inline constexpr std::uint32_t VQRS_ERR_LOCATION_INCOMPLETE = 0x220035;
inline constexpr std::uint32_t VQRS_ERR_NO_LAST_MEDIUM = 0x220042;     // "%s" resource
inline constexpr std::uint32_t VQRS_ERR_NO_HISTORY_MEDIUM = 0x220043;  // "%s" resource
inline constexpr std::uint32_t VQRS_ERR_RD_MEDIA_LIST = 0x220007;      // "%s" resource
inline constexpr std::uint32_t VQRS_ERR_RH_MEDIA_LIST = 0x220008;      // "%s" resource

// The medium's data-set count (counted once when the medium does not know
// it) and a backward walk from behind its last data set.
[[nodiscard]] ERRREC* RestoreOp_StartBackward(RestoreOperation* op);

class DirectoryRestore : public RestoreOperation {
 public:
  [[nodiscard]] ERRREC* BuildMediaList() override;
  [[nodiscard]] ERRREC* Prepare() override;
  [[nodiscard]] ERRREC* StartOfMedium() override { return RestoreOp_StartBackward(this); }
  int ShowsItem(int is_file) override { return is_file ? 0 : 1; }
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;
};

class HistoryRestore : public RestoreOperation {
 public:
  HistoryRestore();
  [[nodiscard]] ERRREC* BuildMediaList() override;
  [[nodiscard]] ERRREC* Prepare() override;
  [[nodiscard]] ERRREC* StartOfMedium() override { return RestoreOp_StartBackward(this); }
  [[nodiscard]] ERRREC* WantsItem(int is_file, const char* path, const PTM* time,
                                  int* wanted) override;
  [[nodiscard]] ERRREC* AcceptDataSet(int* accepted, RestoreDataSet* data_set) override;
  [[nodiscard]] ERRREC* FetchDataSet(RestoreMedium* medium,
                                     std::unique_ptr<RestoreDataSet>* data_set,
                                     int* found) override;

  [[nodiscard]] ERRREC* DataSetDone(RestoreDataSet* data_set) override;

  std::string historyPattern = "KH??.KVB";
  // The restore goes to the volume's own history (the request is not
  // redirected): the later data sets of the medium are recorded in it.
  bool rebuild = false;
};

// The database location of a resource's volume record, split into the
// resource and the path (in the name space given, when not negative);
// missing "%s" appended when the resource has no record,
// VQRS_ERR_LOCATION_INCOMPLETE when the text lacks the resource or the path.
[[nodiscard]] ERRREC* RestoreOp_DatabaseLocation(const RESNAME* resource, std::uint32_t missing,
                                                 std::int32_t name_space,
                                                 RESNAME** location_resource, PATH** location_path);

// The restore's media over the media driver library: a mounted medium
// (MEDIA_VOLUME) and its sessions as RestoreMedium and RestoreDataSet, and
// a session's data part read through the media data stream (FDM) with the
// session index's header reader as the RestoreStream the writer walks.
//
// A data set's items are the session's data sets: each one's header (name,
// directory flag, DOS time, size, entry flags) from SI_ReadNextHeader, its
// body copied piece by piece from the stream's buffers into the target.
// The end of the medium inside a body (MD-109) ends the copy with
// RW_END_OF_MEDIUM.
//
// RestoreManagedMedia: the media of a run through the media manager: the
// wanted medium (the set's label, else any medium of the restore's kinds),
// the scan of the job's devices and of the media they hold, the wait with
// the operator's mount prompt, and the chosen medium readied in its drive.
// A drive holding another medium is never read in its place.
//
// RestoreDriveListMedia: the first drive of a drive list that holds a
// readable medium (tests and the benchmark, which mount one medium file).
//
// Threads: the job's main thread; the stream's read-ahead worker fills
// its buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/fenmoth/media_driver.h"

struct EHMGR;
struct LOGFILE;
struct SPUI;
struct MUM;
#include "restore/restore_media.h"

// The tape drives kestrin's scan finds through the SCSI port (real drives,
// or the device emulator's), as the media of a run.
[[nodiscard]] ERRREC* RestoreDriver_OpenScannedMedia(std::unique_ptr<RestoreMedia>* out);
// The job's media manager over the current System Control Database's
// device records (configured from the removable devices the scan finds
// when there are none), with the job's progress object and its operator
// prompts (questions through the error manager, the media-request prompt
// through the status link).
// With a trace holder (the job application's driverTrace), a request
// with the driver-trace switch traces its drives into the job's trace file,
// made in the error manager's directory at the first device scan.
[[nodiscard]] ERRREC* RestoreDriver_OpenManagedMedia(SPUI* progress, EHMGR* error_manager,
                                                     std::unique_ptr<RestoreMedia>* out,
                                                     LOGFILE** trace_holder = nullptr);

class DriverMedium : public RestoreMedium {
 public:
  explicit DriverMedium(MEDIA_VOLUME* volume);
  [[nodiscard]] ERRREC* Enumerate(int* position, bool forward, const Filter& filter,
                                  std::unique_ptr<RestoreDataSet>* out, bool* found) override;
  [[nodiscard]] ERRREC* Fetch(const std::string& description, int session,
                              std::unique_ptr<RestoreDataSet>* out, int* position,
                              bool* found) override;
  [[nodiscard]] ERRREC* UnfinishedCopy(bool* unfinished, std::uint32_t* present,
                                       std::uint32_t* expected) override;
  MEDIA_VOLUME* volume() const { return volume_; }

 private:
  MEDIA_VOLUME* volume_;
};

// A data set over a session of the medium (released with the object).
std::unique_ptr<RestoreDataSet> RestoreDriver_DataSet(MEDIA_DATASET* session);

// The media of a run: the first drive of the list whose medium opens. The
// list stays the caller's, unless it is handed over (owned).
class RestoreDriveListMedia : public RestoreMedia {
 public:
  explicit RestoreDriveListMedia(MEDIA_DRIVE_LIST* list, bool owned = false)
      : list_(list), owned_(owned) {}
  ~RestoreDriveListMedia() override;
  [[nodiscard]] ERRREC* WaitForMedium(RestoreMedium** medium) override;
  void ReleaseMedium() override;

 private:
  MEDIA_DRIVE_LIST* list_;
  bool owned_;
  MEDIA_DRIVE* drive_ = nullptr;
  std::unique_ptr<DriverMedium> medium_;
};

class RestoreManagedMedia : public RestoreMedia {
 public:
  // The manager (and the drive list, when given) become the object's.
  explicit RestoreManagedMedia(MUM* manager, MEDIA_DRIVE_LIST* owned_list = nullptr);
  ~RestoreManagedMedia() override;
  [[nodiscard]] ERRREC* SetWanted(std::uint16_t operation, const std::string& tag,
                                  const std::string& name) override;
  // The first call waits for the devices (MUM-86, MUM-87: every second,
  // with the cancel test, at most the manager's bound of a quiet wait).
  [[nodiscard]] ERRREC* WaitForMedium(RestoreMedium** medium) override;
  // Forgets the medium's objects; the manager keeps the medium in its drive
  // until another one is mounted or the media are deleted (which releases
  // it).
  void ReleaseMedium() override;
  MUM* Manager() override { return manager_; }
  // The manager's driver-trace flag; a device restriction to the device
  // record of that name (VQBU-16 "%s" when the installation has none).
  [[nodiscard]] ERRREC* SelectDevice(bool driver_trace, const std::string& device) override;
  // The wait between two device scans.
  std::uint32_t deviceRetryMs = 1000;

 private:
  [[nodiscard]] ERRREC* AcquireDevices();
  MUM* manager_;
  MEDIA_DRIVE_LIST* list_;
  bool devices_ = false;
  bool wanted_ = false;
  std::vector<std::uint8_t> record_;
  std::unique_ptr<DriverMedium> medium_;
};

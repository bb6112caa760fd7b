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
// RestoreFirstMedium: the media of a run as the first drive of a drive
// list that holds a readable medium (the media manager's mount requests
// take its place once they are there).
//
// Threads: the job's main thread; the stream's read-ahead worker fills
// its buffers.
#pragma once

#include <memory>
#include <string>

#include "platform/fenmoth/media_driver.h"
#include "restore/restore_media.h"

// The tape drives kestrin's scan finds through the SCSI port (real drives,
// or the device emulator's), as the media of a run.
[[nodiscard]] ERRREC* RestoreDriver_OpenScannedMedia(std::unique_ptr<RestoreMedia>* out);

class DriverMedium : public RestoreMedium {
 public:
  explicit DriverMedium(MEDIA_VOLUME* volume);
  [[nodiscard]] ERRREC* Enumerate(int* position, bool forward, const Filter& filter,
                                  std::unique_ptr<RestoreDataSet>* out, bool* found) override;
  [[nodiscard]] ERRREC* Fetch(const std::string& description, int session,
                              std::unique_ptr<RestoreDataSet>* out, int* position,
                              bool* found) override;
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

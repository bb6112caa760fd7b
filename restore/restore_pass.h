// Operation dispatch and the media passes of one run request: the
// operation object is prepared and its target connected, then medium after
// medium the data sets the operation accepts are restored by the restore
// writer, with their statistics and report sections.
//
// Error sorting: an error of one data set is reported with VQRS-0x2B (the
// data set's text) and the walk goes on with the next data set; an error of
// one medium is reported with VQRS-0x2C (its name) and the pass goes on
// with the next medium; a cancel (VQ-6, VQ-15) and a full target end the
// pass and are its result.
//
// Threads: the job's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "restore/restore_media.h"
#include "restore/restore_operation.h"
#include "restore/restore_writer.h"

struct RESTORE_TOTALS {
  std::uint32_t dataSets = 0;
  std::uint32_t dataSetsRestored = 0;
  // Data sets and media whose error was reported and passed over, and the
  // media read at all.
  std::uint32_t dataSetsFailed = 0;
  std::uint32_t mediaFailed = 0;
  std::uint32_t mediaRead = 0;
  RESTORE_WRITER_COUNTS items;
  // What was asked for and not restored: items by their target path, data
  // sets and media by name.
  std::vector<std::string> missing;
};

// Adds one pass's totals to another's.
void RestoreJob_AddTotals(RESTORE_TOTALS* to, const RESTORE_TOTALS& from);

// The run fell short of what it was asked for: an item failed or was cut
// off, a data set's or a medium's error was passed over, or media were read
// and nothing at all was restored, kept or excluded.
bool RestoreJob_ShortOf(const RESTORE_TOTALS& totals);

// What a media pass works with.
struct RESTORE_RUN {
  RestoreMedia* media = nullptr;
  RestoreProgress* progress = nullptr;
  std::FILE* report = nullptr;  // the request's report file, or null
  std::uint8_t reportByte = 0;
  // Connects the operation's target service for its restore-to resource.
  std::function<ERRREC*(RestoreOperation*)> connectTarget;
  // A line of the request's job log (may be empty).
  std::function<void(const char*)> jobLog;
  RESTORE_TOTALS totals;
};

// One media pass of the operation (prepared here): prepare, connect, start,
// the media, finish.
[[nodiscard]] ERRREC* RestoreJob_MediaPass(RESTORE_RUN* run, RestoreOperation* op);
[[nodiscard]] ERRREC* RestoreJob_RestoreMedium(RESTORE_RUN* run, RestoreOperation* op,
                                               RestoreMedium* medium);
[[nodiscard]] ERRREC* RestoreJob_NextDataSet(RestoreOperation* op, RestoreMedium* medium,
                                             std::unique_ptr<RestoreDataSet>* data_set, int* found);
// The byte-count form of the job log ("1,234,567").
std::string RestoreJob_CountText(double value);

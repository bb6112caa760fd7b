/*
 * Drives a restore from the operation down to single data sets. RestoreJob_MediaPass prepares and
 * starts the operation and loops over media, RestoreJob_RestoreMedium walks one medium,
 * RestoreJob_NextDataSet finds the next data set, and a RestoreWriter restores it. Errors travel
 * upward as ERRREC chains; ends_pass decides at both the data set and the medium level whether a
 * chain is handed up or reported, counted and passed over. Results gather in run->totals, while
 * the walk's state (position, moreDataSets) lives in the operation.
 */
#include "restore/restore_pass.h"

#include <cmath>

#include "jobproc/job_app.h"
#include "restore/restore_codes.h"

namespace {

// Looks through the whole chain, so a cancel or write error still counts after other records have
// been appended to it.
bool ends_pass(const ERRREC* e) {
  return EH_Contains(e, VQ_ERR_OPERATOR_CANCEL) || EH_Contains(e, VQ_ERR_CANCELLED) ||
         EH_Contains(e, RW_ERR_WRITE);
}

void add(RESTORE_WRITER_COUNTS* to, const RESTORE_WRITER_COUNTS& from) {
  to->restoredCount += from.restoredCount;
  to->restoredBytes += from.restoredBytes;
  to->skipped += from.skipped;
  to->refused += from.refused;
  to->excluded += from.excluded;
  to->failed += from.failed;
  to->pending += from.pending;
}

}  // namespace

void RestoreJob_AddTotals(RESTORE_TOTALS* to, const RESTORE_TOTALS& from) {
  to->dataSets += from.dataSets;
  to->dataSetsRestored += from.dataSetsRestored;
  to->dataSetsFailed += from.dataSetsFailed;
  to->mediaFailed += from.mediaFailed;
  to->mediaRead += from.mediaRead;
  add(&to->items, from.items);
  // Names are appended without removing duplicates, so an item missed in two passes is listed
  // twice.
  to->missing.insert(to->missing.end(), from.missing.begin(), from.missing.end());
}

// A run that skipped 5 items and restored none is not short, because keeping or excluding items
// counts as an outcome. With no media read, the last test is false and only the failure counts
// decide.
bool RestoreJob_ShortOf(const RESTORE_TOTALS& t) {
  if (t.items.failed || t.items.pending || t.dataSetsFailed || t.mediaFailed) return true;
  // Media were read and gave nothing of what was asked for.
  return t.mediaRead > 0 && t.dataSetsRestored == 0 && t.items.restoredCount <= 0 &&
         t.items.skipped == 0 && t.items.excluded == 0;
}

// Expects a value that is not negative, since the rounded number is cast to unsigned. A fraction
// is rounded to the nearest whole number first.
std::string RestoreJob_CountText(double value) {
  std::string digits = std::to_string(static_cast<unsigned long long>(std::llround(value)));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come form whole groups of three. For 1234567 that
    // is at i = 1 (6 left) and i = 4 (3 left); the test on i keeps 123 from becoming ",123".
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

ERRREC* RestoreJob_NextDataSet(RestoreOperation* op, RestoreMedium* medium,
                               std::unique_ptr<RestoreDataSet>* data_set, int* found) {
  *found = 0;
  data_set->reset();
  ERRREC* e = nullptr;
  while (!*found && op->moreDataSets && !e) {
    // Lookup by description gets one fetch per medium: the flag is cleared whatever the result,
    // and StartOfMedium's caller sets it again for the next medium.
    if (op->byDescription) {
      e = op->FetchDataSet(medium, data_set, found);
      op->moreDataSets = 0;
      break;
    }
    int pos = op->direction ? op->position + 1 : op->position - 1;
    // A negative dataSetCount sets no upper bound, so the walk then relies on Enumerate finding
    // nothing. With a count of 3, position 3 ends a forward walk and position -1 a backward one.
    if (pos < 0 || (medium->dataSetCount >= 0 && pos >= medium->dataSetCount)) {
      op->moreDataSets = 0;
      break;
    }
    bool hit = false;
    e = medium->Enumerate(
        &pos, op->direction != 0,
        [op](RestoreDataSet* ds, int* accepted) { return op->AcceptDataSet(accepted, ds); },
        data_set, &hit);
    if (!e && hit) {
      // The position moves on a hit alone, taking the value Enumerate left in pos, so the next
      // call continues from the accepted data set.
      op->position = pos;
      *found = 1;
    } else if (!e) {
      op->moreDataSets = 0;
    }
  }
  return e;
}

ERRREC* RestoreJob_RestoreMedium(RESTORE_RUN* run, RestoreOperation* op, RestoreMedium* medium) {
  RestoreProgress* progress = run->progress;
  op->mediumId = medium->id;
  op->medium = medium;
  // A failure here returns at once, without EndOfMedium; from this point on, every path out goes
  // through EndOfMedium.
  if (ERRREC* e = op->StartOfMedium()) return e;
  op->moreDataSets = 1;
  progress->SetPhase(VQRS_PHASE_NEXT_DATA_SET, medium->name.c_str());
  std::unique_ptr<RestoreDataSet> ds;
  int found = 0;
  ERRREC* e = RestoreJob_NextDataSet(op, medium, &ds, &found);
  bool any = false;
  while (!e && found) {
    any = true;
    run->totals.dataSets += 1;
    // Data sets of another format kind are counted as seen but not restored, and they also keep
    // the "no data sets" report from appearing.
    if (medium->formatKind == 1) {
      progress->SetPhase(VQRS_PHASE_RESTORE, ds->text.c_str());
      if (run->jobLog) run->jobLog(ds->text.c_str());
      RestoreWriter writer(
          ds.get(), op, progress,
          ds->indexable ? RestoreWriter::Kind::kIndexed : RestoreWriter::Kind::kStreaming);
      if (run->report) {
        writer.report = run->report;
        writer.reportByte = run->reportByte;
        std::fprintf(run->report, "\n%s:\n", ds->text.c_str());
      }
      // Cleared before each writer run because it is read afterwards to decide on MarkRestored,
      // DataSetDone and the restored count; a value left from the previous data set would credit
      // this one.
      op->dataSetRestored = 0;
      ERRREC* w = writer.Run();
      if (run->report) {
        std::fputc('\n', run->report);
        std::fflush(run->report);
      }
      // Added before the error is looked at, so items restored ahead of a failure still count.
      add(&run->totals.items, writer.counts);
      run->totals.missing.insert(run->totals.missing.end(), writer.missing.begin(),
                                 writer.missing.end());
      if (run->jobLog) {
        std::string line = "Files:" + RestoreJob_CountText(writer.counts.restoredCount) +
                           ",  Bytes:" + RestoreJob_CountText(writer.counts.restoredBytes);
        run->jobLog(line.c_str());
      }
      if (w) {
        progress->ShowText("Error\n");
      } else {
        progress->ShowText(writer.notes ? "Notes\n" : "Done\n");
        if (op->dataSetRestored) ds->MarkRestored();
      }
      if (w && ends_pass(w)) {
        e = w;
        break;
      }
      if (w) {
        // The data set's text is added to the chain before Report, which takes the chain over; w
        // must not be used as a record after that.
        EH_Append(&w, EH_New(VQRS_ERR_DATA_SET, nullptr, "%s", ds->text.c_str()));
        progress->Report(w);
        run->totals.dataSetsFailed += 1;
        run->totals.missing.push_back("data set " + ds->text);
      } else if (op->dataSetRestored) {
        run->totals.dataSetsRestored += 1;
        if (ERRREC* d = op->DataSetDone(ds.get())) progress->Report(d);
      }
    }
    ds.reset();
    // The cancel is wrapped in VQ_ERR_OPERATOR_CANCEL so that ends_pass recognizes it in
    // RestoreJob_MediaPass and stops the pass instead of moving to the next medium.
    if (ERRREC* c = progress->CheckCancel()) {
      e = EH_New(VQ_ERR_OPERATOR_CANCEL, nullptr, nullptr);
      EH_Append(&e, c);
      break;
    }
    progress->SetPhase(VQRS_PHASE_NEXT_DATA_SET, medium->name.c_str());
    e = RestoreJob_NextDataSet(op, medium, &ds, &found);
  }
  // Reported here but not returned, so an empty medium does not add to mediaFailed.
  if (!e && !any)
    progress->Report(EH_New(VQRS_ERR_NO_DATA_SETS, nullptr, "%s", medium->name.c_str()));
  if (!e) {
    bool unfinished = false;
    std::uint32_t present = 0, expected = 0;
    // Checked when the walk ended without error. An unfinished copy is returned as an error of the
    // medium, even though its data sets may already have been restored and counted.
    e = medium->UnfinishedCopy(&unfinished, &present, &expected);
    if (!e && unfinished)
      e = EH_New(VQRS_ERR_UNFINISHED_COPY, nullptr, "%s%lu%lu", medium->name.c_str(),
                 static_cast<unsigned long>(present), static_cast<unsigned long>(expected));
  }
  EH_Append(&e, op->EndOfMedium());
  return e;
}

ERRREC* RestoreJob_MediaPass(RESTORE_RUN* run, RestoreOperation* op) {
  RestoreProgress* progress = run->progress;
  op->progress = progress;
  op->media = run->media;
  op->reportFile = run->report;
  op->connectTarget = run->connectTarget;
  progress->SetPhase(VQRS_PHASE_DISPATCH, nullptr);
  ERRREC* e = nullptr;
  if (op->sessionNumber >= 0 && !op->description.empty())
    e = EH_New(VQRS_ERR_BOTH_SESSION_AND_DESC, nullptr, nullptr);
  if (!e) e = op->Prepare();
  if (!e && op->restorePath) {
    // A target connection is needed only with a restorePath; an empty connectTarget function is
    // then an error rather than a call.
    if (!run->connectTarget)
      e = EH_New(VQ_ERR_NOT_BUILT, nullptr, "%s", "brastel: target-service connections");
    else
      e = run->connectTarget(op);
  }
  if (!e) {
    progress->SetOperation(RestoreOp_NameId(op->operationCode, op->redirected));
    progress->ShowText("\n");
    progress->SetPhase(VQRS_PHASE_START, nullptr);
    e = op->Start();
  }
  if (!e) {
    progress->SetPhase(VQRS_PHASE_BEFORE_MEDIA, nullptr);
    e = op->BeforeMediaPasses();
  }
  while (!e && op->NeedsMoreMedia()) {
    if (op->useHistory && !op->labelGiven)
      e = op->BuildMediaList();
    else
      e = run->media->SetWanted(op->operationCode, op->labelTag, op->labelName);
    RestoreMedium* medium = nullptr;
    if (!e) e = run->media->WaitForMedium(&medium);
    if (e) break;
    // Copied because the medium is released before its name is needed for the error record and the
    // missing list.
    const std::string medium_name = medium->name;
    run->totals.mediaRead += 1;
    if (run->jobLog) run->jobLog(medium_name.c_str());
    ERRREC* m = RestoreJob_RestoreMedium(run, op, medium);
    run->media->ReleaseMedium();
    if (m && ends_pass(m)) {
      e = m;
      break;
    }
    if (m) {
      EH_Append(&m, EH_New(VQRS_ERR_MEDIUM, nullptr, "%s", medium_name.c_str()));
      progress->Report(m);
      run->totals.mediaFailed += 1;
      run->totals.missing.push_back("medium " + medium_name);
    }
  }
  // Runs after a failed Prepare or Start too, so an operation's Finish must cope with having been
  // only partly set up. Its error joins the one already held.
  EH_Append(&e, op->Finish());
  return e;
}

// bench-gui-lists: the console's System Messages window over Status
// Databases of 10^3, 10^4 and 10^5 stored chains and its Job Queue window
// over 10^4 jobs, beside plain scans of the same databases.
//
// System Messages, per size:
//   scan      every record of the database read in key order (the plain
//             scan), and the first 50 of them from the newest (what a page
//             needs at the least);
//   open      the window's reader opened and its first page of lines shown
//             (the listing's first batch, the list view painted offscreen);
//   held      the memory the listing holds after that (allocated bytes);
//   page      one more page of 50 lines read into the list, against reading
//             its 50 records plainly (plain, page/x);
//   painted   the list scrolled to its end and drawn (the view may read one
//             more page on its way there).
// Goal: open and held stay flat with the size (10^5 within 2x of 10^3), and
// a page costs at most 2x reading its records.
//
// Job Queue: 10^4 queued jobs (written straight into the queue's
// database: a queue its clients fill holds at most 1000) and 100 scheduled
// jobs; the listing opened and its first page shown, against a plain scan
// of both (the queue's entries and the DBJOB records).
//
// Usage: bench-gui-lists [--max N] [--rounds R]   (default 100000 chains,
// 3 rounds; the best round counts)
#include <malloc.h>

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/gui_harness.h"
#include "console/message_list.h"
#include "console/message_window.h"
#include "console/queue_list.h"
#include "console/queue_window.h"
#include "consoledata/status_database.h"
#include "database/isam/isam.h"
#include "database/job_records.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "foundation/time_record.h"
#include "jobnet/job_queue.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

namespace fs = std::filesystem;
namespace st = dbstatus;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t allocated() { return mallinfo2().uordblks; }

PATH* path_of(const std::string& dir) {
  PATH* p = PATH_New(1024);
  PATH_SetText(p, dir.c_str());
  return p;
}

// n chains of one record each, written as the error manager writes them
// (a thousand a second of chain time).
bool write_chains(const std::string& dir, std::size_t n) {
  fs::create_directories(dir);
  STATUSDB* db = STATUSDB_New(path_of(dir), "4.0a", -1, ".KVB");
  if (EH_Consume(STATUSDB_Create(db))) return false;
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  bool ok = true;
  for (std::size_t i = 0; i < n && ok; ++i) {
    std::uint8_t* d = r->current->data;
    std::memset(d, 0, DBSTATUS_MAX_SIZE);
    const std::uint32_t time = 1798300000u + static_cast<std::uint32_t>(i / 1000);
    qv::put_le32(d + st::kChainTime, time);
    qv::put_le16(d + st::kChainId, static_cast<std::uint16_t>(i % 1000 + 1));
    std::memcpy(d + st::kApplication, "BRASTEL", 7);
    qv::put_le32(d + st::kOperation, static_cast<std::uint32_t>(i % 10000 + 1));
    qv::put_le32(d + st::kCode, 0x80015);
    qv::put_le32(d + st::kCreated, time);
    qv::put_le16(d + st::kSeverity, 4);
    r->current->length = DBSTATUS_FIXED_SIZE;
    DBBUF_Release(r->stored);
    ok = EH_Consume(STATUSDB_WriteRecord(r)) == 0;
  }
  DBREC_Free(r);
  ok = EH_Consume(STATUSDB_Unlock(db)) == 0 && ok;
  EH_Delete(db->Close());
  DB_Free(db);
  return ok;
}

// The plain reads: every record, or the newest `count` from a record on.
double scan_all(STATUSDB* db, std::size_t* records) {
  const auto start = Clock::now();
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  *records = 0;
  ERRREC* e = DBREC_Search(r, DBKEY_First, DBKEY_Next);
  for (; !e; e = DBREC_Search(r, DBKEY_Next, DBKEY_Next)) ++*records;
  EH_Delete(e);
  DBREC_Free(r);
  return ms_since(start);
}
double read_newest(STATUSDB* db, std::size_t skip, std::size_t count) {
  DBSTATUS* r = DBSTATUS_New(db, STATUSDB_KEY_LINK);
  ERRREC* e = DBREC_Search(r, DBKEY_Last, DBKEY_Prev);
  for (std::size_t i = 0; i < skip && !e; ++i) e = DBREC_Search(r, DBKEY_Prev, DBKEY_Prev);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count && !e; ++i) {
    ERRREC* record = nullptr;
    EH_Delete(STATUSDB_ReadRecord(db, r, &record));
    EH_Delete(record);
    e = DBREC_Search(r, DBKEY_Prev, DBKEY_Prev);
  }
  const double ms = ms_since(start);
  EH_Delete(e);
  DBREC_Free(r);
  return ms;
}

struct MessagesRow {
  std::size_t chains = 0, records = 0;
  double scan = 1e30, first = 1e30, open = 1e30, page = 1e30, plain_page = 1e30, paint = 1e30;
  std::size_t held = 0;
  int lines = 0;
};

void measure_messages(const std::string& dir, MessagesRow* row) {
  {
    ZQStatusReader reader;
    if (EH_Consume(reader.Open(dir.c_str()))) return;
    std::size_t records = 0;
    row->scan = std::min(row->scan, scan_all(reader.Database(), &records));
    row->records = records;
    row->first = std::min(row->first, read_newest(reader.Database(), 0, ZQ_MESSAGE_BATCH));
    row->plain_page = std::min(row->plain_page,
                               read_newest(reader.Database(), ZQ_MESSAGE_BATCH, ZQ_MESSAGE_BATCH));
  }
  const std::size_t before = allocated();
  auto start = Clock::now();
  auto reader = std::make_unique<ZQStatusReader>();
  if (EH_Consume(reader->Open(dir.c_str()))) return;
  auto listing = std::make_unique<ZQMessageListing>(reader->Database());
  ZQMessageListModel model(listing.get());
  QListView view;
  view.setUniformItemSizes(true);  // as the window's list
  view.resize(600, 400);
  view.setModel(&model);
  model.Reload();
  view.grab();  // the first page drawn
  row->open = std::min(row->open, ms_since(start));
  row->held = allocated() - before;
  start = Clock::now();
  model.ReadMore();
  row->page = std::min(row->page, ms_since(start));
  start = Clock::now();
  view.scrollTo(model.index(model.rowCount() - 1));
  view.grab();
  row->paint = std::min(row->paint, ms_since(start));
  row->lines = model.rowCount();
}

// A session on the installation for the queue listing.
struct QueueRow {
  std::size_t queued = 0, scheduled = 0;
  double scan = 1e30, open = 1e30;
  std::size_t lines = 0;
};

// A queue of `queued` entries, written straight into its database (a
// queue that its clients fill holds at most 1000), and a schedule.
bool make_queue(const std::string& dir, std::size_t queued, std::size_t scheduled) {
  if (qv::testing::make_installation(dir)) return false;
  JOBQ* queue = JOBQ_NewQueue();
  PATH* p = path_of(dir);
  bool ok = EH_Consume(JOBQ_OpenQueue(queue, p)) == 0;
  PATH_Delete(p);
  {
    qv::JobQueueLock lock(queue);
    ok = ok && lock.held();
    PTM time{};
    PTM_Init(&time);
    PTM_SetTime(&time, 1798300000);
    for (std::size_t i = 0; i < queued && ok; ++i) {
      QJOB* job = JOBQ_NewJob(JOBQ_RESTORE);
      JOBID_Set(&job->jobId, static_cast<std::uint32_t>(i + 1), &time);
      job->state = JOBQ_READY;
      job->position = static_cast<std::uint32_t>(i + 1);
      std::snprintf(job->submitter, sizeof job->submitter, "OPERATOR");
      DBJOBQJOB* entry = nullptr;
      ok = EH_Consume(JOBQ_JobToRecord(queue, job, &entry)) == 0 &&
           EH_Consume(DBREC_Write(entry)) == 0;
      DBREC_Free(entry);
      JOBQ_FreeJob(job);
    }
  }
  JOBQ_FreeQueue(queue);
  qv::DirectSession session(dir.c_str());
  if (!ok || EH_Consume(session.MakeCurrent(1, 0))) return false;
  DATABASE* db = session.GetControlDatabase();
  ok = EH_Consume(DB_Lock(db)) == 0;
  DBJOB* job = DBJOB_New(db, CDB_KEY_JOB_ID);
  for (std::size_t i = 0; i < scheduled && ok; ++i) {
    std::uint8_t* r = job->current->data;
    std::memset(r, 0, dbjob::kSize);
    qv::put_le32(r + dbjob::kId, static_cast<std::uint32_t>(i + 1));
    std::snprintf(reinterpret_cast<char*>(r + dbjob::kLabel), 32, "Nightly %zu", i + 1);
    qv::put_le32(r + dbjob::kServiceType, JOBQ_RESTORE);
    qv::put_le32(r + dbjob::kRepeat, 1);
    r[dbjob::kState] = 1;
    job->current->length = dbjob::kSize;
    DBBUF_Release(job->stored);
    ok = EH_Consume(DBREC_Write(job)) == 0;
  }
  DBREC_Free(job);
  ok = EH_Consume(DB_Unlock(db)) == 0 && ok;
  return EH_Consume(session.ReleaseCurrent()) == 0 && ok;
}

void measure_queue(const std::string& dir, QueueRow* row) {
  {
    const auto start = Clock::now();
    JOBQ* queue = JOBQ_NewQueue();
    PATH* p = path_of(dir);
    EH_Delete(JOBQ_OpenQueue(queue, p));
    PATH_Delete(p);
    CL* jobs = nullptr;
    EH_Delete(JOBQ_ListJobs(queue, &jobs));
    row->queued = jobs ? jobs->count : 0;
    JOBQ_FreeJobList(jobs);
    JOBQ_FreeQueue(queue);
    qv::DirectSession session(dir.c_str());
    std::size_t scheduled = 0;
    if (!EH_Consume(session.MakeCurrent(0, 0))) {
      DBJOB* job = DBJOB_New(session.GetControlDatabase(), CDB_KEY_JOB_ID);
      ERRREC* e = DBREC_Search(job, DBKEY_First, DBKEY_Next);
      for (; !e; e = DBREC_Search(job, DBKEY_Next, DBKEY_Next)) ++scheduled;
      EH_Delete(e);
      DBREC_Free(job);
      EH_Delete(session.ReleaseCurrent());
    }
    row->scheduled = scheduled;
    row->scan = std::min(row->scan, ms_since(start));
  }
  const auto start = Clock::now();
  qv::DirectSession session(dir.c_str());
  ZQQueueListing listing;
  if (std::uint32_t code = EH_Consume(listing.Open(&session))) {
    std::fprintf(stderr, "bench-gui-lists: the queue listing: %#x\n", code);
    return;
  }
  ZQQueueListModel model(&listing);
  QListView view;
  view.resize(600, 400);
  view.setModel(&model);
  model.Refilled();
  view.grab();
  row->open = std::min(row->open, ms_since(start));
  row->lines = listing.Count();
}

}  // namespace

int main(int argc, char** argv) {
  qv::bench::GuiBench bench(argc, argv, "bench-gui-lists", 100000);
  if (bench.status()) return bench.status();
  const std::size_t max = bench.max();
  const int rounds = bench.rounds();
  const std::string& home = bench.home();
  int status = 0;

  std::printf("System Messages (ms; held: bytes the listing holds after its first page)\n");
  std::printf("%8s %8s %9s %8s %8s %9s %8s %8s %8s %6s\n", "chains", "scan", "first50", "open",
              "held", "page", "plain", "page/x", "painted", "lines");
  std::vector<MessagesRow> rows;
  for (std::size_t n : {std::size_t{1000}, std::size_t{10000}, std::size_t{100000}}) {
    if (n > max) break;
    const std::string dir = home + "/status" + std::to_string(n);
    if (!write_chains(dir, n)) {
      std::fprintf(stderr, "bench-gui-lists: the Status Database of %zu chains\n", n);
      status = 1;
      break;
    }
    MessagesRow row;
    row.chains = n;
    for (int r = 0; r < rounds; ++r) measure_messages(dir, &row);
    std::printf("%8zu %8.1f %9.2f %8.2f %8zu %9.2f %8.2f %8.2f %8.2f %6d\n", row.chains, row.scan,
                row.first, row.open, row.held, row.page, row.plain_page,
                row.page / std::max(row.plain_page, 1e-6), row.paint, row.lines);
    rows.push_back(row);
    fs::remove_all(dir);
  }
  if (rows.size() >= 2) {
    const MessagesRow& a = rows.front();
    const MessagesRow& b = rows.back();
    std::printf("open %zu/%zu: %.2fx, held: %.2fx (goal: at most 2x)\n", b.chains, a.chains,
                b.open / a.open, static_cast<double>(b.held) / static_cast<double>(a.held));
  }

  std::printf("\nJob Queue (ms)\n%8s %10s %8s %8s %8s\n", "queued", "scheduled", "scan", "open",
              "lines");
  // The schedule list holds at most 200 records.
  const std::string qdir = home + "/queue";
  if (make_queue(qdir, std::min<std::size_t>(10000, max / 10), 100)) {
    QueueRow row;
    for (int r = 0; r < rounds; ++r) measure_queue(qdir, &row);
    std::printf("%8zu %10zu %8.1f %8.1f %8zu\n", row.queued, row.scheduled, row.scan, row.open,
                row.lines);
    std::printf("open/scan: %.2fx\n", row.open / std::max(row.scan, 1e-6));
  } else {
    std::fprintf(stderr, "bench-gui-lists: the job queue\n");
    status = 1;
  }
  return status;
}

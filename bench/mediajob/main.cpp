// bench-mediajob [--work DIR] [--mib N] [--rounds R] [--side copy|verify]
//
// Writes a session of N MiB (data sets of 1 MiB, with its index) onto a
// medium file in --work (default /dev/shm, else $TMPDIR) through the framed
// write stream with its worker, then times, R rounds (medians and spread of
// each figure and of each round's ratio):
//   copy:   the session copied data set by data set as the media copy does
//           it: the index built from part 1, each data set sought in the
//           media data stream (read-ahead on its worker) and handed section
//           by section to the framed write stream of a new session on a
//           second medium file (writes on its worker), the driver keeping
//           the written part's checksum; the new index written last;
//   verify: the session's data part read through with the media job's read
//           stream (read-ahead, CRC-32 over every byte);
//   raw:    the first medium file copied to a third file with 64 KiB reads
//           and writes (reads on one thread, writes on another, as the
//           copy's two workers), and read alone with 64 KiB reads from its
//           start (one thread: the strict bound of the verify);
//   records: the medium file's records read one by one where the tape file
//           lays them, as the drive reads them, into a page-aligned buffer,
//           without any check (one thread).
// Prints MB/s of each and the copy's share of the raw copy bound, the
// verify's of the raw read (the goal) and of the records' read. --side measures only that pair.
// Every measurement runs in a fresh process; the two of a pair run next to each other, which goes
// first turning each round. Everything it made is removed at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "emulators/scsi/tape_medium.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/session_index.h"
#include "mediajob/index_writer.h"
#include "mediajob/media_streams.h"
#include "mediajob/media_verify.h"
#include "mediajob/session_directory.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint32_t kPiece = 65536;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// What the benchmark made, removed when it ends by a failure or a signal
// as well (unlink and rmdir only, so that a signal handler may do it).
struct Made {
  char files[3][4096] = {};
  char dir[4096] = {};
};
Made g_made;

void remove_made() {
  for (const char* f : g_made.files)
    if (*f) ::unlink(f);
  if (*g_made.dir) ::rmdir(g_made.dir);
}

extern "C" void remove_made_and_end(int signal) {
  remove_made();
  ::_exit(128 + signal);
}

void remember_made(const std::string& dir, const std::vector<std::string>& files) {
  std::snprintf(g_made.dir, sizeof g_made.dir, "%s", dir.c_str());
  for (std::size_t i = 0; i < files.size() && i < 3; ++i)
    std::snprintf(g_made.files[i], sizeof g_made.files[i], "%s", files[i].c_str());
  struct sigaction action {};
  action.sa_handler = remove_made_and_end;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void die(const char* what, ERRREC* e = nullptr) {
  remove_made();
  std::fprintf(stderr, "bench-mediajob: %s failed%s", what, e ? ":" : "\n");
  for (const ERRREC* r = e; r; r = r->next)
    std::fprintf(stderr, " %#x%s", r->code, r->next ? "" : "\n");
  std::exit(1);
}

void check(ERRREC* e, const char* what) {
  if (e) die(what, e);
}

using PoolPtr = std::unique_ptr<MX, void (*)(MX*)>;
PoolPtr make_pool(std::uint32_t least, std::uint32_t most) {
  PoolPtr pool(MX_New(least, most, kPiece, 0x100000), MX_Delete);
  check(MX_AllocBuffers(pool.get()), "the pool");
  return pool;
}

std::unique_ptr<qv::mkmedia::MediumFile> medium_file(const std::string& path, std::uint64_t mib,
                                                     const char* label) {
  qv::mkmedia::MediumFileOptions o;
  o.capacity = (mib + 64) * kMiB;
  o.label = label;
  std::unique_ptr<qv::mkmedia::MediumFile> m;
  check(qv::mkmedia::open_medium_file(path, o, &m), "opening a medium file");
  return m;
}

void write_index(MEDIA_DATASET* session, MEDIA_VOLUME* medium, const VQUT_NEW_INDEX& index,
                 MX* pool) {
  VQUT_INDEX_HEADER header;
  VQUT_IndexHeaderOf(session, medium, &header);
  check(VQUT_WriteNewIndex(session, header, index, pool), "writing the index");
  check(MD_CloseSession(session), "closing the session");
}

void write_index(MEDIA_DATASET* session, MEDIA_VOLUME* medium, SI* index, MX* pool) {
  VQUT_INDEX_HEADER header;
  VQUT_IndexHeaderOf(session, medium, &header);
  check(VQUT_WriteSessionIndex(session, header, index, pool), "writing the index");
  check(MD_CloseSession(session), "closing the session");
}

MediaWriteStream* worker_stream(qv::SessionSink* sink, MX* pool) {
  MWS_OPTIONS options;
  options.worker = true;
  MediaWriteStream* w = nullptr;
  check(MediaWriteStream_NewWith(sink, pool, true, options, &w), "the write stream");
  return w;
}

double write_source(MEDIA_VOLUME* medium, std::uint64_t mib) {
  MEDIA_DATASET* session = nullptr;
  check(MD_CreateSidfSession(medium, "SRC", nullptr, "UNIX", "HOME:", nullptr, nullptr, nullptr,
                             &session),
        "creating the session");
  PoolPtr pool = make_pool(3, 8);
  qv::SessionSink sink(session);
  MediaWriteStream* w = worker_stream(&sink, pool.get());
  std::vector<std::uint8_t> data(kMiB);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  VQUT_NEW_INDEX index;
  auto t = Clock::now();
  for (std::uint64_t i = 0; i < mib; ++i) {
    std::uint64_t block = 0, offset = 0;
    check(MediaWriteStream_BeginDataSet(w, &block, &offset), "a data set");
    check(MediaWriteStream_PutBytes(w, data.data(), data.size()), "writing");
    qv::DataSetInfo info;
    info.name = "HOME:f" + std::to_string(i);
    info.size = data.size();
    if (!index.Add(info, block, offset)) die("the index");
  }
  check(MediaWriteStream_Close(w), "closing part 2");
  const double s = seconds_since(t);
  MediaWriteStream_Delete(w);
  write_index(session, medium, index, pool.get());
  return s;
}

// The media copy's path for a storage-management session.
double copy_session(MEDIA_VOLUME* from, MEDIA_VOLUME* to, std::uint64_t* bytes) {
  MEDIA_DATASET* source = nullptr;
  check(MD_SessionByNumber(from, 0, &source), "finding the session");
  MEDIA_DATASET* target = nullptr;
  check(
      MD_CreateSidfSession(to, "SRC", nullptr, "UNIX", "HOME:", nullptr, nullptr, nullptr, &target),
      "creating the copy");
  MD_SetSessionMode(target, 1);
  PoolPtr read_pool = make_pool(3, 8);
  PoolPtr write_pool = make_pool(2, 3);
  qv::SessionSource in(source);
  qv::SessionSink out(target);
  ERRREC* e = nullptr;
  std::unique_ptr<SI, void (*)(SI*)> index(SI_New(&e), SI_Delete);
  check(e, "the session index");
  auto t = Clock::now();
  check(SI_BuildFromMedia(index.get(), &in, read_pool.get()), "reading the index");
  check(MD_OpenSessionPart(source, 2), "opening part 2");
  FDM* reader = FDM_New(&in, read_pool.get(), 0, &e);
  check(e, "the media data stream");
  MediaWriteStream* w = worker_stream(&out, write_pool.get());
  *bytes = 0;
  for (std::uint32_t n = 0;; ++n) {
    SI_ENTRY* entry = nullptr;
    e = SI_GetEntry(index.get(), &entry, n);
    if (e && e->code == SI_ERR_END) {
      EH_Delete(e);
      break;
    }
    check(e, "an index entry");
    check(FDM_SeekDataSet(reader, entry->block, entry->offset, 0), "seeking a data set");
    std::uint64_t block = 0, offset = 0, copied = 0;
    check(MediaWriteStream_BeginDataSet(w, &block, &offset), "a data set of the copy");
    check(VQUT_CopyDataSet(
              reader,
              [](void* s, const void* data, std::uint64_t count) {
                return MediaWriteStream_PutBytes(static_cast<MediaWriteStream*>(s), data, count);
              },
              w, &copied),
          "copying a data set");
    entry->block = block;
    entry->offset = offset;
    check(SI_PutEntry(index.get(), entry), "the copy's index entry");
    *bytes += copied;
  }
  check(MediaWriteStream_Close(w), "closing the copy's part 2");
  MediaWriteStream_Delete(w);
  FDM_Delete(reader);
  write_index(target, to, index.get(), read_pool.get());
  const double s = seconds_since(t);
  MD_ReleaseSession(source);
  MD_ReleaseSession(target);
  return s;
}

// The verify's read of a data part: the read stream with its CRC.
double verify_read(MEDIA_VOLUME* medium, std::uint64_t* bytes, std::uint32_t* crc) {
  MEDIA_DATASET* source = nullptr;
  check(MD_SessionByNumber(medium, 0, &source), "finding the session");
  check(MD_OpenSessionPart(source, 2), "opening part 2");
  // The verify's own read-ahead pool (mediajob/media_verify.h).
  PoolPtr pool(MX_New(3, VQUT_PART_BUFFERS, VQUT_PART_BUFFER, VQUT_PART_BUFFERS * VQUT_PART_BUFFER),
               MX_Delete);
  check(MX_AllocBuffers(pool.get()), "the pool");
  qv::SessionSource in(source);
  MediaReadStream* r = nullptr;
  check(MediaReadStream_New(&in, pool.get(), MRS_CRC, &r), "the read stream");
  const std::uint64_t size = MD_HeaderValue(source, 31, 2);
  auto t = Clock::now();
  check(MediaReadStream_Skip(r, size), "reading the part");
  const double s = seconds_since(t);
  *bytes = r->consumed;
  *crc = r->crc;
  MediaReadStream_Delete(r);
  MD_ReleaseSession(source);
  return s;
}

// The raw bound: the file read with 64 KiB reads and, with a target, written
// with 64 KiB writes. The copy reads on one thread and writes on another,
// as the media copy's read-ahead and write workers do (up to 8 buffers
// between them).
double raw_copy(const std::string& from, const std::string& to, std::uint64_t* bytes) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = to.empty() ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || (!to.empty() && out < 0)) die("opening the raw copy's files");
  *bytes = 0;
  auto t = Clock::now();
  if (out < 0) {
    std::vector<std::uint8_t> b(kPiece);
    for (;;) {
      ssize_t n = ::read(in, b.data(), b.size());
      if (n <= 0) break;
      *bytes += static_cast<std::uint64_t>(n);
    }
  } else {
    constexpr std::size_t kBuffers = 8;
    std::vector<std::vector<std::uint8_t>> buffers(kBuffers, std::vector<std::uint8_t>(kPiece));
    std::vector<ssize_t> lengths(kBuffers, 0);
    std::mutex m;
    std::condition_variable changed;
    std::size_t filled = 0, emptied = 0;  // counts of buffers read and written
    bool done = false;
    std::thread reader([&] {
      for (std::size_t k = 0;; ++k) {
        {
          std::unique_lock<std::mutex> l(m);
          changed.wait(l, [&] { return k - emptied < kBuffers; });
        }
        ssize_t n = ::read(in, buffers[k % kBuffers].data(), kPiece);
        std::lock_guard<std::mutex> l(m);
        lengths[k % kBuffers] = n;
        if (n <= 0)
          done = true;
        else
          filled = k + 1;
        changed.notify_all();
        if (n <= 0) return;
      }
    });
    for (std::size_t k = 0;; ++k) {
      {
        std::unique_lock<std::mutex> l(m);
        changed.wait(l, [&] { return filled > k || done; });
        if (filled <= k) break;
      }
      const ssize_t n = lengths[k % kBuffers];
      if (::write(out, buffers[k % kBuffers].data(), static_cast<std::size_t>(n)) != n)
        die("the raw write");
      *bytes += static_cast<std::uint64_t>(n);
      std::lock_guard<std::mutex> l(m);
      emptied = k + 1;
      changed.notify_all();
    }
    reader.join();
  }
  const double s = seconds_since(t);
  ::close(in);
  if (out >= 0) ::close(out);
  return s;
}

// The records of the medium file read where the tape file lays them, as
// the emulated drive reads them (one read a record), with no check.
double raw_records(const std::string& path, std::uint64_t* bytes) {
  std::string error;
  std::unique_ptr<qv::emul::TapeMedium> tape = qv::emul::TapeMedium::open(path, &error);
  if (!tape) die(("opening the tape file: " + error).c_str());
  std::uint32_t longest = 0;
  for (std::size_t i = 0; i < tape->object_count(); ++i)
    longest = std::max(longest, tape->record(i).length);
  std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(4096, (longest + 4095) / 4096 * 4096 + 4096)),
      std::free);
  if (!buffer) die("the records' buffer");
  *bytes = 0;
  auto t = Clock::now();
  for (std::size_t i = 0; i < tape->object_count(); ++i) {
    const auto& r = tape->record(i);
    if (r.kind != qv::emul::TapeMedium::Kind::kData) continue;
    if (!tape->read_block(i, buffer.get(), r.length)) die("reading a record");
    *bytes += r.length;
  }
  return seconds_since(t);
}

double rate(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / 1e6 / seconds;
}

// What one measurement gives back.
struct Measured {
  double mbs = 0;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
};

// The longest one measurement may take.
constexpr int kMeasureLimitSeconds = 600;

// One measurement in a fresh process (a child forked while this process
// measures nothing), its figures back through a pipe; a child that fails or
// overruns the limit ends the benchmark.
Measured in_fresh_process(const std::function<Measured()>& measure) {
  int fds[2];
  if (::pipe(fds) != 0) die("a pipe");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    ::close(fds[0]);
    const Measured m = measure();
    ::_exit(::write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m) ? 0 : 1);
  }
  ::close(fds[1]);
  Measured m;
  std::size_t got = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(kMeasureLimitSeconds);
  while (got < sizeof m && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&m) + got, sizeof m - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  if (got < sizeof m) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof m || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("a measurement's process");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
  if (work.empty()) work = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::uint64_t mib = 128;
  int rounds = 3;
  std::string side;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--work"))
      work = argv[i + 1];
    else if (!std::strcmp(argv[i], "--mib"))
      mib = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--rounds"))
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--side"))
      side = argv[i + 1];
  }
  if (!side.empty() && side != "copy" && side != "verify") {
    std::fprintf(stderr, "bench-mediajob: --side is copy or verify\n");
    return 2;
  }
  const std::string dir = work + "/bench-mediajob." + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string a = dir + "/a.qvtape", b = dir + "/b.qvtape", c = dir + "/c.raw";
  remember_made(dir, {a, b, c});
  double write_mbs = 0;
  std::vector<double> copy_mbs, verify_mbs, raw_mbs, read_mbs, records_mbs, copy_share,
      verify_share, verify_records_share;
  std::uint64_t copied = 0, verified = 0;
  std::uint32_t crc = 0;
  {
    auto source = medium_file(a, mib, "{SIDNA}SOURCE");
    write_mbs = rate(mib * kMiB, write_source(source->medium, mib));
  }
  // The medium file read through twice before any round: the kernel moves
  // a cached page to its active list on its second read, and that work
  // would otherwise fall on whichever side reads the file first in round
  // one (by perf, a third more time in its reads).
  for (int warm = 0; warm < 2; ++warm) {
    std::uint64_t ignored = 0;
    raw_copy(a, "", &ignored);
  }
  // Each round measures every side once, each in a fresh process, the pairs
  // next to each other (which of a pair goes first turns each round), so
  // that each ratio sees the machine's load alike.
  const auto copy = [&] {
    std::filesystem::remove(b);
    auto source = medium_file(a, mib, "{SIDNA}SOURCE");
    auto target = medium_file(b, mib, "{SIDDP}SOURCE");
    Measured m;
    const double s = copy_session(source->medium, target->medium, &m.bytes);
    m.mbs = rate(m.bytes, s);
    return m;
  };
  const auto raw = [&](const std::string& to) {
    Measured m;
    const double s = raw_copy(a, to, &m.bytes);
    m.mbs = rate(m.bytes, s);
    return m;
  };
  const auto records = [&] {
    Measured m;
    const double s = raw_records(a, &m.bytes);
    m.mbs = rate(m.bytes, s);
    return m;
  };
  const auto verify = [&] {
    auto source = medium_file(a, mib, "{SIDNA}SOURCE");
    Measured m;
    const double s = verify_read(source->medium, &m.bytes, &m.crc);
    m.mbs = rate(m.bytes, s);
    return m;
  };
  for (int round = 0; round < rounds; ++round) {
    const bool raw_first = round % 2 == 1;
    if (side.empty() || side == "copy") {
      Measured raw_copied, copy_done;
      if (raw_first) raw_copied = in_fresh_process([&] { return raw(c); });
      copy_done = in_fresh_process(copy);
      if (!raw_first) raw_copied = in_fresh_process([&] { return raw(c); });
      copied = copy_done.bytes;
      copy_mbs.push_back(copy_done.mbs);
      raw_mbs.push_back(raw_copied.mbs);
      copy_share.push_back(100.0 * copy_mbs.back() / raw_mbs.back());
    }
    if (side.empty() || side == "verify") {
      // The three in turn, each round starting one further on.
      Measured got[3];
      const std::function<Measured()> sides[3] = {[&] { return raw(""); }, records, verify};
      for (int k = 0; k < 3; ++k) {
        const int which = (round + k) % 3;
        got[which] = in_fresh_process(sides[which]);
      }
      verified = got[2].bytes;
      crc = got[2].crc;
      verify_mbs.push_back(got[2].mbs);
      read_mbs.push_back(got[0].mbs);
      records_mbs.push_back(got[1].mbs);
      verify_share.push_back(100.0 * verify_mbs.back() / read_mbs.back());
      verify_records_share.push_back(100.0 * verify_mbs.back() / records_mbs.back());
    }
  }
  std::filesystem::remove_all(dir);
  using qv::bench::spread;
  std::printf("session of %llu MiB in %s, %d rounds: medians (lowest-highest)\n",
              static_cast<unsigned long long>(mib), work.c_str(), rounds);
  std::printf("write (framed, worker):       %8.1f MB/s\n", write_mbs);
  std::printf("copy (data sets, workers):    %s MB/s (%llu bytes)\n",
              spread(copy_mbs, "%.1f").c_str(), static_cast<unsigned long long>(copied));
  std::printf("raw copy (64 KiB, 2 threads): %s MB/s\n", spread(raw_mbs, "%.1f").c_str());
  std::printf("copy / raw copy:              %s %%\n", spread(copy_share, "%.1f").c_str());
  std::printf("verify read (CRC-32):         %s MB/s (%llu bytes, CRC %08x)\n",
              spread(verify_mbs, "%.1f").c_str(), static_cast<unsigned long long>(verified), crc);
  std::printf("raw read (64 KiB, 1 thread):  %s MB/s\n", spread(read_mbs, "%.1f").c_str());
  std::printf("records read (as laid out):   %s MB/s\n", spread(records_mbs, "%.1f").c_str());
  std::printf("verify read / raw read:       %s %% (the goal: 80)\n",
              spread(verify_share, "%.1f").c_str());
  std::printf("verify read / records read:   %s %%\n",
              spread(verify_records_share, "%.1f").c_str());
  return 0;
}

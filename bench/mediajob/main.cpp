// bench-mediajob [--work DIR] [--mib N]
//
// Writes a session of N MiB (data sets of 1 MiB) onto a medium file in
// --work (default /dev/shm, else $TMPDIR) through the framed write stream
// with its worker, then times:
//   copy: the session's data part read with the media job's read stream
//         (read-ahead, CRC-32 over every byte) and written as the data part
//         of a new session on a second medium file through the write
//         stream's worker, the driver keeping the part's checksum;
//   raw:  the first medium file copied to a third file with 64 KiB reads
//         and writes.
// Prints MB/s of the write, the copy and the raw copy, and the copy's share
// of the raw bound. Everything it made is removed at the end.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "mediajob/media_streams.h"
#include "mediajob/session_directory.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint32_t kPiece = 65536;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] void die(const char* what, ERRREC* e = nullptr) {
  std::fprintf(stderr, "bench-mediajob: %s failed%s", what, e ? ":" : "\n");
  for (const ERRREC* r = e; r; r = r->next)
    std::fprintf(stderr, " %#x%s", r->code, r->next ? "" : "\n");
  std::exit(1);
}

void check(ERRREC* e, const char* what) {
  if (e) die(what, e);
}

using PoolPtr = std::unique_ptr<MX, void (*)(MX*)>;
PoolPtr make_pool() {
  PoolPtr pool(MX_New(3, 8, kPiece, 0x100000), MX_Delete);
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

void close_with_empty_index(MEDIA_DATASET* session) {
  check(MD_OpenSessionPart(session, 1), "part 1");
  check(MD_CloseSession(session), "closing the session");
}

double write_source(MEDIA_VOLUME* medium, std::uint64_t mib) {
  MEDIA_DATASET* session = nullptr;
  check(MD_CreateSidfSession(medium, "SRC", nullptr, "UNIX", "HOME:", nullptr, nullptr, nullptr,
                             &session),
        "creating the session");
  PoolPtr pool = make_pool();
  qv::SessionSink sink(session);
  MWS_OPTIONS options;
  options.worker = true;
  MediaWriteStream* w = nullptr;
  check(MediaWriteStream_NewWith(&sink, pool.get(), true, options, &w), "the write stream");
  std::vector<std::uint8_t> data(kMiB);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  auto t = Clock::now();
  for (std::uint64_t i = 0; i < mib; ++i) {
    std::uint64_t block = 0, offset = 0;
    check(MediaWriteStream_BeginDataSet(w, &block, &offset), "a data set");
    check(MediaWriteStream_PutBytes(w, data.data(), data.size()), "writing");
  }
  check(MediaWriteStream_Close(w), "closing part 2");
  const double s = seconds_since(t);
  MediaWriteStream_Delete(w);
  close_with_empty_index(session);
  return s;
}

double copy_session(MEDIA_VOLUME* from, MEDIA_VOLUME* to, std::uint64_t* bytes,
                    std::uint32_t* crc) {
  MEDIA_DATASET* source = nullptr;
  check(MD_SessionByNumber(from, 0, &source), "finding the session");
  check(MD_OpenSessionPart(source, 2), "opening part 2");
  MEDIA_DATASET* target = nullptr;
  check(
      MD_CreateSidfSession(to, "SRC", nullptr, "UNIX", "HOME:", nullptr, nullptr, nullptr, &target),
      "creating the copy");
  MD_SetSessionMode(target, 1);
  PoolPtr read_pool = make_pool();
  PoolPtr write_pool = make_pool();
  qv::SessionSource in(source);
  qv::SessionSink out(target);
  MediaReadStream* r = nullptr;
  check(MediaReadStream_New(&in, read_pool.get(), MRS_CRC, &r), "the read stream");
  MWS_OPTIONS options;
  options.worker = true;
  MediaWriteStream* w = nullptr;
  check(MediaWriteStream_NewWith(&out, write_pool.get(), false, options, &w), "the copy stream");
  std::vector<std::uint8_t> buffer(kPiece);
  *bytes = 0;
  auto t = Clock::now();
  for (;;) {
    std::uint64_t got = 0;
    ERRREC* e = MediaReadStream_Read(r, kPiece, buffer.data(), &got);
    if (got) check(MediaWriteStream_PutBytes(w, buffer.data(), got), "writing the copy");
    *bytes += got;
    if (e) {
      if (!EH_Contains(e, FDM_MEDIA_END_OF_DATA)) die("reading the session", e);
      EH_Delete(e);
      break;
    }
  }
  check(MediaWriteStream_Close(w), "closing the copy's part 2");
  const double s = seconds_since(t);
  *crc = r->crc;
  MediaWriteStream_Delete(w);
  MediaReadStream_Delete(r);
  close_with_empty_index(target);
  MD_ReleaseSession(source);
  return s;
}

double raw_copy(const std::string& from, const std::string& to, std::uint64_t* bytes) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) die("opening the raw copy's files");
  std::vector<std::uint8_t> b(kPiece);
  *bytes = 0;
  auto t = Clock::now();
  for (;;) {
    ssize_t n = ::read(in, b.data(), b.size());
    if (n <= 0) break;
    if (::write(out, b.data(), static_cast<std::size_t>(n)) != n) die("the raw write");
    *bytes += static_cast<std::uint64_t>(n);
  }
  const double s = seconds_since(t);
  ::close(in);
  ::close(out);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
  if (work.empty()) work = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::uint64_t mib = 128;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--work"))
      work = argv[i + 1];
    else if (!std::strcmp(argv[i], "--mib"))
      mib = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const std::string dir = work + "/bench-mediajob." + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string a = dir + "/a.qvtape", b = dir + "/b.qvtape", c = dir + "/c.raw";
  double write_s = 0, copy_s = 0, raw_s = 0;
  std::uint64_t copied = 0, raw_bytes = 0;
  std::uint32_t crc = 0;
  {
    auto source = medium_file(a, mib, "{SIDNA}SOURCE");
    write_s = write_source(source->medium, mib);
  }
  {
    auto source = medium_file(a, mib, "{SIDNA}SOURCE");
    auto target = medium_file(b, mib, "{SIDDP}SOURCE");
    copy_s = copy_session(source->medium, target->medium, &copied, &crc);
  }
  raw_s = raw_copy(a, c, &raw_bytes);
  std::filesystem::remove_all(dir);
  const double mb = 1e6;
  const double write_rate = static_cast<double>(mib * kMiB) / mb / write_s;
  const double copy_rate = static_cast<double>(copied) / mb / copy_s;
  const double raw_rate = static_cast<double>(raw_bytes) / mb / raw_s;
  std::printf("session of %llu MiB in %s\n", static_cast<unsigned long long>(mib), work.c_str());
  std::printf("write (framed, worker):        %8.1f MB/s\n", write_rate);
  std::printf("copy (read CRC + worker write): %8.1f MB/s (%llu bytes, CRC %08x)\n", copy_rate,
              static_cast<unsigned long long>(copied), crc);
  std::printf("raw copy (64 KiB):              %8.1f MB/s\n", raw_rate);
  std::printf("copy / raw bound:               %8.1f %%\n", 100.0 * copy_rate / raw_rate);
  return 0;
}

// bench-stream [--work DIR] [--target DIR] [--small N] [--medium N]
//              [--large N] [--large-mib N]
//
// Writes a session of N small files (4 KiB), N medium files (1 MiB) and N
// large files onto a medium file in --work (default $TMPDIR), then times:
//   raw read:  the medium file read with 64 KiB reads;
//   raw write: the same file bytes written to files in --target (default
//              /dev/shm), 64 KiB writes;
//   restore:   the session index built, each data set sought and copied
//              into the file-system agent whose resource is --target.
// Prints MB/s and files/s per class and the restore's share of the lower
// raw bound. Everything it made is removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jobproc/data_set_header.h"
#include "jobproc/media_data_stream.h"
#include "jobproc/media_session.h"
#include "jobproc/media_write_stream.h"
#include "jobproc/session_index.h"
#include "mediajob/index_writer.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/tsa_config.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// One group of equally sized files. The count and size come from the defaults or the options.
// raw_write and restore each fill in their own time, so main can print the table only after both
// have run.
struct Class {
  const char* name;
  std::size_t count;
  std::uint64_t size;
  double restore_seconds = 0;
  double write_seconds = 0;
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Prints the codes of the whole error chain on one line, the newline coming after the last record,
// then ends the process with status 1. Without a chain the text ends right after the word failed.
[[noreturn]] void die(const char* what, ERRREC* e = nullptr) {
  std::fprintf(stderr, "bench-stream: %s failed%s", what, e ? ":" : "\n");
  for (const ERRREC* r = e; r; r = r->next)
    std::fprintf(stderr, " %#x%s", r->code, r->next ? "" : "\n");
  std::exit(1);
}

void check(ERRREC* e, const char* what) {
  if (e) die(what, e);
}

// The name is relative, so the data sets on the medium and the raw files share it: class small
// with i = 7 gives small/f7.
std::string name_of(const Class& c, std::size_t i) {
  return std::string(c.name) + "/f" + std::to_string(i);
}

// The session: a directory per class, then its files, with pattern data.
void write_medium(const std::string& path, std::vector<Class>& classes,
                  const std::vector<std::uint8_t>& pattern) {
  qv::mkmedia::MediumFileOptions o;
  std::uint64_t total = 0;
  // Each file is given 4096 bytes beyond its data for the headers written before it. 10000 files
  // of 4096 bytes therefore count as 81,920,000 bytes. The 64 MiB added below leave room for what
  // is not counted here, such as the directories and the index.
  for (const Class& c : classes) total += c.count * (c.size + 4096);
  o.capacity = total + (64ull << 20);
  std::unique_ptr<qv::mkmedia::MediumFile> medium;
  check(qv::mkmedia::open_medium_file(path, o, &medium), "opening the medium file");
  MEDIA_DATASET* session = nullptr;
  check(MD_CreateSidfSession(medium->medium, "DC1", nullptr, "UNIX", "HOME:", nullptr, nullptr,
                             nullptr, &session),
        "creating the session");
  std::unique_ptr<MX, void (*)(MX*)> pool(MX_New(1, 2, 0x10000, MX_RESTORE_LIMIT), MX_Delete);
  check(MX_AllocBuffers(pool.get()), "the write pool");
  qv::SessionSink sink(session);
  MediaWriteStream* w = nullptr;
  check(MediaWriteStream_New(&sink, pool.get(), true, &w), "the write stream");
  // Collects one entry per data set while part 2 is written. It can go to the medium only
  // afterwards, when all the positions are known.
  VQUT_NEW_INDEX index;
  auto add = [&](const std::string& name, bool directory, std::uint64_t size) {
    qv::DataSetInfo info;
    info.name = "HOME:" + name;
    info.directory = directory;
    info.size = size;
    info.dos_time = 0x5A210000;
    std::uint64_t block = 0, offset = 0;
    // Must come before the data set's first byte: it yields the block and offset that the index
    // stores and that restore later seeks to.
    check(MediaWriteStream_BeginDataSet(w, &block, &offset), "a data set");
    std::vector<std::uint8_t> header = qv::encode_data_set_header(info);
    std::vector<std::uint8_t> body = qv::mkmedia::data_set_body_head(directory, 1600000000, size);
    check(MediaWriteStream_PutBytes(w, header.data(), header.size()), "writing");
    check(MediaWriteStream_PutBytes(w, body.data(), body.size()), "writing");
    // The pattern is repeated until the size is reached: a 1 GiB file takes 1024 rounds of the 1
    // MiB pattern. A directory has size 0 and gets no data here, just its two headers.
    for (std::uint64_t left = size; left > 0;) {
      std::uint64_t n = std::min<std::uint64_t>(left, pattern.size());
      check(MediaWriteStream_PutBytes(w, pattern.data(), n), "writing");
      left -= n;
    }
    if (!index.Add(info, block, offset)) die("the index");
  };
  // The directory goes first, then its files, so a class with N files adds N + 1 index entries.
  // The loop in restore counts on this order and number.
  for (const Class& c : classes) {
    add(std::string(c.name) + "/", true, 0);
    for (std::size_t i = 0; i < c.count; ++i) add(name_of(c, i), false, c.size);
  }
  // The stream is closed before the index is written, because both use the same session and the
  // same buffer pool.
  check(MediaWriteStream_Close(w), "closing part 2");
  MediaWriteStream_Delete(w);
  VQUT_INDEX_HEADER header;
  VQUT_IndexHeaderOf(session, medium->medium, &header);
  check(VQUT_WriteNewIndex(session, header, index, pool.get()), "writing the index");
  check(MD_CloseSession(session), "closing the session");
}

// Returns the seconds and stores the byte count, which covers the whole medium with its framing
// and index and not just file data. Opening the file and allocating the buffer are outside the
// timing.
double raw_read(const std::string& path, std::uint64_t* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("opening the medium file");
  std::vector<std::uint8_t> b(65536);
  auto t = Clock::now();
  *bytes = 0;
  for (;;) {
    ssize_t r = ::read(fd, b.data(), b.size());
    if (r <= 0) break;
    *bytes += static_cast<std::uint64_t>(r);
  }
  double s = seconds_since(t);
  ::close(fd);
  return s;
}

// Gives the write bound of each class. The time includes opening and closing the files, which
// weighs most on small ones, but not the creation of the class directory.
void raw_write(const std::string& root, std::vector<Class>& classes,
               const std::vector<std::uint8_t>& pattern) {
  for (Class& c : classes) {
    std::filesystem::create_directories(root + "/" + c.name);
    auto t = Clock::now();
    for (std::size_t i = 0; i < c.count; ++i) {
      std::string p = root + "/" + name_of(c, i);
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) die("raw write open");
      for (std::uint64_t left = c.size; left > 0;) {
        // Each write starts again at the beginning of the pattern, so the pattern must hold at
        // least 65536 bytes; main passes 1 MiB.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 65536));
        // A short write ends the run too, since the loop would otherwise count bytes that were not
        // written.
        if (::write(fd, pattern.data(), n) != static_cast<ssize_t>(n)) die("raw write");
        left -= n;
      }
      ::close(fd);
    }
    c.write_seconds = seconds_since(t);
  }
}

// Builds an agent whose one resource, HOME, maps to root, and logs in to it. The resource name
// matches the HOME: prefix that write_medium puts on the data set names.
std::unique_ptr<qv::sms::FileTsa> agent(const std::string& root) {
  qv::sms::TsaConfig c;
  c.tsa_name = "BENCH.QVTSA";
  c.target_service = "BENCH";
  c.resources.push_back({"HOME", root});
  std::string hash;
  if (qv::sms::hash_secret("bench-secret", &hash, true) != 0) die("hashing");
  c.users.push_back({"bench", hash});
  auto tsa = std::make_unique<qv::sms::FileTsa>(c);
  std::string secret = "bench-secret";
  // The password is passed with its length in the first byte, a zero second byte, the text from
  // the third byte and a zero at the end. Twelve characters thus take 15 bytes.
  std::vector<std::uint8_t> pw(secret.size() + 3, 0);
  pw[0] = static_cast<std::uint8_t>(secret.size());
  std::memcpy(pw.data() + 2, secret.data(), secret.size());
  if (tsa->ConnectToTargetService("BENCH", "bench", pw.data()) != 0) die("the agent's login");
  std::uint16_t bs;
  std::uint32_t v[8];
  // Just the return code matters here: it shows that the resource can be reached before the timing
  // starts. The values filled in are not used.
  if (tsa->GetTargetResourceInfo("HOME", &bs, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                 &v[7]) != 0)
    die("the agent's resource");
  return tsa;
}

// Returns the seconds from the start of the index build to the last closed data set. Opening the
// medium, allocating the pool and logging in to the agent happen before the clock starts.
double restore(const std::string& path, const std::string& root, std::vector<Class>& classes,
               double* index_seconds) {
  std::unique_ptr<qv::mkmedia::MediumFile> medium;
  check(qv::mkmedia::open_medium_file(path, {}, &medium), "opening the medium file");
  MEDIA_DATASET* session = nullptr;
  check(MD_SessionByNumber(medium->medium, 0, &session), "the session");
  qv::SessionSource source(session);
  std::unique_ptr<MX, void (*)(MX*)> pool(
      MX_New(MX_RESTORE_MINIMUM, MX_RESTORE_MAXIMUM, MX_RESTORE_BUFFER_SIZE, MX_RESTORE_LIMIT),
      MX_Delete);
  check(MX_AllocBuffers(pool.get()), "the read pool");
  std::unique_ptr<qv::sms::FileTsa> tsa = agent(root);
  auto start = Clock::now();
  ERRREC* e = nullptr;
  SI* index = SI_New(&e);
  check(e, "the index");
  check(SI_BuildFromMedia(index, &source, pool.get()), "building the index");
  *index_seconds = seconds_since(start);
  // The index has been built by now, so the source can be moved to the part with the data sets
  // before the stream is made on it.
  check(MD_OpenSessionPart(session, 2), "part 2");
  FDM* stream = FDM_New(&source, pool.get(), 0, &e);
  check(e, "the stream");
  // Runs on across the classes and is not reset. With the default counts small has entries 0 to
  // 10000, medium 10001 to 11001 and large 11002 to 11006.
  std::size_t entry_no = 0;
  for (Class& c : classes) {
    auto t = Clock::now();
    // The bound is inclusive because the class's directory entry comes before its files.
    for (std::size_t i = 0; i <= c.count; ++i, ++entry_no) {
      SI_ENTRY* entry = nullptr;
      check(SI_GetEntry(index, &entry, static_cast<std::uint32_t>(entry_no)), "an entry");
      // Places the stream at the position that write_medium recorded for this entry, so the copy
      // below starts at the right data set.
      check(FDM_SeekDataSet(stream, entry->block, entry->offset, 1), "seeking");
      std::uint32_t handle = 0;
      if (tsa->OpenDataSetForRestore(0, reinterpret_cast<const SMNAMELIST*>(entry->names), 1,
                                     &handle))
        die("opening a target data set");
      std::uint64_t written = 0;
      check(FDM_WriteDataSetData(stream, tsa.get(), handle, &written), "copying");
      if (tsa->CloseDataSet(&handle)) die("closing a target data set");
    }
    // Covers seeking, opening, copying and closing, for the directory entry as well as the files.
    c.restore_seconds = seconds_since(t);
  }
  double total = seconds_since(start);
  FDM_Delete(stream);
  SI_Delete(index);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string work = tmp ? tmp : "/tmp";
  std::string target = "/dev/shm";
  std::vector<Class> classes = {
      {"small", 10000, 4096}, {"medium", 1000, 1 << 20}, {"large", 4, 1ull << 30}};
  // Options are read in pairs of name and value; a last argument without a partner is not looked
  // at.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    // Converted before the option is known. For the two directory options the number is not used.
    std::uint64_t n = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--work")
      work = argv[i + 1];
    else if (a == "--target")
      target = argv[i + 1];
    else if (a == "--small")
      classes[0].count = n;
    else if (a == "--medium")
      classes[1].count = n;
    else if (a == "--large")
      classes[2].count = n;
    else if (a == "--large-mib")
      classes[2].size = n << 20;
    else {
      std::fprintf(stderr, "bench-stream: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The process number keeps the files of runs going on at the same time apart.
  std::string run = "bench-stream." + std::to_string(::getpid());
  std::string medium_path = work + "/" + run + ".qvtape";
  std::string raw_root = target + "/" + run + ".raw";
  std::string restore_root = target + "/" + run + ".restore";
  std::filesystem::create_directories(restore_root);
  std::vector<std::uint8_t> pattern(1 << 20);
  // The first term repeats after 256 bytes; the shifted term adds one for each further 512 bytes,
  // so blocks differ. Byte 0 is 0 and byte 512 is 1.
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));

  auto t = Clock::now();
  write_medium(medium_path, classes, pattern);
  std::printf("medium written in %.1f s\n", seconds_since(t));
  std::uint64_t medium_bytes = 0;
  double read_s = raw_read(medium_path, &medium_bytes);
  double read_mbs = medium_bytes / read_s / 1e6;
  raw_write(raw_root, classes, pattern);
  // Removed before the restore, so the target holds one copy of the files at a time, about 5.4 GB
  // with the defaults.
  std::filesystem::remove_all(raw_root);
  double index_s = 0;
  double total_s = restore(medium_path, restore_root, classes, &index_s);
  std::printf("raw read of the medium file (64 KiB reads): %.0f MB/s (%.2f GB)\n", read_mbs,
              medium_bytes / 1e9);
  std::printf("session index: %.3f s\n", index_s);
  std::printf("%-7s %8s %12s %12s %12s %12s %8s\n", "class", "files", "raw MB/s", "raw files/s",
              "restore MB/s", "files/s", "of bound");
  for (const Class& c : classes) {
    double bytes = static_cast<double>(c.count) * static_cast<double>(c.size);
    double raw_mbs = bytes / c.write_seconds / 1e6;
    double mbs = bytes / c.restore_seconds / 1e6;
    // A restore both reads the medium and writes the target, so the slower of the two limits it.
    // With 2000 MB/s read, 1500 MB/s written and 900 MB/s restored, the bound is 1500 and the
    // share 60%.
    double bound = std::min(raw_mbs, read_mbs);
    std::printf("%-7s %8zu %12.0f %12.0f %12.0f %12.0f %7.0f%%\n", c.name, c.count, raw_mbs,
                c.count / c.write_seconds, mbs, c.count / c.restore_seconds, 100.0 * mbs / bound);
  }
  std::printf("restore total: %.1f s\n", total_s);
  std::filesystem::remove_all(restore_root);
  std::filesystem::remove(medium_path);
  return 0;
}

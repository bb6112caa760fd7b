/*
 * Copies files through numbered handles, expanding those that start with a known signature and
 * copying others byte for byte. LZOpenFileA registers a source or a target, LZCopy moves the data,
 * and LZClose ends either kind. A target is written to a temporary file beside its final name and
 * renamed on close, and only after a complete copy, so a failed copy leaves an existing file as it
 * was. Expansion is done by libmspack, which reaches the open files through a table of callbacks.
 * A mutex guards the handle table but not the copying.
 */
#include "platform/lz/lz_file.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr unsigned char kSignature[8] = {0x53, 0x5A, 0x44, 0x44, 0x88, 0xF0, 0x27, 0x33};
// Covers the signature in bytes 0 to 7, the method byte at 8 and the expanded length in bytes 10
// to 13.
constexpr long kHeaderSize = 14;

// Serves sources and targets alike; temporary and complete have a meaning for targets alone.
struct Handle {
  FILE* file = nullptr;
  std::string path;       // the name asked for
  std::string temporary;  // targets: where the data go until LZClose
  bool target = false;
  bool complete = false;  // a copy into the target succeeded
  bool compressed = false;
};

// Guards g_handles and g_next. Copying and closing files happen outside it, so a long copy does
// not block other handles.
std::mutex g_mutex;
std::map<int, std::unique_ptr<Handle>> g_handles;
int g_next = 1;

// The caller must hold g_mutex. The result belongs to the table and is valid until that handle is
// closed.
Handle* Find(int h) {
  auto it = g_handles.find(h);
  return it == g_handles.end() ? nullptr : it->second.get();
}

// libmspack reads and writes through this table. The "file name" handed to
// the decompressor is the address of one of our open FILE pointers, so the
// library works on the handles this layer opened and never opens a path of
// its own.
struct StreamRef {
  FILE* file;
};

// Hands the "name" straight back as the stream, so the callbacks below can cast it to StreamRef
// again.
mspack_file* SysOpen(mspack_system*, const char* name, int) {
  return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}
// The FILE belongs to a Handle and is used after the decompressor has finished, so it is not
// closed here.
void SysClose(mspack_file*) {}
// A short count, down to 0 at the end of the file, is a normal result; -1 is returned just for a
// read error.
int SysRead(mspack_file* f, void* buffer, int bytes) {
  FILE* file = reinterpret_cast<StreamRef*>(f)->file;
  std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(bytes), file);
  if (n == 0 && std::ferror(file)) return -1;
  return static_cast<int>(n);
}
int SysWrite(mspack_file* f, void* buffer, int bytes) {
  FILE* file = reinterpret_cast<StreamRef*>(f)->file;
  std::size_t n = std::fwrite(buffer, 1, static_cast<std::size_t>(bytes), file);
  // Unlike a short read, a short write is a failure, for instance on a full disk.
  return n == static_cast<std::size_t>(bytes) ? bytes : -1;
}
int SysSeek(mspack_file* f, off_t offset, int mode) {
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
               : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                             : SEEK_END;
  return fseeko(reinterpret_cast<StreamRef*>(f)->file, offset, whence) == 0 ? 0 : -1;
}
off_t SysTell(mspack_file* f) { return ftello(reinterpret_cast<StreamRef*>(f)->file); }
void SysMessage(mspack_file*, const char*, ...) {}
void* SysAlloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void SysFree(void* p) { std::free(p); }
// The table passes the source first, memmove wants the destination first; hence the swapped
// arguments.
void SysCopy(void* from, void* to, std::size_t bytes) { std::memmove(to, from, bytes); }

mspack_system g_system = {SysOpen,    SysClose, SysRead, SysWrite, SysSeek, SysTell,
                          SysMessage, SysAlloc, SysFree, SysCopy,  nullptr};

// A file shorter than the signature counts as not compressed. The rewind lets the caller read from
// the start again and clears the end-of-file mark a short file leaves.
bool HasSignature(FILE* file) {
  unsigned char head[sizeof kSignature];
  bool yes = std::fread(head, 1, sizeof head, file) == sizeof head &&
             std::memcmp(head, kSignature, sizeof head) == 0;
  std::rewind(file);
  return yes;
}

long Expand(FILE* from, FILE* to) {
  // The header's method byte and length, checked here so that a damaged
  // header is told apart from damaged data.
  unsigned char head[kHeaderSize];
  if (std::fread(head, 1, sizeof head, from) != sizeof head) return kLzErrorRead;
  if (head[8] != 'A') return kLzErrorUnknownAlg;
  // Little-endian: bytes 0x10, 0x27, 0, 0 give 0x2710, that is 10000. The casts keep the top byte
  // from being shifted in a signed int.
  unsigned long length =
      static_cast<unsigned long>(head[10]) | (static_cast<unsigned long>(head[11]) << 8) |
      (static_cast<unsigned long>(head[12]) << 16) | (static_cast<unsigned long>(head[13]) << 24);
  // The decompressor reads the header itself and has to find it at the start.
  std::rewind(from);
  msszdd_decompressor* d = mspack_create_szdd_decompressor(&g_system);
  if (d == nullptr) return kLzErrorGlobalAlloc;
  // These live on the stack, and their addresses serve as file names, so they must exist until
  // decompress returns.
  StreamRef in{from}, out{to};
  int rc =
      d->decompress(d, reinterpret_cast<const char*>(&in), reinterpret_cast<const char*>(&out));
  mspack_destroy_szdd_decompressor(d);
  if (rc == MSPACK_ERR_NOMEMORY) return kLzErrorGlobalAlloc;
  if (rc == MSPACK_ERR_WRITE) return kLzErrorWrite;
  if (rc != MSPACK_ERR_OK) return kLzErrorRead;
  // Buffered bytes may fail to reach the file only now, and that has to count as a write error.
  if (std::fflush(to) != 0) return kLzErrorWrite;
  off_t written = ftello(to);
  // LZCopy emptied the target beforehand, so the position equals the number of bytes produced. A
  // header promising 10000 bytes with 9000 produced is reported as damaged input.
  if (written < 0 || static_cast<unsigned long>(written) != length) return kLzErrorRead;
  return static_cast<long>(length);
}

long Plain(FILE* from, FILE* to) {
  char buffer[64 * 1024];
  long total = 0;
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, from);
    // fread gives 0 both at the end and on an error, so ferror has to tell them apart.
    if (n == 0) {
      if (std::ferror(from)) return kLzErrorRead;
      break;
    }
    if (std::fwrite(buffer, 1, n, to) != n) return kLzErrorWrite;
    total += static_cast<long>(n);
  }
  if (std::fflush(to) != 0) return kLzErrorWrite;
  return total;
}

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/"; without the special case the last
// would be empty.
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Returns a positive handle or a negative error code. For a target nothing appears under its final
// name yet.
int LZOpenFileA(const std::string& path, int mode) {
  auto h = std::make_unique<Handle>();
  h->path = path;
  if (mode == kLzRead) {
    h->file = std::fopen(path.c_str(), "rbe");
    if (h->file == nullptr) return kLzErrorBadInHandle;
    struct stat st {};
    // On Linux a directory can be opened for reading and fails only at the first read, so anything
    // but a regular file is turned away here.
    if (fstat(fileno(h->file), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fclose(h->file);
      return kLzErrorBadInHandle;
    }
    h->compressed = HasSignature(h->file);
  } else if (mode == kLzCreate) {
    if (path.empty() || path.back() == '/') return kLzErrorBadOutHandle;
    // Placed in the target's own directory, because rename cannot move a file to another file
    // system.
    std::string temp = DirectoryOf(path) + "/." + NameOf(path) + ".lzXXXXXX";
    // mkostemp replaces the XXXXXX within the string, so temp holds the real name from here on.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return kLzErrorBadOutHandle;
    // mkostemp creates the file readable by its owner alone, and the rename would carry that mode
    // over to the target.
    fchmod(fd, 0644);
    h->file = fdopen(fd, "wb");
    if (h->file == nullptr) {
      // No FILE owns the descriptor yet, so it is closed directly and the temporary file removed.
      close(fd);
      unlink(temp.c_str());
      return kLzErrorBadOutHandle;
    }
    h->temporary = temp;
    h->target = true;
  } else {
    return kLzErrorBadValue;
  }
  std::lock_guard lock(g_mutex);
  int id = g_next++;
  if (g_next <= 0) g_next = 1;
  g_handles[id] = std::move(h);
  return id;
}

// Returns the number of bytes written or a negative error. The lock covers the lookup alone, so
// neither handle may be closed while the copy runs.
long LZCopy(int source, int target) {
  Handle* in;
  Handle* out;
  {
    std::lock_guard lock(g_mutex);
    in = Find(source);
    out = Find(target);
  }
  if (in == nullptr || in->target) return kLzErrorBadInHandle;
  if (out == nullptr || !out->target) return kLzErrorBadOutHandle;
  // A second copy into the same target starts it afresh.
  out->complete = false;
  // Seeking first writes out what is still buffered from an earlier copy; truncating after that
  // removes it as well.
  if (std::fseek(out->file, 0, SEEK_SET) != 0 || ftruncate(fileno(out->file), 0) != 0)
    return kLzErrorWrite;
  // Lets one source be copied into several targets in turn.
  std::rewind(in->file);
  long n = in->compressed ? Expand(in->file, out->file) : Plain(in->file, out->file);
  // The data are forced to disk before the target may count as complete, so that the later rename
  // does not put a name on content not yet stored.
  if (n >= 0) out->complete = fsync(fileno(out->file)) == 0;
  return n >= 0 && !out->complete ? kLzErrorWrite : n;
}

void LZClose(int handle) {
  std::unique_ptr<Handle> h;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) return;
    // Taking the handle out of the table under the lock means that of two closes of one number
    // just one does the work; the other finds nothing and returns.
    h = std::move(it->second);
    g_handles.erase(it);
  }
  // Closing comes before the rename because fclose can still report a failed write, and then the
  // temporary file must not replace the target.
  bool closed = std::fclose(h->file) == 0;
  if (!h->target) return;
  if (!(closed && h->complete && rename(h->temporary.c_str(), h->path.c_str()) == 0))
    unlink(h->temporary.c_str());
}

namespace qv::lz {

// A file that cannot be opened gives the same answer as one without the signature.
bool IsCompressed(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  bool yes = HasSignature(f);
  std::fclose(f);
  return yes;
}

// Returns 0 in place of LZCopy's byte count and passes negative errors on. The target is closed
// after a failed copy too, since closing is what removes its temporary file.
long CopyFile(const std::string& from, const std::string& to) {
  int in = LZOpenFileA(from, kLzRead);
  if (in < 0) return in;
  int out = LZOpenFileA(to, kLzCreate);
  if (out < 0) {
    LZClose(in);
    return out;
  }
  long n = LZCopy(in, out);
  LZClose(in);
  LZClose(out);
  return n < 0 ? n : 0;
}

}  // namespace qv::lz

// XJCLIB directory, temporary-file and copy helpers (see files.h).
#include "foundation/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/debug_file.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/settings/path_resolver.h"

namespace {

constexpr int kMaxTempNumber = 99999;

const char* text_of(const PATH* path) { return qv::path_full_text(path); }

ERRREC* xjclib_error(std::uint32_t code, const PATH* path) {
  return EH_New(code, nullptr, "%s", text_of(path));
}

// The system error first, with a debug file and an empty format.
ERRREC* nt_error(int err) {
  errno = err;
  return EH_NewWithDebugFile(EH_ErrnoCode(err), nullptr, "");
}

enum class Kind { Missing, Directory, Other, Unknown };

Kind examine(const PATH* path) {
  std::string p;
  if (qv::path_to_linux(path, &p) != 0) return Kind::Unknown;
  if (p.empty()) p = ".";  // an empty path part is the working directory
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return errno == ENOENT ? Kind::Missing : Kind::Unknown;
  return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Creates one directory of the path as far as it is restored now.
bool make_one(const PATH* path) {
  std::string p;
  if (int e = qv::path_to_linux(path, &p)) {
    errno = e;
    return false;
  }
  if (p.empty()) return true;
  return ::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

namespace qv {

const char* path_full_text(const PATH* path) { return path->buffer + path->prefix_start; }

std::string temp_directory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && is_private_directory(std::string(tmp))) return tmp;
  return "/tmp";
}

bool is_private_directory(const std::string& linuxPath) {
  if (linuxPath.empty() || linuxPath.front() != '/') return false;
  return linuxPath.find_first_not_of('/') != std::string::npos;
}

bool is_private_directory(const PATH* path) {
  std::string p;
  return path_to_linux(path, &p) == 0 && is_private_directory(p);
}

int path_to_linux(const PATH* path, std::string* out) {
  return qv::settings::resolve_path(text_of(path), out);
}

int create_temp_file(PATH* directory, const char* extension, int* fd) {
  if (fd) *fd = -1;
  if (PATH_GetPathText(directory)[0] == '\0') return -1;
  if (examine(directory) != Kind::Directory) return -1;
  for (int n = 0; n <= kMaxTempNumber; ++n) {
    if (n > 0 && n % 10 == 0) {
      Kind k = examine(directory);
      if (k == Kind::Other || k == Kind::Missing) return -1;
    }
    char number[16];
    std::snprintf(number, sizeof number, "TMP%5.5d", n);
    std::string name = number;
    if (extension && *extension) name += std::string(".") + extension;
    if (PATH_Append(directory, name.c_str()) != 0) return -1;
    std::string p;
    if (path_to_linux(directory, &p) != 0) return -1;
    int f = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f >= 0) {
      if (fd)
        *fd = f;
      else
        ::close(f);
      return 0;
    }
    if (errno != EEXIST) return -1;
    // Taken, also when another process made it since the test: next number.
    PATH_RemoveLast(directory, nullptr);
  }
  return -1;
}

}  // namespace qv

int XJCLIB_CreateTempFile(PATH* directory) {
  return qv::create_temp_file(directory, nullptr, nullptr);
}

int XJCLIB_CreateTempFileExt(PATH* directory, const char* extension) {
  return qv::create_temp_file(directory, extension, nullptr);
}

ERRREC* XJCLIB_MakeDirectoryPath(PATH* path) {
  Kind k = examine(path);
  if (k == Kind::Directory || k == Kind::Other) {
    ERRREC* chain = nullptr;
    if (k == Kind::Directory) chain = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
    EH_Append(&chain, xjclib_error(XJCLIB_ERR_EXISTS, path));
    return chain;
  }
  int cuts = PATH_CutAll(path);
  ERRREC* err = nullptr;
  if (!make_one(path)) err = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
  int restored = 0;
  for (; restored < cuts && !err; ++restored) {
    PATH_RestoreNext(path);
    if (!make_one(path)) err = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
  }
  // Only what was cut here: components the caller had cut stay cut.
  PATH_Restore(path, cuts - restored);
  return err;
}

void XJCLIB_RemoveDirectoryPath(PATH* path) {
  while (PATH_GetPathText(path)[0] != '\0' && !PATH_IsRoot(path)) {
    std::string p;
    if (qv::path_to_linux(path, &p) != 0 || ::rmdir(p.c_str()) != 0) return;
    PATH_RemoveLast(path, nullptr);
  }
}

ERRREC* XJCLIB_CopyFile(PATH* source, PATH* target) {
  // 1. Where the copy goes.
  const char* full = text_of(target);
  bool appended = false;
  Kind tk = (full[0] == '\0' || !std::strcmp(full, "/") || !std::strcmp(full, "\\"))
                ? Kind::Directory
                : examine(target);
  if (tk == Kind::Missing || tk == Kind::Unknown) {
    bool cut = PATH_CutLast(target, nullptr) != nullptr;
    Kind pk = examine(target);
    ERRREC* e = nullptr;
    if (pk != Kind::Directory)
      e = EH_NewWithDebugFile(XJCLIB_ERR_NO_TARGET_DIR, nullptr, "%s", text_of(target));
    if (cut) PATH_RestoreNext(target);
    if (e) return e;
  } else if (tk == Kind::Directory) {
    if (PATH_Append(target, PATH_FileName(source)) != 0) {
      errno = ENAMETOOLONG;
      ERRREC* e = nt_error(errno);
      EH_Append(&e, xjclib_error(XJCLIB_ERR_CREATE_TARGET, target));
      return e;
    }
    appended = true;
  }
  auto done = [&](ERRREC* e) {
    if (appended) PATH_RemoveLast(target, nullptr);
    return e;
  };

  // 2. The source.
  std::string src, dst;
  int rc = qv::path_to_linux(source, &src);
  int in = rc ? -1 : ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ERRREC* e = nt_error(rc ? rc : errno);
    EH_Append(&e, xjclib_error(XJCLIB_ERR_OPEN_SOURCE, source));
    return done(e);
  }
  struct stat sst;
  ::fstat(in, &sst);

  // 3. The target. Copying a file onto itself would truncate the source.
  rc = qv::path_to_linux(target, &dst);
  struct stat dstat;
  if (!rc && ::stat(dst.c_str(), &dstat) == 0 && dstat.st_dev == sst.st_dev &&
      dstat.st_ino == sst.st_ino)
    rc = EINVAL;
  int out = rc ? -1 : ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ERRREC* e = nt_error(rc ? rc : errno);
    EH_Append(&e, xjclib_error(XJCLIB_ERR_CREATE_TARGET, target));
    ::close(in);
    return done(e);
  }

  // 4. Copy.
  std::size_t size = 0;
  auto* buf = static_cast<std::uint8_t*>(MEM_AllocAdaptive(32768, 512, 0, &size));
  ERRREC* err = nullptr;
  for (;;) {
    ssize_t n = ::read(in, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = nt_error(errno);
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buf, static_cast<std::size_t>(n))) {
      err = nt_error(errno);
      EH_Append(&err, xjclib_error(XJCLIB_ERR_WRITE_TARGET, target));
      break;
    }
  }

  // 5. Close, times, and no partial target after a failure.
  MEM_Free(buf);
  if (::close(out) != 0 && !err) {
    err = nt_error(errno);
    EH_Append(&err, xjclib_error(XJCLIB_ERR_WRITE_TARGET, target));
  }
  struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  ::utimensat(AT_FDCWD, dst.c_str(), times, 0);
  if (err) ::unlink(dst.c_str());
  ::close(in);
  return done(err);
}

void PATH_MakeAbsolute(PATH* path) {
  if (PATH_IsAbsolute(path)) return;
  char cwd[1025];
  if (!::getcwd(cwd, sizeof cwd)) return;
  PATH_Prepend(path, cwd);
}

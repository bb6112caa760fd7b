// XJCLIB directory, temporary-file and copy helpers (see files.h).
#include "foundation/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/debug_file.h"
#include "foundation/memory.h"
#include "foundation/path.h"
#include "platform/os/file_copy.h"
#include "platform/os/share_file.h"
#include "platform/settings/path_resolver.h"

namespace {

// The number fills the five digits of "TMP%5.5d", so names run from TMP00000 to TMP99999, always
// eight characters before the extension.
constexpr int kMaxTempNumber = 99999;

// Points into the path's own buffer; an edit of the path changes the text under it.
const char* text_of(const PATH* path) { return qv::path_full_text(path); }

ERRREC* xjclib_error(std::uint32_t code, const PATH* path) {
  return EH_New(code, nullptr, "%s", qv::path_display_text(path).c_str());
}

// The system error first, with a debug file and an empty format.
ERRREC* nt_error(int err) {
  // A new record takes its system error from errno, so errno must hold err before the record is
  // made. ENOENT (2), for example, gives code 124 << 16 | 2 = 0x7C0002.
  errno = err;
  return EH_NewWithDebugFile(EH_ErrnoCode(err), nullptr, "");
}

// Unknown means the path did not resolve or stat failed with something other than ENOENT, so
// nothing may be concluded about the file.
enum class Kind { Missing, Directory, Other, Unknown };

Kind examine(const PATH* path) {
  std::string p;
  if (qv::path_to_linux(path, &p) != 0) return Kind::Unknown;
  if (p.empty()) p = ".";  // an empty path part is the working directory
  struct stat st;
  // stat follows links: a link to a directory counts as Directory, a dangling link as Missing.
  if (::stat(p.c_str(), &st) != 0) return errno == ENOENT ? Kind::Missing : Kind::Unknown;
  return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

// Creates one directory of the path as far as it is restored now.
bool make_one(const PATH* path) {
  std::string p;
  if (int e = qv::path_to_linux(path, &p)) {
    errno = e;
    return false;
  }
  if (p.empty()) return true;
  // EEXIST counts as success because the walk in XJCLIB_MakeDirectoryPath also passes the leading
  // directories that are already there.
  return ::mkdir(p.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

namespace qv {

const char* path_full_text(const PATH* path) { return path->buffer + path->prefix_start; }

std::string path_display_text(const std::string& text) {
  std::string shown = text;
  // Only a text that starts with "/" is changed: "/data\log" becomes "/data/log", while "C:\log"
  // keeps its backslashes.
  if (!shown.empty() && shown.front() == '/') {
    for (char& c : shown) {
      if (c == '\\') c = '/';
    }
  }
  return shown;
}

std::string path_display_text(const PATH* path) {
  if (!path || !path->buffer) return {};
  return path_display_text(std::string(path_full_text(path)));
}

std::string temp_directory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && is_private_directory(std::string(tmp))) return tmp;
  return "/tmp";
}

// Tests only that the path is absolute and does not lead to the root; neither its existence nor
// its permissions are looked at.
bool is_private_directory(const std::string& linuxPath) {
  if (linuxPath.empty() || linuxPath.front() != '/') return false;
  // The directory it names, not its spelling: "/.", "/tmp/.." or a link to
  // the root are the root directory too.
  std::string resolved;
  if (char* real = ::realpath(linuxPath.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  } else {
    // realpath fails for a directory that does not exist yet; the spelling is then reduced by text
    // alone, so "/none/.." still comes out as "/".
    resolved = std::filesystem::path(linuxPath).lexically_normal().string();
  }
  return resolved.find_first_not_of('/') != std::string::npos;
}

bool is_private_directory(const PATH* path) {
  std::string p;
  return path_to_linux(path, &p) == 0 && is_private_directory(p);
}

int path_to_linux(const PATH* path, std::string* out) {
  return qv::settings::resolve_path(text_of(path), out);
}

int path_text_to_linux(const std::string& text, std::string* out) {
  return qv::settings::resolve_path(text, out);
}

ERRREC* path_join(const PATH* directory, const char* name, PATH* out) {
  if (PATH_Copy(directory, out) == 0 && PATH_Append(out, name) == 0) return nullptr;
  return EH_New(EH_ErrnoCode(ENAMETOOLONG), nullptr, nullptr);
}

std::string path_join_text(const PATH* directory, const char* name) {
  PathPtr joined(PATH_New(static_cast<std::uint16_t>(directory->buffer_size + 80)));
  // When the joined path does not fit, the text is put together without a PATH, with the separator
  // that matches the directory's style. The error record is freed on leaving this block.
  if (ErrPtr err{path_join(directory, name, joined.get())}) {
    const std::string dir = path_display_text(directory);
    return dir + (dir.rfind('/', 0) == 0 ? "/" : "\\") + name;
  }
  return path_display_text(joined.get());
}

std::FILE* open_installation_log(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A successful fstat on something that is not a regular file may leave errno at 0, hence
    // EINVAL. The value is saved because close can change it.
    const int err = errno ? errno : EINVAL;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  // A log made before with the default mode: other users lose their access.
  if ((st.st_mode & 0007) && st.st_uid == ::geteuid()) (void)::fchmod(fd, st.st_mode & 07770);
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed by hand.
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

// On success the new file's name stays appended to directory, which is how the caller learns it.
// The file is empty, and with a null fd it is closed again but stays on disk.
int create_temp_file(PATH* directory, const char* extension, int* fd) {
  if (fd) *fd = -1;
  if (PATH_GetPathText(directory)[0] == '\0') return -1;
  if (examine(directory) != Kind::Directory) return -1;
  for (int n = 0; n <= kMaxTempNumber; ++n) {
    if (n > 0 && n % 10 == 0) {
      // Unknown does not end the search here, unlike in the first test, where only Directory is
      // accepted.
      Kind k = examine(directory);
      if (k == Kind::Other || k == Kind::Missing) return -1;
    }
    char number[16];
    // With n = 42 and extension "LOG" the name is TMP00042.LOG.
    std::snprintf(number, sizeof number, "TMP%5.5d", n);
    std::string name = number;
    if (extension && *extension) name += std::string(".") + extension;
    if (PATH_Append(directory, name.c_str()) != 0) return -1;
    std::string p;
    if (path_to_linux(directory, &p) != 0) return -1;
    // O_EXCL makes the test and the creation one step, so two processes can never both get the
    // same number.
    int f = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f >= 0) {
      if (fd)
        *fd = f;
      else
        ::close(f);
      return 0;
    }
    // Only a taken name is worth another number; other errors end the search at once.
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
    // An existing path is an error, not a success. For a directory the chain starts with
    // XJCLIB_ERR_MAKE_DIR, which is therefore its code, followed by XJCLIB_ERR_EXISTS; anything
    // else gives XJCLIB_ERR_EXISTS alone.
    ERRREC* chain = nullptr;
    if (k == Kind::Directory) chain = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
    EH_Append(&chain, xjclib_error(XJCLIB_ERR_EXISTS, path));
    return chain;
  }
  // The path is cut down to its start, then given back one component at a time, with a mkdir at
  // each level, so parents exist before their children.
  int cuts = PATH_CutAll(path);
  ERRREC* err = nullptr;
  if (!make_one(path)) err = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
  int restored = 0;
  // restored also counts the level that failed: with 3 cuts and a failure at the second, it ends
  // at 2 and one component is left to restore. The error is made before that, so it names the
  // failing level.
  for (; restored < cuts && !err; ++restored) {
    PATH_RestoreNext(path);
    if (!make_one(path)) err = xjclib_error(XJCLIB_ERR_MAKE_DIR, path);
  }
  // Only what was cut here: components the caller had cut stay cut.
  PATH_Restore(path, cuts - restored);
  return err;
}

void XJCLIB_RemoveDirectoryPath(PATH* path) {
  // Works from the deepest directory upwards and stops at the first one rmdir refuses, such as one
  // that is not empty. The caller's path is left shortened to that directory.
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
  // An empty path and a bare root are taken as directories without asking the system.
  Kind tk = (full[0] == '\0' || !std::strcmp(full, "/") || !std::strcmp(full, "\\"))
                ? Kind::Directory
                : examine(target);
  if (tk == Kind::Missing || tk == Kind::Unknown) {
    bool cut = PATH_CutLast(target, nullptr) != nullptr;
    // The target need not exist, but its parent must be a directory. The error is built while the
    // last component is cut, so it names the parent.
    Kind pk = examine(target);
    ERRREC* e = nullptr;
    if (pk != Kind::Directory)
      e = EH_NewWithDebugFile(XJCLIB_ERR_NO_TARGET_DIR, nullptr, "%s",
                              qv::path_display_text(target).c_str());
    if (cut) PATH_RestoreNext(target);
    if (e) return e;
  } else if (tk == Kind::Directory) {
    // A target directory receives the source's file name. If that does not fit, nothing was
    // appended, so this return does not go through done.
    if (PATH_Append(target, PATH_FileName(source)) != 0) {
      errno = ENAMETOOLONG;
      ERRREC* e = nt_error(errno);
      EH_Append(&e, xjclib_error(XJCLIB_ERR_CREATE_TARGET, target));
      return e;
    }
    appended = true;
  }
  // Each return from here on must go through done, which gives the caller's target path back
  // without the appended name. Errors that name the target are built earlier, while it is still
  // complete.
  auto done = [&](ERRREC* e) {
    if (appended) PATH_RemoveLast(target, nullptr);
    return e;
  };

  // 2. The copy, through a temporary file beside the target that replaces
  // it only when complete: a failed copy leaves the target as it was.
  std::string src, dst;
  if (int rc = qv::path_to_linux(source, &src)) {
    ERRREC* e = nt_error(rc);
    EH_Append(&e, xjclib_error(XJCLIB_ERR_OPEN_SOURCE, source));
    return done(e);
  }
  if (int rc = qv::path_to_linux(target, &dst)) {
    ERRREC* e = nt_error(rc);
    EH_Append(&e, xjclib_error(XJCLIB_ERR_CREATE_TARGET, target));
    return done(e);
  }
  const qv::os::CopyResult r = qv::os::copy_file(src, dst);
  if (r.ok()) return done(nullptr);
  // The cause comes first and the failed step second, so the chain's code is that of the cause. A
  // sharing violation has its own record, to stay distinct from a plain EACCES.
  ERRREC* e =
      r.error == qv::os::kSharingViolation ? qv::eh_new_sharing_violation() : nt_error(r.error);
  switch (r.step) {
    case qv::os::CopyStep::kOpenSource:
      EH_Append(&e, xjclib_error(XJCLIB_ERR_OPEN_SOURCE, source));
      break;
    case qv::os::CopyStep::kWrite:
    case qv::os::CopyStep::kInstall:
      EH_Append(&e, xjclib_error(XJCLIB_ERR_WRITE_TARGET, target));
      break;
    default:
      EH_Append(&e, xjclib_error(XJCLIB_ERR_CREATE_TARGET, target));
      break;
  }
  return done(e);
}

void PATH_MakeAbsolute(PATH* path) {
  if (PATH_IsAbsolute(path)) return;
  char cwd[1025];
  // If the working directory cannot be read, or needs more than 1024 characters, the path silently
  // stays relative.
  if (!::getcwd(cwd, sizeof cwd)) return;
  PATH_Prepend(path, cwd);
}

// Debug files and attachments of error records (see debug_file.h).
#include "foundation/debug_file.h"

#include <cerrno>

#include <unistd.h>

#include "foundation/files.h"
#include "foundation/path.h"

namespace {

qv::DebugDirectoryHook g_directory_hook = nullptr;

// Removes the file when asked (a file already gone is no failure) and
// deletes the path object.
void release_file(PATH* file, bool remove) {
  if (!file) return;
  if (remove) {
    std::string p;
    if (qv::path_to_linux(file, &p) == 0 && !p.empty()) ::unlink(p.c_str());
  }
  PATH_Delete(file);
}

void install_releaser() {
  static const bool installed = (qv::eh_set_file_releaser(release_file), true);
  (void)installed;
}

// A path object of a directory text: the system's own Linux directory form
// for an absolute Linux path; null when the text does not fit.
qv::PathPtr dir_path(const std::string& dir) {
  qv::PathPtr p(PATH_New(1024));
  if (!dir.empty() && dir.front() == '/') PATH_SetNameSpace(p.get(), 2);
  if (PATH_SetText(p.get(), dir.c_str()) != 0) return nullptr;
  return p;
}

}  // namespace

namespace qv {

DebugDirectoryHook eh_set_debug_directory_hook(DebugDirectoryHook hook) {
  DebugDirectoryHook old = g_directory_hook;
  g_directory_hook = hook;
  return old;
}

std::string debug_file_directory() {
  std::string dir;
  if (g_directory_hook && g_directory_hook(&dir) && !dir.empty()) {
    // Never the working or the root directory, whatever the hook names.
    if (dir.front() == '/') {
      if (is_private_directory(dir)) return dir;
    } else if (PathPtr p = dir_path(dir); p && is_private_directory(p.get())) {
      return dir;
    }
  }
  return temp_directory();
}

ERRREC* eh_new_with_debug_file(std::uint32_t code, EH_EXTRA_DATA* extra, const char* format,
                               FormatArgs args) {
  int saved = errno;
  ERRREC* r = eh_new_record(code, extra, format, args);
  install_releaser();
  PathPtr file = dir_path(debug_file_directory());
  int fd = -1;
  if (file && create_temp_file(file.get(), nullptr, &fd) == 0) {
    r->debugFd = fd;
    r->debugFile = file.release();
    r->keepDebugFile = 0;
  }
  errno = saved;
  return r;
}

}  // namespace qv

int EH_AttachFile(ERRREC* record, const char* fileText, int deleteWhenDone) {
  install_releaser();
  qv::PathPtr file = fileText ? dir_path(fileText) : nullptr;
  if (!file) return -1;
  if (record->attachment) release_file(record->attachment, record->deleteAttachment != 0);
  record->attachment = file.release();
  record->deleteAttachment = deleteWhenDone ? 1 : 0;
  return 0;
}

/*
 * Finds, judges and replaces library files, going by their version records and the kernel's lists
 * of mapped files. VerFindFileA only looks. VerInstallFileA works in a fixed order: stage a full
 * copy, judge it against the installed one, test that one for use and write permission, rename,
 * then delete an old copy that sits elsewhere. A failing step returns at once, and the installed
 * file stays untouched until the rename. The query functions at the end read the record afresh
 * from the path or decode bytes the caller already holds.
 */
#include "platform/version/version_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/lz/lz_file.h"
#include "platform/os/home.h"
#include "platform/settings/ini_file.h"

namespace {

// An empty directory gives the bare name, which then resolves against the working directory.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// "/lib//" becomes "/lib", but "/" stays, since stripping it would turn the root into an empty
// path.
std::string Trim(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// stat follows links, so a link to a regular file counts, while a directory of that name does not.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether one maps file lists the device and inode.
bool MapsHold(const std::string& maps_path, unsigned major_no, unsigned minor_no, ino_t inode) {
  std::ifstream in(maps_path);
  std::string line;
  while (std::getline(in, line)) {
    // start-end perms offset major:minor inode path
    std::istringstream fields(line);
    std::string range, perms, offset, dev;
    unsigned long long ino = 0;
    if (!(fields >> range >> perms >> offset >> dev >> ino)) continue;
    // Inode 0 marks a mapping with no file behind it, such as the heap or the stack.
    if (ino != static_cast<unsigned long long>(inode) || ino == 0) continue;
    unsigned ma = 0, mi = 0;
    // The device numbers are hexadecimal: "fd:01" is major 253, minor 1.
    if (std::sscanf(dev.c_str(), "%x:%x", &ma, &mi) == 2 && ma == major_no && mi == minor_no)
      return true;
  }
  return false;
}

}  // namespace

namespace qv::version {

std::string SystemDirectory() {
  auto ini = qv::settings::IniFile::load(qv::os::home_subdir("config") + "/install.ini");
  if (ini) {
    // A missing file, a missing value and an empty value all fall through to the default.
    if (auto dir = ini->get("Directories", "Programs"); dir && !dir->empty()) return Trim(*dir);
  }
  return qv::os::home_subdir("programs");
}

bool IsFileMapped(const std::string& path, bool this_process_only) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  unsigned ma = major(st.st_dev), mi = minor(st.st_dev);
  if (this_process_only) return MapsHold("/proc/self/maps", ma, mi, st.st_ino);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    // Process directories are the entries of /proc that start with a digit.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (MapsHold(std::string("/proc/") + e->d_name + "/maps", ma, mi, st.st_ino)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The mask drops the file type bits that stat mixes into the mode; 0444 becomes 0644.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace qv::version

std::uint32_t VerFindFileA(std::uint32_t flags, const std::string& file_name,
                           const std::string& windows_dir, const std::string& app_dir,
                           std::string* current_dir, std::string* dest_dir) {
  bool shared = (flags & VFFF_ISSHAREDFILE) != 0;
  std::string dest = Trim(shared ? windows_dir : app_dir);
  std::string other = Trim(shared ? app_dir : windows_dir);
  std::string current;
  // The destination is tried first, so a file present in both places counts as being where it
  // belongs.
  if (Exists(Join(dest, file_name)))
    current = dest;
  else if (!other.empty() && Exists(Join(other, file_name)))
    current = other;
  std::uint32_t result = 0;
  if (!current.empty() && current != dest) result |= VFF_CURNODEST;
  if (!current.empty() && qv::version::IsFileMapped(Join(current, file_name), true))
    result |= VFF_FILEINUSE;
  // With the closing zero counted, 259 characters still fit and 260 do not. Neither string is
  // written in that case, but flags found so far are kept.
  if (current.size() >= kMaxPath || dest.size() >= kMaxPath) return result | VFF_BUFFTOOSMALL;
  if (current_dir) *current_dir = current;
  if (dest_dir) *dest_dir = dest;
  return result;
}

std::uint32_t VerInstallFileA(std::uint32_t flags, const std::string& source_name,
                              const std::string& dest_name, const std::string& source_dir,
                              const std::string& dest_dir, const std::string& current_dir,
                              std::string* temp_file) {
  if (temp_file) temp_file->clear();
  std::string source = Join(source_dir, source_name);
  std::string dest = Join(dest_dir, dest_name);
  std::string installed = current_dir.empty() ? dest : Join(current_dir, dest_name);
  if (::access(source.c_str(), R_OK) != 0) return VIF_CANNOTREADSRC;

  // The new copy, complete, in a temporary file of the destination directory.
  std::string staged = Join(dest_dir, "." + dest_name + ".verXXXXXX");
  // mkostemp writes the unique name into staged itself. The file sits in the destination directory
  // because rename cannot cross file systems.
  int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return e == ENOSPC                                 ? VIF_OUTOFSPACE
           : (e == EACCES || e == EPERM || e == EROFS) ? VIF_ACCESSVIOLATION
                                                       : VIF_CANNOTCREATE;
  }
  ::close(fd);
  // Removes the staged file on every return until the path is cleared after the rename.
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } cleanup{staged};
  // Cleared so that ENOSPC, if seen after a failed copy, does not stem from an earlier call.
  errno = 0;
  long copied = qv::lz::CopyFile(source, staged);
  if (copied != 0) {
    if (copied == kLzErrorWrite || copied == kLzErrorBadOutHandle)
      return errno == ENOSPC ? VIF_OUTOFSPACE : VIF_CANNOTCREATE;
    return copied == kLzErrorGlobalAlloc ? VIF_OUTOFMEMORY : VIF_CANNOTREADSRC;
  }
  ::chmod(staged.c_str(), 0755);

  struct stat st {};
  if (::stat(installed.c_str(), &st) == 0) {
    if (!(flags & VIFF_FORCEINSTALL)) {
      // Read from the staged copy, so a compressed source is judged by its expanded contents.
      auto fresh = qv::version::ReadVersionRecord(staged);
      if (::access(installed.c_str(), R_OK) != 0) return VIF_CANNOTREADDST;
      auto old = qv::version::ReadVersionRecord(installed);
      std::uint32_t judged = 0;
      // If either file lacks a record there is nothing to compare, and the install goes ahead.
      if (fresh && old) {
        if (fresh->file_type != old->file_type) judged |= VIF_DIFFTYPE | VIF_MISMATCH;
        // Installed 2.10 (0x0002000A) over a new 2.9 (0x00020009) gives VIF_SRCOLD; equal versions
        // install.
        if (old->FileVersion() > fresh->FileVersion()) judged |= VIF_SRCOLD;
      }
      if (judged) return judged;
    }
    // This test and the next hold even under VIFF_FORCEINSTALL, which skips only the judging
    // above.
    if (qv::version::IsFileMapped(installed, false)) return VIF_FILEINUSE;
    if ((st.st_mode & 0222) == 0) return VIF_WRITEPROT;
  }
  if (::rename(staged.c_str(), dest.c_str()) != 0)
    return (errno == EACCES || errno == EPERM) ? VIF_ACCESSVIOLATION : VIF_CANNOTRENAME;
  // The staged name is gone after the rename, so the cleanup has nothing left to remove.
  cleanup.path.clear();
  // A failure here is reported although the new file is already in place.
  if (installed != dest && !(flags & VIFF_DONTDELETEOLD) && ::unlink(installed.c_str()) != 0)
    return VIF_CANNOTDELETECUR;
  return 0;
}

std::uint32_t GetFileVersionInfoSizeA(const std::string& path) {
  return qv::version::ReadVersionRecord(path) ? qv::version::kRecordSize : 0;
}

bool GetFileVersionInfoA(const std::string& path, std::vector<std::uint8_t>* data) {
  auto info = qv::version::ReadVersionRecord(path);
  if (!info) return false;
  *data = qv::version::EncodeRecord(*info);
  return true;
}

bool VerQueryValueA(const std::vector<std::uint8_t>& data, const std::string& sub_block,
                    qv::version::FixedFileInfo* info) {
  if (sub_block != "\\" && sub_block != "/") return false;
  auto decoded = qv::version::DecodeRecord(data);
  if (!decoded) return false;
  *info = *decoded;
  return true;
}

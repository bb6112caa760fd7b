/*
 * Carries out the installation in two stages: shared system files go in through the version calls,
 * then the catalog files are copied through RunCopyJob into the temporary directory.
 * CheckInstallDisk has to fill the InstallDisk first, because the later steps take the source
 * directory and the choice between plain and compressed names from it. InstallFiles runs the
 * stages in that order and skips the second when the first fails. The installer's command is built
 * and started by separate calls. Texts, file lists and message boxes go through the CopyHost.
 */
#include "installer/install_steps.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "installer/file_copier.h"
#include "platform/version/version_install.h"

extern char** environ;

namespace qv::installer {
namespace {

constexpr std::uint32_t kCannotInstall = VIF_OUTOFSPACE | VIF_CANNOTCREATE | VIF_CANNOTDELETE |
                                         VIF_CANNOTRENAME | VIF_OUTOFMEMORY | VIF_CANNOTREADDST;
constexpr std::uint32_t kInUse = VIF_ACCESSVIOLATION | VIF_SHARINGVIOLATION | VIF_FILEINUSE;
constexpr std::uint32_t kOtherFile = VIF_MISMATCH | VIF_DIFFLANG | VIF_DIFFCODEPG | VIF_DIFFTYPE;

bool OpensForReading(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Text(const CopyHost& host, std::uint16_t id) { return host.String(id).value_or(""); }

// A missing, empty or non-numeric string counts as 0, and digits are read up to the first other
// character.
unsigned long Number(const std::optional<std::string>& s) {
  if (!s || s->empty()) return 0;
  return std::strtoul(s->c_str(), nullptr, 10);
}

// The in-use file that may stay when its installed version is recent enough.
bool AcceptedVersion(const CopyHost& host, const std::string& path) {
  auto major = host.String(ids::kAcceptedMajor);
  auto minor = host.String(ids::kAcceptedMinor);
  if (!major || !minor) return false;
  std::vector<std::uint8_t> data;
  qv::version::FixedFileInfo info;
  if (GetFileVersionInfoSizeA(path) == 0 || !GetFileVersionInfoA(path, &data) ||
      !VerQueryValueA(data, "\\", &info))
    return false;
  // The major number fills the high 16 bits, as in file_version_ms. Strings 4 and 10 give
  // 0x0004000A, so an installed 4.9 (0x00040009) is refused and 5.0 is accepted.
  std::uint32_t wanted = static_cast<std::uint32_t>((Number(major) << 16) | Number(minor));
  return info.file_version_ms >= wanted;
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
  return buf;
}

// The judgement of one install result: 1 installed or kept, 2 retry after
// the read-only state is cleared, 0 failed (with its message shown).
int Judge(CopyHost& host, std::uint32_t result, const std::string& target_name,
          const std::string& system_dir) {
  if (result == 0) return 1;
  std::string message;
  // Several bits may be set at once, and the first group that matches decides. An in-use file
  // therefore fails even if it is also newer, unless it is the one named file with an accepted
  // version.
  if (result & kInUse) {
    message = FormatMessageText(Text(host, ids::kFileInUse), {target_name});
    if (strcasecmp(target_name.c_str(), Text(host, ids::kKeptWhenInUse).c_str()) == 0 &&
        AcceptedVersion(host, system_dir + target_name))
      return 1;
  } else if (result & (kCannotInstall | VIF_BUFFTOOSMALL)) {
    message = Text(host, ids::kUnrecoverable);
  } else if (result & VIF_SRCOLD) {
    return 1;
  } else if (result & kOtherFile) {
  } else if (result & VIF_WRITEPROT) {
    // Reached only when none of the groups above matched, so a read-only file of another language
    // or type fails instead of being retried. No message is shown here; the caller must report a
    // second refusal.
    return 2;
  }
  // For a mismatch or an unlisted bit the message is still empty, so the box shows just this text
  // with the name and hexadecimal code.
  message += FormatMessageText(Text(host, ids::kFileAndCode), {target_name, Hex(result)});
  host.Message(message, "", kBoxOk);
  return 0;
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string CompressedName(std::string name) {
  // Only the last character changes, so a whole path works as well as a bare name: "/disk/a.dll"
  // becomes "/disk/a.dl@".
  if (!name.empty()) name.back() = '@';
  return name;
}

bool PresentOnDisk(const std::string& path) {
  return OpensForReading(path) || OpensForReading(CompressedName(path));
}

std::vector<std::string> FileList(const CopyHost& host, std::uint16_t first) {
  std::vector<std::string> names;
  // The counter is wider than an id so that it can pass 0xFFFF and end the loop. An empty string
  // does not end the list, and the system list needs a missing id before 221 or it would run on
  // into the catalog files.
  for (std::uint32_t id = first; id <= 0xFFFF; ++id) {
    auto s = host.String(static_cast<std::uint16_t>(id));
    if (!s) break;
    names.push_back(*s);
  }
  return names;
}

std::string FormatMessageText(const std::string& text, const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Inserted values are not scanned again, so a percent sign in a file name stays as it is. A
    // number beyond the values is dropped: "%1 %3" with one value "a" gives "a" and a space.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < values.size()) out += values[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DirectoryOfProgram(const std::string& program_path) {
  auto slash = program_path.rfind('/');
  return slash == std::string::npos ? std::string() : program_path.substr(0, slash + 1);
}

bool CheckInstallDisk(CopyHost& host, const std::string& source_dir, InstallDisk* disk) {
  disk->source_dir = source_dir;
  if (auto name = host.String(ids::kCatalogFiles); name && !name->empty()) {
    std::string path = source_dir + *name;
    // The plain form is tried first and wins when both forms are present.
    if (OpensForReading(path)) {
      disk->compressed = false;
      return true;
    }
    if (OpensForReading(CompressedName(path))) {
      disk->compressed = true;
      return true;
    }
  }
  host.Message(Text(host, ids::kNotFromDisk), "", kBoxOk);
  return false;
}

bool InstallSharedFile(CopyHost& host, const std::string& source_name,
                       const std::string& target_name, const std::string& system_dir,
                       const std::string& source_dir) {
  std::string current, dest;
  std::uint32_t found =
      VerFindFileA(VFFF_ISSHAREDFILE, target_name, system_dir, system_dir, &current, &dest);
  std::uint32_t flags = 0;
  if (found == 0) {
  } else if (found & VFF_CURNODEST) {
    // The existing copy lies outside the recommended directory, and this flag leaves it there when
    // the new one is installed.
    if (!current.empty()) flags |= VIFF_DONTDELETEOLD;
  } else if (found & VFF_FILEINUSE) {
    host.Message(FormatMessageText(Text(host, ids::kFileInUse), {target_name}), "", kBoxOk);
    return false;
  } else {
    host.Message(FormatMessageText(Text(host, ids::kInternalError),
                                   {std::to_string(static_cast<std::int32_t>(found))}),
                 "", kBoxOk);
    return false;
  }
  std::string temp;
  std::string sys = WithSlash(system_dir);
  int judged = Judge(
      host, VerInstallFileA(flags, source_name, target_name, source_dir, dest, current, &temp),
      target_name, sys);
  // One retry is made after the read-only state is cleared, with the same flags and directories as
  // before.
  if (judged == 2) {
    if (!qv::version::ClearReadOnly(WithSlash(dest) + target_name)) {
      // Still read-only: say so rather than end without a word.
      host.Message(
          Text(host, ids::kUnrecoverable) +
              FormatMessageText(Text(host, ids::kFileAndCode), {target_name, Hex(VIF_WRITEPROT)}),
          "", kBoxOk);
      return false;
    }
    std::uint32_t again =
        VerInstallFileA(flags, source_name, target_name, source_dir, dest, current, &temp);
    judged = Judge(host, again, target_name, sys);
    if (judged == 2) {
      host.Message(Text(host, ids::kUnrecoverable) +
                       FormatMessageText(Text(host, ids::kFileAndCode), {target_name, Hex(again)}),
                   "", kBoxOk);
      return false;
    }
  }
  return judged == 1;
}

bool InstallSystemFiles(CopyHost& host, const InstallDisk& disk, const std::string& system_dir) {
  for (const std::string& name : FileList(host, ids::kSystemFiles)) {
    // Only the source takes the compressed name; the target keeps the listed one.
    std::string source = disk.compressed ? CompressedName(name) : name;
    if (!InstallSharedFile(host, source, name, system_dir, disk.source_dir)) return false;
  }
  return true;
}

std::string TemporaryDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env != '\0' ? WithSlash(env) : std::string("/tmp/");
  return dir.size() >= kMaxPath ? std::string() : dir;
}

int CopyCatalogFiles(const CopyHost& host, const InstallDisk& disk, const std::string& target_dir) {
  int code = 0;
  for (const std::string& name : FileList(host, ids::kCatalogFiles)) {
    std::string source = disk.source_dir + name;
    if (disk.compressed) source = CompressedName(source);
    std::string target = target_dir + name;
    // InstallFiles removes earlier copies first, so this skip applies to a name listed twice or a
    // copy that could not be removed.
    if (IsFile(target)) continue;
    code = RunCopyJob(source, target);
    if (code != 0) break;
  }
  return code;
}

int InstallFiles(CopyHost& host, const InstallDisk& disk, const std::string& system_dir) {
  bool installed = InstallSystemFiles(host, disk, system_dir);
  int code = 0;
  if (installed) {
    std::string temp = TemporaryDirectory();
    for (const std::string& name : FileList(host, ids::kCatalogFiles))
      if (IsFile(temp + name)) ::unlink((temp + name).c_str());
    code = CopyCatalogFiles(host, disk, temp);
  }
  if (code != 0) {
    std::uint16_t text = code == 1   ? ids::kCannotOpenSource
                         : code == 2 ? ids::kCannotOpenTarget
                         : code == 3 ? ids::kOutOfMemory
                         : code == 4 ? ids::kMemoryError
                         : code == 5 ? ids::kCorruptFile
                                     : ids::kUnknownError;
    host.Message(Text(host, text), Text(host, ids::kErrorCaption), kBoxStop);
    return 0;
  }
  // If a system file failed, code is still 0 and InstallSharedFile has already shown its message,
  // so no second box appears.
  return installed ? 1 : 0;
}

InstallerCommand BuildInstallerCommand(const CopyHost& host, const InstallDisk& disk) {
  std::string name = Text(host, ids::kInstallerName);
  std::string option = PresentOnDisk(disk.source_dir + Text(host, ids::kOption))
                           ? Text(host, ids::kOption)
                           : Text(host, ids::kOptionDefault);
  InstallerCommand c;
  // Joined before trailing blanks are trimmed, so the displayed text keeps them while the path
  // that is run does not.
  c.line = disk.source_dir + name + " /" + option;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  c.program = disk.source_dir + name;
  c.arguments = {"/" + option};
  return c;
}

pid_t StartInstaller(const InstallerCommand& command) {
  if (command.program.empty() || command.program.front() != '/' || !IsFile(command.program)) {
    errno = ENOENT;
    return -1;
  }
  std::vector<char*> argv;
  // The array borrows the command's own strings, which must stay unchanged until posix_spawn
  // returns.
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // posix_spawn returns its error number, so it is copied to errno to keep this function's
    // contract.
    errno = rc;
    return -1;
  }
  return pid;
}

}  // namespace qv::installer

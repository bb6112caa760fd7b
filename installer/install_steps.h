// The installation copier's work, free of the widget toolkit: the check that
// the program runs from the install disk, the install of the shared system
// files with version judging, the copy of the message catalog files into the
// temporary directory, and the installer's command line.
//
// Paths are built as the program builds them: a directory that ends in "/"
// followed by a name. A file's compressed name is its name with the last
// character replaced by "@"; one test at start-up (the catalog data file,
// string 221) decides which form the whole disk uses.
//
// The texts and file lists come from the program's string table and every
// message box goes to the host, so that the tests run the whole sequence
// against real files with a host that records what would be shown.
//
// Thread rules: everything runs on the program's one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::installer {

// The string ids of the program file.
namespace ids {
inline constexpr std::uint16_t kCorruptFile = 103;
inline constexpr std::uint16_t kMemoryError = 104;
inline constexpr std::uint16_t kOutOfMemory = 105;
inline constexpr std::uint16_t kErrorCaption = 106;
inline constexpr std::uint16_t kInstallerName = 107;
inline constexpr std::uint16_t kFileInUse = 108;
inline constexpr std::uint16_t kInternalError = 109;
inline constexpr std::uint16_t kUnrecoverable = 110;
inline constexpr std::uint16_t kFileAndCode = 111;
inline constexpr std::uint16_t kKeptWhenInUse = 112;
inline constexpr std::uint16_t kAcceptedMajor = 113;
inline constexpr std::uint16_t kAcceptedMinor = 114;
inline constexpr std::uint16_t kOptionDefault = 115;
inline constexpr std::uint16_t kOption = 116;
inline constexpr std::uint16_t kNotFromDisk = 117;
inline constexpr std::uint16_t kCannotOpenSource = 118;
inline constexpr std::uint16_t kCannotOpenTarget = 119;
inline constexpr std::uint16_t kUnknownError = 120;
inline constexpr std::uint16_t kSystemFiles = 201;
inline constexpr std::uint16_t kCatalogFiles = 221;
}  // namespace ids

// Message box flags: the OK button alone, and the stop icon.
inline constexpr unsigned kBoxOk = 0x00;
inline constexpr unsigned kBoxStop = 0x10;

// What the steps need of the program.
class CopyHost {
 public:
  virtual ~CopyHost() = default;
  virtual std::optional<std::string> String(std::uint16_t id) const = 0;
  // A message box; an empty caption stands for the program's own.
  virtual void Message(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

// The disk the program runs from.
struct InstallDisk {
  std::string source_dir;  // ends in "/", or empty
  bool compressed = false;
};

std::string CompressedName(std::string name);
// Whether a path, or its compressed form, opens for reading.
bool PresentOnDisk(const std::string& path);
// The run of strings from `first` upward, to the first id with none.
std::vector<std::string> FileList(const CopyHost& host, std::uint16_t first);
// "%1", "%2" of a message text replaced by the values.
std::string FormatMessageText(const std::string& text, const std::vector<std::string>& values);

// The directory of a program file: up to and including its last "/".
std::string DirectoryOfProgram(const std::string& program_path);

// The install-disk check: true with the disk's form, or false after the
// message box of string 117.
bool CheckInstallDisk(CopyHost& host, const std::string& source_dir, InstallDisk* disk);

// One shared file into the system directory, with the messages of its
// failures; true when it was installed or a newer or accepted copy stays.
bool InstallSharedFile(CopyHost& host, const std::string& source_name,
                       const std::string& target_name, const std::string& system_dir,
                       const std::string& source_dir);

// The system files of string 201 onward; stops at the first that fails.
bool InstallSystemFiles(CopyHost& host, const InstallDisk& disk, const std::string& system_dir);

// The temporary directory ("/"-terminated: $TMPDIR, else /tmp/), or the
// empty string (the current directory) when it cannot be had or is too long.
std::string TemporaryDirectory();

// The copy of the catalog files (string 221 onward) into `target_dir`: 0, or
// the copy error code (1 source, 2 target, 5 corrupt or unreadable).
int CopyCatalogFiles(const CopyHost& host, const InstallDisk& disk, const std::string& target_dir);

// The whole sequence after the progress box is up: system files, then the
// catalog files into the temporary directory (removing copies left there
// earlier), and the box of a copy error. 1 on success, 0 on failure.
int InstallFiles(CopyHost& host, const InstallDisk& disk, const std::string& system_dir);

// The installer the program starts: from the disk's own directory by its
// fixed name (string 107), with the option "/" + string 116 when that file
// is on the disk, else "/" + string 115.
struct InstallerCommand {
  std::string program;                 // the installer's path
  std::vector<std::string> arguments;  // after the program
  std::string line;                    // the whole command line as text
};
InstallerCommand BuildInstallerCommand(const CopyHost& host, const InstallDisk& disk);

// Starts the installer in the current directory (not waited for): its
// process id, or -1 with errno set when it cannot be started. Only an
// absolute path to a regular file is run, never through a shell or a search
// of PATH.
pid_t StartInstaller(const InstallerCommand& command);

}  // namespace qv::installer

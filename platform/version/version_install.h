// Version judging and installation of shared files over the suite's library
// directory: the calls the installation copier makes, with their result
// flags.
//
// The "system directory" is the directory of the suite's programs, where
// their shared libraries sit beside them: the value "Programs" of section
// [Directories] in $QUORVANDEL_HOME/config/install.ini, by default
// $QUORVANDEL_HOME/programs. A file's version is its version record
// (version_record.h).
//
// In use: a file that a running process has mapped (read from /proc/*/maps
// by device and inode; processes whose maps cannot be read are passed over).
// VerFindFileA reports VFF_FILEINUSE only for a file the calling process
// itself has mapped; VerInstallFileA reports VIF_FILEINUSE for any process.
//
// VerInstallFileA expands or copies the source (plain or compressed, through
// the LZ calls) into a new temporary file in the destination directory,
// judges it against the installed copy, and only then renames it over the
// destination: a reader of the destination sees the old file or the new one,
// never part of either. Whatever the outcome, no temporary file is left
// behind (VIF_TEMPFILE is never set).
//
// Directories are given and returned without a trailing slash; names are
// plain file names.
//
// Thread rules: plain functions; two installs into one directory at once
// stay correct (temporaries have unique names) but the last rename wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/version/version_record.h"

// VerFindFileA flags and results.
inline constexpr std::uint32_t VFFF_ISSHAREDFILE = 0x0001;
inline constexpr std::uint32_t VFF_CURNODEST = 0x0001;
inline constexpr std::uint32_t VFF_FILEINUSE = 0x0002;
inline constexpr std::uint32_t VFF_BUFFTOOSMALL = 0x0004;

// VerInstallFileA flags and results.
inline constexpr std::uint32_t VIFF_FORCEINSTALL = 0x0001;
inline constexpr std::uint32_t VIFF_DONTDELETEOLD = 0x0002;
inline constexpr std::uint32_t VIF_TEMPFILE = 0x00000001;
inline constexpr std::uint32_t VIF_MISMATCH = 0x00000002;
inline constexpr std::uint32_t VIF_SRCOLD = 0x00000004;
inline constexpr std::uint32_t VIF_DIFFLANG = 0x00000008;
inline constexpr std::uint32_t VIF_DIFFCODEPG = 0x00000010;
inline constexpr std::uint32_t VIF_DIFFTYPE = 0x00000020;
inline constexpr std::uint32_t VIF_WRITEPROT = 0x00000040;
inline constexpr std::uint32_t VIF_FILEINUSE = 0x00000080;
inline constexpr std::uint32_t VIF_OUTOFSPACE = 0x00000100;
inline constexpr std::uint32_t VIF_ACCESSVIOLATION = 0x00000200;
inline constexpr std::uint32_t VIF_SHARINGVIOLATION = 0x00000400;
inline constexpr std::uint32_t VIF_CANNOTCREATE = 0x00000800;
inline constexpr std::uint32_t VIF_CANNOTDELETE = 0x00001000;
inline constexpr std::uint32_t VIF_CANNOTRENAME = 0x00002000;
inline constexpr std::uint32_t VIF_CANNOTDELETECUR = 0x00004000;
inline constexpr std::uint32_t VIF_OUTOFMEMORY = 0x00008000;
inline constexpr std::uint32_t VIF_CANNOTREADSRC = 0x00010000;
inline constexpr std::uint32_t VIF_CANNOTREADDST = 0x00020000;
inline constexpr std::uint32_t VIF_BUFFTOOSMALL = 0x00040000;

// The longest directory the callers' buffers hold, with its zero.
inline constexpr std::size_t kMaxPath = 260;

// Where `file_name` should go and where a copy of it is now. The destination
// is `windows_dir` for a shared file, else `app_dir`; the current directory
// is the first of the destination and the other directory that holds the
// file (empty when neither does). VFF_CURNODEST when the current copy is not
// in the destination; VFF_BUFFTOOSMALL when a directory needs kMaxPath
// characters or more (it is then not returned).
std::uint32_t VerFindFileA(std::uint32_t flags, const std::string& file_name,
                           const std::string& windows_dir, const std::string& app_dir,
                           std::string* current_dir, std::string* dest_dir);

// Installs source_dir/source_name as dest_dir/dest_name (see above). The
// installed copy judged is current_dir/dest_name when current_dir is given,
// else dest_dir/dest_name. Returns 0 when installed, else the VIF_ flags:
// VIF_SRCOLD (the installed copy is newer), VIF_DIFFTYPE | VIF_MISMATCH (a
// program over a library or the reverse) unless VIFF_FORCEINSTALL;
// VIF_FILEINUSE, VIF_WRITEPROT (the installed copy has no write permission),
// VIF_CANNOTREADSRC, VIF_CANNOTREADDST, VIF_CANNOTCREATE, VIF_OUTOFSPACE,
// VIF_ACCESSVIOLATION, VIF_CANNOTRENAME, VIF_CANNOTDELETECUR.
std::uint32_t VerInstallFileA(std::uint32_t flags, const std::string& source_name,
                              const std::string& dest_name, const std::string& source_dir,
                              const std::string& dest_dir, const std::string& current_dir,
                              std::string* temp_file);

// The version data of a file: its record's size (0 when it has none), the
// record itself, and the fixed information of the root block "\".
std::uint32_t GetFileVersionInfoSizeA(const std::string& path);
bool GetFileVersionInfoA(const std::string& path, std::vector<std::uint8_t>* data);
bool VerQueryValueA(const std::vector<std::uint8_t>& data, const std::string& sub_block,
                    qv::version::FixedFileInfo* info);

namespace qv::version {

// The suite's system directory (see above); never empty.
std::string SystemDirectory();

// Whether a process maps the file at `path`: any readable process, or only
// the calling one.
bool IsFileMapped(const std::string& path, bool this_process_only);

// Gives an installed file its owner's write permission back; false with
// errno set when it cannot.
bool ClearReadOnly(const std::string& path);

}  // namespace qv::version

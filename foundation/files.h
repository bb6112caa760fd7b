// XJCLIB: directory, temporary-file and copy helpers over path objects.
//
// A path object (foundation/path.h) holds a system path (C:\DIR, \\SRV\SHARE\X,
// SRV/VOL:\DIR, or one of our own Linux directories such as $TMPDIR); it is
// turned into a Linux path by the settings store's resolver
// (platform/settings/path_resolver.h) when a file is touched. The helpers
// change the path object only as each one says.
//
// Temporary files "TMP%5.5d" (TMP00000 to TMP99999, or "TMP%5.5d.%s" with an
// extension) are created exclusively with mode 0600; a name that appears
// between the test and the creation is passed over like any taken name.
// Code that goes on to use the file takes the descriptor that created it
// (qv::create_temp_file) and never reopens the file by name.
//
// Threads: reentrant; a path object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_record.h"

struct PATH;

// Error codes of module XJCLIB (5); each takes "%s" with the path text.
inline constexpr std::uint32_t XJCLIB_ERR_NO_TARGET_DIR = 0x50001;  // XJCLIB-1
inline constexpr std::uint32_t XJCLIB_ERR_OPEN_SOURCE = 0x50002;    // XJCLIB-2
inline constexpr std::uint32_t XJCLIB_ERR_MAKE_DIR = 0x50003;       // XJCLIB-3
inline constexpr std::uint32_t XJCLIB_ERR_EXISTS = 0x50004;         // XJCLIB-4
inline constexpr std::uint32_t XJCLIB_ERR_CREATE_TARGET = 0x5000D;  // XJCLIB-13
inline constexpr std::uint32_t XJCLIB_ERR_WRITE_TARGET = 0x5000E;   // XJCLIB-14

// Creates every missing directory of the path. An existing path gives a
// chain holding XJCLIB-4 (after XJCLIB-3 when it is a directory), which
// callers treat as success.
[[nodiscard]] ERRREC* XJCLIB_MakeDirectoryPath(PATH* path);
// Removes the directory, then its parents while each removal succeeds; the
// path ends cut back to the first directory that stayed.
void XJCLIB_RemoveDirectoryPath(PATH* path);
// Appends a new temporary file's name to the directory path: 0, or -1.
int XJCLIB_CreateTempFile(PATH* directory);
int XJCLIB_CreateTempFileExt(PATH* directory, const char* extension);
// Copies a file; a directory target receives the source's file name. No
// partial target stays behind after a failure.
[[nodiscard]] ERRREC* XJCLIB_CopyFile(PATH* source, PATH* target);
// Puts the working directory in front of a relative path part.
void PATH_MakeAbsolute(PATH* path);

namespace qv {

// The full text of a path object: its prefix followed by its path part.
const char* path_full_text(const PATH* path);

// The full text as messages show it to users. A Linux path (one that begins
// with "/") is shown with "/" between all its names, also where a name was
// appended in the system's form; other paths keep their stored form.
std::string path_display_text(const PATH* path);
std::string path_display_text(const std::string& text);

// The directory for the process's own temporary files: $TMPDIR when it is
// an absolute directory other than "/", else /tmp.
std::string temp_directory();

// True when the path names a directory fit for private files: it resolves
// to an absolute Linux path that is not the root directory (so neither the
// working directory nor "/").
bool is_private_directory(const PATH* path);
bool is_private_directory(const std::string& linuxPath);

// The Linux path of a path object's full text, or of a path text; 0 or an
// errno value.
int path_to_linux(const PATH* path, std::string* out);
int path_text_to_linux(const std::string& text, std::string* out);

// The directory with a name appended, into out (copied over); an error of
// ENAMETOOLONG when it does not fit.
[[nodiscard]] ERRREC* path_join(const PATH* directory, const char* name, PATH* out);
// The display text (path_display_text) of a directory with a name appended.
std::string path_join_text(const PATH* directory, const char* name);

// The temporary-file search of XJCLIB_CreateTempFile; on success *fd (when
// given) receives the open read-write descriptor of the new file, which the
// caller closes. extension may be null.
int create_temp_file(PATH* directory, const char* extension, int* fd);

// Opens a log of the installation (the error log, a trace) for appending,
// made if missing: readable and writable by the installation's owner and
// group only (0660 less the umask); an existing log that other users could
// read is closed to them first. A link in the last component is refused.
// Null with errno on failure.
std::FILE* open_installation_log(const std::string& path);

}  // namespace qv

// Shared by the engine fuzz targets: the engine started once with a fatal
// handler that aborts (an internal error on any input is a failure of the
// run), and the scratch file that holds the input while the engine opens it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/isam/isam.h"

namespace qv::isam_fuzz {

// The input is held as a writer holds its tables (deny write): no other
// process can be writing it, so a damaged node is reported at once rather
// than read again for a while in case a writer is in the middle of it.
inline constexpr int kOpenMode = CT_MODE_PERMANENT | CT_MODE_DENYWRITE;

[[noreturn]] inline void abort_on_fatal(int number) {
  std::fprintf(stderr, "isam fuzz: the engine ended the process with internal error %d\n", number);
  std::abort();
}

inline void start_engine_once() {
  static bool started = false;
  if (started) return;
  if (CT_Init(3, 132, 4) != 0) std::abort();
  CT_SetFatalHandler(abort_on_fatal);
  started = true;
}

// A file of this process in TMPDIR (or /tmp) holding the input bytes.
inline const std::string& write_input(const char* tag, const std::uint8_t* data, std::size_t size) {
  static const std::string path = [tag] {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/" + tag + "." + std::to_string(getpid());
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace qv::isam_fuzz

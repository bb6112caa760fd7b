// qv-mkmedia: test and demo tooling that writes a session holding a
// directory tree onto a medium file (a tape file of the SCSI device
// emulator, created and labelled when it is new), and lists the sessions
// of one.
//
//   qv-mkmedia [--label TEXT] [--block-size N] [--capacity BYTES]
//              [--session NAME] [--resource NAME] TAPE-FILE DIRECTORY
//   qv-mkmedia --list TAPE-FILE
//
// Writing prints one line per data set: "BLOCK OFFSET SIZE NAME".
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/error_record.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qv-mkmedia [--label TEXT] [--block-size N] [--capacity BYTES] "
               "[--session NAME] [--resource NAME] TAPE-FILE DIRECTORY\n"
               "       qv-mkmedia --list TAPE-FILE\n");
  return 2;
}

int fail(ERRREC* e, const char* what) {
  std::fprintf(stderr, "qv-mkmedia: %s failed:", what);
  for (const ERRREC* r = e; r; r = r->next) {
    char code[64] = {};
    EH_FormatCode(r, code);
    std::fprintf(stderr, " %s", code);
  }
  std::fprintf(stderr, "\n");
  EH_Delete(e);
  return 1;
}

bool number(const char* text, std::uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || !end || *end || end == text) return false;
  *out = v;
  return true;
}

ERRREC* list_session(void* data, MEDIA_DATASET* session) {
  (void)data;
  char text[256] = {};
  MD_SessionText(session, text);
  std::printf("%u %s part1=%llu part2=%llu\n", session->number, text,
              static_cast<unsigned long long>(session->trailer.part_size[0]),
              static_cast<unsigned long long>(session->trailer.part_size[1]));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  qv::mkmedia::MediumFileOptions medium;
  qv::mkmedia::TreeSessionOptions session;
  bool list = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    std::uint64_t n = 0;
    if (a == "--list") {
      list = true;
    } else if (a == "--label") {
      if (!value(&medium.label)) return usage();
    } else if (a == "--session") {
      if (!value(&session.session_name)) return usage();
    } else if (a == "--resource") {
      if (!value(&session.resource)) return usage();
    } else if (a == "--block-size") {
      if (!value(&v) || !number(v.c_str(), &n) || n > UINT32_MAX) return usage();
      medium.block_size = static_cast<std::uint32_t>(n);
    } else if (a == "--capacity") {
      if (!value(&v) || !number(v.c_str(), &medium.capacity)) return usage();
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != (list ? 1u : 2u)) return usage();
  if (list) {
    // Listing reads a medium; it never makes one.
    struct stat st;
    if (::stat(args[0].c_str(), &st) != 0) {
      std::fprintf(stderr, "qv-mkmedia: %s: %s\n", args[0].c_str(), std::strerror(errno));
      return 1;
    }
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "qv-mkmedia: %s is not a medium file\n", args[0].c_str());
      return 1;
    }
  }
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  if (ERRREC* e = qv::mkmedia::open_medium_file(args[0], medium, &file))
    return fail(e, "opening the medium");
  if (list) {
    if (ERRREC* e = MD_EachSession(file->medium, list_session, nullptr)) return fail(e, "listing");
    return 0;
  }
  // Writer buffers as long as the medium's blocks allow, at least 64 KiB.
  std::uint32_t block = MD_MediumBlockSize(file->medium);
  session.buffer_size = block >= 0x10000 ? block : 0x10000 / block * block;
  session.source = args[1];
  std::vector<qv::mkmedia::WrittenDataSet> written;
  if (ERRREC* e = qv::mkmedia::write_tree_session(file->medium, session, &written)) {
    return fail(e, "writing the session");
  }
  for (const auto& w : written) {
    std::printf("%llu %llu %llu %s\n", static_cast<unsigned long long>(w.block),
                static_cast<unsigned long long>(w.offset), static_cast<unsigned long long>(w.size),
                w.name.c_str());
  }
  return 0;
}

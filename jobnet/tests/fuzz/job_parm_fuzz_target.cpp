// Fuzz target over the parameter-file reader. The first byte chooses the
// kind of set (restore, backup, migration, base); the rest is read as a
// parameter file. A set of a kind that reads without error is written, read
// back and
// written again: the two files must be equal, and the second read must
// accept what the writer made. A failure of that ends the process, as a
// crash or a sanitizer report does.
//
// The target runs in its own home and temporary directory (removed at the
// end of the process), in UTC, with a
// catalog of built-in entries (operation names, label texts, name spaces).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "jobnet/job_parm.h"
#include "jobnet/job_parm_kinds.h"
#include "jobnet/operation_names.h"
#include "platform/byte_codec.h"
#include "services/message_catalog.h"

namespace {

void add_text(RSC* catalog, std::uint32_t id, const char* text) {
  RSC_AddFallback(catalog, RSC_TYPE_TEXT, id, text,
                  static_cast<std::uint16_t>(std::strlen(text) + 1));
}

struct Environment {
  std::string dir;
  std::string scratch;
  RSC* catalog = nullptr;

  Environment() {
    const char* t = std::getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/job_parm_fuzz.XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    scratch = dir + "/written";
    setenv("QUORVANDEL_HOME", dir.c_str(), 1);
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    if (CT_Init(3, 132, 4) != 0) std::abort();
    PATH* catalog_dir = PATH_New(1024);
    PATH_SetText(catalog_dir, (dir + "/catalog").c_str());
    catalog = RSC_New(catalog_dir, "4.0a");
    RSC_SetCurrent(catalog);
    for (std::uint32_t code = 0x1101; code <= 0x110E; ++code)
      add_text(catalog, JOBOP_GetNameId(code), "Backup");
    const char* labels[] = {"SIDF",        "SIDF Blank", "Cleaning",   "Dup",     "Xp",
                            "Unformatted", "Unknown",    nullptr,      "Foreign", "Blank",
                            "Duplicate",   "",           "SIDF Media", "BL2",     "Native",
                            "DP2",         "XP2"};
    for (std::uint32_t i = 0; i < std::size(labels); ++i)
      if (labels[i]) add_text(catalog, 0x2D002B + i, labels[i]);
    const struct {
      std::int32_t id;
      const char* name;
    } spaces[] = {{0, "DOS"}, {1, "MACINTOSH"}, {2, "NFS"}, {4, "OS/2"}, {-4, "NDS"}};
    std::uint32_t entry = 82;
    for (const auto& s : spaces) {
      std::uint8_t record[12];
      qv::put_le32(record, static_cast<std::uint32_t>(s.id));
      qv::put_le32(record + 4, 0);
      qv::put_le32(record + 8, 0x7F0000 + entry);
      RSC_AddFallback(catalog, 11, entry, record, sizeof record);
      add_text(catalog, 0x7F0000 + entry, s.name);
      ++entry;
    }
  }
  // Leaves nothing behind when the process ends.
  ~Environment() {
    RSC_SetCurrent(nullptr);
    RSC_Delete(catalog);
    CT_Free();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Environment& environment() {
  static Environment env;
  return env;
}

std::unique_ptr<JOBPARM_BASE> make(std::uint8_t kind) {
  switch (kind % 4) {
    case 0:
      return std::unique_ptr<JOBPARM_BASE>(CMD_NewRestoreParams());
    case 1:
      return std::unique_ptr<JOBPARM_BASE>(CMD_NewBackupParams());
    case 2:
      return std::unique_ptr<JOBPARM_BASE>(CMD_NewMigrationParams());
    default: {
      auto set = std::make_unique<JOBPARM_BASE>();
      CMD_InitBaseParams(set.get(), 0, nullptr);
      return set;
    }
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the set into the scratch file; false when the writer refused it.
bool write(JOBPARM_BASE* set, std::string* text) {
  const std::string& scratch = environment().scratch;
  unlink(scratch.c_str());
  PATH* path = PATH_New(1024);
  PATH_SetText(path, scratch.c_str());
  ERRREC* err = set->WriteFile(path);
  PATH_Delete(path);
  if (err) {
    EH_Delete(err);
    return false;
  }
  *text = slurp(scratch);
  return true;
}

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "job_parm_fuzz: %s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(),
               b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  environment();
  if (size == 0) return 0;
  const std::uint8_t kind = data[0];
  std::unique_ptr<JOBPARM_BASE> set = make(kind);
  const char* text = reinterpret_cast<const char*>(data + 1);
  if (!qv::jobparm_parse_text(set.get(), text, size - 1) || set->error) return 0;
  // A base set writes its command-line words, not what it parsed: only the
  // kinds' files are read back.
  if (kind % 4 == 3) return 0;
  std::string first;
  if (!write(set.get(), &first)) return 0;
  std::unique_ptr<JOBPARM_BASE> back = make(kind);
  if (!qv::jobparm_parse_text(back.get(), first.data(), first.size()) || back->error)
    fail("the written set does not read back", std::string(text, size - 1), first);
  std::string second;
  if (!write(back.get(), &second)) fail("the read-back set cannot be written", first, "");
  if (first != second) fail("the read-back set writes otherwise", first, second);
  return 0;
}

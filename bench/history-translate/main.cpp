// bench-history-translate: a file history database taken over by another
// resource (the checked copy that carries the new name and replaces the
// database where it is) against copying the database's files, for
// databases of 10^5 and 10^6 file entries.
//
//   bench-history-translate [--sizes 100000,1000000] [--rounds 3] [--dir DIR]
//
// Each size: the database is made once (not timed); then, --rounds times
// and interleaved, its files are copied into another directory and synced
// (the copy), and the database is renamed to the other of two resource
// names (the translation: a whole copy beside it, the name written, the
// copy checked and synced, then put in place). Prints the median and the
// spread of each, the ratio, and the time per entry of both sizes (the
// goal: the translation within 3x of the copy, and linear in size).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "database/database.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/isam/isam.h"
#include "database/path_table.h"
#include "foundation/error_record.h"
#include "foundation/path.h"
#include "resmgr/history_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kNames[] = {"[Bench]SRV/OLD:", "[Bench]SRV/NEW:"};

std::string failure(ERRREC* err) {
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%X", err ? err->code : 0);
  EH_Delete(err);
  return text;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A path of a generated tree: 100 files a directory, 100 directories a level.
std::string path_text(long i) {
  return "\\VOL" + std::to_string(i / 1000000) + "\\D" + std::to_string((i / 10000) % 100) + "\\S" +
         std::to_string((i / 100) % 100) + "\\FILE" + std::to_string(i) + ".DAT";
}

// Makes the database of n file paths; the number of entries of its path
// table (files and directories), or -1.
long make_database(const std::string& dir, long n) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  PATH* p = PATH_New(1024);
  PATH_SetText(p, dir.c_str());
  qv::reshist::DatabasePtr db(HDB_New(p, kNames[0], "4.0a", -1, ".KVB"));
  auto* hdb = static_cast<HDB*>(db.get());
  std::memcpy(hdb->storedResourceName, hdb->resourceName, sizeof hdb->storedResourceName);
  if (ERRREC* err = DB_Create(db.get())) {
    std::fprintf(stderr, "create: %s\n", failure(err).c_str());
    return -1;
  }
  ERRREC* chain = DB_OpenTables(db.get());
  PATH* path = PATH_New(1024);
  DBPATH* rec = DBPATH_New(db.get(), HDB_KEY_PATH);
  for (long i = 0; i < n && !chain; ++i) {
    PATH_SetPath(path, path_text(i).c_str());
    DBREC_Release(rec);
    chain = DBPATH_FindOrAdd(rec, path);
  }
  DBREC_Free(rec);
  PATH_Delete(path);
  long entries = 0;
  if (!chain) {
    DBKEY* key = DBKEY_New(db.get(), HDB_KEY_PATH, 4, true, false);
    ERRREC* walk = DBKEY_First(key);
    while (!walk) {
      ++entries;
      walk = DBKEY_Next(key);
    }
    EH_Delete(walk);
    DBKEY_Free(key);
  }
  EH_Append(&chain, DB_Close(db.get()));
  EH_Append(&chain, DB_Unlock(db.get()));
  for (const char* extension : {".KVB", ".MIG"}) {
    if (chain) break;
    PATH* e = PATH_New(1024);
    PATH_SetText(e, dir.c_str());
    qv::reshist::DatabasePtr efdb(EFDB_New(e, "4.0a", -1, extension));
    chain = DB_Create(efdb.get());
    if (!chain) chain = DB_Unlock(efdb.get());
  }
  if (chain) {
    std::fprintf(stderr, "fill: %s\n", failure(chain).c_str());
    return -1;
  }
  return entries;
}

// Copies every file of from into to and syncs them: what copying the
// database's files costs.
bool copy_files(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  std::vector<char> buffer(1 << 20);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    const int in = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    const std::string target = (fs::path(to) / entry.path().filename()).string();
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) return false;
    for (;;) {
      const ssize_t r = ::read(in, buffer.data(), buffer.size());
      if (r < 0) return false;
      if (r == 0) break;
      if (::write(out, buffer.data(), static_cast<std::size_t>(r)) != r) return false;
    }
    const bool ok = ::fsync(out) == 0;
    ::close(in);
    ::close(out);
    if (!ok) return false;
  }
  const int d = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = d >= 0 && ::fsync(d) == 0;
  if (d >= 0) ::close(d);
  return ok;
}

std::uint64_t dir_bytes(const std::string& dir) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

std::vector<long> parse_sizes(const char* text) {
  std::vector<long> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    out.push_back(std::strtol(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes = {100000, 1000000};
  int rounds = 3;
  std::string dir =
      fs::temp_directory_path() / ("bench-history-translate-" + std::to_string(getpid()));
  bool own_dir = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
      own_dir = false;
    } else {
      std::fprintf(stderr,
                   "usage: bench-history-translate [--sizes N,N...] [--rounds R] [--dir DIR]\n");
      return 2;
    }
  }
  if (sizes.empty()) return 2;
  if (CT_Init(3, 132, 4) != 0) {
    std::fprintf(stderr, "the database engine does not start\n");
    return 1;
  }
  int rc = 0;
  std::vector<double> per_entry_translate, per_entry_copy;
  std::printf("%10s %10s %10s %22s %22s %18s\n", "paths", "entries", "MiB", "copy s", "translate s",
              "ratio");
  for (long n : sizes) {
    const std::string db = dir + "/DB/" + std::to_string(n);
    const std::string copy = dir + "/copy/" + std::to_string(n);
    const long entries = make_database(db, n);
    if (entries < 0) {
      rc = 1;
      break;
    }
    std::vector<double> copies, translations, ratios;
    int name = 0;
    for (int r = 0; r < rounds && rc == 0; ++r) {
      auto start = Clock::now();
      if (!copy_files(db, copy)) {
        std::fprintf(stderr, "copy failed\n");
        rc = 1;
        break;
      }
      copies.push_back(since(start));
      start = Clock::now();
      if (ERRREC* err = qv::reshist::CopyHistory(db, kNames[name], db, kNames[1 - name])) {
        std::fprintf(stderr, "translation: %s\n", failure(err).c_str());
        rc = 1;
        break;
      }
      translations.push_back(since(start));
      name = 1 - name;
      ratios.push_back(translations.back() / copies.back());
    }
    if (rc) break;
    std::printf(
        "%10ld %10ld %10.1f %22s %22s %18s\n", n, entries,
        static_cast<double>(dir_bytes(db)) / 1048576.0, qv::bench::spread(copies, "%.3f").c_str(),
        qv::bench::spread(translations, "%.3f").c_str(), qv::bench::spread(ratios, "%.2f").c_str());
    per_entry_copy.push_back(qv::bench::median(copies) / static_cast<double>(entries) * 1e6);
    per_entry_translate.push_back(qv::bench::median(translations) / static_cast<double>(entries) *
                                  1e6);
    fs::remove_all(copy);
  }
  if (rc == 0) {
    std::printf("per entry (us):");
    for (std::size_t i = 0; i < sizes.size(); ++i)
      std::printf("  %ld: copy %.3f, translate %.3f", sizes[i], per_entry_copy[i],
                  per_entry_translate[i]);
    std::printf("\n");
  }
  if (own_dir) fs::remove_all(dir);
  CT_Free();
  return rc;
}

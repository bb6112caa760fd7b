// bench-history: adding and looking up the paths of a realistic tree in a
// file history database's path table, against SQLite storing the same
// directory entries, in one run.
//
// The tree: top-level directories with nested subdirectories down to depth
// 3..10, and many files per directory; each path is a file's full path. Both
// sides keep one entry per directory or file with a link to its parent, and
// both add a path the same way: find the path; when it is missing, walk up
// to the first stored ancestor and add the missing entries downwards. The
// path table does this with DBPATH_FindOrAdd (hash slots, keys 27 and 28);
// SQLite keeps the path text as its primary key (WITHOUT ROWID) with the
// parent's id beside it, and an index on (parent, id).
//
// Same durability on both sides: every write goes to the kernel as it is
// made, nothing is synced (the ISAM engine writes through; SQLite runs a
// write-ahead log with synchronous=OFF, each statement its own transaction).
//
// Usage: bench-history [--min N] [--max N] [--dir DIR] [--keep]
//   runs --min paths (default 10^5), then ten times as many up to --max
//   (default 10^6).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/db_key.h"
#include "database/file_history.h"
#include "database/isam/isam.h"
#include "database/path_table.h"
#include "foundation/error_record.h"
#include "foundation/path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The paths of a tree, each as its components; deterministic.
std::vector<std::vector<std::string>> make_tree(std::size_t count) {
  std::mt19937 random(12345);
  std::vector<std::vector<std::string>> paths;
  paths.reserve(count);
  std::vector<std::string> dir;
  std::size_t top = 0;
  while (paths.size() < count) {
    // A new branch: a top-level directory and nested subdirectories.
    dir.clear();
    dir.push_back("Project " + std::to_string(top++));
    const int depth = 3 + static_cast<int>(random() % 8);
    for (int level = 1; level < depth && paths.size() < count; ++level) {
      dir.push_back("sub" + std::to_string(level) + "_" + std::to_string(random() % 1000));
      // Sibling directories at this level, each with its files.
      const int siblings = 1 + static_cast<int>(random() % 3);
      for (int s = 0; s < siblings && paths.size() < count; ++s) {
        std::vector<std::string> here = dir;
        if (s > 0) here.back() += "." + std::to_string(s);
        const int files = 20 + static_cast<int>(random() % 180);
        for (int f = 0; f < files && paths.size() < count; ++f) {
          std::vector<std::string> p = here;
          p.push_back("file" + std::to_string(f) + (f % 3 ? ".cpp" : ".Document.txt"));
          paths.push_back(std::move(p));
        }
      }
    }
  }
  return paths;
}

std::string join(const std::vector<std::string>& parts, std::size_t n) {
  std::string text = "\\";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += "\\";
    text += parts[i];
  }
  return text;
}

std::vector<std::string> full_texts(const std::vector<std::vector<std::string>>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& p : paths) texts.push_back(join(p, p.size()));
  return texts;
}

// Lookups go in another order than the adds.
std::vector<std::size_t> shuffled(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  return order;
}

std::uint64_t dir_bytes(const std::string& dir) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

struct Result {
  double add_rate = 0;
  double lookup_rate = 0;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  std::string failure;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- The path table ------------------------------------------------------------

struct PathDeleter {
  void operator()(PATH* p) const { PATH_Delete(p); }
};

std::string failure_of(ERRREC* err) {
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%X", err ? err->code : 0);
  EH_Delete(err);
  return text;
}

Result run_path_table(const std::vector<std::vector<std::string>>& paths, const std::string& dir) {
  Result r;
  PATH* directory = PATH_New(1024);
  PATH_SetText(directory, dir.c_str());
  HDB* db = HDB_New(directory, "[Bench]SRV/VOL:", "4.0a", -1, ".KVB");
  if (ERRREC* err = DB_Create(db)) {
    r.failure = failure_of(err);
    DB_Free(db);
    return r;
  }
  if (ERRREC* err = DB_OpenTables(db)) {
    r.failure = failure_of(err);
    DB_Free(db);
    return r;
  }
  std::unique_ptr<PATH, PathDeleter> path(PATH_New(1024));
  DBPATH* rec = DBPATH_New(db, HDB_KEY_PATH);
  const std::vector<std::string> texts = full_texts(paths);

  auto start = Clock::now();
  for (const std::string& text : texts) {
    PATH_SetPath(path.get(), text.c_str());
    DBREC_Release(rec);
    if (ERRREC* err = DBPATH_FindOrAdd(rec, path.get())) {
      r.failure = failure_of(err);
      break;
    }
  }
  r.add_rate = static_cast<double>(texts.size()) / seconds_since(start);

  const std::vector<std::size_t> order = shuffled(texts.size());
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  start = Clock::now();
  for (std::size_t i : order) {
    if (!r.failure.empty()) break;
    PATH_SetPath(path.get(), texts[i].c_str());
    if (ERRREC* err = DBPATH_EncodePath(path.get(), encoded)) {
      r.failure = failure_of(err);
      break;
    }
    DBREC_Release(rec);
    rec->SetEncoded(encoded);
    if (ERRREC* err = DBREC_HashLocate(rec, false)) {
      r.failure = "lookup: " + failure_of(err);
      break;
    }
  }
  r.lookup_rate = static_cast<double>(texts.size()) / seconds_since(start);
  DBKEY* key = DBKEY_New(db, HDB_KEY_PATH, 4, true, false);
  ERRREC* walk = DBKEY_First(key);
  while (!walk) {
    ++r.entries;
    walk = DBKEY_Next(key);
  }
  EH_Delete(walk);
  DBKEY_Free(key);
  DBREC_Free(rec);
  EH_Delete(DB_Close(db));
  EH_Delete(DB_Unlock(db));
  DB_Free(db);
  r.bytes = dir_bytes(dir);
  return r;
}

// --- SQLite ----------------------------------------------------------------------

Result run_sqlite(const std::vector<std::vector<std::string>>& paths, const std::string& dir) {
  Result r;
  sqlite3* db = nullptr;
  const std::string file = dir + "/paths.sqlite";
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    r.failure = sqlite3_errmsg(db);
    sqlite3_close(db);
    return r;
  }
  const char* setup =
      "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
      "PRAGMA mmap_size=1073741824; PRAGMA locking_mode=EXCLUSIVE;"
      "CREATE TABLE p(path TEXT PRIMARY KEY COLLATE NOCASE, id INTEGER NOT NULL,"
      " parent INTEGER NOT NULL) WITHOUT ROWID;"
      "CREATE UNIQUE INDEX p_parent ON p(parent, id);";
  char* message = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_exec(db, setup, nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT id FROM p WHERE path=?1", -1, &find, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO p VALUES(?1,?2,?3)", -1, &insert, nullptr) != SQLITE_OK) {
    r.failure = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return r;
  }
  std::int64_t next_id = 1;
  auto lookup = [&](const std::string& text, std::int64_t* id) {
    sqlite3_bind_text(find, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(find) == SQLITE_ROW;
    if (found) *id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    return found;
  };
  auto add = [&](const std::string& text, std::int64_t parent, std::int64_t* id) {
    *id = next_id++;
    sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, *id);
    sqlite3_bind_int64(insert, 3, parent);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return done;
  };

  auto start = Clock::now();
  std::int64_t root = 0;
  add("\\", 0, &root);
  for (const auto& p : paths) {
    // Find the path or its first stored ancestor, then add downwards.
    std::size_t n = p.size();
    std::int64_t id = 0;
    while (n > 0 && !lookup(join(p, n), &id)) --n;
    if (n == 0) id = root;
    for (std::size_t k = n + 1; k <= p.size(); ++k) {
      std::int64_t child = 0;
      if (!add(join(p, k), id, &child)) {
        r.failure = sqlite3_errmsg(db);
        break;
      }
      id = child;
    }
    if (!r.failure.empty()) break;
  }
  r.add_rate = static_cast<double>(paths.size()) / seconds_since(start);

  const std::vector<std::string> texts = full_texts(paths);
  const std::vector<std::size_t> order = shuffled(texts.size());
  start = Clock::now();
  for (std::size_t i : order) {
    std::int64_t id = 0;
    if (!lookup(texts[i], &id)) {
      r.failure = "lookup: not found";
      break;
    }
  }
  r.lookup_rate = static_cast<double>(paths.size()) / seconds_since(start);
  r.entries = static_cast<std::uint64_t>(next_id - 1);
  sqlite3_finalize(find);
  sqlite3_finalize(insert);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  r.bytes = dir_bytes(dir);
  return r;
}

void print(const char* side, std::size_t count, const Result& r) {
  if (!r.failure.empty()) {
    std::printf("%-12s %9zu  failed: %s\n", side, count, r.failure.c_str());
    return;
  }
  std::printf("%-12s %9zu %12.0f %12.0f %10llu %12.1f %10.1f\n", side, count, r.add_rate,
              r.lookup_rate, static_cast<unsigned long long>(r.entries),
              static_cast<double>(r.bytes) / (1024.0 * 1024.0),
              static_cast<double>(r.bytes) / static_cast<double>(count));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t min = 100000, max = 1000000;
  std::string base = (fs::temp_directory_path() / "bench-history").string();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--max") && i + 1 < argc) {
      max = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--min") && i + 1 < argc) {
      min = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      base = argv[++i];
    } else if (!std::strcmp(argv[i], "--keep")) {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: bench-history [--min N] [--max N] [--dir DIR] [--keep]\n");
      return 2;
    }
  }
  if (CT_Init(3, 132, 4) != 0) {
    std::fprintf(stderr, "bench-history: the ISAM engine did not start\n");
    return 1;
  }
  std::printf("%-12s %9s %12s %12s %10s %12s %10s\n", "side", "paths", "add/s", "lookup/s",
              "entries", "size MiB", "bytes/path");
  if (min == 0) min = 1;
  int status = 0;
  for (std::size_t count = min; count <= max; count *= 10) {
    const auto paths = make_tree(count);
    const std::string run = base + "/" + std::to_string(count);
    fs::remove_all(run);
    fs::create_directories(run + "/hdb");
    fs::create_directories(run + "/sqlite");
    const Result ours = run_path_table(paths, run + "/hdb");
    print("path table", count, ours);
    const Result peer = run_sqlite(paths, run + "/sqlite");
    print("sqlite", count, peer);
    if (!ours.failure.empty() || !peer.failure.empty()) status = 1;
    if (ours.failure.empty() && peer.failure.empty()) {
      std::printf("%-12s %9zu %11.2fx %11.2fx\n", "ratio", count, ours.add_rate / peer.add_rate,
                  ours.lookup_rate / peer.lookup_rate);
    }
    if (!keep) fs::remove_all(run);
  }
  CT_Free();
  return status;
}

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
// Nothing is left untimed on one side: the adds are timed from creating the
// database to its close (SQLite's checkpoint of its log and its close
// included), the lookups from opening the closed database to its close.
//
// Each side runs in a fresh process, the two interleaved (the order turns
// each round), --rounds times (default 3); the figures are medians with
// the lowest and highest run.
//
// Usage: bench-history [--min N] [--max N] [--rounds N] [--dir DIR] [--keep]
//   runs --min paths (default 10^5), then ten times as many up to --max
//   (default 10^6).
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "bench/figures.h"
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
  double add_rate = 0;     // paths a second, creation to close
  double lookup_rate = 0;  // paths a second, open to close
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
  const std::vector<std::string> texts = full_texts(paths);
  auto start = Clock::now();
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
  for (const std::string& text : texts) {
    PATH_SetPath(path.get(), text.c_str());
    DBREC_Release(rec);
    if (ERRREC* err = DBPATH_FindOrAdd(rec, path.get())) {
      r.failure = failure_of(err);
      break;
    }
  }
  DBREC_Free(rec);
  EH_Delete(DB_Close(db));
  EH_Delete(DB_Unlock(db));
  DB_Free(db);
  r.add_rate = static_cast<double>(texts.size()) / seconds_since(start);

  const std::vector<std::size_t> order = shuffled(texts.size());
  std::uint8_t encoded[DBPATH_ENCODED_SIZE];
  start = Clock::now();
  directory = PATH_New(1024);
  PATH_SetText(directory, dir.c_str());
  db = HDB_New(directory, "[Bench]SRV/VOL:", "4.0a", -1, ".KVB");
  if (ERRREC* err = DB_OpenTables(db)) {
    r.failure = failure_of(err);
    DB_Free(db);
    return r;
  }
  rec = DBPATH_New(db, HDB_KEY_PATH);
  for (std::size_t i : order) {
    if (!r.failure.empty()) break;
    PATH_SetPath(path.get(), texts[i].c_str());
    if (ERRREC* err = DBPATH_EncodePath(path.get(), encoded)) {
      r.failure = failure_of(err);
      break;
    }
    DBREC_Release(rec);
    rec->SetEncoded(encoded);
    bool found = false;
    if (ERRREC* err = DBREC_HashLookup(rec, false, &found)) {
      r.failure = "lookup: " + failure_of(err);
      break;
    }
    if (!found) {
      r.failure = "lookup: not found";
      break;
    }
  }
  DBREC_Free(rec);
  EH_Delete(DB_Close(db));
  EH_Delete(DB_Unlock(db));
  r.lookup_rate = static_cast<double>(texts.size()) / seconds_since(start);
  // The count is not timed.
  if (ERRREC* err = DB_OpenTables(db)) {
    r.failure = failure_of(err);
    DB_Free(db);
    return r;
  }
  DBKEY* key = DBKEY_New(db, HDB_KEY_PATH, 4, true, false);
  ERRREC* walk = DBKEY_First(key);
  while (!walk) {
    ++r.entries;
    walk = DBKEY_Next(key);
  }
  EH_Delete(walk);
  DBKEY_Free(key);
  EH_Delete(DB_Close(db));
  EH_Delete(DB_Unlock(db));
  DB_Free(db);
  r.bytes = dir_bytes(dir);
  return r;
}

// --- SQLite ----------------------------------------------------------------------

// Opens the file with the settings of the run; false with r.failure set.
bool open_sqlite(const std::string& file, const char* extra, sqlite3** db, Result* r) {
  const std::string setup = std::string(
                                "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; "
                                "PRAGMA synchronous=OFF; PRAGMA mmap_size=1073741824; "
                                "PRAGMA locking_mode=EXCLUSIVE;") +
                            extra;
  char* message = nullptr;
  if (sqlite3_open(file.c_str(), db) != SQLITE_OK ||
      sqlite3_exec(*db, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    r->failure = message ? message : sqlite3_errmsg(*db);
    sqlite3_free(message);
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  return true;
}

// The log checkpointed into the database and the database closed.
void close_sqlite(sqlite3* db) {
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

Result run_sqlite(const std::vector<std::vector<std::string>>& paths, const std::string& dir) {
  Result r;
  sqlite3* db = nullptr;
  const std::string file = dir + "/paths.sqlite";
  auto start = Clock::now();
  if (!open_sqlite(file,
                   "CREATE TABLE p(path TEXT PRIMARY KEY COLLATE NOCASE, id INTEGER NOT NULL,"
                   " parent INTEGER NOT NULL) WITHOUT ROWID;"
                   "CREATE UNIQUE INDEX p_parent ON p(parent, id);",
                   &db, &r))
    return r;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM p WHERE path=?1", -1, &find, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO p VALUES(?1,?2,?3)", -1, &insert, nullptr) != SQLITE_OK) {
    r.failure = sqlite3_errmsg(db);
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
  sqlite3_finalize(find);
  sqlite3_finalize(insert);
  close_sqlite(db);
  r.add_rate = static_cast<double>(paths.size()) / seconds_since(start);

  const std::vector<std::string> texts = full_texts(paths);
  const std::vector<std::size_t> order = shuffled(texts.size());
  start = Clock::now();
  if (!open_sqlite(file, "", &db, &r)) return r;
  if (sqlite3_prepare_v2(db, "SELECT id FROM p WHERE path=?1", -1, &find, nullptr) != SQLITE_OK) {
    r.failure = sqlite3_errmsg(db);
    sqlite3_close(db);
    return r;
  }
  for (std::size_t i : order) {
    std::int64_t id = 0;
    if (!lookup(texts[i], &id)) {
      r.failure = "lookup: not found";
      break;
    }
  }
  sqlite3_finalize(find);
  close_sqlite(db);
  r.lookup_rate = static_cast<double>(paths.size()) / seconds_since(start);
  r.entries = static_cast<std::uint64_t>(next_id - 1);
  r.bytes = dir_bytes(dir);
  return r;
}

// Runs the side in a child process; its result comes back through a pipe.
Result in_child(Result (*side)(const std::vector<std::vector<std::string>>&, const std::string&),
                const std::vector<std::vector<std::string>>& paths, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  int fds[2];
  Result r;
  if (pipe(fds) != 0) {
    r.failure = "pipe";
    return r;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Result got = side(paths, dir);
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%.17g %.17g %llu %llu %s", got.add_rate,
                                got.lookup_rate, static_cast<unsigned long long>(got.bytes),
                                static_cast<unsigned long long>(got.entries), got.failure.c_str());
    if (write(fds[1], line, static_cast<std::size_t>(n)) != n) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    r.failure = "the run's process failed";
    return r;
  }
  unsigned long long bytes = 0, entries = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%lg %lg %llu %llu%n", &r.add_rate, &r.lookup_rate, &bytes,
                  &entries, &used) < 4) {
    r.failure = "the run gave no figures";
    return r;
  }
  r.bytes = bytes;
  r.entries = entries;
  r.failure = text.size() > static_cast<std::size_t>(used) + 1 ? text.substr(used + 1) : "";
  return r;
}

using qv::bench::median;
using qv::bench::spread;

}  // namespace

int main(int argc, char** argv) {
  std::size_t min = 100000, max = 1000000, rounds = 3;
  std::string base = (fs::temp_directory_path() / "bench-history").string();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--max") && i + 1 < argc) {
      max = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--min") && i + 1 < argc) {
      min = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) {
      base = argv[++i];
    } else if (!std::strcmp(argv[i], "--keep")) {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench-history [--min N] [--max N] [--rounds N] [--dir DIR] [--keep]\n");
      return 2;
    }
  }
  if (CT_Init(3, 132, 4) != 0) {
    std::fprintf(stderr, "bench-history: the ISAM engine did not start\n");
    return 1;
  }
  std::printf("%zu rounds, each side in a fresh process, interleaved; medians (lowest-highest)\n",
              rounds);
  std::printf("%-10s %9s | %-28s | %-28s | %10s %9s %10s\n", "side", "paths", "add/s", "lookup/s",
              "entries", "size MiB", "bytes/path");
  if (min == 0) min = 1;
  int status = 0;
  struct Side {
    const char* name;
    Result (*run)(const std::vector<std::vector<std::string>>&, const std::string&);
    std::vector<Result> results;
  };
  for (std::size_t count = min; count <= max; count *= 10) {
    const auto paths = make_tree(count);
    const std::string run = base + "/" + std::to_string(count);
    Side sides[] = {{"path table", run_path_table, {}}, {"sqlite", run_sqlite, {}}};
    bool failed = false;
    for (std::size_t round = 0; round < rounds && !failed; ++round) {
      for (std::size_t k = 0; k < 2 && !failed; ++k) {
        Side& side = sides[(k + round) % 2];
        const std::string dir = run + "/" + (side.run == run_path_table ? "hdb" : "sqlite");
        side.results.push_back(in_child(side.run, paths, dir));
        if (!side.results.back().failure.empty()) {
          std::printf("%-10s %9zu  failed: %s\n", side.name, count,
                      side.results.back().failure.c_str());
          failed = true;
        }
      }
    }
    if (failed) {
      status = 1;
    } else {
      for (const Side& side : sides) {
        std::vector<double> adds, lookups;
        for (const Result& r : side.results) {
          adds.push_back(r.add_rate);
          lookups.push_back(r.lookup_rate);
        }
        const Result& last = side.results.back();
        std::printf("%-10s %9zu | %-28s | %-28s | %10llu %9.1f %10.1f\n", side.name, count,
                    spread(adds, "%.0f").c_str(), spread(lookups, "%.0f").c_str(),
                    static_cast<unsigned long long>(last.entries),
                    static_cast<double>(last.bytes) / (1024.0 * 1024.0),
                    static_cast<double>(last.bytes) / static_cast<double>(count));
      }
      std::vector<double> add_ratio, lookup_ratio;
      for (std::size_t r = 0; r < rounds; ++r) {
        add_ratio.push_back(sides[0].results[r].add_rate / sides[1].results[r].add_rate);
        lookup_ratio.push_back(sides[0].results[r].lookup_rate / sides[1].results[r].lookup_rate);
      }
      std::printf("%-10s %9zu | %-28s | %-28s |\n", "ratio", count,
                  spread(add_ratio, "%.2fx").c_str(), spread(lookup_ratio, "%.2fx").c_str());
    }
    std::fflush(stdout);
    if (!keep) fs::remove_all(run);
  }
  CT_Free();
  return status;
}

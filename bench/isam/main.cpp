// bench-isam: our ISAM engine against SQLite and Berkeley DB on the same work
// in one run. For each record count (10^3 up to --max) and each record kind
// (fixed 248-byte records, variable records up to 1 KiB) every side gets fresh
// files and does: insert all records, exact lookups by the 36-byte key, an
// ordered scan by it, updates of the 36-byte key, deletes, and the close. It
// runs each side --runs times, each run in a fresh process and the sides
// interleaved (round by round, the order turning each round), and prints,
// per operation, the median rate with
// the spread of the runs, the engine's ratio to each peer configuration, the
// system calls per operation (reads and writes, counted by the kernel in
// /proc/self/io) and the file sizes.
//
// Usage: bench-isam [--max N] [--min N] [--runs N] [--dir DIR] [--keep] [--fixed-only]
//                   [--sides LIST]   (comma-separated names; default all five)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/isam/store.h"

namespace qv::bench {
namespace {

constexpr int kOps = 6;
const char* const kOpNames[kOps] = {"insert", "lookup", "scan", "update", "delete", "close"};

struct Rates {
  bool ran = false;
  std::string failure;
  double rate[kOps] = {};      // operations per second (close: closes per second)
  double syscalls[kOps] = {};  // read and write system calls per operation
  std::uint64_t file_bytes = 0;
};

// The kernel's count of this process's read and write system calls.
std::uint64_t io_syscalls() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char name[32];
  unsigned long long value = 0, total = 0;
  while (std::fscanf(f, "%31s %llu", name, &value) == 2) {
    if (std::strcmp(name, "syscr:") == 0 || std::strcmp(name, "syscw:") == 0) total += value;
  }
  std::fclose(f);
  return total;
}

struct Timed {
  double seconds;
  std::uint64_t syscalls;
};

// Every file of dir on storage.
bool sync_files(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return false;
  }
  return true;
}

Timed timed(const std::function<bool()>& work, bool& ok) {
  std::uint64_t s0 = io_syscalls();
  auto t0 = std::chrono::steady_clock::now();
  ok = work();
  auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), io_syscalls() - s0};
}

std::uint64_t dir_bytes(const std::string& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

Rates run_side(Store& store, const std::string& root, std::uint32_t n, bool variable) {
  Rates r;
  std::string dir =
      root + "/" + store.name() + (variable ? "-var-" : "-fixed-") + std::to_string(n);
  std::filesystem::create_directories(dir);
  std::string err;
  if (!store.create(dir, variable, err)) {
    r.failure = "create: " + err;
    return r;
  }
  std::mt19937 rng(4242 + n);
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::uint8_t> generation(n, 0);
  bool ok = true;
  std::string failed;
  auto check = [&](bool good, const char* what) {
    if (!good && failed.empty()) failed = std::string(what) + ": " + store.error();
    return good;
  };

  auto note = [&](int op, double count, const Timed& t) {
    r.rate[op] = t.seconds > 0 ? count / t.seconds : 0;
    r.syscalls[op] = count > 0 ? static_cast<double>(t.syscalls) / count : 0;
  };
  note(0, n,
       timed(
           [&] {
             for (std::uint32_t id = 0; id < n; ++id)
               if (!check(store.insert(id, make_record(id, 0, variable)), "insert")) return false;
             return true;
           },
           ok));

  const std::uint32_t lookups = std::min<std::uint32_t>(n, 100000);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  std::vector<Bytes> keys;
  keys.reserve(lookups);
  for (std::uint32_t i = 0; i < lookups; ++i) keys.push_back(key36(pick(rng), 0));
  Bytes rec;
  note(1, lookups,
       timed(
           [&] {
             for (const Bytes& k : keys)
               if (!check(store.lookup(k.data(), rec), "lookup")) return false;
             return true;
           },
           ok));

  std::uint64_t seen = 0;
  Timed scanned = timed([&] { return check((seen = store.scan()) == n, "scan"); }, ok);
  note(2, static_cast<double>(seen), scanned);

  std::shuffle(order.begin(), order.end(), rng);
  const std::uint32_t changes = std::min<std::uint32_t>(n, 10000);
  std::vector<Bytes> old_keys, new_records;
  for (std::uint32_t i = 0; i < changes; ++i) {
    old_keys.push_back(key36(order[i], 0));
    new_records.push_back(make_record(order[i], 1, variable));
  }
  note(3, changes,
       timed(
           [&] {
             for (std::uint32_t i = 0; i < changes; ++i) {
               if (!check(store.update_key(order[i], old_keys[i].data(), new_records[i]), "update"))
                 return false;
               generation[order[i]] = 1;
             }
             return true;
           },
           ok));

  // Delete a different random sample: some updated records, most not.
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Bytes> del_keys;
  for (std::uint32_t i = 0; i < changes; ++i)
    del_keys.push_back(key36(order[i], generation[order[i]]));
  note(4, changes,
       timed(
           [&] {
             for (std::uint32_t i = 0; i < changes; ++i)
               if (!check(store.remove(order[i], del_keys[i].data()), "delete")) return false;
             return true;
           },
           ok));
  // The close is timed: deferred work (a cache's flush) is part of the cost.
  // Berkeley DB's close syncs its files; so that every side does the same
  // work, each side's close ends with its files synced.
  note(5, 1,
       timed(
           [&] {
             store.close();
             return sync_files(dir);
           },
           ok));
  if (std::string bad = store.check_files(); !bad.empty() && failed.empty()) failed = bad;
  r.file_bytes = dir_bytes(dir);
  r.failure = failed;
  r.ran = failed.empty();
  return r;
}

std::unique_ptr<Store> make_side(std::size_t side) {
  switch (side) {
    case 0:
      return make_isam_store();
    case 1:
      return make_sqlite_store(false);
    case 2:
      return make_sqlite_store(true);
    case 3:
      return make_bdb_store(true);
    default:
      return make_bdb_store(false);
  }
}

// The longest one run may take before it counts as failed.
constexpr int kRunLimitSeconds = 1800;

// Set by SIGINT, SIGTERM or SIGHUP: the run in progress is killed and the
// benchmark removes its files and ends, so that an interrupted run leaves
// nothing behind (its files may be in memory, under /dev/shm).
volatile sig_atomic_t g_stop = 0;
void on_stop(int) { g_stop = 1; }

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// One run of one side in a child process, made while this process has run
// no side (so the run starts as fresh as a new program would); its figures
// come back through a pipe. A child that dies or overruns the limit is a
// failed run.
Rates run_in_child(std::size_t side, const std::string& dir, std::uint32_t n, bool variable) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return Rates{false, "pipe failed"};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return Rates{false, "fork failed"};
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    std::unique_ptr<Store> store = make_side(side);
    Rates r =
        store ? run_side(*store, dir, n, variable) : Rates{false, "not built with the engine"};
    store.reset();
    const std::uint32_t length = static_cast<std::uint32_t>(r.failure.size());
    const bool sent = write_all(pipe_fds[1], &r.ran, sizeof r.ran) &&
                      write_all(pipe_fds[1], r.rate, sizeof r.rate) &&
                      write_all(pipe_fds[1], r.syscalls, sizeof r.syscalls) &&
                      write_all(pipe_fds[1], &r.file_bytes, sizeof r.file_bytes) &&
                      write_all(pipe_fds[1], &length, sizeof length) &&
                      write_all(pipe_fds[1], r.failure.data(), length);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunLimitSeconds);
  bool overran = false;
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || g_stop) {
      overran = !g_stop;
      ::kill(child, SIGKILL);
      break;
    }
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t r = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (r <= 0) break;
    got.append(buffer, static_cast<std::size_t>(r));
  }
  ::close(pipe_fds[0]);
  if (overran) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Rates r;
  const std::size_t fixed_part = sizeof r.ran + sizeof r.rate + sizeof r.syscalls +
                                 sizeof r.file_bytes + sizeof(std::uint32_t);
  if (overran || g_stop || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      got.size() < fixed_part) {
    r.failure = overran  ? "the run overran its time"
                : g_stop ? "interrupted"
                         : "the run's process failed";
    return r;
  }
  const char* p = got.data();
  auto take = [&](void* to, std::size_t size) {
    std::memcpy(to, p, size);
    p += size;
  };
  take(&r.ran, sizeof r.ran);
  take(r.rate, sizeof r.rate);
  take(r.syscalls, sizeof r.syscalls);
  take(&r.file_bytes, sizeof r.file_bytes);
  std::uint32_t length = 0;
  take(&length, sizeof length);
  if (got.size() != fixed_part + length) return Rates{false, "the run's figures came back cut"};
  r.failure.assign(p, length);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The runs of one side: medians, spread and system calls per operation.
struct Summary {
  bool ran = false;
  std::string failure;
  double rate[kOps] = {}, low[kOps] = {}, high[kOps] = {}, syscalls[kOps] = {};
  std::uint64_t file_bytes = 0;
};

Summary summarise(const std::vector<Rates>& runs) {
  Summary s;
  s.ran = !runs.empty();
  for (const Rates& r : runs) {
    if (!r.ran) {
      s.ran = false;
      s.failure = r.failure;
    }
    s.file_bytes = r.file_bytes;
  }
  if (!s.ran) return s;
  for (int op = 0; op < kOps; ++op) {
    std::vector<double> rates, calls;
    for (const Rates& r : runs) {
      rates.push_back(r.rate[op]);
      calls.push_back(r.syscalls[op]);
    }
    s.rate[op] = median(rates);
    s.low[op] = *std::min_element(rates.begin(), rates.end());
    s.high[op] = *std::max_element(rates.begin(), rates.end());
    s.syscalls[op] = median(calls);
  }
  return s;
}

void print_table(const std::vector<std::string>& names, const std::vector<Summary>& sides) {
  std::printf("  %-7s", "op");
  for (const std::string& n : names) std::printf(" %20s", n.c_str());
  for (std::size_t i = 1; i < names.size(); ++i) std::printf(" %10s", ("/" + names[i]).c_str());
  std::printf("\n");
  for (int op = 0; op < kOps; ++op) {
    std::printf("  %-7s", kOpNames[op]);
    for (const Summary& s : sides) {
      if (!s.ran) {
        std::printf(" %20s", "-");
        continue;
      }
      const double spread = s.rate[op] > 0 ? 100.0 * (s.high[op] - s.low[op]) / s.rate[op] : 0;
      char cell[48];
      std::snprintf(cell, sizeof cell, "%.0f +-%.0f%%", s.rate[op], spread / 2);
      std::printf(" %20s", cell);
    }
    for (std::size_t i = 1; i < sides.size(); ++i) {
      if (sides[0].ran && sides[i].ran && sides[i].rate[op] > 0)
        std::printf(" %10.2f", sides[0].rate[op] / sides[i].rate[op]);
      else
        std::printf(" %10s", "-");
    }
    std::printf("\n");
  }
  std::printf("  %-7s", "sys/op");
  for (const Summary& s : sides) {
    if (!s.ran) {
      std::printf(" %20s", "-");
      continue;
    }
    char cell[96];
    std::snprintf(cell, sizeof cell, "%.1f/%.1f/%.1f/%.1f/%.1f", s.syscalls[0], s.syscalls[1],
                  s.syscalls[2], s.syscalls[3], s.syscalls[4]);
    std::printf(" %20s", cell);
  }
  std::printf("\n  %-7s", "bytes");
  for (const Summary& s : sides) {
    if (s.file_bytes)
      std::printf(" %20llu", static_cast<unsigned long long>(s.file_bytes));
    else
      std::printf(" %20s", "-");
  }
  std::printf("\n");
}

}  // namespace
}  // namespace qv::bench

int main(int argc, char** argv) {
  using namespace qv::bench;
  std::uint64_t max = 100000, min = 1000;
  std::string base;
  bool keep = false, fixed_only = false;
  std::string only;  // sides to run, comma-separated; empty = all
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--max" && i + 1 < argc)
      max = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--min" && i + 1 < argc)
      min = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      base = argv[++i];
    else if (a == "--keep")
      keep = true;
    else if (a == "--fixed-only")
      fixed_only = true;
    else if (a == "--sides" && i + 1 < argc)
      only = "," + std::string(argv[++i]) + ",";
    else {
      std::fprintf(stderr,
                   "usage: bench-isam [--max N] [--min N] [--runs N] [--dir DIR] [--keep] "
                   "[--fixed-only] [--sides isam,sqlite,sqlite-wr,bdb-txn,bdb]\n");
      return 2;
    }
  }
  if (min < 1) min = 1;
  if (max > 10000000) max = 10000000;
  if (base.empty()) {
    const char* t = std::getenv("TMPDIR");
    base = t && *t ? t : "/tmp";
  }
  std::string templ = base + "/bench-isam.XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = templ;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction sa {};
    sa.sa_handler = on_stop;  // no SA_RESTART: the wait for a run wakes up
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
  std::printf(
      "bench-isam: files under %s; every change reaches the kernel at once on every side but "
      "bdb (cache only), no syncs; median of %d runs, +- half the spread; sys/op: read and "
      "write calls per insert/lookup/scanned record/update/delete\n",
      root.c_str(), runs);
  int status = 0;
  const std::vector<std::string> names = {"isam", "sqlite", "sqlite-wr", "bdb-txn", "bdb"};
  for (int kind = 0; kind < (fixed_only ? 1 : 2) && !g_stop; ++kind) {
    const bool variable = kind == 1;
    for (std::uint64_t n = min; n <= max && !g_stop; n *= 10) {
      std::vector<std::size_t> chosen;
      for (std::size_t side = 0; side < names.size(); ++side)
        if (only.empty() || only.find("," + names[side] + ",") != std::string::npos)
          chosen.push_back(side);
      // Round by round every side once, each run in a fresh process, the
      // order turning each round, so that each side meets the machine's
      // load alike.
      std::vector<std::vector<Rates>> side_runs(names.size());
      std::vector<bool> given_up(names.size(), false);
      for (int run = 0; run < runs && !g_stop; ++run) {
        for (std::size_t i = 0; i < chosen.size() && !g_stop; ++i) {
          const std::size_t side = chosen[(i + static_cast<std::size_t>(run)) % chosen.size()];
          if (given_up[side]) continue;
          const std::string dir = root + "/run" + std::to_string(run);
          side_runs[side].push_back(
              run_in_child(side, dir, static_cast<std::uint32_t>(n), variable));
          std::error_code ec;
          std::filesystem::remove_all(dir, ec);
          if (!side_runs[side].back().ran) {
            given_up[side] = true;
            status = 1;
          }
        }
      }
      std::vector<Summary> sides;
      for (std::size_t side = 0; side < names.size(); ++side)
        sides.push_back(summarise(side_runs[side]));
      std::printf("\n%s records, %llu of them (rates in operations per second)\n",
                  variable ? "variable (71..1024 bytes)" : "fixed 248-byte",
                  static_cast<unsigned long long>(n));
      print_table(names, sides);
      for (std::size_t i = 0; i < sides.size(); ++i) {
        if (!sides[i].failure.empty())
          std::printf("  %s: %s\n", names[i].c_str(), sides[i].failure.c_str());
      }
      std::fflush(stdout);
    }
  }
  if (!keep || g_stop) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  if (g_stop) {
    std::fprintf(stderr, "bench-isam: interrupted; %s removed\n", root.c_str());
    return 130;
  }
  return status;
}

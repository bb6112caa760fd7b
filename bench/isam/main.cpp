// bench-isam: our ISAM engine against SQLite and Berkeley DB on the same work
// in one run. For each record count (10^3 up to --max) and each record kind
// (fixed 248-byte records, variable records up to 1 KiB) every side gets fresh
// files and does: insert all records, exact lookups by the 36-byte key, an
// ordered scan by it, updates of the 36-byte key, and deletes. It prints each
// operation's rate, the engine's ratio to each peer, and the file sizes.
//
// Usage: bench-isam [--max N] [--min N] [--dir DIR] [--keep] [--fixed-only]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/isam/store.h"

namespace qv::bench {
namespace {

struct Rates {
  bool ran = false;
  std::string failure;
  double insert = 0, lookup = 0, scan = 0, update = 0, remove = 0;
  std::uint64_t file_bytes = 0;
};

double seconds_of(const std::function<bool()>& work, bool& ok) {
  auto t0 = std::chrono::steady_clock::now();
  ok = work();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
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

  double t = seconds_of(
      [&] {
        for (std::uint32_t id = 0; id < n; ++id)
          if (!check(store.insert(id, make_record(id, 0, variable)), "insert")) return false;
        return true;
      },
      ok);
  r.insert = n / t;

  const std::uint32_t lookups = std::min<std::uint32_t>(n, 100000);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  std::vector<Bytes> keys;
  keys.reserve(lookups);
  for (std::uint32_t i = 0; i < lookups; ++i) keys.push_back(key36(pick(rng), 0));
  Bytes rec;
  t = seconds_of(
      [&] {
        for (const Bytes& k : keys)
          if (!check(store.lookup(k.data(), rec), "lookup")) return false;
        return true;
      },
      ok);
  r.lookup = lookups / t;

  std::uint64_t seen = 0;
  t = seconds_of([&] { return check((seen = store.scan()) == n, "scan"); }, ok);
  r.scan = static_cast<double>(seen) / t;

  std::shuffle(order.begin(), order.end(), rng);
  const std::uint32_t changes = std::min<std::uint32_t>(n, 10000);
  std::vector<Bytes> old_keys, new_records;
  for (std::uint32_t i = 0; i < changes; ++i) {
    old_keys.push_back(key36(order[i], 0));
    new_records.push_back(make_record(order[i], 1, variable));
  }
  t = seconds_of(
      [&] {
        for (std::uint32_t i = 0; i < changes; ++i) {
          if (!check(store.update_key(order[i], old_keys[i].data(), new_records[i]), "update"))
            return false;
          generation[order[i]] = 1;
        }
        return true;
      },
      ok);
  r.update = changes / t;

  // Delete a different random sample: some updated records, most not.
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<Bytes> del_keys;
  for (std::uint32_t i = 0; i < changes; ++i)
    del_keys.push_back(key36(order[i], generation[order[i]]));
  t = seconds_of(
      [&] {
        for (std::uint32_t i = 0; i < changes; ++i)
          if (!check(store.remove(order[i], del_keys[i].data()), "delete")) return false;
        return true;
      },
      ok);
  r.remove = changes / t;
  store.close();
  if (std::string bad = store.check_files(); !bad.empty() && failed.empty()) failed = bad;
  r.file_bytes = dir_bytes(dir);
  r.failure = failed;
  r.ran = failed.empty();
  return r;
}

void print_rate_row(const char* op, double Rates::*field, const std::vector<Rates>& sides) {
  std::printf("  %-8s", op);
  for (const Rates& s : sides) {
    if (s.ran)
      std::printf(" %12.0f", s.*field);
    else
      std::printf(" %12s", "-");
  }
  const Rates& isam = sides[0];
  for (std::size_t i = 1; i < sides.size(); ++i) {
    if (isam.ran && sides[i].ran && sides[i].*field > 0)
      std::printf(" %10.2f", isam.*field / (sides[i].*field));
    else
      std::printf(" %10s", "-");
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
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--max" && i + 1 < argc)
      max = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--min" && i + 1 < argc)
      min = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--dir" && i + 1 < argc)
      base = argv[++i];
    else if (a == "--keep")
      keep = true;
    else if (a == "--fixed-only")
      fixed_only = true;
    else {
      std::fprintf(stderr,
                   "usage: bench-isam [--max N] [--min N] [--dir DIR] [--keep] [--fixed-only]\n");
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
  std::printf("bench-isam: files under %s; no syncs on any side, 512-byte pages\n", root.c_str());
  int status = 0;
  for (int kind = 0; kind < (fixed_only ? 1 : 2); ++kind) {
    const bool variable = kind == 1;
    for (std::uint64_t n = min; n <= max; n *= 10) {
      std::vector<std::unique_ptr<Store>> stores;
      stores.push_back(make_isam_store());
      stores.push_back(make_sqlite_store());
      stores.push_back(make_bdb_store());
      std::vector<Rates> rates;
      for (auto& s : stores) {
        if (!s) {
          rates.push_back(Rates{false, "not built with the engine"});
          continue;
        }
        rates.push_back(run_side(*s, root, static_cast<std::uint32_t>(n), variable));
      }
      std::printf("\n%s records, %llu of them (rates in operations per second)\n",
                  variable ? "variable (71..1024 bytes)" : "fixed 248-byte",
                  static_cast<unsigned long long>(n));
      std::printf("  %-8s %12s %12s %12s %10s %10s\n", "op", "isam", "sqlite", "bdb", "isam/sql",
                  "isam/bdb");
      print_rate_row("insert", &Rates::insert, rates);
      print_rate_row("lookup", &Rates::lookup, rates);
      print_rate_row("scan", &Rates::scan, rates);
      print_rate_row("update", &Rates::update, rates);
      print_rate_row("delete", &Rates::remove, rates);
      std::printf("  %-8s", "bytes");
      for (const Rates& r : rates) {
        if (r.file_bytes)
          std::printf(" %12llu", static_cast<unsigned long long>(r.file_bytes));
        else
          std::printf(" %12s", "-");
      }
      std::printf("\n");
      const char* names[] = {"isam", "sqlite", "bdb"};
      for (std::size_t i = 0; i < rates.size(); ++i) {
        if (!rates[i].failure.empty()) {
          std::printf("  %s: %s\n", names[i], rates[i].failure.c_str());
          if (stores[i]) status = 1;
        }
      }
      std::fflush(stdout);
    }
  }
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return status;
}

// bench-restore [--work DIR] [--target DIR] [--rounds N] [--small N]
//               [--medium N] [--large N] [--large-mib N] [--deep N]
//               [--scale N,N,...] [--link local|remote|both] [--temp-names]
//
// For each tree (N small files of 4 KiB, N medium files of 1 MiB, N large
// files, and a deep tree of N small files of 100 bytes, 10 to a directory
// and 4 levels down), writes the tree as a session onto a medium file and
// as a GNU tar archive (-b 128) in --work (default $TMPDIR), then runs, in
// fresh processes, interleaved (the order turns each round), --rounds times
// (default 5):
//   restore: brastel's restore path (the media driver's session, the media
//            data stream, the list restore's writer) into the file-system
//            agent whose resource is a directory in --target (default
//            /dev/shm): in process ("local"), or over loopback to the
//            agent's daemon side in a thread of the same process
//            ("remote"), as a restore into another machine runs, and the
//            same over the encrypted link ("tls": TLS 1.3, the agent
//            enrolled with an authority of the run's own);
//   tar:     tar -x -b 128 -p --no-same-owner of the same files into
//            another directory of --target.
// Neither side syncs. The restore's time runs from opening the medium to
// the end of the agent's session (its login, made once per job, is before
// it); tar's from its fork to its exit. Prints per side the median elapsed
// and processor time (user and system, all threads) with their spread, the
// medians and spreads of the per-round ratios tar/restore (above 1: the
// restore is faster), and the peak memory of each side's process during
// the run.
//
// --scale: per-file cost of deep trees of 100-byte files of each count
// (default 10000,100000; 0 for none): microseconds per file of each side
// and the peak memory, one round each.
//
// --prepare-only writes the media and archives into --work and prints the
// command that restores each in a process of its own (for a profiler).
//
// --agent-threads N gives the in-process agent N threads of its own for
// the files whose closes are answered later (0: none, every file made on
// the restore's thread; default: the agent's own setting).
// --compare-threads N adds a local side ("loc-N") whose agent has N
// threads, interleaved with the others (an A/B of the agent's threads).
//
// --temp-names makes the agent write every file under a temporary name and
// rename it, as it does where unnamed files cannot be named (no
// CAP_DAC_READ_SEARCH, or a file system without O_TMPFILE).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "database/isam/isam.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "jobnet/file_spec.h"
#include "jobnet/sms_resource.h"
#include "jobnet/sms_session.h"
#include "platform/sms/file_tsa.h"
#include "platform/sms/remote_tsa.h"
#include "platform/sms/target_global.h"
#include "platform/sms/tsa_config.h"
#include "platform/sms/tsa_daemon.h"
#include "platform/sms/tsa_link.h"
#include "restore/list_restore.h"
#include "restore/restore_driver_media.h"
#include "restore/restore_pass.h"
#include "tools/qv-mkmedia/tree_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecret = "bench-secret";
// A run that takes longer than this is ended (SIGALRM, kept across exec).
constexpr unsigned kRunBoundSeconds = 3600;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double seconds_of(const timeval& v) {
  return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6;
}

// Processor seconds (user and system) of the calling thread.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor seconds (user and system, every thread) of this process.
double cpu_seconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

// What the run made, removed when it fails too.
std::vector<std::string> g_cleanup;

[[noreturn]] void die(const char* what, ERRREC* e = nullptr) {
  std::fprintf(stderr, "bench-restore: %s failed%s", what, e ? ":" : "\n");
  for (const ERRREC* r = e; r; r = r->next)
    std::fprintf(stderr, " %#x%s", r->code, r->next ? "" : "\n");
  EH_Delete(e);
  for (const std::string& dir : g_cleanup) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::exit(1);
}

void check(ERRREC* e, const char* what) {
  if (e) die(what, e);
}

struct Tree {
  std::string name;
  std::size_t files;
  std::uint64_t size;
  int depth;  // 0: flat
};

void make_tree(const std::string& dir, const Tree& t) {
  std::mt19937 random(11);
  std::string data(static_cast<std::size_t>(t.size), '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::string made;
  for (std::size_t i = 0; i < t.files; ++i) {
    std::string sub = dir;
    if (t.depth) {
      std::size_t n = i / 10;
      for (int level = 0; level < t.depth; ++level) {
        sub += "/d" + std::to_string(n % 10);
        n /= 10;
      }
    }
    if (sub != made) {
      fs::create_directories(sub);
      made = sub;
    }
    std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary) << data;
  }
}

// --- the measured runs ------------------------------------------------------

struct Run {
  double elapsed = 0;  // seconds
  double cpu = 0;      // seconds, user and system
  double peak = 0;     // MiB, the process's peak resident memory
};

// Starts argv in a child bounded by kRunBoundSeconds; with out, its
// standard output is read into it. Waits for it and fills run from its
// resource use (elapsed from fork to exit).
bool spawn(const std::vector<std::string>& args, Run* run, std::string* out) {
  int pipe_fds[2] = {-1, -1};
  if (out && pipe(pipe_fds) != 0) return false;
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    alarm(kRunBoundSeconds);
    if (out) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (out) {
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
      out->append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage u {};
  if (wait4(pid, &status, 0, &u) != pid) return false;
  run->elapsed = seconds_since(t0);
  run->cpu = seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
  run->peak = static_cast<double>(u.ru_maxrss) / 1024.0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool g_temp_names = false;
std::string g_agent_threads;  // empty: the agent's own setting

// mode: "local", "remote" or "tls".
// threads: of the in-process agent (empty: as the bench was told).
Run restore_run(const std::string& medium, const std::string& root, const std::string& work,
                const std::string& mode, const std::string& threads) {
  std::vector<std::string> args = {"/proc/self/exe", "--child", medium, root, work, mode};
  if (g_temp_names) args.push_back("--temp-names");
  if (!threads.empty() || !g_agent_threads.empty()) {
    args.push_back("--agent-threads");
    args.push_back(threads.empty() ? g_agent_threads : threads);
  }
  Run process;
  std::string out;
  if (!spawn(args, &process, &out)) die("restore run");
  Run r;
  std::istringstream in(out);
  if (!(in >> r.elapsed >> r.cpu >> r.peak)) die("restore run's figures");
  return r;
}

Run tar_run(const std::string& archive, const std::string& root) {
  Run r;
  if (!spawn({"tar", "-x", "-b", "128", "-p", "--no-same-owner", "-f", archive, "-C", root}, &r,
             nullptr))
    die("tar -x");
  return r;
}

// --- the restore in its own process ----------------------------------------

// An installation (System Control Database) in dir, made current, as brastel
// runs in one: the list restore's scratch history classifies its resource
// against it.
CDB* open_installation(const std::string& dir) {
  fs::create_directories(dir);
  PATH* path = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetText(path, dir.c_str());
  CDB* db = CDB_New(path, "4.0a", -1, ".KVB");  // the database owns the path
  if (!db) die("installation");
  check(CDB_Create(db), "installation");
  check(db->OpenTables(), "installation tables");
  CDB_SetCurrent(db);
  return db;
}

void close_installation(CDB* db) {
  CDB_SetCurrent(nullptr);
  EH_Delete(db->Close());
  DB_Free(db);
}

// Resets the process's peak of resident memory, so that what the setup
// held (the login's hash) is not counted.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// The agent's daemon side for one connection, on loopback, in a thread.
class LoopbackAgent {
 public:
  // link: the agent's side of the encrypted link, or null for the clear one.
  explicit LoopbackAgent(const qv::sms::TsaConfig& config,
                         const qv::sms::LinkContext* link = nullptr) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 1) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      die("loopback agent");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, config, link] {
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      qv::sms::serve_tsa_connection(config, fd, nullptr, link);
      close(fd);
    });
  }
  ~LoopbackAgent() {
    // The client has gone: the connection's thread ends with it.
    thread_.join();
    close(listen_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The encrypted link of a "tls" run: a home of the run's own below work
// (QUORVANDEL_HOME from now on in this process), the installation's
// authority and the agent enrolled in it; the agent's side of the link.
std::unique_ptr<qv::sms::LinkContext> encrypted_link(const std::string& work) {
  const std::string home = work + "/link-home." + std::to_string(getpid());
  g_cleanup.push_back(home);
  setenv("QUORVANDEL_HOME", home.c_str(), 1);
  std::unique_ptr<qv::sms::LinkContext> agent;
  if (qv::sms::enrol_agent("BENCH.QVTSA", qv::sms::link_dir()) != 0 ||
      qv::sms::LinkContext::agent(qv::sms::link_dir(), &agent) != 0)
    die("the encrypted link's enrolment");
  return agent;
}

// The restore of the medium's session into root, as brastel runs it;
// prints the elapsed and processor seconds and the peak MiB.
int child_main(const std::string& medium_path, const std::string& root, const std::string& work,
               const std::string& mode) {
  const bool remote = mode != "local";
  // The list restore keeps its scratch path table in the database engine.
  if (CT_Init(3, 132, 4) != 0) die("database engine");
  const std::string installation = work + "/installation." + std::to_string(getpid());
  g_cleanup = {installation};
  CDB* cdb = open_installation(installation);
  qv::sms::TsaConfig config;
  config.tsa_name = "BENCH.QVTSA";
  config.target_service = "BENCH";
  config.resources.push_back({"HOME", root});
  // As tar: no file is flushed to storage.
  config.sync_files = false;
  std::string hash;
  if (qv::sms::hash_secret(kSecret, &hash, true) != 0) die("hash");
  config.users.push_back({"backup", hash});
  std::unique_ptr<qv::sms::TsaProvider> provider;
  std::unique_ptr<LoopbackAgent> agent;
  std::unique_ptr<qv::sms::LinkContext> link;
  if (mode == "tls") link = encrypted_link(work);
  if (remote) {
    agent = std::make_unique<LoopbackAgent>(config, link.get());
    provider = std::make_unique<qv::sms::RemoteTsaProvider>(
        std::vector<qv::sms::RemoteAgent>{{config.tsa_name, "127.0.0.1", agent->port()}});
  } else {
    provider = std::make_unique<qv::sms::FileTsaProvider>(config);
  }
  qv::sms::TsaProvider* old = qv::sms::set_tsa_provider(provider.get());
  ERRREC* e = nullptr;
  SMSESSION* session = XJSM_NewSession(&e);
  check(e, "session");
  RESNAME name;
  RESNAME_Init(&name);
  RESNAME_Parse(&name, "[BENCH.QVTSA]BENCH/HOME");
  RTSA_TARGET target;
  check(XJSM_ConnectResource(session, &name, "backup", kSecret, &target.resource), "connect");
  check(XJSM_SelectNameSpace(target.resource, qv::sms::kFsNameSpace), "name space");

  reset_peak();
  const double c0 = cpu_seconds();
  const double own0 = thread_cpu_seconds();
  const auto t0 = Clock::now();
  std::unique_ptr<qv::mkmedia::MediumFile> file;
  check(qv::mkmedia::open_medium_file(medium_path, {}, &file), "open medium");
  auto op = std::make_unique<ListRestore>();
  op->operationCode = RESTORE_OP_RF;
  op->includes = CL_New(0xFFFF, 4, sizeof(JOBPARM_FILESPEC));
  JOBPARM_FILESPEC spec{};
  std::snprintf(spec.path, sizeof spec.path, "%s", "\\*");
  spec.wildcard = 1;
  check(CL_Append(op->includes, &spec), "spec");
  op->sourceResource = RESNAME_Clone(&name);
  op->restoreResource = RESNAME_Clone(&name);
  op->restorePath = PATH_New(PATH_DEFAULT_CAPACITY);
  PATH_SetNameSpace(op->restorePath, 2);
  PATH_SetRoot(op->restorePath);
  op->redirected = 1;
  op->nameSpace = 2;
  op->overwriteMode = RESTORE_OVERWRITE_ALWAYS;
  // The list's scratch path table lies beside the medium.
  op->controlDirectory = work;
  RestoreDriveListMedia media(file->list);
  RestoreProgress progress;
  RESTORE_RUN run;
  run.media = &media;
  run.progress = &progress;
  run.connectTarget = [&target](RestoreOperation* o) {
    o->target = &target;
    return static_cast<ERRREC*>(nullptr);
  };
  check(RestoreJob_MediaPass(&run, op.get()), "restore");
  if (run.totals.items.failed || run.totals.items.refused) die("restore (items failed)");
  // A medium that gave nothing of what was asked for (a session no restore
  // takes, such as a catalog session) is a failed restore, not a figure.
  if (RestoreJob_ShortOf(run.totals)) die("restore (not all that was asked for was restored)");
  op.reset();
  file.reset();
  XJSM_FreeSession(session);
  agent.reset();  // the agent's side has closed everything
  const double s = seconds_since(t0);
  const double c = cpu_seconds() - c0;
  const double own = thread_cpu_seconds() - own0;
  const double peak = peak_mib();
  qv::sms::set_tsa_provider(old);
  close_installation(cdb);
  std::error_code ec;
  for (const std::string& dir : g_cleanup) fs::remove_all(dir, ec);
  // Then the processor time of the restore's own thread (reading, deciding,
  // the agent's calls made on it), the floor of its elapsed time.
  std::printf("%.6f %.6f %.2f %.6f\n", s, c, peak, own);
  return 0;
}

// --- figures ----------------------------------------------------------------

using qv::bench::median;
using qv::bench::spread;

struct Side {
  const char* name;
  bool remote;
  bool tar;
  std::vector<Run> runs;
  std::string threads;  // a local side's agent threads (empty: as told)
};

std::vector<double> field(const std::vector<Run>& runs, double Run::*f, double scale) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(r.*f * scale);
  return v;
}

struct Prepared {
  std::string medium;
  std::string archive;
};

Prepared prepare(const std::string& base, const Tree& t) {
  std::error_code ec;
  fs::remove_all(base, ec);
  const std::string source = base + "/source";
  make_tree(source, t);
  Prepared p{base + "/medium.qvtape", base + "/tree.tar"};
  {
    std::unique_ptr<qv::mkmedia::MediumFile> file;
    qv::mkmedia::MediumFileOptions options;
    options.capacity = 64ull << 30;
    check(qv::mkmedia::open_medium_file(p.medium, options, &file), "medium");
    qv::mkmedia::TreeSessionOptions s;
    s.source = source;
    s.session_name = "SV1";
    check(qv::mkmedia::write_tree_session(file->medium, s, nullptr), "session");
  }
  Run ignored;
  if (!spawn({"tar", "-c", "-b", "128", "-f", p.archive, "-C", source, "."}, &ignored, nullptr))
    die("tar -c");
  // Only the medium and the archive are read from here on.
  fs::remove_all(source, ec);
  return p;
}

// One run of a side into a fresh directory of out, removed after it.
Run run_side(const Side& side, const Prepared& p, const std::string& out, const std::string& work) {
  const std::string dir = out + "/" + side.name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  Run r = side.tar
              ? tar_run(p.archive, dir)
              : restore_run(p.medium, dir, work, side.remote ? side.name : "local", side.threads);
  fs::remove_all(dir, ec);
  return r;
}

// The encrypted link beside the clear one, for the small and the deep
// trees: the medians of the per-round ratios remote/tls (1: the encrypted
// link costs nothing; goal: at least 0.9).
void print_link_ratio(const std::vector<Side>& sides, const Tree& t, std::size_t rounds) {
  const Side* clear = nullptr;
  const Side* tls = nullptr;
  for (const Side& s : sides) {
    if (std::string(s.name) == "remote") clear = &s;
    if (std::string(s.name) == "tls") tls = &s;
  }
  if (!clear || !tls || t.size > 4096) return;
  std::vector<double> er, cr;
  for (std::size_t r = 0; r < rounds; ++r) {
    er.push_back(clear->runs[r].elapsed / tls->runs[r].elapsed);
    cr.push_back(tls->runs[r].cpu > 0 ? clear->runs[r].cpu / tls->runs[r].cpu : 0);
  }
  std::printf("%-14s %7zu %-6s | %-24s | %-24s | %-22s | %-22s |\n", t.name.c_str(), t.files,
              "link", "encrypted vs clear:", "", spread(er, "%.2fx").c_str(),
              spread(cr, "%.2fx").c_str());
}

std::vector<std::size_t> parse_counts(const std::string& text) {
  std::vector<std::size_t> v;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    if (std::size_t n = std::strtoul(item.c_str(), nullptr, 10)) v.push_back(n);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--temp-names") {
      qv::sms::set_tsa_unnamed_files(false);
      g_temp_names = true;
    }
    if (a[i] == "--agent-threads" && i + 1 < a.size()) {
      g_agent_threads = a[i + 1];
      qv::sms::set_tsa_file_workers(
          static_cast<unsigned>(std::strtoul(g_agent_threads.c_str(), nullptr, 10)));
    }
  }
  if (a.size() >= 5 && a[0] == "--child") return child_main(a[1], a[2], a[3], a[4]);

  std::string work = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string target = "/dev/shm";
  std::size_t small = 2000, medium = 100, large = 2, large_mib = 256, deep = 100000, rounds = 5;
  std::string scale = "10000,100000", link = "both", compare_threads;
  bool prepare_only = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& o = a[i];
    if (o == "--prepare-only") {
      prepare_only = true;
      continue;
    }
    if (i + 1 == a.size()) break;
    const std::string& v = a[i + 1];
    bool used = true;
    if (o == "--work")
      work = v;
    else if (o == "--target")
      target = v;
    else if (o == "--small")
      small = std::strtoul(v.c_str(), nullptr, 10);
    else if (o == "--medium")
      medium = std::strtoul(v.c_str(), nullptr, 10);
    else if (o == "--large")
      large = std::strtoul(v.c_str(), nullptr, 10);
    else if (o == "--large-mib")
      large_mib = std::strtoul(v.c_str(), nullptr, 10);
    else if (o == "--deep")
      deep = std::strtoul(v.c_str(), nullptr, 10);
    else if (o == "--rounds")
      rounds = std::max<std::size_t>(1, std::strtoul(v.c_str(), nullptr, 10));
    else if (o == "--scale")
      scale = v;
    else if (o == "--link")
      link = v;
    else if (o == "--compare-threads")
      compare_threads = v;
    else if (o != "--agent-threads")  // taken above
      used = false;
    if (used) ++i;
  }
  if (link != "local" && link != "remote" && link != "both") {
    std::fprintf(stderr, "bench-restore: --link takes local, remote or both\n");
    return 2;
  }
  const std::string base = work + "/bench-restore." + std::to_string(getpid());
  const std::string out = target + "/bench-restore." + std::to_string(getpid());
  g_cleanup = {base, out};
  fs::create_directories(base);

  std::vector<Side> sides;
  if (link != "remote") sides.push_back({"local", false, false, {}, {}});
  const std::string compare_name = "loc-" + compare_threads;
  if (!compare_threads.empty())
    sides.push_back({compare_name.c_str(), false, false, {}, compare_threads});
  if (link != "local") sides.push_back({"remote", true, false, {}, {}});
  if (link != "local") sides.push_back({"tls", true, false, {}, {}});
  sides.push_back({"tar", false, true, {}, {}});

  const Tree trees[] = {{"small 4 KiB", small, 4096, 0},
                        {"medium 1 MiB", medium, 1u << 20, 0},
                        {"large " + std::to_string(large_mib) + " MiB", large,
                         static_cast<std::uint64_t>(large_mib) << 20, 0},
                        {"deep 100 B", deep, 100, 4}};
  std::printf("%zu rounds, interleaved, each run in a fresh process; medians (min-max)\n", rounds);
  std::printf("%-14s %7s %-6s | %-24s | %-24s | %-22s | %-22s | %s\n", "tree", "files", "side",
              "elapsed ms", "cpu ms", "elapsed ratio tar/it", "cpu ratio tar/it", "peak MiB");
  for (const Tree& t : trees) {
    if (!t.files) continue;
    if (prepare_only) {
      const std::string dir = work + "/bench-restore-" + std::to_string(&t - trees);
      const Prepared p = prepare(dir, t);
      std::printf("%s: %s --child %s ROOT %s local|remote|tls\n", t.name.c_str(), argv[0],
                  p.medium.c_str(), dir.c_str());
      continue;
    }
    const Prepared p = prepare(base, t);
    for (Side& s : sides) s.runs.clear();
    for (std::size_t round = 0; round < rounds; ++round) {
      // The order turns each round, so that neither side always runs first.
      for (std::size_t k = 0; k < sides.size(); ++k) {
        Side& s = sides[(k + round) % sides.size()];
        s.runs.push_back(run_side(s, p, out, base));
      }
    }
    const Side& tar = sides.back();
    for (const Side& s : sides) {
      std::vector<double> er, cr;
      for (std::size_t r = 0; r < rounds; ++r) {
        er.push_back(tar.runs[r].elapsed / s.runs[r].elapsed);
        cr.push_back(s.runs[r].cpu > 0 ? tar.runs[r].cpu / s.runs[r].cpu : 0);
      }
      const bool is_tar = s.tar;
      std::printf("%-14s %7zu %-6s | %-24s | %-24s | %-22s | %-22s | %s\n", t.name.c_str(), t.files,
                  s.name, spread(field(s.runs, &Run::elapsed, 1e3), "%.1f").c_str(),
                  spread(field(s.runs, &Run::cpu, 1e3), "%.1f").c_str(),
                  is_tar ? "" : spread(er, "%.2fx").c_str(),
                  is_tar ? "" : spread(cr, "%.2fx").c_str(),
                  spread(field(s.runs, &Run::peak, 1), "%.1f").c_str());
    }
    print_link_ratio(sides, t, rounds);
    std::fflush(stdout);
  }

  const std::vector<std::size_t> counts =
      prepare_only ? std::vector<std::size_t>{} : parse_counts(scale);
  if (!counts.empty()) {
    std::printf("\nper file, deep trees of 100-byte files, one round each\n");
    std::printf("%9s %-6s | %12s %12s | %9s\n", "files", "side", "elapsed µs", "cpu µs",
                "peak MiB");
  }
  for (std::size_t n : counts) {
    const Prepared p = prepare(base, {"scale", n, 100, 4});
    for (const Side& s : sides) {
      const Run r = run_side(s, p, out, base);
      const double per = 1e6 / static_cast<double>(n);
      std::printf("%9zu %-6s | %12.2f %12.2f | %9.1f\n", n, s.name, r.elapsed * per, r.cpu * per,
                  r.peak);
      std::fflush(stdout);
    }
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::remove_all(base, ec);
  return 0;
}

// bench-restore [--work DIR] [--target DIR] [--small N] [--medium N]
//               [--large N] [--large-mib N] [--deep N] [--temp-names]
//
// For each tree (N small files of 4 KiB, N medium files of 1 MiB, N large
// files, and a deep tree of N small files of 100 bytes, 10 to a directory
// and 4 levels down), writes the tree as a session onto a medium file and
// as a GNU tar archive (-b 128) in --work (default $TMPDIR), then times:
//   restore: brastel's restore path (the media driver's session, the media
//            data stream, the list restore's writer) into the file-system
//            agent whose resource is a directory in --target (default
//            /dev/shm);
//   tar:     tar -x -b 128 -p --no-same-owner of the same files into
//            another directory of --target;
//   link:    for the small and deep trees, the restore again through the
//            agent daemon on loopback, over the clear and the encrypted
//            link (the ratio is clear time / encrypted time).
// Neither side syncs. Prints files/s and MB/s of both and the ratio, and
// the ratio of the processor time (user and system) each side used, which
// a loaded machine disturbs less than the elapsed time.
// --temp-names makes the agent write every file under a temporary name and
// rename it, as it does where unnamed files cannot be named (no
// CAP_DAC_READ_SEARCH, or a file system without O_TMPFILE).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "database/isam/isam.h"
#include "database/system_control.h"
#include "foundation/collection.h"
#include "jobnet/file_spec.h"
#include "jobnet/sms_resource.h"
#include "jobnet/sms_session.h"
#include "platform/settings/ini_file.h"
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

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Processor seconds (user and system) of this process or of its waited-for
// children.
double cpu_seconds(int who) {
  struct rusage u {};
  getrusage(who, &u);
  const auto s = [](const timeval& v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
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
  const char* name;
  std::size_t files;
  std::uint64_t size;
  int depth;  // 0: flat
};

void make_tree(const std::string& dir, const Tree& t) {
  std::mt19937 random(11);
  std::string data(static_cast<std::size_t>(t.size), '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (std::size_t i = 0; i < t.files; ++i) {
    std::string sub = dir;
    if (t.depth) {
      std::size_t n = i / 10;
      for (int level = 0; level < t.depth; ++level) {
        sub += "/d" + std::to_string(n % 10);
        n /= 10;
      }
    }
    fs::create_directories(sub);
    std::ofstream(sub + "/f" + std::to_string(i), std::ios::binary) << data;
  }
}

int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// Where set, the restore reaches its agent through this provider instead
// of the agent in process (the link line below).
qv::sms::TsaProvider* g_agents = nullptr;

// The restore of the medium's session into root through the agent in
// process, as brastel runs it.
double restore_seconds(const std::string& medium_path, const std::string& root) {
  qv::sms::TsaConfig config;
  config.tsa_name = "BENCH.QVTSA";
  config.target_service = "BENCH";
  config.resources.push_back({"HOME", root});
  // As tar: no file is flushed to storage.
  config.sync_files = false;
  std::string hash;
  if (qv::sms::hash_secret(kSecret, &hash, true) != 0) die("hash");
  config.users.push_back({"backup", hash});
  qv::sms::FileTsaProvider provider(config);
  qv::sms::TsaProvider* old = qv::sms::set_tsa_provider(g_agents ? g_agents : &provider);
  ERRREC* e = nullptr;
  SMSESSION* session = XJSM_NewSession(&e);
  check(e, "session");
  RESNAME name;
  RESNAME_Init(&name);
  RESNAME_Parse(&name, "[BENCH.QVTSA]BENCH/HOME");
  RTSA_TARGET target;
  check(XJSM_ConnectResource(session, &name, "backup", kSecret, &target.resource), "connect");
  check(XJSM_SelectNameSpace(target.resource, qv::sms::kFsNameSpace), "name space");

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
  op->controlDirectory = medium_path.substr(0, medium_path.rfind('/'));
  RestoreDriveListMedia media(file->list);
  RestoreProgress progress;
  RESTORE_RUN run;
  run.media = &media;
  run.progress = &progress;
  run.connectTarget = [&target](RestoreOperation* o) {
    o->target = &target;
    return static_cast<ERRREC*>(nullptr);
  };
  const auto t0 = Clock::now();
  check(RestoreJob_MediaPass(&run, op.get()), "restore");
  const double s = seconds_since(t0);
  if (run.totals.items.failed || run.totals.items.refused) die("restore (items failed)");
  op.reset();
  XJSM_FreeSession(session);
  qv::sms::set_tsa_provider(old);
  return s;
}

// The link line: the same restore through the agent daemon on loopback, as
// brastel reaches qv-tsa, over the clear link and over the encrypted one
// (the agent enrolled with an authority of its own), each in a home of its
// own below work with the daemon in this process. The two alternate, at
// least three times and until each has run two seconds (at most nine), and
// the best run of each counts, which a loaded machine disturbs less. Prints
// files/s and MB/s of both, their ratio (goal: at least 0.9) and the ratio
// of the processor time (client and agent are both this process).
void link_line(const Tree& t, const std::string& medium_path, const std::string& work,
               const std::string& out) {
  const char* old_home = std::getenv("QUORVANDEL_HOME");
  const std::string saved = old_home ? old_home : "";
  std::string homes[2];
  double best[2] = {0, 0}, best_cpu[2] = {0, 0}, total[2] = {0, 0};
  for (int round = 0; round < 9 && (round < 3 || total[0] < 2 || total[1] < 2); ++round) {
    for (int encrypted = 0; encrypted < 2; ++encrypted) {
      homes[encrypted] = work + "/bench-restore-link" + (encrypted ? "-tls." : "-clear.") +
                         std::to_string(getpid());
      if (round == 0) g_cleanup.push_back(homes[encrypted]);
      setenv("QUORVANDEL_HOME", homes[encrypted].c_str(), 1);
      const std::string root = out + "/link";
      std::error_code ec;
      fs::remove_all(root, ec);
      fs::create_directories(root);
      if (round == 0) {
        if (qv::sms::set_tsa_names("BENCH.QVTSA", "BENCH") != 0 ||
            qv::sms::set_tsa_resource("HOME", root) != 0 ||
            qv::sms::set_tsa_user("backup", kSecret, true) != 0)
          die("link settings");
        auto ini = qv::settings::IniFile::load(qv::sms::tsa_config_path());
        if (!ini) die("link settings");
        ini->set("agent", "sync", "no");  // as tar
        if (!ini->save(qv::sms::tsa_config_path())) die("link settings");
        if (encrypted && qv::sms::enrol_agent("BENCH.QVTSA", qv::sms::link_dir()) != 0)
          die("enrol");
      }
      qv::sms::TsaDaemon daemon;
      if (daemon.start() != 0 || daemon.encrypted() != (encrypted == 1)) die("agent daemon");
      qv::sms::RemoteTsaProvider agents({{"BENCH.QVTSA", "127.0.0.1", daemon.port()}});
      g_agents = &agents;
      const double c0 = cpu_seconds(RUSAGE_SELF);
      const double s = restore_seconds(medium_path, root);
      const double c = cpu_seconds(RUSAGE_SELF) - c0;
      g_agents = nullptr;
      daemon.stop();
      total[encrypted] += s;
      if (round == 0 || s < best[encrypted]) best[encrypted] = s;
      if (round == 0 || c < best_cpu[encrypted]) best_cpu[encrypted] = c;
      fs::remove_all(root, ec);
    }
  }
  if (old_home) {
    setenv("QUORVANDEL_HOME", saved.c_str(), 1);
  } else {
    unsetenv("QUORVANDEL_HOME");
  }
  for (const std::string& home : homes) {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  const double mb = static_cast<double>(t.files) * static_cast<double>(t.size) / 1e6;
  std::printf(
      "%-14s %8s | %12.0f %10.1f | %12.0f %10.1f | %5.2fx | %8.2fx (clear | encrypted link)\n",
      "  via link", "", t.files / best[0], mb / best[0], t.files / best[1], mb / best[1],
      best[0] / best[1], best_cpu[1] > 0 ? best_cpu[0] / best_cpu[1] : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // The list restore keeps its scratch path table in the database engine.
  if (CT_Init(3, 132, 4) != 0) die("database engine");
  std::string work = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string target = "/dev/shm";
  std::size_t small = 2000, medium = 100, large = 2, large_mib = 256, deep = 100000;
  for (int i = 1; i < argc; i += 2) {
    std::string o = argv[i];
    if (o == "--temp-names") {
      qv::sms::set_tsa_unnamed_files(false);
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (o == "--work")
      work = argv[i + 1];
    else if (o == "--target")
      target = argv[i + 1];
    else if (o == "--small")
      small = std::strtoul(argv[i + 1], nullptr, 10);
    else if (o == "--medium")
      medium = std::strtoul(argv[i + 1], nullptr, 10);
    else if (o == "--large")
      large = std::strtoul(argv[i + 1], nullptr, 10);
    else if (o == "--large-mib")
      large_mib = std::strtoul(argv[i + 1], nullptr, 10);
    else if (o == "--deep")
      deep = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const std::string base = work + "/bench-restore." + std::to_string(getpid());
  const std::string out = target + "/bench-restore." + std::to_string(getpid());
  const std::string installation = work + "/bench-restore-installation." + std::to_string(getpid());
  g_cleanup = {base, out, installation};
  CDB* cdb = open_installation(installation);
  const Tree trees[] = {{"small 4 KiB", small, 4096, 0},
                        {"medium 1 MiB", medium, 1u << 20, 0},
                        {"large", large, static_cast<std::uint64_t>(large_mib) << 20, 0},
                        {"deep 100 B", deep, 100, 4}};
  std::printf("%-14s %8s | %12s %10s | %12s %10s | %6s | %9s\n", "tree", "files", "restore f/s",
              "MB/s", "tar f/s", "MB/s", "ratio", "cpu ratio");
  for (const Tree& t : trees) {
    if (!t.files) continue;
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::remove_all(out, ec);
    const std::string source = base + "/source";
    make_tree(source, t);
    const std::string medium_path = base + "/medium.qvtape";
    {
      std::unique_ptr<qv::mkmedia::MediumFile> file;
      qv::mkmedia::MediumFileOptions options;
      options.capacity = 64ull << 30;
      check(qv::mkmedia::open_medium_file(medium_path, options, &file), "medium");
      qv::mkmedia::TreeSessionOptions s;
      s.source = source;
      s.session_name = "SV1";
      check(qv::mkmedia::write_tree_session(file->medium, s, nullptr), "session");
    }
    const std::string archive = base + "/tree.tar";
    if (run({"tar", "-c", "-b", "128", "-f", archive, "-C", source, "."}) != 0) die("tar -c");
    fs::create_directories(out + "/restore");
    fs::create_directories(out + "/tar");
    const double c0 = cpu_seconds(RUSAGE_SELF);
    const double r = restore_seconds(medium_path, out + "/restore");
    const double rc = cpu_seconds(RUSAGE_SELF) - c0;
    const double x0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    if (run({"tar", "-x", "-b", "128", "-p", "--no-same-owner", "-f", archive, "-C",
             out + "/tar"}) != 0)
      die("tar -x");
    const double x = seconds_since(t0);
    const double xc = cpu_seconds(RUSAGE_CHILDREN) - x0;
    const double mb = static_cast<double>(t.files) * static_cast<double>(t.size) / 1e6;
    std::printf("%-14s %8zu | %12.0f %10.1f | %12.0f %10.1f | %5.2fx | %8.2fx\n", t.name, t.files,
                t.files / r, mb / r, t.files / x, mb / x, x / r, rc > 0 ? xc / rc : 0.0);
    std::fflush(stdout);
    // The small and the deep trees through the agent link too.
    if (t.size <= 4096) link_line(t, medium_path, work, out);
    fs::remove_all(out, ec);
    fs::remove_all(base, ec);
  }
  close_installation(cdb);
  std::error_code ec;
  fs::remove_all(installation, ec);
  return 0;
}

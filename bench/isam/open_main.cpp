// bench-isam-open: what a session activation costs (the System Control
// Database's table files opened for reading and closed again, as a
// console's alert monitor does when it reads the media library), with the
// table files of OTHERS further installations held open meanwhile by another
// process, as the job server and other programs of a machine hold theirs
// (so their change counters' segments lie beside this one's). Prints, per
// activation, the median and the spread (lowest-highest) of ROUNDS rounds
// of COUNT activations each, in microseconds. Run it from the release build.
//
// Usage: bench-isam-open [--others N] [--rounds N] [--count N]
#include <signal.h>
#include <sys/wait.h>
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
#include "bench/scratch_home.h"
#include "database/isam/isam.h"
#include "foundation/error_record.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr, "usage: bench-isam-open [--others N] [--rounds N] [--count N]\n");
  return 2;
}

// Holds the tables of every installation in dirs open until its parent
// closes the pipe (or dies); says "r" on ready once they are all open.
[[noreturn]] void hold(const std::vector<std::string>& dirs, int ready, int done) {
  if (CT_Init(3, 132, 4) != 0) _exit(3);
  std::vector<std::unique_ptr<qv::DirectSession>> held;
  for (const std::string& dir : dirs) {
    held.push_back(std::make_unique<qv::DirectSession>(dir.c_str()));
    if (EH_Consume(held.back()->MakeCurrent(0, 0))) _exit(3);
  }
  if (write(ready, "r", 1) != 1) _exit(3);
  char c;
  while (read(done, &c, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int others = 3, rounds = 7, count = 200;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](int* out) {
      if (i + 1 >= argc) return false;
      *out = std::atoi(argv[++i]);
      return *out >= 0;
    };
    if (std::strcmp(argv[i], "--others") == 0) {
      if (!value(&others)) return usage();
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      if (!value(&rounds) || rounds == 0) return usage();
    } else if (std::strcmp(argv[i], "--count") == 0) {
      if (!value(&count) || count == 0) return usage();
    } else {
      return usage();
    }
  }
  // The directory goes on every way out of this process (the child that
  // holds the others' tables never returns from main).
  const qv::bench::ScratchHome scratch("qvbench");
  if (!scratch.made()) return 2;
  const std::string& home = scratch.path();

  if (CT_Init(3, 132, 4) != 0) return 3;
  std::vector<std::string> dirs;
  for (int i = 0; i <= others; ++i) {
    const std::string dir = home + "/inst" + std::to_string(i);
    if (qv::testing::make_installation(dir, false)) {
      std::fprintf(stderr, "bench-isam-open: the installation %s cannot be made\n", dir.c_str());
      return 3;
    }
    dirs.push_back(dir);
  }
  CT_Free();

  // The others' tables, held open by a child of its own.
  int ready[2], done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) return 2;
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    hold(std::vector<std::string>(dirs.begin() + 1, dirs.end()), ready[1], done[0]);
  }
  close(ready[1]);
  close(done[0]);
  struct Reap {
    pid_t child;
    int done;
    ~Reap() {
      close(done);
      int status = 0;
      for (int i = 0; i < 5000; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return;
        usleep(1000);
      }
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
  } reap{child, done[1]};
  char r = 0;
  if (read(ready[0], &r, 1) != 1) {
    std::fprintf(stderr, "bench-isam-open: the other installations' tables cannot be opened\n");
    return 3;
  }
  close(ready[0]);

  if (CT_Init(3, 132, 4) != 0) return 3;
  qv::DirectSession session(dirs[0].c_str());
  // The first activation opens the database (its definitions); the ones
  // measured open and close its tables only.
  if (EH_Consume(session.MakeCurrent(0, 0)) || EH_Consume(session.ReleaseCurrent())) {
    std::fprintf(stderr, "bench-isam-open: the session cannot be activated\n");
    return 3;
  }
  std::vector<double> us;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
      if (EH_Consume(session.MakeCurrent(0, 0)) || EH_Consume(session.ReleaseCurrent())) {
        std::fprintf(stderr, "bench-isam-open: an activation failed\n");
        return 1;
      }
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / count);
  }
  std::printf(
      "session activation (tables opened and closed), %d other installations open: "
      "%s us\n",
      others, qv::bench::spread(us, "%.1f").c_str());
  return 0;
}

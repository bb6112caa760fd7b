// bench-gui-idle: the console's idle step under load. Four installations,
// each with its job server, device server and migration monitor (the
// emulators, in a child process) flooding the console: server states and
// attention changes without pause, a device list of 64 devices and 2000
// media answered to every request, 500 resource states changing all the
// time, at 10,000 of each a second. The console side runs four Control Panels' alert monitors and
// alert palettes (offscreen) as the console's idle calls and timer do: one
// monitor step each per idle call, the palettes refreshed every 500 ms.
// Prints the longest idle step, the 99th percentile and the mean, against
// the goal of 10 ms, of SECONDS after the first seconds in which the new
// installations' files settle (whose longest step it prints apart). Not run
// by ctest; run it from the release build.
//
//   bench-gui-idle [SECONDS]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/scratch_home.h"
#include "console/alert_monitor.h"
#include "console/palette_bar.h"
#include "database/isam/isam.h"
#include "emulators/devserver/device_server.h"
#include "emulators/jobserver/job_server.h"
#include "emulators/migmonitor/migration_monitor.h"
#include "foundation/path.h"
#include "jobnet/job_queue.h"
#include "jobnet/session_access.h"
#include "jobnet/testing/make_installation.h"
#include "platform/gui/resource_module.h"
#include "platform/net/net_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kInstallations = 4;

struct Peers {
  std::unique_ptr<qv::devserver::FixedSource> source;
  std::unique_ptr<qv::devserver::DeviceServer> dev;
  std::unique_ptr<qv::migmonitor::MigrationMonitor> mig;
  std::unique_ptr<qv::jobserver::JobServer> job;
};

// The peers of one installation, listening; their addresses are written
// into the installation's queue header. Only the first installation has a
// job server: the job channel is published under one name per machine, so
// every installation's monitor reaches that one.
void start_peers(const std::string& dir, bool job_server, Peers* p) {
  p->source = std::make_unique<qv::devserver::FixedSource>();
  for (int i = 0; i < 64; ++i)
    p->source->inventory.devices.push_back({"DRIVE " + std::to_string(i), 2, 0});
  for (int i = 0; i < 2000; ++i)
    p->source->inventory.media.push_back({false, "LIB:" + std::to_string(i), "Slot", "Changer"});
  p->dev = std::make_unique<qv::devserver::DeviceServer>(p->source.get());
  p->mig = std::make_unique<qv::migmonitor::MigrationMonitor>();
  if (EH_Consume(p->dev->Open()) || EH_Consume(p->mig->Open())) {
    std::fprintf(stderr, "bench-gui-idle: the device server or monitor cannot listen\n");
    std::exit(3);
  }
  std::uint32_t code = 0;
  if (job_server) {
    p->job = std::make_unique<qv::jobserver::JobServer>(dir);
    p->job->ServeConsoles(p->dev->AddressText(), p->mig->AddressText());
    code = EH_Consume(p->job->Open());
  } else {
    PATH* path = PATH_New(1024);
    PATH_SetText(path, dir.c_str());
    JOBQ* queue = JOBQ_NewQueue();
    code = EH_Consume(JOBQ_OpenQueue(queue, path));
    if (!code)
      code = EH_Consume(qv::jobq_set_client_record(queue, p->dev->AddressText().c_str(),
                                                   p->mig->AddressText().c_str()));
    JOBQ_FreeQueue(queue);
    PATH_Delete(path);
  }
  if (code) {
    std::fprintf(stderr, "bench-gui-idle: the peers do not start (%06X)\n",
                 static_cast<unsigned>(code));
    std::exit(3);
  }
}

// The child: floods every console that connects, until killed: each round
// (every 100 microseconds, so that a console busy with a device pass is not
// buried under more than its sockets hold) one server state, one attention
// change and one resource state per installation, and whatever device and
// media lists were asked for.
[[noreturn]] void flood(std::vector<Peers>& peers) {
  std::uint32_t n = 0;
  for (;;) {
    usleep(100);
    for (Peers& p : peers) {
      p.dev->Step(0);
      p.mig->Step(0);
      ++n;
      if (p.job) {
        p.job->Step(0);
        p.job->Consoles().Announce({static_cast<std::int16_t>(n % 2), 0, 0, 0});
        JOBID id{n % 50 + 1, 1};
        p.job->Consoles().Attention(id, (n / 50) % 2 == 0);
      }
      qv::jcm::ResourceState s;
      s.resource = static_cast<std::uint16_t>(n % 500);
      s.code = (n % 3) ? HSM_STATE_CRITICAL : 0;
      p.mig->SetResource(s);
    }
  }
}

class Host : public ZQAlertHost {};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The directory goes on every way out of this process (the peers' child
  // never returns from main).
  const qv::bench::ScratchHome scratch("qvbench");
  if (!scratch.made()) return 2;
  const std::string& home = scratch.path();

  std::vector<std::string> dirs;
  if (CT_Init(3, 132, 4) != 0) return 3;
  for (int i = 0; i < kInstallations; ++i) {
    const std::string dir = home + "/inst" + std::to_string(i);
    if (qv::testing::make_installation(dir, false)) return 3;
    PATH* path = PATH_New(1024);
    PATH_SetText(path, dir.c_str());
    if (EH_Consume(qv::jobq_create_queue(path, qv::net::computer_name().c_str(), "Bench", 3)))
      return 3;
    PATH_Delete(path);
    dirs.push_back(dir);
  }
  CT_Free();
  // The peers live in a child process of their own (the database engine
  // and the peers' sockets are the child's); it says "ready" once they
  // listen and their addresses are in the queues' headers.
  int ready[2];
  if (pipe(ready) != 0) return 2;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (CT_Init(3, 132, 4) != 0) _exit(3);
    auto* peers = new std::vector<Peers>(kInstallations);
    for (int i = 0; i < kInstallations; ++i)
      start_peers(dirs[static_cast<std::size_t>(i)], i == 0,
                  &(*peers)[static_cast<std::size_t>(i)]);
    if (write(ready[1], "r", 1) != 1) _exit(3);
    flood(*peers);
  }
  close(ready[1]);
  char r = 0;
  if (read(ready[0], &r, 1) != 1) {
    std::fprintf(stderr, "bench-gui-idle: the peers did not start\n");
    waitpid(child, nullptr, 0);
    return 3;
  }
  if (CT_Init(3, 132, 4) != 0) return 3;

  QApplication qt(argc, argv);
  std::string why;
  auto module = qv::gui::ResourceModule::OpenBesideProgram(qv::gui::kVenmarchFileName, &why);
  if (!module) std::fprintf(stderr, "bench-gui-idle: %s\n", why.c_str());
  if (module) qv::gui::SetCurrentResources(module.get());
  Host host;
  std::vector<std::unique_ptr<qv::DirectSession>> sessions;
  std::vector<std::unique_ptr<ZQAlertMonitor>> monitors;
  std::vector<std::unique_ptr<ZQAlertPalette>> palettes;
  for (int i = 0; i < kInstallations; ++i) {
    sessions.push_back(
        std::make_unique<qv::DirectSession>(dirs[static_cast<std::size_t>(i)].c_str()));
    monitors.push_back(std::make_unique<ZQAlertMonitor>(sessions.back().get(), &host, true));
    EH_Delete(monitors.back()->Start());
    palettes.push_back(std::make_unique<ZQAlertPalette>());
    palettes.back()->CreateAt(true, 10, 10 + 60 * i, nullptr, nullptr);
    palettes.back()->show();
  }
  // The installations were made just now; a console's are older. Their
  // files settle (ZQAlertMonitor::kLibrarySettle) in the first seconds,
  // measured apart; the figures are of the steps after them.
  std::vector<double> steps, fresh_steps;
  double by_state[9] = {};
  const auto fresh_end = Clock::now() + std::chrono::seconds(ZQAlertMonitor::kLibrarySettle + 2);
  const auto end = fresh_end + std::chrono::seconds(seconds);
  auto next_timer = Clock::now();
  std::size_t fresh_reads = 0;
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    const bool fresh = t0 < fresh_end;
    for (auto& m : monitors) {
      const int state = m->GetState();
      const auto s0 = Clock::now();
      m->Step();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - s0).count();
      if (state >= 0 && state < 9 && !fresh) by_state[state] = std::max(by_state[state], ms);
    }
    if (t0 >= next_timer) {
      next_timer = t0 + std::chrono::milliseconds(500);
      for (int i = 0; i < kInstallations; ++i) {
        const ZQAlertMonitor& m = *monitors[static_cast<std::size_t>(i)];
        ZQAlertFlags f{m.IsJobServerInactive(),   m.HasAttentionJobs(),    m.IsServerHold(),
                       m.IsLastAutomaticFailed(), m.IsMediaNotAvailable(), m.GetDeviceAlert(),
                       m.IsMigrationMonitorDown()};
        palettes[static_cast<std::size_t>(i)]->UpdateFrom(f);
      }
    }
    (fresh ? fresh_steps : steps)
        .push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (fresh)
      for (auto& m : monitors) fresh_reads = std::max(fresh_reads, m->LibraryReads());
    QApplication::processEvents();
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::size_t passes = 0, reads = 0;
  int inactive = 0, channels = 0;
  for (auto& m : monitors) {
    passes += m->PassesDone();
    reads += m->LibraryReads();
    inactive += m->IsJobServerInactive();
    channels += (m->HasJobChannel() ? 1 : 0) + (m->HasDeviceChannel() ? 1 : 0) +
                (m->HasMigrationChannel() ? 1 : 0);
  }
  std::vector<int> end_states;
  for (auto& m : monitors) end_states.push_back(m->GetState());
  monitors.clear();
  sessions.clear();
  CT_Free();
  std::sort(steps.begin(), steps.end());
  std::sort(fresh_steps.begin(), fresh_steps.end());
  double sum = 0;
  for (double s : steps) sum += s;
  std::printf(
      "bench-gui-idle: %d Control Panels, %zu idle steps in %d s, %zu device passes, "
      "%d channels open, %d job servers inactive\n",
      kInstallations, steps.size(), seconds, passes, channels, inactive);
  std::printf("  longest %.3f ms, 99th percentile %.3f ms, mean %.4f ms (goal: under 10 ms)\n",
              steps.empty() ? 0.0 : steps.back(),
              steps.empty() ? 0.0 : steps[steps.size() * 99 / 100],
              steps.empty() ? 0.0 : sum / static_cast<double>(steps.size()));
  std::printf(
      "  first %d s (files fresh, media library read at each server state): longest %.3f ms, "
      "%zu reads of the media library at most per monitor; %zu reads in all\n",
      static_cast<int>(ZQAlertMonitor::kLibrarySettle + 2),
      fresh_steps.empty() ? 0.0 : fresh_steps.back(), fresh_reads, reads);
  std::printf("  states at the end:");
  for (int st : end_states) std::printf(" %d", st);
  std::printf("\n  longest monitor step by state:");
  for (int i = 0; i < 9; ++i) std::printf(" %d:%.3f", i, by_state[i]);
  std::printf(" ms\n");
  return 0;
}

// bench-gui-status: a job that floods its monitors with progress records
// (current path, current file, totals, status), against one job status
// window fed from the idle passes of the event loop, beside a bare reader
// of the same link (poll and receive, nothing shown) in one run. Prints the
// messages per second of both and their ratio, and the longest and the
// 99th-percentile time of one idle step of the window.
//
// Usage: bench-gui-status [--messages N]   (default 600)
//
// Noticed: with floods above about a thousand records even the bare reader
// stops seeing whole frames while the sender has sent them all (the
// transport's poll, jobnet/net_provider.cpp); the default stays below.
// Runs on the offscreen platform when no display is set.
#include <poll.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/collection.h"
#include "foundation/error_record.h"
#include "foundation/memory.h"
#include "foundation/password.h"
#include "guifw/job_windows.h"
#include "guifw/spinner_client_app.h"
#include "jobnet/channel_message.h"
#include "jobnet/job_queue.h"
#include "jobnet/monitor_check.h"
#include "jobnet/net_provider.h"
#include "jobnet/tli_endpoint.h"
#include "platform/byte_codec.h"
#include "platform/gui/frame_window.h"
#include "platform/gui/resource_module.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchApp : public ZQSpinnerClientApp {
 public:
  BenchApp() {
    AddStatusTemplates();
    frame_ = std::make_unique<qv::gui::MainFrame>();
    frame_->resize(900, 700);
    SetMainFrame(frame_.get());
    frame_->show();
  }
  ~BenchApp() override { SetMainFrame(nullptr); }

 private:
  std::unique_ptr<qv::gui::MainFrame> frame_;
};

std::vector<std::uint8_t> message(std::uint32_t type, std::size_t size) {
  std::vector<std::uint8_t> m(size, 0);
  qv::jcm::build_header(m.data(), m.size(), nullptr, type);
  return m;
}

// A text into a field of the message (cut to size - 1 characters).
void put(std::vector<std::uint8_t>& m, std::size_t at, const std::string& text, std::size_t size) {
  std::memcpy(m.data() + at, text.data(), std::min(text.size(), size - 1));
}

// The flood: n progress records, then the job result.
std::vector<std::vector<std::uint8_t>> flood(std::size_t n) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> m;
    switch (i % 4) {
      case 0: {
        m = message(JCM_CURRENT_PATH, 60);
        put(m, 22, "\\DATA\\DIR" + std::to_string(i / 64), 38);
        break;
      }
      case 1: {
        m = message(JCM_CURRENT_FILE, 60);
        put(m, 22, "file" + std::to_string(i) + ".dat", 38);
        break;
      }
      case 2: {
        m = message(JCM_REMAINING_TOTALS, 57);
        put(m, 22, std::to_string(n - i), 15);
        put(m, 37, std::to_string((n - i) * 4096), 19);
        break;
      }
      default:
        m = message(JCM_JOB_STATUS, 384);
        put(m, 69, "TAPE-000" + std::to_string(i % 10), 45);
        break;
    }
    out.push_back(std::move(m));
  }
  out.push_back(message(JCM_JOB_RESULT, JCM_JOB_RESULT_SIZE));
  return out;
}

struct Listener {
  qv::netipc::EndpointPtr endpoint{NETIPC_Create()};
  std::string address;
  Listener() {
    std::uint32_t i = 0;
    while (i < qv::netipc::provider_count(endpoint.get())) {
      NETPROV* p = qv::netipc::provider_at(endpoint.get(), i);
      if (ERRREC* e = p->Listen()) {
        EH_Delete(e);
        void* removed = nullptr;
        EH_Delete(CL_Remove(endpoint->providers, i, &removed));
        p->Destroy();
        continue;
      }
      ++i;
    }
    std::uint8_t* list = NETIPC_BuildAddressList(endpoint.get());
    address.assign(reinterpret_cast<char*>(list), NETIPC_AddressListLength(endpoint.get()));
    MEM_Free(list);
  }
  // The job's side: accept, check, send everything.
  void Serve(const std::vector<std::vector<std::uint8_t>>& messages) {
    NETPROV* l = qv::netipc::provider_at(endpoint.get(), 0);
    pollfd fd{l->socket, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) return;
    qv::netipc::ProviderPtr c(l->tag[0] == 'S' ? NETPROV_NewSpx() : NETPROV_NewTcp());
    if (ERRREC* e = l->Accept(c.get())) {
      EH_Delete(e);
      return;
    }
    std::vector<std::uint8_t> challenge = message(JCM_MONITOR_CHALLENGE, JCM_MONITOR_CHECK_SIZE);
    EH_Delete(c->Send(challenge.data(), static_cast<std::uint16_t>(challenge.size()), 1));
    for (const auto& m : messages)
      if (ERRREC* e = c->Send(m.data(), static_cast<std::uint16_t>(m.size()), 1)) {
        EH_Delete(e);
        return;
      }
    // Stay until the reader has closed (at most ten seconds).
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      int pending = 0;
      if (ERRREC* e = c->Poll(&pending)) {
        EH_Delete(e);
        return;
      }
      std::vector<std::uint8_t> b(JCM_MAX_MESSAGE);
      std::size_t got = 0;
      if (pending) {
        if (ERRREC* e = c->Receive(b.size(), b.data(), &got)) {
          EH_Delete(e);
          return;
        }
      } else {
        pollfd p{c->socket, POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    }
  }
};

// The bare reader: connect, answer the check, read to the result.
double bare_rate(const std::vector<std::vector<std::uint8_t>>& messages) {
  Listener listener;
  std::thread job([&] { listener.Serve(messages); });
  qv::netipc::EndpointPtr reader(NETIPC_Create());
  EH_Delete(NETIPC_ConnectWithList(reader.get(), listener.address.size(), listener.address.data(),
                                   NETADDR_BINARY));
  std::vector<std::uint8_t> b(1051);
  std::size_t got = 0, count = 0;
  auto start = Clock::now();
  for (;;) {
    int pending = 0;
    if (ERRREC* e = NETIPC_Poll(reader.get(), &pending)) {
      EH_Delete(e);
      break;
    }
    if (!pending) continue;
    if (ERRREC* e = NETIPC_Receive(reader.get(), b.size(), b.data(), &got)) {
      EH_Delete(e);
      break;
    }
    JCM_HEADER h;
    if (!qv::jcm::decode_header(b.data(), got, &h)) break;
    if (h.type == JCM_MONITOR_CHALLENGE) {
      std::uint8_t proof[JCM_MONITOR_CHECK_SIZE];
      EH_Delete(qv::jcm::build_monitor_proof(b.data(), got, proof));
      EH_Delete(NETIPC_Send(reader.get(), proof, sizeof proof, 1));
      start = Clock::now();
      continue;
    }
    ++count;
    if (h.type == JCM_JOB_RESULT) break;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  NETIPC_DisconnectQuiet(reader.get());
  job.join();
  return static_cast<double>(count) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 600;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--messages") == 0) n = std::strtoul(argv[i + 1], nullptr, 10);
  if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string home =
      (std::filesystem::temp_directory_path() / ("qv-bench-gui-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(home);
  setenv("QUORVANDEL_HOME", home.c_str(), 1);
  {
    std::uint8_t d[qv::kPwdDigestSize], any[1] = {0};
    EH_Delete(qv::pwd_installation_digest(kJslDigestContext, any, 1, d, true));
  }
  QApplication qt(argc, argv);
  std::string why;
  auto module = qv::gui::ResourceModule::OpenBesideProgram(qv::gui::kVenmarchFileName, &why);
  if (!module) {
    std::fprintf(stderr, "bench-gui-status: %s\n", why.c_str());
    return 1;
  }
  qv::gui::SetCurrentResources(module.get());
  const auto messages = flood(n);
  const double bare = bare_rate(messages);

  double window_rate = 0;
  double longest_ms = 0, p99_ms = 0;
  {
    BenchApp app;
    Listener listener;
    std::thread job([&] { listener.Serve(messages); });
    QJOB* qjob = JOBQ_NewJob(JOBQ_RESTORE);
    qjob->jobId.number = 1;
    ZQSpinnerStatusDocument* doc = app.OpenSpinnerStatus(
        qjob, static_cast<std::uint16_t>(listener.address.size()), listener.address.data());
    JOBQ_FreeJob(qjob);
    if (!doc) {
      std::fprintf(stderr, "bench-gui-status: the window did not connect\n");
      job.join();
      return 1;
    }
    std::vector<double> steps;
    steps.reserve(n + 16);
    const auto start = Clock::now();
    long count = 0;
    while (doc->IsConnected()) {
      const auto t = Clock::now();
      // The event loop's idle passes: the count rises while no input comes.
      app.OnIdle(count++);
      steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      QCoreApplication::processEvents();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    window_rate = static_cast<double>(messages.size()) / seconds;
    std::sort(steps.begin(), steps.end());
    longest_ms = steps.empty() ? 0 : steps.back();
    p99_ms = steps.empty() ? 0 : steps[steps.size() * 99 / 100];
    app.CloseStatusDocuments();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    job.join();
  }
  std::printf("messages                   %zu\n", messages.size());
  std::printf("bare reader      msgs/s    %.0f\n", bare);
  std::printf("job status window msgs/s   %.0f\n", window_rate);
  std::printf("window / bare              %.3f\n", window_rate / bare);
  std::printf("idle step longest ms       %.3f\n", longest_ms);
  std::printf("idle step p99 ms           %.3f\n", p99_ms);
  qv::gui::SetCurrentResources(nullptr);
  std::filesystem::remove_all(home);
  return 0;
}

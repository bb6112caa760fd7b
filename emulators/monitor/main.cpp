// qv-monitor: a terminal monitor of a running job program, for tests and the
// demo. It connects to the job's status link, proves that it belongs to the
// installation (the link's check), prints one line per record the job sends
// and answers its prompts.
//
//   qv-monitor --address LIST [--answer N] [--command C] [--cancel]
//              [--cancel-on-prompt] [--stop-reading-after N] [--timeout S]
//              [--browse P]
//
// LIST is the text form of the link's address list (tag and 36 hexadecimal
// digits per entry). --answer N answers every alert and media request with
// the choice N; --command C answers them with the command character C;
// --cancel asks the job to cancel once greeted; --cancel-on-prompt cancels
// when a prompt arrives instead of answering; --stop-reading-after N stops
// reading after N records (a monitor that hangs) until the time-out.
// --browse P browses a medium that a media job offers: once its session
// list has come, the contents of the session at position P are asked for,
// and after them the browse is ended.
//
// Exit status: 0 after the job's result (12) or when the job closes the
// link; 1 when the link cannot be reached or refuses the monitor; 2 for a
// wrong command line; 3 at the time-out (default 60 s).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "emulators/monitor/monitor_client.h"
#include "jobnet/channel_message.h"
#include "platform/byte_codec.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qv-monitor --address LIST [--answer N] [--command C] [--cancel]\n"
               "                  [--cancel-on-prompt] [--stop-reading-after N] [--timeout S]\n"
               "                  [--browse P]\n");
  return 2;
}

std::string code_text(ERRREC* err) {
  char code[qv::kEhCodeTextSize];
  std::string out = EH_FormatCode(err, code);
  EH_Delete(err);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  long answer = -1;
  int command = -1;
  bool cancel = false, cancel_on_prompt = false;
  long stop_after = -1;
  long timeout_s = 60;
  long browse = -1;
  bool browse_asked = false;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--address") && more) {
      address = argv[++i];
    } else if (!std::strcmp(argv[i], "--answer") && more) {
      answer = std::strtol(argv[++i], nullptr, 10);
      if (answer < 0 || answer > 0xFFFF) return usage();
    } else if (!std::strcmp(argv[i], "--command") && more && std::strlen(argv[i + 1]) == 1) {
      command = static_cast<unsigned char>(argv[++i][0]);
    } else if (!std::strcmp(argv[i], "--cancel")) {
      cancel = true;
    } else if (!std::strcmp(argv[i], "--cancel-on-prompt")) {
      cancel_on_prompt = true;
    } else if (!std::strcmp(argv[i], "--stop-reading-after") && more) {
      stop_after = std::strtol(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--browse") && more) {
      browse = std::strtol(argv[++i], nullptr, 10);
      if (browse < 0) return usage();
    } else if (!std::strcmp(argv[i], "--timeout") && more) {
      timeout_s = std::strtol(argv[++i], nullptr, 10);
      if (timeout_s <= 0) return usage();
    } else {
      return usage();
    }
  }
  if (address.empty()) return usage();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(timeout_s);
  qv::monitor::MonitorClient client;
  if (ERRREC* err = client.Connect(address, false, 10000)) {
    std::printf("qv-monitor: cannot join the job (%s)\n", code_text(err).c_str());
    return 1;
  }
  long records = 0;
  bool greeted = false;
  for (;;) {
    if (Clock::now() >= until) {
      std::printf("qv-monitor: timed out\n");
      return 3;
    }
    if (stop_after >= 0 && records >= stop_after) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::vector<std::uint8_t> m;
    ERRREC* err = nullptr;
    if (!client.Next(&m, 200, &err)) {
      if (!err) continue;
      EH_Delete(err);
      std::printf(greeted ? "qv-monitor: link closed\n" : "qv-monitor: refused\n");
      return greeted ? 0 : 1;
    }
    ++records;
    const std::uint32_t type = qv::monitor::type_of(m);
    std::printf("%s\n", qv::monitor::describe(m).c_str());
    std::fflush(stdout);
    if (type == JCM_ELAPSED && !greeted) {
      greeted = true;
      if (cancel) {
        EH_Delete(client.Cancel());
        std::printf("qv-monitor: cancel sent\n");
      }
    }
    if ((type == JCM_ALERT_END || type == JCM_MEDIA_REQUEST_END) && m.size() >= 26) {
      const auto counter = static_cast<std::uint16_t>(qv::get_le32(m.data() + 22));
      if (cancel_on_prompt) {
        EH_Delete(client.Cancel());
        std::printf("qv-monitor: cancel sent\n");
      } else if (answer >= 0) {
        EH_Delete(client.Answer(counter, static_cast<std::uint16_t>(answer)));
        std::printf("qv-monitor: answered %ld to prompt %u\n", answer, counter);
      } else if (command >= 0) {
        EH_Delete(client.Command(counter, static_cast<std::uint16_t>(command)));
        std::printf("qv-monitor: command %c to prompt %u\n", command, counter);
      }
    }
    if (browse >= 0 && type == 302 && !browse_asked) {
      browse_asked = true;
      EH_Delete(client.SendRaw(qv::monitor::browse_message(307, browse)));
      std::printf("qv-monitor: asked for session %ld\n", browse);
    } else if (browse >= 0 && type == 305) {
      EH_Delete(client.SendRaw(qv::monitor::browse_message(309)));
      std::printf("qv-monitor: browse done\n");
    }
    std::fflush(stdout);
    if (type == JCM_JOB_RESULT) return 0;
  }
}

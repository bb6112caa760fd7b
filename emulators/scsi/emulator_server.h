// Serves an Emulator over a Unix stream socket (protocol in
// platform/scsiport/emulator_protocol.h): one thread accepts, one thread per
// connection answers its requests in order. The socket is created with mode
// 0600 in a directory of mode 0700, and only peers of the same user are
// served (SO_PEERCRED). A stale socket file left by a dead daemon is replaced;
// a live one makes start fail.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulators/scsi/emulator.h"

namespace qv::emul {

class EmulatorServer {
 public:
  // media_dir: where "insert tape" requests find their files.
  EmulatorServer(Emulator& emulator, std::string media_dir);
  ~EmulatorServer();
  EmulatorServer(const EmulatorServer&) = delete;
  EmulatorServer& operator=(const EmulatorServer&) = delete;

  // Starts listening at path; false with *error.
  bool start(const std::string& path, std::string* error);
  // Stops accepting, ends every connection and waits for the threads.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& request);

  Emulator& emulator_;
  std::string media_dir_;
  std::string path_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<int> connections_;
};

// Control requests for tests and tools, to a daemon at a socket path.
bool remote_add_fault(const std::string& socket, const std::string& line, std::string* error);
bool remote_recorded(const std::string& socket, std::vector<RecordedCommand>& out,
                     std::string* error);
bool remote_clear_recorded(const std::string& socket, std::string* error);
bool remote_insert_tape(const std::string& socket, std::uint8_t adapter, std::uint8_t target,
                        std::uint8_t lun, const std::string& file_name, std::string* error);

}  // namespace qv::emul

// Test support: a child process that maps a file for as long as the object
// lives (killed and waited for when it goes), so that a test sees a file in
// use by another process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qv::testing {

class FileMapper {
 public:
  explicit FileMapper(const std::string& path) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDONLY);
      void* m = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      char c = m == MAP_FAILED ? 'n' : 'y';
      (void)!::write(p[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(p[1]);
    pollfd pf{p[0], POLLIN, 0};
    char c = 0;
    if (pid_ > 0 && ::poll(&pf, 1, 10000) == 1 && ::read(p[0], &c, 1) == 1) mapped_ = c == 'y';
    ::close(p[0]);
  }
  ~FileMapper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  FileMapper(const FileMapper&) = delete;
  FileMapper& operator=(const FileMapper&) = delete;
  // True once the child has the file mapped.
  bool mapped() const { return mapped_; }

 private:
  pid_t pid_ = -1;
  bool mapped_ = false;
};

}  // namespace qv::testing

// Named local pipes: the stand-in for the system's "\\.\PIPE\<name>" pipes.
//
// A pipe is a Unix domain stream socket at $QUORVANDEL_HOME/run/pipe/<name>.
// The runtime directory is private to the user (mode 0700); the socket file
// itself gets the mode its server asks for (0600 for a private pipe, 0660
// where the members of the server's group may write too). Every accepted
// connection carries the peer's credentials (SO_PEERCRED), which the server
// checks with pipe_peer_allowed() before it reads anything.
//
// Paths of any length work: where the socket's path does not fit a socket
// address, the pipe directory is reached through /proc/self/fd.
//
// A server that finds a socket file nobody answers on (left behind by a
// server that died) takes its place; one that finds a live server fails with
// EADDRINUSE.
//
// Thread rules: the functions keep no state; a PipeServer is used by one
// thread at a time, except close(), which another thread may call to wake a
// thread blocked in accept().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

#include "platform/os/fd_io.h"

namespace qv::os {

// The path of a named pipe (the directory is not created).
std::string pipe_path(const std::string& name);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// True when a peer may use a pipe of this process: the same user, the
// superuser, or a member (by its primary group) of this process's group,
// which a 0660 socket file lets in.
bool pipe_peer_allowed(const PeerCredentials& peer);

class PipeServer {
 public:
  PipeServer() = default;
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe with the given mode. Returns 0 or an errno value.
  int open(const std::string& name, unsigned mode);

  // Waits up to timeout_ms (-1: without limit) for a writer. Returns the
  // connected descriptor (close-on-exec) and fills peer, or -1 with errno:
  // ETIMEDOUT, ECANCELED once close() was called, or the failing call's.
  int accept(int timeout_ms, PeerCredentials* peer);

  // Removes the pipe and wakes a thread waiting in accept().
  void close();

  bool is_open() const { return fd_.load() >= 0; }
  // The listening descriptor, for an event loop to watch: readable while a
  // writer waits. -1 when closed.
  int native_handle() const { return fd_.load(); }

 private:
  std::atomic<int> fd_{-1};
  int wake_[2] = {-1, -1};
  std::string path_;
};

// Connects to a named pipe. Returns the descriptor (close-on-exec) or -1 with
// errno: ENOENT or ECONNREFUSED when nobody serves it, EAGAIN when its
// server's queue is full.
int pipe_connect(const std::string& name);

// Whole reads and writes on a pipe's descriptor, with a bound: read_all and
// write_all of platform/os/fd_io.h.

}  // namespace qv::os

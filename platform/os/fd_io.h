// Whole transfers on a descriptor: the one place that loops over short reads
// and writes. Each call moves all n bytes or reports why not; an interrupted
// call is retried, and a transfer that moves no byte ends the loop with an
// error, so that nothing spins. Sockets are written without SIGPIPE.
//
// A timeout (milliseconds for the whole transfer, -1 for none) waits with
// poll before each step: a peer that stops taking or giving bytes cannot hold
// the caller longer than that.
//
// Returns 0, or an errno value: ETIMEDOUT when the time ran out, EPIPE when
// the end of the stream or file came before n bytes were read, EIO when a
// write took no byte, or the failing call's.
//
// Threads: no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::os {

int write_all(int fd, const void* data, std::size_t n, int timeout_ms = -1);
int read_all(int fd, void* data, std::size_t n, int timeout_ms = -1);
int pwrite_all(int fd, const void* data, std::size_t n, std::uint64_t offset);
int pread_all(int fd, void* data, std::size_t n, std::uint64_t offset);

}  // namespace qv::os

// Support for the ISAM engine's system tests: running engine work in a child
// process (so that an internal error, which ends the process, or a crash is
// observed from outside, with a time bound), sample files built by the
// engine, and the error numbers the engine may legitimately report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace qv::isam_system {

using Bytes = std::vector<std::uint8_t>;

struct ChildOutcome {
  bool exited = false;
  int status = 0;  // exit status when exited
  int signal = 0;  // terminating signal otherwise (SIGALRM: the time bound)
  std::string describe() const;
};

// Runs body in a forked child; its return value is the exit status. The
// child is killed after timeout_seconds.
ChildOutcome run_child(const std::function<int()>& body, unsigned timeout_seconds = 60);

// Starts body(fd) in a forked child that reports on the write end fd of a
// pipe; gives the child (not started on failure) and the read end in
// *read_fd. The child ends with body's value, or by SIGALRM after
// timeout_seconds.
qv::testing::ChildProcess start_reporting_child(const std::function<int(int fd)>& body,
                                                unsigned timeout_seconds, int* read_fd);

// An engine error number of module CT (CT_Errno after a failed operation).
bool is_engine_error(int number);
// An internal error number, with which CT_Fatal ends the process.
bool is_fatal_number(int number);

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

// Keys and records of the samples, deterministic by record id.
Bytes id_key(std::uint32_t id);           // 4-byte big-endian id
Bytes fixed_record(std::uint32_t id);     // 248 bytes
Bytes group_key(std::uint32_t id);        // 33 bytes, repeating every 7 ids
Bytes variable_record(std::uint32_t id);  // 10 to 1000 bytes

// The fixed sample: "f.dat" (248-byte records) and "f.idx" (host: id key,
// member 1: 33-byte duplicate key). 700 records inserted in a scrambled
// order; those with id % 5 == 2 deleted again.
constexpr std::uint32_t kFixedRecords = 700;
bool fixed_sample_live(std::uint32_t id);
// The variable sample: "v.dat" and "v.idx" (host: id key). 400 records;
// those with id % 3 == 1 freed again, then 60 more (ids 400..459) allocated
// into the freed space.
constexpr std::uint32_t kVariableRecords = 460;
bool variable_sample_live(std::uint32_t id);

// Build the samples in dir (call inside a child: they start the engine).
int build_fixed_sample(const std::string& dir);
int build_variable_sample(const std::string& dir);

}  // namespace qv::isam_system

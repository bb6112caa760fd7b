/*
 * Runs test work in forked children, tells the engine's error numbers apart, and builds sample
 * files whose content follows from the record ids. A child's end, by exit or by signal, comes back
 * as a ChildOutcome, or through a pipe whose read end the caller holds. The key and record
 * functions are pure functions of the id, so a test can compute again what a builder wrote instead
 * of storing it. Both builders start the engine, write, delete part of the records, close and free
 * the engine, in that order, and return 0 or the status from fail().
 */
#include "tests/system/isam/engine_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "database/isam/isam.h"
#include "platform/byte_codec.h"

namespace qv::isam_system {

// A child that never started, or that outlasted the wait, carries signal -1 and is shown here as
// "killed by signal -1".
std::string ChildOutcome::describe() const {
  if (exited) return "exit status " + std::to_string(status);
  if (signal == SIGALRM) return "killed by the time bound (a loop?)";
  return "killed by signal " + std::to_string(signal);
}

ChildOutcome run_child(const std::function<int()>& body, unsigned timeout_seconds) {
  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&] {
    // The alarm is set inside the child because it belongs to the process that calls it. SIGALRM
    // ends the child unless the body handles it.
    alarm(timeout_seconds);
    int status = body();
    std::fflush(nullptr);
    return status;
  });
  ChildOutcome out;
  // The alarm ends it; the wait's own bound is a little longer.
  if (!child.started() || !child.wait_for(std::chrono::seconds(timeout_seconds + 30))) {
    // -1 is no real signal number, so this case cannot be mistaken for a crash or for the time
    // bound.
    out.signal = -1;
    return out;
  }
  const int st = child.status();
  if (WIFEXITED(st)) {
    out.exited = true;
    // An exit status keeps the low 8 bits of the body's value: a body that returns 256 would look
    // like success.
    out.status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    out.signal = WTERMSIG(st);
  }
  return out;
}

// The caller owns the read end and must close it. *read_fd is written on success alone, so a
// caller can preset it to -1 and tell the difference.
qv::testing::ChildProcess start_reporting_child(const std::function<int(int fd)>& body,
                                                unsigned timeout_seconds, int* read_fd) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  qv::testing::ChildProcess child = qv::testing::ChildProcess::fork([&] {
    // The child gives up the read end, so the parent holds the sole reader of this pipe.
    close(fds[0]);
    alarm(timeout_seconds);
    return body(fds[1]);
  });
  // The parent must drop its copy of the write end. Otherwise its reads would never see the end of
  // the pipe after the child has died, and would wait for ever.
  close(fds[1]);
  if (!child.started()) {
    close(fds[0]);
    return child;
  }
  *read_fd = fds[0];
  return child;
}

// Membership in this table decides, not a range, so a number that is added to the engine has to be
// added here as well.
bool is_engine_error(int n) {
  static const int known[] = {CT_KEY_EXISTS,
                              CT_KEY_OTHER_RECORD,
                              CT_KEY_NOT_FOUND,
                              CT_DELETE_NEEDS_POSITION,
                              CT_NO_MEMORY,
                              CT_BAD_INIT,
                              CT_OPEN_FAILED,
                              CT_BAD_FILE_TYPE,
                              CT_UPDATE_FLAG_SET,
                              CT_UPDATE_FLAG_99,
                              CT_CREATE_INDEX_FAILED,
                              CT_CREATE_DATA_FAILED,
                              CT_INDEX_EXISTS,
                              CT_DATA_EXISTS,
                              CT_IMAX_TOO_SMALL,
                              CT_RECORD_TOO_SHORT,
                              CT_BAD_FILE_NUMBER,
                              CT_BAD_MEMBER,
                              CT_CLOSE_FAILED,
                              CT_NOT_OPEN,
                              CT_ADD_POSITION_ZERO,
                              CT_POSITION_ZERO,
                              CT_POSITION_PAST_END,
                              CT_CHAIN_HEAD_NOT_DELETED,
                              CT_ALREADY_DELETED,
                              CT_NO_BUFFER,
                              CT_PREV_NOT_FOUND,
                              CT_SEEK_FAILED,
                              CT_SHORT_READ,
                              CT_SHORT_WRITE,
                              CT_REOPEN_FAILED,
                              CT_FILE_TOO_LARGE,
                              CT_NODE_TOO_LARGE,
                              CT_BAD_MARKER,
                              CT_KEY_TOO_LONG,
                              CT_FILE_IN_USE,
                              CT_WRONG_FILE_TYPE,
                              CT_EXTEND_REOPEN_FAILED,
                              CT_BAD_KEY_TYPE,
                              CT_BAD_BLOCK_MARKER,
                              CT_FREE_KEY_NOT_DELETED,
                              CT_FREE_BLOCK_NOT_FREE,
                              CT_RECORD_TOO_LONG,
                              CT_BUFFER_TOO_SMALL,
                              CT_NOT_A_RECORD,
                              CT_VAR_POSITION_ZERO,
                              CT_RECORD_LENGTH_ZERO,
                              CT_NOT_ON_BOUNDARY};
  return std::find(std::begin(known), std::end(known), n) != std::end(known);
}

// The list has gaps that a range test would miss: 217 lies between two listed numbers but is not
// one itself.
bool is_fatal_number(int n) {
  static const int known[] = {206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216,
                              218, 219, 220, 221, 222, 230, 231, 235, 237, 239};
  return std::find(std::begin(known), std::end(known), n) != std::end(known);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Big-endian bytes compare in the same order as the ids themselves: 255 is 00 00 00 FF and sorts
// before 256, 00 00 01 00.
Bytes id_key(std::uint32_t id) {
  Bytes k(4);
  qv::put_be32(k.data(), id);
  return k;
}

// The id fills bytes 0 to 3 and the group key bytes 8 to 40. The rest holds a filler taken from
// the id modulo 256, for id 20 the value 261 - 256 = 5, so bytes of another record show up in a
// comparison.
Bytes fixed_record(std::uint32_t id) {
  Bytes r(248, static_cast<std::uint8_t>(id * 13 + 1));
  qv::put_be32(r.data(), id);
  Bytes g = group_key(id);
  std::copy(g.begin(), g.end(), r.begin() + 8);
  return r;
}

// The first byte runs from '0' to '6' and the others are equal: id 9 gives '2' followed by 32
// times 'g'. The 700 fixed records thus share seven keys, 100 records to a key.
Bytes group_key(std::uint32_t id) {
  Bytes k(33, 'g');
  k[0] = static_cast<std::uint8_t>('0' + id % 7);
  return k;
}

Bytes variable_record(std::uint32_t id) {
  // Lengths run from 10 to 1000, so the id fits in the shortest record. Id 0 gives 10; id 1 gives
  // 10 + 7919 % 991 = 992. No two of the 460 sample ids share a length.
  std::size_t length = 10 + (id * 7919u) % 991;
  Bytes r(length, static_cast<std::uint8_t>(id * 31 + 7));
  qv::put_be32(r.data(), id);
  return r;
}

// Must match what build_fixed_sample deletes, which it does by asking this function: 140 of the
// 700 ids go and 560 stay.
bool fixed_sample_live(std::uint32_t id) { return id < kFixedRecords && id % 5 != 2; }
// Ids from 400 on are exempt from the modulo rule because they are added after the deletions. Of
// the first 400, 133 go, which leaves 327 live records in all.
bool variable_sample_live(std::uint32_t id) {
  return id < kVariableRecords && (id >= 400 || id % 3 != 1);
}

namespace {

// Member 1 of an index is reached under the index's own number plus one, so kMember has to stay
// kIndex + 1.
constexpr int kData = 0, kIndex = 1, kMember = 2;
constexpr int kMode = CT_MODE_TABLE & ~CT_MODE_READONLY;

// Returns the exit status 10, so that a builder can report and leave in one statement. Steps that
// concern no record pass id 0.
int fail(const char* what, std::uint32_t id) {
  std::fprintf(stderr, "sample: %s failed for id %u: CT-%d\n", what, id, CT_Errno);
  return 10;
}

// Gives a permutation of 0 to n - 1, each id once. A fixed seed repeats the order, though another
// standard library may shuffle differently.
std::vector<std::uint32_t> scrambled(std::uint32_t n, unsigned seed) {
  std::vector<std::uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0u);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

}  // namespace

int build_fixed_sample(const std::string& dir) {
  if (CT_Init(3, 132, 4) != 0) return fail("init", 0);
  if (CT_CreateDataFile(kData, (dir + "/f.dat").c_str(), 248, 1048, kMode) != 0)
    return fail("create data", 0);
  if (CT_CreateIndexFile(kIndex, (dir + "/f.idx").c_str(), 4, 0, 0, 1, 1048, kMode) != 0 ||
      CT_CreateMember(kIndex, 33, 0, 1, 1) != 0)
    return fail("create index", 0);
  // Positions are kept by id because the deletions below need the exact position of each record.
  std::vector<std::uint32_t> pos(kFixedRecords, 0);
  for (std::uint32_t id : scrambled(kFixedRecords, 7)) {
    // Position 0 means that no record was allocated. The record comes before its keys, since both
    // keys carry its position.
    pos[id] = CT_NewRecord(kData);
    if (!pos[id]) return fail("new record", id);
    if (CT_WriteRecord(kData, pos[id], fixed_record(id).data()) != 0) return fail("write", id);
    if (CT_AddKey(kIndex, id_key(id).data(), pos[id], 0) != 0) return fail("add id", id);
    if (CT_AddKey(kMember, group_key(id).data(), pos[id], 0) != 0) return fail("add group", id);
  }
  // A second seed makes the order of deletion differ from the order of insertion.
  for (std::uint32_t id : scrambled(kFixedRecords, 8)) {
    if (fixed_sample_live(id)) continue;
    if (CT_DeleteKeyAt(kIndex, id_key(id).data(), pos[id]) != 0) return fail("delete id", id);
    // The group key alone would match up to 100 entries; the position picks out the one of this
    // record.
    if (CT_DeleteKeyAt(kMember, group_key(id).data(), pos[id]) != 0)
      return fail("delete group", id);
    if (CT_FreeRecord(kData, pos[id]) != 0) return fail("free", id);
  }
  if (CT_CloseFile(kIndex) != 0 || CT_CloseFile(kData) != 0) return fail("close", 0);
  CT_Free();
  return 0;
}

int build_variable_sample(const std::string& dir) {
  if (CT_Init(3, 132, 4) != 0) return fail("init", 0);
  if (CT_CreateDataFile(kData, (dir + "/v.dat").c_str(), 10, 1048, kMode | CT_MODE_VARIABLE) != 0)
    return fail("create data", 0);
  if (CT_CreateIndexFile(kIndex, (dir + "/v.idx").c_str(), 4, 0, 0, 0, 1048, kMode) != 0)
    return fail("create index", 0);
  std::vector<std::uint32_t> pos(kVariableRecords, 0);
  // Returns 0 or the status of the failed step, so the loops below can pass it straight on.
  auto put = [&](std::uint32_t id) {
    Bytes r = variable_record(id);
    pos[id] = CT_NewVarRecord(kData, static_cast<unsigned>(r.size()));
    if (!pos[id]) return fail("new record", id);
    if (CT_WriteVarRecord(kData, pos[id], r.data(), static_cast<unsigned>(r.size())) != 0)
      return fail("write", id);
    if (CT_AddKey(kIndex, id_key(id).data(), pos[id], 0) != 0) return fail("add id", id);
    return 0;
  };
  for (std::uint32_t id = 0; id < 400; ++id)
    if (int e = put(id)) return e;
  // These deletions must come between the two insertion loops: they make the free space that ids
  // 400 to 459 can then take.
  for (std::uint32_t id : scrambled(400, 9)) {
    if (variable_sample_live(id)) continue;
    if (CT_DeleteKeyAt(kIndex, id_key(id).data(), pos[id]) != 0) return fail("delete id", id);
    if (CT_FreeVarRecord(kData, pos[id]) != 0) return fail("free", id);
  }
  for (std::uint32_t id = 400; id < kVariableRecords; ++id)
    if (int e = put(id)) return e;
  if (CT_CloseFile(kIndex) != 0 || CT_CloseFile(kData) != 0) return fail("close", 0);
  CT_Free();
  return 0;
}

}  // namespace qv::isam_system

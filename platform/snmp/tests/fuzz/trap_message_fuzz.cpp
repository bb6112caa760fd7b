// Fuzz target over the trap pipe's reader: the input is what job programs
// wrote into the pipe, read message after message as the trap agent reads
// it. Every length is judged against its bounds before anything is taken.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/snmp/trap_message.h"
#include "platform/testing/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::size_t at = 0;
  const qv::snmp::TrapByteSource read = [&](void* buffer, std::size_t n) -> int {
    if (n > size - at) return 5;  // EIO: the pipe ended early
    std::memcpy(buffer, data + at, n);
    at += n;
    return 0;
  };
  for (int i = 0; i < 1000; ++i) {
    qv::snmp::DecodedTrap trap;
    const qv::snmp::TrapReadResult r = qv::snmp::trap_read_message(read, &trap);
    if (r.status != qv::snmp::TrapReadStatus::Trap) break;
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> qv_fuzz_seeds() {
  const std::uint8_t text[] = {'d', 'r', 'i', 'v', 'e', ' ', '1'};
  const std::uint8_t number[] = {0, 0, 0, 7};
  const qv::snmp::TrapVariableValue vars[] = {{1, text}, {2, number}};
  const std::uint32_t suffix[] = {3, 1};
  std::vector<std::uint8_t> pipe;
  for (std::uint32_t specific : {1u, 12u}) {
    for (const auto& part : qv::snmp::trap_message_parts(suffix, specific, vars))
      pipe.insert(pipe.end(), part.begin(), part.end());
  }
  return {pipe};
}

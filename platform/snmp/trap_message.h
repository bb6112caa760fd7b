// The trap pipe's message: how a job program hands one SNMP trap to the SNMP
// agent. The writer (the job programs' trap notifier) and the reader (the
// agent) both go through this one codec.
//
// All numbers are u32 little-endian:
//
// | part            | bytes          | content                                        |
// |-----------------|----------------|------------------------------------------------|
// | count           | 4              | N variables; 0xFFFFFFFF is the agent's own stop |
// |                 |                | word and nothing follows it                    |
// | lengths         | 8N + 8         | [0] enterprise OID bytes; [2j+1] variable j's  |
// |                 |                | OID bytes, [2j+2] its value bytes; [2N+1] the  |
// |                 |                | specific trap number                           |
// | enterprise OID  | lengths[0]     | u32 ids: 1.3.6.1.4.1.45123, the suffix, 0      |
// | variable j      | [2j+1] + [2j+2]| OID (the enterprise OID with its final 0 set   |
// |                 |                | to the variable index, then 0), value bytes    |
//
// One connection carries one message. The reader bounds every length before it
// reads: at most kMaxVariables variables, OIDs of 1 to kMaxOidIds ids, values
// of at most kMaxValueBytes.
//
// Thread rules: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qv::snmp {

inline constexpr std::uint32_t kEnterprisePrefix[] = {1, 3, 6, 1, 4, 1, 45123};
inline constexpr std::size_t kEnterprisePrefixIds = 7;
inline constexpr std::uint32_t kStopWord = 0xFFFFFFFF;
inline constexpr std::size_t kMaxVariables = 10;
inline constexpr std::size_t kMaxOidIds = 128;
inline constexpr std::size_t kMaxValueBytes = 4096;

// The pipe's name (below the runtime directory's pipe directory).
inline constexpr char kTrapPipeName[] = "ZorSnmpChannel";

struct TrapVariableValue {
  std::uint32_t index = 0;              // variable v is named <enterprise>.v.0
  std::span<const std::uint8_t> value;  // sent as they stand
};

// The enterprise OID for a suffix: the prefix, the suffix ids and a final 0.
std::vector<std::uint32_t> trap_enterprise_oid(std::span<const std::uint32_t> suffix);

// The message's parts in the order they go over the pipe: the count, the
// lengths, the enterprise OID, then per variable its OID and (when not empty)
// its value. Each part is one write of the writer.
std::vector<std::vector<std::uint8_t>> trap_message_parts(
    std::span<const std::uint32_t> enterprise_suffix, std::uint32_t specific,
    std::span<const TrapVariableValue> variables);

struct DecodedVariable {
  std::vector<std::uint32_t> oid;
  std::vector<std::uint8_t> value;
};

struct DecodedTrap {
  std::vector<std::uint32_t> enterprise;
  std::uint32_t specific = 0;
  std::vector<DecodedVariable> variables;
};

enum class TrapReadStatus {
  Trap,      // a whole message arrived
  Stop,      // the stop word
  ReadFail,  // the source failed or ended early (error holds its errno)
  Refused,   // a length out of bounds (what holds the reason)
};

struct TrapReadResult {
  TrapReadStatus status = TrapReadStatus::ReadFail;
  int error = 0;
  std::string what;
};

// Reads one message through read(buffer, n), which fills exactly n bytes and
// returns 0, or an errno value.
using TrapByteSource = std::function<int(void* buffer, std::size_t n)>;
TrapReadResult trap_read_message(const TrapByteSource& read, DecodedTrap* trap);

}  // namespace qv::snmp

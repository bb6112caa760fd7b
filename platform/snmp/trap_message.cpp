/*
 * Encodes a trap into the pipe's message parts and decodes it again. The lengths go ahead of
 * everything they describe, so trap_read_message can judge them all before it reads an identifier
 * or a value. The size limits are enforced on the reading side alone; trap_message_parts sends
 * what it is given. Both sides convert numbers through the same little-endian helpers.
 */
#include "platform/snmp/trap_message.h"

#include "platform/byte_codec.h"

namespace qv::snmp {
namespace {

std::vector<std::uint8_t> u32_bytes(std::span<const std::uint32_t> values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) put_le32(out.data() + 4 * i, values[i]);
  return out;
}

std::vector<std::uint32_t> u32_values(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = get_le32(bytes.data() + 4 * i);
  return out;
}

bool oid_length_ok(std::uint32_t bytes) {
  // Accepts 4 to 512 bytes in steps of 4; u32_values would silently drop a remainder.
  return bytes >= 4 && bytes % 4 == 0 && bytes / 4 <= kMaxOidIds;
}

TrapReadResult refused(std::string what) { return {TrapReadStatus::Refused, 0, std::move(what)}; }

}  // namespace

std::vector<std::uint32_t> trap_enterprise_oid(std::span<const std::uint32_t> suffix) {
  std::vector<std::uint32_t> oid(std::begin(kEnterprisePrefix), std::end(kEnterprisePrefix));
  oid.insert(oid.end(), suffix.begin(), suffix.end());
  // The final 0 holds the place that trap_message_parts overwrites with a variable's index.
  oid.push_back(0);
  return oid;
}

std::vector<std::vector<std::uint8_t>> trap_message_parts(
    std::span<const std::uint32_t> enterprise_suffix, std::uint32_t specific,
    std::span<const TrapVariableValue> variables) {
  const auto n = static_cast<std::uint32_t>(variables.size());
  std::vector<std::uint32_t> enterprise = trap_enterprise_oid(enterprise_suffix);
  const auto oid_bytes = static_cast<std::uint32_t>(enterprise.size() * 4);

  // For the suffix 3, 1 the enterprise OID has 7 + 2 + 1 ids, 40 bytes. Two variables with values
  // of 7 and 4 bytes then give 40, 44, 7, 44, 4 and the specific number: 24 bytes, which is 8 * 2
  // + 8.
  std::vector<std::uint32_t> lengths(2 * variables.size() + 2);
  lengths[0] = oid_bytes;
  for (std::size_t j = 0; j < variables.size(); ++j) {
    lengths[2 * j + 1] = oid_bytes + 4;
    lengths[2 * j + 2] = static_cast<std::uint32_t>(variables[j].value.size());
  }
  lengths[2 * variables.size() + 1] = specific;

  std::vector<std::vector<std::uint8_t>> parts;
  parts.push_back(u32_bytes(std::span(&n, 1)));
  parts.push_back(u32_bytes(lengths));
  parts.push_back(u32_bytes(enterprise));
  for (const TrapVariableValue& variable : variables) {
    std::vector<std::uint32_t> oid = enterprise;
    oid.back() = variable.index;
    oid.push_back(0);
    parts.push_back(u32_bytes(oid));
    // An empty value adds no part; its length of 0 tells the reader to skip the read.
    if (!variable.value.empty()) parts.emplace_back(variable.value.begin(), variable.value.end());
  }
  return parts;
}

TrapReadResult trap_read_message(const TrapByteSource& read, DecodedTrap* trap) {
  auto fill = [&](std::vector<std::uint8_t>& bytes, std::size_t n) {
    bytes.assign(n, 0);
    return n == 0 ? 0 : read(bytes.data(), n);
  };
  std::vector<std::uint8_t> bytes;
  if (int err = fill(bytes, 4)) return {TrapReadStatus::ReadFail, err, "count"};
  const std::uint32_t n = get_le32(bytes.data());
  // Must come before the bound check, which would refuse the stop word as a count.
  if (n == kStopWord) return {TrapReadStatus::Stop, 0, {}};
  if (n > kMaxVariables) return refused("variable count " + std::to_string(n));

  if (int err = fill(bytes, 8 * static_cast<std::size_t>(n) + 8)) {
    return {TrapReadStatus::ReadFail, err, "lengths"};
  }
  // Kept in a vector of its own because bytes is reused for each identifier below.
  std::vector<std::uint32_t> lengths = u32_values(bytes);
  if (!oid_length_ok(lengths[0])) {
    return refused("enterprise OID length " + std::to_string(lengths[0]));
  }
  for (std::uint32_t j = 0; j < n; ++j) {
    if (!oid_length_ok(lengths[2 * j + 1])) {
      return refused("OID length " + std::to_string(lengths[2 * j + 1]) + " of variable " +
                     std::to_string(j));
    }
    if (lengths[2 * j + 2] > kMaxValueBytes) {
      return refused("value length " + std::to_string(lengths[2 * j + 2]) + " of variable " +
                     std::to_string(j));
    }
  }

  // Filled apart from the caller's trap, which stays untouched when a read fails partway through
  // the variables.
  DecodedTrap out;
  out.specific = lengths[2 * n + 1];
  if (int err = fill(bytes, lengths[0])) return {TrapReadStatus::ReadFail, err, "enterprise"};
  out.enterprise = u32_values(bytes);
  for (std::uint32_t j = 0; j < n; ++j) {
    DecodedVariable variable;
    if (int err = fill(bytes, lengths[2 * j + 1])) {
      return {TrapReadStatus::ReadFail, err, "OID of variable " + std::to_string(j)};
    }
    variable.oid = u32_values(bytes);
    if (int err = fill(variable.value, lengths[2 * j + 2])) {
      return {TrapReadStatus::ReadFail, err, "value of variable " + std::to_string(j)};
    }
    out.variables.push_back(std::move(variable));
  }
  *trap = std::move(out);
  return {TrapReadStatus::Trap, 0, {}};
}

}  // namespace qv::snmp

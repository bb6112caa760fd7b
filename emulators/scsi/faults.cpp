/*
 * Turns lines of key=value words into Fault records and decides which of them strikes a given
 * command. parse_faults splits a text into lines and hands each to parse_fault; a FaultTable then
 * holds the records, and take() picks the first one that matches. Each record carries its own
 * after and times counters, which take() changes in place, so asking the table also uses it up.
 * is_block_fault() sorts records into two kinds that are asked for separately, and sense_for()
 * turns a fired record into sense data.
 */
#include "emulators/scsi/faults.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace qv::emul {
namespace {

bool parse_number(const std::string& s, long long lo, long long hi, long long& out) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal: "0x0A" is 10, but "010" is 8.
  long long v = std::strtoll(s.c_str(), &end, 0);
  // A non-zero *end means characters were left over, so "5x" fails; out is written only on
  // success.
  if (errno || !end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool is_positioning(std::uint8_t op) {
  return op == 0x01 || op == 0x07 || op == 0x0C || op == 0x11 || op == 0x2B;
}

}  // namespace

bool Fault::is_block_fault() const {
  // Busy, conflict, reset, no-medium, lost-position, timeout and delay are not sense actions here,
  // so they stay command-start faults even with a block.
  bool sense_action = action == Action::kMediumError || action == Action::kHardwareError ||
                      action == Action::kRecovered || action == Action::kSense;
  // An opcode other than 0x08 or 0x0A also makes it a command-start fault: opcode=0x11 block=5
  // action=medium-error is compared with the position when the command begins.
  return block >= 0 && sense_action && (opcode == -1 || opcode == 0x08 || opcode == 0x0A);
}

Sense Fault::sense_for(std::uint8_t op) const {
  switch (action) {
    case Action::kMediumError:
      // 0x0A and 0x10 are WRITE and WRITE FILEMARKS. An opcode that neither writes nor positions
      // falls through to the read error.
      if (op == 0x0A || op == 0x10) return Sense::of(key::kMediumError, asc::kWriteError);
      if (is_positioning(op)) return Sense::of(key::kMediumError, asc::kPositioningError);
      return Sense::of(key::kMediumError, asc::kUnrecoveredRead);
    case Action::kHardwareError:
      return Sense::of(key::kHardwareError, asc::kInternalFailure);
    case Action::kRecovered:
      return Sense::of(key::kRecovered, asc::kRecoveredData);
    case Action::kLostPosition:
      return Sense::of(key::kMediumError, asc::kPositioningError);
    default:
      return Sense::of(sense_key, sense_code);
  }
}

// Words may come in any order. A repeated key overwrites the earlier value, and so does a second
// action word: "action=busy delay=50" ends as a delay.
std::optional<Fault> parse_fault(const std::string& line, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Fault> {
    if (error) *error = why;
    return std::nullopt;
  };
  Fault f;
  bool have_action = false;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    // "action=delay=MS" and "action=sense=K/AA/QQ" mean the same as the short words.
    if (word.rfind("action=delay=", 0) == 0 || word.rfind("action=sense=", 0) == 0)
      word = word.substr(7);
    // A word without "=" becomes a key with an empty value, so a bare "busy" is refused as an
    // unknown word.
    std::size_t eq = word.find('=');
    std::string k = word.substr(0, eq);
    std::string v = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    long long n = 0;
    if (k == "action") {
      have_action = true;
      if (v == "medium-error")
        f.action = Fault::Action::kMediumError;
      else if (v == "hardware-error")
        f.action = Fault::Action::kHardwareError;
      else if (v == "recovered")
        f.action = Fault::Action::kRecovered;
      else if (v == "busy")
        f.action = Fault::Action::kBusy;
      else if (v == "conflict")
        f.action = Fault::Action::kConflict;
      else if (v == "reset")
        f.action = Fault::Action::kReset;
      else if (v == "no-medium")
        f.action = Fault::Action::kNoMedium;
      else if (v == "lost-position")
        f.action = Fault::Action::kLostPosition;
      else if (v == "timeout")
        f.action = Fault::Action::kTimeout;
      else
        return fail("unknown action \"" + v + "\"");
    } else if (k == "sense") {
      have_action = true;
      unsigned kk = 0, a = 0, q = 0;
      char tail = 0;
      // The extra %c catches trailing text: "3/11/00x" converts four items instead of three and is
      // refused.
      if (std::sscanf(v.c_str(), "%x/%x/%x%c", &kk, &a, &q, &tail) != 3 || kk > 0xF || a > 0xFF ||
          q > 0xFF)
        return fail("sense wants K/AA/QQ in hex: \"" + v + "\"");
      f.action = Fault::Action::kSense;
      f.sense_key = static_cast<std::uint8_t>(kk);
      // ASC goes in the high byte and ASCQ in the low one: sense=3/11/00 gives key 3 and code
      // 0x1100.
      f.sense_code = static_cast<std::uint16_t>((a << 8) | q);
    } else if (k == "delay") {
      if (!parse_number(v, 0, 3600000, n)) return fail("bad delay \"" + v + "\"");
      have_action = true;
      f.action = Fault::Action::kDelay;
      f.delay_ms = static_cast<std::uint32_t>(n);
    } else if (k == "adapter" || k == "target" || k == "lun" || k == "opcode") {
      if (!parse_number(v, 0, 255, n)) return fail("bad " + k + " \"" + v + "\"");
      (k == "adapter"  ? f.adapter
       : k == "target" ? f.target
       : k == "lun"    ? f.lun
                       : f.opcode) = static_cast<int>(n);
    } else if (k == "block") {
      if (!parse_number(v, 0, 0xFFFFFFFFll, n)) return fail("bad block \"" + v + "\"");
      f.block = n;
    } else if (k == "after") {
      if (!parse_number(v, 0, 1000000000, n)) return fail("bad after \"" + v + "\"");
      f.after = static_cast<int>(n);
    } else if (k == "times") {
      // Zero is refused because take() would never count it down to removal; -1 is the one
      // negative value allowed.
      if (!parse_number(v, -1, 1000000000, n) || n == 0) return fail("bad times \"" + v + "\"");
      f.times = static_cast<int>(n);
    } else {
      return fail("unknown fault word \"" + word + "\"");
    }
  }
  if (!have_action) return fail("fault without an action");
  return f;
}

bool parse_faults(const std::string& text, std::vector<Fault>& out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int no = 0;
  while (std::getline(in, line)) {
    ++no;
    std::size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#' || line[b] == ';') continue;
    std::string why;
    auto f = parse_fault(line, &why);
    if (!f) {
      if (error) *error = "line " + std::to_string(no) + ": " + why;
      return false;
    }
    // Faults from lines before a malformed one are already in out when the function returns false.
    out.push_back(*f);
  }
  return true;
}

// Scans in the order of adding and stops at the first fault that fires, so later faults neither
// fire nor count this call. With after=2 times=1, two matching calls pass, the third fires and the
// fault is removed.
std::optional<Fault> FaultTable::take(int adapter, int target, int lun, std::uint8_t opcode,
                                      std::int64_t block, bool block_faults) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    Fault& f = *it;
    if (f.is_block_fault() != block_faults) continue;
    if ((f.adapter >= 0 && f.adapter != adapter) || (f.target >= 0 && f.target != target) ||
        (f.lun >= 0 && f.lun != lun) || (f.opcode >= 0 && f.opcode != opcode))
      continue;
    if (f.block >= 0 && f.block != block) continue;
    // A match that is let through does not end the search: a later fault may still fire, and
    // several after counters can drop in one call.
    if (f.after > 0) {
      --f.after;
      continue;
    }
    // The copy must come first, because erase() destroys the element f refers to. It therefore
    // holds times as it was before the countdown.
    Fault fired = f;
    if (f.times > 0 && --f.times == 0) faults_.erase(it);
    return fired;
  }
  return std::nullopt;
}

}  // namespace qv::emul
